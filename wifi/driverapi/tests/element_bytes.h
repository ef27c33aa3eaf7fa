// Element blocks written out by hand for the tests: 802.11 elements (id,
// length, body) and WPS attributes (big-endian type and length, value).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvex_test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An element with id and body; the length byte is the body's size.
inline Bytes element(uint8_t id, const Bytes& body) {
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

inline Bytes wpsAttribute(uint16_t type, const Bytes& value) {
    Bytes a{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(value.size() >> 8),
            static_cast<uint8_t>(value.size())};
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A WPS vendor element (00:50:F2, type 4) holding the attributes.
inline Bytes wpsElement(const Bytes& attributes) { return element(221, cat({{0x00, 0x50, 0xF2, 0x04}, attributes})); }

} // namespace corvex_test
