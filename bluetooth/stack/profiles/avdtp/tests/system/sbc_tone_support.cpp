/*
 * Generates a sine tone and encodes it to SBC through libsbc, and decodes SBC back to PCM so that
 * the result can be measured. Encoder and decoder each own a separate libsbc context, set up from
 * A2DP codec bytes in the constructor; if that setup fails, encoding returns an empty vector and
 * decoding returns -1. Both contexts live across calls, so a stream has to go through one object
 * in order.
 */
#include "bluetooth/stack/profiles/avdtp/tests/system/sbc_tone.h"

#include <sbc/sbc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace avdtp_test {

struct SbcTone::Codec {
    sbc_t sbc{};
};

SbcTone::SbcTone(const uint8_t* codecInfo, size_t length) : codec_(new Codec) {
    ok_ = sbc_init_a2dp(&codec_->sbc, 0, codecInfo, length) == 0;
    if (!ok_) return;
    codec_->sbc.endian = SBC_LE;
    frameLength_ = sbc_get_frame_length(&codec_->sbc);
    // Two channels of 16-bit samples.
    samplesPerFrame_ = unsigned(sbc_get_codesize(&codec_->sbc) / 4);
}

void SbcTone::setBitpool(uint8_t bitpool) {
    if (!ok_) return;
    codec_->sbc.bitpool = bitpool;
    // The frame length depends on the bitpool: with 16 blocks, 8 subbands and joint stereo, 32
    // gives 77 bytes and 53 gives 119. frames() sizes its buffer by this value and checks each
    // frame against it.
    frameLength_ = sbc_get_frame_length(&codec_->sbc);
}

SbcTone::~SbcTone() {
    if (ok_) sbc_finish(&codec_->sbc);
    delete codec_;
}

std::vector<uint8_t> SbcTone::frames(unsigned count) {
    if (!ok_) return {};
    const size_t codesize = sbc_get_codesize(&codec_->sbc);
    std::vector<int16_t> pcm(codesize / 2);
    std::vector<uint8_t> out(frameLength_ * count);
    size_t at = 0;
    for (unsigned f = 0; f < count; ++f) {
        for (size_t i = 0; i < pcm.size(); i += 2) {
            const double t = double(sample_++) / 44100.0;
            const int16_t v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
            pcm[i] = v;
            pcm[i + 1] = v;
        }
        ssize_t written = 0;
        const ssize_t used = sbc_encode(&codec_->sbc, pcm.data(), codesize, out.data() + at, out.size() - at, &written);
        if (used != ssize_t(codesize) || written != ssize_t(frameLength_)) return {};
        at += size_t(written);
    }
    return out;
}

struct SbcListener::Codec {
    sbc_t sbc{};
};

SbcListener::SbcListener(const uint8_t* codecInfo, size_t length, size_t sampleLimit)
    : codec_(new Codec), limit_(sampleLimit) {
    ok_ = sbc_init_a2dp(&codec_->sbc, 0, codecInfo, length) == 0;
}

SbcListener::~SbcListener() {
    if (ok_) sbc_finish(&codec_->sbc);
    delete codec_;
}

int SbcListener::decode(const uint8_t* payload, size_t length) {
    if (!ok_) return -1;
    std::vector<uint8_t> pcm(sbc_get_codesize(&codec_->sbc));
    int frames = 0;
    size_t at = 0;
    while (at < length) {
        size_t written = 0;
        const ssize_t used = sbc_decode(&codec_->sbc, payload + at, length - at, pcm.data(), pcm.size(), &written);
        // A truncated last frame ends here too, although samples of the frames before it stay in
        // left_.
        if (used <= 0 || written != pcm.size()) return -1;
        at += size_t(used);
        ++frames;
        // Little-endian 16-bit samples, the channels interleaved.
        for (size_t i = 0; i + 1 < written && left_.size() < limit_; i += 4)
            left_.push_back(int16_t(uint16_t(pcm[i]) | uint16_t(pcm[i + 1]) << 8));
    }
    return frames;
}

int decodeSbcFrames(const uint8_t* codecInfo, size_t infoLength, const uint8_t* payload, size_t length) {
    SbcListener listener(codecInfo, infoLength, 0);
    return listener.decode(payload, length);
}

HeardTone measureTone(const std::vector<int16_t>& samples, unsigned sampleRate) {
    HeardTone heard;
    // A little hysteresis, so that noise around zero does not count.
    constexpr int kThreshold = 256;
    unsigned crossings = 0;
    size_t first = 0, last = 0;
    bool below = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        heard.peak = std::max(heard.peak, std::abs(int(samples[i])));
        if (samples[i] < -kThreshold) below = true;
        if (below && samples[i] > kThreshold) {
            below = false;
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    // N crossings span N - 1 periods: 11 crossings from sample 100 to 1102 at 44100 Hz give 10 *
    // 44100 / 1002, about 440.1 Hz. Two crossings never share an index, so the divisor is not
    // zero.
    if (crossings >= 2 && sampleRate != 0)
        heard.hertz = double(crossings - 1) * sampleRate / double(last - first);
    return heard;
}

} // namespace avdtp_test
