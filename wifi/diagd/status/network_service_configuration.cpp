#include "wifi/diagd/status/network_service_configuration.h"

#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_values.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

namespace {
// A service ID inside a pattern stands for itself.
std::string escapedForPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
} // namespace

std::shared_ptr<WBNetworkServiceConfiguration> WBNetworkServiceConfiguration::initWithInterfaceName(
    const std::string& interfaceName) {
    if (interfaceName.empty()) return nullptr;
    std::shared_ptr<WBNetworkServiceConfiguration> self(new WBNetworkServiceConfiguration(interfaceName));
    const std::string label = "com.corvex.brisanced.networkservice-" + interfaceName;
    if (!self->queue_.create(label)) return nullptr;
    self->prefsRef_ = netstate::Preferences::create(label);
    if (!self->prefsRef_) return nullptr;
    std::weak_ptr<WBNetworkServiceConfiguration> weak = self;
    self->storeRef_ = netstate::Session::create(label, [weak](netstate::Session&, const std::vector<std::string>& keys) {
        if (auto me = weak.lock()) me->changed(keys);
    });
    if (!self->storeRef_) return nullptr;
    auto id = self->queue_.sync([&] { return self->__wifiServiceID(); });
    if (!id) return nullptr;
    self->serviceID_ = id;
    return self;
}

WBNetworkServiceConfiguration::~WBNetworkServiceConfiguration() {
    if (storeRef_) (void)storeRef_->setDispatchQueue(nullptr);
    drainBeforeRelease(queue_);
}

std::optional<std::string> WBNetworkServiceConfiguration::serviceID() const {
    std::lock_guard lock(idLock_);
    return serviceID_;
}

std::optional<std::string> WBNetworkServiceConfiguration::__wifiServiceID() {
    BRISANCE_DIAG_LOG("matching network service ID for " + interfaceName_);
    prefsRef_->synchronize();
    auto id = matchNetworkServiceID(*prefsRef_, interfaceName_, [](const std::string& considered) {
        BRISANCE_DIAG_LOG("considering network service ID " + considered);
    });
    BRISANCE_DIAG_LOG("matched network service ID " + id.value_or("(null)") + " for " + interfaceName_);
    return id;
}

std::pair<std::vector<std::string>, std::vector<std::string>> WBNetworkServiceConfiguration::notificationKeys(
    const std::optional<std::string>& serviceID) {
    if (!serviceID) return {};
    std::vector<std::string> keys = {std::string(netstate::kDomainSetup)};
    for (const char* entity : {"IPv4", "IPv6", "DHCP", "DNS"})
        keys.push_back(netstate::networkServiceEntityKey(netstate::kDomainState, *serviceID, entity));
    std::vector<std::string> patterns = {
        netstate::networkServiceEntityKey(netstate::kDomainSetup, escapedForPattern(*serviceID), netstate::kAnyComponent)};
    return {std::move(keys), std::move(patterns)};
}

void WBNetworkServiceConfiguration::__setNotificationKeys() {
    auto [keys, patterns] = notificationKeys(serviceID());
    (void)storeRef_->setNotificationKeys(std::move(keys), std::move(patterns));
}

void WBNetworkServiceConfiguration::__startEventMonitoring() {
    monitoring_ = true;
    __setNotificationKeys();
    (void)storeRef_->setDispatchQueue(queue_.queue());
}

void WBNetworkServiceConfiguration::__stopEventMonitoring() {
    monitoring_ = false;
    if (storeRef_->setNotificationKeys({}, {})) (void)storeRef_->setDispatchQueue(nullptr);
}

void WBNetworkServiceConfiguration::refreshNetworkServiceID() {
    std::weak_ptr<WBNetworkServiceConfiguration> weak = weak_from_this();
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto id = self->__wifiServiceID();
        {
            std::lock_guard lock(self->idLock_);
            if (id == self->serviceID_) return;
            self->serviceID_ = id;
        }
        if (self->monitoring_) self->__setNotificationKeys();
    });
}

void WBNetworkServiceConfiguration::changed(const std::vector<std::string>& keys) {
    if (!slot_.isSet()) return;
    slot_.__deliver(makeStatusEvent(kEventNetworkServiceConfiguration,
                                    changedKeysInfo(keys, interfaceName_, serviceID())));
}

prim::Ref<prim::Dictionary> WBNetworkServiceConfiguration::__entity(std::string_view domain, std::string_view entity) {
    auto id = serviceID();
    if (!id) return nullptr;
    return copyEntity(*storeRef_, netstate::networkServiceEntityKey(domain, *id, entity));
}

prim::Ref<prim::Dictionary> WBNetworkServiceConfiguration::__stateOrSetup(std::string_view entity) {
    if (auto state = __entity(netstate::kDomainState, entity)) return state;
    return __entity(netstate::kDomainSetup, entity);
}

std::optional<std::vector<std::string>> WBNetworkServiceConfiguration::ipv4Addresses() {
    return queue_.sync([&] { return stringList(__stateOrSetup("IPv4").get(), "Addresses"); });
}
std::optional<std::string> WBNetworkServiceConfiguration::ipv4Router() {
    return queue_.sync([&] { return stringValue(__stateOrSetup("IPv4").get(), "Router"); });
}
std::optional<std::vector<std::string>> WBNetworkServiceConfiguration::ipv6Addresses() {
    return queue_.sync([&] { return stringList(__stateOrSetup("IPv6").get(), "Addresses"); });
}
std::optional<std::string> WBNetworkServiceConfiguration::ipv6Router() {
    return queue_.sync([&] { return stringValue(__stateOrSetup("IPv6").get(), "Router"); });
}
int64_t WBNetworkServiceConfiguration::ipv4ConfigMethod() {
    return queue_.sync(
        [&] { return ipv4ConfigMethodCode(stringValue(__entity(netstate::kDomainSetup, "IPv4").get(), "ConfigMethod")); });
}
int64_t WBNetworkServiceConfiguration::ipv6ConfigMethod() {
    return queue_.sync(
        [&] { return ipv6ConfigMethodCode(stringValue(__entity(netstate::kDomainSetup, "IPv6").get(), "ConfigMethod")); });
}
std::optional<std::vector<std::string>> WBNetworkServiceConfiguration::dnsServerAddresses() {
    return queue_.sync([&] { return stringList(__stateOrSetup("DNS").get(), "ServerAddresses"); });
}
std::optional<std::string> WBNetworkServiceConfiguration::dnsDomainName() {
    return queue_.sync([&] { return stringValue(__stateOrSetup("DNS").get(), "DomainName"); });
}
bool WBNetworkServiceConfiguration::isUsingCustomDNSSettings() {
    return queue_.sync([&] { return __entity(netstate::kDomainSetup, "DNS") != nullptr; });
}
bool WBNetworkServiceConfiguration::isUsingCustomProxySetting() {
    return queue_.sync([&] { return isCustomProxySetting(__entity(netstate::kDomainSetup, "Proxies").get()); });
}
prim::Ref<prim::Date> WBNetworkServiceConfiguration::dhcpLeaseStartTimestamp() {
    return queue_.sync([&] {
        auto dhcp = __entity(netstate::kDomainState, "DHCP");
        return dhcp ? dhcp->getDate("LeaseStartTime") : nullptr;
    });
}
prim::Ref<prim::Date> WBNetworkServiceConfiguration::dhcpLeaseExpirationTimestamp() {
    return queue_.sync([&] {
        auto dhcp = __entity(netstate::kDomainState, "DHCP");
        return dhcp ? dhcp->getDate("LeaseExpirationTime") : nullptr;
    });
}

} // namespace brisance::status
