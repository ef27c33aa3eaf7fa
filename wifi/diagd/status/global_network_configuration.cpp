/*
 * Answers questions about the primary network from the global IPv4, IPv6 and DNS entities of the
 * store. Addresses take a second step, from the primary service ID in the global entity to that
 * service's own entity. The public store readers move onto the object's queue, while the helpers
 * that begin with underscores expect to be there already. Service names go through the network
 * preferences instead. A change event carries no values, so a receiver reads back what it needs.
 */
#include "wifi/diagd/status/global_network_configuration.h"

#include "platform/base/process.h"
#include "wifi/diagd/status/network_values.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

namespace {
constexpr const char* kLabel = "com.corvex.brisanced.network-global";

std::string globalKey(std::string_view entity) { return netstate::networkGlobalEntityKey(netstate::kDomainState, entity); }
} // namespace

std::shared_ptr<WBGlobalNetworkConfiguration> WBGlobalNetworkConfiguration::create() {
    // The constructor is private, which rules out make_shared, so the object is made with plain
    // new.
    std::shared_ptr<WBGlobalNetworkConfiguration> self(new WBGlobalNetworkConfiguration());
    if (!self->queue_.create(kLabel)) return nullptr;
    // The session belongs to the object, so its block gets a weak reference and does not prolong
    // the object's life. A notification that finds the object gone does nothing.
    std::weak_ptr<WBGlobalNetworkConfiguration> weak = self;
    self->storeRef_ = netstate::Session::create(kLabel, [weak](netstate::Session&, const std::vector<std::string>&) {
        // On the object's queue: the handle is attached to it.
        if (auto me = weak.lock()) me->slot_.__deliver(makeStatusEvent(kEventGlobalNetworkConfiguration));
    });
    if (!self->storeRef_) return nullptr;
    return self;
}

WBGlobalNetworkConfiguration::~WBGlobalNetworkConfiguration() {
    // The handle leaves the queue first, then the drain lets blocks already queued finish before
    // the members go.
    if (storeRef_) (void)storeRef_->setDispatchQueue(nullptr);
    drainBeforeRelease(queue_);
}

void WBGlobalNetworkConfiguration::__startEventMonitoring() {
    // Attaching the handle to the object's queue is what lets the notification block call
    // __deliver, which reads the slot without a hop. It happens only once the keys are accepted.
    if (storeRef_->setNotificationKeys({globalKey("IPv4"), globalKey("IPv6"), globalKey("DNS")}, {}))
        (void)storeRef_->setDispatchQueue(queue_.queue());
}

void WBGlobalNetworkConfiguration::__stopEventMonitoring() {
    if (storeRef_->setNotificationKeys({}, {})) (void)storeRef_->setDispatchQueue(nullptr);
}

prim::Ref<prim::Dictionary> WBGlobalNetworkConfiguration::__global(std::string_view entity) {
    return copyEntity(*storeRef_, globalKey(entity));
}

std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::__primaryAddresses(std::string_view protocol) {
    // The global entity names the service and the service's entity holds the addresses. If IPv4
    // names service A, A's IPv4 state entity is read first, and its setup entity only when there
    // is no state entity. A state entity that lists no addresses still ends the search. Without a
    // primary service nothing is looked up.
    auto serviceID = stringValue(__global(protocol).get(), "PrimaryService");
    if (!serviceID) return std::nullopt;
    auto state = copyEntity(*storeRef_, netstate::networkServiceEntityKey(netstate::kDomainState, *serviceID, protocol));
    if (state) return stringList(state.get(), "Addresses");
    auto setup = copyEntity(*storeRef_, netstate::networkServiceEntityKey(netstate::kDomainSetup, *serviceID, protocol));
    return stringList(setup.get(), "Addresses");
}

std::optional<std::string> WBGlobalNetworkConfiguration::ipv4InterfaceName() {
    // The temporary reference from __global lives until the end of the full expression, so the raw
    // pointer stays valid while the string is read. The other one-line getters depend on the same
    // rule.
    return queue_.sync([&] { return stringValue(__global("IPv4").get(), "PrimaryInterface"); });
}
std::optional<std::string> WBGlobalNetworkConfiguration::ipv6InterfaceName() {
    return queue_.sync([&] { return stringValue(__global("IPv6").get(), "PrimaryInterface"); });
}
std::optional<std::string> WBGlobalNetworkConfiguration::ipv4ServiceID() {
    return queue_.sync([&] { return stringValue(__global("IPv4").get(), "PrimaryService"); });
}
std::optional<std::string> WBGlobalNetworkConfiguration::ipv6ServiceID() {
    return queue_.sync([&] { return stringValue(__global("IPv6").get(), "PrimaryService"); });
}

// Leaves storeRef_ alone, so it needs no queue. The ID is optional so that a getter's result can
// be passed straight in, and a missing ID gives no name.
std::optional<std::string> WBGlobalNetworkConfiguration::serviceName(const std::optional<std::string>& serviceID) {
    if (!serviceID) return std::nullopt;
    auto prefs = netstate::Preferences::create(tessel::process::name());
    if (!prefs) return std::nullopt;
    return serviceUserDefinedName(*prefs, *serviceID);
}

// The ID is fetched on the queue and the name is looked up after that wait, so a caller on another
// thread does not hold the queue while the preferences are opened.
std::optional<std::string> WBGlobalNetworkConfiguration::ipv4ServiceName() { return serviceName(ipv4ServiceID()); }
std::optional<std::string> WBGlobalNetworkConfiguration::ipv6ServiceName() { return serviceName(ipv6ServiceID()); }

std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::ipv4Addresses() {
    return queue_.sync([&] { return __primaryAddresses("IPv4"); });
}
std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::ipv6Addresses() {
    return queue_.sync([&] { return __primaryAddresses("IPv6"); });
}
std::optional<std::string> WBGlobalNetworkConfiguration::ipv4Router() {
    return queue_.sync([&] { return stringValue(__global("IPv4").get(), "Router"); });
}
std::optional<std::string> WBGlobalNetworkConfiguration::ipv6Router() {
    return queue_.sync([&] { return stringValue(__global("IPv6").get(), "Router"); });
}
std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::ipv4SubnetMasks() {
    // The masks come from the global entity itself, unlike the addresses, which come from the
    // primary service's entity.
    return queue_.sync([&] { return stringList(__global("IPv4").get(), "SubnetMasks"); });
}
std::optional<std::vector<int64_t>> WBGlobalNetworkConfiguration::ipv6PrefixLengths() {
    return queue_.sync([&] { return integerList(__global("IPv6").get(), "PrefixLength"); });
}
std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::dnsServerAddresses() {
    return queue_.sync([&] { return stringList(__global("DNS").get(), "ServerAddresses"); });
}
// Reads the store handle on the calling thread without a hop, which is why the caller must already
// be on the queue. The search domains below work the same way.
std::optional<std::string> WBGlobalNetworkConfiguration::__globalDNSDomainName() {
    return stringValue(__global("DNS").get(), "DomainName");
}
std::optional<std::vector<std::string>> WBGlobalNetworkConfiguration::__globalDNSSearchDomains() {
    return stringList(__global("DNS").get(), "SearchDomains");
}

} // namespace brisance::status
