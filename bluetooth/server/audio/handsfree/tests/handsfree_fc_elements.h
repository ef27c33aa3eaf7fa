// Hands-free descriptor elements written by hand for the tests: an element
// with an 8-bit length, and elements joined into one descriptor.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kelp::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes element(uint8_t id, const Bytes& value) {
    Bytes out = {id, uint8_t(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace kelp::testing
