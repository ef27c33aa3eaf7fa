// The fuzz targets' form of a call to an exported protocol: after the
// byte that picks the method, each argument position is a two-byte length
// (little end first) and that many bytes of its secure archive; length 0
// is null. The positions, as the object connection receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/hopwire/hopwire.h"

namespace tessel::quillon::fuzz {

struct ArchivedCall {
    uint8_t pick = 0; // the method, modulo the number of methods
    hopwire::Ref<hopwire::Array> arguments;
};

// None for no bytes, or when a length passes the end of the bytes.
inline std::optional<ArchivedCall> archivedCall(const uint8_t* data, size_t size) {
    if (size < 1) return std::nullopt;
    ArchivedCall call{data[0], hopwire::Array::make()};
    ++data;
    --size;
    while (size >= 2) {
        const size_t length = size_t(data[0]) | (size_t(data[1]) << 8);
        data += 2;
        size -= 2;
        if (length > size) return std::nullopt;
        if (length == 0) call.arguments->append(hopwire::Null::get());
        else call.arguments->append(hopwire::Data::make(std::span<const uint8_t>(data, length)));
        data += length;
        size -= length;
    }
    return call;
}

} // namespace tessel::quillon::fuzz
