// The transport switch's link work: bringing a classic alternate link up,
// securing it, moving the companion link's pipes between the LE link and
// the alternate link (the TS pipe stays on LE), stalling and draining
// around each move, and the link utilities the companion link and the pipe
// platform use (flush time-out, largest write, Brindle mode).
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

constexpr uint8_t kMaxConnectRetries = 8;
constexpr uint32_t kClassicSecurityFlags = 0x100003;
// 04e10d1e-00b1-432a-b764-ddba983af941
constexpr uint8_t kServiceUuid[16] = {0x04, 0xe1, 0x0d, 0x1e, 0x00, 0xb1, 0x43, 0x2a,
                                      0xb7, 0x64, 0xdd, 0xba, 0x98, 0x3a, 0xf9, 0x41};

bool isMaster(ZB_HCI_CONNECTION* le) { return BT_CL_IsMaster(le); }

uint16_t exceptCidOf(ZB_HCI_CONNECTION* a, ZB_HCI_CONNECTION* b = nullptr) {
    int32_t index = BT_TS_PeerIndexOfLink(a);
    if (index < 0 && b != nullptr) index = BT_TS_PeerIndexOfLink(b);
    TsPeer* peer = BT_TS_PeerAt(index);
    return peer == nullptr ? 0 : peer->pipeID;
}

void brindleModeDone(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "BrindleEnabled with error %!", unsigned(status));
}

void bidirectionalMaxPowerDone(ZB_STATUS status) {
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "SetBidirectionalMaxPowerMode completed with error %!",
               unsigned(status));
}

void addHandle(TsPeer& peer, ZB_HCI_CONNECTION* link, uint8_t tech) {
    for (uint8_t i = 0; i < peer.nbTransportHandles; ++i)
        if (peer.transportHandles[i].link == link) return;
    if (peer.nbTransportHandles >= 2) {
        ZB_SoftAssert();
        return;
    }
    peer.transportHandles[peer.nbTransportHandles++] = {link, tech};
}

void removeHandle(TsPeer& peer, ZB_HCI_CONNECTION* link) {
    for (uint8_t i = 0; i < peer.nbTransportHandles; ++i) {
        if (peer.transportHandles[i].link != link) continue;
        for (uint8_t j = i; j + 1 < peer.nbTransportHandles; ++j) peer.transportHandles[j] = peer.transportHandles[j + 1];
        peer.nbTransportHandles -= 1;
        peer.transportHandles[peer.nbTransportHandles] = {nullptr, 0};
        return;
    }
}

// The classic address of the LE peer: its public address, else a known public identity.
bool classicAddressOf(ZB_HCI_CONNECTION* le, uint8_t out[6]) {
    if (le->le.addr[0] == 0) {
        std::memcpy(out, le->le.addr + 1, 6);
        return true;
    }
    if (le->le.hasIdentity != 0 && le->le.identityAddr[0] == 0) {
        std::memcpy(out, le->le.identityAddr + 1, 6);
        return true;
    }
    return false;
}

void useExistingClassicLink(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != 6) return;
    uint8_t address[6];
    std::memcpy(address, arg->data, 6);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    BT_TS_ConnectionCompleted(ZB_OK, address, acl);
    if (acl != nullptr) ZB_LP_DisconnectReq(acl, 0x13);
}

void classicSecurityDone(ZB_STATUS status, uint32_t cookie);

bool aclUp(const ZB_HCI_CONNECTION* acl) {
    const uint8_t s = acl->acl.state;
    return s == ZB_HCI_CONN_CONNECTED || s == ZB_HCI_CONN_POST_CONNECT_BUSY || s == ZB_HCI_CONN_ENFORCING_POLICY ||
           s == ZB_HCI_CONN_SETTING_ROLE;
}

ZB_HCI_CONNECTION* firstAclHandle(const TsPeer& peer) {
    for (uint8_t i = 0; i < peer.nbTransportHandles; ++i)
        if (peer.transportHandles[i].tech == BT_TS_TECH_BT) return peer.transportHandles[i].link;
    return nullptr;
}

void connectionCompletedCb(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl) {
    BT_TS_ConnectionCompleted(status, address, acl);
}

// The device manager's news of every ACL link. The master hears its own
// requests through their completion; the slave learns here of the link the
// master made.
void aclConnected(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl) {
    for (uint32_t i = 0; i < g_ts.peerCount && address != nullptr; ++i) {
        uint8_t a[6];
        ZB_HCI_CONNECTION* le = g_ts.peers[i].connectionHandle;
        if (le != nullptr && ZB_HCI_IsLeConnection(le) && !isMaster(le) && classicAddressOf(le, a) &&
            std::memcmp(a, address, 6) == 0) {
            BT_TS_ConnectionCompleted(status, address, acl);
            return;
        }
    }
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------------------------

bool BT_TS_IsValidLink(ZB_HCI_CONNECTION* link) {
    return link != nullptr && (ZB_HCI_IsAclConnection(link) || ZB_HCI_IsLeConnection(link) ||
                               link->kind == ZB_HCI_CONN_KIND_OTHER);
}

bool BT_TS_LinkHasPackets(ZB_HCI_CONNECTION* link) { return link != nullptr && link->packetsInController > 0; }

ZB_HCI_CONNECTION* BT_TS_GetTransportLink(const TsPeer& peer) {
    uint8_t tech = 0;
    switch (peer.state) {
    case BT_TS_STATE_UPGRADE_NEGOTIATION:
    case BT_TS_STATE_UPGRADING:
    case BT_TS_STATE_PENDING_ENCRYPTION:
    case BT_TS_STATE_UPGRADE_COMPLETE_PENDING: tech = peer.updateTech; break;
    case BT_TS_STATE_IDLE:
    case BT_TS_STATE_DOWNGRADE_STALL:
    case BT_TS_STATE_DOWNGRADE: tech = peer.currenTech; break;
    default: return nullptr;
    }
    for (uint8_t i = 0; i < peer.nbTransportHandles; ++i)
        if (peer.transportHandles[i].tech == tech) return peer.transportHandles[i].link;
    return nullptr;
}

void BT_TS_StallLink(ZB_HCI_CONNECTION* link) {
    const uint16_t except = exceptCidOf(link);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Stalling lmhandle 0x%4x with an exception for cid 0x%4x",
                unsigned(BT_TS_Handle(link)), unsigned(except));
    BT_L2CAP_Queue_SetStalled(link, except, true);
}

void BT_TS_UnstallLink(ZB_HCI_CONNECTION* link) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Unstalling lmhandle 0x%4x", unsigned(BT_TS_Handle(link)));
    BT_L2CAP_Queue_SetStalled(link, 0, false);
}

void BT_TS_MoveChannels(ZB_HCI_CONNECTION* from, ZB_HCI_CONNECTION* to) {
    const uint16_t except = exceptCidOf(from, to);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Moving channels from %p (0x%2x) to %p (0x%2x) with an exception for cid 0x%4x",
                static_cast<void*>(from), unsigned(BT_TS_Handle(from)), static_cast<void*>(to),
                unsigned(BT_TS_Handle(to)), unsigned(except));
    if (from == nullptr || to == nullptr) return;
    BT_L2CAP_Queue_MoveConnection(from, to, except);
    ZB_Sar_SetMTU(from);
    ZB_Sar_SetMTU(to);
    // The ACL record carries its own HDR-link flag (aclHdr); there is no
    // separate HDR-enabled flag on it to copy from the LE link.
    if (ZB_HCI_IsAclConnection(to) && to->acl.role == ZB_HCI_ROLE_MASTER) {
        const ZB_STATUS status = ZB_L2CAP_UpdateLinkSupervisionTimeout(to);
        if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "TS setting LSTO error %!", unsigned(status));
    }
}

void BT_TS_SetCurrentTech(uint32_t peerIndex, uint8_t tech) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr) return;
    peer->prevTSAction = tech > peer->currenTech   ? BT_TS_ACTION_UPGRADE
                         : tech < peer->currenTech ? BT_TS_ACTION_DOWNGRADE
                                                   : BT_TS_ACTION_NONE;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Updating tech %s -> %s", BT_TS_TechName(peer->currenTech),
                BT_TS_TechName(tech));
    peer->currenTech = tech;
}

void BT_TS_SetBrindleMode(ZB_HCI_CONNECTION* link, uint8_t on) {
    const ZB_STATUS status = BT_VSC_BrindleEnable(link, 1, on, brindleModeDone);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "VSC failed %!", unsigned(status));
}

void BT_TS_EnableBrindleMode(void) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i)
        if (ZB_HCI_IsLeConnection(g_ts.peers[i].connectionHandle)) {
            BT_TS_SetBrindleMode(g_ts.peers[i].connectionHandle, 1);
            return;
        }
}

void BT_TS_DisableBrindleMode(void) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i)
        if (ZB_HCI_IsLeConnection(g_ts.peers[i].connectionHandle)) {
            BT_TS_SetBrindleMode(g_ts.peers[i].connectionHandle, 0);
            return;
        }
}

void BT_TS_SetBidirectionalMaxPowerMode(uint8_t enable, ZB_HCI_CONNECTION* aclLink) {
    const uint32_t chipset = ZB_VSC_GetChipsetId();
    if (chipset < 2000 || chipset > 3999 || aclLink == nullptr) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "%s bidirectional max power mode for handle 0x%x",
                enable != 0 ? "Enabling" : "Disabling", unsigned(BT_TS_Handle(aclLink)));
    const ZB_STATUS status = BT_VSC_SetBidirectionalMaxPowerMode(aclLink, enable, bidirectionalMaxPowerDone);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "VSC failed %!", unsigned(status));
}

// ---- Stack hooks --------------------------------------------------------------------------------------

ZB_STATUS BT_TS_ForceDisconnect(ZB_HCI_CONNECTION* link) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Force disconnecting this channel %p", static_cast<void*>(link));
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfLink(link));
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Unknown lmhandle 0x%4x", unsigned(BT_TS_Handle(link)));
        return ZB_STATUS_NOT_CONNECTED;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Disconnecting peer %d", int(peer->pipeID));
    return LE_Disconnect(peer->connectionHandle);
}

void BT_TS_ChannelCreated(ZB_HCI_CONNECTION* link) {
    const int32_t index = BT_TS_PeerIndexOfConnection(link);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    ZB_HCI_CONNECTION* target = nullptr;
    for (uint8_t i = 0; i < peer->nbTransportHandles; ++i) {
        const TsTransportHandle& h = peer->transportHandles[i];
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "New channel created while TS is %sIdle, state:%d index [%d, %d], transport [tech:%d, "
                    "currentInUseTech:%d]",
                    peer->state == BT_TS_STATE_IDLE ? " " : "not ", int(peer->state), int(index), int(i), int(h.tech),
                    int(peer->currenTech));
        if (h.tech == peer->currenTech) target = h.link;
        if (peer->state >= BT_TS_STATE_UPGRADE_NEGOTIATION && peer->state <= BT_TS_STATE_UPGRADE_COMPLETE_PENDING &&
            h.tech > peer->currenTech) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Updating lmhandle 0x%x -> 0x%x during encryption pending state",
                        unsigned(BT_TS_Handle(target)), unsigned(BT_TS_Handle(h.link)));
            target = h.link;
        }
    }
    if (peer->state > BT_TS_STATE_IDLE) BT_TS_StallLink(link);
    if (target != nullptr && target != link) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Faster tech available at the time of channel creation.  Moving channels\n");
        BT_TS_MoveChannels(link, target);
    }
}

ZB_STATUS BT_TS_SetFlushTimeout(ZB_HCI_CONNECTION* link, uint16_t ms) {
    if (g_ts.flushDisabled != 0 || g_ts.peerCount == 0) return ZB_STATUS_INVALID_PARAMETERS;
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(link));
    if (peer == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (peer->currenTech != BT_TS_TECH_BT) return BT_TS_FLUSH_NOT_SUPPORTED_ON_LE;
    ZB_HCI_CONNECTION* acl = firstAclHandle(*peer);
    if (acl == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_STATUS status = ZB_DEVMGR_SetAutomaticFlushTimeout(acl->acl.addr, ms);
    ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_TS, status, "TS setting flush timeout to %d ms with status %!", int(ms),
           unsigned(status));
    return status;
}

void BT_TS_SetFlushDisabled(uint8_t disabled) { g_ts.flushDisabled = disabled; }

void BT_TS_InstallLinkHooks(bool on) { ZB_DEVMGR_SetTransportSwitchAclHook(on ? aclConnected : nullptr); }

namespace {
uint32_t leWriteSize(ZB_HCI_CONNECTION* le) {
    const ZB_LE_CONNECTION* l = LE_GetConnection(le);
    const uint32_t octets = le->le.maxTxOctets;
    const uint32_t perEvent = l != nullptr ? l->bytesPerInterval : 0;
    uint32_t n = octets == 0 ? 0 : perEvent / octets;
    if (n < 1) n = 1;
    if (n > 15) n = 15;
    const uint32_t size = n * octets;
    return size > 6 ? size - 6 : 0;
}
} // namespace

ZB_STATUS BT_TS_GetMaxWriteSize(ZB_HCI_CONNECTION* link, uint32_t* size) {
    if (size == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(link));
    if (peer == nullptr) {
        if (link != nullptr && ZB_HCI_IsLeConnection(link)) {
            *size = leWriteSize(link);
            return BT_TS_NO_ALTERNATE_TRANSPORT;
        }
        return ZB_HCI_NO_SUCH_CONNECTION;
    }
    ZB_HCI_CONNECTION* alternate = BT_TS_GetTransportLink(*peer);
    if (alternate == nullptr || alternate == link)
        *size = leWriteSize(link);
    else if (alternate->kind == ZB_HCI_CONN_KIND_OTHER)
        *size = 1460;
    else if (ZB_HCI_IsAclConnection(alternate))
        *size = alternate->acl.aclHdr != 0 ? 2570 : 2031;
    else
        *size = 1015;
    return ZB_OK;
}

ZB_STATUS BT_TS_AllocWriteBuffer(ZB_HCI_CONNECTION* link, uint8_t** buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_STATUS status = BT_TS_GetMaxWriteSize(link, size);
    if (status != ZB_OK) return status;
    *buffer = static_cast<uint8_t*>(ZB_Malloc(*size == 0 ? 1 : *size));
    return *buffer == nullptr ? ZB_STATUS_OUT_OF_MEMORY : ZB_OK;
}

void BT_TS_FreeWriteBuffer(uint8_t* buffer) { ZB_Free(buffer); }

uint16_t BT_TS_GetAlternateLinkForPipe(uint16_t pipeId) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipeId));
    if (peer == nullptr) return 0;
    for (uint8_t i = 0; i < peer->nbTransportHandles; ++i)
        if (peer->transportHandles[i].link != nullptr) return peer->transportHandles[i].link->lmHandle;
    return 0;
}

// ---- Bringing the classic link up ------------------------------------------------------------------------

uint8_t BT_TS_StartClassicLink(ZB_HCI_CONNECTION* leLink) {
    if (leLink != nullptr && ZB_HCI_IsAclConnection(leLink)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Already connected to classic");
        return 1;
    }
    if (leLink == nullptr || !ZB_HCI_IsLeConnection(leLink)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Invalid LE handle");
        return 1;
    }
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(leLink));
    uint8_t address[6];
    if (!classicAddressOf(leLink, address)) return 1;
    // A failed RSSI request stands as the answer unless a later step gives
    // one: a slave with no classic link yet refuses instead of waiting.
    ZB_STATUS result = ZB_VSC_GetChipsetId() < 11 ? BT_TSAlgorithm_ReadRssi(leLink) : ZB_OK;
    BT_TS_StallLink(leLink);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (isMaster(leLink)) {
        if (peer != nullptr) {
            std::memcpy(peer->classicAddress, address, 6);
            peer->classicAddressValid = 1;
        }
        result = ZB_LP_ConnectReq(connectionCompletedCb, address, ZB_LP_REQUESTER_TS);
    } else if (acl != nullptr && aclUp(acl)) {
        result = ZB_LP_ConnectionAdded(acl);
        if (result == ZB_OK) {
            ZB_DispatchArg arg{6, address};
            result = ZB_Dispatch_RegisterFunc(useExistingClassicLink, &arg, nullptr);
        }
    } else if (acl != nullptr) {
        result = ZB_OK; // the link is on its way up: wait for it
    }
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, result, "Failed to start upgrade %!.", unsigned(result));
        BT_TS_UnstallLink(leLink);
        return BT_TS_CODE_TRANSPORT;
    }
    return 0;
}

void BT_TS_ConnectionCompleted(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* aclLink) {
    ZB_HCI_CONNECTION* le = nullptr;
    for (uint32_t i = 0; i < g_ts.peerCount && le == nullptr && address != nullptr; ++i) {
        uint8_t a[6];
        ZB_HCI_CONNECTION* c = g_ts.peers[i].connectionHandle;
        if (c != nullptr && ZB_HCI_IsLeConnection(c) && classicAddressOf(c, a) && std::memcmp(a, address, 6) == 0)
            le = c;
    }
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "TS connection completed with status %! with lmhandle 0x%4x (0x%x)",
               unsigned(status), unsigned(BT_TS_Handle(aclLink)), unsigned(status));
    if (le == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "ACL connection complete, not a TS handle");
        return;
    }
    if (aclLink == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "TS connection complete, classicHandle is invalid");
        BT_TS_TransportLinkUp(le, nullptr, status, false);
        return;
    }
    const bool alreadySecure = ZB_SECMGR_ConnectionIsEncrypted(aclLink);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(le));
    bool known = false;
    for (uint8_t i = 0; peer != nullptr && i < peer->nbTransportHandles; ++i)
        known = known || peer->transportHandles[i].link == aclLink;
    if (status == ZB_OK && !isMaster(le) && !known) {
        if (BT_TS_TransportLinkUp(le, aclLink, status, alreadySecure) == ZB_OK) ZB_LP_ConnectionAdded(aclLink);
        return;
    }
    BT_TS_TransportLinkUp(le, aclLink, status, alreadySecure);
}

ZB_STATUS BT_TS_TransportLinkUp(ZB_HCI_CONNECTION* leLink, ZB_HCI_CONNECTION* link, ZB_STATUS status, bool secure) {
    if (leLink == nullptr) {
        if (status == ZB_OK) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "No LE connection for this new connection.");
            return BT_TS_LE_DISCONNECTED;
        }
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "BT connection failed and LE is gone anyways - dropping the message.");
        return ZB_OK;
    }
    const int32_t index = BT_TS_PeerIndexOfConnection(leLink);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Ignoring connection complete - connected a device from an LE but we weren't tracking it.");
        return ZB_OK;
    }
    const bool master = isMaster(leLink);
    if (status == ZB_OK && link != nullptr) {
        const uint32_t retries = peer->connectRetries;
        peer->connectRetries = 0;
        const bool tracked = master ? peer->state == BT_TS_STATE_UPGRADING
                                    : peer->state == BT_TS_STATE_UPGRADING ||
                                          peer->state == BT_TS_STATE_UPGRADE_COMPLETE_PENDING;
        if (!tracked) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Got an upgrade we were not tracking !");
            return master ? BT_TS_UPGRADE_NOT_TRACKED_MASTER : BT_TS_UPGRADE_NOT_TRACKED_SLAVE;
        }
        addHandle(*peer, link, link->kind == ZB_HCI_CONN_KIND_OTHER ? BT_TS_TECH_PAIRLANE : BT_TS_TECH_BT);
        BT_TS_ReportTransportChange(*peer, 0, BT_TS_TECH_LE, retries);
        BT_TS_StallLink(link);
        if (BT_CL_IsEncrypted(leLink) && !secure) {
            BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_PENDING_ENCRYPTION);
            if (master) {
                ZB_SECMGR_SERVICE_UUID uuid{16, {}};
                std::memcpy(uuid.value, kServiceUuid, 16);
                (void)kClassicSecurityFlags; // the security manager's requirement for this service
                const ZB_STATUS enforced =
                    ZB_SECMGR_EnforcePolicy(classicSecurityDone, link->acl.addr, uuid, peer->pipeID, 0);
                if (enforced != ZB_OK) {
                    BT_TS_SendUpgradeComplete(leLink, BT_TS_CODE_TRANSPORT);
                    return BT_TS_UPGRADE_POLICY_ENF_FAILED;
                }
            }
            return ZB_OK;
        }
        if (master) {
            BT_TS_MoveChannels(leLink, link);
            BT_TS_SendUpgradeComplete(leLink, 0);
        } else {
            BT_TS_SendUpgradeCompleteCfm(leLink, 0);
        }
        return ZB_OK;
    }
    BT_TS_ReportMetric(leLink, BT_TS_REASON_ALTERNATE_FAILED, status);
    if (!master) {
        if (peer->connectRetries < kMaxConnectRetries) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status,
                   "Slave connection complete with status %!, retry %d is under limit. Version 0x%x", unsigned(status),
                   int(peer->connectRetries), unsigned(peer->version));
            peer->connectRetries += 1;
            return ZB_OK;
        }
        BT_TS_SendUpgradeCompleteCfm(leLink, BT_TS_CODE_TRANSPORT);
        return ZB_OK;
    }
    BT_TS_UnstallLink(leLink);
    if (status == ZB_HCIERR_CONNECTION_TIMEOUT) {
        if (peer->tsTimeoutRequired != 0) {
            ZB_Time_GetWallClock(&peer->tsTimeoutStamp);
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "TS Connection timeout timestamped at %d:%d. Connection start %d:%d",
                        int(peer->tsTimeoutStamp.seconds), int(peer->tsTimeoutStamp.milliseconds),
                        int(peer->pipeStart.seconds), int(peer->pipeStart.milliseconds));
        }
        BT_TS_SendUpgradeComplete(leLink, BT_TS_CODE_TRANSPORT);
    } else if (status == ZB_HCIERR_UNSUPPORTED) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status,
               "Controller returning transport switch with error %!, retry. Current count %d, version 0x%x",
               unsigned(status), int(peer->connectRetries), unsigned(peer->version));
        if (peer->connectRetries < kMaxConnectRetries) {
            const uint8_t again = BT_TS_StartClassicLink(leLink);
            if (again != 0)
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Upgrade retry failed with status %d", int(again));
        } else {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Error count exceeds threshold %d and RSSI was %d",
                        int(kMaxConnectRetries), int(peer->leRSSI));
        }
        peer->connectRetries += 1;
    } else {
        BT_TS_SendUpgradeComplete(leLink, BT_TS_CODE_TRANSPORT);
    }
    return ZB_OK;
}

namespace {

void classicSecurityDone(ZB_STATUS status, uint32_t cookie) {
    const uint16_t pipeId = uint16_t(cookie);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipeId));
    if (peer == nullptr || peer->connectionHandle == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "No more connection handle for this pipeID");
        return;
    }
    ZB_HCI_CONNECTION* le = peer->connectionHandle;
    if (peer->state != BT_TS_STATE_PENDING_ENCRYPTION) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Got an encryption complete although we were not pending an encryption");
        ZB_SoftAssert();
        return;
    }
    ZB_HCI_CONNECTION* acl = firstAclHandle(*peer);
    if (acl == nullptr) {
        BT_TS_ReportMetric(le, BT_TS_REASON_NO_CLASSIC_LINK, status);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "No classic connection for this handle...");
        return;
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "Error from security callback %!", unsigned(status));
        BT_TS_ReportMetric(le, BT_TS_REASON_SECURITY_ERROR, status);
    }
    if (ZB_SECMGR_ConnectionIsEncrypted(acl)) {
        if (!isMaster(le)) {
            BT_TS_SendUpgradeCompleteCfm(le, 0);
        } else {
            BT_TS_MoveChannels(le, acl);
            BT_TS_SendUpgradeComplete(le, 0);
        }
        return;
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "Failed to encrypt : %!", unsigned(status));
    BT_TS_SetPeerState(pipeId, BT_TS_STATE_UPGRADING);
    if (isMaster(le)) {
        ZB_LP_DisconnectReq(acl, 0x05);
        BT_TS_SendUpgradeComplete(le, BT_TS_CODE_ENCRYPTION);
        BT_TSAlgorithm_DisableUpgrades(le);
    }
}

} // namespace

void BT_TS_ClassicSecurityDone(ZB_STATUS status, uint32_t pipeId) { classicSecurityDone(status, pipeId); }

// ---- Ends of upgrades and downgrades -------------------------------------------------------------------------

void BT_TS_SendUpgradeCompleteCfm(ZB_HCI_CONNECTION* leLink, uint8_t code) {
    const int32_t index = BT_TS_PeerIndexOfConnection(leLink);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    if (peer->state != BT_TS_STATE_UPGRADE_COMPLETE_PENDING) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Not sending UPGRADE_COMPLETE_CFM, since the state is %s",
                    BT_TS_StateName(peer->state));
        return;
    }
    ZB_HCI_CONNECTION* alternate = BT_TS_GetTransportLink(*peer);
    BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_IDLE);
    BT_TS_SetCurrentTech(uint32_t(index), peer->updateTech);
    peer->updateTech = BT_TS_TECH_LE;
    BT_CL_UpdateFlushTimeout(leLink, 1);
    BT_TS_UnstallLink(leLink);
    peer->upgradeCount += 1;
    peer->metrics.upgrades += 1;
    ZB_Time_Now(&peer->lastUpgradeDone);
    uint8_t tech = BT_TS_TECH_LE;
    if (alternate != nullptr && BT_TS_IsValidLink(alternate)) {
        if (code != 0) {
            if (ZB_HCI_IsAclConnection(alternate)) ZB_LP_DisconnectReq(alternate, 0x13);
        } else {
            BT_TS_MoveChannels(leLink, alternate);
            BT_TS_UnstallLink(alternate);
            tech = alternate->kind == ZB_HCI_CONN_KIND_OTHER ? BT_TS_TECH_PAIRLANE : BT_TS_TECH_BT;
        }
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending UPGRADE_COMPLETE_CFM to lmhandle 0x%4x with %s",
                unsigned(BT_TS_Handle(leLink)), BT_TS_CodeName(code));
    const uint8_t pdu[3] = {BT_TS_OP_UPGRADE_COMPLETE_CFM, 1, code};
    BT_TS_Send(*peer, pdu, sizeof(pdu));
    if (code == 0 && g_ts.callbacks.upgraded != nullptr) {
        const bool acl = alternate != nullptr && ZB_HCI_IsAclConnection(alternate);
        g_ts.callbacks.upgraded(leLink, tech, acl ? alternate->acl.addr : nullptr, acl ? alternate->acl.aclHdr : 0);
    }
    BT_TS_Energy("UpgradeComplete", code);
}

ZB_STATUS BT_TS_SendDowngrade(ZB_HCI_CONNECTION* leLink) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(leLink));
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Invalid handle for downgrade");
        return ZB_STATUS_INVALID_HANDLE;
    }
    if (peer->nbTransportHandles == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "No alternate handle to downgrade from.");
        return ZB_STATUS_INVALID_STATE;
    }
    if (peer->pipeID == 0xFFFF) return ZB_STATUS_INVALID_HANDLE;
    ZB_HCI_CONNECTION* alternate = peer->transportHandles[0].link;
    if (peer->state != BT_TS_STATE_IDLE && peer->state != BT_TS_STATE_DOWNGRADE_STALL) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "Message should only be send when in IDLE/DOWNGRADE_STALL state. Current state is %s",
                    BT_TS_StateName(peer->state));
        return ZB_STATUS_INVALID_STATE;
    }
    BT_TS_StallLink(alternate);
    if (BT_TS_IsValidLink(alternate) && BT_TS_LinkHasPackets(alternate)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Waiting for data on lmhandle 0x%4x to be flushed before sending downgrade.",
                    unsigned(BT_TS_Handle(alternate)));
        BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_DOWNGRADE_STALL);
        ZB_HCIFlow_SetDrainedCallback(alternate, BT_TS_LinkDrained, 1);
        return ZB_OK;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending DOWNGRADE to lmhandle 0x%4x", unsigned(BT_TS_Handle(leLink)));
    const uint8_t pdu[2] = {BT_TS_OP_DOWNGRADE, 0};
    const ZB_STATUS status = BT_TS_Send(*peer, pdu, sizeof(pdu));
    if (status == ZB_OK) {
        BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_DOWNGRADE);
        BT_TS_StartCriticalTimer(peer->pipeID, 15000);
    } else {
        BT_TS_UnstallLink(alternate);
    }
    return status;
}

void BT_TS_LinkDrained(ZB_HCI_CONNECTION* link) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Lmhandle 0x%4x drained", unsigned(BT_TS_Handle(link)));
    ZB_HCIFlow_SetDrainedCallback(link, nullptr, 0);
    BT_TSAlgorithm_ScheduleApply();
}

void BT_TS_SendDowngradeCfm(ZB_HCI_CONNECTION* leLink, uint8_t code, ZB_HCI_CONNECTION* alternate) {
    const int32_t index = BT_TS_PeerIndexOfConnection(leLink);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending DOWNGRADE_CFM to 0x%x", unsigned(BT_TS_Handle(leLink)));
    const uint8_t pdu[3] = {BT_TS_OP_DOWNGRADE_CFM, 1, code};
    const ZB_STATUS status = BT_TS_Send(*peer, pdu, sizeof(pdu));
    if (code != 0 || status != ZB_OK) return;
    BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_IDLE);
    const uint8_t previous = peer->currenTech;
    BT_TS_SetCurrentTech(uint32_t(index), BT_TS_TECH_LE);
    if (alternate != nullptr) BT_TS_MoveChannels(alternate, leLink);
    BT_CL_UpdateFlushTimeout(leLink, 0);
    BT_TS_UnstallLink(leLink);
    if (alternate != nullptr) BT_TS_UnstallLink(alternate);
    BT_TS_DowngradeDone(uint32_t(index), previous, false);
    if (peer->updateTech != BT_TS_TECH_LE && peer->updateTech != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Requesting transport upgrade since this downgrade was triggered by a upgrade to different "
                    "alternate transport");
        BT_TS_SendUpgradeReq(leLink, peer->updateTech);
    }
}

void BT_TS_ReleaseAlternateLinks(uint32_t peerIndex) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr) return;
    ZB_HCI_CONNECTION* le = peer->connectionHandle;
    if (peer->nbTransportHandles == 0)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE_CFM no alternate handle to downgrade from.");
    while (peer->nbTransportHandles > 0) {
        ZB_HCI_CONNECTION* link = peer->transportHandles[0].link;
        BT_TS_MoveChannels(link, le);
        BT_TS_UnstallLink(link);
        // A classic link the switch still holds leaves the peer as a lost
        // alternate link does, and only then is its reference dropped.
        if (link != nullptr && ZB_HCI_IsAclConnection(link) && link->acl.refCount > 0 &&
            BT_TS_TransportLinkDown(link, ZB_HCIERR_OTHER_END_USER_DISCONNECT))
            ZB_LP_DisconnectReq(link, 0x13);
        removeHandle(*peer, link); // nothing left to do when the link went above
    }
    BT_CL_UpdateFlushTimeout(le, 0);
    BT_TS_UnstallLink(le);
}

void BT_TS_CloseAlternateLinks(uint32_t peerIndex) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr) return;
    if (peer->nbTransportHandles == 0 && peer->state == BT_TS_STATE_UPGRADING && isMaster(peer->connectionHandle) &&
        peer->classicAddressValid != 0)
        ZB_HCI_CreateConnectionCancel(nullptr, peer->classicAddress);
    while (peer->nbTransportHandles > 0) {
        ZB_HCI_CONNECTION* link = peer->transportHandles[0].link;
        removeHandle(*peer, link);
        if (link != nullptr && ZB_HCI_IsAclConnection(link)) ZB_LP_DisconnectReq(link, 0x13);
    }
}

void BT_TS_DowngradeDone(uint32_t peerIndex, uint8_t previousTech, bool skipCallback) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr) return;
    ZB_Time now;
    ZB_Time_GetWallClock(&now);
    const uint32_t ms = BT_TS_MsSince(peer->lastSwitch, now);
    const uint32_t rate = ms == 0 ? UINT32_MAX : uint32_t(uint64_t(peer->bytesSentOnTransport) * 8 / ms);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Done with upgraded connection, %d total bytes sent in %d seconds (%d kbps)",
                int(peer->bytesSentOnTransport), int(ms / 1000), int(rate));
    const uint32_t reason = (peer->localReq != BT_TS_TECH_LE ? 1u : 0u) | (peer->remoteReq != BT_TS_TECH_LE ? 2u : 0u);
    BT_TS_ReportTransportChange(*peer, reason, previousTech, 0);
    for (uint8_t i = 0; i < peer->nbTransportHandles; ++i)
        if (peer->transportHandles[i].tech != BT_TS_TECH_LE)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Af ter downgrade, tech %s still available\n",
                        BT_TS_TechName(peer->transportHandles[i].tech));
    if (previousTech == BT_TS_TECH_LE)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Detected error in upgrade, past tech is LE");
    if (previousTech != BT_TS_TECH_LE && g_ts.callbacks.downgraded != nullptr && !skipCallback)
        g_ts.callbacks.downgraded(peer->connectionHandle, BT_TS_TECH_LE, rate);
    else
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Skipping scalable pipe downCb due to upgrade error %x",
                    unsigned(previousTech));
    BT_TS_Energy("DowngradeComplete", rate);
}

bool BT_TS_TransportLinkDown(ZB_HCI_CONNECTION* link, ZB_STATUS reason) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        bool mine = false;
        for (uint8_t h = 0; h < peer.nbTransportHandles; ++h) mine = mine || peer.transportHandles[h].link == link;
        if (!mine) continue;
        removeHandle(peer, link);
        BT_TS_MoveChannels(link, peer.connectionHandle);
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_TS, reason,
               "Common transport disconnection: tech (current %s updating %s), state %s, pipeID %d, reason %!",
               BT_TS_TechName(peer.currenTech), BT_TS_TechName(peer.updateTech), BT_TS_StateName(peer.state),
               int(peer.pipeID), unsigned(reason));
        BT_TS_CancelCriticalTimer(peer.pipeID);
        if (peer.currenTech == BT_TS_TECH_BT) {
            BT_TS_SetCurrentTech(i, BT_TS_TECH_LE);
            BT_TS_DowngradeDone(i, BT_TS_TECH_BT,
                                reason == ZB_HCIERR_REPEATED_ATTEMPTS || reason == ZB_HCIERR_AUTHENTICATION_FAILURE);
            if (peer.state != BT_TS_STATE_IDLE) {
                BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
                BT_TS_UnstallLink(peer.connectionHandle);
            }
            peer.bidirectionalMaxPowerModeActionPending = 0;
        }
        return true;
    }
    return false;
}

void BT_TS_LinkDisconnected(ZB_HCI_CONNECTION* link, ZB_STATUS reason) {
    // Reasons arrive as HCI error statuses (700 + the HCI code).
    const uint8_t code = reason >= 700 && reason < 956 ? uint8_t(reason - 700) : 0x13;
    if (BT_TS_TransportLinkDown(link, reason) && ZB_HCI_IsAclConnection(link)) ZB_LP_DisconnectReq(link, code);
}

// ---- External transports ---------------------------------------------------------------------------------------

uint8_t BT_TS_StartExternalTransport(uint8_t, ZB_HCI_CONNECTION* leLink, const uint8_t*, uint16_t, bool) {
    // No local external transport exists in this system (the platform lists
    // none), so the connect operation is always missing.
    BT_TS_StallLink(leLink);
    BT_TS_UnstallLink(leLink);
    return BT_TS_CODE_TRANSPORT;
}

// ---- The companion link's pipe closing ---------------------------------------------------------------------------

void BT_TS_PipeClosed(uint16_t pipeId) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "pipe 0x%4x is gone, remaining peers %d", unsigned(pipeId),
                int(g_ts.peerCount));
    const int32_t index = BT_TS_PeerIndexOfPipe(pipeId);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    BT_TS_ReportConnectionEnded(*peer);
    BT_TS_CloseAlternateLinks(uint32_t(index));
    BT_TS_CancelCriticalTimer(pipeId);
    if (peer->idleTimer != 0) ZB_Dispatch_CancelFunc(peer->idleTimer);
    if (peer->disableTimer != 0) ZB_Dispatch_CancelFunc(peer->disableTimer);
    BT_TS_Energy("Disconnection", 0);
    BT_TS_RemovePeerAt(uint32_t(index));
}
