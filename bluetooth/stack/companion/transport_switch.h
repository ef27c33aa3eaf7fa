// The transport switch: moves the companion link's pipes between the LE link,
// a classic ACL link to the same device and external transports, driven by
// its own protocol on the companion-link service "com.corvex.BT.TS", its
// algorithm (which transport the traffic needs) and its metrics. Everything
// runs on the stack thread with the stack lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/support/support.h"

// ---- Tech codes, states, statuses ---------------------------------------------------------

inline constexpr uint8_t BT_TS_TECH_LE = 1;
// The codes have a gap: 3 is followed by 16 and 17, so an array indexed directly by tech code
// would need 18 slots. TsCapability carries the code in `tech`, so an entry can be found by
// comparing it and not by its position.
inline constexpr uint8_t BT_TS_TECH_BT = 2;
inline constexpr uint8_t BT_TS_TECH_WL = 3;
inline constexpr uint8_t BT_TS_TECH_USB = 16;
inline constexpr uint8_t BT_TS_TECH_PAIRLANE = 17;

// The underlying type is fixed at 32 bits, so a state converts without loss to the plain uint32_t
// that BT_TS_StateName and BT_TS_GetConnectionSummary use. The values run without a gap from 0 to
// 12.
enum BT_TS_STATE : uint32_t {
    BT_TS_STATE_UNKNOWN = 0,
    BT_TS_STATE_OPEN = 1,
    BT_TS_STATE_ENCRYPTED = 2,
    BT_TS_STATE_VERSION = 3,
    BT_TS_STATE_CAPS = 4,
    BT_TS_STATE_CAPS_INFO = 5,
    BT_TS_STATE_IDLE = 6,
    BT_TS_STATE_UPGRADE_NEGOTIATION = 7,
    BT_TS_STATE_UPGRADING = 8,
    BT_TS_STATE_PENDING_ENCRYPTION = 9,
    BT_TS_STATE_UPGRADE_COMPLETE_PENDING = 10,
    BT_TS_STATE_DOWNGRADE_STALL = 11,
    BT_TS_STATE_DOWNGRADE = 12,
};


// Protocol codes.
inline constexpr uint8_t BT_TS_CODE_SUCCESS = 0;
// These codes are a numbering of their own, one byte wide. They must not be mixed with ZB_STATUS
// results such as 1301, which do not fit a byte, nor with the BT_TS_REASON_ values below.
inline constexpr uint8_t BT_TS_CODE_INTERNAL = 1;
inline constexpr uint8_t BT_TS_CODE_ROLE = 2;
inline constexpr uint8_t BT_TS_CODE_PDU = 3;
inline constexpr uint8_t BT_TS_CODE_TRANSPORT = 4;
inline constexpr uint8_t BT_TS_CODE_STATE = 5;
inline constexpr uint8_t BT_TS_CODE_ENCRYPTION = 6;
inline constexpr uint8_t BT_TS_CODE_CONTROLLER = 7;

// Opcodes.
inline constexpr uint8_t BT_TS_OP_VERSION_IND = 0x01;
inline constexpr uint8_t BT_TS_OP_CAPS_IND = 0x02;
inline constexpr uint8_t BT_TS_OP_CAPS_CHANGED_IND = 0x05;
inline constexpr uint8_t BT_TS_OP_UPGRADE_REQ = 0x10;
inline constexpr uint8_t BT_TS_OP_UPGRADE = 0x11;
inline constexpr uint8_t BT_TS_OP_UPGRADE_CFM = 0x12;
inline constexpr uint8_t BT_TS_OP_UPGRADE_COMPLETE = 0x13;
inline constexpr uint8_t BT_TS_OP_UPGRADE_COMPLETE_CFM = 0x14;
inline constexpr uint8_t BT_TS_OP_DOWNGRADE = 0x20;
inline constexpr uint8_t BT_TS_OP_DOWNGRADE_CFM = 0x21;
inline constexpr uint8_t BT_TS_OP_DOWNGRADE_REQ = 0x22;
inline constexpr uint8_t BT_TS_OP_FATAL_ERROR = 0xFE;
inline constexpr uint8_t BT_TS_OP_ERROR = 0xFF;

// Held in 32 bits, while versionKnown and connectionEnded pass a version as one byte. A version of
// 0x0102 would therefore reach them as 2.
inline constexpr uint32_t BT_TS_VERSION = 2;
inline constexpr size_t BT_TS_MAX_PEERS = 16;
inline constexpr uint8_t BT_TS_SERVICE_NAME[] = "com.corvex.BT.TS";
// Counts the characters without the terminating NUL: the array above occupies 17 bytes, so sizeof
// on it gives one more than this length. A name compared over 17 bytes would not match one
// announced with 16.
inline constexpr uint8_t BT_TS_SERVICE_NAME_LENGTH = 16;
// The error metric's reasons.
inline constexpr uint32_t BT_TS_REASON_DUPLICATE_PIPE = 3111;
inline constexpr uint32_t BT_TS_REASON_ALTERNATE_FAILED = 1584;
inline constexpr uint32_t BT_TS_REASON_NO_CLASSIC_LINK = 1952;
inline constexpr uint32_t BT_TS_REASON_SECURITY_ERROR = 1960;
inline constexpr uint32_t BT_TS_REASON_CRITICAL_TIMEOUT = 1264;
inline constexpr uint32_t BT_TS_REASON_INVALID_DRAIN_LINK = 773;

// ---- Records -------------------------------------------------------------------------------

struct TsCapability {
    uint8_t id;
    uint8_t tech;
    uint8_t usable;
    uint32_t tput;    // kbit/s
    uint16_t latency; // ms
    uint16_t power;
    uint8_t extra;
    uint8_t common;
    // Signed because RSSI in dBm is normally negative, and it has to be compared as signed: -60 is
    // stronger than -80, but -80 converted to uint32_t becomes 4294967216 and would beat every
    // real reading.
    int32_t rssiThreshold;
};

struct TsDisconnectEntry {
    uint16_t coexDenials;
    // An unsigned byte, unlike the signed 32-bit RSSI that BT_TS_SetLeRssi takes: -70 assigned
    // here reads back as 186.
    uint8_t rssi;
    uint8_t spare;
};

struct TsMetricsGroup {
    uint32_t mode, txBytes, rxBytes, durationInMs;
    uint16_t coexDenials;
    // Both indices run from 0 to 9. A cell is a single byte, so counting beyond 255 starts again
    // at 0 unless the code that adds to it stops there.
    uint8_t histogramA[10][10];
    uint8_t histogramB[10][10];
};

struct TsMetrics {
    TsMetricsGroup le;
    TsMetricsGroup classic;
    TsDisconnectEntry leRing[20];
    TsDisconnectEntry classicRing[20];
    uint16_t upgrades;
    // Index into leRing, valid from 0 to 19. It has to be wrapped at 20 explicitly: left to the
    // byte's own overflow and reduced modulo 20, it would step from 255 (slot 15) to 0 (slot 0)
    // and skip four slots.
    uint8_t leRingPosition;
    uint8_t classicRingPosition;
};

struct TsClientCallbacks {
    void (*upgraded)(ZB_HCI_CONNECTION* le, uint8_t tech, const uint8_t* classicAddress, uint8_t hdr);
    // The average is named in kilobits, as TsCapability's tput is, whereas switchReport gives its
    // rate in kB/s. A value moved between the two needs the factor 8: 800 kbit/s is 100 kB/s.
    void (*downgraded)(ZB_HCI_CONNECTION* le, uint8_t tech, uint32_t averageKbps);
    void (*versionKnown)(ZB_HCI_CONNECTION* le, uint8_t version, uint8_t hdrEnabled, uint8_t tx2M);
    // (version low byte, 0, pipe start seconds, now seconds, connected seconds,
    //  upgrades, upgraded seconds, average seconds between upgrades)
    void (*connectionEnded)(uint8_t version, uint8_t zero, uint32_t startSeconds, uint32_t nowSeconds,
                            uint32_t connectedSeconds, uint32_t upgradeCount, uint32_t upgradedSeconds,
                            uint32_t averageSeconds);
    // (reason, from tech, last switch, now, seconds, kB/s, kB, upgrade time s, upgrade time ms)
    void (*switchReport)(uint32_t reason, uint8_t fromTech, const ZB_Time* lastSwitch, const ZB_Time* now,
                         uint32_t seconds, uint32_t rateKBps, uint32_t kBytes, uint32_t upgradeSeconds,
                         uint32_t upgradeMs);
    BT_TS_ERROR_METRIC_CB errorMetric;
};

// ---- Lifecycle (protocol) ------------------------------------------------------------------

inline constexpr uint32_t BT_TS_INIT_CLASSIC = 0x01;
// The flags are separate bits and combine with OR: 0x03 asks for both classic and external
// transports.
inline constexpr uint32_t BT_TS_INIT_EXTERNAL = 0x02;
ZB_STATUS BT_TS_PreInit(uint32_t historySize);
ZB_STATUS BT_TS_Init(uint32_t flags, const TsClientCallbacks* callbacks);
void BT_TS_Deinit(void);
// The protocol has separate opcodes for request, confirmation and completion, so an upgrade spans
// several messages. Take the `upgraded` callback, and not this status, as the sign that the pipes
// have moved.
ZB_STATUS BT_TS_Upgrade(ZB_HCI_CONNECTION* connection, uint8_t tech);
ZB_STATUS BT_TS_Downgrade(ZB_HCI_CONNECTION* connection);
ZB_STATUS BT_TS_DowngradeThenUpgrade(ZB_HCI_CONNECTION* connection, uint8_t tech);
void BT_TS_SwitchErrorCallback(uint16_t lmHandle, uint8_t error);
void BT_TS_StateDump(void);
const char* BT_TS_StateName(uint32_t state);
const char* BT_TS_TechName(uint8_t tech);
const char* BT_TS_CodeName(uint8_t code);
void BT_TS_SetLocalTransportUsable(uint8_t tech, uint8_t usable);
void BT_TS_SetLocalTransportRate(uint8_t tech, uint32_t throughput, uint16_t latency);

// ---- Service callbacks (called by the companion link) ------------------------------------------

void BT_TS_PipeOpened(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const uint8_t* name, uint8_t nameLength,
                      uint32_t serviceType, uint8_t priority);
// Only the pipe id arrives here and in BT_TS_ReceivePdu, so the peer must be found through the id
// that BT_TS_PipeOpened delivered together with its connection.
void BT_TS_PipeClosed(uint16_t pipeId);
void BT_TS_ReceivePdu(uint16_t pipeId, const uint8_t* data, uint16_t size);
void BT_TS_EncryptionChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted, void* context);
void BT_TS_PairingCompleted(const uint8_t* typedAddress, ZB_STATUS status, void* context);

// ---- Algorithm ------------------------------------------------------------------------------

void BT_TSAlgorithm_SetRateOverrides(uint32_t packetRate, uint32_t inputRate, uint32_t outputRate);
void BT_TSAlgorithm_SetPerPacketLogging(uint8_t on);
void BT_TSAlgorithm_SetUpgradeAssertionHeld(uint8_t held);
// Rates here are in bits per second, while a transport's tput is in kbit/s. Comparing them takes a
// factor of 1000: 2000000 bps corresponds to a tput of 2000.
void BT_TSAlgorithm_SetLinkRequirementHint(ZB_HCI_CONNECTION* connection, uint32_t packetsPerSecond,
                                           uint32_t inputBps, uint32_t outputBps, uint8_t highPower);
void BT_TSAlgorithm_SetLinkRequirements(ZB_HCI_CONNECTION* connection, uint32_t latencyMs, uint32_t inputBps,
                                        uint32_t outputBps);
// Takes no connection, unlike the setter above, so a caller cannot limit the clearing to one link.
void BT_TSAlgorithm_ClearLinkRequirements(void);
void BT_TSAlgorithm_UpdateLeThroughput(ZB_HCI_CONNECTION* connection);
void BT_TSAlgorithm_UpdateHdrThroughput(ZB_HCI_CONNECTION* connection);
void BT_TSAlgorithm_DisableUpgrades(ZB_HCI_CONNECTION* connection);
void BT_TSAlgorithm_CancelIdleTimers(void);
// Both arguments are table positions and not ids or tech codes; peerIndex has to stay below
// BT_TS_MAX_PEERS.
bool BT_TSAlgorithm_IsRssiSufficient(uint32_t peerIndex, uint32_t capIndex);
void BT_TS_SetLeRssi(ZB_HCI_CONNECTION* connection, int32_t rssi);

// ---- Link operations -----------------------------------------------------------------------

void BT_TS_ConnectionCompleted(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* aclLink);
void BT_TS_LinkDisconnected(ZB_HCI_CONNECTION* link, ZB_STATUS reason);
void BT_TS_SetFlushDisabled(uint8_t disabled);
ZB_STATUS BT_TS_GetMaxWriteSize(ZB_HCI_CONNECTION* link, uint32_t* size);
// The buffer and its size come back through the pointers. A buffer obtained here goes back through
// BT_TS_FreeWriteBuffer, which is given the buffer alone and no link.
ZB_STATUS BT_TS_AllocWriteBuffer(ZB_HCI_CONNECTION* link, uint8_t** buffer, uint32_t* size);
void BT_TS_FreeWriteBuffer(uint8_t* buffer);
void BT_TS_EnableBrindleMode(void);
void BT_TS_DisableBrindleMode(void);

// ---- Reports and metrics -------------------------------------------------------------------

uint8_t BT_TS_RssiBucket(int32_t rssi);
// Copies every peer's metrics block in table order into `out` (so it holds
// the last peer's) and clears the blocks; false without peers.
bool BT_TS_TakeTransportMetrics(TsMetrics* out);
// No length is passed, so the caller must make sure that the whole report is present before
// calling.
ZB_STATUS BT_TS_LinkStatisticsReceived(const uint8_t* report);
// There is no peer argument, so one call describes at most one connection even though the table
// allows 16 peers. Look at hasPeer before relying on the other outputs.
void BT_TS_GetConnectionSummary(uint8_t* hasPeer, uint32_t* startSeconds, uint32_t* nowSeconds,
                                uint32_t* upgradeCount, uint32_t* upgradedSeconds, uint32_t* state,
                                ZB_HCI_CONNECTION** connection);

// ---- Views for tests and dumps -------------------------------------------------------------

uint32_t BT_TS_PeerCount(void);
uint32_t BT_TS_LocalTransportCount(void);
// Fills a record the caller provides, so changing `out` does not alter the switch's own entry.
// Indexes count from 0 up to BT_TS_LocalTransportCount() - 1, and the result has to be checked
// before `out` is read.
bool BT_TS_GetLocalTransport(uint32_t index, TsCapability* out);
