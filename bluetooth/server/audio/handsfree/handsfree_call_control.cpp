// The units' call-control commands: dialling, DTMF, answer, hang-up, the
// AT+CHLD family, the call list, the subscriber number, the operator, voice
// recognition, HF indicators and the two switches. Each runs on the
// telephony queue and returns 255 ("OK") or the extended error number.
#include <cstdio>

#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"
#include "platform/tonetoolkit/tonetoolkit.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

// Success is 255 and 0 is a real error number, so a result must be compared with kOk and not
// tested for being nonzero.
constexpr uint8_t kOk = 255;
constexpr uint8_t kAgFailure = 0;
constexpr uint8_t kNotAllowed = 3;
constexpr uint8_t kNotSupported = 4;
constexpr uint8_t kInvalidIndex = 21;
constexpr uint8_t kMemoryFailure = 23;
constexpr uint8_t kInvalidDialString = 27;

// Service events of the hands-free service.
constexpr int32_t kEventVoiceRecognitionStart = 103;
constexpr int32_t kEventVoiceRecognitionEnd = 104;
constexpr int32_t kEventSafetyOn = 105;
constexpr int32_t kEventSafetyOff = 106;
constexpr int32_t kEventPhonebookSyncSupported = 303;

// Turns the telephony monitor's convention, where 0 is success, into the one used here: 0 becomes
// 255, and any other result, say 5, becomes 0. The monitor's particular error number does not
// reach the unit.
uint8_t okWhenDone(int32_t result) { return result == 0 ? kOk : kAgFailure; }

// Accepts null because events may name a handle that no longer has a device, and the text is built
// before that is checked.
std::string describe(Device* device) { return device != nullptr ? DescribeDevice(device) : std::string("NULL"); }

bool hasIncomingOrWaiting(const CallList& calls) { return calls.hasIncoming() || calls.hasWaiting(); }

// A missing identifier and the virtual call's identifier both count as "no real call", so neither
// is passed on to the monitor as a call to act on.
bool isZero(const GndUUIDRef& id) { return !id || SameIdentifier(id, VirtualCallIdentifier()); }

// The system sound of a DTMF key; 0 for a key that has none.
uint32_t dtmfSound(char key) {
    // Digits map in order, so '0' gives 1200 and '7' gives 1207. The letters A to D have no sound
    // here, and generateDTMF therefore refuses them.
    if (key >= '0' && key <= '9') return 1200u + uint32_t(key - '0');
    if (key == '*') return 1210;
    if (key == '#') return 1211;
    return 0;
}

void playSystemSound(uint32_t sound) {
    // Looked up at each use, as the framework may not be loaded.
    std::unique_ptr<tessel::tonetoolkit::Bundle> bundle =
        tessel::tonetoolkit::Bundle::withPath(tessel::tonetoolkit::kFrameworkPath);
    if (!bundle) {
        kLog.error("Could not open the system sound framework");
        return;
    }
    // The function pointer is usable only while the bundle is loaded, so the call has to happen
    // before the local bundle goes out of scope. A failure here is just logged and does not stop
    // the tone from being sent to the call.
    auto play = reinterpret_cast<tessel::tonetoolkit::PlaySystemSoundFunction>(
        bundle->functionPointerForName(tessel::tonetoolkit::kPlaySystemSoundName));
    if (play == nullptr) {
        kLog.error("Could not find the system sound call");
        return;
    }
    play(sound);
}

} // namespace

// ---- Dialling ----

uint8_t HandsfreeAudioGateway::handleDialingEvent(const HandsfreeStackEvent& event) {
    // Commands that place a call leave their result in result and fall through to the common end,
    // where success is reported to the AVRCP profile. DTMF and the error cases return directly, as
    // they start no call.
    const std::string who = describe(deviceForHandle(event.handle));
    uint8_t result;
    switch (event.kind) {
    case ZB_HFAG_EVENT_DIAL:
        kLog.notice("Received dial event from device %{private}s", who);
        // An empty string is turned away here with its own error, 27, before telephony is asked.
        if (event.text.empty()) {
            kLog.error("Dial failed as no number was provided");
            return kInvalidDialString;
        }
        result = dialNumber(event.handle, PhoneNumber(event.text.c_str()));
        break;
    case ZB_HFAG_EVENT_DIAL_MEMORY:
        kLog.notice("Received memory dial event from device %{private}s", who);
        result = memoryDial(event.handle, uint16_t(event.first));
        break;
    case ZB_HFAG_EVENT_REDIAL:
        kLog.notice("Received redial event from device %{private}s", who);
        result = redialLastNumber(event.handle);
        break;
    case ZB_HFAG_EVENT_DTMF:
        kLog.notice("Received DTMF generation event from device %{private}s", who);
        return generateDTMF(event.handle, char(event.first));
    default:
        kLog.notice("Received unhandled handsfree dialing event from stack (%d) for device %{private}s",
                    int(event.kind), who);
        return kNotSupported;
    }
    // Done only for a call that was really started; a refused dial must not make the AVRCP profile
    // believe that a call is in progress.
    if (result == kOk) AVRCPProfile::instance()->setCallInProgress(true);
    return result;
}

uint8_t HandsfreeAudioGateway::dialNumber(uint16_t handle, const PhoneNumber& number) {
    std::string source;
    {
        // The mutex covers just the lookup of the unit's source identifier. It is released before
        // the monitor is called, so a slow dial request does not block other users of the device
        // state.
        MutexGuard guard(deviceMutex_);
        source = audioSourceIdentifier(handle);
    }
    return okWhenDone(TelephonyMonitor::instance()->dialNumber(number, source));
}

uint8_t HandsfreeAudioGateway::memoryDial(uint16_t handle, uint16_t location) {
    // Locations count from 1 while the book's entries count from 0, so location 1 reads entry 0.
    // Location 0 has to be caught first, because subtracting 1 from it would wrap to 4294967295.
    if (location == 0) {
        kLog.error("Memory dial index 0 is not a valid index");
        return kInvalidIndex;
    }
    MemoryDialBook book(deviceForHandle(handle));
    // A book that cannot be used and an entry that does not exist both end as an empty record, and
    // the unit gets error 21 for either.
    std::optional<MemoryDialRecord> record = book.usable() ? book.entryAt(uint32_t(location) - 1) : std::nullopt;
    if (!record) {
        kLog.error("Could not open the memory dial book or find entry %d", int(location));
        return kInvalidIndex;
    }
    // Takes the first phone of the record. The record is released before dialling, and from there
    // on only entry is used.
    const MemoryDialPhone entry = memoryDialEntryAt(*record, 0);
    record.reset();
    return dialNumber(handle, PhoneNumber(entry.number.c_str()));
}

uint8_t HandsfreeAudioGateway::redialLastNumber(uint16_t handle) {
    std::string source;
    {
        MutexGuard guard(deviceMutex_);
        source = audioSourceIdentifier(handle);
    }
    // Unlike dialNumber, a failure is reported as 23 and not as the general 0.
    if (TelephonyMonitor::instance()->redialLastNumber(source) == 0) return kOk;
    kLog.error("Failed to redial last call");
    return kMemoryFailure;
}

uint8_t HandsfreeAudioGateway::generateDTMF(uint16_t, char key) {
    const uint32_t sound = dtmfSound(key);
    // The sound table doubles as the validity check: a key without a sound is neither played nor
    // sent.
    if (sound == 0) {
        kLog.error("Received invalid DTMF tone %c", key);
        return kAgFailure;
    }
    kLog.notice("Playing DTMF tone %c", key);
    playSystemSound(sound);
    // The result depends on the tone sent into the call alone; the local sound above has no say in
    // it.
    return okWhenDone(TelephonyMonitor::instance()->sendDTMFTone(key));
}

// ---- Answer, hang-up, hold ----

uint8_t HandsfreeAudioGateway::handleCallControlEvent(const HandsfreeStackEvent& event) {
    const std::string who = describe(deviceForHandle(event.handle));
    switch (event.kind) {
    case ZB_HFAG_EVENT_ANSWER:
        kLog.notice("Received call answer event from device %{private}s", who);
        return answerCall(event.handle);
    case ZB_HFAG_EVENT_HANG_UP: {
        kLog.notice("Received call hangup event (AT+CHUP) from device %{private}s", who);
        bool ignore;
        {
            MutexGuard guard(deviceMutex_);
            ignore = state_.ignoreChup();
        }
        // The hang-up is acknowledged with OK but nothing is ended. Passed on, it could end a real
        // call while the virtual one is being left.
        if (ignore) {
            kLog.notice("Ignoring call hangup event as we are transitioning from Virtual Call");
            return kOk;
        }
        // Called without deviceMutex_ held here, as hangupCall takes it itself. The unit is looked
        // up anew afterwards, because it may have gone in between.
        const uint8_t result = hangupCall(event.handle);
        if (result != kOk) return result;
        MutexGuard guard(deviceMutex_);
        HandsfreeDeviceState* unit = deviceStateForHandle(event.handle);
        if (unit != nullptr && unit->isNoisyCarKit()) {
            kLog.notice("Disconnecting sco early w/o notifying audio layer as device %{private}s is a noisy carkit",
                        who);
            StackLockGuard stack;
            // The stack is called directly, not through disconnectAudio, so the gateway's audio
            // state is not updated here. The step is reached only after a successful hang-up, and
            // its own result does not alter the answer to the unit.
            ZB_HandsfreeAG_DisconnectAudio(event.handle);
        }
        return result;
    }
    case ZB_HFAG_EVENT_CALL_HOLD:
        kLog.notice("Received call hold event (AT+CHLD) from device %{private}s", who);
        return handleCallHold(event.handle, event.first);
    case ZB_HFAG_EVENT_LIST_CALLS:
        kLog.notice("Received list calls request (AT+CLCC) from device %{private}s", who);
        return listCurrentCalls(event.handle);
    default:
        kLog.notice("Received unhandled handsfree call control event from stack (%d) for device %{private}s",
                    int(event.kind), who);
        return kNotSupported;
    }
}

uint8_t HandsfreeAudioGateway::answerCall(uint16_t handle) {
    std::string source;
    {
        MutexGuard guard(deviceMutex_);
        source = audioSourceIdentifier(handle);
    }
    const CallList calls = state_.calls();
    // The profile's count takes the stack lock: asked before the gateway's.
    const bool onlyUnit = getConnectedCount() == 1;
    int32_t setup;
    {
        MutexGuard guard(deviceMutex_);
        // disconnectAudio reads this flag when it decides whether to keep the link open. With
        // several units connected the flag is not set here.
        if (onlyUnit)
            if (HandsfreeDeviceState* unit = deviceStateForHandle(handle)) unit->setAnsweringCall(true);
        state_.resetRing();
        // Refused before the monitor is called. The ring state has already been reset by then, so
        // it is cleared even when there is nothing to answer.
        if (!hasIncomingOrWaiting(calls)) {
            kLog.error("Ignoring answer event as there are no ringing or waiting calls");
            return kAgFailure;
        }
        setup = state_.callSetup();
    }
    // A setup state other than 1 is logged but does not stop the answer; the call list checked
    // above is what decides.
    if (setup != 1)
        kLog.error("Unexpected answer event as our call setup state is \"%{public}s\", not \"%{public}s\"",
                   CallSetupText(setup), CallSetupText(1));
    const int32_t result = TelephonyMonitor::instance()->answerIncomingCall(source);
    if (result == 0) {
        // The mutex was released for the monitor call, so the unit has to be found again and may
        // be null by now.
        MutexGuard guard(deviceMutex_);
        HandsfreeDeviceState* unit = deviceStateForHandle(handle);
        if (unit != nullptr && unit->needsAnswerWorkaround()) {
            kLog.notice("This kit requires a hack to answer incoming calls.");
            StackLockGuard stack;
            // Such a unit is sent both indicators at once: the call indicator goes to 1 first,
            // then call setup to 0. In the other order it would briefly see neither a call nor a
            // setup.
            ZB_HandsfreeAG_SetCallIndicator(handle, 1);
            ZB_HandsfreeAG_SetCallSetupIndicator(handle, 0);
        }
        // Runs after a successful answer, even if the unit has gone. It is called with
        // deviceMutex_ held, so the hook must not wait for another thread that needs that mutex.
        if (callAnsweredHook) callAnsweredHook(handle);
    }
    return okWhenDone(result);
}

// Picks one target in a fixed order: a ringing call if nothing is active, then an active or
// outgoing call, then the virtual call, then held calls. With one active and one waiting call, the
// active one is hung up and the waiting one is left alone.
uint8_t HandsfreeAudioGateway::hangupCall(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* unit = deviceStateForHandle(handle);
    if (unit != nullptr) unit->setAnsweringCall(false);
    const CallList calls = state_.calls();
    TelephonyMonitor* monitor = TelephonyMonitor::instance();
    if (hasIncomingOrWaiting(calls)) {
        if (calls.activeCount() == 0) {
            kLog.notice("Found incoming call to reject");
            // rejectIncomingCall locks deviceMutex_ again while this method holds it, so the mutex
            // has to stay recursive.
            return rejectIncomingCall(handle);
        }
        kLog.notice("We have both an incoming and active call, hanging up the active call.");
    }
    if (calls.activeCount() != 0 || calls.outgoingCount() != 0) {
        kLog.notice("Found active call to hang up");
        // Set before the request, so the mark is already in place if the call's end is reported
        // while the request is still running.
        if (unit != nullptr) unit->setHungUpByDevice(true);
        return okWhenDone(monitor->hangupActiveCall());
    }
    // Tested after the real calls, which take precedence. No telephony call exists to end here, so
    // a voice recognition end event is posted and the unit gets OK without the monitor being
    // involved.
    if (state_.virtualCallActive()) {
        kLog.notice("Found ongoing virtual call - Acking device and notifying upper layers.");
        postServiceEvent(deviceForHandle(handle), kEventVoiceRecognitionEnd, 0);
        return kOk;
    }
    if (calls.heldCount() != 0) {
        kLog.notice("Hanging up held call.");
        return okWhenDone(monitor->releaseHeldCalls());
    }
    kLog.error("Hangup event was unexpected - dumping state and call list...");
    kLog.error("callSetup: %{public}s, callRinging: %{public}s, callWaiting: %{public}s, calls: %{public}s",
               CallSetupText(state_.callSetup()), calls.hasIncoming() ? "yes" : "no", calls.hasWaiting() ? "yes" : "no",
               calls.description());
    return kAgFailure;
}

// Also reached from hangupCall and from hold command 0, both of which already hold deviceMutex_.
// The ring and the answering flag are cleared first, even if it then turns out that no call is
// left to reject.
uint8_t HandsfreeAudioGateway::rejectIncomingCall(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    state_.resetRing();
    if (HandsfreeDeviceState* unit = deviceStateForHandle(handle)) unit->setAnsweringCall(false);
    const CallList calls = state_.calls();
    if (!hasIncomingOrWaiting(calls)) {
        kLog.error("Can't reject incoming call as there are no ringing or waiting calls");
        return kAgFailure;
    }
    const int32_t setup = state_.callSetup();
    // As in answerCall, an unexpected setup state is logged and the rejection goes ahead.
    if (setup != 1)
        kLog.error("Attempting to reject incoming call but call setup is \"%{public}s\" instead of \"%{public}s\"",
                   CallSetupText(setup), CallSetupText(1));
    return okWhenDone(TelephonyMonitor::instance()->rejectIncomingCall());
}

uint8_t HandsfreeAudioGateway::handleCallHold(uint16_t handle, uint32_t value) {
    const std::string who = describe(deviceForHandle(handle));
    TelephonyMonitor* monitor = TelephonyMonitor::instance();
    // For 12 the scale is 10, giving command 1 and index 2; for 210 it is 100, giving command 2
    // and index 10; 20 gives command 2 and index 0. The scale never grows beyond the value, so it
    // cannot overflow. These forms are handled before the mutex is taken, since the index methods
    // take it themselves.
    if (value >= 10) {
        // The first digit is the command, the rest the call's index.
        uint32_t scale = 1;
        while (value / scale >= 10) scale *= 10;
        const uint32_t command = value / scale;
        const int32_t index = int32_t(value % scale);
        if (command == 1) {
            kLog.notice("Received release active call event for call index %d from device %{private}s", index, who);
            return releaseCallByIndex(handle, index);
        }
        if (command == 2) {
            kLog.notice("Received private conference event for call index %d from device %{private}s", index, who);
            return privateConferenceByIndex(handle, index);
        }
        // Two or more digits are accepted for commands 1 and 2 only; 35, for example, is command 3
        // with an index and is refused as unsupported.
        kLog.error("Received unknown handsfree event - %d", int(value));
        return kNotSupported;
    }
    MutexGuard guard(deviceMutex_);
    const int32_t setup = state_.callSetup();
    const CallList calls = state_.calls();
    std::string source = audioSourceIdentifier(handle);
    switch (value) {
    case 0:
        kLog.notice("Received release held calls event from device %{private}s", who);
        // A ringing or waiting call takes precedence over held ones. With one held and one waiting
        // call, command 0 rejects the waiting call and the held one stays.
        if (hasIncomingOrWaiting(calls)) return rejectIncomingCall(handle);
        if (setup != 0) {
            kLog.error("Ignoring release held calls event as we are still in call setup state \"%{public}s\"",
                       CallSetupText(setup));
            return kAgFailure;
        }
        if (calls.heldCount() != 0) return okWhenDone(monitor->releaseHeldCalls());
        kLog.error("Ignoring release held calls event as we have no held calls");
        return kAgFailure;
    case 1:
        kLog.notice("Received release active calls and answer incoming call event from device %{private}s", who);
        // A waiting call is handled first, whatever the setup state says. Without one, the setup
        // state separates settled calls from one still being set up.
        if (calls.hasWaiting()) {
            if (setup != 1)
                kLog.error("Unexpected release active calls event as our call setup state is \"%{public}s\", not "
                           "\"%{public}s\"",
                           CallSetupText(setup), CallSetupText(1));
            return okWhenDone(monitor->releaseActiveCalls(source));
        }
        if (setup == 0) {
            // With no setup under way, a held call alone is enough to go ahead; there need not be
            // an active one.
            if (calls.activeCount() != 0 || calls.heldCount() != 0)
                return okWhenDone(monitor->releaseActiveCalls(source));
            kLog.error("Ignoring release active calls event as there are no active or held calls");
            return kAgFailure;
        }
        // A setup is in progress and nothing is waiting, so the one call that can be released is
        // the outgoing one. A first incoming call that is merely ringing ends in the failure
        // below.
        if (calls.outgoingCount() != 0) return okWhenDone(monitor->hangupActiveCall());
        kLog.error("Ignoring release active calls event as there are no outgoing calls");
        return kAgFailure;
    case 2:
        kLog.notice("Received hold active calls event from device %{private}s", who);
        if (calls.hasWaiting()) {
            if (setup != 1)
                kLog.error("Unexpected hold active calls event as our call setup state is \"%{public}s\", not "
                           "\"%{public}s\"",
                           CallSetupText(setup), CallSetupText(1));
            return okWhenDone(monitor->holdActiveCalls(source));
        }
        // Nothing can be put on hold during call setup unless a call is waiting. This refusal is
        // 3, not allowed, where the other failed checks of this command give 0.
        if (setup != 0) {
            kLog.error("Ignoring hold active calls event as there are is an outgoing call in progress");
            return kNotAllowed;
        }
        // Active or held calls each suffice, so the same command also works when the only call is
        // already on hold.
        if (calls.activeCount() != 0 || calls.heldCount() != 0) return okWhenDone(monitor->holdActiveCalls(source));
        kLog.error("Ignoring hold active calls event as there are no active or held calls");
        return kAgFailure;
    case 3:
        kLog.notice("Received add held call event from device %{private}s", who);
        // Joining needs a held call; whether an active call exists is not checked here but left to
        // the monitor's result.
        if (calls.heldCount() != 0) return okWhenDone(monitor->addHeldCall());
        kLog.error("Ignoring add held call event as there are no held calls");
        return kAgFailure;
    case 4:
        kLog.notice("Received call transfer event from device %{private}s", who);
        kLog.error("Call transfer event not supported");
        return kNotSupported;
    default:
        kLog.error("Received unknown handsfree event - %d", int(value));
        return kNotSupported;
    }
}

namespace {

// The call that AT+CHLD=1x or 2x names: by index in the calls last listed,
// then in the current calls; index 0 names the lowest listed index.
GndUUIDRef callForIndex(const CallList& sent, const CallList& current, int32_t index, const char* zeroText) {
    GndUUIDRef found;
    auto invalid = [](const char* where, int32_t i, const BT::CallInfo& call) {
        kLog.error("Found invalid call in %{public}s calls at index %d (call: %s)", where, int(i), call.description());
    };
    if (index > 0) {
        // The list last sent to the unit is searched first because its numbers are the ones the
        // unit saw. If calls have changed since then, the same index in the current list could
        // name another call.
        auto it = sent.findByIndex(index);
        const char* where = "sent";
        if (it == sent.end()) {
            it = current.findByIndex(index);
            where = "current";
            if (it == current.end()) return nullptr;
        }
        // A listed call without a usable identifier ends the search. The current list is not
        // tried, as the index might mean a different call there.
        if (isZero(it->identifier)) {
            invalid(where, index, *it);
            return nullptr;
        }
        return it->identifier;
    }
    kLog.notice("%{public}s", zeroText);
    // Returns the lowest index found, or 0 for none, and leaves that call's identifier in found.
    // For indexes 3, 1, 2 it takes 3, replaces it with 1, and skips 2.
    auto oldest = [&](const CallList& calls, const char* where) {
        int32_t candidate = 0;
        for (const BT::CallInfo& call : calls) {
            if (candidate != 0 && call.index >= candidate) continue;
            candidate = call.index;
            found = call.identifier;
            if (isZero(found)) invalid(where, call.index, call);
        }
        return candidate;
    };
    // The current calls are consulted only if the sent list yields nothing. The identifier is
    // cleared first so that nothing left from the first pass can be returned.
    if (sent.empty() || oldest(sent, "sent") == 0) {
        found = nullptr;
        oldest(current, "current");
    }
    // If the chosen call has no usable identifier, the result is null and the caller answers with
    // error 21.
    return isZero(found) ? nullptr : found;
}

} // namespace

uint8_t HandsfreeAudioGateway::actOnCallByIndex(int32_t index, bool conference) {
    // A copy is taken under the mutex, so the search and the monitor calls below can run without
    // holding it.
    CallList sent;
    {
        MutexGuard guard(deviceMutex_);
        sent = state_.sentCalls();
    }
    const CallList current = state_.calls();
    TelephonyMonitor* monitor = TelephonyMonitor::instance();
    // Checked before the index, so without three-way calling the unit gets 4, not supported, even
    // for an index that does not exist.
    if (!monitor->supports3WC()) return kNotSupported;
    GndUUIDRef id =
        callForIndex(sent, current, index,
                     conference ? "Allowing zero index private conference command - finding index of oldest call"
                                : "Allowing zero index release active call command - finding index of oldest call");
    if (!id) {
        kLog.error(conference ? "Failed to conference call - bad call index %d" : "Failed to release call - bad call index %d",
                   int(index));
        return kInvalidIndex;
    }
    return okWhenDone(conference ? monitor->privateConference(id) : monitor->releaseCall(id));
}

uint8_t HandsfreeAudioGateway::releaseCallByIndex(uint16_t, int32_t index) { return actOnCallByIndex(index, false); }

uint8_t HandsfreeAudioGateway::privateConferenceByIndex(uint16_t, int32_t index) {
    return actOnCallByIndex(index, true);
}

// ---- Queries ----

uint8_t HandsfreeAudioGateway::listCurrentCalls(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    // During the change away from a virtual call the unit gets a plain OK with no calls. The
    // remembered list is left as it was.
    if (state_.leavingVirtualCall() || state_.ignoreChup()) return kOk;
    const CallList calls = state_.calls();
    Device* device = deviceForHandle(handle);
    CallList sent;
    for (const BT::CallInfo& call : calls) {
        // The state is checked before it is used as an index into kStatus. A call that is skipped
        // is not remembered either, so it cannot be found by index in the sent list.
        if (call.state < kCallStateActive || call.state > kCallStateVoicemail) {
            kLog.notice("Found invalid call status - skipping call: %s", call.description());
            continue;
        }
        // Indexed by the call's state and gives the status number for the unit: state 3 is sent as
        // 2, for example, and state 7 as 0.
        static constexpr uint8_t kStatus[8] = {0, 0, 1, 2, 3, 4, 5, 0};
        const std::string dial = call.number.isEmpty() ? std::string() : call.number.dialString();
        const std::string name = call.name.empty() ? std::string() : convertNameForDevice(call.name, device);
        ZB_STATUS status;
        {
            StackLockGuard stack;
            // The direction is 0 for an outgoing call and 1 for an incoming one. An empty number
            // or name is passed as null, and the two local strings keep the text alive for the
            // duration of the call.
            status = ZB_HandsfreeAG_SendCurrentCall(handle, uint8_t(call.index), call.outgoing ? 0 : 1,
                                                    kStatus[call.state], 0, call.conferenced ? 1 : 0,
                                                    dial.empty() ? nullptr : dial.c_str(), call.number.type(),
                                                    name.empty() ? nullptr : name.c_str());
        }
        // A failed send ends the listing, but the command is still answered with OK and the calls
        // sent so far are remembered.
        if (status != ZB_OK) {
            kLog.error("Failed to list current calls with result %{bluetooth:ZB_STATUS}u", status);
            break;
        }
        // Added after a successful send, so the list holds exactly the calls the unit was told
        // about. callForIndex relies on this.
        sent.add(call);
    }
    // Replaces the earlier list even when no call was sent; otherwise a later command could still
    // match a call from an old listing.
    state_.setSentCalls(sent);
    return kOk;
}

uint8_t HandsfreeAudioGateway::sendSubscriberNumber(uint16_t handle) {
    PhoneNumber number;
    // Having no number is not an error for the unit: it gets OK without a number line, whether the
    // query failed or the number is empty.
    if (TelephonyMonitor::instance()->getSubscriberNumber(&number) != 0 || number.isEmpty()) return kOk;
    kLog.notice("Subscriber number is %s and type of address is %d", number.digits(), int(number.type()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SendSubscriberNumber(handle, number.digits().c_str(), number.type(), 4);
    if (status != ZB_OK) {
        kLog.error("Failed to send subscriber number with result %{bluetooth:ZB_STATUS}u", status);
        return kAgFailure;
    }
    return kOk;
}

uint8_t HandsfreeAudioGateway::sendNetworkOperator(uint16_t handle) {
    static constexpr const char* kModes[5] = {"automatic", "manual", "deregister", "set format", "manual automatic"};
    int32_t mode;
    std::string name;
    {
        // Mode and name are read together under the mutex, then converted and sent without it.
        MutexGuard guard(deviceMutex_);
        mode = state_.operatorMode();
        name = state_.operatorName();
    }
    // An unknown mode becomes 0. This also keeps the index into the five entries of kModes within
    // range for the log line.
    if (mode < 0 || mode > 4) mode = 0;
    // Converted before it is shortened, because conversion may change the length and cutting the
    // unconverted text at 16 bytes could split a character. A name of 20 ASCII characters keeps
    // its first 16.
    name = convertName(name, kCharsetASCII, false);
    if (name.size() > 16) name.resize(16);
    kLog.notice("Network operator is \"%s\" and mode is %s", name, kModes[mode]);
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SendOperator(handle, uint8_t(mode), name.empty() ? nullptr : name.c_str());
    if (status != ZB_OK) {
        kLog.error("Failed to send network operator with result %{bluetooth:ZB_STATUS}u", status);
        return kAgFailure;
    }
    return kOk;
}

// ---- Voice recognition, HF indicators, switches ----

uint8_t HandsfreeAudioGateway::handleVoiceRecognition(uint16_t handle, bool enable) {
    MutexGuard guard(deviceMutex_);
    Device* device = deviceForHandle(handle);
    kLog.notice("Received '%{public}s voice command' event for device %{public}s", enable ? "start" : "end",
                describe(device));
    // A start is denied while a call is present or being set up. An end is denied only during call
    // setup, so a session can still be ended when a call is present.
    if ((enable && state_.callPresent()) || state_.callSetup() != 0) {
        kLog.notice("Call in progress, denying voice rec session.");
        return kAgFailure;
    }
    postServiceEvent(device, enable ? kEventVoiceRecognitionStart : kEventVoiceRecognitionEnd, 0);
    HandsfreeDeviceState* unit = deviceStateForHandle(handle);
    if (unit == nullptr) {
        kLog.error("Device state is null, not setting voice command to %{public}s", enable ? "enabled" : "disabled");
        return kAgFailure;
    }
    unit->setVoiceCommandActive(enable);
    // Set for a start and for an end alike. disconnectAudio clears both flags when it closes an
    // active session.
    unit->setVoiceCommandPending(true);
    return kOk;
}

uint8_t HandsfreeAudioGateway::handleHfIndicator(uint16_t handle, uint32_t number, uint32_t value) {
    Device* device = deviceForHandle(handle);
    switch (number) {
    case 2: {
        kLog.notice("Received battery level HF indicator with value: %d", int(value));
        // The stack checks the range only while the unit keeps the
        // indicator enabled; a percentage is never above 100.
        if (value > 100) {
            kLog.error("Ignoring battery level HF indicator outside 0 to 100: %u", unsigned(value));
            return kAgFailure;
        }
        if (device == nullptr) return kAgFailure;
        // The device's own level is updated before the accessory manager is told that it changed.
        // The unit's answer depends on the manager's result.
        device->updatePowerSource(int32_t(value));
        return okWhenDone(AccessoryManager::instance()->batteryLevelChanged(device));
    }
    case 1:
        kLog.notice("Received enhanced safety HF indicator with value: %d", int(value));
        // Any nonzero value counts as on, and the unit gets OK without waiting for the event to be
        // handled.
        postServiceEvent(device, value != 0 ? kEventSafetyOn : kEventSafetyOff, 0);
        return kOk;
    default:
        kLog.error("Received invalid HF indicator assigned number: %d", int(number));
        return kAgFailure;
    }
}

uint8_t HandsfreeAudioGateway::setCallWaitingNotification(uint16_t handle, bool enable) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* unit = deviceStateForHandle(handle);
    if (unit == nullptr) return kAgFailure;
    // This only records the unit's wish; nothing is sent to the unit or to telephony at this
    // point.
    unit->setCallWaitingEnabled(enable);
    return kOk;
}

uint8_t HandsfreeAudioGateway::disableEchoCancellation(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* unit = deviceStateForHandle(handle);
    if (unit == nullptr) return kAgFailure;
    unit->setEcnrDisabled(true);
    if (HFPAudioContext* context = unit->audioContext())
        if (HFPAudioDevice* audio = context->deviceForHandle(handle)) audio->setECNRIsEnabled(true);
    return kOk;
}

// ---- Phone-access commands ----

void HandsfreeAudioGateway::handlePhoneAccessCommand(const HandsfreePhoneAccessCommand& command) {
    // The address is copied out while the stack lock is held, because the pointer belongs to the
    // stack and may not stay valid once the lock is released.
    std::array<uint8_t, 6> address{};
    bool known;
    {
        StackLockGuard stack;
        const uint8_t* bytes = ZB_HandsfreeAG_GetAddress(command.handle);
        known = bytes != nullptr;
        if (known) std::copy(bytes, bytes + 6, address.begin());
    }
    // Takes the stack lock itself. Each early exit below uses it, so the unit receives a final
    // result even when its device cannot be found.
    auto sendError = [&] {
        StackLockGuard stack;
        ZB_HandsfreeAG_SendError(command.handle, ZB_AT_ERROR);
    };
    if (!known) {
        kLog.error("Could not get bdaddr from handle %d", int(command.handle));
        sendError();
        return;
    }
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (device == nullptr) {
        sendError();
        return;
    }
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* unit = deviceStateForDevice(device);
    if (unit == nullptr) {
        // Left unanswered the unit would wait for its final result code.
        kLog.error("Could not get handsfree device state from '%s'", device->getName());
        sendError();
        return;
    }
    PhoneAccessCommand* access = PhoneAccessCommand::create(device, command.name, command.form, command.parameters);
    // Read before the command runs, because execution may be what makes the device support
    // phonebook sync; the check at the end compares against it.
    const bool syncBefore = device->supportsPhonebookSync();
    if (access != nullptr) access->execute(unit->phonebookSession(), device);
    // Built even when no command object could be created, so an unknown command gets a reply too.
    // The text is a separate string made before the object is destroyed, and it stays usable for
    // the send.
    const std::string text = PhoneAccessCommand::responseText(device, access);
    PhoneAccessCommand::destroy(access);
    {
        StackLockGuard stack;
        const ZB_STATUS status = ZB_HandsfreeAG_SendText(command.handle, text.data(), uint16_t(text.size()));
        if (status != ZB_OK) kLog.error("Failed to send phone access response with result %{bluetooth:ZB_STATUS}u", status);
    }
    // Posted only when support went from absent to present during this command, so later commands
    // from the same device do not repeat the event. It comes after the reply has been handed to
    // the stack.
    if (!syncBefore && device->supportsPhonebookSync()) {
        kLog.notice("Sending 'phonebook sync supported' event for device %{private}s", DescribeDevice(device));
        postServiceEvent(device, kEventPhonebookSyncSupported, 0);
    }
}

} // namespace kelp
