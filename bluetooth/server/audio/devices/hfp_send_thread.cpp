/*
 * Paces SCO packets out of the output ring. Once a period keepRunning takes one packet off the
 * count of bytes outstanding in the controller, tells the state machine when that count is zero,
 * and in Streaming calls sendStep, which fills buffer_ from the ring and writes it out in packets.
 * dataAvailable can end a Jitter wait in between. Both entry points lock the gateway's mutex and
 * lock it again in nested calls, so it has to be recursive.
 */
#include "bluetooth/server/audio/devices/hfp_send_thread.h"

#include <algorithm>

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/core/debug_settings.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr uint32_t kCodecNarrowband = 1;
constexpr uint32_t kCodecWideband = 2;
constexpr uint32_t kCodecUltraWideband = 256;

// Bytes per SCO write, never more than hciPacketLength. An otaPacketLength of 60 gives 120 for
// narrowband and 240 for wideband, but an hciPacketLength of 120 cuts the latter to 120. With an
// otaPacketLength of 0 or another codec, hciPacketLength is used as it is.
uint64_t packetSizeFor(uint64_t hciPacketLength, uint64_t otaPacketLength, uint32_t codec) {
    uint64_t size = hciPacketLength;
    if (otaPacketLength != 0) {
        switch (codec) {
        case kCodecNarrowband: size = otaPacketLength * 2; break;
        case kCodecWideband: size = otaPacketLength * 4; break;
        case kCodecUltraWideband: size = otaPacketLength; break;
        default: size = hciPacketLength; break;
        }
    }
    return std::min(size, hciPacketLength);
}

} // namespace

const char* HFPSendThread::stateName(uint32_t state) {
    static const char* const kNames[] = {"Idle", "Jitter", "Streaming"};
    return state < 3 ? kNames[state] : "Unknown";
}

const char* HFPSendThread::inputName(uint32_t input) {
    static const char* const kNames[] = {"DataAvail", "ControllerExhausted", "SharedBufferExhausted"};
    return input < 3 ? kNames[input] : "Unknown";
}

const char* HFPSendThread::sendStateName(uint32_t sendState) {
    static const char* const kNames[] = {"Filling", "Sending", "Finalizing"};
    return sendState < 3 ? kNames[sendState] : "Unknown";
}

HFPSendThread::HFPSendThread(HFPSendGateway* gateway, uint32_t deviceHandle, uint64_t hciPacketLength,
                             uint64_t otaPacketLength, uint32_t controllerBufferCount, uint32_t codecId)
    : PeriodicAudioSendThread("HFPSendThread"), gateway_(gateway), deviceHandle_(deviceHandle), codec_(codecId),
      otaPacketLength_(otaPacketLength) {
    packetSize_ = packetSizeFor(hciPacketLength, otaPacketLength, codecId);
    packetsPerFill_ = controllerBufferCount;
    bufferSize_ = static_cast<size_t>(hciPacketLength * controllerBufferCount);
    // A zero length or count still gets one byte of storage; bufferSize_ stays 0 and fill() then
    // refuses to read.
    buffer_ = std::make_unique<uint8_t[]>(std::max<size_t>(bufferSize_, 1));
    {
        MutexGuard guard(gateway_->gatewayMutex());
        sco_ = gateway_->scoConnectionForDevice(deviceHandle_);
    }
    int32_t jitter = 1;
    DebugSettings::instance()->getInt("HFP", "Jitter", &jitter);
    // A factor below 1 would stream from an empty ring.
    jitter_ = static_cast<uint32_t>(std::max<int32_t>(jitter, 1));
    kLog.notice("SendThread with codec type %d, interval %llu, buffer size %zu, jitter %d, spec-ErroneousData %d",
                static_cast<int>(codec_), static_cast<unsigned long long>(intervalMicros()),
                static_cast<size_t>(packetSize_), static_cast<int>(jitter_),
                ChipsetSupportsErroneousData(gateway_->chipsetId()) ? 1 : 0);
}

HFPSendThread::~HFPSendThread() {
    MutexGuard guard(gateway_->gatewayMutex());
    HFPSendThread* recorded = nullptr;
    if (gateway_->sendThreadForDevice(deviceHandle_, &recorded) && recorded) recorded->setScoHandle(kNoScoConnection);
    sco_ = kNoScoConnection;
    buffer_.reset();
}

// Playing time of one packet, at 32000 bytes a second for wideband and 16000 for narrowband: 240
// and 120 bytes both take 7500 microseconds. It depends on packetSize_, which the constructor
// therefore sets before logging the interval.
uint64_t HFPSendThread::intervalMicros() {
    if (codec_ == kCodecUltraWideband) return 7500;
    if (codec_ == kCodecWideband) return static_cast<uint64_t>(double(packetSize_) / 32000.0 * 1000000.0);
    return static_cast<uint64_t>(float(packetSize_) / 16000.0f * 1000000.0f);
}

BT::AudioRingBuffer* HFPSendThread::outputRing() const { return gateway_->outputRingForDevice(deviceHandle_); }

uint64_t HFPSendThread::readyData() const {
    BT::AudioRingBuffer* ring = outputRing();
    return filled_ + (ring ? ring->available() : 0);
}

void HFPSendThread::dataAvailable() {
    MutexGuard guard(gateway_->gatewayMutex());
    handleInput(DataAvail);
}

void HFPSendThread::handleInput(Input input) {
    MutexGuard guard(gateway_->gatewayMutex());
    const uint32_t old = state_;
    // With 120-byte packets and a jitter factor of 3, Jitter ends at 360 bytes ready.
    const uint64_t needed = packetSize_ * jitter_;
    switch (input) {
    case ControllerExhausted:
        // The first start waits for prepare() but not for data; nothing here goes back to Idle.
        if (state_ == Idle && isPrepared()) state_ = Streaming;
        else if (state_ == Streaming && readyData() < needed) state_ = Jitter;
        break;
    case DataAvail:
        if (state_ == Jitter && readyData() >= needed) {
            state_ = Streaming;
            // Jitter began with nothing outstanding, so the next period sends a burst to build the
            // controller's reserve up again.
            refill_ = 1;
        }
        break;
    case SharedBufferExhausted: break;
    }
    if (state_ != old)
        kLog.debug("Input: %{public}s. State: %{public}s -> %{public}s. SendState %{public}s", inputName(input),
                   stateName(old), stateName(state_), sendStateName(sendState_));
}

bool HFPSendThread::keepRunning() {
    MutexGuard guard(gateway_->gatewayMutex());
    HFPSendThread* recorded = nullptr;
    // A thread the device no longer records stops before it sends, so two threads do not feed one
    // connection.
    if (!gateway_->sendThreadForDevice(deviceHandle_, &recorded) || recorded != this) return false;

    if (outstanding_ == 0) {
        handleInput(ControllerExhausted);
    } else if (outstanding_ <= packetSize_) {
        // The last packet (or a final short piece) left the controller.
        outstanding_ = 0;
        handleInput(ControllerExhausted);
    } else {
        // If the ring runs dry with 480 bytes outstanding and 120-byte packets, the count goes
        // 360, 240, 120, 0 over four periods. Only the last raises ControllerExhausted, so a short
        // gap in the ring does not cause Jitter.
        outstanding_ = static_cast<uint16_t>(outstanding_ - packetSize_);
    }

    if (state_ != Streaming) return true;

    uint64_t burst = 1;
    if (refill_) {
        refill_ = 0;
        // With 120-byte packets and nothing outstanding, 576 / 120 gives 4 calls of sendStep; a
        // period without refill_ makes one.
        const uint64_t room = outstanding_ < kControllerCreditBytes ? kControllerCreditBytes - outstanding_ : 0;
        if (packetSize_ == 0 || room < packetSize_) return true;
        burst = room / packetSize_;
    }
    for (uint64_t i = 0; i < burst; ++i) sendStep();
    return true;
}

void HFPSendThread::sendStep() {
    MutexGuard guard(gateway_->gatewayMutex());
    sendState_ = Filling;
    if (!fill()) {
        handleInput(SharedBufferExhausted);
        return;
    }
    sendState_ = Sending;
    sendFilled();
    sendState_ = Finalizing;
    filled_ = 0;
    filled2_ = 0;
    sendState_ = Filling;
}

bool HFPSendThread::fill() {
    BT::AudioRingBuffer* ring = outputRing();
    const size_t readable = ring ? ring->available() : 0;
    // A null ring gives readable 0, which returns here for any packet size, so ring->read needs no
    // check of its own.
    if (packetSize_ == 0 || readable < packetSize_ || bufferSize_ < packetSize_) {
        kLog.debug("Filling done, not enough data.  shared %zu, fill %zu", readable, static_cast<size_t>(filled_));
        return false;
    }
    const size_t n = ring->read(buffer_.get(), std::min<uint64_t>(packetSize_ * packetsPerFill_, bufferSize_));
    if (n == 0) return false;
    filled_ = n;
    return true;
}

// Cuts the filled bytes into packets, the last possibly short: 150 bytes with a packet size of 60
// go out as 60, 60 and 30.
void HFPSendThread::sendFilled() {
    uint64_t offset = 0;
    while (offset < filled_ && packetSize_ > 0) {
        const uint64_t piece = std::min<uint64_t>(packetSize_, filled_ - offset);
        if (sco_ == kNoScoConnection) kLog.error("No Sco Connection handle to write to");
        else gateway_->writeScoData(sco_, buffer_.get() + offset, static_cast<uint8_t>(piece));
        // Counted even without a handle to write to, so keepRunning's pacing carries on while that
        // audio is discarded.
        outstanding_ = static_cast<uint16_t>(outstanding_ + piece);
        offset += piece;
    }
}

} // namespace kelp
