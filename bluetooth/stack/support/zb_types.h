// Plain records shared by every layer of the stack: wide integers, UUIDs and
// device addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

using ZB_UINT64 = uint64_t;

// A 16-byte integer as two halves; byte streams read and write it in either
// byte order.
struct ZB_UINT128 {
  uint64_t high;
  uint64_t low;
};

// A 128-bit UUID: the leading 32 bits in native order (so short UUIDs can be
// compared as numbers), then the remaining 12 bytes in network order.
struct ZB_UUID128 {
  uint32_t leading;
  uint8_t tail[12];
};
static_assert(sizeof(ZB_UUID128) == 16);

// A device address, most significant byte first. On the wire it travels
// least significant byte first (see ZB_MemCopyReversed).
inline constexpr size_t ZB_BD_ADDR_LEN = 6;
struct ZB_BD_ADDR {
  uint8_t bytes[ZB_BD_ADDR_LEN];
};
static_assert(sizeof(ZB_BD_ADDR) == ZB_BD_ADDR_LEN);

// UUIDs of 16, 32 or 128 bits, and typed LE addresses (zb_types.cpp).

inline constexpr uint8_t ZB_UUID_BIG_ENDIAN = 0;
inline constexpr uint8_t ZB_UUID_LITTLE_ENDIAN = 1;

// A UUID value of 2, 4 or 16 bytes; the first field is its size in bytes.
// The 16- and 32-bit forms are held as numbers, the 128-bit form as its
// bytes in big-endian order.
struct ZB_UUID {
    uint8_t size;
    union {
        uint16_t uuid16;
        uint32_t uuid32;
        uint8_t uuid128[16];
    } value;
};

// Writes size bytes of the UUID into buffer in the given order. Sizes other
// than 2, 4 and 16 write nothing.
void ZB_UUID_Write(uint8_t* buffer, const ZB_UUID* uuid, uint8_t byteOrder);

// A typed address of 7 bytes held in the low bytes of a 64-bit integer,
// reversed: byte i becomes byte 6 - i, the eighth byte is 0.
uint64_t ZB_BdAddr_Reverse(uint64_t typedAddress);
