// The packet-capture manager: capture requests run one at a time. A
// monitor-mode capture leaves the current network, tunes the Wi-Fi
// interface to the request's channel and runs the capture tool in monitor
// mode there ("/usr/sbin/tcpdump" "-I"); a plain one captures the
// interface's own traffic. The tool rotates once after the duration rounded
// up to whole seconds and stops by itself.
//
// Every state change happens on the serial queue
// "com.corvex.wifibrisance.wifi-sniffer"; the task runner reports on
// "com.corvex.wifibrisance.wifi-sniffer.task" and its blocks hop to the
// serial queue. Each request gets exactly one reply, on the serial queue,
// except those dropped by teardown, which get none. Errors in
// kWBErrorDomain: 6 cancelled, 1 nothing to cancel under the UUID (and the
// task runner's code 1 for a missing interface, path or tool); a tool's
// failure as the task runner reports it. A tool ended by the runner's time
// limit (code 3) counts as a written file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wifi/diagd/engine/wb_wifi_sniff_manager.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

// What a capture needs of the Wi-Fi interface and of the task runner. The
// manager made from the status manager fills it from the status manager's
// Wi-Fi interface and the runner's capture wrappers; tests script parts.
struct WBSniffOperations {
    // The interface's name; empty when there is no Wi-Fi interface.
    std::function<std::string()> interfaceName;
    // Leaves the current network and waits for the driver.
    std::function<void()> disassociate;
    // Tunes the interface to the channel and waits for the driver.
    std::function<bool(const WBWiFiChannelRef&)> setChannel;
    using Capture = std::function<void(const std::string& interfaceName, const std::string& outputPath,
                                       double duration, const dispatch::QueuePtr& queue,
                                       WBCaptureStartBlock startBlock, WBCaptureEndBlock endBlock)>;
    Capture monitorModeCapture; // tcpdump -I on the tuned channel
    Capture plainCapture;       // tcpdump of the interface's own traffic
};

// The operations over the status manager behind `status` (its Wi-Fi
// interface read at each use) and the task runner's wrappers.
WBSniffOperations WBSniffOperationsOfStatus(std::shared_ptr<WBStatusSource> status);

// "UUID: <uuid>\n" "Channel: <number> (<width>)\n", the width text "(null)"
// for a channel without a width flag.
std::string WBDescriptionForWiFiSnifferRequest(const WBWiFiSnifferRequest& request);

class WBWiFiSniffManager final : public WBSniffService {
public:
    ~WBWiFiSniffManager() override;
    // None when the status manager is missing or a queue cannot be made.
    static std::unique_ptr<WBWiFiSniffManager> initWithStatusManager(std::shared_ptr<WBStatusSource> status);
    // The same, with operations of the caller's (tests); an operation left
    // empty takes the status manager's or the task runner's.
    static std::unique_ptr<WBWiFiSniffManager> initWithStatusManager(std::shared_ptr<WBStatusSource> status,
                                                                     WBSniffOperations operations);

    void addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;
    const dispatch::QueuePtr& queue() const override;

    // Read on the queue (tests): pending requests, whether one is active,
    // and the running capture tool's process (0 for none).
    size_t pendingCount() const;
    bool hasActiveRequest() const;
    pid_t runningCapturePid() const;

    struct Core;

private:
    explicit WBWiFiSniffManager(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

} // namespace tessel::brisance
