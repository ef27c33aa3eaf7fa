// The watch sync engine: keeps the paired watch told of the known networks
// (with their passwords), the network the phone is on and the country code,
// over PeerRelay, and applies what the watch sends the same way. One engine
// per manager; the manager reaches it only through the C functions at the
// end of this file.
//
// Threads: the manager thread (the run loop the engine was created on) runs
// the entry points, both timers and everything that touches the manager or
// a network record; the serial queue "com.corvex.skeind.peerrelay.serialQ"
// runs the PeerRelay callbacks, the encoding, sends, the delivery watchdog
// and the retries. The bookkeeping both share is guarded by `mu`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiNetwork;

inline constexpr const char* kWiFiPeerRelaySyncService = "com.corvex.private.quern.wifi.networksync";
inline constexpr const char* kWiFiPeerRelaySyncQueueLabel = "com.corvex.skeind.peerrelay.serialQ";
inline constexpr const char* kWiFiSyncKeyCountryCode = "ISO_CC_CODE";
// The version entry of a known-network list (see "Ordering the lists" in
// the source): a dictionary without "SSID_STR", last in the list, holding
// this key with {"session", "generation", "peerSession", "peerGeneration",
// "changed"}. To a peer not known to read it, the entry goes beside the
// list in the archive, under this key, where a reader of the list alone
// does not look.
inline constexpr const char* kWiFiSyncKeyListVersion = "WiFiPeerRelaySyncListVersion";
// Where the engine keeps its list order between runs (no secrets: SSIDs,
// counters and the peer's destination only).
inline constexpr const char* kWiFiPeerRelaySyncStateDomain = "com.corvex.skeind.peerrelaysync";

// Payload kinds; local bookkeeping only, never in the bytes.
enum WiFiPeerRelaySyncDataType : int64_t {
    kWiFiPeerRelaySyncKnownNetworks = 0,
    kWiFiPeerRelaySyncCompanionAssistedAutoJoin = 1,
    kWiFiPeerRelaySyncCompanionLocale = 2,
};

// Connection states.
enum : int32_t { kWiFiPeerRelayStateUnknown = 0, kWiFiPeerRelayStateNotConnected = 1, kWiFiPeerRelayStateConnected = 2 };

// The engine's delays in seconds. Tests shorten them (see
// WiFiPeerRelaySyncEngineSetIntervals); engines made afterwards use them.
struct WiFiPeerRelaySyncIntervals {
    double coalesce = 10;           // known-network changes to their sync
    double reassociationWait = 30;  // a lost network to its report
    double deliveryWatchdog = 600;  // a send to its one resend, while undelivered
    double retry = 60;              // a failed send to its retry
};
void WiFiPeerRelaySyncEngineSetIntervals(const WiFiPeerRelaySyncIntervals& intervals);
WiFiPeerRelaySyncIntervals WiFiPeerRelaySyncEngineGetIntervals();

// A payload from the peer by the class of its root: a list (known
// networks), a dictionary (companion network) or a string (country code);
// `root` is null (and the type -1) for anything else. A version entry
// beside a list in the archive is added to the list's end, as a version
// entry sent inside it reads.
struct WiFiPeerRelaySyncPayload {
    int64_t type = -1;
    tessel::prim::Ref<tessel::prim::Value> root;
};
WiFiPeerRelaySyncPayload WiFiPeerRelaySyncDecodePayload(std::span<const uint8_t> bytes);

// The version entry of a known-network list, read and written.
struct WiFiPeerRelaySyncListVersion {
    std::string session;                    // the sender's engine
    uint64_t generation = 0;                // the sender's own changes in it
    std::optional<std::string> peerSession; // the receiver's engine, as the sender last took its list
    uint64_t peerGeneration = 0;            // the receiver's own changes the sender has taken
    std::set<std::string> changed;          // SSIDs of the sender's changes the receiver has not acknowledged
};
// True for an entry of the list that is a version entry (a dictionary with
// the key and without "SSID_STR"), well formed or not.
bool WiFiPeerRelaySyncIsListVersionEntry(const tessel::prim::Value* entry);
// The version an entry holds; nullopt when it is not a well-formed one.
std::optional<WiFiPeerRelaySyncListVersion> WiFiPeerRelaySyncParseListVersion(const tessel::prim::Value* entry);
tessel::prim::Ref<tessel::prim::Dictionary> WiFiPeerRelaySyncCreateListVersionEntry(const WiFiPeerRelaySyncListVersion& v);

using WiFiPeerRelaySyncStateChangeCallback = std::function<void(int32_t connectionState, void* context)>;

struct WiFiPeerRelaySyncEngine final : tessel::prim::Object, tessel::peerrelay::PeerRelayServiceDelegate {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiPeerRelaySyncEngine() override;

    // Manager thread only.
    WiFiManager* manager = nullptr; // not retained; cleared when the manager lets go
    int64_t role = 0;
    tessel::prim::Ref<WiFiNetwork> currentNetwork;
    tessel::prim::Ref<tessel::prim::Array> knownNetworks;
    tessel::runloop::TimerPtr coalesceKnownNetworksSyncTimer;
    tessel::runloop::TimerPtr waitForReAssociationTimer;
    bool isCredstoreUnlocked = false;
    WiFiPeerRelaySyncStateChangeCallback stateChangeCallback;
    // The order of known-network lists (manager thread).
    std::string listSession;          // this engine's, random
    uint64_t listGeneration = 0;      // this side's own list changes in the session
    std::optional<std::string> appliedPeerSession; // of the peer's last list taken
    uint64_t appliedPeerGeneration = 0;
    std::map<std::string, uint64_t> unacknowledgedChanges; // SSID -> generation of its latest own change
    std::optional<std::map<std::string, std::string>> listDigest; // SSID -> what a peer compares, as last seen
    // The destination whose lists have carried a version entry (in them or
    // beside them), kept with the list order. Lists to any other go as
    // their records alone, the version beside them: a peer of the previous
    // version refuses a list holding an entry without a network name. A list
    // without a version from that destination changes nothing: it was made
    // after a list of ours whose version it could not read.
    std::optional<std::string> listVersionReader;
    bool versionSeenWithoutDestination = false; // taken for the destination once it is known
    bool applyingReceivedList = false;
    void* stateChangeContext = nullptr;

    // Fixed after initialisation.
    std::shared_ptr<tessel::peerrelay::PeerRelayService> peerRelayService;
    tessel::runloop::RunLoop* skeindMainThread = nullptr;
    std::thread::id managerThreadID;
    tessel::dispatch::QueuePtr serialPeerRelayDispatchQ;
    WiFiPeerRelaySyncIntervals intervals;

    // Shared by the manager thread and the queue.
    mutable std::recursive_mutex mu;
    std::atomic<int32_t> connectionState{0};
    std::optional<std::string> pairedDeviceDestinationID;
    std::optional<std::vector<uint8_t>> lastSyncedKnownNetworksData;
    std::optional<std::vector<uint8_t>> lastSyncedCompanionAssistedAutoJoinData;
    std::optional<std::vector<uint8_t>> lastSyncedCompanionLocaleData;
    std::optional<std::string> lastSyncedKnownNetworksDataGUID;
    std::optional<std::string> lastSyncedCompanionAssistedAutoJoinDataGUID;
    std::optional<std::string> lastSyncedCompanionLocaleGUID;
    tessel::prim::Ref<tessel::prim::String> coutnryCodeStr;
    bool isWaitingForPeerRelayMessageDelivery = false;
    bool isWaitingForPeerRelaySendResponse = false;
    uint64_t didReSendPeerRelayMessage = 0;
    uint64_t peerRelaySendFailureCount = 0;
    // Bit (1 << data type): stored while no destination was known, not yet sent.
    uint64_t unsentForLackOfDestination = 0;

    // Registrations, cancelled when the manager lets go.
    int pairedToken = -1, passwordChangedToken = -1, credstoreChangedToken = -1;
    uint64_t compatibilityObserver = 0;
    bool applyingReceivedLocale = false;

    static WiFiPeerRelaySyncEngine* initializeWithWiFiManager(WiFiManager* manager);
    // The manager lets go (on the manager thread): nothing touches it after this.
    void invalidate();

    void setUpPeerRelay();
    void registerForInitialSyncTrigger();
    void registerForSoftwareUpdateTrigger();
    void enteredCompatibilityState(const tessel::prim::Dictionary* userInfo);
    void checkIfSoftwareUpdateStateEntered(uint16_t state);
    void subscribeToCredstoreChanges();
    void knownNetworksListChanged();
    void credstoreAccessibleNow();
    void currentNetworkChanged();
    void sendLocaleToTrinket(const tessel::prim::String* code);
    void syncKnownWiFiNetworks();
    void sendCurrentCompanionNetwork();
    void companionReAssociationWaitTimerFired();
    void checkForWiFiPasswordChange();
    void sendToTrinketOfDataType(int64_t type);
    void reSendPeerRelayMessage(int64_t type);
    std::optional<std::string> copyPairedDestinationID();
    void updatePairedDeviceID(std::string identifier);
    void pairedDeviceConnectionChanged(const std::vector<tessel::peerrelay::PeerRelayDevice>& devices);
    void notifyStateChanged();

    // Receiving (manager thread).
    void processReceivedKnownNetworks(const tessel::prim::Array* networks);
    // How a received list is taken: whole, or merged with our own changes.
    struct ListMerge {
        std::set<std::string> keep;                     // SSIDs left as we have them
        std::optional<std::set<std::string>> removeOnly; // when set, only these may be removed
        bool keepCommon = false;                        // networks both have stay as ours, but those in removeOnly
    };
    // Weighs a received list's version (see the source); false: refused.
    bool admitReceivedList(const WiFiPeerRelaySyncListVersion& version, ListMerge& merge);
    void applyReceivedKnownNetworks(const tessel::prim::Array* records, const ListMerge& merge);
    // Own changes of the known-network list since it was last seen: each
    // batch is one generation (manager thread). Looked for when a list is
    // built or received, not inside the manager's add, remove and update.
    void noteOwnListChanges(const char* fn);
    // The list order above (session, generations, own changes the peer has
    // not taken yet) outlives the process: after a restart a peer's list
    // that predates one of our changes must not undo it. Kept in the
    // preference domain kWiFiPeerRelaySyncStateDomain (manager thread).
    void loadListState();
    // A list with a version came from the destination (manager thread).
    void noteListVersionReader(const char* fn, const std::optional<std::string>& destination);
    void saveListState() const;
    void processReceivedAutoJoinAssist(const tessel::prim::Dictionary* assist);
    void processReceivedLocaleString(tessel::prim::String* code);
    int64_t isRxdNetworkEqualToPlistNetwork(const tessel::prim::Dictionary* received, WiFiNetwork* known);
    bool doesNetworkContainBssidForGuessing2GhzNetwork(const WiFiNetwork* network);
    // The bytes of a payload from the peer: decoded and handed to the
    // receiving side on the manager thread; anything else is dropped.
    void receivePayload(std::span<const uint8_t> bytes, const std::string& fromID);

    // PeerRelay delegate (serial queue).
    void serviceAccountIncomingDataFromIDContext(tessel::peerrelay::PeerRelayService& service, const std::string& account,
                                                 std::span<const uint8_t> data, const std::string& fromID,
                                                 const tessel::prim::Dictionary* context) override;
    void serviceNearbyDevicesChanged(tessel::peerrelay::PeerRelayService& service,
                                     const std::vector<tessel::peerrelay::PeerRelayDevice>& devices) override;
    void serviceDevicesChanged(tessel::peerrelay::PeerRelayService& service,
                               const std::vector<tessel::peerrelay::PeerRelayDevice>& devices) override;
    void serviceAccountIdentifierDidSendWithSuccessError(tessel::peerrelay::PeerRelayService& service,
                                                         const std::string& account, const std::string& identifier,
                                                         bool success, const tessel::prim::Error* error) override;

private:
    WiFiPeerRelaySyncEngine() = default;
    // Runs `block` on the manager thread (at once when already there);
    // `wait`: returns once it ran.
    void performOnManagerThread(std::function<void()> block, bool wait);
    std::optional<std::string> pairedDestination() const;
    std::optional<std::vector<uint8_t>>* pendingData(int64_t type);
    std::optional<std::string>* pendingGUID(int64_t type);
    // `topLevel`: objects the archive holds beside the payload.
    void storeAndSend(int64_t type, const tessel::prim::Value& payload,
                      const tessel::prim::Dictionary* topLevel = nullptr);
};

// ---- the manager's interface -------------------------------------------------------
WiFiPeerRelaySyncEngine* WiFiPeerRelaySyncEngineCreate(WiFiManager* manager);
void WiFiPeerRelaySyncEngineRelease(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(WiFiPeerRelaySyncEngine* engine, WiFiNetwork* network);
void WiFiPeerRelaySyncEngineNotifyLocaleChange(WiFiPeerRelaySyncEngine* engine, const tessel::prim::String* code);
void WiFiPeerRelaySyncEngineRegisterStateChangeCallback(WiFiPeerRelaySyncEngine* engine,
                                                        WiFiPeerRelaySyncStateChangeCallback callback, void* context);
int32_t WiFiPeerRelaySyncEngineGetConnectionState(WiFiPeerRelaySyncEngine* engine);
