// SDP data elements: the in-memory node ZB_DataElement and its conversion to
// and from the SDP wire encoding over a ZB_ByteStream, its encoded size,
// freeing of decoded trees, and text renderings for logs. Also the
// stack-wide device-under-test flag. Stack thread, stack lock held.
#pragma once

#include <cstdint>
#include <cstring>

#include "bluetooth/stack/support/support.h"

struct ZB_ByteStream;
struct ZB_VarString;

// Type codes. 0 to 8 are the SDP wire types; 17 to 20 are the stack's
// extensions (encodable, never accepted from a peer); 32 and 33 never go on
// the wire.
inline constexpr uint8_t ZB_DATAELEM_NULL = 0;
inline constexpr uint8_t ZB_DATAELEM_UINT = 1;
inline constexpr uint8_t ZB_DATAELEM_SINT = 2;
inline constexpr uint8_t ZB_DATAELEM_UUID = 3;
inline constexpr uint8_t ZB_DATAELEM_TEXT = 4;
inline constexpr uint8_t ZB_DATAELEM_BOOL = 5;
inline constexpr uint8_t ZB_DATAELEM_SEQ = 6;
inline constexpr uint8_t ZB_DATAELEM_ALT = 7;
inline constexpr uint8_t ZB_DATAELEM_URL = 8;
inline constexpr uint8_t ZB_DATAELEM_BDADDR = 17;
inline constexpr uint8_t ZB_DATAELEM_RAWBYTES = 18;
inline constexpr uint8_t ZB_DATAELEM_STATUS = 19;
inline constexpr uint8_t ZB_DATAELEM_TEXT16 = 20;
inline constexpr uint8_t ZB_DATAELEM_REFERENCE = 32;
inline constexpr uint8_t ZB_DATAELEM_LIST_END = 33;

// One node of an element tree.
//   size: scalar width in bytes (1, 2, 4, 8, 16); payload bytes of TEXT, URL,
//         BDADDR, RAWBYTES; 16-bit units of TEXT16; children of SEQ and ALT;
//         for LIST_END the owning list's payload length in bytes.
//   value: scalars of width 1, 2 and 4 (and BOOL, STATUS, 2- and 4-byte
//         UUIDs) are held whole in u32; everything else is a pointer.
//         8- and 16-byte integers: 2 or 4 host-order words, most significant
//         first. 128-bit UUID: 16 bytes, the first four as one host-order
//         word (ZB_UUID128 layout), then twelve in transmission order.
struct ZB_DataElement {
    uint8_t type;
    uint16_t size;
    union {
        void* ptr;    // first, so that {} clears the whole value
        uint8_t u8;   // low byte of u32 on this (little-endian) host
        uint16_t u16; // low half of u32 on this host
        uint32_t u32;
        ZB_STATUS status;
        const uint32_t* words;
        const uint8_t* bytes;
        const char* text;
        const uint16_t* units;
        const ZB_DataElement* elements; // SEQ, ALT: the child array
        const ZB_DataElement* target;   // REFERENCE: stands in its place; LIST_END: the list
    } value;
};

// Elements built in place, as the records registered with the database are.
// A scalar held whole in u32 (unsigned integers, booleans, short UUIDs).
constexpr ZB_DataElement ZB_DataElement_Scalar(uint8_t type, uint16_t size, uint32_t value) {
    ZB_DataElement e{};
    e.type = type;
    e.size = size;
    e.value.u32 = value;
    return e;
}
// A sequence or alternative over `count` children the caller keeps.
constexpr ZB_DataElement ZB_DataElement_List(uint8_t type, const ZB_DataElement* children, uint16_t count) {
    ZB_DataElement e{};
    e.type = type;
    e.size = count;
    e.value.elements = children;
    return e;
}
// A text or URL over a zero-terminated text the caller keeps.
inline ZB_DataElement ZB_DataElement_Text(uint8_t type, const char* text) {
    ZB_DataElement e{};
    e.type = type;
    e.size = static_cast<uint16_t>(std::strlen(text));
    e.value.text = text;
    return e;
}

// Encoded size in bytes; 0 when working memory ran out.
uint16_t ZB_DataElement_MarshalledSize(const ZB_DataElement* element);

// Writes the whole element into a stream open for writing; false when the
// stream filled first.
bool ZB_DataElement_Marshal(ZB_ByteStream* stream, const ZB_DataElement* element);

// Writes the part of the encoding after the first *skipCount bytes, as far as
// the stream has room. False (and *skipCount 0) when the stream filled before
// the element ended; otherwise true and *skipCount is what is left of the
// skip (0 once anything was written).
bool ZB_DataElement_MarshalContinue(ZB_ByteStream* stream, uint16_t* skipCount,
                                    const ZB_DataElement* element);

// Reads one element with everything nested in it into *element (not null).
// 0, 808 for a malformed encoding, 106 out of memory; on failure nothing of
// the tree survives and *element is NULL. Free the result with
// ZB_DataElement_Free.
ZB_STATUS ZB_DataElement_Unmarshal(ZB_ByteStream* stream, ZB_DataElement* element);

// Frees every payload and child array of a tree made by the unmarshaller and
// leaves the root NULL.
void ZB_DataElement_Free(ZB_DataElement* element);

// The descriptor at the read position, nothing consumed: its type code, and
// when asked the whole encoded length (header included). 0, 843 when the
// stream ends inside the header, 808 when the total exceeds 65535.
ZB_STATUS ZB_DataElement_PeekHeader(ZB_ByteStream* stream, uint8_t* type, uint16_t* totalLength);

// Consumes a SEQ or ALT header with a length field (descriptor 0x35-0x37 or
// 0x3D-0x3F, else 808). Header length 2, 3 or 5; payload length the length
// field. 843 when the stream ended.
ZB_STATUS ZB_DataElement_ReadSequenceHeader(ZB_ByteStream* stream, uint8_t* headerLength,
                                            uint32_t* payloadLength);

// UUID data elements (type 3).
// Whether `uuid128` (16 bytes, the stack's UUID layout) is the base-UUID form
// of `shortValue`.
bool ZB_DataElement_Uuid128IsShort(uint32_t shortValue, const uint8_t* uuid128);
bool ZB_DataElement_UuidEqual(const ZB_DataElement* a, const ZB_DataElement* b);
// 16/32-bit value; a 128-bit UUID of base form gives its first 32 bits;
// anything else 0.
uint32_t ZB_DataElement_UuidToShort(const ZB_DataElement* element);
const char* ZB_DataElement_UuidName(const ZB_DataElement* element);

// Text renderings appended to `text`; 0, or the var-string's status.
ZB_STATUS ZB_DataElement_DumpXml(ZB_VarString* text, const ZB_DataElement* element, uint32_t indent);
ZB_STATUS ZB_DataElement_DumpLines(ZB_VarString* text, const ZB_DataElement* element, uint32_t indent);
// One element with a caption to the log of module 88.
void ZB_DataElement_Log(const ZB_DataElement* element, const char* caption);
