// Text form of SDP data elements for dumps and the stack formatter's %^.
#include "bluetooth/stack/l2cap/l2cap.h"

#include "bluetooth/stack/support/zb_varstring.h"

namespace {

// Propagates the first failing append.
#define PUT(expr)                          \
    do {                                   \
        ZB_STATUS put_status_ = (expr);    \
        if (put_status_ != ZB_OK) return put_status_; \
    } while (0)

ZB_STATUS putHexBytes(ZB_VarString* out, const uint8_t* bytes, uint32_t n, char separator) {
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && separator != 0) PUT(ZB_VarString_PutChar(out, separator));
        PUT(ZB_VarString_PutHex(out, bytes[i], 2));
    }
    return ZB_OK;
}

// A number held in-line (1, 2, 4 or 8 bytes).
bool inlineValue(const ZB_DataElement* e, uint64_t* value) {
    switch (e->size) {
    case 1: *value = e->value.u8; return true;
    case 2: *value = e->value.u16; return true;
    case 4: *value = e->value.u32; return true;
    case 8: *value = e->value.u64; return true;
    default: return false;
    }
}

ZB_STATUS putUnsigned64(ZB_VarString* out, uint64_t value, uint16_t size) {
    PUT(ZB_VarString_PutStr(out, "0x"));
    if (size == 8) PUT(ZB_VarString_PutHex(out, static_cast<uint32_t>(value >> 32), 8));
    return ZB_VarString_PutHex(out, static_cast<uint32_t>(value), size >= 4 ? 8 : size * 2);
}

ZB_STATUS putSigned(ZB_VarString* out, const ZB_DataElement* e) {
    int64_t v = 0;
    switch (e->size) {
    case 1: v = static_cast<int8_t>(e->value.u8); break;
    case 2: v = static_cast<int16_t>(e->value.u16); break;
    case 4: v = static_cast<int32_t>(e->value.u32); break;
    default: v = e->value.s64; break;
    }
    if (v >= INT32_MIN && v <= INT32_MAX) return ZB_VarString_PutDecimal(out, static_cast<int32_t>(v));
    return putUnsigned64(out, static_cast<uint64_t>(v), 8);
}

ZB_STATUS printElement(ZB_VarString* out, const ZB_DataElement* e, int indent) {
    PUT(ZB_VarString_PutSpaces(out, static_cast<uint32_t>(indent)));
    PUT(ZB_VarString_PutChar(out, '<'));
    switch (e->type) {
    case ZB_DE_NULL:
        PUT(ZB_VarString_PutStr(out, "null"));
        break;
    case ZB_DE_UINT:
    case ZB_DE_SINT: {
        PUT(ZB_VarString_PutStr(out, e->type == ZB_DE_UINT ? "uint" : "sint"));
        PUT(ZB_VarString_PutUnsigned(out, e->size * 8u));
        PUT(ZB_VarString_PutChar(out, ' '));
        uint64_t v = 0;
        if (e->size == 16) {
            PUT(ZB_VarString_PutStr(out, "0x"));
            PUT(putHexBytes(out, e->value.bytes, e->value.bytes ? 16 : 0, 0));
        } else if (!inlineValue(e, &v)) {
            return ZB_DATAELEM_INVALID_TYPE_ERROR;
        } else if (e->type == ZB_DE_UINT) {
            PUT(putUnsigned64(out, v, e->size));
        } else {
            PUT(putSigned(out, e));
        }
        break;
    }
    case ZB_DE_UUID:
        PUT(ZB_VarString_PutStr(out, "uuid"));
        PUT(ZB_VarString_PutUnsigned(out, e->size * 8u));
        PUT(ZB_VarString_PutChar(out, ' '));
        if (e->size == 2) {
            PUT(putUnsigned64(out, e->value.u16, 2));
        } else if (e->size == 4) {
            PUT(putUnsigned64(out, e->value.u32, 4));
        } else if (e->size == 16 && e->value.bytes != nullptr) {
            PUT(putHexBytes(out, e->value.bytes, 16, 0));
        } else {
            return ZB_DATAELEM_INVALID_TYPE_ERROR;
        }
        break;
    case ZB_DE_TEXT:
    case ZB_DE_URL:
        PUT(ZB_VarString_PutStr(out, e->type == ZB_DE_TEXT ? "text \"" : "url \""));
        if (e->value.text != nullptr) {
            PUT(ZB_VarString_PutBytesEscaped(out, reinterpret_cast<const uint8_t*>(e->value.text), e->size));
        }
        PUT(ZB_VarString_PutChar(out, '"'));
        break;
    case ZB_DE_BOOL:
        PUT(ZB_VarString_PutStr(out, e->value.u8 ? "true" : "false"));
        break;
    case ZB_DE_SEQ:
    case ZB_DE_ALT:
        PUT(ZB_VarString_PutStr(out, e->type == ZB_DE_SEQ ? "seq" : "alt"));
        PUT(ZB_VarString_PutChar(out, '\n'));
        for (uint16_t i = 0; e->value.elements != nullptr && i < e->size; ++i) {
            PUT(printElement(out, &e->value.elements[i], indent + 2));
        }
        PUT(ZB_VarString_PutSpaces(out, static_cast<uint32_t>(indent)));
        break;
    case ZB_DE_BDADDR:
        PUT(ZB_VarString_PutStr(out, "bdaddr "));
        if (e->value.bytes == nullptr || e->size != 6) return ZB_DATAELEM_INVALID_TYPE_ERROR;
        PUT(putHexBytes(out, e->value.bytes, 6, ':'));
        break;
    case ZB_DE_RAWBYTES:
        PUT(ZB_VarString_PutStr(out, "rawbytes "));
        if (e->value.bytes != nullptr) PUT(putHexBytes(out, e->value.bytes, e->size, 0));
        break;
    default:
        return ZB_DATAELEM_INVALID_TYPE_ERROR;
    }
    PUT(ZB_VarString_PutStr(out, "/>\n"));
    return ZB_OK;
}

#undef PUT

} // namespace

ZB_STATUS ZB_DataElement_Print(ZB_VarString* out, const ZB_DataElement* element, int indent) {
    if (out == nullptr || element == nullptr || indent < 0) return ZB_STATUS_INVALID_PARAMETERS;
    return printElement(out, element, indent);
}
