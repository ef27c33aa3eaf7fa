// Stack logging: the 89 module ids with one platform log handle each
// (subsystem "com.corvex.bluetooth", category "Stack.<module name>"), the
// shared message buffer the stack formats its lines into, the debug text
// helpers, the soft assertion, problem reports and the stack dump.
//
// A stack log statement is one ZB_LOG / ZB_LOG_TEXT:
//   ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "cid %x refused", cid);
//   ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "reset done");
// The first writes "<text> (status=<name>)", the second the text alone.
// Pass ZB_STATUS_NONE to ZB_LOG when the line reports no status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/zb_host.h" // ZB_StartupHook, which installs the hooks below
#include "bluetooth/stack/support/zb_status.h"
#include "platform/log/log.h"

// ---- Module ids -----------------------------------------------------------------
// Ids 0 to 69 are also the configuration table's module ids. Several ids
// share a name (and so a log category); the later ones carry a suffix here.
using ZB_MODULE_ID = uint32_t;

inline constexpr ZB_MODULE_ID ZB_MODULE_AT = 0;
inline constexpr ZB_MODULE_ID ZB_MODULE_A2DP = 1;
inline constexpr ZB_MODULE_ID ZB_MODULE_AVCTP = 2;
inline constexpr ZB_MODULE_ID ZB_MODULE_AVDTP = 3;
inline constexpr ZB_MODULE_ID ZB_MODULE_AVRCP = 4;
inline constexpr ZB_MODULE_ID ZB_MODULE_BIP = 5;
inline constexpr ZB_MODULE_ID ZB_MODULE_BIP_2 = 6;
inline constexpr ZB_MODULE_ID ZB_MODULE_BNEP = 7;
inline constexpr ZB_MODULE_ID ZB_MODULE_BPP = 8;
inline constexpr ZB_MODULE_ID ZB_MODULE_BPP_2 = 9;
inline constexpr ZB_MODULE_ID ZB_MODULE_CTP = 10;
inline constexpr ZB_MODULE_ID ZB_MODULE_DUN = 11;
inline constexpr ZB_MODULE_ID ZB_MODULE_FAX = 12;
inline constexpr ZB_MODULE_ID ZB_MODULE_FTP = 13;
inline constexpr ZB_MODULE_ID ZB_MODULE_FTP_2 = 14;
inline constexpr ZB_MODULE_ID ZB_MODULE_HANDSFREE = 15;
inline constexpr ZB_MODULE_ID ZB_MODULE_HANDSFREE_AG = 16;
inline constexpr ZB_MODULE_ID ZB_MODULE_HCRP_CLI = 17;
inline constexpr ZB_MODULE_ID ZB_MODULE_HCRP_SRV = 18;
inline constexpr ZB_MODULE_ID ZB_MODULE_HEADSET = 19;
inline constexpr ZB_MODULE_ID ZB_MODULE_HEADSET_AG = 20;
inline constexpr ZB_MODULE_ID ZB_MODULE_HID = 21;
inline constexpr ZB_MODULE_ID ZB_MODULE_INTERCOM = 22;
inline constexpr ZB_MODULE_ID ZB_MODULE_OBEX = 23;
inline constexpr ZB_MODULE_ID ZB_MODULE_OBEX_2 = 24;
inline constexpr ZB_MODULE_ID ZB_MODULE_OPP = 25;
inline constexpr ZB_MODULE_ID ZB_MODULE_OPP_2 = 26;
inline constexpr ZB_MODULE_ID ZB_MODULE_PAN = 27;
inline constexpr ZB_MODULE_ID ZB_MODULE_PBAP = 28;
inline constexpr ZB_MODULE_ID ZB_MODULE_PBAP_2 = 29;
inline constexpr ZB_MODULE_ID ZB_MODULE_SAP = 30;
inline constexpr ZB_MODULE_ID ZB_MODULE_SAP_2 = 31;
inline constexpr ZB_MODULE_ID ZB_MODULE_SPP = 32;
inline constexpr ZB_MODULE_ID ZB_MODULE_SYNC = 33;
inline constexpr ZB_MODULE_ID ZB_MODULE_SYNC_2 = 34;
inline constexpr ZB_MODULE_ID ZB_MODULE_SYNC_3 = 35;
inline constexpr ZB_MODULE_ID ZB_MODULE_SYNC_4 = 36;
inline constexpr ZB_MODULE_ID ZB_MODULE_SYNCML = 37;
inline constexpr ZB_MODULE_ID ZB_MODULE_TCS = 38;
inline constexpr ZB_MODULE_ID ZB_MODULE_VDP = 39;
inline constexpr ZB_MODULE_ID ZB_MODULE_COMMON_CONFIG = 40;
inline constexpr ZB_MODULE_ID ZB_MODULE_CMDCHAIN = 41;
inline constexpr ZB_MODULE_ID ZB_MODULE_DISPATCH = 42;
inline constexpr ZB_MODULE_ID ZB_MODULE_DATAELEM = 43;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEVMGR = 44;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEVMGR_2 = 45;
inline constexpr ZB_MODULE_ID ZB_MODULE_HCI = 46;
inline constexpr ZB_MODULE_ID ZB_MODULE_L2CAP = 47;
inline constexpr ZB_MODULE_ID ZB_MODULE_MEMMGR = 48;
inline constexpr ZB_MODULE_ID ZB_MODULE_POLICYMGR = 49;
inline constexpr ZB_MODULE_ID ZB_MODULE_RFCOMM = 50;
inline constexpr ZB_MODULE_ID ZB_MODULE_RFCOMM_SD = 51;
inline constexpr ZB_MODULE_ID ZB_MODULE_SDP = 52;
inline constexpr ZB_MODULE_ID ZB_MODULE_SDP_2 = 53;
inline constexpr ZB_MODULE_ID ZB_MODULE_SDP_3 = 54;
inline constexpr ZB_MODULE_ID ZB_MODULE_SECMGR = 55;
inline constexpr ZB_MODULE_ID ZB_MODULE_SNIFFLOG = 56;
inline constexpr ZB_MODULE_ID ZB_MODULE_SUPPORT = 57;
inline constexpr ZB_MODULE_ID ZB_MODULE_TRANSPORT = 58;
inline constexpr ZB_MODULE_ID ZB_MODULE_TEST = 59;
inline constexpr ZB_MODULE_ID ZB_MODULE_XML = 60;
inline constexpr ZB_MODULE_ID ZB_MODULE_DI = 61;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEVMGR_SCO = 62;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEVMGR_INQ = 63;
inline constexpr ZB_MODULE_ID ZB_MODULE_FM = 64;
inline constexpr ZB_MODULE_ID ZB_MODULE_HS = 65;
inline constexpr ZB_MODULE_ID ZB_MODULE_LE = 66;
inline constexpr ZB_MODULE_ID ZB_MODULE_LESMP = 67;
inline constexpr ZB_MODULE_ID ZB_MODULE_ATT = 68;
inline constexpr ZB_MODULE_ID ZB_MODULE_GATT = 69;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEDIZ = 70;
inline constexpr ZB_MODULE_ID ZB_MODULE_BHCLI = 71;
inline constexpr ZB_MODULE_ID ZB_MODULE_BHSRV = 72;
inline constexpr ZB_MODULE_ID ZB_MODULE_MSGQ = 73;
inline constexpr ZB_MODULE_ID ZB_MODULE_DEDIZ_TRANSPORT = 74;
inline constexpr ZB_MODULE_ID ZB_MODULE_BLST_SRV = 75;
inline constexpr ZB_MODULE_ID ZB_MODULE_BLST_CLI = 76;
inline constexpr ZB_MODULE_ID ZB_MODULE_OEM = 77;
inline constexpr ZB_MODULE_ID ZB_MODULE_APP = 78;
inline constexpr ZB_MODULE_ID ZB_MODULE_MAP = 79;
inline constexpr ZB_MODULE_ID ZB_MODULE_CL = 80;
inline constexpr ZB_MODULE_ID ZB_MODULE_GLV = 81;
inline constexpr ZB_MODULE_ID ZB_MODULE_GLVM = 82;
inline constexpr ZB_MODULE_ID ZB_MODULE_VSC = 83;
inline constexpr ZB_MODULE_ID ZB_MODULE_WP = 84;
inline constexpr ZB_MODULE_ID ZB_MODULE_TS = 85;
inline constexpr ZB_MODULE_ID ZB_MODULE_TSALGORITHM = 86;
inline constexpr ZB_MODULE_ID ZB_MODULE_ALL = 87;
inline constexpr ZB_MODULE_ID ZB_MODULE_UNKNOWN = 88;
inline constexpr ZB_MODULE_ID ZB_MODULE_COUNT = 89;

// ---- Handles ------------------------------------------------------------------------

inline constexpr const char* ZB_LOG_SUBSYSTEM = "com.corvex.bluetooth";

// All 89 handles are made on the first call, once, whichever thread makes
// it. Ids above 88 answer the handle of 88 (UNKNOWN).
const tessel::log::Logger& ZB_Log_GetModuleHandle(ZB_MODULE_ID module);

// Platform levels as the stack's statements name them.
inline constexpr tessel::log::Level ZB_LOG_DEBUG = tessel::log::Level::Debug;
inline constexpr tessel::log::Level ZB_LOG_INFO = tessel::log::Level::Info;
inline constexpr tessel::log::Level ZB_LOG_DEFAULT = tessel::log::Level::Default;
inline constexpr tessel::log::Level ZB_LOG_ERROR = tessel::log::Level::Error;
inline constexpr tessel::log::Level ZB_LOG_FAULT = tessel::log::Level::Fault;

// Name of the platform log value type a status is handed over as; the
// stack registers a formatter for it that prints the status name.
inline constexpr const char* ZB_LOG_STATUS_TYPE = "bluetooth:ZB_STATUS";

// ---- Debug text -----------------------------------------------------------------------

inline constexpr size_t ZB_DBG_MESSAGE_BUFFER_SIZE = 4096;
inline constexpr size_t ZB_DBG_AUX_BUFFER_SIZE = 2048;

// Always true: filtering is left to the platform log.
bool ZB_Dbg_IsEnabled(int level, ZB_MODULE_ID module);
// Clears the message buffer and formats into it with the stack formatter;
// on a format failure the buffer reads
// Bad format string in debug output: "<format>".
void ZB_Dbg_PrintMessage(const char* format, ...);
// The shared 4096-byte message buffer (overwritten by the next line).
char* ZB_Dbg_MessageBuffer(void);
// Formats into the message buffer and writes it at the default level under
// module 88 (UNKNOWN).
void ZB_Printf(const char* format, ...);
// "%:" and "%@" texts in the shared auxiliary buffer.
const char* ZB_Dbg_BdAddrText(const uint8_t* address);
const char* ZB_Dbg_BytesText(const uint8_t* data, uint32_t length);
// Support-code initialisation of the stack; answers 0.
ZB_STATUS ZB_Dbg_Init(void);

// Step 3 of a log statement: writes the message buffer to the module's
// handle at `level`, as "%{public}s (status=%{bluetooth:ZB_STATUS}u)" with
// `status`, or as "%{public}s" alone (ZB_Log_WriteText).
void ZB_Log_WriteStatus(tessel::log::Level level, ZB_MODULE_ID module, ZB_STATUS status);
void ZB_Log_WriteText(tessel::log::Level level, ZB_MODULE_ID module);

// Registers the "bluetooth:ZB_STATUS" formatter with the platform log (done
// by the first handle lookup too; calling it again is harmless).
void ZB_Log_RegisterStatusFormatter(void);

// The four-step stack log statement.
#define ZB_LOG(level, module, status, ...)                                  \
    do {                                                                    \
        if (ZB_Dbg_IsEnabled(2, (module))) {                                \
            ZB_Dbg_PrintMessage(__VA_ARGS__);                               \
            ZB_Log_WriteStatus((level), (module), (ZB_STATUS)(status));     \
        }                                                                   \
    } while (0)

#define ZB_LOG_TEXT(level, module, ...)                                     \
    do {                                                                    \
        if (ZB_Dbg_IsEnabled(2, (module))) {                                \
            ZB_Dbg_PrintMessage(__VA_ARGS__);                               \
            ZB_Log_WriteText((level), (module));                            \
        }                                                                   \
    } while (0)

// ---- Soft assertion and problem reports ------------------------------------------------

// A condition that must never happen: asks the HCI driver for a diagnostic
// capture (reason 0) and returns; the caller goes on with its fallback.
void ZB_SoftAssert(void);
// Forgets the remembered driver (tests; a transport change).
void ZB_SoftAssert_ResetDriver(void);

// The selected HCI driver's capture action, as the transport hands it over.
using ZB_CaptureTrigger = ZB_STATUS (*)(uint32_t reason);
// True when a driver is selected, with its capture action in *trigger (null
// when it has none). The first soft assertion asks and remembers the answer.
using ZB_CaptureDriverLookup = bool (*)(ZB_CaptureTrigger* trigger);
// Installed by the transport; without a lookup no driver is ready.
void ZB_SoftAssert_SetDriverLookup(ZB_CaptureDriverLookup lookup);

using ZB_ProblemReportHandler = void (*)(uint32_t kind, uint32_t reason, uint32_t componentId,
                                         const char* componentName, const char* componentVersion);
void ZB_ProblemReport_SetHandler(ZB_ProblemReportHandler handler);
void ZB_ProblemReport_Request(uint32_t kind, uint32_t reason, uint32_t componentId,
                              const char* componentName, const char* componentVersion);

// ---- Assertions and diagnostics ------------------------------------------------------

// Reasons beside the stack's statuses.
inline constexpr ZB_STATUS ZB_REASON_DEBUG_DUMP = 3700;
inline constexpr ZB_STATUS ZB_REASON_ASSERT_FAILURE = 3701;

// Stack dump with reason 3701, "AssertFail %s:%d : %s\n", diagnostics, abort.
[[noreturn]] void ZB_AssertFail(const char* file, int line, const char* expression);

#define ZB_ASSERT(expr) ((expr) ? (void)0 : ZB_AssertFail(__FILE__, __LINE__, #expr))

// Closes the HCI trace synchronously, then asks the HCI driver for a
// diagnostic capture (the capture action of ZB_SoftAssert).
void ZB_CaptureDiagnostics(void);
// The HCI trace installs how it is closed; without it there is no trace.
void ZB_CaptureDiagnostics_SetTraceCloser(void (*closeTrace)(void));

// ---- Stack dump ---------------------------------------------------------------------------

// Internal builds only: the reason line, the fatal-error record in the HCI
// trace (not for 621, 3602, 3700, 3702) and every module's state dump.
void ZB_StackDump(ZB_STATUS reason);

// The sections of the stack dump, in the order it writes them. Each layer,
// and the server, adds its own; a section nobody added is left out.
enum ZB_StackDumpSection : uint8_t {
    ZB_DUMP_STACK_WRAPPER,     // runtime
    ZB_DUMP_LE_GAP,            // LE
    ZB_DUMP_CL_PEERS,          // server: companion-link peers
    ZB_DUMP_TRANSPORT_SWITCH,  // server: companion-link transport switch
    ZB_DUMP_SECMGR,            // security manager
    ZB_DUMP_L2CAP_QUEUES,      // L2CAP transmit queues
    ZB_DUMP_L2CAP_CHANNELS,    // L2CAP channels
    ZB_DUMP_DEVMGR_REQUESTS,   // device manager's request queue
    ZB_DUMP_HCI_COMMANDS,      // HCI command queue
    ZB_DUMP_HCI_FLOW,          // HCI flow control
    ZB_DUMP_PCIE,              // PCIe transport
    ZB_DUMP_SECTION_COUNT,
};
void ZB_StackDump_AddSection(ZB_StackDumpSection section, void (*dump)(void));

// What the dump asks of the stack runtime: whether the stack runs, and its
// lock. Installed by the runtime; without it the stack is not running.
struct ZB_StackDumpGuard {
    bool (*isRunning)(void);
    bool (*lockIsHeld)(void);
    int (*lockAcquire)(void);
    int (*lockRelease)(void);
};
void ZB_StackDump_SetGuard(const ZB_StackDumpGuard* guard);
// Where the fatal-error record goes: the HCI trace installs its error note.
void ZB_StackDump_SetErrorRecorder(void (*record)(const char* text));
