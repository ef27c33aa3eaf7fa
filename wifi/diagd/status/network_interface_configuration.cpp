/*
 * Reads one interface's addresses, link state and Quayside settings from the store and reports
 * address changes. The public readers move onto the object's queue and share __entity, which
 * builds the key for a domain and an entity of this interface. Notifications arrive on the same
 * queue and pass through changed to the event slot, together with the keys that changed. The
 * hardware address is the exception, as it is taken from the preferences while the object is made.
 */
#include "wifi/diagd/status/network_interface_configuration.h"

#include "wifi/diagd/status/network_values.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

// Without a service ID the "NetworkServiceID" entry is left out, not set to an empty value. Keys
// k1 and k2 on en0 with no service give "ChangedKeys" of k1 and k2 in the order received, and
// "InterfaceName" of en0.
prim::Ref<prim::Dictionary> changedKeysInfo(const std::vector<std::string>& keys, const std::string& interfaceName,
                                            const std::optional<std::string>& serviceID) {
    auto list = prim::Array::make();
    for (const auto& key : keys) list->append(key);
    auto info = prim::Dictionary::make();
    info->set("ChangedKeys", list);
    info->set("InterfaceName", interfaceName);
    if (serviceID) info->set("NetworkServiceID", *serviceID);
    return info;
}

std::shared_ptr<WBNetworkInterfaceConfiguration> WBNetworkInterfaceConfiguration::initWithInterfaceName(
    const std::string& interfaceName) {
    // The name becomes part of the queue label and of every store key, so an empty one is refused
    // before anything is made.
    if (interfaceName.empty()) return nullptr;
    std::shared_ptr<WBNetworkInterfaceConfiguration> self(new WBNetworkInterfaceConfiguration(interfaceName));
    const std::string label = "com.corvex.brisanced.networkinterface-" + interfaceName;
    if (!self->queue_.create(label)) return nullptr;
    // The object owns the session, so the block holds it weakly. Otherwise the session could keep
    // its own owner alive.
    std::weak_ptr<WBNetworkInterfaceConfiguration> weak = self;
    self->storeRef_ = netstate::Session::create(label, [weak](netstate::Session&, const std::vector<std::string>& keys) {
        if (auto me = weak.lock()) me->changed(keys);
    });
    if (!self->storeRef_) return nullptr;
    // The hardware address comes from the network preferences; without
    // them there is no configuration to read.
    auto prefs = netstate::Preferences::create(label);
    if (!prefs) return nullptr;
    // Nobody else has the object yet, so this write needs no hop to the queue.
    self->hardwareAddress_ = hardwareAddressOf(*prefs, interfaceName);
    return self;
}

WBNetworkInterfaceConfiguration::~WBNetworkInterfaceConfiguration() {
    // Detach first, drain second: in the other order a notification could still be queued after
    // the drain. When creation stopped before the session was made, there is no handle to detach.
    if (storeRef_) (void)storeRef_->setDispatchQueue(nullptr);
    drainBeforeRelease(queue_);
}

// Runs on the object's queue, to which the handle is attached, as __deliver requires.
void WBNetworkInterfaceConfiguration::changed(const std::vector<std::string>& keys) {
    slot_.__deliver(makeStatusEvent(kEventNetworkInterfaceConfiguration, changedKeysInfo(keys, interfaceName_)));
}

void WBNetworkInterfaceConfiguration::__startEventMonitoring() {
    // Only the IPv4 and IPv6 state entities are watched. A change of the link or Quayside entities
    // alone raises no event, so those values have to be read when needed.
    std::vector<std::string> keys = {
        netstate::networkInterfaceEntityKey(netstate::kDomainState, interfaceName_, "IPv4"),
        netstate::networkInterfaceEntityKey(netstate::kDomainState, interfaceName_, "IPv6"),
    };
    // The handle joins the queue only after the keys are accepted. If they are refused, monitoring
    // counts as on but no event arrives.
    if (storeRef_->setNotificationKeys(std::move(keys), {})) (void)storeRef_->setDispatchQueue(queue_.queue());
}

void WBNetworkInterfaceConfiguration::__stopEventMonitoring() {
    if (storeRef_->setNotificationKeys({}, {})) (void)storeRef_->setDispatchQueue(nullptr);
}

// Call this on the queue only, since it uses the store handle without a hop of its own.
prim::Ref<prim::Dictionary> WBNetworkInterfaceConfiguration::__entity(std::string_view domain, std::string_view entity) {
    return copyEntity(*storeRef_, netstate::networkInterfaceEntityKey(domain, interfaceName_, entity));
}

std::optional<std::vector<std::string>> WBNetworkInterfaceConfiguration::ipv4Addresses() {
    // The entity reference is a temporary that lasts for the whole return expression, which keeps
    // the pointer from get() valid while the list is read.
    return queue_.sync([&] { return stringList(__entity(netstate::kDomainState, "IPv4").get(), "Addresses"); });
}
std::optional<std::vector<std::string>> WBNetworkInterfaceConfiguration::ipv4BroadcastAddresses() {
    return queue_.sync([&] { return stringList(__entity(netstate::kDomainState, "IPv4").get(), "BroadcastAddresses"); });
}
std::optional<std::vector<std::string>> WBNetworkInterfaceConfiguration::ipv4SubnetMasks() {
    return queue_.sync([&] { return stringList(__entity(netstate::kDomainState, "IPv4").get(), "SubnetMasks"); });
}
std::optional<std::vector<std::string>> WBNetworkInterfaceConfiguration::ipv6Addresses() {
    return queue_.sync([&] { return stringList(__entity(netstate::kDomainState, "IPv6").get(), "Addresses"); });
}
std::optional<std::vector<int64_t>> WBNetworkInterfaceConfiguration::ipv6Flags() {
    return queue_.sync([&] { return integerList(__entity(netstate::kDomainState, "IPv6").get(), "Flags"); });
}
std::optional<std::vector<int64_t>> WBNetworkInterfaceConfiguration::ipv6PrefixLengths() {
    return queue_.sync([&] { return integerList(__entity(netstate::kDomainState, "IPv6").get(), "PrefixLength"); });
}
bool WBNetworkInterfaceConfiguration::isLinkActive() {
    return queue_.sync([&] {
        auto link = __entity(netstate::kDomainState, "Link");
        // A missing link entity and a missing "Active" entry both read as false, so false can mean
        // an inactive link or one the store does not describe.
        return link && link->getBool("Active").value_or(false);
    });
}
// Hands back the whole entity without picking out fields, so the caller does the interpreting.
prim::Ref<prim::Dictionary> WBNetworkInterfaceConfiguration::quaysideStateConfiguration() {
    return queue_.sync([&] { return __entity(netstate::kDomainState, "Quayside"); });
}
// Looks in the setup domain, where the other readers here use the state domain, so the two
// Quayside answers can differ.
prim::Ref<prim::Dictionary> WBNetworkInterfaceConfiguration::quaysideSetupConfiguration() {
    return queue_.sync([&] { return __entity(netstate::kDomainSetup, "Quayside"); });
}

} // namespace brisance::status
