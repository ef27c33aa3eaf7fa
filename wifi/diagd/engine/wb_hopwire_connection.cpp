#include "wifi/diagd/engine/wb_hopwire_connection.h"

#include <sys/time.h>

#include <ctime>

#include "platform/base/paths.h"
#include "platform/security/security.h"
#include "wifi/diagd/engine/wb_event.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_log.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

Ref<prim::Value> errorArgument(const Ref<prim::Error>& e) {
    return e ? Ref<prim::Value>(gnd::GndErrorValue::make(e)) : nullptr;
}

// An argument's integer value (numbers are truncated, booleans are 0 or 1).
std::optional<int64_t> integerValue(const Ref<prim::Value>& v) {
    if (auto n = prim::cast<prim::Number>(v)) return n->int64Value();
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? 1 : 0;
    return std::nullopt;
}

bool booleanValue(const Ref<prim::Value>& v) { return integerValue(v).value_or(0) != 0; }

double doubleValue(const Ref<prim::Value>& v) {
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue();
    return static_cast<double>(integerValue(v).value_or(0));
}

template <class T>
Ref<T> argument(const hopwire::Arguments& args, size_t i) {
    return i < args.size() ? prim::cast<T>(args[i]) : nullptr;
}

WBErrorReply errorOnly(hopwire::ReplyBlock reply) {
    return [reply = std::move(reply)](Ref<prim::Error> e) { reply({errorArgument(e)}); };
}

std::optional<std::string> peerIDOf(const WBPeerRef& peer) { return peer ? peer->peerID() : std::nullopt; }

} // namespace

std::filesystem::path WBTemporaryDirectory() { return paths::resolve("tmp"); }

std::string WBAdditionalLogTimestamp() {
    struct timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    std::time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(tv.tv_usec / 1000));
    return out;
}

Ref<prim::Value> WBReplyArchive::argument(const Ref<WBModelObject>& value) {
    if (!value) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    if (archive_ && packedFrom_ && WBModelObject::archivesAlike(*value, *packedFrom_)) return archive_;
    auto archived = hopwire::ArchivedArgument::make(*value);
    if (!archived) return value;
    archive_ = std::move(archived).value();
    packedFrom_ = value->deepCopy();
    return archive_;
}

WBHopwireConnectionPtr WBHopwireConnection::create(hopwire::ConnectionPtr connection) {
    if (!connection) return nullptr;
    // The client's executable, from the kernel's word on who it is.
    auto path = security::executablePath(connection->peerAuditToken());
    if (!path || path->empty()) return nullptr;
    std::string name = std::filesystem::path(*path).filename().string();
    if (name.empty()) return nullptr;
    auto c = WBHopwireConnectionPtr(new WBHopwireConnection(std::move(connection), std::move(name)));
    if (!c->connection_ || !c->queue_) return nullptr;
    return c;
}

WBHopwireConnection::WBHopwireConnection(hopwire::ConnectionPtr platform, std::string processName)
    : queue_(dispatch::Queue::create("com.corvex.wifibrisance.hopwire-connection")),
      platform_(std::move(platform)),
      processName_(std::move(processName)) {
    // Requests arrive on the connection's own queue, in order.
    platform_->setTargetQueue(queue_);
    connection_ = hopwire::InterfaceConnection::make(platform_);
}

WBHopwireConnection::~WBHopwireConnection() {
    if (fileHandle_) std::fclose(fileHandle_);
}

pid_t WBHopwireConnection::pid() const { return platform_->peerPid(); }
uid_t WBHopwireConnection::euid() const { return platform_->peerUid(); }
gid_t WBHopwireConnection::egid() const { return platform_->peerGid(); }

std::vector<WBActiveRequestRef> WBHopwireConnection::activeRequests() const {
    std::vector<WBActiveRequestRef> out;
    queue_->sync([&] {
        for (const auto& r : mutableActiveRequests_) out.push_back(r->copy());
    });
    return out;
}

std::vector<int64_t> WBHopwireConnection::eventIDs() const {
    std::vector<int64_t> out;
    queue_->sync([&] { out = mutableEventIDs_; });
    return out;
}

bool WBHopwireConnection::isBrowsing() const {
    bool out = false;
    queue_->sync([&] { out = browsing_; });
    return out;
}

Ref<gnd::GndURLValue> WBHopwireConnection::additionalLog() const {
    Ref<gnd::GndURLValue> out;
    queue_->sync([&] { out = additionalLogURL_; });
    return out;
}

void WBHopwireConnection::exportRequests() {
    connection_->setExportedInterface(WBHopwireRequestInterface());
    connection_->setRemoteInterface(WBHopwireEventInterface());
    std::weak_ptr<WBHopwireConnection> weak = weak_from_this();
    connection_->setExportedObject([weak](const std::string& selector, hopwire::Arguments args, hopwire::ReplyBlock reply) {
        if (auto self = weak.lock()) self->handleRequest(selector, std::move(args), std::move(reply));
    });
}

void WBHopwireConnection::clearExportedObject() {
    connection_->setExportedObject(nullptr);
    connection_->setInterruptionHandler(nullptr);
    connection_->setInvalidationHandler(nullptr);
}

WBActiveRequestRef WBHopwireConnection::addActiveRequest(int64_t type, const Ref<prim::UUID>& uuid,
                                                         std::optional<std::string> peerID) {
    auto record = WBActiveRequest::make();
    record->setType(type);
    record->setUUID(uuid);
    record->setPeerID(std::move(peerID));
    record->setTimestamp(WBTimeIntervalSinceReferenceDate());
    mutableActiveRequests_.push_back(record);
    return record;
}

void WBHopwireConnection::removeActiveRequest(const WBActiveRequestRef& record) {
    for (auto it = mutableActiveRequests_.begin(); it != mutableActiveRequests_.end(); ++it) {
        if (it->get() == record.get()) {
            mutableActiveRequests_.erase(it);
            return;
        }
    }
}

WBActiveRequestRef WBHopwireConnection::__activeRequestWithUUID(const Ref<prim::UUID>& uuid) const {
    for (const auto& r : mutableActiveRequests_) {
        if (prim::RefValueEqual()(r->uuid(), uuid)) return r->copy();
    }
    return nullptr;
}

bool WBHopwireConnection::validEventIDs(const Ref<prim::Array>& events) const {
    if (!events) return false;
    for (size_t i = 0; i < events->size(); ++i) {
        auto id = integerValue(events->get<prim::Value>(i));
        if (!id || *id < kWBEventFirst || *id > kWBEventLast) return false;
    }
    return true;
}

void WBHopwireConnection::cancelRecord(const WBActiveRequestRef& record) {
    if (!delegate_) return;
    auto uuid = record->uuid();
    auto peer = record->peerID();
    switch (record->type()) {
        case kWBActiveRequestRunDiagnostics:
            delegate_->hopwireConnectionCancelDiagnosticsWithUUIDPeerIDReply(this, uuid, peer, nullptr);
            break;
        case kWBActiveRequestCollectLogs:
            delegate_->hopwireConnectionCancelCollectLogsWithUUIDPeerIDReply(this, uuid, peer, nullptr);
            break;
        case kWBActiveRequestRunPerf:
            delegate_->hopwireConnectionCancelPerformanceTestWithUUIDPeerIDReply(this, uuid, peer, nullptr);
            break;
        case kWBActiveRequestRunWiFiSniffer:
            delegate_->hopwireConnectionCancelWiFiSnifferWithUUIDPeerIDReply(this, uuid, peer, nullptr);
            break;
        default: break;
    }
}

void WBHopwireConnection::handleRequest(const std::string& sel, hopwire::Arguments args, hopwire::ReplyBlock reply) {
    auto* d = delegate_;
    if (!d) return reply({errorArgument(WBMakeError(1))});
    auto self = shared_from_this();
    // The reply of a request that holds a record: the record goes first,
    // on this queue, then the client gets the engine's arguments unchanged.
    auto answering = [self, reply](const WBActiveRequestRef& record) {
        return [self, reply, record](hopwire::Arguments values) {
            self->queue_->async([self, reply, record, values = std::move(values)] {
                self->removeActiveRequest(record);
                reply(values);
            });
        };
    };

    if (sel == kWBStartBrowsing) {
        if (browsing_) return reply({nullptr});
        browsing_ = true;
        return d->hopwireConnectionStartBrowsingAndReply(this, errorOnly(reply));
    }
    if (sel == kWBStopBrowsing) {
        if (!browsing_) return reply({nullptr});
        browsing_ = false;
        return d->hopwireConnectionStopBrowsingAndReply(this, errorOnly(reply));
    }
    if (sel == kWBStartMonitoringEvents || sel == kWBStopMonitoringEvents) {
        auto events = argument<prim::Array>(args, 0);
        // All or nothing: one identifier outside 1 to 35 leaves the list as it is.
        if (validEventIDs(events)) {
            for (size_t i = 0; i < events->size(); ++i) {
                int64_t id = *integerValue(events->get<prim::Value>(i));
                if (sel == kWBStartMonitoringEvents) {
                    mutableEventIDs_.push_back(id);
                } else {
                    std::erase(mutableEventIDs_, id);
                }
            }
        }
        if (sel == kWBStartMonitoringEvents) return d->hopwireConnectionStartMonitoringEventsReply(this, events, errorOnly(reply));
        return d->hopwireConnectionStopMonitoringEventsReply(this, events, errorOnly(reply));
    }
    if (sel == kWBQueryPeerCache) {
        return d->hopwireConnectionQueryPeerCacheAndReply(
            this, [reply](Ref<prim::Error> e, Ref<prim::Array> peers) { reply({errorArgument(e), peers}); });
    }
    if (sel == kWBQueryLocalPeer) {
        return d->hopwireConnectionQueryLocalPeerAndReply(
            this, [reply](Ref<prim::Error> e, WBPeerRef peer) { reply({errorArgument(e), peer}); });
    }
    if (sel == kWBQueryStatus) {
        return d->hopwireConnectionQueryStatusForPeerReply(
            this, argument<WBPeer>(args, 0), [reply, archive = statusArchive_](Ref<prim::Error> e, WBStatusRef status) {
                reply({errorArgument(e), archive->argument(status)});
            });
    }
    if (sel == kWBQueryDebugConfiguration) {
        return d->hopwireConnectionQueryDebugConfigurationForPeerReply(
            this, argument<WBPeer>(args, 0),
            [reply](Ref<prim::Error> e, WBDebugConfigurationRef c) { reply({errorArgument(e), c}); });
    }
    if (sel == kWBSetDebugConfiguration) {
        return d->hopwireConnectionSetDebugConfigurationPeerReply(this, argument<WBDebugConfiguration>(args, 0),
                                                                  argument<WBPeer>(args, 1), errorOnly(reply));
    }
    if (sel == kWBRunDiagnostics) {
        auto peer = argument<WBPeer>(args, 1);
        auto uuid = argument<prim::UUID>(args, 2);
        auto done = answering(addActiveRequest(kWBActiveRequestRunDiagnostics, uuid, peerIDOf(peer)));
        return d->hopwireConnectionRunDiagnosticsTestsPeerUuidReply(
            this, argument<prim::Array>(args, 0), peer, uuid,
            [done](Ref<prim::Error> e, Ref<prim::Array> results) { done({errorArgument(e), results}); });
    }
    if (sel == kWBCollectLogItems) {
        auto peer = argument<WBPeer>(args, 2);
        auto uuid = argument<prim::UUID>(args, 3);
        auto done = answering(addActiveRequest(kWBActiveRequestCollectLogs, uuid, peerIDOf(peer)));
        return d->hopwireConnectionCollectLogItemsCompressPeerUuidReply(
            this, argument<prim::Array>(args, 0), booleanValue(args[1]), peer, uuid,
            [done](Ref<prim::Error> e, Ref<prim::Array> receipts, Ref<gnd::GndURLValue> url) {
                done({errorArgument(e), receipts, url});
            });
    }
    if (sel == kWBRunWiFiSniffer) {
        auto peer = argument<WBPeer>(args, 2);
        auto uuid = argument<prim::UUID>(args, 3);
        auto done = answering(addActiveRequest(kWBActiveRequestRunWiFiSniffer, uuid, peerIDOf(peer)));
        return d->hopwireConnectionRunWiFiSnifferOnChannelDurationPeerUuidReply(
            this, argument<WBWiFiChannel>(args, 0), doubleValue(args[1]), peer, uuid,
            [done](Ref<prim::Error> e, Ref<gnd::GndURLValue> url) { done({errorArgument(e), url}); });
    }
    if (sel == kWBRunPerformanceTest) {
        auto configuration = argument<WBPerfConfiguration>(args, 0);
        auto uuid = argument<prim::UUID>(args, 1);
        auto server = configuration ? configuration->object<WBPeer>("server") : nullptr;
        auto done = answering(addActiveRequest(kWBActiveRequestRunPerf, uuid, peerIDOf(server)));
        return d->hopwireConnectionRunPerformanceTestUuidReply(
            this, configuration, uuid,
            [done](Ref<prim::Error> e, WBPerfResultRef result) { done({errorArgument(e), result}); });
    }
    if (sel == kWBCancelRequest) {
        auto uuid = argument<prim::UUID>(args, 0);
        for (auto it = mutableActiveRequests_.begin(); it != mutableActiveRequests_.end(); ++it) {
            if (!prim::RefValueEqual()((*it)->uuid(), uuid)) continue;
            auto record = *it;
            cancelRecord(record);
            removeActiveRequest(record);
            break;
        }
        return reply({nullptr});
    }
    if (sel == kWBCancelAllRequests) {
        auto records = mutableActiveRequests_;
        for (const auto& r : records) cancelRecord(r);
        mutableActiveRequests_.clear();
        return reply({nullptr});
    }
    if (sel == kWBLog) {
        auto text = argument<prim::String>(args, 0);
        if (text) __logMessageTimestamped(text->value(), booleanValue(args[1]));
        return reply({nullptr});
    }
    reply({errorArgument(WBMakeError(1))});
}

void WBHopwireConnection::__logMessageTimestamped(const std::string& text, bool timestamped) {
    if (!additionalLogURL_) {
        auto path = WBTemporaryDirectory() / (prim::UUID::random()->string() + ".log");
        additionalLogURL_ = gnd::GndURLValue::fileURL(path.string());
        paths::ensureDirectory(path.parent_path());
        fileHandle_ = std::fopen(path.c_str(), "ae");
        // A file that cannot be made drops this text and every later one.
        if (!fileHandle_) logFailed_ = true;
    }
    if (logFailed_ || !fileHandle_) return;
    std::string line = timestamped ? WBAdditionalLogTimestamp() + " " + text + "\n" : text + "\n";
    std::fwrite(line.data(), 1, line.size(), fileHandle_);
    std::fflush(fileHandle_);
}

void WBHopwireConnection::deleteAdditionalLog() {
    queue_->sync([this] {
        if (fileHandle_) {
            std::fclose(fileHandle_);
            fileHandle_ = nullptr;
        }
        logFailed_ = true;
        if (!additionalLogURL_) return;
        std::error_code ec;
        std::filesystem::remove(additionalLogURL_->path(), ec);
    });
}

void WBHopwireConnection::receivedEvent(const WBEventRef& event) { connection_->invoke(kWBReceivedEvent, {event}); }

void WBHopwireConnection::completedDiagnosticsTest(const WBDiagnosticsTestResultRef& result,
                                                   const WBDiagnosticsTestRequestRef& next, double completed,
                                                   const Ref<prim::UUID>& uuid) {
    connection_->invoke(kWBCompletedDiagnosticsTest, {result, next, nullptr, prim::Number::fromDouble(completed), uuid});
}

void WBHopwireConnection::collectedLogItem(const WBLogItemReceiptRef& receipt, const WBLogItemRequestRef& next,
                                           double completed, const Ref<prim::UUID>& uuid) {
    connection_->invoke(kWBCollectedLogItem, {receipt, next, nullptr, prim::Number::fromDouble(completed), uuid});
}

void WBHopwireConnection::updatedPerformanceTest(const WBPerfUpdateRef& update, const Ref<prim::UUID>& uuid) {
    connection_->invoke(kWBUpdatedPerformanceTest, {update, uuid});
}

std::string WBHopwireConnection::description() const {
    return "<WBHopwireConnection: " + processName_ + " pid=" + std::to_string(pid()) + ">";
}

} // namespace tessel::brisance
