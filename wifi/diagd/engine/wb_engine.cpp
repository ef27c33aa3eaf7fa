#include "wifi/diagd/engine/wb_engine.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/hopwire/interface.h"
#include "platform/runloop/runloop.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_machine_serial_number.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

std::string localTimeText(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// Ports a throughput test reserves for its server, and how many times a
// run that ends early is run again.
constexpr int64_t kWBPerfPortCount = 4;
constexpr int kWBPerfRetries = 4;

// A request that must reach another device while the engine has no peer
// transport, or one it does not carry there: an error and no results.
Ref<prim::Error> noPeerTransportError() { return WBMakeUnsupportedError("requests to other devices are not available"); }

// The error a peer's response carries, if any.
Ref<prim::Error> responseError(const Ref<prim::Dictionary>& info) {
    auto value = info ? info->get<gnd::GndErrorValue>("error") : nullptr;
    return value ? value->error() : nullptr;
}

// A file a peer's response brought goes to the name the response gives,
// in the run directory; a response without one is an error.
Ref<prim::Error> placeReceivedFile(const Ref<prim::Dictionary>& info, const Ref<gnd::GndURLValue>& file,
                                   Ref<gnd::GndURLValue>* placed) {
    auto name = info ? info->getString("name") : std::nullopt;
    auto destination = name ? WBPeerResponseFilePath(*name) : std::nullopt;
    if (!file || !destination) {
        if (file) {
            std::error_code ec;
            std::filesystem::remove(file->path(), ec);
        }
        return WBMakeError(1);
    }
    Ref<prim::Error> error;
    if (!WBCreateMappedFile(*destination, file->path(), &error)) return error ? error : WBMakeError(1);
    *placed = gnd::GndURLValue::fileURL(destination->string());
    return nullptr;
}

bool entitled(const hopwire::ConnectionPtr& c, const char* key) {
    auto value = prim::cast<hopwire::Bool>(c->copyEntitlementValue(key));
    return value && value->value();
}

// Waits for a manager's completion block.
void waitFor(const std::function<void(std::function<void()>)>& start) {
    auto done = dispatch::Semaphore::create(0);
    start([done] { done->signal(); });
    done->wait();
}

} // namespace

std::shared_ptr<WBEngine> WBEngine::create(WBEngineOptions options) {
    auto engine = std::shared_ptr<WBEngine>(new WBEngine(std::move(options)));
    if (!engine->build()) return nullptr;
    return engine;
}

WBEngine::WBEngine(WBEngineOptions options) : options_(std::move(options)) {}

WBEngine::~WBEngine() {
    if (listener_) listener_->cancel();
}

bool WBEngine::build() {
    // The fixed order of construction; the first failure ends it.
    queue_ = dispatch::Queue::create("com.corvex.wifibrisance.engine");
    if (!queue_) return false;
    queueMarker_ = std::make_shared<int>(1);
    queue_->setSpecific(queueMarker_.get(), queueMarker_);
    taskQueue_ = dispatch::Queue::create("com.corvex.wifibrisance.engine.task", dispatch::QueueKind::Concurrent);
    if (!taskQueue_) return false;
    // The peer transport reports on the engine queue; a daemon without one
    // answers requests for other devices with an error.
    if (options_.makePeerManager) peer_ = options_.makePeerManager(queue_);
    status_ = options_.status ? options_.status : WBMakeStatusSource();
    if (!status_) return false;
    diagnostics_ = WBMakeDiagnosticsService(status_);
    if (!diagnostics_) return false;
    perf_ = WBMakePerfService();
    if (!perf_) return false;
    sniff_ = WBMakeSniffService(status_);
    if (!sniff_) return false;
    log_ = WBMakeLogService(status_, diagnostics_.get());
    if (!log_) return false;
    // The platform's full capture has a log manager of its own; nothing on
    // this system asks it for items, but it is wired and torn down alike.
    captureLog_ = WBMakeLogService(status_, diagnostics_.get());
    if (!captureLog_) return false;
    debug_ = WBMakeDebugService();
    if (!debug_) return false;
    monitor_ = WBMakeConnectionMonitor(status_, diagnostics_.get());
    if (!monitor_) return false;
    listenerQueue_ = dispatch::Queue::create("com.corvex.wifibrisance.listener");
    listener_ = hopwire::Listener::create(options_.serviceName, listenerQueue_);
    if (!listener_) return false;
    std::weak_ptr<WBEngine> weak = weak_from_this();
    listener_->setEventHandler([weak](const hopwire::ListenerEvent& e) {
        auto self = weak.lock();
        if (!self || !e.connection) return;
        self->listenerShouldAcceptNewConnection(e.connection);
    });
    return true;
}

void WBEngine::post(std::function<void(WBEngine&)> work) {
    std::weak_ptr<WBEngine> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void WBEngine::postOrRunHere(std::function<void(WBEngine&)> work) {
    if (queue_->trySync([&] { work(*this); })) return;
    post(std::move(work));
}

void WBEngine::start() {
    post([](WBEngine& e) {
        // Every callback is in place before a client can connect.
        e.wireCallbacks();
        e.listener_->resume();
    });
}

void WBEngine::run() {
    start();
    runloop::RunLoop::current().run();
    for (;;) runloop::RunLoop::current().run();
}

void WBEngine::wireCallbacks() {
    std::weak_ptr<WBEngine> weak = weak_from_this();
    auto onEngine = [weak](std::function<void(WBEngine&)> work) {
        if (auto self = weak.lock()) self->post(std::move(work));
    };
    status_->setStatusEventCallback([onEngine](WBEventRef event) {
        onEngine([event](WBEngine& e) { e.fanOutEvent(event); });
    });
    status_->setWiFiCallback([onEngine](WBEventRef event) {
        onEngine([event](WBEngine& e) {
            if (event && event->eventID() == kWBEventWiFiPowerChanged) e.updateConnectionMonitorPause();
            e.fanOutEvent(event);
        });
    });
    status_->setPowerManagementCallback([onEngine](WBEventRef event) {
        onEngine([event](WBEngine& e) {
            e.updateConnectionMonitorPause();
            e.fanOutEvent(event);
        });
    });
    diagnostics_->setCompletedTestCallback(
        [onEngine](Ref<prim::UUID> uuid, WBDiagnosticsTestResultRef result, WBDiagnosticsTestRequestRef next, double completed) {
            onEngine([=](WBEngine& e) { e.fanOutCompletedTest(uuid, result, next, completed); });
        });
    auto recordAndFanOut = [onEngine](WBEventRef event) {
        onEngine([event](WBEngine& e) {
            e.status_->addEventToHistory(event);
            e.fanOutEvent(event);
        });
    };
    diagnostics_->setPingCallback(recordAndFanOut);
    perf_->setUpdatedPerfCallback([onEngine](Ref<prim::UUID> uuid, WBPerfUpdateRef update) {
        onEngine([=](WBEngine& e) { e.fanOutPerfUpdate(uuid, update); });
    });
    for (WBLogService* logs : {log_.get(), captureLog_.get()}) {
        logs->setPingCallback(recordAndFanOut);
        logs->setCollectedItemCallback(
            [onEngine](Ref<prim::UUID> uuid, WBLogItemReceiptRef receipt, WBLogItemRequestRef next, double completed) {
                onEngine([=](WBEngine& e) { e.fanOutCollectedItem(uuid, receipt, next, completed); });
            });
    }
    monitor_->setCallback(recordAndFanOut);
    wirePeer();
}

void WBEngine::wirePeer() {
    std::weak_ptr<WBEngine> weak = weak_from_this();
    WBPeerEngineHooks hooks;
    hooks.postToEngineQueue = [weak](std::function<void()> work) {
        if (auto self = weak.lock()) self->post([work = std::move(work)](WBEngine&) { work(); });
    };
    hooks.status = [this] { return __status(); };
    hooks.runDiagnosticsTests = [this](Ref<prim::Array> tests, Ref<prim::UUID> uuid,
                                       std::function<void(Ref<prim::Error>, Ref<prim::Array>)> done) {
        __runDiagnosticsTestsUuidReply(std::move(tests), std::move(uuid), std::move(done));
    };
    hooks.cancelDiagnostics = [this](Ref<prim::UUID> uuid) { __cancelDiagnosticsWithUUIDReply(std::move(uuid), nullptr); };
    hooks.completedDiagnosticsTest = [this](WBDiagnosticsTestResultRef result, Ref<prim::Value> next, double completed,
                                            Ref<prim::UUID> uuid) {
        auto c = firstConnectionHolding(uuid);
        if (!c) return;
        auto request = prim::cast<WBDiagnosticsTestRequest>(next);
        c->completedDiagnosticsTest(result, request, completed, uuid);
    };
    hooks.collectedLogItem = [this](WBLogItemReceiptRef receipt, Ref<prim::Value> next, double completed,
                                    Ref<prim::UUID> uuid) {
        auto c = firstConnectionHolding(uuid);
        if (!c) return;
        c->collectedLogItem(receipt, prim::cast<WBLogItemRequest>(next), completed, uuid);
    };
    hooks.queryDebugConfiguration = [weak](std::function<void(Ref<prim::Error>, WBDebugConfigurationRef)> done) {
        auto self = weak.lock();
        if (!self) return;
        self->debug_->queryDebugConfigurationAndReply(std::move(done));
    };
    hooks.setDebugConfiguration = [weak](WBDebugConfigurationRef configuration, WBErrorReply done) {
        auto self = weak.lock();
        if (!self) return;
        self->debug_->setDebugConfiguration(std::move(configuration), std::move(done));
    };
    hooks.reserveMatchingAvailablePort = [weak](Ref<prim::Array> offered, Ref<prim::UUID> uuid, WBPortReply done) {
        auto self = weak.lock();
        if (!self) return;
        std::vector<int64_t> ports;
        for (size_t i = 0; offered && i < offered->size(); ++i)
            if (auto n = offered->get<prim::Number>(i)) ports.push_back(n->int64Value());
        self->perf_->reserveMatchingAvailablePort(std::move(ports), std::move(uuid), std::move(done));
    };
    hooks.runPerfServer = [weak](WBPerfConfigurationRef configuration, int64_t port, Ref<prim::UUID> uuid,
                                 WBErrorReply done) {
        if (auto self = weak.lock())
            self->perf_->runPerfServerWithConfiguration(std::move(configuration), port, std::move(uuid), std::move(done));
    };
    hooks.cancelPerfServer = [weak](Ref<prim::UUID> uuid) {
        if (auto self = weak.lock()) self->perf_->cancelPerfServerWithUUID(std::move(uuid), nullptr);
    };
    hooks.collectLogItems = [this](Ref<prim::Array> items, bool compress, Ref<gnd::GndURLValue> additionalLog,
                                   Ref<prim::UUID> uuid,
                                   std::function<void(Ref<prim::Error>, Ref<gnd::GndURLValue>, Ref<prim::Array>)> done) {
        __collectLogItemsCompressAdditionalLogUuidReply(
            std::move(items), compress, std::move(additionalLog), std::move(uuid),
            [done](Ref<prim::Error> error, Ref<prim::Array> receipts, Ref<gnd::GndURLValue> output) {
                done(error, output, receipts);
            });
    };
    hooks.cancelCollectLogs = [this](Ref<prim::UUID> uuid) { __cancelCollectLogsWithUUIDReply(std::move(uuid), nullptr); };
    hooks.runWiFiSniffer = [this](WBWiFiChannelRef channel, double duration, Ref<prim::UUID> uuid,
                                  std::function<void(Ref<prim::Error>, Ref<gnd::GndURLValue>)> done) {
        __runWiFiSnifferOnChannelDurationUuidReply(std::move(channel), duration, std::move(uuid), std::move(done));
    };
    hooks.cancelWiFiSniffer = [this](Ref<prim::UUID> uuid) { __cancelWiFiSnifferWithUUIDReply(std::move(uuid), nullptr); };
    peerHandler_ = std::make_unique<WBPeerMessageHandler>(peer_.get(), std::move(hooks), WBTemporaryDirectory());
    if (!peer_) return;
    peer_->setReceivedMessageCallback([this](WBPeerMessageRef message, WBPeerRef from) {
        peerHandler_->receivedMessage(message, from);
    });
    peer_->setUpdatedPeerCallback([this](WBPeerRef updated) {
        auto event = WBEvent::make();
        event->setEventID(kWBEventPeerUpdated);
        event->setTimestamp(WBTimeIntervalSinceReferenceDate());
        event->setInfo(WBPeerInfoWith({{"Peer", updated}}));
        fanOutEvent(event);
    });
}

void WBEngine::forwardToPeer(const WBPeerRef& peer, int64_t type, Ref<prim::Dictionary> info, double responseTimeout,
                             WBPeerResponseReply done) {
    if (!peer_) return done(noPeerTransportError(), nullptr, nullptr);
    peer_->beginTransactionWithPeer(peer);
    auto message = WBPeerMessage::make();
    message->setType(type);
    message->setExpectsResponse(true);
    auto local = peer_->localPeer();
    message->setSourcePeerID(local ? local->peerID() : std::nullopt);
    message->setDestinationPeerID(peer->peerID());
    message->setInfo(std::move(info));
    auto request = WBPeerRequest::make();
    request->setPeerID(peer->peerID());
    request->setMessage(message);
    if (responseTimeout > 0) request->setResponseTimeout(responseTimeout);
    std::weak_ptr<WBEngine> weak = weak_from_this();
    auto finish = [weak, peer, done](Ref<prim::Error> error, Ref<prim::Dictionary> response,
                                     Ref<gnd::GndURLValue> file) {
        if (auto self = weak.lock())
            self->post([=](WBEngine& e) {
                e.peer_->endTransactionWithPeer(peer);
                done(error, response, file);
            });
    };
    WBPeerRequest* sent = request.get();
    request->didReceiveResponseCallback = [finish, sent](const WBPeerMessageRef& response) {
        auto responseInfo = response ? response->info() : nullptr;
        finish(responseError(responseInfo), responseInfo, sent->responseResourceURL());
    };
    request->errorOccurredCallback = [finish](const Ref<prim::Error>& error) {
        finish(error ? error : WBMakeError(1), nullptr, nullptr);
    };
    peer_->addRequest(request);
}

void WBEngine::sendToPeer(const std::optional<std::string>& peerID, int64_t type, std::optional<std::string> source,
                          std::optional<std::string> destination, Ref<prim::Dictionary> info) {
    if (!peer_ || !peerID) return;
    auto message = WBPeerMessage::make();
    message->setType(type);
    message->setSourcePeerID(std::move(source));
    message->setDestinationPeerID(std::move(destination));
    message->setInfo(std::move(info));
    auto request = WBPeerRequest::make();
    request->setPeerID(peerID);
    request->setMessage(message);
    peer_->addRequest(request);
}

void WBEngine::notifyPeer(const WBPeerActiveRequest& record, int64_t type, Ref<prim::Dictionary> info) {
    sendToPeer(record.peerID, type, record.destinationPeerID, record.sourcePeerID, std::move(info));
}

void WBEngine::sendCancelToPeer(const std::optional<std::string>& peerID, int64_t type, const Ref<prim::UUID>& uuid) {
    auto local = peer_ ? peer_->localPeer() : nullptr;
    sendToPeer(peerID, type, local ? local->peerID() : std::nullopt, peerID, WBPeerInfoWith({{"uuid", uuid}}));
}

void WBEngine::updateConnectionMonitorPause() {
    if (status_->isWiFiPoweredOff() || status_->isSystemAsleep()) {
        monitor_->pauseMonitoring();
    } else {
        monitor_->resumeMonitoringAfter(options_.monitorResumeDelay);
    }
}

// ---- Accepting clients -------------------------------------------------------

void WBEngine::listenerShouldAcceptNewConnection(const hopwire::ConnectionPtr& platform) {
    auto connection = WBHopwireConnection::create(platform);
    if (!connection) {
        WB_LOG("FAILED to create WBHopwireConnection object for pid=%d, will not accept new Hopwire connection",
               static_cast<int>(platform->peerPid()));
        platform->cancel();
        return;
    }
    if (!entitled(platform, kWBEntitlement) && !entitled(platform, kWBDiagnosticsEntitlement)) {
        WB_LOG("ERROR: %s (%d) is not entitled for %s, rejecting connection!!!", connection->processName().c_str(),
               static_cast<int>(connection->pid()), kWBEntitlement);
        platform->cancel();
        return;
    }
    connection->setDelegate(this);
    connection->setStatusArchive(statusArchive_);
    connection->exportRequests();
    queue_->sync([&] { hopwireConnections_.push_back(connection); });
    std::weak_ptr<WBHopwireConnection> weakConnection = connection;
    std::weak_ptr<WBEngine> weak = weak_from_this();
    connection->connection()->setInterruptionHandler([weakConnection] {
        auto c = weakConnection.lock();
        if (!c) return;
        WB_LOG("INTERRUPTED HOPWIRE CONNECTION %s [pid=%d, euid=%d, egid=%d]", c->processName().c_str(),
               static_cast<int>(c->pid()), static_cast<int>(c->euid()), static_cast<int>(c->egid()));
    });
    connection->connection()->setInvalidationHandler([weakConnection, weak] {
        auto c = weakConnection.lock();
        auto self = weak.lock();
        if (!c || !self) return;
        WB_LOG("INVALIDATED HOPWIRE CONNECTION %s [pid=%d, euid=%d, egid=%d]", c->processName().c_str(),
               static_cast<int>(c->pid()), static_cast<int>(c->euid()), static_cast<int>(c->egid()));
        self->post([c](WBEngine& e) { e.connectionInvalidated(c); });
    });
    WB_LOG("ADDED HOPWIRE CONNECTION %s [pid=%d, euid=%d, egid=%d]", connection->processName().c_str(),
           static_cast<int>(connection->pid()), static_cast<int>(connection->euid()),
           static_cast<int>(connection->egid()));
    connection->connection()->resume();
}

void WBEngine::connectionInvalidated(const WBHopwireConnectionPtr& connection) {
    // The client's work is cancelled: locally, or (for a request that runs
    // on another device) by a message to that device.
    for (const auto& record : connection->activeRequests()) {
        auto uuid = record->uuid();
        const auto peerID = record->peerID();
        const bool remote = isAnotherPeerID(peerID);
        switch (record->type()) {
            case kWBActiveRequestRunDiagnostics:
                remote ? sendCancelToPeer(peerID, kWBPeerMessageCancelDiagnostics, uuid)
                       : __cancelDiagnosticsWithUUIDReply(uuid, nullptr);
                break;
            case kWBActiveRequestCollectLogs:
                remote ? sendCancelToPeer(peerID, kWBPeerMessageCancelCollectLogs, uuid)
                       : __cancelCollectLogsWithUUIDReply(uuid, nullptr);
                break;
            case kWBActiveRequestRunWiFiSniffer:
                remote ? sendCancelToPeer(peerID, kWBPeerMessageCancelWiFiSniffer, uuid)
                       : __cancelWiFiSnifferWithUUIDReply(uuid, nullptr);
                break;
            case kWBActiveRequestRunPerf:
                sendCancelToPeer(peerID, kWBPeerMessageCancelPerf, uuid);
                perf_->cancelPerfClientWithUUID(uuid, nullptr);
                break;
            default: break;
        }
    }
    connection->deleteAdditionalLog();
    connection->clearExportedObject();
    std::erase(hopwireConnections_, connection);
    __updateMultipeer();
    __updateStatusMonitoring();
}

// ---- Switches ----------------------------------------------------------------

void WBEngine::__updateStatusMonitoring() {
    bool wantMonitoring = false;
    bool wantConnectionMonitor = false;
    for (const auto& c : hopwireConnections_) {
        auto ids = c->eventIDs();
        if (!ids.empty()) wantMonitoring = true;
        if (std::find(ids.begin(), ids.end(), kWBEventDroppedConnection) != ids.end()) wantConnectionMonitor = true;
    }
    if (wantMonitoring != isMonitoring_) {
        if (wantMonitoring) {
            status_->startEventMonitoring();
            hopwire::processTransactionBegin();
        } else {
            status_->stopEventMonitoring();
            hopwire::processTransactionEnd();
        }
        isMonitoring_ = wantMonitoring;
    }
    if (wantConnectionMonitor != isMonitoringWiFiConnection_) {
        if (wantConnectionMonitor) {
            monitor_->startMonitoring();
            hopwire::processTransactionBegin();
        } else {
            monitor_->stopMonitoring();
            hopwire::processTransactionEnd();
        }
        isMonitoringWiFiConnection_ = wantConnectionMonitor;
    }
}

void WBEngine::__updateMultipeer() {
    bool anyBrowsing = false;
    for (const auto& c : hopwireConnections_) anyBrowsing = anyBrowsing || c->isBrowsing();
    if (anyBrowsing && !isBrowsing_) {
        isBrowsing_ = true;
        if (peer_) peer_->startBrowsing();
        hopwire::processTransactionBegin();
    } else if (!anyBrowsing && isBrowsing_) {
        isBrowsing_ = false;
        if (peer_) peer_->stopBrowsing();
        hopwire::processTransactionEnd();
    }
}

std::vector<WBHopwireConnectionPtr> WBEngine::hopwireConnections() const {
    std::vector<WBHopwireConnectionPtr> out;
    queue_->sync([&] { out = hopwireConnections_; });
    return out;
}

bool WBEngine::readFlag(const bool& flag) const {
    bool out = false;
    queue_->sync([&] { out = flag; });
    return out;
}

bool WBEngine::isMonitoring() const { return readFlag(isMonitoring_); }
bool WBEngine::isMonitoringWiFiConnection() const { return readFlag(isMonitoringWiFiConnection_); }
bool WBEngine::isBrowsing() const { return readFlag(isBrowsing_); }

// ---- Fan-out -----------------------------------------------------------------

void WBEngine::fanOutEvent(const WBEventRef& event) {
    if (!event || !event->eventID()) return;
    const int64_t id = *event->eventID();
    for (const auto& c : hopwireConnections_) {
        auto ids = c->eventIDs();
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) c->receivedEvent(event);
    }
}

WBHopwireConnectionPtr WBEngine::firstConnectionHolding(const Ref<prim::UUID>& uuid) const {
    for (const auto& c : hopwireConnections_) {
        bool holds = false;
        c->queue()->sync([&] { holds = c->__activeRequestWithUUID(uuid) != nullptr; });
        if (holds) return c;
    }
    return nullptr;
}

void WBEngine::fanOutCompletedTest(const Ref<prim::UUID>& uuid, const WBDiagnosticsTestResultRef& result,
                                   const WBDiagnosticsTestRequestRef& next, double completed) {
    // Only the first holder hears of it; a request another device made is
    // told through the peer transport; with neither the result is dropped.
    if (auto c = firstConnectionHolding(uuid)) return c->completedDiagnosticsTest(result, next, completed, uuid);
    const auto* record = peerHandler_ ? peerHandler_->activeRequestWithUUID(uuid) : nullptr;
    if (!record) return;
    notifyPeer(*record, kWBPeerMessageNotifyDiagnostics,
               WBPeerInfoWith({{"uuid", uuid}, {"result", result}, {"next", next}, {"completed", prim::num(completed)}}));
}

void WBEngine::fanOutCollectedItem(const Ref<prim::UUID>& uuid, const WBLogItemReceiptRef& receipt,
                                   const WBLogItemRequestRef& next, double completed) {
    // As for test results: a request another device made is told of each
    // item through the peer transport.
    if (auto c = firstConnectionHolding(uuid)) return c->collectedLogItem(receipt, next, completed, uuid);
    const auto* record = peerHandler_ ? peerHandler_->activeRequestWithUUID(uuid) : nullptr;
    if (!record) return;
    notifyPeer(*record, kWBPeerMessageNotifyCollectLogs,
               WBPeerInfoWith({{"uuid", uuid}, {"collected", receipt}, {"next", next}, {"completed", prim::num(completed)}}));
}

void WBEngine::fanOutPerfUpdate(const Ref<prim::UUID>& uuid, const WBPerfUpdateRef& update) {
    // The holder of the UUID gets the progress; the connections before it
    // (all of them, when none holds it) that subscribe to 7 hear of an
    // upload test this device serves as an event.
    auto event = WBEvent::make();
    event->setEventID(kWBEventUploadPerformanceTestUpdated);
    event->setTimestamp(WBTimeIntervalSinceReferenceDate());
    event->setInfo(WBPeerInfoWith({{"PerfUpdate", update}, {"UUID", uuid}}));
    auto configuration = update ? update->configuration() : nullptr;
    auto server = configuration ? configuration->server() : nullptr;
    auto local = peer_ ? peer_->localPeer() : nullptr;
    const bool servedHere = configuration && configuration->upload() && server && local && server->peerID() &&
                            server->peerID() == local->peerID();
    for (const auto& c : hopwireConnections_) {
        bool holds = false;
        c->queue()->sync([&] { holds = c->__activeRequestWithUUID(uuid) != nullptr; });
        if (holds) return c->updatedPerformanceTest(update, uuid);
        if (!servedHere) continue;
        auto ids = c->eventIDs();
        if (std::find(ids.begin(), ids.end(), kWBEventUploadPerformanceTestUpdated) != ids.end()) c->receivedEvent(event);
    }
}

// ---- Local operations --------------------------------------------------------

bool WBEngine::isAnotherPeerID(const std::optional<std::string>& peerID) const {
    if (!peerID) return false;
    // Without a transport (or before this device is signed in) there is no
    // local peer record, so any identifier names another device.
    auto local = peer_ ? peer_->localPeer() : nullptr;
    return !local || local->peerID() != peerID;
}

bool WBEngine::namesAnotherPeer(const WBPeerRef& peer) const { return peer && isAnotherPeerID(peer->peerID()); }

WBStatusRef WBEngine::__status() { return status_->status(); }

void WBEngine::__runDiagnosticsTestsUuidReply(Ref<prim::Array> tests, Ref<prim::UUID> uuid, WBResultsReply reply) {
    auto request = std::make_shared<WBDiagnosticsTestRequestInternal>();
    request->uuid = std::move(uuid);
    request->tests = std::move(tests);
    std::weak_ptr<WBEngine> weak = weak_from_this();
    request->reply = [weak, reply = std::move(reply)](Ref<prim::Error> error, Ref<prim::Array> results) {
        if (auto self = weak.lock()) self->post([=](WBEngine&) { reply(error, results); });
    };
    diagnostics_->addRequest(std::move(request));
}

void WBEngine::__cancelDiagnosticsWithUUIDReply(Ref<prim::UUID> uuid, WBErrorReply reply) {
    diagnostics_->cancelRequestWithUUID(std::move(uuid), std::move(reply));
}

std::string WBEngine::logArchiveName(const std::string& serial, const std::string& time, bool compress) {
    return "WiFiDiagnostics-" + serial + "-" + time + (compress ? ".tgz" : "");
}

std::string WBEngine::captureFileName(const std::string& device, int64_t channel, const std::string& time) {
    return device + "_ch" + std::to_string(channel) + "_" + time + ".pcap";
}

void WBEngine::__collectLogItemsCompressAdditionalLogUuidReply(Ref<prim::Array> items, bool compress,
                                                               Ref<gnd::GndURLValue> additionalLog, Ref<prim::UUID> uuid,
                                                               WBCollectLogsReply reply) {
    auto name = logArchiveName(WBMachineSerialNumber().value_or("Unknown"), localTimeText("%Y-%m-%d_%H.%M.%S"), compress);
    auto output = gnd::GndURLValue::fileURL((paths::runDir() / name).string());
    auto request = std::make_shared<WBLogItemRequestInternal>();
    request->uuid = std::move(uuid);
    request->itemRequests = std::move(items);
    request->compress = compress;
    request->outputURL = output;
    request->additionalLog = std::move(additionalLog);
    std::weak_ptr<WBEngine> weak = weak_from_this();
    request->reply = [weak, output, reply = std::move(reply)](Ref<prim::Error> error, Ref<prim::Array> receipts) {
        auto self = weak.lock();
        if (!self) return;
        self->post([=](WBEngine& e) {
            if (error) return reply(error, nullptr, nullptr);
            e.removeLogOutputLater(output);
            reply(nullptr, receipts, output);
        });
    };
    log_->addRequest(std::move(request));
}

void WBEngine::removeLogOutputLater(const Ref<gnd::GndURLValue>& output) {
    // The client has the output's lifetime to take it; the daemon stays
    // until it is gone, so nothing is left behind in /var/run.
    hopwire::processTransactionBegin();
    std::weak_ptr<WBEngine> weak = weak_from_this();
    const std::filesystem::path path = output->path();
    queue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(
                           std::chrono::duration<double>(options_.logOutputLifetime)),
                       [weak, path] {
                           if (weak.lock()) {
                               std::error_code ec;
                               std::filesystem::remove_all(path, ec);
                           }
                           hopwire::processTransactionEnd();
                       });
}

void WBEngine::__cancelCollectLogsWithUUIDReply(Ref<prim::UUID> uuid, WBErrorReply reply) {
    log_->cancelRequestWithUUID(std::move(uuid), std::move(reply));
}

void WBEngine::__runWiFiSnifferOnChannelDurationUuidReply(WBWiFiChannelRef channel, double duration,
                                                          Ref<prim::UUID> uuid, WBURLReply reply) {
    const int64_t number = channel ? channel->integer("channel").value_or(0) : 0;
    auto local = peer_ ? peer_->localPeer() : nullptr;
    const std::string deviceName = local && local->name() ? *local->name() : options_.localDeviceName;
    auto name = captureFileName(deviceName, number, localTimeText("%Y-%m-%d_%H.%M.%S"));
    auto output = gnd::GndURLValue::fileURL((paths::runDir() / name).string());
    auto request = std::make_shared<WBWiFiSnifferRequest>();
    request->uuid = std::move(uuid);
    request->channel = std::move(channel);
    request->duration = duration;
    request->outputFile = output;
    request->monitorMode = true;
    std::weak_ptr<WBEngine> weak = weak_from_this();
    request->reply = [weak, output, reply = std::move(reply)](Ref<prim::Error> error) {
        if (auto self = weak.lock()) {
            self->post([=](WBEngine&) { error ? reply(error, nullptr) : reply(nullptr, output); });
        }
    };
    sniff_->addRequest(std::move(request));
}

void WBEngine::__cancelWiFiSnifferWithUUIDReply(Ref<prim::UUID> uuid, WBErrorReply reply) {
    sniff_->cancelRequestWithUUID(std::move(uuid), std::move(reply));
}

WBErrorReply WBEngine::onEngineQueue(WBErrorReply reply) {
    if (!reply) return nullptr;
    std::weak_ptr<WBEngine> weak = weak_from_this();
    return [weak, reply = std::move(reply)](Ref<prim::Error> error) {
        if (auto self = weak.lock()) self->post([reply, error](WBEngine&) { reply(error); });
    };
}

// ---- Requests ----------------------------------------------------------------

void WBEngine::hopwireConnectionStartBrowsingAndReply(WBHopwireConnection*, WBErrorReply reply) {
    post([reply](WBEngine& e) {
        e.__updateMultipeer();
        reply(nullptr);
    });
}

void WBEngine::hopwireConnectionStopBrowsingAndReply(WBHopwireConnection* c, WBErrorReply reply) {
    hopwireConnectionStartBrowsingAndReply(c, std::move(reply));
}

void WBEngine::hopwireConnectionStartMonitoringEventsReply(WBHopwireConnection*, Ref<prim::Array>, WBErrorReply reply) {
    post([reply](WBEngine& e) {
        e.__updateStatusMonitoring();
        reply(nullptr);
    });
}

void WBEngine::hopwireConnectionStopMonitoringEventsReply(WBHopwireConnection* c, Ref<prim::Array> events,
                                                          WBErrorReply reply) {
    hopwireConnectionStartMonitoringEventsReply(c, std::move(events), std::move(reply));
}

void WBEngine::hopwireConnectionQueryPeerCacheAndReply(WBHopwireConnection*, WBPeerListReply reply) {
    // Without a peer transport: no error and no peers.
    post([reply](WBEngine& e) { reply(nullptr, e.peer_ ? e.peer_->peerCache() : nullptr); });
}

void WBEngine::hopwireConnectionQueryLocalPeerAndReply(WBHopwireConnection*, WBPeerReply reply) {
    post([reply](WBEngine& e) { reply(nullptr, e.peer_ ? e.peer_->localPeer() : nullptr); });
}

void WBEngine::hopwireConnectionQueryStatusForPeerReply(WBHopwireConnection*, WBPeerRef peer, WBStatusReply reply) {
    // Mostly answered from the cached snapshot: a hand-off to another thread
    // would cost more than the answer.
    postOrRunHere([peer, reply](WBEngine& e) {
        if (e.namesAnotherPeer(peer))
            return e.forwardToPeer(peer, kWBPeerMessageQueryStatus, nullptr, 0,
                                   [reply](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue>) {
                                       if (error) return reply(error, nullptr);
                                       reply(nullptr, info ? info->get<WBStatus>("status") : nullptr);
                                   });
        auto status = e.__status();
        if (!status) return reply(WBMakeUnsupportedError("status is not ready"), nullptr);
        reply(nullptr, status);
    });
}

void WBEngine::hopwireConnectionRunDiagnosticsTestsPeerUuidReply(WBHopwireConnection*, Ref<prim::Array> tests,
                                                                 WBPeerRef peer, Ref<prim::UUID> uuid,
                                                                 WBResultsReply reply) {
    post([=](WBEngine& e) {
        if (e.namesAnotherPeer(peer))
            return e.forwardToPeer(peer, kWBPeerMessageRunDiagnostics, WBPeerInfoWith({{"uuid", uuid}, {"tests", tests}}), 60.0,
                                   [reply](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue>) {
                                       if (error) return reply(error, nullptr);
                                       reply(nullptr, info ? info->getArray("results") : nullptr);
                                   });
        e.__runDiagnosticsTestsUuidReply(tests, uuid, reply);
    });
}

void WBEngine::hopwireConnectionQueryDebugConfigurationForPeerReply(WBHopwireConnection*, WBPeerRef peer,
                                                                    WBDebugConfigurationReply reply) {
    post([=](WBEngine& e) {
        if (e.namesAnotherPeer(peer))
            return e.forwardToPeer(peer, kWBPeerMessageQueryDebugConfiguration, nullptr, 0,
                                   [reply](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue>) {
                                       if (error) return reply(error, nullptr);
                                       reply(nullptr, info ? info->get<WBDebugConfiguration>("configuration") : nullptr);
                                   });
        std::weak_ptr<WBEngine> weak = e.weak_from_this();
        e.debug_->queryDebugConfigurationAndReply([weak, reply](Ref<prim::Error> error, WBDebugConfigurationRef c) {
            if (auto self = weak.lock()) self->post([=](WBEngine&) { reply(error, c); });
        });
    });
}

void WBEngine::hopwireConnectionSetDebugConfigurationPeerReply(WBHopwireConnection*, WBDebugConfigurationRef configuration,
                                                               WBPeerRef peer, WBErrorReply reply) {
    post([=](WBEngine& e) {
        if (e.namesAnotherPeer(peer))
            return e.forwardToPeer(peer, kWBPeerMessageSetDebugConfiguration, WBPeerInfoWith({{"configuration", configuration}}), 0,
                                   [reply](Ref<prim::Error> error, Ref<prim::Dictionary>, Ref<gnd::GndURLValue>) { reply(error); });
        std::weak_ptr<WBEngine> weak = e.weak_from_this();
        e.debug_->setDebugConfiguration(configuration, [weak, reply](Ref<prim::Error> error) {
            if (auto self = weak.lock()) self->post([=](WBEngine&) { reply(error); });
        });
    });
}

void WBEngine::hopwireConnectionCollectLogItemsCompressPeerUuidReply(WBHopwireConnection* c, Ref<prim::Array> items,
                                                                     bool compress, WBPeerRef peer, Ref<prim::UUID> uuid,
                                                                     WBCollectLogsReply reply) {
    // Logged before anything else, with each requested item.
    WB_LOG("RECEIVED LOG REQUEST from %s (%d) for items:", c->processName().c_str(), static_cast<int>(c->pid()));
    for (size_t i = 0; items && i < items->size(); ++i) {
        auto item = items->get<WBLogItemRequest>(i);
        const int64_t id = item ? item->integer("itemID").value_or(0) : 0;
        WB_LOG("LOG ITEM: %s (%ld)", WBDescriptionForLogItemID(id).c_str(), static_cast<long>(id));
    }
    std::weak_ptr<WBHopwireConnection> weakConnection = c->weak_from_this();
    post([=](WBEngine& e) {
        if (e.namesAnotherPeer(peer)) {
            // The other device always sends a compressed archive; without
            // compression it is unpacked into a folder of its name.
            if (!compress && !e.options_.extractArchive) return reply(noPeerTransportError(), nullptr, nullptr);
            std::weak_ptr<WBEngine> weak = e.weak_from_this();
            return e.forwardToPeer(
                peer, kWBPeerMessageCollectLogs, WBPeerInfoWith({{"uuid", uuid}, {"logItems", items}}), 120.0,
                [weak, reply, compress](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue> file) {
                    Ref<gnd::GndURLValue> placed;
                    if (!error) error = placeReceivedFile(info, file, &placed);
                    if (error) return reply(error, nullptr, nullptr);
                    auto receipts = info->getArray("receipts");
                    if (compress) return reply(nullptr, receipts, placed);
                    auto self = weak.lock();
                    if (!self) return;
                    const std::filesystem::path archive = placed->path();
                    const std::filesystem::path folder = archive.parent_path() / archive.stem();
                    std::error_code ec;
                    if (!std::filesystem::create_directory(folder, ec) || ec)
                        return reply(WBPosixError(ec ? ec.value() : EEXIST, folder.string()), nullptr, nullptr);
                    // The task queue runs the tool; the engine queue waits for it, as the
                    // collection's own archive step does.
                    if (auto failed = self->options_.extractArchive(archive.string(), folder.string(), self->taskQueue_))
                        return reply(failed, nullptr, nullptr);
                    reply(nullptr, receipts, gnd::GndURLValue::fileURL(folder.string()));
                });
        }
        auto connection = weakConnection.lock();
        auto log = connection ? connection->additionalLog() : nullptr;
        e.__collectLogItemsCompressAdditionalLogUuidReply(items, compress, log, uuid, reply);
    });
}

void WBEngine::hopwireConnectionRunWiFiSnifferOnChannelDurationPeerUuidReply(WBHopwireConnection*, WBWiFiChannelRef channel,
                                                                             double duration, WBPeerRef peer,
                                                                             Ref<prim::UUID> uuid, WBURLReply reply) {
    post([=](WBEngine& e) {
        if (e.namesAnotherPeer(peer))
            return e.forwardToPeer(peer, kWBPeerMessageRunWiFiSniffer,
                                   WBPeerInfoWith({{"uuid", uuid}, {"channel", channel}, {"duration", prim::num(duration)}}),
                                   duration + 30.0,
                                   [reply](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue> file) {
                                       Ref<gnd::GndURLValue> placed;
                                       if (!error) error = placeReceivedFile(info, file, &placed);
                                       if (error) return reply(error, nullptr);
                                       reply(nullptr, placed);
                                   });
        e.__runWiFiSnifferOnChannelDurationUuidReply(channel, duration, uuid, reply);
    });
}

void WBEngine::hopwireConnectionRunPerformanceTestUuidReply(WBHopwireConnection*, WBPerfConfigurationRef configuration,
                                                            Ref<prim::UUID> uuid, WBPerfResultReply reply) {
    post([=](WBEngine& e) { e.runPerformanceTestAttempt(configuration, uuid, reply, kWBPerfRetries); });
}

void WBEngine::runPerformanceTestAttempt(WBPerfConfigurationRef configuration, Ref<prim::UUID> uuid,
                                         WBPerfResultReply reply, int retries) {
    // A throughput test always runs against another device's server: the
    // ports are reserved first and offered to it; the server answers with
    // the address and port it listens on.
    std::weak_ptr<WBEngine> weak = weak_from_this();
    perf_->reserveAvailablePorts(kWBPerfPortCount, uuid, [=](Ref<prim::Error> error, std::vector<int64_t> ports) {
        auto self = weak.lock();
        if (!self) return;
        self->post([=](WBEngine& e) {
            if (error) return reply(error, nullptr);
            auto server = configuration ? configuration->server() : nullptr;
            if (!e.peer_ || !e.namesAnotherPeer(server)) {
                e.perf_->relinquishPortsWithUUID(uuid, nullptr);
                return reply(noPeerTransportError(), nullptr);
            }
            auto offered = prim::Array::make();
            for (int64_t port : ports) offered->append(prim::Number::fromInt(port));
            const double duration = static_cast<double>(configuration->duration().value_or(0));
            e.forwardToPeer(
                server, kWBPeerMessageRunPerf,
                WBPeerInfoWith({{"uuid", uuid}, {"configuration", configuration}, {"ports", offered}}), duration + 30.0,
                [=](Ref<prim::Error> error, Ref<prim::Dictionary> info, Ref<gnd::GndURLValue>) {
                    auto self = weak.lock();
                    if (!self) return;
                    auto port = info ? info->getInt("port") : std::nullopt;
                    auto ip = info ? info->getString("ip") : std::nullopt;
                    if (error || !port || !ip) {
                        self->perf_->relinquishPortsWithUUID(uuid, nullptr);
                        return reply(error ? error : WBMakeError(1), nullptr);
                    }
                    // The transaction with the server lasts while the client runs.
                    self->peer_->beginTransactionWithPeer(server);
                    const auto started = std::chrono::steady_clock::now();
                    self->perf_->runPerfClientWithConfiguration(
                        configuration, *ip, *port, uuid, [=](Ref<prim::Error> runError, WBPerfResultRef result) {
                            auto self = weak.lock();
                            if (!self) return;
                            self->post([=](WBEngine& e) {
                                const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
                                e.perf_->relinquishPortsWithUUID(uuid, nullptr);
                                e.sendCancelToPeer(server->peerID(), kWBPeerMessageCancelPerf, uuid);
                                e.peer_->endTransactionWithPeer(server);
                                // A run that ended early without error is run again.
                                if (!runError && ran.count() < duration && retries > 0)
                                    return e.runPerformanceTestAttempt(configuration, uuid, reply, retries - 1);
                                reply(runError, result);
                            });
                        });
                });
        });
    });
}

void WBEngine::cancelHereOrOnPeer(Ref<prim::UUID> uuid, std::optional<std::string> peerID, WBErrorReply reply,
                                  void (WBEngine::*cancelHere)(Ref<prim::UUID>, WBErrorReply), int64_t peerCancelType) {
    post([=](WBEngine& e) {
        // A cancel for another device goes out as a message and is answered at once.
        if (e.isAnotherPeerID(peerID)) {
            e.sendCancelToPeer(peerID, peerCancelType, uuid);
            if (reply) reply(nullptr);
            return;
        }
        (e.*cancelHere)(uuid, e.onEngineQueue(reply));
    });
}

void WBEngine::hopwireConnectionCancelDiagnosticsWithUUIDPeerIDReply(WBHopwireConnection*, Ref<prim::UUID> uuid,
                                                                     std::optional<std::string> peerID,
                                                                     WBErrorReply reply) {
    cancelHereOrOnPeer(std::move(uuid), std::move(peerID), std::move(reply), &WBEngine::__cancelDiagnosticsWithUUIDReply,
                       kWBPeerMessageCancelDiagnostics);
}

void WBEngine::hopwireConnectionCancelCollectLogsWithUUIDPeerIDReply(WBHopwireConnection*, Ref<prim::UUID> uuid,
                                                                     std::optional<std::string> peerID,
                                                                     WBErrorReply reply) {
    cancelHereOrOnPeer(std::move(uuid), std::move(peerID), std::move(reply), &WBEngine::__cancelCollectLogsWithUUIDReply,
                       kWBPeerMessageCancelCollectLogs);
}

void WBEngine::hopwireConnectionCancelPerformanceTestWithUUIDPeerIDReply(WBHopwireConnection*, Ref<prim::UUID> uuid,
                                                                         std::optional<std::string> peerID,
                                                                         WBErrorReply reply) {
    // The server is told first; the local client is cancelled either way.
    post([=](WBEngine& e) {
        e.sendCancelToPeer(peerID, kWBPeerMessageCancelPerf, uuid);
        e.perf_->cancelPerfClientWithUUID(uuid, e.onEngineQueue(reply));
    });
}

void WBEngine::hopwireConnectionCancelWiFiSnifferWithUUIDPeerIDReply(WBHopwireConnection*, Ref<prim::UUID> uuid,
                                                                     std::optional<std::string> peerID,
                                                                     WBErrorReply reply) {
    cancelHereOrOnPeer(std::move(uuid), std::move(peerID), std::move(reply), &WBEngine::__cancelWiFiSnifferWithUUIDReply,
                       kWBPeerMessageCancelWiFiSniffer);
}

// ---- Termination -------------------------------------------------------------

void WBEngine::terminateAndNotify(std::function<void()> notify) {
    // The devices this one serves hear that their work ends here; each
    // cancel is waited for until acknowledged or failed.
    static constexpr int64_t kCancelTypes[] = {0, kWBPeerMessageCancelDiagnostics, kWBPeerMessageCancelCollectLogs,
                                               kWBPeerMessageCancelPerf, kWBPeerMessageCancelWiFiSniffer};
    std::vector<WBPeerActiveRequest> served;
    queue_->sync([&] {
        if (peer_ && peerHandler_) served = peerHandler_->activePeerRequests();
    });
    for (const auto& record : served) {
        if (record.type < kWBActiveRequestRunDiagnostics || record.type > kWBActiveRequestRunWiFiSniffer) continue;
        waitFor([&](std::function<void()> done) {
            queue_->async([&, done] {
                auto message = WBPeerMessage::make();
                message->setType(kCancelTypes[record.type]);
                message->setWantsAck(true);
                message->setSourcePeerID(record.destinationPeerID);
                message->setDestinationPeerID(record.sourcePeerID);
                message->setInfo(WBPeerInfoWith({{"uuid", record.uuid}}));
                auto request = WBPeerRequest::make();
                request->setPeerID(record.peerID);
                request->setMessage(message);
                request->didReceiveAckCallback = done;
                request->errorOccurredCallback = [done](const Ref<prim::Error>&) { done(); };
                peer_->addRequest(request);
            });
        });
    }
    waitFor([this](std::function<void()> done) { sniff_->teardownAndNotify(std::move(done)); });
    for (WBLogService* logs : {log_.get(), captureLog_.get()}) {
        waitFor([logs](std::function<void()> done) { logs->teardownAndNotify(std::move(done)); });
        logs->setCollectedItemCallback(nullptr);
        logs->setPingCallback(nullptr);
    }
    waitFor([this](std::function<void()> done) { diagnostics_->teardownAndNotify(std::move(done)); });
    diagnostics_->setPingCallback(nullptr);
    diagnostics_->setCompletedTestCallback(nullptr);
    waitFor([this](std::function<void()> done) { perf_->teardownAndNotify(std::move(done)); });
    perf_->setUpdatedPerfCallback(nullptr);
    status_->stopEventMonitoring();
    status_->clearCallbacks();
    monitor_->stopMonitoring();
    monitor_->setCallback(nullptr);
    if (notify) notify();
}

} // namespace tessel::brisance
