// SBC frames of a generated tone, encoded with libsbc for the codec
// configuration the phone sets (A2DP codec information bytes), and the
// headset's side decoding what arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avdtp_test {

// A 440 Hz stereo tone at 44.1 kHz, cut into SBC frames; the phase goes on
// from one call to the next.
class SbcTone {
public:
    SbcTone(const uint8_t* codecInfo, size_t length);
    ~SbcTone();
    SbcTone(const SbcTone&) = delete;
    SbcTone& operator=(const SbcTone&) = delete;

    bool ok() const { return ok_; }
    // libsbc starts at bitpool 32 whatever the codec information allows;
    // a source encodes at the bitpool it configured.
    void setBitpool(uint8_t bitpool);
    // `frames` whole frames, back to back (empty when the encoder failed).
    std::vector<uint8_t> frames(unsigned frames);
    size_t frameLength() const { return frameLength_; }
    // PCM samples per channel in one frame (the RTP timestamp's step).
    unsigned samplesPerFrame() const { return samplesPerFrame_; }

private:
    struct Codec;
    Codec* codec_;
    bool ok_ = false;
    size_t frameLength_ = 0;
    unsigned samplesPerFrame_ = 0;
    uint64_t sample_ = 0;
};

// The number of SBC frames that decode whole from `payload` (the frames
// after the media payload header), or -1 when any byte is left that is not
// a whole frame.
int decodeSbcFrames(const uint8_t* codecInfo, size_t infoLength, const uint8_t* payload, size_t length);

// A headset's decoder: one decoder for the whole stream (its filters carry
// on from packet to packet), keeping the first channel's samples up to a
// limit.
class SbcListener {
public:
    SbcListener(const uint8_t* codecInfo, size_t length, size_t sampleLimit);
    ~SbcListener();
    SbcListener(const SbcListener&) = delete;
    SbcListener& operator=(const SbcListener&) = delete;
    // The frames that decode whole from `payload`, or -1 as decodeSbcFrames.
    int decode(const uint8_t* payload, size_t length);
    const std::vector<int16_t>& left() const { return left_; }

private:
    struct Codec;
    Codec* codec_;
    bool ok_ = false;
    size_t limit_;
    std::vector<int16_t> left_;
};

// What a stretch of decoded samples sounds like: the frequency from its
// rising zero crossings (0 for silence) and the largest magnitude.
struct HeardTone {
    double hertz = 0;
    int peak = 0;
};
HeardTone measureTone(const std::vector<int16_t>& samples, unsigned sampleRate);

// The codec information the phone configures: 44.1 kHz, joint stereo,
// 16 blocks, 8 subbands, loudness, bitpool 2..53.
inline constexpr uint8_t kSbcConfig[4] = {0x21, 0x15, 0x02, 0x35};

} // namespace avdtp_test
