/*
 * Names codec types for the log and recognises the maker's AAC-ELD information by its length, its
 * identifiers and its required capability bits.
 */
#include "bluetooth/server/audio/a2dp/a2dp_codec_info.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
constexpr size_t kAACELDInfoLength = 14;
} // namespace

const char* A2DPCodecLogName(uint32_t codecType) {
    switch (codecType) {
    case kA2DPCodecSBC: return "AVDTP_CODEC_SBC";
    case kA2DPCodecAAC: return "AVDTP_CODEC_MPEG_AAC";
    case kA2DPCodecVendor: return "Unknown AVDTP_CODEC_VENDOR_SPECIFIC";
    case kA2DPCodecAACELD: return "AVDTP_CODEC_CORVEX_AACELD";
    default: return "Unknown AVDTP codec";
    }
}

bool isCorvexAACELD(const uint8_t* info, size_t length) {
    // Comes before any indexing; the furthest byte read below is 9.
    if (length < kAACELDInfoLength) {
        kLog.error("Length of AVDTP Codec Info is too short for Corvex Vendor-Specific Codec");
        return false;
    }
    static const uint8_t kVendorAndCodec[6] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x80};
    for (size_t i = 0; i < 6; ++i)
        if (info[i] != kVendorAndCodec[i]) return false;
    // Both bits of byte 9 are needed: 0x84 passes, 0x80 alone doesn't.
    return (info[7] & 0x80) != 0 && (info[9] & 0x80) != 0 && (info[9] & 0x04) != 0;
}

} // namespace kelp
