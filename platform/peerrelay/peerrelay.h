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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Seconds the relay keeps a message for a device that is away (taken, not acted on).
inline constexpr const char* PeerRelaySendMessageOptionTimeoutKey = "PeerRelaySendMessageOptionTimeoutKey";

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
    std::string identifier; // where sends to it go
    bool isDefaultPairedDevice = false;
    // What a device signed into an account says of itself (empty for the
    // paired device of a pairing).
    std::string name, uniqueID, modelIdentifier, productName, productVersion, productBuildVersion;
    bool supportsNimbraPairing = false;
    // The local device UUID its user linked to it (text; empty when none).
    std::string nsuuid;
    void setNSUUID(std::string uuid) { nsuuid = std::move(uuid); }
};

// The account a device is signed into. One object per sign-in: a report
// of an unchanged account hands over the same object.
struct PeerRelayAccount {
    std::string loginID;
    int64_t accountType = 1;
    bool isActive = true;
    bool canSend = true;
};
using PeerRelayAccountRef = std::shared_ptr<const PeerRelayAccount>;

// What a device of an account is signed in with: the account, the hub its
// devices meet at, and the device as the others see it (`uniqueID` is its
// identifier on the hub). Kept in <root>/Library/PeerRelay/Account.plist.
struct PeerRelayAccountConfig {
    PeerRelayAccount account;
    std::filesystem::path hub;
    PeerRelayDevice device;
    bool operator==(const PeerRelayAccountConfig& other) const;
};
std::optional<PeerRelayAccountConfig> copyAccountConfig();
// Signs this root's device in (tests and tools); signing out removes the file.
bool writeAccountConfig(const PeerRelayAccountConfig& config);
bool removeAccountConfig();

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
    // Account services only: a message (a dictionary) from a device of the account.
    virtual void serviceAccountIncomingMessageFromID(PeerRelayService& service, const std::string& account,
                                                     const prim::Dictionary& message, const std::string& fromID) {
        (void)service, (void)account, (void)message, (void)fromID;
    }
    // Account services only: the accounts after a sign-in, a sign-out or a change.
    virtual void serviceActiveAccountsChanged(PeerRelayService& service, const std::vector<PeerRelayAccountRef>& accounts) {
        (void)service, (void)accounts;
    }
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
    // A service among the devices of the account this root is signed into
    // (copyAccountConfig, read again every 250 ms: a sign-out or a change is
    // followed). Its devices are the account's other devices, connected or
    // not, until they sign out.
    static std::shared_ptr<PeerRelayService> initWithAccountService(std::string serviceIdentifier);
    // The same with the sign-in read from `source` (a second device in one process).
    static std::shared_ptr<PeerRelayService> initWithAccountServiceFrom(
        std::string serviceIdentifier, std::function<std::optional<PeerRelayAccountConfig>()> source);
    ~PeerRelayService();

    const std::string& serviceIdentifier() const;
    void addDelegateQueue(PeerRelayServiceDelegate* delegate, dispatch::QueuePtr queue);
    // After it returns no callback of the delegate starts.
    void removeDelegate(PeerRelayServiceDelegate* delegate);

    std::vector<PeerRelayDevice> devices() const;
    // Account services: whether the hub's first report of the account's
    // devices has come (until then `devices()` is empty because it is not
    // known yet, not because there are none); other services always know.
    // Making a service never waits for it: `waitForDevices` does, up to
    // `timeout`, for a signed-in device (true once known). Never call it on
    // a queue others wait on.
    bool devicesKnown() const;
    bool waitForDevices(std::chrono::milliseconds timeout) const;
    // Account services: the signed-in account (none when signed out), the
    // device a from-identifier names, and this device's unique identifier.
    std::vector<PeerRelayAccountRef> accounts() const;
    std::optional<PeerRelayDevice> deviceForFromID(const std::string& fromID) const;
    std::string localDeviceUniqueID() const;
    // Account services: a dictionary (property-list values) to one device
    // of the account, with the result reported as for data. Refused as
    // sendData is, and with kPeerRelayInvalidDestination for a device not
    // of the account.
    bool sendMessageToDestinationsPriorityOptionsIdentifierError(const prim::Dictionary& message,
                                                                 const std::set<std::string>& destinations,
                                                                 int64_t priority, const prim::Dictionary* options,
                                                                 std::string* identifier, prim::Ref<prim::Error>* error);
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
// The same for a device of an account: empty (none) for one without a unique identifier.
std::string PeerRelayCopyForDevice(const PeerRelayDevice& device);

} // namespace tessel::peerrelay
