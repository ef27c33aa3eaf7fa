// The stack's string functions (16-bit strings, case-insensitive compares,
// number and device-address parsing, UTF-16 to UTF-8), the server layer's
// text helpers, and a few small platform services of the support library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bluetooth/stack/support/zb_status.h"
#include "platform/dispatch/dispatch.h"

// ---- 16-bit strings (ended by a zero unit) -------------------------------------------

uint32_t ZB_StrLenW(const uint16_t* text16);
// -1, 0 or 1, unit by unit as unsigned values, up to the first zero unit.
int ZB_StrCmpW(const uint16_t* a, const uint16_t* b);
int ZB_StrNCmpW(const uint16_t* a, const uint16_t* b, uint32_t n);

// ---- Byte strings --------------------------------------------------------------------------

// -1, 0 or 1 after folding a-z to A-Z (nothing else).
int ZB_StrCaseCmp(const char* a, const char* b);
int ZB_StrNCaseCmp(const char* a, const char* b, uint32_t n);
// 0 when equal after folding a-z to A-Z; the profiles' name for it.
inline int ZB_StrCmpNoCase(const char* a, const char* b) { return ZB_StrCaseCmp(a, b); }

// Blanks and tabs, optional "-", then "0x" and hex digits or decimal digits.
// Returns the position after the last digit, or `text` (value untouched)
// when there is no number.
const char* ZB_ParseNumber(const char* text, int32_t* value);
int32_t ZB_ParseInt(const char* text);
// Blanks and tabs, then six hex pairs each optionally followed by ":", into
// address[0..5] in text order. Returns the position after the sixth pair,
// or `text` (address untouched) when fewer than six can be read.
const char* ZB_ParseBdAddr(const char* text, uint8_t address[6]);
bool ZB_IsBdAddrText(const char* text, uint8_t address[6]);

// ---- UTF-16 to UTF-8 ---------------------------------------------------------------------

enum ZB_ConversionResult : int {
    ZB_CONVERSION_OK = 0,
    ZB_CONVERSION_SOURCE_EXHAUSTED = 1, // source ends inside a surrogate pair
    ZB_CONVERSION_TARGET_EXHAUSTED = 2, // nothing of the current character written
    ZB_CONVERSION_SOURCE_ILLEGAL = 3,
};

// Both cursors advance to where the conversion stopped. Strict: an unpaired
// surrogate is illegal; lenient: it is encoded as it stands.
ZB_ConversionResult ZB_ConvertUtf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd,
                                          uint8_t** target, uint8_t* targetEnd, bool strict);
// 0, 101 (missing argument, size <= 0), 3200 illegal unit, 3201 pair cut by
// the end, 3202 output too small. Terminated when there is room.
ZB_STATUS ZB_Utf16ToUtf8(const uint16_t* text16, int32_t units, char* out, int32_t outSize);

// ---- Server-layer text helpers ---------------------------------------------------------------

// Drops what is not valid UTF-8 (logged in "Server.Core" when it dropped any).
std::string SanitizeUtf8String(std::string_view text);
// " & ' < > as &quot; &amp; &apos; &lt; &gt;
std::string XmlEscapeString(std::string_view text);
// CityHash64 (version 1.0.2) of the text's bytes; logged at debug level in
// "Server.Core".
uint64_t HashString(std::string_view text);

// ---- Small services -----------------------------------------------------------------------------

// "5.0".
const char* ZB_GetStackVersion(void);
// 102 with an empty list: this system knows no further transports.
ZB_STATUS ZB_TS_GetExtraCapabilities(const void** list, uint32_t* count);

// Messages of type 0xE3FF800C of the "CorvexBluetoothModule" driver service:
// (leading 32-bit value, 64-bit value at offset 8, the argument bytes).
inline constexpr uint32_t ZB_MODULE_INTEREST_MESSAGE = 0xE3FF800C;
using ZB_ModuleInterestHandler = void (*)(uint32_t value, uint64_t value64, const void* argument);
// 1 on success, 0 on failure.
int ZB_RegisterModuleInterest(tessel::dispatch::QueuePtr queue, ZB_ModuleInterestHandler handler);

// The transport switch's shared region: its staging buffer, its mapping and
// the descriptor of "com.corvex.bluetooth.brindle.shm". The transport switch
// fills it in; ZB_SharedRegion_Release frees what is there.
struct ZB_SharedRegion {
    void* stagingBuffer; // malloc'ed
    void* mapping;       // mmap'ed, mappingLength bytes
    size_t mappingLength;
    int descriptor;      // -1 when closed
};
inline constexpr const char* ZB_SHARED_REGION_NAME = "com.corvex.bluetooth.brindle.shm";
ZB_SharedRegion* ZB_SharedRegion_Get(void);
void ZB_SharedRegion_Release(void);
