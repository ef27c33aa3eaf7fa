// 16-bit CRCs: the L2CAP frame check sequence (CRC-16, polynomial 0x8005,
// reflected) and the three-wire UART's data integrity check (CRC-CCITT,
// polynomial 0x1021, reflected).
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_MBUF;

// Answer of the CRC updates for a missing argument.
inline constexpr ZB_STATUS ZB_CRC_INVALID_ARGUMENT = 22;

// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) over `data`. 0, or 22 when
// data or crc is null (crc unchanged).
ZB_STATUS ZB_CRC16_Update(const uint8_t* data, uint32_t length, uint16_t* crc);
// CRC-16 from 0 over first then second; true when it equals `expected`.
bool ZB_L2CAP_CheckFcs(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
                       uint32_t secondLength, uint16_t expected);
// CRC-16 from 0 over the whole chain (which is rewound afterwards).
ZB_STATUS ZB_L2CAP_ComputeFcs(ZB_MBUF* mbuf, uint16_t* fcs);

ZB_STATUS ZB_CRC_CCITT_Update(const uint8_t* data, uint32_t length, uint16_t* crc);
// The 16 bits of crc reversed, most significant byte first.
void ZB_CRC_CCITT_PutReversed(uint16_t crc, uint8_t out[2]);
