// Moves hands-free audio from the device's output ring to its SCO link, one
// period a SCO packet time. A small state machine rides out jitter (Idle,
// Jitter, Streaming) and the controller's credit is tracked so that at most
// 576 bytes are outstanding in it.
#pragma once

#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/devices/hfp_send_gateway.h"
#include "bluetooth/server/audio/devices/periodic_audio_send_thread.h"

namespace kelp {

class HFPSendThread : public PeriodicAudioSendThread {
public:
    enum State : uint32_t { Idle = 0, Jitter = 1, Streaming = 2 };
    enum Input : uint32_t { DataAvail = 0, ControllerExhausted = 1, SharedBufferExhausted = 2 };
    enum SendState : uint32_t { Filling = 0, Sending = 1, Finalizing = 2 };
    static constexpr uint32_t kControllerCreditBytes = 576;

    HFPSendThread(HFPSendGateway* gateway, uint32_t deviceHandle, uint64_t hciPacketLength,
                  uint64_t otaPacketLength, uint32_t controllerBufferCount, uint32_t codecId);
    ~HFPSendThread() override;

    // The plug-in wrote output (its OutputDataAvailable).
    void dataAvailable();
    void setScoHandle(uint32_t scoConnection) { sco_ = scoConnection; }
    uint32_t scoHandle() const { return sco_; }

    uint64_t packetSize() const { return packetSize_; }
    uint32_t packetsPerFill() const { return packetsPerFill_; }
    uint32_t jitterFactor() const { return jitter_; }
    State state() const { return static_cast<State>(state_); }
    uint16_t outstanding() const { return outstanding_; }
    uint64_t intervalMicros() override;

    // A period's work and the state machine, exposed for the gateway's
    // tests: keepRunning as run() calls it.
    bool runPeriodForTesting() { return keepRunning(); }
    void handleInputForTesting(Input input) { handleInput(input); }
    void markPreparedForTesting() { prepared_ = true; }

    static const char* stateName(uint32_t state);
    static const char* inputName(uint32_t input);
    static const char* sendStateName(uint32_t sendState);

protected:
    bool keepRunning() override;
    // Fills the send buffer; false when there is not enough audio.
    virtual bool fill();

    BT::AudioRingBuffer* outputRing() const;
    uint8_t* sendBuffer() { return buffer_.get(); }
    size_t sendBufferSize() const { return bufferSize_; }

    HFPSendGateway* gateway_;
    uint32_t deviceHandle_;
    uint32_t sco_ = kNoScoConnection;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferSize_ = 0;
    uint64_t filled_ = 0;
    uint64_t filled2_ = 0;
    uint32_t codec_;
    uint32_t packetsPerFill_ = 0;
    uint64_t packetSize_ = 0;
    uint64_t otaPacketLength_ = 0;
    uint8_t sequence_ = 0;
    uint16_t outstanding_ = 0;
    uint32_t state_ = Idle;
    uint32_t refill_ = 0;
    uint32_t jitter_ = 1;
    uint32_t sendState_ = Filling;

private:
    void handleInput(Input input);
    void sendStep();
    void sendFilled();
    uint64_t readyData() const;
};

} // namespace kelp
