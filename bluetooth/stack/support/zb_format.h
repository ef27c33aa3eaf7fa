// The stack's printf-like formatter. Flags: "-" separator off, "+" sign,
// "0" zero fill, width 1..32, "#" writes "0x", "?" length follows, "l"
// before b c d s u x. Integers are 32 bits.
//   %% %c %d %u %x %p %s %S(UTF-16) %a(escaped) %!(ZB_STATUS) %:(6-byte address)
//   %@(data, length: hex dump) %B(TRUE/FALSE) %b(binary) %*(UUID value)
//   %^(SDP data element) %/(last path component) %T(ZB_Time*) %[(colour)
//   %~(ZB_ByteStream*, encoding)
// Any other conversion fails with 115.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "bluetooth/stack/support/zb_status.h"
#include "bluetooth/stack/support/zb_varstring.h"

// Formats into `buffer` (at most size - 2 characters, then the terminating
// zero). The length, or -1 for a null buffer, size 0 or a format failure.
int ZB_FormatString(char* buffer, size_t size, const char* format, ...);
int ZB_FormatStringV(char* buffer, size_t size, const char* format, va_list args);

// Longest byte dump "%@" accepts; longer fails with 101.
inline constexpr uint32_t ZB_FORMAT_MAX_DUMP_LENGTH = 32768;
// Bytes "%@" shows before " ...".
inline constexpr uint32_t ZB_FORMAT_DUMP_SHOWN = 160;

// The colour sequence "%[" writes for a code character.
const char* ZB_Format_ColourSequence(char code);

// "%^" writes an SDP data element as XML through the writer SDP installs;
// without one the conversion fails with 115.
struct ZB_DataElement;
using ZB_Format_DataElementWriter = ZB_STATUS (*)(ZB_VarString* text, const ZB_DataElement* element,
                                                  uint32_t indent);
void ZB_Format_SetDataElementWriter(ZB_Format_DataElementWriter write);
