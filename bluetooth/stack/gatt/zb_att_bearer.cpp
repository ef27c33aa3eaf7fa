// The ATT bearer: per-link records, the client's requests and the matching
// of their responses, the receive dispatch, the shared write pipeline and
// the security a refused request starts.
#include "bluetooth/stack/gatt/zb_att_bearer.h"

#include <cstring>
#include <deque>
#include <vector>

#include "bluetooth/stack/gatt/att_list.h"
#include "bluetooth/stack/gatt/zb_att_classic.h"
#include "bluetooth/stack/gatt/zb_att_server.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

#define ATT_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_ATT, (status), __VA_ARGS__)
#define ATT_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_ATT, __VA_ARGS__)

namespace {

constexpr uint16_t kResponseTimeoutTicks = 300; // 30 s
constexpr int32_t kMaxQueuedUnreliable = 32;
constexpr uint16_t kChannelQueueDepth = 16;
constexpr uint8_t kChannelPriority = 3;
constexpr uint8_t kLinkKindsAclAndLe = ZB_L2CAP_LINK_MASK_ACL | ZB_L2CAP_LINK_MASK_LE;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

LE_ATT_BEARER* g_head = nullptr;
LE_ATT_BEARER* g_tail = nullptr;
ZB_L2CAP_CHANNEL* g_channel = nullptr;
LE_ATT_CALLBACKS g_callbacks = {};
bool g_callbacksSet = false;
LE_ATT_NOTIFICATION_HANDLER g_notify = nullptr;
void* g_notifyContext = nullptr;
LE_ATT_FLOW_CB g_flow = nullptr;
uint16_t g_mtuOverride = 0;
bool g_smpRegistered = false;
bool g_connRegistered = false;

// The write pipeline: one L2CAP write in flight for all bearers; the bytes
// it carries stay here until the channel completes it.
struct QueuedWrite {
    ZB_HCI_CONNECTION* connection;
    std::vector<uint8_t> bytes;
    bool reliable;
};
ZB_HCI_CONNECTION* g_inFlight = nullptr;
uint16_t g_inFlightCid = 0;
std::vector<uint8_t> g_inFlightBytes;
std::deque<QueuedWrite> g_queue;
int32_t g_unreliable = 0;

bool isLiveLe(const ZB_HCI_CONNECTION* c) { return c != nullptr && ZB_HCI_IsLeConnection(c); }
bool isLiveAcl(const ZB_HCI_CONNECTION* c) { return c != nullptr && ZB_HCI_IsAclConnection(c); }

bool inList(const LE_ATT_BEARER* bearer) {
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next)
        if (b == bearer) return true;
    return false;
}

// A failed internal check: logged, a diagnostic asked for, and the caller goes on.
void failedCheck(const char* what) {
    ATT_LOG(ZB_STATUS_NONE, "%s", what);
    ZB_SoftAssert();
}

void callFlow() {
    if (g_flow != nullptr) g_flow();
}

void typedAddressOf(const LE_ATT_BEARER* bearer, uint8_t* typed) {
    typed[0] = bearer->addressType;
    std::memcpy(typed + 1, bearer->address, 6);
}

void cancelTimeout(LE_ATT_BEARER* bearer) {
    if (bearer->timeout != 0) (void)ZB_Dispatch_CancelFunc(bearer->timeout);
    bearer->timeout = 0;
}

// The outstanding request is over: its completion is handed back.
void clearPending(LE_ATT_BEARER* bearer, void** completion, void** context) {
    cancelTimeout(bearer);
    if (completion != nullptr) *completion = bearer->pendingCompletion;
    if (context != nullptr) *context = bearer->pendingContext;
    ZB_Free(bearer->pendingPdu);
    bearer->pendingPdu = nullptr;
    bearer->pendingLength = 0;
    bearer->pendingCompletion = nullptr;
    bearer->pendingContext = nullptr;
    bearer->expectsResponse = 0;
    bearer->waitingForSecurity = 0;
}

uint8_t pendingOpcode(const LE_ATT_BEARER* bearer) {
    return bearer->pendingPdu != nullptr && bearer->pendingLength > 0 ? bearer->pendingPdu[0] : 0;
}

// Calls the completion of a request of `opcode` with an error code, in the
// shape that opcode's completion has.
void completeWithError(LE_ATT_BEARER* bearer, uint8_t opcode, void* completion, void* context, uint8_t code) {
    if (completion == nullptr) return;
    switch (opcode) {
    case ATT_EXCHANGE_MTU_REQ:
        reinterpret_cast<LE_ATT_MTU_CB>(completion)(bearer, code, 0, context);
        break;
    case ATT_FIND_INFO_REQ:
        reinterpret_cast<LE_ATT_FIND_INFO_CB>(completion)(bearer, code, nullptr, 0, context);
        break;
    case ATT_FIND_BY_TYPE_VALUE_REQ:
        reinterpret_cast<LE_ATT_FIND_BY_TYPE_CB>(completion)(bearer, code, nullptr, 0, context);
        break;
    case ATT_READ_REQ:
    case ATT_READ_BLOB_REQ:
    case ATT_READ_MULTIPLE_REQ:
        reinterpret_cast<LE_ATT_READ_CB>(completion)(bearer, code, nullptr, 0, context);
        break;
    case ATT_READ_BY_TYPE_REQ:
        reinterpret_cast<LE_ATT_READ_BY_TYPE_CB>(completion)(bearer, code, nullptr, 0, 0, context);
        break;
    case ATT_READ_BY_GROUP_TYPE_REQ:
        reinterpret_cast<LE_ATT_READ_BY_GROUP_CB>(completion)(bearer, code, nullptr, 0, 0, context);
        break;
    case ATT_WRITE_REQ:
    case ATT_EXECUTE_WRITE_REQ:
    case ATT_SIGNED_WRITE_CMD:
        reinterpret_cast<LE_ATT_WRITE_CB>(completion)(bearer, code, context);
        break;
    case ATT_PREPARE_WRITE_REQ:
        reinterpret_cast<LE_ATT_PREPARE_CB>(completion)(bearer, code, 0, 0, nullptr, 0, context);
        break;
    default:
        break;
    }
}

void writeDone(uint16_t, ZB_MBUF*, uint16_t, ZB_STATUS) { LE_ATT_WriteCfm(); }

// Step 2 of the pipeline: the write goes to the channel now. The channel
// always completes an accepted write later, so every accepted write stays
// in flight until LE_ATT_WriteCfm.
ZB_STATUS writeNow(ZB_HCI_CONNECTION* connection, const uint8_t* bytes, uint16_t length) {
    uint16_t cid;
    if (isLiveAcl(connection)) {
        LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
        if (bearer == nullptr) {
            ATT_LOG(BT_ATT_SESSION_NOT_FOUND_ERROR, "Can not find classic session in ATT WriteBuf");
            return BT_ATT_SESSION_NOT_FOUND_ERROR;
        }
        cid = bearer->cid;
    } else if (isLiveLe(connection)) {
        cid = LE_ATT_CID;
    } else {
        return BT_ATT_SESSION_NOT_FOUND_ERROR;
    }
    g_inFlightBytes.assign(bytes, bytes + length);
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_STATUS status = ZB_MBUF_Append(&storage.header, g_inFlightBytes.data(), length, ZB_MBUF_REF);
    if (status == ZB_OK) status = ZB_L2CAP_WriteMBUF(writeDone, cid, connection, &storage.header, false);
    ZB_MBUF_Reset(&storage.header);
    if (status == ZB_STATUS_SEND_COMPLETE) return ZB_OK;
    if (status == ZB_OK) {
        g_inFlight = connection;
        g_inFlightCid = cid;
        return ZB_OK;
    }
    ATT_LOG(status, "Wrote ATT MBUF - Write Failed:%! reliable:%d _queuedNonReliablePackets:%d", unsigned(status), 1,
            int(g_unreliable));
    return status;
}

void requestTimeout(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr) return;
    LE_ATT_BEARER* bearer = nullptr;
    std::memcpy(&bearer, arg->data, sizeof bearer);
    if (!inList(bearer)) {
        ATT_LOG(ZB_STATUS_NONE, "Bearer is not valid");
        return;
    }
    bearer->timeout = 0;
    if (bearer->connection == nullptr) {
        ATT_LOG(ZB_STATUS_NONE, "Bearer handle is not valid");
        return;
    }
    ATT_NOTE("Timeout waiting for ATT response, forcing a disconnect.");
    ZB_STATUS status;
    if (isLiveAcl(bearer->connection)) {
        status = BT_ATT_ClassicDisconnect(BT_ATT_AddressValue(bearer->address));
    } else {
        uint8_t typed[7];
        typedAddressOf(bearer, typed);
        status = LE_DisconnectAddress(typed);
    }
    if (status != ZB_OK) ATT_LOG(status, "ATT disconnect timedout with status %!", unsigned(status));
}

// Copies the request into the bearer and sends it; after a refusal the
// bearer holds no pending request.
ZB_STATUS startRequest(LE_ATT_BEARER* bearer, void* completion, void* context, const uint8_t* pdu, uint16_t length,
                       bool expectsResponse) {
    uint8_t* copy = static_cast<uint8_t*>(ZB_Malloc(length));
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, pdu, length);
    bearer->pendingPdu = copy;
    bearer->pendingLength = length;
    bearer->pendingCompletion = completion;
    bearer->pendingContext = context;
    bearer->expectsResponse = expectsResponse ? 1 : 0;
    const ZB_STATUS status = LE_ATT_SendRequest(bearer);
    if (status != ZB_OK || !expectsResponse) clearPending(bearer, nullptr, nullptr);
    if (status == ZB_OK && !expectsResponse && g_unreliable == 0) callFlow();
    return status;
}

// The checks every request shares; 0 lets the request go on.
ZB_STATUS checkBearer(LE_ATT_BEARER* bearer) {
    if (bearer == nullptr) {
        failedCheck("ATT request without a bearer");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!inList(bearer)) return ZB_STATUS_MTU_EXCEEDED;
    if (bearer->pendingPdu != nullptr) return ZB_BUSY_FAIL;
    return ZB_OK;
}

bool badRange(uint16_t start, uint16_t end) { return start == 0 || start > end; }

// ---- Automatic security on a refused request -----------------------------------------

ZB_STATUS checkKeySize(ZB_HCI_CONNECTION* connection) {
    uint8_t size = 0;
    const ZB_STATUS status = LE_SMP_GetKeySize(connection, &size);
    if (status != ZB_OK) {
        ATT_LOG(status, "Failed to retrieve LTK size : %!.", unsigned(status));
        return status;
    }
    if (size >= 16) {
        ATT_LOG(ZB_SECMGR_INVALID_REMOTE_AUTH, "Already using max key size. Erroring out.");
        return ZB_SECMGR_INVALID_REMOTE_AUTH;
    }
    ATT_NOTE("GATT is Asking to pair due to short encryption link");
    return LE_SMP_StartPairing(connection, 1);
}

// The action an error code asks for; `acted` is false when none applies.
ZB_STATUS securityAction(LE_ATT_BEARER* bearer, uint8_t code, bool* acted) {
    *acted = false;
    if (bearer->securitySeen || !isLiveLe(bearer->connection)) return ZB_OK;
    ZB_HCI_CONNECTION* c = bearer->connection;
    const bool bonded = LE_SMP_IsBonded(c);
    const bool encrypted = LE_SMP_IsEncrypted(c);
    const bool authenticated = LE_SMP_IsAuthenticated(c);
    auto pair = [&](const char* line) {
        *acted = true;
        if (line != nullptr) ATT_NOTE("%s", line);
        return LE_SMP_StartPairing(c, 1);
    };
    auto encrypt = [&]() {
        *acted = true;
        return LE_SMP_RequestKeys(c);
    };
    switch (code) {
    case ATT_ERR_INSUFFICIENT_AUTHENTICATION:
        if (!bonded) return pair(nullptr);
        if (!encrypted) return encrypt();
        if (!authenticated) return pair("GATT is Asking to pair due to LE_ATT_ERROR_INSUFFICIENT_AUTHENTICATION");
        return ZB_OK;
    case ATT_ERR_INSUFFICIENT_AUTHORIZATION:
        if (bonded && encrypted && authenticated) return ZB_OK;
        return pair("GATT is Asking to pair due to LE_ATT_ERROR_INSUFFICIENT_AUTHORIZATION");
    case ATT_ERR_INSUFFICIENT_KEY_SIZE:
        if (!bonded || !encrypted) return ZB_OK;
        *acted = true;
        return checkKeySize(c);
    case ATT_ERR_INSUFFICIENT_ENCRYPTION:
        if (!bonded) return pair("GATT is Asking to pair due to LE_ATT_ERROR_INSUFFICIENT_ENCRYPTION");
        if (!encrypted) return encrypt();
        return ZB_OK;
    default:
        return ZB_OK;
    }
}

void handleErrorResponse(LE_ATT_BEARER* bearer, const uint8_t* pdu, uint16_t length) {
    if (bearer->pendingPdu == nullptr || !bearer->expectsResponse) return;
    if (length != 5) {
        ATT_LOG(ZB_STATUS_NONE, "Invalid error payload size %d.", int(length) - 1);
        return;
    }
    const uint8_t opcode = pendingOpcode(bearer);
    if (pdu[1] != opcode) return;
    const uint8_t code = pdu[4];
    bool acted = false;
    const ZB_STATUS status = securityAction(bearer, code, &acted);
    if (acted && (status == ZB_OK || status == ZB_LE_SECURITY_IN_PROGRESS)) {
        bearer->waitingForSecurity = 1;
        cancelTimeout(bearer);
        return;
    }
    void* completion = nullptr;
    void* context = nullptr;
    clearPending(bearer, &completion, &context);
    completeWithError(bearer, opcode, completion, context, code);
}

// A response of the kind that answers `request`: none when nothing of that
// kind is pending (logged with `line`); otherwise the request is cleared
// and its completion handed back.
bool takePending(LE_ATT_BEARER* bearer, uint8_t request, const char* line, void** completion, void** context) {
    if (bearer->pendingPdu == nullptr || pendingOpcode(bearer) != request) {
        ATT_NOTE("%s", line);
        return false;
    }
    clearPending(bearer, completion, context);
    return true;
}

void handleResponse(LE_ATT_BEARER* bearer, const uint8_t* pdu, uint16_t length) {
    const uint8_t* payload = pdu + 1;
    const uint16_t n = uint16_t(length - 1);
    void* cb = nullptr;
    void* ctx = nullptr;
    switch (pdu[0]) {
    case ATT_EXCHANGE_MTU_RSP: {
        uint16_t offered = LE_ATT_DEFAULT_MTU;
        if (bearer->pendingPdu != nullptr && bearer->pendingLength >= 3) offered = get16(bearer->pendingPdu + 1);
        if (!takePending(bearer, ATT_EXCHANGE_MTU_REQ, "No MTU request matching this response. Ignoring.", &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_MTU_CB>(cb);
        if (length != 3) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid MTU payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_BAD_MTU_RSP, 0, ctx);
            return;
        }
        uint16_t server = get16(payload);
        if (server < LE_ATT_DEFAULT_MTU) server = LE_ATT_DEFAULT_MTU;
        const uint16_t mtu = server < offered ? server : offered;
        if (bearer->mtu != LE_ATT_DEFAULT_MTU && bearer->mtu != mtu)
            ATT_NOTE("The negotiated MTU is different from a previously negotiated one: %u != %u", unsigned(mtu),
                     unsigned(bearer->mtu));
        bearer->mtu = mtu;
        if (bearer->dbLink != nullptr) {
            LE_ATT_DB_EndMtuExchange(bearer->dbLink, 0, mtu);
        } else {
            ATT_LOG(ZB_STATUS_NONE, "Couldn't find server session for connection 0x%08x - can't change MTU!",
                    unsigned(bearer->connection != nullptr ? bearer->connection->lmHandle : 0));
        }
        if (done != nullptr) done(bearer, 0, mtu, ctx);
        return;
    }
    case ATT_FIND_INFO_RSP: {
        if (!takePending(bearer, ATT_FIND_INFO_REQ, "No Find information request matching this response. Ignoring.",
                         &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_FIND_INFO_CB>(cb);
        if (n <= 4) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid find information payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_SHORT_FIND_INFO_RSP, nullptr, 0, ctx);
            return;
        }
        const uint8_t format = payload[0];
        const uint16_t uuidSize = format == 1 ? 2 : format == 2 ? 16 : 0;
        if (uuidSize == 0 || (n - 1) % (2 + uuidSize) != 0) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid find information payload size %d (uuidSize == %u).", int(n),
                    unsigned(uuidSize));
            if (done != nullptr) done(bearer, ATT_BAD_FIND_INFO_RSP, nullptr, 0, ctx);
            return;
        }
        const uint16_t count = uint16_t((n - 1) / (2 + uuidSize));
        std::vector<LE_ATT_HANDLE_UUID> entries(count);
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* e = payload + 1 + i * (2 + uuidSize);
            entries[i].handle = get16(e);
            entries[i].uuid = ZB_UUID_To128(e + 2, uint8_t(uuidSize), ZB_UUID_LITTLE_ENDIAN);
        }
        if (done != nullptr) done(bearer, 0, entries.data(), count, ctx);
        return;
    }
    case ATT_FIND_BY_TYPE_VALUE_RSP: {
        if (!takePending(bearer, ATT_FIND_BY_TYPE_VALUE_REQ,
                         "No Find by type value request matching this response. Ignoring.", &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_FIND_BY_TYPE_CB>(cb);
        if (n <= 3 || n % 4 != 0) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid find by type value payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_BAD_FIND_BY_TYPE_RSP, nullptr, 0, ctx);
            return;
        }
        if (done != nullptr) done(bearer, 0, payload, uint16_t(n / 4), ctx);
        return;
    }
    case ATT_READ_BY_TYPE_RSP: {
        if (!takePending(bearer, ATT_READ_BY_TYPE_REQ, "No read by type request matching this response. Ignoring.",
                         &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_READ_BY_TYPE_CB>(cb);
        if (n < 3) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid read by type payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_SHORT_READ_BY_TYPE_RSP, nullptr, 0, 0, ctx);
            return;
        }
        const uint8_t entry = payload[0];
        if (entry < 2 || (n - 1) % entry != 0) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid read by type payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_BAD_READ_BY_TYPE_RSP, nullptr, 0, 0, ctx);
            return;
        }
        const uint16_t count = uint16_t((n - 1) / entry);
        std::vector<LE_ATT_HANDLE_VALUE> entries(count);
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* e = payload + 1 + i * entry;
            entries[i] = {get16(e), e + 2};
        }
        if (done != nullptr) done(bearer, 0, entries.data(), count, entry, ctx);
        return;
    }
    case ATT_READ_RSP:
    case ATT_READ_BLOB_RSP:
    case ATT_READ_MULTIPLE_RSP: {
        const uint8_t request = uint8_t(pdu[0] - 1);
        const char* line = pdu[0] == ATT_READ_RSP        ? "No read request matching this response. Ignoring."
                           : pdu[0] == ATT_READ_BLOB_RSP ? "No read blob request matching this response. Ignoring."
                                                         : "No read multiple request matching this response. Ignoring.";
        if (!takePending(bearer, request, line, &cb, &ctx)) return;
        auto done = reinterpret_cast<LE_ATT_READ_CB>(cb);
        if (done != nullptr) done(bearer, 0, n > 0 ? payload : nullptr, n, ctx);
        return;
    }
    case ATT_READ_BY_GROUP_TYPE_RSP: {
        if (!takePending(bearer, ATT_READ_BY_GROUP_TYPE_REQ,
                         "No read by group type request matching this response. Ignoring.", &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_READ_BY_GROUP_CB>(cb);
        if (n <= 4) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid read by group type payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_SHORT_READ_BY_GROUP_RSP, nullptr, 0, 0, ctx);
            return;
        }
        const uint8_t entry = payload[0];
        if (entry < 4 || (n - 1) % entry != 0) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid read by group type payload size %d.", int(n));
            if (done != nullptr) done(bearer, ATT_BAD_READ_BY_GROUP_RSP, nullptr, 0, 0, ctx);
            return;
        }
        const uint16_t count = uint16_t((n - 1) / entry);
        std::vector<LE_ATT_GROUP_VALUE> entries(count);
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* e = payload + 1 + i * entry;
            entries[i] = {get16(e), get16(e + 2), e + 4};
        }
        if (done != nullptr) done(bearer, 0, entries.data(), count, entry, ctx);
        return;
    }
    case ATT_WRITE_RSP: {
        const uint8_t request = pendingOpcode(bearer) == ATT_SIGNED_WRITE_CMD ? ATT_SIGNED_WRITE_CMD : ATT_WRITE_REQ;
        if (!takePending(bearer, request, "No write request matching this response. Ignoring.", &cb, &ctx)) return;
        if (length != 1) ATT_LOG(ZB_STATUS_NONE, "Invalid Write response length %d.", int(length));
        if (cb != nullptr) reinterpret_cast<LE_ATT_WRITE_CB>(cb)(bearer, 0, ctx);
        return;
    }
    case ATT_PREPARE_WRITE_RSP: {
        if (!takePending(bearer, ATT_PREPARE_WRITE_REQ, "No prepare write request matching this response. Ignoring.",
                         &cb, &ctx))
            return;
        auto done = reinterpret_cast<LE_ATT_PREPARE_CB>(cb);
        if (n <= 3) {
            ATT_LOG(ZB_STATUS_NONE, "Invalid prepare write response length %d.", int(length));
            if (done != nullptr) done(bearer, ATT_SHORT_PREPARE_WRITE_RSP, 0, 0, nullptr, 0, ctx);
            return;
        }
        const uint16_t valueLength = uint16_t(n - 4);
        if (done != nullptr)
            done(bearer, 0, get16(payload), get16(payload + 2), valueLength > 0 ? payload + 4 : nullptr, valueLength,
                 ctx);
        return;
    }
    case ATT_EXECUTE_WRITE_RSP: {
        if (!takePending(bearer, ATT_EXECUTE_WRITE_REQ, "No execute write request matching this response. Ignoring.",
                         &cb, &ctx))
            return;
        if (length != 1) ATT_LOG(ZB_STATUS_NONE, "Invalid execute write response length %d.", int(length));
        if (cb != nullptr) reinterpret_cast<LE_ATT_WRITE_CB>(cb)(bearer, 0, ctx);
        return;
    }
    default:
        return;
    }
}

// The connection's queued writes go, each unreliable one off the count.
void dropQueuedWrites(const ZB_HCI_CONNECTION* connection) {
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        if (it->connection != connection) {
            ++it;
            continue;
        }
        const bool unreliable = !it->reliable;
        it = g_queue.erase(it);
        if (unreliable && --g_unreliable == 0) callFlow();
    }
}

void freeBearer(LE_ATT_BEARER* bearer) {
    ZB_Free(bearer->pendingPdu);
    ZB_Free(bearer);
}

const LE_ConnectionCallbacks kConnectionCallbacks = {LE_ATT_ConnectionComplete, LE_ATT_Disconnected, nullptr,
                                                     nullptr, LE_ATT_LinkReady};
const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {nullptr, LE_ATT_SecurityStateChanged, nullptr, nullptr};

} // namespace

// ---- Set-up and registration ------------------------------------------------------------

ZB_STATUS LE_ATT_Init(void) {
    g_notify = nullptr;
    g_notifyContext = nullptr;
    g_head = g_tail = nullptr;
    g_channel = nullptr;
    ZB_STATUS status = LE_SMP_RegisterStateChangeCallbacks(&kSecurityCallbacks);
    // Without LE in the controller no LE link is ever secured; ATT still
    // serves BR/EDR.
    if (status != ZB_OK && status != ZB_STATUS_LE_NOT_SUPPORTED) {
        ATT_LOG(status, "Failed to add state callbacks : %!", unsigned(status));
        return status;
    }
    g_smpRegistered = status == ZB_OK;
    status = LE_RegisterConnectionCallbacks(&kConnectionCallbacks);
    if (status != ZB_OK) {
        ATT_LOG(status, "Failed to add GAP connections callbacks : %!", unsigned(status));
        return status;
    }
    g_connRegistered = true;
    g_unreliable = 0;
    g_inFlight = nullptr;
    g_inFlightCid = 0;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS registered = ZB_ChanMan_AllocateFixedChannel(LE_ATT_CID, kLinkKindsAclAndLe, kChannelQueueDepth,
                                                                 kChannelPriority, &channel, LE_ATT_ReceiveData);
    if (registered == ZB_OK && channel != nullptr) {
        g_channel = channel;
        if (ZB_L2CAP_FIXED_INFO* fixed = ZB_ChanMan_GetFixedInfo(channel)) {
            fixed->mtu = LE_ATT_MAX_MTU;
            fixed->flushTimeout = 0xFFFF;
        }
        ATT_NOTE("ATT L2CAP channel MTU: %d", int(LE_ATT_MAX_MTU));
    } else {
        ATT_LOG(registered, "Could not register the l2cap : %!", unsigned(registered));
    }
    g_queue.clear();
    // ATT over BR/EDR; LE goes on without it. A PSM left registered by an
    // earlier start (a peer's channel kept it) names the same indication.
    const ZB_STATUS classic = BT_ATT_ClassicRegister();
    if (classic != ZB_OK && classic != ZB_STATUS_PSM_ALREADY_REGISTERED)
        ATT_LOG(classic, "ATT classic registration failed with %!", unsigned(classic));
    return registered;
}

void LE_ATT_Terminate(void) {
    (void)BT_ATT_ClassicDeregister();
    if (g_channel != nullptr) (void)ZB_ChanMan_FreeChannel(g_channel);
    g_channel = nullptr;
    while (g_head != nullptr) {
        LE_ATT_BEARER* bearer = g_head;
        g_head = bearer->next;
        cancelTimeout(bearer);
        // The server's record of the link would outlive it otherwise.
        if (bearer->connection != nullptr && LE_ATT_DB_FindLink(bearer->connection) != nullptr)
            LE_ATT_DB_RemoveLink(bearer->connection);
        if (g_callbacks.bearerRemoved != nullptr) g_callbacks.bearerRemoved(bearer);
        freeBearer(bearer);
    }
    g_tail = nullptr;
    if (g_smpRegistered) (void)LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks);
    if (g_connRegistered) LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
    g_smpRegistered = g_connRegistered = false;
    g_notify = nullptr;
    g_notifyContext = nullptr;
    g_flow = nullptr;
    g_queue.clear();
    g_unreliable = 0;
    g_inFlight = nullptr;
    g_inFlightCid = 0;
    g_mtuOverride = 0;
}

ZB_STATUS LE_ATT_RegisterCallbacks(const LE_ATT_CALLBACKS* callbacks) {
    if (callbacks == nullptr || g_callbacksSet) failedCheck("LE_ATT_RegisterCallbacks");
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g_callbacks = *callbacks;
    g_callbacksSet = true;
    return ZB_OK;
}

void LE_ATT_UnregisterCallbacks(void) {
    g_callbacks = {};
    g_callbacksSet = false;
}

ZB_STATUS LE_ATT_RegisterNotificationHandler(LE_ATT_NOTIFICATION_HANDLER handler, void* context) {
    if (handler == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (g_notify != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    g_notify = handler;
    g_notifyContext = context;
    return ZB_OK;
}

void LE_ATT_UnregisterNotificationHandler(LE_ATT_NOTIFICATION_HANDLER handler) {
    if (handler != g_notify) return;
    g_notify = nullptr;
    g_notifyContext = nullptr;
}

ZB_STATUS LE_ATT_RegisterFlowCallback(LE_ATT_FLOW_CB callback) {
    if (g_flow != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    g_flow = callback;
    return ZB_OK;
}

void LE_ATT_UnregisterFlowCallback(void) { g_flow = nullptr; }

void LE_ATT_SetMtuOverride(uint16_t mtu) {
    ATT_NOTE("Overriding ATT MTU to %d", int(mtu));
    g_mtuOverride = mtu;
}

uint16_t LE_ATT_GetMtuOverride(void) { return g_mtuOverride; }

// ---- Bearers ------------------------------------------------------------------------------

namespace {
LE_ATT_BEARER* appendBearer(const uint8_t* address, uint8_t addressType, uint8_t initiator) {
    auto* bearer = static_cast<LE_ATT_BEARER*>(ZB_Malloc(sizeof(LE_ATT_BEARER)));
    if (bearer == nullptr) {
        ATT_LOG(ZB_STATUS_OUT_OF_MEMORY, "Failed to allocate the bearer");
        return nullptr;
    }
    std::memset(bearer, 0, sizeof *bearer);
    std::memcpy(bearer->address, address, 6);
    bearer->addressType = addressType;
    bearer->initiator = initiator;
    bearer->mtu = LE_ATT_DEFAULT_MTU;
    AttList_Append(g_head, g_tail, bearer);
    return bearer;
}

void unlinkBearer(LE_ATT_BEARER* bearer) { AttList_Unlink(g_head, g_tail, bearer); }
} // namespace

LE_ATT_BEARER* LE_ATT_CreateLeBearer(ZB_HCI_CONNECTION* connection, uint8_t initiator) {
    if (!isLiveLe(connection)) return nullptr;
    if (LE_ATT_FindBearerByConnection(connection) != nullptr) {
        ATT_LOG(ZB_STATUS_NONE, "Already have a session ATT");
        return nullptr;
    }
    (void)ZB_Sar_SetMTU(connection);
    // No reference on the LE link: HCI frees a disconnected link's record
    // only when nobody held one as the disconnection arrived, and the
    // bearer goes in that same disconnection's callback.
    LE_ATT_BEARER* bearer = appendBearer(connection->le.addr + 1, connection->le.addr[0], initiator);
    if (bearer == nullptr) return nullptr;
    if (LE_ATT_InitBearer(bearer, connection, LE_ATT_DEFAULT_MTU) == nullptr) {
        unlinkBearer(bearer);
        freeBearer(bearer);
        return nullptr;
    }
    return bearer;
}

LE_ATT_BEARER* LE_ATT_CreateClassicBearer(const uint8_t* address, uint8_t initiator) {
    if (address == nullptr) return nullptr;
    // The same device may hold an LE bearer beside its classic one.
    if (LE_ATT_FindClassicBearerByAddress(address) != nullptr) {
        ATT_LOG(ZB_STATUS_NONE, "Already have a session ATT");
        return nullptr;
    }
    LE_ATT_BEARER* bearer = appendBearer(address, 0, initiator);
    if (bearer != nullptr) bearer->classic = 1;
    return bearer;
}

LE_ATT_BEARER* LE_ATT_InitBearer(LE_ATT_BEARER* bearer, ZB_HCI_CONNECTION* connection, uint16_t mtu) {
    if (bearer == nullptr) return nullptr;
    bearer->connection = connection;
    bearer->mtu = mtu;
    bearer->waitingForSecurity = 0;
    bearer->dbLink = LE_ATT_DB_CreateLink(connection, mtu);
    if (bearer->dbLink == nullptr) {
        ATT_LOG(ZB_STATUS_OUT_OF_MEMORY, "Failed to allocate ATT DB Session");
        return nullptr;
    }
    return bearer;
}

LE_ATT_BEARER* LE_ATT_FindBearerByAddress(const uint8_t* address) {
    if (address == nullptr) return nullptr;
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next)
        if (std::memcmp(b->address, address, 6) == 0) return b;
    return nullptr;
}

LE_ATT_BEARER* LE_ATT_FindBearerByConnection(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return nullptr;
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next)
        if (b->connection == connection) return b;
    return nullptr;
}

LE_ATT_BEARER* LE_ATT_FindBearerByCid(uint16_t cid) {
    if (cid == 0) return nullptr;
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next)
        if (b->classic && b->cid == cid) return b;
    return nullptr;
}

LE_ATT_BEARER* LE_ATT_FindClassicBearerByAddress(const uint8_t* address) {
    if (address == nullptr) return nullptr;
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next)
        if (b->classic && std::memcmp(b->address, address, 6) == 0) return b;
    return nullptr;
}

uint16_t LE_ATT_GetMtu(const LE_ATT_BEARER* bearer) { return inList(bearer) ? bearer->mtu : 0; }

void LE_ATT_SetMtu(LE_ATT_BEARER* bearer, uint16_t mtu) {
    if (inList(bearer)) bearer->mtu = mtu;
}

LE_ATT_DB_LINK* LE_ATT_GetDbLink(const LE_ATT_BEARER* bearer) {
    return inList(bearer) ? bearer->dbLink : nullptr;
}

uint32_t LE_ATT_CountBearers(void) {
    uint32_t n = 0;
    for (LE_ATT_BEARER* b = g_head; b != nullptr; b = b->next) ++n;
    return n;
}

ZB_STATUS _LE_ATT_RemoveATTSession(LE_ATT_BEARER* bearer) {
    if (!inList(bearer)) return ZB_OK;
    unlinkBearer(bearer);
    ZB_Free(bearer->pendingPdu);
    bearer->pendingPdu = nullptr;
    cancelTimeout(bearer);
    if (g_callbacks.bearerRemoved != nullptr) g_callbacks.bearerRemoved(bearer);
    if (bearer->connection != nullptr) {
        dropQueuedWrites(bearer->connection);
        if (g_inFlight == bearer->connection) {
            // Its write will never complete: the channel is freed for the next one.
            ZB_L2CAP_CHANNEL* channel = nullptr;
            const ZB_STATUS found = ZB_ChanMan_GetChannel(g_inFlightCid, &channel);
            if (found != ZB_OK || channel == nullptr) {
                ATT_LOG(found, "_LE_ATT_RemoveATTSession %!", unsigned(found));
                ZB_SoftAssert();
            } else {
                ZB_ChanMan_ClearPendingWrite(g_inFlightCid);
            }
            LE_ATT_WriteCfm();
        }
    }
    ZB_Free(bearer);
    return ZB_OK;
}

ZB_STATUS LE_ATT_RemoveBearerForConnection(ZB_HCI_CONNECTION* connection) {
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr) return ZB_STATUS_INVALID_LE_CONNECTION;
    LE_ATT_DB_RemoveLink(connection);
    bearer->dbLink = nullptr;
    return _LE_ATT_RemoveATTSession(bearer);
}

// ---- Client requests ----------------------------------------------------------------------

ZB_STATUS LE_ATT_SendExchangeMtuReq(LE_ATT_BEARER* bearer, LE_ATT_MTU_CB completion, uint16_t mtu, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (mtu <= 22) return ZB_STATUS_INVALID_PARAMETERS;
    if (bearer->mtu != LE_ATT_DEFAULT_MTU) return ZB_STATUS_SPEC_VIOLATION;
    uint8_t pdu[3] = {ATT_EXCHANGE_MTU_REQ};
    put16(pdu + 1, mtu);
    const ZB_STATUS status = startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu, 3, true);
    if (status != ZB_OK) return status;
    if (bearer->dbLink != nullptr) {
        LE_ATT_DB_EndMtuExchange(bearer->dbLink, 1, 0);
    } else {
        ATT_LOG(ZB_STATUS_NONE, "Couldn't find server session for connection 0x%08x - can't change MTU!",
                unsigned(bearer->connection != nullptr ? bearer->connection->lmHandle : 0));
    }
    return ZB_OK;
}

ZB_STATUS LE_ATT_SendFindInfoReq(LE_ATT_BEARER* bearer, LE_ATT_FIND_INFO_CB completion, uint16_t start,
                                 uint16_t end, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (badRange(start, end)) return ZB_STATUS_INVALID_PARAMETERS;
    if (bearer->mtu < 5) return ZB_STATUS_MTU_EXCEEDED;
    uint8_t pdu[5] = {ATT_FIND_INFO_REQ};
    put16(pdu + 1, start);
    put16(pdu + 3, end);
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu, 5, true);
}

ZB_STATUS LE_ATT_SendFindByTypeValueReq(LE_ATT_BEARER* bearer, LE_ATT_FIND_BY_TYPE_CB completion, uint16_t start,
                                        uint16_t end, uint16_t type, const uint8_t* value, uint16_t length,
                                        void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (badRange(start, end) || (length > 0 && value == nullptr)) return ZB_STATUS_INVALID_PARAMETERS;
    if (7u + length > bearer->mtu) return ZB_STATUS_MTU_EXCEEDED;
    std::vector<uint8_t> pdu(7 + length);
    pdu[0] = ATT_FIND_BY_TYPE_VALUE_REQ;
    put16(&pdu[1], start);
    put16(&pdu[3], end);
    put16(&pdu[5], type);
    if (length > 0) std::memcpy(&pdu[7], value, length);
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu.data(), uint16_t(pdu.size()), true);
}

namespace {
ZB_STATUS sendTypedRange(LE_ATT_BEARER* bearer, void* completion, uint8_t opcode, uint16_t start, uint16_t end,
                         const ZB_UUID* type, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (badRange(start, end) || type == nullptr || (type->size != 2 && type->size != 16))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (5u + type->size > bearer->mtu) return ZB_STATUS_MTU_EXCEEDED;
    uint8_t pdu[21] = {opcode};
    put16(pdu + 1, start);
    put16(pdu + 3, end);
    ZB_UUID_Write(pdu + 5, type, ZB_UUID_LITTLE_ENDIAN);
    return startRequest(bearer, completion, context, pdu, uint16_t(5 + type->size), true);
}
} // namespace

ZB_STATUS LE_ATT_SendReadByTypeReq(LE_ATT_BEARER* bearer, LE_ATT_READ_BY_TYPE_CB completion, uint8_t opcode,
                                   uint16_t start, uint16_t end, const ZB_UUID* type, void* context) {
    return sendTypedRange(bearer, reinterpret_cast<void*>(completion), opcode, start, end, type, context);
}

ZB_STATUS LE_ATT_SendReadByGroupTypeReq(LE_ATT_BEARER* bearer, LE_ATT_READ_BY_GROUP_CB completion, uint8_t opcode,
                                        uint16_t start, uint16_t end, const ZB_UUID* type, void* context) {
    return sendTypedRange(bearer, reinterpret_cast<void*>(completion), opcode, start, end, type, context);
}

ZB_STATUS LE_ATT_SendReadReq(LE_ATT_BEARER* bearer, LE_ATT_READ_CB completion, uint16_t handle, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (handle == 0) return ZB_STATUS_INVALID_PARAMETERS;
    if (bearer->mtu < 3) return ZB_STATUS_MTU_EXCEEDED;
    uint8_t pdu[3] = {ATT_READ_REQ};
    put16(pdu + 1, handle);
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu, 3, true);
}

ZB_STATUS LE_ATT_SendReadBlobReq(LE_ATT_BEARER* bearer, LE_ATT_READ_CB completion, uint16_t handle,
                                 uint16_t offset, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (handle == 0) return ZB_STATUS_INVALID_PARAMETERS;
    if (bearer->mtu < 5) return ZB_STATUS_MTU_EXCEEDED;
    uint8_t pdu[5] = {ATT_READ_BLOB_REQ};
    put16(pdu + 1, handle);
    put16(pdu + 3, offset);
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu, 5, true);
}

ZB_STATUS LE_ATT_SendWriteReq(LE_ATT_BEARER* bearer, LE_ATT_WRITE_CB completion, uint8_t opcode, uint16_t handle,
                              const uint8_t* value, uint16_t length, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (handle == 0 || (length > 0 && value == nullptr)) return ZB_STATUS_INVALID_PARAMETERS;
    if (3u + length > bearer->mtu) return ZB_STATUS_MTU_EXCEEDED;
    std::vector<uint8_t> pdu(3 + length);
    pdu[0] = opcode;
    put16(&pdu[1], handle);
    if (length > 0) std::memcpy(&pdu[3], value, length);
    const bool expects = opcode != ATT_WRITE_CMD && completion != nullptr;
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu.data(), uint16_t(pdu.size()),
                        expects);
}

ZB_STATUS LE_ATT_SendPrepareWriteReq(LE_ATT_BEARER* bearer, LE_ATT_PREPARE_CB completion, uint16_t handle,
                                     uint16_t offset, const uint8_t* value, uint16_t length, void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    if (handle == 0 || (length > 0 && value == nullptr)) return ZB_STATUS_INVALID_PARAMETERS;
    if (5u + length > bearer->mtu) return ZB_STATUS_MTU_EXCEEDED;
    std::vector<uint8_t> pdu(5 + length);
    pdu[0] = ATT_PREPARE_WRITE_REQ;
    put16(&pdu[1], handle);
    put16(&pdu[3], offset);
    if (length > 0) std::memcpy(&pdu[5], value, length);
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu.data(), uint16_t(pdu.size()), true);
}

ZB_STATUS LE_ATT_SendExecuteWriteReq(LE_ATT_BEARER* bearer, LE_ATT_WRITE_CB completion, uint8_t flags,
                                     void* context) {
    if (ZB_STATUS s = checkBearer(bearer)) return s;
    const uint8_t pdu[2] = {ATT_EXECUTE_WRITE_REQ, flags};
    return startRequest(bearer, reinterpret_cast<void*>(completion), context, pdu, 2, true);
}

// ---- Transmission -------------------------------------------------------------------------

ZB_STATUS LE_ATT_SendMBUF(ZB_HCI_CONNECTION* connection, ZB_MBUF* mbuf, bool reliable, bool* idle) {
    if (mbuf == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_MBUF_Rewind(mbuf);
    std::vector<uint8_t> bytes(mbuf->totalLen);
    const uint16_t got = ZB_MBUF_PullBytes(bytes.data(), mbuf, uint16_t(bytes.size()));
    ZB_MBUF_Rewind(mbuf);
    bytes.resize(got);
    ZB_STATUS status = ZB_OK;
    if (g_inFlight != nullptr) {
        if (!reliable && g_unreliable >= kMaxQueuedUnreliable) {
            status = LE_ATT_WRITE_DATA_DROP_ERROR;
        } else {
            g_queue.push_back({connection, std::move(bytes), reliable});
            if (!reliable) ++g_unreliable;
        }
    } else {
        status = writeNow(connection, bytes.data(), uint16_t(bytes.size()));
    }
    if (idle != nullptr) *idle = g_inFlight == nullptr;
    return status;
}

ZB_STATUS LE_ATT_SendPDU(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length, bool* idle) {
    if (pdu == nullptr || length == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_STATUS status = ZB_MBUF_Append(&storage.header, pdu, length, ZB_MBUF_REF);
    if (status == ZB_OK) status = LE_ATT_SendMBUF(connection, &storage.header, true, idle);
    ZB_MBUF_Reset(&storage.header);
    return status == ZB_STATUS_SEND_COMPLETE ? ZB_OK : status;
}

ZB_STATUS LE_ATT_SendRequest(LE_ATT_BEARER* bearer) {
    if (bearer == nullptr) return LE_ATT_SENDPDU_INVALID_BEARER;
    if (bearer->connection == nullptr) return ZB_OK;
    // A classic bearer rides an ACL link, an LE one an LE link.
    if (bearer->classic ? !isLiveAcl(bearer->connection) : !isLiveLe(bearer->connection)) {
        ATT_LOG(LE_ATT_SENDPDU_INVALID_CONN,
                bearer->classic ? "Not valid ACL connection handle" : "Not valid LE connection handle");
        return LE_ATT_SENDPDU_INVALID_CONN;
    }
    if (bearer->pendingPdu == nullptr) return LE_ATT_SENDPDU_INVALID_BEARER;
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_STATUS status = ZB_MBUF_Append(&storage.header, bearer->pendingPdu, bearer->pendingLength, ZB_MBUF_REF);
    if (status == ZB_OK) status = LE_ATT_SendMBUF(bearer->connection, &storage.header, bearer->expectsResponse != 0,
                                                  nullptr);
    ZB_MBUF_Reset(&storage.header);
    if (status == ZB_STATUS_SEND_COMPLETE) status = ZB_OK;
    if (status == ZB_OK && bearer->expectsResponse) {
        cancelTimeout(bearer);
        const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof bearer), &bearer};
        const ZB_STATUS armed = ZB_Dispatch_RegisterTimedFunc(requestTimeout, &arg, kResponseTimeoutTicks,
                                                              &bearer->timeout);
        if (armed != ZB_OK) {
            bearer->timeout = 0;
            ATT_LOG(armed, "Failed to arm the ATT response timeout %!", unsigned(armed));
        }
    }
    return status;
}

void LE_ATT_WriteCfm(void) {
    g_inFlight = nullptr;
    g_inFlightCid = 0;
    while (g_inFlight == nullptr && !g_queue.empty()) {
        QueuedWrite entry = std::move(g_queue.front());
        g_queue.pop_front();
        if (entry.connection == nullptr) {
            ATT_LOG(ZB_STATUS_NONE, "LE_ATT_WriteCfm - Packet handle NULL");
        } else {
            const ZB_STATUS status = writeNow(entry.connection, entry.bytes.data(), uint16_t(entry.bytes.size()));
            if (status != ZB_OK) ATT_LOG(status, "LE_ATT_WriteCfm - Write Failed:%!", unsigned(status));
        }
        if (!entry.reliable) {
            if (g_unreliable < 1) failedCheck("ATT unreliable write count below 1");
            else if (--g_unreliable == 0) callFlow();
        }
    }
    if (g_inFlight == nullptr) LE_ATT_DB_UpdatesResumed();
}

bool LE_ATT_WriteInFlight(void) { return g_inFlight != nullptr; }
int32_t LE_ATT_QueuedUnreliableWrites(void) { return g_unreliable; }

uint16_t LE_ATT_CalculateMtu(ZB_HCI_CONNECTION* connection) {
    if (!isLiveLe(connection)) {
        ATT_LOG(ZB_STATUS_NONE, "Invalid LE Handle");
        return 0;
    }
    const ZB_HCI_LE_VIEW& le = connection->le;
    const uint16_t ce = le.ceLength == 0 ? 7500 : uint16_t(uint32_t(le.ceLength) * 625u);
    const ZB_LE_CONNECTION* record = LE_GetConnection(connection);
    const int32_t probe = record != nullptr ? record->probeState : 0;
    if (le.role == 1) {
        ATT_NOTE("ATT %s MTU %d (calculated %d): for rx %d bytes, tx %d bytes, ce %d us, probestate %d", "slave",
                 int(LE_ATT_MAX_MTU), int(LE_ATT_MAX_MTU), int(le.maxRxOctets), int(le.maxTxOctets), int(ce),
                 int(probe));
        return LE_ATT_MAX_MTU;
    }
    const int32_t rxPhy = record != nullptr && record->rxPhy != 0 ? record->rxPhy : 1;
    const int32_t txPhy = record != nullptr && record->txPhy != 0 ? record->txPhy : 1;
    const uint32_t bytes = LE_BytesPerInterval(le.maxRxOctets, le.maxTxOctets, ce, rxPhy, txPhy);
    uint16_t mtu = LE_ATT_MAX_MTU;
    if (bytes == 0) {
        ATT_LOG(ZB_STATUS_NONE, "Calculated MTU is zero for rx %d, tx %d, and CE %d us, probe %d",
                int(le.maxRxOctets), int(le.maxTxOctets), int(ce), int(probe));
    } else if (bytes >= 4 && bytes - 4 < LE_ATT_MAX_MTU) {
        mtu = uint16_t(bytes - 4);
    }
    ATT_NOTE("ATT %s MTU %d (calculated %d): for rx %d bytes, tx %d bytes, ce %d us, probestate %d", "master",
             int(mtu), int(bytes), int(le.maxRxOctets), int(le.maxTxOctets), int(ce), int(probe));
    return mtu;
}

// ---- Reception ----------------------------------------------------------------------------

void LE_ATT_ReceiveData(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if (!isLiveLe(connection) && !isLiveAcl(connection)) {
        ATT_LOG(ZB_STATUS_NONE, "ATT error : not transport handle");
        return;
    }
    if (pdu == nullptr || length == 0) {
        ATT_LOG(ZB_STATUS_NONE, "Invalid packet size.");
        return;
    }
    const uint8_t opcode = pdu[0];
    switch (opcode) {
    case ATT_ERROR_RSP:
    case ATT_EXCHANGE_MTU_RSP:
    case ATT_FIND_INFO_RSP:
    case ATT_FIND_BY_TYPE_VALUE_RSP:
    case ATT_READ_BY_TYPE_RSP:
    case ATT_READ_RSP:
    case ATT_READ_BLOB_RSP:
    case ATT_READ_MULTIPLE_RSP:
    case ATT_READ_BY_GROUP_TYPE_RSP:
    case ATT_WRITE_RSP:
    case ATT_PREPARE_WRITE_RSP:
    case ATT_EXECUTE_WRITE_RSP: {
        LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
        if (bearer == nullptr) return;
        if (opcode == ATT_ERROR_RSP) handleErrorResponse(bearer, pdu, length);
        else handleResponse(bearer, pdu, length);
        return;
    }
    case ATT_HANDLE_VALUE_NTF:
    case ATT_HANDLE_VALUE_IND: {
        if (length < 3) return;
        if (g_notify != nullptr)
            g_notify(connection, get16(pdu + 1), length > 3 ? pdu + 3 : pdu + length, uint16_t(length - 3),
                     g_notifyContext);
        if (opcode == ATT_HANDLE_VALUE_IND) {
            const uint8_t confirmation = ATT_HANDLE_VALUE_CFM;
            if (ZB_STATUS s = LE_ATT_SendPDU(connection, &confirmation, 1, nullptr); s != ZB_OK)
                ATT_LOG(s, "Failed to send the handle value confirmation %!", unsigned(s));
        }
        return;
    }
    case ATT_HANDLE_VALUE_CFM:
        (void)LE_ATT_DB_HandleConfirmation(connection);
        return;
    case ATT_EXCHANGE_MTU_REQ:
    case ATT_FIND_INFO_REQ:
    case ATT_FIND_BY_TYPE_VALUE_REQ:
    case ATT_READ_BY_TYPE_REQ:
    case ATT_READ_REQ:
    case ATT_READ_BLOB_REQ:
    case ATT_READ_MULTIPLE_REQ:
    case ATT_READ_BY_GROUP_TYPE_REQ:
    case ATT_WRITE_REQ:
    case ATT_PREPARE_WRITE_REQ:
    case ATT_EXECUTE_WRITE_REQ:
    case ATT_WRITE_CMD:
    case ATT_SIGNED_WRITE_CMD:
        LE_ATT_DB_ProcessClientRequest(connection, pdu, length);
        return;
    default:
        ATT_NOTE("Unknown opcode 0x%x", unsigned(opcode));
        return;
    }
}

// ---- Link events -------------------------------------------------------------------------

void LE_ATT_ConnectionComplete(const uint8_t*, ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (status == ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER) return;
    if (status != ZB_OK || !isLiveLe(connection)) {
        ATT_LOG(status, "GATT connection notification from lmHandle 0x%x (%x) with status %!",
                unsigned(connection != nullptr && isLiveLe(connection) ? connection->lmHandle : 0),
                unsigned(connection != nullptr ? connection->stackId : 0), unsigned(status));
        return;
    }
    if (LE_ATT_FindBearerByConnection(connection) != nullptr) {
        failedCheck("ATT already has a bearer for this !");
        return;
    }
    LE_ATT_BEARER* bearer = LE_ATT_CreateLeBearer(connection, connection->le.role != 1 ? 1 : 0);
    if (bearer == nullptr) {
        failedCheck("ATT failed to create session");
        return;
    }
    if (g_callbacks.bearerCreated != nullptr) g_callbacks.bearerCreated(connection, bearer, ZB_OK);
}

void LE_ATT_Disconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (connection == nullptr) {
        ATT_LOG(reason, "_GATT_LE_DisconnectedCB lmhandle 0x%x (0x%x) is not valid with reason %!", 0u, 0u,
                unsigned(reason));
        return;
    }
    if (LE_ATT_FindBearerByConnection(connection) != nullptr) {
        if (ZB_STATUS s = LE_ATT_RemoveBearerForConnection(connection); s != ZB_OK)
            ATT_LOG(s, "ATT Session destroy failed with %!", unsigned(s));
    }
    if (g_callbacks.bearerDisconnected != nullptr) g_callbacks.bearerDisconnected(connection, reason);
}

void LE_ATT_LinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (!isLiveLe(connection)) {
        failedCheck("ATT link ready for a link that is not LE");
        return;
    }
    if (status != ZB_OK) {
        ATT_LOG(status, "GATT ready notification from lmHandle 0x%x (%x) with error %!", unsigned(connection->lmHandle),
                unsigned(connection->stackId), unsigned(status));
        return;
    }
    if (g_callbacks.bearerReady == nullptr) return;
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr) {
        failedCheck("ATT link ready without a bearer");
        return;
    }
    g_callbacks.bearerReady(connection, bearer->initiator, LE_ATT_CalculateMtu(connection), ZB_OK);
}

void LE_ATT_SecurityStateChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status, void*) {
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr) return;
    bearer->securitySeen = 1;
    if (!bearer->waitingForSecurity) return;
    bearer->waitingForSecurity = 0;
    if (bearer->pendingPdu == nullptr) return;
    if (status == ZB_OK || status == LE_SECURITY_ERROR_COMPROMISED_DEVICE) {
        const ZB_STATUS sent = LE_ATT_SendRequest(bearer);
        if (sent == ZB_OK) return;
        ATT_LOG(sent, "Failed to send the ATT request again after security %!", unsigned(sent));
    }
    const uint8_t error[5] = {ATT_ERROR_RSP, pendingOpcode(bearer), 0, 0, ATT_ERR_INSUFFICIENT_ENCRYPTION};
    handleErrorResponse(bearer, error, sizeof error);
}

void LE_ATT_NotifyBearerCreated(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer, ZB_STATUS status) {
    if (g_callbacks.bearerCreated != nullptr) g_callbacks.bearerCreated(connection, bearer, status);
}

void LE_ATT_NotifyBearerReady(ZB_HCI_CONNECTION* connection, uint8_t initiator, uint16_t mtu, ZB_STATUS status) {
    if (g_callbacks.bearerReady != nullptr) g_callbacks.bearerReady(connection, initiator, mtu, status);
}

void LE_ATT_NotifyBearerDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (g_callbacks.bearerDisconnected != nullptr) g_callbacks.bearerDisconnected(connection, reason);
}
