#include "bluetooth/server/core/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kelp {

RefPtr<ByteBuffer> ByteBuffer::create(const void* data, size_t length) {
    if (data == nullptr) length = 0;
    void* block = ::operator new(sizeof(ByteBuffer) + length);
    auto* buffer = new (block) ByteBuffer(length);
    // The bytes follow the header; written through a byte pointer, not the object's.
    if (length > 0) std::memcpy(reinterpret_cast<uint8_t*>(buffer + 1), data, length);
    return RefPtr<ByteBuffer>::adopt(buffer);
}

size_t ByteBuffer::copyTo(const RefPtr<ByteBuffer>& buffer, void* destination) {
    return copyRange(buffer.get(), destination, 0, length(buffer));
}

size_t ByteBuffer::copyRange(const ByteBuffer* buffer, void* destination, size_t position, size_t count) {
    if (buffer == nullptr || destination == nullptr || position >= buffer->length()) return 0;
    const size_t n = std::min(count, buffer->length() - position);
    std::memcpy(destination, buffer->data() + position, n);
    return n;
}

uint8_t ByteBuffer::byteAt(const RefPtr<ByteBuffer>& buffer, size_t index) {
    return index < length(buffer) ? buffer->data()[index] : 0;
}

bool ByteBuffer::equal(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b) {
    const size_t n = length(a);
    return n == length(b) && (n == 0 || std::memcmp(a->data(), b->data(), n) == 0);
}

bool ByteBuffer::less(const RefPtr<ByteBuffer>& a, const RefPtr<ByteBuffer>& b) {
    const size_t na = length(a), nb = length(b), common = std::min(na, nb);
    if (common > 0) {
        const int c = std::memcmp(a->data(), b->data(), common);
        if (c != 0) return c < 0;
    }
    return na < nb;
}

std::string ByteBuffer::toHexString(const RefPtr<ByteBuffer>& buffer) {
    if (!buffer) return "NULL";
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(buffer->length() * 3);
    for (size_t i = 0; i < buffer->length(); ++i) {
        if (i > 0) text += ' ';
        text += kDigits[buffer->data()[i] >> 4];
        text += kDigits[buffer->data()[i] & 0x0F];
    }
    return text;
}


ByteBufferReader::ByteBufferReader(uint32_t byteOrder, RefPtr<ByteBuffer> buffer)
    : byteOrder_(byteOrder), buffer_(std::move(buffer)) {}

size_t ByteBufferReader::remaining() const {
    size_t length = buffer_ ? buffer_->length() : 0;
    return position_ >= length ? 0 : size_t(length - position_);
}

size_t ByteBufferReader::readBytes(void* destination, size_t n) {
    if (!destination || n == 0 || !buffer_) return 0;
    if (position_ >= buffer_->length()) return 0;
    size_t copied = ByteBuffer::copyRange(buffer_.get(), destination, size_t(position_), n);
    position_ += copied;
    return copied;
}

// Bytes missing at the end read as zero.
uint64_t ByteBufferReader::readInteger(size_t width) {
    uint8_t bytes[8] = {};
    readBytes(bytes, width);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        size_t index = isBigEndian() ? i : width - 1 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

uint8_t ByteBufferReader::readUInt8() { return uint8_t(readInteger(1)); }
uint16_t ByteBufferReader::readUInt16() { return uint16_t(readInteger(2)); }
uint32_t ByteBufferReader::readUInt32() { return uint32_t(readInteger(4)); }

void ByteBufferReader::skip(uint64_t n) {
    uint64_t length = buffer_ ? buffer_->length() : 0;
    position_ = (n > length || position_ > length - n) ? length : position_ + n;
}

ByteBufferWriter::ByteBufferWriter(uint32_t byteOrder) : byteOrder_(byteOrder) {}

void ByteBufferWriter::reserveFor(size_t extra) {
    size_t needed = output_.size() + extra;
    if (needed <= output_.capacity()) return;
    output_.reserve(std::max(needed, output_.capacity() * 2));
}

void ByteBufferWriter::writeBytes(const void* bytes, size_t n) {
    if (!bytes || n == 0) return;
    reserveFor(n);
    const auto* p = static_cast<const uint8_t*>(bytes);
    output_.insert(output_.end(), p, p + n);
}

void ByteBufferWriter::writeInteger(uint64_t value, size_t width) {
    uint8_t bytes[8];
    for (size_t i = 0; i < width; ++i) {
        size_t shift = isBigEndian() ? 8 * (width - 1 - i) : 8 * i;
        bytes[i] = uint8_t(value >> shift);
    }
    writeBytes(bytes, width);
}

void ByteBufferWriter::writeUInt8(uint8_t value) { writeInteger(value, 1); }
void ByteBufferWriter::writeUInt16(uint16_t value) { writeInteger(value, 2); }
void ByteBufferWriter::writeUInt32(uint32_t value) { writeInteger(value, 4); }
void ByteBufferWriter::writeUInt64(uint64_t value) { writeInteger(value, 8); }

} // namespace kelp
