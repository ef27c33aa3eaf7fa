// WBNetworkInterfaceConfiguration: the link and address state of one named
// interface in the dynamic store. While monitoring, a change of the
// interface's IPv4 or IPv6 state raises event 9 with "ChangedKeys" and
// "InterfaceName".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netstate/netstate.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventNetworkInterfaceConfiguration = 9;

class WBNetworkInterfaceConfiguration : public EventMonitoring<WBNetworkInterfaceConfiguration> {
public:
    // Null for an empty name, or when the queue, the store handle or the
    // network preferences handle cannot be made.
    static std::shared_ptr<WBNetworkInterfaceConfiguration> initWithInterfaceName(const std::string& interfaceName);
    ~WBNetworkInterfaceConfiguration() override;

    StatusEventCallback updatedNetworkInterfaceCallback() const { return slot_.get(); }
    void setUpdatedNetworkInterfaceCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    // Direct: fixed at creation.
    const std::string& interfaceName() const { return interfaceName_; }
    const std::optional<std::string>& hardwareAddress() const { return hardwareAddress_; }

    std::optional<std::vector<std::string>> ipv4Addresses();
    std::optional<std::vector<std::string>> ipv4BroadcastAddresses();
    std::optional<std::vector<std::string>> ipv4SubnetMasks();
    std::optional<std::vector<std::string>> ipv6Addresses();
    std::optional<std::vector<int64_t>> ipv6Flags();
    std::optional<std::vector<int64_t>> ipv6PrefixLengths();
    bool isLinkActive();
    tessel::prim::Ref<tessel::prim::Dictionary> quaysideStateConfiguration();
    tessel::prim::Ref<tessel::prim::Dictionary> quaysideSetupConfiguration();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    explicit WBNetworkInterfaceConfiguration(std::string name) : interfaceName_(std::move(name)) {}
    tessel::prim::Ref<tessel::prim::Dictionary> __entity(std::string_view domain, std::string_view entity);
    void changed(const std::vector<std::string>& keys);

    std::string interfaceName_;
    std::optional<std::string> hardwareAddress_;
    MonitorQueue queue_;
    EventSlot slot_{queue_};
    tessel::netstate::SessionPtr storeRef_;
};

// Info of a store change event: "ChangedKeys" (the keys as given), plus
// "InterfaceName" and, when given, "NetworkServiceID".
tessel::prim::Ref<tessel::prim::Dictionary> changedKeysInfo(const std::vector<std::string>& keys,
                                                            const std::string& interfaceName,
                                                            const std::optional<std::string>& serviceID = std::nullopt);

} // namespace brisance::status
