// The ATT server: the handle map, the per-link records, request intake and
// the answers, transactions that wait for attribute functions, Execute
// Write with its stall queue, and notifications and indications.
#include "bluetooth/stack/gatt/zb_att_server.h"

#include <cstring>
#include <memory>
#include <vector>

#include "bluetooth/stack/gatt/att_list.h"
#include "bluetooth/stack/gatt/zb_att_bearer.h"
#include "bluetooth/stack/gatt/zb_att_classic.h"
#include "bluetooth/stack/gatt/zb_gatt_client.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

// Error-level entry with a status in front of the text. Callers that have no status of their own
// to report pass ZB_STATUS_NONE.
#define DB_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_ATT, (status), __VA_ARGS__)
#define DB_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_ATT, __VA_ARGS__)

namespace {

// The dispatch timer counts tenths of a second, so 300 ticks make the 30 s.
constexpr uint16_t kIndicationTicks = 300;  // 30 s
// Size of the stack buffer handed to a read function, and the most bytes taken from one value,
// whether it comes at once or later.
constexpr uint16_t kReadBuffer = 512;

// Slot states of the handle map. A free slot can be given out by registration; reserved is used
// for slot 0 alone, as 0 is no valid handle.
constexpr uint8_t kFree = 0;
constexpr uint8_t kReserved = 1;
constexpr uint8_t kPresent = 2;
// A removed slot is not given out again while it stays in the map, because registration looks only
// for free ones. Trimming the map's end is what drops it.
constexpr uint8_t kRemoved = 3;

// Reads a little-endian value: the bytes 00 28 give 0x2800. There is no length check here, so the
// caller must have made sure of two bytes.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// One slot of the handle map. The attribute belongs to whoever registered it; the map frees it
// only when LE_ATT_DB_RemoveGroup is told to. Slots kept for a group's later members are free and
// have a null attribute.
struct Entry {
    uint8_t state;
    LE_ATT_ATTRIBUTE* attribute;
};

// Tells a late answer and the time-out which way of finishing applies. Each completion function
// ignores a transaction of another kind.
enum class Kind { Read, FindByType, Write };

// A request's working state; kept as a pending transaction while an
// attribute function answers later.
struct Transaction {
    // Handed to the attribute function, which gives it back with its answer. The transaction is
    // found by this id and not by address.
    uint32_t id = 0;
    Kind kind = Kind::Read;
    // Zero when no timer runs, which also keeps removeTransaction from cancelling one that has
    // already fired.
    ZB_DispatchHandle timeout = 0;
    // May be null when a request came in on a connection without a record; the default MTU then
    // applies.
    LE_ATT_DB_LINK* link = nullptr;
    ZB_HCI_CONNECTION* connection = nullptr;
    // The handle being worked on. A late answer is matched to it, the scan goes on behind it, and
    // most error responses name it.
    uint16_t currentHandle = 0;
    uint16_t multiIndex = 0; // Read Multiple: the position of the current handle
    // Starts with the response opcode, so a size of 1 means that nothing has been found yet.
    std::vector<uint8_t> response;
    // A full copy of the request, opcode first. A resumed scan takes its range, type and compare
    // value from here, since the caller's buffer is not kept.
    std::vector<uint8_t> request;
    uint16_t mtu = LE_ATT_DEFAULT_MTU;
};

// The one Execute Write that waits for its answer. There is a single slot for the whole server,
// not one per link, and requests from all links are held back while it is filled.
struct ExecuteWrite {
    uint32_t id;
    LE_ATT_DB_LINK* link;
    ZB_HCI_CONNECTION* connection;
    ZB_DispatchHandle timeout;
};

// A request held back by a pending Execute Write. It stores the connection and not the link
// record, which is looked up again when the request runs.
struct Stalled {
    ZB_HCI_CONNECTION* connection;
    std::vector<uint8_t> request;
};

bool g_initialised = false;
// How long a request may wait for its attribute function's answer.
uint16_t g_transactionTicks = LE_ATT_DEFAULT_TRANSACTION_TICKS;
// One flag for all links: cleared when a sent update leaves the bearer busy, and set again by
// LE_ATT_DB_UpdatesResumed.
bool g_updatesAllowed = false;
// Indexed by handle, so slot 0 has to exist before the first registration.
std::vector<Entry> g_map;
LE_ATT_DB_LINK* g_linkHead = nullptr;
LE_ATT_DB_LINK* g_linkTail = nullptr;
// Held by pointer so that a transaction's address stays the same when the vector grows or loses an
// element.
std::vector<std::unique_ptr<Transaction>> g_transactions;
std::unique_ptr<ExecuteWrite> g_execute;
std::vector<Stalled> g_stalled;
// Source of ids for transactions and Execute Writes alike. It moves on only when one of them
// becomes pending, so several requests answered at once may have shown the same id to their
// attribute functions.
uint32_t g_counter = 0;
LE_ATT_DB_CALLBACKS g_cb = {};

bool isLiveLe(const ZB_HCI_CONNECTION* c) { return c != nullptr && ZB_HCI_IsLeConnection(c); }
bool isLiveAcl(const ZB_HCI_CONNECTION* c) { return c != nullptr && ZB_HCI_IsAclConnection(c); }

// Reports a broken assumption. Callers have their own path for what follows, and some simply carry
// on, so this must not be relied on to stop the flow.
void failedCheck(const char* what) {
    DB_LOG(ZB_STATUS_NONE, "%s", what);
    ZB_SoftAssert();
}

// Compares addresses and does not look into the record, so it can be asked about a link that may
// already be freed. Timers and outside callers hold such pointers.
bool linkInList(const LE_ATT_DB_LINK* link) {
    for (LE_ATT_DB_LINK* l = g_linkHead; l != nullptr; l = l->next)
        if (l == link) return true;
    return false;
}

// True only for a slot with a registered attribute. Handle 0, handles past the map's end, and free
// or removed slots all give false, so this has to come before indexing the map with a handle from
// a request.
bool present(uint16_t handle) {
    return handle != 0 && handle < g_map.size() && g_map[handle].state == kPresent;
}

// Matches the 16-bit types for primary service, secondary service and include. The characteristic
// declaration, 0x2803, is not among them and so is reported as accessed.
bool isDeclaration(const LE_ATT_ATTRIBUTE* a) {
    return a->type.size == 2 && (a->type.value.uuid16 == 0x2800 || a->type.value.uuid16 == 0x2801 ||
                                 a->type.value.uuid16 == 0x2802);
}

// Called before the permission check by both reads and writes, so the callback also hears of
// accesses that are then refused.
void accessed(LE_ATT_ATTRIBUTE* a, LE_ATT_DB_LINK* link) {
    if (!isDeclaration(a) && g_cb.attributeAccessed != nullptr) g_cb.attributeAccessed(a, link);
}

// ---- Answers ------------------------------------------------------------------------------

void sendError(ZB_HCI_CONNECTION* connection, uint8_t request, uint16_t handle, uint8_t code) {
    const uint8_t pdu[5] = {ATT_ERROR_RSP, request, uint8_t(handle), uint8_t(handle >> 8), code};
    if (ZB_STATUS s = LE_ATT_SendPDU(connection, pdu, sizeof pdu, nullptr); s != ZB_OK)
        DB_LOG(s, "ATT Send status %!", unsigned(s));
}

// A response that cannot be sent is replaced by Insufficient Resources.
bool sendResponse(ZB_HCI_CONNECTION* connection, const std::vector<uint8_t>& pdu, uint8_t request, uint16_t handle) {
    if (LE_ATT_SendPDU(connection, pdu.data(), uint16_t(pdu.size()), nullptr) == ZB_OK) return true;
    sendError(connection, request, handle, ATT_ERR_INSUFFICIENT_RESOURCES);
    return false;
}

// Logs a failed request under status 4300 plus the ATT code, so code 2 becomes 4302. Not-found is
// the normal end of a client's discovery and a pending result is no failure, so neither is logged.
void logOutcome(uint8_t opcode, uint8_t code) {
    if (code == 0 || code == ATT_ERR_ATTRIBUTE_NOT_FOUND || code == ATT_RESULT_PENDING) return;
    DB_LOG(ZB_STATUS(4300 + code), "LE_ATT_DB_ProcessClientRequest opcode 0x%x failed with %!", unsigned(opcode),
           unsigned(4300 + code));
}

// ---- Transactions -------------------------------------------------------------------------

Transaction* findTransaction(uint32_t id) {
    for (auto& t : g_transactions)
        if (t->id == id) return t.get();
    return nullptr;
}

// The first match is enough, because intake drops a further request from a connection while one of
// its transactions waits.
Transaction* transactionOf(const ZB_HCI_CONNECTION* connection) {
    for (auto& t : g_transactions)
        if (t->connection == connection) return t.get();
    return nullptr;
}

// Cancels the timer and frees the transaction, so a Transaction pointer for this id must not be
// used afterwards. An unknown id does nothing.
void removeTransaction(uint32_t id) {
    for (auto it = g_transactions.begin(); it != g_transactions.end(); ++it) {
        if ((*it)->id != id) continue;
        if ((*it)->timeout != 0) (void)ZB_Dispatch_CancelFunc((*it)->timeout);
        g_transactions.erase(it);
        return;
    }
}

void finishRead(Transaction* t, uint8_t code);
void writeComplete(uint32_t id, uint8_t code);
void transactionTimeout(ZB_DispatchArg* arg);

// A request's working state, under the id the next transaction would take.
Transaction newWorking(Kind kind, LE_ATT_DB_LINK* link, ZB_HCI_CONNECTION* connection, const uint8_t* pdu,
                       uint16_t length, uint8_t responseOpcode, uint16_t firstHandle) {
    Transaction w;
    w.id = g_counter;
    w.kind = kind;
    w.link = link;
    w.connection = connection;
    // The MTU is taken once, at the start, so all parts of one response are measured against the
    // same limit.
    w.mtu = link != nullptr ? link->mtu : LE_ATT_DEFAULT_MTU;
    w.request.assign(pdu, pdu + length);
    w.response.push_back(responseOpcode);
    w.currentHandle = firstHandle;
    return w;
}

// The working state becomes a pending transaction; the counter moves on.
void startTransaction(Transaction& working) {
    // Moved to the heap before the timer is armed, so that the id and the timer field used below
    // are those of the lasting object and not of the caller's local.
    auto t = std::make_unique<Transaction>(std::move(working));
    // The timer carries the id and not the address. If it fires after the transaction has gone,
    // the lookup finds nothing and the call ends.
    const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof t->id), &t->id};
    const ZB_STATUS armed = ZB_Dispatch_RegisterTimedFunc(transactionTimeout, &arg, g_transactionTicks, &t->timeout);
    if (armed != ZB_OK) {
        DB_LOG(armed, "Failed to create dispatch timer for async response with result %!", unsigned(armed));
        return;
    }
    g_transactions.push_back(std::move(t));
    // Moves on only now, because the attribute function was already given the old value as this
    // transaction's id.
    ++g_counter;
}

// ---- Permissions --------------------------------------------------------------------------

struct LinkSecurity {
    bool bonded, encrypted, authenticated;
};

// Gathers bond, encryption and authentication for either transport. A connection that is neither
// LE nor classic gets all false, which LE_ATT_DB_CheckPermission turns into Insufficient
// Authentication.
LinkSecurity securityOf(ZB_HCI_CONNECTION* connection) {
    if (isLiveLe(connection))
        return {LE_SMP_IsBonded(connection), LE_SMP_IsEncrypted(connection), LE_SMP_IsAuthenticated(connection)};
    if (isLiveAcl(connection)) {
        // A stored link key is the bond; its type says whether it was
        // authenticated. The security manager knows the encryption.
        bool authenticated = false;
        const bool bonded = ZB_SECMGR_HasAuthenticatedLinkKey(connection, &authenticated);
        // A key type counts only together with a stored key, hence the combined test for
        // authenticated.
        return {bonded, ZB_SECMGR_ConnectionIsEncrypted(connection), bonded && authenticated};
    }
    DB_LOG(ZB_STATUS_NONE, "Invalid physical link at permission check");
    return {false, false, false};
}

// ---- The reading loop ---------------------------------------------------------------------

bool typedRead(uint8_t opcode) { return opcode == ATT_READ_BY_TYPE_REQ || opcode == ATT_READ_BY_GROUP_TYPE_REQ; }

// Adds one value to the response. It returns 0 when the scan may go on, ATT_RESULT_FULL when the
// response should go out as it stands, or an ATT error. Plain reads join the bare bytes; typed
// reads add entries of handle and value that share one length.
uint8_t appendValue(uint8_t opcode, Transaction* t, const LE_ATT_ATTRIBUTE* a, const uint8_t* value,
                    uint16_t length) {
    std::vector<uint8_t>& r = t->response;
    const size_t mtu = t->mtu;
    if (opcode == ATT_READ_REQ || opcode == ATT_READ_BLOB_REQ || opcode == ATT_READ_MULTIPLE_REQ) {
        // Cuts the value to what is left. With MTU 23 and only the opcode in place there are 22
        // bytes of room, so a 30-byte value gives 22 bytes and a full result. A client fetches the
        // rest with Read Blob.
        const size_t room = mtu > r.size() ? mtu - r.size() : 0;
        const size_t n = length < room ? length : room;
        if (n > 0) r.insert(r.end(), value, value + n);
        return r.size() >= mtu ? ATT_RESULT_FULL : 0;
    }
    const bool group = opcode == ATT_READ_BY_GROUP_TYPE_REQ;
    const size_t header = group ? 4 : 2;
    // Room for one value after opcode, length byte and the entry's handles: with MTU 23 that is 19
    // bytes by type and 17 by group type. The subtraction is unsigned, so the MTU must not be
    // below 6.
    size_t cap = mtu - (group ? 6 : 4);
    // The length byte covers handles and value together and cannot exceed 255, hence 253 + 2 for a
    // type entry and 251 + 4 for a group entry.
    if (cap > (group ? 251u : 253u)) cap = group ? 251 : 253;
    const size_t n = length < cap ? length : cap;
    const size_t entry = header + n;
    // Fewer than two bytes means only the opcode is there, so this entry sets the length byte that
    // later entries must match.
    const bool first = r.size() < 2;
    const size_t used = first ? 2 : r.size();
    // An entry is never split. With MTU 23 and 5-byte values each entry takes 7 bytes: 2 + 7 + 7 +
    // 7 = 23, so three fit and the third already reports full.
    if (used + entry > mtu) return ATT_RESULT_FULL;
    if (first) {
        r.resize(1);
        r.push_back(uint8_t(entry));
    } else if (r[1] != entry) {
        // The response has one length for all entries, so a value of another size ends it.
        // finishRead still sends the entries gathered before it, and the client asks again from
        // there.
        return ATT_ERR_INVALID_VALUE_LENGTH;
    }
    put16(r, a->handle);
    if (group) put16(r, a->groupEndHandle);
    if (n > 0) r.insert(r.end(), value, value + n);
    return r.size() >= mtu ? ATT_RESULT_FULL : 0;
}

void readComplete(uint32_t id, uint8_t code, const uint8_t* value, uint16_t length);

// Walks the handles from first to last and appends each matching value. A result other than 0
// stops it: full, pending or an ATT error. currentHandle then names the place where it stopped. A
// null type takes each present handle in the range.
uint8_t readAttributes(uint8_t opcode, uint16_t first, uint16_t last, const ZB_UUID* type, uint16_t offset,
                       Transaction* t) {
    // A read by handle must hit a registered attribute, while a typed read may start its range on
    // a gap.
    if (!typedRead(opcode) && !present(first)) return ATT_ERR_INVALID_HANDLE;
    if (first == 0 || first > last) return 0;
    // The counter is wider than a handle, so a range that ends at 0xFFFF finishes instead of
    // wrapping round to 0.
    for (uint32_t h = first; h <= last && h < g_map.size(); ++h) {
        // Set before the read function runs, because both the late answer and an error response
        // depend on it.
        t->currentHandle = uint16_t(h);
        if (g_map[h].state != kPresent || g_map[h].attribute == nullptr) continue;
        LE_ATT_ATTRIBUTE* a = g_map[h].attribute;
        if (type != nullptr && !ZB_UUID_IsEqual(&a->type, type)) continue;
        accessed(a, t->link);
        if (uint8_t code = LE_ATT_DB_CheckPermission(t->connection, a->permissions, true)) return code;
        if (a->read == nullptr) return ATT_ERR_READ_NOT_PERMITTED;
        uint8_t buffer[kReadBuffer];
        uint16_t length = 0;
        // The function applies the offset itself. When it returns pending, the transaction is
        // stored only after this call has returned, so for a first wait readComplete must not be
        // called from inside the function: the id would not be found and the answer would be lost.
        uint8_t code = a->read(a, offset, buffer, kReadBuffer, &length, t->id, t->link, readComplete);
        if (code != 0) return code;
        // Bounds the length reported by the read function, as the copy that follows takes that
        // many bytes from the buffer.
        if (length > kReadBuffer) length = kReadBuffer;
        code = appendValue(opcode, t, a, buffer, length);
        if (code != 0) return code;
    }
    return 0;
}

// The start handle of a range request, from bytes 1 and 2; 0 if the request is too short to have
// one.
uint16_t requestStart(const Transaction* t) { return t->request.size() >= 3 ? get16(&t->request[1]) : 0; }

// Sends the response or an error for any kind of read. It does not remove the transaction, since
// it also serves working state on the caller's stack; callers with a stored transaction remove it
// themselves.
void finishRead(Transaction* t, uint8_t code) {
    const uint8_t opcode = t->request[0];
    const bool typed = typedRead(opcode);
    // Opcode and length byte take two bytes, so anything beyond them is at least one entry.
    const bool hasEntry = typed && t->response.size() > 2;
    if (typed && code == 0 && !hasEntry) code = ATT_ERR_ATTRIBUTE_NOT_FOUND;
    // A typed read that has entries succeeds even if a later handle failed. If handles 5 and 6
    // were read and 7 needs encryption, the client gets 5 and 6, and meets the error when its next
    // request starts at 7.
    if (code == 0 || code == ATT_RESULT_FULL || hasEntry) {
        sendResponse(t->connection, t->response, opcode, t->currentHandle);
        return;
    }
    logOutcome(opcode, code);
    // Not-found names the start of the range, as no single handle is to blame. Other errors name
    // the handle where the scan stopped.
    const uint16_t handle = typed && code == ATT_ERR_ATTRIBUTE_NOT_FOUND ? requestStart(t) : t->currentHandle;
    sendError(t->connection, opcode, handle, code);
}

// Relies on the length check in handleTypedRead: a request of 7 or 21 bytes leaves a type of 2 or
// 16 bytes.
ZB_UUID typeOfRequest(const std::vector<uint8_t>& request) {
    return ZB_UUID_To128(&request[5], uint8_t(request.size() - 5), ZB_UUID_LITTLE_ENDIAN);
}

// Read Multiple from the handle at `index` of the request on.
uint8_t readMultipleFrom(Transaction* t, uint16_t index) {
    // Two bytes per handle after the opcode, so a 7-byte request names 3 handles.
    const uint16_t count = uint16_t((t->request.size() - 1) / 2);
    for (uint16_t i = index; i < count; ++i) {
        // The position is kept besides the handle because a request may name the same handle
        // twice, and the handle alone would not tell where to go on.
        t->multiIndex = i;
        const uint16_t h = get16(&t->request[1 + 2 * i]);
        // A full response also comes back as a non-zero code and ends the loop, so the remaining
        // handles are not read.
        if (uint8_t code = readAttributes(ATT_READ_MULTIPLE_REQ, h, h, nullptr, 0, t)) return code;
    }
    return 0;
}

// Runs a read request's loop; 0xF0 leaves it waiting as a transaction.
void runRead(Transaction& working, uint8_t code) {
    if (code == ATT_RESULT_PENDING) {
        startTransaction(working);
        return;
    }
    // Answered at once: the state lives on the caller's stack and was never stored, so there is
    // nothing to remove.
    finishRead(&working, code);
}

// The late answer of a read function. It adds the value, goes on with the rest of the request, and
// either waits again under the same id or sends the response and removes the transaction.
void readComplete(uint32_t id, uint8_t code, const uint8_t* value, uint16_t length) {
    Transaction* t = findTransaction(id);
    // An id that timed out or whose link has gone finds nothing here, so a very late answer is
    // dropped.
    if (t == nullptr || t->kind != Kind::Read) return;
    const uint8_t opcode = t->request[0];
    if (code != 0) {
        finishRead(t, code);
        removeTransaction(id);
        return;
    }
    // The attribute may have been removed while its value was awaited, and the map entry is needed
    // below for its handles.
    if (!present(t->currentHandle)) {
        DB_LOG(ZB_STATUS_NONE, "Attribute handle 0x%04x is no longer available for transaction ID %d",
               unsigned(t->currentHandle), int(id));
        finishRead(t, ATT_ERR_UNLIKELY);
        removeTransaction(id);
        return;
    }
    if (length > kReadBuffer) length = kReadBuffer;
    uint8_t result = appendValue(opcode, t, g_map[t->currentHandle].attribute, value, value != nullptr ? length : 0);
    // Read and Read Blob concern one handle and are finished now. The others go on only if the
    // value was added and there is still room.
    if (opcode != ATT_READ_REQ && opcode != ATT_READ_BLOB_REQ && result == 0) {
        if (typedRead(opcode)) {
            const ZB_UUID type = typeOfRequest(t->request);
            const uint16_t end = get16(&t->request[3]);
            // The comparison keeps the next handle inside the range and also keeps 0xFFFF + 1 from
            // being formed.
            result = t->currentHandle < end ? readAttributes(opcode, uint16_t(t->currentHandle + 1), end, &type, 0, t)
                                            : 0;
        } else {
            result = readMultipleFrom(t, uint16_t(t->multiIndex + 1));
        }
        if (result == ATT_RESULT_PENDING) return; // still waiting, within its first 10 s
    }
    finishRead(t, result);
    removeTransaction(t->id);
}

// ---- Find By Type Value ------------------------------------------------------------------

void findByTypeComplete(uint32_t id, uint8_t code, const uint8_t* value, uint16_t length);

// Scans from `from`; answers 0xF0 when a read waits.
uint8_t findByTypeScan(Transaction* t, uint32_t from) {
    const std::vector<uint8_t>& q = t->request;
    const uint16_t end = get16(&q[3]);
    ZB_UUID type;
    std::memset(&type, 0, sizeof type);
    // This request carries only a 16-bit type, so the UUID is built in its short form.
    type.size = 2;
    type.value.uuid16 = get16(&q[5]);
    const uint16_t valueLength = uint16_t(q.size() - 7);
    for (uint32_t h = from; h <= end && h < g_map.size(); ++h) {
        // Each pair takes 4 bytes after the opcode. With MTU 23, five pairs make 21 bytes and a
        // sixth would need 25, so the scan stops there and what it has is sent.
        if (t->mtu < t->response.size() + 4) break;
        if (g_map[h].state != kPresent || g_map[h].attribute == nullptr) continue;
        LE_ATT_ATTRIBUTE* a = g_map[h].attribute;
        if (!ZB_UUID_IsEqual(&a->type, &type)) continue;
        // Noted before the read, as findByTypeComplete judges the late value against this handle
        // and resumes behind it.
        t->currentHandle = uint16_t(h);
        // With an empty value in the request the type alone decides, and no read function is
        // called.
        if (valueLength > 0) {
            if (a->read == nullptr) continue;
            uint8_t buffer[kReadBuffer];
            uint16_t length = 0;
            const uint8_t code = a->read(a, 0, buffer, kReadBuffer, &length, t->id, t->link, findByTypeComplete);
            if (code != 0) return code;
            // Both length and bytes must agree; a longer value that merely begins with the wanted
            // bytes is passed over.
            if (length != valueLength || std::memcmp(buffer, &q[7], valueLength) != 0) continue;
        }
        put16(t->response, a->handle);
        put16(t->response, a->groupEndHandle);
    }
    return 0;
}

// Unlike finishRead, a code other than 0 sends an error even if pairs were already found, and the
// error names the start of the range.
void finishFindByType(Transaction* t, uint8_t code) {
    const uint16_t start = requestStart(t);
    if (code == 0 && t->response.size() <= 1) code = ATT_ERR_ATTRIBUTE_NOT_FOUND;
    if (code == 0) {
        sendResponse(t->connection, t->response, ATT_FIND_BY_TYPE_VALUE_REQ, start);
        return;
    }
    logOutcome(ATT_FIND_BY_TYPE_VALUE_REQ, code);
    sendError(t->connection, ATT_FIND_BY_TYPE_VALUE_REQ, start, code);
}

// The late answer for one candidate. A value that differs is no failure: the handle is left out
// and the scan goes on.
void findByTypeComplete(uint32_t id, uint8_t code, const uint8_t* value, uint16_t length) {
    Transaction* t = findTransaction(id);
    if (t == nullptr || t->kind != Kind::FindByType) return;
    if (code != 0) {
        DB_LOG(ZB_STATUS_NONE, "Failed to read value at attribute handle 0x%04x with result %d",
               unsigned(t->currentHandle), int(code));
        finishFindByType(t, code);
        removeTransaction(id);
        return;
    }
    const std::vector<uint8_t>& q = t->request;
    const uint16_t valueLength = uint16_t(q.size() - 7);
    // The handle is checked again because the attribute may have been removed meanwhile. In that
    // case it just does not count as a match.
    if (present(t->currentHandle) && value != nullptr && length == valueLength &&
        std::memcmp(value, &q[7], valueLength) == 0) {
        const LE_ATT_ATTRIBUTE* a = g_map[t->currentHandle].attribute;
        put16(t->response, a->handle);
        put16(t->response, a->groupEndHandle);
    }
    // Added in 32 bits, so after handle 0xFFFF the scan starts at 0x10000 and ends at once.
    const uint8_t result = findByTypeScan(t, uint32_t(t->currentHandle) + 1);
    if (result == ATT_RESULT_PENDING) return;
    finishFindByType(t, result);
    removeTransaction(t->id);
}

// ---- Writes -------------------------------------------------------------------------------

void writeComplete(uint32_t id, uint8_t code) {
    Transaction* t = findTransaction(id);
    if (t == nullptr || t->kind != Kind::Write) return;
    const uint8_t opcode = t->request[0];
    // A Prepare Write response repeats the handle, offset and value of the request, which is the
    // whole request without its opcode.
    if (opcode == ATT_PREPARE_WRITE_REQ && t->request.size() > 1)
        t->response.insert(t->response.end(), t->request.begin() + 1, t->request.end());
    if (code != 0) {
        DB_LOG(ZB_STATUS_NONE, "Failed to write value to attribute handle 0x%04x with result %d",
               unsigned(t->currentHandle), int(code));
        sendError(t->connection, opcode, t->currentHandle, code);
    } else {
        sendResponse(t->connection, t->response, opcode, t->currentHandle);
    }
    removeTransaction(id);
}

void transactionTimeout(ZB_DispatchArg* arg);
void executeTimeout(ZB_DispatchArg* arg);

// Handles Write Request, Write Command and Prepare Write. A command is carried out by the same
// path but gets no answer at all, neither a response nor an error, so each error branch has to ask
// for that first.
void handleWrite(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    const uint8_t opcode = pdu[0];
    const bool command = opcode == ATT_WRITE_CMD;
    const bool prepare = opcode == ATT_PREPARE_WRITE_REQ;
    const char* name = command ? "Write Command" : prepare ? "Prepare Write Request" : "Write Request";
    // Opcode and handle take 3 bytes, and a Prepare Write adds a 2-byte offset. An empty value is
    // allowed.
    if (length < (prepare ? 5 : 3)) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack %s", name);
        if (!command) sendError(connection, opcode, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t handle = get16(pdu + 1);
    if (handle == 0) {
        DB_LOG(ZB_STATUS_NONE, "Invalid handle (0x%04x) for %s", 0u, name);
        if (!command) sendError(connection, opcode, 0, ATT_ERR_INVALID_HANDLE);
        return;
    }
    const uint16_t mtu = link != nullptr ? link->mtu : LE_ATT_DEFAULT_MTU;
    const uint16_t valueOffset = prepare ? 5 : 3;
    const uint16_t valueLength = uint16_t(length - valueOffset);
    // The echo needs opcode, handle and offset besides the value, so with MTU 23 at most 18 bytes
    // can be prepared.
    if (prepare && valueLength > mtu - 5) {
        DB_LOG(ZB_STATUS_NONE, "Prepare Write sent with ValueLength=%d which is larger than allowed (ATT_MTU-5=%d)",
               int(valueLength), int(mtu - 5));
        sendError(connection, opcode, handle, ATT_ERR_INVALID_VALUE_LENGTH);
        return;
    }
    Transaction working = newWorking(Kind::Write, link, connection, pdu, length, prepare ? ATT_PREPARE_WRITE_RSP : ATT_WRITE_RSP, handle);
    uint8_t code;
    // Without an executeWrite callback the prepared parts could never be carried out, so they are
    // refused at the start.
    if (prepare && g_cb.executeWrite == nullptr) {
        DB_LOG(ZB_STATUS_NONE, "No callback provided to handle Prepare Writes!");
        code = ATT_ERR_REQUEST_NOT_SUPPORTED;
    } else if (!present(handle) || g_map[handle].attribute == nullptr) {
        code = ATT_ERR_INVALID_HANDLE;
    } else {
        LE_ATT_ATTRIBUTE* a = g_map[handle].attribute;
        accessed(a, link);
        code = LE_ATT_DB_CheckPermission(connection, a->permissions, false);
        if (code == 0) {
            if (a->write == nullptr) {
                code = ATT_ERR_WRITE_NOT_PERMITTED;
            } else {
                // The function learns by its second argument that this is only a prepared part. A
                // command passes no completion function, since nothing would be sent. The id is
                // the one already in the working state, as the counter has not moved since.
                code = a->write(a, prepare ? 1 : 0, prepare ? get16(pdu + 3) : 0, pdu + valueOffset, valueLength,
                                g_counter, link, command ? nullptr : writeComplete);
            }
        }
    }
    // Whatever the outcome, a command ends here and starts no transaction.
    if (command) return;
    if (code == 0) {
        // The echo is added only for an answer at once; for a pending write writeComplete adds it
        // from the stored request.
        if (prepare) working.response.insert(working.response.end(), pdu + 1, pdu + length);
        sendResponse(connection, working.response, opcode, handle);
    } else if (code == ATT_RESULT_PENDING) {
        startTransaction(working);
    } else {
        logOutcome(opcode, code);
        sendError(connection, opcode, handle, code);
    }
}

void processStalled();

// Ends the pending Execute Write with a response or an error, then lets the held-back requests
// run. A repeated answer, or one with an old id, does not match and is ignored.
void executeComplete(uint32_t id, uint8_t code, const LE_ATT_ATTRIBUTE* attribute) {
    if (!g_execute || g_execute->id != id) return;
    ZB_HCI_CONNECTION* connection = g_execute->connection;
    if (code != 0) {
        // The callback names the failing attribute by pointer, so its handle is searched for in
        // the map by comparing addresses. Handle 0 goes out when the pointer is null or no longer
        // registered.
        uint16_t handle = 0;
        for (size_t h = 1; attribute != nullptr && h < g_map.size(); ++h)
            if (g_map[h].state == kPresent && g_map[h].attribute == attribute) {
                handle = uint16_t(h);
                break;
            }
        DB_LOG(ZB_STATUS_NONE, "Execute write failed at attribute handle 0x%04x with result %d", unsigned(handle),
               int(code));
        sendError(connection, ATT_EXECUTE_WRITE_REQ, handle, code);
    } else {
        const uint8_t rsp = ATT_EXECUTE_WRITE_RSP;
        if (LE_ATT_SendPDU(connection, &rsp, 1, nullptr) != ZB_OK)
            sendError(connection, ATT_EXECUTE_WRITE_REQ, 0, ATT_ERR_INSUFFICIENT_RESOURCES);
    }
    if (g_execute->timeout != 0) (void)ZB_Dispatch_CancelFunc(g_execute->timeout);
    // Must be cleared before the next call, because processStalled does nothing while an Execute
    // Write is pending.
    g_execute.reset();
    processStalled();
}

void handleExecuteWrite(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    // Opcode and one flags byte, nothing else.
    if (length != 2) {
        sendError(connection, ATT_EXECUTE_WRITE_REQ, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    if (g_cb.executeWrite == nullptr) {
        DB_LOG(ZB_STATUS_NONE, "No callback provided to handle Execute Writes");
        sendError(connection, ATT_EXECUTE_WRITE_REQ, 0, ATT_ERR_REQUEST_NOT_SUPPORTED);
        return;
    }
    // Intake holds requests back while one is pending and processStalled stops at one, so the slot
    // is expected to be empty here.
    if (g_execute) failedCheck("An Execute Write is already pending");
    const uint32_t id = g_counter;
    // Pending before the slot is called, so that an answer at once finds it.
    auto pending = std::make_unique<ExecuteWrite>(ExecuteWrite{id, link, connection, 0});
    const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof pending->id), &pending->id};
    const ZB_STATUS armed = ZB_Dispatch_RegisterTimedFunc(executeTimeout, &arg, g_transactionTicks, &pending->timeout);
    if (armed != ZB_OK) {
        DB_LOG(armed, "Failed to create dispatch timer for execute write with result %!", unsigned(armed));
        return;
    }
    g_execute = std::move(pending);
    // Moved on before the callback runs: an answer at once calls processStalled, and the requests
    // run from there need ids of their own.
    ++g_counter;
    // A flags byte of 0 cancels the prepared writes and anything else carries them out. The
    // callback may already have finished the write when it returns, so g_execute must not be
    // relied on after this.
    g_cb.executeWrite(id, link, pdu[1] != 0 ? 1 : 0, executeComplete);
}

// Ends a transaction whose attribute function did not answer in time. The owner is told first, and
// then the client gets an error, or for a typed read the entries already collected.
void transactionTimeout(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr) return;
    uint32_t id = 0;
    std::memcpy(&id, arg->data, sizeof id);
    Transaction* t = findTransaction(id);
    if (t == nullptr) return;
    // This timer has fired, so the removal below must not try to cancel it.
    t->timeout = 0;
    const uint32_t current = id;
    if (g_cb.transactionTimedOut != nullptr) g_cb.transactionTimedOut(current);
    // Looked up again because the callback may have led to the transaction being finished or
    // removed.
    t = findTransaction(current);
    if (t == nullptr) return;
    switch (t->kind) {
    case Kind::Read:
        finishRead(t, ATT_RESULT_TIMEOUT);
        break;
    case Kind::FindByType:
        finishFindByType(t, ATT_RESULT_TIMEOUT);
        break;
    case Kind::Write:
        writeComplete(current, ATT_RESULT_TIMEOUT);
        // writeComplete has already removed the transaction, so the removal below is skipped.
        return;
    }
    removeTransaction(current);
}

void executeTimeout(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || !g_execute) return;
    uint32_t id = 0;
    std::memcpy(&id, arg->data, sizeof id);
    if (g_execute->id != id) return;
    // The timer has fired; zero keeps executeComplete from cancelling it.
    g_execute->timeout = 0;
    if (g_cb.transactionTimedOut != nullptr) g_cb.transactionTimedOut(id);
    // If the callback has already finished this write, the id check there makes the call do
    // nothing.
    executeComplete(id, ATT_RESULT_TIMEOUT, nullptr);
}

// ---- Request handlers ----------------------------------------------------------------------

void handleExchangeMtu(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    if (length != 3) {
        sendError(connection, ATT_EXCHANGE_MTU_REQ, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t client = get16(pdu + 1);
    // 23 is the smallest MTU that ATT allows.
    if (client <= 22) {
        DB_LOG(ZB_STATUS_NONE, "Invalid requested MTU %d", int(client));
        sendError(connection, ATT_EXCHANGE_MTU_REQ, 0, ATT_ERR_INSUFFICIENT_RESOURCES);
        return;
    }
    uint16_t local;
    // On LE an override, if set, wins over the calculated value. A classic link offers the MTU it
    // already has.
    if (isLiveLe(connection)) local = LE_ATT_GetMtuOverride() != 0 ? LE_ATT_GetMtuOverride() : LE_ATT_CalculateMtu(connection);
    else local = link != nullptr ? link->mtu : LE_ATT_DEFAULT_MTU;
    // The smaller side wins: a client asking for 247 against a local 185 gives 185.
    const uint16_t mtu = client < local ? client : local;
    if (link != nullptr && link->mtu != LE_ATT_DEFAULT_MTU && link->mtu != mtu)
        DB_NOTE("The negotiated MTU is different from a previously negotiated one: %u != %u", unsigned(mtu),
                unsigned(link->mtu));
    DB_NOTE("MTU response: desiredMTU %d, remoteMTU %d", int(local), int(client));
    const uint8_t rsp[3] = {ATT_EXCHANGE_MTU_RSP, uint8_t(mtu), uint8_t(mtu >> 8)};
    // The response goes out before the new MTU is stored, so a failed send leaves the link at its
    // old value.
    if (LE_ATT_SendPDU(connection, rsp, sizeof rsp, nullptr) != ZB_OK) {
        sendError(connection, ATT_EXCHANGE_MTU_REQ, 0, ATT_ERR_INSUFFICIENT_RESOURCES);
        return;
    }
    if (link == nullptr) return;
    link->mtu = mtu;
    // The record and the bearer each hold an MTU. The callback runs only when both have taken the
    // new one.
    if (GATT_SetBearerMtu(connection, mtu) == ZB_OK) {
        if (g_cb.mtuChanged != nullptr) g_cb.mtuChanged(link, mtu);
    } else {
        DB_LOG(ZB_STATUS_NONE, "ATT DB failed to set GATT MTU");
    }
}

// Lists handles with their types. No read function runs, so it never waits and needs no
// transaction.
void handleFindInfo(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    if (length < 5) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack Find Information Request");
        sendError(connection, ATT_FIND_INFO_REQ, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t start = get16(pdu + 1), end = get16(pdu + 3);
    if (start == 0 || start > end) {
        DB_LOG(ZB_STATUS_NONE, "Invalid handle(s) (0x%04x, 0x%04x) for Find Information Request", unsigned(start),
               unsigned(end));
        sendError(connection, ATT_FIND_INFO_REQ, start, ATT_ERR_INVALID_HANDLE);
        return;
    }
    const uint16_t mtu = link != nullptr ? link->mtu : LE_ATT_DEFAULT_MTU;
    std::vector<uint8_t> rsp = {ATT_FIND_INFO_RSP, 0};
    // 0 until the first attribute is found; after that it is the type size that the whole response
    // uses.
    uint8_t size = 0;
    for (uint32_t h = start; h <= end && h < g_map.size(); ++h) {
        if (g_map[h].state != kPresent || g_map[h].attribute == nullptr) continue;
        const LE_ATT_ATTRIBUTE* a = g_map[h].attribute;
        const uint8_t s = a->type.size == 2 ? 2 : 16;
        if (size == 0) size = s;
        // A response has one format, so a change of type size ends it, as does lack of room. With
        // MTU 23 that means five entries of 4 bytes, or one of 18. The client asks again from the
        // next handle.
        if (s != size || rsp.size() + 2 + s > mtu) break;
        put16(rsp, uint16_t(h));
        uint8_t bytes[16];
        ZB_UUID_Write(bytes, &a->type, ZB_UUID_LITTLE_ENDIAN);
        rsp.insert(rsp.end(), bytes, bytes + s);
    }
    if (size == 0) {
        sendError(connection, ATT_FIND_INFO_REQ, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return;
    }
    // Format 1 stands for 16-bit types and 2 for 128-bit ones; it is filled in last because the
    // first match decides it.
    rsp[1] = size == 2 ? 1 : 2;
    sendResponse(connection, rsp, ATT_FIND_INFO_REQ, start);
}

void handleFindByType(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    // Opcode, two handles and a 16-bit type make 7 bytes; the value behind them may be empty.
    if (length < 7) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack Find By Type Value Request");
        sendError(connection, ATT_FIND_BY_TYPE_VALUE_REQ, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t start = get16(pdu + 1), end = get16(pdu + 3);
    if (start == 0 || start > end) {
        DB_LOG(ZB_STATUS_NONE, "Invalid handle(s) (0x%04x, 0x%04x) for Find By Type Value Request", unsigned(start),
               unsigned(end));
        sendError(connection, ATT_FIND_BY_TYPE_VALUE_REQ, start, ATT_ERR_INVALID_HANDLE);
        return;
    }
    Transaction working = newWorking(Kind::FindByType, link, connection, pdu, length, ATT_FIND_BY_TYPE_VALUE_RSP, start);
    const uint8_t code = findByTypeScan(&working, start);
    if (code == ATT_RESULT_PENDING) {
        startTransaction(working);
        return;
    }
    finishFindByType(&working, code);
}

void handleTypedRead(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    const uint8_t opcode = pdu[0];
    const char* which = opcode == ATT_READ_BY_TYPE_REQ ? "Type" : "Group Type";
    // Five bytes of opcode and range plus a type of 2 or 16 bytes; no other type size exists in
    // this request.
    if (length != 7 && length != 21) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack Read By %s Request", which);
        sendError(connection, opcode, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t start = get16(pdu + 1), end = get16(pdu + 3);
    const ZB_UUID type = ZB_UUID_To128(pdu + 5, uint8_t(length - 5), ZB_UUID_LITTLE_ENDIAN);
    if (start == 0 || start > end) {
        DB_LOG(ZB_STATUS_NONE, "Invalid handle(s) (0x%04x, 0x%04x) for Read By %s Request", unsigned(start),
               unsigned(end), which);
        sendError(connection, opcode, start, ATT_ERR_INVALID_HANDLE);
        return;
    }
    // Which types form groups is decided by the callback. Without one, each Read By Group Type
    // request is refused.
    if (opcode == ATT_READ_BY_GROUP_TYPE_REQ && (g_cb.isGroupingType == nullptr || !g_cb.isGroupingType(&type))) {
        DB_LOG(ZB_STATUS_NONE, "Invalid grouping type 0x%x for Read By Group Type Request",
               unsigned(type.size == 2 ? type.value.uuid16 : 0));
        sendError(connection, opcode, start, ATT_ERR_UNSUPPORTED_GROUP_TYPE);
        return;
    }
    // In ATT a response opcode is its request's plus one: 0x08 is answered by 0x09, and 0x10 by
    // 0x11.
    Transaction working = newWorking(Kind::Read, link, connection, pdu, length, uint8_t(opcode + 1), start);
    runRead(working, readAttributes(opcode, start, end, &type, 0, &working));
}

void handleRead(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    const uint8_t opcode = pdu[0];
    const bool blob = opcode == ATT_READ_BLOB_REQ;
    if (length != (blob ? 5 : 3)) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack %s Request", blob ? "Read Blob" : "Read");
        sendError(connection, opcode, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    const uint16_t handle = get16(pdu + 1);
    const uint16_t offset = blob ? get16(pdu + 3) : 0;
    // Only offsets beyond the largest possible value are refused here. Whether one lies past the
    // end of this attribute's value is left to its read function.
    if (offset > LE_ATT_MAX_VALUE) {
        sendError(connection, opcode, handle, ATT_ERR_INVALID_OFFSET);
        return;
    }
    Transaction working = newWorking(Kind::Read, link, connection, pdu, length, uint8_t(opcode + 1), handle);
    runRead(working, readAttributes(opcode, handle, handle, nullptr, offset, &working));
}

void handleReadMultiple(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    // The request names at least two handles, which with the opcode makes 5 bytes, and whole
    // handles keep the length odd.
    if (length < 5 || length % 2 == 0) {
        DB_LOG(ZB_STATUS_NONE, "Could not unpack Read Multiple Request");
        sendError(connection, ATT_READ_MULTIPLE_REQ, 0, ATT_ERR_INVALID_PDU);
        return;
    }
    // All handles are checked before the first read function runs, so a bad one late in the list
    // gives an error without any value having been read.
    for (uint16_t at = 1; at + 1 < length; at += 2) {
        const uint16_t h = get16(pdu + at);
        if (!present(h) || g_map[h].attribute == nullptr) {
            DB_LOG(ZB_STATUS_NONE, "Handle 0x%04x is invalid!", unsigned(h));
            sendError(connection, ATT_READ_MULTIPLE_REQ, h, ATT_ERR_INVALID_HANDLE);
            return;
        }
        if (uint8_t code = LE_ATT_DB_CheckPermission(connection, g_map[h].attribute->permissions, true)) {
            DB_LOG(ZB_STATUS_NONE, "Handle 0x%04x does not have read permissions!", unsigned(h));
            sendError(connection, ATT_READ_MULTIPLE_REQ, h, code);
            return;
        }
    }
    Transaction working = newWorking(Kind::Read, link, connection, pdu, length, ATT_READ_MULTIPLE_RSP, get16(pdu + 1));
    runRead(working, readMultipleFrom(&working, 0));
}

// Sends each opcode to its handler. It is reached from intake and from the stall queue, and the
// link may be null in both cases.
void handleRequest(ZB_HCI_CONNECTION* connection, LE_ATT_DB_LINK* link, const uint8_t* pdu, uint16_t length) {
    switch (pdu[0]) {
    case ATT_EXCHANGE_MTU_REQ:
        handleExchangeMtu(connection, link, pdu, length);
        break;
    case ATT_FIND_INFO_REQ:
        handleFindInfo(connection, link, pdu, length);
        break;
    case ATT_FIND_BY_TYPE_VALUE_REQ:
        handleFindByType(connection, link, pdu, length);
        break;
    case ATT_READ_BY_TYPE_REQ:
    case ATT_READ_BY_GROUP_TYPE_REQ:
        handleTypedRead(connection, link, pdu, length);
        break;
    case ATT_READ_REQ:
    case ATT_READ_BLOB_REQ:
        handleRead(connection, link, pdu, length);
        break;
    case ATT_READ_MULTIPLE_REQ:
        handleReadMultiple(connection, link, pdu, length);
        break;
    case ATT_WRITE_REQ:
    case ATT_WRITE_CMD:
    case ATT_PREPARE_WRITE_REQ:
        handleWrite(connection, link, pdu, length);
        break;
    case ATT_EXECUTE_WRITE_REQ:
        handleExecuteWrite(connection, link, pdu, length);
        break;
    case ATT_SIGNED_WRITE_CMD:
        DB_LOG(BT_ATT_UNHANDLED_CLIENT_REQ_ERROR, "Unhandled client request 0x%x", unsigned(pdu[0]));
        break;
    default:
        break;
    }
}

// Stalled requests run in queue order until another Execute Write is pending.
void processStalled() {
    while (!g_execute && !g_stalled.empty()) {
        // Taken out of the queue before it runs, because the request may be an Execute Write
        // answered at once, which comes back into this function and would otherwise find it again.
        Stalled s = std::move(g_stalled.front());
        g_stalled.erase(g_stalled.begin());
        // The record is looked up now, as it may have been created since the request was held
        // back.
        handleRequest(s.connection, LE_ATT_DB_FindLink(s.connection), s.request.data(), uint16_t(s.request.size()));
    }
}

// No confirmation came within 30 s. ATT allows no further traffic on a bearer after such a
// time-out, so the link is disconnected.
void indicationTimeout(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr) return;
    LE_ATT_DB_LINK* link = nullptr;
    std::memcpy(&link, arg->data, sizeof link);
    // The timer carries the record's address, which may be out of date, so it is checked against
    // the list before it is used.
    if (!linkInList(link)) return;
    link->indicationTimeout = 0;
    DB_LOG(ZB_STATUS_NONE, "Timed out waiting for indication response - disconnecting!");
    ZB_STATUS status;
    if (isLiveLe(link->connection)) {
        uint8_t typed[7], identity[7];
        status = LE_GetConnectionAddress(link->connection, typed, identity);
        if (status == ZB_OK) status = LE_DisconnectAddress(typed);
    } else if (isLiveAcl(link->connection)) {
        status = BT_ATT_ClassicDisconnect(BT_ATT_AddressValue(ZB_HCI_AclConnectionAddr(link->connection)));
    } else {
        failedCheck("Indication time-out on a link that is neither LE nor classic");
        return;
    }
    if (status != ZB_OK) DB_LOG(status, "ATT disconnect failure during Indication response with status %!",
                                unsigned(status));
}

} // namespace

// ---- Database lifecycle --------------------------------------------------------------------

ZB_STATUS LE_ATT_DB_Init(void) {
    // Only the reserved slot 0 at first, so that a slot's index is its handle from the start.
    // Attributes registered earlier are dropped from the map.
    g_map.assign(1, Entry{kReserved, nullptr});
    g_initialised = true;
    g_updatesAllowed = true;
    return ZB_OK;
}

// Returns the server to its state before LE_ATT_DB_Init without answering pending requests or
// calling any callback. Timers are cancelled before their objects go. The transaction time-out set
// by LE_ATT_DB_SetTransactionTimeout is kept.
void LE_ATT_DB_Reset(void) {
    for (auto& t : g_transactions)
        if (t->timeout != 0) (void)ZB_Dispatch_CancelFunc(t->timeout);
    g_transactions.clear();
    if (g_execute && g_execute->timeout != 0) (void)ZB_Dispatch_CancelFunc(g_execute->timeout);
    g_execute.reset();
    g_stalled.clear();
    while (g_linkHead != nullptr) {
        LE_ATT_DB_LINK* l = g_linkHead;
        g_linkHead = l->next;
        if (l->indicationTimeout != 0) (void)ZB_Dispatch_CancelFunc(l->indicationTimeout);
        ZB_Free(l);
    }
    g_linkTail = nullptr;
    // Only the map goes; the attributes themselves are not freed here and stay with their owner.
    g_map.clear();
    g_cb = {};
    g_counter = 0;
    g_initialised = false;
    g_updatesAllowed = false;
}


void LE_ATT_DB_SetTransactionTimeout(uint16_t ticks) {
    // Zero brings back the default. Timers already running keep the time they were armed with.
    g_transactionTicks = ticks != 0 ? ticks : LE_ATT_DEFAULT_TRANSACTION_TICKS;
}

ZB_STATUS LE_ATT_DB_SetCallbacks(const LE_ATT_DB_CALLBACKS* callbacks) {
    // These four callbacks are required. The other ones are optional and are tested for null
    // before use.
    if (callbacks == nullptr || callbacks->isGroupingType == nullptr || callbacks->transactionTimedOut == nullptr ||
        callbacks->indicationConfirmed == nullptr || callbacks->updatesResumed == nullptr)
        return LE_ATT_DB_SET_CB_ERROR;
    // Callbacks can be set once; LE_ATT_DB_Reset has to clear them before another set is taken.
    if (g_cb.isGroupingType != nullptr || g_cb.transactionTimedOut != nullptr ||
        g_cb.indicationConfirmed != nullptr || g_cb.updatesResumed != nullptr)
        return LE_ATT_DB_SET_CB_ERROR;
    g_cb = *callbacks;
    return ZB_OK;
}

// ---- The handle map ----------------------------------------------------------------------

ZB_STATUS LE_ATT_DB_RegisterAttribute(uint16_t parent, LE_ATT_ATTRIBUTE* attribute, uint16_t extraHandles) {
    if (attribute == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // Registration still goes on; later reads of the attribute are refused with Read Not
    // Permitted.
    if (attribute->read == nullptr) failedCheck("Attribute registered without a read function");
    if (extraHandles > LE_ATT_MAX_EXTRA_HANDLES) {
        DB_LOG(LE_ATT_REG_ATRB_MAX_HANDLE_ERROR, "Number of requested handles (%d) exceeds maximum allowed (%d)",
               int(extraHandles), int(LE_ATT_MAX_EXTRA_HANDLES));
        return LE_ATT_REG_ATRB_MAX_HANDLE_ERROR;
    }
    if (!g_initialised) return LE_ATT_REG_ATRB_INVALID_HANDLE_ERROR;
    uint32_t upper = 0xFFFF;
    // An unknown parent gives an upper bound of 0, so the search is skipped and registration
    // fails.
    if (parent != 0) upper = present(parent) ? g_map[parent].attribute->groupEndHandle : 0;
    const uint32_t need = uint32_t(extraHandles) + 1;
    uint32_t found = 0;
    if (parent < upper) {
        uint32_t h = uint32_t(parent) + 1;
        while (h <= upper && h < g_map.size()) {
            const Entry& e = g_map[h];
            if (e.state == kPresent) {
                const uint32_t end = e.attribute != nullptr ? e.attribute->groupEndHandle : h;
                // Jumps over the whole group of a registered attribute, so free slots kept for its
                // members are not given to someone else.
                h = (end > h ? end : h) + 1;
                continue;
            }
            if (e.state != kFree) {
                ++h;
                continue;
            }
            uint32_t run = 0;
            while (h + run <= upper && h + run < g_map.size() && g_map[h + run].state == kFree && run < need) ++run;
            if (run == need) {
                found = h;
                break;
            }
            // The run was too short, so the search goes on right behind it.
            h += run > 0 ? run : 1;
        }
    }
    if (found == 0) {
        if (parent != 0) {
            DB_LOG(ZB_STATUS_NONE, "No room for %d attributes in group [0x%04x -> 0x%04x]", int(need),
                   unsigned(parent), unsigned(upper));
        } else if (g_map.size() + need <= 0x10000) {
            found = uint32_t(g_map.size());
            g_map.resize(g_map.size() + need, Entry{kFree, nullptr});
        } else {
            DB_LOG(ZB_STATUS_NONE, "Failed to allocate new handle map of size %d", int(g_map.size() + need));
        }
    }
    if (found == 0) {
        DB_LOG(LE_ATT_REG_ATRB_INVALID_HANDLE_ERROR,
               "Can't add attribute to parent handle 0x%04x, with 0x%04x extra handles", unsigned(parent),
               unsigned(extraHandles));
        return LE_ATT_REG_ATRB_INVALID_HANDLE_ERROR;
    }
    // Only the head slot becomes present. The extra ones stay free, and the group end set below is
    // what keeps them for registrations that name this attribute as parent.
    g_map[found] = Entry{kPresent, attribute};
    attribute->handle = uint16_t(found);
    attribute->groupEndHandle = uint16_t(found + extraHandles);
    return ZB_OK;
}

// Removes the attribute and all slots up to its group end, members included. Ask for freeing only
// if all attributes in the group came from the allocator behind ZB_Free.
void LE_ATT_DB_RemoveGroup(uint16_t head, bool freeAttributes) {
    if (!present(head) || g_map[head].attribute == nullptr) return;
    // Read before the loop, since its first step may free the head.
    const uint32_t end = g_map[head].attribute->groupEndHandle;
    for (uint32_t h = head; h <= end && h < g_map.size(); ++h) {
        if (freeAttributes && g_map[h].attribute != nullptr) ZB_Free(g_map[h].attribute);
        g_map[h] = Entry{kRemoved, nullptr};
    }
    // If the group reached the end of the map, the tail is cut off, and its handles can be given
    // out again later.
    if (end + 1 >= g_map.size()) LE_ATT_DB_TrimHandleMap();
}

// Cuts off all slots behind the last registered attribute, including free ones kept for a group.
// With 10 slots and the last attribute at 6, the map shrinks to 7, and slot 0 stays in any case.
void LE_ATT_DB_TrimHandleMap(void) {
    if (g_map.empty()) return;
    size_t last = g_map.size() - 1;
    while (last > 0 && g_map[last].state != kPresent) --last;
    if (last + 1 >= g_map.size()) return;
    g_map.resize(last + 1);
    g_map.shrink_to_fit();
    // Groups whose kept slots were cut off must end at the last remaining handle, or their range
    // would point past the map.
    for (size_t h = 1; h < g_map.size(); ++h)
        if (g_map[h].state == kPresent && g_map[h].attribute != nullptr && g_map[h].attribute->groupEndHandle > last)
            g_map[h].attribute->groupEndHandle = uint16_t(last);
}

// True when a registered attribute lies behind a free or removed slot. Unused slots at the very
// end do not count, and a map of up to 255 slots is not looked at.
bool LE_ATT_DB_IsFragmented(void) {
    if (g_map.size() <= 255) return false;
    bool gap = false;
    for (size_t h = 1; h < g_map.size(); ++h) {
        if (g_map[h].state == kFree || g_map[h].state == kRemoved) gap = true;
        else if (g_map[h].state == kPresent && gap) return true;
    }
    return false;
}

// Counts slots and not attributes, slot 0 included: a map that ends at handle 4 gives 5.
uint16_t LE_ATT_DB_GetHandleCount(void) { return uint16_t(g_map.size()); }

LE_ATT_ATTRIBUTE* LE_ATT_DB_GetAttribute(uint16_t handle) {
    return present(handle) ? g_map[handle].attribute : nullptr;
}

// ---- Link records --------------------------------------------------------------------------

LE_ATT_DB_LINK* LE_ATT_DB_CreateLink(ZB_HCI_CONNECTION* connection, uint16_t mtu) {
    auto* link = static_cast<LE_ATT_DB_LINK*>(ZB_Malloc(sizeof(LE_ATT_DB_LINK)));
    if (link == nullptr) {
        DB_LOG(ZB_STATUS_OUT_OF_MEMORY, "Failed to allocate new DB session!");
        return nullptr;
    }
    // Zeroed memory means no indication outstanding and no MTU exchange running.
    std::memset(link, 0, sizeof *link);
    link->connection = connection;
    link->mtu = mtu;
    AttList_Append(g_linkHead, g_linkTail, link);
    if (isLiveLe(connection) || isLiveAcl(connection)) (void)ZB_Sar_SetMTU(connection);
    // Runs a request that this connection sent before its record existed. There is at most one per
    // connection, hence the break.
    for (size_t i = 0; i < g_stalled.size() && !g_execute; ++i) {
        if (g_stalled[i].connection != connection) continue;
        Stalled s = std::move(g_stalled[i]);
        // Removed first, since handling it can change the queue.
        g_stalled.erase(g_stalled.begin() + long(i));
        handleRequest(connection, link, s.request.data(), uint16_t(s.request.size()));
        break;
    }
    return link;
}

LE_ATT_DB_LINK* LE_ATT_DB_FindLink(const ZB_HCI_CONNECTION* connection) {
    for (LE_ATT_DB_LINK* l = g_linkHead; l != nullptr; l = l->next)
        if (l->connection == connection) return l;
    return nullptr;
}

uint16_t LE_ATT_DB_GetLinkMtu(const LE_ATT_DB_LINK* link) {
    if (!linkInList(link)) {
        DB_LOG(ZB_STATUS_NONE, "Couldn't find active session %p!", static_cast<const void*>(link));
        // An unknown link gives 0, which callers can tell from a real MTU.
        return 0;
    }
    return link->mtu;
}

// Clears up all that refers to the link before its record is freed: transaction, indication,
// prepared writes, Execute Write and queued request. The client gets no answer to any of them.
void LE_ATT_DB_RemoveLink(ZB_HCI_CONNECTION* connection) {
    if (Transaction* t = transactionOf(connection)) removeTransaction(t->id);
    LE_ATT_DB_LINK* link = LE_ATT_DB_FindLink(connection);
    if (link == nullptr) {
        failedCheck("No ATT DB session for a link that goes");
        return;
    }
    if (link->indicationTimeout != 0) {
        (void)ZB_Dispatch_CancelFunc(link->indicationTimeout);
        link->indicationTimeout = 0;
        // An outstanding indication is reported as confirmed although no confirmation came, so its
        // sender learns that it is over.
        if (g_cb.indicationConfirmed != nullptr) g_cb.indicationConfirmed(link);
    }
    // A call with id 0, flag 0 and no completion function cancels what this link had prepared. It
    // must come while the record still exists.
    if (g_cb.executeWrite != nullptr) g_cb.executeWrite(0, link, 0, nullptr);
    // A pending Execute Write of this link can no longer be answered.
    if (g_execute && g_execute->link == link) {
        if (g_execute->timeout != 0) (void)ZB_Dispatch_CancelFunc(g_execute->timeout);
        g_execute.reset();
    }
    for (auto it = g_stalled.begin(); it != g_stalled.end();)
        it = it->connection == connection ? g_stalled.erase(it) : it + 1;
    AttList_Unlink(g_linkHead, g_linkTail, link);
    ZB_Free(link);
    // If the Execute Write dropped above was the one holding others back, their requests can run
    // now. This link's own entry has already been erased.
    processStalled();
}

// Serves both ends of an exchange: a non-zero start blocks updates on the link and ignores the
// MTU; zero stores the MTU and reports that updates may go on.
void LE_ATT_DB_EndMtuExchange(LE_ATT_DB_LINK* link, uint8_t start, uint16_t mtu) {
    if (!linkInList(link)) {
        DB_LOG(ZB_STATUS_NONE, "Couldn't find active session %p!", static_cast<const void*>(link));
        return;
    }
    if (start) {
        if (link->exchangingMtu) failedCheck("MTU exchange started twice");
        link->exchangingMtu = 1;
        return;
    }
    link->exchangingMtu = 0;
    link->mtu = mtu;
    if (g_cb.updatesResumed != nullptr) g_cb.updatesResumed(link);
}

// ---- Notifications and indications -----------------------------------------------------

ZB_STATUS LE_ATT_DB_SendUpdate(LE_ATT_DB_LINK* link, uint16_t handle, bool notification, const uint8_t* value,
                               uint16_t length) {
    // Checked before anything in the record is read, as the caller may hold a link that has gone.
    if (!linkInList(link)) {
        DB_LOG(LE_ATT_SEND_CHAR_VAL_UPDATE_ERROR, "Couldn't find active session %p!", static_cast<const void*>(link));
        return LE_ATT_SEND_CHAR_VAL_UPDATE_ERROR;
    }
    // The bearer is still busy with an earlier update; the caller should try again after the
    // updatesResumed callback.
    if (!g_updatesAllowed) return ZB_STATUS_WRITE_IN_PROGRESS;
    // The MTU is about to change, so the room for the value is not settled yet.
    if (link->exchangingMtu) return ZB_STATUS_SPEC_VIOLATION;
    if (length > 0 && value == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    std::vector<uint8_t> pdu = {notification ? ATT_HANDLE_VALUE_NTF : ATT_HANDLE_VALUE_IND};
    put16(pdu, handle);
    // Opcode and handle take 3 bytes, so MTU 23 leaves 20 for the value. A longer one is cut
    // without an error.
    const uint16_t room = link->mtu > 3 ? uint16_t(link->mtu - 3) : 0;
    const uint16_t n = length < room ? length : room;
    if (n > 0) pdu.insert(pdu.end(), value, value + n);
    // ATT allows one unconfirmed indication per link, and a running timer is the sign that there
    // is one.
    if (!notification && link->indicationTimeout != 0) {
        failedCheck("Indication while another is outstanding");
        DB_LOG(LE_ATT_SEND_CHAR_VAL_UPDATE_SESS_ERROR, "Session 0x%x already has an outstanding indication!",
               unsigned(link->connection != nullptr ? link->connection->lmHandle : 0));
        return LE_ATT_SEND_CHAR_VAL_UPDATE_SESS_ERROR;
    }
    bool idle = false;
    const ZB_STATUS status = LE_ATT_SendPDU(link->connection, pdu.data(), uint16_t(pdu.size()), &idle);
    if (status != ZB_OK) {
        DB_LOG(status, "Failed to send %s for session 0x%x with result %!", notification ? "notification" : "indication",
               unsigned(link->connection != nullptr ? link->connection->lmHandle : 0), unsigned(status));
        return status;
    }
    // If the bearer did not go idle, further updates on all links are refused until
    // LE_ATT_DB_UpdatesResumed.
    g_updatesAllowed = idle;
    if (!notification) {
        // The timer's data is the record's address itself; indicationTimeout checks it against the
        // list before using it.
        const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof link), &link};
        if (ZB_STATUS armed = ZB_Dispatch_RegisterTimedFunc(indicationTimeout, &arg, kIndicationTicks,
                                                            &link->indicationTimeout);
            armed != ZB_OK) {
            link->indicationTimeout = 0;
            DB_LOG(armed, "Failed to arm the indication timeout %!", unsigned(armed));
        }
    }
    return ZB_OK;
}

ZB_STATUS LE_ATT_DB_HandleConfirmation(ZB_HCI_CONNECTION* connection) {
    LE_ATT_DB_LINK* link = LE_ATT_DB_FindLink(connection);
    if (link == nullptr) return BT_ATT_SESSION_NOT_FOUND_ERROR;
    // No timer means that no indication is waiting, so the confirmation was not asked for.
    if (link->indicationTimeout == 0) return BT_ATT_NO_OUTSTANDING_INDICATION;
    (void)ZB_Dispatch_CancelFunc(link->indicationTimeout);
    // Cleared before the callback, so that the callback can send the next indication at once.
    link->indicationTimeout = 0;
    if (g_cb.indicationConfirmed != nullptr) g_cb.indicationConfirmed(link);
    return ZB_OK;
}

void LE_ATT_DB_UpdatesResumed(void) {
    g_updatesAllowed = true;
    // A null link tells the callback that sending may go on for all links, while
    // LE_ATT_DB_EndMtuExchange passes the one concerned.
    if (g_cb.updatesResumed != nullptr) g_cb.updatesResumed(nullptr);
}

// ---- Request intake -----------------------------------------------------------------------

void LE_ATT_DB_ProcessClientRequest(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if ((!isLiveLe(connection) && !isLiveAcl(connection)) || pdu == nullptr || length == 0) return;
    if (!g_initialised) {
        DB_NOTE("Ignoring request as ATT database is not initialized!");
        return;
    }
    const uint8_t opcode = pdu[0];
    const bool command = opcode == ATT_WRITE_CMD || opcode == ATT_SIGNED_WRITE_CMD;
    // ATT lets a client send one request at a time and wait for the answer. Commands are not bound
    // by that and pass.
    if (!command) {
        if (Transaction* t = transactionOf(connection)) {
            DB_NOTE("Ignoring request [%s] as connection 0x%x is already pending transaction %d",
                    ZB_Dbg_BytesText(pdu, length), unsigned(connection->lmHandle), int(t->id));
            return;
        }
    }
    LE_ATT_DB_LINK* link = LE_ATT_DB_FindLink(connection);
    // The request still goes on with a null link, and handlers then use the default MTU.
    if (link == nullptr) failedCheck("ATT request on a link without a DB session");
    // While an Execute Write is pending, requests from all links wait. Commands get no answer in
    // any case and are dropped instead of queued.
    if (g_execute) {
        if (command) return;
        for (const Stalled& s : g_stalled)
            if (s.connection == connection) {
                DB_NOTE("Ignoring request as connection 0x%x already has one in the stall queue",
                        unsigned(connection->lmHandle));
                return;
            }
        // Copied, as the caller's buffer is not kept until the queue runs.
        g_stalled.push_back({connection, std::vector<uint8_t>(pdu, pdu + length)});
        return;
    }
    handleRequest(connection, link, pdu, length);
}

// Returns 0 if access is allowed, otherwise the ATT error that tells the client what to do next. A
// plain, authenticated or encrypted bit for the direction opens it in principle; the last two then
// put demands on the link.
uint8_t LE_ATT_DB_CheckPermission(ZB_HCI_CONNECTION* connection, uint8_t permissions, bool read) {
    const uint8_t allow = read ? (LE_ATT_PERM_READ | LE_ATT_PERM_READ_AUTHENTICATED | LE_ATT_PERM_READ_ENCRYPTED)
                               : (LE_ATT_PERM_WRITE | LE_ATT_PERM_WRITE_AUTHENTICATED | LE_ATT_PERM_WRITE_ENCRYPTED);
    if ((permissions & allow) == 0) return read ? ATT_ERR_READ_NOT_PERMITTED : ATT_ERR_WRITE_NOT_PERMITTED;
    const uint8_t secure = read ? (LE_ATT_PERM_READ_AUTHENTICATED | LE_ATT_PERM_READ_ENCRYPTED)
                                : (LE_ATT_PERM_WRITE_AUTHENTICATED | LE_ATT_PERM_WRITE_ENCRYPTED);
    // Without a security bit for this direction the state of the link does not matter and is not
    // asked for.
    if ((permissions & secure) == 0) return 0;
    const LinkSecurity s = securityOf(connection);
    // No key and no encryption: the client has to pair first.
    if (!s.encrypted && !s.bonded) return ATT_ERR_INSUFFICIENT_AUTHENTICATION;
    if (s.encrypted) {
        const bool needsAuthentication =
            (permissions & (LE_ATT_PERM_READ_AUTHENTICATED | LE_ATT_PERM_WRITE_AUTHENTICATED)) != 0;
        return needsAuthentication && !s.authenticated ? ATT_ERR_INSUFFICIENT_AUTHENTICATION : 0;
    }
    // Bonded but not encrypted at present: the client need not pair again, only switch on
    // encryption with the key it has.
    return ATT_ERR_INSUFFICIENT_ENCRYPTION;
}
