// The device manager's writes to the controller: the static settings at
// bring-up, the scan enable behind discoverability and connectability, and
// the class of device. Each runs on the stack thread with the stack lock
// held; completions come from HCI's Command Complete handling.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

bool devmgrReady() { return ZB_InitFlags_IsSet(ZB_CONFIG_DEVMGR) != 0; }

// Write Scan Enable bits.
constexpr uint8_t kInquiryScan = 0x01;
constexpr uint8_t kPageScan = 0x02;

struct ControllerState {
    // The static settings write in progress.
    bool writing;
    uint8_t step;
    ZB_STATUS lastIgnored; // the last HCI error passed over, the write's result
    ZB_DEVMGR_STATIC_SETTINGS_CB completion;
    ZB_DEVMGR_STATIC_SETTINGS settings;
    // What the controller was last told.
    uint8_t scanEnable;
    uint8_t pendingScanEnable;
    ZB_DEVMGR_STATUS_CB discoverabilityDone;
    ZB_DEVMGR_STATE_CB connectabilityDone;
    uint32_t classOfDevice;
};

ControllerState g_state = {};

// ---- Static settings: the default link policy, then each field in order ----
// Every one of them is a setting the controller may lack or refuse: a
// command it does not list is passed over, an HCI error is logged and
// passed over (the last one is the write's result); only a failure of the
// stack itself ends the write.

struct StaticStep {
    const char* command;      // for the log line of a command the controller lacks
    const char* completion;   // the completion's name, for orphaned answers and failures
    const char* ignoredError; // the log line of a passed-over HCI error
    const char* send;         // the log line of a send that failed
};

constexpr StaticStep kStaticSteps[] = {
    {"Write Default Link Policy Settings", "writeDefaultLinkPolicyCb", "Write_Default_Link_Policy, ignoring error",
     "ZB_HCICMD_WriteDefaultLinkPolicySettings"},
    {"Write Connection Accept Timeout", "writeConnectionAcceptTimeoutCb", "Write_Cnct_Accept_Timeout, ignoring error",
     "ZB_HCICMD_WriteConnectionAcceptTimeout"},
    {"Write Page Timeout", "writePageTimeoutCb", "Write_Page_Timeout, ignoring error", "ZB_HCICMD_WritePageTimeout"},
    {"Write Page Scan Activity", "writePageScanActivityCb", "Write_PageScan_Activity, ignoring error",
     "ZB_HCICMD_WritePageScanActivity"},
    {"Write Inquiry Scan Activity", "writeInquiryScanActivityCb", "Write_InquiryScan_Activity, ignoring error",
     "ZB_HCICMD_WriteInquiryScanActivity"},
    {"Write Voice Setting", "writeVoiceSettingCb", "Write_Voice_Setting, ignoring error",
     "ZB_HCICMD_WriteVoiceSetting"},
    {"Write Inquiry Scan Type", "writeInquiryScanTypeCb", "Write_Inquiry_Scan_Type, ignoring error",
     "ZB_HCICMD_WriteInquiryScanType"},
    {"Write Inquiry Mode", "writeInquiryModeCb", "Write_Inquiry_Mode, ignoring error", "ZB_HCICMD_WriteInquiryMode"},
    {"Write Page Scan Type", "writePageScanTypeCb", "Write_Page_Scan_Type, ignoring error",
     "ZB_HCICMD_WritePageScanType"},
};
constexpr uint8_t kStaticStepCount = uint8_t(sizeof kStaticSteps / sizeof kStaticSteps[0]);

bool isHciError(ZB_STATUS status) { return status >= 701 && status <= 769; }

void staticStepDone(ZB_STATUS status);

ZB_STATUS sendStaticStep(uint8_t step) {
    const ZB_DEVMGR_STATIC_SETTINGS& s = g_state.settings;
    ZB_HCI_Callback cb = ZB_HCI_CB(staticStepDone);
    switch (step) {
    case 0: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, cb, uint32_t(s.defaultLinkPolicy));
    case 1: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO, cb, uint32_t(s.connectionAcceptTimeout));
    case 2: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT, cb, uint32_t(s.pageTimeout));
    case 3:
        return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT, cb, uint32_t(s.pageScanInterval),
                                  uint32_t(s.pageScanWindow));
    case 4:
        return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT, cb, uint32_t(s.inquiryScanInterval),
                                  uint32_t(s.inquiryScanWindow));
    case 5: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_VOICE_SETTING, cb, uint32_t(s.voiceSetting));
    case 6: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE, cb, uint32_t(s.inquiryScanType));
    case 7: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE, cb, uint32_t(s.inquiryMode));
    default: return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE, cb, uint32_t(s.pageScanType));
    }
}

void logMissing(uint8_t step) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "%s not supported by the controller, skipped",
                kStaticSteps[step].command);
}

void finishStatic(ZB_STATUS status) {
    ZB_DEVMGR_STATIC_SETTINGS_CB completion = g_state.completion;
    ZB_DEVMGR_STATIC_SETTINGS settings = g_state.settings;
    g_state.writing = false;
    g_state.completion = nullptr;
    completion(status, &settings);
}

// Sends the steps after the current one until one is on its way; those the
// controller does not list are passed over at once.
void nextStaticStep() {
    while (++g_state.step < kStaticStepCount) {
        const ZB_STATUS sent = sendStaticStep(g_state.step);
        if (sent == ZB_OK) return;
        if (sent != ZB_HCI_UNSUPPORTED_COMMAND) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, sent, kStaticSteps[g_state.step].send);
            finishStatic(sent);
            return;
        }
        logMissing(g_state.step);
    }
    finishStatic(g_state.lastIgnored);
}

void staticStepDone(ZB_STATUS status) {
    const StaticStep& step = kStaticSteps[g_state.step < kStaticStepCount ? g_state.step : 0];
    if (!g_state.writing) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, ZB_STATUS(0xffff), "%s - orphan callback", step.completion);
        return;
    }
    if (status == ZB_HCI_UNSUPPORTED_COMMAND) {
        logMissing(g_state.step);
    } else if (isHciError(status)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, step.ignoredError);
        g_state.lastIgnored = status;
    } else if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, step.completion);
        finishStatic(status);
        return;
    }
    nextStaticStep();
}

// The first step's refusal for a command the controller lacks reaches its
// completion from the dispatcher, after ZB_DEVMGR_WriteStaticSettings has
// returned, as an answer would.
void firstStepMissing(ZB_DispatchArg*) { staticStepDone(ZB_HCI_UNSUPPORTED_COMMAND); }

// ---- Scan enable ----

void scanEnableDone(ZB_STATUS status) {
    if (status == ZB_OK) g_state.scanEnable = g_state.pendingScanEnable;
    ZB_DEVMGR_STATUS_CB discoverability = g_state.discoverabilityDone;
    ZB_DEVMGR_STATE_CB connectability = g_state.connectabilityDone;
    g_state.discoverabilityDone = nullptr;
    g_state.connectabilityDone = nullptr;
    if (discoverability) discoverability(status);
    if (connectability) connectability(status, (g_state.scanEnable & kPageScan) ? 1 : 0);
}

ZB_STATUS writeScanEnable(uint8_t value) {
    if (g_state.discoverabilityDone || g_state.connectabilityDone) return ZB_BUSY_FAIL;
    g_state.pendingScanEnable = value;
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(scanEnableDone), uint32_t(value));
}

void classWritten(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "Write Class Of Device failed");
}

} // namespace

ZB_STATUS ZB_DEVMGR_GetCachedLocalBdAddr(uint8_t address[6]) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    if (!devmgrReady() || info == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    std::memcpy(address, info->localAddr, 6);
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_WriteStaticSettings(ZB_DEVMGR_STATIC_SETTINGS_CB completion,
                                        const ZB_DEVMGR_STATIC_SETTINGS* settings) {
    if (completion == nullptr || settings == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!devmgrReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (g_state.writing) return ZB_DEVMGR_BUSY;
    g_state.writing = true;
    g_state.step = 0;
    g_state.lastIgnored = ZB_OK;
    g_state.completion = completion;
    g_state.settings = *settings;
    ZB_STATUS sent = sendStaticStep(0);
    if (sent == ZB_HCI_UNSUPPORTED_COMMAND) sent = ZB_Dispatch_RegisterFunc(firstStepMissing, nullptr, nullptr);
    if (sent != ZB_OK) {
        // Nothing went out: the caller hears the refusal, not the completion.
        g_state.writing = false;
        g_state.completion = nullptr;
        return sent;
    }
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_SetDiscoverability(ZB_DEVMGR_STATUS_CB completion, uint8_t mode) {
    if (mode != 0 && mode != 2) return ZB_STATUS_INVALID_PARAMETERS;
    if (!devmgrReady()) return ZB_STATUS_NOT_INITIALIZED;
    uint8_t value = mode == 2 ? uint8_t(g_state.scanEnable | kInquiryScan) : uint8_t(g_state.scanEnable & ~kInquiryScan);
    ZB_STATUS status = writeScanEnable(value);
    if (status == ZB_OK) g_state.discoverabilityDone = completion;
    return status;
}

ZB_STATUS ZB_DEVMGR_SetConnectability(ZB_DEVMGR_STATE_CB completion, uint8_t on) {
    if (!devmgrReady()) return ZB_STATUS_NOT_INITIALIZED;
    uint8_t value = on ? uint8_t(g_state.scanEnable | kPageScan) : uint8_t(g_state.scanEnable & ~kPageScan);
    ZB_STATUS status = writeScanEnable(value);
    if (status == ZB_OK) g_state.connectabilityDone = completion;
    return status;
}

ZB_STATUS ZB_DEVMGR_SetClassOfDevice(uint8_t major, uint8_t minor) {
    if (!devmgrReady()) return ZB_STATUS_NOT_INITIALIZED;
    // Major class in bits 8 to 12, minor in bits 2 to 7; the service bits stay.
    uint32_t cod = g_state.classOfDevice & ~uint32_t(0x1FFC);
    cod |= uint32_t(major & 0x1F) << 8;
    cod |= uint32_t(minor & 0x3F) << 2;
    ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE, ZB_HCI_CB(classWritten), cod);
    if (status == ZB_OK) g_state.classOfDevice = cod;
    return status;
}

void ZB_DEVMGR_ResetControllerState(void) { g_state = {}; }
