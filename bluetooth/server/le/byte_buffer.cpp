/*
 * Keeps a length and its bytes in one heap block and offers bounded copying, comparison, ordering
 * and hex text over it. create() makes the block and hands it to a RefPtr; the other functions
 * only read it. Reads outside the held range give 0 rather than failing.
 */
#include "bluetooth/server/le/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kelp {

RefPtr<ByteBuffer> ByteBuffer::create(const void* data, size_t length) {
    if (data == nullptr) length = 0;
    // Header and bytes share one raw allocation, 5 bytes taking sizeof(ByteBuffer) + 5, so it has
    // to be released as raw memory.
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
    // Ten bytes held, position 8 and count 5 copy 2; the test above keeps the subtraction from
    // wrapping.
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
    // Bytes compare unsigned and a prefix sorts first: 01 02 comes before 01 02 00.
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

} // namespace kelp
