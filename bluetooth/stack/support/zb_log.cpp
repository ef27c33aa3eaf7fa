#include "bluetooth/stack/support/zb_log.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bluetooth/stack/support/zb_format.h"
#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_status_names.h"
#include "bluetooth/stack/support/zb_varstring.h"

namespace {

constexpr const char* kModuleNames[ZB_MODULE_COUNT] = {
    "AT",        "A2DP",      "AVCTP",      "AVDTP",     "AVRCP",    "BIP",       "BIP",      "BNEP",
    "BPP",       "BPP",       "CTP",        "DUN",       "FAX",      "FTP",       "FTP",      "HANDSFREE",
    "HANDSFREE_AG", "HCRP_CLI", "HCRP_SRV", "HEADSET",   "HEADSET_AG", "HID",     "INTERCOM", "OBEX",
    "OBEX",      "OPP",       "OPP",        "PAN",       "PBAP",     "PBAP",      "SAP",      "SAP",
    "SPP",       "SYNC",      "SYNC",       "SYNC",      "SYNC",     "SYNCML",    "TCS",      "VDP",
    "COMMON_CONFIG", "CMDCHAIN", "DISPATCH", "DATAELEM", "DEVMGR",  "DEVMGR",    "HCI",      "L2CAP",
    "MEMMGR",    "POLICYMGR", "RFCOMM",     "RFCOMM_SD", "SDP",      "SDP",       "SDP",      "SECMGR",
    "SNIFFLOG",  "SUPPORT",   "TRANSPORT",  "TEST",      "XML",      "DI",        "DEVMGR_SCO", "DEVMGR_INQ",
    "FM",        "HS",        "LE",         "LESMP",     "ATT",      "GATT",      "DEDIZ",    "BHCLI",
    "BHSRV",     "MSGQ",      "DEDIZ_TRANSPORT", "BLST_SRV", "BLST_CLI", "OEM",   "APP",      "MAP",
    "CL",        "GLV",       "GLVM",       "VSC",       "WP",       "TS",        "TSAlgorithm", "ALL",
    "UNKNOWN",
};

// Never destroyed: stack threads may log while the process exits.
std::array<tessel::log::Logger, ZB_MODULE_COUNT>* gHandles = nullptr;
std::once_flag gHandlesOnce;

char gMessageBuffer[ZB_DBG_MESSAGE_BUFFER_SIZE];
char gAuxBuffer[ZB_DBG_AUX_BUFFER_SIZE];

// The soft assertion's driver: looked up once, then remembered.
std::atomic<ZB_CaptureDriverLookup> gDriverLookup{nullptr};
std::atomic<bool> gDriverKnown{false};
std::atomic<ZB_CaptureTrigger> gDriverTrigger{nullptr};
std::atomic<ZB_ProblemReportHandler> gProblemReportHandler{nullptr};

// Installed by the layers above (see the setters); plain atomics, so they
// are ready before any start-up hook runs.
std::atomic<void (*)(void)> gTraceCloser{nullptr};
std::atomic<const ZB_StackDumpGuard*> gDumpGuard{nullptr};
std::atomic<void (*)(const char*)> gErrorRecorder{nullptr};
std::atomic<void (*)(void)> gDumpSections[ZB_DUMP_SECTION_COUNT] = {};

void createHandles() {
    auto* handles = new std::array<tessel::log::Logger, ZB_MODULE_COUNT>();
    for (ZB_MODULE_ID id = 0; id < ZB_MODULE_COUNT; ++id)
        (*handles)[id] = tessel::log::Logger(ZB_LOG_SUBSYSTEM, std::string("Stack.") + kModuleNames[id]);
    gHandles = handles;
    ZB_Log_RegisterStatusFormatter();
}

// Replaces the buffer's text with `prefix` and the format in double quotes.
void replaceWithFormatNote(ZB_VarString* vs, const char* prefix, const char* format) {
    vs->length = 0;
    ZB_VarString_PutStr(vs, prefix);
    ZB_VarString_PutStr(vs, " \"");
    ZB_VarString_PutStr(vs, format ? format : "(null)");
    ZB_VarString_PutChar(vs, '"');
}

} // namespace

const tessel::log::Logger& ZB_Log_GetModuleHandle(ZB_MODULE_ID module) {
    std::call_once(gHandlesOnce, createHandles);
    return (*gHandles)[module < ZB_MODULE_COUNT ? module : ZB_MODULE_UNKNOWN];
}

void ZB_Log_RegisterStatusFormatter(void) {
    // Runs outside the stack lock on any thread: the constant name table
    // only, never the shared short-text buffer.
    tessel::log::registerFormatter(ZB_LOG_STATUS_TYPE, [](const tessel::log::FormatterValue& v) -> std::string {
        uint64_t code = 0;
        if (const auto* u = std::get_if<uint64_t>(&v))
            code = *u;
        else if (const auto* i = std::get_if<int64_t>(&v))
            code = static_cast<uint64_t>(*i);
        else if (const auto* s = std::get_if<std::string>(&v))
            return *s;
        else
            return std::to_string(std::get<double>(v));
        if (code <= 0xFFFF) {
            if (const char* name = ZB_StatusName(static_cast<ZB_STATUS>(code))) return name;
        }
        return std::to_string(code);
    });
}

bool ZB_Dbg_IsEnabled(int, ZB_MODULE_ID) { return true; }

char* ZB_Dbg_MessageBuffer(void) { return gMessageBuffer; }

void ZB_Dbg_PrintMessage(const char* format, ...) {
    std::memset(gMessageBuffer, 0, sizeof(gMessageBuffer));
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, gMessageBuffer, sizeof(gMessageBuffer));
    va_list list;
    va_start(list, format);
    ZB_STATUS status = ZB_VarString_VPrintf(&vs, format, list);
    va_end(list);
    if (status != ZB_OK) replaceWithFormatNote(&vs, "Bad format string in debug output:", format);
    ZB_VarString_GetString(&vs);
}

void ZB_Printf(const char* format, ...) {
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, gMessageBuffer, sizeof(gMessageBuffer));
    va_list list;
    va_start(list, format);
    ZB_STATUS status = ZB_VarString_VPrintf(&vs, format, list);
    va_end(list);
    if (status != ZB_OK) {
        vs.length = 0;
        ZB_VarString_Printf(&vs, "Invalid parameter in debug output %!", unsigned(status));
        ZB_VarString_PutStr(&vs, " \"");
        ZB_VarString_PutStr(&vs, format ? format : "(null)");
        ZB_VarString_PutChar(&vs, '"');
    }
    ZB_Log_GetModuleHandle(ZB_MODULE_UNKNOWN).notice("%{public}s", ZB_VarString_GetString(&vs));
}

const char* ZB_Dbg_BdAddrText(const uint8_t* address) {
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, gAuxBuffer, sizeof(gAuxBuffer));
    ZB_VarString_Printf(&vs, "%:", address);
    return ZB_VarString_GetString(&vs);
}

const char* ZB_Dbg_BytesText(const uint8_t* data, uint32_t length) {
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, gAuxBuffer, sizeof(gAuxBuffer));
    if (ZB_VarString_Printf(&vs, "%@", data, length) != ZB_OK) vs.length = 0;
    return ZB_VarString_GetString(&vs);
}

ZB_STATUS ZB_Dbg_Init(void) {
    ZB_OS_InitHook(0);
    return ZB_OK;
}

void ZB_Log_WriteStatus(tessel::log::Level level, ZB_MODULE_ID module, ZB_STATUS status) {
    const tessel::log::Logger& handle = ZB_Log_GetModuleHandle(module);
    if (!handle.enabled(level)) return;
    // The status goes on the message's own line: a line end the message
    // closes with would put it mid-entry.
    size_t length = strnlen(gMessageBuffer, sizeof gMessageBuffer - 1);
    while (length > 0 && (gMessageBuffer[length - 1] == '\n' || gMessageBuffer[length - 1] == '\r'))
        gMessageBuffer[--length] = '\0';
    handle.log(level, "%{public}s (status=%{bluetooth:ZB_STATUS}u)", static_cast<const char*>(gMessageBuffer),
               static_cast<unsigned>(status));
}

void ZB_Log_WriteText(tessel::log::Level level, ZB_MODULE_ID module) {
    const tessel::log::Logger& handle = ZB_Log_GetModuleHandle(module);
    if (!handle.enabled(level)) return;
    handle.log(level, "%{public}s", static_cast<const char*>(gMessageBuffer));
}

// ---- Soft assertion and problem reports --------------------------------------------

void ZB_SoftAssert(void) {
    if (!gDriverKnown.load(std::memory_order_acquire)) {
        ZB_CaptureTrigger trigger = nullptr;
        const ZB_CaptureDriverLookup lookup = gDriverLookup.load();
        if (!lookup || !lookup(&trigger)) {
            ZB_Printf("BT driver not ready yet!, skipping");
            return;
        }
        gDriverTrigger.store(trigger);
        gDriverKnown.store(true, std::memory_order_release);
    }
    const ZB_CaptureTrigger trigger = gDriverTrigger.load();
    if (!trigger) return;
    ZB_STATUS status = trigger(0);
    if (status != ZB_OK && status != ZB_STATUS_NOT_IMPLEMENTED)
        ZB_Printf("Calling HciDriver_t::triggerCapture failed with status %!", unsigned(status));
}

void ZB_SoftAssert_ResetDriver(void) {
    gDriverKnown.store(false);
    gDriverTrigger.store(nullptr);
}

void ZB_SoftAssert_SetDriverLookup(ZB_CaptureDriverLookup lookup) { gDriverLookup.store(lookup); }

void ZB_ProblemReport_SetHandler(ZB_ProblemReportHandler handler) { gProblemReportHandler.store(handler); }

void ZB_ProblemReport_Request(uint32_t kind, uint32_t reason, uint32_t componentId, const char* componentName,
                              const char* componentVersion) {
    if (ZB_ProblemReportHandler handler = gProblemReportHandler.load())
        handler(kind, reason, componentId, componentName, componentVersion);
}

// ---- Assertions and diagnostics ------------------------------------------------------

void ZB_AssertFail(const char* file, int line, const char* expression) {
    ZB_StackDump(ZB_REASON_ASSERT_FAILURE);
    ZB_Printf("AssertFail %s:%d : %s\n", file ? file : "", line, expression ? expression : "");
    ZB_CaptureDiagnostics();
    fflush(nullptr);
    std::abort();
}

void ZB_CaptureDiagnostics(void) {
    if (void (*closeTrace)(void) = gTraceCloser.load()) closeTrace();
    ZB_SoftAssert();
}

void ZB_CaptureDiagnostics_SetTraceCloser(void (*closeTrace)(void)) { gTraceCloser.store(closeTrace); }

// ---- Stack dump -----------------------------------------------------------------------

void ZB_StackDump_AddSection(ZB_StackDumpSection section, void (*dump)(void)) {
    if (section < ZB_DUMP_SECTION_COUNT) gDumpSections[section].store(dump);
}

void ZB_StackDump_SetGuard(const ZB_StackDumpGuard* guard) { gDumpGuard.store(guard); }

void ZB_StackDump_SetErrorRecorder(void (*record)(const char* text)) { gErrorRecorder.store(record); }

void ZB_StackDump(ZB_STATUS reason) {
    if (!ZB_IsInternalBuild()) return;
    ZB_Printf("------------------------- Stack Dump reason: %s (%d) ------------------------------\n",
              ZB_StatusText(reason), int(reason));
    const ZB_StackDumpGuard* guard = gDumpGuard.load();
    if (!guard || !guard->isRunning()) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "Stack is not running");
        return;
    }
    bool tookLock = false;
    if (!guard->lockIsHeld()) tookLock = guard->lockAcquire() == 0;

    if (reason != ZB_HCI_EXPECTED_EVENT_TIMEOUT && reason != BT_VSC_STALL_ERROR && reason != BD_DEBUG_DUMP &&
        reason != 3702) {
        char text[100];
        ZB_FormatString(text, sizeof(text), "Fatal error detected, reason %! (0x%x)", unsigned(reason),
                        unsigned(reason));
        if (void (*record)(const char*) = gErrorRecorder.load()) record(text);
    }
    for (const auto& section : gDumpSections)
        if (void (*dump)(void) = section.load()) dump();

    if (tookLock) guard->lockRelease();
}
