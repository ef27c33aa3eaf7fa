/*
 * Sends vendor-specific commands to the Bluetooth chip and passes the chip's vendor events on to
 * the rest of the server. A command member takes the recursive command mutex, passes a gate on
 * stack state and on a per-chipset support table, hands the command to the vendor layer under the
 * stack lock, and may then wait for its completion. Completion callbacks put their answer in one
 * shared area before they wake the waiter, which copies it out. Events take the other direction,
 * from plain hook functions to the current controller object, its listeners or other managers. The
 * support table has to be built before the gate lets commands through, and the callbacks
 * registered before events arrive. The end of the code answers capability questions from chipset,
 * model and device class, and rewrites two raw link reports into one common layout.
 */
#include "bluetooth/server/controller/bluetooth_controller.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/host_time.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.VSC");

// Guards the pointer below, for create() and instance(). It is not recursive, and create() builds
// the object while holding it, so the BluetoothController constructor must not call instance().
std::mutex instanceMutex;
// Owns the one controller of the process. The raw pointers that instance() hands out stay valid
// until create() replaces this object.
std::unique_ptr<BluetoothController> controller;

// ---- Names -----------------------------------------------------------------------------

const char* const kVscNames[BT_VSC_NAME_COUNT] = {
    "BD_VSC_GET_POWER_CONSUMPTION", "BD_VSC_WRITE_PCM_PARAM", "BD_VSC_WRITE_SLEEPMODE_PARAM",
    "BD_VSC_READ_RAW_RSSI", "BD_VSC_WRITE_HI_PRIO_CONN", "BT_VSC_OP_LOW_LATENCY_PRIO_CONN", "BD_VSC_SET_SCO_PATH",
    "BD_VSC_WRITE_I2SPCM_INTF", "BD_VSC_ENA_WBS", "BD_VSC_DYN_VOICE_ROUTE_CHANGE", "BD_VSC_VARNEL_SETTINGS",
    "BD_VSC_LE_META_VSC", "BD_VSC_OP_DELAYED_HOST_WAKE", "BD_VSC_LTE_COEX_LINK_QUAL_METRICS",
    "BD_VSC_LTE_TRIGGER_WCI2", "BD_VSC_LTE_ENA_WCI2", "BD_VSC_FACTORY_CAL_READ_TABLE", "BD_VSC_OP_ANTENNA_DIVERSITY",
    "BD_VSC_OP_DIVERSITY_AFH_MAPS", "BD_VSC_OP_DIVERSITY_CELL_COEX", "BD_VSC_REMOTE_AP_WRITE_LOCAL_STATE",
    "BD_VSC_OP_BT_SYNC", "BD_VSC_LTE_VSC", "BD_VSC_OP_POWER_LDO_DURING_SLEEP", "BD_VSC_WRITE_LE_REMOTE_PUBLIC_ADDR",
    "BD_VSC_OP_TRINKET_DETECTED", "BD_VSC_DISABLE_TPC", "BD_VSC_CORE_DUMP", "Unknown VSC",
    "BD_VSC_ENABLE_EXTENDED_DUPLICATE_FILTER", "BD_VSC_WRITE_HI_PRIO_LE_CONN", "BD_VSC_LE_CREATE_EXT_ADV_INSTANCE",
    "BD_VSC_LE_REMOVE_EXT_ADV_INSTANCE", "BD_VSC_LE_SET_EXT_ADV_INST_PARAMS", "BD_VSC_LE_SET_EXT_ADV_INST_DATA",
    "BD_VSC_LE_SET_EXT_SCAN_RSP_DATA", "BD_VSC_LE_SET_EXT_ADV_INST_ENABLE", "BD_VSC_HP_BT_CLASSIC",
    "BD_VSC_SET_PRIORITIZATION_THRESHOLD", "BD_VSC_ENABLE_LMP_ROUTING", "Unknown VSC", "BD_VSC_GET_QRM_DATA_EVENT",
    "BD_VSC_ENABLE_DISABLE_FW_LOG_STREAMING", "BD_VSC_ENABLE_COEX_DEBUG_COUNTERS",
    "BD_VSC_READ_DETAILED_PROFILE_STATS", "BD_VSC_CLEAR_DETAILED_PROFILE_STATS",
    "BD_VSC_READ_TRANSPORT_SWITCH_STATS", "BD_VSC_CLEAR_TRANSPORT_SWITCH_STATS", "BD_VSC_HP_EDR_ACCESSORY",
    "BD_VSC_READ_FW_MEMORY_STATISTICS", "BD_VSC_ENABLE_HIGH_POWER", "Unknown VSC",
    "BD_VSC_SET_MAXIMUM_CONNECTION_UPDATE_INSTANT", "BD_VSC_CONFIG_PAGE_SCAN_RESPONSE", "BD_VSC_HDR_CONTROL",
    "BD_VSC_READ_PROP_LOCAL_FEATURES", "BD_VSC_READ_PROP_REMOTE_FEATURES", "BD_VSC_HDR_CHANGE_CONN_PKT_TYPE",
    "BD_VSC_BRINDLE_STATISTIC", "BD_VSC_SET_MWS_COEX_RX_GAIN_MODE", "BD_VSC_ENABLE_AUDIO_STATISTICS",
    "BD_VSC_EPA_GPIO_TOGGLE_ENABLE", "BD_VSC_EPA_GPIO_READ_STATUS", "BD_VSC_SET_BIDIRECTIONAL_MAX_POWER_MODE",
    "BD_VSC_HP_EDR_HDR", "BD_VSC_ENABLE_HOST_WAKE_REPORT", "BD_VSC_SET_BAD_COMPANY_ID_FOR_LE2M",
    "BD_VSC_SET_ENCRYPTION_KEY_SIZE", "BD_VSC_VARNEL_NUM_CMPLT_PKT_THRESH", "BD_VSC_VARNEL_RSSI_THRESH",
    "BD_VSC_VARNEL_READ_BT_SETTINGS", "BD_VSC_VARNEL_IGNORE_FEC", "BD_VSC_VARNEL_LINK_QUAL_STATS",
    "BD_VSC_VARNEL_ENHANCED_LINK_QUAL_STATS", "BD_VSC_VARNEL_ENABLE_EPA_VSE", "BD_VSC_VARNEL_LE_AUDIO",
    "BD_VSC_VARNEL_READ_LE_SETTINGS", "BD_VSC_VARNEL_CHANGE_LE_SETTINGS", "BD_VSC_VARNEL_READ_PROFILING_STATS",
    "BD_VSC_VARNEL_READ_ENHANCED_PROFILING_STATS", "BD_VSC_VARNEL_READ_TRANSMIT_IPA_EPA_COUNTERS",
    "BD_VSC_VARNEL_LE_NUM_OF_COMPLT_PKT", "BD_VSC_VARNEL_SET_MAX_TXRX_PAIRS", "BD_VSC_VARNEL_ANTENNA_PREF",
    "BD_VSC_VARNEL_LE_COUNTRY_PWR_SELECT", "BD_VSC_VARNEL_COUNTRY_CODE_SELECTION", "BD_VSC_VARNEL_300KHZ_DEV_SELECT",
    "BD_VSC_VARNEL_ANTENNA_PREF_B", "BD_VSC_VARNEL_A2DP_ACL_SIMULTANEOUS", "BD_VSC_VARNEL_SET_TX_POWER_CAP",
    "BD_VSC_VARNEL_SET_SAR_LOCATION", "BD_VSC_VARNEL_SET_MIN_AFH_LE_CHANNELS",
    "BD_VSC_VARNEL_ADV_DUPLICATE_FILTER_BYPASS_CONFIG", "BD_VSC_VARNEL_SET_HI_PRIO_RSSI",
    "BD_VSC_VARNEL_COEX_MULTI_HID_LE_CONFIG", "Unknown VSC", "Unknown VSC", "Unknown VSC",
    "BD_VSC_VARNEL_GPIO_AUDIO_SYNC_REPORT", "BD_VSC_FORCE_WLAN_5G", "BD_VSC_VARNEL_SET_CONNECTION_DESCRIPTOR",
    "BD_VSC_PCAP_ANT_WIFI5G_HB_STATUS", "BD_VSC_LE_META_ENA_FEATURES", "BD_VSC_LE_META_ADD_IRK_TO_LIST",
    "BD_VSC_LE_META_REMV_IRK_FROM_LIST", "BD_VSC_LE_META_CLEAR_IRK_LIST", "BD_VSC_LE_META_ADV_PCF_FEATURE_SEL",
    "BD_VSC_LE_META_ADV_PCF_SERVICE_UUID", "BD_VSC_LE_META_MONITOR_RSSI_FOR_PROX", "BD_VSC_LE_META_SET_ZONE_RSSI",
    "BD_VSC_LE_META_GET_ZONE_MONITOR_CAP", "BD_VSC_LE_META_ADD_ZONE_MONITOR_ENTRY",
    "BD_VSC_LE_META_RESET_ADV_MATCHING_RULES", "BD_VSC_LE_META_REMV_ZONE_MONITOR_ENTRY",
    "BD_VSC_LE_META_RESET_ZONE_MONITOR_FEAT", "BD_VSC_LE_META_ADD_ADV_MATCHING_RULE",
    "BD_VSC_LE_META_REMV_ADV_MATCHING_RULE", "BD_VSC_LE_META_CONN_RSSI_HISTORY", "BD_VSC_LE_META_ADD_TO_WHITELIST",
    "BD_VSC_LE_META_ENABLE_ASYMMETRIC_LATENCY", "BD_VSC_LE_META_ADD_ADV_MATCHING_RULE_WITH_ADDRESS",
    "BD_VSC_LE_META_REMV_ADV_MATCHING_RULE_WITH_ADDRESS", "BD_VSC_LE_META_CONFIG_ADV_MATCHING_ADDRESS_LIST",
    "BD_VSC_OP_DELAYED_HOST_WAKE_PCIE",
};

// Indexed directly by chipset id, 0 to 13, so the order is part of the meaning. Ids 2000 and 2001
// are named in chipsetName(), which also covers the rest.
const char* const kChipsetNames[] = {"BCM_4334",   "BCM_43342",  "BCM_4324",   "BCM_4345",  "BCM_4350C2",
                                     "BCM_4350C5", "BCM_43430",  "BCM_43452",  "BCM_4355B3", "BCM_4355C0",
                                     "BCM_4355C1", "BCM_4357",   "BCM_4364",   "BCM_4377"};

// ---- Support table ---------------------------------------------------------------------

// A chipset as the table sees it: ids 14-1999 alike, 2002-3999 as 2000,
// and chipset 6 in its B0 or B1 variant.
struct ChipView {
    uint32_t id;
    // Has meaning for chipset 6 alone; it stays false for the others.
    bool b1;
};

// Both ends are inclusive, so in(1999, 3, 1999) is true. The rows below depend on that when they
// name neighbouring ranges.
bool in(uint32_t id, uint32_t first, uint32_t last) { return id >= first && id <= last; }
bool oneOf(uint32_t id, std::initializer_list<uint32_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// One rule of the support table: the commands listed share the chipset test beside them. A
// command's id is also its index in the name table and in the supported and pending flags.
struct SupportRow {
    std::initializer_list<uint32_t> commands;
    // A plain function pointer, so the lambdas in the table must not capture anything; they decide
    // from the ChipView alone.
    bool (*chips)(const ChipView& c);
};

// "6 (B1)" names the B1 variant alone; a range over 6 takes both variants.
bool b1Only(const ChipView& c) { return c.id == 6 && c.b1; }

// A command is supported when a row that lists it accepts the chipset. For example, chipset 2500
// is seen as 2000: it passes the 0-3999 row and so gets command 1, but fails the 0-1999 row and
// does not get command 6. The tests have upper bounds, so an id above 3999 matches no row and
// supports nothing. A new command needs a row here, or the gate refuses it.
const SupportRow kSupportRows[] = {
    {{0}, [](const ChipView& c) { return c.id == 0; }},
    {{1, 3, 4, 8, 20, 29, 67, 68, 70, 77, 81, 82, 86, 93, 102, 103, 104, 105},
     [](const ChipView& c) { return in(c.id, 0, 3999); }},
    {{6, 7, 9, 10, 11, 26, 69, 71, 75, 76, 88, 89}, [](const ChipView& c) { return in(c.id, 0, 1999); }},
    {{2, 13, 14, 15, 78, 120, 121}, [](const ChipView& c) { return in(c.id, 1, 1999); }},
    {{24}, [](const ChipView& c) { return c.id <= 1 || in(c.id, 3, 1999); }},
    {{23, 31, 32, 33, 34, 35, 36, 84, 122}, [](const ChipView& c) { return in(c.id, 3, 1999); }},
    {{92}, [](const ChipView& c) { return in(c.id, 3, 5) || in(c.id, 7, 1999); }},
    {{17, 21, 25, 30, 85, 87, 117}, [](const ChipView& c) { return in(c.id, 4, 1999); }},
    {{16, 22, 118}, [](const ChipView& c) { return in(c.id, 4, 3999); }},
    {{27}, [](const ChipView& c) { return in(c.id, 7, 1999); }},
    {{72, 74}, [](const ChipView& c) { return in(c.id, 0, 8); }},
    {{5, 49, 52}, [](const ChipView& c) { return in(c.id, 8, 1999); }},
    {{12}, [](const ChipView& c) { return in(c.id, 8, 3999); }},
    {{91}, [](const ChipView& c) { return c.id == 5 || in(c.id, 8, 1999); }},
    {{73}, [](const ChipView& c) { return in(c.id, 9, 1999); }},
    {{37}, [](const ChipView& c) { return c.id == 5 || b1Only(c) || in(c.id, 8, 1999); }},
    {{38}, [](const ChipView& c) { return oneOf(c.id, {5, 7, 9}); }},
    {{39}, [](const ChipView& c) { return oneOf(c.id, {1, 3, 5, 7, 9, 10, 11}) || b1Only(c) || in(c.id, 13, 3999); }},
    {{106, 108}, [](const ChipView& c) { return in(c.id, 0, 5) || b1Only(c) || in(c.id, 7, 1999); }},
    {{107, 109, 110, 111, 112, 113, 114, 115, 116},
     [](const ChipView& c) { return in(c.id, 0, 5) || b1Only(c) || in(c.id, 7, 3999); }},
    {{18, 43, 48}, [](const ChipView& c) { return c.id == 11; }},
    {{94}, [](const ChipView& c) { return c.id == 5 || c.id == 11; }},
    {{19, 42, 90, 99}, [](const ChipView& c) { return c.id == 11 || in(c.id, 13, 1999); }},
    {{58}, [](const ChipView& c) { return in(c.id, 11, 3999); }},
    {{40, 61, 62, 65, 79, 80, 98, 101, 123}, [](const ChipView& c) { return in(c.id, 13, 1999); }},
    // Chipset 13 itself depends on its module revision (buildSupportedTable).
    {{64}, [](const ChipView& c) { return in(c.id, 14, 1999); }},
    {{54, 55, 56, 57}, [](const ChipView& c) { return in(c.id, 13, 1999) || c.id == 2001; }},
    {{28, 41, 44, 45, 46, 47, 50, 51, 53, 60, 63, 66, 100, 119}, [](const ChipView& c) { return in(c.id, 2000, 3999); }},
    {{59}, [](const ChipView& c) { return c.id == 2001; }},
};

// Separate from the flags mutex, because the revision is set by a free function that may run with
// no controller in existence.
std::mutex revisionMutex;
// Empty until SetModuleSiliconRevision() is called. It matters for command 64 on chipset 13, and
// is read when the table is built.
std::optional<std::string> moduleRevision;

// ---- Answer area -----------------------------------------------------------------------
// One command is in flight at a time (the command mutex), so one area serves all.
struct AnswerArea {
    // Byte answers. The callbacks that fill it from a caller-supplied count take that count as 8
    // bits, so at most 255 bytes arrive and they fit.
    uint8_t data[256];
    // How many bytes of data are valid. Readers copy this many, so resetting it to 0 is enough to
    // drop an old answer.
    uint16_t length;
    // Answers that are a single byte or word, whichever command asked.
    uint32_t value;
    // Sized for the longest counter answer, the 14 detailed profile counters; the transport switch
    // statistics use the first four.
    uint32_t counters[14];
    uint16_t profiling[4];
    // 148 bytes are 37 words of 32 bits. They become entries 0 to 36 of the caller's statistics,
    // and the two power amplifier counters follow as 37 and 38.
    uint8_t enhanced[148];
    uint32_t paCounters[2];
};
// Shared by the completion callbacks, which write it, and the command members, which read it
// through answerCopy(). The content belongs to the last command that completed, so a member must
// read it before it releases the command mutex.
AnswerArea gAnswer;
// The command mutex does not cover the callbacks, which run on the stack's thread. This one keeps
// a completion from writing while a member is copying.
std::mutex gAnswerMutex;
// Last HDR control value handed to the vendor layer. It is atomic so that hdrControlValue() can
// read it without the command mutex.
std::atomic<uint32_t> gHdrControl{0};
// Filled by localFeaturesDone(). It lives outside the answer area because its readers come long
// after the command that fetched it.
std::atomic<uint32_t> gLocalHdrFeatures{0};

// The vendor layer's callback does not say which command it belongs to. Making the id a template
// argument gives each command a function of its own that knows which waiter to wake.
template <uint32_t Id>
void statusDone(ZB_STATUS status) {
    VscCommandCompleted(status, Id);
}

// Stores a one-word answer and then completes the command. The order matters: VscCommandCompleted
// lets the waiting member go on, and it reads the word at once. The inner block also releases the
// answer mutex first, so that the woken thread does not run into it.
template <uint32_t Id>
void wordDone(ZB_STATUS status, uint32_t value) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.value = value;
    }
    VscCommandCompleted(status, Id);
}

// Widens a byte answer to the shared word. The log lines are picked at compile time, so an
// instantiation for another command carries neither of them.
template <uint32_t Id>
void byteDone(ZB_STATUS status, uint8_t value) {
    if constexpr (Id == kVscReadBtSettings) kLog.debug("isWbsSupported %d", value);
    if constexpr (Id == kVscReadLeSettings) kLog.debug("leaBuffersize %d", value);
    wordDone<Id>(status, value);
}

template <uint32_t Id>
void countersDone(ZB_STATUS status, const uint32_t* counters, uint8_t count) {
    // Starts at zero so that counters the chip did not deliver read as 0 and not as leftovers of
    // an earlier answer.
    uint32_t v[14] = {};
    // The count is in words and is capped at 14. A count of 4 copies 16 bytes and leaves v[4] to
    // v[13] at zero; a count of 20 would copy 56 bytes and ignore the rest.
    if (counters != nullptr) std::memcpy(v, counters, std::min<size_t>(count, 14) * 4);
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        // Copies all 14 words, zeros included, so a short answer also wipes what a longer one left
        // behind.
        std::memcpy(gAnswer.counters, v, sizeof v);
    }
    if constexpr (Id == kVscReadTransportSwitchStats)
        kLog.debug("total %d, successful %d, downgraded %d, involuntaryDowngraded %d", v[0], v[1], v[2], v[3]);
    if constexpr (Id == kVscReadDetailedProfileStats) {
        kLog.debug("durationTotal %d, durationActive %d, durationIdle %d, durationSleep %d disableCounter %d, "
                   "iPATxBT %d, ePATxBT %d, iPATxLE %d, ePATxLE %d, connectedRxBT %d, connectedRxLE %d, scanRxBT %d "
                   "scanRxLE %d, totalPHYCal %d",
                   v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]);
    }
    VscCommandCompleted(status, Id);
}

void powerDone(ZB_STATUS status, uint32_t power) {
    kLog.debug("power %d", power);
    wordDone<kVscGetPowerConsumption>(status, power);
}

// The four values keep this order in the answer area, and readProfilingStats() copies them to the
// caller unchanged: transmit, receive, sleep, others.
void profilingDone(ZB_STATUS status, uint16_t tx, uint16_t rx, uint16_t sleep, uint16_t others) {
    kLog.debug("transmitting %d, receiving %d, sleep %d, others %d", tx, rx, sleep, others);
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.profiling[0] = tx;
        gAnswer.profiling[1] = rx;
        gAnswer.profiling[2] = sleep;
        gAnswer.profiling[3] = others;
    }
    VscCommandCompleted(status, kVscReadProfilingStats);
}

void enhancedDone(ZB_STATUS status, const ZB_VSC_ENHANCED_PROFILING_STATS* stats) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        // Cleared before the null check, so that a completion without statistics leaves zeros and
        // not the previous command's words.
        std::memset(gAnswer.enhanced, 0, sizeof gAnswer.enhanced);
        if (stats != nullptr) {
            // Both sides must be 148 bytes. Should the vendor structure change its size, the build
            // stops here and the copy cannot overrun.
            static_assert(sizeof stats->words == sizeof gAnswer.enhanced);
            std::memcpy(gAnswer.enhanced, stats->words, sizeof gAnswer.enhanced);
            kLog.debug("commandType %d, transmitPercentage %d, receivePercentage %d, sleepPercentage %d, "
                       "idlePercentage %d",
                       stats->words[0], stats->words[1], stats->words[2], stats->words[3], stats->words[4]);
        }
    }
    VscCommandCompleted(status, kVscReadEnhancedProfilingStats);
}

// Kept apart from the enhanced statistics, because readEnhancedProfilingStats() runs both commands
// in a row and reads the two answers together at the end.
void paCountersDone(ZB_STATUS status, uint32_t internalPa, uint32_t externalPa) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.paCounters[0] = internalPa;
        gAnswer.paCounters[1] = externalPa;
    }
    VscCommandCompleted(status, kVscReadTransmitPaCounters);
}

void localFeaturesDone(ZB_STATUS status, uint32_t features) {
    kLog.debug("Proprietary (HDR) Local Read Features=%d", features);
    gLocalHdrFeatures.store(features);
    VscCommandCompleted(status, kVscReadProprietaryLocalFeatures);
}

// Gathers what the capability rules need, so that the rules themselves can be pure functions of a
// ChipsetFacts. Without a controller the chipset id is 0xFFFFFFFF, which lies outside the bounded
// ranges the rules test.
ChipsetFacts currentFacts() {
    BluetoothController* c = BluetoothController::instance();
    return {c != nullptr ? c->chipsetId : 0xFFFFFFFFu, HardwareModelNumber(),
            PlatformCapabilities::instance()->deviceClassNumber()};
}

// ---- Vendor event hooks ------------------------------------------------------------------

template <typename F>
void withController(F&& f) {
    // An event that arrives while no controller exists is dropped here. instance() has released
    // its mutex by the time f runs, so f may call instance() itself.
    if (BluetoothController* c = BluetoothController::instance()) f(c);
}

// The LE connection manager handles its link events on the LE client queue.
void hookSleepState(ZB_HCI_CONNECTION* connection, uint8_t awake) {
    // The arguments are captured by value, since the hook has returned by the time the queue runs
    // the block.
    GetShoalkitQueue()->async(
        [=] { LeConnectionManager::instance()->handleDeviceSleepState(connection, awake != 0); });
}
void hookReport2(uint16_t handle, uint8_t value) {
    withController([&](BluetoothController* c) { c->notifyVendorReport2(handle, value); });
}
void hookLostDevices(const uint8_t* first, uint8_t firstLength, const uint8_t* second, uint8_t secondLength) {
    withController([&](BluetoothController* c) { c->notifyLostDevices(first, firstLength, second, secondLength); });
}
void hookRssiCrossed(ZB_HCI_CONNECTION* connection, uint8_t kind, int8_t value) {
    // Kind 2 is the low threshold.
    GetShoalkitQueue()->async(
        [=] { LeConnectionManager::instance()->handleRssiThresholdCrossed(connection, kind == 2, value); });
}
// Goes straight to the LE server endpoint on the calling thread, with no queue and no controller
// object involved.
void hookPiconetClock(uint32_t first, uint32_t second) { LeServerEndpoint::instance()->notifyPiconetClock(first, second); }
void hookTransportSwitch(uint16_t /*handle*/, uint8_t error) {
    // Posted, not submitted here: the hook runs on the stack's thread.
    if (error != 0) StackManager::instance()->reportControllerError(error);
}
void hookReport4(uint16_t a, uint16_t b, uint16_t c4, uint16_t d) {
    withController([&](BluetoothController* c) { c->notifyVendorReport4(a, b, c4, d); });
}
void hookReport3(uint16_t value, uint8_t first, uint8_t second) {
    withController([&](BluetoothController* c) { c->notifyVendorReport3(value, first, second); });
}
// The reporter's vendor-metric operation takes a kind and a 32-bit value
// and ignores both; the value is the record's length.
template <uint32_t Kind>
void hookVendorMetric(const uint8_t* /*record*/, uint8_t length) {
    // The record's bytes are not used; its length is the value reported. The six hooks built from
    // this template differ in Kind alone, 0 to 5.
    MetricsReporter::instance()->submitControllerEvent({Kind, length});
}
void hookLinkRecord(const uint8_t* record175) {
    // The layer's record is the common layout's first 175 bytes.
    uint8_t record[kLinkQualityRecordLength] = {};
    // The buffer starts as zeros, so the bytes past 175 read as 0, and a null record is passed on
    // as all zeros. kLinkQualityRecordLength must not fall below 175.
    if (record175 != nullptr) std::memcpy(record, record175, 175);
    withController([&](BluetoothController* c) { c->notifyLinkQualityReport(record); });
}
void hookPipeStats(const uint8_t* report) {
    withController([&](BluetoothController* c) { c->onBrindleStatistics(report); });
}
void hookReportData(uint8_t a, uint8_t b, uint8_t c3, const uint8_t* data, uint8_t length) {
    withController([&](BluetoothController* c) { c->notifyVendorReportData(a, b, c3, data, length); });
}
void hookHdrTable(uint16_t handle, uint8_t value) {
    withController([&](BluetoothController* c) { c->onHdrPacketTypeTable(handle, value); });
}
void hookHdrChange(uint16_t handle, uint32_t value) {
    withController([&](BluetoothController* c) { c->onHdrPacketTypeChange(handle, value); });
}
// Both raw report formats end up as the same record and the same listener call. ReportA selects
// the converter at compile time, so the two hooks have different addresses and can be registered
// separately.
template <bool ReportA>
void hookLinkReport(const uint8_t* report, uint8_t length) {
    // Left uninitialised on purpose of the contract below: a converter that returns true has
    // zeroed the whole buffer first, and one that returns false has left it untouched, in which
    // case it is not read.
    uint8_t record[kLinkQualityRecordLength];
    const bool ok = ReportA ? ConvertLinkReportA(report, length, record) : ConvertLinkReportB(report, length, record);
    if (!ok) {
        kLog.error("Link report of %u bytes is too short", unsigned(length));
        return;
    }
    withController([&](BluetoothController* c) { c->notifyLinkQualityReport(record); });
}
void hookUsage(const uint8_t* data, uint8_t length) {
    withController([&](BluetoothController* c) { c->onUsageReport(data, length); });
}

// ---- Link report conversion --------------------------------------------------------------

uint32_t le32(const uint8_t* p, size_t at) {
    // Built byte by byte, so it works at unaligned offsets such as 0x49 and on any host byte
    // order. The casts come before the shifts because a uint8_t would otherwise be promoted to a
    // signed int, and shifting a top byte of 0x80 or more by 24 would reach the sign bit.
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
// No widening cast is needed here, since a 16-bit result fits an int. The bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }
// Writes the low 16 bits, low byte first, and drops the rest: 0x00012345 is stored as 45 23. The
// report converters use it to narrow 32-bit counters to the record's 16-bit fields.
void put16(uint8_t* out, size_t at, uint32_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}
// Adds the 32-bit counters found at the given offsets. The total wraps modulo 2^32, which does no
// further harm to callers that keep the low 16 bits.
uint32_t sum32(const uint8_t* p, std::initializer_list<size_t> offsets) {
    uint32_t total = 0;
    for (size_t at : offsets) total += le32(p, at);
    return total;
}

} // namespace

// ---- Base ------------------------------------------------------------------------------

BluetoothControllerBase::BluetoothControllerBase(uint32_t chipset) : CoreController(chipset) {}

// Answers from the table alone, with no regard to the stack's state. Ids past the name table are
// refused before the flags are indexed.
bool BluetoothControllerBase::isSupported(uint32_t id) const {
    if (id >= BT_VSC_NAME_COUNT) return false;
    std::lock_guard<std::mutex> g(flagsMutex_);
    return supported_[id] != 0;
}

// The gate in front of a command. It does more than ask: on success it marks the command pending,
// so a caller that gets true must reach clearPending() on every way out. The stack's state is
// tested first, because sending to a stack that is not up is logged as an error, while a missing
// command is an ordinary property of the chipset and gets a debug line.
bool BluetoothControllerBase::canSend(uint32_t id) {
    if (StackManager::instance()->getState() != STACK_READY) {
        kLog.error("Stack is not ready, cannot send %{public}s", BluetoothController::vscName(id));
        return false;
    }
    if (!isSupported(id)) {
        kLog.debug("VSC %{public}s, not supported", BluetoothController::vscName(id));
        return false;
    }
    markPending(id);
    return true;
}

// Called by the gate, and directly for command 93, which is sent without asking the table. Unknown
// ids are ignored, as in clearPending().
void BluetoothControllerBase::markPending(uint32_t id) {
    if (id >= BT_VSC_NAME_COUNT) return;
    std::lock_guard<std::mutex> g(flagsMutex_);
    pending_[id] = 1;
}

void BluetoothControllerBase::clearPending(uint32_t id) {
    if (id >= BT_VSC_NAME_COUNT) return;
    std::lock_guard<std::mutex> g(flagsMutex_);
    pending_[id] = 0;
}

// True between the gate and the end of the command. For a command sent without waiting, that end
// comes right after the hand-over and not at the chip's completion.
bool BluetoothControllerBase::isPending(uint32_t id) const {
    if (id >= BT_VSC_NAME_COUNT) return false;
    std::lock_guard<std::mutex> g(flagsMutex_);
    return pending_[id] != 0;
}

// Listeners are raw pointers that this class does not own, so a listener has to be removed before
// it is destroyed. They are kept in a set: adding one twice registers it once, and a single
// removal takes it out.
void BluetoothControllerBase::addListener(ControllerEventListener* listener) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    listeners_.insert(listener);
}

void BluetoothControllerBase::removeListener(ControllerEventListener* listener) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    listeners_.erase(listener);
}

// The notifiers loop over this copy. A listener that adds or removes one during the callback
// changes the member set and leaves the running loop's iterators valid.
std::set<ControllerEventListener*> BluetoothControllerBase::copyListeners() const {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    return listeners_;
}

int32_t BluetoothControllerBase::notifyVendorReport2(uint16_t handle, uint8_t value) {
    for (ControllerEventListener* l : copyListeners()) l->vendorReport2(handle, value);
    return 0;
}

int32_t BluetoothControllerBase::notifyVendorReport4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    // Held for the whole round, so removeListener() on another thread returns only after the round
    // is over. The mutex is recursive, which lets copyListeners() below lock it again and lets a
    // listener register or unregister from inside its own callback.
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (ControllerEventListener* l : copyListeners()) l->vendorReport4(a, b, c, d);
    return 0;
}

int32_t BluetoothControllerBase::notifyLinkQualityReport(const uint8_t* record) {
    // The record is passed by pointer and belongs to the caller; some hooks build it on their
    // stack. A listener that needs it later has to copy it during the call.
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (ControllerEventListener* l : copyListeners()) l->linkQualityReport(record);
    return 0;
}

int32_t BluetoothControllerBase::notifyVendorReport3(uint16_t value, uint8_t first, uint8_t second) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (ControllerEventListener* l : copyListeners()) l->vendorReport3(value, first, second);
    return 0;
}

int32_t BluetoothControllerBase::notifyLostDevices(const uint8_t* first, size_t firstLength, const uint8_t* second,
                                                   size_t secondLength) {
    // The raw bytes are wrapped in buffers that live until the loop ends. A null pointer becomes
    // an empty buffer whatever length came with it, so listeners get two valid references.
    auto a = ByteBuffer::create(first, first != nullptr ? firstLength : 0);
    auto b = ByteBuffer::create(second, second != nullptr ? secondLength : 0);
    for (ControllerEventListener* l : copyListeners()) l->lostDevicesReported(*a, *b);
    return 0;
}

int32_t BluetoothControllerBase::notifyVendorReportData(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data,
                                                        size_t length) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (ControllerEventListener* l : copyListeners()) l->vendorReportData(a, b, c, data, length);
    return 0;
}

// ---- Controller ------------------------------------------------------------------------

namespace {

// The LE observer's commands, sent to whichever controller object the
// process has at the time; without one they fail as a missing chip would.
class ObserverCommands final : public LeObserverController {
public:
    int32_t addMatchingAddress(uint64_t address) override {
        return with([&](BluetoothController& c) { return c.addAdvMatchingAddress(address); });
    }
    int32_t clearMatchingAddresses() override {
        return with([](BluetoothController& c) { return c.clearAdvMatchingAddresses(); });
    }
    int32_t selectScanFilterFeatures(bool on) override {
        // The observer asks for on or off; here that becomes two members, since switching off also
        // has to clear the UUID list and on older chipsets takes another command.
        return with([&](BluetoothController& c) { return on ? c.enableServiceFilter(true) : c.disableServiceFilter(true); });
    }
    int32_t addServiceUuidFilter(const UuidValue& uuid) override {
        // Room for the longest form, a 128-bit UUID. The length that toStackUuid returns tells the
        // controller which form was written.
        uint8_t bytes[16];
        const uint8_t length = uint8_t(uuid.toStackUuid(bytes));
        return with([&](BluetoothController& c) { return c.addServiceUuidFilter(bytes, length, true); });
    }
    int32_t clearServiceUuidFilters() override {
        // Turning the service filter off clears its UUID list with it.
        return with([](BluetoothController& c) { return c.disableServiceFilter(true); });
    }
    int32_t addZoneMonitorEntry(const uint8_t* zone, size_t length, uint8_t value) override {
        return with([&](BluetoothController& c) { return c.addZoneMonitorEntry(zone, clampedLength(length), value); });
    }
    int32_t resetZoneMonitor() override {
        return with([](BluetoothController& c) { return c.resetZoneMonitor(); });
    }
    int32_t setZoneMonitoring(bool on) override {
        return with([&](BluetoothController& c) { return c.setZoneMonitorFeature(on); });
    }
    int32_t resetAdvMatchingRules() override {
        return with([](BluetoothController& c) { return c.resetAdvMatchingRules(); });
    }
    int32_t addAdvMatchingRule(const LeScanFilter& rule, bool matchAll) override {
        // Value-initialised, so fields that are not set below are zero and not stray stack bytes.
        BluetoothController::AdvMatchingRule command{};
        // The command borrows the pattern and mask bytes from the rule. That holds because the
        // call below finishes with them before it returns and the caller keeps the rule alive for
        // that long.
        command.pattern = ByteBuffer::data(rule.payload);
        command.patternLength = clampedLength(ByteBuffer::length(rule.payload));
        command.mask = ByteBuffer::data(rule.mask);
        command.maskLength = clampedLength(ByteBuffer::length(rule.mask));
        // Sent as one byte, so a negative threshold travels in two's complement: -60 becomes 0xC4.
        command.first = uint8_t(rule.rssiThreshold);
        command.second = rule.puckType;
        command.kind = matchAll ? 1 : 0;
        command.ninth = 0;
        return with([&](BluetoothController& c) { return c.addAdvMatchingRule(command); });
    }
    int32_t setDuplicateFilterBypass(uint32_t mask) override {
        return with([&](BluetoothController& c) { return c.setDuplicateFilterBypass(mask); });
    }
    int32_t enableExtendedDuplicateFilter(bool on) override {
        return with([&](BluetoothController& c) { return c.enableExtendedDuplicateFilter(on ? 1 : 0); });
    }
    std::optional<uint32_t> chipsetId() override {
        BluetoothController* controller = BluetoothController::instance();
        // No value means that there is no controller, which a caller can tell apart from chipset
        // 0, a valid id.
        if (controller == nullptr) return std::nullopt;
        return controller->chipsetId;
    }
    void addListener(ControllerEventListener* listener) override {
        // Without a controller the request is dropped and not remembered, so a listener registered
        // too early has to be added again after create().
        if (BluetoothController* controller = BluetoothController::instance()) controller->addListener(listener);
    }
    void removeListener(ControllerEventListener* listener) override {
        if (BluetoothController* controller = BluetoothController::instance()) controller->removeListener(listener);
    }

private:
    template <typename Command>
    static int32_t with(Command&& command) {
        // Looked up for each command and not stored, because create() may have replaced the
        // controller since the last one. The 1 returned without a controller is the general
        // failure result of the commands.
        BluetoothController* controller = BluetoothController::instance();
        return controller != nullptr ? command(*controller) : 1;
    }
    // Lengths travel as one byte. Clamping turns 300 into 255; a plain cast would turn it into 44.
    static uint8_t clampedLength(size_t length) { return uint8_t(std::min<size_t>(length, 0xFF)); }
};

} // namespace

// Replaces the controller. The assignment destroys the previous object, so pointers obtained
// earlier from instance() must not be used after this. The observer's command object is created
// once, on the first call, and simply set again on later ones; it finds the new controller through
// instance().
BluetoothController* BluetoothController::create(uint32_t chipsetId) {
    // Never destroyed: the observer may send a command while the process exits.
    static ObserverCommands* observerCommands = new ObserverCommands();
    SetLeObserverController(observerCommands);
    std::lock_guard<std::mutex> guard(instanceMutex);
    controller = std::make_unique<BluetoothController>(chipsetId);
    return controller.get();
}

// Returns null before the first create(). The mutex protects the read of the pointer and not the
// use of the object afterwards.
BluetoothController* BluetoothController::instance() {
    std::lock_guard<std::mutex> guard(instanceMutex);
    return controller.get();
}

// Derives the starting settings from the chipset id and the debug settings and sends nothing to
// the chip. The LE feature mask prepared here goes out with the first sendLeMetaFeatures().
BluetoothController::BluetoothController(uint32_t chipset) : BluetoothControllerBase(chipset) {
    // Chipset 6 is the exception in its range: 5 gives true, 6 false, 7 true, while 0 to 2 are
    // below the range and give false.
    supportsMultipleAdvertising_ = in(chipset, 2000, 3999) || (in(chipset, 3, 1999) && chipset != 6);
    DebugSettings* debug = DebugSettings::instance();
    bool multi = false;
    // The setting wins in both directions: it can switch the feature on for a chipset the rule
    // above excludes, or off for one it includes.
    if (debug->getBool("LE", "SupportsMultipleAdvertising", &multi)) {
        supportsMultipleAdvertising_ = multi;
        kLog.notice("Overriding Multiple Advertising support - %{public}s", multi ? "enabled" : "disabled");
    }
    // Bit 0x100000 is set here for first-family chipsets. sendLeMetaFeatures() takes it out again
    // for chipset 6 when the firmware says B0, which this constructor does not look at. On the
    // second family the service filter uses the same bit.
    if (in(chipset, 6, 1999) && !PlatformCapabilities::instance()->isTablet()) {
        kLog.notice("Enable transport switch on non-Vellum devices");
        leMetaEnabledFeatures_ |= 0x100000;
        if (chipset == 13) leMetaEnabledFeatures_ |= 0x200000;
    }
    bool disableClassic = false;
    // Set when the setting exists and is true. onBrindleStatistics() then handles its records on
    // the spot and does not pass them to the registered consumer.
    if (debug->getBool("Brindle", "DisableClassic", &disableClassic) && disableClassic) classicDisabled_ = true;
}

// Ids 14 to 1999 and those above 2001 have no name of their own and give "Unknown Chipset", even
// where the support table knows their range.
const char* BluetoothController::chipsetName(uint32_t chipsetId) {
    if (chipsetId < sizeof kChipsetNames / sizeof kChipsetNames[0]) return kChipsetNames[chipsetId];
    if (chipsetId == 2000) return "QMX_2000";
    if (chipsetId == 2001) return "QMX_2001";
    return "Unknown Chipset";
}

// Accepts any id, so log lines can use it without checking the range first.
const char* BluetoothController::vscName(uint32_t id) {
    return id < BT_VSC_NAME_COUNT ? kVscNames[id] : "Unknown VSC";
}

// Takes effect the next time the support table is built. For chipset 13 it therefore has to be
// called before buildSupportedTable(), or command 64 stays off.
void SetModuleSiliconRevision(std::optional<std::string> revision) {
    std::lock_guard<std::mutex> g(revisionMutex);
    moduleRevision = std::move(revision);
}

// Looks for the text anywhere in the firmware version. If the version cannot be read or is empty,
// the answer is false, so a caller cannot tell "another variant" from "not known yet".
bool BluetoothController::firmwareHas(const char* text) const {
    std::string firmware;
    return ControllerPlatform::instance()->firmwareVersion(firmware) == 0 && !firmware.empty() &&
           firmware.find(text) != std::string::npos;
}

// Computes which commands this chipset takes and resets the pending flags. The flags are worked
// out in a local array and copied in one step, so another thread that asks isSupported() meanwhile
// sees the old table or the new one, but no half-filled mixture.
void BluetoothController::buildSupportedTable() {
    ChipView view{chipsetId, false};
    // Normalises the id for the rows: chipset 20 is looked up as 14 and 2750 as 2000. 2001 keeps
    // its own id because some rows name it alone.
    if (in(chipsetId, 14, 1999)) view.id = 14;
    if (in(chipsetId, 2002, 3999)) view.id = 2000;
    const char* name = chipsetName(chipsetId);
    if (chipsetId == 6) {
        // Anything that does not report B1 counts as B0, including a firmware version that cannot
        // be read. That is the smaller set: rows marked b1Only stay off.
        view.b1 = firmwareHas("B1");
        name = view.b1 ? "43430B1" : "43430B0";
    }
    // Starts with nothing supported; the rows can only add. Their order therefore does not matter,
    // and a command that appears in two rows gets the union of both.
    uint8_t table[BT_VSC_NAME_COUNT] = {};
    for (const SupportRow& row : kSupportRows)
        if (row.chips(view))
            for (uint32_t id : row.commands) table[id] = 1;
    if (chipsetId == 13) {
        // Command 64 on chipset 13 needs a module revision that is known and is neither B0 nor B1.
        // With no revision set it stays unsupported, and highPowerFor(), which picks 64 for this
        // chipset, answers 2.
        std::lock_guard<std::mutex> g(revisionMutex);
        if (moduleRevision && !moduleRevision->empty() && *moduleRevision != "B0" && *moduleRevision != "B1")
            table[64] = 1;
    }
    {
        std::lock_guard<std::mutex> g(flagsMutex_);
        std::memcpy(supported_, table, sizeof supported_);
        // A fresh table also starts with no command in flight.
        std::memset(pending_, 0, sizeof pending_);
    }
    kLog.notice("%{public}s supports the following VSCs", name);
    for (uint32_t id = 0; id < BT_VSC_NAME_COUNT; ++id)
        if (table[id]) kLog.debug("%{public}s", vscName(id));
}

size_t BluetoothController::supportedCount() const {
    std::lock_guard<std::mutex> g(flagsMutex_);
    // Relies on the flags holding exactly 0 or 1.
    return size_t(std::count(std::begin(supported_), std::end(supported_), uint8_t(1)));
}

// Connects the vendor layer's events to the hook functions above. The structure is cleared first,
// so an event with no hook here is left as a null pointer. It returns 1 for a null structure and
// does nothing else that can fail.
int32_t BluetoothController::fillVendorEventHooks(ZB_VSC_EVENT_CALLBACKS* hooks) {
    if (hooks == nullptr) return 1;
    *hooks = {};
    hooks->remoteSleepStateCb = hookSleepState;
    hooks->linkStatusByteCb = hookReport2;
    hooks->lostDevicesCb = hookLostDevices;
    hooks->rssiProximityAlertCb = hookRssiCrossed;
    hooks->piconetClockCb = hookPiconetClock;
    hooks->transportSwitchResultCb = hookTransportSwitch;
    hooks->linkQuadValueCb = hookReport4;
    hooks->linkTwoByteCb = hookReport3;
    // These six reports share one template; the argument is the kind under which the metrics
    // reporter receives the record's length.
    hooks->reportCb8 = hookVendorMetric<0>;
    hooks->reportCb9 = hookVendorMetric<1>;
    hooks->reportCb10 = hookVendorMetric<2>;
    hooks->reportCb11 = hookVendorMetric<3>;
    hooks->reportCb12 = hookVendorMetric<4>;
    hooks->reportCb13 = hookVendorMetric<5>;
    hooks->linkRecordCb = hookLinkRecord;
    hooks->pipeStatsReportCb = hookPipeStats;
    hooks->tripleByteDataCb = hookReportData;
    hooks->hdrPacketTypePreferenceCb = hookHdrTable;
    hooks->hdrConnPacketTypeCb = hookHdrChange;
    // The two raw formats are told apart by the callback they arrive on, not by anything in the
    // report itself, so swapping these lines would run the wrong converter.
    hooks->statisticsCb19 = hookLinkReport<true>;
    hooks->statisticsCb20 = hookLinkReport<false>;
    hooks->rawReportCb = hookUsage;
    return 0;
}

namespace {

// Read on the event path and set from elsewhere, hence atomic. The listener is not owned.
std::atomic<AudioSyncReportListener*> gAudioSyncListener{nullptr};

void hookAudioSyncToggle(uint64_t domainTime, uint32_t value) {
    // The host's side of the toggle is when its report arrived.
    const uint64_t hostTime = HostTimeNow();
    // The pointer is loaded once and then tested and used, so a listener cleared in between cannot
    // turn into a null call.
    if (AudioSyncReportListener* l = gAudioSyncListener.load()) l->audioSyncToggle(hostTime, domainTime, value);
}

void hookAudioTxComplete(uint8_t count, uint8_t flags, const uint8_t* records, uint16_t length) {
    if (AudioSyncReportListener* l = gAudioSyncListener.load()) l->audioTransmitComplete(count, flags, records, length);
}

const ZB_VSC_AUDIO_SYNC_CALLBACKS kAudioSyncHooks = {hookAudioSyncToggle, hookAudioTxComplete};

} // namespace

// Null stops later reports. It does not wait for a report already being delivered, so the listener
// has to outlive any call still running.
void SetAudioSyncReportListener(AudioSyncReportListener* listener) { gAudioSyncListener.store(listener); }

namespace {
// A plain function and not an object, so there is no lifetime to manage when a record is handed
// over to another queue.
std::atomic<void (*)(const uint8_t*, int32_t)> gPipeStatisticsConsumer{nullptr};
} // namespace

void SetPipeStatisticsConsumer(void (*consume)(const uint8_t* record, int32_t linkIndex)) {
    gPipeStatisticsConsumer.store(consume);
}

// Fills the hooks and registers them with the vendor layer for this chipset. A failure of either
// step gives 110. The audio sync callbacks go in through a separate call whose outcome is not
// looked at.
int32_t BluetoothController::registerVendorCallbacks() {
    if (fillVendorEventHooks(&vendorEventHooks_) != 0) return 110;
    ZB_VSC_SetAudioSyncCallbacks(&kAudioSyncHooks);
    const ZB_STATUS status = ZB_VSC_Init(chipsetId, &vendorEventHooks_);
    if (status != ZB_OK) {
        kLog.error("Failed to register the vendor callback with result %{bluetooth:ZB_STATUS}u", status);
        return 110;
    }
    return 0;
}

namespace {
// The transport takes a function without arguments, so the stack manager is looked up when the
// error happens.
void reportDeviceErrorCallback() { StackManager::instance()->reportDeviceError(); }
} // namespace

int32_t BluetoothController::registerDeviceErrorCallback() {
    const ZB_STATUS status = ZB_HciTransport_SetDeviceErrorCallback(reportDeviceErrorCallback);
    if (status != ZB_OK) {
        kLog.error("Failed to register the reportDeviceErrorCB with result %{bluetooth:ZB_STATUS}u", status);
        return 110;
    }
    return 0;
}

// True for 11 and for 13 to the end of the first family: 12 is left out and so is every id from
// the second family's first one on.
bool BluetoothController::supportsFirmwareLogStreaming() const {
    return chipsetId < BT_CHIPSET_SECOND_FAMILY_FIRST && (chipsetId == 11 || chipsetId > 12);
}

uint32_t BluetoothController::hdrControlValue() { return gHdrControl.load(); }
uint32_t BluetoothController::localHdrFeatures() { return gLocalHdrFeatures.load(); }

// ---- The common pattern ----------------------------------------------------------------------
// Under the command mutex (the caller's): gate, send under the stack lock,
// wait for the completion when asked, clear the pending flag; 2 when not
// sent for lack of support, 1 for any failure, else 0.
namespace {

// `sent`, when given, says whether the vendor layer took the command: a
// reading member copies its answer out only then, and otherwise leaves the
// caller's outputs as they were.
template <typename Send>
int32_t runCommand(BluetoothController* self, uint32_t id, bool wait, Send&& send, bool* sent = nullptr) {
    // The gate also refuses while the stack is not ready, so the result 2 covers that case as well
    // as a command the chipset lacks. Nothing has been marked pending at this point, so there is
    // nothing to undo.
    if (!self->canSend(id)) return BT_VSC_RESULT_NOT_SUPPORTED;
    ZB_STATUS status;
    {
        // The lock covers the hand-over and ends before the wait. Completions run on the stack's
        // thread with the stack lock held, so waiting with the lock still taken would keep the
        // awaited completion from ever arriving.
        StackLockGuard lock;
        status = send();
    }
    // Recorded before the wait overwrites the status. A command that was taken but then failed or
    // timed out still counts as sent.
    if (sent != nullptr) *sent = status == ZB_OK;
    // A command the layer refused has no completion to come, so waiting for it would only run into
    // the time-out.
    if (status == ZB_OK && wait) status = VscSendAndWait(id);
    self->clearPending(id);
    return status != ZB_OK ? BT_VSC_RESULT_FAILED : BT_VSC_RESULT_OK;
}

// The member's own first line, then the pattern.
#define VSC_BEGIN(id)                                                   \
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_); \
    kLog.debug("Sending: %{public}s", vscName(id))

// Gives the completion callback when the caller will wait and null when not. A wait without a
// callback would have nobody to wake it, so the same flag must go to this function and to
// runCommand().
template <uint32_t Id>
BT_VSC_StatusCb doneIf(bool wait) {
    return wait ? statusDone<Id> : nullptr;
}

// Returns a copy, so the caller can read several fields that belong together without holding the
// mutex.
AnswerArea answerCopy() {
    std::lock_guard<std::mutex> g(gAnswerMutex);
    return gAnswer;
}

// Before a data answer: a failed or timed-out command then copies nothing
// rather than an earlier command's bytes.
void clearAnswerData() {
    std::lock_guard<std::mutex> g(gAnswerMutex);
    gAnswer.length = 0;
}

// The stored data answer, at most `capacity` bytes, into `data`; the count into `length`.
void copyAnswerData(uint16_t capacity, uint16_t* length, uint8_t* data) {
    // Copies what fits and reports the number of bytes copied, not the number the chip sent: 20
    // stored bytes with a capacity of 8 give 8. Either output may be null.
    const AnswerArea a = answerCopy();
    const uint16_t n = std::min<uint16_t>(a.length, capacity);
    if (data != nullptr) std::memcpy(data, a.data, n);
    if (length != nullptr) *length = n;
}

} // namespace

// A model for the reading members. *out is written whenever the layer took the command, even if
// the command then failed, so the value counts only when the result is 0.
int32_t BluetoothController::readPowerConsumption(uint32_t* out) {
    VSC_BEGIN(kVscGetPowerConsumption);
    bool sent = false;
    const int32_t r = runCommand(
        this, kVscGetPowerConsumption, true, [] { return BT_VSC_GetPowerConsumption(powerDone); }, &sent);
    if (sent && out != nullptr) *out = answerCopy().value;
    return r;
}

// Takes the mutex and logs by hand instead of using VSC_BEGIN, so that the log line can carry the
// argument. Several members below do so for the same reason.
int32_t BluetoothController::setNumCompletedPacketsThreshold(uint8_t count, bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s, nbPendingBeforeAck %d", vscName(kVscNumCompletedPacketsThreshold), count);
    return runCommand(this, kVscNumCompletedPacketsThreshold, wait, [&] {
        return BT_VSC_SetNumCompletedPktThreshold(count, doneIf<kVscNumCompletedPacketsThreshold>(wait));
    });
}

int32_t BluetoothController::setRssiThresholds(bool forceMaximum, bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s, forceMAX %d", vscName(kVscRssiThresholds), forceMaximum ? 1 : 0);
    return runCommand(this, kVscRssiThresholds, wait, [&] {
        // Two fixed pairs: 10 and 1 when the maximum is forced, 60 and 40 for normal operation.
        return forceMaximum ? BT_VSC_SetRssiThreshold(10, 1, doneIf<kVscRssiThresholds>(wait))
                            : BT_VSC_SetRssiThreshold(60, 40, doneIf<kVscRssiThresholds>(wait));
    });
}

int32_t BluetoothController::readWideBandSpeechSupport(bool* out, bool wait) {
    VSC_BEGIN(kVscReadBtSettings);
    bool sent = false;
    const int32_t r = runCommand(this, kVscReadBtSettings, wait, [&] {
        return BT_VSC_ReadBtSettings(wait ? byteDone<kVscReadBtSettings> : nullptr);
    }, &sent);
    // Without waiting there is no callback and so no answer; *out then keeps what the caller had
    // in it.
    if (sent && wait && out != nullptr) *out = answerCopy().value != 0;
    return r;
}

int32_t BluetoothController::enableWideBandSpeech(const uint8_t address[6], bool enable, bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s, enabled %d", vscName(kVscEnableWbs), enable ? 1 : 0);
    return runCommand(this, kVscEnableWbs, wait,
                      [&] { return BT_VSC_EnableWbs(enable ? 1 : 0, address, doneIf<kVscEnableWbs>(wait)); });
}

// Sends the whole feature mask, not a change to it. A feature is switched by changing its bit in
// leMetaEnabledFeatures_ and calling this, and bits that other members own go along unchanged.
int32_t BluetoothController::sendLeMetaFeatures(bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    // Takes back the bit the constructor set for chipset 6 when the firmware is the B0 variant: a
    // mask of 0x110000 goes out as 0x10000. The change is kept in the member, so later sends leave
    // the bit out too.
    if (chipsetId == 6 && firmwareHas("B0")) leMetaEnabledFeatures_ &= ~0x100000u;
    const uint32_t features = leMetaEnabledFeatures_;
    kLog.debug("Sending: %{public}s, fEnabledFeatures %x", vscName(kVscLeMetaEnableFeatures), features);
    return runCommand(this, kVscLeMetaEnableFeatures, wait, [&] {
        return BT_VSC_LeMetaEnableFeatures(features, doneIf<kVscLeMetaEnableFeatures>(wait));
    });
}

int32_t BluetoothController::clearIrkList(bool wait) {
    VSC_BEGIN(kVscLeMetaClearIrkList);
    return runCommand(this, kVscLeMetaClearIrkList, wait,
                      [&] { return BT_VSC_LeMetaClearIrkList(doneIf<kVscLeMetaClearIrkList>(wait)); });
}

int32_t BluetoothController::readLeAudioBufferSize(uint32_t* out) {
    VSC_BEGIN(kVscReadLeSettings);
    bool sent = false;
    const int32_t r = runCommand(
        this, kVscReadLeSettings, true, [] { return BT_VSC_ReadLeSettings(byteDone<kVscReadLeSettings>); }, &sent);
    if (sent && out != nullptr) *out = answerCopy().value;
    return r;
}

int32_t BluetoothController::changeLeSettings(uint8_t value, bool wait) {
    VSC_BEGIN(kVscChangeLeSettings);
    return runCommand(this, kVscChangeLeSettings, wait,
                      [&] { return BT_VSC_ChangeLeSettings(value, doneIf<kVscChangeLeSettings>(wait)); });
}

// The answer is one byte that was stored as a word, so narrowing it back loses nothing.
int32_t BluetoothController::readZoneMonitorCapability(uint8_t* out) {
    VSC_BEGIN(kVscLeMetaGetZoneMonitorCap);
    bool sent = false;
    const int32_t r = runCommand(this, kVscLeMetaGetZoneMonitorCap, true,
                                 [] { return BT_VSC_LeMetaGetZoneMonitorCap(byteDone<kVscLeMetaGetZoneMonitorCap>); },
                                 &sent);
    if (sent && out != nullptr) *out = uint8_t(answerCopy().value);
    return r;
}

int32_t BluetoothController::setZoneMonitorFeature(bool enable) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    const uint32_t before = leMetaEnabledFeatures_;
    if (enable)
        leMetaEnabledFeatures_ |= 0x10000;
    else
        leMetaEnabledFeatures_ &= ~0x10000u;
    // Compares the mask before and after, so asking for the state that is already set costs no
    // command. resetZoneMonitor() depends on this test seeing its change to the mask.
    if (leMetaEnabledFeatures_ == before) return BT_VSC_RESULT_OK;
    return sendLeMetaFeatures(true);
}

int32_t BluetoothController::writeRemoteApLocalState(uint32_t state, bool wait) {
    VSC_BEGIN(kVscWriteHostLocalState);
    // The controller's sense of bit 0 is the opposite of ours.
    return runCommand(this, kVscWriteHostLocalState, wait, [&] {
        // Flips bit 0 and leaves the other bits alone: 0 is sent as 1, 1 as 0, and 6 as 7. The
        // result is then cut to one byte.
        return BT_VSC_RemoteApWriteLocalState(uint8_t(state ^ 1u), doneIf<kVscWriteHostLocalState>(wait));
    });
}

int32_t BluetoothController::sendLteVsc(uint32_t value, bool wait) {
    VSC_BEGIN(kVscLteCoex);
    return runCommand(this, kVscLteCoex, wait, [&] { return BT_VSC_LteVsc(uint8_t(value), doneIf<kVscLteCoex>(wait)); });
}

int32_t BluetoothController::setTxPowerCap(uint8_t cap) {
    VSC_BEGIN(kVscSetTxPowerCap);
    return runCommand(this, kVscSetTxPowerCap, true,
                      [&] { return BT_VSC_SetTxPowerCap(cap, statusDone<kVscSetTxPowerCap>); });
}

// The block is the value followed by the entries. The caller must supply ZB_VSC_AFH_MAPS_LENGTH -
// 1 readable bytes, since no length is passed; a null pointer is refused before anything is sent.
int32_t BluetoothController::setDiversityAfhMaps(uint8_t value, const uint8_t* entries) {
    VSC_BEGIN(kVscDiversityAfhMaps);
    if (entries == nullptr) return BT_VSC_RESULT_FAILED;
    uint8_t block[ZB_VSC_AFH_MAPS_LENGTH];
    block[0] = value;
    std::memcpy(block + 1, entries, ZB_VSC_AFH_MAPS_LENGTH - 1);
    return runCommand(this, kVscDiversityAfhMaps, true,
                      [&] { return BT_VSC_DiversityAfhMaps(block, statusDone<kVscDiversityAfhMaps>); });
}

int32_t BluetoothController::setDiversityCellCoex(uint8_t value, uint8_t type, uint8_t secondValue,
                                                  const uint8_t* record, size_t recordLength) {
    VSC_BEGIN(kVscDiversityCellCoex);
    uint8_t block[ZB_VSC_CELL_COEX_LENGTH] = {};
    // The type is spread over three flags in bytes 2 to 4: type 1 gives 1, 1, 0, type 2 gives 1,
    // 1, 1, type 3 gives 0, 0, 0, and any other type gives 1, 0, 0.
    const uint8_t head[] = {1,
                            value,
                            uint8_t(type != 3),
                            uint8_t(type == 1 || type == 2),
                            uint8_t(type == 2),
                            secondValue};
    std::memcpy(block, head, sizeof head);
    if (record != nullptr)
        std::memcpy(block + sizeof head, record, std::min(recordLength, sizeof block - sizeof head));
    return runCommand(this, kVscDiversityCellCoex, true,
                      [&] { return BT_VSC_DiversityCellCoex(block, statusDone<kVscDiversityCellCoex>); });
}

int32_t BluetoothController::setPowerLdoDuringSleep(uint32_t value) {
    VSC_BEGIN(kVscPowerRegulatorDuringSleep);
    return runCommand(this, kVscPowerRegulatorDuringSleep, true, [&] {
        return BT_VSC_PowerLdoDuringSleep(uint8_t(value), statusDone<kVscPowerRegulatorDuringSleep>);
    });
}

int32_t BluetoothController::readProfilingStats(bool clear, uint16_t out[4]) {
    VSC_BEGIN(kVscReadProfilingStats);
    bool sent = false;
    // With clear set, the chip is asked to reset its counters as part of the same command that
    // reads them, so nothing is lost between two separate steps.
    const int32_t r = runCommand(this, kVscReadProfilingStats, true,
                                 [&] { return BT_VSC_ReadProfilingStats(clear ? 1 : 0, profilingDone); }, &sent);
    if (sent && out != nullptr) std::memcpy(out, answerCopy().profiling, 4 * sizeof(uint16_t));
    return r;
}

// Joins the answers of two commands into one result. The command mutex is held across both, so no
// other command can overwrite the first answer before the second has arrived.
int32_t BluetoothController::readEnhancedProfilingStats(uint32_t mode, BluetoothEnhancedProfilingStats* out) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    // Both are checked up front, so that the first command is not spent when the second could not
    // follow.
    if (!isSupported(kVscReadEnhancedProfilingStats) || !isSupported(kVscReadTransmitPaCounters))
        return BT_VSC_RESULT_NOT_SUPPORTED;
    kLog.debug("Sending: %{public}s", vscName(kVscReadEnhancedProfilingStats));
    int32_t r = runCommand(this, kVscReadEnhancedProfilingStats, true,
                           [&] { return BT_VSC_ReadEnhancedProfilingStats(mode != 0 ? 1 : 0, enhancedDone); });
    if (r != BT_VSC_RESULT_OK) return r;
    // The two commands number their modes differently. Mode 0 sends 0 to the first and selector 1
    // to the second; mode 1 sends 1 and 2; any other mode sends 1 and 0.
    const uint8_t selector = mode == 0 ? 1 : mode == 1 ? 2 : 0;
    kLog.debug("Sending: %{public}s", vscName(kVscReadTransmitPaCounters));
    r = runCommand(this, kVscReadTransmitPaCounters, true,
                   [&] { return BT_VSC_ReadTransmitIpaEpaCounters(selector, paCountersDone); });
    // The caller's structure is filled after both commands have succeeded, so it does not end up
    // with one half new and one half old.
    if (r == BT_VSC_RESULT_OK && out != nullptr) {
        const AnswerArea a = answerCopy();
        std::memcpy(out->values, a.enhanced, sizeof a.enhanced);
        out->values[37] = a.paCounters[0];
        out->values[38] = a.paCounters[1];
    }
    return r;
}

int32_t BluetoothController::readTransportSwitchStats(uint32_t out[4]) {
    VSC_BEGIN(kVscReadTransportSwitchStats);
    bool sent = false;
    const int32_t r = runCommand(this, kVscReadTransportSwitchStats, true, [] {
        return BT_VSC_ReadTransportSwitchStats(countersDone<kVscReadTransportSwitchStats>);
    }, &sent);
    if (sent && out != nullptr) std::memcpy(out, answerCopy().counters, 4 * sizeof(uint32_t));
    return r;
}

int32_t BluetoothController::clearTransportSwitchStats() {
    VSC_BEGIN(kVscClearTransportSwitchStats);
    return runCommand(this, kVscClearTransportSwitchStats, true,
                      [] { return BT_VSC_ClearTransportSwitchStats(statusDone<kVscClearTransportSwitchStats>); });
}

int32_t BluetoothController::readDetailedProfileStats(uint32_t out[14]) {
    VSC_BEGIN(kVscReadDetailedProfileStats);
    // Asked before the gate so that the refusal is logged as an error; the gate alone would write
    // a debug line. The result is the same 2.
    if (!isSupported(kVscReadDetailedProfileStats)) {
        kLog.error("Not sending detailed profile stats!");
        return BT_VSC_RESULT_NOT_SUPPORTED;
    }
    bool sent = false;
    const int32_t r = runCommand(this, kVscReadDetailedProfileStats, true, [] {
        return BT_VSC_ReadDetailedProfileStats(countersDone<kVscReadDetailedProfileStats>);
    }, &sent);
    if (sent && out != nullptr)
        std::memcpy(out, answerCopy().counters, 14 * sizeof(uint32_t));
    return r;
}

int32_t BluetoothController::clearDetailedProfileStats() {
    VSC_BEGIN(kVscClearDetailedProfileStats);
    return runCommand(this, kVscClearDetailedProfileStats, true,
                      [] { return BT_VSC_ClearDetailedProfileStats(statusDone<kVscClearDetailedProfileStats>); });
}

// Sent without a callback and without a wait, and the pending flag is cleared straight after the
// hand-over. The return value is the vendor layer's own status once the command has been sent, not
// one of the 0 and 1 results that runCommand() gives.
int32_t BluetoothController::requestCoreDump() {
    VSC_BEGIN(kVscCoreDump);
    if (!canSend(kVscCoreDump)) return BT_VSC_RESULT_NOT_SUPPORTED;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = BT_VSC_CoreDump(nullptr);
    }
    clearPending(kVscCoreDump);
    return status;
}

// Has to bring two parties in step, the debug driver that captures the stream and the chip that
// produces it, so it writes out the pattern itself. When enabling, the driver is started first, so
// the stream has a destination from its first byte. When disabling, the chip is told to stop
// before the driver's logging ends.
int32_t BluetoothController::setFirmwareLogStreaming(bool enable, uint32_t bufferSize, uint32_t readCount) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    // From here on the command is marked pending, which is why each early return below clears the
    // flag.
    if (!canSend(kVscFirmwareLogStreaming)) return BT_VSC_RESULT_NOT_SUPPORTED;
    kLog.notice("%s FW Log Streaming", enable ? "Enabling" : "Disabling");
    // The stream lands in the debug driver's capture: without the driver
    // there is nowhere for it to go, so the controller is not asked.
    std::unique_ptr<IOBTDebug> debug = IOBTDebug::create();
    if (!debug) {
        kLog.error("Failed to attach to BTDebug service");
        clearPending(kVscFirmwareLogStreaming);
        return BT_VSC_RESULT_OK;
    }
    if (enable) {
        static const BTDebugLogType kKinds[3] = {BTDebugLogTypeFirmware, BTDebugLogTypeHci, BTDebugLogTypeCoreDump};
        static const uint32_t kOn[3] = {1, 1, 1};
        // Counts how many entries of the two arrays the driver reads: chipset 11 takes the first,
        // firmware logging, and the others take all three.
        const uint32_t kinds = chipsetId == 11 ? 1 : 3;
        const uint32_t r = debug->enableLogging(bufferSize, readCount, kKinds, kOn, kinds);
        if (r != 0) {
            kLog.error("BTDebugDriver logging enable failed with status %x", r);
            clearPending(kVscFirmwareLogStreaming);
            return BT_VSC_RESULT_FAILED;
        }
    }
    ZB_STATUS status;
    {
        // The lock ends with this block, so neither the driver call nor the wait below runs under
        // it.
        StackLockGuard lock;
        status = BT_VSC_EnableDisableFwLogStreaming(enable ? 1 : 0, uint16_t(bufferSize),
                                                    statusDone<kVscFirmwareLogStreaming>);
    }
    if (status != ZB_OK) kLog.error("BT_VSC_EnableDisableFwLogStreaming failed");
    // Runs inside the log statement, so that its status can be printed, and happens whether or not
    // the chip took the command.
    if (!enable) kLog.notice("Disabling BT debug driver logging with status %x", debug->disableLogging());
    if (status == ZB_OK) status = VscSendAndWait(kVscFirmwareLogStreaming);
    // The driver connection is held open until the chip has confirmed or the wait has given up.
    debug.reset();
    clearPending(kVscFirmwareLogStreaming);
    return status != ZB_OK ? BT_VSC_RESULT_FAILED : BT_VSC_RESULT_OK;
}

int32_t BluetoothController::enableCoexDebugCounters(uint32_t value) {
    VSC_BEGIN(kVscEnableCoexDebugCounters);
    return runCommand(this, kVscEnableCoexDebugCounters, true, [&] {
        return BT_VSC_EnableCoexDebugCounters(uint8_t(value), statusDone<kVscEnableCoexDebugCounters>);
    });
}

int32_t BluetoothController::readFirmwareMemoryStatistics() {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %s", vscName(kVscReadFirmwareMemoryStatistics));
    return runCommand(this, kVscReadFirmwareMemoryStatistics, true, [] {
        return BT_VSC_ReadFwMemoryStatistics(statusDone<kVscReadFirmwareMemoryStatistics>);
    });
}

int32_t BluetoothController::enableLmpRouting(uint32_t value) {
    VSC_BEGIN(kVscEnableLmpRouting);
    return runCommand(this, kVscEnableLmpRouting, true,
                      [&] { return BT_VSC_EnableLmpRouting(uint8_t(value), statusDone<kVscEnableLmpRouting>); });
}

int32_t BluetoothController::sendVendorCommand40(uint32_t value) {
    VSC_BEGIN(kVscCommand40);
    return runCommand(this, kVscCommand40, true,
                      [&] { return BT_VSC_SetLmpRoutingMode(uint8_t(value), statusDone<kVscCommand40>); });
}

// The value is remembered inside the send step. A command stopped at the gate therefore leaves
// hdrControlValue() as it was.
int32_t BluetoothController::setHdrControl(uint32_t value, bool wait) {
    VSC_BEGIN(kVscHdrControl);
    return runCommand(this, kVscHdrControl, wait, [&] {
        const ZB_STATUS s = BT_VSC_HdrControl(uint8_t(value), doneIf<kVscHdrControl>(wait));
        // The setting holds from the hand-over on.
        gHdrControl.store(value);
        return s;
    });
}

// The callback is passed even when the caller does not wait, because it is what stores the answer.
// The features are then read through localHdrFeatures().
int32_t BluetoothController::readProprietaryLocalFeatures(bool wait) {
    VSC_BEGIN(kVscReadProprietaryLocalFeatures);
    return runCommand(this, kVscReadProprietaryLocalFeatures, wait,
                      [] { return BT_VSC_ReadPropLocalFeatures(localFeaturesDone); });
}

int32_t BluetoothController::enableEpaGpioToggle(uint32_t value, bool wait) {
    VSC_BEGIN(kVscEpaGpioToggleEnable);
    return runCommand(this, kVscEpaGpioToggleEnable, wait, [&] {
        return BT_VSC_EpaGpioToggleEnable(uint8_t(value), doneIf<kVscEpaGpioToggleEnable>(wait));
    });
}

int32_t BluetoothController::enableHostWakeReport(uint32_t value) {
    VSC_BEGIN(kVscEnableHostWakeReport);
    return runCommand(this, kVscEnableHostWakeReport, true, [&] {
        return BT_VSC_EnableHostWakeReport(uint8_t(value), statusDone<kVscEnableHostWakeReport>);
    });
}

// ---- Members that follow the pattern as they are ------------------------------------------

namespace {

// The ACL handle of the link to `address`; false (logged) when there is none.
bool aclHandleOf(const uint8_t* address, uint16_t* handle) {
    // The lock covers the lookup and is released on return. The caller gets a handle, a plain
    // number, and not the connection pointer, which would be valid only while the lock is held.
    StackLockGuard lock;
    // A null address is treated like an address without a link.
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (acl == nullptr) {
        kLog.error("Connection lookup failed with %{bluetooth:ZB_STATUS}u", ZB_STATUS(122));
        return false;
    }
    *handle = ZB_HCI_HandleFromConnection(acl);
    return true;
}

// The whole pattern in one call for commands with no answer to read: mutex, log line, callback
// chosen by wait, gate, send. The command mutex is recursive, so members that already hold it for
// a longer sequence can call this too.
template <uint32_t Id, typename Send>
int32_t plainCommand(BluetoothController* self, bool wait, Send&& send) {
    std::lock_guard<std::recursive_mutex> commandGuard(self->commandMutex());
    kLog.debug("Sending: %{public}s", BluetoothController::vscName(Id));
    const BT_VSC_StatusCb cb = wait ? statusDone<Id> : nullptr;
    return runCommand(self, Id, wait, [&] { return send(cb); });
}

} // namespace

// One request, three commands by chipset, each taking a different part of v. Below 11, command 37
// takes v[1] to v[4]; 11 and 12 use command 48 with v[1], v[2] and v[4]; from 13 on, command 64
// takes all but v[3]. The support table still has the last word: chipset 12 picks 48, which the
// table gives to chipset 11 alone, so the answer is 2.
int32_t BluetoothController::highPowerFor(uint16_t handle, const uint8_t v[5]) {
    if (v == nullptr) return BT_VSC_RESULT_FAILED;
    if (chipsetId < 11)
        return plainCommand<37>(this, true,
                                [&](BT_VSC_StatusCb cb) { return BT_VSC_HpBtClassic(handle, v[1], v[2], v[3], v[4], cb); });
    if (chipsetId <= 12)
        return plainCommand<48>(this, true,
                                [&](BT_VSC_StatusCb cb) { return BT_VSC_HpEdrAccessory(handle, v[1], v[2], v[4], cb); });
    return plainCommand<64>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_HpEdrHdr(handle, v[0], v[1], v[2], v[4], cb); });
}

int32_t BluetoothController::setHighPowerAll(const uint8_t v[5]) {
    // Takes the place of a connection handle and stands for all links at once, so no lookup is
    // needed.
    constexpr uint16_t kAllLinks = 255;
    return highPowerFor(kAllLinks, v);
}

int32_t BluetoothController::setSarLocation(uint8_t first, uint8_t second) {
    // Adds a condition the support table cannot express: the device class has to match as well as
    // the chipset.
    if (!ChipsetSupportsSarLocation()) return BT_VSC_RESULT_NOT_SUPPORTED;
    return plainCommand<90>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_SetSarLocation(first, second, cb); });
}

int32_t BluetoothController::setLowLatencyPriority(const uint8_t address[6], uint8_t enable) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s Enable: %d", vscName(5), enable);
    uint16_t handle = 0;
    // The link is looked up before the gate, so a missing link gives 1 even on a chipset that
    // lacks the command.
    if (!aclHandleOf(address, &handle)) return BT_VSC_RESULT_FAILED;
    return runCommand(this, 5, true, [&] { return BT_VSC_LowLatencyPrioConn(handle, enable, statusDone<5>); });
}

int32_t BluetoothController::enableEpaVendorEvent(uint8_t enable) {
    return plainCommand<74>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_EnableEpaVse(enable, cb); });
}

int32_t BluetoothController::enableHighPower(const uint8_t address[6], const uint8_t v[4]) {
    if (v == nullptr) return BT_VSC_RESULT_FAILED;
    return plainCommand<50>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_EnableHighPower(address, v[0], v[1], v[2], v[3], cb); });
}

int32_t BluetoothController::writeSleepMode(uint8_t mode) {
    return plainCommand<2>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_WriteSleepModeParam(mode, cb); });
}

namespace {
// Stores an answer of variable length. A null pointer counts as an empty answer whatever the count
// says, and the 8-bit count cannot exceed the 256-byte area.
template <uint32_t Id>
void dataDone(ZB_STATUS status, const uint8_t* bytes, uint8_t count) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.length = bytes != nullptr ? count : 0;
        if (gAnswer.length > 0) std::memcpy(gAnswer.data, bytes, gAnswer.length);
    }
    VscCommandCompleted(status, Id);
}
} // namespace

int32_t BluetoothController::readFactoryCalibration(uint8_t table, uint16_t* length, uint8_t* data) {
    VSC_BEGIN(16);
    // Done before sending: if the command times out, no callback runs, and the length of 0 keeps
    // copyAnswerData() from returning an earlier command's bytes.
    clearAnswerData();
    bool sent = false;
    const int32_t r =
        runCommand(this, 16, true, [&] { return BT_VSC_FactoryCalReadTable(table, dataDone<16>); }, &sent);
    // The caller's buffer has to hold 255 bytes, as no smaller capacity can be passed in. On
    // return *length says how many were written.
    if (sent) copyAnswerData(255, length, data);
    return r;
}

// Resets a feature on the chip and then clears its bit in the local mask. Without the second step
// the next sendLeMetaFeatures() would switch the feature on again, and a later request to enable
// it would find the bit already set and send nothing.
template <uint32_t Id, typename Send>
int32_t BluetoothController::resetLeMetaFeature(Send send, uint32_t featureBit) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    const int32_t r = plainCommand<Id>(this, true, send);
    if (r == BT_VSC_RESULT_OK) leMetaEnabledFeatures_ &= ~featureBit;
    return r;
}

// Example: with a mask of 0x50000, success leaves 0x40000. The next addZoneMonitorEntry() then
// sets 0x10000 again, sees a change, and sends the mask.
int32_t BluetoothController::resetZoneMonitor() {
    return resetLeMetaFeature<114>(BT_VSC_LeMetaResetZoneMonitorFeature, 0x10000u);
}

// Same scheme for the advertisement matching rules, whose bit is 0x40000; addAdvMatchingRule()
// sets it again.
int32_t BluetoothController::resetAdvMatchingRules() {
    return resetLeMetaFeature<112>(BT_VSC_LeMetaResetAdvMatchingRules, 0x40000u);
}

int32_t BluetoothController::setAdvMatchingFeature(bool enable) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    const uint32_t before = leMetaEnabledFeatures_;
    leMetaEnabledFeatures_ = enable ? (before | 0x40000u) : (before & ~0x40000u);
    if (leMetaEnabledFeatures_ == before) return BT_VSC_RESULT_OK;
    return sendLeMetaFeatures(true);
}

int32_t BluetoothController::setDuplicateFilterBypass(uint32_t value) {
    return plainCommand<92>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_ConfigAdvDuplicateFilterBypass(value, cb); });
}

// Command 122 serves three members, which add, remove and clear. They share its name in the log,
// so each adds its own words to tell them apart.
int32_t BluetoothController::clearAdvMatchingAddresses() {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s to clear addresses", vscName(122));
    return runCommand(this, 122, true, [] { return BT_VSC_LeMetaAdvMatchingAddressListClear(statusDone<122>); });
}

// The second family has a command of its own for this. On the first family it is one more bit in
// the LE feature mask, 0x80000, and goes out with the whole mask if it changed.
int32_t BluetoothController::enableAsymmetricLatency(bool enable) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    if (isSecondFamily())
        return plainCommand<119>(this, true, [&](BT_VSC_StatusCb cb) {
            return BT_VSC_LeMetaEnableAsymmetricLatency(enable ? 1 : 0, cb);
        });
    const uint32_t before = leMetaEnabledFeatures_;
    leMetaEnabledFeatures_ = enable ? (before | 0x80000u) : (before & ~0x80000u);
    if (leMetaEnabledFeatures_ == before) return BT_VSC_RESULT_OK;
    return sendLeMetaFeatures(true);
}

int32_t BluetoothController::setLeNumCompletedPackets(uint8_t value, bool wait) {
    return plainCommand<81>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_LeNumOfCompletedPkt(value, cb); });
}

int32_t BluetoothController::setMaxTxRxPairs(uint8_t value, bool wait) {
    return plainCommand<82>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_SetMaxTxRxPairs(value, cb); });
}

void SendLeConnectionStartCommands(BluetoothController& controller) {
    // Each waits for its completion: the controller takes one setting after
    // the other, and a failure or time-out is already logged by the wait.
    (void)controller.sendLeMetaFeatures(true);
    (void)controller.changeLeSettings(12, true);
    // Chipsets up to 8 get 7 pairs and the second family 14. Those in between are sent nothing
    // here and keep the setting they have.
    if (controller.chipsetId <= 8)
        (void)controller.setMaxTxRxPairs(7, true);
    else if (controller.isSecondFamily())
        (void)controller.setMaxTxRxPairs(14, true);
    (void)controller.setMinAfhLeChannels(10);
}

int32_t BluetoothController::setA2dpAclSimultaneous(uint8_t value, bool wait) {
    return plainCommand<88>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_A2dpAclSimultaneous(value, cb); });
}

int32_t BluetoothController::enableExtendedDuplicateFilter(uint8_t enable) {
    return plainCommand<29>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_EnableExtendedDuplicateFilter(enable, 0, cb); });
}

// On chipsets outside the table row for command 91, such as 4 or 2000, this returns 2 with nothing
// sent. SendLeConnectionStartCommands() calls it for every chipset and ignores that.
int32_t BluetoothController::setMinAfhLeChannels(uint8_t count) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %s", vscName(91));
    return runCommand(this, 91, true, [&] { return BT_VSC_SetMinAfhLeChannels(count, statusDone<91>); });
}

int32_t BluetoothController::setCoexMultiHidLe(uint32_t first, uint32_t second, bool wait) {
    return plainCommand<94>(this, wait,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_ConfigCoexMultiHidLe(first, second, cb); });
}

int32_t BluetoothController::setDelayedHostWake(uint16_t value) {
    return plainCommand<12>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_DelayedHostWake(value, cb); });
}

int32_t BluetoothController::configPageScanResponse(uint8_t value, bool wait) {
    return plainCommand<53>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_ConfigPageScanResponse(value, cb); });
}

int32_t BluetoothController::changeHdrPacketType(uint16_t handle, uint32_t packetType, bool wait) {
    return plainCommand<57>(this, wait,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_HdrChangeConnPktType(handle, packetType, cb); });
}

int32_t BluetoothController::setGpioAudioSyncReport(uint8_t first, uint8_t second, uint16_t a, uint16_t b,
                                                    uint16_t c) {
    return plainCommand<98>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_GpioAudioSyncReport(first, second, a, b, c, cb); });
}

// Passes its arguments on in the same order; enable and mode become the two leading bytes, and the
// handle the first of the three 16-bit values.
int32_t BluetoothController::configureAudioSyncReport(uint8_t enable, uint8_t mode, uint16_t handle, uint16_t first,
                                                      uint16_t second) {
    return setGpioAudioSyncReport(enable, mode, handle, first, second);
}

int32_t BluetoothController::setDelayedHostWakePcie(uint16_t value) {
    return plainCommand<123>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_DelayedHostWakePcie(value, cb); });
}

int32_t BluetoothController::setMwsCoexRxGainMode(uint8_t mode) {
    return plainCommand<59>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_SetMwsCoexRxGainMode(mode, cb); });
}

namespace {
// Uses the first three bytes of the data area as named slots and leaves the length alone. Its
// reader therefore takes the bytes by position and not through copyAnswerData().
void epaGpioDone(ZB_STATUS status, uint8_t enabled, uint8_t gpio, uint8_t sleep) {
    kLog.debug("ePA GPIO state: enabled %d, num %d, sleep %d", enabled, gpio, sleep);
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.data[0] = enabled;
        gAnswer.data[1] = gpio;
        gAnswer.data[2] = sleep;
    }
    VscCommandCompleted(status, 62);
}
} // namespace

int32_t BluetoothController::readEpaGpioStatus(uint8_t* enabled, uint8_t* gpio, uint8_t* sleep, bool wait) {
    VSC_BEGIN(62);
    const int32_t r = runCommand(this, 62, wait, [&] { return BT_VSC_EpaGpioReadStatus(wait ? epaGpioDone : nullptr); });
    // Stricter than the readers that test sent: the outputs change only after a completed,
    // successful command. Any of the three pointers may be null.
    if (r == BT_VSC_RESULT_OK && wait) {
        const AnswerArea a = answerCopy();
        if (enabled != nullptr) *enabled = a.data[0];
        if (gpio != nullptr) *gpio = a.data[1];
        if (sleep != nullptr) *sleep = a.data[2];
    }
    return r;
}

int32_t BluetoothController::forceWlan5G(uint8_t first, uint8_t second, bool wait) {
    return plainCommand<99>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_ForceWlan5G(first, second, cb); });
}

// The variant of the LTE command with parameters. The caller counts types from 1 and the command
// from 0, so type 1 goes out as 0; a type of 0 would wrap to 255.
int32_t BluetoothController::sendLteVscWithType(uint8_t value, uint8_t type, bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending %{public}s", vscName(kVscLteCoex));
    return runCommand(this, kVscLteCoex, wait, [&] {
        return BT_VSC_LteVscWithParams(2, value, uint8_t(type - 1), doneIf<kVscLteCoex>(wait));
    });
}

int32_t BluetoothController::setEncryptionKeySize(uint8_t value) {
    return plainCommand<67>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_SetEncryptionKeySize(value, cb); });
}

// Asks for six events, one command each, in a fixed order. It stops when the command is refused at
// the gate, since the rest would be refused as well. Any other failure does not end the loop, and
// the value returned is that of the last event sent.
int32_t BluetoothController::requestQrmDataEvents() {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    int32_t r = BT_VSC_RESULT_OK;
    for (uint8_t eventId : {1, 2, 6, 7, 8, 9}) {
        kLog.debug("Sending: %{public}s, eventId=%d", vscName(41), eventId);
        r = runCommand(this, 41, true, [&] { return BT_VSC_GetQrmDataEvent(eventId, statusDone<41>); });
        if (r == BT_VSC_RESULT_NOT_SUPPORTED) break;
    }
    return r;
}

int32_t BluetoothController::sendVendorCommand51(uint8_t value) {
    return plainCommand<51>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_SetTraceMode(value, cb); });
}

// ---- Members with steps of their own ---------------------------------------------------------

int32_t BluetoothController::writeHighPriorityConnection(const uint8_t address[6], uint32_t connectionType,
                                                         uint32_t requesterId, bool high, bool enableEpa, bool wait) {
    // Held over both commands of this member, so no other command comes between the priority
    // change and the threshold that belongs to it.
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    // 17 characters for the address and one for the terminator. A null address is logged as a
    // dash.
    char text[18] = "-";
    if (address != nullptr)
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                      address[3], address[4], address[5]);
    kLog.debug("Sending: %{public}s, requesterID 0x%x, high %d, enableEPA %d, type %d, addr %{private}s", vscName(4),
               requesterId, high ? 1 : 0, enableEpa ? 1 : 0, connectionType, text);
    // Written out instead of calling runCommand(), because that would fold
    // BT_VSC_HI_PRIO_UNCHANGED into a plain failure. Here it means the link already had the wanted
    // priority, and the work goes on.
    if (!canSend(4)) return BT_VSC_RESULT_NOT_SUPPORTED;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        uint32_t requesters = 0;
        status = BT_VSC_WriteHiPrioConn(address, requesterId, high ? 1 : 0, &requesters, wait ? statusDone<4> : nullptr);
    }
    // The "unchanged" status is not ZB_OK, so it skips the wait; no command went out that could
    // complete.
    if (status == ZB_OK && wait) status = VscSendAndWait(4);
    clearPending(4);
    // Ends here after a real failure, or when the caller did not ask for the ePA part. Both ZB_OK
    // and "unchanged" count as success.
    if ((status != ZB_OK && status != BT_VSC_HI_PRIO_UNCHANGED) || !enableEpa)
        return (status == ZB_OK || status == BT_VSC_HI_PRIO_UNCHANGED) ? BT_VSC_RESULT_OK : BT_VSC_RESULT_FAILED;

    // The threshold is handled as a magnitude: 60 stands for -60 dBm. Connection types 17 and 22
    // get 60, the others 45.
    uint8_t threshold = (connectionType == 17 || connectionType == 22) ? 60 : 45;
    int32_t userThreshold = 0;
    if (DebugSettings::instance()->getInt("ePA", "iPAMaxThreshold", &userThreshold)) {
        // The setting is written as a negative dBm value, so its sign is turned: -50 becomes 50,
        // which the log line prints as -50.
        threshold = uint8_t(-userThreshold);
        kLog.notice("Setting user defined iPA-Max threshold to -%d dBm through defaults write", threshold);
    }
    // Sent whatever the support table says: it follows the link's own command.
    markPending(93);
    {
        StackLockGuard lock;
        status = BT_VSC_SetHiPrioRssi(threshold, statusDone<93>);
    }
    if (status == ZB_OK && wait) status = VscSendAndWait(93);
    clearPending(93);
    return status != ZB_OK ? BT_VSC_RESULT_FAILED : BT_VSC_RESULT_OK;
}

int32_t BluetoothController::addIrk(const uint8_t typedAddress[7], const uint8_t key[16], bool wait) {
    if (typedAddress == nullptr) return BT_VSC_RESULT_FAILED;
    // The seven bytes are the six address bytes followed by the address type. Any non-zero type is
    // sent as 1.
    return plainCommand<103>(this, wait, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LeMetaAddIrkToList(typedAddress[6] != 0 ? 1 : 0, typedAddress, key, 16, cb);
    });
}

int32_t BluetoothController::removeIrk(const uint8_t typedAddress[7], bool wait) {
    if (typedAddress == nullptr) return BT_VSC_RESULT_FAILED;
    return plainCommand<104>(this, wait, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LeMetaRemoveIrkFromList(typedAddress[6] != 0 ? 1 : 0, typedAddress, cb);
    });
}

// Switches on filtering by service UUID and records it in serviceFilterEnabled_, which
// serviceUuidFilter() and disableServiceFilter() consult. The second family uses bit 0x100000 of
// the feature mask, the first family command 106.
int32_t BluetoothController::enableServiceFilter(bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    if (isSecondFamily()) {
        // The bit has to be in the mask before the mask is sent. If the send fails it is taken out
        // again, so that the next, unrelated send of the mask does not switch the filter on behind
        // the flag's back.
        leMetaEnabledFeatures_ |= 0x100000u;
        if (sendLeMetaFeatures(true) != BT_VSC_RESULT_OK)
            leMetaEnabledFeatures_ &= ~0x100000u;
        else
            serviceFilterEnabled_ = true;
        return BT_VSC_RESULT_OK;
    }
    const int32_t r =
        plainCommand<106>(this, wait, [](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAdvPcfFeatureSelect(cb); });
    if (r == BT_VSC_RESULT_OK) serviceFilterEnabled_ = true;
    return r;
}

// Switches the filter off and clears its UUID list, in that order. When the filter is not on, it
// succeeds without sending anything.
int32_t BluetoothController::disableServiceFilter(bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    if (!serviceFilterEnabled_) return BT_VSC_RESULT_OK;
    if (isSecondFamily()) {
        leMetaEnabledFeatures_ &= ~0x100000u;
        if (sendLeMetaFeatures(true) != BT_VSC_RESULT_OK) {
            // The chip still has the filter on, so the bit goes back and serviceFilterEnabled_
            // stays true; a later call will try again.
            leMetaEnabledFeatures_ |= 0x100000u;
            return BT_VSC_RESULT_OK;
        }
        serviceFilterEnabled_ = false;
        // The filter's UUID list goes with it. The filter stays off: turning
        // the flag back on here would leave later UUID adds sent to a
        // controller whose filter is disabled.
        return plainCommand<107>(this, wait,
                                 [](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAdvPcfServiceUuidClear(cb); });
    }
    // Both commands are needed on the first family, so they are checked together before the first
    // one is sent.
    if (!isSupported(106) || !isSupported(107)) {
        clearPending(106);
        clearPending(107);
        return BT_VSC_RESULT_NOT_SUPPORTED;
    }
    // This step waits in all cases, whatever the caller asked for, because its result decides
    // whether the filter counts as off. The list is cleared afterwards even if it failed, and the
    // caller gets the result of that last step.
    if (plainCommand<106>(this, true, [](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAdvPcfFeatureClear(cb); }) ==
        BT_VSC_RESULT_OK)
        serviceFilterEnabled_ = false;
    return plainCommand<107>(this, wait, [](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAdvPcfServiceUuidClear(cb); });
}

// Adding and removing differ in the add argument alone. While the filter is off the call fails
// without sending. With send false it just confirms that the filter is on.
int32_t BluetoothController::serviceUuidFilter(const uint8_t* uuid, uint8_t length, bool send, uint8_t add) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    if (!serviceFilterEnabled_) return BT_VSC_RESULT_FAILED;
    if (!send) return BT_VSC_RESULT_OK;
    return plainCommand<107>(this, true,
                             [&](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAdvPcfServiceUuid(uuid, length, add, cb); });
}

int32_t BluetoothController::addServiceUuidFilter(const uint8_t* uuid, uint8_t length, bool send) {
    return serviceUuidFilter(uuid, length, send, 1);
}

int32_t BluetoothController::removeServiceUuidFilter(const uint8_t* uuid, uint8_t length, bool send) {
    return serviceUuidFilter(uuid, length, send, 0);
}

// Three steps that build on each other: the zone RSSI, the entry, then the feature bit that starts
// the monitoring. A failure ends the sequence with that step's result, so monitoring is not
// switched on for an entry the chip did not take.
int32_t BluetoothController::addZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t value) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s", vscName(111));
    // Asked first so that command 109 does not change the zone RSSI on a chip that could not take
    // the entry afterwards.
    if (!isSupported(111)) {
        kLog.debug("VSC %{public}s, not supported", vscName(111));
        return BT_VSC_RESULT_NOT_SUPPORTED;
    }
    int32_t r = plainCommand<109>(this, true, [](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaSetZoneRssi(87, cb); });
    if (r != BT_VSC_RESULT_OK) return r;
    r = runCommand(this, 111, true,
                   [&] { return BT_VSC_LeMetaAddZoneMonitorEntry(pattern, length, value, statusDone<111>); });
    if (r != BT_VSC_RESULT_OK) return r;
    return setZoneMonitorFeature(true);
}

// Removes the entry and leaves the monitoring bit as it is; resetZoneMonitor() is what clears it.
int32_t BluetoothController::removeZoneMonitorEntry(const uint8_t* pattern, uint8_t length, bool wait) {
    return plainCommand<113>(this, wait,
                             [&](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaRemoveZoneMonitorEntry(pattern, length, cb); });
}

int32_t BluetoothController::addAdvMatchingAddress(uint64_t typedAddress) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s to add address", vscName(122));
    return runCommand(this, 122, true,
                      [&] { return BT_VSC_LeMetaAdvMatchingAddressListAdd(typedAddress, statusDone<122>); });
}

int32_t BluetoothController::removeAdvMatchingAddress(uint64_t typedAddress) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s to remove address", vscName(122));
    return runCommand(this, 122, true,
                      [&] { return BT_VSC_LeMetaAdvMatchingAddressListRemove(typedAddress, statusDone<122>); });
}

int32_t BluetoothController::writeRemotePublicAddress(const uint8_t address[6], bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s", vscName(24));
    // The steps are written out because the caller gets finer results than runCommand() gives,
    // which maps every failure to 1.
    if (!canSend(24)) return BT_VSC_RESULT_NOT_SUPPORTED;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = BT_VSC_WriteLeRemotePublicAddr(address, wait ? statusDone<24> : nullptr);
    }
    if (status == ZB_OK && wait) status = VscSendAndWait(24);
    clearPending(24);
    if (status == ZB_OK) return BT_VSC_RESULT_OK;
    // Status 101 becomes 3 and 122 becomes 7; any other failure becomes 1. Elsewhere in this code
    // 122 is the status logged when a link lookup fails.
    const int32_t answer = status == 101 ? 3 : status == 122 ? 7 : BT_VSC_RESULT_FAILED;
    kLog.error("Invalid %{bluetooth:ZB_STATUS}u, %d,", status, answer);
    return answer;
}

int32_t BluetoothController::addToWhiteList(const ZB_VSC_ACCEPT_LIST_ENTRY* entry) {
    // The same answer 3 that writeRemotePublicAddress() gives for status 101, so callers can treat
    // bad input alike.
    if (entry == nullptr || entry->address == nullptr) return 3;
    return plainCommand<118>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_LeMetaAddToWhitelist(entry, cb); });
}

int32_t BluetoothController::setHighPower(const uint8_t address[6], const uint8_t v[5]) {
    if (v == nullptr) return BT_VSC_RESULT_FAILED;
    // Held from the lookup to the end of the command, so another command cannot come between
    // finding the handle and using it.
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    uint16_t handle = 0;
    if (!aclHandleOf(address, &handle)) return BT_VSC_RESULT_FAILED;
    return highPowerFor(handle, v);
}

int32_t BluetoothController::setIgnoreFec(const uint8_t address[6], uint8_t value, bool wait) {
    return plainCommand<71>(this, wait, [&](BT_VSC_StatusCb cb) { return BT_VSC_IgnoreFec(value, address, cb); });
}

namespace {
// Accepts an answer only if the command succeeded and brought at least four bytes, and keeps
// exactly four. Otherwise the length stays 0 and the reader copies nothing.
void countryCodeDone(ZB_STATUS status, const uint8_t* bytes, uint8_t count) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.length = 0;
        if (status == ZB_OK && bytes != nullptr && count >= 4) {
            std::memcpy(gAnswer.data, bytes, 4);
            gAnswer.length = 4;
        }
    }
    VscCommandCompleted(status, 85);
}

void antennaStatusDone(ZB_STATUS status, const uint8_t* bytes, uint8_t count) {
    {
        std::lock_guard<std::mutex> g(gAnswerMutex);
        gAnswer.length = 0;
        if (status == ZB_OK && bytes != nullptr) {
            // At most ten bytes are kept, so the buffer given to readAntennaWifi5GStatus() must
            // hold ten.
            gAnswer.length = std::min<uint8_t>(count, 10);
            std::memcpy(gAnswer.data, bytes, gAnswer.length);
        }
    }
    VscCommandCompleted(status, 101);
}

void remoteFeaturesDone(ZB_STATUS status, uint16_t handle, uint32_t features) {
    // On the stack thread, stack lock held.
    kLog.debug("Proprietary (HDR) Remote Read Features=%d", features);
    ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
    // The link may have gone between the request and this answer, so it is looked up again by
    // handle. The features are stored in the connection and not in the answer area, and they
    // disappear together with the link.
    if (acl != nullptr && ZB_HCI_IsAclConnection(acl))
        acl->acl.hdrRemoteFeatures = features;
    else
        kLog.notice("Device disconnected during the name request. Ignoring event.");
    VscCommandCompleted(status, 56);
}
} // namespace

int32_t BluetoothController::selectCountryCode(uint8_t flag, uint8_t code0, uint8_t code1, uint16_t* length,
                                               uint8_t* data) {
    VSC_BEGIN(85);
    clearAnswerData();
    bool sent = false;
    const int32_t r = runCommand(
        this, 85, true, [&] { return BT_VSC_SelectCountryCode(flag, code0, code1, countryCodeDone); }, &sent);
    // The buffer must hold four bytes, the most that countryCodeDone() stores. With a null data
    // pointer *length is left alone too, since a count without bytes would mislead.
    if (sent && data != nullptr) {
        const AnswerArea a = answerCopy();
        std::memcpy(data, a.data, a.length);
        if (length != nullptr) *length = a.length;
    }
    return r;
}

int32_t BluetoothController::readAntennaWifi5GStatus(uint16_t value, uint8_t* data, uint8_t* length, bool wait) {
    VSC_BEGIN(101);
    const int32_t r = runCommand(this, 101, wait, [&] {
        return BT_VSC_PcapAntWifi5gHbStatus(value, wait ? antennaStatusDone : nullptr);
    });
    // Both outputs need a completed command, so without waiting they stay as the caller had them.
    if (r == BT_VSC_RESULT_OK && wait && data != nullptr) {
        const AnswerArea a = answerCopy();
        std::memcpy(data, a.data, a.length);
        if (length != nullptr) *length = uint8_t(a.length);
    }
    return r;
}

int32_t BluetoothController::readProprietaryRemoteFeatures(uint16_t handle, bool wait) {
    VSC_BEGIN(56);
    // The callback is passed even without a wait, since it is what writes the features into the
    // connection. This member has no output of its own.
    return runCommand(this, 56, wait, [&] { return BT_VSC_ReadPropRemoteFeatures(handle, remoteFeaturesDone); });
}

int32_t BluetoothController::sendVendorCommand28(const uint8_t address[6], uint8_t a, uint8_t b, uint8_t c) {
    return plainCommand<28>(this, true, [&](BT_VSC_StatusCb cb) { return BT_VSC_WriteLinkConfig(address, a, b, c, cb); });
}

int32_t BluetoothController::setAntennaPreference(uint32_t handle, uint32_t mode, uint32_t first, uint32_t second,
                                                  uint32_t third) {
    // The layer sends the handle as it is stored here, then the four bytes.
    uint8_t block[6];
    const uint16_t h = uint16_t(handle);
    // Copied as the host holds it, in contrast to put16(), which fixes the byte order. The block
    // is filled before the command mutex is taken, as it is local to the call.
    std::memcpy(block, &h, sizeof h);
    block[2] = uint8_t(mode);
    block[3] = uint8_t(first);
    block[4] = uint8_t(second);
    block[5] = uint8_t(third);
    VSC_BEGIN(87);
    return runCommand(this, 87, true, [&] { return BT_VSC_SetAntennaPreference(block, dataDone<87>); });
}

int32_t BluetoothController::setAntennaDiversity(uint8_t action, uint16_t handle, uint8_t enable,
                                                 int8_t diversityRssiThreshold, int8_t rssiSwitchThreshold,
                                                 uint16_t switchDecisionDuration, uint16_t deepFadingTimeout,
                                                 uint64_t favourites, uint16_t* length, uint8_t* data) {
    ZB_VSC_ANTENNA_DIVERSITY record{};
    record.first = action;
    record.value = handle;
    record.bytes3[0] = enable;
    record.bytes3[1] = uint8_t(diversityRssiThreshold);
    record.bytes3[2] = uint8_t(rssiSwitchThreshold);
    record.values[0] = switchDecisionDuration;
    record.values[1] = deepFadingTimeout;
    // Spreads the 64-bit mask over bytes, lowest first: 0x0201 gives 01, 02 and then zeros. The
    // shift has to stay below 64, so this loop works for a field of up to eight bytes.
    for (size_t i = 0; i < sizeof record.bytes5; ++i) record.bytes5[i] = uint8_t(favourites >> (8 * i));
    VSC_BEGIN(17);
    clearAnswerData();
    bool sent = false;
    const int32_t r = runCommand(this, 17, true, [&] { return BT_VSC_AntennaDiversity(&record, dataDone<17>); }, &sent);
    // *length is input and output: the caller puts in the size of its buffer and gets back the
    // number of bytes copied. A null length counts as a capacity of 0, so no bytes are written.
    if (sent) copyAnswerData(length != nullptr ? *length : 0, length, data);
    return r;
}

int32_t BluetoothController::enableWci2(uint8_t value, uint8_t second) {
    const uint8_t block[2] = {value, second};
    return plainCommand<15>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_LteEnableWci2(block, sizeof block, cb); });
}

int32_t BluetoothController::triggerWci2(uint8_t value, uint8_t second) {
    const uint8_t block[2] = {value, second};
    return plainCommand<14>(this, true,
                            [&](BT_VSC_StatusCb cb) { return BT_VSC_LteTriggerWci2(block, sizeof block, cb); });
}

int32_t BluetoothController::sendLteCoexLinkQuality(uint32_t, const LteCoexLinkMetrics& metrics,
                                                    const uint8_t address[6]) {
    // The zero field is where the layer puts the link's handle.
    uint8_t block[7] = {};
    // Layout of the seven bytes: the first value in 0-1, the handle's place in 2-3, the second
    // value in 4, the third in 5-6. The unnamed first argument is not used.
    put16(block, 0, metrics.first);
    block[4] = metrics.second;
    put16(block, 5, metrics.third);
    return plainCommand<13>(this, true, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LteCoexLinkQualMetrics(address, block, sizeof block, cb);
    });
}

int32_t BluetoothController::setLinkQualityStats(uint32_t, const LinkQualityStatsSettings& s,
                                                 const uint8_t address[6]) {
    // Three generations of the same request. The second family uses command 60, the first family
    // from chipset 9 on 73, and chipsets 0 to 8 use 72, in line with the rows of the support
    // table. Each takes other fields of the settings, so the caller has to fill those its chipset
    // needs.
    if (isSecondFamily())
        return plainCommand<60>(this, true, [&](BT_VSC_StatusCb cb) {
            // Looked up inside the send step, because the connection pointer is valid under the
            // stack lock that runCommand() holds there. Link kind 1 means ACL, any other SCO.
            ZB_HCI_CONNECTION* link = address == nullptr         ? nullptr
                                      : s.linkKind == 1 ? ZB_HCI_AclConnectionFromAddr(address)
                                                        : ZB_HCI_ScoConnectionFromAddr(address);
            if (link == nullptr) {
                kLog.error("Connection lookup failed with %{bluetooth:ZB_STATUS}u", ZB_STATUS(122));
                // A status other than ZB_OK from the send step makes runCommand() skip the wait
                // and return 1.
                return ZB_STATUS(122);
            }
            return BT_VSC_EnableAudioStatistics(link, s.values[0], s.values[1], cb);
        });
    if (chipsetId >= 9)
        return plainCommand<73>(this, true, [&](BT_VSC_StatusCb cb) {
            return BT_VSC_EnhancedLinkQualStats(address, s.enable, s.secondFlag, s.thirdFlag, s.value, cb);
        });
    return plainCommand<72>(this, true, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LinkQualStats(address, s.enable, s.values[0], s.values[1], s.values[2], s.values[3], cb);
    });
}

// The rule goes to the chip first and matching is switched on after it, so the feature does not
// start with the rule still missing. For a second rule the bit is already set and no further mask
// is sent.
int32_t BluetoothController::addAdvMatchingRule(const AdvMatchingRule& r) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    const int32_t answer = plainCommand<115>(this, true, [&](BT_VSC_StatusCb cb) {
        // The literal after r.second is what separates adding, 1, from removing, 0, in the shared
        // command call.
        return BT_VSC_LeMetaAdvMatchingRule(r.pattern, r.patternLength, r.mask, r.maskLength, r.first, r.second, 1,
                                            r.kind, r.ninth, cb);
    });
    if (answer != BT_VSC_RESULT_OK) return answer;
    return setAdvMatchingFeature(true);
}

// Takes out one rule and leaves the matching feature on, since others may remain;
// resetAdvMatchingRules() is the member that clears the bit.
int32_t BluetoothController::removeAdvMatchingRule(const AdvMatchingRule& r) {
    return plainCommand<116>(this, true, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LeMetaAdvMatchingRule(r.pattern, r.patternLength, r.mask, r.maskLength, r.first, r.second, 0,
                                            r.kind, r.ninth, cb);
    });
}

// The send runs under the stack lock, so the link is looked up there; the
// entry point refuses a handle without a live LE link.
int32_t BluetoothController::readConnectionRssiHistory(uint16_t handle, uint8_t enable, bool wait) {
    return plainCommand<117>(this, wait, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LeMetaConnRssiHistory(ZB_HCI_ConnectionFromHandle(handle), enable, 3000, cb);
    });
}

int32_t BluetoothController::monitorRssiForProximity(uint16_t handle, bool wait) {
    // -87, -84 and -80 dBm.
    static const uint8_t kThresholds[3] = {0xA9, 0xAC, 0xB0};
    return plainCommand<108>(this, wait, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_LeMetaMonitorRssiForProximity(ZB_HCI_ConnectionFromHandle(handle), kThresholds,
                                                    sizeof kThresholds, cb);
    });
}

int32_t BluetoothController::writeHighPriorityLeConnection(uint16_t handle, uint8_t value) {
    return plainCommand<30>(this, true, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_WriteHiPrioLeConn(ZB_HCI_ConnectionFromHandle(handle), value, cb);
    });
}

int32_t BluetoothController::select300KhzDeviation(uint16_t handle, uint8_t value, bool wait) {
    return plainCommand<86>(this, wait, [&](BT_VSC_StatusCb cb) {
        return BT_VSC_Select300KhzDeviation(ZB_HCI_ConnectionFromHandle(handle), value, cb);
    });
}

int32_t BluetoothController::setLeAudioStreamMode(uint16_t handle, uint8_t mode, uint8_t third, bool wait) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s, stream mode %d", vscName(75), mode);
    return runCommand(this, 75, wait, [&] {
        return BT_VSC_LeAudio(ZB_HCI_ConnectionFromHandle(handle), mode, third, wait ? statusDone<75> : nullptr);
    });
}

namespace {
// The live link of `handle` handed to `send`; 101 when there is none. Runs
// inside the member's send, under the stack lock.
template <typename Send>
ZB_STATUS withLink(uint16_t handle, Send&& send) {
    // Turns a handle into a connection at the last moment. A handle whose link has gone gives an
    // error status, which runCommand() reports as 1 without waiting.
    ZB_HCI_CONNECTION* link = ZB_HCI_ConnectionFromHandle(handle);
    return link != nullptr ? send(link) : ZB_STATUS_INVALID_PARAMETERS;
}
} // namespace

int32_t BluetoothController::setPrioritizationThreshold(uint16_t handle, uint8_t value) {
    return plainCommand<38>(this, true, [&](BT_VSC_StatusCb cb) {
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) { return BT_VSC_SetPrioritizationThreshold(l, value, cb); });
    });
}

int32_t BluetoothController::setBidirectionalMaxPowerMode(uint16_t handle, uint8_t mode) {
    return plainCommand<63>(this, true, [&](BT_VSC_StatusCb cb) {
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) { return BT_VSC_SetBidirectionalMaxPowerMode(l, mode, cb); });
    });
}

int32_t BluetoothController::setConnectionDescriptor(uint16_t handle, uint32_t descriptor, uint16_t duration) {
    return plainCommand<100>(this, true, [&](BT_VSC_StatusCb cb) {
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) {
            return BT_VSC_SetConnectionDescriptor(l, descriptor, duration, cb);
        });
    });
}

int32_t BluetoothController::reportWatchPresence(uint16_t handle, uint8_t value) {
    const uint8_t model = HardwareModelNumber();
    // Models 4 to 7 with a chipset above 4 use command 25, everything else command 84. The two
    // vendor calls take the link and the value in opposite order.
    if (chipsetId > 4 && model >= 4 && model <= 7)
        return plainCommand<25>(this, true, [&](BT_VSC_StatusCb cb) {
            return withLink(handle, [&](ZB_HCI_CONNECTION* l) { return BT_VSC_TrinketDetected(l, value, cb); });
        });
    return plainCommand<84>(this, true, [&](BT_VSC_StatusCb cb) {
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) { return BT_VSC_SelectLeCountryPower(value, l, cb); });
    });
}

namespace {
// The RSSI is stored as an unsigned byte, 0 to 255; readRawRssi() makes it signed again. A raw
// 0xC4 is stored as 196 and read back as -60.
void rawRssiDone(ZB_STATUS status, uint16_t handle, uint8_t rssi) {
    kLog.debug("connection handle %x rssi %d", handle, int8_t(rssi));
    wordDone<kVscReadRawRssi>(status, rssi);
}
void badCompanyDone(ZB_STATUS status) {
    kLog.debug("enable2MBPHYForBlacklistedDevicesCB status %d", status);
    VscCommandCompleted(status, 66);
}
} // namespace

int32_t BluetoothController::readRawRssi(uint16_t handle, int8_t* out) {
    VSC_BEGIN(kVscReadRawRssi);
    const int32_t r = runCommand(this, kVscReadRawRssi, true, [&] {
        // The handle is checked under the stack lock, and a link that is not ACL is refused. The
        // command itself is addressed by the link's address and not by the handle.
        ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
        if (acl == nullptr || !ZB_HCI_IsAclConnection(acl)) return ZB_STATUS(ZB_STATUS_INVALID_PARAMETERS);
        return BT_VSC_ReadRawRssi(acl->acl.addr, rawRssiDone);
    });
    if (r == BT_VSC_RESULT_OK && out != nullptr) *out = int8_t(answerCopy().value);
    return r;
}

int32_t BluetoothController::setBadCompanyIdForLe2M(uint8_t count) {
    VSC_BEGIN(66);
    return runCommand(this, 66, true, [&] { return BT_VSC_SetBadCompanyIdForLe2m(count, badCompanyDone); });
}

int32_t BluetoothController::syncBtClock(const LePeerId& peer, uint16_t period) {
    VSC_BEGIN(21);
    uint16_t handle = 0;
    // Used purely as a test, so that a stack that is not ready or a missing command gives 2 before
    // the peer's link is looked for. The flag it sets is cleared again at once.
    if (!canSend(21)) return BT_VSC_RESULT_NOT_SUPPORTED;
    // Marked again by the pattern once the peer's link is known.
    clearPending(21);
    if (!LeConnectionManager::instance()->getConnection(peer, &handle)) return BT_VSC_RESULT_FAILED;
    return runCommand(this, 21, true, [&] {
        // The handle was fetched without the stack lock, so the link may have gone since; it is
        // resolved again here.
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) { return BT_VSC_BtSync(l, period, statusDone<21>); });
    });
}

int32_t BluetoothController::setMaxConnectionUpdateInstant(const LePeerId& peer, uint8_t value) {
    VSC_BEGIN(52);
    uint16_t handle = 0;
    if (!canSend(52)) return BT_VSC_RESULT_NOT_SUPPORTED;
    // Marked again by the pattern once the peer's link is known.
    clearPending(52);
    // A peer without a link gives 7 here, the value writeRemotePublicAddress() uses for status
    // 122, whereas syncBtClock() answers 1.
    if (!LeConnectionManager::instance()->getConnection(peer, &handle)) return 7;
    return runCommand(this, 52, true, [&] {
        return withLink(handle, [&](ZB_HCI_CONNECTION* l) {
            return BT_VSC_SetMaximumConnectionUpdateInstant(l, value, statusDone<52>);
        });
    });
}

// ---- Events handled here -----------------------------------------------------------------

int32_t BluetoothController::onBrindleStatistics(const uint8_t* record) {
    if (record == nullptr || !isSupported(kVscBrindleStatistic)) return 0;
    // The consumer runs later on the root queue, when the caller's record may be gone, so the
    // block shares ownership of a copy. The record must hold BT_TS_STATISTICS_LENGTH bytes, as no
    // length is passed in.
    auto copy = std::make_shared<std::array<uint8_t, BT_TS_STATISTICS_LENGTH>>();
    std::memcpy(copy->data(), record, BT_TS_STATISTICS_LENGTH);
    if (classicDisabled_) {
        BT_TS_HandleStatistics(copy->data());
        return 0;
    }
    // Resolved now, while the report is fresh; the queued block carries the index and does no
    // lookup of its own.
    const int32_t link = BT_TS_FindStatisticsLink(copy->data());
    // Loaded once, so the function that is tested is also the one that gets called, even if
    // SetPipeStatisticsConsumer() changes it before the block runs. Without a consumer the record
    // is dropped.
    if (void (*consume)(const uint8_t*, int32_t) = gPipeStatisticsConsumer.load())
        GetRootQueue()->async([copy, link, consume] { consume(copy->data(), link); });
    return 0;
}

int32_t BluetoothController::onHdrPacketTypeTable(uint16_t handle, uint8_t value) {
    kLog.debug("HDR packet type table 0x%x for handle 0x%x", value, handle);
    ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
    // Events can arrive after a link has closed. The value is kept for a live ACL link and
    // otherwise ignored, which is no error. onHdrPacketTypeChange() works the same way.
    if (acl != nullptr && ZB_HCI_IsAclConnection(acl)) acl->acl.hdrPacketTypeTable = value;
    return 0;
}

int32_t BluetoothController::onHdrPacketTypeChange(uint16_t handle, uint32_t value) {
    kLog.debug("HDR Change connection Packet Type = %d", value);
    ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
    if (acl != nullptr && ZB_HCI_IsAclConnection(acl)) acl->acl.hdrPacketType = value;
    return 0;
}

int32_t BluetoothController::onUsageReport(const uint8_t* data, size_t length) {
    // Copies the bytes for the block that runs later on the root queue. Null data becomes an empty
    // report.
    auto buffer = ByteBuffer::create(data, data != nullptr ? length : 0);
    GetRootQueue()->async([buffer] { UsageEventLogger::instance()->logHostWakeReport(buffer->data(), buffer->length()); });
    return 0;
}

// ---- SCO routes ----------------------------------------------------------------------------

int32_t BluetoothController::setScoRoute(void* /*context*/, uint32_t route) {
    // The route is remembered after success alone, so asking again for the current route costs
    // nothing, while a route that failed is tried anew on the next call.
    if (scoRoute_ == route) return 0;
    const uint8_t none[6] = {};
    int32_t r;
    switch (route) {
    case 1: r = setPcmRouteWithScoPath(); break;
    case 2: r = setPcmRouteDefault(); break;
    case 3: r = setScoRouteI2S8K(none); break;
    case 4: r = setScoRouteI2S16K(none); break;
    // An unknown route is refused before anything is sent, and the remembered route stays.
    default: return 1;
    }
    if (r == 0) scoRoute_ = route;
    return r;
}

// The PCM parameter tells the three kinds of route apart: 1 here, 0 together with a SCO path, 2
// for I2S.
int32_t BluetoothController::setPcmRouteDefault() {
    VSC_BEGIN(kVscWritePcmParam);
    return runCommand(this, kVscWritePcmParam, true,
                      [] { return BT_VSC_WritePcmParam(1, statusDone<kVscWritePcmParam>); });
}

int32_t BluetoothController::setPcmRouteWithScoPath() {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s and %{public}s", vscName(kVscSetScoPath), vscName(kVscWritePcmParam));
    static const uint8_t kScoPath[5] = {1, 9, 9, 8, 9};
    const int32_t r = runCommand(this, kVscSetScoPath, true,
                                 [] { return BT_VSC_SetScoPath(kScoPath, sizeof kScoPath, statusDone<kVscSetScoPath>); });
    // The PCM parameter is changed only after the chip has taken the path, so a failure here
    // leaves the parameter as it was.
    if (r != BT_VSC_RESULT_OK) return r;
    return runCommand(this, kVscWritePcmParam, true,
                      [] { return BT_VSC_WritePcmParam(0, statusDone<kVscWritePcmParam>); });
}

int32_t BluetoothController::setScoRouteI2S8K(const uint8_t address[6]) {
    kLog.debug("setScoRouteI2S8K");
    // Reduces the detailed results, 3601 among them, to 0 or 1. The second argument is the rate
    // code: 0 for 8K and 1 for 16K.
    return setScoRouteI2S(address, 0) != 0 ? 1 : 0;
}

int32_t BluetoothController::setScoRouteI2S16K(const uint8_t address[6]) {
    kLog.debug("setScoRouteI2S16K");
    return setScoRouteI2S(address, 1) != 0 ? 1 : 0;
}

int32_t BluetoothController::setScoRouteI2S(const uint8_t address[6], uint8_t rate) {
    std::lock_guard<std::recursive_mutex> commandGuard(commandMutex_);
    kLog.debug("Sending: %{public}s, %{public}s, %{public}s", vscName(kVscWritePcmParam),
               vscName(kVscWriteI2sPcmInterface), vscName(kVscDynamicVoiceRouteChange));
    // All three commands are needed for an I2S route. Checking them first avoids leaving the chip
    // with the PCM parameter changed and the rest of the route missing.
    if (!isSupported(kVscWritePcmParam) || !isSupported(kVscWriteI2sPcmInterface) ||
        !isSupported(kVscDynamicVoiceRouteChange))
        return 3601;
    int32_t r = runCommand(this, kVscWritePcmParam, true,
                           [] { return BT_VSC_WritePcmParam(2, statusDone<kVscWritePcmParam>); });
    // Each step runs only if the one before it succeeded, and the first failure is what the caller
    // gets. Steps already done are not taken back.
    if (r == 0)
        r = runCommand(this, kVscWriteI2sPcmInterface, true,
                       [&] { return BT_VSC_WriteI2sPcmInterface(rate, 4, statusDone<kVscWriteI2sPcmInterface>); });
    if (r == 0)
        r = runCommand(this, kVscDynamicVoiceRouteChange, true,
                       [&] { return BT_VSC_DynamicVoiceRouteChange(address, statusDone<kVscDynamicVoiceRouteChange>); });
    return r;
}

// ---- Capability queries ------------------------------------------------------------------

namespace {
// Without a controller the id is 0xFFFFFFFF. The range and list tests below then give false, so
// callers need no separate check.
uint32_t currentChip() {
    BluetoothController* c = BluetoothController::instance();
    return c != nullptr ? c->chipsetId : 0xFFFFFFFFu;
}
bool classIn(int32_t deviceClass, std::initializer_list<int32_t> classes) {
    return std::find(classes.begin(), classes.end(), deviceClass) != classes.end();
}
bool modelIn(uint8_t model, uint32_t first, uint32_t last) { return model >= first && model <= last; }
} // namespace

// Spans both families, up to 3999. The similar queries below stop at 1999, so a second-family
// chipset counts as "at least" here but not there.
bool ChipsetIdAtLeast4355C0() { return in(currentChip(), 9, 3999); }
bool ChipsetIsAudioCapableBcm() { return oneOf(currentChip(), {5, 9, 11, 13}); }
bool ChipsetIdAtLeast43452() { return in(currentChip(), 7, 1999); }
bool ChipsetIdAtLeast4377() { return in(currentChip(), 13, 1999); }
bool ChipsetIsBcm4377() { return currentChip() == 13; }
bool ChipsetSupportsFwLogStreaming() {
    const uint32_t id = currentChip();
    return id == 11 || in(id, 13, 1999);
}

bool ChipsetSupportsSarLocationFor(const ChipsetFacts& f) {
    // This test has no upper bound, so the "no controller" id has to be excluded by name; it would
    // otherwise pass as a very high chipset.
    return f.chipsetId > 10 && f.chipsetId != 0xFFFFFFFFu && classIn(f.deviceClass, {8, 12});
}
bool ChipsetSupportsSarLocation() { return ChipsetSupportsSarLocationFor(currentFacts()); }

bool ChipsetSupportsPerPowerControlFor(const ChipsetFacts& f) {
    kLog.debug("supports PER based power control check");
    const bool r = in(f.chipsetId, 2000, 3999) && classIn(f.deviceClass, {8, 12, 21});
    kLog.debug("supports PER based power control check return : %d", r ? 1 : 0);
    return r;
}
bool ChipsetSupportsPerPowerControl() { return ChipsetSupportsPerPowerControlFor(currentFacts()); }

// Decides by model number alone and does not look at the chipset, so it can be answered before a
// controller exists.
bool PlatformSupportsPerPowerControl() {
    kLog.debug("supports PER based power control check");
    const bool r = modelIn(HardwareModelNumber(), 83, 86);
    kLog.debug("supports PER based power control check return : %d", r ? 1 : 0);
    return r;
}

bool ChipsetSupportsEpaFor(const ChipsetFacts& f) {
    // These models qualify whatever the chipset, even with no controller. For the others the
    // chipset has to be 6 or 9 to 1999 and the device class one of the three: chipset 7 in class 8
    // gives false, chipset 9 in class 8 true.
    if (modelIn(f.modelNumber, 4, 7)) return true;
    return f.chipsetId < 2000 && (f.chipsetId == 6 || f.chipsetId > 8) && classIn(f.deviceClass, {8, 12, 21});
}
bool ChipsetSupportsEpa() { return ChipsetSupportsEpaFor(currentFacts()); }

bool PlatformSupportsEpa() {
    const uint8_t m = HardwareModelNumber();
    return modelIn(m, 20, 22) || modelIn(m, 49, 56);
}
bool PlatformIsModel10To13() { return modelIn(HardwareModelNumber(), 10, 13); }
// Leaves out models 0 to 3, 8 and 9.
bool ModelAbove9Or4To7(uint8_t model) { return model > 9 || modelIn(model, 4, 7); }
bool PlatformModelAbove9Or4To7() { return ModelAbove9Or4To7(HardwareModelNumber()); }

bool ChipsetUwbsEnabled() {
    DebugSettings* debug = DebugSettings::instance();
    bool enabled = false;
    // All three must hold: an internal build, a setting that exists, and a setting that is true.
    // The order keeps the setting from being read on other builds.
    return debug->isInternalBuild() && debug->getBool("HFP", "EnableUWBS", &enabled) && enabled;
}

bool ChipsetHasReservedVoiceBufferFor(uint32_t chipsetId) {
    // The first family has the buffer and the second has not. An id above 3999, which includes the
    // one used when there is no controller, is logged and answered with false.
    if (chipsetId < 2000) return true;
    if (chipsetId <= 3999) return false;
    kLog.error("Unknown chipset range 0x%x, returning reserved voice buffer as false", chipsetId);
    return false;
}
bool ChipsetHasReservedVoiceBuffer() { return ChipsetHasReservedVoiceBufferFor(currentChip()); }

namespace {

// A run of module model numbers and the ePA transmit power they take.
struct ModelPower {
    // Both ends of the run are inclusive; a single model has first equal to last.
    uint8_t first, last, power;
};

// The low and high ePA powers share their rule: 34 on the second family,
// 76 from chipset 11 of the first, else by module model on chipsets 5, 6,
// 9 and 10 (the first run that holds the model), else 34.
uint8_t epaTxPower(const ChipsetFacts& f, std::initializer_list<ModelPower> byModel, const char* which) {
    // Examples: chipset 12 gives 76 for any model. Chipset 9 with model 40 looks through the runs
    // and gives 36 for the low power and 44 for the high one. Chipset 7 is in no group and keeps
    // 34.
    uint8_t v = 34;
    if (f.chipsetId >= 2000) {
        v = 34;
    } else if (in(f.chipsetId, 11, 1999)) {
        v = 76;
    } else if (oneOf(f.chipsetId, {5, 6, 9, 10})) {
        // The first match ends the search. The runs given below do not overlap, so their order has
        // no effect today; an overlapping run would have to be placed with care.
        for (const ModelPower& r : byModel)
            if (modelIn(f.modelNumber, r.first, r.last)) {
                v = r.power;
                break;
            }
    }
    kLog.debug("ePA %{public}s Tx power is : %d", which, v);
    return v;
}

} // namespace

uint8_t ChipsetEpaLowTxPowerFor(const ChipsetFacts& f) {
    return epaTxPower(f, {{4, 7, 32}, {39, 40, 36}, {43, 43, 48}, {44, 44, 44}, {75, 78, 42}}, "low");
}

uint8_t ChipsetEpaHighTxPowerFor(const ChipsetFacts& f) {
    return epaTxPower(f,
                      {{4, 5, 52}, {6, 7, 48}, {10, 13, 54}, {39, 39, 52}, {43, 43, 52}, {57, 57, 52}, {59, 59, 52},
                       {61, 61, 52}, {40, 40, 44}, {44, 44, 44}, {58, 58, 44}, {60, 60, 44}, {62, 62, 44},
                       {75, 78, 42}},
                      "high");
}

// Has a rule of its own and does not share epaTxPower(). On chipsets 9 to 1999 models 10 and 12
// give 42, and 11 and 13 give 46; everything else is 34. Unlike the low and high powers, chipsets
// from 11 on still depend on the model here.
uint8_t ChipsetEpaMidTxPowerFor(const ChipsetFacts& f) {
    uint8_t v = 34;
    if (in(f.chipsetId, 9, 1999)) {
        if (f.modelNumber == 10 || f.modelNumber == 12) v = 42;
        else if (f.modelNumber == 11 || f.modelNumber == 13) v = 46;
    }
    kLog.debug("ePA mid Tx power is : %d", v);
    return v;
}

uint8_t ChipsetEpaLowTxPower() { return ChipsetEpaLowTxPowerFor(currentFacts()); }
uint8_t ChipsetEpaHighTxPower() { return ChipsetEpaHighTxPowerFor(currentFacts()); }
uint8_t ChipsetEpaMidTxPower() { return ChipsetEpaMidTxPowerFor(currentFacts()); }

// ---- Link report conversion --------------------------------------------------------------

bool ConvertLinkReportA(const uint8_t* a, size_t length, uint8_t out[kLinkQualityRecordLength]) {
    // Checked before out is touched, so a refused report leaves the buffer alone. The last byte
    // read below is at 0x66, so kLinkReportALength must be at least 0x67, or 103.
    if (a == nullptr || length < kLinkReportALength) return false;
    // Report A does not have a source for every field of the common record. Those it lacks read as
    // 0.
    std::memset(out, 0, kLinkQualityRecordLength);
    const size_t bytes[6] = {0x4F, 0x4D, 0x4E, 0x52, 0x50, 0x51};
    // Six single bytes that lie in another order in the report: record bytes 6 to 11 come from the
    // offsets listed, in that sequence.
    for (size_t i = 0; i < 6; ++i) out[6 + i] = a[bytes[i]];
    // A 32-bit counter narrowed to a 16-bit field: 0x00012345 arrives in the record as 0x2345.
    put16(out, 0x1C, le32(a, 0x1A));
    put16(out, 0x1E, le32(a, 0x1E));
    put16(out, 0x28, le16(a, 0x04));
    put16(out, 0x2A, le32(a, 0x0E));
    put16(out, 0x2C, le32(a, 0x49));
    put16(out, 0x2E, sum32(a, {0x0E, 0x12}));
    // The same counter from three groups of the report, which lie 0x10 bytes apart. The sum is
    // made in 32 bits and then cut to 16.
    put16(out, 0x34, sum32(a, {0x1A, 0x2A, 0x3A}));
    put16(out, 0x36, sum32(a, {0x16, 0x26, 0x36}));
    put16(out, 0x42, sum32(a, {0x1E, 0x2E, 0x3E}));
    // Two neighbouring counters from each of the three groups, six in all. The field at 0x42 holds
    // the sum of the first of each pair.
    put16(out, 0x46, sum32(a, {0x1E, 0x22, 0x2E, 0x32, 0x3E, 0x42}));
    // From here on the record's layout is the same for both report formats: eight bytes, a 16-bit
    // value, eight bytes, a 16-bit value. A change to this tail has to be made in
    // ConvertLinkReportB() too.
    std::memcpy(out + 0x4C, a + 0x53, 8);
    put16(out, 0x54, le16(a, 0x5B));
    std::memcpy(out + 0x56, a + 0x5D, 8);
    put16(out, 0x5E, le16(a, 0x65));
    return true;
}

bool ConvertLinkReportB(const uint8_t* b, size_t length, uint8_t out[kLinkQualityRecordLength]) {
    // The last byte read below is at 0x28, so kLinkReportBLength must be at least 0x29, or 41.
    if (b == nullptr || length < kLinkReportBLength) return false;
    std::memset(out, 0, kLinkQualityRecordLength);
    const size_t bytes[6] = {0x11, 0x0F, 0x10, 0x13, 0x12, 0x13};
    for (size_t i = 0; i < 6; ++i) out[6 + i] = b[bytes[i]];
    put16(out, 0x02, le16(b, 0x00));
    put16(out, 0x0C, le16(b, 0x0C));
    // The field at 0x0E is filled when the report's byte at 0x0E is 2, and stays 0 otherwise. The
    // same count goes into the sum below in either case.
    if (b[0x0E] == 2) put16(out, 0x0E, le16(b, 0x02));
    // Added in 32 bits and stored in 16, so the total wraps: 0xFFFF and 2 are stored as 1.
    put16(out, 0x10, uint32_t(le16(b, 0x02)) + le16(b, 0x04));
    put16(out, 0x12, le16(b, 0x04));
    put16(out, 0x16, le16(b, 0x08));
    std::memcpy(out + 0x4C, b + 0x15, 8);
    put16(out, 0x54, le16(b, 0x1D));
    std::memcpy(out + 0x56, b + 0x1F, 8);
    put16(out, 0x5E, le16(b, 0x27));
    return true;
}

} // namespace kelp
