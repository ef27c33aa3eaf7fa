#include "bluetooth/stack/support/zb_varstring.h"

#include <cstring>

#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/support/zb_strutil.h"

ZB_STATUS ZB_VarString_Alloc(ZB_VarString* vs, uint16_t size) {
    if (!vs) return ZB_STATUS_INVALID_PARAMETERS;
    vs->managed = 1;
    vs->length = 0;
    vs->buffer = size ? static_cast<char*>(ZB_Malloc(size)) : nullptr;
    if (!vs->buffer) {
        vs->capacity = 0;
        return size ? ZB_STATUS_OUT_OF_MEMORY : ZB_OK;
    }
    vs->capacity = size;
    return ZB_OK;
}

void ZB_VarString_InitFixed(ZB_VarString* vs, char* buffer, uint16_t capacity) {
    vs->managed = 0;
    vs->length = 0;
    vs->buffer = buffer;
    vs->capacity = buffer ? capacity : 0;
}

void ZB_VarString_Free(ZB_VarString* vs) {
    if (!vs) return;
    if (!vs->managed) {
        // The caller owns a fixed buffer; freeing it here would be a double free.
        ZB_SoftAssert();
    } else if (vs->buffer) {
        ZB_Free(vs->buffer);
    }
    vs->buffer = nullptr;
    vs->capacity = 0;
    vs->length = 0;
}

// Room for one more character (keeping a byte for the terminator): grows a
// managed var-string; false when a fixed one is full. *status becomes 106
// when growing fails.
static bool makeRoom(ZB_VarString* vs, ZB_STATUS* status) {
    if (static_cast<uint32_t>(vs->length) + 1 < vs->capacity) return true;
    if (!vs->managed) return false;
    uint32_t grown = static_cast<uint32_t>(vs->capacity) + ZB_VARSTRING_GROWTH;
    // capacity is 16 bits: growing past 65535 would wrap and overrun.
    if (grown > 0xFFFF) {
        *status = ZB_STATUS_OUT_OF_MEMORY;
        return false;
    }
    char* bigger = static_cast<char*>(ZB_Malloc(grown));
    if (!bigger) {
        *status = ZB_STATUS_OUT_OF_MEMORY;
        return false;
    }
    if (vs->buffer) {
        std::memcpy(bigger, vs->buffer, vs->length);
        ZB_Free(vs->buffer);
    }
    vs->buffer = bigger;
    vs->capacity = static_cast<uint16_t>(grown);
    return true;
}

ZB_STATUS ZB_VarString_PutChar(ZB_VarString* vs, char c) {
    ZB_STATUS status = ZB_OK;
    if (makeRoom(vs, &status)) vs->buffer[vs->length++] = c;
    return status;
}

ZB_STATUS ZB_VarString_PutStrN(ZB_VarString* vs, const char* text, uint32_t n) {
    if (!text) return ZB_OK;
    for (uint32_t i = 0; i < n && text[i] != '\0'; ++i) {
        ZB_STATUS status = ZB_OK;
        if (!makeRoom(vs, &status)) return status;
        vs->buffer[vs->length++] = text[i];
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutStr(ZB_VarString* vs, const char* text) {
    return ZB_VarString_PutStrN(vs, text, UINT32_MAX);
}

ZB_STATUS ZB_VarString_PutStrEscaped(ZB_VarString* vs, const char* text) {
    if (!text) return ZB_OK;
    for (; *text; ++text) {
        ZB_STATUS status;
        if (*text == '\n')
            status = ZB_VarString_PutStr(vs, "<lf>");
        else if (*text == '\r')
            status = ZB_VarString_PutStr(vs, "<cr>");
        else
            status = ZB_VarString_PutChar(vs, *text);
        if (status != ZB_OK) return status;
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutBytesEscaped(ZB_VarString* vs, const uint8_t* data, uint32_t n) {
    if (!data) return ZB_OK;
    for (uint32_t i = 0; i < n; ++i) {
        ZB_STATUS status;
        if (data[i] == 0)
            status = ZB_VarString_PutStr(vs, "<null>");
        else if (data[i] == '\n')
            status = ZB_VarString_PutStr(vs, "<lf>");
        else if (data[i] == '\r')
            status = ZB_VarString_PutStr(vs, "<cr>");
        else
            status = ZB_VarString_PutChar(vs, static_cast<char>(data[i]));
        if (status != ZB_OK) return status;
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutSpaces(ZB_VarString* vs, uint32_t n) {
    for (uint32_t i = 0; i < (n & 0xFF); ++i) {
        ZB_STATUS status = ZB_VarString_PutChar(vs, ' ');
        if (status != ZB_OK) return status;
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutHex(ZB_VarString* vs, uint32_t value, uint32_t digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (digits < 1 || digits > 7) digits = 8;
    for (uint32_t i = digits; i-- > 0;) {
        ZB_STATUS status = ZB_VarString_PutChar(vs, kHex[(value >> (4 * i)) & 0xF]);
        if (status != ZB_OK) return status;
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutUnsigned(ZB_VarString* vs, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n-- > 0) {
        ZB_STATUS status = ZB_VarString_PutChar(vs, digits[n]);
        if (status != ZB_OK) return status;
    }
    return ZB_OK;
}

ZB_STATUS ZB_VarString_PutDecimal(ZB_VarString* vs, int32_t value) {
    // Magnitude as unsigned so that the smallest value has one.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        ZB_STATUS status = ZB_VarString_PutChar(vs, '-');
        if (status != ZB_OK) return status;
        magnitude = 0u - magnitude;
    }
    return ZB_VarString_PutUnsigned(vs, magnitude);
}

ZB_STATUS ZB_VarString_PutWideStr(ZB_VarString* vs, const uint16_t* text16, uint32_t n) {
    if (!text16) return ZB_OK;
    uint32_t units = 0;
    while (units < n && text16[units] != 0) ++units;
    const uint16_t* source = text16;
    const uint16_t* sourceEnd = text16 + units;
    while (source < sourceEnd) {
        ZB_STATUS status = ZB_OK;
        // Make sure there is room for at least one byte before converting.
        if (!makeRoom(vs, &status)) return status;
        uint8_t* target = reinterpret_cast<uint8_t*>(vs->buffer + vs->length);
        uint8_t* targetEnd = reinterpret_cast<uint8_t*>(vs->buffer + vs->capacity - 1);
        uint8_t* start = target;
        ZB_ConversionResult result = ZB_ConvertUtf16ToUtf8(&source, sourceEnd, &target, targetEnd, false);
        vs->length = static_cast<uint16_t>(vs->length + (target - start));
        if (result != ZB_CONVERSION_TARGET_EXHAUSTED) break;
        if (!vs->managed) break; // fixed buffer full: the text is cut
        // Grow by one step and go on from where the converter stopped.
        uint16_t savedLength = vs->length;
        vs->length = static_cast<uint16_t>(vs->capacity - 1);
        bool grew = makeRoom(vs, &status);
        vs->length = savedLength;
        if (!grew) return status;
    }
    return ZB_OK;
}

char* ZB_VarString_GetString(ZB_VarString* vs) {
    if (!vs || !vs->buffer || vs->capacity == 0) return nullptr;
    uint16_t at = vs->length;
    if (at >= vs->capacity) {
        ZB_SoftAssert();
        // Terminate inside the buffer rather than one past its end.
        at = static_cast<uint16_t>(vs->capacity - 1);
        vs->length = at;
    }
    vs->buffer[at] = '\0';
    return vs->buffer;
}
