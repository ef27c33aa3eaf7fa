// The driver records the diagnostics daemon reads for one Wi-Fi interface,
// and the small decoders over driver answers: SSID and BSSID text, the
// security type, spatial streams and the link-changed event payload. All
// integers little-endian, natural alignment, version word first; a record
// the driver answers short, or a failed read, is the record's empty value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace brisance::status {

// Each record type carries its request number; its size is its data length.
#define BRISANCE_DRIVER_RECORD(Name, Request)                                   \
    static constexpr uint32_t kRequest = Request;                               \
    static Name empty() {                                                       \
        Name r;                                                                 \
        std::memset(static_cast<void*>(&r), 0, sizeof(r));                      \
        r.version = 1;                                                          \
        return r;                                                               \
    }

struct WiFiChannelEntry {
    uint32_t version;
    uint32_t channel;
    uint32_t flags;
};

struct PowerRecord {
    BRISANCE_DRIVER_RECORD(PowerRecord, 19)
    uint32_t version;
    uint32_t count;
    uint32_t states[4];
};
static_assert(sizeof(PowerRecord) == 24);

// Request 14: supported PHY modes in the second word, the active ones in the third.
struct PHYModeRecord {
    BRISANCE_DRIVER_RECORD(PHYModeRecord, 14)
    uint32_t version;
    uint32_t supported;
    uint32_t active;
};
static_assert(sizeof(PHYModeRecord) == 12);

struct PairlaneSyncEnabled {
    BRISANCE_DRIVER_RECORD(PairlaneSyncEnabled, 117)
    uint32_t version;
    uint32_t reserved;
    uint32_t enabled;
};
static_assert(sizeof(PairlaneSyncEnabled) == 12);

struct PairlaneSyncState {
    BRISANCE_DRIVER_RECORD(PairlaneSyncState, 134)
    uint32_t version;
    int32_t state;
    uint8_t address[6];
    uint8_t filler[2];
    int32_t value;
};
static_assert(sizeof(PairlaneSyncState) == 20);

struct PairlaneSyncChannelSequenceBody {
    uint32_t version;
    uint8_t values[6];
    uint8_t filler[2];
    WiFiChannelEntry channels[32];
    uint32_t last;
};
static_assert(sizeof(PairlaneSyncChannelSequenceBody) == 400);

struct PairlaneSyncChannelSequence : PairlaneSyncChannelSequenceBody {
    BRISANCE_DRIVER_RECORD(PairlaneSyncChannelSequence, 129)
};
static_assert(sizeof(PairlaneSyncChannelSequence) == 400);

// The radio's Bluetooth coexistence mode (7: hybrid, coexistence active).
struct CoexMode {
    BRISANCE_DRIVER_RECORD(CoexMode, 262)
    uint32_t version;
    int32_t mode;
};
static_assert(sizeof(CoexMode) == 8);

struct PairlaneStrategy {
    BRISANCE_DRIVER_RECORD(PairlaneStrategy, 148)
    uint32_t version;
    int32_t strategy;
    uint32_t value;
    uint8_t filler[4];
    uint64_t wide;
};
static_assert(sizeof(PairlaneStrategy) == 24);

struct PairlaneElectionParameters {
    BRISANCE_DRIVER_RECORD(PairlaneElectionParameters, 155)
    uint32_t version;
    uint32_t a;
    int32_t b;
    uint8_t c;
    uint16_t d;
    uint8_t e;
    uint16_t f;
    uint8_t g;
    uint8_t h;
    uint8_t address1[6];
    uint32_t i;
    uint32_t j;
    uint32_t k;
    uint8_t l;
    uint8_t address2[6];
    uint32_t m;
    uint8_t n[3];
};
static_assert(sizeof(PairlaneElectionParameters) == 56);
static_assert(offsetof(PairlaneElectionParameters, address1) == 22 && offsetof(PairlaneElectionParameters, m) == 48);

// The records whose fields this daemon only passes on: the version word and
// the rest of the driver's layout as bytes.
template <uint32_t Request, size_t Size>
struct OpaqueRecord {
    static constexpr uint32_t kRequest = Request;
    static OpaqueRecord empty() {
        OpaqueRecord r{};
        r.version = 1;
        return r;
    }
    uint32_t version;
    uint8_t body[Size - 4];
};

// Peer entries of the peer database: 100 of 2,048 bytes after the count.
struct PairlanePeerDatabase {
    BRISANCE_DRIVER_RECORD(PairlanePeerDatabase, 203)
    uint32_t version;
    uint32_t peerCount;
    uint8_t peers[100][2048];
    uint8_t address[6];
    uint8_t flag;
    uint8_t filler[1];
};
static_assert(sizeof(PairlanePeerDatabase) == 204816);

using PairlaneSocialTimeSlots = OpaqueRecord<163, 8>;
using PairlaneExtensionStateMachineParameters = OpaqueRecord<118, 20>;
using PairlaneElectionID = OpaqueRecord<122, 8>;
using PairlaneElectionMetric = OpaqueRecord<126, 12>;
using PairlanePresenceMode = OpaqueRecord<136, 8>;
using PairlaneGuardTime = OpaqueRecord<124, 8>;
using PairlaneAvailabilityWindowAPAlignment = OpaqueRecord<127, 16>;
using PairlaneMasterChannel = OpaqueRecord<132, 8>;
using PairlaneSecondaryMasterChannel = OpaqueRecord<205, 8>;
using PairlaneElectionAlgorithmEnabled = OpaqueRecord<121, 8>;
using PairlaneAFTXMode = OpaqueRecord<208, 8>;
using PairlaneOpMode = OpaqueRecord<217, 8>;
using PairlanePeerTrafficRegistration = OpaqueRecord<164, 180>;
using PairlaneStatistics = OpaqueRecord<223, 2400>;
using PairlaneEncryptionType = OpaqueRecord<220, 8>;
using PairlaneSyncParameters = OpaqueRecord<116, 24>;
using PairlaneBTLEStateParameters = OpaqueRecord<202, 28>;
using LeakyAPStats = OpaqueRecord<232, 9048>;

struct PairlaneRSSIThresholds {
    BRISANCE_DRIVER_RECORD(PairlaneRSSIThresholds, 135)
    uint32_t version;
    int32_t thresholds[4];
};
static_assert(sizeof(PairlaneRSSIThresholds) == 20);

static_assert(sizeof(PairlaneStatistics) == 2400 && sizeof(LeakyAPStats) == 9048 &&
              sizeof(PairlanePeerTrafficRegistration) == 180 && sizeof(PairlaneBTLEStateParameters) == 28);

#undef BRISANCE_DRIVER_RECORD

template <class R>
concept DriverRecord = std::is_trivially_copyable_v<R> && requires { R::kRequest; R::empty(); };

// A record from a driver answer: the answer must have succeeded and filled
// the whole record, else the record's empty value.
template <DriverRecord R>
R recordFromAnswer(int32_t result, std::span<const uint8_t> answer) {
    if (result != 0 || answer.size() < sizeof(R)) return R::empty();
    R r;
    std::memcpy(static_cast<void*>(&r), answer.data(), sizeof(R));
    return r;
}

// The all-zero record (version included) a disabled Pairlane interface gives.
template <DriverRecord R>
R zeroRecord() {
    R r;
    std::memset(static_cast<void*>(&r), 0, sizeof(R));
    return r;
}

// Role of the Pairlane interface (driver request 96's value word).
inline constexpr int32_t kWiFiRolePairlane = 4;

// Whether a raw query of an interface with `role` is answered with the
// all-zero record without asking the driver: a Pairlane interface whose
// sync-enabled read (`syncResult`, `sync`) failed or reads disabled.
bool pairlaneQueriesDisabled(int32_t role, int32_t syncResult, const PairlaneSyncEnabled& sync);

// SSID bytes as text: UTF-8, else Windows-1252; none for no bytes or when
// neither decodes.
std::optional<std::string> ssidText(std::span<const uint8_t> ssid);
// The driver's BSSID text normalised to "xx:xx:xx:xx:xx:xx"; none when it is
// not an Ethernet address.
std::optional<std::string> bssidText(std::string_view text);

// Security types (signed 64-bit, as clients see them).
enum : int64_t {
    kWiFiSecurityNone = 0,
    kWiFiSecurityWEP = 1,
    kWiFiSecurityWPAPersonal = 2,
    kWiFiSecurityWPAWPA2Personal = 3,
    kWiFiSecurityWPA2Personal = 4,
    kWiFiSecurityDynamicWEP = 6,
    kWiFiSecurityWPAEnterprise = 7,
    kWiFiSecurityWPAWPA2Enterprise = 8,
    kWiFiSecurityWPA2Enterprise = 9,
    kWiFiSecurityUnknown = INT64_MAX,
};

// What the security type is read from; a missing network or value is 0.
struct SecurityInputs {
    int64_t authLower = 0;
    int64_t authUpper = 0;
    int64_t groupCipher = 0;
    int64_t supplicantState = 0;
    bool supportsDynamicWEP = false;
    bool supportsWEP = false;
};
int64_t securityType(const SecurityInputs& in);

// Spatial streams of an MCS index: 1-7 give 1, 8-15 give 2, 16-23 give 3,
// 24-31 give 4, anything else 0.
int64_t spatialStreamsForMCS(int64_t mcs);

// Driver event 4's payload. Lengths other than 28 and 8 carry nothing.
struct LinkChange {
    bool up = false;
    uint32_t reason = 0;
    uint32_t subreason = 0;
    bool involuntary = false;
};
std::optional<LinkChange> decodeLinkChange(std::span<const uint8_t> data);

// Driver event 54's payload: channel at offset 12, flags at 16.
struct ChannelSwitch {
    uint32_t channel = 0;
    uint32_t flags = 0;
};
std::optional<ChannelSwitch> decodeChannelSwitch(std::span<const uint8_t> data);

} // namespace brisance::status
