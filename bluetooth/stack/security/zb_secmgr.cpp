// The classic security manager: its state, the security record of every
// ACL link, registration of the security entity and database, enforcement
// of a service's security level on a link (one device at a time, one more
// request waiting), the link events that change security, the queries and
// the state dump. The pairing dialogue is zb_secmgr_pairing.cpp's.
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_secmgr_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kModule = ZB_MODULE_SECMGR;
constexpr uint8_t kZeroAddress[6] = {};

ZB_SECMGR_STATE g_sm = {};
ZB_SECMGR_ENCRYPTION_CHANGE_CB g_encryptionChange = nullptr;

#define SM_LOG(...) ZB_LOG_TEXT(ZB_LOG_ERROR, kModule, __VA_ARGS__)
#define SM_LOG_STATUS(status, ...) ZB_LOG(ZB_LOG_ERROR, kModule, (status), __VA_ARGS__)

bool initialised() { return ZB_InitFlags_IsSet(kModule) != 0; }

const char* substateName(uint32_t s) {
    switch (s) {
    case SSE_START: return "SSE_START";
    case SSE_AUTHENTICATING: return "SSE_AUTHENTICATING";
    case SSE_ENCRYPTING: return "SSE_ENCRYPTING";
    case SSE_NOT_ENFORCING: return "SSE_NOT_ENFORCING";
    }
    return "unknown";
}

const char* levelName(uint32_t level) {
    static const char* const names[] = {"ZB_SEC_LEVEL_0", "ZB_SEC_LEVEL_1", "ZB_SEC_LEVEL_2", "ZB_SEC_LEVEL_3",
                                        "ZB_SEC_LEVEL_4"};
    return level <= 4 ? names[level] : "unknown";
}

const char* linkStateName(uint32_t s) {
    switch (s) {
    case ZB_SECMGR_LINK_IDLE: return "IDLE";
    case ZB_SECMGR_LINK_AUTHENTICATED: return "AUTHENTICATED";
    case ZB_SECMGR_LINK_ENCRYPTED: return "ENCRYPTED";
    }
    return "unknown";
}

const char* serviceName(const ZB_SECMGR_SERVICE_UUID& s) {
    if (s.length == 2 || s.length == 4) {
        uint32_t v = 0;
        for (uint8_t i = 0; i < s.length; ++i) v = (v << 8) | s.value[i];
        return ZB_UUID16_Name(v);
    }
    ZB_UUID128 u;
    static_assert(sizeof u == 16);
    std::memcpy(&u, s.value, 16);
    return ZB_UUID128_Name(&u);
}

bool isZero(const uint8_t* address) { return std::memcmp(address, kZeroAddress, 6) == 0; }

// What a channel's requirement words name (zb_link_services.h).
enum class Named { Nothing, Service, Unreadable };

Named serviceOfRequirement(uint64_t header, uint64_t value, bool wide, ZB_SECMGR_SERVICE_UUID* out) {
    *out = {};
    if (header == 0 && value == 0) return Named::Nothing;
    uint16_t size = 0;
    if (header == 0) {
        // A bare service class in the second word, as ATT over BR/EDR
        // names 0x1801: its 16- or 32-bit UUID.
        if (value > 0xFFFFFFFFu) return Named::Unreadable;
        size = value <= 0xFFFF ? 2 : 4;
    } else {
        if ((header & 0xFF) != ZB_POLICYMGR_UUID_ELEMENT || (header >> 32) != 0) return Named::Unreadable;
        if ((header & 0xFF00) != 0) return Named::Unreadable;
        size = uint16_t(header >> 16);
    }
    if (size == 2 || size == 4) {
        if (size == 2 && value > 0xFFFF) return Named::Unreadable;
        if (value > 0xFFFFFFFFu) return Named::Unreadable;
        out->length = uint8_t(size);
        for (uint16_t i = 0; i < size; ++i) out->value[i] = uint8_t(value >> (8 * (size - 1 - i)));
        return Named::Service;
    }
    // Only the 64-bit form carries a 128-bit UUID, by pointer.
    if (size == 16 && wide && value != 0) {
        const auto* uuid = reinterpret_cast<const ZB_UUID128*>(uintptr_t(value));
        out->length = 16;
        for (int i = 0; i < 4; ++i) out->value[i] = uint8_t(uuid->leading >> (8 * (3 - i)));
        std::memcpy(out->value + 4, uuid->tail, 12);
        return Named::Service;
    }
    return Named::Unreadable;
}

// A channel that names no service meets its (absent) level; its answer
// still comes later, as every enforcement's does.
struct NothingToEnforce {
    void (*done)(ZB_STATUS, uint32_t);
    uint32_t cookie;
};

void nothingToEnforceStep(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != int16_t(sizeof(NothingToEnforce))) return;
    NothingToEnforce request;
    std::memcpy(&request, arg->data, sizeof request);
    request.done(ZB_OK, request.cookie);
}

ZB_STATUS createRecord(ZB_HCI_CONNECTION* acl) {
    if (ZB_SECMGR_FindRecord(acl) != nullptr || g_sm.recordCount > g_sm.maxRecords) ZB_SoftAssert();
    if (g_sm.records == nullptr || g_sm.recordCount >= g_sm.maxRecords) {
        SM_LOG("No room to add another connection %d", int(g_sm.recordCount));
        return ZB_STATUS_NO_RESOURCES;
    }
    g_sm.records[g_sm.recordCount++] = {acl, ZB_SECMGR_LINK_IDLE, 0};
    return ZB_OK;
}

void removeRecords(ZB_HCI_CONNECTION* acl) {
    uint16_t kept = 0;
    for (uint16_t i = 0; i < g_sm.recordCount; ++i) {
        if (g_sm.records[i].acl != acl) g_sm.records[kept++] = g_sm.records[i];
    }
    g_sm.recordCount = kept;
}

void applyEncryption(ZB_SECMGR_SECURITY_RECORD* record, uint8_t mode) {
    if (mode != 0) {
        record->state = ZB_SECMGR_LINK_ENCRYPTED;
        ZB_DEVMGR_DispatchGentleMaster(record->acl, 3);
    } else if (record->state == ZB_SECMGR_LINK_ENCRYPTED) {
        record->state = ZB_SECMGR_LINK_AUTHENTICATED;
    }
}

bool liveAcl(ZB_HCI_CONNECTION* acl) { return acl != nullptr && ZB_HCI_IsAclConnection(acl); }

void restartIdleTimerIfUnused(ZB_HCI_CONNECTION* acl) {
    if (acl->acl.refCount != 0) return;
    ZB_STATUS status = ZB_DEVMGR_RestartIdleTimer(acl);
    if (status != ZB_OK) SM_LOG_STATUS(status, "ZB_DevMgr_aclActivity failed with %!", unsigned(status));
}

void enforcementFinish(ZB_STATUS status) {
    if (g_sm.state != SEC_ST_ENFORCING) {
        ZB_SoftAssert();
        SM_LOG("enforcementFinish - %s state, %!", ZB_SECMGR_StateName(g_sm.state), unsigned(ZB_STATUS_INTERNAL_ERROR));
    }
    ZB_SECMGR_ENFORCE_CB callback = g_sm.context.callback;
    const uint32_t cookie = g_sm.context.cookie;
    ZB_HCI_CONNECTION* acl = g_sm.context.acl;
    g_sm.context.callback = nullptr;
    ZB_SECMGR_EnterIdle();
    g_sm.context.substate = SSE_NOT_ENFORCING;
    if (liveAcl(acl)) {
        if (acl->acl.gentleMasterWaiting) {
            acl->acl.gentleMasterWaiting = 0;
            ZB_DEVMGR_GentleMasterTryLink(acl);
        }
        restartIdleTimerIfUnused(acl);
    }
    if (callback == nullptr) {
        ZB_SoftAssert();
        return;
    }
    callback(status, cookie);
}

void authenticate() {
    ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_AUTHENT_REQ, g_sm.context.acl);
    if (status != ZB_OK) {
        SM_LOG("ZB_HCICMD_AuthenticationRequested %!", unsigned(status));
        return enforcementFinish(status);
    }
    g_sm.context.substate = SSE_AUTHENTICATING;
}

void encrypt() {
    ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_SET_CNCT_ENCRYPTION, g_sm.context.acl, 1u);
    if (status != ZB_OK) {
        SM_LOG("ZB_HCICMD_SetConnectionEncryption %!", unsigned(status));
        return enforcementFinish(status);
    }
    g_sm.context.substate = SSE_ENCRYPTING;
}

void enforcementDeferredRequest(ZB_DispatchArg*) {
    ZB_HCI_CONNECTION* acl = g_sm.context.acl;
    if (g_sm.state != SEC_ST_ENFORCING && !liveAcl(acl)) {
        SM_LOG("Disconnection happened during enforcement, ignoring (enforcementFinish was already called).");
        return;
    }
    if (!liveAcl(acl)) {
        SM_LOG("HCI handle not valid can not enforce request");
        return;
    }
    restartIdleTimerIfUnused(acl);
    if (g_sm.state != SEC_ST_ENFORCING) {
        SM_LOG("enforcementDeferredRequest - %s, %!", ZB_SECMGR_StateName(g_sm.state), unsigned(ZB_STATUS_INTERNAL_ERROR));
        return;
    }
    if (g_sm.context.substate != SSE_START) {
        SM_LOG("enforcementDeferredRequest - enforceSubstate %s, %!", substateName(g_sm.context.substate),
               unsigned(ZB_STATUS_INTERNAL_ERROR));
        return enforcementFinish(ZB_STATUS_INTERNAL_ERROR);
    }
    ZB_SECMGR_SECURITY_RECORD* record = ZB_SECMGR_FindRecord(acl);
    if (record == nullptr) {
        SM_LOG("enforcementDeferredRequest - no connection %!", unsigned(ZB_SECMGR_DISCONNECTED_FAIL));
        return enforcementFinish(ZB_SECMGR_DISCONNECTED_FAIL);
    }
    // An incoming link waits for its setup reads (the peer's features).
    if (g_sm.context.incoming && !acl->acl.setupReadsDone) {
        ZB_DispatchHandle handle = 0;
        ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(enforcementDeferredRequest, nullptr, 3, &handle);
        if (status != ZB_OK) {
            SM_LOG("enforcementDeferredRequest - Could not register function %!", unsigned(status));
            ForceDisconnect(g_sm.context.address, 0x05);
            enforcementFinish(ZB_SECMGR_SSP_NOT_ENCRYPTED);
        }
        return;
    }
    g_sm.context.sspCapable = ZB_SECMGR_SspCapable(acl);
    ZB_LINK_KEY_RECORD key;
    const bool haveKey = ZB_SECMGR_LookupLinkKey(g_sm.context.address, &key);
    const uint32_t level = g_sm.context.level;
    if (level > ZB_SEC_LEVEL_4) {
        SM_LOG("%d specified for %s, %!", int(level), serviceName(g_sm.context.service),
               unsigned(ZB_SECMGR_INVALID_SEC_LEVEL));
        return enforcementFinish(ZB_SECMGR_INVALID_SEC_LEVEL);
    }
    if (level == ZB_SEC_LEVEL_0 || (level == ZB_SEC_LEVEL_1 && !g_sm.context.sspCapable)) return enforcementFinish(ZB_OK);
    if (!haveKey || record->state == ZB_SECMGR_LINK_IDLE) return authenticate();
    if (!ZB_SECMGR_KeyTypeIsSufficient(g_sm.context.sspCapable, level, key.keyType)) return authenticate();
    if (record->state == ZB_SECMGR_LINK_ENCRYPTED) return enforcementFinish(ZB_OK);
    encrypt();
}

// The pending request, run once the manager is idle again.
void pendingRequestStep(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != int16_t(sizeof(ZB_SECMGR_PENDING_REQUEST))) return;
    ZB_SECMGR_PENDING_REQUEST request;
    std::memcpy(&request, arg->data, sizeof request);
    ZB_STATUS status = ZB_SECMGR_EnforcePolicy(request.callback, request.address, request.service, request.cookie,
                                               request.incoming);
    if (status == ZB_OK || status == ZB_DEVMGR_NO_CONNECTION) return;
    SM_LOG("PolicyEnforceReq failed addr %:, status %!", request.address, unsigned(status));
    ZB_SECMGR_Dump();
    ZB_SoftAssert();
    status = ForceDisconnect(request.address, 0x0E);
    if (status != ZB_OK) SM_LOG("PolicyEnforceReq Disconnect failed %!", unsigned(status));
}

} // namespace

// ---- Shared with the pairing dialogue -----------------------------------------------------

ZB_SECMGR_STATE& ZB_SECMGR_State(void) { return g_sm; }

const char* ZB_SECMGR_StateName(uint32_t state) {
    static const char* const names[] = {"SEC_ST_NOT_REGISTERED", "SEC_ST_IDLE",       "SEC_ST_LOCAL_BONDING",
                                        "SEC_ST_REMOTE_SSP",     "SEC_ST_REMOTE_PINCODE", "SEC_ST_ENFORCING"};
    return state <= SEC_ST_ENFORCING ? names[state] : "unknown";
}

bool ZB_SECMGR_ReadyOrLog(void) {
    if (initialised() && g_sm.state != SEC_ST_NOT_REGISTERED) return true;
    SM_LOG("!SECMGR_IS_INITIALIZED");
    return false;
}

bool ZB_SECMGR_IsContextAddress(const uint8_t* address) {
    return address != nullptr && std::memcmp(address, g_sm.context.address, 6) == 0;
}

bool ZB_SECMGR_IsBusy(void) { return g_sm.state >= SEC_ST_LOCAL_BONDING && g_sm.state <= SEC_ST_ENFORCING; }

void ZB_SECMGR_EnterIdle(void) {
    g_sm.state = SEC_ST_IDLE;
    if (!isZero(g_sm.pending.address)) {
        ZB_DispatchArg arg{int16_t(sizeof g_sm.pending), &g_sm.pending};
        ZB_DispatchHandle handle = 0;
        ZB_STATUS status = ZB_Dispatch_RegisterFunc(pendingRequestStep, &arg, &handle);
        if (status != ZB_OK) {
            SM_LOG("Dispatch registration failed %!", unsigned(status));
            ZB_SoftAssert();
        }
    }
    g_sm.pending = {};
}

uint8_t ZB_SECMGR_SspCapable(ZB_HCI_CONNECTION* acl) {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info != nullptr && info->lmpVersion >= 4 && liveAcl(acl) && acl->acl.remoteSsp ? 1 : 0;
}

ZB_SECMGR_SECURITY_RECORD* ZB_SECMGR_FindRecord(ZB_HCI_CONNECTION* acl) {
    for (uint16_t i = 0; i < g_sm.recordCount; ++i) {
        if (g_sm.records[i].acl == acl) return &g_sm.records[i];
    }
    return nullptr;
}

namespace {
ZB_SECMGR_ACCESSORY_KEY_LOOKUP g_accessoryKeys = nullptr;
} // namespace

void ZB_SECMGR_SetAccessoryKeyLookup(ZB_SECMGR_ACCESSORY_KEY_LOOKUP lookup) { g_accessoryKeys = lookup; }

bool ZB_SECMGR_LookupLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    *out = {};
    // An accessory's derived key goes first; a lookup that fails may have
    // written part of the record.
    if (g_accessoryKeys != nullptr && g_accessoryKeys(address, out)) return true;
    *out = {};
    if (g_sm.ese == nullptr || g_sm.ese->getLinkKey == nullptr) {
        ZB_SoftAssert();
        return false;
    }
    return g_sm.ese->getLinkKey(address, out);
}

// ---- Initialisation and registration -------------------------------------------------------

namespace {
void writeScHostSupportDone(ZB_STATUS status) {
    if (status != ZB_OK) SM_LOG("Write Secure Connection failed %!", unsigned(status));
    else g_sm.secureConnectionsHostSupport = 1;
}
} // namespace

ZB_STATUS ZB_SECMGR_Init(void) {
    if (initialised()) {
        ZB_LOG(ZB_LOG_ERROR, kModule, ZB_STATUS_ALREADY_INITIALIZED, "%s", "ZB_SECMGR_Init");
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    const auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    const uint16_t maxRecords = common != nullptr ? common->maxAclConnections : 7;
    auto* records = static_cast<ZB_SECMGR_SECURITY_RECORD*>(
        std::calloc(maxRecords == 0 ? 1 : maxRecords, sizeof(ZB_SECMGR_SECURITY_RECORD)));
    if (records == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::free(g_sm.records);
    const uint8_t disableSc = g_sm.disableSecureConnections;
    const uint8_t configFlag = g_sm.configFlag;
    g_sm = {};
    g_sm.disableSecureConnections = disableSc;
    g_sm.configFlag = configFlag;
    g_sm.records = records;
    g_sm.maxRecords = maxRecords;
    g_sm.context.substate = SSE_NOT_ENFORCING;
    g_sm.state = SEC_ST_NOT_REGISTERED;
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    // Secure Connections (Controller Support): LMP feature page 2, bit 8.
    if (info != nullptr && (info->features[2][1] & 0x01) && !g_sm.disableSecureConnections) {
        ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SECURE_CONNECTION_HOST_SUPPORT, ZB_HCI_CB(writeScHostSupportDone), 1u);
    }
    ZB_InitFlags_Set(kModule);
    return ZB_OK;
}

ZB_STATUS ZB_SECMGR_RegisterESE(const ZB_SECMGR_ESE* t) {
    if (t == nullptr || !t->pairingStarted || !t->pairingComplete || !t->ioCapabilityResponse ||
        !t->ioCapabilityRequest || !t->getLinkKey || !t->linkKeyNotification || !t->pinCodeRequest ||
        !t->userConfirmationRequest || !t->passkeyRequest || !t->keypressNotification || !t->passkeyNotification ||
        !t->remoteOobDataRequest || !t->encryptionKeyRefresh || !t->encryptionChange) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    g_sm.ese = t;
    if (g_sm.state == SEC_ST_NOT_REGISTERED && g_sm.db != nullptr && initialised()) ZB_SECMGR_EnterIdle();
    return ZB_OK;
}

ZB_STATUS ZB_SECMGR_RegisterSecurityDB(const ZB_SECMGR_SECURITY_DB* db) {
    if (db == nullptr || db->securityMode == nullptr || db->securityLevel == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g_sm.db = db;
    if (g_sm.state == SEC_ST_NOT_REGISTERED && g_sm.ese != nullptr && initialised()) ZB_SECMGR_EnterIdle();
    return ZB_OK;
}

ZB_STATUS ZB_SECMGR_RegisterAuditCb(ZB_SECMGR_AUDIT_CB callback) {
    g_sm.audit = callback;
    return ZB_OK;
}

void ZB_SECMGR_SetConfigFlag(uint8_t value) { g_sm.configFlag = value; }
void ZB_SECMGR_SetSecureConnectionsDisabled(uint8_t on) { g_sm.disableSecureConnections = on; }
bool ZB_SECMGR_LocalSecureConnectionsEnabled(void) { return g_sm.secureConnectionsHostSupport != 0; }
void ZB_SECMGR_SetBondable(uint8_t flag) { g_sm.bondable = flag; }
// The flag itself belongs to the key generation.
void ZB_SMP_SetDebugKeys(uint8_t flag) { ZB_P256_SetDebugKeys(flag != 0); }
uint32_t ZB_SECMGR_GetState(void) { return g_sm.state; }

ZB_SECMGR_SERVICE_UUID ZB_SECMGR_ServiceUuid16(uint16_t uuid) {
    ZB_SECMGR_SERVICE_UUID s{};
    s.length = 2;
    s.value[0] = uint8_t(uuid >> 8);
    s.value[1] = uint8_t(uuid);
    return s;
}

ZB_STATUS ZB_SECMGR_SetAclIdleTimeout(const uint8_t* address, uint32_t seconds) {
    ZB_HCI_CONNECTION* acl = nullptr;
    if (address == nullptr || ZB_DEVMGR_GetAclHandleFromAddr(address, &acl) != ZB_OK) {
        SM_LOG_STATUS(ZB_STATUS_NOT_CONNECTED, "Invalid connection");
        return ZB_STATUS_NOT_CONNECTED;
    }
    acl->acl.idleTimeout = uint16_t(seconds * 10);
    ZB_DEVMGR_RestartIdleTimer(acl);
    return ZB_OK;
}

ZB_STATUS ZB_SECMGR_SetAutoReject(const uint8_t* address, uint8_t flag) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_SECMGR_SECURITY_RECORD* record = nullptr;
    if (ZB_DEVMGR_GetAclHandleFromAddr(address, &acl) == ZB_OK) record = ZB_SECMGR_FindRecord(acl);
    if (record == nullptr) {
        SM_LOG_STATUS(ZB_STATUS_NOT_CONNECTED, "Device is no longer connected");
        return ZB_STATUS_NOT_CONNECTED;
    }
    record->autoReject = flag;
    return ZB_OK;
}

// ---- Link bookkeeping ---------------------------------------------------------------------

void ZB_SECMGR_ConnectComplete(ZB_HCI_CONNECTION* acl, uint8_t encryptionMode) {
    if (!liveAcl(acl)) return;
    // The link's own record of its encryption is kept whatever our state.
    acl->acl.encryption = encryptionMode <= 2 ? encryptionMode : ZB_HCI_ENCRYPTION_OFF;
    if (!ZB_SECMGR_ReadyOrLog()) return;
    if (ZB_SECMGR_FindRecord(acl) != nullptr) {
        SM_LOG("ZB_SECMGR_ConnectComplete, connection already exists");
        return;
    }
    ZB_STATUS status = createRecord(acl);
    if (status != ZB_OK) {
        SM_LOG("_createSecurityRecord %!", unsigned(status));
        return;
    }
    if (encryptionMode > 2) {
        SM_LOG("%! (%d)", unsigned(ZB_SECMGR_UNKNOWN_ENCRYPT_VALUE), int(encryptionMode));
        encryptionMode = 0;
    }
    acl->acl.encryption = encryptionMode;
    applyEncryption(ZB_SECMGR_FindRecord(acl), encryptionMode);
}

void ZB_SECMGR_DisconnectComplete(ZB_HCI_CONNECTION* acl, ZB_STATUS reason) {
    if (!ZB_SECMGR_ReadyOrLog() || acl == nullptr) return;
    const uint8_t* address = ZB_HCI_AclConnectionAddr(acl);
    const bool contextLink = g_sm.context.acl == acl;
    if (ZB_SECMGR_IsBusy() && address != nullptr && ZB_SECMGR_IsContextAddress(address) && g_sm.context.sspInProgress) {
        g_sm.context.sspInProgress = 0;
        g_sm.ese->pairingComplete(g_sm.context.address, reason);
    }
    if (g_sm.state == SEC_ST_ENFORCING && contextLink) {
        // The context no longer has its link: the finish leaves it alone.
        g_sm.context.acl = nullptr;
        enforcementFinish(reason);
    } else if ((g_sm.state == SEC_ST_REMOTE_SSP || g_sm.state == SEC_ST_REMOTE_PINCODE) && contextLink) {
        ZB_SECMGR_EnterIdle();
    }
    removeRecords(acl);
    if (address != nullptr && std::memcmp(g_sm.pending.address, address, 6) == 0) g_sm.pending = {};
    if (g_sm.context.acl == acl) g_sm.context.acl = nullptr;
    if (address != nullptr && g_sm.ese != nullptr && g_sm.ese->disconnected != nullptr) g_sm.ese->disconnected(address);
}

// ---- Policy enforcement -------------------------------------------------------------------

bool ZB_SECMGR_KeyTypeIsSufficient(bool sspCapable, uint32_t level, uint32_t keyType) {
    if (g_sm.state != SEC_ST_ENFORCING) ZB_SoftAssert();
    if (level == ZB_SEC_LEVEL_0 || (level == ZB_SEC_LEVEL_1 && !sspCapable)) return true;
    if (level > ZB_SEC_LEVEL_3) {
        SM_LOG("Invalid security level %d, %!", int(level), unsigned(ZB_STATUS_INTERNAL_ERROR));
        return false;
    }
    if (keyType == ZB_LINK_KEY_CHANGED_COMBINATION) {
        SM_LOG("keyTypeIsSufficient %!", unsigned(ZB_SECMGR_INVALID_KEY_TYPE));
        return false;
    }
    if (keyType > ZB_LINK_KEY_AUTHENTICATED_P256) {
        SM_LOG("Unhandled keytype");
        return false;
    }
    switch (keyType) {
    case ZB_LINK_KEY_DEBUG_COMBINATION:
    case ZB_LINK_KEY_AUTHENTICATED_P192:
    case ZB_LINK_KEY_AUTHENTICATED_P256: return true;
    case ZB_LINK_KEY_UNAUTHENTICATED_P192:
    case ZB_LINK_KEY_UNAUTHENTICATED_P256: return level <= ZB_SEC_LEVEL_2;
    case ZB_LINK_KEY_COMBINATION: return level >= ZB_SEC_LEVEL_2 && !sspCapable;
    }
    return false; // local and remote unit keys
}

ZB_STATUS ZB_SECMGR_EnforcePolicy(ZB_SECMGR_ENFORCE_CB completion, const uint8_t* address,
                                  ZB_SECMGR_SERVICE_UUID service, uint32_t cookie, uint8_t incoming) {
    if (!initialised() || g_sm.state == SEC_ST_NOT_REGISTERED) return ZB_STATUS_NOT_INITIALIZED;
    if (g_sm.db == nullptr) ZB_SoftAssert();
    if (completion == nullptr || address == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (ZB_SECMGR_IsBusy()) {
        if (isZero(g_sm.pending.address)) {
            g_sm.pending = {completion, {}, service, cookie, incoming};
            std::memcpy(g_sm.pending.address, address, 6);
            return ZB_OK;
        }
        SM_LOG("Security Mgr Busy with: Cur Addr %:, Pending Addr %:, Input Addr %:", g_sm.context.address,
               g_sm.pending.address, address);
        SM_LOG("Enforce Policy error %!", unsigned(ZB_SECMGR_BUSY));
        return ZB_SECMGR_BUSY;
    }
    ZB_STATUS status = ZB_OK;
    if (g_sm.state == SEC_ST_IDLE) {
        ZB_HCI_CONNECTION* acl = nullptr;
        status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
        if (status == ZB_OK && ZB_SECMGR_FindRecord(acl) == nullptr) status = createRecord(acl);
        if (status == ZB_OK) {
            ZB_SECMGR_CONTEXT& c = g_sm.context;
            c = {};
            std::memcpy(c.address, address, 6);
            c.acl = acl;
            c.sspCapable = ZB_SECMGR_SspCapable(acl);
            c.service = service;
            c.cookie = cookie;
            c.incoming = incoming;
            c.level = g_sm.db->securityLevel(service, address);
            c.callback = completion;
            c.substate = SSE_NOT_ENFORCING;
            ZB_DispatchHandle handle = 0;
            status = ZB_Dispatch_RegisterFunc(enforcementDeferredRequest, nullptr, &handle);
            if (status == ZB_OK) {
                g_sm.state = SEC_ST_ENFORCING;
                c.substate = SSE_START;
                return ZB_OK;
            }
            c.callback = nullptr;
        }
    } else {
        status = ZB_STATUS_INTERNAL_ERROR;
        SM_LOG("secmgrState %s (%d), %!", ZB_SECMGR_StateName(g_sm.state), int(g_sm.state), unsigned(status));
        ZB_SoftAssert();
    }
    SM_LOG("Enforce Policy error %!", unsigned(status));
    return status;
}

bool ZB_SECMGR_NeedsPendingResponse(ZB_HCI_CONNECTION* acl, ZB_SECMGR_SERVICE_UUID service) {
    if (!ZB_SECMGR_ReadyOrLog()) return false;
    if (g_sm.db == nullptr || g_sm.ese == nullptr) {
        ZB_SoftAssert();
        return false;
    }
    // The level and key asked about are those of the device being served.
    if (isZero(g_sm.context.address)) return false;
    if (g_sm.db->securityLevel(service, g_sm.context.address) == ZB_SEC_LEVEL_0) return false;
    ZB_SECMGR_SECURITY_RECORD* record = ZB_SECMGR_FindRecord(acl);
    if (record == nullptr) return true;
    ZB_LINK_KEY_RECORD key;
    const bool authenticatedKey = ZB_SECMGR_LookupLinkKey(g_sm.context.address, &key) &&
                                  (key.keyType == ZB_LINK_KEY_AUTHENTICATED_P192 || key.keyType == ZB_LINK_KEY_AUTHENTICATED_P256);
    return !(record->state == ZB_SECMGR_LINK_ENCRYPTED && authenticatedKey);
}

// ---- Queries ------------------------------------------------------------------------------

bool ZB_SECMGR_ConnectionIsEncrypted(ZB_HCI_CONNECTION* acl) {
    ZB_SECMGR_SECURITY_RECORD* record = liveAcl(acl) ? ZB_SECMGR_FindRecord(acl) : nullptr;
    if (record == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kModule, ZB_STATUS_NOT_CONNECTED, "ZB_SECMGR_ConnectionIsEncrypted %!",
               unsigned(ZB_STATUS_NOT_CONNECTED));
        return false;
    }
    return record->state == ZB_SECMGR_LINK_ENCRYPTED;
}

bool ZB_SECMGR_GetLinkState(ZB_HCI_CONNECTION* acl, uint32_t* state) {
    ZB_SECMGR_SECURITY_RECORD* record = ZB_SECMGR_FindRecord(acl);
    if (record == nullptr || state == nullptr) return false;
    *state = record->state;
    return true;
}

bool ZB_SECMGR_HasAuthenticatedLinkKey(ZB_HCI_CONNECTION* acl, bool* authenticated) {
    if (authenticated != nullptr) *authenticated = false;
    const uint8_t* address = liveAcl(acl) ? ZB_HCI_AclConnectionAddr(acl) : nullptr;
    if (address == nullptr || g_sm.ese == nullptr) return false;
    ZB_LINK_KEY_RECORD key;
    if (!ZB_SECMGR_LookupLinkKey(address, &key)) return false;
    if (authenticated != nullptr)
        *authenticated = key.keyType == ZB_LINK_KEY_AUTHENTICATED_P192 || key.keyType == ZB_LINK_KEY_AUTHENTICATED_P256;
    return true;
}

ZB_STATUS ZB_SECMGR_RemoteSupportSSP(const uint8_t* address, bool* supported) {
    if (address == nullptr || supported == nullptr) {
        SM_LOG("ZB_SECMGR_RemoteSupportSSP: invalid parameters");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) {
        SM_LOG("ZB_SECMGR_RemoteSupportSSP: invalid address");
        return status;
    }
    *supported = acl->acl.remoteSsp != 0;
    return ZB_OK;
}

bool ZB_SECMGR_IsBusyWithDevice(ZB_HCI_CONNECTION* acl) {
    const uint8_t* address = liveAcl(acl) ? ZB_HCI_AclConnectionAddr(acl) : nullptr;
    return ZB_SECMGR_IsBusy() && address != nullptr && ZB_SECMGR_IsContextAddress(address);
}

bool ZB_SECMGR_IsSecurityRequired(ZB_HCI_CONNECTION* acl, const uint32_t* requirement) {
    if (!initialised()) {
        SM_LOG("!SECMGR_IS_INITIALIZED");
        return false;
    }
    if (requirement == nullptr || !liveAcl(acl)) return false;
    ZB_SECMGR_SERVICE_UUID service;
    switch (serviceOfRequirement(requirement[0], requirement[1], false, &service)) {
    case Named::Nothing: return false;
    case Named::Service: return ZB_SECMGR_NeedsPendingResponse(acl, service);
    case Named::Unreadable: break;
    }
    // The older form: flags without a service.
    const bool wants = (requirement[0] & (ZB_SECMGR_REQUIRE_AUTHENTICATION | ZB_SECMGR_REQUIRE_ENCRYPTION)) != 0;
    return wants && acl->acl.encryption == ZB_HCI_ENCRYPTION_OFF;
}

ZB_STATUS ZB_SECMGR_EnforceChannelRequirement(ZB_SECMGR_ENFORCE_CB completion, const uint8_t* address,
                                              const ZB_POLICYMGR_SECURITY_REQUIREMENT* requirement, uint32_t cookie,
                                              uint8_t incoming) {
    if (completion == nullptr || address == nullptr || requirement == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_SECMGR_SERVICE_UUID service;
    switch (serviceOfRequirement(requirement->words[0], requirement->words[1], true, &service)) {
    case Named::Service: return ZB_SECMGR_EnforcePolicy(completion, address, service, cookie, incoming);
    case Named::Nothing: {
        NothingToEnforce request{completion, cookie};
        const ZB_DispatchArg arg{int16_t(sizeof request), &request};
        ZB_DispatchHandle handle = 0;
        return ZB_Dispatch_RegisterFunc(nothingToEnforceStep, &arg, &handle);
    }
    case Named::Unreadable: break;
    }
    // A level the manager cannot look up must not let the channel open unprotected.
    SM_LOG("Enforce Policy error %!", unsigned(ZB_STATUS_INVALID_PARAMETERS));
    return ZB_STATUS_INVALID_PARAMETERS;
}

ZB_STATUS ZB_SECMGR_RegisterEncryptionChangeCallback(ZB_SECMGR_ENCRYPTION_CHANGE_CB callback) {
    if (callback == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    g_encryptionChange = callback;
    return ZB_OK;
}

// ---- Link events --------------------------------------------------------------------------

void ZB_SECMGR_EncryptionChangeEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t enabled) {
    if (!ZB_SECMGR_ReadyOrLog()) {
        // A role switch that paused encryption must not wait for ever on a
        // security manager whose entity has not registered yet.
        if (liveAcl(acl)) {
            if (status == ZB_OK) acl->acl.encryption = enabled <= 2 ? enabled : ZB_HCI_ENCRYPTION_OFF;
            ZB_DEVMGR_RoleSwitchEncryptionChange(status, acl, acl->acl.encryption);
        }
        return;
    }
    if (status == ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER) return;
    if (!liveAcl(acl)) {
        SM_LOG("Invalid Handle: 0x%x", unsigned(acl != nullptr ? acl->lmHandle : 0));
        return;
    }
    const uint8_t* address = ZB_HCI_AclConnectionAddr(acl);
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kModule, "HCIEvent EncryptionChange: %s",
                enabled == 0 ? "off" : enabled == 1 ? "E0" : enabled == 2 ? "AES-CCM" : "unknown");
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kModule, "        addr     = %:", address);
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kModule, "        status   = %!", unsigned(status));
    uint8_t mode = 0;
    uint32_t kind = 2;
    if (status == ZB_OK && enabled > 2) {
        SM_LOG("%! (%d)", unsigned(ZB_SECMGR_UNKNOWN_ENCRYPT_VALUE), int(enabled));
    } else if (status == ZB_OK && enabled != 0) {
        mode = enabled;
        kind = 1;
    }
    if (g_sm.audit != nullptr) g_sm.audit(kind, status, address);
    ZB_STATUS handedOn = ZB_OK;
    ZB_SECMGR_SECURITY_RECORD* record = ZB_SECMGR_FindRecord(acl);
    if (record == nullptr) {
        handedOn = createRecord(acl);
        if (handedOn != ZB_OK) {
            SM_LOG("could not create security record %!", unsigned(handedOn));
            mode = 0;
        }
        record = ZB_SECMGR_FindRecord(acl);
    }
    if (record != nullptr) applyEncryption(record, mode);
    acl->acl.encryption = mode;
    g_sm.ese->encryptionChange(handedOn, address, mode);
    ZB_DEVMGR_RoleSwitchEncryptionChange(handedOn, acl, mode);
    if (g_sm.state == SEC_ST_ENFORCING && g_sm.context.acl == acl && g_sm.context.substate == SSE_ENCRYPTING) {
        enforcementFinish(handedOn != ZB_OK ? handedOn : mode != 0 ? ZB_OK : ZB_SECMGR_ENCRYPTION_FAILED);
    }
    if (g_encryptionChange != nullptr) g_encryptionChange(handedOn, acl, mode);
}

void ZB_SECMGR_AuthenticationCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    if (!ZB_SECMGR_ReadyOrLog()) return;
    if (g_sm.state == SEC_ST_ENFORCING && g_sm.context.acl == acl && acl != nullptr) {
        if (g_sm.context.substate != SSE_AUTHENTICATING) {
            SM_LOG("curContext.u.enforceContext.substate %d, %!", int(g_sm.context.substate),
                   unsigned(ZB_STATUS_INTERNAL_ERROR));
            ZB_SoftAssert();
            enforcementFinish(ZB_STATUS_INTERNAL_ERROR);
        } else if (status != ZB_OK) {
            enforcementFinish(status);
        } else {
            ZB_LINK_KEY_RECORD key;
            if (ZB_SECMGR_LookupLinkKey(g_sm.context.address, &key) &&
                ZB_SECMGR_KeyTypeIsSufficient(g_sm.context.sspCapable, g_sm.context.level, key.keyType)) {
                encrypt();
            } else {
                SM_LOG("enforceAuthenticationDone %!", unsigned(ZB_SECMGR_INSUFFICIENT_LINK_KEY));
                enforcementFinish(ZB_SECMGR_INSUFFICIENT_LINK_KEY);
            }
        }
    }
    if (g_sm.audit != nullptr) g_sm.audit(0, status, liveAcl(acl) ? ZB_HCI_AclConnectionAddr(acl) : nullptr);
}

void ZB_SECMGR_EncryptionKeyRefreshCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    if (g_sm.ese == nullptr) return;
    g_sm.ese->encryptionKeyRefresh(status, liveAcl(acl) ? ZB_HCI_AclConnectionAddr(acl) : nullptr);
}

void ZB_SECMGR_AuthenticatedPayloadTimeoutEvent(ZB_HCI_CONNECTION* acl) {
    if (!liveAcl(acl)) return;
    const uint8_t* address = ZB_HCI_AclConnectionAddr(acl);
    SM_LOG("AuthenticatedPayloadTimeoutEvent device %: , disconnecting", address);
    ZB_STATUS status = ForceDisconnect(address, 0x3D);
    if (status != ZB_OK) SM_LOG("Failed to force-disconnect due to MIC with status %!", unsigned(status));
}

void ZB_SECMGR_ChangeLinkKeyCompleteEvent(ZB_STATUS, ZB_HCI_CONNECTION*) { (void)ZB_SECMGR_ReadyOrLog(); }
void ZB_SECMGR_MasterLinkKeyCompleteEvent(ZB_STATUS, ZB_HCI_CONNECTION*) { (void)ZB_SECMGR_ReadyOrLog(); }

// ---- Dump ------------------------------------------------------------------------------------

void ZB_SECMGR_Dump(void) {
    const ZB_SECMGR_CONTEXT& c = g_sm.context;
    ZB_Printf("\n");
    ZB_Printf("secmgrState: %s", ZB_SECMGR_StateName(g_sm.state));
    if (ZB_SECMGR_IsBusy()) {
        ZB_Printf("current context:");
        ZB_Printf("   addr:          %:", c.address);
        ZB_Printf("   hciHandle:     0x%x", unsigned(c.acl != nullptr ? c.acl->lmHandle : 0));
        ZB_Printf("   mitm reqd:     %B", int(c.mitmRequired));
        ZB_Printf("   sspInProgress: %B", int(c.sspInProgress));
        if (g_sm.state == SEC_ST_ENFORCING) {
            ZB_Printf("   substate:      %s", substateName(c.substate));
            ZB_Printf("   cookie:        0x%x", unsigned(c.cookie));
            ZB_Printf("   incomingCnct:  %B", int(c.incoming));
            ZB_Printf("   secLevel:      %s", levelName(c.level));
            ZB_Printf("   callback:      0x%x", unsigned(reinterpret_cast<uintptr_t>(c.callback)));
        } else if (g_sm.state == SEC_ST_REMOTE_SSP) {
            ZB_Printf("   authReqs:      %d", int(c.remoteAuthReqs));
        }
    }
    ZB_Printf("bondable: %B", int(g_sm.bondable));
    ZB_Printf("Connections known to secmgr: %d", int(g_sm.recordCount));
    for (uint16_t i = 0; i < g_sm.recordCount; ++i) {
        const ZB_SECMGR_SECURITY_RECORD& r = g_sm.records[i];
        const uint8_t* address = liveAcl(r.acl) ? ZB_HCI_AclConnectionAddr(r.acl) : kZeroAddress;
        ZB_Printf("   %: , state %s%s", address, linkStateName(r.state), r.autoReject ? ", auto-rejecting" : "");
    }
    ZB_Printf("Pending Enforcement Req: %:, cb %x, cookie %x, incoming %d", g_sm.pending.address,
              unsigned(reinterpret_cast<uintptr_t>(g_sm.pending.callback)), unsigned(g_sm.pending.cookie),
              int(g_sm.pending.incoming));
    ZB_Printf("\n");
}

// ---- Start-up hooks ------------------------------------------------------------------------
// Here, with the manager itself, so that every program that has the
// manager also hands it HCI's events.

namespace {

// LE links are the LE security manager's; these consumers ignore them.
// A link without references went in a controller reset.
void linkGoneInReset(ZB_HCI_CONNECTION* acl, ZB_STATUS reason) { ZB_SECMGR_DisconnectComplete(acl, reason); }

const ZB_HCI_SECMGR_OPS kHciOps = {
    .authenticationComplete = ZB_SECMGR_AuthenticationCompleteEvent,
    .encryptionChange = ZB_SECMGR_EncryptionChangeEvent,
    // LE links' encryption belongs to the LE security manager (zb_smp_encryption.cpp).
    .leEncryptionChange = ZB_HCIEventHandler_LeEncryptionChange,
    .changeLinkKeyComplete = ZB_SECMGR_ChangeLinkKeyCompleteEvent,
    .masterLinkKeyComplete = ZB_SECMGR_MasterLinkKeyCompleteEvent,
    .encryptionKeyRefreshComplete = ZB_SECMGR_EncryptionKeyRefreshCompleteEvent,
    .leKeyRefreshComplete = ZB_HCIEventHandler_LeKeyRefreshComplete,
    .pinCodeRequest = ZB_SECMGR_PinCodeRequestEvent,
    .linkKeyRequest = ZB_SECMGR_LinkKeyRequestEvent,
    .linkKeyNotification = ZB_SECMGR_LinkKeyNotificationEvent,
    .ioCapabilityRequest = ZB_SECMGR_IoCapabilityRequestEvent,
    .ioCapabilityResponse = ZB_SECMGR_IoCapabilityResponseEvent,
    .userConfirmationRequest = ZB_SECMGR_UserConfirmationRequestEvent,
    .userPasskeyRequest = ZB_SECMGR_UserPasskeyRequestEvent,
    .remoteOobDataRequest = ZB_SECMGR_RemoteOobDataRequestEvent,
    .simplePairingComplete = ZB_SECMGR_SimplePairingCompleteEvent,
    .userPasskeyNotification = ZB_SECMGR_UserPasskeyNotificationEvent,
    .keypressNotification = ZB_SECMGR_KeypressNotificationEvent,
    .authenticatedPayloadTimeoutExpired = ZB_SECMGR_AuthenticatedPayloadTimeoutEvent,
    .linkGone = linkGoneInReset,
};

const ZB_DEVMGR_SECURITY_OPS kDevMgrOps = {
    .isBusyWithDevice = ZB_SECMGR_IsBusyWithDevice,
    .connectionIsEncrypted = ZB_SECMGR_ConnectionIsEncrypted,
    .linkGone = ZB_SECMGR_DisconnectComplete,
    .newLink = ZB_SECMGR_ConnectComplete,
    .enforcePolicy = ZB_SECMGR_EnforceChannelRequirement,
};

} // namespace

// HCI's events and the device manager's questions reach the security
// manager, and its section is in the stack dump, from start-up on.
void ZB_SECMGR_InstallHooks(void) {
    ZB_HCI_SetSecMgrOps(&kHciOps);
    ZB_DEVMGR_SetSecurityOps(&kDevMgrOps);
    ZB_StackDump_AddSection(ZB_DUMP_SECMGR, ZB_SECMGR_Dump);
}

namespace {

const ZB_StartupHook kHooks(ZB_SECMGR_InstallHooks);

} // namespace
