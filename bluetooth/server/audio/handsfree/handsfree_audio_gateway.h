// The daemon's hands-free audio gateway: the phone side of the Hands-Free
// Profile. One profile object over the stack's AG module: it registers the
// AG service, connects units (with the SLC time-out retries), takes every
// stack event on the telephony queue and hands it to its handler, tracks
// each unit whose service level connection completed by its hands-free
// handle, and keeps the gateway-wide telephony snapshot.
//
// Locks: the gateway mutex (`deviceMutex_`) first, then the stack lock
// around each single call into the stack. The stack's callbacks only copy
// their arguments and queue a task on the telephony queue.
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

#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/hfp_send_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_device_state.h"
#include "bluetooth/server/audio/handsfree/handsfree_gateway_state.h"
#include "bluetooth/server/audio/handsfree/handsfree_sco_audio.h"
#include "bluetooth/server/audio/telephony/telephony_monitor.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"

namespace kelp {

class Device;

// A stack event copied off the stack's thread: the record's pointers are
// valid only during the stack's call.
struct HandsfreeStackEvent {
    uint32_t kind = 0;
    uint16_t handle = 0;
    bool hasAddress = false;
    std::array<uint8_t, 6> address{};
    uint32_t status = 0;        // kinds 1, 2, 5, 21
    uint32_t first = 0;         // the byte and 32-bit values; kind 21's status
    uint32_t second = 0;        // kind 21's response
    std::string text;           // kind 10
    // Copies `event`'s payload as its kind defines it.
    static HandsfreeStackEvent fromStack(const ZB_HANDSFREE_EVENT& event);
};

// The unit's AT command the stack did not carry out itself, copied.
struct HandsfreePhoneAccessCommand {
    uint16_t handle = 0;
    std::string name;
    uint32_t form = 0;
    std::vector<std::string> parameters;
};

// What the call status update derives from a call list.
struct CallClassification {
    static constexpr uint32_t kDialing = 1, kAlerting = 2, kIncoming = 4, kWaiting = 8;
    uint32_t callBits = 0;
    bool callPresent = false;
    int32_t callSetup = 0;
    int32_t heldStatus = 0;
    bool visualVoicemail = false;
    // The incoming or waiting call's (the last in list order).
    PhoneNumber ringingNumber;
    std::string ringingName;
};

class HandsfreeAudioGateway : public Profile,
                              public TelephonyEventListener,
                              public StackEventListener,
                              public BatteryListener,
                              public HFPAudioDeviceListener,
                              public ConnectionEventListener,
                              public PairingListener,
                              public DeviceEventListener,
                              public HFPSendGateway {
public:
    static constexpr uint32_t kMaxConnectRetries = 3;
    static constexpr uint16_t kFeatures = 0x763;
    static constexpr uint8_t kHoldFeatures = 15;
    static constexpr uint32_t kDefaultVvmSleepUs = 420000;
    // A retry that meets the closing RFCOMM session is made again after
    // this long, at most this often per retry.
    static constexpr uint64_t kSessionRetryDelayMs = 1000;
    static constexpr uint32_t kMaxSessionRetries = 5;
    // Connectability speed scenarios of the device manager.
    static constexpr uint8_t kScenarioCallSetup = 1;
    static constexpr uint8_t kScenarioInitial = 2;
    static constexpr uint8_t kScenarioCallInProgress = 6;

    static HandsfreeAudioGateway* instance();

    // ---- Unit lookups (under the gateway mutex) ----
    HandsfreeDeviceState* deviceStateForHandle(uint16_t handle);
    HandsfreeDeviceState* deviceStateForDevice(Device* device);
    HandsfreeDeviceState* deviceStateForAudioDevice(HFPAudioDevice* audioDevice);
    uint16_t handleForAddress(const std::array<uint8_t, 6>& address);
    uint16_t handleForDevice(Device* device);
    Device* deviceForHandle(uint16_t handle);
    // "AA:BB:CC:DD:EE:FF-tsco"; "null" for a handle not tracked.
    std::string audioSourceIdentifier(uint16_t handle);

    // ---- Profile ----
    uint32_t maxConnections() override { return 3; }
    bool canConnectOutgoing(Device* device) override { return findRfcommChannel(device) != -1; }
    int32_t initialize() override;
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    // 0 started, 1 no usable RFCOMM channel, 305 refused or failed.
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    // The channel of the unit's Hands-Free record (0x111E); -1 when none.
    int32_t findRfcommChannel(Device* device);

    void trackDevice(Device* device, uint16_t handle);

    // ---- Fast connect (handsfree_fast_connect.cpp): the fast-connect
    // manager's calls, on its queue. ----
    // The cooked connection and its RFCOMM channel on server channel 8;
    // the channel's L2CAP CID and the new hands-free handle.
    int32_t initHFPFastConnectL2CAP(const std::array<uint8_t, 6>& address, uint16_t* l2capCid,
                                    uint16_t* handsfreeHandle);
    // The gateway's descriptor; the status of the L2CAP channel read.
    int32_t composeHFPDescriptor(std::vector<uint8_t>& out, Device* device, uint16_t l2capCid,
                                 uint16_t handsfreeHandle);
    // Applies a unit's descriptor to the AG stack and the channels; the
    // status of the RFCOMM link set-up (0 when none was asked for).
    int32_t parseHFPDescriptor(const uint8_t* bytes, size_t length, Device* device, uint16_t l2capCid,
                               uint16_t handsfreeHandle, uint8_t* speakerGain, uint8_t* microphoneGain,
                               bool* ecnrDisabled);
    void fastConnectCleanHFP(const std::array<uint8_t, 6>& address, uint16_t l2capCid, uint16_t handsfreeHandle);
    void fastConnectHFPSetupComplete(Device* device, uint16_t handsfreeHandle, uint8_t speakerGain,
                                     uint8_t microphoneGain, bool ecnrDisabled, int32_t result);
    void removeDevice(Device* device, uint16_t handle);
    void handleDisconnection(uint16_t handle, uint32_t status);
    // On the telephony queue.
    void handleStackEvent(const HandsfreeStackEvent& event);
    void handlePhoneAccessCommand(const HandsfreePhoneAccessCommand& command);
    void disconnectAddress(const std::array<uint8_t, 6>& address);

    void setUpVirtualCall();
    void cleanUpVirtualCall();
    int32_t voiceCommandExternalEvent(Device* device, const std::string& value);
    // Sends the text on the unit's hands-free connection, when it has one.
    void sendVesperStatus(Device* device, const std::string& text);
    bool hasHandsfreeConnection(Device* device) { return deviceStateForDevice(device) != nullptr; }
    // The codec an HCI trace names for a connected unit (0 without one).
    // Takes only its own lock: the device manager asks while holding its
    // device list's lock.
    uint8_t traceCodec(Device* device);

    // ---- Call control: the units' AT commands (handsfree_call_control.cpp).
    // Each returns 255 for "OK" or the extended error number. ----
    uint8_t handleDialingEvent(const HandsfreeStackEvent& event);
    uint8_t handleCallControlEvent(const HandsfreeStackEvent& event);
    uint8_t dialNumber(uint16_t handle, const PhoneNumber& number);
    uint8_t memoryDial(uint16_t handle, uint16_t location);
    uint8_t redialLastNumber(uint16_t handle);
    uint8_t generateDTMF(uint16_t handle, char key);
    uint8_t answerCall(uint16_t handle);
    uint8_t hangupCall(uint16_t handle);
    uint8_t handleCallHold(uint16_t handle, uint32_t value);
    uint8_t releaseCallByIndex(uint16_t handle, int32_t index);
    uint8_t privateConferenceByIndex(uint16_t handle, int32_t index);
    uint8_t rejectIncomingCall(uint16_t handle);
    uint8_t listCurrentCalls(uint16_t handle);
    uint8_t sendSubscriberNumber(uint16_t handle);
    uint8_t sendNetworkOperator(uint16_t handle);
    uint8_t handleVoiceRecognition(uint16_t handle, bool enable);
    uint8_t handleHfIndicator(uint16_t handle, uint32_t number, uint32_t value);
    uint8_t setCallWaitingNotification(uint16_t handle, bool enable);
    uint8_t disableEchoCancellation(uint16_t handle);
    // Where the SCO side learns that a unit answered a call it may want
    // audio for; unset by default.
    std::function<void(uint16_t handle)> callAnsweredHook;

    // ---- Call indicators, RING and call waiting (handsfree_indicators.cpp) ----
    static constexpr uint64_t kRingRepeatMs = 3000;
    // How long AT+CHUP is ignored after the virtual call gave way to a real one.
    static constexpr uint64_t kIgnoreChupMs = 400;
    static CallClassification classifyCalls(const CallList& calls);
    void updateCallStatus(const CallList& calls, const GndUUIDRef& changed);
    void updateIndicators(std::optional<uint8_t> signal, std::optional<uint8_t> batteryPercentage,
                          BDRegistrationStatusRef registration);
    void sendRing();
    void sendCallWaiting();
    void sendCallIndicatorToAll(bool callPresent);
    void sendHeldThenSetupToAll(int32_t callSetup, int32_t heldStatus, bool setupAlone);
    void sendSetupThenHeldToAll(int32_t callSetup, int32_t heldStatus, bool setupAlone);
    void sendCallSetupToAll(int32_t callSetup);
    // The function for each connected unit, in handle order, over a copy of the map.
    void forEachUpdatableDevice(const std::function<void(HandsfreeDeviceState&)>& function);
    void sendHeldThenSetupToDevice(HandsfreeDeviceState& unit, int32_t callSetup, int32_t heldStatus, bool setupAlone);
    void sendSetupThenHeldToDevice(HandsfreeDeviceState& unit, int32_t callSetup, int32_t heldStatus, bool setupAlone);
    void sendCallSetupToDevice(HandsfreeDeviceState& unit, int32_t callSetup);
    void sendCallIndicatorToDevice(HandsfreeDeviceState& unit, bool callPresent);
    void sendVirtualCallStart(HandsfreeDeviceState& unit);
    void sendRingToDevice(HandsfreeDeviceState& unit);
    void sendCallWaitingToDevice(HandsfreeDeviceState& unit);
    // The text in a unit's character set (kinds of AT+CSCS); "" for an
    // empty text or an unknown kind.
    static std::string convertName(const std::string& text, uint32_t kind, bool hex);
    std::string convertNameForDevice(const std::string& text, Device* device);
    // RINGs sent since the gateway was made (tests and the state dump).
    uint32_t ringsSent() const { return ringsSent_; }

    HandsfreeGatewayState& state() { return state_; }
    Mutex& deviceMutex() { return deviceMutex_; }
    uint8_t connectRetryCount() const { return connectRetryCount_; }
    uint32_t vvmSleepUs() const { return vvmSleepUs_; }

    // ---- TelephonyEventListener ----
    void callStatusChanged(const GndUUIDRef& identifier) override;
    void operatorStatusChanged() override;
    void wirelessTechnologyChanged() override;
    void registrationStatusChanged() override;
    void signalStrengthChanged(uint8_t bars) override;
    void transmitStateChanged(bool) override {}

    // ---- StackEventListener: nothing to do ----
    void stackWillStart() override {}
    void stackDidStart() override {}
    void stackWillStop() override {}
    void stackDidStop() override {}

    // ---- BatteryListener ----
    void batteryChanged(bool charging, uint8_t percentage) override;

    // ---- HFPAudioDeviceListener: the unit's audio devices ----
    void onStreamWillStart(HFPAudioDevice* device) override;
    void onOutputDataAvailable(HFPAudioDevice* device) override;
    void onStreamDidStop(HFPAudioDevice* device) override;
    void onVolumeChanged(HFPAudioDevice* device, float volume) override;
    void onStreamReset(HFPAudioDevice* device) override;
    void onPluginError(HFPAudioDevice* device) override;
    void requestScoRoute(HFPAudioDevice* device, int32_t dataSource, int32_t routeReason, int32_t sampleRate) override;
    void setAllowScoForTBT(HFPAudioDevice* device, bool allow) override;

    // ---- SCO audio and routing (handsfree_sco_audio.cpp) ----
    void createAudioDevice(Device* device, HandsfreeDeviceState* state);
    int32_t GetDefaultScoDelay(Device* device);
    int32_t deviceCategory(Device* device);
    void applyScoRoute(HFPAudioDevice* device, int32_t dataSource, int32_t routeReason, int32_t sampleRate);
    virtual void selectScoCodec(HandsfreeDeviceState* state, int32_t sampleRate);
    // False for an unknown data source (nothing is set).
    virtual bool selectScoDataSource(HandsfreeDeviceState* state, int32_t dataSource);
    void applyScoParameters(Device* device, int32_t codec, HandsfreeDeviceState* state);
    void routeForCall(HandsfreeDeviceState* state);
    void routeForAudioIO(HandsfreeDeviceState* state);
    void routeForVoiceCommand(HandsfreeDeviceState* state);
    void delayAudioConnection(uint16_t handle, uint32_t delayMs, uint32_t attempt);
    void tryAudioConnection(uint16_t handle, uint32_t attempt);
    bool connectAudio(uint16_t handle);
    // Deferred route change: held until the unit's link is down, at most 3 s.
    void setPendingScoRouteChange(const PendingScoRouteChange& change);
    void executePendingScoRouteChange();
    // The SCO data callbacks, on the telephony queue; `handle` is the
    // hands-free handle.
    void ScoDataBufferOverflowCB();
    void scoDataReceived(uint16_t handle, uint8_t erroneous, std::vector<uint8_t> data);
    void ScoTransportReadyCB();
    void ScoTxPacketCompletedCB(uint16_t count);
    void escoParametersReceived(uint32_t status, uint16_t handle, uint16_t scoHandle, uint8_t txInterval,
                                uint8_t retransmissionWindow, uint16_t rxPacketLength, uint16_t txPacketLength,
                                uint8_t airMode);
    // From the accessory protocols: 0 when set, 1 without state, context or
    // audio device.
    int32_t updateInEarStatus(Device* device);
    int32_t updateListenMode(Device* device);
    int32_t updateInEarEnabled(Device* device);
    int32_t updateRemoteStreamState(Device* device, int32_t value);

    // ---- Audio link requests (handsfree_audio_link.cpp) ----
    void rejectAudioRequest(HandsfreeDeviceState* state);
    void freeVoiceBuffer();
    void initiateAudioConnection(HandsfreeDeviceState* state, uint32_t delayMs, uint32_t retries, int32_t codec);
    void localClockRead(uint32_t status, uint16_t handle, uint32_t clock);
    // False when the link was kept open for the call being answered.
    bool disconnectAudio(uint16_t handle, bool keepOpenNotAllowed);

    // ---- HFPSendGateway: the send threads' view of the gateway ----
    Mutex& gatewayMutex() override { return deviceMutex_; }
    bool sendThreadForDevice(uint32_t deviceHandle, HFPSendThread** thread) override;
    BT::AudioRingBuffer* outputRingForDevice(uint32_t deviceHandle) override;
    uint32_t scoConnectionForDevice(uint32_t deviceHandle) override;
    void writeScoData(uint32_t scoConnection, const uint8_t* bytes, uint8_t length) override;
    uint32_t chipsetId() override;

    // ---- ConnectionEventListener ----
    void deviceConnected(Device* device, int32_t result) override;
    void deviceDisconnected(Device* device, int32_t result, int32_t reason) override;
    void connectionProgressChanged(bool) override {}

    // ---- PairingListener ----
    void pairingStarted(Device*) override {}
    void pairingCompleted(Device*, uint32_t) override {}
    void deviceUnpaired(Device* device, uint32_t result) override;

    // ---- DeviceEventListener ----
    void deviceChanged(Device* device) override;
    void phonebookSyncPermissionChanged(Device*) override {}

    // The battery indicator of a percentage: 100 gives 5, else p / 20 + 1.
    static uint8_t batteryIndicator(uint8_t percentage);
    // The SLC completion's retry test (the hands-free service's queue by
    // default); tests put their own.
    void setPendingRetryTest(std::function<bool(Device*)> test) { pendingRetry_ = std::move(test); }
    // The voice-trigger monitor fast connect registers units with (null:
    // the daemon's); tests put their own.
    void setVoiceTriggerMonitor(VesperInfoManager* monitor) { voiceTrigger_ = monitor; }

    // For tests: a gateway of their own (the singleton is kelpd's).
    HandsfreeAudioGateway();
    ~HandsfreeAudioGateway() override;

private:
    // One attempt of the current connect request (stack lock held).
    int32_t connectAttempt(Device* device);
    void handleAudioEvent(Device* device, const HandsfreeStackEvent& event);
    // The unit's audio device (none without a context or entry).
    HFPAudioDevice* audioDeviceOf(HandsfreeDeviceState* state) const;
    // Applies an accessory update to the unit's audio device: 0, or 1
    // without one.
    int32_t updateUnitAudio(Device* device, const std::function<void(HFPAudioDevice*)>& apply);
    void setScoEnabled(HandsfreeDeviceState* state, bool enabled);
    void createSendThread(HandsfreeDeviceState* state);
    void startSendThread(HandsfreeDeviceState* state);
    bool callNeedsAudio();
    void computeFeatures();
    // Gives the stack the service, roam, signal and battery values.
    void updateNetworkIndicators();
    void readNetworkStatus();
    void handleSlcComplete(Device* device, const HandsfreeStackEvent& event);
    // Ensures the device manager's connectability speed scenario.
    void ensureScenario(uint8_t scenario);
    bool isCorvexAudio(Device* device) const;
    // AT+CHLD=1x and 2x: release or privately consult the call of index x.
    uint8_t actOnCallByIndex(int32_t index, bool conference);
    // The page scan speed the call status update asks for.
    void updateScanScenario(const CallClassification& classification);
    // Runs `task` on the telephony queue after `delayMs` unless the gateway
    // has gone by then (tests make gateways of their own).
    void postGatewayTask(uint64_t delayMs, std::function<void(HandsfreeAudioGateway&)> task);
    uint8_t dispatch(Device* device, const HandsfreeStackEvent& event, bool* sendResult);
    void sendResult(uint16_t handle, uint8_t result);

    uint8_t connectRetryCount_ = 0;
    // An SLC time-out's retry is under way (telephony queue).
    bool retryInFlight_ = false;
    uint32_t sessionRetries_ = 0;
    HandsfreeGatewayState state_;
    bool ptsPhoneNumberHack_ = false;
    Mutex deviceMutex_;
    std::map<uint16_t, std::unique_ptr<HandsfreeDeviceState>> devices_;
    uint32_t vvmSleepUs_ = kDefaultVvmSleepUs;
    uint32_t sdpHandle_ = 0;
    // The feature words registration gives the stack.
    uint16_t registeredFeatures_ = 0;
    uint8_t registeredHoldFeatures_ = 0;
    std::function<bool(Device*)> pendingRetry_;
    VesperInfoManager* voiceTrigger_ = nullptr;
    uint32_t ringsSent_ = 0;
    struct Liveness {
        std::mutex lock;
        HandsfreeAudioGateway* gateway = nullptr;
    };
    std::shared_ptr<Liveness> liveness_;
    // Each unit's SCO parameter sets, which the device manager keeps
    // pointers to while the link lives.
    std::map<uint16_t, std::unique_ptr<ScoParameterSets>> scoParameters_;
    std::mutex traceLock_;
    std::map<Device*, uint8_t> traceCodecs_;
};

} // namespace kelp
