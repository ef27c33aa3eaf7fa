// WBEAP8021X: one interface's 802.1X supplicant, through EAP8021X. While
// monitoring, a change of the interface's control key in the dynamic store
// raises event 14 with "InterfaceName", "EAPControlMode", "EAPControlState",
// "EAPSupplicantState" and "EAPClientStatus", built on a global queue after
// the change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/netstate/netstate.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEvent8021X = 14;

class WBEAP8021X : public EventMonitoring<WBEAP8021X> {
public:
    // Null for an empty name, or when the queue or the store connection
    // cannot be made.
    static std::shared_ptr<WBEAP8021X> initWithInterfaceName(const std::string& interfaceName);
    ~WBEAP8021X() override;

    StatusEventCallback updatedEAP8021XCallback() const { return slot_.get(); }
    void setUpdatedEAP8021XCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    const std::string& interfaceName() const { return interfaceName_; }
    // Each reads the supplicant's control state and status; 0 when that fails.
    uint32_t controlState();
    uint32_t supplicantState();
    uint32_t controlMode();
    int32_t clientStatus();

    // The info of event 14, read now.
    tessel::prim::Ref<tessel::prim::Dictionary> eventInfo();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    explicit WBEAP8021X(std::string name) : interfaceName_(std::move(name)) {}
    // The control state (or a status number) of one read; 0 on failure.
    int64_t __read(const char* statusKey);

    std::string interfaceName_;
    MonitorQueue queue_;
    EventSlot slot_{queue_};
    tessel::netstate::SessionPtr storeRef_;
};

} // namespace brisance::status
