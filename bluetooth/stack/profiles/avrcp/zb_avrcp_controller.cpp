// AVRCP controller role: its service record, transaction labels with their
// response time-outs, the commands it sends, matching responses to their
// transactions, and decoding metadata responses for the profile service.
#include <cstring>

#include "bluetooth/stack/profiles/avrcp/zb_avrcp_internal.h"

namespace {

struct ControllerRecord {
    ZB_DataElement classUuids[2];
    ZB_DataElement l2cap[2], avctp[2], protocols[2];
    ZB_DataElement profile[2], profiles[1];
    ZB_DataElement classes, protocolList, profileList, features;
};

ControllerRecord* gRecord = nullptr;

AvrcpRole& role() { return gAvrcp->controllerRole; }

struct TimeoutArg {
    uint8_t address[6];
    uint8_t label;
};

void freeTables() {
    AvrcpRole& r = role();
    if (r.table != nullptr) {
        for (uint8_t i = 0; i < gAvrcp->maxConnections; ++i) {
            ZB_AVRCP_CONNECTION& e = r.table[i];
            if (e.transactions != nullptr) {
                for (uint8_t t = 0; t < gAvrcp->maxTransactions; ++t) {
                    if (e.transactions[t].timer != 0) ZB_Dispatch_CancelFunc(e.transactions[t].timer);
                }
            }
            ZB_Free(e.transactions);
        }
    }
    ZB_Free(r.table);
    r.table = nullptr;
    ZB_Free(gRecord);
    gRecord = nullptr;
}

void timedOut(ZB_DispatchArg* arg) {
    if (gAvrcp == nullptr || arg == nullptr || arg->size != sizeof(TimeoutArg)) return;
    TimeoutArg t;
    std::memcpy(&t, arg->data, sizeof t);
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), t.address);
    if (entry == nullptr || entry->transactions == nullptr || t.label >= gAvrcp->maxTransactions) return;
    ZB_AVRCP_TRANSACTION& slot = entry->transactions[t.label];
    slot.state = AVRCP_TX_TIMED_OUT;
    slot.timer = 0;
    ZB_AVRCPController_CommandFailed(t.address, t.label, ZB_AVRCP_TIMEOUT);
}

ZB_STATUS mapRejection(uint8_t code) {
    switch (code) {
    case 0: return ZB_AVRCP_RESPONSE_INVALID_PDU;
    case 1: return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    case 2: return ZB_AVRCP_RESPONSE_PARAMETER_NOT_FOUND;
    case 3: return ZB_AVRCP_RESPONSE_INTERNAL_ERROR;
    default: return ZB_AVRCP_REJECTED;
    }
}

void controllerResponse(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    if (!gAvrcp->controllerRegistered || gAvrcp->controller.response == nullptr) return;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), address);
    if (entry == nullptr || entry->transactions == nullptr || label >= gAvrcp->maxTransactions) return;
    ZB_AVRCP_TRANSACTION& slot = entry->transactions[label];
    if (slot.state != AVRCP_TX_WAITING) return;
    if (slot.timer != 0) ZB_Dispatch_CancelFunc(slot.timer);
    slot.timer = 0;
    const bool interim = frame->ctype == ZB_AVRCP_RSP_INTERIM;
    if (!interim) slot.state = AVRCP_TX_DELIVERING;
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    if (frame->operandCount > 0 && (frame->operands[0] & 0x7F) == 0 && gAvrcp->controller.metaResponse != nullptr) {
        const uint8_t* o = frame->operands;
        const uint16_t n = frame->operandCount;
        ZB_STATUS status = ZB_OK;
        uint8_t pdu = 0, packetType = 0;
        if (n < 5 || (uint32_t(o[0]) << 16 | o[1] << 8 | o[2]) != ZB_AVRCP_COMPANY_ID) {
            status = ZB_STATUS_PARSE_ERROR;
            if (n >= 5) {
                pdu = o[3];
                packetType = o[4] & 0x03;
            }
        } else {
            pdu = o[3];
            packetType = o[4] & 0x03;
            if (frame->ctype == ZB_AVRCP_RSP_REJECTED) status = n >= 8 ? mapRejection(o[7]) : ZB_STATUS_PARSE_ERROR;
        }
        if (frame->ctype == ZB_AVRCP_RSP_NOT_IMPLEMENTED) status = ZB_AVRCP_NOT_IMPLEMENTED;
        gAvrcp->controller.metaResponse(copy, label, frame, pdu, packetType, status);
    } else {
        gAvrcp->controller.response(copy, label, frame, ZB_OK);
    }
    if (interim || gAvrcp == nullptr) return;
    entry = AVRCP_FindEntry(&role(), copy);
    if (entry != nullptr && entry->transactions != nullptr) entry->transactions[label].state = AVRCP_TX_FREE;
}

void controllerBrowse(const uint8_t* address, uint8_t label, uint8_t pdu, uint16_t length, const uint8_t* p) {
    if (gAvrcp->controllerRegistered && gAvrcp->controller.browseResponse != nullptr)
        gAvrcp->controller.browseResponse(address, label, pdu, length, p);
}

} // namespace

void AVRCP_ControllerDisconnected(const uint8_t* address, ZB_STATUS reason) {
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), address);
    if (entry == nullptr || entry->transactions == nullptr) return;
    for (uint8_t t = 0; t < gAvrcp->maxTransactions; ++t) {
        entry = AVRCP_FindEntry(&role(), address);
        if (entry == nullptr) return;
        if (entry->transactions[t].state != AVRCP_TX_FREE) ZB_AVRCPController_CommandFailed(address, t, reason);
    }
}

ZB_STATUS ZB_AVRCP_RegisterController(const ZB_AVRCP_CONTROLLER_CALLBACKS* callbacks, uint16_t features,
                                      const ZB_AVRCP_ATTRIBUTES* extra) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (callbacks == nullptr || callbacks->response == nullptr || extra == nullptr ||
        (extra->count > 0 && extra->list == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gAvrcp->controllerRegistered) return ZB_STATUS_ALREADY_REGISTERED;
    AvrcpRole& r = role();
    r.table = static_cast<ZB_AVRCP_CONNECTION*>(ZB_Calloc(sizeof(ZB_AVRCP_CONNECTION) * gAvrcp->maxConnections));
    gRecord = static_cast<ControllerRecord*>(ZB_Calloc(sizeof(ControllerRecord)));
    if (r.table == nullptr || gRecord == nullptr) {
        freeTables();
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    for (uint8_t i = 0; i < gAvrcp->maxConnections; ++i) {
        r.table[i].transactions =
            static_cast<ZB_AVRCP_TRANSACTION*>(ZB_Calloc(sizeof(ZB_AVRCP_TRANSACTION) * gAvrcp->maxTransactions));
        if (r.table[i].transactions == nullptr) {
            freeTables();
            return ZB_STATUS_OUT_OF_MEMORY;
        }
    }
    gAvrcp->controller = *callbacks;
    gAvrcp->controllerResponse = controllerResponse;
    gAvrcp->controllerBrowse = controllerBrowse;
    const ZB_AVRCP_CONFIG* config = AVRCP_Config();
    r.timeouts[0] = config->passThroughTimeout != 0 ? config->passThroughTimeout : 4;
    r.timeouts[1] = config->controlTimeout != 0 ? config->controlTimeout : 8;
    r.timeouts[2] = config->statusTimeout != 0 ? config->statusTimeout : 20;
    ControllerRecord* rec = gRecord;
    rec->classUuids[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x110E);
    rec->classUuids[1] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x110F);
    AVRCP_ProtocolList(0x0017, rec->l2cap, rec->avctp, rec->protocols);
    rec->profile[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x110E);
    rec->profile[1] = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, 0x0104);
    rec->profiles[0] = AVRCP_Sequence(rec->profile, 2);
    rec->classes = AVRCP_Sequence(rec->classUuids, 2);
    rec->protocolList = AVRCP_Sequence(rec->protocols, 2);
    rec->profileList = AVRCP_Sequence(rec->profiles, 1);
    rec->features = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, features);
    const ZB_SDPDB_ATTRIBUTE fixed[] = {{0x0001, rec->classes},
                                        {0x0004, rec->protocolList},
                                        {0x0009, rec->profileList},
                                        {0x0311, rec->features}};
    ZB_STATUS status = AVRCP_AddRecord(&r, fixed, 4, extra);
    if (status == ZB_OK) {
        gAvrcp->controllerRegistered = true;
        status = AVRCP_RegisterAvctp();
        if (status != ZB_OK) gAvrcp->controllerRegistered = false;
    }
    if (status != ZB_OK) {
        AVRCP_RemoveRecord(&r);
        gAvrcp->controller = {};
        freeTables();
    }
    return status;
}

ZB_STATUS ZB_AVRCP_DeregisterController(void) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (!gAvrcp->controllerRegistered) return ZB_STATUS_NOT_REGISTERED;
    if (gAvrcp->connections > 0 && !gAvrcp->targetRegistered) return ZB_STATUS_STILL_CONNECTED;
    AVRCP_RemoveRecord(&role());
    gAvrcp->controller = {};
    gAvrcp->controllerRegistered = false;
    freeTables();
    return AVRCP_ReleaseAvctp();
}

uint32_t ZB_AVRCP_ControllerRecordHandle(void) { return gAvrcp != nullptr ? gAvrcp->controllerRole.sdpHandle : 0; }

ZB_STATUS ZB_AVRCPController_SendCommand(const uint8_t* address, uint8_t* label, const ZB_AVRCP_FRAME* frame) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (!gAvrcp->controllerRegistered) return ZB_AVRCP_NO_REGISTERED_HANDLER_ERROR;
    if (address == nullptr || frame == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), address);
    if (entry == nullptr) return ZB_STATUS_NOT_FOUND;
    const uint8_t max = gAvrcp->maxTransactions;
    if (max == 0) return ZB_BUSY_FAIL;
    int found = -1;
    for (uint8_t i = 0; i < max; ++i) {
        const uint8_t t = uint8_t((entry->nextLabel + i) % max);
        if (entry->transactions[t].state == AVRCP_TX_FREE) {
            found = t;
            break;
        }
    }
    if (found < 0) return ZB_BUSY_FAIL;
    const uint8_t t = uint8_t(found);
    entry->nextLabel = uint8_t((t + 1) % max);
    AvrcpRole& r = role();
    const uint16_t timeout = frame->opcode != ZB_AVRCP_OP_VENDOR_DEPENDENT ? r.timeouts[0]
                             : frame->ctype == ZB_AVRCP_CTYPE_CONTROL     ? r.timeouts[1]
                                                                          : r.timeouts[2];
    ZB_AVRCP_TRANSACTION& slot = entry->transactions[t];
    if (!ZB_Dispatch_IsFuncRegistered(slot.timer)) {
        TimeoutArg arg;
        std::memcpy(arg.address, address, 6);
        arg.label = t;
        ZB_DispatchArg dispatchArg{sizeof arg, &arg};
        ZB_STATUS status = ZB_Dispatch_RegisterFunc(timedOut, &dispatchArg, &slot.timer);
        if (status != ZB_OK) {
            slot.timer = 0;
            return status;
        }
    }
    ZB_STATUS status = ZB_Dispatch_SetFuncTimeout(slot.timer, timeout);
    if (status != ZB_OK) {
        ZB_Dispatch_CancelFunc(slot.timer);
        slot.timer = 0;
        return status;
    }
    status = ZB_AVRCP_SendFrame(address, t, frame);
    if (status != ZB_OK) {
        ZB_Dispatch_CancelFunc(slot.timer);
        slot.timer = 0;
        return status;
    }
    slot.state = AVRCP_TX_WAITING;
    if (label != nullptr) *label = t;
    return ZB_OK;
}

ZB_STATUS ZB_AVRCPController_SendPassThrough(const uint8_t* address, uint8_t* label, uint8_t operation) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || label == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const uint8_t operands[2] = {operation, 0};
    ZB_AVRCP_FRAME frame{ZB_AVRCP_CTYPE_CONTROL, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_PASS_THROUGH, operands, 2};
    return ZB_AVRCPController_SendCommand(address, label, &frame);
}

ZB_STATUS ZB_AVRCPController_SetAbsoluteVolume(const uint8_t* address, uint8_t volume) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const uint8_t operands[8] = {0x00, 0x19, 0x58, 0x50, 0x00, 0x00, 0x01, volume};
    ZB_AVRCP_FRAME frame{ZB_AVRCP_CTYPE_CONTROL, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_VENDOR_DEPENDENT, operands, 8};
    return ZB_AVRCPController_SendCommand(address, nullptr, &frame);
}

ZB_STATUS ZB_AVRCPController_GetCapabilities(const uint8_t* address, uint8_t* label) {
    if (address == nullptr || label == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_COMMAND command{};
    command.pdu = 0x10;
    command.ctype = ZB_AVRCP_CTYPE_STATUS;
    command.byte = 3;
    return ZB_AVRCPController_SendMetaCommand(address, label, &command);
}

ZB_STATUS ZB_AVRCPController_RegisterNotification(const uint8_t* address, uint8_t* label, uint8_t event) {
    if (address == nullptr || label == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_COMMAND command{};
    command.pdu = 0x31;
    command.ctype = ZB_AVRCP_CTYPE_NOTIFY;
    command.byte = event;
    command.interval = 0;
    return ZB_AVRCPController_SendMetaCommand(address, label, &command);
}

uint16_t ZB_AVRCP_EncodeMetaCommand(const ZB_AVRCP_META_COMMAND* c, uint8_t* out, ZB_STATUS* status) {
    *status = ZB_OK;
    uint16_t n = 7;
    auto room = [&](uint32_t more) {
        if (n + more > 512) {
            *status = ZB_STATUS_INVALID_PARAMETERS;
            return false;
        }
        return true;
    };
    auto put = [&](uint8_t b) { out[n++] = b; };
    switch (c->pdu) {
    case 0x10: case 0x18: case 0x40: case 0x41:
        put(c->byte);
        break;
    case 0x11: case 0x30:
        break;
    case 0x12:
        put(c->bytes != nullptr ? c->bytes[0] : c->byte);
        break;
    case 0x13: case 0x15:
        if ((c->count > 0 && c->bytes == nullptr) || !room(1u + c->count)) return 0;
        put(c->count);
        for (uint8_t i = 0; i < c->count; ++i) put(c->bytes[i]);
        break;
    case 0x14:
        if (c->count > 252 || (c->count > 0 && c->bytes == nullptr) || !room(1u + 2u * c->count)) {
            *status = ZB_STATUS_INVALID_PARAMETERS;
            return 0;
        }
        put(c->count);
        for (uint16_t i = 0; i < 2u * c->count; ++i) put(c->bytes[i]);
        break;
    case 0x16:
        if ((c->count > 0 && c->bytes == nullptr) || !room(2u + c->count)) return 0;
        put(c->byte);
        put(c->count);
        for (uint8_t i = 0; i < c->count; ++i) put(c->bytes[i]);
        break;
    case 0x17:
        if ((c->count > 0 && c->charsets == nullptr) || !room(1u + 2u * c->count)) {
            *status = ZB_STATUS_INVALID_PARAMETERS;
            return 0;
        }
        put(c->count);
        for (uint8_t i = 0; i < c->count; ++i) {
            put(uint8_t(c->charsets[i] >> 8));
            put(uint8_t(c->charsets[i]));
        }
        break;
    case 0x20:
        if ((c->count > 0 && c->attributes == nullptr) || !room(9u + 4u * c->count)) {
            *status = ZB_STATUS_INVALID_PARAMETERS;
            return 0;
        }
        for (uint8_t b : c->identifier) put(b);
        put(c->count);
        for (uint8_t i = 0; i < c->count; ++i) {
            put(uint8_t(c->attributes[i] >> 24));
            put(uint8_t(c->attributes[i] >> 16));
            put(uint8_t(c->attributes[i] >> 8));
            put(uint8_t(c->attributes[i]));
        }
        break;
    case 0x31:
        put(c->byte);
        put(uint8_t(c->interval >> 24));
        put(uint8_t(c->interval >> 16));
        put(uint8_t(c->interval >> 8));
        put(uint8_t(c->interval));
        break;
    default:
        *status = ZB_STATUS_NOT_IMPLEMENTED;
        return 0;
    }
    const uint16_t length = uint16_t(n - 7);
    out[0] = 0x00;
    out[1] = 0x19;
    out[2] = 0x58;
    out[3] = c->pdu;
    out[4] = 0;
    out[5] = uint8_t(length >> 8);
    out[6] = uint8_t(length);
    return n;
}

ZB_STATUS ZB_AVRCPController_SendMetaCommand(const uint8_t* address, uint8_t* label,
                                             const ZB_AVRCP_META_COMMAND* command) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || command == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint8_t operands[512];
    ZB_STATUS status;
    const uint16_t n = ZB_AVRCP_EncodeMetaCommand(command, operands, &status);
    if (n == 0) return status;
    ZB_AVRCP_FRAME frame{command->ctype, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_VENDOR_DEPENDENT, operands, n};
    return ZB_AVRCPController_SendCommand(address, label, &frame);
}

void ZB_AVRCPController_CommandFailed(const uint8_t* address, uint8_t label, ZB_STATUS status) {
    if (gAvrcp == nullptr) return;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), address);
    if (entry == nullptr) {
        if (!gAvrcp->controllerRegistered)
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "ZB_AVRCPController_CommandFailed called, but no controller exists");
        return;
    }
    if (entry->transactions == nullptr || label >= gAvrcp->maxTransactions) return;
    ZB_AVRCP_TRANSACTION& slot = entry->transactions[label];
    if (slot.timer != 0) ZB_Dispatch_CancelFunc(slot.timer);
    slot.timer = 0;
    AVRCP_DropQueued(address, label);
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    if (gAvrcp->controller.response != nullptr) gAvrcp->controller.response(copy, label, nullptr, status);
    if (gAvrcp == nullptr) return;
    entry = AVRCP_FindEntry(&role(), copy);
    if (entry != nullptr && entry->transactions != nullptr) entry->transactions[label].state = AVRCP_TX_FREE;
}

namespace {

// Places a counted list of text entries in the area: records from the start,
// their texts from the end downward.
template <typename Entry>
ZB_STATUS placeTexts(const uint8_t* p, uint16_t left, uint8_t* area, uint8_t* count, const Entry** entries,
                     uint16_t header, bool setting) {
    if (left < 1) return ZB_STATUS_PARSE_ERROR;
    const uint8_t total = p[0];
    p++;
    left--;
    auto* records = reinterpret_cast<Entry*>(area);
    uint16_t textEnd = 512;
    uint8_t kept = 0;
    for (uint8_t i = 0; i < total; ++i) {
        if (left < header) return ZB_STATUS_PARSE_ERROR;
        Entry e{};
        uint16_t length;
        if (setting) {
            auto* s = reinterpret_cast<ZB_AVRCP_SETTING_TEXT*>(&e);
            s->id = p[0];
            s->charset = AVRCP_Be16(p + 1);
            s->length = p[3];
            length = p[3];
        } else {
            auto* a = reinterpret_cast<ZB_AVRCP_ELEMENT_ATTRIBUTE*>(&e);
            a->id = AVRCP_Be32(p);
            a->charset = AVRCP_Be16(p + 4);
            a->length = AVRCP_Be16(p + 6);
            length = a->length;
        }
        p += header;
        left = uint16_t(left - header);
        if (left < length) return ZB_STATUS_PARSE_ERROR;
        const uint16_t recordsEnd = uint16_t((kept + 1) * sizeof(Entry));
        if (recordsEnd > 512) {
            area[512] = 1;
            break;
        }
        uint16_t placeAt;
        uint16_t placed = length;
        bool cut = false;
        if (textEnd < recordsEnd || textEnd - recordsEnd < length) {
            cut = true;
            placed = textEnd > recordsEnd ? uint16_t(textEnd - recordsEnd) : 0;
            placeAt = recordsEnd;
        } else {
            placeAt = uint16_t(textEnd - length);
            textEnd = placeAt;
        }
        if (placed > 0) std::memcpy(area + placeAt, p, placed);
        if (setting) {
            auto* s = reinterpret_cast<ZB_AVRCP_SETTING_TEXT*>(&e);
            s->text = area + placeAt;
            s->length = uint8_t(placed);
        } else {
            auto* a = reinterpret_cast<ZB_AVRCP_ELEMENT_ATTRIBUTE*>(&e);
            a->value = area + placeAt;
            a->length = placed;
        }
        std::memcpy(&records[kept], &e, sizeof(Entry));
        kept++;
        p += length;
        left = uint16_t(left - length);
        if (cut) {
            area[512] = 1;
            break;
        }
    }
    *count = kept;
    *entries = records;
    return ZB_OK;
}

} // namespace

ZB_STATUS ZB_AVRCP_UnmarshalMetaResponse(const ZB_AVRCP_FRAME* frame, uint8_t* pduOut, ZB_AVRCP_META_RESPONSE* r,
                                         uint8_t* area) {
    if (frame == nullptr || pduOut == nullptr || r == nullptr || area == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    area[512] = 0;
    if (frame->operandCount < 5 || frame->operands == nullptr) return ZB_STATUS_PARSE_ERROR;
    const uint8_t* o = frame->operands;
    const uint8_t pdu = o[3];
    *pduOut = pdu;
    r->pdu = pdu;
    if ((o[4] & 0x03) != 0) return ZB_STATUS_INVALID_PACKET;
    if (frame->operandCount < 7) return ZB_STATUS_PARSE_ERROR;
    const uint8_t* p = o + 7;
    uint16_t left = uint16_t(frame->operandCount - 7);
    switch (pdu) {
    case 0x10: {
        if (left < 2) return ZB_STATUS_PARSE_ERROR;
        const uint8_t capability = p[0];
        const uint8_t count = p[1];
        p += 2;
        left = uint16_t(left - 2);
        r->u.capabilities.capability = capability;
        if (capability == 3) {
            if (left < count) return ZB_STATUS_PARSE_ERROR;
            std::memcpy(area, p, count);
            r->u.capabilities.count = count;
            r->u.capabilities.list = area;
            return ZB_OK;
        }
        if (capability == 2) {
            if (left < 3u * count) return ZB_STATUS_PARSE_ERROR;
            auto* ids = reinterpret_cast<uint32_t*>(area);
            uint8_t kept = count > 128 ? 128 : count;
            if (count > 128) area[512] = 1;
            for (uint8_t i = 0; i < kept; ++i) {
                const uint32_t v = uint32_t(p[3 * i]) << 16 | p[3 * i + 1] << 8 | p[3 * i + 2];
                std::memcpy(&ids[i], &v, 4);
            }
            r->u.capabilities.count = kept;
            r->u.capabilities.list = area;
            return ZB_OK;
        }
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    case 0x11: case 0x12: case 0x13: {
        if (left < 1) return ZB_STATUS_PARSE_ERROR;
        const uint8_t count = p[0];
        const uint16_t bytes = pdu == 0x13 ? uint16_t(2 * count) : count;
        if (left - 1 < bytes) return ZB_STATUS_PARSE_ERROR;
        std::memcpy(area, p + 1, bytes);
        r->u.ids.count = count;
        r->u.ids.ids = area;
        return ZB_OK;
    }
    case 0x15: case 0x16:
        return placeTexts<ZB_AVRCP_SETTING_TEXT>(p, left, area, &r->u.texts.count, &r->u.texts.entries, 4, true);
    case 0x20:
        return placeTexts<ZB_AVRCP_ELEMENT_ATTRIBUTE>(p, left, area, &r->u.attributes.count, &r->u.attributes.entries,
                                                      8, false);
    case 0x30:
        if (left < 9) return ZB_STATUS_PARSE_ERROR;
        r->u.playStatus = {AVRCP_Be32(p), AVRCP_Be32(p + 4), p[8]};
        return ZB_OK;
    case 0x31: {
        if (left < 1) return ZB_STATUS_PARSE_ERROR;
        const uint8_t event = p[0];
        std::memset(area, 0, 32);
        area[0] = event;
        r->u.event = reinterpret_cast<const ZB_AVRCP_EVENT*>(area);
        auto* e = reinterpret_cast<ZB_AVRCP_EVENT*>(area);
        p++;
        left--;
        switch (event) {
        case 1: case 6: case 7:
            if (left < 1) return ZB_STATUS_PARSE_ERROR;
            e->value.byte = p[0];
            return ZB_OK;
        case 13:
            if (left < 1) return ZB_STATUS_PARSE_ERROR;
            e->value.byte = p[0] & 0x7F;
            return ZB_OK;
        case 2:
            if (left < 8) return ZB_STATUS_PARSE_ERROR;
            std::memcpy(e->value.track, p, 8);
            return ZB_OK;
        case 3: case 4: case 0x71:
            return ZB_OK;
        case 5:
            if (left < 4) return ZB_STATUS_PARSE_ERROR;
            e->value.position = AVRCP_Be32(p);
            return ZB_OK;
        case 8: {
            if (left < 1) return ZB_STATUS_PARSE_ERROR;
            uint8_t count = p[0];
            if (left - 1 < 2 * count) return ZB_STATUS_PARSE_ERROR;
            if (count > 244) {
                count = 244;
                area[512] = 1;
            }
            std::memcpy(area + 24, p + 1, 2u * count);
            e->value.settings.pairs = area + 24;
            e->value.settings.count = count;
            return ZB_OK;
        }
        default:
            return ZB_STATUS_INVALID_PARAMETERS;
        }
    }
    case 0x50:
        if (left < 1) return ZB_STATUS_PARSE_ERROR;
        r->u.volume = p[0] & 0x7F;
        return ZB_OK;
    default:
        return ZB_STATUS_NOT_IMPLEMENTED;
    }
}
