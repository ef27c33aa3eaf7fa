// WBGlobalNetworkConfiguration: the primary IPv4 and IPv6 services, their
// interfaces, addresses and routers, and the global DNS settings, read from
// the dynamic store. While monitoring, a change of the global IPv4, IPv6 or
// DNS state raises event 10 (no info).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netstate/netstate.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventGlobalNetworkConfiguration = 10;

class WBGlobalNetworkConfiguration : public EventMonitoring<WBGlobalNetworkConfiguration> {
public:
    // Null when the queue or the store handle cannot be made.
    static std::shared_ptr<WBGlobalNetworkConfiguration> create();
    ~WBGlobalNetworkConfiguration() override;

    StatusEventCallback updatedGlobalNetworkConfigurationCallback() const { return slot_.get(); }
    void setUpdatedGlobalNetworkConfigurationCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    // Each waits for the object's queue; none when the store has no value.
    std::optional<std::string> ipv4InterfaceName();
    std::optional<std::string> ipv6InterfaceName();
    std::optional<std::string> ipv4ServiceID();
    std::optional<std::string> ipv6ServiceID();
    // Direct: through a network preferences handle opened for the call.
    std::optional<std::string> ipv4ServiceName();
    std::optional<std::string> ipv6ServiceName();
    std::optional<std::vector<std::string>> ipv4Addresses();
    std::optional<std::vector<std::string>> ipv6Addresses();
    std::optional<std::string> ipv4Router();
    std::optional<std::string> ipv6Router();
    std::optional<std::vector<std::string>> ipv4SubnetMasks();
    std::optional<std::vector<int64_t>> ipv6PrefixLengths();
    std::optional<std::vector<std::string>> dnsServerAddresses();
    // On the object's queue only.
    std::optional<std::string> __globalDNSDomainName();
    std::optional<std::vector<std::string>> __globalDNSSearchDomains();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    WBGlobalNetworkConfiguration() = default;
    tessel::prim::Ref<tessel::prim::Dictionary> __global(std::string_view entity);
    std::optional<std::vector<std::string>> __primaryAddresses(std::string_view protocol);
    std::optional<std::string> serviceName(const std::optional<std::string>& serviceID);

    MonitorQueue queue_;
    EventSlot slot_{queue_};
    tessel::netstate::SessionPtr storeRef_;
};

} // namespace brisance::status
