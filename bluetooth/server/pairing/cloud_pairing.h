// Cloud pairing: devices signed into one cloud account pair their LE
// radios without the user. The object follows the account and its devices
// over the identity messaging service, runs the pairing exchange with each
// eligible peer, stores the result as an LE pairing, and swaps public-key
// records with the cloud database through the cloud pairing daemon.
//
// Everything after registration runs on the LE client queue (the
// environment's `queue`); the object takes no lock of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/pairing/cloud_device.h"
#include "bluetooth/server/pairing/cloud_pairing_environment.h"
#include "bluetooth/server/pairing/cloud_pairing_messages.h"

namespace kelp {

enum CloudPairingRole : uint8_t { kCloudRoleUnknown = 0, kCloudRoleInitiator = 1, kCloudRoleResponder = 2 };

// The daemon messages' identifiers this side and driftpaird agree on.
inline constexpr const char* kCloudSecurityLevelCheck = "checkSecurityLevel";
inline constexpr const char* kCloudZoneLost = "encryptedZoneLost";
inline constexpr const char* kCloudUploadedKeysPreference = "CloudUploadedKeys";

class CloudPairing : public std::enable_shared_from_this<CloudPairing> {
public:
    // None without LE or without the controller's address.
    static std::shared_ptr<CloudPairing> init(CloudPairingEnvironment environment);
    ~CloudPairing();

    // ---- Accounts and devices ----------------------------------------------
    void registerWithCloudPairedDevicesIdentifiers(const std::vector<std::string>& uuids,
                                                   const std::vector<std::string>& identifiers);
    void buddySetupDone();
    void updateActiveAccount(const std::vector<tessel::peerrelay::PeerRelayAccountRef>& accounts);
    bool getAccountStatus();
    std::vector<CloudDevicePtr> filteredDevicesForPeerRelayDevices(
        const std::vector<tessel::peerrelay::PeerRelayDevice>& devices);
    CloudDevicePtr deviceForPeerRelayDeviceCreateNew(const tessel::peerrelay::PeerRelayDevice& device, bool create);
    std::vector<CloudDevicePtr> updateCloudPairingsNewDevices(const std::vector<std::string>& identifiers,
                                                              const std::vector<CloudDevicePtr>& devices);
    void serviceActiveAccountsChanged(const std::vector<tessel::peerrelay::PeerRelayAccountRef>& accounts);
    void serviceDevicesChanged(const std::vector<tessel::peerrelay::PeerRelayDevice>& devices);
    bool startNotifier();
    void stopNotifier();
    void hostnameChanged(const std::string& name);
    // The statedump's lines, also logged.
    std::vector<std::string> printDebug();
    static std::string devicesDescription(const std::vector<CloudDevicePtr>& devices);
    tessel::prim::Ref<tessel::prim::Value> readUserPreference(const std::string& key);
    void setuserPreferenceValueSync(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value, bool sync);
    void removeuserPreferenceSync(const std::string& key, bool sync);
    uint64_t timeStamp();

    // ---- The pairing exchange ------------------------------------------------
    CloudPairingRole roleWithDevice(const CloudDevice& device);
    void initiatePairing(const CloudDevicePtr& device);
    bool sendCloudPairingMessageToDeviceVersion(const tessel::prim::Ref<tessel::prim::Dictionary>& inner,
                                                const tessel::peerrelay::PeerRelayDevice& device, const char* version);
    void sendErrorMessageToDeviceReason(const tessel::peerrelay::PeerRelayDevice& device, const std::string& reason);
    void serviceIncomingMessageFromID(const tessel::prim::Dictionary& message, const std::string& fromID);
    void serviceIdentifierDidSendWithSuccessError(const std::string& identifier, bool success,
                                                  const tessel::prim::Error* error);
    void handleCloudPairingMessageFrom(const tessel::prim::Dictionary& envelope, const CloudDevicePtr& device);
    bool validateMessageFrom(const tessel::prim::Dictionary& message, const CloudDevice& device);
    bool generateKeys();
    tessel::prim::Ref<tessel::prim::Dictionary> generateKeyDictForTypesKeyLength(const std::vector<std::string>& types,
                                                                               uint64_t length);
    void cloudPairingCompletedWithResponseLocalKeysFrom(const tessel::prim::Dictionary& response,
                                                        const tessel::prim::Dictionary* localKeys,
                                                        const CloudDevicePtr& device);

    // ---- The cloud database ---------------------------------------------------
    void driftpairdMsgArgs(const std::string& msgId, const tessel::prim::Ref<tessel::prim::Dictionary>& args);
    void handleDaemonMessage(const std::string& msgId, const tessel::prim::Ref<tessel::prim::Dictionary>& args);
    void launchCloudPair();
    void needsArkletUpdate();
    void uploadPublicKeys();
    void uuidUploaded(const std::string& identifier);
    void keysReceivedFromArklet(const tessel::prim::Dictionary& received);
    void handleArkletKeysFrom(const tessel::prim::Dictionary& record, const CloudDevicePtr& device);
    void encryptedZoneLost();
    void sendArkletPush();
    void handleArkletFetch();

    // ---- What tests look at ---------------------------------------------------
    const std::vector<CloudDevicePtr>& associatedDevices() const { return associatedDevices_; }
    const std::string& cloudIdentifier() const { return cloudIdentifier_; }
    const std::string& localDeviceName() const { return local_.deviceName; }
    const std::string& publicAddress() const { return local_.publicAddress; }
    bool buddyComplete() const { return buddyComplete_; }
    // Registered, the start-up comparison waiting for the account's devices
    // (read on the queue).
    bool startupComparisonPending() const { return comparisonPending_; }
    const tessel::peerrelay::PeerRelayAccountRef& account() const { return account_; }
    const std::vector<std::string>& cloudUploadedKeys() const { return cloudUploadedKeys_; }
    bool needsArkletPush() const { return needsArkletPush_; }
    bool processingPush() const { return processingPush_; }
    tessel::dispatch::QueuePtr queue() const { return env_.queue; }
    const CloudPairingEnvironment& environment() const { return env_; }

private:
    explicit CloudPairing(CloudPairingEnvironment environment);
    class Delegate;

    void startupComparison(std::vector<std::string> identifiers, std::vector<std::string> uuids);
    void recordStart(const std::string& key, const std::string& timeStamp);
    bool timeStampGatePasses(const std::string& sender);
    void submit(MetricsEvent event);
    std::string destinationOf(const tessel::peerrelay::PeerRelayDevice& device);
    // Sending steps 1, 3 and 4 for a whole envelope.
    bool sendEnvelope(const tessel::prim::Ref<tessel::prim::Dictionary>& message,
                      const tessel::peerrelay::PeerRelayDevice& device, const std::string& type);
    void handleSecurityRequest(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handleRepairRequest(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handlePairingRequest(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handlePairingResponse(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handleKeyDistribution(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handlePairingFailure(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handleUnpairCommand(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handleInitiatorPairingKeys(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);
    void handleResponderPairingKeys(const tessel::prim::Dictionary& m, const CloudDevicePtr& device);

    CloudPairingEnvironment env_;
    std::shared_ptr<tessel::peerrelay::PeerRelayService> service_;
    std::unique_ptr<Delegate> delegate_;
    tessel::peerrelay::PeerRelayAccountRef account_;
    std::vector<CloudDevicePtr> associatedDevices_;
    std::string cloudIdentifier_;
    cloudpairing::LocalIdentity local_;
    cloudpairing::KeyMaterial keys_;
    bool keysGenerated_ = false;
    // {peer key: start time} entries, in order.
    std::vector<std::pair<std::string, std::string>> cloudDevices_;
    std::vector<std::string> cloudUploadedKeys_;
    bool buddyComplete_ = false;
    std::vector<std::string> cloudLocalUUIDs_, cloudpeerrelayIdentifiers_;
    // The start-up comparison waits for the account's first device list
    // when the service had none yet at registration.
    bool comparisonPending_ = false;
    bool reachability_ = false;
    bool processingPush_ = false, needsArkletPush_ = false, updatingArklet_ = false;
    bool listening_ = false;
};

} // namespace kelp
