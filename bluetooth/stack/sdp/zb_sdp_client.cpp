// The SDP client: one remote server at a time, one request at a time.
// Attribute results are decoded part by part: only the incomplete tail of a
// response part is carried forward to the next.
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/zb_sdp_client.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_SDP;
constexpr uint8_t kMaxContinuation = 16;

struct SDP_State {
    uint8_t state;
    uint16_t cid;
    ZB_DispatchHandle requestTimer;
    uint16_t requestBufferSize;
    uint16_t maxAttributeBytes;
    uint16_t continuationPos;
    uint16_t requestLength;
    uint8_t* ReqBuffer;
    uint8_t expectedResponse;
    uint32_t* handles;
    uint16_t handleCapacity;
    uint16_t handleCount;
    uint8_t* carried;
    uint16_t carriedLength;
    uint16_t listRemaining;
    bool listStarted;
    bool awaitingContinue; // a partial attribute result was handed over
    uint16_t transactionId;
    ZB_SDP_DISCONNECT_CB disconnectIndication;
    ZB_SDP_CONNECT_CB connectConfirmation;
    ZB_SDP_RESPONSE_CB responseCallback;
};

SDP_State* gClient = nullptr;

[[maybe_unused]] const uint32_t kNoSecurity[2] = {0, 0};

void writeComplete(uint16_t /*cid*/, ZB_MBUF* buffer, uint16_t /*length*/, ZB_STATUS /*status*/) {
    if (gClient == nullptr || reinterpret_cast<uint8_t*>(buffer) != gClient->ReqBuffer) ZB_SoftAssert();
}

ZB_STATUS realConnect(const uint8_t* address, uint16_t inMtu, uint16_t* cid) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = inMtu;
    params.flushTimeout = 0xFFFF;
    params.linkTimeout = 5000;
    params.queueLimit = 4;
    params.queuePriority = 3;
    return ZB_L2CAP_Connect(ZB_SDPClient_ConnectComplete, ZB_SDPClient_DisconnectInd, ZB_SDPClient_Receive,
                            ZB_L2CAP_PSM_SDP, address, &params, cid, kNoSecurity);
}

ZB_STATUS realDisconnect(uint16_t cid) {
    return ZB_L2CAP_Disconnect(cid);
}

ZB_STATUS realWrite(uint16_t cid, const uint8_t* buffer, uint16_t length) {
    return ZB_L2CAP_WriteMBUFToAddr(writeComplete, cid, nullptr, buffer, length);
}

const ZB_SDPClient_L2CAP_OPS kRealOps = {realConnect, realDisconnect, realWrite};
const ZB_SDPClient_L2CAP_OPS* gOps = &kRealOps;

const ZB_SdpClientConfig* config() {
    return static_cast<const ZB_SdpClientConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_SDP_CLIENT));
}

uint16_t maxReceiveMtu() {
    auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    return common != nullptr ? common->maxMtu : 2048;
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void cancelTimer(SDP_State* c) {
    if (c->requestTimer != 0) ZB_Dispatch_CancelFunc(c->requestTimer);
    c->requestTimer = 0;
}

void forgetProgress(SDP_State* c) {
    ZB_Free(c->carried);
    c->carried = nullptr;
    c->carriedLength = 0;
    c->listRemaining = 0;
    c->listStarted = false;
    c->awaitingContinue = false;
}

void releaseClient() {
    SDP_State* c = gClient;
    if (c == nullptr) return;
    cancelTimer(c);
    forgetProgress(c);
    ZB_Free(c->ReqBuffer);
    ZB_Free(c->handles);
    ZB_Free(c);
    gClient = nullptr;
}

// Ends the request in progress with an error for its caller.
void reportError(ZB_STATUS status) {
    SDP_State* c = gClient;
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "SDP CleanupAndReportError %!", status);
    cancelTimer(c);
    forgetProgress(c);
    ZB_Free(c->handles);
    c->handles = nullptr;
    c->state = ZB_SDP_CLIENT_IDLE;
    ZB_SDP_RESPONSE_CB cb = c->responseCallback;
    if (cb != nullptr) cb(nullptr, 0, status);
}

void requestTimeout(ZB_DispatchArg* /*arg*/) {
    if (gClient == nullptr) return;
    gClient->requestTimer = 0;
    if (gClient->state == ZB_SDP_CLIENT_REQUEST) reportError(ZB_SDP_REQUEST_TIMEOUT);
}

ZB_STATUS sendPdu(SDP_State* c) {
    ++c->transactionId;
    put16(c->ReqBuffer + 1, c->transactionId);
    put16(c->ReqBuffer + 3, c->requestLength - 5u);
    ZB_STATUS status = gOps->write(c->cid, c->ReqBuffer, c->requestLength);
    if (status != ZB_OK) return status;
    cancelTimer(c);
    ZB_Dispatch_RegisterTimedFunc(requestTimeout, nullptr, ZB_SDP_REQUEST_TIMEOUT_TICKS, &c->requestTimer);
    c->state = ZB_SDP_CLIENT_REQUEST;
    c->awaitingContinue = false;
    return ZB_OK;
}

ZB_STATUS checkIdle() {
    if (gClient == nullptr || gClient->state == ZB_SDP_CLIENT_CONNECTING ||
        gClient->state == ZB_SDP_CLIENT_DISCONNECTING) {
        return ZB_SDP_SERVER_NOT_CONNECTED;
    }
    if (gClient->state == ZB_SDP_CLIENT_REQUEST) return ZB_SDP_REQUEST_PENDING;
    return ZB_OK;
}

// Attribute ID lists: UINT16 IDs and UINT32 ranges in ascending order.
ZB_STATUS checkIdList(const ZB_DataElement* list) {
    if (list == nullptr || list->type != ZB_DATAELEM_SEQ || list->size == 0 || list->value.elements == nullptr) {
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    uint32_t previousLast = 0;
    for (uint16_t i = 0; i < list->size; ++i) {
        const ZB_DataElement& e = list->value.elements[i];
        if (e.type != ZB_DATAELEM_UINT) {
            ZB_SoftAssert();
            return ZB_STATUS_INVALID_PARAMETERS;
        }
        if (e.size != 2 && e.size != 4) return ZB_SDP_ATTRIBUTES_OUT_OF_ORDER;
        uint32_t first = e.size == 2 ? (e.value.u32 & 0xFFFF) : e.value.u32 >> 16;
        uint32_t last = e.size == 2 ? first : (e.value.u32 & 0xFFFF);
        if ((i > 0 && first < previousLast) || first > last) return ZB_SDP_ATTRIBUTES_OUT_OF_ORDER;
        previousLast = last;
    }
    return ZB_OK;
}

bool marshalAt(SDP_State* c, uint16_t* at, const ZB_DataElement* e) {
    ZB_ByteStream bs{};
    ByteStream_Init(bs, c->ReqBuffer + *at, static_cast<uint16_t>(c->requestBufferSize - *at));
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    if (!ZB_DataElement_Marshal(&bs, e)) return false;
    *at = static_cast<uint16_t>(*at + ByteStream_GetPos(bs));
    return true;
}

// Lays out and sends a request: `pattern` and/or `ids` as given.
ZB_STATUS startRequest(ZB_SDP_RESPONSE_CB cb, uint8_t pduId, const ZB_DataElement* pattern, uint16_t maxRecords,
                       uint32_t handle, const ZB_DataElement* ids) {
    SDP_State* c = gClient;
    uint32_t patternSize = 0, idsSize = 0;
    if (pattern != nullptr && (patternSize = ZB_DataElement_MarshalledSize(pattern)) == 0) return ZB_STATUS_OUT_OF_MEMORY;
    if (ids != nullptr && (idsSize = ZB_DataElement_MarshalledSize(ids)) == 0) return ZB_STATUS_OUT_OF_MEMORY;
    uint32_t need = pduId == ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST ? idsSize + 28 : patternSize + idsSize + 24;
    if (need > c->requestBufferSize) return ZB_SDP_REQUEST_PARAMS_TOO_LONG;
    if (pduId == ZB_SDP_PDU_SERVICE_SEARCH_REQUEST) {
        auto* handles = static_cast<uint32_t*>(ZB_Malloc(sizeof(uint32_t) * maxRecords));
        if (handles == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        ZB_Free(c->handles);
        c->handles = handles;
        c->handleCapacity = maxRecords;
        c->handleCount = 0;
    }
    uint8_t* b = c->ReqBuffer;
    b[0] = pduId;
    uint16_t at = 5;
    if (pduId == ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST) {
        put16(b + at, handle >> 16);
        put16(b + at + 2, handle);
        at = static_cast<uint16_t>(at + 4);
    } else if (!marshalAt(c, &at, pattern)) {
        return ZB_SDP_REQUEST_PARAMS_TOO_LONG;
    }
    put16(b + at, pduId == ZB_SDP_PDU_SERVICE_SEARCH_REQUEST ? maxRecords : c->maxAttributeBytes);
    at = static_cast<uint16_t>(at + 2);
    if (ids != nullptr && !marshalAt(c, &at, ids)) return ZB_SDP_REQUEST_PARAMS_TOO_LONG;
    c->continuationPos = at;
    b[at] = 0;
    c->requestLength = static_cast<uint16_t>(at + 1);
    c->expectedResponse = static_cast<uint8_t>(pduId + 1);
    c->responseCallback = cb;
    forgetProgress(c);
    return sendPdu(c);
}

// Copies a received continuation state into the request.
void storeContinuation(SDP_State* c, const uint8_t* state, uint8_t length) {
    std::memcpy(c->ReqBuffer + c->continuationPos, state, 1u + length);
    c->requestLength = static_cast<uint16_t>(c->continuationPos + 1 + length);
}

// Parameter octets of a response, bounded by the PDU.
struct Params {
    const uint8_t* p;
    uint16_t n;
    uint16_t pos = 0;
    bool take(uint16_t k, const uint8_t** out) {
        if (n - pos < k) return false;
        *out = p + pos;
        pos = static_cast<uint16_t>(pos + k);
        return true;
    }
};

// Reads the ContinuationState: 0 with the state (length octet first), or
// 829 / 833.
ZB_STATUS readContinuation(Params& r, const uint8_t** state, uint8_t* length) {
    const uint8_t* len = nullptr;
    if (!r.take(1, &len)) return ZB_SDP_SHORT_PDU;
    if (*len > kMaxContinuation) return ZB_SDP_INVALID_RESPONSE_SYNTAX;
    const uint8_t* rest = nullptr;
    if (!r.take(*len, &rest)) return ZB_SDP_SHORT_PDU;
    *state = len;
    *length = *len;
    return ZB_OK;
}

void serviceSearchResponse(SDP_State* c, Params& r) {
    const uint8_t* counts = nullptr;
    if (!r.take(4, &counts)) return reportError(ZB_SDP_SHORT_PDU);
    uint16_t total = get16(counts), current = get16(counts + 2);
    if (current > total) return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
    for (uint16_t i = 0; i < current; ++i) {
        const uint8_t* h = nullptr;
        if (!r.take(4, &h)) return reportError(ZB_SDP_SHORT_PDU);
        if (c->handleCount >= c->handleCapacity) return reportError(ZB_SDP_TOO_MANY_SERVICE_RECORDS);
        c->handles[c->handleCount++] = (uint32_t(get16(h)) << 16) | get16(h + 2);
    }
    bool ended = c->handleCount >= c->handleCapacity || c->handleCount >= total;
    if (!ended) {
        const uint8_t* state = nullptr;
        uint8_t length = 0;
        ZB_STATUS s = readContinuation(r, &state, &length);
        if (s != ZB_OK) return reportError(s);
        if (length > 0) {
            storeContinuation(c, state, length);
            s = sendPdu(c);
            if (s != ZB_OK) reportError(s);
            return;
        }
    }
    uint32_t* handles = c->handles;
    uint16_t count = c->handleCount;
    c->handles = nullptr;
    c->state = ZB_SDP_CLIENT_IDLE;
    if (c->responseCallback != nullptr) c->responseCallback(handles, count, ZB_OK);
    ZB_Free(handles);
}

// Complete items at the front of `data`: the count and the octets they span.
ZB_STATUS countItems(uint8_t pduId, const uint8_t* data, uint16_t n, uint16_t* items, uint16_t* used) {
    *items = 0;
    *used = 0;
    uint16_t at = 0;
    for (;;) {
        if (at >= n) return ZB_OK;
        ZB_ByteStream bs{};
        ByteStream_Init(bs, const_cast<uint8_t*>(data + at), static_cast<uint16_t>(n - at));
        ByteStream_Open(bs, BYTESTREAM_READ);
        uint8_t type = 0;
        uint16_t first = 0;
        ZB_STATUS s = ZB_DataElement_PeekHeader(&bs, &type, &first);
        if (s == ZB_SDP_DATA_ELEMENT_TRUNCATED) return ZB_OK;
        if (s != ZB_OK) return ZB_SDP_INVALID_RESPONSE_SYNTAX;
        if (pduId == ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_RESPONSE) {
            if (first > n - at) return ZB_OK;
            at = static_cast<uint16_t>(at + first);
            *items = static_cast<uint16_t>(*items + 1);
            *used = at;
            continue;
        }
        if (data[at] != 0x09) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_SDP_INVALID_RESPONSE_SYNTAX, "Bad attribute response - expected attribute id");
            return ZB_SDP_INVALID_RESPONSE_SYNTAX;
        }
        if (first >= n - at) return ZB_OK; // the value has not begun yet
        uint16_t rest = static_cast<uint16_t>(n - at - first);
        ZB_ByteStream value{};
        ByteStream_Init(value, const_cast<uint8_t*>(data + at + first), rest);
        ByteStream_Open(value, BYTESTREAM_READ);
        uint16_t second = 0;
        s = ZB_DataElement_PeekHeader(&value, &type, &second);
        if (s == ZB_SDP_DATA_ELEMENT_TRUNCATED) return ZB_OK;
        if (s != ZB_OK) return ZB_SDP_INVALID_RESPONSE_SYNTAX;
        if (second > rest) return ZB_OK;
        at = static_cast<uint16_t>(at + first + second);
        *items = static_cast<uint16_t>(*items + 2);
        *used = at;
    }
}

// Decodes `items` elements from `data` into a SEQ the caller frees with
// freeResult.
ZB_STATUS decodeItems(const uint8_t* data, uint16_t used, uint16_t items, ZB_DataElement* seq) {
    *seq = ZB_DataElement{};
    seq->type = ZB_DATAELEM_SEQ;
    if (items == 0) return ZB_OK;
    auto* kids = static_cast<ZB_DataElement*>(ZB_Calloc(sizeof(ZB_DataElement) * items));
    if (kids == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    seq->size = items;
    seq->value.elements = kids;
    ZB_ByteStream bs{};
    ByteStream_Init(bs, const_cast<uint8_t*>(data), used);
    ByteStream_Open(bs, BYTESTREAM_READ);
    for (uint16_t i = 0; i < items; ++i) {
        if (ZB_DataElement_Unmarshal(&bs, &kids[i]) != ZB_OK) return ZB_SDP_INVALID_RESPONSE_SYNTAX;
    }
    return ByteStream_NumReadBytesAvail(bs) == 0 ? ZB_OK : ZB_SDP_INVALID_RESPONSE_SYNTAX;
}

void freeResult(ZB_DataElement* seq) {
    auto* kids = const_cast<ZB_DataElement*>(seq->value.elements);
    for (uint16_t i = 0; kids != nullptr && i < seq->size; ++i) ZB_DataElement_Free(&kids[i]);
    ZB_Free(kids);
    *seq = ZB_DataElement{};
}

void attributeResponse(SDP_State* c, Params& r) {
    const uint8_t* countField = nullptr;
    if (!r.take(2, &countField)) return reportError(ZB_SDP_SHORT_PDU);
    uint16_t count = get16(countField);
    const uint8_t* list = nullptr;
    if (!r.take(count, &list)) return reportError(ZB_SDP_SHORT_PDU);
    if (count > c->maxAttributeBytes) return reportError(ZB_SDP_TOO_MANY_ATTRIBUTE_BYTES);
    const uint8_t* state = nullptr;
    uint8_t stateLength = 0;
    ZB_STATUS s = readContinuation(r, &state, &stateLength);
    if (s != ZB_OK) return reportError(s);
    bool ended = stateLength == 0;
    if (!ended) storeContinuation(c, state, stateLength);

    // Carried octets, then this part's.
    uint32_t total = uint32_t(c->carriedLength) + count;
    if (total > 0xFFFF) return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
    auto* buf = static_cast<uint8_t*>(ZB_Malloc(total ? total : 1));
    if (buf == nullptr) return reportError(ZB_STATUS_OUT_OF_MEMORY);
    if (c->carriedLength) std::memcpy(buf, c->carried, c->carriedLength);
    if (count) std::memcpy(buf + c->carriedLength, list, count);
    ZB_Free(c->carried);
    c->carried = buf;
    c->carriedLength = static_cast<uint16_t>(total);

    uint16_t start = 0;
    if (!c->listStarted) {
        ZB_ByteStream bs{};
        uint8_t headerLength = 0;
        uint32_t payload = 0;
        ZB_STATUS hs = ZB_SDP_DATA_ELEMENT_TRUNCATED;
        if (c->carriedLength > 0) {
            ByteStream_Init(bs, c->carried, c->carriedLength);
            ByteStream_Open(bs, BYTESTREAM_READ);
            hs = ZB_DataElement_ReadSequenceHeader(&bs, &headerLength, &payload);
        }
        if (hs == ZB_OK) {
            if (payload > 0xFFFF) return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
            c->listStarted = true;
            c->listRemaining = static_cast<uint16_t>(payload);
            start = headerLength;
            if (c->carriedLength - start > c->listRemaining) return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
            c->listRemaining = static_cast<uint16_t>(c->listRemaining - (c->carriedLength - start));
        } else if (hs != ZB_SDP_DATA_ELEMENT_TRUNCATED) {
            return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
        }
    } else {
        if (count > c->listRemaining) return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
        c->listRemaining = static_cast<uint16_t>(c->listRemaining - count);
    }

    uint16_t items = 0, used = 0;
    if (c->listStarted) {
        s = countItems(c->expectedResponse, c->carried + start, static_cast<uint16_t>(c->carriedLength - start),
                       &items, &used);
        if (s != ZB_OK) return reportError(s);
    }
    ZB_DataElement seq{};
    s = decodeItems(c->carried + start, used, items, &seq);
    if (s != ZB_OK) {
        freeResult(&seq);
        return reportError(s == ZB_STATUS_OUT_OF_MEMORY ? s : ZB_SDP_INVALID_RESPONSE_SYNTAX);
    }
    // Keep only the incomplete tail.
    uint16_t left = static_cast<uint16_t>(c->carriedLength - start - used);
    std::memmove(c->carried, c->carried + start + used, left);
    c->carriedLength = left;
    if (ended && (left > 0 || !c->listStarted || c->listRemaining > 0)) {
        freeResult(&seq);
        return reportError(ZB_SDP_INVALID_RESPONSE_SYNTAX);
    }
    if (items == 0 && !ended) {
        freeResult(&seq);
        s = sendPdu(c);
        if (s != ZB_OK) reportError(s);
        return;
    }
    if (ended) {
        forgetProgress(c);
        c->state = ZB_SDP_CLIENT_IDLE;
    } else {
        c->awaitingContinue = true;
    }
    if (c->responseCallback != nullptr) c->responseCallback(&seq, ended ? 0 : 1, ZB_OK);
    freeResult(&seq);
}

} // namespace

ZB_STATUS ZB_SDPClient_Connect(ZB_SDP_CONNECT_CB connectCb, ZB_SDP_DISCONNECT_CB disconnectCb, const uint8_t* address) {
    if (gClient != nullptr) return ZB_SDP_SERVER_TOO_MANY_CONNECTIONS;
    auto* c = static_cast<SDP_State*>(ZB_Calloc(sizeof(SDP_State)));
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "SDP client init failed %!", ZB_STATUS_OUT_OF_MEMORY);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    c->state = ZB_SDP_CLIENT_CONNECTING;
    c->connectConfirmation = connectCb;
    c->disconnectIndication = disconnectCb;
    gClient = c;
    const ZB_SdpClientConfig* cfg = config();
    uint16_t mtu = cfg != nullptr ? cfg->inMtu : 256;
    if (mtu < 129) mtu = 128;
    if (mtu > maxReceiveMtu()) mtu = maxReceiveMtu();
    uint16_t cid = 0;
    ZB_STATUS status = gOps->connect(address, mtu, &cid);
    if (status != ZB_OK) {
        releaseClient();
        return status;
    }
    // The confirmation may already have come and gone.
    if (gClient == c) c->cid = cid;
    return ZB_OK;
}

ZB_STATUS ZB_SDPClient_Disconnect(void) {
    if (gClient == nullptr || gClient->state == ZB_SDP_CLIENT_DISCONNECTING) return ZB_SDP_SERVER_NOT_CONNECTED;
    gClient->state = ZB_SDP_CLIENT_DISCONNECTING;
    cancelTimer(gClient);
    ZB_STATUS status = gOps->disconnect(gClient->cid);
    if (status != ZB_OK) {
        ZB_SDP_DISCONNECT_CB cb = gClient->disconnectIndication;
        releaseClient();
        if (cb != nullptr) cb(status);
    }
    return ZB_OK;
}

ZB_STATUS ZB_SDPClient_ServiceSearchRequest(ZB_SDP_RESPONSE_CB responseCb, uint16_t maxRecords,
                                            const ZB_DataElement* pattern) {
    ZB_STATUS status = checkIdle();
    if (status != ZB_OK) return status;
    if (maxRecords == 0) return ZB_SDP_ILLEGAL_ARGUMENT;
    if (pattern == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return startRequest(responseCb, ZB_SDP_PDU_SERVICE_SEARCH_REQUEST, pattern, maxRecords, 0, nullptr);
}

ZB_STATUS ZB_SDPClient_ServiceAttributeRequest(ZB_SDP_RESPONSE_CB responseCb, uint32_t handle,
                                               const ZB_DataElement* attributeIdList) {
    ZB_STATUS status = checkIdle();
    if (status != ZB_OK) return status;
    status = checkIdList(attributeIdList);
    if (status != ZB_OK) return status;
    return startRequest(responseCb, ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST, nullptr, 0, handle, attributeIdList);
}

ZB_STATUS ZB_SDPClient_ServiceSearchAttributeRequest(ZB_SDP_RESPONSE_CB responseCb, const ZB_DataElement* pattern,
                                                     const ZB_DataElement* attributeIdList) {
    ZB_STATUS status = checkIdle();
    if (status != ZB_OK) return status;
    if (pattern == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    status = checkIdList(attributeIdList);
    if (status != ZB_OK) return status;
    return startRequest(responseCb, ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_REQUEST, pattern, 0, 0, attributeIdList);
}

ZB_STATUS ZB_SDP_ContinueCurrentReq(void) {
    SDP_State* c = gClient;
    if (c == nullptr || c->state == ZB_SDP_CLIENT_CONNECTING || c->state == ZB_SDP_CLIENT_DISCONNECTING) {
        return ZB_SDP_SERVER_NOT_CONNECTED;
    }
    if (c->state != ZB_SDP_CLIENT_REQUEST || !c->awaitingContinue) return ZB_SDP_NO_MORE_DATA;
    return sendPdu(c);
}

ZB_STATUS ZB_SDP_CancelCurrentReq(void) {
    SDP_State* c = gClient;
    if (c == nullptr || c->state == ZB_SDP_CLIENT_CONNECTING || c->state == ZB_SDP_CLIENT_DISCONNECTING) {
        return ZB_SDP_SERVER_NOT_CONNECTED;
    }
    if (c->state != ZB_SDP_CLIENT_REQUEST || !c->awaitingContinue) return ZB_SDP_NO_MORE_DATA;
    forgetProgress(c);
    c->state = ZB_SDP_CLIENT_IDLE;
    return ZB_OK;
}

uint8_t ZB_SDPClient_GetState(void) { return gClient != nullptr ? gClient->state : 0xFF; }

void ZB_SDPClient_Terminate(void) { releaseClient(); }

void ZB_SDPClient_SetL2capOpsForTesting(const ZB_SDPClient_L2CAP_OPS* ops) { gOps = ops != nullptr ? ops : &kRealOps; }

void ZB_SDPClient_ConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    SDP_State* c = gClient;
    if (c == nullptr || c->state != ZB_SDP_CLIENT_CONNECTING) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_CID, "Spurious connect complete callback CID = %d", cid);
        return;
    }
    c->cid = cid;
    ZB_SDP_CONNECT_CB cb = c->connectConfirmation;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "SDP client connect failed %!", status);
        releaseClient();
        if (cb != nullptr) cb(status);
        return;
    }
    const ZB_SdpClientConfig* cfg = config();
    uint16_t requestLimit = cfg != nullptr ? cfg->requestBufferLimit : 256;
    uint16_t attributeLimit = cfg != nullptr ? cfg->inMtu : 256;
    c->requestBufferSize = outMtu < requestLimit ? outMtu : requestLimit;
    c->maxAttributeBytes = inMtu < attributeLimit ? inMtu : attributeLimit;
    c->ReqBuffer = c->requestBufferSize > 0 ? static_cast<uint8_t*>(ZB_Malloc(c->requestBufferSize)) : nullptr;
    if (c->ReqBuffer == nullptr) {
        releaseClient();
        if (cb != nullptr) cb(ZB_STATUS_OUT_OF_MEMORY);
        return;
    }
    c->state = ZB_SDP_CLIENT_IDLE;
    if (cb != nullptr) cb(ZB_OK);
}

void ZB_SDPClient_DisconnectInd(uint16_t cid, ZB_STATUS reason) {
    if (gClient == nullptr || gClient->cid != cid) {
        // Only the client's own channel ends the client.
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_CID, "No SDP connection for CID %d", cid);
        return;
    }
    ZB_SDP_DISCONNECT_CB cb = gClient->disconnectIndication;
    releaseClient();
    if (cb != nullptr) cb(reason);
}

void ZB_SDPClient_Receive(uint16_t cid, const uint8_t* data, uint16_t length) {
    SDP_State* c = gClient;
    if (c == nullptr || c->cid != cid) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_CID, "ReceivedResponseCB no server corresponds to CID = %x", cid);
        return;
    }
    if (c->state != ZB_SDP_CLIENT_REQUEST || c->awaitingContinue) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_STATE, "SDP client not expecting data at this time");
        return;
    }
    cancelTimer(c);
    if (data == nullptr || length < 5) return reportError(ZB_SDP_INVALID_PDU_SIZE);
    if (get16(data + 1) != c->transactionId) return reportError(ZB_SDP_TRANSACTION_ID_MISMATCH);
    uint16_t paramLength = get16(data + 3);
    if (data[0] != c->expectedResponse) {
        if (data[0] != ZB_SDP_PDU_ERROR_RESPONSE) return reportError(ZB_SDP_UNEXPECTED_RESPONSE_PDU_ID);
        if (length < 7 || paramLength < 2) return reportError(ZB_SDP_SPEC_ERROR);
        uint32_t status = 800u + get16(data + 5);
        return reportError(status > ZB_SDP_ERROR ? ZB_SDP_ERROR : static_cast<ZB_STATUS>(status));
    }
    if (length - 5u > paramLength) return reportError(ZB_SDP_SHORT_PDU);
    Params r{data + 5, static_cast<uint16_t>(length - 5)};
    if (c->expectedResponse == ZB_SDP_PDU_SERVICE_SEARCH_RESPONSE) {
        serviceSearchResponse(c, r);
    } else {
        attributeResponse(c, r);
    }
}
