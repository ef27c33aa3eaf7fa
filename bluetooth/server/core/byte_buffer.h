// The counted, immutable byte string of the daemon: advertisement and scan
// response data, EIR data, attribute values, addresses and keys travel in
// it. It is made once from a copy of the bytes and never changed; holders
// share it through a RefPtr, and an empty RefPtr is the null buffer. Below
// it, reading and building small byte payloads (vendor and coexistence
// command parameters, LE, accessory and GATT values) in a chosen byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/ref_counted.h"

namespace kelp {

class ByteBuffer final : public RefCounted {
public:
    // A new buffer with a copy of `length` bytes (none when `data` is null),
    // header and bytes in one allocation.
    static RefPtr<ByteBuffer> create(const void* data, size_t length);

    size_t length() const { return size_t(length_); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    // The operations on a held buffer; a null buffer has length 0 and no data.
    static bool isNull(const RefPtr<ByteBuffer>& buffer) { return !buffer; }
    static const uint8_t* data(const RefPtr<ByteBuffer>& buffer) { return buffer ? buffer->data() : nullptr; }
    static size_t length(const RefPtr<ByteBuffer>& buffer) { return buffer ? buffer->length() : 0; }
    // Copies every byte; answers the length.
    static size_t copyTo(const RefPtr<ByteBuffer>& buffer, void* destination);
    // Copies at most count bytes from position into destination; answers the
    // number copied (0 for a null buffer or a position at or past the end).
    static size_t copyRange(const ByteBuffer* buffer, void* destination, size_t position, size_t count);
    // The byte at index; 0 past the end (callers check the length first).
    static uint8_t byteAt(const RefPtr<ByteBuffer>& buffer, size_t index);
    // Equal lengths and bytes: a null buffer equals an empty one.
    static bool equal(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b);
    // The common prefix bytewise (unsigned); on a tie the shorter is smaller.
    static bool less(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b);
    // "NULL", "" for length 0, else "1A FF 07".
    static std::string toHexString(const RefPtr<ByteBuffer>& buffer);

    // The block was made by ::operator new of header plus bytes.
    static void operator delete(void* block) { ::operator delete(block); }

private:
    explicit ByteBuffer(size_t length) : length_(length) {}
    uint64_t length_;
};

// Comparison of held buffers by content (ordered maps key zones by it).
inline bool operator==(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b) { return ByteBuffer::equal(a, b); }
inline bool operator<(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b) { return ByteBuffer::less(a, b); }

// Byte order: 1 is big-endian; 0 and every other value little-endian.
inline constexpr uint32_t kByteOrderLittleEndian = 0;
inline constexpr uint32_t kByteOrderBigEndian = 1;

class ByteBufferReader {
public:
    ByteBufferReader(uint32_t byteOrder, RefPtr<ByteBuffer> buffer);

    // Copies at most n bytes from the position (fewer at the end) and
    // advances by the number copied.
    size_t readBytes(void* destination, size_t n);
    // Integer reads past the end give zero for the missing bytes; callers
    // check lengths first.
    uint8_t readUInt8();
    uint16_t readUInt16();
    uint32_t readUInt32();
    // Advances by n, never beyond the buffer's length.
    void skip(uint64_t n);

    uint64_t position() const { return position_; }
    // Bytes left to read.
    size_t remaining() const;
    bool isBigEndian() const { return byteOrder_ == kByteOrderBigEndian; }

private:
    uint64_t readInteger(size_t width);

    uint32_t byteOrder_;
    RefPtr<ByteBuffer> buffer_;
    uint64_t position_ = 0;
};

class ByteBufferWriter {
public:
    explicit ByteBufferWriter(uint32_t byteOrder);

    void writeBytes(const void* bytes, size_t n);
    void writeUInt8(uint8_t value);
    void writeUInt16(uint16_t value);
    void writeUInt32(uint32_t value);
    void writeUInt64(uint64_t value);

    const std::vector<uint8_t>& bytes() const { return output_; }
    const uint8_t* data() const { return output_.data(); }
    size_t length() const { return output_.size(); }
    bool isBigEndian() const { return byteOrder_ == kByteOrderBigEndian; }

private:
    void writeInteger(uint64_t value, size_t width);
    void reserveFor(size_t extra);

    uint32_t byteOrder_;
    std::vector<uint8_t> output_;
};

} // namespace kelp
