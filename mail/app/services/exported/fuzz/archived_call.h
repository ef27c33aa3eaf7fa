// The fuzz targets' form of a call to an exported protocol: after the
// byte that picks the method, each argument position is a two-byte length
// (little end first) and that many bytes of its secure archive; length 0
// is null. The positions, as the object connection receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hopwire/hopwire.h"

namespace tessel::quillon::fuzz {

// None when a length passes the end of the bytes.
inline hopwire::Ref<hopwire::Array> archivedArguments(const uint8_t* data, size_t size) {
    auto encoded = hopwire::Array::make();
    while (size >= 2) {
        const size_t length = size_t(data[0]) | (size_t(data[1]) << 8);
        data += 2;
        size -= 2;
        if (length > size) return nullptr;
        if (length == 0) encoded->append(hopwire::Null::get());
        else encoded->append(hopwire::Data::make(std::span<const uint8_t>(data, length)));
        data += length;
        size -= length;
    }
    return encoded;
}

} // namespace tessel::quillon::fuzz
