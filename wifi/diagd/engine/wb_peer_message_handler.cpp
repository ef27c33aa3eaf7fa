#include "wifi/diagd/engine/wb_peer_message_handler.h"


#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/log/log.h"

namespace tessel::brisance {

using prim::Ref;

prim::Ref<prim::Error> WBMakeError(int64_t code) { return prim::Error::make(kWBErrorDomain, code, ""); }

namespace {

constexpr double kCollectLogsSendTimeout = 60.0;

const log::Logger& peerLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "peer");
    return logger;
}


Ref<prim::UUID> infoUUID(const WBPeerMessage& m) { return m.info() ? m.info()->get<prim::UUID>("uuid") : nullptr; }

std::optional<std::string> senderID(const WBPeerRef& peer) { return peer ? peer->peerID() : std::nullopt; }

std::optional<std::string> firstText(const Ref<prim::Array>& list) {
    if (!list || list->empty()) return std::nullopt;
    auto s = list->get<prim::String>(0);
    if (!s) return std::nullopt;
    return s->value();
}

} // namespace

Ref<prim::Dictionary> WBPeerInfoWith(std::initializer_list<std::pair<const char*, Ref<prim::Value>>> entries) {
    auto d = prim::Dictionary::make();
    for (const auto& [key, value] : entries)
        if (value) d->set(key, value);
    return d;
}

WBPeerMessageHandler::WBPeerMessageHandler(WBPeerTransport* transport, WBPeerEngineHooks hooks,
                                           std::filesystem::path scratchRoot)
    : transport_(transport), hooks_(std::move(hooks)), scratchRoot_(std::move(scratchRoot)) {}

bool WBPeerMessageHandler::receivedMessage(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    if (!message) return false;
    switch (message->type()) {
        case kWBPeerMessageQueryStatus: processQueryStatus(message, peer); return true;
        case kWBPeerMessageRunDiagnostics: processRunDiagnostics(message, peer); return true;
        case kWBPeerMessageCancelDiagnostics: processCancelDiagnostics(message, peer); return true;
        case kWBPeerMessageNotifyDiagnostics: processNotifyDiagnostics(message, peer); return true;
        case kWBPeerMessageCollectLogs: processCollectLogs(message, peer); return true;
        case kWBPeerMessageCancelCollectLogs: processCancelCollectLogs(message, peer); return true;
        case kWBPeerMessageNotifyCollectLogs: processNotifyCollectLogs(message, peer); return true;
        case kWBPeerMessageRunWiFiSniffer: processRunWiFiSniffer(message, peer); return true;
        case kWBPeerMessageCancelWiFiSniffer: processCancelWiFiSniffer(message, peer); return true;
        case kWBPeerMessageQueryDebugConfiguration: processQueryDebugConfiguration(message, peer); return true;
        case kWBPeerMessageSetDebugConfiguration: processSetDebugConfiguration(message, peer); return true;
        case kWBPeerMessageRunPerf: processRunPerformanceTest(message, peer); return true;
        case kWBPeerMessageCancelPerf: processCancelPerformanceTest(message, peer); return true;
        default: return false; // none, acknowledgements, heartbeats and types we do not know
    }
}

bool WBPeerMessageHandler::receivedArchivedMessage(std::span<const uint8_t> bytes, const WBPeerRef& peer) {
    auto message = WBPeerMessage::unarchivedMessage(bytes);
    if (!message) {
        peerLog().error("Dropped a malformed message from peer %{public}s: %{public}s",
                        senderID(peer).value_or("(unknown)"), message.error()->message());
        return false;
    }
    return receivedMessage(*message, peer);
}

const WBPeerActiveRequest* WBPeerMessageHandler::activeRequestWithUUID(const Ref<prim::UUID>& uuid) const {
    if (!uuid) return nullptr;
    for (const auto& r : activePeerRequests_)
        if (r.uuid && r.uuid->isEqual(*uuid)) return &r;
    return nullptr;
}

WBPeerRequestRef WBPeerMessageHandler::makeResponse(const WBPeerMessage& message, const WBPeerRef& peer,
                                                     Ref<prim::Dictionary> info) {
    auto response = WBPeerMessage::make();
    response->setType(message.type());
    response->setResponseUUID(message.uuid());
    response->setSourcePeerID(message.destinationPeerID());
    response->setDestinationPeerID(message.sourcePeerID());
    response->setInfo(std::move(info));
    auto request = WBPeerRequest::make();
    request->setPeerID(senderID(peer));
    request->setMessage(response);
    return request;
}

void WBPeerMessageHandler::respond(const WBPeerMessage& message, const WBPeerRef& peer, Ref<prim::Dictionary> info) {
    if (transport_) transport_->addRequest(makeResponse(message, peer, std::move(info)));
}

void WBPeerMessageHandler::respondError(const WBPeerMessage& message, const WBPeerRef& peer, const Ref<prim::Error>& error,
                                        double sendTimeout) {
    auto request = makeResponse(message, peer, WBPeerInfoWith({{"error", gnd::GndErrorValue::make(error ? error : WBMakeError(1))}}));
    if (sendTimeout > 0) request->setSendTimeout(sendTimeout);
    if (transport_) transport_->addRequest(request);
}

void WBPeerMessageHandler::post(std::function<void()> work) {
    if (hooks_.postToEngineQueue)
        hooks_.postToEngineQueue(std::move(work));
    else
        work();
}

Ref<prim::UUID> WBPeerMessageHandler::recordRequest(const WBPeerMessage& message, const WBPeerRef& peer, int64_t type) {
    WBPeerActiveRequest r;
    r.peerID = senderID(peer);
    r.sourcePeerID = message.sourcePeerID();
    r.destinationPeerID = message.destinationPeerID();
    r.uuid = infoUUID(message);
    r.type = type;
    r.timestamp = WBTimeIntervalSinceReferenceDate();
    activePeerRequests_.push_back(r);
    return r.uuid;
}

void WBPeerMessageHandler::removeRequest(const Ref<prim::UUID>& uuid) {
    for (auto it = activePeerRequests_.begin(); it != activePeerRequests_.end(); ++it) {
        const bool same = (!it->uuid && !uuid) || (it->uuid && uuid && it->uuid->isEqual(*uuid));
        if (same) {
            activePeerRequests_.erase(it);
            return;
        }
    }
}

void WBPeerMessageHandler::processQueryStatus(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    WBStatusRef status = hooks_.status ? hooks_.status() : nullptr;
    Ref<prim::Dictionary> info;
    if (status) {
        // A copy: the snapshot may be cached for local clients.
        auto copy = prim::cast<WBStatus>(status->deepCopy());
        if (auto pairlane = copy->pairlane()) pairlane->setPairlanePeerDatabase(nullptr);
        if (auto wifi = copy->wifi()) wifi->setCachedScanResults(nullptr);
        info = WBPeerInfoWith({{"status", copy}});
    }
    auto request = makeResponse(*message, peer, info);
    request->setResponseTimeout(40.0);
    if (transport_) transport_->addRequest(request);
}

void WBPeerMessageHandler::processRunDiagnostics(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto uuid = recordRequest(*message, peer, kWBActiveRequestRunDiagnostics);
    auto tests = message->info() ? message->info()->getArray("tests") : nullptr;
    auto done = [this, message, peer, uuid](Ref<prim::Error> error, Ref<prim::Array> results) {
        post([this, message, peer, uuid, error, results] {
            removeRequest(uuid);
            if (error)
                respondError(*message, peer, error);
            else
                respond(*message, peer, WBPeerInfoWith({{"results", results}}));
        });
    };
    if (!hooks_.runDiagnosticsTests) return done(WBMakeError(1), nullptr);
    hooks_.runDiagnosticsTests(tests, uuid, done);
}

void WBPeerMessageHandler::processCancel(const WBPeerMessageRef& message, const WBPeerRef& peer, int64_t type,
                                         const std::function<void(Ref<prim::UUID>)>& cancel) {
    auto uuid = infoUUID(*message);
    const WBPeerActiveRequest* r = activeRequestWithUUID(uuid);
    // Only the peer that started the work may cancel it, and only as what it is.
    if (!r || r->peerID != senderID(peer) || r->type != type) return;
    removeRequest(uuid);
    if (cancel) cancel(uuid);
}

void WBPeerMessageHandler::processCancelDiagnostics(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    processCancel(message, peer, kWBActiveRequestRunDiagnostics, hooks_.cancelDiagnostics);
}
void WBPeerMessageHandler::processCancelCollectLogs(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    processCancel(message, peer, kWBActiveRequestCollectLogs, hooks_.cancelCollectLogs);
}
void WBPeerMessageHandler::processCancelWiFiSniffer(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    processCancel(message, peer, kWBActiveRequestRunWiFiSniffer, hooks_.cancelWiFiSniffer);
}
void WBPeerMessageHandler::processCancelPerformanceTest(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    processCancel(message, peer, kWBActiveRequestRunPerf, hooks_.cancelPerfServer);
}

void WBPeerMessageHandler::processNotifyDiagnostics(const WBPeerMessageRef& message, const WBPeerRef&) {
    const auto& info = message->info();
    if (!info || !hooks_.completedDiagnosticsTest) return;
    hooks_.completedDiagnosticsTest(info->get<WBDiagnosticsTestResult>("result"), info->get("next"),
                                    info->getDouble("completed").value_or(0), info->get<prim::UUID>("uuid"));
}

void WBPeerMessageHandler::processNotifyCollectLogs(const WBPeerMessageRef& message, const WBPeerRef&) {
    const auto& info = message->info();
    if (!info || !hooks_.collectedLogItem) return;
    hooks_.collectedLogItem(info->get<WBLogItemReceipt>("collected"), info->get("next"),
                            info->getDouble("completed").value_or(0), info->get<prim::UUID>("uuid"));
}

void WBPeerMessageHandler::respondWithFile(const WBPeerMessageRef& message, const WBPeerRef& peer,
                                           const Ref<prim::UUID>& uuid, Ref<gnd::GndURLValue> produced,
                                           Ref<prim::Dictionary> info, double sendTimeout) {
    const std::filesystem::path source = produced ? std::filesystem::path(produced->path()) : std::filesystem::path();
    const std::filesystem::path folder = scratchRoot_ / kWBScratchFolderName;
    const std::filesystem::path moved = folder / (uuid ? uuid->string() : std::string("unknown"));
    Ref<prim::Error> error;
    if (source.empty()) {
        error = WBMakeError(1);
    } else if (!paths::ensureDirectory(folder, 0700)) {
        error = WBPosixError(errno, "scratch folder");
    } else {
        WBCreateMappedFile(moved, source, &error);
    }
    if (error) return respondError(*message, peer, error, sendTimeout);
    info->set("name", produced->lastPathComponent());
    auto request = makeResponse(*message, peer, info);
    if (sendTimeout > 0) request->setSendTimeout(sendTimeout);
    request->setResourceURL(gnd::GndURLValue::fileURL(moved.string()));
    request->didReceiveAckCallback = [moved] {
        std::error_code ec;
        std::filesystem::remove(moved, ec);
    };
    request->errorOccurredCallback = [this, moved, message, peer](const Ref<prim::Error>& e) {
        std::error_code ec;
        std::filesystem::remove(moved, ec);
        if (e && e->code() == 7)
            post([this, message, peer, e] { respondError(*message, peer, e); });
    };
    if (transport_) transport_->addRequest(request);
}

void WBPeerMessageHandler::processCollectLogs(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto uuid = recordRequest(*message, peer, kWBActiveRequestCollectLogs);
    auto items = message->info() ? message->info()->getArray("logItems") : nullptr;
    auto done = [this, message, peer, uuid](Ref<prim::Error> error, Ref<gnd::GndURLValue> archive,
                                            Ref<prim::Array> receipts) {
        post([this, message, peer, uuid, error, archive, receipts] {
            removeRequest(uuid);
            // Every answer to a log collection may take a minute to send.
            if (error) return respondError(*message, peer, error, kCollectLogsSendTimeout);
            respondWithFile(message, peer, uuid, archive, WBPeerInfoWith({{"receipts", receipts}}), kCollectLogsSendTimeout);
        });
    };
    if (!hooks_.collectLogItems) return done(WBMakeError(1), nullptr, nullptr);
    hooks_.collectLogItems(items, true, nullptr, uuid, done);
}

void WBPeerMessageHandler::processRunWiFiSniffer(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto uuid = recordRequest(*message, peer, kWBActiveRequestRunWiFiSniffer);
    const auto& info = message->info();
    auto channel = info ? info->get<WBWiFiChannel>("channel") : nullptr;
    const double duration = info ? info->getDouble("duration").value_or(0) : 0;
    auto done = [this, message, peer, uuid](Ref<prim::Error> error, Ref<gnd::GndURLValue> capture) {
        post([this, message, peer, uuid, error, capture] {
            removeRequest(uuid);
            if (error) return respondError(*message, peer, error);
            respondWithFile(message, peer, uuid, capture, prim::Dictionary::make(), 0);
        });
    };
    if (!hooks_.runWiFiSniffer) return done(WBMakeError(1), nullptr);
    hooks_.runWiFiSniffer(channel, duration, uuid, done);
}

void WBPeerMessageHandler::processQueryDebugConfiguration(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto done = [this, message, peer](Ref<prim::Error> error, WBDebugConfigurationRef configuration) {
        post([this, message, peer, error, configuration] {
            if (error) return respondError(*message, peer, error);
            respond(*message, peer, WBPeerInfoWith({{"configuration", configuration}}));
        });
    };
    if (!hooks_.queryDebugConfiguration) return done(WBMakeError(1), nullptr);
    hooks_.queryDebugConfiguration(done);
}

void WBPeerMessageHandler::processSetDebugConfiguration(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto configuration = message->info() ? message->info()->get<WBDebugConfiguration>("configuration") : nullptr;
    auto done = [this, message, peer](Ref<prim::Error> error) {
        post([this, message, peer, error] {
            if (error) return respondError(*message, peer, error);
            respond(*message, peer, nullptr);
        });
    };
    if (!hooks_.setDebugConfiguration) return done(WBMakeError(1));
    hooks_.setDebugConfiguration(configuration, done);
}

void WBPeerMessageHandler::processRunPerformanceTest(const WBPeerMessageRef& message, const WBPeerRef& peer) {
    auto uuid = recordRequest(*message, peer, kWBActiveRequestRunPerf);
    const auto& info = message->info();
    auto configuration = info ? info->get<WBPerfConfiguration>("configuration") : nullptr;
    auto fail = [this, message, peer, uuid](Ref<prim::Error> error) {
        removeRequest(uuid);
        respondError(*message, peer, error);
    };
    WBStatusRef status = hooks_.status ? hooks_.status() : nullptr;
    std::optional<std::string> address;
    if (status && configuration && configuration->overPairlane()) {
        if (auto pairlane = status->pairlane()) {
            auto ip = firstText(pairlane->ipv6Addresses());
            if (ip) address = *ip + "%" + pairlane->interfaceName().value_or("");
        }
    } else if (status) {
        if (auto wifi = status->wifi()) {
            address = firstText(wifi->ipv4Addresses());
            if (!address) address = firstText(wifi->ipv6Addresses());
        }
    }
    if (!address) return fail(WBMakeError(7));
    if (!hooks_.reserveMatchingAvailablePort || !hooks_.runPerfServer) return fail(WBMakeError(7));
    auto ports = info ? info->getArray("ports") : nullptr;
    hooks_.reserveMatchingAvailablePort(ports, uuid, [this, message, peer, uuid, configuration, address, fail](
                                                         Ref<prim::Error> error, std::optional<int64_t> port) {
        post([this, message, peer, uuid, configuration, address, fail, error, port] {
            if (!port) return fail(error ? error : WBMakeError(7));
            hooks_.runPerfServer(configuration, *port, uuid, [this, message, peer, address, port, fail](Ref<prim::Error> e) {
                post([this, message, peer, address, port, fail, e] {
                    if (e) return fail(e);
                    // The server keeps running, and its record stays until cancelled.
                    respond(*message, peer, WBPeerInfoWith({{"ip", prim::String::make(*address)}, {"port", prim::Number::fromInt(*port)}}));
                });
            });
        });
    });
}

} // namespace tessel::brisance
