// The GATT client: connection records and handles, the procedures over the
// bearer's requests, the bearer's link events, and the attribute layers'
// reset.
#include "bluetooth/stack/gatt/zb_gatt_client.h"

#include <cstring>
#include <new>
#include <vector>

#include "bluetooth/stack/gatt/zb_att_bearer.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

#define GATT_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_GATT, (status), __VA_ARGS__)
#define GATT_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_GATT, __VA_ARGS__)

namespace {

enum class Procedure { None, Mtu, AllServices, ServiceByUuid, Includes, Characteristics, Descriptors, Read, ReadByUuid,
                       Write, LongWrite };

struct GattConnection {
    GattConnection* prev = nullptr;
    GattConnection* next = nullptr;
    LE_ATT_BEARER* bearer = nullptr;
    uint16_t handle = 0;
    Procedure procedure = Procedure::None;
    void* completion = nullptr;
    void* context = nullptr;
    ZB_UUID filter = {};
    uint16_t start = 0, end = 0;
    uint16_t attribute = 0;
    uint16_t baseOffset = 0;
    uint16_t written = 0;
    bool cancelling = false;
    ZB_STATUS cancelCode = 0;
    std::vector<uint8_t> value; // long write: the whole value; reads: the bytes gathered
    uint16_t limit = 0;
    std::vector<GATT_SERVICE_ENTRY> services;
    std::vector<GATT_INCLUDE_ENTRY> includes;
    std::vector<GATT_CHARACTERISTIC_ENTRY> characteristics;
    std::vector<GATT_DESCRIPTOR_ENTRY> descriptors;
    std::vector<GATT_READ_BY_UUID_ENTRY> byUuid;
};

GattConnection* g_head = nullptr;
uint16_t g_counter = 0;
GATT_LE_CALLBACKS g_le = {};
bool g_leSet = false;
// GATT_Init brought the ATT layer up and it has not been reset since.
bool g_attUp = false;

void failedCheck(const char* what) {
    GATT_LOG(ZB_STATUS_NONE, "%s", what);
    ZB_SoftAssert();
}

GattConnection* byHandle(uint16_t handle) {
    for (GattConnection* g = g_head; g != nullptr; g = g->next)
        if (g->handle == handle) return g;
    return nullptr;
}

GattConnection* byBearer(const LE_ATT_BEARER* bearer) {
    for (GattConnection* g = g_head; g != nullptr; g = g->next)
        if (g->bearer == bearer) return g;
    return nullptr;
}

uint16_t nextHandle() {
    g_counter = g_counter == 0xFFFF ? 1 : uint16_t(g_counter + 1);
    return g_counter;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

ZB_UUID uuidFrom(const uint8_t* bytes, uint8_t size) { return ZB_UUID_To128(bytes, size, ZB_UUID_LITTLE_ENDIAN); }

ZB_UUID uuid16(uint16_t v) {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = v;
    return u;
}

void clearResults(GattConnection* g) {
    g->services.clear();
    g->includes.clear();
    g->characteristics.clear();
    g->descriptors.clear();
    g->byUuid.clear();
    g->value.clear();
}

// The procedure ends: its completion is cleared, then called with the
// results, then the results go.
void finish(GattConnection* g, ZB_STATUS code) {
    void* cb = g->completion;
    void* ctx = g->context;
    const Procedure p = g->procedure;
    g->completion = nullptr;
    g->procedure = Procedure::None;
    std::vector<GATT_SERVICE_ENTRY> services = std::move(g->services);
    std::vector<GATT_INCLUDE_ENTRY> includes = std::move(g->includes);
    std::vector<GATT_CHARACTERISTIC_ENTRY> characteristics = std::move(g->characteristics);
    std::vector<GATT_DESCRIPTOR_ENTRY> descriptors = std::move(g->descriptors);
    std::vector<GATT_READ_BY_UUID_ENTRY> byUuid = std::move(g->byUuid);
    std::vector<uint8_t> value = std::move(g->value);
    clearResults(g);
    if (cb == nullptr) return;
    switch (p) {
    case Procedure::AllServices:
    case Procedure::ServiceByUuid:
        reinterpret_cast<GATT_SERVICES_CB>(cb)(code, services.data(), uint16_t(services.size()), ctx);
        break;
    case Procedure::Includes:
        reinterpret_cast<GATT_INCLUDES_CB>(cb)(code, includes.data(), uint16_t(includes.size()), ctx);
        break;
    case Procedure::Characteristics:
        reinterpret_cast<GATT_CHARACTERISTICS_CB>(cb)(code, characteristics.data(),
                                                      uint16_t(characteristics.size()), ctx);
        break;
    case Procedure::Descriptors:
        reinterpret_cast<GATT_DESCRIPTORS_CB>(cb)(code, descriptors.data(), uint16_t(descriptors.size()), ctx);
        break;
    case Procedure::Read:
        reinterpret_cast<GATT_READ_CB>(cb)(code, value.data(), uint16_t(value.size()), ctx);
        break;
    case Procedure::ReadByUuid:
        reinterpret_cast<GATT_READ_BY_UUID_CB>(cb)(code, byUuid.data(), uint16_t(byUuid.size()), ctx);
        break;
    case Procedure::Write:
    case Procedure::LongWrite:
        reinterpret_cast<GATT_WRITE_CB>(cb)(code, ctx);
        break;
    case Procedure::Mtu:
    case Procedure::None:
        break;
    }
}

// A discovery's error: Attribute Not Found ends it well, any other code
// ends it with that code; both with the results so far.
void endDiscovery(GattConnection* g, uint8_t code, const char* line) {
    if (code == ATT_ERR_ATTRIBUTE_NOT_FOUND) {
        finish(g, ZB_OK);
        return;
    }
    GATT_LOG(ZB_STATUS_NONE, line, int(code));
    finish(g, code);
}

// The next request of a discovery from `next`, or its end.
void continueOrFinish(GattConnection* g, ZB_STATUS sent) {
    if (sent != ZB_OK) finish(g, sent);
}

// ---- Discovery continuations -------------------------------------------------------------

const ZB_UUID kPrimary = uuid16(0x2800);
const ZB_UUID kInclude = uuid16(0x2802);
const ZB_UUID kCharacteristic = uuid16(0x2803);

void servicesResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_GROUP_VALUE* e, uint16_t count,
                      uint8_t length, void*);
void serviceByUuidResponse(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* pairs, uint16_t count, void*);
void includesResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                      uint8_t length, void*);
void characteristicsResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                             uint8_t length, void*);
void descriptorsResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_UUID* e, uint16_t count, void*);
void readResponse(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* value, uint16_t length, void*);
void byUuidResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                    uint8_t length, void*);
void prepareResponse(LE_ATT_BEARER* bearer, uint8_t code, uint16_t handle, uint16_t offset, const uint8_t* value,
                     uint16_t length, void*);

ZB_STATUS sendServiceByUuid(GattConnection* g, uint16_t from) {
    uint8_t value[16];
    ZB_UUID_Write(value, &g->filter, ZB_UUID_LITTLE_ENDIAN);
    return LE_ATT_SendFindByTypeValueReq(g->bearer, serviceByUuidResponse, from, 0xFFFF, 0x2800, value,
                                         g->filter.size, nullptr);
}

void servicesResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_GROUP_VALUE* e, uint16_t count,
                      uint8_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::AllServices) return;
    if (code != 0) return endDiscovery(g, code, "Received error response for services discovery: %d");
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        GATT_SERVICE_ENTRY s{e[i].handle, e[i].endHandle, {}};
        if (length == 20) s.uuid = uuidFrom(e[i].value, 16);
        else if (length == 6) s.uuid = uuidFrom(e[i].value, 2);
        g->services.push_back(s);
        if (e[i].endHandle > highest) highest = e[i].endHandle;
    }
    if (highest == 0 || highest == 0xFFFF) return finish(g, ZB_OK);
    continueOrFinish(g, LE_ATT_SendReadByGroupTypeReq(bearer, servicesResponse, ATT_READ_BY_GROUP_TYPE_REQ,
                                                      uint16_t(highest + 1), 0xFFFF, &kPrimary, nullptr));
}

void serviceByUuidResponse(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* pairs, uint16_t count, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::ServiceByUuid) return;
    if (code != 0) return endDiscovery(g, code, "Received error response for services matching UUID discovery: %d");
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t found = get16(pairs + 4 * i), groupEnd = get16(pairs + 4 * i + 2);
        g->services.push_back({found, groupEnd, g->filter});
        if (groupEnd > highest) highest = groupEnd;
    }
    if (highest == 0 || highest == 0xFFFF) return finish(g, ZB_OK);
    continueOrFinish(g, sendServiceByUuid(g, uint16_t(highest + 1)));
}

void includesResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                      uint8_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Includes) return;
    if (code != 0) return endDiscovery(g, code, "Received error response for included services discovery: %d");
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        GATT_INCLUDE_ENTRY inc{e[i].handle, 0, 0, {}};
        if (length >= 6) {
            inc.startHandle = get16(e[i].value);
            inc.endHandle = get16(e[i].value + 2);
        }
        if (length == 22) inc.uuid = uuidFrom(e[i].value + 4, 16);
        else if (length == 8) inc.uuid = uuidFrom(e[i].value + 4, 2);
        g->includes.push_back(inc);
        if (e[i].handle > highest) highest = e[i].handle;
    }
    if (highest == 0 || highest >= g->end) return finish(g, ZB_OK);
    continueOrFinish(g, LE_ATT_SendReadByTypeReq(bearer, includesResponse, ATT_READ_BY_TYPE_REQ,
                                                 uint16_t(highest + 1), g->end, &kInclude, nullptr));
}

void characteristicsResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                             uint8_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Characteristics) return;
    if (code != 0) return endDiscovery(g, code, "Received error response for characteristics discovery: %d");
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (length < 5) continue;
        GATT_CHARACTERISTIC_ENTRY c{e[i].handle, e[i].value[0], get16(e[i].value + 1), {}};
        if (length == 21) c.uuid = uuidFrom(e[i].value + 3, 16);
        else if (length == 7) c.uuid = uuidFrom(e[i].value + 3, 2);
        if (c.valueHandle > highest) highest = c.valueHandle;
        if (g->filter.size != 0 && !ZB_UUID_IsEqual(&g->filter, &c.uuid)) continue;
        g->characteristics.push_back(c);
    }
    if (highest == 0 || g->end == 0 || highest >= g->end - 1) return finish(g, ZB_OK);
    continueOrFinish(g, LE_ATT_SendReadByTypeReq(bearer, characteristicsResponse, ATT_READ_BY_TYPE_REQ,
                                                 uint16_t(highest + 1), g->end, &kCharacteristic, nullptr));
}

void descriptorsResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_UUID* e, uint16_t count, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Descriptors) return;
    if (code != 0) return endDiscovery(g, code, "Received error response for descriptors discovery: %u");
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        g->descriptors.push_back({e[i].handle, e[i].uuid, nullptr, 0});
        if (e[i].handle > highest) highest = e[i].handle;
    }
    if (highest == 0 || highest >= g->end) return finish(g, ZB_OK);
    continueOrFinish(g, LE_ATT_SendFindInfoReq(bearer, descriptorsResponse, uint16_t(highest + 1), g->end, nullptr));
}

// ---- Reads -------------------------------------------------------------------------------

void readResponse(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* value, uint16_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Read) return;
    if (code != 0) {
        GATT_LOG(ZB_STATUS_NONE, "Received error response for characteristic read: %u", unsigned(code));
        return finish(g, code);
    }
    if (length > 0) g->value.insert(g->value.end(), value, value + length);
    const uint32_t total = uint32_t(g->value.size());
    const uint16_t mtu = LE_ATT_GetMtu(bearer);
    if (total > 0 && g->baseOffset + total <= 511 && mtu > 0 && length >= mtu - 1) {
        const ZB_STATUS sent = LE_ATT_SendReadBlobReq(bearer, readResponse, g->attribute,
                                                      uint16_t(g->baseOffset + total), nullptr);
        if (sent == ZB_OK) return;
        return finish(g, sent);
    }
    finish(g, ZB_OK);
}

void byUuidResponse(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count,
                    uint8_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::ReadByUuid) return;
    if (code == ATT_ERR_ATTRIBUTE_NOT_FOUND) return finish(g, code);
    if (code != 0) {
        GATT_LOG(ZB_STATUS_NONE, "Received error response for read value %d", int(code));
        g->byUuid.clear();
        return finish(g, code);
    }
    uint16_t last = 0;
    for (uint16_t i = 0; i < count; ++i) {
        GATT_READ_BY_UUID_ENTRY r{};
        r.handle = e[i].handle;
        r.length = uint16_t(length > 2 ? length - 2 : 0);
        if (r.length > GATT_MAX_READ_BY_UUID_VALUE) r.length = GATT_MAX_READ_BY_UUID_VALUE;
        if (r.length > 0) std::memcpy(r.value, e[i].value, r.length);
        g->byUuid.push_back(r);
        last = e[i].handle;
    }
    if (count == 0 || last == 0xFFFF || g->byUuid.size() >= g->limit || last >= g->end) return finish(g, ZB_OK);
    if (LE_ATT_SendReadByTypeReq(bearer, byUuidResponse, ATT_READ_BY_TYPE_REQ, uint16_t(last + 1), g->end, &g->filter,
                                 nullptr) != ZB_OK) {
        GATT_LOG(ZB_STATUS_NONE, "Failed to send read characteristics value request for bearer 0x%x",
                 unsigned(bearer->connection != nullptr ? bearer->connection->lmHandle : 0));
        finish(g, ZB_OK);
    }
}

// ---- Writes ------------------------------------------------------------------------------

void writeResponse(LE_ATT_BEARER* bearer, uint8_t code, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Write) return;
    if (code != 0) GATT_LOG(ZB_STATUS_NONE, "Received error response for write value %d", int(code));
    finish(g, code);
}

void executeResponse(LE_ATT_BEARER* bearer, uint8_t code, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::LongWrite) return;
    finish(g, g->cancelling ? ZB_STATUS(LE_GATT_EXE_LONGCHARVALUE_RSP_ERROR) : ZB_STATUS(code));
}

// The prepared writes are cancelled; the cancel's answer ends the procedure with 4048.
void cancelLongWrite(GattConnection* g, ZB_STATUS ifNotSent) {
    g->cancelling = true;
    const ZB_STATUS sent = LE_ATT_SendExecuteWriteReq(g->bearer, executeResponse, 0, nullptr);
    if (sent == ZB_OK) return;
    GATT_LOG(sent, "Failed to execute write request %!", unsigned(sent));
    finish(g, ifNotSent != 0 ? ifNotSent : sent);
}

ZB_STATUS sendPrepare(GattConnection* g) {
    const uint16_t mtu = LE_ATT_GetMtu(g->bearer);
    const uint16_t room = mtu > 5 ? uint16_t(mtu - 5) : 0;
    const uint16_t left = uint16_t(g->value.size() - g->written);
    const uint16_t n = left < room ? left : room;
    return LE_ATT_SendPrepareWriteReq(g->bearer, prepareResponse, g->attribute, uint16_t(g->baseOffset + g->written),
                                      g->value.data() + g->written, n, nullptr);
}

void prepareResponse(LE_ATT_BEARER* bearer, uint8_t code, uint16_t handle, uint16_t, const uint8_t* value,
                     uint16_t length, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::LongWrite) return;
    if (code != 0) {
        GATT_LOG(ZB_STATUS_NONE, "Received error response %d for write long value - canceling execution", int(code));
        return cancelLongWrite(g, code);
    }
    if (handle != g->attribute) {
        GATT_LOG(ZB_STATUS_NONE, "Invalid handle, got 0x%x, expecting 0x%x", unsigned(handle), unsigned(g->attribute));
        return finish(g, LE_GATT_WRITE_LONGCHARVALUE_RSP_ERROR);
    }
    if (size_t(g->written) + length > g->value.size() ||
        (length > 0 && std::memcmp(value, g->value.data() + g->written, length) != 0)) {
        GATT_LOG(ZB_STATUS_NONE, "Data doesn't match.");
        return cancelLongWrite(g, 0);
    }
    g->written = uint16_t(g->written + length);
    ZB_STATUS sent;
    if (g->written == g->value.size()) {
        sent = LE_ATT_SendExecuteWriteReq(bearer, executeResponse, 1, nullptr);
        if (sent != ZB_OK) GATT_LOG(sent, "Failed to execute write request %!", unsigned(sent));
    } else {
        sent = sendPrepare(g);
        if (sent != ZB_OK) GATT_LOG(sent, "Failed to prepare write request %!", unsigned(sent));
    }
    if (sent != ZB_OK) finish(g, sent);
}

void mtuResponse(LE_ATT_BEARER* bearer, uint8_t code, uint16_t mtu, void*) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr || g->procedure != Procedure::Mtu) return;
    void* cb = g->completion;
    void* ctx = g->context;
    g->completion = nullptr;
    g->procedure = Procedure::None;
    if (code == 0) LE_ATT_SetMtu(bearer, mtu);
    if (cb != nullptr) reinterpret_cast<GATT_MTU_CB>(cb)(code, mtu, ctx);
}

// The checks every procedure shares; the record when it may start.
ZB_STATUS begin(uint16_t handle, const void* completion, bool completionRequired, GattConnection** out) {
    GattConnection* g = byHandle(handle);
    if (g == nullptr) {
        GATT_LOG(ZB_STATUS_INVALID_PARAMETERS, "Could not find session with handle %x", unsigned(handle));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (completionRequired && completion == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (g->completion != nullptr) return ZB_BUSY_FAIL;
    clearResults(g);
    g->filter = {};
    g->cancelling = false;
    g->written = 0;
    *out = g;
    return ZB_OK;
}

// The first request went: the record keeps the completion.
ZB_STATUS started(GattConnection* g, ZB_STATUS sent, Procedure p, const void* completion, void* context) {
    if (sent != ZB_OK) {
        g->value.clear();
        return sent;
    }
    g->procedure = p;
    g->completion = const_cast<void*>(completion);
    g->context = context;
    return ZB_OK;
}

void unlink(GattConnection* g) {
    if (g->prev != nullptr) g->prev->next = g->next;
    else g_head = g->next;
    if (g->next != nullptr) g->next->prev = g->prev;
}

} // namespace

// ---- Bearer events -----------------------------------------------------------------------

uint16_t GATT_CreateConnection(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer) {
    LE_ATT_BEARER* existing = LE_ATT_FindBearerByConnection(connection);
    if (existing != nullptr)
        if (GattConnection* g = byBearer(existing)) return g->handle;
    auto* g = new (std::nothrow) GattConnection;
    if (g == nullptr) {
        GATT_LOG(ZB_STATUS_OUT_OF_MEMORY, "Failed to allocate a session.");
        return 0;
    }
    g->bearer = bearer;
    g->handle = nextHandle();
    g->next = g_head;
    if (g_head != nullptr) g_head->prev = g;
    g_head = g;
    return g->handle;
}

void GATT_BearerRemoved(LE_ATT_BEARER* bearer) {
    GattConnection* g = byBearer(bearer);
    if (g == nullptr) return;
    unlink(g);
    delete g;
}

namespace {

void connectComplete(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer, ZB_STATUS status) {
    GATT_NOTE("_GATT_LE_ConnectCompleteCB notification from lmHandle 0x%x with status %!",
              unsigned(connection != nullptr ? connection->lmHandle : 0), unsigned(status));
    const uint16_t handle = GATT_CreateConnection(connection, bearer);
    if (handle == 0) {
        GATT_LOG(ZB_STATUS_NONE, "Failed to create LE GATT session ");
        return;
    }
    if (g_le.gattConnected != nullptr)
        g_le.gattConnected(connection, handle, LE_ATT_GetDbLink(bearer),
                           connection != nullptr && ZB_HCI_IsLeConnection(connection) ? 2 : 1, status);
}

void disconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (connection == nullptr) {
        GATT_LOG(reason, "_GATT_LE_DisconnectedCB handle is not valid with reason %!", unsigned(reason));
        return;
    }
    GATT_NOTE("_GATT_LE_DisconnectedCB on handle %p with reason %!", static_cast<void*>(connection),
              unsigned(reason));
    if (g_le.gattDisconnected != nullptr) g_le.gattDisconnected(connection, reason);
}

void linkReady(ZB_HCI_CONNECTION* connection, uint8_t initiator, uint16_t mtu, ZB_STATUS status) {
    GATT_NOTE("_GATT_LE_LinkReadyCB notification from lmHandle 0x%x with status %!",
              unsigned(connection != nullptr ? connection->lmHandle : 0), unsigned(status));
    if (status != ZB_OK) {
        GATT_LOG(status, "GATT ready notification from lmHandle 0x%x (%x) with error %!",
                 unsigned(connection != nullptr ? connection->lmHandle : 0),
                 unsigned(connection != nullptr ? connection->stackId : 0), unsigned(status));
        return;
    }
    if (g_le.gattReady != nullptr) g_le.gattReady(connection, initiator, mtu, ZB_OK);
}

const LE_ATT_CALLBACKS kBearerCallbacks = {connectComplete, disconnected, linkReady, GATT_BearerRemoved};

} // namespace

// ---- Set-up ------------------------------------------------------------------------------

ZB_STATUS GATT_Init(void) {
    g_attUp = false;
    const ZB_STATUS status = LE_ATT_Init();
    if (status != ZB_OK) {
        GATT_LOG(status, "ATT initialization failed with status %!", unsigned(status));
        return status;
    }
    const ZB_STATUS registered = LE_ATT_RegisterCallbacks(&kBearerCallbacks);
    g_attUp = registered == ZB_OK;
    return registered;
}

ZB_STATUS GATT_ClientInit(void) { return g_attUp ? ZB_OK : ZB_STATUS_NOT_INITIALIZED; }

void GATT_ClientTerminate(void) { LE_ATT_UnregisterFlowCallback(); }

ZB_STATUS GATT_RegisterLeCallbacks(const GATT_LE_CALLBACKS* callbacks) {
    if (callbacks == nullptr || g_leSet) failedCheck("GATT_RegisterLeCallbacks");
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g_le = *callbacks;
    g_leSet = true;
    return ZB_OK;
}

void GATT_UnregisterLeCallbacks(void) {
    g_le = {};
    g_leSet = false;
}

ZB_STATUS GATT_GetConnectionMtu(uint16_t handle, uint16_t* mtu) {
    GattConnection* g = byHandle(handle);
    if (g == nullptr || mtu == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *mtu = LE_ATT_GetMtu(g->bearer);
    return *mtu == 0 ? ZB_STATUS(LE_GATT_SESSION_MTU_ERROR) : ZB_STATUS(ZB_OK);
}

ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu) {
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr || byBearer(bearer) == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    LE_ATT_SetMtu(bearer, mtu);
    return ZB_OK;
}

uint16_t GATT_GetHandle(const ZB_HCI_CONNECTION* connection) {
    GattConnection* g = byBearer(LE_ATT_FindBearerByConnection(connection));
    return g != nullptr ? g->handle : 0;
}

// ---- Procedures --------------------------------------------------------------------------

ZB_STATUS GATT_ExchangeMtu(uint16_t handle, GATT_MTU_CB completion, uint16_t mtu, void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    return started(g, LE_ATT_SendExchangeMtuReq(g->bearer, mtuResponse, mtu, nullptr), Procedure::Mtu,
                   reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS GATT_DiscoverAllPrimaryServices(uint16_t handle, GATT_SERVICES_CB completion, void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    return started(g,
                   LE_ATT_SendReadByGroupTypeReq(g->bearer, servicesResponse, ATT_READ_BY_GROUP_TYPE_REQ, 1, 0xFFFF,
                                                 &kPrimary, nullptr),
                   Procedure::AllServices, reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS GATT_DiscoverPrimaryServiceByUuid(uint16_t handle, GATT_SERVICES_CB completion, const ZB_UUID* uuid,
                                            void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    if (uuid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g->filter = *uuid;
    return started(g, sendServiceByUuid(g, 1), Procedure::ServiceByUuid, reinterpret_cast<const void*>(completion),
                   context);
}

ZB_STATUS GATT_FindIncludedServices(uint16_t handle, GATT_INCLUDES_CB completion, uint16_t start, uint16_t end,
                                    void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    g->start = start;
    g->end = end;
    return started(g, LE_ATT_SendReadByTypeReq(g->bearer, includesResponse, ATT_READ_BY_TYPE_REQ, start, end,
                                               &kInclude, nullptr),
                   Procedure::Includes, reinterpret_cast<const void*>(completion), context);
}

namespace {
ZB_STATUS discoverCharacteristics(uint16_t handle, GATT_CHARACTERISTICS_CB completion, const ZB_UUID* filter,
                                  uint16_t start, uint16_t end, void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    if (filter != nullptr) g->filter = *filter;
    g->start = start;
    g->end = end;
    return started(g, LE_ATT_SendReadByTypeReq(g->bearer, characteristicsResponse, ATT_READ_BY_TYPE_REQ, start, end,
                                               &kCharacteristic, nullptr),
                   Procedure::Characteristics, reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS readValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute, bool blob, uint16_t offset,
                    void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    g->attribute = attribute;
    g->baseOffset = offset;
    const ZB_STATUS sent = blob ? LE_ATT_SendReadBlobReq(g->bearer, readResponse, attribute, offset, nullptr)
                                : LE_ATT_SendReadReq(g->bearer, readResponse, attribute, nullptr);
    return started(g, sent, Procedure::Read, reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS writeValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute, const uint8_t* value,
                     uint16_t length, void* context, bool descriptor) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), descriptor, &g)) return s;
    const uint8_t opcode = completion != nullptr ? ATT_WRITE_REQ : ATT_WRITE_CMD;
    const ZB_STATUS sent = LE_ATT_SendWriteReq(g->bearer, completion != nullptr ? writeResponse : nullptr, opcode,
                                               attribute, value, length, nullptr);
    if (sent != ZB_OK) {
        if (descriptor)
            GATT_LOG(sent, "Failed to write characteristic descriptor %: %!", g->bearer->address, unsigned(sent));
        else GATT_LOG(sent, "Failed to write request for bearer 0x%x %!",
                      unsigned(g->bearer->connection != nullptr ? g->bearer->connection->lmHandle : 0),
                      unsigned(sent));
        return sent;
    }
    if (completion == nullptr) return ZB_OK; // a command: nothing answers
    return started(g, sent, Procedure::Write, reinterpret_cast<const void*>(completion), context);
}
} // namespace

ZB_STATUS GATT_DiscoverAllCharacteristics(uint16_t handle, GATT_CHARACTERISTICS_CB completion, uint16_t start,
                                          uint16_t end, void* context) {
    return discoverCharacteristics(handle, completion, nullptr, start, end, context);
}

ZB_STATUS GATT_DiscoverCharacteristicsByUuid(uint16_t handle, GATT_CHARACTERISTICS_CB completion,
                                             const ZB_UUID* uuid, uint16_t start, uint16_t end, void* context) {
    if (uuid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return discoverCharacteristics(handle, completion, uuid, start, end, context);
}

ZB_STATUS GATT_DiscoverAllDescriptors(uint16_t handle, GATT_DESCRIPTORS_CB completion, uint16_t start, uint16_t end,
                                      void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    g->start = start;
    g->end = end;
    return started(g, LE_ATT_SendFindInfoReq(g->bearer, descriptorsResponse, start, end, nullptr),
                   Procedure::Descriptors, reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS GATT_ReadCharacteristicValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute, void* context) {
    return readValue(handle, completion, attribute, false, 0, context);
}

ZB_STATUS GATT_ReadDescriptorValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute, void* context) {
    return readValue(handle, completion, attribute, false, 0, context);
}

ZB_STATUS GATT_ReadLongCharacteristicValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute,
                                           uint16_t offset, void* context) {
    return readValue(handle, completion, attribute, true, offset, context);
}

ZB_STATUS GATT_ReadUsingCharacteristicUuid(uint16_t handle, GATT_READ_BY_UUID_CB completion, const ZB_UUID* uuid,
                                           uint16_t start, uint16_t end, uint16_t limit, void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    if (uuid == nullptr || start == 0 || start > end) return ZB_STATUS_INVALID_PARAMETERS;
    g->filter = *uuid;
    g->start = start;
    g->end = end;
    g->limit = limit;
    return started(g, LE_ATT_SendReadByTypeReq(g->bearer, byUuidResponse, ATT_READ_BY_TYPE_REQ, start, end, uuid,
                                               nullptr),
                   Procedure::ReadByUuid, reinterpret_cast<const void*>(completion), context);
}

ZB_STATUS GATT_WriteCharacteristicValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                        const uint8_t* value, uint16_t length, void* context) {
    return writeValue(handle, completion, attribute, value, length, context, false);
}

ZB_STATUS GATT_WriteDescriptorValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                    const uint8_t* value, uint16_t length, void* context) {
    return writeValue(handle, completion, attribute, value, length, context, true);
}

ZB_STATUS GATT_WriteLongCharacteristicValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                            uint16_t offset, const uint8_t* value, uint16_t length, void* context) {
    GattConnection* g = nullptr;
    if (ZB_STATUS s = begin(handle, reinterpret_cast<const void*>(completion), true, &g)) return s;
    if (length > 0 && value == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g->attribute = attribute;
    g->baseOffset = offset;
    g->value.assign(value, value + length);
    const ZB_STATUS sent = sendPrepare(g);
    if (sent != ZB_OK)
        GATT_LOG(sent, "Failed to write request for bearer 0x%x %!",
                 unsigned(g->bearer->connection != nullptr ? g->bearer->connection->lmHandle : 0), unsigned(sent));
    return started(g, sent, Procedure::LongWrite, reinterpret_cast<const void*>(completion), context);
}

// ---- The attribute layers' reset -------------------------------------------------------

void GATT_ResetAttributeLayers(void) {
    g_attUp = false;
    LE_ATT_UnregisterCallbacks();
    LE_ATT_Terminate();
    while (g_head != nullptr) {
        GattConnection* g = g_head;
        g_head = g->next;
        delete g;
    }
}

void GATT_InstallHooks(void) { LE_GAP_SetAttributeLayersReset(GATT_ResetAttributeLayers); }

namespace {
const ZB_StartupHook kHooks(GATT_InstallHooks);
} // namespace
