// Hand-built SDP data-element trees for the device model's tests: each
// builder allocates as the element functions do, so that
// BT_DataElement_Free releases what they make.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"

namespace kelp::testing {

inline ZB_DataElement Nil() { return ZB_DataElement{}; }

inline ZB_DataElement Scalar(uint8_t type, uint16_t size, uint32_t value) {
    ZB_DataElement e{};
    e.type = type;
    e.size = size;
    e.value.u32 = value;
    return e;
}

inline ZB_DataElement UInt(uint32_t value, uint16_t size = 4) { return Scalar(ZB_DATAELEM_UINT, size, value); }
inline ZB_DataElement Uuid(uint32_t value, uint16_t size = 2) { return Scalar(ZB_DATAELEM_UUID, size, value); }
inline ZB_DataElement Bool(uint8_t value) { return Scalar(ZB_DATAELEM_BOOL, 1, value); }

// A block-valued element (8- or 16-byte integers, 128-bit UUIDs): the bytes
// as held in memory.
inline ZB_DataElement Block(uint8_t type, const std::vector<uint8_t>& bytes) {
    ZB_DataElement e{};
    e.type = type;
    e.size = static_cast<uint16_t>(bytes.size());
    void* block = ZB_Malloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    e.value.ptr = block;
    return e;
}

// A 64-bit integer as the stack holds it: two host-order words, most
// significant first.
inline ZB_DataElement Int64(uint8_t type, uint64_t value) {
    const uint32_t words[2] = {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), words, 8);
    return Block(type, bytes);
}

// A 128-bit UUID: its leading 32 bits as a host-order word, then the other
// twelve bytes in transmission order.
inline ZB_DataElement Uuid128(uint32_t leading, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &leading, 4);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return Block(ZB_DATAELEM_UUID, bytes);
}

inline const std::vector<uint8_t>& BaseUuidTail() {
    static const std::vector<uint8_t> tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    return tail;
}

inline ZB_DataElement Text(const std::string& text, uint8_t type = ZB_DATAELEM_TEXT) {
    ZB_DataElement e{};
    e.type = type;
    e.size = static_cast<uint16_t>(text.size());
    if (!text.empty()) {
        void* buffer = ZB_Malloc(text.size());
        std::memcpy(buffer, text.data(), text.size());
        e.value.ptr = buffer;
    }
    return e;
}

// Takes the children over.
inline ZB_DataElement List(std::initializer_list<ZB_DataElement> children, uint8_t type = ZB_DATAELEM_SEQ) {
    ZB_DataElement e{};
    e.type = type;
    e.size = static_cast<uint16_t>(children.size());
    if (children.size() != 0) {
        auto* array = static_cast<ZB_DataElement*>(ZB_Calloc(sizeof(ZB_DataElement) * children.size()));
        size_t i = 0;
        for (const ZB_DataElement& child : children) array[i++] = child;
        e.value.ptr = array;
    }
    return e;
}
inline ZB_DataElement Seq(std::initializer_list<ZB_DataElement> children) { return List(children); }
inline ZB_DataElement Alt(std::initializer_list<ZB_DataElement> children) {
    return List(children, ZB_DATAELEM_ALT);
}

// The stored form of an element; empty when it does not serialise.
inline std::vector<uint8_t> Stored(const ZB_DataElement& e, bool* ok = nullptr) {
    std::vector<uint8_t> buffer(4000);
    ZB_ByteStream s;
    ByteStream_Init(s, buffer.data(), static_cast<uint16_t>(buffer.size()));
    ByteStream_Open(s, BYTESTREAM_WRITE);
    const bool written = BT_DataElement_Serialize(&s, &e);
    if (ok) *ok = written;
    buffer.resize(ByteStream_GetPos(s));
    return buffer;
}

// Extracts one element from bytes; false when extraction fails.
inline bool Extracted(const std::vector<uint8_t>& bytes, ZB_DataElement* e, uint16_t* consumed = nullptr) {
    std::vector<uint8_t> copy = bytes;
    if (copy.empty()) copy.push_back(0); // a stream needs a buffer
    ZB_ByteStream s;
    ByteStream_Init(s, copy.data(), static_cast<uint16_t>(copy.size()));
    ByteStream_Open(s, BYTESTREAM_READ);
    if (bytes.empty()) ByteStream_SetSize(s, 0);
    const bool ok = BT_DataElement_Extract(&s, e);
    if (consumed) *consumed = ByteStream_GetPos(s);
    return ok;
}

// The RFCOMM channel that a cached record of the class names in its
// protocol list ((L2CAP), (RFCOMM, channel)); 0 without such a record.
inline uint32_t RfcommChannelOf(const Device& device, uint16_t serviceClass) {
    ZB_DataElement classElement = Uuid(serviceClass);
    std::vector<ZB_DataElement> members;
    const bool found = device.getSdpAttributeUuids(classElement, 4, &members);
    BT_DataElement_Free(&classElement);
    uint32_t channel = 0;
    if (found && members.size() == 2 && members[1].size == 2) channel = members[1].value.elements[1].value.u32;
    for (auto& m : members) BT_DataElement_Free(&m);
    return channel;
}

// Frees on scope exit.
struct Owned {
    ZB_DataElement e;
    explicit Owned(ZB_DataElement element) : e(element) {}
    ~Owned() { BT_DataElement_Free(&e); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

} // namespace kelp::testing
