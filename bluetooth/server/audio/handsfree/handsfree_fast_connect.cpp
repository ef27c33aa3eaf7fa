// The gateway's part in fast connect: the hands-free RFCOMM channel made
// without signalling, the gateway's descriptor from the AG stack, the
// unit's descriptor applied to the AG stack and the channels, the unit
// tracked at the set-up's end, and the clean-up after a failure.
#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_device_state.h"
#include "bluetooth/server/audio/handsfree/handsfree_fast_connect_descriptor.h"
#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.HFP");

// Given to MapStackStatus together with a failing stack status; success is reported as plain 0
// without it.
constexpr int32_t kConnectionResultBase = 20000;
// The unit's speaker gain maps onto the audio device's volume in 16 steps.
constexpr float kSpeakerGainSteps = 16.0f;

} // namespace

// Holds the stack lock for the whole call. The two out parameters go straight to the stack call
// and are not set here, so what they hold after a failure is up to that call.
int32_t HandsfreeAudioGateway::initHFPFastConnectL2CAP(const std::array<uint8_t, 6>& address, uint16_t* l2capCid,
                                                       uint16_t* handsfreeHandle) {
    StackLockGuard stack;
    const ZB_STATUS status =
        ZB_HandsfreeRaw_FastConnect_CreateChannel(address.data(), kHFPFcServerChannel, l2capCid, handsfreeHandle, 1);
    if (status != ZB_OK) kLog.error("initHFPFastConnectL2CAP error creating HFP RFCOMM Channel");
    return int32_t(status);
}

// Collects the gateway's side into local and has ComposeHFPFastConnectDescriptor encode it. Bytes
// are appended to out even when the signalling channel is not found, so a caller has to go by the
// returned status and not by whether out has grown.
int32_t HandsfreeAudioGateway::composeHFPDescriptor(std::vector<uint8_t>& out, Device* device, uint16_t l2capCid,
                                                    uint16_t handsfreeHandle) {
    HFPFastConnectLocal local; // a read that fails keeps its default
    // Registering records the unit for the voice assistant's commands; it
    // takes the monitor's lock, so before the stack lock.
    VesperInfoManager* voiceTrigger = voiceTrigger_ != nullptr ? voiceTrigger_ : VesperInfoManager::instance();
    // A null device skips the registration and a zero return counts as not read; both make the
    // vendor accessory value 7 instead of 15.
    local.voiceTriggerRead = device != nullptr && voiceTrigger->registerDevice(device) != 0;
    int32_t status;
    {
        // This block ends the stack lock before the logging and encoding, which need only local.
        StackLockGuard stack;
        local.maxFrameSize = ZB_HandsfreeRaw_GetMaxFrameSize();
        uint16_t features = 0;
        if (ZB_HandsfreeAG_GetFeatures(&features) == ZB_OK) local.features = features;
        // Read into a temporary and copied on success only, so a failing call cannot spoil the
        // default ranges.
        HFPFcIndicators ranges{};
        if (ZB_HandsfreeAG_GetIndicatorRanges(ranges.data(), uint32_t(ranges.size())) == ZB_OK) local.ranges = ranges;
        HFPFcIndicators values{};
        if (ZB_HandsfreeAG_GetIndicatorValues(values.data(), uint32_t(values.size())) == ZB_OK) local.values = values;
        uint16_t hold = 0;
        if (ZB_HandsfreeAG_GetCallHoldFeatures(handsfreeHandle, &hold) == ZB_OK) local.holdOptions = hold;
        local.signalling = FastConnectChannelRecord(l2capCid);
        status = local.signalling ? 0 : int32_t(ZB_STATUS_CHANNEL_NOT_FOUND);
    }
    if (!local.signalling) kLog.error("composeHFPDescriptor error getting signaling L2CAP data");
    ComposeHFPFastConnectDescriptor(out, local);
    return status;
}

// Decodes the unit's descriptor, then hands on each element that was present. Absent gains leave
// the caller's values as they were, while ecnrDisabled is written in every case. The result covers
// the RFCOMM link parameters alone: it is 0 when that element is absent, even if the signalling
// channel was not found.
int32_t HandsfreeAudioGateway::parseHFPDescriptor(const uint8_t* bytes, size_t length, Device* device,
                                                  uint16_t l2capCid, uint16_t handsfreeHandle, uint8_t* speakerGain,
                                                  uint8_t* microphoneGain, bool* ecnrDisabled) {
    // The device mutex comes before the stack lock, and both are held until the return. Nesting
    // the two the other way round elsewhere could deadlock with this method.
    MutexGuard guard(deviceMutex_);
    *ecnrDisabled = false;
    const HFPFastConnectRemote remote = ParseHFPFastConnectDescriptor(bytes, length);
    int32_t result = 0;
    StackLockGuard stack;
    if (remote.signalling) {
        if (ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(l2capCid)) {
            // The roles swap sides: the unit's own channel id is the remote one here, and its
            // receive MTU limits what is sent to it.
            info->remoteCid = remote.signalling->cid;
            info->outMtu = remote.signalling->mtu;
            if (device != nullptr) ZB_RFCOMM_FastConnectSetSessionMaxFrameSize(device->getAddress().data(), l2capCid);
        } else {
            kLog.error("parseHFPDescriptor L2CAP signal channel not found");
        }
    }
    // The element carries 32 bits but only the low 16 are passed on: 0x000103FF would arrive as
    // 0x03FF.
    if (remote.features) ZB_HandsfreeAG_FastConnect_SetRemoteFeatures(handsfreeHandle, uint16_t(*remote.features));
    if (remote.codecs)
        ZB_HandsfreeAG_FastConnect_SetCodecs(handsfreeHandle, remote.codecs->data(), uint32_t(remote.codecs->size()));
    if (remote.eventReporting) ZB_HandsfreeAG_FastConnect_SetEventReporting(handsfreeHandle, *remote.eventReporting);
    if (remote.speakerGain) *speakerGain = *remote.speakerGain;
    if (remote.microphoneGain) *microphoneGain = *remote.microphoneGain;
    if (remote.indicatorActivation)
        ZB_HandsfreeAG_FastConnect_SetIndicatorActivation(handsfreeHandle, remote.indicatorActivation->data(),
                                                          uint32_t(remote.indicatorActivation->size()));
    if (remote.ecnrDisabled) *ecnrDisabled = true;
    if (remote.vendorExtension && device != nullptr) {
        device->vendorBatteryReported = true;
        device->vendorExtensionEnabled = true;
    }
    // The only stack call here whose status reaches the caller. Any nonzero flow control byte
    // counts as on.
    if (remote.rfcomm)
        result = int32_t(ZB_RFCOMM_FastConnectSetLinkParams(l2capCid, remote.rfcomm->serverChannel,
                                                            remote.rfcomm->maxFrameSize, remote.rfcomm->initialCredits,
                                                            remote.rfcomm->creditFlowControl != 0));
    return result;
}

// Removes the unit's record first, then destroys the stack's channel. A unit that was never
// tracked is no error: the removal is skipped and the channel is still destroyed. The inner block
// releases the device mutex before the stack lock is taken, so the two are not nested here.
void HandsfreeAudioGateway::fastConnectCleanHFP(const std::array<uint8_t, 6>& address, uint16_t l2capCid,
                                                uint16_t handsfreeHandle) {
    {
        MutexGuard guard(deviceMutex_);
        if (deviceStateForHandle(handsfreeHandle) != nullptr)
            removeDevice(deviceForHandle(handsfreeHandle), handsfreeHandle);
    }
    StackLockGuard stack;
    ZB_HandsfreeAG_FastConnect_DestroyChannel(address.data(), l2capCid, handsfreeHandle);
}

// Reports the connection, then tracks the unit and applies the given gains and ECNR flag. A null
// device is only logged. With a nonzero result the method ends after reporting the failure, so no
// unit is tracked and no gain is stored.
void HandsfreeAudioGateway::fastConnectHFPSetupComplete(Device* device, uint16_t handsfreeHandle, uint8_t speakerGain,
                                                        uint8_t microphoneGain, bool ecnrDisabled, int32_t result) {
    kLog.notice("Fast Connect HFP Setup Complete result %d", int(result));
    if (device == nullptr) return;
    {
        StackLockGuard stack;
        // Reported for failed set-ups too, so that each completion below follows a start.
        connectionStarted(device, true);
        if (result != 0) {
            connectionCompleted(device, MapStackStatus(ZB_STATUS(result), kConnectionResultBase));
            return;
        }
        connectionCompleted(device, 0);
    }
    // Runs after the stack lock is released and before the device mutex is taken. The record is
    // looked up only afterwards; if there is none, the gains and the flag are dropped.
    trackDevice(device, handsfreeHandle);
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* unit = deviceStateForHandle(handsfreeHandle);
    if (unit == nullptr) return;
    // Without an audio context or a matching entry, the values are kept in the unit's record
    // alone.
    HFPAudioDevice* audio = unit->audioContext() ? unit->audioContext()->deviceForHandle(handsfreeHandle) : nullptr;
    unit->setSpeakerGain(speakerGain);
    // Gain 8 gives 0.5 and gain 16 gives 1.0.
    if (audio != nullptr) audio->setVolumeScalar(float(speakerGain) / kSpeakerGainSteps);
    unit->setMicGain(microphoneGain);
    // The flag is only ever raised here: a false argument leaves the record as it was.
    if (ecnrDisabled) {
        unit->setEcnrDisabled(true);
        // The property carries the unit's flag, as AT+NREC=0 sets it.
        if (audio != nullptr) audio->setECNRIsEnabled(true);
    }
}

} // namespace kelp
