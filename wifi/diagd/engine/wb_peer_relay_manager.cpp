// The peer transport over PeerRelay's account service: every device signed
// into the account is a peer, known whether it is connected or not. A
// message travels as a dictionary holding its secure archive; the relay's
// delivery report stands for the peer's acknowledgement, and a response is
// matched to its request by the response UUID.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/hopwire/interface.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/base/paths.h"
#include "wifi/diagd/engine/wb_hopwire_connection.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_files.h"
#include "wifi/diagd/engine/wb_peer_manager.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

constexpr const char* kWireMessageKey = "message";
constexpr const char* kWireResourceKey = "resource";
// Room left in a relay payload for the message beside a file.
constexpr size_t kMaxResourceBytes = peerrelay::kPeerRelayMaxPayload - 64 * 1024;

std::optional<std::vector<uint8_t>> readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxResourceBytes) return std::nullopt;
    std::ifstream in(path, std::ifstream::binary);
    std::vector<uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}
constexpr int64_t kPriorityDefault = 200;

dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s > 0 ? s : 0));
}

WBPeerRef peerFor(const peerrelay::PeerRelayDevice& device) {
    auto peer = WBPeer::make();
    peer->setPeerID(device.uniqueID);
    peer->setName(device.name.empty() ? device.uniqueID : device.name);
    return peer;
}

Ref<prim::Error> timeoutError(const char* what) {
    return prim::Error::make(kWBErrorDomain, 60, std::string("timed out waiting for the peer's ") + what);
}

class WBPeerRelayManager final : public WBPeerManager,
                                 private peerrelay::PeerRelayServiceDelegate,
                                 public std::enable_shared_from_this<WBPeerRelayManager> {
public:
    explicit WBPeerRelayManager(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    ~WBPeerRelayManager() override {
        if (service_ && listening_) service_->removeDelegate(this);
    }

    bool open(WBPeerSignInSource signIn) {
        signIn_ = signIn ? std::move(signIn) : WBPeerSignInSource([] { return peerrelay::copyAccountConfig(); });
        service_ = peerrelay::PeerRelayService::initWithAccountServiceFrom(kWBPeerRelayService, signIn_);
        return service_ != nullptr;
    }

    void startBrowsing() override { browsing_ = true; }
    void stopBrowsing() override { browsing_ = false; }

    WBPeerRef localPeer() const override {
        auto config = signIn_();
        if (!config) return nullptr;
        return peerFor(config->device);
    }

    Ref<prim::Array> peerCache() const override {
        auto list = prim::Array::make();
        for (const auto& d : service_->devices()) list->append(peerFor(d));
        return list;
    }

    // The relay keeps no per-peer session; a transaction keeps the daemon
    // alive while a request to a peer is out.
    void beginTransactionWithPeer(const WBPeerRef&) override { hopwire::processTransactionBegin(); }
    void endTransactionWithPeer(const WBPeerRef&) override { hopwire::processTransactionEnd(); }

    void setUpdatedPeerCallback(std::function<void(WBPeerRef)> callback) override { updatedPeer_ = std::move(callback); }
    // The relay keeps what arrives until its first delegate is added, so
    // nothing sent before the engine listens is lost.
    void setReceivedMessageCallback(std::function<void(WBPeerMessageRef, WBPeerRef)> callback) override {
        receivedMessage_ = std::move(callback);
        if (!listening_) {
            listening_ = true;
            service_->addDelegateQueue(this, queue_);
        }
    }

    void addRequest(const WBPeerRequestRef& request) override {
        if (!request) return;
        request->setAddedAt(WBTimeIntervalSinceReferenceDate());
        const auto& message = request->message();
        if (!message || !request->peerID()) return fail(request, WBMakeError(1));
        auto archive = message->archivedData();
        if (!archive) return fail(request, archive.error());
        auto wire = prim::Dictionary::make();
        wire->set(kWireMessageKey, prim::Data::make(archive.value()));
        // A file travels in the same payload, so it must fit in one.
        if (request->resourceURL()) {
            auto bytes = readSmallFile(request->resourceURL()->path());
            // Code 7: the file cannot go, which the handlers answer the
            // requester with at once rather than leave it to time out.
            if (!bytes)
                return fail(request, prim::Error::make(kWBErrorDomain, 7, "the file is too large to send to another device"));
            wire->set(kWireResourceKey, prim::Data::make(*bytes));
        }
        if (request->willSendCallback) request->willSendCallback();
        std::string identifier;
        Ref<prim::Error> error;
        if (!service_->sendMessageToDestinationsPriorityOptionsIdentifierError(*wire, {*request->peerID()},
                                                                             kPriorityDefault, nullptr, &identifier,
                                                                             &error)) {
            WB_LOG("FAILED to send %s to peer %s: %s", WBDescriptionForPeerMessageType(message->type()).c_str(),
                   request->peerID()->c_str(), error ? error->message().c_str() : "(null)");
            return fail(request, error ? error : WBMakeError(1));
        }
        Pending pending{request, identifier, message->uuid() ? message->uuid()->string() : std::string()};
        sends_[identifier] = pending;
        if (message->expectsResponse() && !pending.messageUUID.empty()) responses_[pending.messageUUID] = pending;
        std::weak_ptr<WBPeerRelayManager> weak = weak_from_this();
        queue_->asyncAfter(seconds(request->sendTimeout()), [weak, identifier] {
            if (auto self = weak.lock()) self->sendTimedOut(identifier);
        });
        if (message->expectsResponse() && !pending.messageUUID.empty()) {
            const std::string key = pending.messageUUID;
            queue_->asyncAfter(seconds(request->responseTimeout()), [weak, key, request] {
                if (auto self = weak.lock()) self->responseTimedOut(key, request);
            });
        }
    }

private:
    struct Pending {
        WBPeerRequestRef request;
        std::string identifier;
        std::string messageUUID;
    };

    void fail(const WBPeerRequestRef& request, const Ref<prim::Error>& error) {
        // Reported later, as a relay's failure would be, so that callers
        // never see their callback run inside addRequest.
        queue_->async([request, error] {
            if (request->errorOccurredCallback) request->errorOccurredCallback(error);
        });
    }

    // Ends a request: no further callback of it runs.
    void finish(const WBPeerRequestRef& request) {
        std::erase_if(sends_, [&](const auto& entry) { return entry.second.request.get() == request.get(); });
        std::erase_if(responses_, [&](const auto& entry) { return entry.second.request.get() == request.get(); });
    }

    void sendTimedOut(const std::string& identifier) {
        auto it = sends_.find(identifier);
        if (it == sends_.end()) return;
        auto request = it->second.request;
        finish(request);
        if (request->errorOccurredCallback) request->errorOccurredCallback(timeoutError("acknowledgement"));
    }

    void responseTimedOut(const std::string& key, const WBPeerRequestRef& request) {
        auto it = responses_.find(key);
        if (it == responses_.end() || it->second.request.get() != request.get()) return;
        finish(request);
        if (request->errorOccurredCallback) request->errorOccurredCallback(timeoutError("response"));
    }

    void serviceAccountIdentifierDidSendWithSuccessError(peerrelay::PeerRelayService&, const std::string&,
                                                         const std::string& identifier, bool success,
                                                         const prim::Error* error) override {
        auto it = sends_.find(identifier);
        if (it == sends_.end()) return;
        auto request = it->second.request;
        sends_.erase(it);
        if (!success) {
            finish(request);
            Ref<prim::Error> reported =
                error ? prim::Error::make(error->domain(), error->code(), error->message()) : WBMakeError(1);
            if (request->errorOccurredCallback) request->errorOccurredCallback(reported);
            return;
        }
        if (request->didSendCallback) request->didSendCallback();
        if (request->didReceiveAckCallback) request->didReceiveAckCallback();
    }

    void serviceAccountIncomingMessageFromID(peerrelay::PeerRelayService& service, const std::string&,
                                             const prim::Dictionary& wire, const std::string& fromID) override {
        auto data = wire.getData(kWireMessageKey);
        if (!data) return;
        auto device = service.deviceForFromID(fromID);
        auto peer = device ? peerFor(*device) : peerFor(peerrelay::PeerRelayDevice{.uniqueID = fromID});
        auto decoded = WBPeerMessage::unarchivedMessage(data->bytes());
        if (!decoded) {
            WB_LOG("ERROR: dropping a malformed message from peer %s: %s", fromID.c_str(),
                   decoded.error()->message().c_str());
            return;
        }
        auto message = decoded.value();
        if (message->responseUUID()) {
            auto it = responses_.find(message->responseUUID()->string());
            if (it != responses_.end()) {
                auto request = it->second.request;
                finish(request);
                if (auto resource = wire.getData(kWireResourceKey)) {
                    auto landed = receivedFile(*message->responseUUID(), resource->bytes());
                    if (!landed) {
                        if (request->errorOccurredCallback) request->errorOccurredCallback(WBPosixError(errno, "received file"));
                        return;
                    }
                    request->setResponseResourceURL(gnd::GndURLValue::fileURL(landed->string()));
                }
                if (request->didReceiveResponseCallback) request->didReceiveResponseCallback(message);
            }
            // A response nothing waits for any more (it came after its
            // time-out) is not a request: answering it would start the two
            // devices answering each other.
            return;
        }
        if (receivedMessage_) receivedMessage_(message, peer);
    }

    // A file a response brought, in the scratch folder until the engine moves it.
    static std::optional<std::filesystem::path> receivedFile(const prim::UUID& uuid, std::span<const uint8_t> bytes) {
        const auto folder = WBTemporaryDirectory() / kWBScratchFolderName;
        if (!paths::ensureDirectory(folder, 0700)) return std::nullopt;
        const auto path = folder / ("received-" + uuid.string());
        std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return std::nullopt;
        return path;
    }

    void serviceDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>& devices) override {
        if (!browsing_ || !updatedPeer_) return;
        for (const auto& d : devices) updatedPeer_(peerFor(d));
    }

    void serviceAccountIncomingDataFromIDContext(peerrelay::PeerRelayService&, const std::string&,
                                                 std::span<const uint8_t>, const std::string&,
                                                 const prim::Dictionary*) override {}
    void serviceNearbyDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>&) override {}

    dispatch::QueuePtr queue_;
    WBPeerSignInSource signIn_;
    std::shared_ptr<peerrelay::PeerRelayService> service_;
    bool browsing_ = false;
    bool listening_ = false;
    std::function<void(WBPeerRef)> updatedPeer_;
    std::function<void(WBPeerMessageRef, WBPeerRef)> receivedMessage_;
    std::map<std::string, Pending> sends_;     // by the relay's send identifier
    std::map<std::string, Pending> responses_; // by the message's UUID
};

} // namespace

std::shared_ptr<WBPeerManager> WBMakePeerRelayPeerManager(dispatch::QueuePtr queue, WBPeerSignInSource signIn) {
    if (!queue) return nullptr;
    auto manager = std::make_shared<WBPeerRelayManager>(std::move(queue));
    if (!manager->open(std::move(signIn))) return nullptr;
    return manager;
}

} // namespace tessel::brisance
