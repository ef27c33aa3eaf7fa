// LE GAP's lifecycle, the controller facts HCI hands over and HCI's entry
// points into the LE stack. LE links are zb_le_conn.cpp's and
// zb_le_events.cpp's, advertising and scanning zb_le_adv.cpp's and
// zb_le_scan.cpp's, the white list and direct test mode have files of their
// own; no ATT session state exists yet.
#include "bluetooth/stack/le/le_stack.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/zb_le_adv.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_gap.h"
#include "bluetooth/stack/le/zb_le_signal.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint32_t kLeModule = ZB_MODULE_LE; // also its configuration id

// LE GAP's state: present from its initialisation until its termination.
bool g_gapState = false;
LE_CONTROLLER_INFO g_info = {};

} // namespace

ZB_STATUS LE_GAP_Init(void) {
    if (ZB_InitFlags_IsSet(kLeModule)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_ALREADY_INITIALIZED, "LE_GAP_Init");
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    // A controller without LE: nothing of LE starts, and its entry points
    // keep answering that LE is not initialised.
    if (!ZB_HCI_GetControllerInfo()->leSupported) return ZB_OK;
    g_gapState = true;
    LE_GAP_InitState();
    LE_SetAdvertisingReportHandler(LE_ScanOnAdvertisingReport);
    if (ZB_STATUS s = LE_Events_RegisterSecurity(); s != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, s, "LE security callbacks not registered %!", unsigned(s));
    // The LE signalling channel lives in L2CAP's table, initialised before
    // LE GAP; without it no LE credit-based channel can open.
    if (ZB_ChanMan_IsInitialized()) (void)LE_SignalMan_Register(LE_GAP_ForwardParameterRequest);
    // So is the SMP channel, when the upper layer had it open before a restart.
    if (ZB_ChanMan_IsInitialized()) LE_SMP_StackStarted();
    ZB_InitFlags_Set(kLeModule);
    return ZB_OK;
}

ZB_STATUS LE_GAP_Terminate(void) {
    if (!g_gapState) return ZB_OK;
    if (!ZB_InitFlags_IsSet(kLeModule)) return ZB_STATUS_NOT_INITIALIZED;
    // Advertising stops and its instances go while LE still counts as running.
    (void)LE_GAP_StopAndFreeAdvertising();
    LE_ResetAdvertisingState();
    g_gapState = false;
    LE_GAP_ClearState();
    // The controller's LE states are read again at the next start; one that
    // reports none then has none.
    static const uint8_t kNoStates[sizeof g_info.supportedStates] = {};
    LE_SetSupportedStates(kNoStates);
    // The table comes again with the controller's white-list size.
    LE_WhiteList_Free();
    LE_TestReset();
    if (ZB_ChanMan_IsInitialized()) (void)LE_SignalMan_Deregister();
    LE_SMP_StackStopping();
    LE_ResetScanState();
    LE_Events_UnregisterSecurity();
    LE_ResetConnectionAttempt();
    // L2CAP's reassembly listens to LE security changes while LE runs.
    ZB_Sar_UnregisterLeCallbacks();
    // Marked not initialised, so that LE starts again with the stack.
    ZB_InitFlags_Unset(kLeModule);
    return ZB_OK;
}

void LE_GAP_Dump(void) {
    LE_GAP_DumpState();
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "  initialized %d, white list size %d, adv tx power %d",
                g_gapState ? 1 : 0, static_cast<int>(g_info.whiteListSize),
                static_cast<int>(g_info.advertisingTxPower));
}

// The stack manager's device-under-test mode: LE is suspended while the
// controller is under test, and comes back when the mode is turned off.
void LE_ResetControllerState(uint8_t on) {
    if (!g_gapState) return;
    LE_GAP_SetDeviceUnderTestMode(on);
}

void LE_StoreLocalDataLength(uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets, uint16_t maxRxTime) {
    g_info.maxTxOctets = maxTxOctets;
    g_info.maxTxTime = maxTxTime;
    g_info.maxRxOctets = maxRxOctets;
    g_info.maxRxTime = maxRxTime;
}

void LE_SetSupportedStates(const uint8_t* states) {
    if (states == nullptr) return;
    std::memcpy(g_info.supportedStates, states, sizeof g_info.supportedStates);
    LE_GAP_SetSupportedStates(states);
}

void LE_SetWhiteListSize(uint8_t size) {
    g_info.whiteListSize = size;
    LE_WhiteList_Init(size);
}

void LE_SetAdvertisingTxPower(int8_t power) {
    g_info.advertisingTxPower = power;
    LE_GAP_SetTxPowerLevel(power);
}

const LE_CONTROLLER_INFO* LE_GetControllerInfo(void) { return &g_info; }

void LE_HCIDisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    // HCI frees the record after this call when nobody holds a reference.
    if (status != ZB_OK) return;
    LE_DisconnectionComplete(connection, reason);
}

// A controller reset ended a link still being created: the attempt is over.
void LE_HCIConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection) {
    if (status == ZB_OK) return;
    LE_ResetConnectionAttempt();
    GAP_ConnectionCompleteCallback(connection != nullptr ? connection->le.addr : nullptr, nullptr, status);
}

void LE_ReadRemoteVersionInformationComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t version,
                                             uint16_t manufacturer, uint16_t subversion) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (status == ZB_OK) {
        if (l == nullptr) {
            ZB_SoftAssert();
            return;
        }
        l->remoteLmpVersion = version;
        l->remoteCompanyId = manufacturer;
        l->remoteLmpSubversion = subversion;
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "LE_ReadRemoteVersionInformationComplete with error %!",
               unsigned(status));
    }
    ReadRemoteVersionInformationCB(status, connection, version, manufacturer, subversion);
}

void LE_HandleLeMetaEvent(ZB_ByteStream* params, const ZB_HCI_EVT_DESC*, uint8_t paramLength) {
    LE_HandleMetaEvent(params, paramLength);
}
void LE_ReleaseConnectionState(ZB_HCI_CONNECTION* connection) {
    // A pairing still running on the record ends with it, so that no
    // stale pairing is found for a later link.
    (void)LE_SMP_ConnectionReleased(connection);
    LE_RemoveConnectionState(connection);
}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_HCI_LE_OPS kHciOps = {
    .disconnectionComplete = LE_HCIDisconnectionComplete,
    .connectionComplete = LE_HCIConnectionComplete,
    .readRemoteVersionComplete = LE_ReadRemoteVersionInformationComplete,
    .metaEvent = LE_HandleLeMetaEvent,
    .commandFailure = LE_HandleCommandFailure,
    .releaseConnectionState = LE_ReleaseConnectionState,
    .setLocalMaxDataLength = LE_SetLocalDataLength,
    .setSupportedStates = LE_SetSupportedStates,
    .setWhiteListSize = LE_SetWhiteListSize,
    .setAdvertisingTxPower = LE_SetAdvertisingTxPower,
};

} // namespace

// HCI hands LE events and the controller's LE facts to the LE stack, and
// LE GAP is in the stack dump, from start-up on.
void LE_GAP_InstallHooks(void) {
    ZB_HCI_SetLeOps(&kHciOps);
    ZB_StackDump_AddSection(ZB_DUMP_LE_GAP, LE_GAP_Dump);
    // Classic voice links change the air time LE connections get.
    ZB_DEVMGR_SetSynchronousConfigHook(LE_ClassicSynchronousConfigChanged);
}

namespace {

const ZB_StartupHook kHooks(LE_GAP_InstallHooks);

} // namespace
