// Fast connect: the profile connections of a paired accessory set up in one
// exchange. The two sides swap their parameters in an L2CAP Echo Request and
// Response, each opens one dynamic L2CAP channel without signalling, the
// link is authenticated through the policy manager, and the profile
// descriptors then travel on that channel (Service Descriptor, Rsp,
// Service Configure, Setup Complete). This side always announces itself as
// an audio source and refuses a peer that does the same.
//
// Every decision runs on the root work queue; stack callbacks only copy
// their data and post it there (the environment's post), except the
// opening of the profile channels at Setup Complete, which runs on the
// stack thread so that profile data following it on the link finds them
// open. The environment is the manager's one road to the stack, the device
// model and the service manager, so tests can stand in for all of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/fast_connect_messages.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/device_hooks.h"

struct ZB_L2CAP_DYNAMIC_INFO;

namespace kelp {

// ---- States ------------------------------------------------------------------------------------

inline constexpr uint32_t FC_STATE_IDLE = 0;
inline constexpr uint32_t FC_STATE_INITIAL = 1;
inline constexpr uint32_t FC_STATE_ECHO_SENT = 2;
inline constexpr uint32_t FC_STATE_ECHO_RECEIVED = 3;
inline constexpr uint32_t FC_STATE_DESCRIPTOR_SENT = 4;
inline constexpr uint32_t FC_STATE_DESCRIPTOR_RECEIVED = 5;
inline constexpr uint32_t FC_STATE_CONFIG_SENT = 6;
inline constexpr uint32_t FC_STATE_CONFIG_RECEIVED = 7;
inline constexpr uint32_t FC_STATE_SETUP_COMPLETE_SENT = 8;
inline constexpr uint32_t FC_STATE_SETUP_COMPLETE_RECEIVED = 9;

// "FC_STATE_IDLE" ... ; "Unknown State" above 9.
const char* FastConnectStateName(uint32_t state);

inline constexpr size_t kFastConnectDeviceCount = 3;

// Stack statuses this part reads.
inline constexpr int32_t kFcStatusNotImplemented = 102;       // an operation this build lacks
inline constexpr int32_t kFcStatusInvalidParameters = 101;    // a malformed message
inline constexpr int32_t kFcStatusNoResources = 104;          // every record is taken
inline constexpr int32_t kFcStatusLocalDisconnect = 436;      // our own channel disconnection
inline constexpr int32_t kFcStatusAuthenticationFailure = 705;
inline constexpr int32_t kFcStatusAclAlreadyExists = 711;
inline constexpr int32_t kFcStatusPolicyAclDisconnected = 1500;
inline constexpr uint16_t kFcFlushTimeoutMs = 5000;

// Metrics keys of the event "com.corvex.bluetooth.z9.fastconnect".
inline constexpr const char* kFcMetricsEvent = "com.corvex.bluetooth.z9.fastconnect";
inline constexpr const char* kFcBasebandKey = "BasebandConnectionTimeMs";
inline constexpr const char* kFcEncryptionKey = "EncryptionConnectionTimeMs";
inline constexpr const char* kFcProfileKey = "ProfileConnectionTimeMs";
inline constexpr const char* kFcTotalKey = "TotalConnectionTimeMs";
using FastConnectMetrics = std::map<std::string, int64_t>;

// One device in fast connect.
struct FastConnectDevice {
    Device* device = nullptr; // not owned
    BdAddr address{};
    uint32_t state = FC_STATE_IDLE;
    uint32_t profiles = 0;       // still being set up; only loses bits
    uint32_t remoteProfiles = 0; // what the peer announced
    uint16_t headerField = 0;    // never set
    uint16_t channel = 0;        // local CID of the fast-connect channel
    uint16_t echoChannel = 0;    // the channel offered in our echo request
    bool incoming = false;
    // Channel data of the profile modules.
    uint16_t a2dpSignallingCid = 0;
    uint16_t a2dpMediaCid = 0;
    uint16_t hfpHandle = 0;
    uint32_t hfpParameters = 0;
    uint16_t glvmCid = 0;
    uint16_t avrcpSignallingCid = 0;
    uint16_t avrcpBrowsingCid = 0;
    uint16_t attCid = 0;
    uint16_t attParameter = 0;
    uint16_t a2dpStreamHandle = 0;
    uint8_t a2dpLocalSeid = 0;
    uint8_t a2dpRemoteSeid = 0;
    uint16_t a2dpStreamValue = 0;
    uint16_t a2dpHandle = 0; // the sink's AVDTP signalling handle once its descriptor was read
    // The hands-free RFCOMM session's L2CAP channel, and what the unit's
    // descriptor set for the set-up's end.
    uint16_t hfpL2capCid = 0;
    uint8_t hfpSpeakerGain = 0;
    uint8_t hfpMicrophoneGain = 0;
    bool hfpEcnrDisabled = false;
    // Host clock, milliseconds.
    uint64_t startMs = 0;
    uint64_t authenticationStartMs = 0;
    uint64_t profileStartMs = 0;
    uint32_t totalMs = 0;
    std::unique_ptr<FastConnectMetrics> metrics;
};

// ---- The manager's road to the rest of the daemon --------------------------------------------

// Operations named "Locked" run with the stack lock held (stack thread);
// the other stack operations take the lock themselves.
class FastConnectEnvironment {
public:
    virtual ~FastConnectEnvironment() = default;

    // Work and time.
    virtual void post(std::function<void()> work) = 0; // the root work queue
    virtual uint64_t nowMs() = 0;
    virtual bool isInternalBuild() = 0;
    virtual bool debugDisableFastConnect() = 0;

    // This side.
    virtual uint32_t localSupportedFeatures() = 0;
    virtual uint32_t localSdpDatabaseState() = 0;
    virtual uint32_t extendedFeatureMask() = 0;
    virtual std::array<uint8_t, 8> fixedChannelsMask() = 0;

    // The device model and the service manager.
    virtual Device* getDevice(const BdAddr& address) = 0; // found or made
    virtual bool isPaired(Device* device) = 0;
    virtual uint32_t deviceSupportedFeatures(Device* device) = 0;
    virtual void setDeviceSupportedFeatures(Device* device, uint32_t features) = 0;
    // Attribute 0x0201 of the cached record of class 0x1000; 0 when absent.
    virtual uint32_t deviceSdpDatabaseState(Device* device) = 0;
    virtual void startConnectServices(Device* device) = 0;
    virtual void processNextConnection(Device* device, int32_t result) = 0;
    virtual void submitMetrics(const FastConnectMetrics& metrics) = 0;

    // The stack.
    virtual int32_t registerEchoHandler() = 0;
    virtual void deregisterEchoHandler() = 0;
    // References on the device's ACL link; -1 without a link.
    virtual int aclReferenceCount(const BdAddr& address) = 0;
    virtual bool addressOfConnection(uint16_t handle, BdAddr* address) = 0;
    virtual bool hasAuthenticatedLinkKey(uint16_t handle) = 0;
    virtual int32_t allocateChannel(uint16_t* cid, uint16_t* localMtu) = 0;
    virtual void freeChannel(uint16_t cid) = 0;
    virtual bool channelExists(uint16_t cid) = 0;
    virtual int32_t sendEchoRequest(const BdAddr& address, uint16_t cid, const fastconnect::EchoBytes& block) = 0;
    // No data when `block` is null.
    virtual int32_t sendEchoResponse(uint16_t handle, uint8_t identifier, const fastconnect::EchoBytes* block) = 0;
    // Sets the remote CID and outgoing MTU of a channel.
    virtual int32_t setRemoteChannel(uint16_t cid, uint16_t remoteCid, uint16_t outMtu) = 0;
    // Takes an ACL reference, binds the channel to the link and address,
    // marks it open, resizes the link's reassembly buffer and registers the
    // channel's transmit queue; the responder also sets the callbacks and the
    // flush time-out. The queue registration's status.
    virtual int32_t openChannel(uint16_t cid, const BdAddr& address, bool responder) = 0;
    virtual void startWeavePairing(const BdAddr& address) = 0;
    virtual int32_t registerPolicy(uint16_t cid, const BdAddr& address) = 0;
    virtual bool channelOfPolicyHandle(uint32_t handle, uint16_t* cid) = 0;
    // The same from the policy manager's callback (stack thread, lock held).
    virtual bool channelOfPolicyHandleLocked(uint32_t handle, uint16_t* cid) { return channelOfPolicyHandle(handle, cid); }
    virtual int32_t write(uint16_t cid, const BdAddr& address, const std::vector<uint8_t>& message) = 0;
    virtual void disconnect(uint16_t cid) = 0;
    virtual bool peerAddress(uint16_t cid, BdAddr* address) = 0;
    virtual void setPeerExtendedFeatures(const BdAddr& address, uint32_t mask) = 0;
    virtual void setPeerFixedChannels(const BdAddr& address, const std::array<uint8_t, 8>& mask) = 0;
    virtual void openChannelsLocked(const std::vector<uint16_t>& cids) = 0;
    virtual void traceNote(const std::string& text) = 0;
};

// One profile module's fast-connect operations. create, compose and parse
// run under the stack lock; clean-ups and completion after it is released.
class FastConnectProfile {
public:
    virtual ~FastConnectProfile() = default;
    virtual uint32_t mask() const = 0;
    virtual const char* name() const = 0; // "A2DP", "HFP", "GLVM", "AVRCP", "GATT"
    virtual int32_t createChannels(FastConnectDevice& record) = 0;
    virtual int32_t writeDescriptor(FastConnectDevice& record, std::vector<uint8_t>& out) = 0;
    virtual int32_t readDescriptor(FastConnectDevice& record, Device* device, const uint8_t* bytes,
                                   size_t length) = 0;
    // The profile's Service Configure bytes (none by default).
    virtual int32_t writeConfigure(FastConnectDevice& record, std::vector<uint8_t>& out);
    virtual bool hasChannelData(const FastConnectDevice& record) const = 0;
    // CIDs to mark open at Setup Complete.
    virtual void channelsToOpen(const FastConnectDevice& record, std::vector<uint16_t>& cids) const = 0;
    // False when the channel the completion needs is gone.
    virtual bool channelsPresent(FastConnectDevice& record) = 0;
    virtual int32_t complete(FastConnectDevice& record, Device* device) = 0;
    virtual void clean(FastConnectDevice& record, Device* device, bool descriptorReceived) = 0;
    virtual void forget(FastConnectDevice& record) = 0;
};

// A profile module this build does not have: it makes no channels, so the
// profile leaves the set-up at once.
std::unique_ptr<FastConnectProfile> MakeUnavailableFastConnectProfile(uint32_t mask, const char* name);

// The dynamic record of an L2CAP channel a profile set up (null for cid 0 or
// a channel that is gone). Stack lock held.
ZB_L2CAP_DYNAMIC_INFO* FastConnectChannelInfo(uint16_t cid);
// The channel as a descriptor names it (local CID, PSM, receive MTU, mode);
// none when it cannot be read. Stack lock held.
std::optional<fastconnect::ChannelRecord> FastConnectChannelRecord(uint16_t cid);
// GATT over the classic ATT channel; its descriptor is built and read here.
std::unique_ptr<FastConnectProfile> MakeGattFastConnectProfile();

// The environment kelpd's manager runs in: the protocol stack and the
// daemon's managers.
std::unique_ptr<FastConnectEnvironment> MakeStackFastConnectEnvironment();
// The audio sink profile (bluetooth/server/audio): the completed sink is the
// A2DP client's.
std::unique_ptr<FastConnectProfile> MakeA2dpFastConnectProfile();
// The hands-free gateway (bluetooth/server/audio).
std::unique_ptr<FastConnectProfile> MakeHfpFastConnectProfile();
// The accessory control profile (bluetooth/server/accessory).
std::unique_ptr<FastConnectProfile> MakeGlvmFastConnectProfile();

// ---- FastConnectManager ---------------------------------------------------------------------------

class FastConnectManager : public StackEventListener {
public:
    static FastConnectManager* instance();
    // A manager over its own environment and profiles (A2DP, HFP, GLVM,
    // AVRCP, GATT in that order: the order of the descriptors).
    FastConnectManager(std::unique_ptr<FastConnectEnvironment> environment,
                       std::vector<std::unique_ptr<FastConnectProfile>> profiles, uint32_t supportedProfiles);

    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override;

    virtual ZB_STATUS initialize();
    virtual void shutdown();
    ~FastConnectManager() override;

    // 0: the echo request is under way; 4508: already under way for the
    // device; 4506 or a stack status: not started, connect the usual way.
    int32_t startFastConnect(Device* device);
    void getDevices(std::vector<Device*>& devices);

    uint32_t supportedProfiles() const { return supportedProfiles_; }
    bool isEnabled() const { return enabled_; }

    // ---- Stack events (already on the root work queue) ----
    void echoResponse(const BdAddr& address, uint16_t cid, std::vector<uint8_t> response, int32_t result);
    void echoRequest(std::vector<uint8_t> signalling, uint16_t echoLength, uint8_t identifier, uint16_t handle);
    void channelDisconnected(uint16_t cid, int32_t status);
    // A classic link went down. An echo request outstanding on it gets no
    // answer from the stack, so the attempt ends here as a failed echo.
    void linkDown(const BdAddr& address, int32_t reason);
    // Stack thread, stack lock held.
    void policyResult(uint32_t policyHandle, int32_t status, bool securityFailed);
    void authenticationEvent(uint32_t policyHandle, int32_t status);
    void channelMessage(uint16_t cid, std::vector<uint8_t> message);
    // Stack thread, stack lock held: opens the profile channels of a Setup
    // Complete before anything behind it is delivered.
    void channelDataLocked(uint16_t cid, const uint8_t* data, size_t length);

    // Tests look at the records.
    const FastConnectDevice& recordForTesting(size_t index) const { return devices_[index]; }

private:
    FastConnectDevice* findRecord(const BdAddr& address);
    FastConnectDevice* findRecordByChannel(uint16_t cid);
    FastConnectDevice* takeRecord(const BdAddr& address);
    void setState(FastConnectDevice& record, uint32_t state);
    void freeRecord(FastConnectDevice& record);
    void channelSupport(const BdAddr& address, Device* device, uint16_t cid, uint32_t peerProfiles, int32_t result,
                        bool incoming);
    // Compares the peer's feature word and database state with the device's
    // stored ones; 4504 when the states differ.
    int32_t checkPeer(Device* device, const fastconnect::EchoFields& fields, bool responder);
    void cleanUp(const BdAddr& address, int32_t result);
    void composeProfileDescriptor(FastConnectDevice& record);
    void parseProfileDescriptor(uint16_t cid, const std::vector<uint8_t>& message);
    void composeServiceConfigure(uint16_t cid);
    void setupComplete(uint16_t cid, const std::vector<uint8_t>& message);
    void malformedMessage(uint16_t cid);
    void applyDeviceInfo(const BdAddr& address, const fastconnect::DeviceInfo& info);
    void recordMetricsAndFinish(FastConnectDevice& record);
    FastConnectProfile* profileFor(uint32_t mask);

    std::unique_ptr<FastConnectEnvironment> env_;
    std::vector<std::unique_ptr<FastConnectProfile>> profiles_;
    // Refreshes what other threads read (after every change of a record).
    void publish();

    // The records change only on the root work queue, and nothing else
    // touches them. Other threads read a view, under a lock that is never
    // held while anything is called: the devices in fast connect, and per
    // fast-connect channel the profile channels to open at Setup Complete.
    std::array<FastConnectDevice, kFastConnectDeviceCount> devices_;
    std::mutex viewLock_;
    std::vector<Device*> viewDevices_;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> viewChannels_;
    uint32_t supportedProfiles_;
    bool enabled_ = false;
};

} // namespace kelp
