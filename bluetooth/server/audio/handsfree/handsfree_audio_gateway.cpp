/*
 * Runs the phone's side of the hands-free profile: it registers with the stack, connects to units
 * and retries, keeps one state object per connected handle and answers the units' commands. Stack
 * callbacks are copied on the stack's thread and moved to the telephony queue, where
 * handleStackEvent finds the device, dispatch picks the handler and sendResult sends the final
 * answer. deviceMutex_ guards the handle map and comes before the stack lock when both are held.
 * initialize must run before registerWithStack, which uses the feature words it stored. A unit's
 * state is made by trackDevice once its connection completes and is destroyed by removeDevice.
 */
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"

#include <cstdio>
#include <mutex>

#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/clients/signposts.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

constexpr uint16_t kHandsfreeUnitClass = 0x111E;
// In an SDP record this attribute lists a service's protocol layers, one sequence per layer;
// findRfcommChannel searches it for the RFCOMM layer and its channel number.
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint16_t kRfcommUuid = 0x0003;
// mapStatus takes one of these two bases: this one for the result given to connectionCompleted,
// the next for recognising a time-out. kTimeoutClass is compared with a status mapped on
// kServiceEventBase, so those two values belong together.
constexpr int32_t kConnectionResultBase = 20000;
constexpr int32_t kServiceEventBase = 10000;
constexpr int32_t kTimeoutClass = 307;
// A marker rather than an error number: sendResult turns it into a plain OK, while any other value
// a handler returns, 0 included, goes out as a CME error with that number.
constexpr uint8_t kResultOk = 255;
constexpr uint8_t kResultNotSupported = 4;
constexpr int kCorvexAudioFeature = 12;

// The gateway's SDP record carries one attribute of ours: the service name.
ZB_SDPDB_ATTRIBUTE gServiceName[1];

std::string addressText(const std::array<uint8_t, 6>& a) {
    // Six pairs of hex digits, five colons and the closing zero make exactly 18 characters, as in
    // "00:1B:DC:0F:00:41".
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}

// An all-zero address counts as no address at all: handleStackEvent refuses a link event that
// carries one instead of looking up a device for it.
bool isZeroAddress(const std::array<uint8_t, 6>& a) {
    for (uint8_t b : a)
        if (b != 0) return false;
    return true;
}

// The stack's callbacks (stack thread, stack lock held): copy and queue.
void HandsfreeAGEventCallback(const ZB_HANDSFREE_EVENT* event) {
    if (event == nullptr) return;
    // The stack's event holds pointers to its address and text. fromStack copies what they point
    // to, so the queued task does not depend on the stack's memory after this callback returns.
    HandsfreeStackEvent copy = HandsfreeStackEvent::fromStack(*event);
    GetTelephonyQueue()->async([copy] { HandsfreeAudioGateway::instance()->handleStackEvent(copy); });
}

// Takes the commands the stack hands on as vendor commands, copies name, form and parameters and
// queues them. A command without a name is refused here, before anything is queued. Returning
// ZB_OK means just that the command was taken; its answer follows from handlePhoneAccessCommand.
ZB_STATUS HandsfreeAGVendorCallback(uint16_t handle, ZB_AT_Command* command) {
    if (command == nullptr || command->name == nullptr) return ZB_AT_ERROR;
    HandsfreePhoneAccessCommand copy;
    copy.handle = handle;
    copy.name = command->name;
    copy.form = command->form;
    while (const char* p = ZB_AT_GetNextParam(command, &command->cursor, nullptr)) copy.parameters.emplace_back(p);
    GetTelephonyQueue()->async([copy] { HandsfreeAudioGateway::instance()->handlePhoneAccessCommand(copy); });
    return ZB_OK; // answered later, from the telephony queue
}

// Receives the outcome of the scenario change that ensureScenario requests. Nothing waits for it,
// so a failure is logged and the scenario is not asked for again here.
void pageScanConnectivityCB(ZB_STATUS status, uint8_t) {
    if (status != ZB_OK) kLog.error("_pageScanConnectivityCB failed with status %{bluetooth:ZB_STATUS}u", status);
}

// Zero stays zero whatever the base, so success can be tested the same way before and after
// mapping; just failures go through MapStackStatus.
int32_t mapStatus(uint32_t status, int32_t base) { return status == 0 ? 0 : MapStackStatus(ZB_STATUS(status), base); }

} // namespace

// Makes a self-contained copy of a stack event. The kind decides which view of arg1 is meaningful
// (address, text or a pair of values), so each case reads just the view that belongs to it;
// reading another would take a number for a pointer or the reverse.
HandsfreeStackEvent HandsfreeStackEvent::fromStack(const ZB_HANDSFREE_EVENT& e) {
    HandsfreeStackEvent out;
    out.kind = e.event;
    out.handle = e.handle;
    switch (e.event) {
    case ZB_HFAG_EVENT_CONNECT_REQUEST:
    case ZB_HFAG_EVENT_CONNECTED:
        if (e.arg1.address != nullptr) {
            out.hasAddress = true;
            std::copy(e.arg1.address, e.arg1.address + 6, out.address.begin());
        }
        // Set even when no address came with the event: handleSlcComplete needs the status to tell
        // success from failure.
        out.status = e.arg2.status;
        break;
    case ZB_HFAG_EVENT_DISCONNECTED:
        // The link layer reports the reason in the first value.
        out.status = e.arg1.values.first;
        break;
    case ZB_HFAG_EVENT_DIAL:
        // A missing number leaves the text empty, so the dial handler sees a null pointer and an
        // empty string as the same thing.
        if (e.arg1.text != nullptr) out.text = e.arg1.text;
        break;
    case ZB_HFAG_EVENT_AUDIO_CONNECTED:
        out.status = e.arg2.status;
        out.first = e.arg1.values.first;
        out.second = e.arg1.values.second;
        break;
    case ZB_HFAG_EVENT_DATA:
        // Only between the stack's layers; its buffer is not ours to keep.
        break;
    // Kinds without a case of their own carry plain numbers, which dispatch reads as first and
    // second, such as the on/off value of call waiting.
    default:
        out.first = e.arg1.values.first;
        out.second = e.arg1.values.second;
        out.status = e.arg2.status;
        break;
    }
    return out;
}

// Created on first use and not deleted, so tasks still queued while the process ends can reach it.
// The language makes the first call safe to race with others.
HandsfreeAudioGateway* HandsfreeAudioGateway::instance() {
    static HandsfreeAudioGateway* gateway = new HandsfreeAudioGateway();
    return gateway;
}

HandsfreeAudioGateway::HandsfreeAudioGateway()
    : Profile(kProfileKindHandsfreeGateway), liveness_(std::make_shared<Liveness>()) {
    // Gives delayed tasks a way to find out whether the gateway still exists: the shared Liveness
    // object outlives it, and its pointer is cleared in the destructor.
    liveness_->gateway = this;
    bool hack = false;
    // Both tests are needed: the return value says whether the setting exists, and hack says
    // whether it is switched on.
    if (DebugSettings::instance()->getBool("PTS", "PhoneNumberHack", &hack) && hack) {
        ptsPhoneNumberHack_ = true;
        kLog.notice("PTS phone number hack enabled");
    }
    // Decides in handleSlcComplete whether a timed-out connection is tried again. It is a
    // replaceable function so that a gateway can run without asking HandsfreeService.
    pendingRetry_ = [](Device* device) { return HandsfreeService::instance()->isPendingRetry(device); };
}

HandsfreeAudioGateway::~HandsfreeAudioGateway() {
    // A delayed task that is running holds the lock: it finishes first.
    std::lock_guard<std::mutex> guard(liveness_->lock);
    // Must be cleared under the lock: a task that takes the lock afterwards finds null and can
    // leave the gateway alone.
    liveness_->gateway = nullptr;
}

// ---- Lookups ----

HandsfreeDeviceState* HandsfreeAudioGateway::deviceStateForHandle(uint16_t handle) {
    // The mutex is let go on return, yet the pointer refers to an object that removeDevice
    // destroys. A caller has to hold deviceMutex_ itself for as long as it uses the result; taking
    // it again here is fine, as the mutex may be held more than once by a thread.
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) {
        kLog.notice("Unable to find device state for HFP handle %d", int(handle));
        return nullptr;
    }
    return it->second.get();
}

// Searches by device instead of by handle, so it walks the whole map. Unlike the lookup by handle
// it logs nothing when the unit is not tracked; the result has the same lifetime rule.
HandsfreeDeviceState* HandsfreeAudioGateway::deviceStateForDevice(Device* device) {
    MutexGuard guard(deviceMutex_);
    for (auto& [handle, state] : devices_)
        if (state->device() == device) return state.get();
    return nullptr;
}

// Finds the unit that owns an audio device by looking through each unit's audio context. Units
// without a context, such as those with SCO disabled, are passed over.
HandsfreeDeviceState* HandsfreeAudioGateway::deviceStateForAudioDevice(HFPAudioDevice* audioDevice) {
    MutexGuard guard(deviceMutex_);
    for (auto& [handle, state] : devices_) {
        HFPAudioContext* context = state->audioContext();
        if (context == nullptr) continue;
        for (const HFPAudioContext::Entry& entry : context->entries) {
            // The used entries come first; a zero handle marks the end of them, so the rest of the
            // array is not looked at.
            if (entry.handle == 0) break;
            if (entry.device == audioDevice) return state.get();
        }
    }
    return nullptr;
}

// Returns 0 when no tracked unit has this address, so 0 serves as "no handle" for callers
// throughout the gateway.
uint16_t HandsfreeAudioGateway::handleForAddress(const std::array<uint8_t, 6>& address) {
    MutexGuard guard(deviceMutex_);
    for (auto& [handle, state] : devices_)
        if (state->address() == address) return handle;
    return 0;
}

uint16_t HandsfreeAudioGateway::handleForDevice(Device* device) {
    HandsfreeDeviceState* state = deviceStateForDevice(device);
    return state != nullptr ? state->handle() : 0;
}

// Null means the handle is not tracked. handleStackEvent relies on this to tell a unit whose
// connection is complete from one that is still connecting.
Device* HandsfreeAudioGateway::deviceForHandle(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second->device();
}

std::string HandsfreeAudioGateway::audioSourceIdentifier(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(handle);
    // An untracked handle gives the literal text "null" and not an empty string, so callers cannot
    // test for emptiness to detect it.
    if (it == devices_.end()) return "null";
    return addressText(it->second->address()) + "-tsco";
}

// Maps a percentage to 1 to 5 in steps of twenty: 0 to 19 gives 1, 20 gives 2, 80 to 99 gives 5.
// The separate case for 100 is needed because 100 / 20 + 1 would be 6, above the top of the scale.
uint8_t HandsfreeAudioGateway::batteryIndicator(uint8_t percentage) {
    return percentage >= 100 ? 5 : uint8_t(percentage / 20 + 1);
}

// ---- Life cycle ----

int32_t HandsfreeAudioGateway::initialize() {
    int32_t sleep = 0;
    // The setting counts when it is present and not negative; the sign test also keeps the cast to
    // an unsigned value from turning -1 into a huge pause.
    vvmSleepUs_ = DebugSettings::instance()->getInt("Handsfree", "VVMSleep", &sleep) && sleep >= 0 ? uint32_t(sleep)
                                                                                                   : kDefaultVvmSleepUs;
    StackManager::instance()->addStackEventListener(this);
    if (SystemMonitor* monitor = SystemSettings::instance()) monitor->batteryListeners.add(this);
    // Runs on the telephony queue and waits for it, so the features, network state and current
    // calls are in place before initialize goes on to add the device, connection and pairing
    // listeners.
    GetTelephonyQueue()->sync([this] {
        TelephonyMonitor::instance()->addListener(this);
        computeFeatures();
        readNetworkStatus();
        MutexGuard guard(deviceMutex_);
        // Copies kept apart from state_ for registerWithStack, which runs under the stack lock and
        // therefore must not take deviceMutex_ to read them. A later change to state_ does not
        // reach these copies.
        registeredFeatures_ = state_.agFeatures();
        registeredHoldFeatures_ = state_.holdFeatures();
        CallList calls;
        if (TelephonyMonitor::instance()->getCurrentCalls(&calls) != 0) kLog.error("getCurrentCalls failed");
        else state_.setCalls(calls);
    });
    DeviceManager::instance()->addListener(static_cast<DeviceEventListener*>(this));
    ConnectionManager::instance()->addListener(this);
    PairingManager::instance()->addListener(this);
    return 0;
}

// Starts from the fixed feature set and adds the bits the platform and the telephony side support
// at this moment. The capabilities are asked before the mutex is taken; it covers just the two
// stores.
void HandsfreeAudioGateway::computeFeatures() {
    PlatformCapabilities* platform = PlatformCapabilities::instance();
    uint16_t features = kFeatures;
    if (platform->supportsVoiceRecognition()) features |= ZB_HFAG_FEATURE_VOICE_RECOGNITION;
    if (platform->supportsInBandRingtone()) features |= ZB_HFAG_FEATURE_INBAND_RING;
    if (TelephonyMonitor::instance()->supports3WC()) features |= ZB_HFAG_FEATURE_ENHANCED_CONTROL;
    MutexGuard guard(deviceMutex_);
    state_.setAgFeatures(features);
    state_.setHoldFeatures(kHoldFeatures);
}

void HandsfreeAudioGateway::readNetworkStatus() {
    TelephonyMonitor* monitor = TelephonyMonitor::instance();
    // Held across all the reads, so no other holder of the mutex sees a mix of old and new network
    // values. Each query stands alone: one that fails leaves its part of state_ unchanged and the
    // next is still made.
    MutexGuard guard(deviceMutex_);
    OperatorStatus status;
    if (monitor->getOperatorStatus(&status) == 0) state_.setOperator(status.mode, status.name);
    else kLog.error("getOperatorStatus failed");
    if (BDRegistrationStatusRef registration = monitor->getRegistrationStatus())
        state_.setRegistrationStatus(std::move(registration));
    else kLog.error("getRegistrationStatus failed");
    int32_t bars = 0;
    // Bars are forced into 0 to 5 before the narrowing cast: -1 becomes 0 and 7 becomes 5, where a
    // bare cast would turn -1 into 255.
    if (monitor->getSignalStrength(&bars, 0) == 0) state_.setSignalLevel(uint8_t(bars < 0 ? 0 : bars > 5 ? 5 : bars));
    else kLog.error("getSignalStrength failed");
    bool charging = false;
    uint8_t percentage = 0;
    if (SystemMonitor* system = SystemSettings::instance(); system && system->getBatteryState(charging, percentage) == 0)
        state_.setBatteryLevel(batteryIndicator(percentage));
}

int32_t HandsfreeAudioGateway::registerWithStack() {
    DebugSettings* debug = DebugSettings::instance();
    const bool internal = debug->isInternalBuild();
    // CVSD is offered in every case; the wider codecs are added to it when the checks below allow
    // them.
    uint32_t codecs = ZB_HFAG_CODEC_CVSD;
    bool disableWbs = false;
    // mSBC is on by default where the controller can do it, and the switch that turns it off is
    // honoured on internal builds alone.
    if (ControllerSupportsWideBandSpeech()) {
        if (internal && debug->getBool("HFP", "DisableWBS", &disableWbs) && disableWbs)
            kLog.notice("WBS / mSBC for HFP disabled by defaults write");
        else codecs |= ZB_HFAG_CODEC_MSBC;
    }
    bool enableUwbs = false;
    // The third codec works the other way round from mSBC: it stays off unless an internal build
    // sets EnableUWBS to true and both chipset and platform support it. On other builds uwbsSet is
    // false whatever the setting says.
    const bool uwbsSet = internal && debug->getBool("HFP", "EnableUWBS", &enableUwbs);
    if (!uwbsSet) kLog.notice("UWBS / AAC-ELD for HFP disabled by defaults write");
    else if (enableUwbs && ChipsetUwbsEnabled() && PlatformCapabilities::instance()->supportsUltraWideBandSpeech())
        codecs |= ZB_HFAG_CODEC_THIRD;

    // The stack lock is held here: the gateway mutex, which comes first,
    // is not taken. The words were computed by initialize().
    const uint16_t features = registeredFeatures_;
    const uint8_t holdFeatures = registeredHoldFeatures_;
    gServiceName[0] = {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Handsfree Gateway")};
    const ZB_HANDSFREE_SDP_ATTRIBUTES attributes = {gServiceName, 1};
    ZB_STATUS status = ZB_HandsfreeAG_Register(&attributes, &sdpHandle_, features, codecs, HandsfreeAGEventCallback, 0);
    if (status != ZB_OK) {
        kLog.error("Handsfree AG registration failed with result %{bluetooth:ZB_STATUS}u", status);
        // A stack that is already registered is accepted, and the steps below still run, so the
        // hold options, time-out and vendor callback are set again.
        if (status != ZB_STATUS_ALREADY_INITIALIZED) return 1;
    }
    ZB_HandsfreeAG_SetCallHoldOptions(holdFeatures);
    // "Handsfree" / "SLCTimeout" in milliseconds (tests shorten it), else the stack's 60 s.
    ZB_HandsfreeAG_SetSlcTimeout(debug->timeoutTicks("Handsfree", "SLCTimeout"));
    status = ZB_HandsfreeAG_RegisterVendorCommandCallback(HandsfreeAGVendorCallback, 0);
    if (status != ZB_OK) {
        kLog.error("Handsfree AG vendor callback registration failed with result %{bluetooth:ZB_STATUS}u", status);
        // Undoes the registration above, so that a failure does not leave the gateway half
        // registered, receiving events but no phone-access commands.
        ZB_HandsfreeAG_Deregister();
        return 1;
    }
    // The indicator values are the gateway's: they are given to the stack
    // from the telephony queue, in the gateway's lock order.
    GetTelephonyQueue()->async([this] { updateNetworkIndicators(); });
    // The units are shown the calls the phone already has.
    postGatewayTask(0, [](HandsfreeAudioGateway& g) { g.updateCallStatus(g.state_.calls(), VirtualCallIdentifier()); });
    return 0;
}

int32_t HandsfreeAudioGateway::deregisterFromStack() {
    const ZB_STATUS status = ZB_HandsfreeAG_Deregister();
    if (status != ZB_OK) {
        kLog.error("Handsfree AG deregistration failed with result %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    return 0;
}

// Takes back the listeners that initialize added. Removing the telephony listener is done on its
// own queue and waited for, so no telephony work queued before it is still outstanding when
// cleanup moves on. The stack registration is separate and is ended by deregisterFromStack.
int32_t HandsfreeAudioGateway::cleanup() {
    GetTelephonyQueue()->sync([this] { TelephonyMonitor::instance()->removeListener(this); });
    if (SystemMonitor* monitor = SystemSettings::instance()) monitor->batteryListeners.remove(this);
    StackManager::instance()->removeStackEventListener(this);
    DeviceManager::instance()->removeListener(static_cast<DeviceEventListener*>(this));
    ConnectionManager::instance()->removeListener(this);
    PairingManager::instance()->removeListener(this);
    return 0;
}

// ---- Connections ----

int32_t HandsfreeAudioGateway::findRfcommChannel(Device* device) {
    // Returns the RFCOMM server channel from the unit's SDP record, or -1 if there is no device,
    // no record or no matching element. The number is passed on as found; connectAttempt checks
    // its range.
    if (device == nullptr) return -1;
    std::vector<ZB_DataElement> elements;
    int32_t channel = -1;
    if (device->getSdpAttributeUuids(BT_DataElement_Uuid16(kHandsfreeUnitClass), kProtocolDescriptorList, &elements)) {
        const ZB_DataElement rfcomm = BT_DataElement_Uuid16(kRfcommUuid);
        for (ZB_DataElement& element : elements) {
            // A match is a two-element sequence: the RFCOMM UUID, then an unsigned integer of at
            // most four bytes. The type and null checks must come before the reads they protect,
            // since the record comes from the remote unit. For {RFCOMM, 7} the result is 7; a
            // one-element L2CAP entry is skipped. The first match wins.
            if (channel == -1 && element.type == ZB_DATAELEM_SEQ && element.size == 2 &&
                element.value.elements != nullptr && element.value.elements[0].type == ZB_DATAELEM_UUID &&
                BT_DataElement_UuidEqual(&element.value.elements[0], &rfcomm) &&
                element.value.elements[1].type == ZB_DATAELEM_UINT && element.value.elements[1].size <= 4)
                channel = int32_t(element.value.elements[1].value.u32);
            // Each element is freed, matched or not. That is why the loop tests channel == -1
            // instead of stopping at the first match.
            BT_DataElement_Free(&element);
        }
    }
    if (channel == -1)
        kLog.error("Could not find valid RFCOMM channel in SDP record of device %{private}s", DescribeDevice(device));
    return channel;
}

// The entry for a new connection request: it resets the retry count. The retries in
// handleSlcComplete call connectAttempt directly, so that they keep using up the same allowance.
int32_t HandsfreeAudioGateway::connectDevice(Device* device) {
    connectRetryCount_ = 0;
    return connectAttempt(device);
}

int32_t HandsfreeAudioGateway::connectAttempt(Device* device) {
    kLog.notice("Attempting to connect handsfree to device %{private}s", DescribeDevice(device));
    // Counts attempts since connectDevice, the first included: that one finds 0 and leaves 1.
    // Without this limit a unit that times out every time would be retried for as long as
    // pendingRetry_ agrees.
    if (connectRetryCount_ >= kMaxConnectRetries) {
        kLog.error("Can't connect to device %{private}s as it would exceed the maximum number of retries (%d)",
                   DescribeDevice(device), int(kMaxConnectRetries));
        return kServiceConnectionEnded;
    }
    ++connectRetryCount_;
    const int32_t channel = findRfcommChannel(device);
    // Also the way out for a null device, for which findRfcommChannel gives -1; the address is
    // read further down, once this has been ruled out.
    if (channel == -1) return 1;
    // A server channel is 1 to 30; anything else in a record is not one.
    if (channel < 1 || channel > 30) return 1;
    const ZB_STATUS status = ZB_HandsfreeAG_Connect(device->getAddress().data(), uint8_t(channel));
    // Success here means that the attempt has started. How it ended arrives later as a
    // ZB_HFAG_EVENT_CONNECTED event.
    if (status == ZB_OK) return 0;
    kLog.error("Failed to connect handsfree profile on channel %d with result %{bluetooth:ZB_STATUS}u", int(channel),
               status);
    return kServiceConnectionEnded;
}

int32_t HandsfreeAudioGateway::disconnectDevice(Device* device) {
    if (device == nullptr) return kServiceDeviceNotConnected;
    // The address is copied before queuing, so the task needs no device pointer when it runs. The
    // 0 returned says the request was queued; a failure in the stack shows up in the log.
    const std::array<uint8_t, 6> address = device->getAddress();
    GetTelephonyQueue()->async([this, address] { disconnectAddress(address); });
    return 0;
}

void HandsfreeAudioGateway::disconnectAddress(const std::array<uint8_t, 6>& address) {
    // Gateway mutex first, then the stack lock. Taking them the other way round could deadlock
    // against the other paths that hold both.
    MutexGuard guard(deviceMutex_);
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_Disconnect(handleForAddress(address));
    if (status != ZB_OK)
        kLog.error("Failed to disconnect handsfree profile from addr %{private,bluetooth:BD_ADDR}.6P with result "
                   "%{bluetooth:ZB_STATUS}u",
                   addressText(address), status);
}

// ---- Stack events ----

void HandsfreeAudioGateway::sendResult(uint16_t handle, uint8_t result) {
    StackLockGuard stack;
    // Example: 255 sends OK, by way of SendError with ZB_OK, and kResultNotSupported sends CME
    // error 4.
    const ZB_STATUS status = result == kResultOk ? ZB_HandsfreeAG_SendError(handle, ZB_OK)
                                                 : ZB_HandsfreeAG_SendResultCode(handle, ZB_AT_CME_ERROR, result);
    if (status != ZB_OK) kLog.error("Failed to send extended result code - %{bluetooth:ZB_STATUS}u", status);
}

// Entry point for queued stack events. The mutex is held from the lookup to the final answer, so
// the unit cannot be removed by another thread while its event is handled. Handlers called from
// here may lock it again.
void HandsfreeAudioGateway::handleStackEvent(const HandsfreeStackEvent& event) {
    MutexGuard guard(deviceMutex_);
    Device* device = deviceForHandle(event.handle);
    const bool linkEvent = event.kind == ZB_HFAG_EVENT_CONNECT_REQUEST || event.kind == ZB_HFAG_EVENT_CONNECTED;
    if (device == nullptr) {
        // Commands need a tracked unit. One that comes before the connection is complete gets an
        // error at once, because the unit would otherwise wait for an answer.
        if (!linkEvent) {
            kLog.error("Received command from handle %d before the device was connected. Looks like the device is "
                       "sending commands before SLC is complete....",
                       int(event.handle));
            StackLockGuard stack;
            ZB_HandsfreeAG_SendError(event.handle, ZB_AT_ERROR);
            return;
        }
        if (event.kind == ZB_HFAG_EVENT_CONNECTED && !event.hasAddress) {
            kLog.error("Received SLC connect complete event for unknown device");
            return;
        }
        // Reached by connect requests without an address and by either link event with an all-zero
        // one. Without a usable address there is no device to tie the handle to.
        if (!event.hasAddress || isZeroAddress(event.address)) {
            kLog.error("Unexpected event without a valid handle or a valid address... Event is %d", int(event.kind));
            StackLockGuard stack;
            ZB_HandsfreeAG_SendError(event.handle, ZB_AT_ERROR);
            return;
        }
        device = DeviceManager::instance()->getDevice(event.address, true);
        if (device == nullptr) return;
    }
    // Handlers leave this true when the unit waits for a final result. Link, audio and
    // failed-response events are not commands, so dispatch clears it for them and its return value
    // is then ignored.
    bool sendFinal = true;
    const uint8_t result = dispatch(device, event, &sendFinal);
    if (sendFinal) sendResult(event.handle, result);
}

// Chooses the handler by event kind and returns the result code for the unit: kResultOk or a CME
// error number. It is called with deviceMutex_ held, so the cases that need the stack lock take it
// second.
uint8_t HandsfreeAudioGateway::dispatch(Device* device, const HandsfreeStackEvent& event, bool* sendFinal) {
    const std::string who = DescribeDevice(device);
    switch (event.kind) {
    case ZB_HFAG_EVENT_CONNECT_REQUEST: {
        *sendFinal = false;
        StackLockGuard stack;
        const bool accept = canAcceptIncoming(device);
        kLog.notice("Received incoming handsfree connection request for device %{private}s - %{public}s request", who,
                    accept ? "accepting" : "denying");
        // A refusal has to be told to the stack as well, with 0, since the unit's request stays
        // open until it is answered one way or the other.
        const ZB_STATUS status = ZB_HandsfreeAG_AcceptConnection(event.handle, accept ? 1 : 0);
        if (status != ZB_OK)
            kLog.error("Failed to %{public}s connection with result %{bluetooth:ZB_STATUS}u", accept ? "accept" : "deny",
                       status);
        if (accept) connectionStarted(device, true);
        return 0;
    }
    case ZB_HFAG_EVENT_CONNECTED:
        *sendFinal = false;
        handleSlcComplete(device, event);
        return 0;
    case ZB_HFAG_EVENT_DISCONNECTED:
        *sendFinal = false;
        // Either side closing the link is the normal end and is logged as a notice; other reasons
        // are logged as errors. The handling afterwards is the same.
        if (event.status == ZB_RFCOMM_LOCAL_DEVICE_DISCONNECTED || event.status == ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED)
            kLog.notice("Received handsfree disconnection event for device %{private}s", who);
        else
            kLog.error("Received handsfree disconnection event for device %{private}s with result "
                       "%{bluetooth:ZB_STATUS}u",
                       who, event.status);
        handleDisconnection(event.handle, event.status);
        return 0;
    case ZB_HFAG_EVENT_AUDIO_REQUEST:
    case ZB_HFAG_EVENT_CODEC_CONNECTION:
    case ZB_HFAG_EVENT_AUDIO_CONNECTED:
    case ZB_HFAG_EVENT_AUDIO_DISCONNECTED:
    case ZB_HFAG_EVENT_MICROPHONE_GAIN:
    case ZB_HFAG_EVENT_SPEAKER_GAIN:
    case ZB_HFAG_EVENT_CODEC_CONFIRMED:
    case ZB_HFAG_EVENT_AVAILABLE_CODECS:
        *sendFinal = false;
        handleAudioEvent(device, event);
        return 0;
    case ZB_HFAG_EVENT_VOICE_RECOGNITION:
        kLog.notice("Received voice recognition event from device %{private}s", who);
        SignpostEvent(3);
        return handleVoiceRecognition(event.handle, event.first != 0);
    case ZB_HFAG_EVENT_VOICE_TAG_NUMBER: {
        kLog.notice("Received unsupported handsfree event (voice tag retrieval) from device %{private}s", who);
        StackLockGuard stack;
        // No voice tag numbers are offered: a null input tells the unit there is none, and OK ends
        // the command.
        const ZB_STATUS status = ZB_HandsfreeAG_SendInput(event.handle, nullptr);
        if (status == ZB_OK) return kResultOk;
        kLog.error("ZB_HandsfreeAG_SendInput failed %{bluetooth:ZB_STATUS}u", status);
        return 0;
    }
    case ZB_HFAG_EVENT_NREC_OFF:
        kLog.notice("Received EC/NR disable event from device %{private}s", who);
        return disableEchoCancellation(event.handle);
    case ZB_HFAG_EVENT_CALL_WAITING: {
        const bool enable = event.first != 0;
        kLog.notice("Received call waiting %{public}s event from device %{private}s", enable ? "enable" : "disable", who);
        return setCallWaitingNotification(event.handle, enable);
    }
    // Here first is the status and second the response that could not be sent. The unit may now be
    // waiting for an answer that will not come, so the link is dropped instead of going on out of
    // step.
    case ZB_HFAG_EVENT_RESPONSE_FAILED: {
        *sendFinal = false;
        kLog.error("Received response error %{bluetooth:ZB_STATUS}u while sending response %d - disconnecting "
                   "immediately",
                   event.first, int(event.second));
        StackLockGuard stack;
        ZB_HandsfreeAG_Disconnect(event.handle);
        return 0;
    }
    case ZB_HFAG_EVENT_ANSWER:
    case ZB_HFAG_EVENT_HANG_UP:
    case ZB_HFAG_EVENT_CALL_HOLD:
    case ZB_HFAG_EVENT_LIST_CALLS:
        return handleCallControlEvent(event);
    case ZB_HFAG_EVENT_DIAL:
    case ZB_HFAG_EVENT_DIAL_MEMORY:
    case ZB_HFAG_EVENT_REDIAL:
    case ZB_HFAG_EVENT_DTMF:
        return handleDialingEvent(event);
    case ZB_HFAG_EVENT_OPERATOR:
        kLog.notice("Received network operator request event from device %{private}s", who);
        return sendNetworkOperator(event.handle);
    case ZB_HFAG_EVENT_SUBSCRIBER_NUMBER:
        kLog.notice("Received subscriber number request event from device %{private}s", who);
        return sendSubscriberNumber(event.handle);
    case ZB_HFAG_EVENT_HF_INDICATOR:
        kLog.notice("Received HF indicator event from device %{private}s", who);
        return handleHfIndicator(event.handle, event.first, event.second);
    case ZB_HFAG_EVENT_RESPONSE_HOLD_QUERY:
        kLog.notice("Received unsupported handsfree event (response and hold query) from device %{private}s", who);
        return kResultNotSupported;
    case ZB_HFAG_EVENT_RESPONSE_HOLD:
        kLog.notice("Received unsupported handsfree event (response and hold) from device %{private}s", who);
        return kResultNotSupported;
    default:
        kLog.notice("Received unsupported handsfree event (%d) from device %{private}s", int(event.kind), who);
        return kResultNotSupported;
    }
}

// Ends a connection attempt in one of three ways: another try after meeting a closing link,
// another try after a time-out, or a result reported to connectionCompleted. The first two return
// early, so the attempt stays open for its requester until a retry settles it.
void HandsfreeAudioGateway::handleSlcComplete(Device* device, const HandsfreeStackEvent& event) {
    const uint32_t s = event.status;
    // The flag is read and cleared at once, so it describes just the attempt that ended now; each
    // path that starts another retry sets it again.
    const bool afterTimeout = retryInFlight_;
    retryInFlight_ = false;
    // The retry met what the timed-out attempt is still taking down, its
    // RFCOMM session or, on a slow link, the ACL link under it: it never
    // reached the unit. It is made again, without counting, once that has
    // had time to go.
    const bool metClosingLink = s == ZB_RFCOMM_SESSION_SHUTDOWN || s == ZB_DEVMGR_POLICY_ACL_DISCONNECTED;
    if (afterTimeout && metClosingLink && sessionRetries_ < kMaxSessionRetries) {
        ++sessionRetries_;
        kLog.notice("Retry to device %{private}s met the closing %{public}s - trying again shortly",
                    DescribeDevice(device), s == ZB_RFCOMM_SESSION_SHUTDOWN ? "RFCOMM session" : "ACL link");
        // The wait gives the old session time to close. Locks are taken afresh in the task,
        // gateway mutex first, since those held by the caller are gone by the time it runs.
        GetTelephonyQueue()->asyncAfter(kSessionRetryDelayMs, [this, device, event] {
            MutexGuard guard(deviceMutex_);
            int32_t result;
            {
                StackLockGuard stack;
                // Cancels the increment connectAttempt is about to make: a count of 2 goes to 1
                // and back to 2. This kind of retry is limited by sessionRetries_ instead.
                if (connectRetryCount_ > 0) --connectRetryCount_;
                result = connectAttempt(device);
            }
            if (result == 0) {
                // Marks the new attempt as a retry, so that meeting the closing link once more is
                // recognised and can be waited out again, up to kMaxSessionRetries.
                retryInFlight_ = true;
                return;
            }
            StackLockGuard stack;
            // The new attempt could not start, so no stack event will follow for it. The requester
            // must be told here or it would wait for ever.
            connectionCompleted(device, result);
        });
        return;
    }
    if (mapStatus(s, kServiceEventBase) == kTimeoutClass) {
        if (pendingRetry_ && pendingRetry_(device)) {
            kLog.notice("SLC connection to device %{private}s timed out - trying connection again",
                        DescribeDevice(device));
            StackLockGuard stack;
            // Each retry after a time-out starts with a full allowance of closing-link retries, as
            // it has a newly closing attempt to get past.
            sessionRetries_ = 0;
            // If the retry cannot start, control falls through and the original time-out is
            // reported below as an ordinary failure.
            if (connectAttempt(device) == 0) {
                retryInFlight_ = true;
                return;
            }
        } else {
            kLog.notice("Can't connect to device %{private}s as it is not pending a retry", DescribeDevice(device));
        }
    }
    if (s == 0) {
        kLog.notice("Received SLC connection complete event for device %{private}s", DescribeDevice(device));
        // Tracking comes before connectionCompleted, so whoever is told of the connection can
        // already find the unit by handle.
        trackDevice(device, event.handle);
    } else {
        kLog.error("Received SLC connection failure event for device %{private}s with result %{bluetooth:ZB_STATUS}u",
                   DescribeDevice(device), s);
    }
    {
        StackLockGuard stack;
        connectionCompleted(device, mapStatus(s, kConnectionResultBase));
    }
    // The first unit to connect while a call rings hears RING at once.
    if (s == 0 && getConnectedCount() == 1) {
        MutexGuard guard(deviceMutex_);
        // The ring is sent from a task, and the profile state is checked again there because the
        // profile may have stopped in the meantime.
        if (state_.ringType() == 1) postGatewayTask(0, [](HandsfreeAudioGateway& g) {
            if (g.getState() == kProfileStarted) g.sendRing();
        });
    }
}

// Builds the state of a newly connected unit: quirks first, then the features the unit reported,
// then its audio device. deviceMutex_ is held throughout, so others who take it do not see the
// unit half set up. A handle already in use keeps its present state and the new device is not
// tracked.
void HandsfreeAudioGateway::trackDevice(Device* device, uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Now tracking handle %d for device %{private}s", int(handle), DescribeDevice(device));
    if (devices_.count(handle) != 0) {
        kLog.error("This device handle is already in use.");
        return;
    }
    auto state = std::make_unique<HandsfreeDeviceState>(device, handle, device->getAddress());
    HandsfreeDeviceState* unit = state.get();
    devices_.emplace(handle, std::move(state));
    {
        // A separate small lock guards this map, so that traceCodec can be answered without
        // waiting for deviceMutex_.
        std::lock_guard<std::mutex> trace(traceLock_);
        traceCodecs_[device] = uint8_t(unit->codec());
    }
    DeviceDatabaseEntry entry;
    if (device->getDeviceDatabaseEntry(&entry)) {
        // The thresholds are switched on while such a unit is connected; handleDisconnection
        // switches them off under the same quirk.
        if (entry.quirk10)
            if (BluetoothController* controller = BluetoothController::instance())
                controller->setRssiThresholds(true, false);
        // This has to be read before the end of the method, where a unit with SCO disabled gets no
        // audio device.
        if (entry.quirk18) {
            kLog.notice("device (%s) is set to disable sco!", DescribeDevice(device));
            unit->setScoDisabled(true);
        }
    }
    uint16_t features;
    {
        StackLockGuard stack;
        // Asked for once and kept as flags on the unit. The stack lock covers this call alone.
        features = ZB_HandsfreeAG_GetRemoteFeatures(handle);
    }
    kLog.notice("Remote BRSF has feature bits %x", unsigned(features));
    if (features & ZB_HF_FEATURE_REMOTE_VOLUME) unit->setRemoteVolumeControl(true);
    if (features & ZB_HF_FEATURE_THREE_WAY) unit->setThreeWayCalling(true);
    if (features & 0x20) unit->setEnhancedCallStatus(true);
    // Three parties must agree: the unit's feature bit, the chipset and the platform. The mSBC
    // test below likewise joins the unit's bit with the controller's ability.
    if ((features & ZB_HF_FEATURE_THIRD_CODEC_COMMON) && ChipsetUwbsEnabled() &&
        PlatformCapabilities::instance()->supportsUltraWideBandSpeech()) {
        kLog.notice("Local and remote device supports UWBS");
        unit->setUwbsSupported(true);
    }
    if ((features & ZB_HF_FEATURE_MSBC_COMMON) && ControllerSupportsWideBandSpeech()) {
        kLog.notice("Local and remote device supports WBS");
        unit->setWbsSupported(true);
    }
    if (features & 0x08) unit->setVoiceRecognitionSupported(true);
    if (!unit->scoDisabled()) createAudioDevice(device, unit);
}

// Takes a unit down after its link has ended, then reports it. Everything runs under one hold of
// the mutex, so the check for the last unit sees the map just as this removal left it.
void HandsfreeAudioGateway::handleDisconnection(uint16_t handle, uint32_t status) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Handsfree device handle %d disconnected with status %{bluetooth:ZB_STATUS}u", int(handle), status);
    // Looked up before removeDevice erases the handle; afterwards the device could no longer be
    // found from it, and the steps below need it.
    Device* device = deviceForHandle(handle);
    removeDevice(device, handle);
    ClearSelectedCharacterSet(device);
    if (device != nullptr) VesperInfoManager::instance()->removeDevice(device);
    if (device != nullptr) {
        DeviceDatabaseEntry entry;
        if (device->getDeviceDatabaseEntry(&entry) && entry.quirk10)
            if (BluetoothController* controller = BluetoothController::instance())
                controller->setRssiThresholds(false, false);
        StackLockGuard stack;
        disconnectionCompleted(device, false, int32_t(status));
    } else {
        kLog.error("No device found to report handsfree disconnection result on handle %d", int(handle));
    }
    // With the last unit gone there is no one left to ring, and a virtual call, which exists for a
    // unit's sake, is ended too.
    if (devices_.empty()) {
        state_.resetRing();
        if (state_.virtualCallActive()) cleanUpVirtualCall();
    }
}

// Releases what a unit holds, in an order that matters: audio devices, phone-book session, stack
// registrations, parameter sets and finally the state object. The handle alone identifies the
// unit; the device argument is not used, so it may be null.
void HandsfreeAudioGateway::removeDevice(Device*, uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Removing HFP device %d from tracked audio devices", int(handle));
    auto it = devices_.find(handle);
    if (it == devices_.end()) {
        kLog.error("Device state is NULL for handle %d but device is still being tracked!", int(handle));
        return;
    }
    HandsfreeDeviceState* state = it->second.get();
    if (!state->scoDisabled()) {
        // Taking the context out of the state means later lookups by audio device no longer find
        // this unit, even though its devices are closed a little later.
        if (std::unique_ptr<HFPAudioContext> context = state->takeAudioContext()) {
            // Closing waits for the audio device manager's queue, whose
            // listener calls wait for the gateway mutex held here: the
            // devices are closed once it is let go.
            std::vector<HFPAudioDevice*> closing;
            for (HFPAudioContext::Entry& entry : context->entries)
                if (entry.device != nullptr) closing.push_back(entry.device);
            context->entries.clear();
            // The task captures its own list of device pointers and nothing of the unit, so it can
            // run after the state has been destroyed.
            GetTelephonyQueue()->async([closing] {
                for (HFPAudioDevice* device : closing) device->close();
            });
        }
    }
    state->phonebookSession().close();
    {
        StackLockGuard stack;
        // Not every unit has registered for SCO data, so ZB_STATUS_NOT_FOUND is an expected answer
        // and is not logged.
        const ZB_STATUS status = ZB_DEVMGR_DeregisterScoDataApplication(state->address().data());
        if (status != ZB_OK && status != ZB_STATUS_NOT_FOUND)
            kLog.error("DeregisterScoDataApplication failed with %{bluetooth:ZB_STATUS}u", status);
    }
    // The device manager keeps pointers into the unit's parameter sets:
    // they go only after it let them go.
    {
        StackLockGuard stack;
        ZB_DEVMGR_UnsetScoParams(state->address().data());
    }
    scoParameters_.erase(handle);
    {
        std::lock_guard<std::mutex> trace(traceLock_);
        traceCodecs_.erase(state->device());
    }
    // Destroys the unit's state, so this must stay last: the steps above still read the address
    // and device through state.
    devices_.erase(it);
}

// ---- Connectability speed scenarios ----

bool HandsfreeAudioGateway::isCorvexAudio(Device* device) const {
    return device != nullptr && device->isFeatureSupported(kCorvexAudioFeature);
}

// Changes the scenario if it is not the wanted one already, which spares the controller a needless
// command when callers ask repeatedly. If the current value cannot be read, nothing is changed.
void HandsfreeAudioGateway::ensureScenario(uint8_t scenario) {
    StackLockGuard stack;
    uint8_t current = 0;
    const ZB_STATUS status = ZB_DEVMGR_GetConnectabilitySpeedScenario(&current);
    if (status != ZB_OK) {
        kLog.error("GetCachedDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    if (current == scenario) return;
    const ZB_STATUS set = ZB_DEVMGR_SetConnectabilitySpeedScenario(pageScanConnectivityCB, scenario);
    if (set != ZB_OK)
        kLog.error("SetLocalDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u", set);
}

// A connected audio unit of this kind puts the scenario back to the initial one;
// deviceDisconnected raises it again if a call needs it.
void HandsfreeAudioGateway::deviceConnected(Device* device, int32_t result) {
    if (result == 0 && isCorvexAudio(device)) ensureScenario(kScenarioInitial);
}

void HandsfreeAudioGateway::deviceDisconnected(Device* device, int32_t result, int32_t) {
    if (result != 0 || !isCorvexAudio(device)) return;
    const int32_t setup = state_.callSetup();
    MutexGuard guard(deviceMutex_);
    // The scenario follows the call: setup 1 or 2 with no call present selects the call-setup
    // scenario, a call present with no setup the in-progress one. In other mixes, such as a second
    // call being set up during the first, it stays as it is.
    if (!state_.callPresent() && (setup == 2 || setup == 1)) ensureScenario(kScenarioCallSetup);
    else if (state_.callPresent() && setup == 0) ensureScenario(kScenarioCallInProgress);
}

// Once the last paired unit of this kind is gone, no unit needs a special scenario, so the initial
// one is restored.
void HandsfreeAudioGateway::deviceUnpaired(Device* device, uint32_t result) {
    if (result == 0 && isCorvexAudio(device) && DeviceManager::instance()->countPairedCorvexAudio() == 0)
        ensureScenario(kScenarioInitial);
}

void HandsfreeAudioGateway::deviceChanged(Device* device) {
    // The device manager's change report stands for a name change here.
    GetTelephonyQueue()->async([this, device] {
        MutexGuard guard(deviceMutex_);
        // Looked up when the task runs, not when the change is reported, since the unit may have
        // disconnected in between. An untracked device is the ordinary case and is passed over
        // silently.
        HandsfreeDeviceState* state = deviceStateForDevice(device);
        if (state == nullptr) return;
        HFPAudioContext* context = state->audioContext();
        HFPAudioDevice* audio = context != nullptr ? context->deviceForHandle(state->handle()) : nullptr;
        if (audio == nullptr) {
            kLog.notice("Could not find HFP audio context.");
            return;
        }
        kLog.notice("Device %s name changed to %s", addressText(state->address()), device->getName());
        audio->setName(device->getName());
        // Set along with the name, because the change report does not say which property changed.
        audio->setCategory(deviceCategory(device));
    });
}

// ---- Telephony ----

void HandsfreeAudioGateway::updateNetworkIndicators() {
    // Sends all four indicators together from state_, so the stack gets one consistent set. It
    // runs on the telephony queue, outside the stack lock, so that the gateway mutex can be taken
    // first.
    MutexGuard guard(deviceMutex_);
    StackLockGuard stack;
    ZB_HandsfreeAG_SetNetworkIndicators(state_.hasService() ? 1 : 0, state_.isRoaming() ? 1 : 0, state_.signalLevel(),
                                        state_.batteryLevel());
}

// ---- Virtual call ----

void HandsfreeAudioGateway::setUpVirtualCall() {
    MutexGuard guard(deviceMutex_);
    const bool present = state_.callPresent();
    const bool settingUp = state_.callSetup() != 0;
    // A virtual call must not mix with a real one, so either a present call or one being set up
    // stops it before anything has been changed.
    if (present || settingUp) {
        kLog.notice("Could not set up virtual call because: %{public}s, %{public}s", present ? "a call is present" : "",
                    settingUp ? "a call is being set up" : "");
        return;
    }
    kLog.notice("Setting up virtual call");
    // Must be false before the update: cleanUpVirtualCall sets it to true to make the same update
    // take its leaving path.
    state_.setVirtualCallActive(false);
    TelephonyMonitor::instance()->addVirtualCall();
    CallList calls;
    // Reads the list again after the monitor has added the virtual call, so that the update below
    // works from calls that include it.
    if (TelephonyMonitor::instance()->getCurrentCalls(&calls) == 0) state_.setCallsIfDifferent(calls);
    // The update pauses with the gateway mutex released (when this was its only hold).
    guard.unlock();
    updateCallStatus(state_.calls(), VirtualCallIdentifier());
}

// The mirror of setUpVirtualCall: the call is taken out of the monitor, the list is read again,
// and the update then tells the units. It is also reached from handleDisconnection when the last
// unit leaves.
void HandsfreeAudioGateway::cleanUpVirtualCall() {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Cleaning up virtual call");
    TelephonyMonitor::instance()->removeVirtualCall();
    CallList calls;
    if (TelephonyMonitor::instance()->getCurrentCalls(&calls) == 0) state_.setCallsIfDifferent(calls);
    // Set so that the update takes its leaving path.
    state_.setVirtualCallActive(true);
    // The update pauses with the gateway mutex released (when this was its only hold).
    guard.unlock();
    updateCallStatus(state_.calls(), VirtualCallIdentifier());
}

int32_t HandsfreeAudioGateway::voiceCommandExternalEvent(Device* device, const std::string& value) {
    kLog.notice("Received set voice command external event for device %{private}s with value %{public}s",
                DescribeDevice(device), value);
    return 0;
}

void HandsfreeAudioGateway::sendVesperStatus(Device* device, const std::string& text) {
    kLog.notice("Sending '%{public}s Vesper status event for device %{public}s", text, DescribeDevice(device));
    MutexGuard guard(deviceMutex_);
    const uint16_t handle = handleForDevice(device);
    // The unit may have disconnected before its status was sent; there is then nobody to tell, and
    // nothing is logged.
    if (handle == 0) return;
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SendText(handle, text.data(), uint16_t(text.size()));
    if (status != ZB_OK) kLog.error("Failed to send Vesper status with result %{bluetooth:ZB_STATUS}u", status);
}

// Takes traceLock_ and not deviceMutex_, so a caller need not fit into the gateway's lock order.
// An untracked device gives 0.
uint8_t HandsfreeAudioGateway::traceCodec(Device* device) {
    std::lock_guard<std::mutex> guard(traceLock_);
    auto it = traceCodecs_.find(device);
    return it == traceCodecs_.end() ? 0 : it->second;
}

} // namespace kelp
