// LE GAP: roles, local addresses and their rotation, the bondable flag, the
// checked wrappers over the connection layer, and UUID operations.
#include "bluetooth/stack/le/zb_le_gap.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/zb_le_adv.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_scan.h"
#include "bluetooth/stack/le/zb_le_signal.h"
#include "bluetooth/stack/le/zb_le_smp.h"
#include "bluetooth/stack/le/zb_le_whitelist.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

LE_GAP_STATE g_gap = {};
// Survives LE_GAP_ClearState: it is a setting of the host, not LE state.
uint16_t g_privateAddressTicks = LE_PRIVATE_ADDRESS_TICKS;

bool ready() { return ZB_InitFlags_IsSet(ZB_MODULE_LE); }

void random(uint8_t* out, size_t n) { (void)ZB_RandomBytes(out, n); }

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

void cancelTimer() {
    if (g_gap.gLePrivateAddressTimer == 0) return;
    (void)ZB_Dispatch_CancelFunc(g_gap.gLePrivateAddressTimer);
    g_gap.gLePrivateAddressTimer = 0;
}

void refreshOnTimer(ZB_DispatchArg*) {
    g_gap.gLePrivateAddressTimer = 0;
    refreshLePrivateAddress();
}

ZB_STATUS sendRandomAddress(const uint8_t* typedAddr) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_RANDOM_ADDRESS, ZB_HCI_CB(LE_GAP_RandomAddressSet), typedAddr + 1);
}

// A public address sends nothing; the attempt, advertising and scanning
// take their own-address type when they start.
ZB_STATUS applyLocalAddress(uint8_t multiAdvertising) {
    const uint8_t* slot = g_gap.addresses[g_gap.LeCurrentAddressType];
    if (slot[0] == 1) {
        g_gap.gPeripheralPrivacyFlagEnabled = 1;
        return LE_GAP_SetRandomAddress(slot, multiAdvertising);
    }
    g_gap.gPeripheralPrivacyFlagEnabled = 0;
    if (LE_IsConnectionInProgress()) (void)LE_RestartConnectionAttempt(0);
    if (LE_IsAdvertising()) (void)LE_RestartAdvertising(0);
    if (LE_IsScanning()) (void)LE_RestartScan(0);
    return ZB_OK;
}

LE_GAP_GenerateAddressCallback g_generateCallback = nullptr;

void generateDone(ZB_DispatchArg*) {
    LE_GAP_GenerateAddressCallback callback = g_generateCallback;
    g_generateCallback = nullptr;
    if (callback != nullptr) callback(ZB_OK, nullptr, 0);
}

} // namespace

const LE_GAP_STATE* LE_GAP_GetState(void) { return &g_gap; }

void LE_GAP_InitState(void) {
    cancelTimer();
    g_gap = {};
    (void)LE_GAP_CreateAddress(LE_ADDRESS_PUBLIC);
    (void)LE_GAP_CreateAddress(LE_ADDRESS_NON_RESOLVABLE);
    (void)LE_GAP_CreateAddress(LE_ADDRESS_STATIC);
    g_gap.LeCurrentAddressType = LE_ADDRESS_PUBLIC;
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    g_gap.ADFlags = info->brEdrSupported && info->leSupported ? 0x18 : 0x04;
    g_gap.advertisingTxPower = LE_GetControllerInfo()->advertisingTxPower;
    LE_SetAllLinksDisconnectedCallback(nullptr);
    LE_SignalMan_SetParameterRequestForwarder(LE_GAP_ForwardParameterRequest);
}

void LE_GAP_ClearState(void) {
    cancelTimer();
    g_gap.ADFlags = 0;
    g_gap.LeRoles = 0;
    g_gap.LeCurrentAddressType = 0;
    g_gap.gPrivateMode = 0;
    g_gap.gOverrideLocalAddress = 0;
    g_generateCallback = nullptr;
    // A disconnect-all still waiting belongs to this run of LE.
    LE_SetAllLinksDisconnectedCallback(nullptr);
    LE_SignalMan_SetParameterRequestForwarder(nullptr);
}

bool LE_IsEnabled(void) { return ZB_HCI_GetControllerInfo()->leSupported && ready(); }

namespace {
void whiteListCleared(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "Could not clear the white list %!", unsigned(status));
}
} // namespace

void LE_GAP_SetDeviceUnderTestMode(uint8_t on) {
    if (!on) {
        ZB_InitFlags_Set(ZB_MODULE_LE);
        return;
    }
    // Advertising stops and its instances go while LE still counts as running.
    (void)LE_GAP_StopAndFreeAdvertising();
    ZB_InitFlags_Unset(ZB_MODULE_LE);
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_CLEAR_WHITE_LIST, ZB_HCI_CB(whiteListCleared));
    if (s != ZB_OK) whiteListCleared(s);
    LE_ResetConnectionAttempt();
    LE_ResetScanState();
}

ZB_STATUS LE_GAP_SetRole(uint8_t roles) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (g_gap.LeRoles & roles) {
        LE_LOG(LE_GAP_ROLE_ALREADY_SET_ERROR, "LE Role 0x%x already set.", unsigned(roles));
        return LE_GAP_ROLE_ALREADY_SET_ERROR;
    }
    g_gap.LeRoles |= roles;
    return ZB_OK;
}

// Without a scanning role the scan stops; a central's pending attempt is
// cancelled. Stopping advertising belongs to the advertising layer.
ZB_STATUS LE_GAP_ClearRole(uint8_t roles) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    const uint8_t old = g_gap.LeRoles;
    if ((old & roles) != roles) LE_NOTE("LE Role 0x%x not set.", unsigned(roles & ~old));
    g_gap.LeRoles = uint8_t(old & ~roles);
    const uint8_t scanners = LE_ROLE_CENTRAL | LE_ROLE_OBSERVER;
    if ((old & scanners) && !(g_gap.LeRoles & scanners)) (void)LE_StopScan();
    if ((old & LE_ROLE_CENTRAL) && (roles & LE_ROLE_CENTRAL)) (void)LE_GAP_CancelConnection();
    const bool advertiserBefore = (old & (LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER)) != 0;
    const bool advertiserAfter = (g_gap.LeRoles & (LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER)) != 0;
    const bool peripheralGone = (old & LE_ROLE_PERIPHERAL) && !(g_gap.LeRoles & LE_ROLE_PERIPHERAL);
    // Advertising stops last, once scanning and the attempt are dealt with.
    if ((advertiserBefore && !advertiserAfter) || (peripheralGone && LE_IsConnectableAdvertising()))
        (void)LE_GAP_StopAdvertising();
    return ZB_OK;
}

ZB_STATUS LE_GAP_CreateAddress(uint8_t type) {
    uint8_t a[7] = {1, 0, 0, 0, 0, 0, 0};
    ZB_STATUS status = ZB_OK;
    switch (type) {
    case LE_ADDRESS_PUBLIC:
        a[0] = 0;
        std::memcpy(a + 1, ZB_HCI_GetControllerInfo()->localAddr, 6);
        break;
    case LE_ADDRESS_STATIC:
        random(a + 1, 6);
        a[1] |= 0xC0;
        break;
    case LE_ADDRESS_NON_RESOLVABLE: {
        static const uint8_t kAllOnesHead[6] = {0xFF, 0, 0, 0, 0, 0};
        do {
            random(a + 1, 6);
        } while (allZero(a + 1, 6) || std::memcmp(a + 1, kAllOnesHead, 6) == 0 ||
                 std::memcmp(a + 1, ZB_HCI_GetControllerInfo()->localAddr, 6) == 0);
        a[1] &= 0x3F;
        break;
    }
    case LE_ADDRESS_RESOLVABLE: {
        static const uint8_t kAllOnesHead[3] = {0xFF, 0, 0};
        do {
            random(a + 1, 3);
        } while (allZero(a + 1, 3) || std::memcmp(a + 1, kAllOnesHead, 3) == 0);
        a[1] = uint8_t((a[1] & 0x3F) | 0x40);
        status = ZB_SMP_LocalAddressHash(a + 1);
        if (status != ZB_OK)
            LE_LOG(status, "Failed to generate a random address with status %! for address %:", unsigned(status), a + 1);
        break;
    }
    default:
        ZB_SoftAssert();
        status = LE_GAP_UNKNOWN_RANDOM_ADDR_ERROR;
        break;
    }
    if (status != ZB_OK) {
        LE_LOG(status, "Could not generate a new address of type %d with status %!.", int(type), unsigned(status));
        return status;
    }
    std::memcpy(g_gap.addresses[type], a, sizeof a);
    return ZB_OK;
}

ZB_STATUS LE_GAP_GenerateAddress(uint8_t type, uint8_t autoRefresh, uint8_t multiAdvertising,
                                 LE_GAP_GenerateAddressCallback callback) {
    LE_GAP_ResetMultiAdvertising();
    if (type > LE_ADDRESS_RESOLVABLE) {
        ZB_SoftAssert();
        return LE_GAP_INIT_ADVERTISING_WRONG_ADDR_ERROR;
    }
    if (!ready()) {
        LE_LOG(ZB_STATUS_NOT_INITIALIZED, "LE_GAP_GenerateAddress failed with status %!",
               unsigned(ZB_STATUS_NOT_INITIALIZED));
        return ZB_STATUS_NOT_INITIALIZED;
    }
    g_gap.LeCurrentAddressType = type;
    g_gap.gAutoAddressRefresh = autoRefresh;
    if (type == LE_ADDRESS_RESOLVABLE) {
        const ZB_STATUS s = LE_GAP_CreateAddress(type);
        if (s != ZB_OK) {
            LE_LOG(s, "creaetAddress with address type %d failed with error %! in LE_GAP_GenerateAddress", int(type),
                   unsigned(s));
            return s;
        }
    }
    if (multiAdvertising) {
        // The caller hears from the instance set-up, with the handles.
        const ZB_STATUS s = LE_CreateAdvertisingInstances(callback, g_gap.addresses[type]);
        if (s != ZB_OK) {
            LE_LOG(s, "LE_InitMultipleAdvertising failed with status %!", unsigned(s));
            return s;
        }
        return applyLocalAddress(1);
    }
    const ZB_STATUS applied = applyLocalAddress(0);
    if (applied != ZB_OK) return applied;
    g_generateCallback = callback;
    if (callback == nullptr) return ZB_OK;
    if (ZB_Dispatch_RegisterTimedFunc(generateDone, nullptr, 0, nullptr) != ZB_OK) {
        LE_LOG(LE_GAP_INIT_ADVERTISING_WRONG_ADDR_ERROR, "Could not register LE GAP Init Callback timer.");
        g_generateCallback = nullptr;
        return LE_GAP_INIT_ADVERTISING_WRONG_ADDR_ERROR;
    }
    return ZB_OK;
}

void LE_GAP_GetLocalAddress(uint8_t* typedAddr) {
    const uint8_t type = g_gap.LeCurrentAddressType <= LE_ADDRESS_RESOLVABLE ? g_gap.LeCurrentAddressType : 0;
    std::memcpy(typedAddr, g_gap.addresses[type], 7);
    // Before initialisation the public slot may still be empty.
    if (type == LE_ADDRESS_PUBLIC) std::memcpy(typedAddr + 1, ZB_HCI_GetControllerInfo()->localAddr, 6);
}

void LE_GAP_GetPublicAddress(uint8_t* typedAddr) {
    typedAddr[0] = 0;
    std::memcpy(typedAddr + 1, ZB_HCI_GetControllerInfo()->localAddr, 6);
}

ZB_STATUS LE_GAP_SetRandomAddress(const uint8_t* typedAddr, uint8_t multiAdvertising) {
    if (multiAdvertising && LE_GetNumAdvertisingInstances() != 0) {
        // Instance 1 never shares the connectable instance's address.
        uint8_t other[7] = {1};
        random(other + 1, 6);
        other[1] &= 0x3F;
        (void)LE_SetInstanceRandomAddress(0, typedAddr);
        (void)LE_SetInstanceRandomAddress(1, other);
    }
    return sendRandomAddress(typedAddr);
}

void LE_GAP_RandomAddressSet(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "LE Set Random Address failed with status %!", unsigned(status));
    cancelTimer();
    LE_NOTE("Registering PrivateAddressTimer gPrivateMode=%d gOverrideLocalAddress=%d gLePrivateAddressTimer:%d "
            "gLeCurrentAddress:%d gAutoAddressRefresh:%d",
            int(g_gap.gPrivateMode), int(g_gap.gOverrideLocalAddress), int(g_gap.gLePrivateAddressTimer),
            int(g_gap.LeCurrentAddressType), int(g_gap.gAutoAddressRefresh));
    const uint8_t type = g_gap.LeCurrentAddressType;
    if ((type == LE_ADDRESS_NON_RESOLVABLE || type == LE_ADDRESS_RESOLVABLE) && g_gap.gAutoAddressRefresh) {
        ZB_DispatchHandle handle = 0;
        if (ZB_Dispatch_RegisterTimedFunc(refreshOnTimer, nullptr, g_privateAddressTicks, &handle) == ZB_OK)
            g_gap.gLePrivateAddressTimer = handle;
    }
    LE_GAP_NotifyAddressChange(g_gap.addresses[type <= LE_ADDRESS_RESOLVABLE ? type : 0]);
}

void LE_GAP_SetPrivateAddressTimeout(uint32_t seconds) {
    // The dispatcher takes at most 32767 ticks.
    constexpr uint32_t kTicksPerSecond = 10, kMostSeconds = 0x7FFF / kTicksPerSecond;
    g_privateAddressTicks =
        seconds == 0 ? LE_PRIVATE_ADDRESS_TICKS : uint16_t(std::min(seconds, kMostSeconds) * kTicksPerSecond);
    LE_NOTE("Private address rotation every %u s", unsigned(g_privateAddressTicks / kTicksPerSecond));
}

uint32_t LE_GAP_GetPrivateAddressTimeout(void) { return g_privateAddressTicks / 10u; }

void refreshLePrivateAddress(void) {
    LE_NOTE("refreshing PrivateAddressTimer gPrivateMode=%d gOverrideLocalAddress=%d IsConnectionInProgress=%d "
            "IsScanInProgress:%d",
            int(g_gap.gPrivateMode), int(g_gap.gOverrideLocalAddress), int(LE_IsConnectionInProgress()),
            int(LE_IsScanning()));
    LE_NOTE("Canceling PrivateAddressTimer gPrivateMode=%d gOverrideLocalAddress=%d", int(g_gap.gPrivateMode),
            int(g_gap.gOverrideLocalAddress));
    cancelTimer();
    if (g_gap.gPrivateMode || g_gap.gOverrideLocalAddress) return;
    const uint8_t type = g_gap.LeCurrentAddressType <= LE_ADDRESS_RESOLVABLE ? g_gap.LeCurrentAddressType : 0;
    const ZB_STATUS s = LE_GAP_CreateAddress(type);
    if (s != ZB_OK)
        LE_LOG(s, "createAddress with type %d failed with stats %! in refreshLePrivateAddress", int(type), unsigned(s));
    // A public address is not sent as a random one.
    if (g_gap.addresses[type][0] != 1) return;
    // The controller refuses a new random address while legacy advertising
    // or scanning is enabled: both pause around it. Their stop goes out
    // first, the address next, and their restart once the stop completed.
    if (LE_GetNumAdvertisingInstances() == 0) (void)LE_RestartAdvertising(0);
    (void)LE_RestartScan(0);
    (void)LE_GAP_SetRandomAddress(g_gap.addresses[type], 1);
}

ZB_STATUS LE_GAP_OverrideLocalAddress(uint64_t value) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (g_gap.gPrivateMode) {
        LE_LOG(ZB_STATUS_INVALID_STATE, "Cannot override local address while in private mode");
        return ZB_STATUS_INVALID_STATE;
    }
    if (value == 0) {
        g_gap.gOverrideLocalAddress = 0;
        refreshLePrivateAddress();
        LE_NOTE("Going back to self rotating address");
        return ZB_OK;
    }
    const uint8_t type = uint8_t(value >> 48);
    if (type == 0) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Cannot set local public address !");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    cancelTimer();
    g_gap.gOverrideLocalAddress = 1;
    uint8_t* slot = g_gap.addresses[g_gap.LeCurrentAddressType <= LE_ADDRESS_RESOLVABLE ? g_gap.LeCurrentAddressType : 0];
    slot[0] = type;
    for (int i = 0; i < 6; ++i) slot[1 + i] = uint8_t(value >> (8 * (5 - i)));
    LE_NOTE("Overriding address to %s:%:", type == 1 ? "Random" : "Public", slot + 1);
    (void)sendRandomAddress(slot);
    return ZB_OK;
}

ZB_STATUS LE_GAP_EnablePrivateMode(uint8_t on) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    LE_NOTE("EnablePrivateMode:%d", int(on));
    g_gap.gPrivateMode = on;
    if (!on) refreshLePrivateAddress();
    return ZB_OK;
}

ZB_STATUS LE_GAP_SetBondable(uint8_t on) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    g_gap.gLeBondable = on;
    return ZB_OK;
}

uint8_t LE_GAP_GetBondable(void) { return g_gap.gLeBondable; }

ZB_STATUS LE_GAP_StartBonding(ZB_HCI_CONNECTION* connection, uint8_t options) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (!(g_gap.LeRoles & (LE_ROLE_CENTRAL | LE_ROLE_PERIPHERAL))) {
        LE_LOG(LE_GAP_START_BONDING_ERROR, "We can only pair in Central or peripheral role.");
        return LE_GAP_START_BONDING_ERROR;
    }
    LE_NOTE("LE_GAP is Asking to pair... because someone called StartBonding.");
    // The options say whether the caller wants MITM protection.
    return LE_SMP_StartPairing(connection, options != 0 ? 1 : 0);
}

ZB_STATUS LE_GAP_StartAutoConnection(uint16_t scanInterval, uint16_t scanWindow) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    // Supported state 6: the initiating state.
    if (!(LE_GAP_GetSupportedStates() & (uint64_t(1) << 6))) {
        LE_LOG(ZB_DEVMGR_NO_SUPPORT, "Device does not support incoming connections.");
        return ZB_DEVMGR_NO_SUPPORT;
    }
    if (!(g_gap.LeRoles & LE_ROLE_CENTRAL)) {
        LE_LOG(LE_GAP_AUTO_CONNECT_ROLE_ERROR, "We can only be in auto connection mode in Central role.");
        return LE_GAP_AUTO_CONNECT_ROLE_ERROR;
    }
    if (LE_WhiteList_GetCount() == 0) {
        LE_LOG(LE_GAP_AUTO_CONNECT_WHITELIST_ERROR, "There is no devices in the whitelist. Can't trigger auto-connection.");
        return LE_GAP_AUTO_CONNECT_WHITELIST_ERROR;
    }
    const ZB_STATUS s = LE_CreateAutoConnection(scanInterval != 0 ? scanInterval : 204,
                                                scanWindow != 0 ? scanWindow : 108, 20, 0, 12);
    if (s != ZB_OK) LE_LOG(s, "Could not start auto-connect : %!", unsigned(s));
    return s;
}

ZB_STATUS LE_GAP_UpdateConnectionParameters(ZB_HCI_CONNECTION* connection, uint16_t intervalMin, uint16_t intervalMax,
                                            uint16_t latency, uint16_t timeout, uint16_t ceMin, uint16_t ceMax) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    if (connection->le.role == ZB_HCI_ROLE_SLAVE)
        return LE_SignalMan_ConnectionParameterUpdateRequest(connection, intervalMin, intervalMax, latency, timeout);
    return LE_UpdateConnectionParameters(connection, intervalMin, intervalMax, latency, timeout, ceMin, ceMax);
}

ZB_STATUS LE_GAP_ForwardParameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t intervalMin,
                                         uint16_t intervalMax, uint16_t latency, uint16_t timeout) {
    LE_ConnectionParameterRequestHandler handler = LE_GetConnectionParameterRequestHandler();
    if (handler == nullptr) return ZB_STATUS_NOT_REGISTERED;
    return handler(connection, identifier, intervalMin, intervalMax, latency, timeout);
}

ZB_STATUS LE_Disconnect(ZB_HCI_CONNECTION* connection) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    return LE_DisconnectWithReason(connection, 0x13);
}

ZB_STATUS LE_DisconnectAddress(const uint8_t* typedAddr) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return LE_Disconnect(ZB_HCI_LeConnectionFromAddr(typedAddr));
}

ZB_STATUS LE_DisconnectAll(void (*callback)(void)) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    bool found = false;
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        if (c->le.state == ZB_HCI_CONN_DISCONNECTED) continue;
        found = true;
        const ZB_STATUS s = LE_Disconnect(c);
        if (s != ZB_OK)
            LE_LOG(s, "Failed to disconnect handle %x (address %:)", unsigned(c->lmHandle),
                   ZB_HCI_LeConnectionAddr(c) + 1);
    }
    if (!found) return ZB_STATUS_NOT_CONNECTED;
    LE_SetAllLinksDisconnectedCallback(callback);
    return ZB_OK;
}

ZB_STATUS LE_GAP_CancelConnection(void) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    const ZB_STATUS s = LE_CancelConnection(0);
    if (s == ZB_DEVMGR_CONNECTION_PENDING_READY && ZB_IsInternalBuild()) ZB_HCI_DumpTopology();
    return s;
}

void LE_GAP_ResetConnectionAttempt(void) { LE_ResetConnectionAttempt(); }

namespace {
LE_GAP_AttributeLayersReset g_attributeLayersReset = nullptr;
} // namespace

void LE_GAP_SetAttributeLayersReset(LE_GAP_AttributeLayersReset reset) { g_attributeLayersReset = reset; }

void LE_GAP_ResetAttributeLayers(void) {
    if (g_attributeLayersReset != nullptr) g_attributeLayersReset();
}
bool LE_GAP_IsCancelInProgress(void) { return LE_IsCancelInProgress(); }
void LE_GAP_SetTxPowerLevel(int8_t power) { g_gap.advertisingTxPower = power; }
void LE_GAP_SetADFlags(uint8_t flags) { g_gap.ADFlags = flags; }
void LE_GAP_SetCurrentAddressType(uint8_t type) { g_gap.LeCurrentAddressType = type; }

void LE_GAP_DumpState(void) {
    const uint64_t states = LE_GAP_GetSupportedStates();
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(states >> (8 * i));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "LE_GAP:\n");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "gOverrideLocalAddress:%d gPrivateMode:%d gLePrivateAddressTimer:%d\n",
                int(g_gap.gOverrideLocalAddress), int(g_gap.gPrivateMode), int(g_gap.gLePrivateAddressTimer));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE,
                "supportedStates:%@ ADFlags:%x LeRoles:%x LeCurrentAddressType:%x discoveryType:%x\n", bytes, 8u,
                unsigned(g_gap.ADFlags), unsigned(g_gap.LeRoles), unsigned(g_gap.LeCurrentAddressType),
                unsigned(LE_GAP_GetDiscoveryType()));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "gPeripheralPrivacyFlagEnabled:%x gLeBondable:%x gAutoAddressRefresh:%x\n\n",
                unsigned(g_gap.gPeripheralPrivacyFlagEnabled), unsigned(g_gap.gLeBondable),
                unsigned(g_gap.gAutoAddressRefresh));
    LE_DumpConnectionState();
    LE_DumpAdvertisingState();
}

// ---- UUIDs ------------------------------------------------------------------------------

ZB_UUID ZB_UUID_To128(const uint8_t* source, uint8_t size, uint8_t byteOrder) {
    ZB_UUID u;
    std::memset(&u, 0, sizeof u);
    if (size != 2 && size != 4 && size != 16) {
        ZB_SoftAssert();
        size = 16;
    }
    u.size = size;
    if (source == nullptr) return u;
    const bool little = byteOrder == ZB_UUID_LITTLE_ENDIAN;
    uint32_t v = 0;
    switch (size) {
    case 2:
    case 4:
        for (uint8_t i = 0; i < size; ++i) v = (v << 8) | source[little ? size - 1 - i : i];
        if (size == 2) u.value.uuid16 = uint16_t(v);
        else u.value.uuid32 = v;
        break;
    default:
        for (int i = 0; i < 16; ++i) u.value.uuid128[i] = source[little ? 15 - i : i];
        break;
    }
    return u;
}

namespace {

// The 128-bit form on the base UUID, most significant first.
void expand(const ZB_UUID* u, uint8_t out[16]) {
    static const uint8_t kBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    std::memcpy(out, kBase, 16);
    if (u->size == 16) {
        std::memcpy(out, u->value.uuid128, 16);
        return;
    }
    const uint32_t v = u->size == 2 ? u->value.uuid16 : u->value.uuid32;
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (24 - 8 * i));
}

} // namespace

bool ZB_UUID_IsEqual(const ZB_UUID* a, const ZB_UUID* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a == b) return true;
    if (a->size == b->size) {
        if (a->size == 2) return a->value.uuid16 == b->value.uuid16;
        if (a->size == 4) return a->value.uuid32 == b->value.uuid32;
        return std::memcmp(a->value.uuid128, b->value.uuid128, 16) == 0;
    }
    uint8_t x[16], y[16];
    expand(a, x);
    expand(b, y);
    return std::memcmp(x, y, 16) == 0;
}

uint64_t ZB_BdAddr_Reverse6(uint64_t address) {
    uint64_t reversed = 0;
    for (int i = 0; i < 6; ++i) reversed |= ((address >> (8 * i)) & 0xFF) << (8 * (5 - i));
    return reversed;
}
