// The hands-free unit's voice audio: the codec and sample rate of a SCO
// route, the controller's SCO data path, the SCO/eSCO parameter sets of each
// codec, the framing of received AAC-ELD packets and the rules the audio link
// requests decide by. Plain functions over values, so that the gateway's
// route, data and link code (handsfree_sco_audio.cpp,
// handsfree_audio_link.cpp) and the tests share one copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/stack/devmgr/devmgr.h"

namespace kelp {

// Four-character codes, most significant byte first.
constexpr uint32_t FourCharCode(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

inline constexpr uint32_t kHfpAudioDeviceType = FourCharCode("tsco");
inline constexpr uint32_t kScoDataSourceApI2S8k = FourCharCode("saps");
inline constexpr uint32_t kScoDataSourceApI2S16k = FourCharCode("sapt");
inline constexpr uint32_t kScoDataSourceBasebandPcm = FourCharCode("sbbs");
inline constexpr uint32_t kScoDataSourceHci = FourCharCode("shci");
inline constexpr uint32_t kScoReasonAudioIO = FourCharCode("raud");
inline constexpr uint32_t kScoReasonCall = FourCharCode("rcal");
inline constexpr uint32_t kScoReasonVoiceCommand = FourCharCode("rvoc");

inline constexpr int32_t kScoCodecCvsd = 1;
inline constexpr int32_t kScoCodecMsbc = 2;
inline constexpr int32_t kScoCodecAacEld = 256;

// 1 CVSD at 8000 Hz, 2 mSBC at 16000 Hz, 256 AAC-ELD at 24000 Hz; 0 (logged)
// for anything else.
int32_t codecForSampleRate(int32_t sampleRate);
int32_t sampleRateForCodec(int32_t codec);

// The codec a route's sample rate selects for a unit: AAC-ELD only with
// ultra wide band speech, mSBC only with wide band speech, CVSD at 8 kHz.
// Anything else is unknown: `known` false, the codec left as `current`
// and an empty name.
struct ScoCodecChoice {
    bool known = false;
    int32_t codec = 0;
    const char* name = "";
};
ScoCodecChoice SelectScoCodecFor(int32_t sampleRate, bool wbsSupported, bool uwbsSupported, int32_t current);

// The controller SCO data path and the unit's `scoTransport` of a route's
// data source; "sbbs" forces CVSD. Unknown codes: `known` false.
struct ScoDataSourceChoice {
    bool known = false;
    uint32_t path = 0;      // BluetoothController::setScoDataPath
    int32_t transport = 0;  // 2 HCI, 3 the 8 kHz paths, 4 I2S at 16 kHz
    bool forcesCvsd = false;
    const char* description = "";
};
ScoDataSourceChoice ScoDataSourceFor(uint32_t dataSource);

// One unit's SCO parameter sets for the device manager: the preferred list
// (linked in place: the object must not be copied once built) and the
// accept set. Each unit has its own, so a unit on another transport never
// changes the sets a live link was given.
struct ScoParameterSets {
    ZB_ESCO_PARAMS preferred[2] = {};
    ZB_SCO_ACCEPT_PARAMS accept = {};
    // Fills the sets of `codec` (1, 2 or 256; others as CVSD) for a unit on
    // `scoTransport`.
    void build(int32_t codec, int32_t scoTransport);
};

// A received AAC-ELD SCO packet, {sequence, payload size, payload}: the size
// byte is zeroed when the controller marked the data erroneous, it differs
// from txPacketLength - 2 or the packet is shorter than it says. Returns how many bytes form the record for the
// input ring (at most txPacketLength, never more than `length`); 0 when the
// packet is too short to carry its two header bytes.
size_t FrameAacEldScoPacket(uint8_t* data, size_t length, uint32_t txPacketLength, bool erroneous);

// The unit's category for the audio device: 1 headset, 2 car kit,
// 3 speaker, 0 unknown, from its device type.
int32_t DeviceCategoryForType(uint32_t deviceType);
// The SCO delay published as the device's latency, in ms.
int32_t ScoDelayFor(bool hasDevice, int32_t extraDelayBeep, bool corvexAudioDevice);

// What disconnectAudio weighs when it may keep the link open while an
// incoming call is being answered.
struct KeepScoOpenFacts {
    bool controllerAllows = false;     // ControllerKeepsScoWhileAnswering
    bool answeringCall = false;
    bool callPresent = false;
    uint32_t scoEnableReason = 0;
    bool voiceRecognitionWasActive = false;
    int32_t codec = kScoCodecCvsd;
    bool keepOpenNotAllowed = false;
};
bool KeepsScoOpenWhileAnswering(const KeepScoOpenFacts& facts);

// The unit negotiates codecs (feature bit 0x80) and needs +BCS before the
// link: when its audio is not connected, or `codec` differs from a
// non-zero `lastCodec`.
bool NeedsCodecSelection(uint16_t remoteFeatures, int32_t audioState, int32_t codec, int32_t lastCodec);

// Whether the controller platform may keep a SCO link open while an
// incoming call is answered: the hardware model classes 4 to 7 and those
// above 9.
bool ControllerKeepsScoWhileAnswering();

// Completion of the local clock read after an incoming audio link was
// accepted (ZB_HCI_ReadClock): stores the clock in the unit's state.
void LocalClockReadCallback(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint32_t clock, uint16_t accuracy);

// "AA:BB:CC:DD:EE:FF", the form audio device identifiers are built from.
std::string UnitAddressText(const std::array<uint8_t, 6>& address);

} // namespace kelp
