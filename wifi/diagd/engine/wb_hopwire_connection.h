// WBHopwireConnection: one accepted client. It serialises the client's
// requests on a queue of its own, keeps the client's running requests,
// subscriptions, browsing flag and additional log, and hands each request
// to its delegate (the engine).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/interface.h"
#include "wifi/diagd/engine/wb_active_request.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

class WBHopwireConnection;
using WBHopwireConnectionPtr = std::shared_ptr<WBHopwireConnection>;

// Reply blocks of the requests; every one takes the error first.
using WBPeerListReply = std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array>)>;
using WBPeerReply = std::function<void(prim::Ref<prim::Error>, WBPeerRef)>;
using WBStatusReply = std::function<void(prim::Ref<prim::Error>, WBStatusRef)>;
using WBResultsReply = std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array>)>;
using WBDebugConfigurationReply = std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)>;
using WBCollectLogsReply =
    std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array>, prim::Ref<gnd::GndURLValue>)>;
using WBURLReply = std::function<void(prim::Ref<prim::Error>, prim::Ref<gnd::GndURLValue>)>;
using WBPerfResultReply = std::function<void(prim::Ref<prim::Error>, WBPerfResultRef)>;

// Implemented by the engine; called on the connection's queue, must not block.
class WBHopwireConnectionDelegate {
public:
    virtual ~WBHopwireConnectionDelegate() = default;
    virtual void hopwireConnectionStartBrowsingAndReply(WBHopwireConnection* c, WBErrorReply reply) = 0;
    virtual void hopwireConnectionStopBrowsingAndReply(WBHopwireConnection* c, WBErrorReply reply) = 0;
    virtual void hopwireConnectionStartMonitoringEventsReply(WBHopwireConnection* c, prim::Ref<prim::Array> events,
                                                             WBErrorReply reply) = 0;
    virtual void hopwireConnectionStopMonitoringEventsReply(WBHopwireConnection* c, prim::Ref<prim::Array> events,
                                                            WBErrorReply reply) = 0;
    virtual void hopwireConnectionQueryPeerCacheAndReply(WBHopwireConnection* c, WBPeerListReply reply) = 0;
    virtual void hopwireConnectionQueryLocalPeerAndReply(WBHopwireConnection* c, WBPeerReply reply) = 0;
    virtual void hopwireConnectionQueryStatusForPeerReply(WBHopwireConnection* c, WBPeerRef peer,
                                                          WBStatusReply reply) = 0;
    virtual void hopwireConnectionRunDiagnosticsTestsPeerUuidReply(WBHopwireConnection* c, prim::Ref<prim::Array> tests,
                                                                   WBPeerRef peer, prim::Ref<prim::UUID> uuid,
                                                                   WBResultsReply reply) = 0;
    virtual void hopwireConnectionQueryDebugConfigurationForPeerReply(WBHopwireConnection* c, WBPeerRef peer,
                                                                      WBDebugConfigurationReply reply) = 0;
    virtual void hopwireConnectionSetDebugConfigurationPeerReply(WBHopwireConnection* c,
                                                                 WBDebugConfigurationRef configuration, WBPeerRef peer,
                                                                 WBErrorReply reply) = 0;
    virtual void hopwireConnectionCollectLogItemsCompressPeerUuidReply(WBHopwireConnection* c,
                                                                       prim::Ref<prim::Array> items, bool compress,
                                                                       WBPeerRef peer, prim::Ref<prim::UUID> uuid,
                                                                       WBCollectLogsReply reply) = 0;
    virtual void hopwireConnectionRunWiFiSnifferOnChannelDurationPeerUuidReply(WBHopwireConnection* c,
                                                                               WBWiFiChannelRef channel, double duration,
                                                                               WBPeerRef peer,
                                                                               prim::Ref<prim::UUID> uuid,
                                                                               WBURLReply reply) = 0;
    virtual void hopwireConnectionRunPerformanceTestUuidReply(WBHopwireConnection* c,
                                                              WBPerfConfigurationRef configuration,
                                                              prim::Ref<prim::UUID> uuid, WBPerfResultReply reply) = 0;
    virtual void hopwireConnectionCancelDiagnosticsWithUUIDPeerIDReply(WBHopwireConnection* c,
                                                                       prim::Ref<prim::UUID> uuid,
                                                                       std::optional<std::string> peerID,
                                                                       WBErrorReply reply) = 0;
    virtual void hopwireConnectionCancelCollectLogsWithUUIDPeerIDReply(WBHopwireConnection* c,
                                                                       prim::Ref<prim::UUID> uuid,
                                                                       std::optional<std::string> peerID,
                                                                       WBErrorReply reply) = 0;
    virtual void hopwireConnectionCancelPerformanceTestWithUUIDPeerIDReply(WBHopwireConnection* c,
                                                                           prim::Ref<prim::UUID> uuid,
                                                                           std::optional<std::string> peerID,
                                                                           WBErrorReply reply) = 0;
    virtual void hopwireConnectionCancelWiFiSnifferWithUUIDPeerIDReply(WBHopwireConnection* c,
                                                                       prim::Ref<prim::UUID> uuid,
                                                                       std::optional<std::string> peerID,
                                                                       WBErrorReply reply) = 0;
};

// The archive of the last snapshot answered, kept while the snapshot stays
// as it was: clients asking again and again for an unchanged status are not
// each time packed it anew. Any change, in place or a new snapshot, is
// packed afresh. One for all the connections of an engine.
class WBReplyArchive {
public:
    // `value` as a reply argument: the kept archive while `value` archives
    // alike the value it was made from, else a new one kept in its place.
    // Null stays null; a value that cannot be archived goes as it is, so
    // its reply reports why as before.
    prim::Ref<prim::Value> argument(const prim::Ref<WBModelObject>& value);

private:
    std::mutex mutex_;
    prim::Ref<prim::Value> packedFrom_; // a copy: the snapshot may change in place
    prim::Ref<hopwire::ArchivedArgument> archive_;
};

class WBHopwireConnection : public std::enable_shared_from_this<WBHopwireConnection> {
public:
    // Null when the client's executable cannot be resolved (the client is
    // then refused). The platform connection must not be resumed yet.
    static WBHopwireConnectionPtr create(hopwire::ConnectionPtr connection);
    ~WBHopwireConnection();

    // Copies, read on the connection's queue.
    std::vector<WBActiveRequestRef> activeRequests() const;
    std::vector<int64_t> eventIDs() const;
    bool isBrowsing() const;
    prim::Ref<gnd::GndURLValue> additionalLog() const;

    WBHopwireConnectionDelegate* delegate() const { return delegate_; }
    void setDelegate(WBHopwireConnectionDelegate* delegate) { delegate_ = delegate; }
    // Where status replies keep their archive; set before requests arrive.
    void setStatusArchive(std::shared_ptr<WBReplyArchive> archive) { statusArchive_ = std::move(archive); }
    const hopwire::InterfaceConnectionPtr& connection() const { return connection_; }
    const std::string& processName() const { return processName_; }
    pid_t pid() const;
    uid_t euid() const;
    gid_t egid() const;
    const dispatch::QueuePtr& queue() const { return queue_; }

    // Makes this object the exported object of the client's requests.
    void exportRequests();
    // Clears the exported object and both handlers (after invalidation).
    void clearExportedObject();

    // Every request of the exported interface, decoded; on the connection queue.
    void handleRequest(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply);

    // On the connection queue.
    WBActiveRequestRef __activeRequestWithUUID(const prim::Ref<prim::UUID>& uuid) const;
    void __logMessageTimestamped(const std::string& text, bool timestamped);

    // The callbacks of the client's interface.
    void receivedEvent(const WBEventRef& event);
    void completedDiagnosticsTest(const WBDiagnosticsTestResultRef& result, const WBDiagnosticsTestRequestRef& next,
                                  double completed, const prim::Ref<prim::UUID>& uuid);
    void collectedLogItem(const WBLogItemReceiptRef& receipt, const WBLogItemRequestRef& next, double completed,
                          const prim::Ref<prim::UUID>& uuid);
    void updatedPerformanceTest(const WBPerfUpdateRef& update, const prim::Ref<prim::UUID>& uuid);

    // Deletes the additional-log file, if one was made.
    void deleteAdditionalLog();

    std::string description() const;

private:
    WBHopwireConnection(hopwire::ConnectionPtr platform, std::string processName);
    // Appends a record and answers through `answer` once the engine has:
    // the record is removed first.
    WBActiveRequestRef addActiveRequest(int64_t type, const prim::Ref<prim::UUID>& uuid,
                                        std::optional<std::string> peerID);
    void removeActiveRequest(const WBActiveRequestRef& record);
    void cancelRecord(const WBActiveRequestRef& record);
    bool validEventIDs(const prim::Ref<prim::Array>& events) const;

    dispatch::QueuePtr queue_;
    std::vector<WBActiveRequestRef> mutableActiveRequests_;
    std::vector<int64_t> mutableEventIDs_;
    bool browsing_ = false;
    prim::Ref<gnd::GndURLValue> additionalLogURL_;
    std::FILE* fileHandle_ = nullptr;
    bool logFailed_ = false;
    WBHopwireConnectionDelegate* delegate_ = nullptr;
    std::shared_ptr<WBReplyArchive> statusArchive_ = std::make_shared<WBReplyArchive>();
    hopwire::ConnectionPtr platform_;
    hopwire::InterfaceConnectionPtr connection_;
    std::string processName_;
};

// "MM/dd/yy HH:mm:ss.SSS" of the local time now.
std::string WBAdditionalLogTimestamp();
// The platform's temporary directory (below the system root).
std::filesystem::path WBTemporaryDirectory();

} // namespace tessel::brisance
