// Companion-link signalling: the peer table, the version exchange, the start
// and end of a link, the serialised transmit path of signalling PDUs, the
// receive dispatcher and the state dumps.
#include <cstring>

#include "bluetooth/stack/companion/zb_cl_internal.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/vsc/vsc.h"

BT_CL_State g_cl;

namespace {

struct QueuedPdu {
    ZB_HCI_CONNECTION* connection;
    uint8_t* data;
    uint16_t length;
    ZB_L2CAP_TRANSMIT_HOOK transmitHook; // the channel's hook meant for this PDU
};

void copyQueued(void* dst, const void* src, uint32_t size) { std::memcpy(dst, src, size); }

void releaseQueued(void* element) {
    auto* item = static_cast<QueuedPdu*>(element);
    if (item == nullptr) return;
    ZB_Free(item->data);
    ZB_Free(item);
}

void releaseOwned(uint8_t* data, uint8_t owned) {
    if (owned != 0) ZB_Free(data);
}

void onLeConnectionComplete(const uint8_t*, ZB_HCI_CONNECTION*, ZB_STATUS) {}
void onLeDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);

const LE_ConnectionCallbacks kConnectionCallbacks = {
    .connectionComplete = onLeConnectionComplete,
    .disconnected = onLeDisconnected,
    .connectionAttemptEnded = nullptr,
    .connectionUpdated = nullptr,
    .linkReady = nullptr,
};

const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {
    .stateChanged = BT_CL_OnEncryptionChange,
    .pairingComplete = nullptr,
    .pairingCompleteByAddress = BT_CL_OnPairingComplete,
    .context = nullptr,
};

void suspendEnableDone(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "_LE_BrindleSuspendEnable %!", unsigned(status));
}

void clockAlignDone(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "BrindleEnabled with error %!", unsigned(status));
}

// The LE suspend workaround for version-1 peers; only one controller
// family has it, the others answer 3601.
ZB_STATUS brindleSuspendEnable(uint8_t enable) {
    return BT_VSC_SetLeTransportSwitchWorkaround(enable, suspendEnableDone);
}

// Pairing asks whether the peer speaks our companion-link version (its
// cross-transport key and CT2 depend on it).
bool companionVersions(const uint8_t* peerTypedAddr, uint8_t* peerVersion, uint8_t* localVersion) {
    ZB_HCI_CONNECTION* connection = peerTypedAddr != nullptr ? ZB_HCI_LeConnectionFromAddr(peerTypedAddr) : nullptr;
    if (!BT_CL_IsPeerVersionKnown(connection)) return false;
    if (peerVersion != nullptr) *peerVersion = BT_CL_PeerOf(connection)->version;
    if (localVersion != nullptr) *localVersion = BT_CL_GetLocalVersion();
    return true;
}

uint16_t remoteManufacturer(ZB_HCI_CONNECTION* connection) {
    if (ZB_HCI_IsLeConnection(connection)) {
        const ZB_LE_CONNECTION* le = LE_GetConnection(connection);
        return le != nullptr ? le->remoteCompanyId : 0;
    }
    return 0;
}

void receiveVersion(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    int32_t index = BT_CL_FindPeer(connection);
    const bool master = BT_CL_IsMaster(connection);
    if (index < 0) {
        if (!master && g_cl.peripheralSupport == 0) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received Version info as SLAVE. SLAVE CL is disabled. Ignoring.");
            return;
        }
        index = BT_CL_AddPeer(connection);
        if (index < 0) {
            BT_CL_SendError(connection, 1);
            return;
        }
    }
    if (length < 5) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Data size error %d", int(length));
        BT_CL_SendError(connection, 1);
        return;
    }
    BT_CL_Peer* peer = g_cl.peers[index];
    peer->version = payload[0];
    peer->supportedFeatures = uint32_t(payload[1]) | uint32_t(payload[2]) << 8 | uint32_t(payload[3]) << 16 |
                              uint32_t(payload[4]) << 24;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                "Received Version Info for peer %d: local [version %d features 0x%x], remote [version %d features 0x%x]",
                int(index), int(BT_CL_GetLocalVersion()), unsigned(g_cl.localFeatures), int(peer->version),
                unsigned(peer->supportedFeatures));
    if ((g_cl.localFeatures & BT_CL_FEATURE_HDR) != 0 && (peer->supportedFeatures & BT_CL_FEATURE_HDR) != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "HDR Enabled for this link");
        if (ZB_HCI_IsLeConnection(connection)) connection->le.hdrEnabled = 1;
        else if (ZB_HCI_IsAclConnection(connection)) connection->acl.aclHdr = 1;
    }
    if (ZB_VSC_GetChipsetId() != 11 && peer->version == 1 && g_cl.initialised != 0) brindleSuspendEnable(1);
    if (master) {
        if (peer->active == 0 && peer->masterPendingVersion != 0) BT_CL_SendServices(connection);
        peer->masterPendingVersion = 0;
    } else {
        BT_CL_SendVersionInfo(connection);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL is active for (%x)", unsigned(BT_CL_Handle(connection)));
    peer->active = 1;
    if (g_cl.brindleEnabled != 0) BT_VSC_BrindleEnable(connection, 1, 1, clockAlignDone);
}

void receiveError(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    // An ERROR without its code byte is reported with code 0.
    const uint8_t code = length >= 1 ? payload[0] : 0;
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Signaling error %d", int(code));
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer != nullptr && peer->active == 0 && peer->masterPendingVersion != 0 && BT_CL_IsMaster(connection)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                    "Received an Error response from the other side, we're not rxOK yet, and we're master, and we're "
                    "pending version, this is a response for version msg");
        peer->masterPendingVersion = 0;
        BT_CL_SendServices(connection);
        BT_CL_SendVersionInfo(connection);
        return;
    }
    BT_TS_ReportError(connection, ZB_MODULE_CL, BT_CL_REASON_ERROR_PDU, code);
}

void onSignalWriteComplete(uint16_t cid, ZB_MBUF*, uint16_t, ZB_STATUS) {
    if (cid != BT_CL_SIGNALLING_CID) return;
    g_cl.writePending = 0;
    // A queued PDU the channel takes at once completes nothing, so the
    // queue is worked on until a write stays outstanding or it is empty;
    // one PDU per completion would leave the rest waiting for good.
    while (g_cl.writePending == 0) {
        auto* item = static_cast<QueuedPdu*>(ZB_Queue_Dequeue(g_cl.sendQueue));
        if (item == nullptr) return;
        uint8_t* data = item->data;
        item->data = nullptr;
        if (item->transmitHook != nullptr && g_cl.signallingChannel != nullptr)
            g_cl.signallingChannel->transmitHook = item->transmitHook;
        const ZB_STATUS status = BT_CL_SendPdu(item->connection, data, item->length, 1);
        if (status != ZB_OK) {
            BT_TS_ReportError(reinterpret_cast<ZB_HCI_CONNECTION*>(~uintptr_t(0)), ZB_MODULE_CL,
                              BT_CL_REASON_QUEUED_SEND, status);
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Not able to send message %!.", unsigned(status));
        }
        releaseQueued(item);
    }
}

void onLeDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS /*reason*/) {
    const int32_t index = BT_CL_FindPeer(connection);
    if (index < 0) return;
    BT_CL_Peer* peer = g_cl.peers[index];
    if (peer->version == 1 && g_cl.initialised != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Disabling LE brindle TS workaround for peerID %d", int(index));
        brindleSuspendEnable(0);
    }
    const bool master = BT_CL_IsMaster(connection);
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        BT_CL_Channel* channel = &peer->channels[i];
        BT_CL_FreePipeChannel(channel);
        for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
            const bool fits = master ? BT_CL_MatchOwnService(channel, s) : BT_CL_MatchPeerService(channel, s);
            if (fits && g_cl.services[s].callbacks.pipeClosed != nullptr)
                g_cl.services[s].callbacks.pipeClosed(channel->pipeId);
        }
    }
    if (peer->powerAssertHeld != 0) BT_CL_DeassertPower(connection);
    BT_CL_RemovePeer(connection);
    BT_CL_PurgeUnpublishedServices();
}

} // namespace

// ---- Helpers --------------------------------------------------------------------------------

BT_CL_Peer* BT_CL_PeerAt(int32_t index) {
    if (index < 0 || index >= int32_t(g_cl.peerCount)) return nullptr;
    return g_cl.peers[index];
}

BT_CL_Peer* BT_CL_PeerOf(ZB_HCI_CONNECTION* connection) { return BT_CL_PeerAt(BT_CL_FindPeer(connection)); }

uint16_t BT_CL_Handle(const ZB_HCI_CONNECTION* connection) {
    return connection != nullptr ? connection->lmHandle : ZB_HCI_NO_HANDLE;
}

uint16_t BT_CL_ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void BT_CL_PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void BT_CL_SendError(ZB_HCI_CONNECTION* connection, uint8_t code) {
    uint8_t pdu[3] = {BT_CL_OP_ERROR, 0x01, code};
    BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
}

const char* BT_CL_NameText(const uint8_t* name, uint32_t length, char out[BT_CL_MAX_NAME + 1]) {
    if (name == nullptr || length == 0 || name[0] == 0) return "Invalid";
    const uint32_t n = length < BT_CL_MAX_NAME ? length : BT_CL_MAX_NAME;
    std::memcpy(out, name, n);
    out[n] = 0;
    return out;
}

const char* BT_CL_StateName(uint32_t state) {
    switch (state) {
    case BT_CL_SERVICE_STATE_IDLE: return "BT_CL_SERVICE_STATE_IDLE";
    case BT_CL_SERVICE_STATE_READY: return "BT_CL_SERVICE_STATE_READY";
    case BT_CL_SERVICE_STATE_REMOVE_START: return "BT_CL_SERVICE_STATE_REMOVE_START";
    default: return "unknown CL service state";
    }
}

// ---- Lifecycle ------------------------------------------------------------------------------

ZB_STATUS BT_CL_Init(uint8_t peripheralSupport, uint8_t automaticPairing) {
    g_cl.peripheralSupport = peripheralSupport;
    ZB_STATUS status = LE_RegisterConnectionCallbacks(&kConnectionCallbacks);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Failed to register LE GAP %!", unsigned(status));
        return status;
    }
    status = ZB_ChanMan_AllocateFixedChannel(BT_CL_SIGNALLING_CID, ZB_L2CAP_LINK_MASK_LE, 16, 8,
                                             &g_cl.signallingChannel, BT_CL_ReceivePdu);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Failed to register L2CAP fixed channel %!", unsigned(status));
        g_cl.signallingChannel = nullptr;
        LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
    }
    g_cl.writePending = 0;
    if (g_cl.sendQueue == nullptr) g_cl.sendQueue = ZB_Queue_Create(copyQueued, releaseQueued);
    status = LE_SMP_RegisterStateChangeCallbacks(&kSecurityCallbacks);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Failed to register CL security. %!", unsigned(status));
        ZB_SoftAssert();
    }
    LE_SMP_SetCompanionVersions(companionVersions);
    g_cl.automaticPairing = automaticPairing;
    g_cl.initialised = 1;
    g_cl.localFeatures = BT_CL_FEATURE_BASE;
    if (ZB_SECMGR_LocalSecureConnectionsEnabled()) g_cl.localFeatures |= BT_CL_FEATURE_SECURE_CONNECTIONS;
    if (ZB_DEVMGR_LocalHdrSupported()) g_cl.localFeatures |= BT_CL_FEATURE_HDR;
    return status;
}

void BT_CL_Deinit(void) {
    if (g_cl.signallingChannel != nullptr) ZB_ChanMan_FreeChannel(g_cl.signallingChannel);
    g_cl.signallingChannel = nullptr;
    LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
    LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks);
    LE_SMP_SetCompanionVersions(nullptr);
    for (uint32_t i = 0; i < g_cl.peerCount; ++i) {
        BT_CL_Peer* peer = g_cl.peers[i];
        // The channel records go with L2CAP's own termination; only ours are freed.
        if (peer != nullptr) ZB_Free(peer->channels);
        ZB_Free(peer);
    }
    g_cl.peerCount = 0;
    std::memset(g_cl.peers, 0, sizeof g_cl.peers);
    for (uint32_t i = 0; i < BT_CL_MAX_SERVICES; ++i) ZB_Free(g_cl.services[i].name);
    std::memset(g_cl.services, 0, sizeof g_cl.services);
    g_cl.serviceCount = 0;
    if (g_cl.sendQueue != nullptr) ZB_Queue_Destroy(g_cl.sendQueue);
    g_cl.sendQueue = nullptr;
    g_cl.writePending = 0;
    g_cl.initialised = 0;
}

void BT_CL_EnableBrindle(void) { g_cl.brindleEnabled = 1; }

// ---- Peers ------------------------------------------------------------------------------------

bool BT_CL_IsValidConnection(ZB_HCI_CONNECTION* connection) {
    return connection != nullptr && (ZB_HCI_IsLeConnection(connection) || ZB_HCI_IsAclConnection(connection));
}

bool BT_CL_IsMaster(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return false;
    if (ZB_HCI_IsLeConnection(connection)) return !LE_ConnectionIsSlave(connection);
    if (ZB_HCI_IsAclConnection(connection)) return connection->acl.role == ZB_HCI_ROLE_MASTER;
    return false;
}

bool BT_CL_IsEncrypted(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return false;
    if (ZB_HCI_IsLeConnection(connection)) return LE_SMP_IsEncrypted(connection);
    if (ZB_HCI_IsAclConnection(connection)) return ZB_SECMGR_ConnectionIsEncrypted(connection);
    return false;
}

int32_t BT_CL_FindPeer(ZB_HCI_CONNECTION* connection) {
    if (!BT_CL_IsValidConnection(connection)) return -1;
    for (uint32_t i = 0; i < g_cl.peerCount; ++i)
        if (g_cl.peers[i] != nullptr && g_cl.peers[i]->connection == connection) return int32_t(i);
    return -1;
}

int32_t BT_CL_AddPeer(ZB_HCI_CONNECTION* connection) {
    if (g_cl.peerCount >= BT_CL_MAX_PEERS) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Too many companion-link peers (%d)", int(g_cl.peerCount));
        return -1;
    }
    auto* peer = static_cast<BT_CL_Peer*>(ZB_Calloc(sizeof(BT_CL_Peer)));
    if (peer == nullptr) return -1;
    peer->connection = connection;
    const int32_t index = g_cl.peerCount;
    g_cl.peers[index] = peer;
    ++g_cl.peerCount;
    return index;
}

void BT_CL_RemovePeer(ZB_HCI_CONNECTION* connection) {
    const int32_t index = BT_CL_FindPeer(connection);
    if (index < 0) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Removing peer ID %d for handle %p", int(index),
                static_cast<void*>(connection));
    BT_CL_Peer* peer = g_cl.peers[index];
    --g_cl.peerCount;
    ZB_Free(peer->channels);
    ZB_Free(peer);
    g_cl.peers[index] = g_cl.peers[g_cl.peerCount];
    g_cl.peers[g_cl.peerCount] = nullptr;
    // With no companion peer left nothing will feed the switch's samples.
    if (g_cl.peerCount == 0) BT_TSAlgorithm_CancelIdleTimers();
}

uint32_t BT_CL_PeerCount(void) { return g_cl.peerCount; }

bool BT_CL_PeerSupportsHdr(ZB_HCI_CONNECTION* connection) {
    const BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    return peer != nullptr && (peer->supportedFeatures & BT_CL_FEATURE_HDR) != 0;
}

bool BT_CL_PeerRequiresTsTimeout(ZB_HCI_CONNECTION* connection) {
    const BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    return peer != nullptr && (peer->supportedFeatures & BT_CL_FEATURE_TS_TIMEOUT) != 0;
}

ZB_STATUS BT_CL_StartPeer(ZB_HCI_CONNECTION* connection) {
    if (!BT_CL_IsValidConnection(connection)) return ZB_STATUS_INVALID_HANDLE;
    if (BT_CL_FindPeer(connection) >= 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Peer ID already exists for this connection handle.");
        return ZB_STATUS_INVALID_STATE;
    }
    const uint16_t manufacturer = remoteManufacturer(connection);
    if (manufacturer == 0)
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Could not find the remote manufacturer name, it is currently 0");
    if (!BT_CL_IsMaster(connection) || (manufacturer != 76 && manufacturer != 15)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL is disabled for (%x) .", unsigned(BT_CL_Handle(connection)));
        return ZB_OK;
    }
    const int32_t index = BT_CL_AddPeer(connection);
    if (index < 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Peer ID could not be found for connection handle (%x).",
                    unsigned(BT_CL_Handle(connection)));
        return ZB_STATUS_INVALID_STATE;
    }
    BT_CL_SendVersionInfo(connection);
    g_cl.peers[index]->masterPendingVersion = 1;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL is pending remote ver for (%x).", unsigned(BT_CL_Handle(connection)));
    return ZB_OK;
}

// ---- Versions ---------------------------------------------------------------------------------

uint8_t BT_CL_GetLocalVersion(void) { return g_cl.initialised != 0 ? BT_CL_LOCAL_VERSION : 0; }

uint32_t BT_CL_GetLocalFeatures(void) { return g_cl.localFeatures; }

ZB_STATUS BT_CL_SendVersionInfo(ZB_HCI_CONNECTION* connection) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending VersionInfo version=%04x features=%04x",
                unsigned(BT_CL_GetLocalVersion()), unsigned(g_cl.localFeatures));
    uint8_t pdu[7] = {BT_CL_OP_VERSION, 0x05, BT_CL_GetLocalVersion(), uint8_t(g_cl.localFeatures),
                      uint8_t(g_cl.localFeatures >> 8), uint8_t(g_cl.localFeatures >> 16),
                      uint8_t(g_cl.localFeatures >> 24)};
    return BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
}

ZB_STATUS BT_CL_GetPeerVersion(const uint8_t* identity, uint8_t* version) {
    if (identity == nullptr || version == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* connection = ZB_HCI_LeConnectionFromIdentity(identity);
    const BT_CL_Peer* peer = connection != nullptr ? BT_CL_PeerOf(connection) : nullptr;
    if (peer == nullptr) return ZB_STATUS_INVALID_HANDLE;
    if (peer->version == 0) return ZB_STATUS_NOT_INITIALIZED;
    *version = peer->version;
    return ZB_OK;
}

bool BT_CL_IsPeerVersionKnown(ZB_HCI_CONNECTION* connection) {
    const int32_t index = BT_CL_FindPeer(connection);
    if (index < 0 || g_cl.peers[index]->version == 0) return false;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "peerID=%d version=%d", int(index), int(g_cl.peers[index]->version));
    return true;
}

bool BT_CL_GetPeerInfo(ZB_HCI_CONNECTION* connection, uint8_t* version, uint32_t* features, bool* active,
                       bool* masterPendingVersion) {
    const BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return false;
    if (version != nullptr) *version = peer->version;
    if (features != nullptr) *features = peer->supportedFeatures;
    if (active != nullptr) *active = peer->active != 0;
    if (masterPendingVersion != nullptr) *masterPendingVersion = peer->masterPendingVersion != 0;
    return true;
}

// ---- Transmit ---------------------------------------------------------------------------------

ZB_STATUS BT_CL_SendPdu(ZB_HCI_CONNECTION* connection, uint8_t* data, uint16_t length, uint8_t owned) {
    if (!BT_CL_IsValidConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Not valid LE connection handle");
        releaseOwned(data, owned);
        return BT_CL_SEND_PDU_INVALID_HANDLE;
    }
    if (data == nullptr || length == 0) return ZB_STATUS_INVALID_PARAMETERS;
    if (g_cl.writePending != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL L2CAP queue is full, queueing data");
        auto* copy = static_cast<uint8_t*>(ZB_Malloc(length));
        if (copy == nullptr) {
            releaseOwned(data, owned);
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        std::memcpy(copy, data, length);
        releaseOwned(data, owned);
        // A transmit hook set for this PDU waits with it: the PDUs queued
        // before it must not carry it.
        ZB_L2CAP_TRANSMIT_HOOK hook = nullptr;
        if (g_cl.signallingChannel != nullptr) {
            hook = g_cl.signallingChannel->transmitHook;
            g_cl.signallingChannel->transmitHook = nullptr;
        }
        const QueuedPdu item{connection, copy, length, hook};
        if (ZB_Queue_Enqueue(g_cl.sendQueue, &item, sizeof item) == nullptr) {
            ZB_Free(copy);
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        return ZB_OK;
    }
    ZB_MBUF_Storage storage;
    ZB_MBUF* mbuf = &storage.header;
    ZB_STATUS status = ZB_MBUF_Init(mbuf, 1);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "CL failed to init an MBUF with error %!", unsigned(status));
        releaseOwned(data, owned);
        return status;
    }
    status = ZB_MBUF_Append(mbuf, data, length, ZB_MBUF_COPY);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "CL failed to append to an MBUF with error %!", unsigned(status));
        ZB_MBUF_Reset(mbuf);
        releaseOwned(data, owned);
        return status;
    }
    status = ZB_L2CAP_WriteMBUF(onSignalWriteComplete, BT_CL_SIGNALLING_CID, connection, mbuf, true);
    ZB_MBUF_Reset(mbuf);
    releaseOwned(data, owned);
    if (status == ZB_STATUS_SEND_COMPLETE) return ZB_OK;
    if (status == ZB_OK) {
        g_cl.writePending = 1;
        return ZB_OK;
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "CL failed to write an MBUF with error %!", unsigned(status));
    return status;
}

// ---- Receive ----------------------------------------------------------------------------------

void BT_CL_ReceivePdu(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t size) {
    if (connection == nullptr || data == nullptr || size < 2) return;
    const uint8_t opcode = data[0];
    if (data[1] != size - 2) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Ignoring PDU %d with invalid length (%d expected, %d actual)",
                    int(opcode), int(data[1]), int(size - 2));
        return;
    }
    const uint8_t* payload = data + 2;
    const uint16_t length = uint16_t(size - 2);
    const bool hasPeer = BT_CL_FindPeer(connection) >= 0;
    switch (opcode) {
    case BT_CL_OP_SERVICES:
        if (BT_CL_IsMaster(connection)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Received remote services from a slave !");
            BT_CL_SendError(connection, 1);
            return;
        }
        if (g_cl.peripheralSupport == 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL,
                        "Received remote services from a peer, but we're not supposed to have any services, so "
                        "ignoring !");
            return;
        }
        if (!hasPeer && BT_CL_AddPeer(connection) < 0) {
            BT_CL_SendError(connection, 1);
            return;
        }
        BT_CL_ReceiveServices(connection, payload, length);
        return;
    case BT_CL_OP_COMMON:
        if (!BT_CL_IsMaster(connection) || !hasPeer) {
            BT_CL_SendError(connection, 1);
            return;
        }
        BT_CL_ReceiveCommon(connection, payload, length);
        return;
    case BT_CL_OP_CREATE:
        if (length < 4) {
            BT_CL_SendError(connection, 4);
            return;
        }
        BT_CL_ReceiveCreate(connection, payload, length);
        return;
    case BT_CL_OP_ACCEPT:
        if (!hasPeer) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Unknown peer.");
            return;
        }
        if (!BT_CL_IsMaster(connection)) {
            BT_CL_SendError(connection, 1);
            return;
        }
        if (length < 5) {
            BT_CL_SendError(connection, 4);
            return;
        }
        BT_CL_ReceiveAccept(connection, payload, length);
        return;
    case BT_CL_OP_ADDED:
        if (!hasPeer) {
            BT_CL_SendError(connection, 1);
            return;
        }
        if (length < 5) {
            BT_CL_SendError(connection, 4);
            return;
        }
        if (BT_CL_IsMaster(connection)) {
            BT_CL_SendError(connection, 1);
            return;
        }
        BT_CL_ReceiveAdded(connection, payload, length);
        return;
    case BT_CL_OP_REMOVED:
        if (!hasPeer) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Service removed error: Invalid peer");
            BT_CL_SendError(connection, 1);
            return;
        }
        if (length < 2) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Service removed error  Invalid peer");
            BT_CL_SendError(connection, 4);
            return;
        }
        BT_CL_ReceiveRemoved(connection, payload, length);
        return;
    case BT_CL_OP_REMOVE_CONFIRM:
        if (length < 3 || !hasPeer) return;
        BT_CL_ReceiveRemoveConfirm(connection, payload, length);
        return;
    case BT_CL_OP_ERROR: receiveError(connection, payload, length); return;
    case BT_CL_OP_VERSION: receiveVersion(connection, payload, length); return;
    case BT_CL_OP_TIME_REQ: BT_CL_ReceiveTimeRequest(connection); return;
    case BT_CL_OP_TIME_INFO: BT_CL_ReceiveTimeInfo(connection, payload, length); return;
    case BT_CL_OP_TIME_CORR: BT_CL_ReceiveTimeCorrection(connection, payload, length); return;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Unknown CL Opcode of 0x%x with data size %d", unsigned(opcode),
                    int(size));
        BT_CL_SendError(connection, 2);
        return;
    }
}

// ---- Dumps ------------------------------------------------------------------------------------

void BT_CL_DumpState(void) {
    char text[BT_CL_MAX_NAME + 1];
    ZB_Printf("BT_CL Peers (lNbPeers=%d:\n", int(g_cl.peerCount));
    for (uint32_t i = 0; i < g_cl.peerCount; ++i) {
        const BT_CL_Peer* p = g_cl.peers[i];
        ZB_Printf("\tPeer %d: channels=%d handle=%p m1=%d m2=%d t1=%d GMTdelta=%d version=%d supportedFeatures=%ld "
                  "powerAssertHeld=%d active=%d masterPendingVersion=%d :\n",
                  int(i), int(p->channelCount), static_cast<void*>(p->connection), int(p->m1.high), int(p->m2.high),
                  int(p->t1.high), int(p->gmtDelta), int(p->version), int32_t(p->supportedFeatures),
                  int(p->powerAssertHeld), int(p->active), int(p->masterPendingVersion));
        if (p->channels == nullptr) {
            ZB_Printf("\t\tNo Channels\n");
            continue;
        }
        for (uint32_t c = 0; c < p->channelCount; ++c) {
            const BT_CL_Channel* ch = &p->channels[c];
            ZB_Printf("\t\tchannel %d: SvcName=%s svcType:%d svcID=%d pipeID=%d priority=%d pendingEnc=%d useErtm=%d "
                      "useFCS=%d l2capChannel=%p\n",
                      int(c), BT_CL_NameText(ch->name, ch->nameLength, text), int(ch->serviceType),
                      int(ch->serviceId), int(ch->pipeId), int(ch->priority), int(ch->pendingEncryption),
                      int(ch->useErtm), int(ch->useFcs), static_cast<void*>(ch->l2capChannel));
        }
    }
    ZB_Printf("BT_CL LocalServices (lNbServices=%d:\n", int(g_cl.serviceCount));
    for (uint32_t s = 0; s < BT_CL_MAX_SERVICES; ++s) {
        const BT_CL_LocalService* svc = &g_cl.services[s];
        ZB_Printf("\tLocalService %ld : name=%s serviceType=%d requiresEnc=%d serviceID=%d priority=%d "
                  "unpublishing=%d useErtm=%d useFCS=%d callbacks=%p\n",
                  int32_t(s), BT_CL_NameText(svc->name, svc->nameLength, text), int(svc->serviceType),
                  int(svc->requiresEncryption), int(svc->serviceId), int(svc->priority), int(svc->unpublishing),
                  int(svc->useErtm), int(svc->useFcs), static_cast<const void*>(&svc->callbacks));
    }
}

void BT_CL_TraceState(void) {
    constexpr size_t kRecordSize = 250;
    for (uint32_t i = 0; i < g_cl.peerCount; ++i) {
        const BT_CL_Peer* p = g_cl.peers[i];
        if (p->channels == nullptr) {
            ZB_Printf("\t\tNo Channels\n");
            continue;
        }
        if (p->channelCount == 0) continue;
        uint8_t record[kRecordSize] = {};
        record[0] = 0x02;
        BT_CL_PutU16(record + 2, BT_CL_Handle(p->connection));
        BT_CL_PutU16(record + 4, BT_TS_GetAlternateLinkForPipe(p->channels[0].pipeId));
        size_t at = 6;
        uint8_t written = 0;
        for (uint32_t c = 0; c < p->channelCount; ++c) {
            const BT_CL_Channel* ch = &p->channels[c];
            char text[BT_CL_MAX_NAME + 1];
            const char* name = BT_CL_NameText(ch->name, ch->nameLength, text);
            const size_t nameLength = std::strlen(name);
            // A record that would not fit is cut after the last whole channel.
            if (at + 5 + nameLength > kRecordSize) break;
            const ZB_L2CAP_DYNAMIC_INFO* d =
                ch->l2capChannel != nullptr ? ZB_ChanMan_GetDynamicInfo(ch->l2capChannel) : nullptr;
            BT_CL_PutU16(record + at, ch->pipeId);
            BT_CL_PutU16(record + at + 2, d != nullptr ? d->remoteCid : 0);
            record[at + 4] = uint8_t(nameLength);
            std::memcpy(record + at + 5, name, nameLength);
            at += 5 + nameLength;
            ++written;
        }
        record[1] = written;
        HciTrace_DeviceBlock(record, at, 0x02);
    }
}

// ---- Start-up hooks ---------------------------------------------------------------------------

namespace {

void installHooks(void) { ZB_StackDump_AddSection(ZB_DUMP_CL_PEERS, BT_CL_DumpState); }
const ZB_StartupHook kHooks(installHooks);

} // namespace
