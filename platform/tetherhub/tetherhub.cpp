// The client over the sharing daemon's Hopwire service: one connection per
// client, each request answered before the call returns.
#include "platform/tetherhub/tetherhub.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/hopwire/hopwire.h"
#include "platform/tethershare/protocol.h"

namespace tessel::tetherhub {
namespace {

namespace ts = tessel::tethershare;
using hopwire::Dictionary;
using hopwire::Ref;

// Bounds every request, the one in the destructor included: a daemon that doesn't answer holds the
// caller for up to five seconds, and the call then counts as failed.
constexpr auto kReplyTimeout = std::chrono::seconds(5);
// The NAT of a shared (not local-only) service.
constexpr uint64_t kInterfaceNat = 500;

// Holds the connection and the id by which the daemon knows this client. The id stays empty until
// open() succeeds, so open() has to come before any other request.
class HubClient final : public Client {
public:
    explicit HubClient(hopwire::ConnectionPtr connection) : connection_(std::move(connection)) {}
    // An empty id means open() never succeeded and the daemon has no client to destroy. The
    // request goes out before the cancel because it needs the connection; its result is ignored,
    // as nothing is left to undo.
    ~HubClient() override {
        if (!id_.empty()) (void)request(ts::kDestroyClient, nullptr);
        connection_->cancel();
    }

    bool open(std::string* reason) {
        // The daemon sends its state notifications to an endpoint of ours;
        // this client asks for what it needs, so nobody listens there.
        static std::atomic<unsigned> counter{0};
        // Process id and counter together keep the names apart: process 4242 gets an ending of
        // "tetherhub.4242.0" for its first client and "tetherhub.4242.1" for its second. The
        // counter is atomic so that clients made on different threads get different numbers.
        const std::string endpoint = std::string(ts::kEndpointPrefix) + "tetherhub." + std::to_string(::getpid()) +
                                     "." + std::to_string(counter++);
        Ref<Dictionary> reply;
        if (!request(ts::kCreateClient, [&](Dictionary& r) { r.setString(ts::kKeyClientCommunication, endpoint); },
                     &reply)) {
            *reason = "the internet-sharing service did not take a client";
            return false;
        }
        const char* id = reply->getString(ts::kKeyClientId);
        if (id == nullptr) {
            *reason = "the internet-sharing service gave no client id";
            return false;
        }
        // Copied into a string of our own, since the reply is released when this function returns.
        id_ = id;
        return true;
    }

    // False stands for a missing answer as well as for a full daemon.
    bool moreHostsAllowed() override { return request(ts::kAllowedMoreHost, nullptr); }
    bool addHost(uint32_t hostType) override {
        return request(ts::kAddHost, [&](Dictionary& r) { r.setUInt64(ts::kKeyHostType, hostType); });
    }
    bool removeHost(uint32_t hostType) override {
        return request(ts::kRemoveHost, [&](Dictionary& r) { r.setUInt64(ts::kKeyHostType, hostType); });
    }
    bool setHosts(uint32_t hostType, uint32_t count) override {
        return request(ts::kSetHostCount, [&](Dictionary& r) {
            r.setUInt64(ts::kKeyHostType, hostType);
            r.setUInt64(ts::kKeyHosts, count);
        });
    }
    bool startService(uint32_t serviceType, uint32_t natType, uint32_t deviceType,
                      const std::string& interfaceName) override {
        // The caller's natType travels under the bridge type key, while the NAT type key inside
        // the nested interface parameters always carries kInterfaceNat.
        return request(ts::kStartService, [&](Dictionary& r) {
            r.setUInt64(ts::kKeyOpMode, serviceType);
            r.setUInt64(ts::kKeyBridgeType, natType);
            auto param = Dictionary::make();
            param->setUInt64(ts::kKeyDeviceType, deviceType);
            param->setString(ts::kKeyInterfaceName, interfaceName);
            param->setUInt64(ts::kKeyNatType, kInterfaceNat);
            r.set(ts::kKeyInterfaceParam, param);
        });
    }
    bool stopService() override { return request(ts::kStopService, nullptr); }

private:
    // True when the daemon answered success.
    template <class Fill>
    bool request(uint64_t code, Fill fill, Ref<Dictionary>* replyOut = nullptr) {
        auto message = Dictionary::make();
        message->setUInt64(ts::kKeyCode, code);
        // Creating the client is the one request without an id, because its reply is what brings
        // the id.
        if (code != ts::kCreateClient) message->setString(ts::kKeyClientId, id_);
        // Requests with nothing to add pass nullptr, which can't be called, so the call is
        // compiled only for a real filler.
        if constexpr (!std::is_same_v<Fill, std::nullptr_t>) fill(*message);
        auto reply = prim::cast<Dictionary>(connection_->sendWithReplySync(message, kReplyTimeout));
        // A null reply is tested before its response is read, so a timeout and a refusal both end
        // as false, and replyOut is left untouched.
        if (!reply || reply->getUInt64(ts::kKeyResponse) != ts::kResponseSuccess) return false;
        if (replyOut != nullptr) *replyOut = reply;
        return true;
    }

    hopwire::ConnectionPtr connection_;
    std::string id_;
};

} // namespace

// A caller may pass null for the reason. The string is written only on failure, so after a success
// it keeps its earlier contents.
std::unique_ptr<Client> Client::create(std::string* reason) {
    std::string ignored;
    std::string& why = reason != nullptr ? *reason : ignored;
    auto connection = hopwire::Connection::createForService(ts::kServiceName, nullptr);
    connection->setEventHandler([](const Ref<hopwire::Object>&) {});
    connection->resume();
    auto client = std::make_unique<HubClient>(std::move(connection));
    // This first request shows whether the service answers at all. On failure the client is
    // destroyed here with an empty id, which only cancels the connection.
    if (!client->open(&why)) return nullptr;
    return client;
}

} // namespace tessel::tetherhub
