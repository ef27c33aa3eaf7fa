// The device manager's module initialisation, the registrations and
// switches the core writes, and the raw event receivers. Links themselves
// are zb_devmgr_links.cpp's, their role switches and supervision time-out
// zb_devmgr_role.cpp's, their modes and the power-saving policy
// zb_devmgr_modes.cpp's, inquiry and page scan timing
// zb_devmgr_inquiry.cpp's; the writes to the controller are in
// zb_devmgr_controller.cpp.
#include "bluetooth/stack/devmgr/devmgr.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/devmgr/zb_devmgr_role.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct DevMgrState {
    uint8_t preferMasterRole;
    uint8_t blacklistEnabled;
    uint8_t blacklist[8][6]; // rejected addresses
    uint8_t blacklistCount;
    uint8_t testMode;
    uint8_t stopping;
    uint8_t forceHdrPacket;
    uint16_t hdrPacketTypeMask;
    uint8_t dataCollection;
};

// Not part of g_devmgr: the device manager's initialisation leaves it alone.
bool g_dutMode = false;

DevMgrState g_devmgr = {};

// The security manager above installs it; it outlives stack restarts.
std::atomic<const ZB_DEVMGR_SECURITY_OPS*> g_securityOps{nullptr};

// Receivers of vendor events.
struct VendorReceiver {
    ZB_DEVMGR_RECEIVER callback;
    void* context;
};
VendorReceiver g_vendorReceivers[ZB_DEVMGR_VENDOR_EVENT_CALLBACKS] = {};
size_t g_vendorReceiverCount = 0;

ZB_STATUS initModule(const char* name, uint32_t module, const void* config) {
    if (ZB_InitFlags_IsSet(module)) {
        ZB_LOG(ZB_LOG_ERROR, module, ZB_STATUS_ALREADY_INITIALIZED, "%s", name);
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    if (config != nullptr) {
        ZB_LOG(ZB_LOG_ERROR, module, ZB_STATUS_NONE, "%s: configuration parameter is deprecated", name);
        ZB_ConfigTable_SetConfig(config, module);
    }
    ZB_InitFlags_Set(module);
    return ZB_OK;
}

bool devmgrReady() { return ZB_InitFlags_IsSet(ZB_CONFIG_DEVMGR) != 0; }

} // namespace

// --- Lifecycle ---------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_Init(const void* config) {
    if (!devmgrReady() && config == nullptr && ZB_ConfigTable_GetConfig(ZB_CONFIG_DEVMGR) == nullptr)
        return ZB_STATUS_NOT_CONFIGURED;
    ZB_STATUS status = initModule("ZB_DEVMGR_Init", ZB_CONFIG_DEVMGR, config);
    if (status == ZB_OK) {
        g_devmgr = {};
        g_vendorReceiverCount = 0;
        ZB_DEVMGR_ResetControllerState();
        ZB_DEVMGR_ResetLinks();
        ZB_DEVMGR_ResetRemoteReads();
        ZB_DEVMGR_ResetObservers();
        ZB_DEVMGR_ResetLinkModes();
        ZB_DEVMGR_ResetInquiry();
        ZB_DEVMGR_ResetSco();
    }
    return status;
}

bool ZB_DEVMGR_IsReady(void) { return devmgrReady(); }

const ZB_DevMgrConfig& ZB_DEVMGR_Config(void) {
    static const ZB_DevMgrConfig kDefaults = {64, 10, 40, 15, 4, 0xCC18, 4, 2, 0, 0, 0};
    const auto* config = static_cast<const ZB_DevMgrConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_DEVMGR));
    return config != nullptr ? *config : kDefaults;
}

// --- Dumps ------------------------------------------------------------------------------

void ZB_DEVMGR_DumpRequestQueue(void) { ZB_DEVMGR_DumpWaitingConnects(); }

void ZB_DEVMGR_SetSecurityOps(const ZB_DEVMGR_SECURITY_OPS* ops) { g_securityOps.store(ops); }
const ZB_DEVMGR_SECURITY_OPS* ZB_DEVMGR_SecurityOps(void) { return g_securityOps.load(); }

bool ZB_DEVMGR_SecurityBusyWith(ZB_HCI_CONNECTION* acl) {
    const ZB_DEVMGR_SECURITY_OPS* ops = g_securityOps.load();
    return ops != nullptr && ops->isBusyWithDevice != nullptr && ops->isBusyWithDevice(acl);
}

void ZB_DEVMGR_TellLinkGone(ZB_HCI_CONNECTION* acl, ZB_STATUS status) {
    const ZB_DEVMGR_SECURITY_OPS* ops = g_securityOps.load();
    if (ops != nullptr && ops->linkGone != nullptr) ops->linkGone(acl, status);
}

// --- Switches and scan settings ----------------------------------------------------------

// Turned on, it first asks the links there are to make this device master.
void ZB_DEVMGR_SetPreferMasterRole(uint8_t on) {
    if (g_devmgr.preferMasterRole == 0 && on != 0) ZB_DEVMGR_GentleMasterContinueAll();
    g_devmgr.preferMasterRole = on;
}


void ZB_DEVMGR_EnableBlacklist(void) { g_devmgr.blacklistEnabled = 1; }

void ZB_DEVMGR_DisableBlacklist(void) {
    g_devmgr.blacklistEnabled = 0;
    std::memset(g_devmgr.blacklist, 0, sizeof g_devmgr.blacklist);
    g_devmgr.blacklistCount = 0;
}

bool ZB_DEVMGR_IsBlacklistRejected(const uint8_t* address) {
    if (g_devmgr.blacklistEnabled) return true;
    if (address == nullptr) return false;
    for (uint8_t i = 0; i < g_devmgr.blacklistCount && i < 8; ++i)
        if (std::memcmp(g_devmgr.blacklist[i], address, 6) == 0) return true;
    return false;
}

// While on, Connection Complete events are only logged.
void ZB_DEVMGR_SetTestMode(uint8_t on) { g_devmgr.testMode = on; }
bool ZB_DEVMGR_IsTestMode(void) { return g_devmgr.testMode != 0; }
bool ZB_DEVMGR_PrefersMasterRole(void) { return g_devmgr.preferMasterRole != 0; }
void ZB_DEVMGR_PrepareStop(void) { g_devmgr.stopping = 1; }
bool ZB_DEVMGR_IsStopping(void) { return g_devmgr.stopping != 0; }
void ZB_DEVMGR_SetDutMode(bool on) { g_dutMode = on; }
bool ZB_DEVMGR_IsDutMode(void) { return g_dutMode; }

void ZB_DEVMGR_SetForceHdrPacket(uint8_t on) { g_devmgr.forceHdrPacket = on; }
void ZB_DEVMGR_SetHdrPacketTypeMask(uint16_t mask) { g_devmgr.hdrPacketTypeMask = mask; }
namespace {
std::atomic<uint8_t> g_localHdrSupported{0};
}
void ZB_DEVMGR_SetLocalHdrSupported(uint8_t supported) { g_localHdrSupported = supported != 0 ? 1 : 0; }
bool ZB_DEVMGR_LocalHdrSupported(void) { return g_localHdrSupported != 0; }
void ZB_DEVMGR_SetDataCollection(uint8_t on) { g_devmgr.dataCollection = on; }
bool ZB_DEVMGR_ReadsRemoteVersion(void) { return g_devmgr.dataCollection != 0; }
bool ZB_DEVMGR_HdrPacketTypeOverride(uint32_t* packetType) {
    if (!g_devmgr.forceHdrPacket) return false;
    *packetType = g_devmgr.hdrPacketTypeMask;
    return true;
}



ZB_STATUS ZB_HCI_GetConnectionAddr(uint16_t handle, uint8_t address[6]) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
    return ZB_HCI_GetConnectionAddr(connection, address) == ZB_OK ? ZB_OK : ZB_HCI_NO_SUCH_CONNECTION;
}

// --- Raw event receivers ------------------------------------------------------------------

void ZB_DEVMGR_DispatchLoopback(const uint8_t*, uint16_t) {}
void ZB_DEVMGR_DispatchEventFE(const uint8_t*, uint16_t) {}
ZB_STATUS ZB_DEVMGR_RegisterVendorEventCallback(ZB_DEVMGR_RECEIVER callback, void* context) {
    if (callback == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (size_t i = 0; i < g_vendorReceiverCount; ++i) {
        if (g_vendorReceivers[i].callback == callback) return ZB_DEVMGR_DUPLICATE_EVENT_CALLBACK;
    }
    if (g_vendorReceiverCount == ZB_DEVMGR_VENDOR_EVENT_CALLBACKS) return ZB_DEVMGR_EVENT_CALLBACK_LIST_FULL;
    g_vendorReceivers[g_vendorReceiverCount++] = {callback, context};
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_RegisterVendorEventObserver(ZB_DEVMGR_RECEIVER observer, void* context) {
    return ZB_DEVMGR_RegisterVendorEventCallback(observer, context);
}

ZB_STATUS ZB_DEVMGR_UnregisterVendorEventCallback(ZB_DEVMGR_RECEIVER callback) {
    for (size_t i = 0; i < g_vendorReceiverCount; ++i) {
        if (g_vendorReceivers[i].callback != callback) continue;
        for (size_t j = i + 1; j < g_vendorReceiverCount; ++j) g_vendorReceivers[j - 1] = g_vendorReceivers[j];
        --g_vendorReceiverCount;
        return ZB_OK;
    }
    return ZB_DEVMGR_EVENT_CALLBACK_NOT_FOUND;
}

void ZB_DEVMGR_DispatchVendorEvent(const uint8_t* event, uint16_t length) {
    // A receiver may register another while it runs: the count is read anew.
    for (size_t i = 0; i < g_vendorReceiverCount; ++i) {
        g_vendorReceivers[i].callback(event, length, g_vendorReceivers[i].context);
    }
}

void ZB_DEVMGR_NotifyVendorEvent(const uint8_t* event, uint16_t length) { ZB_DEVMGR_DispatchVendorEvent(event, length); }

// --- Event consumers -----------------------------------------------------------------------

// Inquiry: zb_devmgr_inquiry.cpp; Mode Change, the other per-link events
// and hardware errors: zb_devmgr_modes.cpp.
// Connection Request and Complete, Disconnection Complete, Remote Name
// Request Complete and Data Buffer Overflow: zb_devmgr_links.cpp; the
// remote reads' completions: zb_devmgr_remote.cpp.
// Role Change, role switches and the become-master pass: zb_devmgr_role.cpp.
void ZB_HCIEventHandler_PageScanModeChange(const uint8_t*, uint8_t) {}
void ZB_HCIEventHandler_PageScanRepetitionModeChange(const uint8_t*, uint8_t) {}
void ZB_HCIEventHandler_SniffSubrating(ZB_STATUS, ZB_HCI_CONNECTION*, uint16_t, uint16_t, uint16_t, uint16_t) {}
void ZB_HCIEventHandler_LinkSupervisionTimeoutChanged(ZB_HCI_CONNECTION*, uint16_t) {}
void ZB_HCIEventHandler_RemoteHostFeaturesNotification(const uint8_t*, const uint8_t*) {}
// Voice links and their data: zb_devmgr_sco.cpp.

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_HCI_DEVMGR_OPS kHciOps = {
    .inquiryComplete = ZB_HCIEventHandler_InquiryComplete,
    .inquiryResult = ZB_HCIEventHandler_InquiryResult,
    .connectionComplete = ZB_HCIEventHandler_ConnectionComplete,
    .connectionRequested = ZB_HCIEventHandler_ConnectionRequested,
    .disconnectionComplete = ZB_HCIEventHandler_DisconnectionComplete,
    .remoteNameRequestComplete = ZB_HCIEventHandler_RemoteNameRequestComplete,
    .readRemoteFeaturesComplete = ZB_HCIEventHandler_ReadRemoteFeaturesComplete,
    .readRemoteVersionComplete = ZB_HCIEventHandler_ReadRemoteVersionComplete,
    .hardwareError = ZB_DEVMGR_NotifyHardwareError,
    .roleChange = ZB_HCIEventHandler_RoleChange,
    .modeChange = ZB_HCIEventHandler_ModeChange,
    .dataBufferOverflow = ZB_HCIEventHandler_DataBufferOverflow,
    .maxSlotsChange = ZB_HCIEventHandler_MaxSlotsChange,
    .readClockOffsetComplete = ZB_HCIEventHandler_ReadClockOffsetComplete,
    .connectionPacketTypeChanged = ZB_HCIEventHandler_ConnectionPacketTypeChanged,
    .pageScanModeChange = ZB_HCIEventHandler_PageScanModeChange,
    .pageScanRepetitionModeChange = ZB_HCIEventHandler_PageScanRepetitionModeChange,
    .readRemoteExtendedFeaturesComplete = ZB_HCIEventHandler_ReadRemoteExtendedFeaturesComplete,
    .synchronousConnectionComplete = ZB_HCIEventHandler_SynchronousConnectionComplete,
    .scoConfigChanged = ZB_HCIEventHandler_ScoConfigChanged,
    .sniffSubrating = ZB_HCIEventHandler_SniffSubrating,
    .linkSupervisionTimeoutChanged = ZB_HCIEventHandler_LinkSupervisionTimeoutChanged,
    .enhancedFlushComplete = ZB_HCIEventHandler_EnhancedFlushComplete,
    .remoteHostFeaturesNotification = ZB_HCIEventHandler_RemoteHostFeaturesNotification,
    .scoPacketComplete = ZB_HCIEventHandler_ScoPacketComplete,
    .scoDataReceived = ZB_HCIEventHandler_ScoDataReceived,
    .scoSent = ZB_HCIEventHandler_ScoSent,
    .dispatchLoopback = ZB_DEVMGR_DispatchLoopback,
    .dispatchEventFE = ZB_DEVMGR_DispatchEventFE,
    .dispatchVendorEvent = ZB_DEVMGR_DispatchVendorEvent,
    .connectionAdded = ZB_LP_ConnectionAdded,
    .aclFromAddress = ZB_DEVMGR_GetAclHandleFromAddr,
};

} // namespace

// HCI's events reach the device manager, and its request queue is in the
// stack dump, from start-up on.
void ZB_DEVMGR_InstallHooks(void) {
    ZB_HCI_SetDevMgrOps(&kHciOps);
    ZB_StackDump_AddSection(ZB_DUMP_DEVMGR_REQUESTS, ZB_DEVMGR_DumpRequestQueue);
}

namespace {

const ZB_StartupHook kHooks(ZB_DEVMGR_InstallHooks);

} // namespace
