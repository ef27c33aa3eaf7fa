// AVRCP target's metadata responses: the response frame, the cut at the
// maximum response frame size, the continuation record and the parts that
// follow, and the short error and acknowledgement answers.
#include <cstring>

#include "bluetooth/stack/profiles/avrcp/zb_avrcp_internal.h"

namespace {

// How the items of an answer are laid out.
enum class Kind : uint8_t { Bytes, Pairs, CompanyIds, Texts, Attributes, None };

// Stands for "the current entry's header is still to be written". It differs from offset 0, which
// means the header went out but none of its text did. A stored text offset is below the entry's
// 16-bit length, so it can't reach 0xFFFF.
constexpr uint16_t kNewEntry = 0xFFFF;

// A cursor over the caller's items, which are referenced and not copied. fill() advances it, and
// between two parts its fields rest in the connection's continuation record. The kind isn't stored
// there, so kindFor() works it out again. The items must therefore stay valid until the last part
// is sent, or be replaced through an update.
struct Walk {
    Kind kind;
    const void* item;   // the element at itemsSent
    const uint8_t* text; // where the current entry's text continues
    uint16_t itemsSent;
    uint16_t offset;    // text bytes of the current entry already sent, or kNewEntry
    uint16_t total;
};

// Writes at p, which callers set seven bytes into the operand buffer, so used counts parameter
// bytes only. The put methods don't check the space. Code that writes a variable amount has to ask
// left() first, because left() would wrap if used went past space.
struct Out {
    uint8_t* p;
    uint16_t space;
    uint16_t used = 0;
    void put(uint8_t b) { p[used++] = b; }
    void put16(uint16_t v) {
        put(uint8_t(v >> 8));
        put(uint8_t(v));
    }
    void put32(uint32_t v) {
        put16(uint16_t(v >> 16));
        put16(uint16_t(v));
    }
    uint16_t left() const { return uint16_t(space - used); }
};

// Writes a text part: as much of the entry's remaining text as fits.
// True when the entry's text is complete.
bool putText(Walk& w, Out& out, const uint8_t* text, uint16_t length) {
    // With a 30-byte text and 12 bytes left, n is 12, offset becomes 12 and false is returned. The
    // next part starts with sent at 12 and has 18 bytes remaining.
    const uint16_t sent = w.offset == kNewEntry ? 0 : w.offset;
    const uint16_t remaining = uint16_t(length - sent);
    const uint16_t n = remaining < out.left() ? remaining : out.left();
    // A saved text pointer already points at the next unsent byte, so it is used without adding
    // sent. Without one the position is counted from the start of the text.
    const uint8_t* from = w.text != nullptr ? w.text : text + sent;
    if (n > 0) std::memcpy(out.p + out.used, from, n);
    out.used = uint16_t(out.used + n);
    if (n < remaining) {
        w.offset = uint16_t(sent + n);
        w.text = from + n;
        return false;
    }
    // Going back to kNewEntry makes the next item begin with its header. An empty text also ends
    // here, with nothing copied.
    w.offset = kNewEntry;
    w.text = nullptr;
    return true;
}

// Fills `out` with the items from w's position; true when all were written.
bool fill(Walk& w, Out& out) {
    switch (w.kind) {
    case Kind::None:
        return true;
    case Kind::Bytes:
    case Kind::Pairs:
    case Kind::CompanyIds: {
        // Size of one item on the wire. For Pairs, total counts pairs, so a total of 3 takes 6
        // bytes.
        const uint16_t size = w.kind == Kind::Bytes ? 1 : w.kind == Kind::Pairs ? 2 : 3;
        // Items of these kinds are never split. With 8 bytes left, two company ids take 6 bytes,
        // the other 2 stay unused and the third id opens the next part.
        while (w.itemsSent < w.total && out.left() >= size) {
            if (w.kind == Kind::CompanyIds) {
                // A company id takes four bytes in the caller's list but three on the wire: the
                // value 0x001958 is written as 00 19 58. The pointer therefore moves by one
                // uint32_t, not by size.
                const auto* id = static_cast<const uint32_t*>(w.item);
                out.put(uint8_t(*id >> 16));
                out.put16(uint16_t(*id));
                w.item = id + 1;
            } else {
                const auto* b = static_cast<const uint8_t*>(w.item);
                for (uint16_t i = 0; i < size; ++i) out.put(b[i]);
                w.item = b + size;
            }
            w.itemsSent++;
        }
        // An empty list is complete at once, since both counts are 0.
        return w.itemsSent == w.total;
    }
    case Kind::Texts:
    case Kind::Attributes: {
        const bool texts = w.kind == Kind::Texts;
        // A setting text has a 1-byte id, 2-byte charset and 1-byte length. An attribute has a
        // 4-byte id, 2-byte charset and 2-byte length.
        const uint16_t header = texts ? 4 : 8;
        // The first entry of a part is written without a space check. The smallest frame set at
        // registration, 17, gives 10 parameter bytes, and the leading count byte leaves 9, enough
        // for the larger header of 8.
        bool first = true;
        while (w.itemsSent < w.total) {
            const uint8_t* value;
            uint16_t length;
            if (texts) {
                const auto* e = static_cast<const ZB_AVRCP_SETTING_TEXT*>(w.item);
                value = e->text;
                length = e->length;
                // Skipped when a cut text is being resumed, so the header appears once. Its length
                // field gives the length of the whole text, not of the piece in this part.
                if (w.offset == kNewEntry) {
                    if (!first && out.left() < header) return false;
                    out.put(e->id);
                    out.put16(e->charset);
                    out.put(e->length);
                }
            } else {
                const auto* e = static_cast<const ZB_AVRCP_ELEMENT_ATTRIBUTE*>(w.item);
                value = e->value;
                length = e->length;
                if (w.offset == kNewEntry) {
                    if (!first && out.left() < header) return false;
                    out.put32(e->id);
                    out.put16(e->charset);
                    out.put16(e->length);
                }
            }
            first = false;
            if (length > 0 && value == nullptr) length = 0;
            if (!putText(w, out, value, length)) return false;
            w.itemsSent++;
            // The item moves on only after its text is complete. After a cut it still points at
            // the unfinished entry, whose length the next part needs.
            w.item = texts ? static_cast<const void*>(static_cast<const ZB_AVRCP_SETTING_TEXT*>(w.item) + 1)
                           : static_cast<const void*>(static_cast<const ZB_AVRCP_ELEMENT_ATTRIBUTE*>(w.item) + 1);
            // Ends the part if the next header doesn't fit, for example with 5 bytes left before
            // an attribute. The offset is kNewEntry here, so the next part starts with that
            // header.
            if (w.itemsSent < w.total && out.left() < header) return false;
        }
        return true;
    }
    }
    return true;
}

// Parameter bytes that fit in one frame after the 7 header bytes. The cap of 512 gives 505, which
// exactly fills the callers' 512-byte buffers. Registration keeps maxResponse at 17 or more, so
// the subtraction can't wrap.
uint16_t maxParams() {
    const uint16_t m = gAvrcp->targetRole.maxResponse;
    return uint16_t((m > 512 ? 512 : m) - 7);
}

// Completes and sends one part. The parameters must already lie at operands + 7; the header is
// written last because the length is known only after filling. Callers pass packet type 0 for a
// whole answer, 1 for the first part, 2 for a middle one and 3 for the last.
ZB_STATUS sendPart(const uint8_t* address, uint8_t label, uint8_t code, uint8_t pdu, uint8_t packetType,
                   uint8_t* operands, uint16_t parameterLength) {
    operands[0] = 0x00;
    operands[1] = 0x19;
    operands[2] = 0x58;
    operands[3] = pdu;
    operands[4] = packetType;
    operands[5] = uint8_t(parameterLength >> 8);
    operands[6] = uint8_t(parameterLength);
    ZB_AVRCP_FRAME frame{code, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_VENDOR_DEPENDENT, operands,
                         uint16_t(parameterLength + 7)};
    return ZB_AVRCP_SendMetaResponse(address, label, &frame);
}

// Saves the walk in the target's connection entry. The offset is a separate argument because PDU
// 0x10 keeps its capability id there instead of a text position.
ZB_STATUS storeContinuation(const uint8_t* address, const Walk& w, uint8_t pdu, uint16_t offset) {
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&gAvrcp->targetRole, address);
    if (entry == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "AVRCP Could not handle fragmented message: connection not found for %:",
                    address);
        return ZB_STATUS_INTERNAL_ERROR;
    }
    // The record is allocated once and then reused, so a newly cut answer overwrites what an
    // earlier one left.
    if (entry->continuation == nullptr) {
        entry->continuation = static_cast<ZB_AVRCP_CONTINUATION*>(ZB_Calloc(sizeof(ZB_AVRCP_CONTINUATION)));
        if (entry->continuation == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "AVRCP Could not handle fragmented message: no memory for fragment allocation");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
    }
    ZB_AVRCP_CONTINUATION* c = entry->continuation;
    c->item = w.item;
    c->text = w.text;
    c->itemsSent = w.itemsSent;
    c->offset = offset;
    c->total = w.total;
    c->pdu = pdu;
    return ZB_OK;
}

// The walk of a continued answer: its kind from the PDU (and capability).
bool kindFor(uint8_t pdu, uint16_t offset, Kind* kind, ZB_STATUS* status) {
    // Must agree with the kinds ZB_AVRCP_BuildMetaResponse chooses, or a later part would read the
    // items with the wrong layout. For 0x31 only event 8 sets up a walk there, which is why a
    // continued notification is read as pairs.
    switch (pdu) {
    case 0x10:
        if (offset == 2) *kind = Kind::CompanyIds;
        else if (offset == 3) *kind = Kind::Bytes;
        else {
            *status = ZB_STATUS_INTERNAL_ERROR;
            return false;
        }
        return true;
    case 0x11: case 0x12: *kind = Kind::Bytes; return true;
    case 0x13: case 0x31: *kind = Kind::Pairs; return true;
    case 0x15: case 0x16: *kind = Kind::Texts; return true;
    case 0x20: *kind = Kind::Attributes; return true;
    default:
        *status = ZB_AVRCP_NOT_IMPLEMENTED;
        return false;
    }
}

} // namespace

// Lays out the fixed fields, lets fill() write the items and sends the first or only part. ZB_OK
// means the whole answer went out. ZB_AVRCP_RESPONSE_PACKET_OVERFLOW means the first part was sent
// and the caller's items are still needed. The given code applies to this part only; continued
// parts use ZB_AVRCP_RSP_STABLE.
ZB_STATUS ZB_AVRCP_BuildMetaResponse(const uint8_t* address, uint8_t label, uint8_t code,
                                     const ZB_AVRCP_META_RESPONSE* r) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || r == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!gAvrcp->targetRegistered) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "Failed to Send Response, AVRCP is not registered!");
        return ZB_AVRCP_RESPONSE_INTERNAL_ERROR;
    }
    uint8_t operands[512];
    Out out{operands + 7, maxParams()};
    // A walk of kind None makes fill() succeed at once, so answers with only fixed fields take the
    // same path as lists.
    Walk w{Kind::None, nullptr, nullptr, 0, kNewEntry, 0};
    uint16_t offset = kNewEntry;
    switch (r->pdu) {
    case 0x10: {
        const uint8_t capability = r->u.capabilities.capability;
        if (capability != 2 && capability != 3) return ZB_STATUS_INVALID_PARAMETERS;
        if (r->u.capabilities.count > 0 && r->u.capabilities.list == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        // The capability id and the count go into the first part only; the parts that follow
        // contain nothing but items.
        out.put(capability);
        out.put(r->u.capabilities.count);
        w = {capability == 2 ? Kind::CompanyIds : Kind::Bytes, r->u.capabilities.list, nullptr, 0, kNewEntry,
             r->u.capabilities.count};
        // Id lists have no text offset, so this field is free to carry the capability, from which
        // kindFor() later tells company ids from bytes.
        offset = capability;
        break;
    }
    case 0x11: case 0x12: case 0x13:
        if (r->u.ids.count > 0 && r->u.ids.ids == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        // For 0x13 the count is in pairs: a count of 2 is followed by 4 bytes.
        out.put(r->u.ids.count);
        w = {r->pdu == 0x13 ? Kind::Pairs : Kind::Bytes, r->u.ids.ids, nullptr, 0, kNewEntry, r->u.ids.count};
        break;
    case 0x15: case 0x16:
        if (r->u.texts.count > 0 && r->u.texts.entries == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        out.put(r->u.texts.count);
        w = {Kind::Texts, r->u.texts.entries, nullptr, 0, kNewEntry, r->u.texts.count};
        break;
    case 0x20:
        if (r->u.attributes.count > 0 && r->u.attributes.entries == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        out.put(r->u.attributes.count);
        w = {Kind::Attributes, r->u.attributes.entries, nullptr, 0, kNewEntry, r->u.attributes.count};
        break;
    // Takes 4 + 4 + 1 = 9 bytes, which fits even the smallest space of 10, so it is never cut.
    case 0x30:
        out.put32(r->u.playStatus.length);
        out.put32(r->u.playStatus.position);
        out.put(r->u.playStatus.status);
        break;
    case 0x31: {
        const ZB_AVRCP_EVENT* e = r->u.event;
        if (e == nullptr || e->id < 1 || e->id > 13) return ZB_STATUS_INVALID_PARAMETERS;
        out.put(e->id);
        switch (e->id) {
        case 1: case 6: case 7: case 13: out.put(e->value.byte); break;
        case 2: for (uint8_t b : e->value.track) out.put(b); break;
        case 5: out.put32(e->value.position); break;
        case 8:
            if (e->value.settings.count > 0 && e->value.settings.pairs == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
            out.put(e->value.settings.count);
            w = {Kind::Pairs, e->value.settings.pairs, nullptr, 0, kNewEntry, e->value.settings.count};
            break;
        case 11:
            out.put16(e->value.player.playerId);
            out.put16(e->value.player.uidCounter);
            break;
        case 12: out.put16(e->value.uidCounter); break;
        // Events 3, 4, 9 and 10 carry no value here and are sent as the event id alone.
        default: break;
        }
        break;
    }
    case 0x50:
        out.put(r->u.volume);
        break;
    // These answers have no parameters and go out with a length of 0.
    case 0x14: case 0x17: case 0x18: case 0x41:
        break;
    default:
        return ZB_AVRCP_NOT_IMPLEMENTED;
    }
    if (fill(w, out)) return sendPart(address, label, code, r->pdu, 0, operands, out.used);
    // The record is stored before the first part leaves, because the peer may ask for the rest as
    // soon as it has that part. If storing fails, nothing is sent. Example: one 600-byte attribute
    // with 505 bytes of space uses 1 for the count and 8 for the header, sends 496 text bytes and
    // stores offset 496; the last part carries 104.
    ZB_STATUS status = storeContinuation(address, w, r->pdu, offset == kNewEntry ? w.offset : offset);
    if (status != ZB_OK) return status;
    status = sendPart(address, label, code, r->pdu, 1, operands, out.used);
    return status == ZB_OK ? ZB_AVRCP_RESPONSE_PACKET_OVERFLOW : status;
}

// Sends the next part from the stored record. It returns ZB_OK after the last part and
// ZB_AVRCP_RESPONSE_PACKET_OVERFLOW while more remain.
ZB_STATUS ZB_AVRCP_SendContinuingResponse(const uint8_t* address, uint8_t label, uint8_t pdu,
                                          const ZB_AVRCP_CONTINUATION_UPDATE* update) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&gAvrcp->targetRole, address);
    // There is no record if no answer was cut, if its last part has been sent, or if another
    // command made metadata() drop it.
    if (entry == nullptr || entry->continuation == nullptr) return ZB_STATUS_INTERNAL_ERROR;
    ZB_AVRCP_CONTINUATION* c = entry->continuation;
    // The stored walk belongs to the PDU that started it.
    if (c->pdu != pdu) return ZB_STATUS_INVALID_PARAMETERS;
    if (c->itemsSent > c->total) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "AVRCP internal error: total attr count %d less than current attr index %d!",
                    c->total, c->itemsSent);
        return ZB_STATUS_INTERNAL_ERROR;
    }
    Kind kind;
    ZB_STATUS status = ZB_OK;
    if (!kindFor(pdu, c->offset, &kind, &status)) return status;
    // An update replaces pointers but not the position. A new item must be the element numbered
    // itemsSent, and a new text must point at the next unsent byte, not at the start of the text.
    if (update != nullptr) {
        if (update->item != nullptr) c->item = update->item;
        if (update->text != nullptr) c->text = update->text;
    }
    // Capability answers keep the capability id in the offset field.
    const bool capability = pdu == 0x10;
    const bool textual = kind == Kind::Texts || kind == Kind::Attributes;
    // For id lists the stored offset may be a capability id, so the walk gets kNewEntry in its
    // place.
    Walk w{kind, c->item, textual ? c->text : nullptr, c->itemsSent, textual ? c->offset : kNewEntry, c->total};
    uint8_t operands[512];
    Out out{operands + 7, maxParams()};
    if (fill(w, out)) {
        status = sendPart(address, label, ZB_AVRCP_RSP_STABLE, pdu, 3, operands, out.used);
        if (status == ZB_OK) AVRCP_FreeContinuation(entry);
        return status;
    }
    c->item = w.item;
    c->text = w.text;
    c->itemsSent = w.itemsSent;
    // The capability id has to survive each part, or kindFor() would fail on the one after.
    if (!capability) c->offset = textual ? w.offset : kNewEntry;
    status = sendPart(address, label, ZB_AVRCP_RSP_STABLE, pdu, 2, operands, out.used);
    return status == ZB_OK ? ZB_AVRCP_RESPONSE_PACKET_OVERFLOW : status;
}

// Turns a status into a short answer: accepted or not implemented without parameters, otherwise
// rejected with one error byte. ZB_AVRCP_RESPONSE_PARAMETER_NOT_FOUND gives 0x02, and a status not
// named here gives 0x03. The buffer holds the 7 header bytes and that one byte.
ZB_STATUS ZB_AVRCP_SendSimpleMetaResponse(const uint8_t* address, uint8_t label, uint8_t pdu, ZB_STATUS status) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint8_t operands[8];
    uint8_t code = ZB_AVRCP_RSP_REJECTED;
    uint16_t length = 1;
    if (status == ZB_OK) {
        code = ZB_AVRCP_RSP_ACCEPTED;
        length = 0;
    } else if (status == ZB_AVRCP_NOT_IMPLEMENTED) {
        code = ZB_AVRCP_RSP_NOT_IMPLEMENTED;
        length = 0;
    } else {
        operands[7] = status == ZB_AVRCP_RESPONSE_INVALID_PDU         ? 0x00
                      : status == ZB_AVRCP_RESPONSE_INVALID_PARAMETER ? 0x01
                      : status == ZB_AVRCP_RESPONSE_PARAMETER_NOT_FOUND ? 0x02
                                                                        : 0x03;
    }
    ZB_STATUS result = sendPart(address, label, code, pdu, 0, operands, length);
    if (result != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kAvrcpLog, result, "Failed to send Simple Meta Response %!", result);
    return result;
}

namespace {

// Refuses an empty list, which ZB_AVRCP_BuildMetaResponse itself would accept.
ZB_STATUS listAnswer(const uint8_t* address, uint8_t label, uint8_t pdu, uint8_t count, const uint8_t* ids) {
    if (address == nullptr || ids == nullptr || count == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = pdu;
    r.u.ids.count = count;
    r.u.ids.ids = ids;
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_STABLE, &r);
}

} // namespace

ZB_STATUS ZB_AVRCP_SendCompanyIDsResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint32_t* ids) {
    if (address == nullptr || ids == nullptr || count == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x10;
    // Capability 2 makes fill() read the list as uint32_t values, while capability 3 makes it read
    // single bytes, so the id and the pointer type must match.
    r.u.capabilities = {2, count, ids};
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_STABLE, &r);
}

ZB_STATUS ZB_AVRCP_SendEventsSupportedResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                               const uint8_t* events) {
    // The profile requires at least the two mandatory events.
    if (address == nullptr || events == nullptr || count < 2) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x10;
    r.u.capabilities = {3, count, events};
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_STABLE, &r);
}

ZB_STATUS ZB_AVRCP_SendListAttributesResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint8_t* ids) {
    return listAnswer(address, label, 0x11, count, ids);
}

ZB_STATUS ZB_AVRCP_SendListValuesResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint8_t* ids) {
    return listAnswer(address, label, 0x12, count, ids);
}

ZB_STATUS ZB_AVRCP_SendCurrentValuesResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                             const uint8_t* pairs) {
    // The count is in pairs, so twice as many bytes are read from the list.
    return listAnswer(address, label, 0x13, count, pairs);
}

ZB_STATUS ZB_AVRCP_SendPlayStatusResponse(const uint8_t* address, uint8_t label, uint32_t length, uint32_t position,
                                          uint8_t status) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x30;
    r.u.playStatus = {length, position, status};
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_STABLE, &r);
}

// If this returns ZB_AVRCP_RESPONSE_PACKET_OVERFLOW, the entries and the values they point to must
// stay valid until the answer is finished or dropped.
ZB_STATUS ZB_AVRCP_SendElementAttributesResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                                 const ZB_AVRCP_ELEMENT_ATTRIBUTE* entries) {
    if (address == nullptr || entries == nullptr || count == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x20;
    r.u.attributes = {count, entries};
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_STABLE, &r);
}

ZB_STATUS ZB_AVRCP_SendNotificationResponse(const uint8_t* address, uint8_t label, const ZB_AVRCP_EVENT* event,
                                            uint8_t final) {
    if (address == nullptr || event == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x31;
    r.u.event = event;
    // AVRCP answers one registration twice on the same label: first an interim response with the
    // current value, then a changed one when the value moves. A nonzero final selects the second.
    return ZB_AVRCP_BuildMetaResponse(address, label, final ? ZB_AVRCP_RSP_CHANGED : ZB_AVRCP_RSP_INTERIM, &r);
}
