#include "bluetooth/stack/profiles/avdtp/tests/system/sbc_tone.h"

#include <sbc/sbc.h>

#include <cmath>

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

int decodeSbcFrames(const uint8_t* codecInfo, size_t infoLength, const uint8_t* payload, size_t length) {
    sbc_t sbc{};
    if (sbc_init_a2dp(&sbc, 0, codecInfo, infoLength) != 0) return -1;
    std::vector<uint8_t> pcm(sbc_get_codesize(&sbc));
    int frames = 0;
    size_t at = 0;
    while (at < length) {
        size_t written = 0;
        const ssize_t used = sbc_decode(&sbc, payload + at, length - at, pcm.data(), pcm.size(), &written);
        if (used <= 0 || written != pcm.size()) {
            frames = -1;
            break;
        }
        at += size_t(used);
        ++frames;
    }
    sbc_finish(&sbc);
    return frames;
}

} // namespace avdtp_test
