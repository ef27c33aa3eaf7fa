// What the engine does with a message from another device: one handler per
// message type 3 to 15, answering through the peer transport. The engine's
// operations the handlers start are reached through WBPeerEngineHooks,
// which the engine fills in; a hook it leaves empty answers as the work's
// unsupported case (an error of code 1, or no answer for cancels and
// notifications). Everything here runs on the engine queue; the work's
// replies come back through `postToEngineQueue`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_peer_files.h"
#include "wifi/diagd/engine/wb_peer_message.h"
#include "wifi/diagd/engine/wb_peer_request.h"

namespace tessel::brisance {

inline constexpr const char* kWBErrorDomain = "com.corvex.wifibrisance.error";
// The scratch folder of files sent to peers, in the temporary directory.
inline constexpr const char* kWBScratchFolderName = "com.corvex.wifibrisance";

prim::Ref<prim::Error> WBMakeError(int64_t code);
// A message's info: the entries whose value is present.
prim::Ref<prim::Dictionary> WBPeerInfoWith(
    std::initializer_list<std::pair<const char*, prim::Ref<prim::Value>>> entries);

// Kinds of running requests.
enum WBActiveRequestType : int64_t {
    kWBActiveRequestNone = 0,
    kWBActiveRequestRunDiagnostics = 1,
    kWBActiveRequestCollectLogs = 2,
    kWBActiveRequestRunPerf = 3,
    kWBActiveRequestRunWiFiSniffer = 4,
};

// One piece of work running for a peer.
struct WBPeerActiveRequest {
    std::optional<std::string> peerID;
    std::optional<std::string> sourcePeerID;
    std::optional<std::string> destinationPeerID;
    prim::Ref<prim::UUID> uuid;
    int64_t type = kWBActiveRequestNone;
    double timestamp = 0;
};

// The peer transport as the handlers use it.
class WBPeerTransport {
public:
    virtual ~WBPeerTransport() = default;
    virtual void addRequest(const WBPeerRequestRef& request) = 0;
};

using WBErrorReply = std::function<void(prim::Ref<prim::Error>)>;

struct WBPeerEngineHooks {
    // Runs `work` later on the engine queue.
    std::function<void(std::function<void()>)> postToEngineQueue;
    std::function<WBStatusRef()> status;
    std::function<void(prim::Ref<prim::Array> tests, prim::Ref<prim::UUID> uuid,
                       std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array> results)>)>
        runDiagnosticsTests;
    // Replies with the produced archive's URL and the receipts.
    std::function<void(prim::Ref<prim::Array> items, bool compress, prim::Ref<gnd::GndURLValue> additionalLog,
                       prim::Ref<prim::UUID> uuid,
                       std::function<void(prim::Ref<prim::Error>, prim::Ref<gnd::GndURLValue> archive,
                                          prim::Ref<prim::Array> receipts)>)>
        collectLogItems;
    std::function<void(WBWiFiChannelRef channel, double duration, prim::Ref<prim::UUID> uuid,
                       std::function<void(prim::Ref<prim::Error>, prim::Ref<gnd::GndURLValue> capture)>)>
        runWiFiSniffer;
    std::function<void(prim::Ref<prim::Array> ports, prim::Ref<prim::UUID> uuid,
                       std::function<void(prim::Ref<prim::Error>, std::optional<int64_t> port)>)>
        reserveMatchingAvailablePort;
    std::function<void(WBPerfConfigurationRef configuration, int64_t port, prim::Ref<prim::UUID> uuid, WBErrorReply)>
        runPerfServer;
    std::function<void(prim::Ref<prim::UUID>)> cancelDiagnostics;
    std::function<void(prim::Ref<prim::UUID>)> cancelCollectLogs;
    std::function<void(prim::Ref<prim::UUID>)> cancelWiFiSniffer;
    std::function<void(prim::Ref<prim::UUID>)> cancelPerfServer;
    std::function<void(WBDiagnosticsTestResultRef result, prim::Ref<prim::Value> next, double completed,
                       prim::Ref<prim::UUID> uuid)>
        completedDiagnosticsTest;
    std::function<void(WBLogItemReceiptRef collected, prim::Ref<prim::Value> next, double completed,
                       prim::Ref<prim::UUID> uuid)>
        collectedLogItem;
    std::function<void(std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)>)> queryDebugConfiguration;
    std::function<void(WBDebugConfigurationRef, WBErrorReply)> setDebugConfiguration;
};

class WBPeerMessageHandler {
public:
    // `scratchRoot`: the temporary directory the scratch folder lives in.
    WBPeerMessageHandler(WBPeerTransport* transport, WBPeerEngineHooks hooks, std::filesystem::path scratchRoot);

    // The dispatcher: types 3 to 15 go to their handler; 0 to 2 and
    // unknown types are ignored (false).
    bool receivedMessage(const WBPeerMessageRef& message, const WBPeerRef& peer);
    // A message as the peer's bytes: a malformed archive is logged and
    // dropped (false), anything else goes to receivedMessage.
    bool receivedArchivedMessage(std::span<const uint8_t> bytes, const WBPeerRef& peer);

    void processQueryStatus(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processRunDiagnostics(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processCancelDiagnostics(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processNotifyDiagnostics(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processCollectLogs(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processCancelCollectLogs(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processNotifyCollectLogs(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processRunWiFiSniffer(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processCancelWiFiSniffer(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processQueryDebugConfiguration(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processSetDebugConfiguration(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processRunPerformanceTest(const WBPeerMessageRef& message, const WBPeerRef& peer);
    void processCancelPerformanceTest(const WBPeerMessageRef& message, const WBPeerRef& peer);

    const std::vector<WBPeerActiveRequest>& activePeerRequests() const { return activePeerRequests_; }
    // The first record with the UUID, or null.
    const WBPeerActiveRequest* activeRequestWithUUID(const prim::Ref<prim::UUID>& uuid) const;

private:
    // The response to `message`: its type, swapped peers, `info`.
    WBPeerRequestRef makeResponse(const WBPeerMessage& message, const WBPeerRef& peer, prim::Ref<prim::Dictionary> info);
    void respond(const WBPeerMessage& message, const WBPeerRef& peer, prim::Ref<prim::Dictionary> info);
    // `sendTimeout` 0 keeps the request's default.
    void respondError(const WBPeerMessage& message, const WBPeerRef& peer, const prim::Ref<prim::Error>& error,
                      double sendTimeout = 0);
    prim::Ref<prim::UUID> recordRequest(const WBPeerMessage& message, const WBPeerRef& peer, int64_t type);
    void removeRequest(const prim::Ref<prim::UUID>& uuid);
    void processCancel(const WBPeerMessageRef& message, const WBPeerRef& peer, int64_t type,
                       const std::function<void(prim::Ref<prim::UUID>)>& cancel);
    // Types 7 and 10: moves the produced file to the scratch folder and
    // answers with it as the resource.
    void respondWithFile(const WBPeerMessageRef& message, const WBPeerRef& peer, const prim::Ref<prim::UUID>& uuid,
                         prim::Ref<gnd::GndURLValue> produced, prim::Ref<prim::Dictionary> info, double sendTimeout);
    void post(std::function<void()> work);

    WBPeerTransport* transport_;
    WBPeerEngineHooks hooks_;
    std::filesystem::path scratchRoot_;
    std::vector<WBPeerActiveRequest> activePeerRequests_;
};

} // namespace tessel::brisance
