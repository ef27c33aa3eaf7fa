/*
 * Reads, writes, copies, compares and releases SDP data-element trees. An element holds small
 * values in place and owns a separate block for large integers, 128-bit UUIDs, text and child
 * arrays; blockLength, isBytes and isList name those cases, and extraction, serialization, copying
 * and release must agree on them. Extraction builds into zeroed child arrays, so a tree that fails
 * halfway can still go to BT_DataElement_Free. Child arrays come from newChildren and return
 * through releaseChildren, which share the calling thread's spare lists. The stream routines check
 * the remaining bytes before they move data and stop at the first failure.
 */
#include "bluetooth/server/devices/data_elements.h"

#include <cstring>

#include "platform/log/log.h"

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.SDP");

// The last twelve bytes of the Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB,
// after its leading 32-bit word.
constexpr uint8_t kBaseUuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

bool isInteger(uint8_t type) { return type == ZB_DATAELEM_UINT || type == ZB_DATAELEM_SINT; }
bool isList(uint8_t type) { return type == ZB_DATAELEM_SEQ || type == ZB_DATAELEM_ALT; }
bool isBytes(uint8_t type) { return type == ZB_DATAELEM_TEXT || type == ZB_DATAELEM_URL; }

// Bytes of the separately allocated value block, 0 when the value is held in
// place: 8- and 16-byte integers and 128-bit UUIDs.
uint16_t blockLength(const ZB_DataElement& e) {
    if (isInteger(e.type) && (e.size == 8 || e.size == 16)) return e.size;
    if (e.type == ZB_DATAELEM_UUID && e.size == 16) return 16;
    // Other sizes count as held in place, odd ones included: a UUID with size 5 is read, written
    // and copied as the four bytes of value.u32.
    return 0;
}

// Child arrays of one to four records (nearly every sequence of a service
// record) are kept zeroed per thread when released and handed out again:
// a device's cache of trees, read and released whole, then costs no trip
// through the allocator for most of its arrays.
constexpr uint16_t kSpareArrayLengths = 4;
// Applies to each of the four lengths on each thread; an array that keep() declines goes back to
// the allocator.
constexpr unsigned kSpareArraysPerLength = 128;

size_t arrayBytes(uint16_t count) { return sizeof(ZB_DataElement) * count; }

// byLength[n - 1] keeps arrays of n records, so one of three records lives in byLength[2]. The
// lists belong to one thread and take no lock; an array released on a different thread from the
// one that made it joins the releasing thread's lists.
struct SpareArrays {
    ZB_SpareBlocks<kSpareArraysPerLength> byLength[kSpareArrayLengths];
    bool closed = false;
    ~SpareArrays() {
        // Set before draining: newChildren and releaseChildren test it and turn to the allocator
        // once the lists are being emptied.
        closed = true;
        for (uint16_t n = 1; n <= kSpareArrayLengths; ++n) byLength[n - 1].drain(arrayBytes(n));
    }
};
thread_local SpareArrays tSpareArrays;

// A zeroed array of `count` records, or null.
ZB_DataElement* newChildren(uint16_t count) {
    // count must be at least 1, since zero would index before the first list. Both callers,
    // extract and BT_DataElement_Copy, refuse an empty list beforehand.
    if (count <= kSpareArrayLengths && !tSpareArrays.closed) {
        if (void* kept = tSpareArrays.byLength[count - 1].take(arrayBytes(count)))
            return static_cast<ZB_DataElement*>(kept);
    }
    return static_cast<ZB_DataElement*>(ZB_Calloc(arrayBytes(count)));
}

// `children` as released: zeroed over `count` records.
void releaseChildren(ZB_DataElement* children, uint16_t count) {
    // A count of zero does arrive here, from a copy in which no child survived; the lower bound
    // sends that array to ZB_Free. The records must already be zeroed, because newChildren hands a
    // kept array out without clearing it.
    if (count >= 1 && count <= kSpareArrayLengths && !tSpareArrays.closed &&
        tSpareArrays.byLength[count - 1].keep(children, arrayBytes(count)))
        return;
    ZB_Free(children);
}

// A wrong stream mode is the caller's programming error; the stack's
// assertion handles it as it does for its own streams.
void requireMode(const ZB_ByteStream* stream, uint8_t mode) {
    if (stream->__RWFlag != mode) {
        ZB_AssertFail(__FILE__, __LINE__,
                      mode == BYTESTREAM_READ ? "(*pByteStream).__RWFlag == BYTESTREAM_READ"
                                              : "(*pByteStream).__RWFlag == BYTESTREAM_WRITE");
    }
}

// Checks the mode before counting, so a stream opened for writing is caught even when n is 0, as
// for an empty text.
bool readable(const ZB_ByteStream* stream, uint32_t n) {
    requireMode(stream, BYTESTREAM_READ);
    return ByteStream_NumReadBytesAvail(*stream) >= n;
}

bool writable(const ZB_ByteStream* stream, uint32_t n) {
    requireMode(stream, BYTESTREAM_WRITE);
    return ByteStream_NumReadBytesAvail(*stream) >= n;
}

// length is what blockLength gave for *e. value.ptr is set last, so after a failure the element
// has its type and size but a null pointer.
bool readBlock(ZB_ByteStream* stream, ZB_DataElement* e, uint16_t length) {
    if (!readable(stream, length)) return false;
    auto* block = static_cast<uint8_t*>(ZB_Malloc(length));
    if (block == nullptr) return false;
    if (e->size == 8) {
        // The stack holds a 64-bit integer as two host-order words, most
        // significant first; the stored form is the value little-endian.
        const uint64_t v = ByteStream_GetUINT64_LE(*stream);
        // Example: the value 0x0000000100000002 arrives as the bytes 02 00 00 00 01 00 00 00 and
        // is kept as the words {1, 2}. A 16-byte block takes the other branch and is copied byte
        // for byte.
        const uint32_t words[2] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
        std::memcpy(block, words, sizeof words);
    } else {
        ByteStream_GetBytes(*stream, block, length);
    }
    e->value.ptr = block;
    return true;
}

bool writeBlock(ZB_ByteStream* stream, const ZB_DataElement& e, uint16_t length) {
    if (!writable(stream, length)) return false;
    if (e.value.ptr == nullptr) return false;
    if (length == 8) {
        uint32_t words[2];
        std::memcpy(words, e.value.ptr, sizeof words);
        // The inverse of readBlock: the words {1, 2} join to 0x0000000100000002 again, which goes
        // out low byte first.
        ByteStream_PutUINT64_LE(*stream, (static_cast<uint64_t>(words[0]) << 32) | words[1]);
    } else {
        ByteStream_PutBytes(*stream, e.value.ptr, length);
    }
    return true;
}


// Recursive reader that leaves a partly built tree behind on failure; BT_DataElement_Extract
// releases it once, from the root. The root has depth 0 and lists are accepted at depths 0 to 31,
// so 32 of them can nest, the innermost holding plain values at depth 32.
bool extract(ZB_ByteStream* stream, ZB_DataElement* e, uint32_t depth) {
    *e = ZB_DataElement{};
    if (!readable(stream, 3)) return false;
    e->type = ByteStream_GetUINT8(*stream);
    e->size = ByteStream_GetUINT16_LE(*stream);
    switch (e->type) {
    case ZB_DATAELEM_NULL:
        return true;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_UUID: {
        const uint16_t length = blockLength(*e);
        if (length != 0) return readBlock(stream, e, length);
        if (!readable(stream, 4)) return false;
        e->value.u32 = ByteStream_GetUINT32_LE(*stream);
        return true;
    }
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL: {
        if (!readable(stream, e->size)) return false;
        // An empty text is valid and keeps a null pointer; serialization, copying and release
        // accept that for size 0.
        if (e->size == 0) return true;
        auto* text = static_cast<uint8_t*>(ZB_Malloc(e->size));
        if (text == nullptr) return false;
        ByteStream_GetBytes(*stream, text, e->size);
        e->value.ptr = text;
        return true;
    }
    case ZB_DATAELEM_BOOL:
        if (!readable(stream, 1)) return false;
        // Normalised to 0 or 1, so a stored byte 05 reads as 1 and would be written back as 01.
        e->value.u32 = ByteStream_GetUINT8(*stream) != 0 ? 1 : 0;
        return true;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT: {
        // Every child takes at least its 3-byte header: a count the stream
        // cannot hold is refused before anything is allocated.
        if (e->size == 0 || depth >= kBtDataElementMaxDepth ||
            !readable(stream, 3u * e->size))
            return false;
        // The byte check above also bounds this allocation: a header that claims 1000 children
        // gets here only with 3000 bytes left. The product is at most 3 * 65535 = 196605, so it
        // cannot overflow.
        auto* children = newChildren(e->size);
        if (children == nullptr) return false;
        // Attached before the children are read, so that a failure midway leaves them reachable
        // for the release. Children not yet reached still have size 0 and no pointer, and
        // releasing them frees nothing.
        e->value.ptr = children;
        for (uint16_t i = 0; i < e->size; ++i) {
            if (!extract(stream, &children[i], depth + 1)) {
                if (e->type == ZB_DATAELEM_SEQ) kLog.error("SDP data element extraction error at SEQ");
                else kLog.error("SDP data element extraction error at ALT");
                return false;
            }
        }
        return true;
    }
    default:
        kLog.error("SDP data element extraction error with type 0x%x, bytestream pos %d", e->type,
                   ByteStream_GetPos(*stream));
        return false;
    }
}

} // namespace

bool BT_DataElement_Extract(ZB_ByteStream* stream, ZB_DataElement* element) {
    if (stream == nullptr || element == nullptr) return false;
    if (extract(stream, element, 0)) return true;
    // Callers only discard a failed record; nothing of it is kept.
    BT_DataElement_Free(element);
    return false;
}

// Writes the header, then the value, a parent before its children. Bytes already written stay in
// the stream when a later step fails, so after false the caller holds a partial element and must
// discard it.
bool BT_DataElement_Serialize(ZB_ByteStream* stream, const ZB_DataElement* element) {
    if (stream == nullptr || element == nullptr) return false;
    const ZB_DataElement& e = *element;
    if (!writable(stream, 3)) return false;
    ByteStream_PutUINT8(*stream, e.type);
    ByteStream_PutUINT16_LE(*stream, e.size);
    switch (e.type) {
    case ZB_DATAELEM_NULL:
        return true;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_UUID: {
        const uint16_t length = blockLength(e);
        if (length != 0) return writeBlock(stream, e, length);
        if (!writable(stream, 4)) return false;
        ByteStream_PutUINT32_LE(*stream, e.value.u32);
        return true;
    }
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
        if (!writable(stream, e.size)) return false;
        if (e.size == 0) return true;
        if (e.value.ptr == nullptr) return false;
        ByteStream_PutBytes(*stream, e.value.ptr, e.size);
        return true;
    case ZB_DATAELEM_BOOL:
        if (!writable(stream, 1)) return false;
        ByteStream_PutUINT8(*stream, static_cast<uint8_t>(e.value.u32));
        return true;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT:
        if (e.size == 0) return true;
        if (e.value.elements == nullptr) return false;
        for (uint16_t i = 0; i < e.size; ++i) {
            if (!BT_DataElement_Serialize(stream, &e.value.elements[i])) {
                if (e.type == ZB_DATAELEM_SEQ) kLog.error("Serialization: failed inside SEQ");
                else kLog.error("Serialization: failed inside ALT");
                return false;
            }
        }
        return true;
    default:
        kLog.error("Serialization: invalid SDP element type of 0x%x, bytestream pos %d", e.type,
                   ByteStream_GetPos(*stream));
        return false;
    }
}

// Allocates new blocks for whatever the source owns, so the two trees can be released
// independently. After false, *destination may carry the source's type and size without a value,
// which is why the loop below releases a failed child.
bool BT_DataElement_Copy(ZB_DataElement* destination, const ZB_DataElement* source) {
    if (destination == nullptr || source == nullptr) return false;
    *destination = ZB_DataElement{};
    destination->type = source->type;
    destination->size = source->size;
    switch (source->type) {
    case ZB_DATAELEM_NULL:
        return true;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
    case ZB_DATAELEM_UUID: {
        const uint16_t length = blockLength(*source);
        if (length == 0) {
            destination->value.u32 = source->value.u32;
            return true;
        }
        if (source->value.ptr == nullptr) return false;
        void* block = ZB_Malloc(length);
        if (block == nullptr) return false;
        std::memcpy(block, source->value.ptr, length);
        destination->value.ptr = block;
        return true;
    }
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL: {
        if (source->size == 0) return true;
        if (source->value.ptr == nullptr) return false;
        void* text = ZB_Malloc(source->size);
        if (text == nullptr) return false;
        std::memcpy(text, source->value.ptr, source->size);
        destination->value.ptr = text;
        return true;
    }
    case ZB_DATAELEM_BOOL:
        // Reads one byte and widens it, which clears the other three bytes of value.u32.
        destination->value.u32 = source->value.u8;
        return true;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT: {
        if (source->size == 0 || source->value.elements == nullptr) return false;
        auto* children = newChildren(source->size);
        if (children == nullptr) return false;
        uint16_t kept = 0;
        for (uint16_t i = 0; i < source->size; ++i) {
            // kept advances only on success, so survivors close up: from A, an invalid element and
            // C, the copy holds A and C in slots 0 and 1 and gets size 2.
            if (BT_DataElement_Copy(&children[kept], &source->value.elements[i])) {
                ++kept;
            } else {
                BT_DataElement_Free(&children[kept]);
            }
        }
        destination->size = kept;
        destination->value.ptr = children;
        if (kept != 0) return true;
        // The size is 0 at this point, so this frees the array alone and leaves *destination nil.
        BT_DataElement_Free(destination);
        return false;
    }
    default:
        return false;
    }
}

namespace {

// A 16- or 32-bit UUID in the 128-bit layout: its value as the leading word
// of the base UUID.
void widen(uint32_t value, uint8_t out[16]) {
    // The leading word is copied in host order. On a little-endian host 0x1101 becomes 01 11 00 00
    // followed by the twelve tail bytes.
    std::memcpy(out, &value, 4);
    std::memcpy(out + 4, kBaseUuidTail, sizeof kBaseUuidTail);
}

bool isShortUuid(const ZB_DataElement& e) { return e.size == 2 || e.size == 4; }

} // namespace

// Two short UUIDs compare by value, so 0x1101 with size 2 equals 0x1101 with size 4. A short one
// is widened when the other has 16 bytes. A 16-byte element without its block equals nothing, not
// even itself.
bool BT_DataElement_UuidEqualWidened(const ZB_DataElement* first, const ZB_DataElement* second) {
    if (first == nullptr || second == nullptr) return false;
    if (first->type != ZB_DATAELEM_UUID || second->type != ZB_DATAELEM_UUID) return false;
    uint8_t wide[16];
    if (isShortUuid(*first)) {
        if (second->size == 16) {
            if (second->value.ptr == nullptr) return false;
            widen(first->value.u32, wide);
            return std::memcmp(wide, second->value.ptr, 16) == 0;
        }
        return first->value.u32 == second->value.u32;
    }
    if (first->size == 16) {
        if (first->value.ptr == nullptr) return false;
        if (second->size == 16) {
            return second->value.ptr != nullptr && std::memcmp(first->value.ptr, second->value.ptr, 16) == 0;
        }
        widen(second->value.u32, wide);
        return std::memcmp(first->value.ptr, wide, 16) == 0;
    }
    return false;
}

// Children are released before their array, which holds the only pointers to their blocks. The
// final reset leaves size 0 and no pointer, so a second call on the same element frees nothing.
void BT_DataElement_Free(ZB_DataElement* element) {
    if (element == nullptr) return;
    ZB_DataElement& e = *element;
    if (blockLength(e) != 0) {
        ZB_Free(e.value.ptr);
    } else if (isBytes(e.type) && e.value.ptr != nullptr) {
        std::memset(e.value.ptr, 0, e.size);
        ZB_Free(e.value.ptr);
    } else if (isList(e.type) && e.value.ptr != nullptr) {
        auto* children = static_cast<ZB_DataElement*>(e.value.ptr);
        for (uint16_t i = 0; i < e.size; ++i) BT_DataElement_Free(&children[i]);
        // Clears whole records over the full length, as the spare lists require of an array they
        // keep.
        std::memset(children, 0, arrayBytes(e.size));
        releaseChildren(children, e.size);
    }
    e = ZB_DataElement{};
}

ZB_DataElement BT_DataElement_Uuid16(uint16_t uuid) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 2;
    e.value.u32 = uuid;
    return e;
}

// size must not be 8 or 16: blockLength would then treat the number in value as a pointer to a
// block, and release would try to free it.
ZB_DataElement BT_DataElement_UInt(uint32_t value, uint16_t size) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UINT;
    e.size = size;
    e.value.u32 = value;
    return e;
}
