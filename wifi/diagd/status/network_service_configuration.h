// WBNetworkServiceConfiguration: the network service that carries one
// named interface (matched through the network preferences) and what the
// dynamic store holds of it: configuration methods, addresses and
// routers, DNS, proxies and the DHCP lease. While monitoring, a change of
// the service's state or setup raises event 8 with "ChangedKeys",
// "InterfaceName" and "NetworkServiceID".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventNetworkServiceConfiguration = 8;

class WBNetworkServiceConfiguration : public EventMonitoring<WBNetworkServiceConfiguration> {
public:
    // Null for an empty name, when a queue, store or preferences handle
    // cannot be made, or when no service carries the interface.
    static std::shared_ptr<WBNetworkServiceConfiguration> initWithInterfaceName(const std::string& interfaceName);
    ~WBNetworkServiceConfiguration() override;

    StatusEventCallback updatedNetworkServiceCallback() const { return slot_.get(); }
    void setUpdatedNetworkServiceCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    const std::string& interfaceName() const { return interfaceName_; }
    // The service ID matched now (direct); none once the service is gone.
    std::optional<std::string> serviceID() const;

    std::optional<std::vector<std::string>> ipv4Addresses();
    std::optional<std::string> ipv4Router();
    std::optional<std::vector<std::string>> ipv6Addresses();
    std::optional<std::string> ipv6Router();
    // Codes of network_values.h; kConfigMethodNone without a service or setting.
    int64_t ipv4ConfigMethod();
    int64_t ipv6ConfigMethod();
    std::optional<std::vector<std::string>> dnsServerAddresses();
    std::optional<std::string> dnsDomainName();
    bool isUsingCustomDNSSettings();
    bool isUsingCustomProxySetting();
    tessel::prim::Ref<tessel::prim::Date> dhcpLeaseStartTimestamp();
    tessel::prim::Ref<tessel::prim::Date> dhcpLeaseExpirationTimestamp();

    // Re-matches the service ID on the object's queue; a new ID (none
    // included) replaces the old one and the notification keys follow.
    void refreshNetworkServiceID();

    // The keys and patterns a service's monitor watches (none without an ID).
    static std::pair<std::vector<std::string>, std::vector<std::string>> notificationKeys(
        const std::optional<std::string>& serviceID);

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    explicit WBNetworkServiceConfiguration(std::string name) : interfaceName_(std::move(name)) {}
    std::optional<std::string> __wifiServiceID();
    void __setNotificationKeys();
    tessel::prim::Ref<tessel::prim::Dictionary> __entity(std::string_view domain, std::string_view entity);
    // The State entity, else the Setup one.
    tessel::prim::Ref<tessel::prim::Dictionary> __stateOrSetup(std::string_view entity);
    void changed(const std::vector<std::string>& keys);

    std::string interfaceName_;
    MonitorQueue queue_;
    EventSlot slot_{queue_};
    mutable std::mutex idLock_; // the ID is read directly from any thread
    std::optional<std::string> serviceID_;
    tessel::netstate::PreferencesPtr prefsRef_;
    tessel::netstate::SessionPtr storeRef_;
    bool monitoring_ = false; // on the queue: keys are kept only while on
};

} // namespace brisance::status
