// AVRCP target role: its service record, UNIT INFO and SUBUNIT INFO, the
// PASS THROUGH and vendor-dependent dispatch, the metadata decoder and the
// browsing commands.
#include <cstring>

#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/zb_avrcp_internal.h"

namespace {

// Record elements: service class, the protocol lists, the profile list and
// the features; the record keeps pointers into this storage.
struct TargetRecord {
    // The inner elements come first; the outer ones refer to them by pointer, so this storage must
    // not move once it is filled.
    ZB_DataElement classUuid[1];
    ZB_DataElement l2cap[2], avctp[2], protocols[2];
    // The browsing channel needs its own set because its PSM differs. Its protocol list is wrapped
    // once more in additional, which is a list of protocol lists.
    ZB_DataElement bl2cap[2], bavctp[2], bprotocols[2], additional[1];
    ZB_DataElement profile[2], profiles[1];
    ZB_DataElement classes, protocolList, additionalList, profileList, features;
};

// Allocated when the target registers and null while it isn't registered. It is freed only after
// AVRCP_RemoveRecord, since the record's elements point into it.
TargetRecord* gRecord = nullptr;

// AVRCP_Sequence stores only a pointer and a count, so each list refers to its parts inside r.
void fillRecord(TargetRecord* r, uint16_t features) {
    r->classUuid[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x110C);
    AVRCP_ProtocolList(ZB_AVCTP_PSM_SIGNALLING, r->l2cap, r->avctp, r->protocols);
    AVRCP_ProtocolList(ZB_AVCTP_PSM_BROWSING, r->bl2cap, r->bavctp, r->bprotocols);
    r->additional[0] = AVRCP_Sequence(r->bprotocols, 2);
    r->profile[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x110E);
    r->profile[1] = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, 0x0104);
    r->profiles[0] = AVRCP_Sequence(r->profile, 2);
    r->classes = AVRCP_Sequence(r->classUuid, 1);
    r->protocolList = AVRCP_Sequence(r->protocols, 2);
    r->additionalList = AVRCP_Sequence(r->additional, 1);
    r->profileList = AVRCP_Sequence(r->profiles, 1);
    r->features = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, features);
}

// Dereferences gAvrcp, so the public functions test it for null before they come here.
AvrcpRole& role() { return gAvrcp->targetRole; }

// Sends the received frame back with only its code replaced.
ZB_STATUS echo(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame, uint8_t code) {
    // The copy shares the operands of the received frame, so that frame must stay alive until the
    // send returns.
    ZB_AVRCP_FRAME answer = *frame;
    answer.ctype = code;
    return ZB_AVRCP_SendFrame(address, label, &answer);
}

// Answers on the browsing channel with PDU 0xA0, a big-endian length of 1 and the status byte.
ZB_STATUS sendGeneralReject(const uint8_t* address, uint8_t label, uint8_t status) {
    auto* bytes = static_cast<uint8_t*>(ZB_Malloc(4));
    if (bytes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    bytes[0] = 0xA0;
    bytes[1] = 0x00;
    bytes[2] = 0x01;
    bytes[3] = status;
    ZB_STATUS result = ZB_AVCTP_SendBrowsingMessage(address, ZB_AVCTP_PID_AVRCP, label, ZB_AVCTP_RESPONSE, bytes, 4);
    // After a successful send the buffer belongs to the AVCTP layer; only a failed send leaves it
    // to be freed here.
    if (result != ZB_OK) ZB_Free(bytes);
    return result;
}

// A byte reader over the parameters that turns a missing byte into 3306.
struct Params {
    const uint8_t* p;
    uint16_t left;
    bool bad = false;
    uint8_t u8() {
        // A missing byte reads as 0 and sets bad, which is never cleared. A decoder can therefore
        // read all its fields in a row and test bad once at the end.
        if (left < 1) {
            bad = true;
            return 0;
        }
        left--;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
    uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
    // Takes all n bytes or none. Asking for 8 with 5 left returns null and leaves the position
    // where it was.
    const uint8_t* bytes(uint16_t n) {
        if (left < n) {
            bad = true;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        left = uint16_t(left - n);
        return at;
    }
};

// Handles a vendor-unique pass-through operation. When the handler returns ZB_OK, sending the
// answer is its job; any other result is answered here.
ZB_STATUS vendorUnique(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    // The id lies in operand bytes 5 and 6, so fewer than 7 operands can't be decoded and are
    // rejected with id 0. With no operands at all, the answer is sent as a press.
    if (frame->operandCount < 7) {
        const uint8_t pressed = frame->operandCount > 0 ? ((frame->operands[0] & 0x80) == 0) : 1;
        return ZB_AVRCP_SendVendorUniqueResponse(address, label, 0, pressed, ZB_AVRCP_RSP_REJECTED);
    }
    const uint16_t id = AVRCP_Be16(frame->operands + 5);
    // The top bit of the first operand is clear for a press and set for a release. Operands 7E 05
    // 00 19 58 00 01 give id 1 and pressed 1; with FE in front, pressed is 0.
    const uint8_t pressed = (frame->operands[0] & 0x80) == 0;
    const ZB_AVRCP_TARGET_HANDLERS* h = gAvrcp->target.handlers;
    if (h->vendorUnique == nullptr)
        return ZB_AVRCP_SendVendorUniqueResponse(address, label, id, pressed, ZB_AVRCP_RSP_NOT_IMPLEMENTED);
    ZB_STATUS status = h->vendorUnique(address, label, id, pressed);
    if (status != ZB_OK)
        return ZB_AVRCP_SendVendorUniqueResponse(address, label, id, pressed,
                                                 status == ZB_AVRCP_NOT_IMPLEMENTED ? ZB_AVRCP_RSP_NOT_IMPLEMENTED
                                                                                    : ZB_AVRCP_RSP_REJECTED);
    return ZB_OK;
}

// Decodes one metadata command and calls its handler; answers everything
// itself.
void metadata(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    // dispatch() sends vendor-unique pass-through frames down the same path, but they don't have
    // the metadata header parsed below.
    if (frame->opcode == ZB_AVRCP_OP_PASS_THROUGH) {
        vendorUnique(address, label, frame);
        return;
    }
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(&role(), address);
    ZB_STATUS status = ZB_OK;
    uint8_t pdu = 0;
    const uint8_t* ops = frame->operands;
    const uint16_t count = frame->operandCount;
    // A command needs a connection entry, the expected company id and the 7 header bytes. The
    // length tests stand before the operand reads and keep them in bounds. The PDU is still picked
    // up from 4 operands on, so that the error answer can name it.
    if (entry == nullptr || count == 0 || count < 3 ||
        (uint32_t(ops[0]) << 16 | ops[1] << 8 | ops[2]) != ZB_AVRCP_COMPANY_ID || count < 3 + 1 + 3) {
        status = ZB_AVRCP_RESPONSE_INTERNAL_ERROR;
        if (count >= 4) pdu = ops[3];
    } else {
        pdu = ops[3];
    }
    Params in{ops + (count >= 7 ? 7 : count), uint16_t(count >= 7 ? count - 7 : 0)};
    // Decoded arguments.
    uint8_t a = 0, b = 0, n = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    const uint8_t* list = nullptr;
    const uint8_t* uid = nullptr;
    // The charset count is one byte, at most 255, so this array can't overflow. The attribute
    // array is smaller and needs the explicit limit below.
    uint16_t charsets[256];
    uint32_t attributes[128];
    if (status == ZB_OK) {
        // Decoding is finished before any handler in the table is called, so a command with
        // missing bytes never reaches one half read.
        switch (pdu) {
        case 0x10: case 0x18: case 0x50: case 0x12: case 0x40: case 0x41:
            a = in.u8();
            break;
        case 0x11: case 0x30:
            break;
        case 0x13: case 0x14: case 0x15:
            n = in.u8();
            // The list stays in the frame and isn't copied, so a handler that needs it after
            // returning must make its own copy.
            list = in.p;
            if (!in.bad) {
                // PDU 0x14 counts pairs: an n of 3 needs 6 bytes.
                const uint16_t need = pdu == 0x14 ? uint16_t(n * 2) : n;
                if (in.bytes(need) == nullptr) in.bad = true;
            }
            break;
        case 0x16:
            a = in.u8();
            n = in.u8();
            list = in.p;
            if (!in.bad && in.bytes(n) == nullptr) in.bad = true;
            break;
        case 0x17:
            n = in.u8();
            for (uint16_t i = 0; i < n && !in.bad; ++i) charsets[i] = in.u16();
            break;
        case 0x20:
            uid = in.bytes(8);
            n = in.u8();
            // Checked before the loop writes anything: 128 still fits, while 129 makes the
            // parameters invalid.
            if (n > 128) {
                in.bad = true; // more than the list holds
                break;
            }
            for (uint16_t i = 0; i < n && !in.bad; ++i) attributes[i] = in.u32();
            break;
        case 0x31:
            a = in.u8();
            d = in.u32();
            break;
        case 0x60:
            w = in.u16();
            break;
        case 0x74: case 0x90:
            a = in.u8();
            uid = in.bytes(8);
            w = in.u16();
            break;
        default:
            status = ZB_AVRCP_RESPONSE_INVALID_PDU;
            break;
        }
        if (status == ZB_OK && in.bad) status = ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    }
    // A command other than 0x40 ends an unfinished answer, even if the command itself is refused.
    // Continuation therefore works only when 0x40 follows without another metadata command in
    // between.
    if (pdu != 0x40 && entry != nullptr) AVRCP_FreeContinuation(entry);
    if (status == ZB_AVRCP_NOT_IMPLEMENTED || status == ZB_AVRCP_RESPONSE_INVALID_PDU ||
        status == ZB_AVRCP_RESPONSE_INTERNAL_ERROR) {
        ZB_AVRCP_SendSimpleMetaResponse(address, label, pdu, status);
        return;
    }
    if (status != ZB_OK) {
        if (gAvrcp->target.vendorDependent != nullptr) gAvrcp->target.vendorDependent(address, label, frame);
        return;
    }
    const ZB_AVRCP_TARGET_HANDLERS* h = gAvrcp->target.handlers;
    // Stays in force when the table has no handler for the PDU, so the peer is told that it isn't
    // implemented.
    ZB_STATUS result = ZB_AVRCP_NOT_IMPLEMENTED;
    switch (pdu) {
    case 0x10: if (h->getCapabilities) result = h->getCapabilities(address, label, a); break;
    case 0x11: if (h->listAttributes) result = h->listAttributes(address, label); break;
    case 0x12: if (h->listValues) result = h->listValues(address, label, a); break;
    case 0x13: if (h->getCurrentValues) result = h->getCurrentValues(address, label, n, list); break;
    case 0x14: if (h->setValues) result = h->setValues(address, label, n, list); break;
    case 0x15: if (h->getAttributeText) result = h->getAttributeText(address, label, n, list); break;
    case 0x16: if (h->getValueText) result = h->getValueText(address, label, a, n, list); break;
    case 0x17: if (h->informCharset) result = h->informCharset(address, label, n, charsets); break;
    case 0x18: if (h->informBattery) result = h->informBattery(address, label, a); break;
    case 0x20:
        // Both uid and attributes are valid only during the call, as one lies in the frame and the
        // other on the stack. Only the first n attributes have been written.
        if (h->getElementAttributes) result = h->getElementAttributes(address, label, uid, n, attributes);
        break;
    case 0x30: if (h->getPlayStatus) result = h->getPlayStatus(address, label); break;
    case 0x31: if (h->registerNotification) result = h->registerNotification(address, label, a, d); break;
    case 0x40:
        // The entry can't be null here, because a missing one set an error status above and the
        // function has already returned.
        if (entry->continuation == nullptr) {
            result = ZB_AVRCP_RESPONSE_INTERNAL_ERROR;
        } else if (entry->continuation->pdu != a) {
            // Only the answer being sent can be continued: its record is
            // walked as that PDU's items, never as another's.
            result = ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
        } else if (h->requestContinuing) {
            // For a cut text this is the number of bytes already sent, for a fresh item it is
            // 0xFFFF, and for PDU 0x10 it is the capability id. The handler sends the part with
            // ZB_AVRCP_SendContinuingResponse.
            const uint16_t offset = entry->continuation->offset;
            result = h->requestContinuing(address, label, a, entry->continuation->itemsSent, offset);
        }
        break;
    // The stored record was already freed above, so the handler only has to drop its own data and
    // answer.
    case 0x41: if (h->abortContinuing) result = h->abortContinuing(address, label, a); break;
    case 0x50:
        // Unlike the other PDUs, a missing handler here gives a rejection with error 0x00 instead
        // of a not implemented answer.
        result = h->setAbsoluteVolume ? h->setAbsoluteVolume(address, label, a) : ZB_AVRCP_RESPONSE_INVALID_PDU;
        break;
    case 0x60: if (h->setAddressedPlayer) result = h->setAddressedPlayer(address, label, w); break;
    case 0x74: if (h->playItem) result = h->playItem(address, label, a, uid, w); break;
    case 0x90: if (h->addToNowPlaying) result = h->addToNowPlaying(address, label, a, uid, w); break;
    }
    (void)b;
    // A handler that has sent an answer, or will send it later, must return ZB_OK. Any other
    // result sends a short answer on the same label.
    if (result != ZB_OK) ZB_AVRCP_SendSimpleMetaResponse(address, label, pdu, result);
}

ZB_STATUS vendorDispatch(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    // With a handler table, commands are decoded and answered by metadata(), and ZB_OK keeps
    // targetCommand() from echoing the frame as well. Without one, the raw frame goes to the
    // vendorDependent callback.
    if (gAvrcp->target.handlers != nullptr) {
        metadata(address, label, frame);
        return ZB_OK;
    }
    if (gAvrcp->target.vendorDependent != nullptr) return gAvrcp->target.vendorDependent(address, label, frame);
    return ZB_AVRCP_NOT_IMPLEMENTED;
}

ZB_STATUS answerStatus(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    if (frame->opcode == ZB_AVRCP_OP_UNIT_INFO) {
        // The id set at registration, or three 0xFF bytes if the application gave none.
        const uint8_t* company = role().companyId;
        const uint8_t operands[5] = {0x07, 0x48, company[0], company[1], company[2]};
        ZB_AVRCP_FRAME answer{ZB_AVRCP_RSP_STABLE, ZB_AVRCP_SUBUNIT_UNIT, 7, ZB_AVRCP_OP_UNIT_INFO, operands, 5};
        return ZB_AVRCP_SendFrame(address, label, &answer);
    }
    if (frame->opcode == ZB_AVRCP_OP_SUBUNIT_INFO) {
        // Exactly five operands are accepted, with 0xFF or 0x07 as the first. Anything else gets
        // the rejected form, which differs in its second byte.
        const bool ok = frame->operandCount == 5 && (frame->operands[0] == 0xFF || frame->operands[0] == 0x07);
        static const uint8_t kStable[5] = {0x07, 0x48, 0xFF, 0xFF, 0xFF};
        static const uint8_t kRejected[5] = {0x07, 0xFF, 0xFF, 0xFF, 0xFF};
        ZB_AVRCP_FRAME answer{ok ? ZB_AVRCP_RSP_STABLE : ZB_AVRCP_RSP_REJECTED, ZB_AVRCP_SUBUNIT_UNIT, 7,
                              ZB_AVRCP_OP_SUBUNIT_INFO, ok ? kStable : kRejected, 5};
        return ZB_AVRCP_SendFrame(address, label, &answer);
    }
    return ZB_OK;
}

ZB_STATUS dispatch(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    // Tested before the command type, so vendor-dependent frames of every type take this path.
    if (frame->opcode == ZB_AVRCP_OP_VENDOR_DEPENDENT) return vendorDispatch(address, label, frame);
    switch (frame->ctype) {
    case ZB_AVRCP_RSP_NOT_IMPLEMENTED:
    case ZB_AVRCP_RSP_ACCEPTED:
    case ZB_AVRCP_RSP_REJECTED:
        return gAvrcp->target.otherFrame != nullptr ? gAvrcp->target.otherFrame(address, label, frame) : ZB_OK;
    case ZB_AVRCP_CTYPE_CONTROL:
        if (frame->opcode != ZB_AVRCP_OP_PASS_THROUGH) return ZB_OK;
        // The mask removes the press bit, so 0x7E and 0xFE both match. This has to come before the
        // checks below: a vendor-unique operation carries data, and its nonzero second operand
        // would be refused there.
        if (frame->operandCount > 0 && (frame->operands[0] & 0x7F) == 0x7E) return vendorDispatch(address, label, frame);
        if (frame->subunitType != ZB_AVRCP_SUBUNIT_PANEL || frame->subunitId != 0) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Rejecting PASS THROUGH command directed at subunit <%d,%d>",
                        frame->subunitType, frame->subunitId);
            echo(address, label, frame, ZB_AVRCP_RSP_REJECTED);
            // The rejection has been sent, so ZB_OK stops targetCommand() from sending a second
            // one.
            return ZB_OK;
        }
        // An ordinary operation has no data, so its second operand, the data length, must be 0.
        if (frame->operandCount < 2 || frame->operands[1] != 0)
            return echo(address, label, frame, ZB_AVRCP_RSP_NOT_IMPLEMENTED);
        if (gAvrcp->target.passThrough == nullptr) return ZB_AVRCP_NOT_IMPLEMENTED;
        // The operation is passed with its press bit, so one callback sees both presses and
        // releases. The application answers with ZB_AVRCP_SendPassThroughResponse.
        return gAvrcp->target.passThrough(address, label, frame->operands[0]);
    case ZB_AVRCP_CTYPE_STATUS:
        return answerStatus(address, label, frame);
    default:
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Unknown command");
        return ZB_AVRCP_NOT_IMPLEMENTED;
    }
}

// Entry point for command frames, reached through gAvrcp->targetCommand.
void targetCommand(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    // Deregistering leaves the pointer to this function in gAvrcp, so commands can still arrive
    // while the controller role keeps the connection open. They are answered from here without
    // touching the cleared callbacks.
    if (!gAvrcp->targetRegistered) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "No target registered; rejecting command");
        echo(address, label, frame, ZB_AVRCP_RSP_NOT_IMPLEMENTED);
        return;
    }
    ZB_STATUS status = dispatch(address, label, frame);
    // Turns a failed dispatch into a single answer. A missing passThrough callback, for instance,
    // comes back as ZB_AVRCP_NOT_IMPLEMENTED and is echoed with that code.
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kAvrcpLog, status, "Dispatched target handler for opcode=%d, cmd=%d failed: %!",
               frame->opcode, frame->ctype, status);
        echo(address, label, frame,
             status == ZB_AVRCP_NOT_IMPLEMENTED ? ZB_AVRCP_RSP_NOT_IMPLEMENTED : ZB_AVRCP_RSP_REJECTED);
    }
}

// Entry point for browsing commands. Each case checks the length before it reads p, then calls the
// handler, which sends its own answer with ZB_AVRCP_SendBrowsingResponse when it returns ZB_OK.
void targetBrowse(const uint8_t* address, uint8_t label, uint8_t pdu, uint16_t length, const uint8_t* p) {
    if (!gAvrcp->targetRegistered || gAvrcp->target.handlers == nullptr) {
        sendGeneralReject(address, label, 0x03);
        return;
    }
    const ZB_AVRCP_TARGET_HANDLERS* h = gAvrcp->target.handlers;
    ZB_STATUS result = ZB_OK;
    bool handled = false;
    switch (pdu) {
    case 0x70:
        if (length != 2) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Invalid length for setBrowsedPlayer: %u (expecting == 2)", length);
            sendGeneralReject(address, label, 0x01);
            return;
        }
        if (h->setBrowsedPlayer) {
            handled = true;
            result = h->setBrowsedPlayer(address, label, AVRCP_Be16(p));
        }
        break;
    case 0x71: {
        // The count is at p[9], so ten bytes must be present before it is read.
        if (length < 10) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Invalid length for getFolderItems: %u (expecting >= 10)", length);
            sendGeneralReject(address, label, 0x01);
            return;
        }
        const uint8_t n = p[9];
        // Counts 0 and 0xFF come without a list. Otherwise each id takes 4 bytes: with n at 3 the
        // length must be 10 + 12 = 22.
        if (n != 0 && n != 0xFF && length != 10 + 4 * n) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Invalid length for getFolderItems: %u (expecting %u)", length,
                        10 + 4 * n);
            sendGeneralReject(address, label, 0x02);
            return;
        }
        if (h->getFolderItems) {
            handled = true;
            // The attribute ids are passed as the raw big-endian bytes of the message, or as null
            // when there is no list, so the handler has to convert them.
            result = h->getFolderItems(address, label, p[0], AVRCP_Be32(p + 1), AVRCP_Be32(p + 5), n,
                                       (n != 0 && n != 0xFF) ? p + 10 : nullptr);
        }
        break;
    }
    case 0x72:
        // Two bytes, one byte and an 8-byte field: 2 + 1 + 8 = 11.
        if (length != 11) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Invalid length for changePath: %u (expecting == 11)", length);
            sendGeneralReject(address, label, 0x01);
            return;
        }
        if (h->changePath) {
            handled = true;
            result = h->changePath(address, label, AVRCP_Be16(p), p[2], p + 3);
        }
        break;
    case 0x73: {
        // The fixed part is 1 + 8 + 2 + 1 = 12 bytes, with the count in the last one.
        if (length < 12) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog,
                        "Invalid length for getItemAttributes: %d (expecting more or equal to 12)", length);
            sendGeneralReject(address, label, 0x01);
            return;
        }
        const uint8_t n = p[11];
        if (n != 0 && n != 0xFF && length != 12 + 4 * n) {
            sendGeneralReject(address, label, 0x02);
            return;
        }
        if (h->getItemAttributes) {
            handled = true;
            result = h->getItemAttributes(address, label, p[0], p + 1, AVRCP_Be16(p + 9), n,
                                          (n != 0 && n != 0xFF) ? p + 12 : nullptr);
        }
        break;
    }
    case 0x80: {
        // The string must lie inside the parameters.
        if (length < 4 || 4u + AVRCP_Be16(p + 2) > length) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Invalid length for search: %d (expecting more or equal to 4)",
                        length);
            sendGeneralReject(address, label, 0x01);
            return;
        }
        if (h->search) {
            handled = true;
            // The string's extent is given by the length argument before it, not by an end mark.
            // With 10 parameter bytes a string of 6 is accepted, since 4 + 6 = 10, and one of 7 is
            // refused.
            result = h->search(address, label, AVRCP_Be16(p), AVRCP_Be16(p + 2), p + 4);
        }
        break;
    }
    default:
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "PDU 0x%x shouldn't be sent on the browsing channel", pdu);
        sendGeneralReject(address, label, 0x00);
        return;
    }
    // A missing handler and a failing one get the same status. A handler must not return an error
    // after it has answered, or the peer receives two responses.
    if (!handled || result != ZB_OK) sendGeneralReject(address, label, 0x03);
}

} // namespace

// Registers the target in the order storage, callbacks, service record, AVCTP. A failure in one of
// the last two steps undoes the earlier ones, so registration can be tried again. extra must not
// be null, but it may have a count of 0 and no list.
ZB_STATUS ZB_AVRCP_RegisterTarget(const ZB_AVRCP_TARGET_CALLBACKS* callbacks, uint16_t features,
                                  const uint8_t* companyId, const ZB_AVRCP_ATTRIBUTES* extra) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (callbacks == nullptr || extra == nullptr || (extra->count > 0 && extra->list == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gAvrcp->targetRegistered) return ZB_STATUS_ALREADY_REGISTERED;
    AvrcpRole& r = role();
    r.table = static_cast<ZB_AVRCP_CONNECTION*>(ZB_Calloc(sizeof(ZB_AVRCP_CONNECTION) * gAvrcp->maxConnections));
    gRecord = static_cast<TargetRecord*>(ZB_Calloc(sizeof(TargetRecord)));
    // Both allocations are checked together, and both pointers are cleared, because a null table
    // means that the role isn't registered.
    if (r.table == nullptr || gRecord == nullptr) {
        ZB_Free(r.table);
        ZB_Free(gRecord);
        r.table = nullptr;
        gRecord = nullptr;
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    // Copies the callback structure but not the handler table it points to, so that table must
    // stay valid while the target is registered.
    gAvrcp->target = *callbacks;
    gAvrcp->targetCommand = targetCommand;
    gAvrcp->targetBrowse = targetBrowse;
    if (companyId != nullptr) {
        std::memcpy(r.companyId, companyId, 3);
    } else {
        std::memset(r.companyId, 0xFF, 3);
    }
    const uint16_t configured = AVRCP_Config()->maxResponseFrame;
    // Values from 17 to 511 are used as given, and all others become 512. The lower limit leaves
    // 10 parameter bytes per response, which the writer of text entries relies on.
    r.maxResponse = configured >= 17 && configured <= 511 ? configured : 512;
    fillRecord(gRecord, features);
    // The outer elements are copied into this array by value, so fillRecord() has to run first.
    // The pointers inside them still lead into gRecord.
    const ZB_SDPDB_ATTRIBUTE fixed[] = {{0x0001, gRecord->classes},
                                        {0x0004, gRecord->protocolList},
                                        {0x0009, gRecord->profileList},
                                        {0x000D, gRecord->additionalList},
                                        {0x0311, gRecord->features}};
    ZB_STATUS status = AVRCP_AddRecord(&r, fixed, 5, extra);
    if (status == ZB_OK) {
        // Set before AVCTP is registered, because targetCommand() and targetBrowse() refuse
        // everything while it is false.
        gAvrcp->targetRegistered = true;
        status = AVRCP_RegisterAvctp();
        if (status != ZB_OK) gAvrcp->targetRegistered = false;
    }
    if (status != ZB_OK) {
        // The record goes first, since its elements point into the storage that is freed below.
        AVRCP_RemoveRecord(&r);
        gAvrcp->target = {};
        ZB_Free(r.table);
        r.table = nullptr;
        ZB_Free(gRecord);
        gRecord = nullptr;
    }
    return status;
}

// Undoes the registration and then returns the result of AVRCP_ReleaseAvctp(); by that time the
// target's own state is already gone.
ZB_STATUS ZB_AVRCP_DeregisterTarget(void) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (!gAvrcp->targetRegistered) return ZB_STATUS_NOT_REGISTERED;
    // Open connections block this only when the target is the sole role, as a registered
    // controller still uses them.
    if (gAvrcp->connections > 0 && !gAvrcp->controllerRegistered) return ZB_STATUS_STILL_CONNECTED;
    AvrcpRole& r = role();
    AVRCP_RemoveRecord(&r);
    gAvrcp->target = {};
    gAvrcp->targetRegistered = false;
    // The continuation records hang off the table entries and would be lost if the table were
    // freed first.
    for (uint8_t i = 0; i < gAvrcp->maxConnections; ++i) AVRCP_FreeContinuation(&r.table[i]);
    ZB_Free(r.table);
    r.table = nullptr;
    ZB_Free(gRecord);
    gRecord = nullptr;
    return AVRCP_ReleaseAvctp();
}

// Gives 0 when there is no AVRCP context.
uint32_t ZB_AVRCP_TargetRecordHandle(void) { return gAvrcp != nullptr ? gAvrcp->targetRole.sdpHandle : 0; }

ZB_STATUS ZB_AVRCP_SendPassThroughResponse(const uint8_t* address, uint8_t label, uint8_t operation, uint8_t code) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    // Bit 0x08 is set in AV/C response codes and clear in command types, so a command type passed
    // by mistake is refused.
    if (address == nullptr || (code & 0x08) == 0) return ZB_STATUS_INVALID_PARAMETERS;
    const uint8_t operands[2] = {operation, 0};
    ZB_AVRCP_FRAME frame{code, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_PASS_THROUGH, operands, 2};
    return ZB_AVRCP_SendFrame(address, label, &frame);
}

// Common exit for the metadata parts built by sendPart(), whose operands lie on the stack. The
// bytes must therefore be taken over before the send returns.
ZB_STATUS ZB_AVRCP_SendMetaResponse(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || frame == nullptr || (frame->ctype & 0x08) == 0) return ZB_STATUS_INVALID_PARAMETERS;
    return ZB_AVRCP_SendFrame(address, label, frame);
}

ZB_STATUS ZB_AVRCP_SendBrowsingResponse(const uint8_t* address, uint8_t label, const uint8_t* bytes, uint16_t length) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || bytes == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // The bytes are copied because a successful send gives the buffer away, while the caller keeps
    // its own. The copy is freed here only if the send fails.
    auto* copy = static_cast<uint8_t*>(ZB_Malloc(length));
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, bytes, length);
    ZB_STATUS status = ZB_AVCTP_SendBrowsingMessage(address, ZB_AVCTP_PID_AVRCP, label, ZB_AVCTP_RESPONSE, copy, length);
    if (status != ZB_OK) ZB_Free(copy);
    return status;
}

ZB_STATUS ZB_AVRCP_SendVendorUniqueResponse(const uint8_t* address, uint8_t label, uint16_t id, uint8_t pressed,
                                            uint8_t code) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // Mirrors what vendorUnique() reads: 0x7E for a press or 0xFE for a release, the data length
    // 5, three company bytes and the big-endian id. An id of 0x0102 ends the frame with 01 02.
    const uint8_t operands[7] = {uint8_t(pressed ? 0x7E : 0xFE), 0x05, 0x00, 0x19, 0x58, uint8_t(id >> 8),
                                 uint8_t(id)};
    ZB_AVRCP_FRAME frame{code, ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_PASS_THROUGH, operands, 7};
    return ZB_AVRCP_SendFrame(address, label, &frame);
}
