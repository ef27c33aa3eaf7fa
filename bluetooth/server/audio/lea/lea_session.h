// One earpiece's LE audio session: from its accepted version command until
// its link goes, it restarts, or its accessory authentication times out.
#pragma once

#include <cstdint>
#include <vector>

#include "bluetooth/server/le/le_device.h"

struct ZB_HCI_CONNECTION;

namespace kelp {

enum LEAProtocolState : uint32_t {
    kLEAProtocolInvalid = 0,
    kLEAProtocolWaitingForCapabilities = 1,
    kLEAProtocolWaitingForSupportedCodecList = 2,
    kLEAProtocolPendingEncryption = 3,
    kLEAProtocolWaitingForEncryption = 4,
    kLEAProtocolWaitingForCodecReady = 5,
    kLEAProtocolIdle = 6,
    kLEAProtocolWaitingForStreamReady = 7,
    kLEAProtocolStreaming = 8,
};

enum LEALinkState : uint32_t {
    kLEALinkUnknown = 0,
    kLEALinkInvalid = 1,
    kLEALinkInFlux = 2,
    kLEALinkStreaming = 3,
};

const char* LEAProtocolStateName(uint32_t state);
const char* LEALinkStateName(uint32_t state);
// The stall time-out a state arms on entry (0: none).
uint32_t LEAProtocolStateTimeoutMs(uint32_t state);
uint32_t LEALinkStateTimeoutMs(uint32_t state);

// Capability flags (the second byte of the capabilities command).
inline constexpr uint32_t kLEAFlagOutput = 1u << 0;
inline constexpr uint32_t kLEAFlagStereoPair = 1u << 2;
inline constexpr uint32_t kLEAFlagRightChannel = 1u << 3;
inline constexpr uint32_t kLEAFlagAudioMixing = 1u << 4;
inline constexpr uint32_t kLEAFlagStreamReady = 1u << 5;

// A timer's identity: 0 is none. A timer acts only while it is still the
// session's current one of its kind.
using LEATimerId = uint64_t;

struct LEASession {
    LEASession(ZB_HCI_CONNECTION* link, const LeDeviceUuid& uuid, uint16_t company)
        : connection(link), device(uuid), companyId(company) {}

    ZB_HCI_CONNECTION* connection;
    LeDeviceUuid device;
    uint16_t companyId;
    bool secondary = false;
    uint32_t protocolState = kLEAProtocolInvalid;
    LEATimerId protocolTimer = 0;
    uint32_t linkState = kLEALinkUnknown;
    LEATimerId linkTimer = 0;
    uint32_t maxPacketSize = 0;
    uint32_t capabilityFlags = 0;
    std::vector<int32_t> supportedCodecs;
    LEATimerId authenticationTimer = 0;
    bool selectCodecPending = false;
    LEATimerId volumeTimer = 0;
    int32_t lastVolume = 0;

    bool streaming() const { return protocolState == kLEAProtocolStreaming && linkState == kLEALinkStreaming; }
    // Past the codec list: the session counts for the audio context.
    bool pastCodecList() const { return protocolState > kLEAProtocolWaitingForSupportedCodecList; }
};

} // namespace kelp
