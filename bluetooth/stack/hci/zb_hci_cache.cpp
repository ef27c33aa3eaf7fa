// The HCI parameter cache and its replay chain.
#include "bluetooth/stack/hci/zb_hci_cache.h"
#include "bluetooth/stack/hci/zb_hci_step.h"

#include <cstring>
#include <type_traits>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

using zb_hci_detail::stepSendCommand;

// What the controller holds after its own reset, as far as the host knows.
const ZB_HCI_PARM_CACHE kInitialParmCache = {
    .connectionAcceptTimeout = 0x1FA0,
    .voiceSetting = 0x0063,
    .pageTimeout = 0x2000,
    .pageScanInterval = 0x0800,
    .pageScanWindow = 0x0012,
    .inquiryScanInterval = 0x0800,
    .inquiryScanWindow = 0x0012,
    .defaultLinkPolicySettings = 0x000F,
    .scanEnable = 0,
    .authenticationEnable = 0,
    .encryptionMode = 0,
    .numBroadcastRetransmissions = 1,
    .holdModeActivity = 0,
    .syncFlowControlEnable = 0,
    .pageScanPeriodMode = 0,
    .pageScanMode = 0,
    .inquiryScanType = 0,
    .inquiryMode = 1,
    .pageScanType = 0,
    .afhChannelAssessmentMode = 0,
    .channelClassification = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    .simplePairingMode = 0,
    .defaultErroneousDataReporting = 0,
    .extendedInqResponse = {},
    .classOfDeviceKnown = 0,
    .classOfDevice = 0,
    .pinTypeKnown = 0,
    .pinType = 0,
    .inquiryTxPowerKnown = 0,
    .inquiryTxPower = 0,
};

ZB_HCI_PARM_CACHE parmCache = kInitialParmCache;
ZB_HCIParmCache_Completion replayCompletion = nullptr;
uint8_t replayRunning = 0;
// Status the chain was ended with while ZB_CmdChain_Initiate was still in
// its first step (the chain does not call its completion then).
ZB_STATUS replayEndStatus = ZB_STATUS_NONE;

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void replayCallback(ZB_STATUS status);
void replayChainEnd(ZB_STATUS status);

template <typename... Args>
ZB_STATUS replaySend(const char* failText, uint32_t commandId, Args... args) {
    ZB_HCI_SetInitOverride(1);
    ZB_STATUS status = stepSendCommand(commandId, ZB_HCI_CB(&replayCallback), args...);
    ZB_HCI_SetInitOverride(0);
    if (status != ZB_OK) {
        if (status != ZB_HCI_UNSUPPORTED_COMMAND) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, failText, unsigned(status));
        replayCallback(status);
    }
    return status;
}

// A setting the host never wrote is left as the controller's reset made it.
ZB_STATUS replaySkip(void) {
    replayCallback(ZB_OK);
    return ZB_OK;
}

ZB_STATUS replayClassOfDevice(void) {
    if (!parmCache.classOfDeviceKnown) return replaySkip();
    return replaySend("ZB_HCICMD_WriteClassofDevice failed %!", ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE,
                      unsigned(parmCache.classOfDevice));
}
ZB_STATUS replayPinType(void) {
    if (!parmCache.pinTypeKnown) return replaySkip();
    return replaySend("ZB_HCICMD_WritePINType failed %!", ZB_HCI_CMD_ID_WRITE_PIN_TYPE, unsigned(parmCache.pinType));
}
ZB_STATUS replayConnectionAcceptTimeout(void) {
    return replaySend("ZB_HCICMD_WriteConnectionAcceptTimeout failed %!", ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO,
                      unsigned(parmCache.connectionAcceptTimeout));
}
ZB_STATUS replayPageTimeout(void) {
    return replaySend("ZB_HCICMD_WritePageTimeout failed %!", ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT,
                      unsigned(parmCache.pageTimeout));
}
ZB_STATUS replayScanEnable(void) {
    return replaySend("ZB_HCICMD_WriteScanEnable failed %!", ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE,
                      unsigned(parmCache.scanEnable));
}
ZB_STATUS replayPageScanActivity(void) {
    return replaySend("ZB_HCICMD_WritePageScanActivity failed %!", ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT,
                      unsigned(parmCache.pageScanInterval), unsigned(parmCache.pageScanWindow));
}
ZB_STATUS replayInquiryScanActivity(void) {
    return replaySend("ZB_HCICMD_WriteInquiryScanActivity failed %!", ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT,
                      unsigned(parmCache.inquiryScanInterval), unsigned(parmCache.inquiryScanWindow));
}
ZB_STATUS replayAuthenticationEnable(void) {
    return replaySend("ZB_HCICMD_WriteAuthenticationEnable failed %!", ZB_HCI_CMD_ID_WRITE_AUTHENT_ENABLE,
                      unsigned(parmCache.authenticationEnable));
}
ZB_STATUS replayEncryptionMode(void) {
    return replaySend("ZB_HCICMD_WriteEncryptionMode failed %!", ZB_HCI_CMD_ID_WRITE_ENCRYPTION_MODE,
                      unsigned(parmCache.encryptionMode));
}
ZB_STATUS replayVoiceSetting(void) {
    return replaySend("ZB_HCICMD_WriteVoiceSetting failed %!", ZB_HCI_CMD_ID_WRITE_VOICE_SETTING,
                      unsigned(parmCache.voiceSetting));
}
ZB_STATUS replayNumBroadcastRetransmissions(void) {
    return replaySend("ZB_HCICMD_WriteNumBroadcastRetransmissions failed %!", ZB_HCI_CMD_ID_WRITE_NUM_BC_RETRANS,
                      unsigned(parmCache.numBroadcastRetransmissions));
}
ZB_STATUS replayHoldModeActivity(void) {
    return replaySend("ZB_HCICMD_WriteHoldModeActivity failed %!", ZB_HCI_CMD_ID_WRITE_HOLD_MODE_ACT,
                      unsigned(parmCache.holdModeActivity));
}
ZB_STATUS replaySyncFlowControlEnable(void) {
    return replaySend("ZB_HCICMD_WriteSCOFlowControlEnable failed %!", ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA,
                      unsigned(parmCache.syncFlowControlEnable));
}
ZB_STATUS replayPageScanPeriodMode(void) {
    return replaySend("ZB_HCICMD_WritePageScanPeriodMode failed %!", ZB_HCI_CMD_ID_WRITE_PAGESCAN_PRD_MODE,
                      unsigned(parmCache.pageScanPeriodMode));
}
ZB_STATUS replayPageScanMode(void) {
    return replaySend("ZB_HCICMD_WritePageScanMode failed %!", ZB_HCI_CMD_ID_WRITE_PAGESCAN_MODE,
                      unsigned(parmCache.pageScanMode));
}
ZB_STATUS replayInquiryScanType(void) {
    return replaySend("ZB_HCICMD_WriteInquiryScanType failed %!", ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE,
                      unsigned(parmCache.inquiryScanType));
}
ZB_STATUS replayInquiryMode(void) {
    return replaySend("ZB_HCICMD_WriteInquiryMode failed %!", ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE,
                      unsigned(parmCache.inquiryMode));
}
ZB_STATUS replayPageScanType(void) {
    return replaySend("ZB_HCICMD_WritePageScanType failed %!", ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE,
                      unsigned(parmCache.pageScanType));
}
ZB_STATUS replayAfhChannelAssessmentMode(void) {
    return replaySend("ZB_HCICMD_WriteAfhChannelAssessmentMode failed %!", ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE,
                      unsigned(parmCache.afhChannelAssessmentMode));
}
ZB_STATUS replayDefaultLinkPolicy(void) {
    return replaySend("ZB_HCICMD_WriteDefaultLinkPolicySettings failed %!", ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY,
                      unsigned(parmCache.defaultLinkPolicySettings));
}
ZB_STATUS replayAfhHostChannelClassification(void) {
    return replaySend("ZB_HCICMD_SetAfhHostChannelClassification failed %!", ZB_HCI_CMD_ID_SET_AFH_CHAN_CLASS,
                      static_cast<const uint8_t*>(parmCache.channelClassification));
}
ZB_STATUS replaySimplePairingMode(void) {
    return replaySend("ZB_HCICMD_WriteSimplePairingMode failed %!", ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE,
                      unsigned(parmCache.simplePairingMode));
}
ZB_STATUS replayDefaultErroneousDataReporting(void) {
    return replaySend("ZB_HCICMD_WriteDefaultErroneousDataReporting failed %!",
                      ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT, unsigned(parmCache.defaultErroneousDataReporting));
}
ZB_STATUS replayExtendedInquiryResponse(void) {
    return replaySend("ZB_HCICMD_WriteExtendedInquiryResponse failed %!", ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP,
                      unsigned(parmCache.extendedInqResponse[0]),
                      static_cast<const uint8_t*>(parmCache.extendedInqResponse + 1));
}
ZB_STATUS replayInquiryTxPower(void) {
    if (!parmCache.inquiryTxPowerKnown) return replaySkip();
    // The encoder writes the low byte, so the signed power goes out as its
    // two's-complement byte.
    return replaySend("ZB_HCICMD_WriteInquiryResponseTxPowerLevel failed %!", ZB_HCI_CMD_ID_WRITE_INQ_RESP_TX_PWR,
                      unsigned(uint8_t(parmCache.inquiryTxPower)));
}

const ZB_CmdChainEntry kReplayChain[] = {
    ZB_CMDCHAIN_COMPLETION(replayChainEnd),
    ZB_CMDCHAIN_STEP(replayClassOfDevice),
    ZB_CMDCHAIN_STEP(replayPinType),
    ZB_CMDCHAIN_STEP(replayConnectionAcceptTimeout),
    ZB_CMDCHAIN_STEP(replayPageTimeout),
    ZB_CMDCHAIN_STEP(replayScanEnable),
    ZB_CMDCHAIN_STEP(replayPageScanActivity),
    ZB_CMDCHAIN_STEP(replayInquiryScanActivity),
    ZB_CMDCHAIN_STEP(replayAuthenticationEnable),
    ZB_CMDCHAIN_STEP(replayEncryptionMode),
    ZB_CMDCHAIN_STEP(replayVoiceSetting),
    ZB_CMDCHAIN_STEP(replayNumBroadcastRetransmissions),
    ZB_CMDCHAIN_STEP(replayHoldModeActivity),
    ZB_CMDCHAIN_STEP(replaySyncFlowControlEnable),
    ZB_CMDCHAIN_STEP(replayPageScanPeriodMode),
    ZB_CMDCHAIN_STEP(replayPageScanMode),
    ZB_CMDCHAIN_STEP(replayInquiryScanType),
    ZB_CMDCHAIN_STEP(replayInquiryMode),
    ZB_CMDCHAIN_STEP(replayPageScanType),
    ZB_CMDCHAIN_STEP(replayAfhChannelAssessmentMode),
    ZB_CMDCHAIN_STEP(replayDefaultLinkPolicy),
    ZB_CMDCHAIN_STEP(replayAfhHostChannelClassification),
    ZB_CMDCHAIN_STEP(replaySimplePairingMode),
    ZB_CMDCHAIN_STEP(replayDefaultErroneousDataReporting),
    ZB_CMDCHAIN_STEP(replayExtendedInquiryResponse),
    ZB_CMDCHAIN_STEP(replayInquiryTxPower),
    ZB_CMDCHAIN_END,
};

void endReplayChain(ZB_STATUS status) {
    replayEndStatus = status;
    ZB_CmdChain_Complete(kReplayChain, status);
}

void replayCallback(ZB_STATUS status) {
    if (!replayRunning) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "Orphaned parm chache callback");
        return;
    }
    if (status == ZB_OK || status == ZB_HCI_UNSUPPORTED_COMMAND) {
        ZB_CmdChain_Next(kReplayChain);
    } else if (status == ZB_HCIERR_UNSUPPORTED) {
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, status, "Unsupported command %!, ignoring error", unsigned(status));
        ZB_CmdChain_Next(kReplayChain);
    } else if (status >= ZB_HCIERR_UNKNOWN_HCI_COMMAND && status <= ZB_HCIERR_UNKNOWN_ERROR) {
        // A controller refusal: the setting is simply not there after the reset.
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, status, "Assuming unsupported command %!, ignoring error",
               unsigned(status));
        ZB_CmdChain_Next(kReplayChain);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "commonRestoreCb %!", unsigned(status));
        endReplayChain(status);
    }
}

void replayChainEnd(ZB_STATUS status) {
    replayRunning = 0;
    ZB_HCIParmCache_Completion completion = replayCompletion;
    replayCompletion = nullptr;
    if (completion) completion(status);
}

} // namespace

ZB_STATUS ZB_HCIParmCache_Init(void) {
    parmCache = kInitialParmCache;
    replayCompletion = nullptr;
    replayRunning = 0;
    return ZB_OK;
}

ZB_STATUS ZB_HCIParmCache_Store(const uint8_t* packet, uint16_t length) {
    ZB_ASSERT(packet != nullptr && length != 0);
    // The header alone is 4 bytes; a shorter packet has no length byte to
    // check.
    if (length < 4 || packet[3] != length - 4) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const uint16_t opcode = readU16(packet + 1);
    const uint8_t paramLength = packet[3];
    const uint8_t* p = packet + 4;
    ZB_HCI_PARM_CACHE& c = parmCache;

    auto needs = [paramLength](uint8_t bytes) {
        if (paramLength >= bytes) return true;
        ZB_SoftAssert();
        return false;
    };
    auto storeU16 = [&](uint16_t& field) {
        if (!needs(2)) return ZB_STATUS_INVALID_PARAMETERS;
        field = readU16(p);
        return ZB_OK;
    };
    auto storeU8 = [&](uint8_t& field) {
        if (!needs(1)) return ZB_STATUS_INVALID_PARAMETERS;
        field = p[0];
        return ZB_OK;
    };

    switch (opcode) {
    case 0x0C16: return storeU16(c.connectionAcceptTimeout);
    case 0x0C26: return storeU16(c.voiceSetting);
    case 0x0C18: return storeU16(c.pageTimeout);
    case 0x0C1C:
    case 0x0C1E: {
        if (!needs(4)) return ZB_STATUS_INVALID_PARAMETERS;
        const bool page = opcode == 0x0C1C;
        (page ? c.pageScanInterval : c.inquiryScanInterval) = readU16(p);
        (page ? c.pageScanWindow : c.inquiryScanWindow) = readU16(p + 2);
        return ZB_OK;
    }
    case 0x080F:
        if (!needs(2)) return ZB_STATUS_INVALID_PARAMETERS;
        // Only the low byte carries policy bits the stack uses.
        c.defaultLinkPolicySettings = p[0];
        return ZB_OK;
    case 0x0C1A: return storeU8(c.scanEnable);
    case 0x0C20: return storeU8(c.authenticationEnable);
    case 0x0C22: return storeU8(c.encryptionMode);
    case 0x0C2A: return storeU8(c.numBroadcastRetransmissions);
    case 0x0C2C: return storeU8(c.holdModeActivity);
    case 0x0C2F: return storeU8(c.syncFlowControlEnable);
    case 0x0C3C: return storeU8(c.pageScanPeriodMode);
    case 0x0C3E: return storeU8(c.pageScanMode);
    case 0x0C43: return storeU8(c.inquiryScanType);
    case 0x0C45: return storeU8(c.inquiryMode);
    case 0x0C47: return storeU8(c.pageScanType);
    case 0x0C49: return storeU8(c.afhChannelAssessmentMode);
    case 0x0C3F:
        if (!needs(sizeof c.channelClassification)) return ZB_STATUS_INVALID_PARAMETERS;
        std::memcpy(c.channelClassification, p, sizeof c.channelClassification);
        return ZB_OK;
    case 0x0C56: return storeU8(c.simplePairingMode);
    case 0x0C5B: return storeU8(c.defaultErroneousDataReporting);
    case 0x0C52:
        if (!needs(sizeof c.extendedInqResponse)) return ZB_STATUS_INVALID_PARAMETERS;
        std::memcpy(c.extendedInqResponse, p, sizeof c.extendedInqResponse);
        return ZB_OK;
    case 0x0C24:
        if (!needs(3)) return ZB_STATUS_INVALID_PARAMETERS;
        c.classOfDevice = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        c.classOfDeviceKnown = 1;
        return ZB_OK;
    case 0x0C0A:
        if (!needs(1)) return ZB_STATUS_INVALID_PARAMETERS;
        c.pinType = p[0];
        c.pinTypeKnown = 1;
        return ZB_OK;
    case 0x0C59:
        if (!needs(1)) return ZB_STATUS_INVALID_PARAMETERS;
        c.inquiryTxPower = int8_t(p[0]);
        c.inquiryTxPowerKnown = 1;
        return ZB_OK;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INTERNAL_ERROR, "ZB_HCIParmCache, unknown opcode 0x%x",
               unsigned(opcode));
        return ZB_STATUS_INTERNAL_ERROR;
    }
}

ZB_STATUS ZB_HCIParmCache_Replay(ZB_HCIParmCache_Completion completion) {
    if (completion == nullptr) ZB_SoftAssert();
    if (replayRunning) {
        // Only one reset handling replays at a time; a second start would
        // lose the first completion.
        ZB_SoftAssert();
        return ZB_OK;
    }
    replayCompletion = completion;
    replayRunning = 1;
    replayEndStatus = ZB_STATUS_NONE;
    ZB_STATUS status = ZB_CmdChain_Initiate(kReplayChain);
    if (status != ZB_OK && replayRunning) {
        // The chain ended (or never started) inside Initiate, which does not
        // call the completion then: finish the replay here so the reset
        // handling is not left waiting.
        ZB_STATUS endStatus = status;
        if (status == ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR)
            endStatus = replayEndStatus == ZB_STATUS_NONE ? ZB_OK : replayEndStatus;
        replayChainEnd(endStatus);
    }
    return ZB_OK;
}

void ZB_HCIParmCache_Abort(ZB_STATUS status) {
    if (!replayRunning) return;
    endReplayChain(status);
}

const ZB_HCI_PARM_CACHE* ZB_HCIParmCache_Get(void) { return &parmCache; }

bool ZB_HCIParmCache_IsReplaying(void) { return replayRunning != 0; }
