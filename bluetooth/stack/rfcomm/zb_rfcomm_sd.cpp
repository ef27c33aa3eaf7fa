// RFCOMM server-channel discovery over the SDP client. Every failure after
// the SDP connection is up is stored and reported once that connection has
// closed, so the caller can start the next query from its completion.
#include "bluetooth/stack/rfcomm/zb_rfcomm_sd.h"

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_RFCOMM_SD;
constexpr uint16_t kRfcommUuid = 0x0003;

struct QueryState {
    uint8_t retries;
    uint8_t classMatched;
    uint8_t found;
    ZB_STATUS stored; // failure to report once disconnected
    ZB_RFCOMM_SD_QUERY* query;
    ZB_RFCOMM_SD_COMPLETE_CB completion;
};

QueryState* gQuery = nullptr;

const ZB_RFCOMM_SD_SDP_OPS kRealOps = {ZB_SDPClient_Connect, ZB_SDPClient_Disconnect,
                                       ZB_SDPClient_ServiceSearchAttributeRequest, ZB_SDP_ContinueCurrentReq,
                                       ZB_SDP_CancelCurrentReq};
const ZB_RFCOMM_SD_SDP_OPS* gOps = &kRealOps;

ZB_DataElement queryUuid(const ZB_RFCOMM_SD_QUERY* q) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    if (q->uuid128 != nullptr && q->uuid32 == 0) {
        e.size = 16;
        e.value.bytes = q->uuid128;
    } else {
        e.size = 4;
        e.value.u32 = q->uuid32;
    }
    return e;
}

bool isList(const ZB_DataElement* e) { return e != nullptr && (e->type == ZB_DATAELEM_SEQ || e->type == ZB_DATAELEM_ALT); }

void copyText(char* out, size_t room, const ZB_DataElement* e) {
    if (e->type != ZB_DATAELEM_TEXT && e->type != ZB_DATAELEM_URL) return;
    size_t n = e->size;
    if (n > room - 1) n = room - 1;
    if (n > 0 && e->value.text != nullptr) std::memcpy(out, e->value.text, n);
    out[n] = '\0';
}

void finish(ZB_STATUS status) {
    QueryState* q = gQuery;
    if (q == nullptr) return;
    ZB_RFCOMM_SD_QUERY* record = q->query;
    ZB_RFCOMM_SD_COMPLETE_CB completion = q->completion;
    gQuery = nullptr;
    ZB_Free(q);
    record->status = status;
    completion(record, status);
}

void disconnectWith(ZB_STATUS status) {
    if (gQuery == nullptr) return;
    if (status != ZB_OK && gQuery->stored == ZB_OK) gQuery->stored = status;
    ZB_STATUS st = gOps->disconnect();
    if (st != ZB_OK) finish(gQuery->stored != ZB_OK ? gQuery->stored : st);
}

void examineRecord(const ZB_DataElement* record) {
    QueryState* q = gQuery;
    ZB_RFCOMM_SD_QUERY* r = q->query;
    q->classMatched = 0;
    r->serverChannel = 0;
    if (!isList(record)) return;
    ZB_DataElement uuid = queryUuid(r);
    for (uint16_t i = 0; i + 1 < record->size; i += 2) {
        const ZB_DataElement* id = &record->value.elements[i];
        const ZB_DataElement* value = &record->value.elements[i + 1];
        if (id->type != ZB_DATAELEM_UINT) continue;
        switch (id->value.u32) {
        case 0x0001:
            if (!isList(value)) break;
            for (uint16_t j = 0; j < value->size; ++j)
                if (ZB_DataElement_UuidEqual(&value->value.elements[j], &uuid)) q->classMatched = 1;
            break;
        case 0x0004:
            if (!isList(value)) break;
            for (uint16_t j = 0; j < value->size; ++j) {
                const ZB_DataElement* proto = &value->value.elements[j];
                if (!isList(proto) || proto->size < 2) continue;
                ZB_DataElement rfcomm{};
                rfcomm.type = ZB_DATAELEM_UUID;
                rfcomm.size = 2;
                rfcomm.value.u32 = kRfcommUuid;
                const ZB_DataElement* second = &proto->value.elements[1];
                if (ZB_DataElement_UuidEqual(&proto->value.elements[0], &rfcomm) && second->type == ZB_DATAELEM_UINT &&
                    second->size == 1)
                    r->serverChannel = second->value.u8;
            }
            break;
        case 0x0100: copyText(r->serviceName, sizeof(r->serviceName), value); break;
        case 0x0101: copyText(r->serviceDescription, sizeof(r->serviceDescription), value); break;
        default: break;
        }
    }
}

void onResponse(const void* result, uint16_t value, ZB_STATUS status) {
    QueryState* q = gQuery;
    if (q == nullptr) return;
    if (status != ZB_OK) {
        disconnectWith(status);
        return;
    }
    const auto* records = static_cast<const ZB_DataElement*>(result);
    if (records != nullptr && isList(records)) {
        for (uint16_t i = 0; i < records->size; ++i) {
            examineRecord(&records->value.elements[i]);
            if (q->classMatched && q->query->serverChannel != 0) {
                q->found = 1;
                gOps->cancelRequest();
                disconnectWith(ZB_OK);
                return;
            }
            q->query->serviceName[0] = '\0';
            q->query->serviceDescription[0] = '\0';
        }
    }
    ZB_STATUS st = value != 0 ? gOps->continueRequest() : ZB_RFCOMM_NO_CHANNEL_NUMBER;
    if (st != ZB_OK) {
        ZB_LOG(ZB_LOG_DEFAULT, kLog, st, "ZB_SDP_ContinueCurrentReq returned %!", st);
        disconnectWith(st);
    }
}

void onDisconnect(ZB_STATUS /*reason*/) {
    QueryState* q = gQuery;
    if (q == nullptr) return;
    if (q->stored != ZB_OK)
        finish(q->stored);
    else
        finish(q->found && q->classMatched ? ZB_OK : ZB_RFCOMM_NO_CHANNEL_NUMBER);
}

void onConnect(ZB_STATUS status);

void onConnect(ZB_STATUS status) {
    QueryState* q = gQuery;
    if (q == nullptr) return;
    if (status == ZB_SDP_CONNECTION_TIMEOUT) {
        finish(status);
        return;
    }
    if (status != ZB_OK) {
        if (q->retries == 0) {
            finish(status);
            return;
        }
        q->retries--;
        ZB_STATUS st = gOps->connect(onConnect, onDisconnect, q->query->address);
        if (st != ZB_OK) finish(st);
        return;
    }
    ZB_DataElement uuid = queryUuid(q->query);
    ZB_DataElement pattern{};
    pattern.type = ZB_DATAELEM_SEQ;
    pattern.size = 1;
    pattern.value.elements = &uuid;
    ZB_DataElement ids[4];
    const uint16_t idValues[4] = {0x0001, 0x0004, 0x0100, 0x0101};
    for (int i = 0; i < 4; ++i) {
        ids[i] = ZB_DataElement{};
        ids[i].type = ZB_DATAELEM_UINT;
        ids[i].size = 2;
        ids[i].value.u32 = idValues[i];
    }
    ZB_DataElement idList{};
    idList.type = ZB_DATAELEM_SEQ;
    idList.size = 4;
    idList.value.elements = ids;
    ZB_STATUS st = gOps->searchAttributes(onResponse, &pattern, &idList);
    if (st != ZB_OK) disconnectWith(st);
}

} // namespace

ZB_STATUS ZB_RFCOMM_SD_Query(ZB_RFCOMM_SD_QUERY* query, uint8_t connectionRetries, ZB_RFCOMM_SD_COMPLETE_CB completion) {
    if (query == nullptr || completion == nullptr || (query->uuid32 == 0 && query->uuid128 == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gQuery != nullptr) return ZB_RFCOMM_QUERY_IN_PROGRESS;
    auto* q = static_cast<QueryState*>(ZB_Calloc(sizeof(QueryState)));
    if (q == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    q->retries = connectionRetries;
    q->query = query;
    q->completion = completion;
    query->status = 0;
    query->serviceName[0] = '\0';
    query->serviceDescription[0] = '\0';
    gQuery = q;
    ZB_STATUS status = gOps->connect(onConnect, onDisconnect, query->address);
    if (status != ZB_OK && gQuery == q) {
        gQuery = nullptr;
        ZB_Free(q);
    }
    return status;
}

bool ZB_RFCOMM_SD_IsQueryRunning(void) { return gQuery != nullptr; }

void ZB_RFCOMM_SD_Terminate(void) {
    ZB_Free(gQuery);
    gQuery = nullptr;
}

void ZB_RFCOMM_SD_SetSdpOpsForTesting(const ZB_RFCOMM_SD_SDP_OPS* ops) { gOps = ops != nullptr ? ops : &kRealOps; }
