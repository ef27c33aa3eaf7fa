// The device manager's voice links: outgoing SCO and eSCO links over an
// ACL link (eSCO with each parameter entry in turn, then SCO), incoming
// requests handed to the voice application and accepted or rejected, and
// the links' events and data handed to the registered applications. One
// voice link is set up at a time. Stack thread, stack lock held.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define SCO_DEBUG(...) ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_DEVMGR_SCO, __VA_ARGS__)
#define SCO_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR_SCO, status, __VA_ARGS__)

// Incoming states.
constexpr uint8_t kIdle = 0;
constexpr uint8_t kAccepted = 1;
constexpr uint8_t kRejected = 2;
constexpr uint8_t kScoRequest = 3;
constexpr uint8_t kEscoRequest = 4;

constexpr uint8_t kAfterFallBack = 255;
constexpr uint8_t kMaxFallBacks = 3;
constexpr uint8_t kRetries = 3;
constexpr uint8_t kReasonUserTerminated = 0x13;
constexpr uint8_t kReasonLimitedResources = 0x0D;
constexpr uint16_t kScoPacketTypes = 0x03C7;     // HV1 to HV3, no EDR eSCO
constexpr uint16_t kScoHv23PacketTypes = 0x03C6; // HV2, HV3, no EDR eSCO
constexpr uint16_t kEscoAcceptPacketTypes = 0x003F;
// Status of a fall-back that finds no SCO packet type it may use.
constexpr ZB_STATUS kNoScoPacketType = 13;

const ZB_ESCO_PARAMS kBuiltInParams = {nullptr, 8000, 8000, 0x001A, 0, 0xFF, 0x02BE};

struct ScoState {
    uint8_t rejected;
    uint8_t incoming;
    uint8_t outgoing;
    uint8_t attempt;
    uint8_t fallBacks;
    uint8_t pending[6];
    uint8_t localDisconnect;
    uint32_t deferredTimer;
    ZB_HCI_CONNECTION* cursor;
    const ZB_SCO_APP_CALLBACKS* app;
    const ZB_SCO_DATA_CALLBACKS* data;
    const ZB_ESCO_PARAMS* esco;
    const ZB_SCO_ACCEPT_PARAMS* accept;
};
ScoState g_sco = {};
void (*g_configHook)(void) = nullptr;

bool ready() { return ZB_DEVMGR_IsReady(); }
bool isAcl(const ZB_HCI_CONNECTION* c) { return ZB_HCI_IsAclConnection(c); }
bool liveSco(const ZB_HCI_CONNECTION* c) { return ZB_HCI_IsScoConnection(c) && !c->sco.disconnected; }
bool isPending(const uint8_t* address) { return address != nullptr && std::memcmp(address, g_sco.pending, 6) == 0; }
bool timerPending(uint32_t handle) { return handle != 0 && ZB_Dispatch_IsFuncRegistered(handle); }

const ZB_SCO_APP_CALLBACKS* appOf(const ZB_HCI_CONNECTION* acl) {
    if (isAcl(acl) && acl->acl.scoApplication != nullptr)
        return static_cast<const ZB_SCO_APP_CALLBACKS*>(acl->acl.scoApplication);
    return g_sco.app;
}

const ZB_SCO_DATA_CALLBACKS* dataOf(const ZB_HCI_CONNECTION* acl, void** context) {
    if (isAcl(acl) && acl->acl.scoData != nullptr) {
        *context = acl->acl.scoDataContext;
        return static_cast<const ZB_SCO_DATA_CALLBACKS*>(acl->acl.scoData);
    }
    *context = nullptr;
    return g_sco.data;
}

ZB_HCI_CONNECTION* aclOfSco(const ZB_HCI_CONNECTION* sco) {
    return ZB_HCI_IsScoConnection(sco) && isAcl(sco->sco.aclConnection) ? sco->sco.aclConnection : nullptr;
}

const ZB_ESCO_PARAMS* paramsOf(const ZB_HCI_CONNECTION* acl) {
    if (acl->acl.escoParams != nullptr) return static_cast<const ZB_ESCO_PARAMS*>(acl->acl.escoParams);
    return g_sco.esco != nullptr ? g_sco.esco : &kBuiltInParams;
}

const ZB_ESCO_PARAMS* lastOf(const ZB_ESCO_PARAMS* list) {
    while (list->next != nullptr) list = list->next;
    return list;
}

uint32_t scoCount() { return ZB_HCI_GetScoConnectionCount(); }
const ZB_CommonConfig* commonConfig() {
    return static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
}
uint8_t maxSco() {
    const ZB_CommonConfig* common = commonConfig();
    return common != nullptr ? common->maxScoConnections : 3;
}
// Whether a sniffing link leaves sniff before a voice link is set up on it.
bool exitSniffBeforeSco() {
    const ZB_CommonConfig* common = commonConfig();
    return common == nullptr || common->aclExitSniffForData != 0;
}

void connectComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_HCI_CONNECTION* acl,
                     const uint8_t* address) {
    const ZB_SCO_APP_CALLBACKS* app = appOf(acl);
    if (app != nullptr && app->connectComplete != nullptr) app->connectComplete(status, connection, address);
}

void configChanged() {
    if (g_configHook != nullptr) g_configHook();
}

void cancelDeferred() {
    if (timerPending(g_sco.deferredTimer)) ZB_Dispatch_CancelFunc(g_sco.deferredTimer);
    g_sco.deferredTimer = 0;
}

// ---- Outgoing links ------------------------------------------------------------------------------

void failCreation(ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    if (isAcl(acl)) ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
    g_sco.outgoing = 0;
    g_sco.deferredTimer = 0;
    uint8_t address[6];
    std::memcpy(address, g_sco.pending, 6);
    connectComplete(status, isAcl(acl) ? acl : nullptr, acl, address);
}

struct Deferred {
    ZB_HCI_CONNECTION* acl;
    int32_t stackId;
    uint8_t retries;
};

ZB_HCI_CONNECTION* deferredLink(const ZB_DispatchArg* arg, uint8_t* retries) {
    Deferred d = {};
    std::memcpy(&d, arg->data, sizeof d);
    *retries = d.retries;
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor))
        if (cursor == d.acl && cursor->stackId == d.stackId) return cursor;
    return nullptr;
}

ZB_STATUS deferStep(ZB_DispatchFunc step, ZB_HCI_CONNECTION* acl, uint8_t retries) {
    Deferred d = {acl, acl->stackId, retries};
    const ZB_DispatchArg arg = {int16_t(sizeof d), &d};
    ZB_DispatchHandle handle = 0;
    const uint16_t ticks = uint16_t((acl->acl.sniffInterval + 99) / 100);
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(step, &arg, ticks, &handle);
    if (status == ZB_OK) g_sco.deferredTimer = handle;
    return status;
}

ZB_STATUS sendSetup(ZB_HCI_CONNECTION* acl, const ZB_ESCO_PARAMS* entry, uint16_t voice, uint8_t effort,
                    uint16_t packetTypes) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_SETUP_SYNCHRONOUS_CNCT, acl, unsigned(entry->txBandwidth),
                                   unsigned(entry->rxBandwidth), unsigned{entry->maxLatency}, unsigned{voice},
                                   unsigned{effort}, unsigned{packetTypes});
}

uint16_t voiceOf(const ZB_ESCO_PARAMS* entry) {
    return entry->voiceSetting != 0 ? entry->voiceSetting : ZB_DEVMGR_GetVoiceSetting();
}

// A setup command was sent: the voice link's record exists from now on.
void setupSent(ZB_HCI_CONNECTION* acl) {
    if (ZB_HCI_PendingScoFromAddr(g_sco.pending) != nullptr) return;
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(g_sco.pending);
    if (sco == nullptr) {
        SCO_ERROR(ZB_STATUS_OUT_OF_MEMORY, "Could not allocate sco connection handle");
        failCreation(ZB_STATUS_OUT_OF_MEMORY, acl);
        return;
    }
    sco->sco.aclConnection = acl;
}

void fallBackToSco(ZB_STATUS status, ZB_HCI_CONNECTION* acl, const ZB_ESCO_PARAMS* voiceEntry) {
    if (g_sco.fallBacks >= kMaxFallBacks) return failCreation(status, acl);
    ++g_sco.fallBacks;
    g_sco.attempt = kAfterFallBack;
    const ZB_ESCO_PARAMS* last = lastOf(paramsOf(acl));
    uint16_t types = kScoPacketTypes;
    if (acl->acl.remoteScoHv23)
        types = kScoHv23PacketTypes;
    else if (ZB_HCI_CountAclConnections() > 1)
        return failCreation(kNoScoPacketType, acl);
    const ZB_STATUS sent = sendSetup(acl, last, voiceOf(voiceEntry != nullptr ? voiceEntry : last),
                                     last->retransmissionEffort, types);
    if (ZB_HCI_IsMissingCommand(sent)) return failCreation(status, acl);
    if (sent != ZB_OK) return failCreation(sent, acl);
    setupSent(acl);
}

void deferredConnectScoCb(ZB_DispatchArg* arg);

void connectSco(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t retries, ZB_STATUS earlierFailure) {
    if (!isAcl(acl) || !ZB_DEVMGR_IsLinkUp(acl)) acl = nullptr;
    if (status != ZB_OK) return failCreation(status, acl);
    if (acl == nullptr) return;
    const uint8_t mode = acl->acl.mode;
    bool defer = false;
    if (mode & ZB_HCI_MODE_CHANGE_PENDING) {
        if ((mode & ZB_HCI_MODE_MASK) == ZB_HCI_MODE_ACTIVE) return failCreation(ZB_DEVMGR_ROLE_POLICY_CONFLICT, acl);
        defer = true;
    } else if (exitSniffBeforeSco() && mode == ZB_HCI_MODE_SNIFF) {
        if (g_sco.deferredTimer == 0) {
            if (ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_EXIT_SNIFF_MODE, acl) == ZB_OK) {
                acl->acl.mode |= ZB_HCI_MODE_CHANGE_PENDING;
                defer = retries > 0;
            }
        } else {
            defer = retries > 0;
        }
    }
    if (defer) {
        const ZB_STATUS deferred = deferStep(deferredConnectScoCb, acl, uint8_t(retries > 0 ? retries - 1 : 0));
        if (deferred != ZB_OK) failCreation(deferred, acl);
        return;
    }
    g_sco.deferredTimer = 0;
    const ZB_ESCO_PARAMS* list = paramsOf(acl);
    const ZB_ESCO_PARAMS* entry = list;
    for (uint8_t i = 0; entry != nullptr && i < g_sco.attempt; ++i) entry = entry->next;
    if (entry == nullptr) {
        if (earlierFailure != ZB_OK) return fallBackToSco(earlierFailure, acl, nullptr);
        entry = lastOf(list);
    }
    g_sco.attempt = uint8_t(g_sco.attempt + 1);
    if (!acl->acl.remoteEsco) return fallBackToSco(ZB_DEVMGR_SCO_NO_ESCO_SUPPORT, acl, entry);
    const uint8_t effort = ZB_DEVMGR_IsSlaveWithEv3OnlyEsco(acl) ? 1 : entry->retransmissionEffort;
    const ZB_STATUS sent = sendSetup(acl, entry, voiceOf(entry), effort, entry->packetTypes);
    if (sent != ZB_OK) return fallBackToSco(sent, acl, entry);
    setupSent(acl);
}

// The step's handle stays set while it runs, so that a link still in sniff
// waits out its retries instead of being asked to leave sniff again.
void endDeferredStep(uint32_t fired) {
    if (g_sco.deferredTimer == fired) g_sco.deferredTimer = 0;
}

void deferredConnectScoCb(ZB_DispatchArg* arg) {
    const uint32_t fired = g_sco.deferredTimer;
    uint8_t retries = 0;
    ZB_HCI_CONNECTION* acl = deferredLink(arg, &retries);
    if (!g_sco.outgoing) {
        endDeferredStep(fired);
        SCO_ERROR(ZB_STATUS_NONE, "Orphan deferredConnectScoCb 0x%x", 0xffffu);
        return;
    }
    if (acl == nullptr) return failCreation(ZB_DEVMGR_NO_CONNECTION, nullptr);
    connectSco(ZB_OK, acl, retries, ZB_OK);
    endDeferredStep(fired);
}

void connectAclForScoCb(ZB_STATUS status, const uint8_t*, ZB_HCI_CONNECTION* acl) {
    if (!g_sco.outgoing) {
        if (status == ZB_OK) {
            ZB_SoftAssert();
            // Nobody wants the link for voice now: its reference goes back.
            if (isAcl(acl)) ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
        }
        SCO_ERROR(ZB_STATUS_NONE, "Orphan connectAclForScoCb 0x%x", 0xffffu);
        return;
    }
    connectSco(status, acl, kRetries, ZB_OK);
}

// ---- Incoming requests ----------------------------------------------------------------------------

ZB_STATUS rejectRequest(const uint8_t* address, bool acceptAsked) {
    const ZB_STATUS sent =
        g_sco.incoming == kEscoRequest
            ? ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_REJ_SYNCHRONOUS_CNCT, address, unsigned{kReasonLimitedResources})
            : ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_REJ_CNCT_REQ, address, unsigned{kReasonLimitedResources});
    if (sent != ZB_OK) {
        SCO_ERROR(sent, "ZB_HCICMD to reject sco connect request failed %! (%:)", unsigned(sent), address);
        g_sco.incoming = kIdle;
        return sent;
    }
    g_sco.incoming = kRejected;
    return acceptAsked ? ZB_DEVMGR_NO_SUCH_CONNECTION : ZB_OK;
}

void deferredAcceptScoCb(ZB_DispatchArg* arg);

ZB_STATUS acceptSco(ZB_HCI_CONNECTION* acl, uint8_t retries) {
    if (!isAcl(acl)) {
        SCO_ERROR(ZB_STATUS_NONE, "Can't find ACL connection for SCO!\n");
        g_sco.incoming = kIdle;
        SCO_ERROR(ZB_DEVMGR_NO_CONNECTION, "Accept sco connect request failed %! (unk)", unsigned(ZB_DEVMGR_NO_CONNECTION));
        return ZB_DEVMGR_NO_CONNECTION;
    }
    if (exitSniffBeforeSco() && acl->acl.mode == ZB_HCI_MODE_SNIFF) {
        bool waiting = g_sco.deferredTimer != 0;
        if (!waiting && ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_EXIT_SNIFF_MODE, acl) == ZB_OK) {
            acl->acl.mode |= ZB_HCI_MODE_CHANGE_PENDING;
            waiting = true;
        }
        if (retries > 0 && waiting) return deferStep(deferredAcceptScoCb, acl, uint8_t(retries - 1));
    }
    g_sco.deferredTimer = 0;
    const bool sco = g_sco.incoming == kScoRequest;
    const ZB_SCO_ACCEPT_PARAMS* given = acl->acl.scoAcceptParams != nullptr
                                            ? static_cast<const ZB_SCO_ACCEPT_PARAMS*>(acl->acl.scoAcceptParams)
                                            : g_sco.accept;
    ZB_SCO_ACCEPT_PARAMS p = {};
    if (given != nullptr) {
        p = *given;
        if (p.voiceSetting == 0) p.voiceSetting = ZB_DEVMGR_GetVoiceSetting();
        if (sco) p.packetTypes = kScoPacketTypes;
    } else {
        p.voiceSetting = ZB_DEVMGR_GetVoiceSetting();
        // CVSD air coding: 8000 bytes per second; any other: whatever it takes.
        p.txBandwidth = p.rxBandwidth = (p.voiceSetting & 0x0003) == 0 ? 8000u : 0xFFFFFFFFu;
        p.maxLatency = 0xFFFF;
        p.retransmissionEffort = ZB_DEVMGR_IsSlaveWithEv3OnlyEsco(acl) ? 1 : 0xFF;
        p.packetTypes = sco ? kScoPacketTypes : kEscoAcceptPacketTypes;
    }
    const ZB_STATUS sent = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_ACCEPT_SYNCHRONOUS_CNCT, acl->acl.addr,
                                                   unsigned(p.txBandwidth), unsigned(p.rxBandwidth),
                                                   unsigned{p.maxLatency}, unsigned{p.voiceSetting},
                                                   unsigned{p.retransmissionEffort}, unsigned{p.packetTypes});
    if (sent == ZB_OK) {
        g_sco.incoming = kAccepted;
        return ZB_OK;
    }
    g_sco.incoming = kIdle;
    SCO_ERROR(sent, "Accept sco connect request failed %! (%:)", unsigned(sent), acl->acl.addr);
    return sent;
}

void deferredAcceptScoCb(ZB_DispatchArg* arg) {
    const uint32_t fired = g_sco.deferredTimer;
    if (fired == 0) return;
    uint8_t retries = 0;
    ZB_HCI_CONNECTION* acl = deferredLink(arg, &retries);
    const ZB_STATUS status = acceptSco(acl, retries);
    endDeferredStep(fired);
    if (status == ZB_OK || acl == nullptr) return;
    // The accept had made the voice link's record and taken its reference:
    // both go back.
    if (ZB_HCI_CONNECTION* sco = ZB_HCI_PendingScoFromAddr(acl->acl.addr)) ZB_HCI_ReleaseConnection(sco);
    const ZB_STATUS released = ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
    if (released != ZB_OK) SCO_ERROR(released, "ZB_LP_DisconnectReq failed: %!", unsigned(released));
    connectComplete(status, acl, acl, acl->acl.addr);
}

} // namespace

// ---- Lifecycle ---------------------------------------------------------------------------------

void ZB_DEVMGR_ResetSco(void) {
    cancelDeferred();
    g_sco.incoming = kIdle;
    g_sco.outgoing = 0;
    g_sco.localDisconnect = 0;
    g_sco.cursor = nullptr;
    g_sco.app = nullptr;
    g_sco.data = nullptr;
    g_sco.esco = nullptr;
    g_sco.accept = nullptr;
}

void ZB_DEVMGR_SetSynchronousConfigHook(void (*changed)(void)) { g_configHook = changed; }

// ---- Registration -------------------------------------------------------------------------------

namespace {

// A registration in the link's slot (with an address) or the global one.
template <typename T>
ZB_STATUS registerIn(const T* callbacks, const uint8_t* address, const T*& global, const void* ZB_HCI_ACL_VIEW::*slot,
                     ZB_HCI_CONNECTION** link) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (address == nullptr) {
        if (global != nullptr) return ZB_DEVMGR_SCO_ALREADY_REGISTERED;
        global = callbacks;
        return ZB_OK;
    }
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    if (acl->acl.*slot != nullptr) return ZB_DEVMGR_SCO_ALREADY_REGISTERED;
    acl->acl.*slot = callbacks;
    *link = acl;
    return ZB_OK;
}

} // namespace

ZB_STATUS ZB_DEVMGR_RegisterScoApplication(const ZB_SCO_APP_CALLBACKS* callbacks, const uint8_t* address) {
    ZB_HCI_CONNECTION* acl = nullptr;
    return registerIn(callbacks, address, g_sco.app, &ZB_HCI_ACL_VIEW::scoApplication, &acl);
}

ZB_STATUS ZB_DEVMGR_DeregisterScoApplicationByAddr(const uint8_t* address) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextScoConnection(&cursor))
        if (cursor->sco.aclConnection == acl && !cursor->sco.disconnected) return ZB_STATUS_STILL_CONNECTED;
    acl->acl.scoApplication = nullptr;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_RegisterScoDataApplication(const ZB_SCO_DATA_CALLBACKS* callbacks, const uint8_t* address,
                                               void* context) {
    ZB_HCI_CONNECTION* acl = nullptr;
    const ZB_STATUS status = registerIn(callbacks, address, g_sco.data, &ZB_HCI_ACL_VIEW::scoData, &acl);
    // Only a link's own registration keeps a context.
    if (status == ZB_OK && acl != nullptr) acl->acl.scoDataContext = context;
    return status;
}

ZB_STATUS ZB_DEVMGR_DeregisterScoDataApplication(const uint8_t* address) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (address == nullptr) {
        g_sco.data = nullptr;
        return ZB_OK;
    }
    if (ZB_HCI_ScoConnectionFromAddr(address) != nullptr) return ZB_STATUS_STILL_CONNECTED;
    if (ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address)) {
        acl->acl.scoData = nullptr;
        acl->acl.scoDataContext = nullptr;
    }
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_SetScoParams(const ZB_ESCO_PARAMS* esco, const ZB_SCO_ACCEPT_PARAMS* accept,
                                 const uint8_t* address) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (address == nullptr) {
        g_sco.esco = esco;
        g_sco.accept = accept;
        return ZB_OK;
    }
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    acl->acl.escoParams = esco;
    acl->acl.scoAcceptParams = accept;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_UnsetScoParams(const uint8_t* address) { return ZB_DEVMGR_SetScoParams(nullptr, nullptr, address); }

// ---- Links --------------------------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_ScoCreateConnection(const uint8_t* address) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (g_sco.outgoing || (g_sco.incoming != kIdle && !isPending(address))) return ZB_DEVMGR_BUSY;
    if (scoCount() >= maxSco()) {
        SCO_ERROR(ZB_DEVMGR_CONNECTION_LIST_FULL, "ZB_DEVMGR_ScoCreateConnection: %! (%d) %:",
                  unsigned(ZB_DEVMGR_CONNECTION_LIST_FULL), int(maxSco()), address);
        return ZB_DEVMGR_CONNECTION_LIST_FULL;
    }
    if (g_sco.app == nullptr) {
        const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
        if (acl == nullptr || acl->acl.scoApplication == nullptr) return ZB_DEVMGR_SCO_NOT_REGISTERED;
    }
    const ZB_STATUS status = ZB_LP_ConnectReq(connectAclForScoCb, address, ZB_LP_REQUESTER_VOICE);
    if (status != ZB_OK) return status;
    g_sco.outgoing = 1;
    g_sco.attempt = 0;
    std::memcpy(g_sco.pending, address, 6);
    g_sco.deferredTimer = 0;
    g_sco.fallBacks = 0;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_ScoConnectAccept(const uint8_t* address, bool accept) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (g_sco.incoming != kScoRequest && g_sco.incoming != kEscoRequest) {
        if (accept) SCO_ERROR(ZB_STATUS_NONE, "Cannot accept a Sco connection at this time (%:)", address);
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    if (!accept) return rejectRequest(address, false);
    if (!isPending(address)) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO for %:", address);
        return rejectRequest(address, true);
    }
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO connection, no ACL connection record for %:", address);
        return rejectRequest(address, true);
    }
    const ZB_STATUS status = acceptSco(acl, kRetries);
    if (status != ZB_OK) {
        SCO_ERROR(status, "ZB_DEVMGR_ScoConnectAccept failed: %! (%:)", unsigned(status), address);
        return status;
    }
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(address);
    if (sco == nullptr) {
        SCO_ERROR(ZB_STATUS_OUT_OF_MEMORY, "Could not allocate sco connection handle");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    const ZB_STATUS added = ZB_LP_ConnectionAdded(acl);
    if (added != ZB_OK) {
        SCO_ERROR(added, "ZB_LP_ConnectionAdded failed: %! (%:)", unsigned(added), address);
        return added;
    }
    sco->sco.aclConnection = acl;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_ScoDisconnect(ZB_HCI_CONNECTION* sco) {
    if (!liveSco(sco) || sco->lmHandle == ZB_HCI_NO_HANDLE) return ZB_DEVMGR_NO_CONNECTION;
    const ZB_STATUS sent = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, sco, unsigned{kReasonUserTerminated});
    if (sent == ZB_OK) g_sco.localDisconnect = 1;
    return sent;
}

ZB_STATUS ZB_DEVMGR_CancelDeferredScoConnect(void) {
    if (!g_sco.outgoing || g_sco.deferredTimer == 0) return ZB_DEVMGR_NO_CONNECTION;
    cancelDeferred();
    g_sco.outgoing = 0;
    // The creation's own ACL reference goes back with it.
    if (ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(g_sco.pending))
        ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
    return ZB_OK;
}

void ZB_DEVMGR_RunDeferredScoConnect(void) {
    if (timerPending(g_sco.deferredTimer)) ZB_Dispatch_CallFuncNow(g_sco.deferredTimer);
}

bool ZB_DEVMGR_IsScoBusy(const uint8_t* address) {
    if (g_sco.incoming == kRejected) return true;
    if (address != nullptr && !isPending(address)) return false;
    return g_sco.localDisconnect || g_sco.incoming == kAccepted || g_sco.outgoing;
}

bool ZB_DEVMGR_VoiceLinkWith(const uint8_t* address) {
    ZB_HCI_CONNECTION* sco = nullptr;
    return ZB_DEVMGR_GetScoHandleFromAddr(address, &sco) == ZB_OK || ZB_DEVMGR_IsScoBusy(address);
}

// ---- Incoming requests and completions ---------------------------------------------------------------

void ZB_DEVMGR_ScoConnectRequest(const uint8_t* address, uint32_t classOfDevice, uint8_t linkType) {
    if (linkType != ZB_HCI_LINK_SCO && linkType != ZB_HCI_LINK_ESCO) {
        ZB_SoftAssert();
        return;
    }
    const uint8_t request = linkType == ZB_HCI_LINK_ESCO ? kEscoRequest : kScoRequest;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    bool reject = true;
    if (acl == nullptr) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO connection, no ACL connection record for %:", address);
    } else if (g_sco.incoming != kIdle) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO connection, Incoming sco connection already in progress (%:)",
                  g_sco.pending);
        SCO_ERROR(ZB_STATUS_NONE, "ob: %d\nib: %d", int(g_sco.outgoing), int(g_sco.incoming));
    } else if (g_sco.outgoing && acl->acl.role == ZB_HCI_ROLE_MASTER) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO connection, Outgoing sco connection already in progress (%:)",
                  g_sco.pending);
    } else if (scoCount() >= maxSco()) {
        SCO_ERROR(ZB_STATUS_NONE, "Cannot accept SCO connection from %:, already reached max SCO connections (%d)",
                  address, int(maxSco()));
    } else {
        const ZB_SCO_APP_CALLBACKS* app = appOf(acl);
        reject = app == nullptr || app->connectRequest == nullptr;
    }
    if (reject) {
        const uint8_t saved = g_sco.incoming;
        g_sco.incoming = request;
        ZB_DEVMGR_ScoConnectAccept(address, false);
        g_sco.incoming = saved;
        ++g_sco.rejected;
        return;
    }
    if (g_sco.outgoing) {
        // As slave the local creation gives way to the master's request.
        g_sco.outgoing = 0;
        cancelDeferred();
        if (ZB_HCI_CONNECTION* sco = ZB_HCI_PendingScoFromAddr(address)) {
            ZB_HCIFlow_ConnectionRemoved(sco);
            ZB_HCI_ReleaseConnection(sco);
            ZB_DEVMGR_ReleaseConnectionRef(acl);
        }
    }
    g_sco.incoming = request;
    std::memcpy(g_sco.pending, address, 6);
    appOf(acl)->connectRequest(address, classOfDevice);
}

void ZB_DEVMGR_ScoConnectionComplete(ZB_HCI_CONNECTION* sco, const uint8_t* address, uint8_t linkType,
                                     ZB_STATUS status) {
    ZB_HCI_CONNECTION* acl = nullptr;
    if (ZB_HCI_IsScoConnection(sco)) {
        sco->sco.linkType = linkType;
        acl = aclOfSco(sco);
    } else {
        sco = nullptr;
        acl = ZB_HCI_AclConnectionFromAddr(address);
    }
    // The end of a rejection.
    if (g_sco.incoming == kRejected && status != ZB_OK) {
        g_sco.incoming = kIdle;
        return;
    }
    const uint8_t* linkAddress = acl != nullptr ? acl->acl.addr : nullptr;
    const bool matches = acl != nullptr && isPending(linkAddress) &&
                         (g_sco.outgoing || (g_sco.incoming != kIdle && g_sco.incoming != kRejected));
    if (sco == nullptr) {
        if (g_sco.rejected > 0) --g_sco.rejected;
        if (g_sco.incoming == kScoRequest || g_sco.incoming == kEscoRequest) {
            g_sco.incoming = kIdle;
            if (acl != nullptr && acl->acl.scoApplication != nullptr) connectComplete(status, nullptr, acl, address);
        }
        return;
    }
    if (linkType == ZB_HCI_LINK_ESCO && matches && g_sco.outgoing && status != ZB_OK &&
        status != ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER && status != ZB_HCIERR_CONNECTION_TIMEOUT &&
        status != ZB_HCIERR_MAX_NUM_OF_CONNECTIONS && status != ZB_HCIERR_MAX_NUM_OF_SCO_CONNECTIONS) {
        // The next parameter entry, or SCO.
        connectSco(ZB_OK, acl, 0, status);
        return;
    }
    if (matches && status != ZB_OK) {
        cancelDeferred();
        const ZB_STATUS released = ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
        if (released != ZB_OK)
            SCO_ERROR(released, "ZB_LP_DisconnectReq failed: %! (%d)", unsigned(released), int(acl->lmHandle));
    } else if (!matches && status == ZB_OK) {
        // HCI made the record of a link nobody asked for, and took its
        // reference on the ACL link.
        SCO_ERROR(ZB_STATUS_NONE, "ZB_HCIEventHandler_ConnectionComplete - unknown SCO connection (%:)", address);
    }
    const bool outgoingWasOthers = g_sco.outgoing && !matches;
    if (matches) {
        if (g_sco.outgoing)
            g_sco.outgoing = 0;
        else
            g_sco.incoming = kIdle;
    }
    if (!(outgoingWasOthers && status != ZB_OK)) connectComplete(status, sco, acl, linkAddress);
    if (status != ZB_OK) {
        ZB_HCIFlow_ConnectionRemoved(sco);
        ZB_HCI_ReleaseConnection(sco);
    }
}

void ZB_HCIEventHandler_SynchronousConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                      const uint8_t* address, uint8_t linkType,
                                                      uint8_t transmissionInterval, uint8_t retransmissionWindow,
                                                      uint16_t rxLength, uint16_t txLength, uint8_t airMode) {
    const bool live = status == ZB_OK && ZB_HCI_IsScoConnection(connection);
    ZB_HCIEventHandler_ConnectionComplete(status, connection, address, linkType, 0);
    if (!live || !ZB_HCI_IsScoConnection(connection)) return;
    connection->sco.linkType = linkType;
    connection->sco.airMode = airMode;
    if (linkType == ZB_HCI_LINK_SCO && transmissionInterval == 0) {
        transmissionInterval = 6;
        retransmissionWindow = 0;
    }
    ZB_HCIEventHandler_ScoConfigChanged(ZB_OK, connection, transmissionInterval, retransmissionWindow, rxLength,
                                        txLength);
}

void ZB_HCIEventHandler_ScoConfigChanged(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t interval,
                                         uint8_t window, uint16_t rxLength, uint16_t txLength) {
    if (!liveSco(connection)) {
        SCO_ERROR(ZB_DEVMGR_INVALID_SCO_HANDLE, "ZB_HCIEventHandler_ScoConfigChanged - %! 0x%x",
                  unsigned(ZB_DEVMGR_INVALID_SCO_HANDLE), connection != nullptr ? unsigned(connection->lmHandle) : 0u);
        return;
    }
    if (!ready()) return;
    void* context = nullptr;
    const ZB_SCO_DATA_CALLBACKS* data = dataOf(aclOfSco(connection), &context);
    if (data != nullptr && data->configChanged != nullptr)
        data->configChanged(status, connection, interval, window, rxLength, txLength, connection->sco.airMode, context);
    connection->sco.interval = interval;
    connection->sco.window = window;
    configChanged();
}

// ---- Disconnections ---------------------------------------------------------------------------------

void ZB_DEVMGR_ScoDisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (status != ZB_OK) return;
    if (isAcl(connection)) return ZB_DEVMGR_ScoAclLinkLost(connection, reason);
    if (!ZB_HCI_IsScoConnection(connection)) return;
    g_sco.localDisconnect = 0;
    ZB_HCI_CONNECTION* acl = aclOfSco(connection);
    if (acl != nullptr) {
        const ZB_STATUS released = ZB_LP_DisconnectReq(acl, kReasonUserTerminated);
        if (released != ZB_OK)
            SCO_ERROR(released, "ZB_LP_DisconnectReq failed: %! (%d)", unsigned(released), int(acl->lmHandle));
    }
    const ZB_SCO_APP_CALLBACKS* app = appOf(acl);
    if (app != nullptr && app->disconnected != nullptr) app->disconnected(ZB_OK, connection, reason);
    configChanged();
}

void ZB_DEVMGR_ScoAclLinkLost(ZB_HCI_CONNECTION* acl, ZB_STATUS reason) {
    if (!isAcl(acl)) return;
    bool outgoingWasSet = false;
    if (isPending(acl->acl.addr)) {
        g_sco.localDisconnect = 0;
        if (g_sco.outgoing || g_sco.incoming == kAccepted)
            ZB_DEVMGR_ScoConnectionComplete(ZB_HCI_PendingScoFromAddr(acl->acl.addr), acl->acl.addr,
                                            ZB_HCI_LINK_SCO, reason);
        outgoingWasSet = g_sco.outgoing != 0;
        g_sco.outgoing = 0;
        g_sco.incoming = kIdle;
        cancelDeferred();
    }
    for (;;) {
        ZB_HCI_CONNECTION* sco = nullptr;
        ZB_HCI_CONNECTION* cursor = nullptr;
        while (ZB_HCI_NextScoConnection(&cursor))
            if (cursor->sco.aclConnection == acl) {
                sco = cursor;
                break;
            }
        if (sco == nullptr) break;
        const ZB_SCO_APP_CALLBACKS* app = appOf(acl);
        if (app != nullptr && app->disconnected != nullptr) app->disconnected(ZB_OK, sco, reason);
        ZB_LP_DisconnectReq(acl, 2);
        ZB_HCIFlow_ConnectionRemoved(sco);
        ZB_HCI_ReleaseConnection(sco);
    }
    if (outgoingWasSet) {
        SCO_DEBUG("Received disconnect while OB SCO connection was in progress");
        ZB_LP_DisconnectReq(acl, 2);
    }
}

// ---- Data ---------------------------------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_ScoWrite(ZB_HCI_CONNECTION* sco, const uint8_t* data, uint8_t length, uint8_t flag) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    return ZB_HCIFlow_WriteScoData(sco, data, length, flag);
}

ZB_STATUS ZB_DEVMGR_ReadScoBuffer(uint8_t* maxLength, uint16_t* buffers) {
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    if (maxLength == nullptr || buffers == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const ZB_STATUS status = ZB_HCIFlow_GetMaxScoLength(maxLength);
    if (status != ZB_OK) return status;
    *buffers = ZB_HCIAPI_GetTotalNumScoBuffers();
    return ZB_OK;
}

void ZB_DEVMGR_ScoDataReceived(ZB_HCI_CONNECTION* sco, const uint8_t* data, uint16_t length, uint8_t packetStatus) {
    if (!ready()) {
        SCO_ERROR(ZB_STATUS_NOT_INITIALIZED, " ZB_STATUS_NOT_INITIALIZED");
        return;
    }
    void* context = nullptr;
    const ZB_SCO_DATA_CALLBACKS* callbacks = dataOf(aclOfSco(sco), &context);
    if (callbacks != nullptr && callbacks->dataReceived != nullptr)
        callbacks->dataReceived(sco, packetStatus, data, length, context);
}

void ZB_HCIEventHandler_ScoDataReceived(ZB_HCI_CONNECTION* sco, const uint8_t* bytes, uint16_t length,
                                        uint8_t packetStatus) {
    ZB_DEVMGR_ScoDataReceived(sco, bytes, length, packetStatus);
}

void ZB_HCIEventHandler_ScoPacketComplete(ZB_HCI_CONNECTION* sco, uint16_t count) {
    if (!liveSco(sco)) {
        SCO_ERROR(ZB_DEVMGR_INVALID_SCO_HANDLE, "ZB_HCIEventHandler_ScoPacketComplete - %! 0x%x",
                  unsigned(ZB_DEVMGR_INVALID_SCO_HANDLE), sco != nullptr ? unsigned(sco->lmHandle) : 0u);
        return;
    }
    void* context = nullptr;
    const ZB_SCO_DATA_CALLBACKS* callbacks = dataOf(aclOfSco(sco), &context);
    if (callbacks != nullptr && callbacks->packetsCompleted != nullptr) callbacks->packetsCompleted(sco, count);
}

void ZB_DEVMGR_ScoReadyToSend(void) {
    if (!ready()) return;
    bool known = false;
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextScoConnection(&cursor)) known = known || cursor == g_sco.cursor;
    if (!known || !liveSco(g_sco.cursor)) g_sco.cursor = nullptr;
    // Links are served in turn, each time from the one after the last served.
    const uint32_t links = scoCount();
    for (uint32_t served = 0; served < links; ++served) {
        ZB_HCI_CONNECTION* next = g_sco.cursor;
        if (!ZB_HCI_NextScoConnection(&next)) {
            next = nullptr;
            if (!ZB_HCI_NextScoConnection(&next)) return;
        }
        g_sco.cursor = next;
        void* context = nullptr;
        const ZB_SCO_DATA_CALLBACKS* callbacks = dataOf(aclOfSco(next), &context);
        if (callbacks != nullptr && callbacks->readyToSend != nullptr) callbacks->readyToSend();
        if (!ZB_HCIAPI_ReadyToTransmitSco()) return;
    }
}

void ZB_HCIEventHandler_ScoSent(void) { ZB_DEVMGR_ScoReadyToSend(); }

void ZB_DEVMGR_ScoDataBufferOverflow(void) {
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextScoConnection(&cursor)) {
        ZB_HCI_CONNECTION* acl = aclOfSco(cursor);
        if (acl == nullptr || acl->acl.scoData == nullptr) continue;
        const auto* callbacks = static_cast<const ZB_SCO_DATA_CALLBACKS*>(acl->acl.scoData);
        if (callbacks->bufferOverflow != nullptr) callbacks->bufferOverflow();
    }
    if (g_sco.data != nullptr && g_sco.data->bufferOverflow != nullptr) g_sco.data->bufferOverflow();
}
