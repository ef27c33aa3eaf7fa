// A2DP codec types and the codec information bytes of a media-codec
// capability (SBC 4 bytes, MPEG-2,4 AAC 6, the maker's AAC-ELD 14). The
// bytes come from sinks: every reader here checks the length first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/devices/a2dp_audio_device.h" // kA2DPCodecSBC

namespace kelp {

inline constexpr uint32_t kA2DPCodecMPEG12 = 1;
inline constexpr uint32_t kA2DPCodecAAC = 2;
inline constexpr uint32_t kA2DPCodecVendor = 255;
inline constexpr uint32_t kA2DPCodecAACELD = 0x80FF; // low byte: the AVDTP vendor codec

// "AVDTP_CODEC_SBC", ... for the log.
const char* A2DPCodecLogName(uint32_t codecType);

// Byte `index` of the information, 0 beyond its end.
inline uint8_t CodecInfoByte(const std::vector<uint8_t>& info, size_t index) {
    return index < info.size() ? info[index] : 0;
}

// The maker's vendor AAC-ELD information: vendor 0x004C, codec 0x8001, the
// object type's bit and the sampling and channel bits it needs.
bool isCorvexAACELD(const uint8_t* info, size_t length);
inline bool isCorvexAACELD(const std::vector<uint8_t>& info) { return isCorvexAACELD(info.data(), info.size()); }

// SBC byte 0: sampling frequencies (high nibble), channel modes (low).
inline constexpr uint8_t kSBC44100 = 0x20;
inline constexpr uint8_t kSBC48000 = 0x10;
inline constexpr uint8_t kSBCJointStereo = 0x01;

} // namespace kelp
