// WBReachability: whether one host can be reached, through the platform's
// reachability service. While monitoring, a change of its flags raises
// event 11 with "NetworkReachability" (the flags, unsigned 32-bit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/netstate/reachability.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventReachability = 11;

// The flags' nine lines, as the daemon describes them everywhere.
using tessel::brisance::WBDescriptionForReachabilityFlags;

class WBReachability : public EventMonitoring<WBReachability> {
public:
    // Null without a host name or when the target cannot be made.
    static std::shared_ptr<WBReachability> initWithHostName(const std::string& hostName);
    ~WBReachability() override;

    StatusEventCallback updatedReachabilityCallback() const { return slot_.get(); }
    void setUpdatedReachabilityCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    const std::string& hostName() const { return hostName_; }
    // 0 when they cannot be read.
    uint32_t flags();
    // "Hostname: <host>\n" and the flags' nine lines.
    std::string description();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    explicit WBReachability(std::string host) : hostName_(std::move(host)) {}
    void changed(uint32_t flags);

    std::string hostName_;
    MonitorQueue queue_;
    EventSlot slot_{queue_};
    std::shared_ptr<tessel::netstate::Reachability> reachabilityRef_;
    uint32_t lastFlags_ = 0; // on the queue: what the last event (or the start) saw
};

} // namespace brisance::status
