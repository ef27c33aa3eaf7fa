#include "bluetooth/stack/support/zb_crc.h"

#include <array>
#include <vector>

#include "bluetooth/stack/support/zb_mbuf.h"

namespace {

// Table of a reflected polynomial: entry i is i shifted out bit by bit.
constexpr std::array<uint16_t, 256> reflectedTable(uint16_t polynomial) {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ polynomial) : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = reflectedTable(0xA001);  // x^16 + x^15 + x^2 + 1, reflected
constexpr auto kCcittTable = reflectedTable(0x8408);  // x^16 + x^12 + x^5 + 1, reflected

ZB_STATUS update(const std::array<uint16_t, 256>& table, const uint8_t* data, uint32_t length, uint16_t* crc) {
    if (!data || !crc) return ZB_CRC_INVALID_ARGUMENT;
    uint16_t value = *crc;
    for (uint32_t i = 0; i < length; ++i) value = static_cast<uint16_t>(table[(value ^ data[i]) & 0xFF] ^ (value >> 8));
    *crc = value;
    return ZB_OK;
}

// Bit-reversed nibbles.
constexpr uint8_t kReversedNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                         0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

uint8_t reverseByte(uint8_t b) {
    return static_cast<uint8_t>((kReversedNibble[b & 0xF] << 4) | kReversedNibble[b >> 4]);
}

} // namespace

ZB_STATUS ZB_CRC16_Update(const uint8_t* data, uint32_t length, uint16_t* crc) {
    return update(kCrc16Table, data, length, crc);
}

ZB_STATUS ZB_CRC_CCITT_Update(const uint8_t* data, uint32_t length, uint16_t* crc) {
    return update(kCcittTable, data, length, crc);
}

void ZB_CRC_CCITT_PutReversed(uint16_t crc, uint8_t out[2]) {
    out[0] = reverseByte(static_cast<uint8_t>(crc & 0xFF));
    out[1] = reverseByte(static_cast<uint8_t>(crc >> 8));
}

bool ZB_L2CAP_CheckFcs(const uint8_t* first, uint32_t firstLength, const uint8_t* second, uint32_t secondLength,
                       uint16_t expected) {
    uint16_t crc = 0;
    if (ZB_CRC16_Update(first, firstLength, &crc) != ZB_OK) return false;
    if (ZB_CRC16_Update(second, secondLength, &crc) != ZB_OK) return false;
    return crc == expected;
}

ZB_STATUS ZB_L2CAP_ComputeFcs(ZB_MBUF* mbuf, uint16_t* fcs) {
    if (!mbuf || !fcs) return ZB_CRC_INVALID_ARGUMENT;
    std::vector<uint8_t> copy(mbuf->totalLen);
    uint32_t pulled = copy.empty() ? 0 : ZB_MBUF_PullBytes(copy.data(), mbuf, static_cast<uint16_t>(copy.size()));
    ZB_MBUF_Rewind(mbuf);
    uint16_t crc = 0;
    // data() of an empty vector may be null; the sequence of no bytes is 0.
    static const uint8_t kNothing = 0;
    ZB_STATUS status = ZB_CRC16_Update(copy.empty() ? &kNothing : copy.data(), pulled, &crc);
    if (status == ZB_OK) *fcs = crc;
    return status;
}
