// SDP data elements: encoded size, marshalling (with resumable skip for the
// server's continuation), unmarshalling of peer bytes, freeing and dumps.
// The size, marshal and unmarshal walkers and the free routine do not
// recurse: a peer controls the nesting depth of what is unmarshalled, and
// records can be deep. The dumps recurse; they only render trees we hold.
#include "bluetooth/stack/sdp/zb_dataelement.h"

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

bool isList(uint8_t type) { return type == ZB_DATAELEM_SEQ || type == ZB_DATAELEM_ALT; }

bool hasChildren(const ZB_DataElement* e) {
    return isList(e->type) && e->size > 0 && e->value.elements != nullptr;
}

// A reference is followed one level deep.
const ZB_DataElement* resolve(const ZB_DataElement* e) {
    if (e->type == ZB_DATAELEM_REFERENCE && e->value.target != nullptr) return e->value.target;
    return e;
}

// Size index of a 1, 2, 4, 8 or 16-byte scalar; -1 otherwise.
int scalarIndex(uint16_t size) {
    switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
    }
}

// A 4-byte UUID that names a 16-bit one goes out in the short form.
bool uuidShortens(const ZB_DataElement* e) {
    return e->type == ZB_DATAELEM_UUID && e->size == 4 && e->value.u32 < 0x10000;
}

uint32_t headerFor(uint32_t payload) { return 1 + (payload > 255 ? 2 : 1); }

// Encoded size of a node that is not a non-empty list.
uint32_t leafSize(const ZB_DataElement* e) {
    switch (e->type) {
    case ZB_DATAELEM_NULL: return 1;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_BOOL:
    case ZB_DATAELEM_STATUS: return 1u + e->size;
    case ZB_DATAELEM_UUID: return uuidShortens(e) ? 3u : 1u + e->size;
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
    case ZB_DATAELEM_BDADDR:
    case ZB_DATAELEM_RAWBYTES: return headerFor(e->size) + e->size;
    case ZB_DATAELEM_TEXT16: return headerFor(2u * e->size) + 2u * e->size;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT: return 2; // empty
    default: ZB_SoftAssert(); return 1;
    }
}

// One open list of the size and marshal walkers.
struct Frame {
    const ZB_DataElement* list;
    uint16_t next;   // index of the next child
    uint32_t sum;    // size walk: children's sizes so far
    Frame* up;
};

void freeFrames(Frame* top) {
    while (top != nullptr) {
        Frame* up = top->up;
        ZB_Free(top);
        top = up;
    }
}

// Encoded size; false when a frame could not be allocated.
bool encodedSize(const ZB_DataElement* root, uint32_t* out) {
    Frame* top = nullptr;
    uint32_t total = 0;
    const ZB_DataElement* cur = root;
    for (;;) {
        const ZB_DataElement* e = resolve(cur);
        uint32_t add = 0;
        bool opened = false;
        if (hasChildren(e)) {
            auto* f = static_cast<Frame*>(ZB_Malloc(sizeof(Frame)));
            if (f == nullptr) {
                freeFrames(top);
                return false;
            }
            *f = Frame{e, 0, 0, top};
            top = f;
            opened = true;
        } else {
            add = leafSize(e);
        }
        if (!opened) {
            // Close every list this node completed.
            for (;;) {
                if (top == nullptr) {
                    total += add;
                    *out = total;
                    return true;
                }
                top->sum += add;
                if (top->next < top->list->size) break;
                Frame* done = top;
                add = headerFor(done->sum) + done->sum;
                top = done->up;
                ZB_Free(done);
            }
        }
        cur = &top->list->value.elements[top->next++];
    }
}

// ---- Marshalling ---------------------------------------------------------------------

enum class Put { Ok, Full };

// Output state of one marshal call.
struct Writer {
    ZB_ByteStream* bs;
    uint32_t skip;

    uint16_t room() const { return ByteStream_NumReadBytesAvail(*bs); }

    void raw(const uint8_t* p, uint16_t n) {
        std::memcpy(ByteStream_GetDataPointer(*bs) + ByteStream_GetPos(*bs), p, n);
        ByteStream_SetPos(*bs, static_cast<uint16_t>(ByteStream_GetPos(*bs) + n));
    }

    // A piece written whole or not at all; a piece cut by the skip (only a
    // peer's continuation value does that) gives its tail whole or not.
    Put piece(const uint8_t* p, uint16_t n) {
        if (skip >= n) {
            skip -= n;
            return Put::Ok;
        }
        p += skip;
        n = static_cast<uint16_t>(n - skip);
        skip = 0;
        if (room() < n) return Put::Full;
        raw(p, n);
        return Put::Ok;
    }

    // Payload bytes that may be split anywhere.
    Put bytes(const uint8_t* p, uint32_t n) {
        if (skip >= n) {
            skip -= n;
            return Put::Ok;
        }
        p += skip;
        n -= skip;
        skip = 0;
        uint16_t fit = room() < n ? room() : static_cast<uint16_t>(n);
        if (fit > 0) raw(p, fit);
        return fit == n ? Put::Ok : Put::Full;
    }
};

void storeBE(uint8_t* p, uint32_t v, unsigned n) {
    for (unsigned i = n; i > 0; --i) {
        p[i - 1] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Descriptor and length field of a payload of `length` bytes.
Put putHeader(Writer& w, uint8_t code, uint32_t length) {
    if (length > 0xFFFE) {
        ZB_SoftAssert();
        length = 0xFFFE;
    }
    uint8_t h[3];
    if (length <= 255) {
        h[0] = static_cast<uint8_t>(code * 8 + 5);
        h[1] = static_cast<uint8_t>(length);
        return w.piece(h, 2);
    }
    h[0] = static_cast<uint8_t>(code * 8 + 6);
    storeBE(h + 1, length, 2);
    return w.piece(h, 3);
}

// One node that is not a non-empty list (lists open frames in the walker).
Put putLeaf(Writer& w, const ZB_DataElement* e) {
    switch (e->type) {
    case ZB_DATAELEM_NULL: {
        uint8_t d = 0;
        return w.piece(&d, 1);
    }
    case ZB_DATAELEM_BOOL:
    case ZB_DATAELEM_STATUS:
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_UUID: {
        uint16_t size = uuidShortens(e) ? 2 : e->size;
        int index = scalarIndex(size);
        bool inPlace = index >= 0 && index <= 2;
        if (index < 0 || (e->type == ZB_DATAELEM_BOOL && size != 1) ||
            (e->type == ZB_DATAELEM_STATUS && !inPlace) ||
            (e->type == ZB_DATAELEM_UUID && (size == 1 || size == 8)) ||
            (!inPlace && e->value.ptr == nullptr)) {
            ZB_SoftAssert();
            return Put::Ok;
        }
        uint8_t d = static_cast<uint8_t>(e->type * 8 + index);
        if (inPlace) {
            uint8_t buf[5] = {d};
            storeBE(buf + 1, e->value.u32, size);
            return w.piece(buf, static_cast<uint16_t>(1 + size));
        }
        if (w.piece(&d, 1) == Put::Full) return Put::Full;
        if (e->type == ZB_DATAELEM_UUID) {
            uint8_t first[4];
            uint32_t leading;
            std::memcpy(&leading, e->value.bytes, 4);
            storeBE(first, leading, 4);
            if (w.piece(first, 4) == Put::Full) return Put::Full;
            return w.bytes(e->value.bytes + 4, 12);
        }
        for (uint16_t i = 0; i < size / 4; ++i) {
            uint8_t word[4];
            storeBE(word, e->value.words[i], 4);
            if (w.piece(word, 4) == Put::Full) return Put::Full;
        }
        return Put::Ok;
    }
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
    case ZB_DATAELEM_BDADDR:
    case ZB_DATAELEM_RAWBYTES:
        if (putHeader(w, e->type, e->size) == Put::Full) return Put::Full;
        if (e->size == 0) return Put::Ok;
        if (e->value.bytes == nullptr) {
            ZB_SoftAssert();
            return Put::Ok;
        }
        return w.bytes(e->value.bytes, e->size);
    case ZB_DATAELEM_TEXT16:
        if (putHeader(w, e->type, 2u * e->size) == Put::Full) return Put::Full;
        for (uint16_t i = 0; i < e->size && e->value.units != nullptr; ++i) {
            uint8_t unit[2];
            storeBE(unit, e->value.units[i], 2);
            if (w.piece(unit, 2) == Put::Full) return Put::Full;
        }
        return Put::Ok;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT:
        return putHeader(w, e->type, 0);
    default:
        ZB_SoftAssert();
        return Put::Ok;
    }
}

// The walker behind both marshal calls: the remaining skip when the element
// ended, or Full.
Put marshalWalk(Writer& w, const ZB_DataElement* root) {
    Frame* top = nullptr;
    const ZB_DataElement* cur = root;
    for (;;) {
        if (w.room() == 0) {
            if (w.skip > 0) ZB_SoftAssert();
            freeFrames(top);
            return Put::Full;
        }
        const ZB_DataElement* e = resolve(cur);
        if (hasChildren(e)) {
            uint32_t total = 0;
            auto* f = static_cast<Frame*>(ZB_Malloc(sizeof(Frame)));
            if (f == nullptr || !encodedSize(e, &total)) {
                ZB_Free(f);
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_STATUS_OUT_OF_MEMORY, "MarshalElement: %!",
                       ZB_STATUS_OUT_OF_MEMORY);
                freeFrames(top);
                return Put::Full;
            }
            *f = Frame{e, 0, 0, top};
            top = f;
            // total == headerFor(payload) + payload.
            uint32_t payload = total - 2 <= 255 ? total - 2 : total - 3;
            if (putHeader(w, e->type, payload) == Put::Full) {
                freeFrames(top);
                return Put::Full;
            }
        } else {
            if (putLeaf(w, e) == Put::Full) {
                freeFrames(top);
                return Put::Full;
            }
            while (top != nullptr && top->next >= top->list->size) {
                Frame* done = top;
                top = done->up;
                ZB_Free(done);
            }
            if (top == nullptr) return Put::Ok;
        }
        cur = &top->list->value.elements[top->next++];
    }
}

// ---- Unmarshalling ------------------------------------------------------------------

// Reads n big-endian bytes; sets the stream's error flag when they are not
// there.
bool readBE(ZB_ByteStream* bs, unsigned n, uint32_t* out) {
    if (ByteStream_NumReadBytesAvail(*bs) < n) {
        bs->__error = 1;
        return false;
    }
    const uint8_t* p = ByteStream_GetDataPointer(*bs) + ByteStream_GetPos(*bs);
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    ByteStream_SetPos(*bs, static_cast<uint16_t>(ByteStream_GetPos(*bs) + n));
    *out = v;
    return true;
}

bool readBytes(ZB_ByteStream* bs, uint8_t* dst, uint32_t n) {
    if (ByteStream_NumReadBytesAvail(*bs) < n) {
        bs->__error = 1;
        return false;
    }
    std::memcpy(dst, ByteStream_GetDataPointer(*bs) + ByteStream_GetPos(*bs), n);
    ByteStream_SetPos(*bs, static_cast<uint16_t>(ByteStream_GetPos(*bs) + n));
    return true;
}

constexpr uint8_t kDataBytes[5] = {1, 2, 4, 8, 16};

// Total encoded length of the element at `p` (n bytes there), header
// included; false when its header does not fit.
bool childLength(const uint8_t* p, uint32_t n, uint32_t* total) {
    if (n < 1) return false;
    uint8_t d = p[0];
    if (d < 8) {
        *total = 1;
        return true;
    }
    unsigned index = d & 7;
    if (index <= 4) {
        *total = 1u + kDataBytes[index];
        return true;
    }
    unsigned field = index == 5 ? 1 : index == 6 ? 2 : 4;
    if (n < 1 + field) return false;
    uint32_t len = 0;
    for (unsigned i = 0; i < field; ++i) len = (len << 8) | p[1 + i];
    // No element of an SDP PDU can be 64 KiB long: a 4-byte length past
    // 65535 makes the element longer than any buffer, never a wrapped one.
    *total = len > 0xFFFF ? 0x10000 : 1 + field + len;
    return true;
}

// Reads one node into *e. Lists get their array (children still zero, end
// node set). 0 or 808 / 106.
ZB_STATUS readNode(ZB_ByteStream* bs, ZB_DataElement* e) {
    uint32_t d = 0;
    if (!readBE(bs, 1, &d)) return ZB_SDP_CORRUPT_DATA_ELEMENT;
    *e = ZB_DataElement{};
    if (d == 0) return ZB_OK;
    uint8_t code = static_cast<uint8_t>(d >> 3);
    unsigned index = d & 7;
    if (code >= 17 && code <= 20) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_SDP_CORRUPT_DATA_ELEMENT,
               "Reserved VESKA Desc Rxed, discarded: %2x\n", d);
        return ZB_SDP_CORRUPT_DATA_ELEMENT;
    }
    if (d > 0xA7 || (code >= 9 && code <= 16)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_SDP_CORRUPT_DATA_ELEMENT,
               "Reserved Elem Desc Rxed, discarded: %2x\n", d);
        return ZB_SDP_CORRUPT_DATA_ELEMENT;
    }
    bool ok = false;
    switch (code) {
    case ZB_DATAELEM_BOOL: ok = index == 0; break;
    case ZB_DATAELEM_UUID: ok = index == 1 || index == 2 || index == 4; break;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT: ok = index <= 4; break;
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT:
    case ZB_DATAELEM_URL: ok = index >= 5; break;
    default: ok = false; break; // NULL only as 0x00
    }
    if (!ok) return ZB_SDP_CORRUPT_DATA_ELEMENT;

    if (index <= 2) {
        uint32_t v = 0;
        if (!readBE(bs, kDataBytes[index], &v)) return ZB_SDP_CORRUPT_DATA_ELEMENT;
        e->type = code;
        e->size = kDataBytes[index];
        e->value.u32 = v;
        return ZB_OK;
    }
    if (index <= 4) {
        uint16_t n = kDataBytes[index];
        if (ByteStream_NumReadBytesAvail(*bs) < n) {
            bs->__error = 1;
            return ZB_SDP_CORRUPT_DATA_ELEMENT;
        }
        auto* words = static_cast<uint32_t*>(ZB_Malloc(n));
        if (words == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        if (code == ZB_DATAELEM_UUID) {
            readBE(bs, 4, &words[0]);
            readBytes(bs, reinterpret_cast<uint8_t*>(words) + 4, 12);
        } else {
            for (uint16_t i = 0; i < n / 4; ++i) readBE(bs, 4, &words[i]);
        }
        e->type = code;
        e->size = n;
        e->value.words = words;
        return ZB_OK;
    }
    uint32_t length = 0;
    if (!readBE(bs, index == 5 ? 1 : index == 6 ? 2 : 4, &length)) return ZB_SDP_CORRUPT_DATA_ELEMENT;
    // A 4-byte length field is read whole: a length past 65535 cannot be
    // in the PDU and is refused rather than cut to its low half.
    if (length > 0xFFFF) return ZB_SDP_CORRUPT_DATA_ELEMENT;
    if (code == ZB_DATAELEM_TEXT || code == ZB_DATAELEM_URL) {
        if (ByteStream_NumReadBytesAvail(*bs) < length) {
            bs->__error = 1;
            return ZB_SDP_CORRUPT_DATA_ELEMENT;
        }
        auto* text = static_cast<uint8_t*>(ZB_Malloc(length + 2));
        if (text == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        readBytes(bs, text, length);
        text[length] = 0;
        text[length + 1] = 0;
        e->type = code;
        e->size = static_cast<uint16_t>(length);
        e->value.bytes = text;
        return ZB_OK;
    }
    // SEQ or ALT.
    e->type = code;
    if (length == 0) return ZB_OK;
    const uint8_t* p = ByteStream_GetDataPointer(*bs) + ByteStream_GetPos(*bs);
    uint32_t avail = ByteStream_NumReadBytesAvail(*bs);
    uint32_t walked = 0, count = 0;
    while (walked < length) {
        uint32_t child = 0;
        if (!childLength(p + walked, avail > walked ? avail - walked : 0, &child)) break;
        walked += child;
        ++count;
    }
    if (walked != length || length > avail) {
        if (length > avail) bs->__error = 1;
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_SDP_CORRUPT_DATA_ELEMENT,
               "UnmarshalListElement corrupt data element");
        return ZB_SDP_CORRUPT_DATA_ELEMENT;
    }
    auto* children = static_cast<ZB_DataElement*>(ZB_Calloc((count + 1) * sizeof(ZB_DataElement)));
    if (children == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    children[count].type = ZB_DATAELEM_LIST_END;
    children[count].size = static_cast<uint16_t>(length);
    children[count].value.target = e;
    e->size = static_cast<uint16_t>(count);
    e->value.elements = children;
    return ZB_OK;
}

void freePayload(ZB_DataElement* e) {
    switch (e->type) {
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_UUID:
    case ZB_DATAELEM_STATUS:
        if (e->size > 4) {
            ZB_Free(e->value.ptr);
            e->value.ptr = nullptr;
        }
        break;
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
    case ZB_DATAELEM_BDADDR:
    case ZB_DATAELEM_RAWBYTES:
    case ZB_DATAELEM_TEXT16:
        ZB_Free(e->value.ptr);
        e->value.ptr = nullptr;
        break;
    case ZB_DATAELEM_REFERENCE:
        ZB_SoftAssert(); // never in a tree this module frees
        break;
    default:
        break;
    }
}

// ---- Dumps --------------------------------------------------------------------------

#define PUT(expr)                                     \
    do {                                              \
        ZB_STATUS put_status_ = (expr);               \
        if (put_status_ != ZB_OK) return put_status_; \
    } while (0)

const char* tagOf(const ZB_DataElement* e) {
    switch (e->type) {
    case ZB_DATAELEM_NULL: return "null";
    case ZB_DATAELEM_UINT: return "uint";
    case ZB_DATAELEM_SINT: return "sint";
    case ZB_DATAELEM_UUID: return "uuid";
    case ZB_DATAELEM_TEXT: return "text";
    case ZB_DATAELEM_BOOL: return e->value.u32 ? "true" : "false";
    case ZB_DATAELEM_SEQ: return "seq";
    case ZB_DATAELEM_ALT: return "alt";
    case ZB_DATAELEM_URL: return "url";
    case ZB_DATAELEM_BDADDR: return "bdaddr";
    case ZB_DATAELEM_RAWBYTES: return "rawbytes";
    case ZB_DATAELEM_STATUS: return "status";
    case ZB_DATAELEM_TEXT16: return "text16";
    default: return nullptr;
    }
}

ZB_STATUS putTag(ZB_VarString* vs, const ZB_DataElement* e) {
    PUT(ZB_VarString_PutStr(vs, tagOf(e)));
    if (e->type == ZB_DATAELEM_UINT || e->type == ZB_DATAELEM_SINT || e->type == ZB_DATAELEM_UUID) {
        PUT(ZB_VarString_PutUnsigned(vs, e->size * 8u));
    }
    return ZB_OK;
}

// The name a UUID of at most 4 bytes or a status carries, or null.
const char* nameOf(const ZB_DataElement* e) {
    if (e->type == ZB_DATAELEM_UUID && e->size <= 4) return ZB_UUID16_Name(e->value.u32);
    if (e->type == ZB_DATAELEM_STATUS) return ZB_StatusText(e->value.status);
    return nullptr;
}

ZB_STATUS putHexRun(ZB_VarString* vs, uint32_t indent, uint32_t count, uint32_t perLine,
                    uint32_t digits, uint32_t (*at)(const ZB_DataElement*, uint32_t),
                    const ZB_DataElement* e) {
    PUT(ZB_VarString_PutChar(vs, '\n'));
    PUT(ZB_VarString_PutSpaces(vs, indent + 4));
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && i % perLine == 0) {
            PUT(ZB_VarString_PutChar(vs, '\n'));
            PUT(ZB_VarString_PutSpaces(vs, indent + 4));
        }
        PUT(ZB_VarString_PutHex(vs, at(e, i), digits));
        PUT(ZB_VarString_PutChar(vs, ' '));
    }
    PUT(ZB_VarString_PutChar(vs, '\n'));
    return ZB_VarString_PutSpaces(vs, indent);
}

uint32_t byteAt(const ZB_DataElement* e, uint32_t i) { return e->value.bytes[i]; }
uint32_t unitAt(const ZB_DataElement* e, uint32_t i) { return e->value.units[i]; }

int32_t signedValue(const ZB_DataElement* e) {
    switch (e->size) {
    case 1: return static_cast<int8_t>(e->value.u32 & 0xFF);
    case 2: return static_cast<int16_t>(e->value.u32 & 0xFFFF);
    default: return static_cast<int32_t>(e->value.u32);
    }
}

using DumpFn = ZB_STATUS (*)(ZB_VarString*, const ZB_DataElement*, uint32_t);

// The value part, shared by both dumps; lists render their children with
// `child` at indent + 4.
ZB_STATUS putValue(ZB_VarString* vs, const ZB_DataElement* e, uint32_t indent, DumpFn child) {
    switch (e->type) {
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
        if (e->size <= 4) {
            if (e->type == ZB_DATAELEM_SINT) return ZB_VarString_PutDecimal(vs, signedValue(e));
            PUT(ZB_VarString_PutStr(vs, "0x"));
            return ZB_VarString_PutHex(vs, e->value.u32, e->size * 2u);
        }
        PUT(ZB_VarString_PutStr(vs, "0x"));
        for (uint16_t i = 0; e->value.words != nullptr && i < e->size / 4; ++i) {
            PUT(ZB_VarString_PutHex(vs, e->value.words[i], 8));
        }
        return ZB_OK;
    case ZB_DATAELEM_STATUS: return ZB_VarString_PutDecimal(vs, static_cast<int32_t>(e->value.status));
    case ZB_DATAELEM_UUID:
        PUT(ZB_VarString_PutStr(vs, "0x"));
        if (e->size <= 4) return ZB_VarString_PutHex(vs, e->value.u32, e->size * 2u);
        if (e->value.bytes == nullptr) return ZB_OK;
        {
            uint32_t leading;
            std::memcpy(&leading, e->value.bytes, 4);
            PUT(ZB_VarString_PutHex(vs, leading, 8));
            PUT(ZB_VarString_PutChar(vs, ','));
            for (uint32_t i = 0; i < 12; ++i) {
                PUT(ZB_VarString_PutHex(vs, e->value.bytes[4 + i], 2));
                if (i == 1 || i == 3 || i == 5) PUT(ZB_VarString_PutChar(vs, ','));
            }
        }
        return ZB_OK;
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
        if (e->value.text == nullptr) return ZB_OK;
        return ZB_VarString_PutStrN(vs, e->value.text, e->size);
    case ZB_DATAELEM_BDADDR:
        for (uint16_t i = 0; e->value.bytes != nullptr && i < e->size; ++i) {
            if (i > 0) PUT(ZB_VarString_PutChar(vs, ':'));
            PUT(ZB_VarString_PutHex(vs, e->value.bytes[i], 2));
        }
        return ZB_OK;
    case ZB_DATAELEM_RAWBYTES:
        return putHexRun(vs, indent, e->value.bytes ? e->size : 0, 32, 2, byteAt, e);
    case ZB_DATAELEM_TEXT16:
        return putHexRun(vs, indent, e->value.units ? e->size : 0, 16, 4, unitAt, e);
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT:
        PUT(ZB_VarString_PutChar(vs, '\n'));
        for (uint16_t i = 0; e->value.elements != nullptr && i < e->size; ++i) {
            PUT(child(vs, &e->value.elements[i], indent + 4));
        }
        return ZB_VarString_PutSpaces(vs, indent);
    default: return ZB_OK;
    }
}

ZB_STATUS dumpXml(ZB_VarString* vs, const ZB_DataElement* e, uint32_t indent) {
    e = resolve(e);
    if (e->type == ZB_DATAELEM_LIST_END) return ZB_OK;
    PUT(ZB_VarString_PutSpaces(vs, indent));
    if (tagOf(e) == nullptr) return ZB_VarString_PutStr(vs, "!!!Corrupt Data Element!!!");
    PUT(ZB_VarString_PutChar(vs, '<'));
    PUT(putTag(vs, e));
    if (e->type == ZB_DATAELEM_NULL || e->type == ZB_DATAELEM_BOOL) return ZB_VarString_PutStr(vs, "/>\n");
    if (const char* name = nameOf(e)) {
        PUT(ZB_VarString_PutStr(vs, " id=\""));
        PUT(ZB_VarString_PutStr(vs, name));
        PUT(ZB_VarString_PutStr(vs, "\"\t"));
    }
    PUT(ZB_VarString_PutChar(vs, '>'));
    PUT(putValue(vs, e, indent, dumpXml));
    PUT(ZB_VarString_PutStr(vs, "</"));
    PUT(putTag(vs, e));
    return ZB_VarString_PutStr(vs, ">\n");
}

ZB_STATUS dumpLines(ZB_VarString* vs, const ZB_DataElement* e, uint32_t indent) {
    e = resolve(e);
    if (e->type == ZB_DATAELEM_LIST_END) return ZB_OK;
    PUT(ZB_VarString_PutChar(vs, '|'));
    PUT(ZB_VarString_PutSpaces(vs, indent));
    if (tagOf(e) == nullptr) {
        PUT(ZB_VarString_PutStr(vs, "!!!Corrupt Data Element!!!"));
        return ZB_VarString_PutChar(vs, '\n');
    }
    PUT(putTag(vs, e));
    if (e->type == ZB_DATAELEM_NULL || e->type == ZB_DATAELEM_BOOL) return ZB_VarString_PutChar(vs, '\n');
    PUT(ZB_VarString_PutSpaces(vs, 3));
    const char* name = nameOf(e);
    if (name != nullptr) {
        PUT(ZB_VarString_PutStr(vs, name));
        PUT(ZB_VarString_PutChar(vs, '('));
    }
    if (isList(e->type)) {
        // Children on their own lines.
        PUT(ZB_VarString_PutChar(vs, '\n'));
        for (uint16_t i = 0; e->value.elements != nullptr && i < e->size; ++i) {
            PUT(dumpLines(vs, &e->value.elements[i], indent + 4));
        }
        return ZB_OK;
    }
    PUT(putValue(vs, e, indent, dumpLines));
    if (name != nullptr) PUT(ZB_VarString_PutChar(vs, ')'));
    return ZB_VarString_PutChar(vs, '\n');
}

#undef PUT

} // namespace

uint16_t ZB_DataElement_MarshalledSize(const ZB_DataElement* element) {
    if (element == nullptr) return 0;
    uint32_t total = 0;
    if (!encodedSize(element, &total)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_STATUS_OUT_OF_MEMORY, "ZB_DataElement_MarshalledSize: %!",
               ZB_STATUS_OUT_OF_MEMORY);
        return 0;
    }
    return total > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(total);
}

bool ZB_DataElement_Marshal(ZB_ByteStream* stream, const ZB_DataElement* element) {
    uint16_t skip = 0;
    return ZB_DataElement_MarshalContinue(stream, &skip, element);
}

bool ZB_DataElement_MarshalContinue(ZB_ByteStream* stream, uint16_t* skipCount, const ZB_DataElement* element) {
    ZB_ASSERT(stream != nullptr && skipCount != nullptr && element != nullptr);
    ZB_ASSERT(stream->__RWFlag == BYTESTREAM_WRITE);
    Writer w{stream, *skipCount};
    if (marshalWalk(w, element) == Put::Full) {
        *skipCount = 0;
        return false;
    }
    *skipCount = static_cast<uint16_t>(w.skip);
    return true;
}

ZB_STATUS ZB_DataElement_Unmarshal(ZB_ByteStream* stream, ZB_DataElement* element) {
    ZB_ASSERT(stream != nullptr && element != nullptr);
    ZB_ASSERT(stream->__RWFlag == BYTESTREAM_READ);
    *element = ZB_DataElement{};
    ZB_DataElement* cur = element;
    ZB_STATUS status = ZB_OK;
    for (;;) {
        status = readNode(stream, cur);
        if (status != ZB_OK) break;
        if (ByteStream_HasError(*stream)) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, ZB_SDP_CORRUPT_DATA_ELEMENT, "Unmarshal error");
            status = ZB_SDP_CORRUPT_DATA_ELEMENT;
            break;
        }
        if (hasChildren(cur)) {
            cur = const_cast<ZB_DataElement*>(cur->value.elements);
            continue;
        }
        if (cur == element) return ZB_OK;
        ++cur;
        // End nodes lead back to their list; the root's ends the walk.
        while (cur->type == ZB_DATAELEM_LIST_END) {
            auto* list = const_cast<ZB_DataElement*>(cur->value.target);
            if (list == element) return ZB_OK;
            cur = list + 1;
        }
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DATAELEM, status, "ZB_DataElement_Unmarshal error status %!", status);
    ZB_DataElement_Free(element);
    return status;
}

void ZB_DataElement_Free(ZB_DataElement* element) {
    ZB_ASSERT(element != nullptr);
    for (;;) {
        // Find a list none of whose children holds an array of its own.
        ZB_DataElement* e = element;
        for (;;) {
            if (!hasChildren(e)) break;
            auto* children = const_cast<ZB_DataElement*>(e->value.elements);
            ZB_DataElement* deeper = nullptr;
            for (uint16_t i = 0; i < e->size; ++i) {
                if (hasChildren(&children[i])) {
                    deeper = &children[i];
                    break;
                }
            }
            if (deeper == nullptr) break;
            e = deeper;
        }
        if (hasChildren(e)) {
            auto* children = const_cast<ZB_DataElement*>(e->value.elements);
            for (uint16_t i = 0; i < e->size; ++i) freePayload(&children[i]);
            ZB_Free(children);
        } else {
            freePayload(e);
        }
        if (e->type == ZB_DATAELEM_REFERENCE && e == element) return; // left alone, as checked
        bool root = e == element;
        *e = ZB_DataElement{};
        if (root) return;
    }
}

ZB_STATUS ZB_DataElement_PeekHeader(ZB_ByteStream* stream, uint8_t* type, uint16_t* totalLength) {
    ZB_ASSERT(stream != nullptr && type != nullptr);
    uint32_t avail = ByteStream_NumReadBytesAvail(*stream);
    const uint8_t* p = ByteStream_GetDataPointer(*stream) + ByteStream_GetPos(*stream);
    uint32_t total = 0;
    if (!childLength(p, avail, &total)) {
        return ZB_SDP_DATA_ELEMENT_TRUNCATED;
    }
    // The length field is taken whole here: a declared length past 65535 is
    // refused rather than wrapped.
    if (p[0] >= 8 && (p[0] & 7) == 7) {
        uint32_t len = (uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 8) | p[4];
        total = len > 0xFFFF ? 0x10000 : 5 + len;
    }
    *type = static_cast<uint8_t>(p[0] >> 3);
    if (total > 0xFFFF) return ZB_SDP_CORRUPT_DATA_ELEMENT;
    if (totalLength != nullptr) *totalLength = static_cast<uint16_t>(total);
    return ZB_OK;
}

ZB_STATUS ZB_DataElement_ReadSequenceHeader(ZB_ByteStream* stream, uint8_t* headerLength, uint32_t* payloadLength) {
    ZB_ASSERT(stream != nullptr && headerLength != nullptr && payloadLength != nullptr);
    if (ByteStream_NumReadBytesAvail(*stream) < 1) return ZB_SDP_DATA_ELEMENT_TRUNCATED;
    uint8_t d = ByteStream_GetDataPointer(*stream)[ByteStream_GetPos(*stream)];
    unsigned index = d & 7;
    if (d < 0x30 || d > 0x3F || index < 5) return ZB_SDP_CORRUPT_DATA_ELEMENT;
    unsigned field = index == 5 ? 1 : index == 6 ? 2 : 4;
    if (ByteStream_NumReadBytesAvail(*stream) < 1 + field) {
        stream->__error = 1;
        return ZB_SDP_DATA_ELEMENT_TRUNCATED;
    }
    uint32_t skip = 0, len = 0;
    readBE(stream, 1, &skip);
    readBE(stream, field, &len);
    *headerLength = static_cast<uint8_t>(1 + field);
    *payloadLength = len;
    return ZB_OK;
}

ZB_STATUS ZB_DataElement_DumpXml(ZB_VarString* text, const ZB_DataElement* element, uint32_t indent) {
    if (text == nullptr || element == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return dumpXml(text, element, indent);
}

ZB_STATUS ZB_DataElement_DumpLines(ZB_VarString* text, const ZB_DataElement* element, uint32_t indent) {
    if (text == nullptr || element == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return dumpLines(text, element, indent);
}

void ZB_DataElement_Log(const ZB_DataElement* element, const char* caption) {
    ZB_VarString vs{};
    if (ZB_VarString_Alloc(&vs, 100) != ZB_OK) return;
    ZB_VarString_PutChar(&vs, '\n');
    if (caption != nullptr) ZB_VarString_PutStr(&vs, caption);
    if (element != nullptr) ZB_DataElement_DumpLines(&vs, element, 5);
    // Written as built: a record's lines outgrow the stack's message buffer.
    ZB_Log_GetModuleHandle(ZB_MODULE_UNKNOWN).notice("%{public}s", ZB_VarString_GetString(&vs));
    ZB_VarString_Free(&vs);
}

// ---- Start-up hooks ----------------------------------------------------------------------

// "%^" of the stack formatter writes elements as XML from start-up on.
void ZB_DataElement_InstallHooks(void) {
    ZB_Format_SetDataElementWriter(ZB_DataElement_DumpXml);
}

namespace {

const ZB_StartupHook kHooks(ZB_DataElement_InstallHooks);

} // namespace
