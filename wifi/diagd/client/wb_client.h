// The diagnostics framework's client connection to brisanced: the service's
// requests with typed model arguments and replies, and the daemon's
// callbacks (events and progress) handed to a delegate.
//
//   brisance::WBClientDelegate d;
//   d.receivedEvent = [](brisance::WBEventRef e) { ... };
//   brisance::WBClient client(std::move(d));
//   client.startMonitoringEvents({1, 2, 3}, [](prim::Ref<prim::Error> e) { ... });
//   client.queryStatus(nullptr, [](prim::Ref<prim::Error> e, brisance::WBStatusRef s) { ... });
//
// The connection is made on first use. When the daemon goes away
// (interruption) the next request connects again, and wardend starts the
// daemon anew; when the connection ends (invalidation, for instance a
// client the daemon does not accept) the next request makes a new one.
// A request that cannot be delivered gets its reply with the transport's
// error and nothing else. Replies and callbacks run on the client's queue.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/interface.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

// One request as it travels: the selector and the arguments of its
// positions (null for nothing).
struct WBClientRequest {
    std::string selector;
    hopwire::Arguments arguments;
};

// The arguments of each request of the service, in the service's order.
namespace WBClientRequests {
WBClientRequest startBrowsing();
WBClientRequest stopBrowsing();
WBClientRequest startMonitoringEvents(const std::vector<int64_t>& eventIDs);
WBClientRequest stopMonitoringEvents(const std::vector<int64_t>& eventIDs);
WBClientRequest queryPeerCache();
WBClientRequest queryLocalPeer();
WBClientRequest queryStatus(prim::Ref<WBPeer> peer);
// No list (nullopt) asks for the daemon's default tests; an empty list runs
// none.
WBClientRequest runDiagnosticsTests(const std::optional<std::vector<prim::Ref<WBDiagnosticsTestRequest>>>& tests,
                                    prim::Ref<WBPeer> peer, prim::Ref<prim::UUID> uuid);
WBClientRequest queryDebugConfiguration(prim::Ref<WBPeer> peer);
WBClientRequest setDebugConfiguration(prim::Ref<WBDebugConfiguration> configuration, prim::Ref<WBPeer> peer);
WBClientRequest collectLogItems(const std::vector<prim::Ref<WBLogItemRequest>>& items, bool compress,
                                prim::Ref<WBPeer> peer, prim::Ref<prim::UUID> uuid);
WBClientRequest runWiFiSniffer(prim::Ref<WBWiFiChannel> channel, double duration, prim::Ref<WBPeer> peer,
                               prim::Ref<prim::UUID> uuid);
WBClientRequest runPerformanceTest(prim::Ref<WBPerfConfiguration> configuration, prim::Ref<prim::UUID> uuid);
WBClientRequest cancelRequest(prim::Ref<prim::UUID> uuid);
WBClientRequest cancelAllRequests();
WBClientRequest log(const std::string& text, bool timestamp);
} // namespace WBClientRequests

// What the daemon calls back with; any of them may be left empty.
struct WBClientDelegate {
    std::function<void(WBEventRef event)> receivedEvent;
    std::function<void(prim::Ref<WBDiagnosticsTestResult> result, prim::Ref<WBDiagnosticsTestRequest> next,
                       prim::Ref<WBPeer> peer, double completed, prim::Ref<prim::UUID> uuid)>
        completedDiagnosticsTest;
    std::function<void(prim::Ref<WBLogItemReceipt> receipt, prim::Ref<WBLogItemRequest> next, prim::Ref<WBPeer> peer,
                       double completed, prim::Ref<prim::UUID> uuid)>
        collectedLogItem;
    std::function<void(prim::Ref<WBPerfUpdate> update, prim::Ref<prim::UUID> uuid)> updatedPerformanceTest;
    // The daemon went away (the next request connects again).
    std::function<void()> interrupted;
    // The connection ended (the next request makes a new one).
    std::function<void()> invalidated;
};

class WBClient {
public:
    using ErrorReply = std::function<void(prim::Ref<prim::Error> error)>;
    template <typename T>
    using ObjectReply = std::function<void(prim::Ref<prim::Error> error, prim::Ref<T> object)>;
    template <typename T>
    using ListReply = std::function<void(prim::Ref<prim::Error> error, std::vector<prim::Ref<T>> list)>;
    using URLReply = std::function<void(prim::Ref<prim::Error> error, prim::Ref<gnd::GndURLValue> url)>;
    using LogItemsReply = std::function<void(prim::Ref<prim::Error> error,
                                             std::vector<prim::Ref<WBLogItemReceipt>> receipts,
                                             prim::Ref<gnd::GndURLValue> url)>;

    // `queue` runs replies and callbacks (null: a serial queue of its own).
    explicit WBClient(WBClientDelegate delegate = {}, std::string serviceName = kWBServiceName,
                      dispatch::QueuePtr queue = nullptr);
    WBClient(const WBClient&) = delete;
    WBClient& operator=(const WBClient&) = delete;
    // Ends the connection; replies still pending get the connection's error.
    ~WBClient();

    void startBrowsing(ErrorReply reply);
    void stopBrowsing(ErrorReply reply);
    void startMonitoringEvents(const std::vector<int64_t>& eventIDs, ErrorReply reply);
    void stopMonitoringEvents(const std::vector<int64_t>& eventIDs, ErrorReply reply);
    void queryPeerCache(ListReply<WBPeer> reply);
    void queryLocalPeer(ObjectReply<WBPeer> reply);
    // No peer (null) asks this device.
    void queryStatus(prim::Ref<WBPeer> peer, ObjectReply<WBStatus> reply);
    // No list (nullopt): the daemon's default tests.
    void runDiagnosticsTests(const std::optional<std::vector<prim::Ref<WBDiagnosticsTestRequest>>>& tests,
                             prim::Ref<WBPeer> peer, prim::Ref<prim::UUID> uuid,
                             ListReply<WBDiagnosticsTestResult> reply);
    void queryDebugConfiguration(prim::Ref<WBPeer> peer, ObjectReply<WBDebugConfiguration> reply);
    void setDebugConfiguration(prim::Ref<WBDebugConfiguration> configuration, prim::Ref<WBPeer> peer,
                               ErrorReply reply);
    void collectLogItems(const std::vector<prim::Ref<WBLogItemRequest>>& items, bool compress, prim::Ref<WBPeer> peer,
                         prim::Ref<prim::UUID> uuid, LogItemsReply reply);
    void runWiFiSniffer(prim::Ref<WBWiFiChannel> channel, double duration, prim::Ref<WBPeer> peer,
                        prim::Ref<prim::UUID> uuid, URLReply reply);
    void runPerformanceTest(prim::Ref<WBPerfConfiguration> configuration, prim::Ref<prim::UUID> uuid,
                            ObjectReply<WBPerfResult> reply);
    void cancelRequest(prim::Ref<prim::UUID> uuid, ErrorReply reply);
    void cancelAllRequests(ErrorReply reply);
    void log(const std::string& text, bool timestamp, ErrorReply reply);

    // Ends the current connection; the next request makes a new one.
    void invalidate();

    struct State;

private:
    // Sends `request`; `done` gets the reply's error (the first argument,
    // or the transport's error) and all reply arguments.
    void send(WBClientRequest request,
              std::function<void(prim::Ref<prim::Error>, const hopwire::Arguments&)> done);

    std::shared_ptr<State> state_;
};

} // namespace tessel::brisance
