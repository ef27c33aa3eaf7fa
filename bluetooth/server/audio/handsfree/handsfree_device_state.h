// What the hands-free gateway keeps of one connected unit, from its
// service level connection to its disconnection: the unit's device,
// handle and address, its audio context, its SCO and codec state, its
// features and flags. Fields other than the device database lookups are
// read and written under the gateway's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelp {

class Device;
class HFPAudioDevice;
class HFPSendThread;

// The unit's audio devices and send thread. The entry whose handle is the
// unit's own handle is the unit's audio device.
struct HFPAudioContext {
    struct Entry {
        HFPAudioDevice* device = nullptr; // owned: closed (and so deleted) by the gateway
        uint16_t handle = 0;
    };
    std::vector<Entry> entries;
    std::unique_ptr<HFPSendThread> sendThread;

    HFPAudioContext();
    ~HFPAudioContext();
    // The entry of `handle`; none when there is none.
    HFPAudioDevice* deviceForHandle(uint16_t handle) const;
    // Lets the send thread go: a started one ends at its next period, no
    // longer being the context's, and deletes itself; one never started
    // is deleted here.
    void dropSendThread();
};

// The phone-book access a unit opened through the phone-access AT commands:
// the storage it selected and whether a reader is open. Closed when the
// unit's record goes.
struct PhonebookAccessSession {
    std::string storage;
    bool readerOpen = false;
    void close() {
        storage.clear();
        readerOpen = false;
    }
};

class HandsfreeDeviceState {
public:
    HandsfreeDeviceState(Device* device, uint16_t handle, const std::array<uint8_t, 6>& address);
    ~HandsfreeDeviceState();
    HandsfreeDeviceState(const HandsfreeDeviceState&) = delete;
    HandsfreeDeviceState& operator=(const HandsfreeDeviceState&) = delete;

    HFPAudioContext* audioContext() const { return audioContext_.get(); }
    void setAudioContext(std::unique_ptr<HFPAudioContext> context) { audioContext_ = std::move(context); }
    std::unique_ptr<HFPAudioContext> takeAudioContext() { return std::move(audioContext_); }
    PhonebookAccessSession& phonebookSession() { return phonebookSession_; }

    Device* device() const { return device_; }
    uint16_t handle() const { return handle_; }
    const std::array<uint8_t, 6>& address() const { return address_; }

    uint64_t scoHandle() const { return scoHandle_; }
    void setScoHandle(uint64_t v) { scoHandle_ = v; }
    int32_t audioState() const { return audioState_; }
    void setAudioState(int32_t v) { audioState_ = v; }
    uint8_t micGain() const { return micGain_; }
    void setMicGain(uint8_t v) { micGain_ = v; }
    uint8_t speakerGain() const { return speakerGain_; }
    void setSpeakerGain(uint8_t v) { speakerGain_ = v; }
    bool ecnrDisabled() const { return ecnrDisabled_; }
    void setEcnrDisabled(bool v) { ecnrDisabled_ = v; }
    bool callWaitingEnabled() const { return callWaitingEnabled_; }
    void setCallWaitingEnabled(bool v) { callWaitingEnabled_ = v; }
    bool remoteVolumeControl() const { return remoteVolumeControl_; }
    void setRemoteVolumeControl(bool v) { remoteVolumeControl_ = v; }
    bool threeWayCalling() const { return threeWayCalling_; }
    void setThreeWayCalling(bool v) { threeWayCalling_ = v; }
    bool enhancedCallStatus() const { return enhancedCallStatus_; }
    void setEnhancedCallStatus(bool v) { enhancedCallStatus_ = v; }
    bool voiceCommandActive() const { return voiceCommandActive_; }
    // Clearing it also clears voiceCommandPending.
    void setVoiceCommandActive(bool v) {
        voiceCommandActive_ = v;
        if (!v) voiceCommandPending_ = false;
    }
    bool voiceCommandPending() const { return voiceCommandPending_; }
    void setVoiceCommandPending(bool v) { voiceCommandPending_ = v; }
    bool pullBackAudio() const { return pullBackAudio_; }
    void setPullBackAudio(bool v) { pullBackAudio_ = v; }
    bool answeringCall() const { return answeringCall_; }
    void setAnsweringCall(bool v) { answeringCall_ = v; }
    bool nbsSupported() const { return nbsSupported_; }
    void setNbsSupported(bool v) { nbsSupported_ = v; }
    bool wbsSupported() const { return wbsSupported_; }
    void setWbsSupported(bool v) { wbsSupported_ = v; }
    bool scoDisabled() const { return scoDisabled_; }
    void setScoDisabled(bool v) { scoDisabled_ = v; }
    bool uwbsSupported() const { return uwbsSupported_; }
    void setUwbsSupported(bool v) { uwbsSupported_ = v; }
    bool voiceRecognitionSupported() const { return voiceRecognitionSupported_; }
    void setVoiceRecognitionSupported(bool v) { voiceRecognitionSupported_ = v; }
    int32_t codec() const { return codec_; }
    void setCodec(int32_t v) { codec_ = v; }
    int32_t scoTransport() const { return scoTransport_; }
    void setScoTransport(int32_t v) { scoTransport_ = v; }
    bool hungUpByDevice() const { return hungUpByDevice_; }
    void setHungUpByDevice(bool v) { hungUpByDevice_ = v; }
    int32_t escoCodec() const { return escoCodec_; }
    void setEscoCodec(int32_t v) { escoCodec_ = v; }
    int32_t lastCodec() const { return lastCodec_; }
    void setLastCodec(int32_t v) { lastCodec_ = v; }
    uint32_t txPacketLength() const { return txPacketLength_; }
    void setTxPacketLength(uint32_t v) { txPacketLength_ = v; }
    uint32_t txInterval() const { return txInterval_; }
    void setTxInterval(uint32_t v) { txInterval_ = v; }
    bool streaming() const { return streaming_; }
    void setStreaming(bool v) { streaming_ = v; }
    uint32_t localClock() const { return localClock_; }
    void setLocalClock(uint32_t v) { localClock_ = v; }
    bool audioConnectedOnce() const { return audioConnectedOnce_; }
    void setAudioConnectedOnce(bool v) { audioConnectedOnce_ = v; }
    uint32_t scoEnableReason() const { return scoEnableReason_; }
    void setScoEnableReason(uint32_t v) { scoEnableReason_ = v; }

    // Read from the unit's device database entry each time; false or 0
    // when the device has none.
    bool isNoisyCarKit() const;
    bool needsAnswerWorkaround() const;
    int32_t extraDelayBeep() const;

private:
    std::unique_ptr<HFPAudioContext> audioContext_;
    PhonebookAccessSession phonebookSession_;
    Device* device_;
    uint16_t handle_;
    std::array<uint8_t, 6> address_;
    uint64_t scoHandle_ = 0;
    int32_t audioState_ = 0;
    uint8_t micGain_ = 0;
    uint8_t speakerGain_ = 0;
    bool ecnrDisabled_ = false;
    bool callWaitingEnabled_ = false;
    bool remoteVolumeControl_ = false;
    bool threeWayCalling_ = false;
    bool enhancedCallStatus_ = false;
    bool voiceCommandActive_ = false;
    bool voiceCommandPending_ = false;
    bool pullBackAudio_ = false;
    bool answeringCall_ = false;
    bool nbsSupported_ = true;
    bool wbsSupported_ = false;
    bool scoDisabled_ = false;
    bool uwbsSupported_ = false;
    bool voiceRecognitionSupported_ = false;
    int32_t codec_ = 1;
    int32_t scoTransport_ = 0;
    bool hungUpByDevice_ = false;
    int32_t escoCodec_ = 1;
    int32_t lastCodec_ = 0;
    uint32_t txPacketLength_ = 0;
    uint32_t txInterval_ = 0;
    bool streaming_ = false;
    uint32_t localClock_ = 0;
    bool audioConnectedOnce_ = false;
    uint32_t scoEnableReason_ = 0;
};

} // namespace kelp
