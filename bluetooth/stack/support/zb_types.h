// Plain records shared by every layer of the stack: wide integers, 128-bit
// UUIDs and device addresses.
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
