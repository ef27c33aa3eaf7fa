// HCI layer set-up, the initialisation chain, controller-reset handling and
// the transport's error reports.
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_step.h"

#include <cstring>
#include <type_traits>

#include "bluetooth/stack/hci/zb_hci_cache.h"
#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

using zb_hci_detail::stepSendCommand;

using FatalErrorHandler = void (*)(ZB_STATUS status);

ZB_HCI_StepSendHook stepSendHook = nullptr;

// One dispatcher tick is 100 ms.
constexpr uint16_t kInitPollTicks = 1;
constexpr uint16_t kResetDelayTicks = 10;

// Callbacks that do nothing, in force until a consumer registers its own.
void noPacketSent(ZB_HCI_CONNECTION*) {}
void noAclDataReceived(ZB_HCI_CONNECTION*, uint8_t, uint8_t, const uint8_t*, uint16_t) {}
void noReadyToSend(uint8_t, uint8_t) {}
void noFlushOccurred(ZB_HCI_CONNECTION*, const uint8_t*) {}
const ZB_HCI_DATA_CALLBACKS kNoDataCallbacks = {noPacketSent, noAclDataReceived, noReadyToSend, noFlushOccurred};
void noQosSetup(ZB_STATUS, ZB_HCI_CONNECTION*, uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void noFlowSpec(ZB_STATUS, ZB_HCI_CONNECTION*, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

struct HciLayer {
    uint8_t hciState;
    uint8_t initOverride;
    const ZB_CmdChainEntry* chain;    // running chain, or none
    ZB_HCI_InitCallback resetCompletion;
    int32_t resetRetryCount;
    ZB_HCI_CONTROLLER_INFO controller;
    const ZB_HCI_DATA_CALLBACKS* dataCallbacks;
    ZB_HCI_QosSetupCallback qosSetup;
    ZB_HCI_FlowSpecCallback flowSpec;
    FatalErrorHandler fatalError;
    // Status a chain was ended with while ZB_CmdChain_Initiate was still in
    // its first step (the chain does not call its completion then).
    ZB_STATUS chainEndStatus;
};

HciLayer hci = {0, 0, nullptr, nullptr, 0, {}, &kNoDataCallbacks, noQosSetup, noFlowSpec, nullptr, ZB_STATUS_NONE};

// What the reset runner is handed through the dispatcher.
struct ResetRequest {
    ZB_HCI_InitCallback completion;
    const ZB_CmdChainEntry* chain;
};

const ZB_HciConfig* hciConfig(void) {
    return static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI));
}

uint8_t configFlag(uint32_t index) {
    const ZB_HciConfig* config = hciConfig();
    return config ? config->flags[index] : 0;
}

bool stateIs(uint8_t a) { return hci.hciState == a; }
bool initOrResetting(void) {
    return hci.hciState == ZB_HCI_STATE_INITIALIZING || hci.hciState == ZB_HCI_STATE_RESET_PENDING ||
           hci.hciState == ZB_HCI_STATE_RESETTING;
}

// ---- Chain plumbing ----------------------------------------------------------------------

void endChain(const ZB_CmdChainEntry* chain, ZB_STATUS status) {
    hci.chainEndStatus = status;
    ZB_CmdChain_Complete(chain, status);
}

// Starts `chain`. When it ends inside ZB_CmdChain_Initiate (a step whose
// send fails at once) or cannot start, the chain does not call its
// completion, so it is called here: the state machine must never be left
// waiting for a chain that is gone.
void startChain(const ZB_CmdChainEntry* chain) {
    hci.chain = chain;
    hci.chainEndStatus = ZB_STATUS_NONE;
    ZB_STATUS status = ZB_CmdChain_Initiate(chain);
    if (status == ZB_OK) return;
    ZB_STATUS endStatus = status;
    if (status == ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR)
        endStatus = hci.chainEndStatus == ZB_STATUS_NONE ? ZB_OK : hci.chainEndStatus;
    reinterpret_cast<ZB_CmdChainCompletion>(chain[0])(endStatus);
}

// Every step callback ends here.
void ZB_HCI_InitStepDone(ZB_STATUS status, const char* stepName) {
    if (initOrResetting() && hci.chain != nullptr) {
        if (status == ZB_OK) {
            ZB_CmdChain_Next(hci.chain);
        } else {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "%s failed: %!", stepName, unsigned(status));
            endChain(hci.chain, status);
        }
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "%s orphaned", stepName);
}

// A step's send that failed ends the chain with the send status.
ZB_STATUS stepSendFailed(const char* text, ZB_STATUS status) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, text, unsigned(status));
    endChain(hci.chain, status);
    return status;
}

template <typename Callback, typename... Args>
ZB_STATUS send(bool override, uint32_t commandId, Callback callback, Args... args) {
    if (override) hci.initOverride = 1;
    ZB_STATUS status = stepSendCommand(commandId, ZB_HCI_CB(callback), args...);
    if (override) hci.initOverride = 0;
    return status;
}

// A step runs only while HCI initialises; anything else is a failed check.
bool checkInitializing() {
    if (stateIs(ZB_HCI_STATE_INITIALIZING)) return true;
    ZB_SoftAssert();
    return false;
}

// The usual step: its command sent through the initialisation override; a
// refused send ends the chain with `failure` logged.
template <typename Callback, typename... Args>
ZB_STATUS sendStep(const char* failure, uint32_t commandId, Callback callback, Args... args) {
    if (!checkInitializing()) return ZB_STATUS_INTERNAL_ERROR;
    ZB_STATUS status = send(true, commandId, callback, args...);
    if (status != ZB_OK) return stepSendFailed(failure, status);
    return ZB_OK;
}

// ---- Optional commands --------------------------------------------------------------------
// A controller need not have every command the chain would send: those the
// Core Specification leaves optional (or requires only of controllers with
// a feature this one may lack) go out only when Supported Commands lists
// them, and one the controller lacks is passed over with a log line. The
// commands every controller of its version must have stay required: their
// refusal still fails the chain.

// LMP version of Bluetooth 2.1, the first with an extended feature page.
constexpr uint8_t kLmpVersion21 = 4;
// LMP version of Bluetooth 4.0, the first with LE.
constexpr uint8_t kLmpVersion40 = 6;

ZB_STATUS skipMissing(const char* command) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "%s not supported by the controller, skipped", command);
    return ZB_CmdChain_Next(hci.chain);
}

// An optional step's send: the chain goes on without the command when the
// controller does not list it; any other refusal ends the chain.
template <typename Callback, typename... Args>
ZB_STATUS sendOptional(const char* command, bool override, const char* failure, uint32_t commandId,
                       Callback callback, Args... args) {
    if (!ZB_HCI_ControllerHasCommand(commandId)) return skipMissing(command);
    const ZB_STATUS status = send(override, commandId, callback, args...);
    if (ZB_HCI_IsMissingCommand(status)) return skipMissing(command);
    if (status != ZB_OK) return stepSendFailed(failure, status);
    return ZB_OK;
}

// An optional step's answer: Unknown HCI Command from a controller that
// listed the command all the same means it lacks it; that is no failure.
ZB_STATUS passOverMissing(ZB_STATUS status, const char* command) {
    if (!ZB_HCI_IsMissingCommand(status)) return status;
    ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, status, "%s not supported by the controller (%!), skipped", command,
           unsigned(status));
    return ZB_OK;
}

// ---- The steps -----------------------------------------------------------------------------

// 1: Reset
void initCmdResetCB(ZB_STATUS status) {
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status,
               "reset command failed (%!), ignoring error and continuing initialization", unsigned(status));
        // A lost answer leaves no credit to send the next command with.
        if (status == ZB_HCI_EXPECTED_EVENT_TIMEOUT) ZB_HCIFlow_NumCmdPktsAllowed = 1;
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdResetCB");
}
ZB_STATUS initCmdReset(void) {
    if (!initOrResetting()) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "initCmdReset, orphaned");
        return ZB_STATUS_INTERNAL_ERROR;
    }
    if (configFlag(ZB_HCI_CFG_SKIP_RESET)) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status = send(true, ZB_HCI_CMD_ID_RESET, &initCmdResetCB);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_Reset failed: %!", status);
    return ZB_OK;
}

// 2: Read Local Version Information
void initCmdReadLocalVersionCB(ZB_STATUS status, const ZB_HCI_LOCAL_VERSION* version) {
    if (status == ZB_OK && version != nullptr) {
        ZB_HCI_CommandMaskApplyHciVersion(version->hciVersion);
        hci.controller.lmpVersion = version->lmpVersion;
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read Local Version failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(status, "initCmdReadLocalVersionCB");
}
ZB_STATUS initCmdReadLocalVersion(void) {
    return sendStep("ZB_HCICMD_ReadLocalVersionInformation failed: %!",
                    ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO, &initCmdReadLocalVersionCB);
}

// 3: Read Local Supported Commands (the decoder updates the bitmap)
void initCmdReadSupportedCommandsCB(ZB_STATUS, const uint8_t*) {
    ZB_HCI_InitStepDone(ZB_OK, "initCmdReadSupportedCommandsCB");
}
ZB_STATUS initCmdReadSupportedCommands(void) {
    if (!checkInitializing()) return ZB_STATUS_INTERNAL_ERROR;
    // Controllers below HCI version 2 cannot be asked (628): the initial
    // bitmap stands.
    if (send(true, ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, &initCmdReadSupportedCommandsCB) != ZB_OK)
        return ZB_CmdChain_Next(hci.chain);
    return ZB_OK;
}

// 4: Read BD_ADDR
void initCmdReadBdAddrCB(ZB_STATUS status, const uint8_t* address) {
    if (status == ZB_OK) {
        if (stateIs(ZB_HCI_STATE_INITIALIZING) && address != nullptr)
            std::memcpy(hci.controller.localAddr, address, sizeof hci.controller.localAddr);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read BD Addr cmd failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(status, "initCmdReadBdAddrCB");
}
ZB_STATUS initCmdReadBdAddr(void) {
    if (!checkInitializing()) return ZB_STATUS_INTERNAL_ERROR;
    ZB_STATUS status = send(true, ZB_HCI_CMD_ID_READ_BD_ADDR, &initCmdReadBdAddrCB);
    if (status == ZB_HCI_UNSUPPORTED_COMMAND) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_HCICMD_ReadBDADDR failed: %!, ignoring error",
               unsigned(status));
        return ZB_CmdChain_Next(hci.chain);
    }
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_ReadBDADDR failed: %!", status);
    return ZB_OK;
}

// 5: Read Local Supported Features
void initCmdReadLocalFeaturesCB(ZB_STATUS status, const uint8_t* features) {
    if (status == ZB_OK) {
        if (stateIs(ZB_HCI_STATE_INITIALIZING) && features != nullptr) {
            ZB_HCI_CONTROLLER_INFO& c = hci.controller;
            std::memcpy(c.features[0], features, 8);
            if (c.lmpVersion < kLmpVersion40) {
                c.brEdrSupported = 1;
                c.leSupported = 0;
            } else {
                // Feature bit 37: BR/EDR not supported; bit 38: LE supported.
                c.brEdrSupported = (features[4] & 0x20) == 0;
                c.leSupported = (features[4] & 0x40) != 0;
            }
        }
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read local features cmd failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(status, "initCmdReadLocalFeaturesCB");
}
ZB_STATUS initCmdReadLocalFeatures(void) {
    return sendStep("ZB_HCICMD_ReadLocalSupportedFeatures failed: %!",
                    ZB_HCI_CMD_ID_READ_LOCAL_FEATURES, &initCmdReadLocalFeaturesCB);
}

// 6: Read Local Extended Features: page 1, then page 2 when page 1's
// Max_Page_Number names it. A controller answers a page above its maximum
// with Invalid HCI Command Parameters, so no page is asked for blindly;
// before 2.1 there is no page beyond page 0, which step 5 read.
constexpr const char* kExtendedFeatures = "Read Local Extended Features";
void initCmdReadLocalExtendedFeaturesCB(ZB_STATUS status, uint8_t page, uint8_t maxPage, const uint8_t* features);
ZB_STATUS sendExtendedFeaturesPage(unsigned page) {
    return send(true, ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, &initCmdReadLocalExtendedFeaturesCB, page);
}
void initCmdReadLocalExtendedFeaturesCB(ZB_STATUS status, uint8_t page, uint8_t maxPage, const uint8_t* features) {
    if (status == ZB_OK) {
        if (stateIs(ZB_HCI_STATE_INITIALIZING) && features != nullptr) {
            if (page <= 2) std::memcpy(hci.controller.features[page], features, 8);
            hci.controller.maxFeaturePage = maxPage;
            ZB_LOG_TEXT(ZB_LOG_INFO, ZB_MODULE_HCI, "Extended features, max %d, pageNumber %d: %@", int(maxPage),
                        int(page), features, 8u);
            if (page == 1 && maxPage >= 2) {
                status = sendExtendedFeaturesPage(2);
                if (status == ZB_OK) return;
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_HCICMD_ReadLocalExtendedFeatures failed: %!",
                       unsigned(status));
            }
        }
    } else if (!ZB_HCI_IsMissingCommand(status)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read local features cmd failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(passOverMissing(status, kExtendedFeatures), "initCmdReadLocalExtendedFeaturesCB");
}
ZB_STATUS initCmdReadLocalExtendedFeatures(void) {
    if (!checkInitializing()) return ZB_STATUS_INTERNAL_ERROR;
    if (hci.controller.lmpVersion < kLmpVersion21) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "%s: no extended feature pages before 2.1, skipped",
                    kExtendedFeatures);
        return ZB_CmdChain_Next(hci.chain);
    }
    return sendOptional(kExtendedFeatures, true, "ZB_HCICMD_ReadLocalExtendedFeatures failed: %!",
                        ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, &initCmdReadLocalExtendedFeaturesCB, 1u);
}

// 7: LE Read Local Supported Features
void initCmdReadLeLocalSupportedFeaturesCB(ZB_STATUS status, const uint8_t* features) {
    if (status == ZB_OK && features != nullptr) {
        std::memcpy(hci.controller.leFeatures, features, 8);
        ZB_LOG_TEXT(ZB_LOG_INFO, ZB_MODULE_HCI, "LE local supported features %@", features, 8u);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read local supported features failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdReadLeLocalSupportedFeaturesCB");
}
ZB_STATUS initCmdReadLeLocalSupportedFeatures(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status =
        send(false, ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES, &initCmdReadLeLocalSupportedFeaturesCB);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_LE_ReadLocalSupportedFeatures", status);
    return ZB_OK;
}

// 8: Set Event Mask
void initCmdWriteEventMaskCb(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Write event mask");
    ZB_HCI_InitStepDone(status, "initCmdWriteEventMaskCb");
}
ZB_STATUS initCmdWriteEventMask(void) {
    if (hci.controller.lmpVersion < 4) return ZB_CmdChain_Next(hci.chain);
    static const uint8_t kMask21[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
    static const uint8_t kMask40[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
    const uint8_t* mask = hci.controller.lmpVersion >= kLmpVersion40 ? kMask40 : kMask21;
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_SET_EVT_MASK, &initCmdWriteEventMaskCb, mask);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_SetEventMask returned %!", status);
    return ZB_OK;
}

// 9: LE Set Event Mask
// Every LE controller has it; a BR/EDR-only one of 4.0 or later may not.
constexpr const char* kLeSetEventMask = "LE Set Event Mask";
void initCmdWriteLeEventMaskCb(ZB_STATUS status) {
    if (!hci.controller.leSupported) status = passOverMissing(status, kLeSetEventMask);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Write le event mask");
    ZB_HCI_InitStepDone(status, "initCmdWriteLeEventMaskCb");
}
ZB_STATUS initCmdWriteLeEventMask(void) {
    if (hci.controller.lmpVersion < kLmpVersion40) return ZB_CmdChain_Next(hci.chain);
    static const uint8_t kLeMask[8] = {0x5F, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!hci.controller.leSupported)
        return sendOptional(kLeSetEventMask, false, "ZB_HCICMD_LE_SetEventMask returned %!",
                            ZB_HCI_CMD_ID_LE_SET_EVENT_MASK, &initCmdWriteLeEventMaskCb, kLeMask);
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_LE_SET_EVENT_MASK, &initCmdWriteLeEventMaskCb, kLeMask);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_LE_SetEventMask returned %!", status);
    return ZB_OK;
}

// 10: Write Simple Pairing Mode
void initCmdWriteSspCb(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Write SSP mode");
    ZB_HCI_InitStepDone(status, "initCmdWriteSspCb");
}
ZB_STATUS initCmdWriteSsp(void) {
    if (!hci.controller.brEdrSupported || hci.controller.lmpVersion < 4) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE, &initCmdWriteSspCb, 1u);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_WriteSimplePairingMode", status);
    return ZB_OK;
}

// 11: Write LE Host Support (its answer never fails the chain; an LE-only
// controller, which has no host feature page, may lack the command)
void initCmdWriteLeSupportCB(ZB_STATUS) { ZB_HCI_InitStepDone(ZB_OK, "initCmdWriteLeSupportCB"); }
ZB_STATUS initCmdWriteLeSupport(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    return sendOptional("Write LE Host Support", false, "ZB_HCICMD_WriteLeHostSupported",
                        ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED, &initCmdWriteLeSupportCB, 1u, 1u);
}

// 12: LE Read Buffer Size
void initCmdReadLeBufferSizeCB(ZB_STATUS status, uint16_t length, uint8_t count) {
    if (status == ZB_OK) {
        if ((length == 0) != (count == 0)) ZB_SoftAssert();
        hci.controller.leBufferLength = length;
        hci.controller.leBufferCount = count;
        hci.controller.leSharesAclBuffers = (length == 0 || count == 0) ? 1 : 0;
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdReadLeBufferSizeCB");
}
ZB_STATUS initCmdReadLeBufferSize(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE, &initCmdReadLeBufferSizeCB);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_LE_ReadBufferSize", status);
    return ZB_OK;
}

// 13: LE Read Maximum Data Length, then LE Set Default PHY when 2M is there
void setDefaultPhyCB(ZB_STATUS status) {
    ZB_LOG(ZB_LOG_INFO, ZB_MODULE_HCI, status, "_SetDefaultPhyCB status %!", unsigned(status));
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Set default Phy failed with %!", unsigned(status));
}
void initCmdLeReadMaxDataLengthCB(ZB_STATUS status, uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets,
                                  uint16_t maxRxTime) {
    if (status == ZB_OK) {
        if (hci.controller.leFeatures[1] & 0x01) {
            // All PHYs 0: the host states both preferences, LE 2M for each.
            (void)send(false, ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY, &setDefaultPhyCB, 0u, 2u, 2u);
        }
        ZB_HCI_TO_LE(setLocalMaxDataLength, maxTxOctets, maxTxTime, maxRxOctets, maxRxTime);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read max data length failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdLeReadMaxDataLengthCB");
}
ZB_STATUS initCmdLeReadMaxDataLength(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    return sendOptional("LE Read Maximum Data Length", false, "ZB_HCICMD_LE_ReadMaximumLength %!",
                        ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH, &initCmdLeReadMaxDataLengthCB);
}

// 14: LE Read Supported States
void iniCmdReadLeSupportedStatesCB(ZB_STATUS status, const uint8_t* states) {
    if (status == ZB_OK && states != nullptr) ZB_HCI_TO_LE(setSupportedStates, states);
    ZB_HCI_InitStepDone(ZB_OK, "iniCmdReadLeSupportedStatesCB");
}
ZB_STATUS initCmdReadLeSupportedStates(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES, &iniCmdReadLeSupportedStatesCB);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_LE_ReadSupportedStates", status);
    return ZB_OK;
}

// 15: LE Read White List Size
void iniCmdReadLeWhiteListSizeCB(ZB_STATUS status, uint8_t size) {
    if (status == ZB_OK) ZB_HCI_TO_LE(setWhiteListSize, size);
    ZB_HCI_InitStepDone(ZB_OK, "iniCmdReadLeWhiteListSizeCB");
}
ZB_STATUS initCmdReadLeWhiteListSize(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    ZB_STATUS status = send(false, ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE, &iniCmdReadLeWhiteListSizeCB);
    if (status != ZB_OK) return stepSendFailed("ZB_HCICMD_LE_ReadWhiteListSize", status);
    return ZB_OK;
}

// 16: Read Buffer Size, which sets up data flow control
void initCmdReadDeviceBufferSizesCB(ZB_STATUS status, uint16_t aclLength, uint8_t scoLength, uint16_t aclCount,
                                    uint16_t scoCount) {
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read device buffer sizes failed %!", unsigned(status));
        ZB_HCI_InitStepDone(status, "initCmdReadDeviceBufferSizesCB");
        return;
    }
    if (stateIs(ZB_HCI_STATE_INITIALIZING)) {
        const ZB_HCI_CONTROLLER_INFO& c = hci.controller;
        ZB_STATUS flowStatus = ZB_HCIFlow_Init(aclLength, scoLength, uint16_t(c.leBufferLength & 0xFF), aclCount,
                                               scoCount, c.leBufferCount, c.leSharesAclBuffers);
        if (flowStatus != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, flowStatus, "ZB_HCIFlow_Init failed: %!", unsigned(flowStatus));
            ZB_HCI_InitStepDone(flowStatus, "initCmdReadDeviceBufferSizesCB");
            return;
        }
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdReadDeviceBufferSizesCB");
}
ZB_STATUS initCmdReadDeviceBufferSizes(void) {
    return sendStep("ZB_HCICMD_ReadBufferSize failed: %!",
                    ZB_HCI_CMD_ID_READ_BUFFER_SIZE, &initCmdReadDeviceBufferSizesCB);
}

// 17: Host Buffer Size; host flow control (this and step 18) is optional
// for a controller
constexpr const char* kHostBufferSize = "Host Buffer Size";
void initCmdHostBufferSizeCB(ZB_STATUS status) {
    status = passOverMissing(status, kHostBufferSize);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Host buffer size cmd failed %!", unsigned(status));
    ZB_HCI_InitStepDone(status, "initCmdHostBufferSizeCB");
}
ZB_STATUS initCmdHostBufferSize(void) {
    if (!initOrResetting()) {
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
    const HciFlow* flow = ZB_HCIFlow_GetState();
    const unsigned aclLength = unsigned(flow ? flow->MaxAclDataPacketSize : 0) + 4;
    const ZB_HciConfig* config = hciConfig();
    unsigned syncLength = config ? config->syncPacketLength : 0;
    if (syncLength > 255) syncLength = 255;
    return sendOptional(kHostBufferSize, true, "ZB_HCICMD_HostBufferSize failed: %!", ZB_HCI_CMD_ID_HOST_BUFFER_SIZE,
                        &initCmdHostBufferSizeCB, aclLength & 0xFFFF, syncLength, 1u, 1u);
}

// 18: Set Controller To Host Flow Control
constexpr const char* kHostFlowControl = "Set Controller To Host Flow Control";
void initCmdHostFlowControlCB(ZB_STATUS status) {
    status = passOverMissing(status, kHostFlowControl);
    if (status == ZB_HCIERR_UNSUPPORTED) {
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, status, "HCI HostFlowControl unsupported (ignoring)");
        status = ZB_OK;
    }
    ZB_HCI_InitStepDone(status, "initCmdHostFlowControlCB");
}
ZB_STATUS initCmdHostFlowControl(void) {
    if (!initOrResetting()) {
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
    unsigned value = configFlag(ZB_HCI_CFG_ACL_FLOW_CONTROL);
    if (configFlag(ZB_HCI_CFG_SYNC_FLOW_CONTROL)) value |= 2;
    return sendOptional(kHostFlowControl, true, "ZB_HCICMD_SetHostControllerToHostFlowControl failed: %!",
                        ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW, &initCmdHostFlowControlCB, value);
}

// 19: Write Default Erroneous Data Reporting (from 2.1, and only for
// controllers with the erroneous data reporting feature)
constexpr const char* kErroneousDataReporting = "Write Default Erroneous Data Reporting";
void initCmdWriteErroneousDataReportingCB(ZB_STATUS status) {
    status = passOverMissing(status, kErroneousDataReporting);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Write Erroneous Data Reporting failed %!", unsigned(status));
    ZB_HCI_InitStepDone(status, "initCmdWriteErroneousDataReportingCB");
}
ZB_STATUS initCmdWriteErroneousDataReporting(void) {
    return sendOptional(kErroneousDataReporting, false, "ZB_HCICMD_WriteDefaultErroneousDataReporting",
                        ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT, &initCmdWriteErroneousDataReportingCB, 1u);
}

// 20: LE Read Advertising Channel Tx Power
void initCmdReadLeTxPowerCB(ZB_STATUS status, uint8_t power) {
    if (status == ZB_OK) {
        ZB_HCI_TO_LE(setAdvertisingTxPower, int8_t(power));
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Read LE Advertising TX power failed %!", unsigned(status));
    }
    ZB_HCI_InitStepDone(ZB_OK, "initCmdReadLeTxPowerCB");
}
// Only a controller that can advertise must have it.
ZB_STATUS initCmdReadLeTxPower(void) {
    if (!hci.controller.leSupported) return ZB_CmdChain_Next(hci.chain);
    return sendOptional("LE Read Advertising Channel Tx Power", false, "ZB_HCICMD_LE_ReadAdvertisingChannelTxPower",
                        ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER, &initCmdReadLeTxPowerCB);
}

// Reset chains only: the transport's own reset before the controller Reset.
ZB_STATUS initCmdStackResetHCITransport(void) {
    if (!initOrResetting()) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "initCmdStackResetHCITransport, orphaned");
        return ZB_STATUS_INTERNAL_ERROR;
    }
    if (!configFlag(ZB_HCI_CFG_SKIP_RESET)) {
        ZB_STATUS status = ZB_Transport_ResetTransport();
        if (status != ZB_OK) return stepSendFailed("ZB_HCIIfc_StackResetHCITransport failed: %!", status);
    }
    return ZB_CmdChain_Next(hci.chain);
}

// Each step callback has the shape its command's decoder calls.
static_assert(std::is_same_v<decltype(&initCmdResetCB), ZB_HCI_StatusCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLocalVersionCB), ZB_HCI_LocalVersionCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadSupportedCommandsCB), ZB_HCI_BytesCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadBdAddrCB), ZB_HCI_AddrCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLocalFeaturesCB), ZB_HCI_BytesCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLocalExtendedFeaturesCB), ZB_HCI_ExtFeaturesCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLeLocalSupportedFeaturesCB), ZB_HCI_BytesCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLeBufferSizeCB), ZB_HCI_LeBufferSizeCallback>);
static_assert(std::is_same_v<decltype(&initCmdLeReadMaxDataLengthCB), ZB_HCI_U16x4Callback>);
static_assert(std::is_same_v<decltype(&iniCmdReadLeSupportedStatesCB), ZB_HCI_BytesCallback>);
static_assert(std::is_same_v<decltype(&iniCmdReadLeWhiteListSizeCB), ZB_HCI_U8Callback>);
static_assert(std::is_same_v<decltype(&initCmdReadDeviceBufferSizesCB), ZB_HCI_BufferSizeCallback>);
static_assert(std::is_same_v<decltype(&initCmdReadLeTxPowerCB), ZB_HCI_U8Callback>);

// ---- Chains --------------------------------------------------------------------------------

void initChainTermination(ZB_STATUS status) {
    hci.hciState = status == ZB_OK ? ZB_HCI_STATE_READY : ZB_HCI_STATE_INIT_FAILED;
    hci.chain = nullptr;
}

void resetCmdChainTermination(ZB_STATUS status);

const ZB_CmdChainEntry kInitChain[] = {
    ZB_CMDCHAIN_COMPLETION(initChainTermination),
    ZB_CMDCHAIN_STEP(initCmdReset),
    ZB_CMDCHAIN_STEP(initCmdReadLocalVersion),
    ZB_CMDCHAIN_STEP(initCmdReadSupportedCommands),
    ZB_CMDCHAIN_STEP(initCmdReadBdAddr),
    ZB_CMDCHAIN_STEP(initCmdReadLocalFeatures),
    ZB_CMDCHAIN_STEP(initCmdReadLocalExtendedFeatures),
    ZB_CMDCHAIN_STEP(initCmdReadLeLocalSupportedFeatures),
    ZB_CMDCHAIN_STEP(initCmdWriteEventMask),
    ZB_CMDCHAIN_STEP(initCmdWriteLeEventMask),
    ZB_CMDCHAIN_STEP(initCmdWriteSsp),
    ZB_CMDCHAIN_STEP(initCmdWriteLeSupport),
    ZB_CMDCHAIN_STEP(initCmdReadLeBufferSize),
    ZB_CMDCHAIN_STEP(initCmdLeReadMaxDataLength),
    ZB_CMDCHAIN_STEP(initCmdReadLeSupportedStates),
    ZB_CMDCHAIN_STEP(initCmdReadLeWhiteListSize),
    ZB_CMDCHAIN_STEP(initCmdReadDeviceBufferSizes),
    ZB_CMDCHAIN_STEP(initCmdHostBufferSize),
    ZB_CMDCHAIN_STEP(initCmdHostFlowControl),
    ZB_CMDCHAIN_STEP(initCmdWriteErroneousDataReporting),
    ZB_CMDCHAIN_STEP(initCmdReadLeTxPower),
    ZB_CMDCHAIN_END,
};

// A controller that reset itself: only the host-side settings are restored.
const ZB_CmdChainEntry kShortResetChain[] = {
    ZB_CMDCHAIN_COMPLETION(resetCmdChainTermination),
    ZB_CMDCHAIN_STEP(initCmdHostBufferSize),
    ZB_CMDCHAIN_STEP(initCmdHostFlowControl),
    ZB_CMDCHAIN_STEP(initCmdWriteEventMask),
    ZB_CMDCHAIN_STEP(initCmdWriteSsp),
    ZB_CMDCHAIN_STEP(initCmdWriteLeSupport),
    ZB_CMDCHAIN_END,
};

// A retry after a failed attempt starts from a clean transport and controller.
const ZB_CmdChainEntry kFullResetChain[] = {
    ZB_CMDCHAIN_COMPLETION(resetCmdChainTermination),
    ZB_CMDCHAIN_STEP(initCmdStackResetHCITransport),
    ZB_CMDCHAIN_STEP(initCmdReset),
    ZB_CMDCHAIN_STEP(initCmdHostBufferSize),
    ZB_CMDCHAIN_STEP(initCmdHostFlowControl),
    ZB_CMDCHAIN_STEP(initCmdWriteEventMask),
    ZB_CMDCHAIN_STEP(initCmdWriteSsp),
    ZB_CMDCHAIN_STEP(initCmdWriteLeSupport),
    ZB_CMDCHAIN_END,
};

// ---- Controller reset ----------------------------------------------------------------------

void resetRunner(ZB_DispatchArg* arg);

ZB_STATUS scheduleReset(ZB_HCI_InitCallback completion, const ZB_CmdChainEntry* chain) {
    ResetRequest request = {completion, chain};
    ZB_DispatchArg dispatchArg = {int16_t(sizeof request), &request};
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(resetRunner, &dispatchArg, kResetDelayTicks, nullptr);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_Dispatch_RegisterFunc failed %!", unsigned(status));
    return status;
}

void deviceResetCompletion(ZB_STATUS status) {
    if (status == ZB_OK) {
        hci.resetRetryCount = 0;
        return;
    }
    const int32_t tried = hci.resetRetryCount++;
    if (tried < ZB_HCI_MAX_RESET_RETRIES) {
        if (scheduleReset(deviceResetCompletion, kFullResetChain) == ZB_OK) {
            hci.hciState = ZB_HCI_STATE_RESET_PENDING;
            return;
        }
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Reset retries exhausted");
    }
    hci.fatalError(ZB_HCI_RESET_FAILURE);
}

void resetFinish(ZB_STATUS status) {
    if (!stateIs(ZB_HCI_STATE_RESET_PENDING) && !stateIs(ZB_HCI_STATE_RESETTING)) {
        ZB_SoftAssert();
        return;
    }
    if (status == ZB_OK)
        hci.hciState = ZB_HCI_STATE_READY;
    else if (!stateIs(ZB_HCI_STATE_RESET_PENDING))
        hci.hciState = ZB_HCI_STATE_RESET_FAILED;
    ZB_HCI_InitCallback completion = hci.resetCompletion;
    hci.resetCompletion = nullptr;
    if (completion) completion(status);
}

void resetCmdChainTermination(ZB_STATUS status) {
    if (!stateIs(ZB_HCI_STATE_RESET_PENDING) && !stateIs(ZB_HCI_STATE_RESETTING)) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "resetCmdChainTermination, deviceReset is not active");
        return;
    }
    hci.chain = nullptr;
    if (status == ZB_OK)
        ZB_HCIParmCache_Replay(resetFinish);
    else
        resetFinish(status);
}

void resetRunner(ZB_DispatchArg* arg) {
    ResetRequest request = {};
    if (arg == nullptr || arg->size != int16_t(sizeof request)) {
        ZB_SoftAssert();
        return;
    }
    std::memcpy(&request, arg->data, sizeof request);
    if (!stateIs(ZB_HCI_STATE_RESET_PENDING) || hci.chain != nullptr || hci.resetCompletion != nullptr) {
        ZB_SoftAssert();
        return;
    }
    // Nothing the old controller was doing survives its reset.
    ZB_HCIFlow_Reset();
    ZB_HCICmdQ_Flush();
    ZB_HCIExpEvQ_FailAll();
    hci.hciState = ZB_HCI_STATE_RESETTING;
    hci.resetCompletion = request.completion;
    startChain(request.chain);
}

// ---- Initialisation polling ----------------------------------------------------------------

void initStatusPoll(ZB_DispatchArg* arg) {
    ZB_HCI_InitCallback callback = nullptr;
    if (arg == nullptr || arg->size != int16_t(sizeof callback)) {
        ZB_SoftAssert();
        return;
    }
    std::memcpy(&callback, arg->data, sizeof callback);
    ZB_STATUS status = ZB_HCI_GetInitStatus();
    if (status == ZB_STATUS_INITIALIZATION_PENDING) {
        ZB_DispatchArg again = {int16_t(sizeof callback), &callback};
        status = ZB_Dispatch_RegisterTimedFunc(initStatusPoll, &again, kInitPollTicks, nullptr);
        if (status == ZB_OK) return;
        // Without a poll the caller would never hear of the chain again.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_Dispatch_RegisterFunc failed %!", unsigned(status));
    }
    callback(status);
}

} // namespace

// ---- Set-up --------------------------------------------------------------------------------

ZB_STATUS ZB_HCIAPI_Init(const ZB_HciConfig* config) {
    if (ZB_InitFlags_IsSet(ZB_CONFIG_HCI)) return ZB_STATUS_ALREADY_INITIALIZED;
    if (config != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "ZB_HCIAPI_Init: configuration parameter is deprecated");
        ZB_ConfigTable_SetConfig(config, ZB_CONFIG_HCI);
    }
    if (hciConfig() == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_NOT_CONFIGURED;
    }
    hci.hciState = ZB_HCI_STATE_CREATED;
    hci.initOverride = 0;
    hci.dataCallbacks = &kNoDataCallbacks;
    hci.qosSetup = noQosSetup;
    hci.flowSpec = noFlowSpec;
    hci.controller = {};
    ZB_HCI_InitCommandMask();
    ZB_HCI_SetInquiryWatchdog(0);
    hci.chain = nullptr;
    hci.resetCompletion = nullptr;
    hci.resetRetryCount = 0;
    hci.fatalError = ZB_FatalError;

    ZB_STATUS status = ZB_HCI_InitConnections();
    if (status == ZB_OK) status = ZB_HCIExpEvQ_Init();
    if (status == ZB_OK) status = ZB_HCICmdQ_Init();
    if (status == ZB_OK) status = ZB_HCIParmCache_Init();
    if (status != ZB_OK) return status;
    ZB_InitFlags_Set(ZB_CONFIG_HCI);
    return ZB_OK;
}

ZB_STATUS ZB_HCI_StartDeviceInit(ZB_HCI_InitCallback callback) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    hci.hciState = ZB_HCI_STATE_INITIALIZING;
    startChain(kInitChain);
    if (callback == nullptr) return ZB_HCI_GetInitStatus();
    ZB_DispatchArg arg = {int16_t(sizeof callback), &callback};
    return ZB_Dispatch_RegisterTimedFunc(initStatusPoll, &arg, kInitPollTicks, nullptr);
}

ZB_STATUS ZB_HCI_GetInitStatus(void) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    switch (hci.hciState) {
    case ZB_HCI_STATE_CREATED: ZB_SoftAssert(); return ZB_STATUS_NOT_INITIALIZED;
    case ZB_HCI_STATE_INITIALIZING: return ZB_STATUS_INITIALIZATION_PENDING;
    case ZB_HCI_STATE_READY: return ZB_OK;
    case ZB_HCI_STATE_INIT_FAILED: return ZB_STATUS_INITIALIZATION_FAILED;
    default: ZB_SoftAssert(); return ZB_HCI_STATUS_DEFAULT;
    }
}

// ---- Transport reports ---------------------------------------------------------------------

void ZB_HCIIfc_DeviceHasBeenReset(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "ZB_HCIIfc_DeviceHasBeenReset");
    if (!ZB_HCI_IsInitialized()) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "HCI is not initialized, cannot restore device context");
        return;
    }
    switch (hci.hciState) {
    case ZB_HCI_STATE_INITIALIZING:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI,
                    "Device reset during initialization - terminating failed initialization");
        if (hci.chain != nullptr) endChain(hci.chain, ZB_HCI_TRANSPORT_RESET);
        break;
    case ZB_HCI_STATE_READY:
    case ZB_HCI_STATE_RESET_FAILED:
        if (scheduleReset(deviceResetCompletion, kShortResetChain) == ZB_OK)
            hci.hciState = ZB_HCI_STATE_RESET_PENDING;
        break;
    case ZB_HCI_STATE_RESET_PENDING:
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "Device reset process is already pending");
        break;
    case ZB_HCI_STATE_RESETTING:
        ZB_HCIParmCache_Abort(ZB_HCI_TRANSPORT_RESET);
        if (hci.chain != nullptr) endChain(hci.chain, ZB_HCI_TRANSPORT_RESET);
        break;
    case ZB_HCI_STATE_CREATED:
    case ZB_HCI_STATE_INIT_FAILED:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "Device is not initialized, cannot restore device context");
        break;
    default: ZB_SoftAssert(); break;
    }
}

void ZB_HCIIfc_DataErrorDetected(ZB_STATUS status) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_HCIIfc_DataErrorDetected %!", unsigned(status));
}

void ZB_HCIIfc_FatalErrorDetected(ZB_STATUS status) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_HCIIfc_FatalErrorDetected %!", unsigned(status));
    // Before ZB_HCIAPI_Init there is no handler yet; the error is no less fatal.
    FatalErrorHandler handler = hci.fatalError ? hci.fatalError : ZB_FatalError;
    handler(status);
}

// ---- State ---------------------------------------------------------------------------------

bool ZB_HCI_IsInitialized(void) { return ZB_InitFlags_IsSet(ZB_CONFIG_HCI) != 0; }

uint8_t ZB_HCI_GetState(void) { return hci.hciState; }

uint8_t ZB_HCI_GetInitOverride(void) { return hci.initOverride; }

void ZB_HCI_SetInitOverride(uint8_t on) { hci.initOverride = on ? 1 : 0; }

const ZB_HCI_CONTROLLER_INFO* ZB_HCI_GetControllerInfo(void) { return &hci.controller; }

bool ZB_HCI_IsLe1MPhyOnly(void) { return false; }

// ---- Callbacks -----------------------------------------------------------------------------

ZB_STATUS ZB_HCI_RegisterDataCallbacks(const ZB_HCI_DATA_CALLBACKS* table, const ZB_HCI_DATA_CALLBACKS** previous) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    if (table == nullptr || table->aclDataReceived == nullptr || table->readyToSend == nullptr ||
        table->flushOccurred == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (previous != nullptr) *previous = hci.dataCallbacks;
    hci.dataCallbacks = table;
    return ZB_OK;
}

const ZB_HCI_DATA_CALLBACKS* ZB_HCI_GetDataCallbacks(void) { return hci.dataCallbacks; }

namespace {

const ZB_L2CAP_OPS* l2capOps = nullptr;

void opsPacketSent(ZB_HCI_CONNECTION* c) {
    if (l2capOps != nullptr && l2capOps->beforeSend != nullptr) l2capOps->beforeSend(c);
}
void opsAclDataReceived(ZB_HCI_CONNECTION* c, uint8_t pb, uint8_t bc, const uint8_t* data, uint16_t length) {
    if (l2capOps != nullptr) l2capOps->aclDataReceived(c, pb, bc, data, length);
}
void opsReadyToSend(uint8_t event, uint8_t linkKind) {
    if (l2capOps != nullptr) l2capOps->resumeTransmit(event, linkKind);
}
void opsFlushOccurred(ZB_HCI_CONNECTION* c, const uint8_t*) {
    if (l2capOps != nullptr) l2capOps->flushOccurred(c);
}
const ZB_HCI_DATA_CALLBACKS kL2capOpsAdapter = {opsPacketSent, opsAclDataReceived, opsReadyToSend, opsFlushOccurred};

} // namespace

ZB_STATUS ZB_HCI_RegisterL2capOps(const ZB_L2CAP_OPS* ops, const ZB_L2CAP_OPS** previous) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    if (ops == nullptr || ops->aclDataReceived == nullptr || ops->resumeTransmit == nullptr ||
        ops->flushOccurred == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const ZB_STATUS status = ZB_HCI_RegisterDataCallbacks(&kL2capOpsAdapter, nullptr);
    if (status != ZB_OK) return status;
    if (previous != nullptr) *previous = l2capOps;
    l2capOps = ops;
    return ZB_OK;
}

void ZB_HCI_SetQosSetupCallback(ZB_HCI_QosSetupCallback callback) {
    hci.qosSetup = callback ? callback : noQosSetup;
}

ZB_HCI_QosSetupCallback ZB_HCI_GetQosSetupCallback(void) { return hci.qosSetup; }

ZB_HCI_FlowSpecCallback ZB_HCI_GetFlowSpecCallback(void) { return hci.flowSpec; }

// ---- Seams for tests -----------------------------------------------------------------------

void ZB_HCI_ResetForTesting(void) {
    ZB_InitFlags_Unset(ZB_CONFIG_HCI);
    hci.hciState = ZB_HCI_STATE_CREATED;
    hci.initOverride = 0;
    hci.chain = nullptr;
    hci.resetCompletion = nullptr;
    hci.resetRetryCount = 0;
}

int32_t ZB_HCI_GetResetRetryCountForTesting(void) { return hci.resetRetryCount; }

void ZB_HCI_SetStepSendHookForTesting(ZB_HCI_StepSendHook hook) { stepSendHook = hook; }

ZB_HCI_StepSendHook ZB_HCI_GetStepSendHookForTesting(void) { return stepSendHook; }
