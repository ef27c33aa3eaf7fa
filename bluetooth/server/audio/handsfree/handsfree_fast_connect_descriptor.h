// The hands-free descriptor of profile fast connect: a sequence of elements
// (key: bits 0-6 the element id, bit 7 a 16-bit length follows; the
// length; the value; numbers little-endian). The gateway writes its
// features, indicators, hold options, vendor accessory value, signalling
// channel and RFCOMM link (ids 3, 16, 18, 19, 21, 27, 1, 26, in that order,
// all with 8-bit lengths); the unit answers with its own set of ids (1, 3,
// 16, 17, 20 and 22 to 27).
//
// The reader takes bytes from the unit: an element is read only when its
// header and value lie within the descriptor, an element whose length does
// not fit its id or whose id is unknown is logged and skipped, and reading
// goes on with the next one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bluetooth/server/core/fast_connect_messages.h"

namespace kelp {

inline constexpr uint8_t kHFPFcKeyL2cap = 1;
inline constexpr uint8_t kHFPFcKeyVersion = 3;
inline constexpr uint8_t kHFPFcKeyFeatures = 16;
inline constexpr uint8_t kHFPFcKeyCodecs = 17;
inline constexpr uint8_t kHFPFcKeyIndicatorRanges = 18;
inline constexpr uint8_t kHFPFcKeyIndicatorValues = 19;
inline constexpr uint8_t kHFPFcKeyEventReporting = 20;
inline constexpr uint8_t kHFPFcKeyHoldOptions = 21;
inline constexpr uint8_t kHFPFcKeySpeakerGain = 22;
inline constexpr uint8_t kHFPFcKeyMicrophoneGain = 23;
inline constexpr uint8_t kHFPFcKeyIndicatorActivation = 24;
inline constexpr uint8_t kHFPFcKeyEcnrDisabled = 25;
inline constexpr uint8_t kHFPFcKeyRfcomm = 26;
inline constexpr uint8_t kHFPFcKeyVendorAccessory = 27;

inline constexpr uint16_t kHFPFcDescriptorVersion = 104;
inline constexpr uint8_t kHFPFcServerChannel = 8;
inline constexpr uint8_t kHFPFcCreditFlowControl = 1;
inline constexpr uint8_t kHFPFcInitialCredits = 255;
// The vendor accessory value when the voice-trigger state could be read, and otherwise.
inline constexpr uint16_t kHFPFcVendorWithVoiceTrigger = 15;
inline constexpr uint16_t kHFPFcVendorWithoutVoiceTrigger = 7;
// The seven indicators: service, call, callsetup, battchg, signal, roam, callheld.
inline constexpr size_t kHFPFcIndicatorCount = 7;
using HFPFcIndicators = std::array<uint8_t, kHFPFcIndicatorCount>;

// The signalling channel (element 1): CID, PSM, receive MTU, mode.
using HFPFastConnectChannel = fastconnect::ChannelRecord;

// The RFCOMM link (element 26).
struct HFPFastConnectRfcomm {
    uint8_t serverChannel = 0;
    uint8_t creditFlowControl = 0;
    uint8_t initialCredits = 0;
    uint16_t maxFrameSize = 0;
};

// What the gateway writes. The defaults are those used when the AG stack
// cannot be read.
struct HFPFastConnectLocal {
    uint32_t features = 0;
    HFPFcIndicators ranges = {1, 1, 3, 5, 5, 1, 2};
    HFPFcIndicators values = {};
    uint16_t holdOptions = 0;
    bool voiceTriggerRead = false;
    std::optional<HFPFastConnectChannel> signalling; // left out when unreadable
    uint16_t maxFrameSize = 0;
};

// What a unit's descriptor set; an element that was absent or skipped
// leaves its member empty.
struct HFPFastConnectRemote {
    std::optional<HFPFastConnectChannel> signalling;
    std::optional<uint32_t> features;
    std::optional<std::vector<uint8_t>> codecs; // 1 CVSD, 2 mSBC, 128 AAC-ELD
    std::optional<bool> eventReporting;
    std::optional<uint8_t> speakerGain; // the element's byte plus one
    std::optional<uint8_t> microphoneGain;
    std::optional<HFPFcIndicators> indicatorActivation;
    bool ecnrDisabled = false;
    std::optional<HFPFastConnectRfcomm> rfcomm;
    bool vendorExtension = false; // the vendor accessory extension was negotiated
    // Elements skipped whole or in part, and elements of unknown ids.
    size_t dumped = 0;
    size_t unknown = 0;
};

void ComposeHFPFastConnectDescriptor(std::vector<uint8_t>& out, const HFPFastConnectLocal& local);

// Reads a unit's descriptor. The remaining count is the length taken as a
// signed 16-bit value: nothing is read from 32768 bytes on.
HFPFastConnectRemote ParseHFPFastConnectDescriptor(const uint8_t* bytes, size_t length);

} // namespace kelp
