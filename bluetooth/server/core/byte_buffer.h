// Reading and building small byte payloads (vendor and coexistence command
// parameters, LE, accessory and GATT values) in a chosen byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/server/le/byte_buffer.h"

namespace kelp {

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
