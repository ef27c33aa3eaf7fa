/*
 * Takes audio from the device's output and sends it to the streaming earpieces, one packet per
 * cycle at most. The base class runs each frame through the steps read, split, pack and send,
 * remembering the step so that a short read or an unfinished fragmented frame resumes in the next
 * cycle. The mono and stereo classes supply the steps: mono gives every earpiece the same bytes,
 * stereo can give each its own channel. Both hand their packets to transmit, which loops over the
 * sessions under the profile lock that cycle holds.
 */
#include "bluetooth/server/audio/lea/lea_send_thread.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/audio/devices/audio_log.h"
#include "bluetooth/server/audio/lea/lea_profile.h"

namespace kelp {

// Packs one-sample-per-byte data in place and returns the new length, capped at packedSize. Widths
// other than 4 and 6 leave the buffer and length as they are.
size_t LEAPackSamples(uint8_t* buffer, size_t length, uint8_t width, uint8_t packedSize) {
    if (width == 4) {
        // The sample sits in the low four bits and the earlier one goes to the high half: 0x0A,
        // 0x05 becomes 0xA5.
        const size_t out = std::min<size_t>(packedSize, length / 2);
        for (size_t i = 0; i < out; ++i) buffer[i] = uint8_t((buffer[2 * i] << 4) | buffer[2 * i + 1]);
        return out;
    }
    if (width == 6) {
        // Four samples fill three bytes; a byte reads at or after its own
        // position, so packing in place is safe.
        const size_t out = std::min<size_t>(packedSize, length * 6 / 8);
        const auto sample = [&](size_t k) -> unsigned { return k < length ? unsigned(buffer[k] >> 2) : 0u; };
        for (size_t j = 0; j < out; ++j) {
            // Output byte j starts at bit 8 * j of the packed stream, which is s bits into sample
            // k. For j = 1 that gives k = 1 and s = 2: the low four bits of sample 1, then the top
            // four of sample 2.
            const size_t k = 8 * j / 6;
            const unsigned s = unsigned(8 * j - 6 * k);
            buffer[j] = uint8_t((sample(k) << (s + 2)) | (sample(k + 1) >> (4 - s)));
        }
        return out;
    }
    return length;
}

LEASendThread::LEASendThread(LEAProfile* profile, size_t frameBufferSize)
    : PeriodicAudioSendThread("LEASendThread"), profile_(profile), maxPacketSize_(profile->maxPacketSize()),
      device_(profile->audioContext()->device), codec_(profile->audioContext()->codec),
      frame_(new uint8_t[frameBufferSize]()), frameCapacity_(frameBufferSize) {
    // Without room for the header and at least one byte of audio there is no fragment buffer, and
    // send falls back to whole frames. This also keeps the divisor in nextFragment above zero.
    if (codec_->fragmented && maxPacketSize_ > 1) fragment_.reset(new uint8_t[maxPacketSize_]());
}

bool LEASendThread::cycle() {
    LEAProfile::Lock lock(profile_);
    LEAAudioContext* context = profile_->audioContext();
    // device_ and codec_ were taken from the context at construction, so they are used only while
    // that context still names this thread as its sender.
    if (context == nullptr || context->sendThread != this) return false;
    // The fall-through carries a full frame from read to send in one cycle. step_ moves on before
    // each next step, so a frame that needs several sends is split and packed only once; packing
    // it again would garble it.
    switch (step_) {
    case kRead:
        if (!readFrame()) return true;
        step_ = kSplit;
        [[fallthrough]];
    case kSplit:
        splitChannels();
        step_ = kPack;
        [[fallthrough]];
    case kPack:
        packSamples();
        step_ = kSend;
        [[fallthrough]];
    case kSend:
        // Counts packets, not frames: each fragment gets its own number, while frameId_ stays the
        // same until the frame is done.
        ++sequence_;
        if (!send()) return true;
        step_ = kFrameDone;
        [[fallthrough]];
    case kFrameDone:
    default:
        ++frameId_;
        frameLength_ = 0;
        bytesSent_ = 0;
        step_ = kRead;
    }
    return true;
}

size_t LEASendThread::nextFragment(const uint8_t* frame, bool* last) {
    const size_t room = maxPacketSize_ - 1;
    // Written for the first fragment only; later ones reuse the byte, as audio is copied in behind
    // it. Taking one from the length keeps exact multiples right: with room 49, 98 bytes give 97 /
    // 49 = 1, two fragments, and 99 bytes give 2, three fragments. The cast lets the id wrap at
    // 64.
    if (bytesSent_ == 0) fragment_[0] = uint8_t(frameId_ * 4 + (frameLength_ - 1) / room);
    const size_t remaining = frameLength_ - bytesSent_;
    const size_t n = std::min(remaining, room);
    std::memcpy(fragment_.get() + 1, frame + bytesSent_, n);
    bytesSent_ += n;
    *last = remaining <= room;
    return n + 1;
}

// Sends one packet to each streaming session, asking payloadFor which bytes that session gets. On
// the queued path room is checked for all of them first, so a full queue skips every earpiece
// alike. The caller isn't told: bytesSent_ has already moved on, and the packet is dropped, not
// retried.
template <class PayloadFor>
void LEASendThread::transmit(PayloadFor&& payloadFor) {
    LEAEnvironment* environment = profile_->environment();
    const bool direct = environment->audioCapableBcm();
    if (!direct) {
        int32_t streaming = 0;
        for (const auto& s : profile_->sessions()) streaming += s->streaming() ? 1 : 0;
        if (!environment->hasQueueRoom(streaming)) {
            kAudioLog.error("Legacy audio queue full");
            return;
        }
    }
    for (const auto& s : profile_->sessions()) {
        if (!s->streaming()) continue;
        const uint8_t* payload = nullptr;
        size_t length = 0;
        payloadFor(*s, &payload, &length);
        (void)environment->sendAudio(s->connection, payload, length, sequence_, !direct);
    }
}

// ---- Mono -----------------------------------------------------------------------------------

LEAMonoSendThread::LEAMonoSendThread(LEAProfile* profile)
    : LEASendThread(profile, profile->audioContext()->codec->frameSize) {}

bool LEAMonoSendThread::readFrame() {
    if (codec_->variable) {
        frameLength_ = device_->readOutputPacket(frame_.get(), frameCapacity_);
        return frameLength_ != 0;
    }
    // A short read keeps its bytes, and the next cycle asks only for the rest: with a frame size
    // of 120 and 80 bytes read, want is 40.
    const size_t want = codec_->frameSize - frameLength_;
    frameLength_ += device_->readOutput(frame_.get() + frameLength_, want);
    return frameLength_ == codec_->frameSize;
}

void LEAMonoSendThread::packSamples() {
    if (codec_->sampleWidth != 8)
        frameLength_ = LEAPackSamples(frame_.get(), frameLength_, codec_->sampleWidth, codec_->packedSize);
}

bool LEAMonoSendThread::send() {
    bool last = true;
    size_t length = frameLength_;
    const uint8_t* packet = frame_.get();
    if (codec_->fragmented && fragment_) {
        length = nextFragment(frame_.get(), &last);
        packet = fragment_.get();
    } else {
        bytesSent_ = frameLength_;
    }
    transmit([&](const LEASession&, const uint8_t** payload, size_t* n) {
        *payload = packet;
        *n = length;
    });
    return last;
}

// ---- Stereo ---------------------------------------------------------------------------------

LEAStereoSendThread::LEAStereoSendThread(LEAProfile* profile)
    : LEASendThread(profile, size_t(profile->audioContext()->codec->frameSize) * 2) {
    // Channel mode 1 sends each side separately. The other methods test left_ to learn whether
    // that mode is in use.
    if (codec_->channelMode == 1) {
        left_.reset(new uint8_t[codec_->frameSize]());
        right_.reset(new uint8_t[codec_->frameSize]());
    }
}

bool LEAStereoSendThread::readFrame() {
    if (codec_->variable) {
        leftLength_ = rightLength_ = 0;
        if (!left_ || device_->readOutputPacketPair(left_.get(), codec_->frameSize, &leftLength_, right_.get(),
                                                    codec_->frameSize, &rightLength_) == 0)
            return false;
        frameLength_ = leftLength_ + rightLength_;
        return true;
    }
    const size_t want = size_t(codec_->frameSize) * 2 - frameLength_;
    frameLength_ += device_->readOutput(frame_.get() + frameLength_, want);
    return frameLength_ == size_t(codec_->frameSize) * 2;
}

void LEAStereoSendThread::splitChannels() {
    // Samples are interleaved one byte each, left first. Variable codecs arrive as two separate
    // packets, so their lengths must not be overwritten here.
    if (codec_->variable || frameLength_ < 2 || !left_) return;
    const size_t half = frameLength_ / 2;
    for (size_t i = 0; i < half; ++i) {
        left_[i] = frame_[2 * i];
        right_[i] = frame_[2 * i + 1];
    }
    leftLength_ = rightLength_ = half;
}

void LEAStereoSendThread::packSamples() {
    if (codec_->sampleWidth == 8 || !left_) return;
    leftLength_ = LEAPackSamples(left_.get(), leftLength_, codec_->sampleWidth, codec_->packedSize);
    rightLength_ = LEAPackSamples(right_.get(), rightLength_, codec_->sampleWidth, codec_->packedSize);
    frameLength_ = leftLength_ + rightLength_;
}

bool LEAStereoSendThread::send() {
    if (codec_->fragmented && fragment_) {
        // Fragmented codecs are one common stream (never channel mode 1).
        bool last = true;
        const size_t length = nextFragment(frame_.get(), &last);
        transmit([&](const LEASession&, const uint8_t** payload, size_t* n) {
            *payload = fragment_.get();
            *n = length;
        });
        return last;
    }
    bytesSent_ = frameLength_;
    transmit([&](const LEASession& session, const uint8_t** payload, size_t* n) {
        // A session without the right-channel flag gets the left channel; without channel buffers
        // all sessions share the common frame.
        const bool right = left_ && (session.capabilityFlags & kLEAFlagRightChannel);
        if (!left_) {
            *payload = frame_.get();
            *n = frameLength_;
        } else if (right) {
            *payload = right_.get();
            *n = rightLength_;
        } else {
            *payload = left_.get();
            *n = leftLength_;
        }
    });
    return true;
}

} // namespace kelp
