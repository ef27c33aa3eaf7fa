// The vendor command layer: one table of vendor operations filled at stack
// start by controller family, the single command buffer every vendor command
// is built in, and the vendor event path. Callers reach an operation only
// through its BT_VSC_ entry point, with the stack lock held; the entry point
// answers with the status of building and queueing the command, and the
// callback later receives the controller's answer on the stack thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

// ---- Completion callbacks ------------------------------------------------------------
// The status comes first; values a failed command did not carry are 0.
using BT_VSC_StatusCb = void (*)(ZB_STATUS status);
using BT_VSC_Completion = BT_VSC_StatusCb;
using BT_VSC_ByteCb = void (*)(ZB_STATUS status, uint8_t value);
using BT_VSC_HandleByteCb = void (*)(ZB_STATUS status, uint16_t handle, uint8_t value);
using BT_VSC_ProfilingCb = void (*)(ZB_STATUS status, uint16_t transmitting, uint16_t receiving, uint16_t sleep,
                                    uint16_t others);
// The enhanced profiling statistics: word 0 the command type, 1-4 the
// transmit, receive, sleep and idle percentages, 5-36 the counters.
inline constexpr size_t ZB_VSC_ENHANCED_PROFILING_WORDS = 37;
struct ZB_VSC_ENHANCED_PROFILING_STATS {
    uint32_t words[ZB_VSC_ENHANCED_PROFILING_WORDS];
};
using BT_VSC_EnhancedProfilingCb = void (*)(ZB_STATUS status, const ZB_VSC_ENHANCED_PROFILING_STATS* stats);
using BT_VSC_PaCountersCb = void (*)(ZB_STATUS status, uint32_t internalPa, uint32_t externalPa);
using BT_VSC_WordCb = void (*)(ZB_STATUS status, uint32_t value);
using BT_VSC_HandleWordCb = void (*)(ZB_STATUS status, uint16_t handle, uint32_t value);
using BT_VSC_ThreeBytesCb = void (*)(ZB_STATUS status, uint8_t first, uint8_t second, uint8_t third);
// Return bytes after the status; they live in the event buffer for the call only.
using BT_VSC_DataCb = void (*)(ZB_STATUS status, const uint8_t* bytes, uint8_t count);
using BT_VSC_CountersCb = void (*)(ZB_STATUS status, const uint32_t* counters, uint8_t count);

// The accept-list entry of BT_VSC_LeMetaAddToWhitelist.
struct ZB_VSC_ACCEPT_LIST_ENTRY {
    const uint8_t* address;  // 6 bytes, the stack's order
    uint16_t values[6];
    uint8_t addressType;
};

// The antenna diversity record of BT_VSC_AntennaDiversity; a first byte
// of 0 selects the command's short form.
struct ZB_VSC_ANTENNA_DIVERSITY {
    uint8_t first;
    uint16_t value;
    uint8_t bytes3[3];
    uint16_t values[2];
    uint8_t bytes5[5];
};
// Fixed blocks: the AFH maps (a leading byte and four 12-byte entries) and
// the cellular coexistence block.
inline constexpr uint8_t ZB_VSC_AFH_MAPS_LENGTH = 49;
inline constexpr uint8_t ZB_VSC_CELL_COEX_LENGTH = 16;

// ---- The operations table ---------------------------------------------------------------
inline constexpr size_t ZB_VSC_SLOT_COUNT = 133;

struct ZB_VSC_FUNCTIONS_TABLE {
#define VSC_SLOT(slot, name, params, args, entry) ZB_STATUS(*name) params;
#include "bluetooth/stack/vsc/zb_vsc_slots.def"
#undef VSC_SLOT
};
static_assert(sizeof(ZB_VSC_FUNCTIONS_TABLE) == ZB_VSC_SLOT_COUNT * sizeof(void (*)()));

// The selected family's operations; an empty slot means the family lacks it.
extern ZB_VSC_FUNCTIONS_TABLE ZB_VSC_FUNCTIONS;

// Whether slot `slot` of a table is filled (false above 132).
bool ZB_VSC_SlotFilled(const ZB_VSC_FUNCTIONS_TABLE* table, size_t slot);

// ---- Vendor event callbacks -------------------------------------------------------------
// One member per kind of vendor report; any may be null. Record pointers
// point into the event and are valid during the call only.
struct ZB_VSC_EVENT_CALLBACKS {
    void (*remoteSleepStateCb)(ZB_HCI_CONNECTION* connection, uint8_t awake);                          // 0
    void (*linkStatusByteCb)(uint16_t handle, uint8_t value);                                          // 1
    void (*lostDevicesCb)(const uint8_t* first, uint8_t firstLength, const uint8_t* second,
                          uint8_t secondLength);                                                       // 2
    void (*rssiProximityAlertCb)(ZB_HCI_CONNECTION* connection, uint8_t value, int8_t rssi);           // 3
    void (*piconetClockCb)(uint32_t piconetClock, uint32_t phaseClock);                                 // 4
    void (*transportSwitchResultCb)(uint16_t handle, uint8_t error);                                    // 5
    void (*linkQuadValueCb)(uint16_t a, uint16_t b, uint16_t c, uint16_t d);                            // 6
    void (*linkTwoByteCb)(uint16_t handle, uint8_t first, uint8_t second);                              // 7
    // 8-13: reports of the second family, each a record and its length.
    void (*reportCb8)(const uint8_t* record, uint8_t length);
    void (*reportCb9)(const uint8_t* record, uint8_t length);
    void (*reportCb10)(const uint8_t* record, uint8_t length);
    void (*reportCb11)(const uint8_t* record, uint8_t length);
    void (*reportCb12)(const uint8_t* record, uint8_t length);
    void (*reportCb13)(const uint8_t* record, uint8_t length);
    void (*linkRecordCb)(const uint8_t* record175);                                                     // 14
    void (*pipeStatsReportCb)(const uint8_t* report);  // 15: ZB_VSC_PIPE_STATS_LENGTH bytes
    void (*tripleByteDataCb)(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data, uint8_t length);     // 16
    void (*hdrPacketTypePreferenceCb)(uint16_t handle, uint8_t value);                                  // 17
    void (*hdrConnPacketTypeCb)(uint16_t handle, uint32_t value);                                       // 18
    // 19, 20: statistics reports of the second family.
    void (*statisticsCb19)(const uint8_t* record, uint8_t length);
    void (*statisticsCb20)(const uint8_t* record, uint8_t length);
    void (*rawReportCb)(const uint8_t* report, uint8_t length);                                         // 21
};
static_assert(sizeof(ZB_VSC_EVENT_CALLBACKS) == 22 * sizeof(void (*)()));

// The pipe statistics record of member 15.
inline constexpr uint16_t ZB_VSC_PIPE_STATS_LENGTH = 39;

// ---- Audio time-sync reports (first family) ---------------------------------------------
// While the GPIO audio sync report is on (BT_VSC_GpioAudioSyncReport) the
// controller raises vendor event 0xC1 at each toggle of its audio sync GPIO
// (u64 domain time: microseconds of its own clock; u32 toggle value), and
// event 0xC2 with the transmit-complete records of the audio link's packets
// that left the air (u8 count; u8 flags, bit 7: its record list
// overflowed; then count records of ZB_VSC_TX_COMPLETE_RECORD_LENGTH bytes:
// u64 domain time, u16 link handle, u8 status). Both are called on the
// stack thread; the records are valid during the call only.
inline constexpr uint16_t ZB_VSC_TX_COMPLETE_RECORD_LENGTH = 11;
inline constexpr uint8_t ZB_VSC_EVENT_AUDIO_SYNC_TOGGLE = 0xC1;
inline constexpr uint8_t ZB_VSC_EVENT_AUDIO_TX_COMPLETE = 0xC2;
struct ZB_VSC_AUDIO_SYNC_CALLBACKS {
    void (*gpioToggleCb)(uint64_t domainTime, uint32_t value);
    void (*txCompleteCb)(uint8_t count, uint8_t flags, const uint8_t* records, uint16_t length);
};
// Installs (or, with null, removes) the receivers of both reports.
void ZB_VSC_SetAudioSyncCallbacks(const ZB_VSC_AUDIO_SYNC_CALLBACKS* callbacks);

// Parses one vendor-specific event; the stream is at its first parameter byte.
using ZB_VSC_EventParser = void (*)(ZB_ByteStream* event);

// ---- The layer -----------------------------------------------------------------------
// Chipset ids: 0-1999 the first family, 2000-3999 the second.
inline constexpr uint32_t ZB_VSC_FIRST_FAMILY_LAST = 1999;
inline constexpr uint32_t ZB_VSC_SECOND_FAMILY_FIRST = 2000;
inline constexpr uint32_t ZB_VSC_SECOND_FAMILY_LAST = 3999;
inline constexpr size_t ZB_VSC_COMMAND_BUFFER_SIZE = 255;
// BT_VSC_WriteHiPrioConn: only the requester set changed, nothing was sent.
inline constexpr ZB_STATUS BT_VSC_HI_PRIO_UNCHANGED = 3603;

// Selects the chipset, clears the busy flag and registers for vendor
// events; the registration's status (an invalid chipset does not change it).
ZB_STATUS ZB_VSC_Init(uint32_t chipsetId, const ZB_VSC_EVENT_CALLBACKS* callbacks);
// Stores the id, fills the table and installs the family's hooks; an id
// outside both families logs "Invalid chipset %d" and changes nothing else.
void ZB_VSC_SelectChipset(uint32_t chipsetId, const ZB_VSC_EVENT_CALLBACKS* callbacks);
uint32_t ZB_VSC_GetChipsetId(void);
uint32_t ZB_VSC_CurrentChipset(void);
// The transport-switch service's outcome handler (16-bit handle, error).
void ZB_VSC_SetTransportSwitchHandler(void (*handler)(uint16_t handle, uint8_t error));

// A write stream over the command buffer; 3600 while a command is being
// handed to HCI.
ZB_STATUS ZB_VSC_CreateCommand(ZB_ByteStream* stream);
// Hands one built command to HCI as opcode 0xFC00 | ocf; `parser` decodes
// its Command Complete and calls `callback`.
ZB_STATUS ZB_VSC_SendCommand(uint16_t ocf, const uint8_t* params, uint8_t length, ZB_HCI_Callback callback,
                             ZB_HCI_CmdCompleteDecoder parser);
// Registered with the device manager: every vendor event, unmatched vendor
// Command Complete and Command Status.
void ZB_VSC_VendorEventCallback(const uint8_t* event, uint16_t length, void* context);

// What a family installs when it is selected.
void ZB_VSC_SetEventHook(ZB_VSC_EventParser parser);

// ---- Entry points ----------------------------------------------------------------------
// One per operation; each checks its arguments (101, 122 or the ACL lookup's
// status), answers 3601 for an empty slot and logs "VSC failed %!" for any
// other failure of the slot.
#define VSC_ENTRY_PLAIN(name, params) ZB_STATUS BT_VSC_##name params;
#define VSC_ENTRY_CUSTOM(name, params)
#define VSC_ENTRY_NONE(name, params)
#define VSC_SLOT(slot, name, params, args, entry) VSC_ENTRY_##entry(name, params)
#include "bluetooth/stack/vsc/zb_vsc_slots.def"
#undef VSC_SLOT
#undef VSC_ENTRY_PLAIN
#undef VSC_ENTRY_CUSTOM
#undef VSC_ENTRY_NONE

ZB_STATUS BT_VSC_LeAudio(ZB_HCI_CONNECTION* link, uint8_t modeHigh, uint8_t modeLow, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_Select300KhzDeviation(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_IgnoreFec(uint8_t value, const uint8_t* address, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_SetAntennaPreference(const uint8_t* block, BT_VSC_DataCb cb);
ZB_STATUS BT_VSC_LeSetDataLength(ZB_HCI_CONNECTION* connection, uint16_t txOctets, uint16_t txTime,
                                 uint16_t rxOctets, uint16_t rxTime, BT_VSC_StatusCb cb);
// 3601 without a log on any chipset other than 9.
ZB_STATUS BT_VSC_SetLeTransportSwitchWorkaround(uint8_t flag, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaAddIrkToList(uint8_t addressType, const uint8_t* address, const uint8_t* irk,
                                    uint8_t irkLength, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaRemoveIrkFromList(uint8_t addressType, const uint8_t* address, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaAdvPcfServiceUuid(const uint8_t* uuid, uint8_t length, uint8_t add, BT_VSC_StatusCb cb);
// Patterns of at most 21 bytes.
ZB_STATUS BT_VSC_LeMetaAddZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t value,
                                           BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaRemoveZoneMonitorEntry(const uint8_t* pattern, uint8_t length, BT_VSC_StatusCb cb);
// Patterns of at most 22 bytes, masks no longer than their pattern.
ZB_STATUS BT_VSC_LeMetaAdvMatchingRule(const uint8_t* pattern, uint8_t patternLength, const uint8_t* mask,
                                       uint8_t maskLength, uint8_t first, uint8_t second, uint8_t add,
                                       uint8_t kind, uint8_t ninth, BT_VSC_StatusCb cb);
// The slot receives the number of connection events in `span`.
ZB_STATUS BT_VSC_LeMetaConnRssiHistory(ZB_HCI_CONNECTION* link, uint8_t enable, uint32_t span,
                                       BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaMonitorRssiForProximity(ZB_HCI_CONNECTION* link, const uint8_t* thresholds, uint8_t length,
                                               BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LeMetaAddToWhitelist(const ZB_VSC_ACCEPT_LIST_ENTRY* entry, BT_VSC_StatusCb cb);
// The peer of the LE link of identity `address` must have a public address.
ZB_STATUS BT_VSC_WriteLeRemotePublicAddr(const uint8_t* address, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_ClearLeRemotePublicAddr(ZB_HCI_CONNECTION* link, BT_VSC_StatusCb cb);
// Keeps the link's set of high-priority requesters in `requesters`; the
// controller is told only when the set turns empty or non-empty, otherwise
// the answer is 3603 and nothing is sent.
ZB_STATUS BT_VSC_WriteHiPrioConn(const uint8_t* address, uint32_t requester, uint8_t high, uint32_t* requesters,
                                 BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_EnableWbs(uint8_t flag, const uint8_t* address, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_SetScoPath(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_ReadRawRssi(const uint8_t* address, BT_VSC_HandleByteCb cb);
ZB_STATUS BT_VSC_DynamicVoiceRouteChange(const uint8_t* address, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LteEnableWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LteTriggerWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LteCoexLinkQualMetrics(const uint8_t* address, const uint8_t* metrics, uint8_t length,
                                        BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_LinkQualStats(const uint8_t* address, uint8_t value, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                               BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_EnhancedLinkQualStats(const uint8_t* address, uint8_t first, uint8_t second, uint8_t third,
                                       uint8_t value, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_AntennaDiversity(const ZB_VSC_ANTENNA_DIVERSITY* record, BT_VSC_DataCb cb);
ZB_STATUS BT_VSC_DiversityAfhMaps(const uint8_t* block, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_DiversityCellCoex(const uint8_t* block16, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_BtSync(ZB_HCI_CONNECTION* connection, uint16_t period, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_WriteLinkConfig(const uint8_t* address, uint8_t a, uint8_t b, uint8_t c, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_WriteHiPrioLeConn(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb);
ZB_STATUS BT_VSC_SetMaximumConnectionUpdateInstant(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb);
// The entry point supplies the company list itself.
ZB_STATUS BT_VSC_SetBadCompanyIdForLe2m(uint8_t count, BT_VSC_StatusCb cb);
