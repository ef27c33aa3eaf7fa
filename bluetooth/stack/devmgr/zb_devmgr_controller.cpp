// The device manager's side of the local controller's classic settings:
// the static settings chain at bring-up; the Scan Enable register, shared
// by discoverability (inquiry scan) and connectability (page scan) through a
// cache that is read once and merged with what this layer wrote; the
// Current IAC LAPs of general and limited discoverability with the limited
// period's end; and the local class of device with reference-counted
// service class bits. Each runs on the stack thread with the stack lock
// held; completions come from HCI's Command Complete handling.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Write Scan Enable bits.
constexpr uint8_t kInquiryScan = 0x01;
constexpr uint8_t kPageScan = 0x02;
constexpr uint8_t kCacheKnown = 0;
constexpr uint8_t kCacheReading = 1;
constexpr uint8_t kCacheUnknown = 255;
// Write states of discoverability and connectability.
constexpr uint8_t kIdle = 0;
constexpr uint8_t kInProgress = 1;
constexpr uint8_t kDone = 2;
constexpr uint8_t kAwaitDisco = 0x01;
constexpr uint8_t kAwaitConn = 0x02;
// Discoverability modes.
constexpr uint32_t kNotDiscoverable = 0;
constexpr uint32_t kLimited = 1;
constexpr uint32_t kGeneral = 2;
constexpr uint16_t kLimitedTimeout = 600; // 60 s
constexpr uint32_t kGiac = 0x9E8B33;
constexpr uint32_t kLiac = 0x9E8B00;
constexpr uint32_t kLimitedBit = 0x2000;
constexpr uint16_t kDefaultVoiceSetting = 0x0060;

#define DEVMGR_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, __VA_ARGS__)

struct ControllerState {
    // The static settings write in progress.
    bool writing;
    uint8_t step;
    ZB_STATUS lastIgnored; // the last HCI error passed over, the write's result
    ZB_DEVMGR_STATIC_SETTINGS_CB completion;
    const ZB_DEVMGR_STATIC_SETTINGS* settings;
    // Discoverability.
    uint8_t discoState;
    ZB_DEVMGR_STATUS_CB discoDone;
    uint32_t discoMode;
    uint16_t limitedTimeout;
    ZB_DEVMGR_STATUS_CB limitedEnd;
    ZB_DispatchHandle limitedTimer;
    // Connectability.
    uint8_t connState;
    ZB_DEVMGR_STATE_CB connDone;
    uint8_t connValue;
    uint8_t connRefs;
    // Scan Enable cache.
    uint8_t cache;
    uint8_t writtenMask;
    uint8_t reads;
    uint8_t writes;
    // Class of device and its service class references (bits 16 to 23).
    uint32_t classOfDevice;
    uint8_t serviceRefs[8];
    uint8_t codState;
    uint16_t voiceSetting;
};

ControllerState g_state = {};
// Not reset with the rest: the next read takes every bit from the
// controller while the mask of written bits is 0.
uint8_t g_desired = 0;
uint8_t g_awaiting = 0;

bool isHciError(ZB_STATUS status) { return status >= 701 && status <= 769; }

void devmgrCommandCompleteCallback(ZB_STATUS status) {
    if (status != ZB_OK) DEVMGR_ERROR(status, "devmgrCommandCompleteCallback");
}
void devmgrConnectableCompleteCallback(ZB_STATUS status, uint8_t) { devmgrCommandCompleteCallback(status); }

// ---- Class of device ----

ZB_STATUS writeClassOfDevice();

void devmgrWriteClassOfDeviceCB(ZB_STATUS status) {
    if (status != ZB_OK) DEVMGR_ERROR(status, "devmgrWriteClassOfDeviceCB failed");
    const bool again = g_state.codState == 2;
    g_state.codState = 0;
    if (again) writeClassOfDevice();
}

ZB_STATUS writeClassOfDevice() {
    if (g_state.codState != 0) {
        g_state.codState = 2;
        return ZB_OK;
    }
    g_state.codState = 1;
    const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE, ZB_HCI_CB(devmgrWriteClassOfDeviceCB),
                                                uint32_t(g_state.classOfDevice & 0xFFFFFF));
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_HCICMD_WriteClassofDevice failed");
        g_state.codState = 0;
    }
    return status;
}

// ---- Static settings: the default link policy, then each field in order ----
// Every one of them is a setting the controller may lack or refuse: a
// command it does not list is passed over, an HCI error is logged and
// passed over (the last one is the write's result); only a failure of the
// stack itself ends the write.

struct StaticStep {
    uint32_t commandId;
    const char* completion;   // the completion's name, for orphaned answers and failures
    const char* ignoredError; // the log line of a passed-over HCI error
    const char* send;         // the log line of a send that failed
    const char* command;      // for the log line of a command the controller lacks
};

constexpr StaticStep kStaticSteps[] = {
    {ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, "writeDefaultLinkPolicyCb", "Write_Default_Link_Policy, ignoring error",
     "ZB_HCICMD_WriteDefaultLinkPolicySettings", "Write Default Link Policy Settings"},
    {ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO, "writeConnectionAcceptTimeoutCb", "Write_Cnct_Accept_Timeout, ignoring error",
     "ZB_HCICMD_WriteConnectionAcceptTimeout", "Write Connection Accept Timeout"},
    {ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT, "writePageTimeoutCb", "Write_Page_Timeout, ignoring error",
     "ZB_HCICMD_WritePageTimeout", "Write Page Timeout"},
    {ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT, "writePageScanActivityCb", "Write_PageScan_Activity, ignoring error",
     "ZB_HCICMD_WritePageScanActivity", "Write Page Scan Activity"},
    {ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT, "writeInquiryScanActivityCb", "Write_InquiryScan_Activity, ignoring error",
     "ZB_HCICMD_WriteInquiryScanActivity", "Write Inquiry Scan Activity"},
    {ZB_HCI_CMD_ID_WRITE_VOICE_SETTING, "writeVoiceSettingCb", "Write_Voice_Setting, ignoring error",
     "ZB_HCICMD_WriteVoiceSetting", "Write Voice Setting"},
    {ZB_HCI_CMD_ID_WRITE_NUM_BC_RETRANS, "writeNumBroadcastRetransmissionsCb",
     "Write_Num_Broadcast_Retransmissions, ignoring error", "ZB_HCICMD_WriteNumBroadcastRetransmissions",
     "Write Num Broadcast Retransmissions"},
    {ZB_HCI_CMD_ID_WRITE_HOLD_MODE_ACT, "writeHoldModeActivityCb", "Write_Hold_Mode_Activity, ignoring error",
     "ZB_HCICMD_WriteHoldModeActivity", "Write Hold Mode Activity"},
    {ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA, "writeSCOFlowControlEnableCb",
     "Write_Sco_Flow_Control_Enable failed, ignoring error", "ZB_HCICMD_WriteSCOFlowControlEnable",
     "Write Synchronous Flow Control Enable"},
    {ZB_HCI_CMD_ID_WRITE_PAGESCAN_PRD_MODE, "writePageScanPeriodModeCb", "Write_Page_Scan_Period_Mode, ignoring error",
     "ZB_HCICMD_WritePageScanPeriodMode", "Write Page Scan Period Mode"},
    {ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE, "writeInquiryScanTypeCb", "Write_Inquiry_Scan_Type, ignoring error",
     "ZB_HCICMD_WriteInquiryScanType", "Write Inquiry Scan Type"},
    {ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE, "writeInquiryModeCb", "Write_Inquiry_Mode, ignoring error",
     "ZB_HCICMD_WriteInquiryMode", "Write Inquiry Mode"},
    {ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE, "writePageScanTypeCb", "Write_Page_Scan_Type, ignoring error",
     "ZB_HCICMD_WritePageScanType", "Write Page Scan Type"},
    {ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE, "writeAfhChannelAssessmentModeCb",
     "Write_AFH_Channel_Assessment_Mode, ignoring error", "ZB_HCICMD_WriteAfhChannelAssessmentMode",
     "Write AFH Channel Assessment Mode"},
};
constexpr uint8_t kStaticStepCount = uint8_t(sizeof kStaticSteps / sizeof kStaticSteps[0]);
constexpr uint8_t kVoiceStep = 5;
constexpr uint8_t kScoFlowStep = 8;

void staticStepDone(ZB_STATUS status);

ZB_STATUS sendStaticStep(uint8_t step) {
    const ZB_DEVMGR_STATIC_SETTINGS& s = *g_state.settings;
    const ZB_HCI_Callback cb = ZB_HCI_CB(staticStepDone);
    const uint32_t id = kStaticSteps[step].commandId;
    switch (step) {
    case 0: return ZB_HCI_SendCommand(id, cb, uint32_t((ZB_DEVMGR_Config().defaultLinkPolicy & 0x0006) | 0x0001));
    case 1: return ZB_HCI_SendCommand(id, cb, uint32_t(s.connectionAcceptTimeout));
    case 2: return ZB_HCI_SendCommand(id, cb, uint32_t(s.pageTimeout));
    case 3: return ZB_HCI_SendCommand(id, cb, uint32_t(s.pageScanInterval), uint32_t(s.pageScanWindow));
    case 4: return ZB_HCI_SendCommand(id, cb, uint32_t(s.inquiryScanInterval), uint32_t(s.inquiryScanWindow));
    case 5: return ZB_HCI_SendCommand(id, cb, uint32_t(s.voiceSetting));
    case 6: return ZB_HCI_SendCommand(id, cb, uint32_t(s.broadcastRetransmissions));
    case 7: return ZB_HCI_SendCommand(id, cb, uint32_t(s.holdModeActivity));
    case 8: return ZB_HCI_SendCommand(id, cb, uint32_t(s.scoFlowControlEnable));
    case 9: return ZB_HCI_SendCommand(id, cb, uint32_t(s.pageScanPeriodMode));
    case 10: return ZB_HCI_SendCommand(id, cb, uint32_t(s.inquiryScanType));
    case 11: return ZB_HCI_SendCommand(id, cb, uint32_t(s.inquiryMode));
    case 12: return ZB_HCI_SendCommand(id, cb, uint32_t(s.pageScanType));
    default: return ZB_HCI_SendCommand(id, cb, uint32_t(s.afhChannelAssessmentMode));
    }
}

void logMissing(uint8_t step) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "%s not supported by the controller, skipped",
                kStaticSteps[step].command);
}

void finishStatic(ZB_STATUS status) {
    ZB_DEVMGR_STATIC_SETTINGS_CB completion = g_state.completion;
    const ZB_DEVMGR_STATIC_SETTINGS* settings = g_state.settings;
    g_state.writing = false;
    g_state.completion = nullptr;
    completion(status, settings);
}

// Sends the steps after the current one until one is on its way; those the
// controller does not list are passed over at once.
void nextStaticStep() {
    while (++g_state.step < kStaticStepCount) {
        const ZB_STATUS sent = sendStaticStep(g_state.step);
        if (sent == ZB_OK) return;
        if (sent != ZB_HCI_UNSUPPORTED_COMMAND) {
            DEVMGR_ERROR(sent, "%s", kStaticSteps[g_state.step].send);
            finishStatic(sent);
            return;
        }
        logMissing(g_state.step);
    }
    finishStatic(g_state.lastIgnored);
}

void staticStepDone(ZB_STATUS status) {
    const uint8_t index = g_state.step < kStaticStepCount ? g_state.step : 0;
    const StaticStep& step = kStaticSteps[index];
    if (!g_state.writing) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "%s - orphan callback", step.completion);
        return;
    }
    if (status == ZB_HCI_UNSUPPORTED_COMMAND) {
        logMissing(index);
    } else if (index == kScoFlowStep && status != ZB_OK) {
        // Synchronous flow control is optional: never the write's result.
        DEVMGR_ERROR(status, "%s", step.ignoredError);
    } else if (isHciError(status)) {
        DEVMGR_ERROR(status, "%s", step.ignoredError);
        g_state.lastIgnored = status;
    } else if (status != ZB_OK) {
        DEVMGR_ERROR(status, "%s", step.completion);
        finishStatic(status);
        return;
    }
    if (index == kVoiceStep) g_state.voiceSetting = g_state.settings->voiceSetting;
    nextStaticStep();
}

// The first step's refusal for a command the controller lacks reaches its
// completion from the dispatcher, after ZB_DEVMGR_WriteStaticSettings has
// returned, as an answer would.
void firstStepMissing(ZB_DispatchArg*) { staticStepDone(ZB_HCI_UNSUPPORTED_COMMAND); }

// ---- Scan Enable ----

void readScanEnableCb(ZB_STATUS status, uint8_t value);
void writeScanEnableCb(ZB_STATUS status);

bool anyWrite() { return g_state.writing || g_state.discoState != kIdle || g_state.connState != kIdle; }

ZB_STATUS sendWriteScanEnable(uint8_t value) {
    const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(writeScanEnableCb),
                                                uint32_t(value));
    if (status == ZB_OK) ++g_state.writes;
    return status;
}

// Sets the owned bits as wanted and reads or writes the register; the
// caller marks what waits on the result. *wrote tells a Write Scan Enable
// failure from a Read Scan Enable one.
ZB_STATUS changeScanEnable(uint8_t bit, bool on, bool* wrote) {
    g_desired = on ? uint8_t(g_desired | bit) : uint8_t(g_desired & ~bit);
    g_state.writtenMask |= bit;
    *wrote = false;
    if (g_state.cache == kCacheReading) return ZB_OK;
    if (g_state.cache == kCacheUnknown) {
        const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_HCI_CB(readScanEnableCb));
        if (status == ZB_OK) {
            ++g_state.reads;
            g_state.cache = kCacheReading;
        }
        return status;
    }
    *wrote = true;
    return sendWriteScanEnable(g_desired);
}

void completeConnectability(ZB_STATUS status) {
    g_awaiting &= uint8_t(~kAwaitConn);
    g_state.connState = kIdle;
    ZB_DEVMGR_STATE_CB done = g_state.connDone;
    g_state.connDone = nullptr;
    if (done) done(status, g_state.connValue);
}

void completeDiscoverability(ZB_STATUS status) {
    g_awaiting &= uint8_t(~kAwaitDisco);
    g_state.discoState = kIdle;
    ZB_DEVMGR_STATUS_CB done = g_state.discoDone;
    g_state.discoDone = nullptr;
    if (done) done(status);
}

void readScanEnableCb(ZB_STATUS status, uint8_t value) {
    if (!anyWrite() || g_state.reads == 0) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "readScanEnableCb - orphan callback");
        return;
    }
    if (--g_state.reads != 0) return;
    if (status == ZB_OK) {
        const uint8_t merged = uint8_t((value & ~g_state.writtenMask) | (g_desired & g_state.writtenMask));
        g_desired = merged;
        g_state.cache = kCacheKnown;
        if (merged == value) {
            if (g_state.discoState == kInProgress) g_state.discoState = kDone;
            if (g_state.connState == kInProgress) g_state.connState = kDone;
        } else {
            if (g_state.discoState == kIdle && g_state.connState == kIdle)
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR,
                            "readScanEnableCb - LC settings don't match last write (%2x != %2x)\n", unsigned(merged),
                            unsigned(value));
            const ZB_STATUS sent = sendWriteScanEnable(merged);
            if (sent != ZB_OK) {
                if (g_state.connState == kInProgress) completeConnectability(sent);
                if (g_state.discoState == kInProgress) completeDiscoverability(sent);
            }
        }
    } else {
        if (g_state.cache == kCacheReading) g_state.cache = kCacheUnknown;
        if (g_state.connState == kInProgress) g_state.connState = kDone;
        if (g_state.discoState == kInProgress) g_state.discoState = kDone;
    }
    if (g_state.connState == kDone) completeConnectability(status);
    if (g_state.discoState == kDone) completeDiscoverability(status);
}

void writeScanEnableCb(ZB_STATUS status) {
    if (!anyWrite() || g_state.writes == 0) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "writeScanEnableCb - orphan callback");
        return;
    }
    if (--g_state.writes != 0) return;
    const uint8_t connStateAtEntry = g_state.connState;
    if (g_state.discoState == kInProgress && (g_awaiting & kAwaitDisco)) {
        g_awaiting &= uint8_t(~kAwaitDisco);
        ZB_STATUS result = status;
        if (status == ZB_OK) {
            const uint32_t before = g_state.classOfDevice;
            if (g_state.discoMode == kLimited) {
                g_state.classOfDevice |= kLimitedBit;
            } else if (g_state.discoMode == kNotDiscoverable || g_state.discoMode == kGeneral) {
                g_state.classOfDevice &= ~kLimitedBit;
            } else {
                ZB_SoftAssert();
                DEVMGR_ERROR(ZB_STATUS_NONE, "invalid discoSettingContext %d", int(g_state.discoMode));
                result = ZB_STATUS_INTERNAL_ERROR;
            }
            if (result == ZB_OK && g_state.classOfDevice != before) result = writeClassOfDevice();
        }
        completeDiscoverability(result);
    }
    if (connStateAtEntry == kInProgress && g_state.connState == kInProgress && (g_awaiting & kAwaitConn))
        completeConnectability(status);
}

// ---- Discoverability ----

void discoLimitedEnd(ZB_STATUS) {
    const ZB_STATUS status = ZB_DEVMGR_WriteDiscoverability(nullptr, kGeneral);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_DEVMGR_WriteDiscoverability");
}

void discoLimitedTimeoutCb(ZB_DispatchArg*) {
    g_state.limitedTimer = 0;
    if (g_state.discoState != kIdle) {
        ZB_SoftAssert();
        DEVMGR_ERROR(ZB_STATUS_NONE, "discoLimitedTimeoutCb, !discoWriteSettingsState");
        return;
    }
    g_desired &= uint8_t(~kInquiryScan);
    if (g_state.cache != kCacheReading) {
        const ZB_STATUS sent = sendWriteScanEnable(g_desired);
        if (sent != ZB_OK) {
            DEVMGR_ERROR(sent, "ZB_HCICMD_WriteScanEnable");
            return;
        }
    }
    g_state.discoState = kInProgress;
    g_state.discoMode = kNotDiscoverable;
    g_state.discoDone = g_state.limitedEnd;
    g_awaiting |= kAwaitDisco;
}

void wrdiscWriteIacLapCb(ZB_STATUS status) {
    if (g_state.discoState != kInProgress) {
        DEVMGR_ERROR(status, "wrdiscWriteIacLapCb - orphan callback");
        return;
    }
    if (status != ZB_OK) {
        completeDiscoverability(status);
        return;
    }
    bool wrote = false;
    const ZB_STATUS changed = changeScanEnable(kInquiryScan, g_state.discoMode != kNotDiscoverable, &wrote);
    if (changed != ZB_OK) {
        if (wrote) DEVMGR_ERROR(changed, "ZB_HCICMD_WriteScanEnable");
        completeDiscoverability(changed);
        return;
    }
    g_awaiting |= kAwaitDisco;
    if (g_state.discoMode == kLimited) {
        const ZB_STATUS registered =
            ZB_Dispatch_RegisterTimedFunc(discoLimitedTimeoutCb, nullptr, g_state.limitedTimeout, &g_state.limitedTimer);
        if (registered != ZB_OK) {
            DEVMGR_ERROR(registered, "ZB_Dispatch_RegisterTimedFunc");
            completeDiscoverability(registered);
        }
    }
}

// ---- Connectability ----

struct FakeConnectable {
    ZB_DEVMGR_STATE_CB completion;
    uint8_t value;
};

void fakeConnectableCb(ZB_DispatchArg* arg) {
    FakeConnectable f;
    std::memcpy(&f, arg->data, sizeof f);
    if (f.completion) f.completion(ZB_OK, f.value);
}

ZB_STATUS deferConnectable(ZB_DEVMGR_STATE_CB completion, uint8_t value) {
    FakeConnectable f = {completion, value};
    const ZB_DispatchArg arg = {int16_t(sizeof f), &f};
    const ZB_STATUS status = ZB_Dispatch_RegisterFunc(fakeConnectableCb, &arg, nullptr);
    if (status != ZB_OK) DEVMGR_ERROR(status, "could not dispatch the fake connectable callback");
    return status;
}

} // namespace

// ---- Static settings ---------------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_WriteStaticSettings(ZB_DEVMGR_STATIC_SETTINGS_CB completion,
                                        const ZB_DEVMGR_STATIC_SETTINGS* settings) {
    if (completion == nullptr || settings == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (anyWrite()) return ZB_DEVMGR_PARAM_IO_ACTIVE;
    g_state.writing = true;
    g_state.step = 0;
    g_state.lastIgnored = ZB_OK;
    g_state.completion = completion;
    g_state.settings = settings;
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

// ---- Discoverability and connectability --------------------------------------------------------

ZB_STATUS ZB_DEVMGR_WriteDiscoverability(ZB_DEVMGR_STATUS_CB completion, uint8_t mode) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (g_state.discoState != kIdle || g_state.writing) return ZB_DEVMGR_PARAM_IO_ACTIVE;
    if (mode != kNotDiscoverable && mode != kLimited && mode != kGeneral) return ZB_STATUS_INVALID_PARAMETERS;
    if (mode == kLimited) {
        g_state.limitedTimeout = kLimitedTimeout;
        g_state.limitedEnd = discoLimitedEnd;
    }
    const uint32_t laps[2] = {kGiac, kLiac};
    const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_CURRENT_IAC_LAP, ZB_HCI_CB(wrdiscWriteIacLapCb),
                                                unsigned(mode == kLimited ? 2 : 1), laps);
    if (status != ZB_OK) return status;
    g_state.discoState = kInProgress;
    g_state.discoDone = completion != nullptr ? completion : devmgrCommandCompleteCallback;
    g_state.discoMode = mode;
    if (g_state.limitedTimer != 0 && ZB_Dispatch_IsFuncRegistered(g_state.limitedTimer)) {
        const ZB_STATUS cancelled = ZB_Dispatch_CancelFunc(g_state.limitedTimer);
        if (cancelled != ZB_OK) DEVMGR_ERROR(cancelled, "ZB_Dispatch_CancelFunc");
    }
    g_state.limitedTimer = 0;
    return ZB_OK;
}

ZB_STATUS _ZB_DEVMGR_SetLocalDeviceConnectability(ZB_DEVMGR_STATE_CB completion, uint8_t connectable) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (g_state.writing || g_state.connState != kIdle) return ZB_DEVMGR_PARAM_IO_ACTIVE;
    bool wrote = false;
    const ZB_STATUS status = changeScanEnable(kPageScan, connectable != 0, &wrote);
    if (status != ZB_OK) {
        if (wrote) DEVMGR_ERROR(status, "ZB_HCICMD_WriteScanEnable");
        return status;
    }
    g_state.connState = kInProgress;
    g_state.connValue = connectable != 0 ? 1 : 0;
    g_state.connDone = completion != nullptr ? completion : devmgrConnectableCompleteCallback;
    g_awaiting |= kAwaitConn;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_SetLocalDeviceConnectability(ZB_DEVMGR_STATE_CB completion, uint8_t connectable) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    uint8_t& refs = g_state.connRefs;
    if (connectable) {
        if (refs == 0) {
            const ZB_STATUS status = _ZB_DEVMGR_SetLocalDeviceConnectability(completion, 1);
            if (status != ZB_OK) {
                DEVMGR_ERROR(status, "_ZB_DEVMGR_SetLocalDeviceConnectability");
                return status;
            }
            refs = 1;
            return ZB_OK;
        }
        if (refs < 255) ++refs;
        return deferConnectable(completion, 1);
    }
    if (refs == 1) {
        const ZB_STATUS status = _ZB_DEVMGR_SetLocalDeviceConnectability(completion, 0);
        if (status != ZB_OK) {
            DEVMGR_ERROR(status, "_ZB_DEVMGR_SetLocalDeviceConnectability");
            return status;
        }
        refs = 0;
        return ZB_OK;
    }
    if (refs > 1) --refs;
    else ZB_SoftAssert(); // released more often than asked for
    return deferConnectable(completion, 0);
}

// ---- Class of device -----------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_SetDeviceClass(uint16_t major, uint8_t minor) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    g_state.classOfDevice = (g_state.classOfDevice & 0xFFE000) | (major & 0x1F00u) | (minor & 0x00FCu);
    return writeClassOfDevice();
}

namespace {

// Adds (+1) or removes (-1) a reference to every service class bit given.
ZB_STATUS changeServiceClass(uint32_t bits, int delta) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if ((bits & ~0xFF0000u) != 0) return ZB_STATUS_INVALID_PARAMETERS;
    const uint32_t before = g_state.classOfDevice;
    ZB_STATUS status = ZB_OK;
    for (unsigned bit = 16; bit < 24 && status == ZB_OK; ++bit) {
        if (!(bits & (1u << bit))) continue;
        uint8_t& refs = g_state.serviceRefs[bit - 16];
        if (delta > 0) {
            if (refs == 255) status = ZB_STATUS_NO_RESOURCES;
            else if (refs++ == 0) g_state.classOfDevice |= 1u << bit;
        } else {
            if (refs == 0) status = ZB_STATUS_NOT_REGISTERED;
            else if (--refs == 0) g_state.classOfDevice &= ~(1u << bit);
        }
    }
    if (status != ZB_OK) return status;
    return g_state.classOfDevice != before ? writeClassOfDevice() : ZB_OK;
}

} // namespace

ZB_STATUS ZB_DEVMGR_AddServiceClass(uint32_t bits) { return changeServiceClass(bits, 1); }
ZB_STATUS ZB_DEVMGR_RemoveServiceClass(uint32_t bits) { return changeServiceClass(bits, -1); }

uint32_t ZB_DEVMGR_GetLocalClassOfDevice(void) { return g_state.classOfDevice; }

ZB_STATUS ZB_DEVMGR_Unsupported(void) { return ZB_STATUS_NOT_IMPLEMENTED; }

// ---- Voice setting and interlaced scan types --------------------------------------------------

uint16_t ZB_DEVMGR_GetVoiceSetting(void) { return g_state.voiceSetting; }

namespace {

void writeInqScanInterlaceTypeCb(ZB_STATUS status) {
    if (status != ZB_OK) DEVMGR_ERROR(status, "writeInqScanInterlaceTypeCb");
}
void writePageScanInterlaceTypeCb(ZB_STATUS status) {
    if (status != ZB_OK) DEVMGR_ERROR(status, "writePageScanInterlaceTypeCb");
}

ZB_STATUS writeScanType(uint32_t commandId, void (*done)(ZB_STATUS), uint8_t standardOnly, uint8_t chosen,
                        const char* sendName) {
    if (g_state.settings == nullptr) return ZB_STATUS_INVALID_STATE;
    const ZB_STATUS status = ZB_HCI_SendCommand(commandId, ZB_HCI_CB(done), uint32_t((standardOnly & 1) ? 0 : chosen));
    if (status == ZB_HCI_UNSUPPORTED_COMMAND) {
        done(status);
    } else if (status != ZB_OK) {
        DEVMGR_ERROR(status, "%s", sendName);
    }
    return status;
}

} // namespace

ZB_STATUS ZB_DEVMGR_WriteInquiryScanType(uint8_t standardOnly) {
    return writeScanType(ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE, writeInqScanInterlaceTypeCb, standardOnly,
                         g_state.settings ? g_state.settings->inquiryScanType : 0, "ZB_HCICMD_WriteInquiryScanType");
}

ZB_STATUS ZB_DEVMGR_WritePageScanType(uint8_t standardOnly) {
    return writeScanType(ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE, writePageScanInterlaceTypeCb, standardOnly,
                         g_state.settings ? g_state.settings->pageScanType : 0, "ZB_HCICMD_WritePageScanType");
}

// ---- Local controller -------------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_GetCachedLocalBdAddr(uint8_t address[6]) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    if (!ZB_DEVMGR_IsReady() || info == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    std::memcpy(address, info->localAddr, 6);
    return ZB_OK;
}

uint8_t ZB_DEVMGR_GetLocalAddrExtra(void) {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info != nullptr ? info->lmpVersion : 0;
}

void ZB_DEVMGR_ResetControllerState(void) {
    if (g_state.limitedTimer != 0 && ZB_Dispatch_IsFuncRegistered(g_state.limitedTimer))
        ZB_Dispatch_CancelFunc(g_state.limitedTimer);
    g_state = {};
    g_state.cache = kCacheUnknown;
    g_state.voiceSetting = kDefaultVoiceSetting;
}
