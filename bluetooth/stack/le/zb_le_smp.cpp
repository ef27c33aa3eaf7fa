// LE security manager as L2CAP sees it: per-link security facts and the
// state-change callback sets. Encryption and key requests are the security
// manager's (security/security.h); its outcomes arrive here.
#include "bluetooth/stack/le/zb_le_smp.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_gap.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct LinkSecurity {
    ZB_HCI_CONNECTION* connection; // null: free
    int32_t stackId;               // a released record's memory may come back as another link
    uint8_t authenticated;
    uint8_t bonded;
    uint8_t keySize;
    uint8_t pairing;
};

constexpr size_t kMaxLinks = 16;
LinkSecurity g_links[kMaxLinks];
// The SMP channel is open once the upper layer registered the LE security
// manager; until then a pairing asked for only waits for its end.
bool g_smpChannelOpen = false;
// Open when the stack stopped: it opens again at the next start.
bool g_reopenSmpChannel = false;
LE_ListenerTables<LE_SMP_STATE_CHANGE_CALLBACKS, LE_SMP_MAX_CALLBACK_SETS> g_sets;

LinkSecurity* find(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return nullptr;
    for (LinkSecurity& l : g_links) {
        if (l.connection != connection) continue;
        if (l.stackId == connection->stackId) return &l;
        l = {}; // facts of a link that is gone
    }
    return nullptr;
}

LinkSecurity* findOrAdd(ZB_HCI_CONNECTION* connection) {
    if (LinkSecurity* l = find(connection)) return l;
    for (LinkSecurity& l : g_links) {
        // A slot of a stack that has stopped is free too.
        if (l.connection == nullptr || l.stackId != connection->stackId) {
            l = {};
            l.connection = connection;
            l.stackId = connection->stackId;
            return &l;
        }
    }
    return nullptr;
}

} // namespace

bool LE_SMP_IsEncrypted(ZB_HCI_CONNECTION* connection) {
    return ZB_HCI_IsLeConnection(connection) && connection->le.encryptionState == ZB_HCI_LE_ENC_ON;
}

bool LE_SMP_IsAuthenticated(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Invalid LE connection handle 0x%x",
                    connection != nullptr ? unsigned(connection->lmHandle) : 0u);
        return false;
    }
    if (!LE_SMP_IsEncrypted(connection)) return false;
    // Without an upper layer no key of this link was ever checked by it.
    if (!LE_SMP_HasKeysRequestCallback()) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "No callbacks defined");
        return false;
    }
    const LinkSecurity* l = find(connection);
    return l != nullptr && l->authenticated;
}

bool LE_SMP_IsBonded(ZB_HCI_CONNECTION* connection) {
    const LinkSecurity* l = find(connection);
    return l != nullptr && l->bonded;
}

ZB_STATUS LE_SMP_GetKeySize(ZB_HCI_CONNECTION* connection, uint8_t* size) {
    if (size == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_DEVMGR_NO_SUCH_CONNECTION, "Invalid LE connection handle 0x%x",
               connection != nullptr ? unsigned(connection->lmHandle) : 0u);
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    if (!LE_SMP_IsEncrypted(connection)) return ZB_LE_SECURITY_NOT_ENCRYPTED;
    // The size of the key in use; a size nobody recorded is 0, never the
    // largest, so that a check for a short key does not pass it.
    const LinkSecurity* l = find(connection);
    *size = l != nullptr ? l->keySize : 0;
    return ZB_OK;
}

ZB_STATUS LE_SMP_StartPairing(ZB_HCI_CONNECTION* connection, uint8_t mitm) {
    if (!ZB_HCI_IsLeConnection(connection)) return ZB_STATUS_INVALID_HANDLE;
    LinkSecurity* l = findOrAdd(connection);
    if (l == nullptr) return ZB_STATUS_NO_RESOURCES;
    l->pairing = 1;
    if (!g_smpChannelOpen) return ZB_OK;
    const ZB_STATUS s = ZB_SMP_StartPairing(connection, mitm);
    if (s != ZB_OK && s != ZB_LE_SECURITY_IN_PROGRESS) l->pairing = 0;
    return s;
}

bool LE_SMP_IsPairingInProgress(ZB_HCI_CONNECTION* connection) {
    const LinkSecurity* l = find(connection);
    if (l != nullptr && l->pairing) return true;
    return g_smpChannelOpen && ZB_HCI_IsLeConnection(connection) && LE_SMP_ConnectionIsPairing(connection);
}

// The security manager answers the controller's key requests.
void LE_SMP_LongTermKeyRequest(uint16_t handle, const uint8_t* random, uint16_t ediv) {
    LE_SMP_HandleLtkRequest(handle, random, ediv);
}

ZB_STATUS LE_SMP_RegisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks) {
    if (!LE_SMP_LeSupported()) return ZB_STATUS_LE_NOT_SUPPORTED;
    return g_sets.add(callbacks, ZB_STATUS_NO_RESOURCES, ZB_MODULE_LESMP, "Too many callbacks registered.");
}

ZB_STATUS LE_SMP_UnregisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks) {
    if (!LE_SMP_LeSupported()) return ZB_OK;
    if (g_sets.count == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LESMP, "No callbacks registered.");
        return ZB_OK;
    }
    if (callbacks != nullptr && g_sets.remove(callbacks)) return ZB_OK;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "You need to unregister the correct callbacks");
    return ZB_STATUS_INVALID_PARAMETERS;
}

ZB_STATUS LE_SMP_SetLinkSecurity(ZB_HCI_CONNECTION* connection, bool encrypted, bool authenticated, bool bonded,
                                 uint8_t keySize) {
    if (!ZB_HCI_IsLeConnection(connection)) return ZB_STATUS_INVALID_HANDLE;
    LinkSecurity* l = findOrAdd(connection);
    if (l == nullptr) return ZB_STATUS_NO_RESOURCES;
    connection->le.encryptionState = encrypted ? ZB_HCI_LE_ENC_ON : ZB_HCI_LE_ENC_OFF;
    l->authenticated = authenticated ? 1 : 0;
    l->bonded = bonded ? 1 : 0;
    l->keySize = keySize;
    return ZB_OK;
}

void LE_SMP_PairingComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS status, bool authenticated) {
    if (!ZB_HCI_IsLeConnection(connection)) return;
    if (LinkSecurity* l = find(connection)) l->pairing = 0;
    uint8_t keySize = 0, keyType = 0, bonded = 0;
    const bool keysKnown = LE_SMP_GetLinkKeys(connection, &keySize, &keyType, &bonded);
    if (status == ZB_OK && LE_SMP_IsEncrypted(connection) && keysKnown)
        (void)LE_SMP_SetLinkSecurity(connection, true, keyType == 1 || keyType == 3, bonded != 0, keySize);
    else if (status == ZB_OK)
        (void)LE_SMP_SetLinkSecurity(connection, true, authenticated, false, keySize);
    // A pairing can end on a link that is already going down, whose address
    // the connection record no longer answers: nobody is then told by address.
    const uint8_t* address = ZB_HCI_LeConnectionAddr(connection);
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {};
    if (address != nullptr) std::memcpy(typed, address, sizeof typed);
    // A copy: a callback may unregister its set.
    const LE_SMP_STATE_CHANGE_CALLBACKS* sets[LE_SMP_MAX_CALLBACK_SETS];
    std::memcpy(sets, g_sets.tables, sizeof sets);
    void* securityContext = LE_SMP_SecurityContext();
    for (const LE_SMP_STATE_CHANGE_CALLBACKS* set : sets) {
        if (set == nullptr) continue;
        // A set that only follows encryption learns here that the link's
        // security facts are final. A set that takes the pairing's end hears
        // it once, through that: the encryption itself was reported when the
        // controller turned it on, and by now the link answers its peer's
        // identity address, which the upper layer links to the device only
        // as it handles this very end.
        const bool takesTheEnd = set->pairingComplete != nullptr || set->pairingCompleteByAddress != nullptr;
        if (status == ZB_OK && set->stateChanged != nullptr && !takesTheEnd)
            set->stateChanged(connection, status, 1, securityContext);
        if (set->pairingComplete != nullptr) set->pairingComplete(connection, status, set->context);
        if (set->pairingCompleteByAddress != nullptr && address != nullptr)
            set->pairingCompleteByAddress(typed, status, set->context);
    }
}

void LE_SMP_ForgetConnection(ZB_HCI_CONNECTION* connection) {
    if (LinkSecurity* l = find(connection)) *l = {};
}

void LE_SMP_Reset(void) {
    std::memset(g_links, 0, sizeof g_links);
    g_sets = {};
    LE_SMP_ResetPairing();
    LE_SMP_ResetEncryption();
    g_smpChannelOpen = false;
    g_reopenSmpChannel = false;
}

namespace {

// An encryption outcome from the security manager: the link's facts, then
// every set's state change.
void encryptionObserved(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t enabled, uint8_t keySize,
                        uint8_t keyType) {
    if (LinkSecurity* l = findOrAdd(connection)) {
        l->keySize = keySize;
        if (status == ZB_OK) {
            l->authenticated = keyType == 1 || keyType == 3;
            l->bonded = 1;
        }
    }
    const LE_SMP_STATE_CHANGE_CALLBACKS* sets[LE_SMP_MAX_CALLBACK_SETS];
    std::memcpy(sets, g_sets.tables, sizeof sets);
    void* securityContext = LE_SMP_SecurityContext();
    for (const LE_SMP_STATE_CHANGE_CALLBACKS* set : sets)
        if (set != nullptr && set->stateChanged != nullptr)
            set->stateChanged(connection, status, enabled, securityContext);
}

} // namespace

// ---- The SMP fixed channel ----------------------------------------------------------------

namespace {

constexpr uint16_t kSmpMtu = 65;
constexpr uint16_t kSmpQueueDepth = 4;
constexpr uint8_t kSmpQueuePriority = 5;

void smpReceive(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    LE_SMP_ReceivePdu(connection, data, length);
}

ZB_STATUS smpSend(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SMP, &channel) != ZB_OK || channel == nullptr)
        return ZB_STATUS_CID_NOT_FOUND;
    ZB_MBUF_Storage storage;
    ZB_STATUS status = ZB_MBUF_Init(&storage.header, 1);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, status, "Failed to init mbuf result %!", unsigned(status));
        return status;
    }
    // The transmit queue copies the chain: a reference to the PDU is enough.
    status = ZB_MBUF_Append(&storage.header, pdu, length, ZB_MBUF_REF);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, status, "Failed to append mbuf result %!", unsigned(status));
        return status;
    }
    status = ZB_ConnectMan_WriteFixedMBUF(channel, connection, &storage.header);
    ZB_MBUF_Reset(&storage.header);
    return status == ZB_STATUS_SEND_COMPLETE ? ZB_OK : status;
}

void smpLinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status) { LE_SMP_LinkReady(connection, status); }
void smpDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    LE_SMP_LinkDisconnected(connection, reason);
    // The link's facts go with it: a later link may get the same record
    // and must not start out authenticated or bonded.
    LE_SMP_ForgetConnection(connection);
}

const LE_ConnectionCallbacks kSmpConnectionCallbacks = {
    .connectionComplete = nullptr,
    .disconnected = smpDisconnected,
    .connectionAttemptEnded = nullptr,
    .connectionUpdated = nullptr,
    .linkReady = smpLinkReady,
};

ZB_STATUS smpOpenChannel(void) {
    ZB_STATUS s = ZB_OK;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SMP, nullptr) != ZB_OK) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        s = ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_SMP, ZB_L2CAP_LINK_MASK_LE, kSmpQueueDepth,
                                            kSmpQueuePriority, &channel, smpReceive);
        if (s != ZB_OK) return s;
        if (ZB_L2CAP_FIXED_INFO* fixed = ZB_ChanMan_GetFixedInfo(channel)) fixed->mtu = kSmpMtu;
    }
    s = LE_RegisterConnectionCallbacks(&kSmpConnectionCallbacks);
    if (s == ZB_OK) g_smpChannelOpen = true;
    return s;
}

ZB_STATUS smpCloseChannel(void) {
    g_smpChannelOpen = false;
    LE_UnregisterConnectionCallbacks(&kSmpConnectionCallbacks);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SMP, &channel) != ZB_OK || channel == nullptr) return ZB_OK;
    return ZB_ChanMan_FreeChannel(channel);
}

bool smpRemoteVersion(ZB_HCI_CONNECTION* connection, uint8_t* version, uint16_t* companyId) {
    const ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (l == nullptr || (l->remoteLmpVersion == 0 && l->remoteCompanyId == 0)) return false;
    *version = l->remoteLmpVersion;
    *companyId = l->remoteCompanyId;
    return true;
}

void smpLocalAddress(ZB_HCI_CONNECTION* connection, uint8_t* typedAddr) {
    const ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (l != nullptr) std::memcpy(typedAddr, l->localAddr, ZB_HCI_TYPED_ADDR_LEN);
    else LE_GAP_GetPublicAddress(typedAddr);
}

bool smpLinkIsReady(ZB_HCI_CONNECTION* connection) { return connection->le.readyState == LE_READY_IDLE; }

LE_SMP_COMPANION_VERSIONS g_companionVersions = nullptr;

bool smpCompanionVersions(const uint8_t* peerTypedAddr, uint8_t* peerVersion, uint8_t* localVersion) {
    return g_companionVersions != nullptr && g_companionVersions(peerTypedAddr, peerVersion, localVersion);
}

void smpPairingComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    uint8_t keySize = 0, keyType = 0, bonded = 0;
    (void)LE_SMP_GetLinkKeys(connection, &keySize, &keyType, &bonded);
    LE_SMP_PairingComplete(connection, status, keyType == 1 || keyType == 3);
}

const LE_SMP_CHANNEL_OPS kSmpChannelOps = {
    .send = smpSend,
    .openChannel = smpOpenChannel,
    .closeChannel = smpCloseChannel,
    .leSupported = nullptr,
    .bondable = LE_GAP_GetBondable,
    .linkReady = smpLinkIsReady,
    .remoteVersion = smpRemoteVersion,
    .localAddress = smpLocalAddress,
    .identityAddress = LE_GAP_GetPublicAddress,
    .companionVersions = smpCompanionVersions,
    .pairingComplete = smpPairingComplete,
};

} // namespace

void LE_SMP_SetCompanionVersions(LE_SMP_COMPANION_VERSIONS lookup) { g_companionVersions = lookup; }

void LE_SMP_StackStopping(void) {
    LE_SMP_DropPairings();
    if (!g_smpChannelOpen) return;
    g_reopenSmpChannel = true;
    (void)smpCloseChannel();
}

void LE_SMP_StackStarted(void) {
    if (!g_reopenSmpChannel) return;
    g_reopenSmpChannel = false;
    const ZB_STATUS s = smpOpenChannel();
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not register the LE SecurityManager : %!", unsigned(s));
}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_L2CAP_LE_SECURITY kL2capSecurity = {
    .isEncrypted = LE_SMP_IsEncrypted,
    .isAuthenticated = LE_SMP_IsAuthenticated,
    .isBonded = LE_SMP_IsBonded,
    .getKeySize = LE_SMP_GetKeySize,
    .startPairing = LE_SMP_StartPairing,
    .isPairingInProgress = LE_SMP_IsPairingInProgress,
    .registerStateChangeCallbacks = LE_SMP_RegisterStateChangeCallbacks,
    .unregisterStateChangeCallbacks = LE_SMP_UnregisterStateChangeCallbacks,
};

} // namespace

// L2CAP's LE channels ask the security manager from start-up on.
void LE_SMP_InstallHooks(void) {
    ZB_L2CAP_SetLeSecurity(&kL2capSecurity);
    LE_SMP_SetEncryptionObserver(encryptionObserved);
    LE_SMP_SetChannelOps(&kSmpChannelOps);
}

namespace {

const ZB_StartupHook kHooks(LE_SMP_InstallHooks);

} // namespace
