// Payload bytes from outside read through ByteBufferReader: the first byte
// picks the byte order and drives a sequence of reads and skips over the
// rest; nothing may read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bluetooth/server/core/byte_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t order = data[0] & 3;
    size_t opsLength = (data[1] % 16) + 1;
    const uint8_t* ops = data + 2;
    size_t opsAvailable = size - 2 < opsLength ? size - 2 : opsLength;
    auto buffer = kelp::ByteBuffer::create(data + 2 + opsAvailable, size - 2 - opsAvailable);
    kelp::ByteBufferReader reader(order, buffer);
    kelp::ByteBufferWriter writer(order);
    uint8_t scratch[64];
    for (size_t i = 0; i < opsAvailable; ++i) {
        switch (ops[i] & 7) {
        case 0: writer.writeUInt8(reader.readUInt8()); break;
        case 1: writer.writeUInt16(reader.readUInt16()); break;
        case 2: writer.writeUInt32(reader.readUInt32()); break;
        case 3: reader.skip(ops[i] >> 3); break;
        case 4: {
            size_t n = reader.readBytes(scratch, ops[i] >> 2);
            writer.writeBytes(scratch, n);
            break;
        }
        case 5: writer.writeUInt64(uint64_t(reader.readUInt32()) << 32); break;
        case 6: reader.skip(UINT64_MAX); break;
        default: writer.writeBytes(data, size < sizeof scratch ? size : sizeof scratch); break;
        }
        if (reader.position() > buffer->length()) std::abort();
    }
    return 0;
}
