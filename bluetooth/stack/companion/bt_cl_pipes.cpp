// Companion-link pipes: the local service table, the pipes' L2CAP channels
// (set up directly on both sides after CREATE and ACCEPT), sending data with
// one write outstanding per pipe, the reserved-priority flush time-out and
// the stall monitor.
#include <cstring>

#include "bluetooth/stack/companion/zb_cl_internal.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

constexpr uint16_t kLinkTimeoutMs = 3000;
constexpr uint16_t kReservedFlushTimeoutMs = 200;
constexpr uint8_t kReservedQueuePackets = 6;
constexpr uint8_t kQueuePackets = 16;
constexpr uint32_t kReservedBudgetMs = 30;
constexpr uint8_t kErtmTxWindow = 32;
constexpr uint8_t kErtmMaxTransmit = 32;
constexpr uint16_t kErtmRetransmissionTimeout = 10000;

bool sameService(const BT_CL_LocalService& s, const uint8_t* name, uint8_t length, uint32_t type) {
    return s.serviceType == type && s.nameLength == length && std::memcmp(s.name, name, length) == 0;
}

int32_t findService(const uint8_t* name, uint8_t length, uint32_t type) {
    for (uint32_t i = 0; i < g_cl.serviceCount; ++i)
        if (sameService(g_cl.services[i], name, length, type)) return int32_t(i);
    return -1;
}

uint16_t nextServiceId(void) {
    for (uint32_t id = 1;; ++id) {
        bool used = false;
        for (uint32_t i = 0; i < g_cl.serviceCount && !used; ++i) used = g_cl.services[i].serviceId == id;
        if (!used) return uint16_t(id);
    }
}

bool linkLive(const BT_CL_Peer* peer) { return BT_CL_IsValidConnection(peer->connection); }

ZB_STATUS createL2CAPChannel(ZB_HCI_CONNECTION* connection, int32_t peerIndex, BT_CL_Channel* entry, bool slave,
                             uint16_t mtu, ZB_L2CAP_CHANNEL** out) {
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_BRINDLE, &channel, false);
    if (status != ZB_OK || channel == nullptr) {
        if (status == ZB_OK) status = ZB_STATUS_OUT_OF_MEMORY;
        BT_TS_ReportError(connection, ZB_MODULE_CL, BT_CL_REASON_CHANNEL_ALLOCATION, status);
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status,
               "createL2CAPChannel failed with error %!.  ZB_ChanMan_AllocateChannel failed", unsigned(status));
        return status;
    }
    for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
        if (slave ? BT_CL_MatchPeerService(entry, s) : BT_CL_MatchOwnService(entry, s)) {
            channel->receiveCb = g_cl.services[s].callbacks.dataReceived;
            break;
        }
    }
    ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel);
    channel->psm = 0;
    d->connectCompleteCb = nullptr;
    d->disconnectCb = nullptr;
    d->configTimer = 0;
    d->responseTimer = 0;
    d->reconnectTried = 0;
    d->closed = 0;
    d->incoming = slave ? 1 : 0;
    d->outMtu = mtu;
    d->inMtu = mtu;
    d->remoteFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    d->linkTimeout = kLinkTimeoutMs;
    d->localConfig = 3;
    d->remoteConfig = 3;
    d->state = 4;
    d->connection = connection;
    auto* receive = static_cast<uint8_t*>(ZB_Malloc(mtu));
    if (receive == nullptr) {
        ZB_ChanMan_FreeChannel(channel);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_Free(channel->reassemblyBuffer);
    channel->reassemblyBuffer = receive;
    if (ZB_HCI_IsLeConnection(connection)) {
        std::memcpy(d->address, connection->le.addr + 1, 6);
        std::memcpy(d->typedAddress, connection->le.addr, sizeof d->typedAddress);
    } else if (ZB_HCI_IsAclConnection(connection)) {
        std::memcpy(d->address, connection->acl.addr, 6);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Creating L2CAP with priority %d", int(entry->priority));
    const bool reserved = entry->priority == BT_CL_RESERVED_PRIORITY;
    if (reserved) {
        if (BT_CL_IsMaster(connection) && BT_TS_SetForceClassic(connection, 1) != ZB_OK)
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Force upgrade TS not ready A");
        if (peer != nullptr) peer->reservedPriorityPipe = 1;
        d->outFlushTimeout = BT_TS_SetFlushTimeout(connection, kReservedFlushTimeoutMs) == ZB_OK
                                 ? kReservedFlushTimeoutMs
                                 : ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    } else {
        d->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    }
    const uint8_t queuePackets = reserved ? kReservedQueuePackets : kQueuePackets;
    uint8_t mode = ZB_L2CAP_MODE_BASIC;
    if (entry->useErtm != 0) {
        d->ertmParams.txWindow = kErtmTxWindow;
        d->ertmParams.maxTransmit = kErtmMaxTransmit;
        d->ertmParams.retransmissionTimeout = kErtmRetransmissionTimeout;
        d->ertmParams.monitorTimeout = 0;
        d->ertmParams.maxPduSize = mtu;
        if (uint32_t(queuePackets) + kErtmTxWindow >= 63) ZB_SoftAssert();
        d->fcs = entry->useFcs != 0 ? 1 : 0;
        mode = ZB_L2CAP_MODE_ERTM;
    }
    status = ZB_L2CAP_SetChannelMode(channel, mode, 1);
    if (status == ZB_OK && mode == ZB_L2CAP_MODE_ERTM) ZB_L2CAP_SetErtmTimersEnabled(channel->cid, false);
    if (status == ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL registering service ID %d with priority %d and cid 0x%4x",
                    int(entry->serviceId), int(entry->priority), unsigned(channel->cid));
        status = BT_L2CAP_Queue_Register(channel->cid, queuePackets, entry->priority, BT_CL_OnQueueStalled,
                                         &channel->txQueue, reserved ? kReservedBudgetMs : ZB_L2CAP_NO_SERVICE_INTERVAL);
        if (status == ZB_OK) {
            ZB_Sar_SetMTU(connection);
            *out = channel;
            return ZB_OK;
        }
    }
    ZB_ChanMan_FreeChannel(channel);
    return status;
}

void sendAccept(ZB_HCI_CONNECTION* connection, uint8_t status, uint16_t serviceId, uint16_t masterCid, uint16_t ownCid,
                ZB_STATUS* sent) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending accept channel 0x%x(%d) / 0x%x(%d) for service %d to %p",
                unsigned(masterCid), int(masterCid), unsigned(ownCid), int(ownCid), int(serviceId),
                static_cast<void*>(connection));
    uint8_t pdu[7] = {BT_CL_OP_ACCEPT, 0x05, status, uint8_t(serviceId), uint8_t(serviceId >> 8), uint8_t(ownCid),
                      uint8_t(ownCid >> 8)};
    const ZB_STATUS result = BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
    if (sent != nullptr) *sent = result;
}

} // namespace

void BT_CL_FreePipeChannel(BT_CL_Channel* entry) {
    if (entry == nullptr || entry->l2capChannel == nullptr) return;
    ZB_ChanMan_FreeChannel(entry->l2capChannel);
    entry->l2capChannel = nullptr;
}

uint16_t BT_CL_PipeMtu(ZB_HCI_CONNECTION* connection) {
    const bool hdr = (g_cl.localFeatures & BT_CL_FEATURE_HDR) != 0 && BT_CL_PeerSupportsHdr(connection);
    return hdr ? BT_CL_HDR_MTU : BT_CL_MTU;
}

// ---- Services -------------------------------------------------------------------------------------

ZB_STATUS BT_CL_RegisterService(const uint8_t* name, uint8_t nameLength, uint32_t serviceType, uint8_t priority,
                                uint8_t requiresEncryption, uint8_t unreliable, uint8_t keepsLinkActive,
                                const BT_CL_ServiceCallbacks* callbacks) {
    if (name == nullptr || callbacks == nullptr || nameLength == 0 || nameLength > BT_CL_MAX_NAME)
        return ZB_STATUS_INVALID_PARAMETERS;
    const int32_t existing = findService(name, nameLength, serviceType);
    if (existing >= 0)
        return g_cl.services[existing].unpublishing != 0 ? ZB_STATUS_STILL_REGISTERED : ZB_STATUS_ALREADY_REGISTERED;
    // The table is full: no room is the same answer as no memory for it.
    if (g_cl.serviceCount >= BT_CL_MAX_SERVICES) return ZB_STATUS_OUT_OF_MEMORY;
    auto* copy = static_cast<uint8_t*>(ZB_Malloc(nameLength));
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, name, nameLength);
    const uint32_t index = g_cl.serviceCount;
    BT_CL_LocalService& s = g_cl.services[index];
    std::memset(&s, 0, sizeof s);
    s.name = copy;
    s.nameLength = nameLength;
    s.serviceType = serviceType;
    s.requiresEncryption = requiresEncryption;
    s.serviceId = nextServiceId();
    s.priority = priority;
    s.unreliable = unreliable;
    s.keepsLinkActive = keepsLinkActive;
    s.callbacks = *callbacks;
    s.useFcs = 0;
    s.useErtm = priority != BT_CL_RESERVED_PRIORITY && (unreliable == 0 || g_cl.forceErtm != 0) ? 1 : 0;
    if (priority != BT_CL_RESERVED_PRIORITY && unreliable != 0 && g_cl.forceErtm != 0)
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Forcing ERTM enabled on a non-reliable pipe");
    ++g_cl.serviceCount;
    for (uint32_t p = 0; p < g_cl.peerCount; ++p) {
        BT_CL_Peer* peer = g_cl.peers[p];
        if (!linkLive(peer) || peer->masterPendingVersion != 0) continue;
        if (BT_CL_IsMaster(peer->connection)) {
            if (priority == BT_CL_RESERVED_PRIORITY && BT_TS_SetForceClassic(peer->connection, 1) != ZB_OK)
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Force upgrade TS not ready C");
            BT_CL_SendServiceAdded(peer->connection, s.serviceId, s.name, s.nameLength, s.serviceType, index);
        } else {
            for (uint32_t i = 0; i < peer->channelCount; ++i) {
                BT_CL_Channel* entry = &peer->channels[i];
                if (!BT_CL_MatchRemoteService(entry, name, nameLength, serviceType)) continue;
                entry->priority = priority;
                const uint16_t id = uint16_t(entry->serviceId);
                BT_CL_SendCommonServices(peer->connection, 1, &id);
                break;
            }
        }
    }
    return ZB_OK;
}

ZB_STATUS BT_CL_UnregisterService(const uint8_t* name, uint8_t nameLength, uint32_t serviceType, uint8_t priority) {
    if (name == nullptr || nameLength == 0 || nameLength > BT_CL_MAX_NAME) return ZB_STATUS_NOT_REGISTERED;
    const int32_t index = findService(name, nameLength, serviceType);
    if (index < 0) return ZB_STATUS_NOT_REGISTERED;
    BT_CL_LocalService& s = g_cl.services[index];
    if (s.unpublishing != 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Unregistering something pending unregistration");
        return ZB_STATUS_NOT_REGISTERED;
    }
    s.unpublishing = 1;
    if (g_cl.peerCount == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Unregistering service immediately because no peer is connected");
        const BT_CL_LocalService gone = s;
        ZB_Free(gone.name);
        BT_CL_RemoveServiceAt(uint32_t(index));
        if (gone.callbacks.unregistered != nullptr) gone.callbacks.unregistered(name, nameLength, serviceType);
        BT_CL_PurgeUnpublishedServices();
        return ZB_OK;
    }
    for (uint32_t p = 0; p < g_cl.peerCount; ++p) {
        BT_CL_Peer* peer = g_cl.peers[p];
        if (!linkLive(peer) || peer->masterPendingVersion != 0) continue;
        if (BT_CL_IsMaster(peer->connection)) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Master removing service %d named %@ to %d with priority %d",
                        int(s.serviceId), s.name, unsigned(s.nameLength), int(p), int(priority));
            if (priority == BT_CL_RESERVED_PRIORITY) {
                peer->reservedPriorityPipe = 0;
                if (BT_TS_SetForceClassic(peer->connection, 0) != ZB_OK)
                    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Force upgrade TS not ready D");
            }
            BT_CL_SendServiceRemoved(int32_t(p), s.serviceId);
            bool found = false;
            for (uint32_t i = 0; i < peer->channelCount; ++i) {
                BT_CL_Channel* entry = &peer->channels[i];
                if (!BT_CL_MatchOwnService(entry, uint32_t(index))) continue;
                entry->localState = BT_CL_SERVICE_STATE_REMOVE_START;
                if (s.callbacks.pipeClosed != nullptr) s.callbacks.pipeClosed(entry->pipeId);
                BT_CL_FreePipeChannel(entry);
                found = true;
                break;
            }
            if (!found)
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Pipe associated with service to unregister no longer exists");
        } else {
            for (uint32_t i = 0; i < peer->channelCount; ++i) {
                BT_CL_Channel* entry = &peer->channels[i];
                if (!BT_CL_MatchPeerService(entry, uint32_t(index))) continue;
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                            "Slave removing service %d named %@ to peer %d with priority %d", int(entry->serviceId),
                            s.name, unsigned(s.nameLength), int(p), int(priority));
                entry->localState = BT_CL_SERVICE_STATE_REMOVE_START;
                BT_CL_SendServiceRemoved(int32_t(p), uint16_t(entry->serviceId));
                if (s.callbacks.pipeClosed != nullptr) s.callbacks.pipeClosed(entry->pipeId);
                BT_CL_FreePipeChannel(entry);
                break;
            }
        }
    }
    BT_CL_PurgeUnpublishedServices();
    return ZB_OK;
}

void BT_CL_SetForceErtm(uint8_t flag) { g_cl.forceErtm = flag; }

bool BT_CL_HasReservedPriorityService(void) {
    for (uint32_t i = 0; i < g_cl.serviceCount; ++i)
        if (g_cl.services[i].priority == BT_CL_RESERVED_PRIORITY) return true;
    return false;
}

ZB_STATUS BT_CL_FindPipe(uint16_t pipeId, int32_t* peerIndex, int32_t* channelIndex) {
    if (pipeId == 0) return ZB_STATUS_NOT_FOUND;
    for (uint32_t p = 0; p < g_cl.peerCount; ++p)
        for (uint32_t i = 0; i < g_cl.peers[p]->channelCount; ++i)
            if (g_cl.peers[p]->channels[i].pipeId == pipeId) {
                if (peerIndex != nullptr) *peerIndex = int32_t(p);
                if (channelIndex != nullptr) *channelIndex = int32_t(i);
                return ZB_OK;
            }
    return ZB_STATUS_NOT_FOUND;
}

// ---- Creating pipes ---------------------------------------------------------------------------------

void BT_CL_SendCreateChannels(ZB_HCI_CONNECTION* connection, uint32_t count, BT_CL_Channel** entries) {
    const int32_t peerIndex = BT_CL_FindPeer(connection);
    if (peerIndex < 0) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending create channel for %d service to %p", int(count),
                static_cast<void*>(connection));
    const uint16_t mtu = BT_CL_PipeMtu(connection);
    for (uint32_t i = 0; i < count; ++i) {
        BT_CL_Channel* entry = entries[i];
        // A pipe already open for the entry stays the one pipe of its service.
        if (entry == nullptr || entry->l2capChannel != nullptr) continue;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        const ZB_STATUS status = createL2CAPChannel(connection, peerIndex, entry, false, mtu, &channel);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Failed to create channel : %!", unsigned(status));
            continue;
        }
        entry->l2capChannel = channel;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending create channel 0x%4x for service %d to %p",
                    unsigned(channel->cid), int(entry->serviceId), static_cast<void*>(connection));
        uint8_t pdu[6] = {BT_CL_OP_CREATE, 0x04, uint8_t(channel->cid), uint8_t(channel->cid >> 8),
                          uint8_t(entry->serviceId), uint8_t(entry->serviceId >> 8)};
        BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
    }
}

void BT_CL_ReceiveCreate(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t /*length*/) {
    const uint16_t masterCid = BT_CL_ReadU16(payload);
    const uint16_t serviceId = BT_CL_ReadU16(payload + 2);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received create channel for service %d, CID = %d from %p !",
                int(serviceId), int(masterCid), static_cast<void*>(connection));
    const int32_t peerIndex = BT_CL_FindPeer(connection);
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (BT_CL_IsMaster(connection) || peer == nullptr) {
        sendAccept(connection, 1, serviceId, masterCid, 0, nullptr);
        return;
    }
    BT_CL_Channel* entry = nullptr;
    for (uint32_t i = 0; i < peer->channelCount && entry == nullptr; ++i)
        if (peer->channels[i].serviceId == serviceId) entry = &peer->channels[i];
    int32_t service = -1;
    for (uint32_t s = 0; entry != nullptr && s < g_cl.serviceCount && service < 0; ++s)
        if (BT_CL_MatchPeerService(entry, s)) service = int32_t(s);
    if (entry == nullptr || service < 0) {
        sendAccept(connection, 5, serviceId, masterCid, 0, nullptr);
        return;
    }
    if (g_cl.services[service].requiresEncryption != 0 && !BT_CL_IsEncrypted(connection)) {
        sendAccept(connection, 3, serviceId, masterCid, 0, nullptr);
        return;
    }
    // A second CREATE for an entry that has its pipe replaces that pipe.
    if (entry->l2capChannel != nullptr) {
        const BT_CL_LocalService& svc = g_cl.services[service];
        if (svc.callbacks.pipeClosed != nullptr) svc.callbacks.pipeClosed(entry->pipeId);
        BT_CL_FreePipeChannel(entry);
    }
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (createL2CAPChannel(connection, peerIndex, entry, true, BT_CL_PipeMtu(connection), &channel) != ZB_OK) {
        sendAccept(connection, 6, serviceId, masterCid, 0, nullptr);
        return;
    }
    ZB_ChanMan_GetDynamicInfo(channel)->remoteCid = masterCid;
    entry->l2capChannel = channel;
    ZB_STATUS sent = ZB_OK;
    sendAccept(connection, 0, serviceId, masterCid, channel->cid, &sent);
    if (sent != ZB_OK) {
        BT_CL_FreePipeChannel(entry);
        return;
    }
    const BT_CL_LocalService& svc = g_cl.services[service];
    entry->pipeId = channel->cid;
    entry->keepsLinkActive = svc.keepsLinkActive;
    if (svc.callbacks.pipeOpened != nullptr)
        svc.callbacks.pipeOpened(connection, channel->cid, svc.name, svc.nameLength, svc.serviceType, svc.priority);
}

void BT_CL_ReceiveAccept(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t /*length*/) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return;
    const uint8_t status = payload[0];
    const uint16_t serviceId = BT_CL_ReadU16(payload + 1);
    const uint16_t slaveCid = BT_CL_ReadU16(payload + 3);
    BT_CL_Channel* entry = nullptr;
    for (uint32_t i = 0; i < peer->channelCount && entry == nullptr; ++i)
        if (peer->channels[i].serviceId == serviceId) entry = &peer->channels[i];
    if (entry == nullptr || entry->l2capChannel == nullptr) return;
    if (status != 0) {
        BT_CL_FreePipeChannel(entry);
        return;
    }
    ZB_L2CAP_CHANNEL* channel = entry->l2capChannel;
    ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel);
    d->remoteCid = slaveCid;
    d->state = 4;
    entry->pipeId = channel->cid;
    for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
        const BT_CL_LocalService& svc = g_cl.services[s];
        if (svc.serviceId != serviceId) continue;
        entry->keepsLinkActive = svc.keepsLinkActive;
        if (svc.callbacks.pipeOpened != nullptr)
            svc.callbacks.pipeOpened(connection, channel->cid, svc.name, svc.nameLength, svc.serviceType, svc.priority);
        break;
    }
}

// ---- Data -------------------------------------------------------------------------------------------

ZB_STATUS BT_CL_SendData(BT_CL_WRITE_COMPLETE_CB completion, ZB_HCI_CONNECTION* connection, uint16_t pipeId,
                         uint8_t* data, uint16_t size, uint8_t owned) {
    if (data == nullptr || size == 0) return ZB_STATUS_INVALID_PARAMETERS;
    if (BT_CL_FindPeer(connection) < 0) {
        if (owned != 0) ZB_Free(data);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_MBUF_Storage storage;
    ZB_MBUF* mbuf = &storage.header;
    ZB_STATUS status = ZB_MBUF_Init(mbuf, 1);
    if (status == ZB_OK) status = ZB_MBUF_Append(mbuf, data, size, owned != 0 ? ZB_MBUF_OWN : ZB_MBUF_REF);
    if (status != ZB_OK) {
        if (owned != 0) ZB_Free(data);
        return status;
    }
    status = ZB_L2CAP_WriteMBUF(completion, pipeId, connection, mbuf, true);
    if (ZB_IsInternalBuild() && ZB_VSC_GetChipsetId() <= 10) BT_CL_LogPipeStatistics(pipeId);
    switch (status) {
    case ZB_OK: BT_TSAlgorithm_DataQueued(connection, size, 1); break;
    case ZB_STATUS_WRITE_IN_PROGRESS:
        BT_TSAlgorithm_DataQueued(connection, 0, 1);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL L2CAP pipe %d is already full, not enqueing data of %d",
                    int(pipeId), int(size));
        break;
    case ZB_STATUS_SEND_COMPLETE: BT_TSAlgorithm_DataQueued(connection, size, 0); break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "CL send error on pipeID %d data size %d", int(pipeId), int(size));
        break;
    }
    ZB_MBUF_Reset(mbuf);
    return status;
}

void BT_CL_UpdateFlushTimeout(ZB_HCI_CONNECTION* connection, uint8_t upgraded) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Can not update flush, peer lookup was invalid");
        return;
    }
    if (peer->reservedPriorityPipe == 0 || peer->channels == nullptr) return;
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        BT_CL_Channel* entry = &peer->channels[i];
        if (entry->l2capChannel == nullptr || entry->priority != BT_CL_RESERVED_PRIORITY) continue;
        ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(entry->l2capChannel);
        if (d == nullptr) continue;
        if (upgraded != 0) {
            const ZB_STATUS status = BT_TS_SetFlushTimeout(connection, kReservedFlushTimeoutMs);
            if (status == ZB_OK) d->outFlushTimeout = kReservedFlushTimeoutMs;
            else ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Flush status failed with %!", unsigned(status));
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "We downgraded while servicing a reserved priority pipe");
            d->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
        }
    }
}

void BT_CL_OnQueueStalled(uint16_t cid) {
    int32_t peerIndex = -1;
    BT_CL_Peer* peer = BT_CL_FindPipe(cid, &peerIndex, nullptr) == ZB_OK ? BT_CL_PeerAt(peerIndex) : nullptr;
    if (peer == nullptr || !BT_CL_IsValidConnection(peer->connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Queue CID %d stalled disconnecting, but connection handle is no longer valid",
                    int(cid));
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Queue CID %d stalled, disconnecting", int(cid));
    ZB_StackDump(3702);
    const ZB_STATUS status = LE_Disconnect(peer->connection);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "Stall Monitor LE disconnect failed with status %!", unsigned(status));
}

// ---- Views ---------------------------------------------------------------------------------------------

uint32_t BT_CL_ChannelCount(int32_t peerIndex) {
    const BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    return peer != nullptr ? peer->channelCount : 0;
}

bool BT_CL_GetChannel(int32_t peerIndex, uint32_t channelIndex, BT_CL_ChannelView* out) {
    const BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (peer == nullptr || out == nullptr || channelIndex >= peer->channelCount) return false;
    const BT_CL_Channel& c = peer->channels[channelIndex];
    std::memcpy(out->name, c.name, sizeof out->name);
    out->nameLength = c.nameLength;
    out->serviceType = c.serviceType;
    out->serviceId = c.serviceId;
    out->localState = c.localState;
    out->remoteState = c.remoteState;
    out->pipeId = c.pipeId;
    out->priority = c.priority;
    out->pendingEncryption = c.pendingEncryption;
    out->useErtm = c.useErtm;
    out->useFcs = c.useFcs;
    out->keepsLinkActive = c.keepsLinkActive;
    out->hasChannel = c.l2capChannel != nullptr;
    return true;
}

uint32_t BT_CL_ServiceCount(void) { return g_cl.serviceCount; }

bool BT_CL_GetService(uint32_t index, BT_CL_ServiceView* out) {
    if (index >= g_cl.serviceCount || out == nullptr) return false;
    const BT_CL_LocalService& s = g_cl.services[index];
    std::memset(out->name, 0, sizeof out->name);
    std::memcpy(out->name, s.name, s.nameLength);
    out->nameLength = s.nameLength;
    out->serviceType = s.serviceType;
    out->serviceId = s.serviceId;
    out->priority = s.priority;
    out->requiresEncryption = s.requiresEncryption;
    out->unpublishing = s.unpublishing;
    out->useErtm = s.useErtm;
    out->useFcs = s.useFcs;
    out->unreliable = s.unreliable;
    out->keepsLinkActive = s.keepsLinkActive;
    return true;
}
