// WBEngine: the one engine object of brisanced. It owns every manager, the
// client service's listener and the accepted connections, wires every
// manager callback to itself, and sends results to the first connection
// holding the request's UUID and events to every connection subscribed to
// their identifier. All its state lives on the engine queue.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "wifi/diagd/engine/wb_debug_manager.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_hopwire_connection.h"
#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_peer_manager.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/engine/wb_perf_manager.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/engine/wb_wifi_connection_monitor.h"
#include "wifi/diagd/engine/wb_wifi_sniff_manager.h"

namespace tessel::brisance {

inline constexpr const char* kWBServiceName = "com.corvex.brisanced";
inline constexpr const char* kWBEntitlement = "com.corvex.wifibrisance";
inline constexpr const char* kWBDiagnosticsEntitlement = "com.corvex.wireless-diagnostics";

// Event identifiers the engine raises or acts on itself.
inline constexpr int64_t kWBEventPeerUpdated = 6;
inline constexpr int64_t kWBEventUploadPerformanceTestUpdated = 7;
inline constexpr int64_t kWBEventWiFiPowerChanged = 18;
inline constexpr int64_t kWBEventDroppedConnection = 35;

struct WBEngineOptions {
    std::string serviceName = kWBServiceName;
    // Null: the registered status manager, or the not-ready stand-in.
    std::shared_ptr<WBStatusSource> status;
    // How long the dropped-connection monitor waits to resume after Wi-Fi
    // comes back.
    double monitorResumeDelay = 10.0;
    // The local device's name in capture file names while the peer
    // transport names none: the null text, as a missing name prints.
    std::string localDeviceName = "(null)";
    // Makes the peer transport on the engine queue; without it requests
    // for another device are answered with an error.
    std::function<std::shared_ptr<WBPeerManager>(dispatch::QueuePtr engineQueue)> makePeerManager;
    // Unpacks another device's log archive into a folder, run on the
    // engine's task queue (given) and waited for; without it an
    // uncompressed collection from another device answers an error.
    std::function<prim::Ref<prim::Error>(const std::string& archive, const std::string& folder, dispatch::QueuePtr)>
        extractArchive;
    // How long a log collection's output stays at its URL after the client
    // was answered (seconds).
    double logOutputLifetime = 120.0;
};

class WBEngine final : public WBHopwireConnectionDelegate, public std::enable_shared_from_this<WBEngine> {
public:
    // Builds the engine in its fixed order; null when any part cannot be made.
    static std::shared_ptr<WBEngine> create(WBEngineOptions options = {});
    ~WBEngine() override;

    // Serves: wires the callbacks and then resumes the listener, on the
    // engine queue; then runs the calling thread's run loop for ever.
    [[noreturn]] void run();
    // The first half of run(), for callers that run their own loop.
    void start();
    // Tears everything down in order (on the calling thread, which must not
    // be the engine queue or a manager's), then calls `notify`.
    void terminateAndNotify(std::function<void()> notify);

    // Read on the engine queue.
    std::vector<WBHopwireConnectionPtr> hopwireConnections() const;
    bool isMonitoring() const;
    bool isMonitoringWiFiConnection() const;
    bool isBrowsing() const;

    const dispatch::QueuePtr& queue() const { return queue_; }
    WBStatusSource& statusSource() const { return *status_; }
    WBDiagnosticsService& diagnosticsManager() const { return *diagnostics_; }
    WBPerfService& perfManager() const { return *perf_; }
    WBLogService& logManager() const { return *log_; }
    WBConnectionMonitorService& connectionMonitor() const { return *monitor_; }

    // Local operations (on the engine queue).
    WBStatusRef __status();
    void __runDiagnosticsTestsUuidReply(prim::Ref<prim::Array> tests, prim::Ref<prim::UUID> uuid, WBResultsReply reply);
    void __cancelDiagnosticsWithUUIDReply(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void __collectLogItemsCompressAdditionalLogUuidReply(prim::Ref<prim::Array> items, bool compress,
                                                         prim::Ref<gnd::GndURLValue> additionalLog,
                                                         prim::Ref<prim::UUID> uuid, WBCollectLogsReply reply);
    void __cancelCollectLogsWithUUIDReply(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void __runWiFiSnifferOnChannelDurationUuidReply(WBWiFiChannelRef channel, double duration,
                                                    prim::Ref<prim::UUID> uuid, WBURLReply reply);
    void __cancelWiFiSnifferWithUUIDReply(prim::Ref<prim::UUID> uuid, WBErrorReply reply);

    // Names of the files the engine makes (for logs and tests).
    static std::string logArchiveName(const std::string& serial, const std::string& time, bool compress);
    static std::string captureFileName(const std::string& device, int64_t channel, const std::string& time);

    // WBHopwireConnectionDelegate
    void hopwireConnectionStartBrowsingAndReply(WBHopwireConnection* c, WBErrorReply reply) override;
    void hopwireConnectionStopBrowsingAndReply(WBHopwireConnection* c, WBErrorReply reply) override;
    void hopwireConnectionStartMonitoringEventsReply(WBHopwireConnection* c, prim::Ref<prim::Array> events,
                                                     WBErrorReply reply) override;
    void hopwireConnectionStopMonitoringEventsReply(WBHopwireConnection* c, prim::Ref<prim::Array> events,
                                                    WBErrorReply reply) override;
    void hopwireConnectionQueryPeerCacheAndReply(WBHopwireConnection* c, WBPeerListReply reply) override;
    void hopwireConnectionQueryLocalPeerAndReply(WBHopwireConnection* c, WBPeerReply reply) override;
    void hopwireConnectionQueryStatusForPeerReply(WBHopwireConnection* c, WBPeerRef peer, WBStatusReply reply) override;
    void hopwireConnectionRunDiagnosticsTestsPeerUuidReply(WBHopwireConnection* c, prim::Ref<prim::Array> tests,
                                                           WBPeerRef peer, prim::Ref<prim::UUID> uuid,
                                                           WBResultsReply reply) override;
    void hopwireConnectionQueryDebugConfigurationForPeerReply(WBHopwireConnection* c, WBPeerRef peer,
                                                              WBDebugConfigurationReply reply) override;
    void hopwireConnectionSetDebugConfigurationPeerReply(WBHopwireConnection* c, WBDebugConfigurationRef configuration,
                                                         WBPeerRef peer, WBErrorReply reply) override;
    void hopwireConnectionCollectLogItemsCompressPeerUuidReply(WBHopwireConnection* c, prim::Ref<prim::Array> items,
                                                               bool compress, WBPeerRef peer,
                                                               prim::Ref<prim::UUID> uuid,
                                                               WBCollectLogsReply reply) override;
    void hopwireConnectionRunWiFiSnifferOnChannelDurationPeerUuidReply(WBHopwireConnection* c, WBWiFiChannelRef channel,
                                                                       double duration, WBPeerRef peer,
                                                                       prim::Ref<prim::UUID> uuid,
                                                                       WBURLReply reply) override;
    void hopwireConnectionRunPerformanceTestUuidReply(WBHopwireConnection* c, WBPerfConfigurationRef configuration,
                                                      prim::Ref<prim::UUID> uuid, WBPerfResultReply reply) override;
    void hopwireConnectionCancelDiagnosticsWithUUIDPeerIDReply(WBHopwireConnection* c, prim::Ref<prim::UUID> uuid,
                                                               std::optional<std::string> peerID,
                                                               WBErrorReply reply) override;
    void hopwireConnectionCancelCollectLogsWithUUIDPeerIDReply(WBHopwireConnection* c, prim::Ref<prim::UUID> uuid,
                                                               std::optional<std::string> peerID,
                                                               WBErrorReply reply) override;
    void hopwireConnectionCancelPerformanceTestWithUUIDPeerIDReply(WBHopwireConnection* c, prim::Ref<prim::UUID> uuid,
                                                                   std::optional<std::string> peerID,
                                                                   WBErrorReply reply) override;
    void hopwireConnectionCancelWiFiSnifferWithUUIDPeerIDReply(WBHopwireConnection* c, prim::Ref<prim::UUID> uuid,
                                                               std::optional<std::string> peerID,
                                                               WBErrorReply reply) override;

private:
    // After the log output's lifetime, removes whatever is at `output`
    // (under a process transaction until then).
    void removeLogOutputLater(const prim::Ref<gnd::GndURLValue>& output);
    explicit WBEngine(WBEngineOptions options);
    bool build();
    void wireCallbacks();
    // Runs `work` on the engine queue while the engine lives.
    void post(std::function<void(WBEngine&)> work);
    // The same, run at once on this thread as the engine queue when nothing
    // runs or waits there (so no earlier request is overtaken), sparing the
    // wake-up of a queue thread; queued otherwise.
    void postOrRunHere(std::function<void(WBEngine&)> work);

    // Accept decision, on the listener's queue.
    void listenerShouldAcceptNewConnection(const hopwire::ConnectionPtr& connection);
    void connectionInvalidated(const WBHopwireConnectionPtr& connection);

    // Fan-out (engine queue).
    void fanOutEvent(const WBEventRef& event);
    void fanOutCompletedTest(const prim::Ref<prim::UUID>& uuid, const WBDiagnosticsTestResultRef& result,
                             const WBDiagnosticsTestRequestRef& next, double completed);
    void fanOutCollectedItem(const prim::Ref<prim::UUID>& uuid, const WBLogItemReceiptRef& receipt,
                             const WBLogItemRequestRef& next, double completed);
    void fanOutPerfUpdate(const prim::Ref<prim::UUID>& uuid, const WBPerfUpdateRef& update);
    WBHopwireConnectionPtr firstConnectionHolding(const prim::Ref<prim::UUID>& uuid) const;
    // Pause or resume the dropped-connection monitor from the Wi-Fi and power state.
    void updateConnectionMonitorPause();

    // Switches (engine queue).
    void __updateStatusMonitoring();
    void __updateMultipeer();

    // A reply that is called on the engine queue, whatever queue answers.
    WBErrorReply onEngineQueue(WBErrorReply reply);
    // A cancel: to the other device named, else to the local manager.
    void cancelHereOrOnPeer(prim::Ref<prim::UUID> uuid, std::optional<std::string> peerID, WBErrorReply reply,
                            void (WBEngine::*cancelHere)(prim::Ref<prim::UUID>, WBErrorReply), int64_t peerCancelType);
    bool readFlag(const bool& flag) const;

    // Whether a request names a device other than this one.
    bool namesAnotherPeer(const WBPeerRef& peer) const;
    // Sends a message of `type` that expects a response to `peer` (engine
    // queue); `done` gets the response's info or the failure, on the engine
    // queue. `responseTimeout` 0 keeps the request's default.
    // The file the response brought, if any, comes third.
    using WBPeerResponseReply =
        std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Dictionary>, prim::Ref<gnd::GndURLValue>)>;
    void forwardToPeer(const WBPeerRef& peer, int64_t type, prim::Ref<prim::Dictionary> info, double responseTimeout,
                       WBPeerResponseReply done);
    // Messages that expect no response: to `peerID`, from the roles of
    // `record` swapped, and a cancel by UUID from this device.
    void sendToPeer(const std::optional<std::string>& peerID, int64_t type, std::optional<std::string> source,
                    std::optional<std::string> destination, prim::Ref<prim::Dictionary> info);
    void notifyPeer(const WBPeerActiveRequest& record, int64_t type, prim::Ref<prim::Dictionary> info);
    void sendCancelToPeer(const std::optional<std::string>& peerID, int64_t type, const prim::Ref<prim::UUID>& uuid);
    void wirePeer();
    // One run of a throughput test against the configuration's server;
    // `retries` more when it ends early without error.
    void runPerformanceTestAttempt(WBPerfConfigurationRef configuration, prim::Ref<prim::UUID> uuid,
                                   WBPerfResultReply reply, int retries);
    bool isAnotherPeerID(const std::optional<std::string>& peerID) const;

    WBEngineOptions options_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<int> queueMarker_;
    dispatch::QueuePtr taskQueue_;
    dispatch::QueuePtr listenerQueue_;
    std::shared_ptr<WBStatusSource> status_;
    // The packed form of the last status answered, for every client.
    std::shared_ptr<WBReplyArchive> statusArchive_ = std::make_shared<WBReplyArchive>();
    std::unique_ptr<WBDiagnosticsService> diagnostics_;
    std::unique_ptr<WBPerfService> perf_;
    std::unique_ptr<WBSniffService> sniff_;
    std::unique_ptr<WBLogService> log_;
    std::unique_ptr<WBLogService> captureLog_;
    std::unique_ptr<WBDebugService> debug_;
    std::unique_ptr<WBConnectionMonitorService> monitor_;
    hopwire::ListenerPtr listener_;
    std::shared_ptr<WBPeerManager> peer_;
    std::unique_ptr<WBPeerMessageHandler> peerHandler_;
    bool isBrowsing_ = false;
    std::vector<WBHopwireConnectionPtr> hopwireConnections_;
    bool isMonitoring_ = false;
    bool isMonitoringWiFiConnection_ = false;
};

} // namespace tessel::brisance
