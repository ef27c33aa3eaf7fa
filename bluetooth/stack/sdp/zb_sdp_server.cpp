// The SDP server. Each request is answered from the database alone: a
// continuation carries its position back from the peer, so the server keeps
// nothing between requests but a response L2CAP could not take yet.
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_SDP_2;
constexpr uint16_t kMaxPatternUuids = 12;

struct Connection {
    uint16_t cid;
    uint8_t inUse;
    uint16_t offeredMtu;
    uint16_t maxResponse;
    uint16_t queuedLength;
    uint8_t* queuedResponse;
    uint8_t* writing; // the response L2CAP holds
};

Connection* gConnections = nullptr;
uint8_t gConnectionCount = 0;
ZB_SDP_CONNECTION_FILTER gFilter = nullptr;

const ZB_SdpServerConfig* config() {
    return static_cast<const ZB_SdpServerConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_SDP_SERVER));
}

[[maybe_unused]] uint16_t maxReceiveMtu() {
    auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    return common != nullptr ? common->maxMtu : 2048;
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A request's parameters, read without ever passing their end.
struct Reader {
    const uint8_t* p;
    uint16_t n;
    uint16_t pos;

    uint16_t left() const { return static_cast<uint16_t>(n - pos); }
    bool u16(uint32_t* v) {
        if (left() < 2) return false;
        *v = (uint32_t(p[pos]) << 8) | p[pos + 1];
        pos = static_cast<uint16_t>(pos + 2);
        return true;
    }
    bool u32(uint32_t* v) {
        if (left() < 4) return false;
        *v = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
        pos = static_cast<uint16_t>(pos + 4);
        return true;
    }
    // One data element; the caller frees it.
    ZB_STATUS element(ZB_DataElement* e) {
        *e = ZB_DataElement{};
        if (left() == 0) return ZB_SDP_INVALID_PDU_SIZE;
        ZB_ByteStream bs{};
        ByteStream_Init(bs, const_cast<uint8_t*>(p + pos), left());
        ByteStream_Open(bs, BYTESTREAM_READ);
        ZB_STATUS status = ZB_DataElement_Unmarshal(&bs, e);
        if (status == ZB_OK) pos = static_cast<uint16_t>(pos + ByteStream_GetPos(bs));
        return status;
    }
    // ContinuationState at the end of the request: *value 0 without one.
    ZB_STATUS continuation(uint32_t* value, bool* present) {
        *value = 0;
        *present = false;
        if (left() < 1) return ZB_SDP_INVALID_PDU_SIZE;
        uint8_t length = p[pos++];
        if (length == 0) return left() == 0 ? ZB_OK : ZB_SDP_INVALID_PDU_SIZE;
        if (left() != 2) return ZB_SDP_INVALID_PDU_SIZE;
        u16(value);
        *present = true;
        return *value == 0 ? ZB_SDP_INVALID_CONTINUATION_STATE : ZB_OK;
    }
};

// A freed-on-scope-exit decoded element.
struct Decoded {
    ZB_DataElement e{};
    ~Decoded() { ZB_DataElement_Free(&e); }
};

bool isSeq(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_SEQ && e.size > 0 && e.value.elements; }

ZB_STATUS readPattern(Reader& r, Decoded& pattern, bool logBad) {
    ZB_STATUS status = r.element(&pattern.e);
    if (status == ZB_SDP_CORRUPT_DATA_ELEMENT || status == ZB_STATUS_OUT_OF_MEMORY) return status;
    bool ok = status == ZB_OK && isSeq(pattern.e) && pattern.e.size <= kMaxPatternUuids;
    for (uint16_t i = 0; ok && i < pattern.e.size; ++i) ok = pattern.e.value.elements[i].type == ZB_DATAELEM_UUID;
    if (!ok) {
        if (logBad) ZB_LOG(ZB_LOG_ERROR, kLog, ZB_SDP_INVALID_REQUEST_SYNTAX, "SDPServer: ServiceSearchRequest bad UUID list");
        return status == ZB_SDP_INVALID_PDU_SIZE ? status : ZB_SDP_INVALID_REQUEST_SYNTAX;
    }
    return ZB_OK;
}

ZB_STATUS readIdList(Reader& r, Decoded& ids) {
    ZB_STATUS status = r.element(&ids.e);
    if (status == ZB_SDP_CORRUPT_DATA_ELEMENT || status == ZB_STATUS_OUT_OF_MEMORY) return status;
    if (status != ZB_OK) return status;
    bool ok = isSeq(ids.e);
    for (uint16_t i = 0; ok && i < ids.e.size; ++i) {
        const ZB_DataElement& id = ids.e.value.elements[i];
        ok = id.type == ZB_DATAELEM_UINT && (id.size == 2 || id.size == 4);
    }
    return ok ? ZB_OK : ZB_SDP_INVALID_REQUEST_SYNTAX;
}

uint8_t* newPdu(uint16_t size) {
    auto* pdu = static_cast<uint8_t*>(ZB_Malloc(size));
    if (pdu == nullptr) ZB_LOG(ZB_LOG_ERROR, kLog, ZB_SDP_INSUFFICIENT_RESOURCES, "CreateResponsePDU, ZB_Malloc (%d) failed", size);
    return pdu;
}

void header(uint8_t* pdu, uint8_t id, uint16_t tid, uint16_t paramLength) {
    pdu[0] = id;
    put16(pdu + 1, tid);
    put16(pdu + 3, paramLength);
}

// ---- ServiceSearch --------------------------------------------------------------------

ZB_STATUS serviceSearch(Reader& r, uint16_t tid, uint16_t maxResponse, uint8_t** out, uint16_t* outLength) {
    Decoded pattern;
    ZB_STATUS status = readPattern(r, pattern, true);
    if (status != ZB_OK) return status;
    uint32_t maxCount = 0;
    if (!r.u16(&maxCount)) return ZB_SDP_INVALID_PDU_SIZE;
    if (maxCount == 0) return ZB_SDP_INVALID_REQUEST_SYNTAX;
    uint32_t after = 0;
    bool present = false;
    status = r.continuation(&after, &present);
    if (status != ZB_OK) return status;

    uint32_t perResponse = maxResponse > 12 ? (maxResponse - 12u) / 4u : 0;
    if (perResponse > maxCount) perResponse = maxCount;
    uint16_t size = static_cast<uint16_t>(5 + 4 + 4 * perResponse + 3);
    uint8_t* pdu = newPdu(size);
    if (pdu == nullptr) return ZB_SDP_INSUFFICIENT_RESOURCES;

    uint16_t position = 0, lastWritten = 0;
    uint32_t total = 0, written = 0, handle = 0;
    bool lastMatchWritten = true;
    while (total < maxCount && ZB_SDPDB_ServiceSearch(pattern.e.value.elements, pattern.e.size, &position, &handle) == ZB_OK) {
        ++total;
        if (written < perResponse && position > after) {
            uint8_t* p = pdu + 9 + 4 * written;
            put16(p, handle >> 16);
            put16(p + 2, handle);
            ++written;
            lastWritten = position;
            lastMatchWritten = true;
        } else {
            lastMatchWritten = false;
        }
    }
    uint16_t length = static_cast<uint16_t>(9 + 4 * written);
    if (!lastMatchWritten) {
        pdu[length] = 2;
        put16(pdu + length + 1, lastWritten);
        length = static_cast<uint16_t>(length + 3);
    } else {
        pdu[length++] = 0;
    }
    header(pdu, ZB_SDP_PDU_SERVICE_SEARCH_RESPONSE, tid, static_cast<uint16_t>(length - 5));
    put16(pdu + 5, total);
    put16(pdu + 7, written);
    *out = pdu;
    *outLength = length;
    return ZB_OK;
}

// ---- Attribute lists ------------------------------------------------------------------

uint32_t seqHeaderLength(uint32_t payload) { return payload < 256 ? 2 : 3; }

// Walks a record's requested attributes in ID order. 0 at the end, else the
// database's status.
template <typename Fn>
ZB_STATUS forEachAttribute(uint32_t handle, const ZB_DataElement& ids, Fn&& fn) {
    uint32_t position = 0;
    for (;;) {
        const ZB_SDPDB_ATTRIBUTE* a = nullptr;
        ZB_STATUS status = ZB_SDPDB_AttributeSearch(handle, ids.value.elements, ids.size, &position, &a);
        if (status == ZB_SDP_ATTRIBUTE_NOT_FOUND) return ZB_OK;
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "Internal SDP error AttributeSearch returned %!", status);
            return status;
        }
        if (!fn(*a)) return ZB_OK;
        if (position == 0) return ZB_OK;
    }
}

ZB_STATUS attributeListSize(uint32_t handle, const ZB_DataElement& ids, uint32_t* size) {
    *size = 0;
    return forEachAttribute(handle, ids, [&](const ZB_SDPDB_ATTRIBUTE& a) {
        *size += 3u + ZB_DataElement_MarshalledSize(&a.value);
        return true;
    });
}

// Output of the attribute walk: whole-or-nothing pieces and the skip that a
// continuation carries.
struct ListWriter {
    ZB_ByteStream bs;
    uint16_t skip;
    bool full = false;

    void piece(const uint8_t* p, uint16_t n) {
        if (full) return;
        if (skip >= n) {
            skip = static_cast<uint16_t>(skip - n);
            return;
        }
        p += skip;
        n = static_cast<uint16_t>(n - skip);
        skip = 0;
        if (ByteStream_NumReadBytesAvail(bs) < n) {
            full = true;
            return;
        }
        std::memcpy(ByteStream_GetDataPointer(bs) + ByteStream_GetPos(bs), p, n);
        ByteStream_SetPos(bs, static_cast<uint16_t>(ByteStream_GetPos(bs) + n));
    }
    void seqHeader(uint32_t payload) {
        uint8_t h[3];
        if (payload < 256) {
            h[0] = 0x35;
            h[1] = static_cast<uint8_t>(payload);
            piece(h, 2);
        } else {
            h[0] = 0x36;
            put16(h + 1, payload);
            piece(h, 3);
        }
    }
    void element(const ZB_DataElement* e) {
        if (full) return;
        if (!ZB_DataElement_MarshalContinue(&bs, &skip, e)) full = true;
    }
    ZB_STATUS attributes(uint32_t handle, const ZB_DataElement& ids) {
        return forEachAttribute(handle, ids, [&](const ZB_SDPDB_ATTRIBUTE& a) {
            ZB_DataElement id{};
            id.type = ZB_DATAELEM_UINT;
            id.size = 2;
            id.value.u32 = a.id;
            element(&id);
            element(&a.value);
            return !full;
        });
    }
};

// Shared tail of both attribute requests: lays out the response around the
// list octets `body` writes.
template <typename Body>
ZB_STATUS attributeResponse(uint8_t pduId, uint16_t tid, uint16_t maxResponse, uint32_t maxBytes,
                            uint32_t after, bool present, uint32_t total, Body&& body, uint8_t** out,
                            uint16_t* outLength) {
    if (total > 0xFFFF) return ZB_SDP_INSUFFICIENT_RESOURCES;
    if (present && after > total) return ZB_SDP_INVALID_CONTINUATION_STATE;
    const ZB_SdpServerConfig* cfg = config();
    uint32_t budget = cfg != nullptr ? cfg->maxResponse : 256;
    if (maxBytes < budget) budget = maxBytes;
    uint32_t room = maxResponse > 8 ? maxResponse - 8u : 0;
    if (room < budget) budget = room;
    if (budget < 3) return ZB_SDP_INSUFFICIENT_RESOURCES;
    uint16_t listRoom = static_cast<uint16_t>(budget - 2);
    uint8_t* pdu = newPdu(static_cast<uint16_t>(7 + listRoom + 3));
    if (pdu == nullptr) return ZB_SDP_INSUFFICIENT_RESOURCES;

    ListWriter w{};
    ByteStream_Init(w.bs, pdu + 7, listRoom);
    ByteStream_Open(w.bs, BYTESTREAM_WRITE);
    w.skip = static_cast<uint16_t>(after);
    uint16_t outer = 0;
    if (!present) {
        w.seqHeader(total);
        outer = ByteStream_GetPos(w.bs);
    }
    ZB_STATUS status = body(w);
    if (status != ZB_OK) {
        ZB_Free(pdu);
        return status;
    }
    uint16_t listLength = ByteStream_GetPos(w.bs);
    uint16_t length = static_cast<uint16_t>(7 + listLength);
    if (w.full) {
        pdu[length] = 2;
        put16(pdu + length + 1, after + (listLength - outer));
        length = static_cast<uint16_t>(length + 3);
    } else {
        pdu[length++] = 0;
    }
    header(pdu, pduId, tid, static_cast<uint16_t>(length - 5));
    put16(pdu + 5, listLength);
    *out = pdu;
    *outLength = length;
    return ZB_OK;
}

ZB_STATUS serviceAttribute(Reader& r, uint16_t tid, uint16_t maxResponse, uint8_t** out, uint16_t* outLength) {
    uint32_t handle = 0, maxBytes = 0;
    if (r.n <= 5 || !r.u32(&handle) || !r.u16(&maxBytes)) return ZB_SDP_INVALID_PDU_SIZE;
    if (maxBytes < 7) return ZB_SDP_INVALID_REQUEST_SYNTAX;
    Decoded ids;
    ZB_STATUS status = readIdList(r, ids);
    if (status != ZB_OK) return status;
    uint32_t after = 0;
    bool present = false;
    status = r.continuation(&after, &present);
    if (status != ZB_OK) return status;
    uint32_t total = 0;
    status = attributeListSize(handle, ids.e, &total);
    if (status != ZB_OK) return status;
    return attributeResponse(ZB_SDP_PDU_SERVICE_ATTRIBUTE_RESPONSE, tid, maxResponse, maxBytes, after, present,
                             total, [&](ListWriter& w) { return w.attributes(handle, ids.e); }, out, outLength);
}

ZB_STATUS serviceSearchAttribute(Reader& r, uint16_t tid, uint16_t maxResponse, uint8_t** out,
                                 uint16_t* outLength) {
    Decoded pattern;
    ZB_STATUS status = readPattern(r, pattern, false);
    if (status != ZB_OK) return status;
    uint32_t maxBytes = 0;
    if (!r.u16(&maxBytes)) return ZB_SDP_INVALID_PDU_SIZE;
    if (maxBytes < 7) return ZB_SDP_INVALID_REQUEST_SYNTAX;
    Decoded ids;
    status = readIdList(r, ids);
    if (status != ZB_OK) return status;
    uint32_t after = 0;
    bool present = false;
    status = r.continuation(&after, &present);
    if (status != ZB_OK) return status;

    // Each matching record in database order.
    auto eachRecord = [&](auto&& fn) -> ZB_STATUS {
        uint16_t position = 0;
        uint32_t handle = 0;
        while (ZB_SDPDB_ServiceSearch(pattern.e.value.elements, pattern.e.size, &position, &handle) == ZB_OK) {
            uint32_t size = 0;
            ZB_STATUS s = attributeListSize(handle, ids.e, &size);
            if (s != ZB_OK) return s;
            if (!fn(handle, size)) break;
        }
        return ZB_OK;
    };
    uint32_t total = 0;
    status = eachRecord([&](uint32_t, uint32_t size) {
        total += seqHeaderLength(size) + size;
        return true;
    });
    if (status != ZB_OK) return status;
    return attributeResponse(
        ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_RESPONSE, tid, maxResponse, maxBytes, after, present, total,
        [&](ListWriter& w) {
            ZB_STATUS walk = ZB_OK;
            ZB_STATUS s = eachRecord([&](uint32_t handle, uint32_t size) {
                w.seqHeader(size);
                if (!w.full) walk = w.attributes(handle, ids.e);
                return walk == ZB_OK && !w.full;
            });
            return s != ZB_OK ? s : walk;
        },
        out, outLength);
}

ZB_STATUS errorResponse(uint8_t requestId, uint16_t tid, ZB_STATUS status, uint8_t** out, uint16_t* outLength) {
    if (requestId == ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error response to service attribute request: %!", status);
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error response to service search request: %!", status);
    }
    uint16_t code = 6;
    if (status >= 801 && status <= 806) {
        code = static_cast<uint16_t>(status - 800);
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ComposeErrorResponse, generic error");
    }
    uint8_t* pdu = newPdu(7);
    if (pdu == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    header(pdu, ZB_SDP_PDU_ERROR_RESPONSE, tid, 2);
    put16(pdu + 5, code);
    *out = pdu;
    *outLength = 7;
    return ZB_OK;
}

// ---- Connections ------------------------------------------------------------------------

Connection* findConnection(uint16_t cid) {
    for (uint8_t i = 0; gConnections != nullptr && i < gConnectionCount; ++i) {
        if (gConnections[i].inUse && gConnections[i].cid == cid) return &gConnections[i];
    }
    return nullptr;
}

void release(Connection* c) {
    ZB_Free(c->queuedResponse);
    // A response L2CAP still holds is freed by its completion.
    *c = Connection{};
}

void writeComplete(uint16_t cid, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status);

ZB_STATUS send(Connection* c, uint8_t* pdu, uint16_t length) {
    ZB_STATUS status = ZB_L2CAP_WriteMBUFToAddr(writeComplete, c->cid, nullptr, pdu, length);
    if (status == ZB_OK) {
        c->writing = pdu;
    } else if (status == ZB_STATUS_WRITE_IN_PROGRESS && c->queuedResponse == nullptr) {
        c->queuedResponse = pdu;
        c->queuedLength = length;
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "IncomingRequest_CB failed");
        ZB_Free(pdu);
    }
    return status;
}

void disconnect(uint16_t cid) {
    ZB_L2CAP_Disconnect(cid);
}

void writeComplete(uint16_t cid, ZB_MBUF* buffer, uint16_t /*length*/, ZB_STATUS status) {
    ZB_Free(reinterpret_cast<uint8_t*>(buffer));
    Connection* c = findConnection(cid);
    if (c == nullptr) return;
    if (c->writing == reinterpret_cast<uint8_t*>(buffer)) c->writing = nullptr;
    if (status != ZB_OK) {
        disconnect(cid);
        return;
    }
    if (c->queuedResponse != nullptr) {
        uint8_t* next = c->queuedResponse;
        c->queuedResponse = nullptr;
        send(c, next, c->queuedLength);
    }
}

// SDP asks for no security of its own.
const uint32_t kNoSecurity[2] = {0, 0};

} // namespace

ZB_STATUS ZB_SDPServer_ComposeResponse(const uint8_t* request, uint16_t length, uint16_t maxResponse,
                                       uint8_t** response, uint16_t* responseLength) {
    if (response == nullptr || responseLength == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *response = nullptr;
    *responseLength = 0;
    if (request == nullptr || length < 5) return ZB_OK;
    uint8_t id = request[0];
    uint16_t tid = static_cast<uint16_t>((request[1] << 8) | request[2]);
    uint16_t paramLength = static_cast<uint16_t>((request[3] << 8) | request[4]);
    ZB_STATUS status = ZB_OK;
    if (length != 5u + paramLength) {
        status = ZB_SDP_INVALID_PDU_SIZE;
    } else {
        Reader r{request + 5, paramLength, 0};
        switch (id) {
        case ZB_SDP_PDU_SERVICE_SEARCH_REQUEST: status = serviceSearch(r, tid, maxResponse, response, responseLength); break;
        case ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST: status = serviceAttribute(r, tid, maxResponse, response, responseLength); break;
        case ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_REQUEST:
            status = serviceSearchAttribute(r, tid, maxResponse, response, responseLength);
            break;
        default: status = ZB_SDP_INVALID_REQUEST_SYNTAX; break;
        }
    }
    if (status == ZB_OK) return ZB_OK;
    return errorResponse(id, tid, status, response, responseLength);
}

ZB_STATUS ZB_SDPServer_Init(const void* cfg) {
    if (ZB_InitFlags_IsSet(ZB_CONFIG_SDP_SERVER)) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_ALREADY_INITIALIZED, "%s", "ZB_SDPServer_Init");
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    if (cfg != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "ZB_SDPServer_Init: configuration parameter is deprecated");
        ZB_ConfigTable_SetConfig(cfg, ZB_CONFIG_SDP_SERVER);
    }
    const ZB_SdpServerConfig* c = config();
    if (c == nullptr) return ZB_STATUS_NOT_CONFIGURED;
    // A restarted stack starts from nothing.
    for (uint8_t i = 0; gConnections != nullptr && i < gConnectionCount; ++i) ZB_Free(gConnections[i].queuedResponse);
    ZB_Free(gConnections);
    gConnections = nullptr;
    gConnectionCount = 0;
    gFilter = nullptr;
    if (c->maxConnections == 0) {
        ZB_InitFlags_Set(ZB_CONFIG_SDP_SERVER);
        return ZB_OK;
    }
    if (c->maxResponse <= 15) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    auto* table = static_cast<Connection*>(ZB_Calloc(sizeof(Connection) * c->maxConnections));
    if (table == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_STATUS status = ZB_SDPDB_Init();
    if (status == ZB_OK) {
        status = ZB_L2CAP_Register(ZB_L2CAP_PSM_SDP, ZB_SDPServer_ConnectInd);
        // A restarted stack may still hold PSM 1.
        if (status == ZB_STATUS_PSM_ALREADY_REGISTERED) status = ZB_OK;
    }
    if (status != ZB_OK) {
        ZB_Free(table);
        return status;
    }
    gConnections = table;
    gConnectionCount = c->maxConnections;
    ZB_InitFlags_Set(ZB_CONFIG_SDP_SERVER);
    return ZB_OK;
}

ZB_STATUS ZB_SDPServer_SetConnectionFilter(ZB_SDP_CONNECTION_FILTER filter) {
    if (!ZB_InitFlags_IsSet(ZB_CONFIG_SDP_SERVER)) return ZB_STATUS_NOT_INITIALIZED;
    gFilter = filter;
    return ZB_OK;
}

void ZB_SDPServer_ConnectInd(uint16_t /*psm*/, const uint8_t* address, uint16_t cid) {
    Connection* free = nullptr;
    for (uint8_t i = 0; gConnections != nullptr && i < gConnectionCount && free == nullptr; ++i) {
        if (!gConnections[i].inUse) free = &gConnections[i];
    }
    bool allowed = free != nullptr && (gFilter == nullptr || gFilter(address, cid) != 0);
    if (!allowed) {
        ZB_L2CAP_Accept(ZB_SDPServer_ConnectComplete, ZB_SDPServer_DisconnectInd, ZB_SDPServer_Receive, cid,
                        nullptr, 0, kNoSecurity);
        return;
    }
    const ZB_SdpServerConfig* c = config();
    uint16_t mtu = c != nullptr ? c->inMtu : 256;
    if (mtu < 129) mtu = 128;
    if (mtu > maxReceiveMtu()) mtu = maxReceiveMtu();
    *free = Connection{};
    free->cid = cid;
    free->inUse = 1;
    free->offeredMtu = mtu;
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = mtu;
    params.flushTimeout = 0xFFFF;
    params.linkTimeout = 5000;
    params.queueLimit = 4;
    params.queuePriority = 3;
    ZB_STATUS status = ZB_L2CAP_Accept(ZB_SDPServer_ConnectComplete, ZB_SDPServer_DisconnectInd,
                                       ZB_SDPServer_Receive, cid, &params, 1, kNoSecurity);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "SDPServer: L2CAP failed to complete the connection %!", status);
        release(free);
    }
}

void ZB_SDPServer_ConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    Connection* c = findConnection(cid);
    if (c == nullptr) return;
    if (status != ZB_OK) {
        release(c);
        return;
    }
    if (inMtu > c->offeredMtu) {
        disconnect(cid);
        return;
    }
    const ZB_SdpServerConfig* cfg = config();
    uint16_t largest = cfg != nullptr ? cfg->maxResponse : 256;
    c->maxResponse = outMtu < largest ? outMtu : largest;
}

void ZB_SDPServer_DisconnectInd(uint16_t cid, ZB_STATUS /*reason*/) {
    Connection* c = findConnection(cid);
    if (c != nullptr) release(c);
}

void ZB_SDPServer_Receive(uint16_t cid, const uint8_t* data, uint16_t length) {
    Connection* c = findConnection(cid);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Client not allocated");
        return;
    }
    if (c->queuedResponse != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Client sent overlapping request");
        return;
    }
    uint8_t* pdu = nullptr;
    uint16_t pduLength = 0;
    if (ZB_SDPServer_ComposeResponse(data, length, c->maxResponse, &pdu, &pduLength) != ZB_OK || pdu == nullptr) return;
    send(c, pdu, pduLength);
}
