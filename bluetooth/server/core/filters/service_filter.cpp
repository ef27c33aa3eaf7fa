#include "bluetooth/server/core/filters/service_filter.h"

namespace kelp {

namespace {

uint8_t crc8(uint8_t polynomial, const uint8_t* bytes, size_t length) {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = uint8_t((crc & 0x80) ? (crc << 1) ^ polynomial : crc << 1);
    }
    return crc;
}

} // namespace

uint8_t ServiceFilter::keyChecksum(const uint8_t* key, size_t keyLength) {
    return key ? crc8(0x07, key, keyLength) : 0;
}

ServiceFilterPosition ServiceFilter::keyPosition(const uint8_t* key, size_t keyLength) {
    const uint8_t c = keyChecksum(key, keyLength);
    return {uint8_t(c / 8), uint8_t(c % 8)};
}

bool ServiceFilter::contains(const uint8_t* filter, size_t filterLength, const uint8_t* key, size_t keyLength) {
    if (filter == nullptr || (key == nullptr && keyLength != 0)) return false;
    const ServiceFilterPosition p = keyPosition(key, keyLength);
    if (p.byte >= filterLength) return false;
    return (filter[p.byte] & (1u << p.bit)) != 0;
}

bool ServiceFilter::insert(uint8_t* filter, const uint8_t* key, size_t keyLength) {
    if (filter == nullptr || (key == nullptr && keyLength != 0)) return false;
    const ServiceFilterPosition p = keyPosition(key, keyLength);
    const uint8_t mask = uint8_t(1u << p.bit);
    if (filter[p.byte] & mask) return false;
    filter[p.byte] |= mask;
    return true;
}

ServiceFilterPosition ServiceFilter::uuidBytesPosition(const uint8_t bytes[16]) {
    const uint8_t c = crc8(0x09, bytes, 16);
    return {uint8_t((c >> 3) & 0x0F), uint8_t(c & 7)};
}

} // namespace kelp
