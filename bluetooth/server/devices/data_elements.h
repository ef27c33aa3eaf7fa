// SDP data-element trees as the server keeps them: the daemon's own stored
// form (what the device settings' SDP record cache holds), deep copies, UUID
// comparison and release. Plain functions without locks; the only state is
// each thread's own spare child arrays (kept zeroed on release for reuse).
//
// Stored form, every number little-endian: type (1 byte), size (2 bytes),
// then the value: nothing for nil; 8 bytes for a 64-bit integer; the 16
// bytes of the block for a 128-bit integer or UUID; 4 bytes for every other
// integer or UUID; the text or URL bytes; 1 byte for a boolean; nothing for
// a sequence or alternative, whose children follow at once, depth first.
//
//   03 02 00 01 11 00 00            the 16-bit UUID 0x1101
//   06 01 00 03 02 00 01 11 00 00   a sequence holding it
#pragma once

#include <cstdint>

#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

// Deepest nesting of sequences and alternatives that extraction accepts, so
// that a damaged cache cannot run the reader's recursion out of stack. SDP
// records nest a few levels; the largest cached records stay far below this.
inline constexpr uint32_t kBtDataElementMaxDepth = 32;

// Reads one element with its children from a stream open for reading into
// *element, allocating what the value needs; the stream then stands after
// it. False for an invalid type, an empty sequence, a shortfall of bytes or
// nesting beyond kBtDataElementMaxDepth; *element is then released (nil).
bool BT_DataElement_Extract(ZB_ByteStream* stream, ZB_DataElement* element);

// Writes one element with its children to a stream open for writing; false
// for an invalid type anywhere in the tree or when the stream has no room.
bool BT_DataElement_Serialize(ZB_ByteStream* stream, const ZB_DataElement* element);

// Makes *destination (whose former contents are not released) a deep copy
// of *source. A child that cannot be copied is dropped; a sequence with no
// child left, or an invalid type, answers false.
bool BT_DataElement_Copy(ZB_DataElement* destination, const ZB_DataElement* source);

// Whether two UUID elements name the same UUID, 16- and 32-bit ones widened
// over the Bluetooth base UUID when compared with 128-bit ones. Two short
// UUIDs are compared in place (a cache's duplicate check compares every
// pair of its records); the rest goes to the whole comparison below.
bool BT_DataElement_UuidEqualWidened(const ZB_DataElement* first, const ZB_DataElement* second);
inline bool BT_DataElement_UuidEqual(const ZB_DataElement* first, const ZB_DataElement* second) {
    if (first != nullptr && second != nullptr && first->type == ZB_DATAELEM_UUID &&
        second->type == ZB_DATAELEM_UUID && (first->size == 2 || first->size == 4) && second->size != 16)
        return first->value.u32 == second->value.u32;
    return BT_DataElement_UuidEqualWidened(first, second);
}

// Releases what the element owns (text and child arrays zeroed first) and
// leaves it nil with size 0.
void BT_DataElement_Free(ZB_DataElement* element);

// Small builders for callers and tests: the element of a 16-bit UUID, and
// one of an unsigned integer held in place (size 1, 2 or 4).
ZB_DataElement BT_DataElement_Uuid16(uint16_t uuid);
ZB_DataElement BT_DataElement_UInt(uint32_t value, uint16_t size);
