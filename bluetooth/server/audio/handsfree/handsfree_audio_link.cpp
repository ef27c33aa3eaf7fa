// The audio link requests the gateway's routes, audio events and call
// control share: refusing a unit's audio request, the reserved voice
// buffer, codec selection before a link, the local clock read of an
// accepted link and the disconnection, which may keep the link open while
// an incoming call is answered.
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_sco_audio.h"

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

} // namespace

// The clock read's completion (stack thread, stack lock held): the unit is
// found by the link's address and the value handled on the telephony queue.
void LocalClockReadCallback(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint32_t clock, uint16_t) {
    // Without an ACL link there is no address to find a unit by, so the result is dropped and the
    // stored clock value stays as it was.
    if (connection == nullptr || !ZB_HCI_IsAclConnection(connection)) return;
    std::array<uint8_t, 6> address{};
    std::copy(connection->acl.addr, connection->acl.addr + 6, address.begin());
    // The captures are copies because the block runs later, when the connection record may be
    // gone. The hop also matters for locking: localClockRead takes deviceMutex_, while other
    // methods here take the stack lock inside that mutex, so doing the work on this thread would
    // take the two in the opposite order.
    GetTelephonyQueue()->async([status, address, clock] {
        HandsfreeAudioGateway* gateway = HandsfreeAudioGateway::instance();
        const uint16_t handle = gateway->handleForAddress(address);
        // Handle 0 stands for no unit at this address, as when it disconnected before the block
        // ran.
        if (handle != 0) gateway->localClockRead(status, handle, clock);
    });
}

// State 4 is refused with an AT error, state 3 through the accept call with 0 as its argument. In
// any other state nothing is sent to the unit. The stack lock spans both the state test and the
// reply.
void HandsfreeAudioGateway::rejectAudioRequest(HandsfreeDeviceState* state) {
    StackLockGuard stack;
    if (state->audioState() == 4) ZB_HandsfreeAG_SendError(state->handle(), ZB_AT_ERROR);
    else if (state->audioState() == 3) ZB_HandsfreeAG_AcceptAudio(state->handle(), 0);
    else kLog.error("Audio is not incoming on this device.");
}

void HandsfreeAudioGateway::freeVoiceBuffer() {
    if (!ChipsetHasReservedVoiceBuffer()) return;
    kLog.debug("Free Voice Buf");
    StackLockGuard stack;
    ZB_HCI_ReleaseVoiceBuffer();
}

// Takes one of two paths. If no codec selection is needed, the connection is scheduled with the
// given delay and retries. Otherwise just the codec command is sent, and delayMs and retries go
// unused on that path.
void HandsfreeAudioGateway::initiateAudioConnection(HandsfreeDeviceState* state, uint32_t delayMs, uint32_t retries,
                                                    int32_t codec) {
    MutexGuard guard(deviceMutex_);
    uint16_t features;
    {
        StackLockGuard stack;
        features = ZB_HandsfreeAG_GetRemoteFeatures(state->handle());
    }
    kLog.notice("Initiating SCO connection with delay of %d milliseconds, codec %d, lastCodec %d", int(delayMs),
                int(codec), int(state->lastCodec()));
    if (!NeedsCodecSelection(features, state->audioState(), codec, state->lastCodec())) {
        delayAudioConnection(state->handle(), delayMs, retries);
        return;
    }
    {
        StackLockGuard stack;
        const ZB_STATUS status = ZB_HandsfreeAG_SelectCodec(state->handle(), uint32_t(codec));
        if (status != ZB_OK) kLog.error("Failed to send codec selection command with error %{bluetooth:ZB_STATUS}u", status);
    }
    // The stored value is an input of NeedsCodecSelection on the next call, so it has to follow
    // the codec last asked for.
    if (codec != state->lastCodec()) state->setLastCodec(codec);
}

void HandsfreeAudioGateway::localClockRead(uint32_t status, uint16_t handle, uint32_t clock) {
    MutexGuard guard(deviceMutex_);
    if (status != 0) {
        kLog.error("Local BT Clk read error %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    // The unit is looked up again under the mutex, since it may have gone while the read was under
    // way.
    if (HandsfreeDeviceState* state = deviceStateForHandle(handle)) state->setLocalClock(clock);
}

// Returns false in one case, when the link is deliberately left open for a call being answered. An
// unknown handle returns true, and so does a failed disconnection, after the unit itself has been
// told to disconnect.
bool HandsfreeAudioGateway::disconnectAudio(uint16_t handle, bool keepOpenNotAllowed) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForHandle(handle);
    if (state == nullptr) return true;
    const std::string who = DescribeDevice(state->device());
    kLog.notice("Disconnecting audio from device %{private}s", who);
    if (HFPAudioContext* context = state->audioContext()) context->dropSendThread();
    if (state_.virtualCallActive()) cleanUpVirtualCall();
    // Kept in a local because the unit's own flag is cleared below, before the keep-open decision
    // needs it.
    bool voiceRecognitionWasActive = false;
    if (state->voiceCommandActive()) {
        kLog.notice("Voice command was active, sco will be closed");
        {
            StackLockGuard stack;
            ZB_HandsfreeAG_SetVoiceRecognition(handle, 0);
        }
        state->setVoiceCommandActive(false);
        state->setVoiceCommandPending(false);
        voiceRecognitionWasActive = true;
    }
    // The facts are gathered before either exit clears answeringCall and the enable reason;
    // resetting those first would change the decision.
    KeepScoOpenFacts facts;
    facts.controllerAllows = ControllerKeepsScoWhileAnswering();
    facts.answeringCall = state->answeringCall();
    facts.callPresent = state_.callPresent();
    facts.scoEnableReason = state->scoEnableReason();
    facts.voiceRecognitionWasActive = voiceRecognitionWasActive;
    facts.codec = state->codec();
    facts.keepOpenNotAllowed = keepOpenNotAllowed;
    if (KeepsScoOpenWhileAnswering(facts)) {
        kLog.notice("Faking SCO disconnection here, but actually letting it stay open since we're answering an "
                    "incoming call");
        // The gateway's own state is brought to "audio off" although the link is still up, and the
        // answering flag is used up, so a later disconnection is judged afresh.
        setScoEnabled(state, false);
        state->setAnsweringCall(false);
        state->setScoEnableReason(0);
        return false;
    }
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = ZB_HandsfreeAG_DisconnectAudio(handle);
    }
    // Runs after the stack lock is released and whatever the status was, so a waiting route change
    // is not lost when the disconnection fails.
    executePendingScoRouteChange();
    setScoEnabled(state, false);
    if (status == ZB_HANDSFREE_AUDIO_NOT_CONNECTED) {
        kLog.notice("Audio was already disconnected");
    } else if (status != ZB_OK) {
        // If the audio link alone cannot be closed, the whole hands-free connection is dropped
        // instead.
        kLog.error("Audio disconnection failed %{bluetooth:ZB_STATUS}u - disconnecting device %{private}s", status, who);
        StackLockGuard stack;
        ZB_HandsfreeAG_Disconnect(handle);
    }
    state->setAnsweringCall(false);
    return true;
}

} // namespace kelp
