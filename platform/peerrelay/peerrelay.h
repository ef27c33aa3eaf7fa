// PeerRelay stand-in: messages between this device and its paired device
// for one service, with a delivery report for every accepted send.
//
//   auto service = peerrelay::PeerRelayService::initWithService("com.corvex.private.quern.wifi.networksync");
//   service->addDelegateQueue(&delegate, queue);       // the four callbacks run on `queue`
//   for (auto& d : service->devices()) if (d.isDefaultPairedDevice) to = peerrelay::PeerRelayCopyIDForDevice(d);
//   std::string guid; prim::Ref<prim::Error> error;
//   bool accepted = service->sendDataToDestinationsPriorityOptionsIdentifierError(bytes, {to}, 200, options, &guid, &error);
//   // later: delegate.serviceAccountIdentifierDidSendWithSuccessError(..., guid, success, error)
//
// The paired device and the hub the two meet at come from
// platform/bangleregistry; see README.md for the hub.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::peerrelay {

inline constexpr const char* PeerRelaySendMessageOptionEncryptPayloadKey = "PeerRelaySendMessageOptionEncryptPayloadKey";
inline constexpr const char* PeerRelaySendMessageOptionWantsClientAcknowledgementKey =
    "PeerRelaySendMessageOptionWantsClientAcknowledgementKey";
inline constexpr const char* PeerRelaySendMessageOptionEnforceRemoteTimeoutsKey =
    "PeerRelaySendMessageOptionEnforceRemoteTimeoutsKey";

inline constexpr const char* kPeerRelayErrorDomain = "com.corvex.peerrelay";
enum PeerRelayError : int64_t {
    kPeerRelayNotConnected = 1,          // no hub, or nothing paired: the send is not accepted
    kPeerRelayInvalidDestination = 2,    // not the paired device
    kPeerRelayDestinationUnreachable = 3, // reported: the paired device is not connected
    kPeerRelayMessageTooLarge = 4,
};
// Payloads above this are refused.
inline constexpr size_t kPeerRelayMaxPayload = 1u << 20;

struct PeerRelayDevice {
    std::string identifier;
    bool isDefaultPairedDevice = false;
};

class PeerRelayService;

// Callbacks, on the queue given with the delegate.
class PeerRelayServiceDelegate {
public:
    virtual ~PeerRelayServiceDelegate() = default;
    virtual void serviceAccountIncomingDataFromIDContext(PeerRelayService& service, const std::string& account,
                                                         std::span<const uint8_t> data, const std::string& fromID,
                                                         const prim::Dictionary* context) = 0;
    // The paired devices now connected (empty when none is).
    virtual void serviceNearbyDevicesChanged(PeerRelayService& service, const std::vector<PeerRelayDevice>& devices) = 0;
    // The paired devices (reported at each connection to the hub).
    virtual void serviceDevicesChanged(PeerRelayService& service, const std::vector<PeerRelayDevice>& devices) = 0;
    virtual void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService& service, const std::string& account,
                                                                 const std::string& identifier, bool success,
                                                                 const prim::Error* error) = 0;
};

class PeerRelayService : public std::enable_shared_from_this<PeerRelayService> {
public:
    // Starts connecting to the hub of the pairing (retried while there is
    // none). Null for an empty or unsafe service name.
    static std::shared_ptr<PeerRelayService> initWithService(std::string serviceIdentifier);
    // The same with the pairing given instead of the registry's: a second
    // device in one process (tests).
    static std::shared_ptr<PeerRelayService> initWithServiceForPairing(std::string serviceIdentifier,
                                                                       std::optional<bangleregistry::Pairing> pairing);
    ~PeerRelayService();

    const std::string& serviceIdentifier() const;
    void addDelegateQueue(PeerRelayServiceDelegate* delegate, dispatch::QueuePtr queue);
    // After it returns no callback of the delegate starts.
    void removeDelegate(PeerRelayServiceDelegate* delegate);

    std::vector<PeerRelayDevice> devices() const;
    // Accepted (true, `identifier` set) when connected to the hub and the
    // destinations are the paired device; the report follows on the
    // delegates' queues exactly once. Options are taken as given (the hub
    // keeps messages on this machine; there is nothing to encrypt against).
    bool sendDataToDestinationsPriorityOptionsIdentifierError(std::span<const uint8_t> data,
                                                              const std::set<std::string>& destinations,
                                                              int64_t priority, const prim::Dictionary* options,
                                                              std::string* identifier, prim::Ref<prim::Error>* error);

    struct Impl;

private:
    explicit PeerRelayService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// The destination identifier of a device (a new string).
std::string PeerRelayCopyIDForDevice(const PeerRelayDevice& device);

} // namespace tessel::peerrelay
