// RFCOMM sessions and links. The module starts on its first user and stops
// when the last server and session are gone. Owners of links closed by a
// session teardown are told after the session slot is free, through the
// closed-link list, which also answers link queries during those calls.
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm_sd.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_RFCOMM;

constexpr ZB_RfcommConfig kDefaultConfig{8, 16, 5, 0, 200, 600, 200, 60};

struct ClosedLink {
    uint16_t handle;
    uint8_t address[6];
    void* context;
    void (*disconnectInd)(uint16_t, ZB_STATUS);
    ZB_RFCOMM_CONNECT_CFM_CB connectConfirm;
    uint32_t batch;
    ClosedLink* next;
};

struct ModuleState {
    bool initialized;
    ZB_RFCOMM_SESSION* sessions;
    uint8_t sessionCount;
    ZB_RFCOMM_SERVER* servers;
    uint8_t serverCount;
    uint32_t useCount;
};

ModuleState gState{};
ClosedLink* gClosed = nullptr;
uint32_t gBatch = 0;

// ---- The real layers below ------------------------------------------------------------

ZB_STATUS realRegisterPsm(void) { return ZB_L2CAP_Register(ZB_L2CAP_PSM_RFCOMM, ZB_RFCOMM_L2capConnectInd); }
ZB_STATUS realDeregisterPsm(void) { return ZB_L2CAP_Deregister(ZB_L2CAP_PSM_RFCOMM); }

const uint32_t kNoSecurity[2] = {0, 0};

ZB_L2CAP_CONNECT_PARAMS channelParams(uint16_t inMtu) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = inMtu;
    params.flushTimeout = 0xFFFF;
    params.linkTimeout = 5000;
    params.queueLimit = 8;
    params.queuePriority = 3;
    return params;
}

ZB_STATUS realConnect(const uint8_t* address, uint16_t inMtu, uint16_t* cid) {
    ZB_L2CAP_CONNECT_PARAMS params = channelParams(inMtu);
    return ZB_L2CAP_Connect(ZB_RFCOMM_L2capConnectComplete, ZB_RFCOMM_L2capDisconnectInd, ZB_RFCOMM_L2capReceive,
                            ZB_L2CAP_PSM_RFCOMM, address, &params, cid, kNoSecurity);
}

ZB_STATUS realAccept(uint16_t cid, uint16_t inMtu, bool accept) {
    ZB_L2CAP_CONNECT_PARAMS params = channelParams(inMtu);
    return ZB_L2CAP_Accept(ZB_RFCOMM_L2capConnectComplete, ZB_RFCOMM_L2capDisconnectInd, ZB_RFCOMM_L2capReceive,
                           cid, &params, accept ? 1 : 0, kNoSecurity);
}

ZB_STATUS realDisconnect(uint16_t cid) {
    return ZB_L2CAP_Disconnect(cid);
}

ZB_STATUS realWrite(uint16_t cid, ZB_MBUF* frame) {
    return ZB_L2CAP_WriteMBUF(ZB_RFCOMM_L2capWriteComplete, cid, nullptr, frame, false);
}

void realPurge(uint16_t cid) { BT_L2CAP_Queue_Flush(cid); }

ZB_STATUS realCreateFastConnect(const uint8_t* address, uint16_t inMtu, uint16_t* cid) {
    ZB_L2CAP_CONNECT_PARAMS params = channelParams(inMtu);
    return ZB_L2CAP_createChannelForFastConnect(ZB_L2CAP_PSM_RFCOMM, &params, address, ZB_RFCOMM_L2capConnectComplete,
                                                ZB_RFCOMM_L2capDisconnectInd, ZB_RFCOMM_L2capReceive, cid,
                                                kNoSecurity);
}

ZB_STATUS realFreeChannel(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &channel);
    if (status != ZB_OK) return status;
    return ZB_ChanMan_FreeChannel(channel);
}

ZB_STATUS realGetMtus(uint16_t cid, uint16_t* inMtu, uint16_t* outMtu) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &channel);
    if (status != ZB_OK) return status;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    *inMtu = info->inMtu;
    *outMtu = info->outMtu;
    return ZB_OK;
}

uint16_t realMaxReceiveMtu(void) {
    const auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    return common != nullptr ? common->maxMtu : 2048;
}

ZB_RFCOMM_POLICY_CB gPolicyCallback = nullptr;
void policyResult(uint32_t handle, ZB_STATUS status, uint8_t securityFailed) {
    if (gPolicyCallback != nullptr) gPolicyCallback(handle, status, securityFailed != 0);
}
ZB_STATUS realPolicyNewConnection(ZB_RFCOMM_POLICY_CB callback, const uint8_t* address,
                                  const ZB_RFCOMM_POLICY* policy, uint32_t* handle, bool incoming) {
    gPolicyCallback = callback;
    return ZB_POLICYMGR_NewConnection(policyResult, address, policy != nullptr ? policy->words : kNoSecurity, handle,
                                      incoming ? 1 : 0);
}
void realPolicyDisconnect(uint32_t handle) { ZB_POLICYMGR_Disconnect(handle); }

void realForceDisconnectAcl(const uint8_t* address) {
    ZB_STATUS status = ZB_DEVMGR_ForceDisconnectUserTerminated(address);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_DEVMGR_ForceDisconnectUserTerminated failed %!", status);
}

ZB_STATUS realReleaseAclRef(const uint8_t* address) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_STATUS_NOT_CONNECTED;
    ZB_DEVMGR_ReleaseConnectionRef(acl);
    return ZB_OK;
}

const ZB_RFCOMM_LOWER_OPS kRealOps = {
    realRegisterPsm,   realDeregisterPsm,     realConnect,      realAccept,
    realDisconnect,    realWrite,             realPurge,        realCreateFastConnect,
    realFreeChannel,   realGetMtus,           realMaxReceiveMtu, realPolicyNewConnection,
    realPolicyDisconnect, realForceDisconnectAcl, realReleaseAclRef,
};
const ZB_RFCOMM_LOWER_OPS* gOps = &kRealOps;

// ---- Module lifecycle ---------------------------------------------------------------------

void shutdownModule(void) {
    gOps->deregisterPsm();
    ZB_Free(gState.sessions);
    ZB_Free(gState.servers);
    gState = ModuleState{};
}

ZB_STATUS ensureInit(void) {
    if (gState.initialized) return ZB_OK;
    const ZB_RfcommConfig* config = ZB_RFCOMM_GetConfig();
    gState.sessionCount = config->maxSessions;
    gState.serverCount = config->maxServerChannels;
    gState.sessions = static_cast<ZB_RFCOMM_SESSION*>(ZB_Calloc(sizeof(ZB_RFCOMM_SESSION) * gState.sessionCount + 1));
    gState.servers = static_cast<ZB_RFCOMM_SERVER*>(ZB_Calloc(sizeof(ZB_RFCOMM_SERVER) * gState.serverCount + 1));
    if (gState.sessions == nullptr || gState.servers == nullptr || gOps->registerPsm() != ZB_OK) {
        ZB_Free(gState.sessions);
        ZB_Free(gState.servers);
        gState = ModuleState{};
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    for (uint8_t i = 0; i < gState.sessionCount; ++i) gState.sessions[i].index = i;
    gState.initialized = true;
    return ZB_OK;
}

void dropUse(void) {
    if (gState.useCount == 0) {
        ZB_SoftAssert();
        return;
    }
    if (--gState.useCount == 0) shutdownModule();
}

ZB_RFCOMM_SESSION* allocSession(const uint8_t* address) {
    for (uint8_t i = 0; i < gState.sessionCount; ++i) {
        ZB_RFCOMM_SESSION* s = &gState.sessions[i];
        if (s->state != ZB_RFCOMM_SESSION_FREE) continue;
        *s = ZB_RFCOMM_SESSION{};
        s->index = i;
        s->state = ZB_RFCOMM_SESSION_ALLOCATED;
        std::memcpy(s->address, address, 6);
        s->creditFlow = 1;
        s->flowOn = 1;
        gState.useCount++;
        return s;
    }
    return nullptr;
}

void freeFrame(ZB_RFCOMM_FRAME* frame) {
    if (frame == nullptr) return;
    ZB_MBUF_Free(frame->buffer);
    ZB_Free(frame);
}

// The slot becomes free; the module may stop.
void releaseSession(ZB_RFCOMM_SESSION* s) {
    ZB_RFCOMM_StopT1(s);
    ZB_RFCOMM_StopT2(s);
    if (s->shutdownTimer != 0) ZB_Dispatch_CancelFunc(s->shutdownTimer);
    while (s->pendingFrames != nullptr) {
        ZB_RFCOMM_FRAME* f = s->pendingFrames;
        s->pendingFrames = f->next;
        freeFrame(f);
    }
    // The frame in flight belongs to L2CAP until its completion, which then
    // finds no session and frees the buffer; only our record of it goes.
    ZB_Free(s->inFlight);
    uint8_t index = s->index;
    *s = ZB_RFCOMM_SESSION{};
    s->index = index;
    dropUse();
}

ZB_RFCOMM_LINK* allocLink(ZB_RFCOMM_SESSION* s, uint8_t dlci) {
    if (dlci == 1 || dlci > 61) ZB_SoftAssert();
    auto* link = static_cast<ZB_RFCOMM_LINK*>(ZB_Calloc(sizeof(ZB_RFCOMM_LINK)));
    if (link == nullptr) return nullptr;
    link->handle = uint16_t(s->index * 256 + dlci);
    link->dlci = dlci;
    link->localSignals = ZB_RFCOMM_DEFAULT_LOCAL_SIGNALS;
    link->maxFrameSize = ZB_RFCOMM_DEFAULT_FRAME_SIZE;
    link->portSettings = ZB_RFCOMM_PORT_SETTINGS{0x3F7F, 3, 3, 0, 0, 0, 0, 0x11, 0x13};
    link->remoteFlowOn = 1;
    link->session = s;
    // Kept in DLCI order of creation: appended.
    ZB_RFCOMM_LINK** tail = &s->links;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = link;
    return link;
}

bool maySend(const ZB_RFCOMM_LINK* link) {
    const ZB_RFCOMM_SESSION* s = link->session;
    if (s->creditFlow) return link->txCredits > 0;
    return link->remoteFlowOn && s->flowOn;
}

// Ends the link's write (if any) with `status`.
void finishWrite(ZB_RFCOMM_LINK* link, ZB_STATUS status) {
    ZB_MBUF* chain = link->writeBuffer;
    if (chain == nullptr) return;
    ZB_RFCOMM_WRITE_COMPLETE_CB cb = link->writeComplete;
    ZB_RFCOMM_WRITE_BUFFER_CB bufferCb = link->writeBufferComplete;
    const uint8_t* data = link->writeData;
    uint16_t length = link->writeDataLength;
    uint16_t handle = link->handle;
    link->writeBuffer = nullptr;
    link->writeComplete = nullptr;
    link->writeBufferComplete = nullptr;
    link->writeData = nullptr;
    link->writeDataLength = 0;
    link->writeRemaining = 0;
    link->waitingToSend = 0;
    link->segmentInFlight = 0;
    if (data != nullptr) {
        // The chain only wraps the caller's bytes: it is ours to free, also
        // when nobody is told (a reset drops the callbacks first).
        ZB_MBUF_Free(chain);
        if (bufferCb != nullptr) bufferCb(handle, data, length, status);
    } else {
        ZB_MBUF_Rewind(chain);
        if (cb != nullptr) cb(handle, chain, status);
    }
}

// Sends the next segment of the link's write, or completes it.
void continueWrite(ZB_RFCOMM_LINK* link) {
    if (link->writeBuffer == nullptr || link->segmentInFlight) return;
    if (link->writeRemaining == 0) {
        finishWrite(link, ZB_OK);
        return;
    }
    if (!maySend(link)) {
        link->waitingToSend = 1;
        return;
    }
    link->waitingToSend = 0;
    uint16_t n = link->writeRemaining < link->maxFrameSize ? link->writeRemaining : link->maxFrameSize;
    ZB_STATUS status = ZB_RFCOMM_SendData(link, link->writeBuffer, n);
    if (status != ZB_OK) {
        if (status == ZB_STATUS_WRITE_IN_PROGRESS) ZB_SoftAssert();
        finishWrite(link, status);
        return;
    }
    link->writeRemaining = uint16_t(link->writeRemaining - n);
    link->segmentInFlight = 1;
    if (link->session->creditFlow && link->txCredits > 0) link->txCredits--;
}

ClosedLink* findClosed(uint16_t handle) {
    for (ClosedLink* c = gClosed; c != nullptr; c = c->next)
        if (c->handle == handle) return c;
    return nullptr;
}

void unlinkClosed(ClosedLink* entry) {
    for (ClosedLink** p = &gClosed; *p != nullptr; p = &(*p)->next) {
        if (*p == entry) {
            *p = entry->next;
            ZB_Free(entry);
            return;
        }
    }
}

// Start of an outgoing link on an open session.
ZB_STATUS startOutgoingLink(ZB_RFCOMM_LINK* link) {
    ZB_RFCOMM_SESSION* s = link->session;
    ZB_STATUS status = ZB_RFCOMM_AllocRxBuffers(link);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "DLCI: %d", link->dlci);
        return status;
    }
    if (s->maxFrameSize != 0 && s->maxFrameSize < link->maxFrameSize) link->maxFrameSize = s->maxFrameSize;
    link->policyPending = 1;
    status = gOps->policyNewConnection(ZB_RFCOMM_PolicyCB, s->address, link->policy, &link->policyHandle, false);
    if (status != ZB_OK) link->policyPending = 0;
    return status;
}

ZB_RFCOMM_LINK* findLinkByPolicyHandle(uint32_t policyHandle) {
    if (!gState.initialized || policyHandle == 0) return nullptr;
    for (uint8_t i = 0; i < gState.sessionCount; ++i) {
        ZB_RFCOMM_SESSION* s = &gState.sessions[i];
        if (s->state == ZB_RFCOMM_SESSION_FREE) continue;
        for (ZB_RFCOMM_LINK* l = s->links; l != nullptr; l = l->next)
            if (l->policyHandle == policyHandle && l->policyPending) return l;
    }
    return nullptr;
}

uint16_t largestServerFrameSize(void) {
    uint16_t n = 0;
    for (uint8_t i = 0; i < gState.serverCount; ++i)
        if (gState.servers[i].serverChannel != 0 && gState.servers[i].frameSize > n) n = gState.servers[i].frameSize;
    return n != 0 ? n : ZB_RFCOMM_DEFAULT_FRAME_SIZE;
}

void shutdownTimerFired(ZB_DispatchArg* arg) {
    uint8_t index = 0xFF;
    if (arg != nullptr && arg->data != nullptr) std::memcpy(&index, arg->data, 1);
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_GetSession(index);
    if (s == nullptr) return;
    s->shutdownTimer = 0;
    ZB_STATUS status = ZB_RFCOMM_ShutdownSession(s, true);
    if (status != ZB_OK && status != ZB_STATUS_PENDING)
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "RFCOMM session shutdown failed - %!", status);
}

} // namespace

void ZB_RFCOMM_ArmShutdownTimer(ZB_RFCOMM_SESSION* s, uint16_t ticks) {
    if (s->shutdownTimer != 0) ZB_Dispatch_CancelFunc(s->shutdownTimer);
    s->shutdownTimer = 0;
    uint8_t index = s->index;
    ZB_DispatchArg arg{1, &index};
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(shutdownTimerFired, &arg, ticks, &s->shutdownTimer);
    if (status != ZB_OK) {
        s->shutdownTimer = 0;
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error registering session shutdown dispatch - %!", status);
    }
}

namespace {

ZB_STATUS startWrite(ZB_RFCOMM_LINK** out, uint16_t handle, ZB_MBUF* chain, bool allowSegmentation) {
    if (!gState.initialized) return ZB_STATUS_INVALID_STATE;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = ZB_RFCOMM_ResolveHandle(handle, &link);
    if (status != ZB_OK) return status;
    if (link->writeBuffer != nullptr) return ZB_RFCOMM_WRITE_IN_PROGRESS;
    if (link->state != ZB_RFCOMM_LINK_OPEN) return ZB_STATUS_INVALID_STATE;
    ZB_MBUF_Rewind(chain);
    if (!allowSegmentation && chain->totalLen > link->maxFrameSize) return ZB_RFCOMM_FRAMESIZE_EXCEEDED;
    link->writeBuffer = chain;
    link->writeRemaining = chain->totalLen;
    *out = link;
    return ZB_OK;
}

ZB_STATUS writeBytes(ZB_RFCOMM_WRITE_BUFFER_CB cb, uint16_t handle, const uint8_t* data, uint16_t length,
                     bool allowSegmentation) {
    if (cb == nullptr || data == nullptr || length == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_MBUF* chain = ZB_MBUF_Wrap(data, length, ZB_MBUF_REF);
    if (chain == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = startWrite(&link, handle, chain, allowSegmentation);
    if (status != ZB_OK) {
        ZB_MBUF_Free(chain);
        return status;
    }
    link->writeBufferComplete = cb;
    link->writeData = data;
    link->writeDataLength = length;
    continueWrite(link);
    return ZB_OK;
}

} // namespace

// ---- Shared helpers -----------------------------------------------------------------------------

void ZB_RFCOMM_SetLowerOpsForTesting(const ZB_RFCOMM_LOWER_OPS* ops) { gOps = ops != nullptr ? ops : &kRealOps; }
const ZB_RFCOMM_LOWER_OPS* ZB_RFCOMM_Lower(void) { return gOps; }

bool ZB_RFCOMM_IsInitialized(void) { return gState.initialized; }

const ZB_RfcommConfig* ZB_RFCOMM_GetConfig(void) {
    const auto* config = static_cast<const ZB_RfcommConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_RFCOMM));
    return config != nullptr ? config : &kDefaultConfig;
}

uint16_t ZB_RFCOMM_FrameSizeFromMtu(uint16_t mtu) {
    if (mtu < 133) return mtu > 5 ? uint16_t(mtu - 5) : 0;
    return uint16_t(mtu - 6);
}

uint16_t ZB_RFCOMM_MtuForFrameSize(uint16_t n1) {
    uint32_t mtu = uint32_t(n1) + 5 + (n1 > 127 ? 1 : 0);
    if (mtu < 129) mtu = 128;
    uint16_t max = gOps->maxReceiveMtu();
    if (mtu > max) mtu = max;
    return uint16_t(mtu);
}

ZB_RFCOMM_SESSION* ZB_RFCOMM_GetSession(uint8_t index) {
    if (!gState.initialized || index >= gState.sessionCount) return nullptr;
    ZB_RFCOMM_SESSION* s = &gState.sessions[index];
    return s->state != ZB_RFCOMM_SESSION_FREE ? s : nullptr;
}

ZB_RFCOMM_SESSION* ZB_RFCOMM_FindSessionByCid(uint16_t cid) {
    for (uint8_t i = 0; gState.initialized && i < gState.sessionCount; ++i) {
        ZB_RFCOMM_SESSION* s = &gState.sessions[i];
        if (s->state != ZB_RFCOMM_SESSION_FREE && s->cid == cid) return s;
    }
    return nullptr;
}

ZB_RFCOMM_SESSION* ZB_RFCOMM_FindSessionByAddress(const uint8_t* address) {
    for (uint8_t i = 0; gState.initialized && address != nullptr && i < gState.sessionCount; ++i) {
        ZB_RFCOMM_SESSION* s = &gState.sessions[i];
        if (s->state != ZB_RFCOMM_SESSION_FREE && std::memcmp(s->address, address, 6) == 0) return s;
    }
    return nullptr;
}

ZB_RFCOMM_LINK* ZB_RFCOMM_FindLink(ZB_RFCOMM_SESSION* session, uint8_t dlci) {
    if (session == nullptr) return nullptr;
    for (ZB_RFCOMM_LINK* l = session->links; l != nullptr; l = l->next)
        if (l->dlci == dlci) return l;
    return nullptr;
}

ZB_RFCOMM_SERVER* ZB_RFCOMM_FindServer(uint8_t serverChannel) {
    for (uint8_t i = 0; gState.initialized && serverChannel != 0 && i < gState.serverCount; ++i)
        if (gState.servers[i].serverChannel == serverChannel) return &gState.servers[i];
    return nullptr;
}

ZB_STATUS ZB_RFCOMM_ResolveHandle(uint16_t handle, ZB_RFCOMM_LINK** link) {
    *link = nullptr;
    uint8_t index = uint8_t(handle >> 8);
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_GetSession(index);
    if (s == nullptr || (handle >> 8) >= gState.sessionCount) return ZB_RFCOMM_SESSION_NOT_FOUND;
    ZB_RFCOMM_LINK* l = ZB_RFCOMM_FindLink(s, uint8_t(handle & 0xFF));
    if (l == nullptr) return ZB_RFCOMM_LINK_NOT_FOUND;
    *link = l;
    return l->state == ZB_RFCOMM_LINK_CLOSING ? ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED : ZB_OK;
}

ZB_STATUS ZB_RFCOMM_MakeServerLink(ZB_RFCOMM_SESSION* session, uint8_t dlci, ZB_RFCOMM_LINK** out) {
    *out = nullptr;
    ZB_RFCOMM_SERVER* server = ZB_RFCOMM_FindServer(uint8_t(dlci / 2));
    if (server == nullptr) return ZB_RFCOMM_SERVER_NOT_REGISTERED;
    ZB_RFCOMM_LINK* link = allocLink(session, dlci);
    if (link == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    link->serverLink = 1;
    link->indications = server->indications;
    link->maxFrameSize = server->frameSize;
    if (session->maxFrameSize != 0 && session->maxFrameSize < link->maxFrameSize)
        link->maxFrameSize = session->maxFrameSize;
    link->creditsToGrant = server->creditsToGrant;
    link->policy = server->policy;
    *out = link;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_AllocRxBuffers(ZB_RFCOMM_LINK* link) {
    if (link->rxBuffers != nullptr) return ZB_OK;
    uint16_t count = link->creditsToGrant > 255 ? 255 : link->creditsToGrant;
    if (count == 0) return ZB_OK;
    link->rxBuffers = static_cast<uint8_t**>(ZB_Calloc(sizeof(uint8_t*) * count));
    if (link->rxBuffers == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    for (uint16_t i = 0; i < count; ++i) {
        link->rxBuffers[i] = static_cast<uint8_t*>(ZB_Malloc(link->maxFrameSize != 0 ? link->maxFrameSize : 1));
        if (link->rxBuffers[i] == nullptr) {
            for (uint16_t j = 0; j < i; ++j) ZB_Free(link->rxBuffers[j]);
            ZB_Free(link->rxBuffers);
            link->rxBuffers = nullptr;
            return ZB_STATUS_OUT_OF_MEMORY;
        }
    }
    link->rxBufferCount = uint8_t(count);
    return ZB_OK;
}

uint8_t ZB_RFCOMM_CreditsToGrant(const ZB_RFCOMM_LINK* link) {
    unsigned pool = link->rxBufferCount != 0 ? link->rxBufferCount : 255;
    return pool > link->rxCredits ? uint8_t(pool - link->rxCredits) : 0;
}

void ZB_RFCOMM_FreeLink(ZB_RFCOMM_LINK* link, bool shutdownIfLast) {
    if (link == nullptr) {
        ZB_SoftAssert();
        return;
    }
    ZB_RFCOMM_SESSION* s = link->session;
    if (link->policyHandle != 0) gOps->policyDisconnect(link->policyHandle);
    link->policyHandle = 0;
    for (ZB_RFCOMM_LINK** p = &s->links; *p != nullptr; p = &(*p)->next) {
        if (*p == link) {
            *p = link->next;
            break;
        }
    }
    for (ZB_RFCOMM_FRAME** p = &s->pendingFrames; *p != nullptr;) {
        // Control answers (UA, DM, DISC) of the DLCI still go out.
        if ((*p)->dlci == link->dlci && (*p)->isLinkData) {
            ZB_RFCOMM_FRAME* f = *p;
            *p = f->next;
            freeFrame(f);
        } else {
            p = &(*p)->next;
        }
    }
    if (s->inFlight != nullptr && s->inFlight->dlci == link->dlci && s->inFlight->isLinkData) gOps->purge(s->cid);
    finishWrite(link, ZB_STATUS_LINK_TERMINATED);
    if (link->rxBuffers != nullptr) {
        for (uint16_t i = 0; i < link->rxBufferCount; ++i) ZB_Free(link->rxBuffers[i]);
        ZB_Free(link->rxBuffers);
    }
    ZB_Free(link);
    if (shutdownIfLast && s->links == nullptr && s->state == ZB_RFCOMM_SESSION_OPEN)
        ZB_RFCOMM_ShutdownSession(s, false);
}

void ZB_RFCOMM_CloseLink(ZB_RFCOMM_LINK* link, ZB_STATUS status, bool shutdownIfLast) {
    link->state = ZB_RFCOMM_LINK_CLOSING;
    finishWrite(link, ZB_STATUS_LINK_TERMINATED);
    if (link->indications.disconnectInd != nullptr) link->indications.disconnectInd(link->handle, status);
    ZB_RFCOMM_FreeLink(link, shutdownIfLast);
}

ZB_STATUS ZB_RFCOMM_SendFrame(ZB_RFCOMM_SESSION* session, ZB_MBUF* frame, bool isLinkData, uint8_t dlci,
                              uint8_t control) {
    auto* f = static_cast<ZB_RFCOMM_FRAME*>(ZB_Calloc(sizeof(ZB_RFCOMM_FRAME)));
    if (f == nullptr) {
        ZB_MBUF_Free(frame);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    f->buffer = frame;
    f->isLinkData = isLinkData ? 1 : 0;
    f->dlci = dlci;
    f->control = control;
    if (session->inFlight == nullptr) {
        // Marked in flight first: L2CAP may complete before it returns.
        session->inFlight = f;
        ZB_STATUS status = gOps->write(session->cid, frame);
        if (status == ZB_OK) return ZB_OK;
        if (session->inFlight == f) session->inFlight = nullptr;
        if (status != ZB_STATUS_WRITE_IN_PROGRESS) ZB_RFCOMM_ArmShutdownTimer(session, 0);
    }
    ZB_RFCOMM_FRAME** tail = &session->pendingFrames;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = f;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_ShutdownSession(ZB_RFCOMM_SESSION* session, bool releaseL2cap) {
    if (releaseL2cap) {
        if (session->state == ZB_RFCOMM_SESSION_L2CAP_CLOSING) return ZB_STATUS_PENDING;
        session->state = ZB_RFCOMM_SESSION_L2CAP_CLOSING;
        ZB_STATUS status = gOps->disconnect(session->cid);
        if (status != ZB_OK) {
            ZB_RFCOMM_TeardownSession(session, ZB_RFCOMM_SESSION_SHUTDOWN);
            return status;
        }
        return ZB_OK;
    }
    if (session->state == ZB_RFCOMM_SESSION_LOCAL_CLOSING) return ZB_STATUS_PENDING;
    ZB_STATUS status = ZB_RFCOMM_SendControl(session, 0, ZB_RFCOMM_DISC);
    if (status != ZB_OK) {
        ZB_RFCOMM_TeardownSession(session, ZB_RFCOMM_SESSION_SHUTDOWN);
        return status;
    }
    session->state = ZB_RFCOMM_SESSION_LOCAL_CLOSING;
    return ZB_OK;
}

void ZB_RFCOMM_TeardownSession(ZB_RFCOMM_SESSION* session, ZB_STATUS reason) {
    ZB_RFCOMM_StopT1(session);
    ZB_RFCOMM_StopT2(session);
    if (session->shutdownTimer != 0) ZB_Dispatch_CancelFunc(session->shutdownTimer);
    session->shutdownTimer = 0;
    uint32_t batch = ++gBatch;
    while (session->links != nullptr) {
        ZB_RFCOMM_LINK* link = session->links;
        uint8_t before = link->state;
        if (before != ZB_RFCOMM_LINK_CLOSING) {
            link->state = ZB_RFCOMM_LINK_CLOSING;
            if (before >= ZB_RFCOMM_LINK_OPEN) finishWrite(link, ZB_STATUS_LINK_TERMINATED);
            auto* entry = static_cast<ClosedLink*>(ZB_Calloc(sizeof(ClosedLink)));
            if (entry == nullptr) {
                ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NO_RESOURCES, "Alloc RFCOMM link cache failed!");
            } else {
                entry->handle = link->handle;
                std::memcpy(entry->address, session->address, 6);
                entry->context = link->context;
                if (before >= ZB_RFCOMM_LINK_OPEN)
                    entry->disconnectInd = link->indications.disconnectInd;
                else
                    entry->connectConfirm = link->connectConfirm;
                entry->batch = batch;
                ClosedLink** tail = &gClosed;
                while (*tail != nullptr) tail = &(*tail)->next;
                *tail = entry;
            }
        }
        ZB_RFCOMM_FreeLink(link, false);
    }
    releaseSession(session);
    for (;;) {
        ClosedLink* entry = gClosed;
        while (entry != nullptr && entry->batch != batch) entry = entry->next;
        if (entry == nullptr) break;
        if (entry->disconnectInd != nullptr)
            entry->disconnectInd(entry->handle, reason);
        else if (entry->connectConfirm != nullptr)
            entry->connectConfirm(entry->handle, 0, reason);
        unlinkClosed(entry);
    }
}

void ZB_RFCOMM_StartWaitingLinks(ZB_RFCOMM_SESSION* session) {
    uint8_t index = session->index;
    bool again = true;
    while (again) {
        again = false;
        ZB_RFCOMM_SESSION* s = ZB_RFCOMM_GetSession(index);
        if (s != session || s->state != ZB_RFCOMM_SESSION_OPEN) return;
        for (ZB_RFCOMM_LINK* l = s->links; l != nullptr; l = l->next) {
            if (l->state != ZB_RFCOMM_LINK_NEW || l->serverLink || l->policyPending) continue;
            ZB_STATUS status = startOutgoingLink(l);
            if (status != ZB_OK) {
                ZB_RFCOMM_CONNECT_CFM_CB cfm = l->connectConfirm;
                uint16_t handle = l->handle;
                ZB_RFCOMM_FreeLink(l, false);
                if (cfm != nullptr) cfm(handle, 0, status);
                again = true; // the list changed
                break;
            }
        }
    }
}

void ZB_RFCOMM_ResumeWrite(ZB_RFCOMM_LINK* link) {
    if (link != nullptr && link->waitingToSend) continueWrite(link);
}

void ZB_RFCOMM_DeliverData(ZB_RFCOMM_LINK* link, const uint8_t* data, uint16_t length) {
    ZB_RFCOMM_SESSION* s = link->session;
    uint16_t handle = link->handle;
    uint8_t index = s->index;
    const bool creditFlow = s->creditFlow != 0;
    if (creditFlow && length > 0) {
        if (link->rxCredits == 0)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received data when remote credits = 0!");
        else
            link->rxCredits--;
    }
    if (length > 0 && link->indications.dataInd != nullptr) link->indications.dataInd(handle, data, length);
    // The owner may have closed the link, or more, from its indication.
    if (!creditFlow || length == 0) return;
    ZB_RFCOMM_LINK* again = ZB_RFCOMM_FindLink(ZB_RFCOMM_GetSession(index), uint8_t(handle & 0xFF));
    if (again != link || link->state != ZB_RFCOMM_LINK_OPEN) return;
    if (link->rxCredits <= ZB_RFCOMM_GetConfig()->creditThreshold) {
        uint8_t grant = ZB_RFCOMM_CreditsToGrant(link);
        if (grant != 0 && ZB_RFCOMM_SendCredits(link, grant) == ZB_OK) link->rxCredits = uint8_t(link->rxCredits + grant);
    }
}

void ZB_RFCOMM_Terminate(void) {
    ZB_RFCOMM_SD_Terminate();
    if (gState.initialized) {
        for (uint8_t i = 0; i < gState.sessionCount; ++i) {
            ZB_RFCOMM_SESSION* s = &gState.sessions[i];
            if (s->state == ZB_RFCOMM_SESSION_FREE) continue;
            while (s->links != nullptr) {
                ZB_RFCOMM_LINK* l = s->links;
                l->writeComplete = nullptr;
                l->writeBufferComplete = nullptr;
                if (l->writeBuffer != nullptr && l->writeData == nullptr) l->writeBuffer = nullptr;
                ZB_RFCOMM_FreeLink(l, false);
            }
            ZB_Free(s->inFlight); // its buffer is L2CAP's
            s->inFlight = nullptr;
            ZB_RFCOMM_StopT1(s);
            ZB_RFCOMM_StopT2(s);
            if (s->shutdownTimer != 0) ZB_Dispatch_CancelFunc(s->shutdownTimer);
            s->shutdownTimer = 0;
            while (s->pendingFrames != nullptr) {
                ZB_RFCOMM_FRAME* f = s->pendingFrames;
                s->pendingFrames = f->next;
                freeFrame(f);
            }
        }
        ZB_Free(gState.sessions);
        ZB_Free(gState.servers);
    }
    gState = ModuleState{};
    while (gClosed != nullptr) unlinkClosed(gClosed);
}

void ZB_RFCOMM_ResetForTesting(void) { ZB_RFCOMM_Terminate(); }

// ---- Public operations ---------------------------------------------------------------------------

ZB_STATUS ZB_RFCOMM_RegisterServer(ZB_RFCOMM_CONNECT_IND_CB connectInd, const ZB_RFCOMM_INDICATIONS* indications,
                                   uint16_t frameSize, uint32_t bufferSize, uint8_t* serverChannel,
                                   const ZB_RFCOMM_POLICY* policy) {
    if (frameSize == 0 || (bufferSize != 0 && bufferSize < frameSize) || connectInd == nullptr ||
        indications == nullptr || serverChannel == nullptr)
        return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS status = ensureInit();
    if (status != ZB_OK) return status;
    ZB_RFCOMM_SERVER* record = nullptr;
    for (uint8_t i = 0; i < gState.serverCount && record == nullptr; ++i)
        if (gState.servers[i].serverChannel == 0) record = &gState.servers[i];
    ZB_STATUS failure = ZB_OK;
    uint8_t channel = 0;
    if (record == nullptr) {
        failure = ZB_STATUS_NO_RESOURCES;
    } else {
        uint8_t c = (*serverChannel >= 1 && *serverChannel <= ZB_RFCOMM_MAX_SERVER_CHANNEL) ? *serverChannel : 1;
        for (int tries = 0; tries < ZB_RFCOMM_MAX_SERVER_CHANNEL; ++tries) {
            if (ZB_RFCOMM_FindServer(c) == nullptr) {
                channel = c;
                break;
            }
            c = uint8_t(c % ZB_RFCOMM_MAX_SERVER_CHANNEL + 1);
        }
        if (channel == 0) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NO_RESOURCES, "No free channel numbers");
            failure = ZB_STATUS_NO_RESOURCES;
        }
    }
    if (failure != ZB_OK) {
        // The use count is as it was: a module started by this call stops again.
        if (gState.useCount == 0) shutdownModule();
        return failure;
    }
    record->connectInd = connectInd;
    record->indications = *indications;
    record->frameSize = frameSize;
    record->serverChannel = channel;
    record->creditsToGrant = uint16_t(bufferSize / frameSize > 0xFFFF ? 0xFFFF : bufferSize / frameSize);
    record->policy = policy;
    *serverChannel = channel;
    gState.useCount++;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_DeregisterServer(uint8_t serverChannel) {
    if (serverChannel < 1 || serverChannel > ZB_RFCOMM_MAX_SERVER_CHANNEL) return ZB_STATUS_INVALID_PARAMETERS;
    if (!gState.initialized) return ZB_STATUS_INVALID_STATE;
    ZB_RFCOMM_SERVER* record = ZB_RFCOMM_FindServer(serverChannel);
    if (record == nullptr) return ZB_STATUS_NOT_FOUND;
    for (uint8_t i = 0; i < gState.sessionCount; ++i) {
        ZB_RFCOMM_SESSION* s = &gState.sessions[i];
        if (s->state == ZB_RFCOMM_SESSION_FREE) continue;
        for (ZB_RFCOMM_LINK* l = s->links; l != nullptr; l = l->next)
            if (l->serverLink && l->dlci / 2 == serverChannel && l->state != ZB_RFCOMM_LINK_CLOSING)
                return ZB_STATUS_STILL_CONNECTED;
    }
    *record = ZB_RFCOMM_SERVER{};
    dropUse();
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_Connect(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm, const ZB_RFCOMM_INDICATIONS* indications,
                            const uint8_t* address, uint8_t serverChannel, uint16_t frameSize, uint32_t bufferSize,
                            uint16_t* handle, const ZB_RFCOMM_POLICY* policy) {
    if (indications == nullptr || indications->disconnectInd == nullptr || indications->dataInd == nullptr ||
        connectConfirm == nullptr || address == nullptr || handle == nullptr || frameSize == 0 ||
        (bufferSize != 0 && bufferSize < frameSize))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (serverChannel < 1 || serverChannel > ZB_RFCOMM_MAX_SERVER_CHANNEL) return ZB_RFCOMM_INVALID_CHANNEL;
    ZB_STATUS status = ensureInit();
    if (status != ZB_OK) return status;
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(address);
    bool allocated = false;
    if (s == nullptr) {
        s = allocSession(address);
        if (s == nullptr) {
            status = ZB_STATUS_NO_RESOURCES;
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Connect failed");
            if (gState.useCount == 0) shutdownModule();
            return status;
        }
        allocated = true;
        s->initiator = 1;
        s->state = ZB_RFCOMM_SESSION_L2CAP_CONNECTING;
        uint16_t cid = 0;
        status = gOps->connect(address, ZB_RFCOMM_MtuForFrameSize(frameSize), &cid);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Connect failed");
            releaseSession(s);
            return status;
        }
        s->cid = cid;
    }
    uint8_t dlci = uint8_t(serverChannel * 2 + (s->initiator ? 0 : 1));
    if (ZB_RFCOMM_FindLink(s, dlci) != nullptr) {
        status = ZB_RFCOMM_DLCI_EXISTS;
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Connect failed");
        return status;
    }
    ZB_RFCOMM_LINK* link = allocLink(s, dlci);
    if (link == nullptr) {
        status = ZB_STATUS_OUT_OF_MEMORY;
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Connect failed");
        if (allocated) ZB_RFCOMM_ShutdownSession(s, true);
        return status;
    }
    link->indications = *indications;
    link->connectConfirm = connectConfirm;
    link->maxFrameSize = frameSize;
    link->policy = policy;
    link->creditsToGrant = uint16_t(bufferSize / frameSize > 0xFFFF ? 0xFFFF : bufferSize / frameSize);
    *handle = link->handle;
    if (s->state == ZB_RFCOMM_SESSION_OPEN) {
        status = startOutgoingLink(link);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Connect failed");
            ZB_RFCOMM_FreeLink(link, false);
            return status;
        }
    }
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_Accept(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm, uint16_t handle, bool accept) {
    if (!gState.initialized) return ZB_STATUS_INVALID_STATE;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = ZB_RFCOMM_ResolveHandle(handle, &link);
    if (link == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_Accept - linkhandle %d not found", handle);
        return status;
    }
    if (link->state != ZB_RFCOMM_LINK_SABM_RECEIVED || link->policyPending) return ZB_STATUS_INVALID_STATE;
    if (accept && connectConfirm == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_RFCOMM_SESSION* s = link->session;
    if (!accept) {
        link->state = ZB_RFCOMM_LINK_CLOSING;
        if (ZB_RFCOMM_SendControl(s, link->dlci, ZB_RFCOMM_DM) != ZB_OK) ZB_RFCOMM_FreeLink(link, false);
        return ZB_OK;
    }
    link->connectConfirm = connectConfirm;
    link->policyPending = 1;
    status = gOps->policyNewConnection(ZB_RFCOMM_PolicyCB, s->address, link->policy, &link->policyHandle, true);
    if (status != ZB_OK) link->policyPending = 0;
    return status;
}

ZB_STATUS ZB_RFCOMM_Disconnect(uint16_t handle) {
    if (!gState.initialized) return ZB_STATUS_INVALID_STATE;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = ZB_RFCOMM_ResolveHandle(handle, &link);
    if (link == nullptr) return status;
    if (link->state >= ZB_RFCOMM_LINK_DISC_SENT) return ZB_OK;
    return ZB_RFCOMM_SendControl(link->session, link->dlci, ZB_RFCOMM_DISC);
}

ZB_STATUS ZB_RFCOMM_WriteMBUF(ZB_RFCOMM_WRITE_COMPLETE_CB writeComplete, uint16_t handle, ZB_MBUF* buffer,
                              bool allowSegmentation) {
    if (writeComplete == nullptr || buffer == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_MBUF_Rewind(buffer);
    if (buffer->totalLen == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = startWrite(&link, handle, buffer, allowSegmentation);
    if (status != ZB_OK) return status;
    link->writeComplete = writeComplete;
    continueWrite(link);
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_WriteBuffer(ZB_RFCOMM_WRITE_BUFFER_CB writeComplete, uint16_t handle, const uint8_t* data,
                                uint16_t length) {
    return writeBytes(writeComplete, handle, data, length, false);
}

ZB_STATUS ZB_RFCOMM_Write(ZB_RFCOMM_WRITE_BUFFER_CB writeComplete, uint16_t handle, const uint8_t* data,
                          uint16_t length) {
    return writeBytes(writeComplete, handle, data, length, true);
}

ZB_STATUS ZB_RFCOMM_SetLinkContext(uint16_t handle, void* context) {
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_RFCOMM_ResolveHandle(handle, &link);
    if (link == nullptr) return ZB_STATUS_NOT_FOUND;
    link->context = context;
    return ZB_OK;
}

void* ZB_RFCOMM_GetLinkInfo(uint16_t handle) {
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_RFCOMM_ResolveHandle(handle, &link);
    if (link != nullptr) return link->context;
    ClosedLink* c = findClosed(handle);
    return c != nullptr ? c->context : nullptr;
}

ZB_STATUS ZB_RFCOMM_GetLinkAddress(uint16_t handle, uint8_t address[6]) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_RFCOMM_LINK* link = nullptr;
    ZB_STATUS status = ZB_RFCOMM_ResolveHandle(handle, &link);
    if (link != nullptr) {
        std::memcpy(address, link->session->address, 6);
        return ZB_OK;
    }
    ClosedLink* c = findClosed(handle);
    if (c == nullptr) return status;
    std::memcpy(address, c->address, 6);
    return ZB_OK;
}

// ---- L2CAP and policy manager callbacks ----------------------------------------------------------

void ZB_RFCOMM_L2capConnectInd(uint16_t /*psm*/, const uint8_t* address, uint16_t cid) {
    ZB_RFCOMM_SESSION* s = nullptr;
    if (gState.initialized && ZB_RFCOMM_FindSessionByAddress(address) == nullptr) s = allocSession(address);
    if (s == nullptr) {
        gOps->accept(cid, ZB_RFCOMM_MtuForFrameSize(ZB_RFCOMM_DEFAULT_FRAME_SIZE), false);
        return;
    }
    s->state = ZB_RFCOMM_SESSION_L2CAP_ACCEPTING;
    s->initiator = 0;
    s->cid = cid;
    ZB_STATUS status = gOps->accept(cid, ZB_RFCOMM_MtuForFrameSize(largestServerFrameSize()), true);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP accept failed");
        releaseSession(s);
    }
}

void ZB_RFCOMM_L2capConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByCid(cid);
    if (s == nullptr) return;
    if (status != ZB_OK) {
        ZB_RFCOMM_TeardownSession(s, status);
        return;
    }
    s->maxFrameSize = ZB_RFCOMM_FrameSizeFromMtu(inMtu < outMtu ? inMtu : outMtu);
    if (s->state == ZB_RFCOMM_SESSION_L2CAP_CONNECTING) {
        if (ZB_RFCOMM_SendControl(s, 0, ZB_RFCOMM_SABM) == ZB_OK) s->state = ZB_RFCOMM_SESSION_SABM_SENT;
    } else if (s->state == ZB_RFCOMM_SESSION_L2CAP_ACCEPTING) {
        s->state = ZB_RFCOMM_SESSION_AWAIT_SABM;
    }
}

void ZB_RFCOMM_L2capDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByCid(cid);
    if (s == nullptr) return;
    ZB_RFCOMM_TeardownSession(s, s->state == ZB_RFCOMM_SESSION_L2CAP_CLOSING ? ZB_RFCOMM_SESSION_SHUTDOWN : reason);
}

void ZB_RFCOMM_L2capReceive(uint16_t cid, const uint8_t* data, uint16_t length) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByCid(cid);
    if (s == nullptr || data == nullptr) return;
    ZB_RFCOMM_ReceiveFrame(s, data, length);
}

void ZB_RFCOMM_L2capWriteComplete(uint16_t cid, ZB_MBUF* frame, uint16_t /*length*/, ZB_STATUS status) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByCid(cid);
    if (s == nullptr || s->inFlight == nullptr || s->inFlight->buffer != frame) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "RFCOMM session has gone away - freeing orphaned MBUF %lx",
               uint32_t(uintptr_t(frame)));
        ZB_MBUF_Free(frame);
        return;
    }
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "RFCOMM Write failed %!", status);
    ZB_RFCOMM_FRAME done = *s->inFlight;
    freeFrame(s->inFlight);
    s->inFlight = nullptr;
    while (s->pendingFrames != nullptr) {
        ZB_RFCOMM_FRAME* next = s->pendingFrames;
        s->pendingFrames = next->next;
        s->inFlight = next;
        ZB_STATUS st = gOps->write(s->cid, next->buffer);
        if (st == ZB_OK) break;
        if (s->inFlight == next) s->inFlight = nullptr;
        ZB_LOG(ZB_LOG_ERROR, kLog, st, "Write failed");
        freeFrame(next);
    }
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, done.dlci);
    if (link == nullptr || done.dlci == 0) return;
    if (done.isLinkData) {
        link->segmentInFlight = 0;
        continueWrite(link);
    } else if (done.control == ZB_RFCOMM_DM && link->state == ZB_RFCOMM_LINK_CLOSING) {
        ZB_RFCOMM_FreeLink(link, false);
    } else if (done.control == ZB_RFCOMM_UA && link->state == ZB_RFCOMM_LINK_REMOTE_REFUSED) {
        ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
        uint16_t handle = link->handle;
        ZB_RFCOMM_FreeLink(link, false);
        if (cfm != nullptr) cfm(handle, 0, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED);
    } else if (done.control == ZB_RFCOMM_UA && link->state == ZB_RFCOMM_LINK_REMOTE_DISC) {
        ZB_RFCOMM_CloseLink(link, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED, false);
    }
}

void ZB_RFCOMM_PolicyCB(uint32_t policyHandle, ZB_STATUS status, bool securityFailed) {
    ZB_RFCOMM_LINK* link = findLinkByPolicyHandle(policyHandle);
    if (link == nullptr) return;
    link->policyPending = 0;
    ZB_RFCOMM_SESSION* s = link->session;
    uint16_t handle = link->handle;
    ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
    if (link->state == ZB_RFCOMM_LINK_NEW && !link->serverLink) {
        if (status == ZB_OK) status = ZB_RFCOMM_SendPN(link, true, 0);
        if (status == ZB_OK) {
            link->state = ZB_RFCOMM_LINK_PN_SENT;
            return;
        }
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "connection failed");
        ZB_RFCOMM_FreeLink(link, false);
        if (cfm != nullptr) cfm(handle, 0, status);
        return;
    }
    if (link->state != ZB_RFCOMM_LINK_SABM_RECEIVED) return;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Policy enforcement failed, %s disconnecting ",
               securityFailed ? "Security failure, " : "");
        link->state = ZB_RFCOMM_LINK_CLOSING;
        uint8_t dlci = link->dlci;
        if (cfm != nullptr) cfm(handle, 0, status);
        ZB_RFCOMM_LINK* again = ZB_RFCOMM_FindLink(s, dlci);
        if (again == link && ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM) != ZB_OK) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "send DM failed");
            ZB_RFCOMM_FreeLink(link, false);
        }
        return;
    }
    status = ZB_RFCOMM_SendControl(s, link->dlci, ZB_RFCOMM_UA);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "connection failed");
        ZB_RFCOMM_FreeLink(link, false);
        if (cfm != nullptr) cfm(handle, 0, status);
        return;
    }
    link->state = ZB_RFCOMM_LINK_CONNECTED;
    ZB_STATUS st = ZB_RFCOMM_AllocRxBuffers(link);
    if (st != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, st, "DLCI: %d", link->dlci);
    ZB_RFCOMM_SendMSC(s, link->dlci, true, link->localSignals, -1);
}

// ---- Fast connect ------------------------------------------------------------------------------------

ZB_STATUS ZB_RFCOMM_createChannelForFastConnect(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm,
                                                const ZB_RFCOMM_INDICATIONS* indications, const uint8_t* address,
                                                uint8_t serverChannel, uint16_t frameSize, uint32_t bufferSize,
                                                uint16_t* handle, uint16_t* channelId, const ZB_RFCOMM_POLICY* policy,
                                                bool initiator) {
    if (indications == nullptr || address == nullptr || handle == nullptr || channelId == nullptr || frameSize == 0 ||
        serverChannel < 1 || serverChannel > ZB_RFCOMM_MAX_SERVER_CHANNEL)
        return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS status = ensureInit();
    if (status != ZB_OK) return status;
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(address) == nullptr ? allocSession(address) : nullptr;
    if (s == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NO_RESOURCES, "ZB_RFCOMM_createChannelForFastConnect Allocate Session failed");
        if (gState.useCount == 0) shutdownModule();
        return ZB_STATUS_NO_RESOURCES;
    }
    uint16_t cid = 0;
    status = gOps->createFastConnect(address, ZB_RFCOMM_MtuForFrameSize(frameSize), &cid);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_createChannelForFastConnect create L2CAP channel failed");
        releaseSession(s);
        return status;
    }
    s->cid = cid;
    s->initiator = initiator ? 1 : 0;
    uint8_t dlci = uint8_t(serverChannel * 2);
    ZB_RFCOMM_LINK* link = nullptr;
    if (initiator) {
        link = allocLink(s, dlci);
        status = link != nullptr ? ZB_OK : ZB_STATUS_OUT_OF_MEMORY;
        if (link != nullptr) {
            link->indications = *indications;
            link->maxFrameSize = frameSize;
            link->policy = policy;
            link->creditsToGrant = uint16_t(bufferSize / frameSize > 0xFFFF ? 0xFFFF : bufferSize / frameSize);
        }
    } else {
        status = ZB_RFCOMM_MakeServerLink(s, dlci, &link);
    }
    if (status == ZB_OK) {
        link->connectConfirm = connectConfirm;
        status = ZB_RFCOMM_AllocRxBuffers(link);
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_createChannelForFastConnect allocate link failed");
        if (link != nullptr) ZB_RFCOMM_FreeLink(link, false);
        gOps->freeChannel(cid);
        releaseSession(s);
        return status;
    }
    s->state = ZB_RFCOMM_SESSION_OPEN;
    *handle = link->handle;
    *channelId = cid;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_FastConnectSetSessionMaxFrameSize(const uint8_t* address, uint16_t channelId) {
    uint16_t inMtu = 0, outMtu = 0;
    if (gOps->getMtus(channelId, &inMtu, &outMtu) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_RFCOMM_FastConnectSetSessionMaxFrameSize L2CAP signal channel not found");
        return ZB_FAIL;
    }
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(address);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_RFCOMM_FastConnectSetSessionMaxFrameSize Session not found");
        return ZB_FAIL;
    }
    s->maxFrameSize = ZB_RFCOMM_FrameSizeFromMtu(inMtu < outMtu ? inMtu : outMtu);
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_FastConnectSetLinkParams(uint16_t channelId, uint8_t serverChannel, uint16_t frameSize,
                                             uint16_t credits, bool creditFlow) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByCid(channelId);
    if (s == nullptr) return ZB_FAIL;
    uint8_t dlci = uint8_t(serverChannel * 2);
    if (serverChannel > ZB_RFCOMM_MAX_SERVER_CHANNEL) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_INVALID_PACKET, "DLCI %d", dlci);
        return ZB_FAIL;
    }
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (link == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find link for DLCI (%d)", dlci);
        return ZB_FAIL;
    }
    if (link->state != ZB_RFCOMM_LINK_NEW) return ZB_FAIL;
    if (frameSize < link->maxFrameSize) link->maxFrameSize = frameSize;
    s->creditFlow = creditFlow ? 1 : 0;
    if (!creditFlow) {
        link->txCredits = 0;
        link->rxCredits = 0;
    } else {
        link->txCredits = credits;
        link->rxCredits = uint8_t(credits > 255 ? 255 : credits);
        if (ZB_RFCOMM_AllocRxBuffers(link) != ZB_OK) return ZB_FAIL;
    }
    link->state = ZB_RFCOMM_LINK_OPEN;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_destroyChannelForFastConnect(const uint8_t* address, uint16_t channelId) {
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(address);
    if (s == nullptr) return ZB_FAIL;
    while (s->links != nullptr) ZB_RFCOMM_FreeLink(s->links, false); // writes end with 143
    while (gClosed != nullptr) unlinkClosed(gClosed);
    gOps->freeChannel(channelId);
    if (gOps->releaseAclRef(address) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_RFCOMM_destroyChannelForFastConnect NULL Handle");
    releaseSession(s);
    return ZB_OK;
}
