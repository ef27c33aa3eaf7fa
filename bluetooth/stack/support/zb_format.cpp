// The stack formatter. It walks the format, copying plain characters, and
// runs one conversion per "%" (flags, width, then the conversion character).
#include "bluetooth/stack/support/zb_format.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/support/zb_status_names.h"
#include "bluetooth/stack/support/zb_time.h"

namespace {

constexpr uint32_t kMaxWidth = 32;
constexpr uint32_t kMaxZeroFill = 15;
constexpr char kHex[] = "0123456789ABCDEF";

// "%^": installed by SDP, which owns data elements.
std::atomic<ZB_Format_DataElementWriter> gDataElementWriter{nullptr};

// A va_list that helpers can share by pointer.
struct Args {
    va_list list;
};

struct Conversion {
    uint32_t width = 0;
    bool separator = true;
    bool zeroFill = false;
    bool plus = false;
    bool wide = false;          // "l"
    bool lengthFollows = false; // "?"
};

#define TRY(expr)                                  \
    do {                                           \
        ZB_STATUS status_ = (expr);                \
        if (status_ != ZB_OK) return status_;      \
    } while (0)

ZB_STATUS putRepeated(ZB_VarString* vs, char c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) TRY(ZB_VarString_PutChar(vs, c));
    return ZB_OK;
}

ZB_STATUS putSigned(ZB_VarString* vs, const Conversion& conv, int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    char sign = value < 0 ? '-' : (conv.plus ? '+' : '\0');
    uint32_t textLength = static_cast<uint32_t>(n) + (sign ? 1 : 0);
    uint32_t pad = conv.width > textLength ? conv.width - textLength : 0;
    if (!conv.zeroFill) TRY(putRepeated(vs, ' ', pad));
    if (sign) TRY(ZB_VarString_PutChar(vs, sign));
    if (conv.zeroFill) TRY(putRepeated(vs, '0', pad < kMaxZeroFill ? pad : kMaxZeroFill));
    while (n-- > 0) TRY(ZB_VarString_PutChar(vs, digits[n]));
    return ZB_OK;
}

ZB_STATUS putUnsignedPadded(ZB_VarString* vs, const Conversion& conv, uint32_t value) {
    uint32_t digits = 1;
    for (uint32_t v = value; v >= 10; v /= 10) ++digits;
    if (conv.width > digits) TRY(putRepeated(vs, ' ', conv.width - digits));
    return ZB_VarString_PutUnsigned(vs, value);
}

ZB_STATUS putText(ZB_VarString* vs, const Conversion& conv, Args* args) {
    const char* text = va_arg(args->list, const char*);
    if (!conv.lengthFollows) return ZB_VarString_PutStr(vs, text ? text : "(null)");
    uint32_t length = va_arg(args->list, uint32_t);
    if (!text) return ZB_VarString_PutStr(vs, "(null)");
    if (length == 0) return ZB_VarString_PutStr(vs, "(empty)");
    return ZB_VarString_PutStrN(vs, text, length);
}

ZB_STATUS putWideText(ZB_VarString* vs, const Conversion& conv, Args* args) {
    const uint16_t* text = va_arg(args->list, const uint16_t*);
    uint32_t length = UINT32_MAX;
    if (conv.lengthFollows) length = va_arg(args->list, uint32_t);
    if (!text) return ZB_VarString_PutStr(vs, "(null)");
    if (conv.lengthFollows && length == 0) return ZB_VarString_PutStr(vs, "(empty)");
    return ZB_VarString_PutWideStr(vs, text, length);
}

ZB_STATUS putEscaped(ZB_VarString* vs, const Conversion& conv, Args* args) {
    const char* text = va_arg(args->list, const char*);
    if (!conv.lengthFollows) {
        if (!text) return ZB_VarString_PutStr(vs, "(null)");
        return ZB_VarString_PutStrEscaped(vs, text);
    }
    uint32_t length = va_arg(args->list, uint32_t);
    if (!text) return ZB_VarString_PutStr(vs, "(null)");
    if (length == 0) return ZB_VarString_PutStr(vs, "(empty)");
    return ZB_VarString_PutBytesEscaped(vs, reinterpret_cast<const uint8_t*>(text), length);
}

ZB_STATUS putAddress(ZB_VarString* vs, Args* args) {
    const uint8_t* address = va_arg(args->list, const uint8_t*);
    // Device addresses identify people: only internal builds show them.
    if (!ZB_IsInternalBuild()) return ZB_VarString_PutStr(vs, "<private>");
    if (!address) return ZB_VarString_PutStr(vs, "(null)");
    for (int i = 0; i < 6; ++i) {
        if (i) TRY(ZB_VarString_PutChar(vs, ':'));
        TRY(ZB_VarString_PutHex(vs, address[i], 2));
    }
    return ZB_OK;
}

ZB_STATUS putDump(ZB_VarString* vs, const Conversion& conv, Args* args) {
    const uint8_t* data = va_arg(args->list, const uint8_t*);
    uint32_t length = va_arg(args->list, uint32_t);
    if (length > ZB_FORMAT_MAX_DUMP_LENGTH) return ZB_STATUS_INVALID_PARAMETERS;
    if (!data) return ZB_VarString_PutStr(vs, "(null)");
    for (uint32_t i = 0; i < length; ++i) {
        if (i == ZB_FORMAT_DUMP_SHOWN) return ZB_VarString_PutStr(vs, " ...");
        if (i && conv.separator) TRY(ZB_VarString_PutChar(vs, ' '));
        TRY(ZB_VarString_PutHex(vs, data[i], 2));
    }
    return ZB_OK;
}

ZB_STATUS putBinary(ZB_VarString* vs, const Conversion& conv, Args* args) {
    uint32_t value = va_arg(args->list, uint32_t);
    uint32_t bits = conv.width ? conv.width : 32;
    if (conv.lengthFollows) {
        bits = va_arg(args->list, uint32_t);
        if (bits > 32) return ZB_STRING_FORMAT_ERROR;
    }
    for (uint32_t i = bits; i-- > 0;) TRY(ZB_VarString_PutChar(vs, ((value >> i) & 1) ? '1' : '0'));
    return ZB_OK;
}

ZB_STATUS putUuid(ZB_VarString* vs, Args* args) {
    const ZB_UUID* uuid = va_arg(args->list, const ZB_UUID*);
    if (!uuid) return ZB_VarString_PutStr(vs, "(null)");
    uint8_t bytes[16] = {};
    uint32_t size = uuid->size;
    if (size != 2 && size != 4 && size != 16) size = 0; // the writer writes nothing then
    ZB_UUID_Write(bytes, uuid, ZB_UUID_BIG_ENDIAN);
    for (uint32_t i = 0; i < size; ++i) TRY(ZB_VarString_PutHex(vs, bytes[i], 2));
    return ZB_OK;
}

ZB_STATUS putPathTail(ZB_VarString* vs, Args* args) {
    const char* path = va_arg(args->list, const char*);
    if (!path) return ZB_VarString_PutStr(vs, "(null)");
    const char* tail = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') tail = p + 1;
    return ZB_VarString_PutStr(vs, tail);
}

ZB_STATUS putTime(ZB_VarString* vs, Args* args) {
    const ZB_Time* time = va_arg(args->list, const ZB_Time*);
    ZB_Time now{};
    if (!time) {
        ZB_Time_Now(&now);
        time = &now;
    }
    TRY(ZB_VarString_PutUnsigned(vs, time->seconds % 8192));
    TRY(ZB_VarString_PutChar(vs, '.'));
    uint32_t ms = time->milliseconds % 1000;
    TRY(ZB_VarString_PutChar(vs, static_cast<char>('0' + ms / 100)));
    TRY(ZB_VarString_PutChar(vs, static_cast<char>('0' + ms / 10 % 10)));
    return ZB_VarString_PutChar(vs, static_cast<char>('0' + ms % 10));
}

ZB_STATUS putCodePoint(ZB_VarString* vs, uint32_t cp) {
    if (cp <= 254) return ZB_VarString_PutChar(vs, static_cast<char>(cp));
    TRY(ZB_VarString_PutChar(vs, '\\'));
    return ZB_VarString_PutHex(vs, cp, 6);
}

// Code points of UTF-8 text; a byte that does not start or continue a valid
// sequence stands for itself.
ZB_STATUS putUtf8Stream(ZB_VarString* vs, const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        uint8_t lead = p[i];
        uint32_t extra = 0, cp = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        }
        bool complete = i + extra < n;
        for (uint32_t k = 1; complete && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) complete = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (extra && !complete) {
            cp = lead;
            extra = 0;
        }
        TRY(putCodePoint(vs, cp));
        i += 1 + extra;
    }
    return ZB_OK;
}

ZB_STATUS putUtf16Stream(ZB_VarString* vs, const uint8_t* p, uint32_t n, bool bigEndian) {
    uint32_t units = n / 2; // an odd last byte is not a unit
    auto unit = [&](uint32_t k) -> uint32_t {
        return bigEndian ? (uint32_t(p[2 * k]) << 8) | p[2 * k + 1] : (uint32_t(p[2 * k + 1]) << 8) | p[2 * k];
    };
    for (uint32_t k = 0; k < units; ++k) {
        uint32_t cp = unit(k);
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units) {
            uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++k;
            }
        }
        TRY(putCodePoint(vs, cp));
    }
    return ZB_OK;
}

ZB_STATUS putByteStream(ZB_VarString* vs, Args* args) {
    const ZB_ByteStream* stream = va_arg(args->list, const ZB_ByteStream*);
    uint32_t encoding = va_arg(args->list, uint32_t);
    if (encoding == 0) {
        ZB_SoftAssert();
        return ZB_OK;
    }
    if (!stream || !stream->__data || stream->__size == 0 || encoding > 3) return ZB_OK;
    if (encoding == 1) return putUtf8Stream(vs, stream->__data, stream->__size);
    return putUtf16Stream(vs, stream->__data, stream->__size, encoding == 3);
}

// One conversion; *f points after the "%" and is left after its last character.
ZB_STATUS convert(ZB_VarString* vs, const char** f, Args* args) {
    Conversion conv;
    bool digitSeen = false;
    for (;;) {
        char c = *(*f)++;
        switch (c) {
        case '-': conv.separator = false; continue;
        case '+': conv.plus = true; continue;
        case '#': TRY(ZB_VarString_PutStr(vs, "0x")); continue;
        case '?': conv.lengthFollows = true; continue;
        case 'l': {
            char next = **f;
            if (next != 'b' && next != 'c' && next != 'd' && next != 's' && next != 'u' && next != 'x')
                return ZB_STRING_FORMAT_ERROR;
            conv.wide = true;
            continue;
        }
        case '0':
            if (!digitSeen) {
                conv.zeroFill = true;
                continue;
            }
            [[fallthrough]];
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            digitSeen = true;
            conv.width = conv.width * 10 + static_cast<uint32_t>(c - '0');
            if (conv.width > kMaxWidth) return ZB_STRING_FORMAT_ERROR;
            continue;
        case '%': return ZB_VarString_PutChar(vs, '%');
        case 'c': return ZB_VarString_PutChar(vs, static_cast<char>(va_arg(args->list, int)));
        case 'd': return putSigned(vs, conv, va_arg(args->list, int32_t));
        case 'u': return putUnsignedPadded(vs, conv, va_arg(args->list, uint32_t));
        case 'x': {
            uint32_t value = va_arg(args->list, uint32_t);
            return ZB_VarString_PutHex(vs, value, conv.width);
        }
        case 'p': {
            auto value = reinterpret_cast<uintptr_t>(va_arg(args->list, const void*));
            TRY(ZB_VarString_PutStr(vs, "0x"));
            for (int i = 15; i >= 0; --i) TRY(ZB_VarString_PutChar(vs, kHex[(uint64_t(value) >> (4 * i)) & 0xF]));
            return ZB_OK;
        }
        case 's': return conv.wide ? putWideText(vs, conv, args) : putText(vs, conv, args);
        case 'S': return putWideText(vs, conv, args);
        case 'a': return putEscaped(vs, conv, args);
        case '!': return ZB_VarString_PutStr(vs, ZB_StatusText(static_cast<ZB_STATUS>(va_arg(args->list, uint32_t))));
        case ':': return putAddress(vs, args);
        case '@': return putDump(vs, conv, args);
        case 'B': return ZB_VarString_PutStr(vs, va_arg(args->list, uint32_t) ? "TRUE" : "FALSE");
        case 'b': return putBinary(vs, conv, args);
        case '*': return putUuid(vs, args);
        case '^': {
            const ZB_DataElement* element = va_arg(args->list, const ZB_DataElement*);
            if (!element) return ZB_VarString_PutStr(vs, "(null)");
            const ZB_Format_DataElementWriter write = gDataElementWriter.load();
            if (!write) return ZB_STRING_FORMAT_ERROR;
            return write(vs, element, 0);
        }
        case '/': return putPathTail(vs, args);
        case 'T': return putTime(vs, args);
        case '[': return ZB_VarString_PutStr(vs, ZB_Format_ColourSequence(static_cast<char>(va_arg(args->list, int))));
        case '~': return putByteStream(vs, args);
        default:
            // Includes the end of the format inside a conversion.
            if (c == '\0') --*f;
            return ZB_STRING_FORMAT_ERROR;
        }
    }
}

} // namespace

const char* ZB_Format_ColourSequence(char code) {
    switch (code) {
    case '0': return "\33[0;30m";
    case 'B': return "\33[1;34m";
    case 'C': return "\33[1;36m";
    case 'D': case 'd': return "\33[1;30m";
    case 'G': return "\33[1;32m";
    case 'L': case 'l': return "\33[0;37m";
    case 'M': return "\33[1;35m";
    case 'R': return "\33[1;31m";
    case 'W': return "\33[1;37m";
    case 'Y': return "\33[1;33m";
    case 'b': return "\33[0;34m";
    case 'c': return "\33[0;36m";
    case 'g': return "\33[0;32m";
    case 'm': return "\33[0;35m";
    case 'r': return "\33[0;31m";
    case 'y': return "\33[0;33m";
    default: return "\33[0;39;49m";
    }
}

ZB_STATUS ZB_VarString_VPrintf(ZB_VarString* vs, const char* format, va_list list) {
    if (!vs || !format) return ZB_STATUS_INVALID_PARAMETERS;
    Args args;
    va_copy(args.list, list);
    ZB_STATUS status = ZB_OK;
    const char* f = format;
    while (*f && status == ZB_OK) {
        if (*f != '%') {
            status = ZB_VarString_PutChar(vs, *f++);
            continue;
        }
        ++f;
        status = convert(vs, &f, &args);
    }
    va_end(args.list);
    return status;
}

ZB_STATUS ZB_VarString_Printf(ZB_VarString* vs, const char* format, ...) {
    va_list list;
    va_start(list, format);
    ZB_STATUS status = ZB_VarString_VPrintf(vs, format, list);
    va_end(list);
    return status;
}

int ZB_FormatStringV(char* buffer, size_t size, const char* format, va_list list) {
    if (!buffer || size == 0) return -1;
    // The var-string keeps one byte for its own terminator, the buffer one
    // more: at most size - 2 characters.
    size_t capacity = size - 1;
    if (capacity > 0xFFFF) capacity = 0xFFFF;
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, buffer, static_cast<uint16_t>(capacity));
    ZB_STATUS status = ZB_VarString_VPrintf(&vs, format, list);
    buffer[vs.length] = '\0';
    return status == ZB_OK ? vs.length : -1;
}

int ZB_FormatString(char* buffer, size_t size, const char* format, ...) {
    va_list list;
    va_start(list, format);
    int n = ZB_FormatStringV(buffer, size, format, list);
    va_end(list);
    return n;
}

void ZB_Format_SetDataElementWriter(ZB_Format_DataElementWriter write) { gDataElementWriter.store(write); }
