// ZB_VarString: the text buffer the stack formatter writes into. A managed
// one owns its buffer and grows by 32 bytes when full; a fixed one writes
// into the caller's buffer and silently stops taking characters when full.
// The text is terminated only by ZB_VarString_GetString.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_VarString {
    uint8_t managed;   // 1: own growing buffer; 0: the caller's fixed buffer
    uint16_t capacity; // bytes in the buffer, terminating zero included
    uint16_t length;   // characters written
    char* buffer;
};

inline constexpr uint16_t ZB_VARSTRING_GROWTH = 32;

// Managed: a new buffer of `size` bytes. 106 (capacity 0) when allocation fails.
ZB_STATUS ZB_VarString_Alloc(ZB_VarString* vs, uint16_t size);
// Fixed: over the caller's `buffer` of `capacity` bytes.
void ZB_VarString_InitFixed(ZB_VarString* vs, char* buffer, uint16_t capacity);
// Frees a managed buffer (a fixed one is a soft assertion, and is not freed).
void ZB_VarString_Free(ZB_VarString* vs);

// Every Put answers 0, or 106 when a managed var-string cannot grow.
ZB_STATUS ZB_VarString_PutChar(ZB_VarString* vs, char c);
ZB_STATUS ZB_VarString_PutStr(ZB_VarString* vs, const char* text);
ZB_STATUS ZB_VarString_PutStrN(ZB_VarString* vs, const char* text, uint32_t n);
// Line feed as "<lf>", carriage return as "<cr>".
ZB_STATUS ZB_VarString_PutStrEscaped(ZB_VarString* vs, const char* text);
// n bytes; zero also as "<null>".
ZB_STATUS ZB_VarString_PutBytesEscaped(ZB_VarString* vs, const uint8_t* data, uint32_t n);
// n modulo 256 blanks.
ZB_STATUS ZB_VarString_PutSpaces(ZB_VarString* vs, uint32_t n);
// Upper-case, zero-padded: exactly `digits` digits for 1 to 7, else 8.
ZB_STATUS ZB_VarString_PutHex(ZB_VarString* vs, uint32_t value, uint32_t digits);
ZB_STATUS ZB_VarString_PutDecimal(ZB_VarString* vs, int32_t value);
ZB_STATUS ZB_VarString_PutUnsigned(ZB_VarString* vs, uint32_t value);
// At most n UTF-16 units (up to the zero unit) as UTF-8.
ZB_STATUS ZB_VarString_PutWideStr(ZB_VarString* vs, const uint16_t* text16, uint32_t n);

// The stack formatter (conversions in zb_format.h). 0, 101, 106 or 115; what
// was written before a failure stays in the var-string.
ZB_STATUS ZB_VarString_Printf(ZB_VarString* vs, const char* format, ...);
ZB_STATUS ZB_VarString_VPrintf(ZB_VarString* vs, const char* format, va_list args);

// Terminates the text at `length` and returns the buffer; null without one.
char* ZB_VarString_GetString(ZB_VarString* vs);
