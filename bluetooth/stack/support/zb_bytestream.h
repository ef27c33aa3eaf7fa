// ZB_ByteStream: a cursor over one contiguous buffer, used to encode PDUs by
// writing fields and to decode them by reading fields back. Sizes are 16-bit.
//
// The inline accessors below treat a short buffer or a wrong mode as an
// assertion failure (ZB_AssertFail, which does not return), so a stream never
// reads or writes outside its buffer. Only ZB_ByteStream_ReadFields reports
// a short buffer as a status (ZB_BYTESTREAM_PARSE_ERROR) and keeps going.
#pragma once

#include <cstdint>
#include <cstring>

#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/support/zb_status.h"
#include "bluetooth/stack/support/zb_types.h"

inline constexpr uint8_t BYTESTREAM_READ = 1;
inline constexpr uint8_t BYTESTREAM_WRITE = 2;

inline constexpr uint8_t ZB_BIG_ENDIAN_BYTE_ORDER = 0;
inline constexpr uint8_t ZB_LITTLE_ENDIAN_BYTE_ORDER = 1;

struct ZB_ByteStream {
  uint8_t* __data;      // not owned
  uint16_t __trueSize;  // size given at initialisation
  uint16_t __size;      // current limit; the written length after Close
  uint16_t __pos;       // next byte to read or write
  uint8_t __RWFlag;     // BYTESTREAM_READ or BYTESTREAM_WRITE while open
  uint8_t __error;      // set by ReadFields on a short field; cleared by Init
};

// dst[i] = src[n - 1 - i]; the buffers must not overlap. Turns device
// addresses and keys between storage order and wire order.
void ZB_MemCopyReversed(void* dst, const void* src, uint32_t n);

// Type codes of ZB_ByteStream_ReadFields:
//   0, 1      1 byte  -> uint8_t
//   2, 3, 12  2 bytes -> uint16_t, in the given byte order
//   4, 5      3 bytes -> uint32_t, zero-extended
//   6, 7, 13  4 bytes -> uint32_t
//   10        n bytes -> uint8_t[]; takes two arguments: the destination,
//             then a pointer to the uint16_t n
//   11        device address (uint8_t[6]); reversed when little-endian
//   14        ZB_UUID128: 4 bytes big-endian into `leading`, 12 copied
//   16        16 bytes copied as is
// Each destination argument is a pointer. A field that does not fit leaves
// its destination and the position alone, sets __error and reading goes on.
// Answers ZB_BYTESTREAM_PARSE_ERROR when __error is set at the end (also when
// it was already set before the call), else ZB_OK.
ZB_STATUS ZB_ByteStream_ReadFields(ZB_ByteStream* bs, uint8_t byteOrder, const uint8_t* codes,
                                   uint32_t count, ...);

// Assertion of the inline accessors; the text names the failed condition.
#define ZB_BYTESTREAM_REQUIRE(cond, text)                 \
  do {                                                    \
    if (__builtin_expect(!(cond), 0)) {                   \
      ZB_AssertFail(__FILE__, __LINE__, text);            \
    }                                                     \
  } while (0)

inline void ByteStream_Init(ZB_ByteStream& bs, void* data, uint16_t size) {
  ZB_BYTESTREAM_REQUIRE(data != nullptr && size > 0,
                        "((bs).__data != NULL) && ((bs).__trueSize > 0)");
  bs.__data = static_cast<uint8_t*>(data);
  bs.__trueSize = size;
  bs.__size = size;
  bs.__pos = 0;
  bs.__RWFlag = 0;
  bs.__error = 0;
}

inline void ByteStream_Open(ZB_ByteStream& bs, uint8_t mode) {
  bs.__pos = 0;
  bs.__size = bs.__trueSize;
  bs.__RWFlag = mode;
}

// A closed write stream describes exactly the bytes written.
inline void ByteStream_Close(ZB_ByteStream& bs) {
  if (bs.__RWFlag == BYTESTREAM_WRITE) {
    bs.__size = bs.__pos;
  }
  bs.__RWFlag = 0;
}

inline uint16_t ByteStream_NumReadBytesAvail(const ZB_ByteStream& bs) {
  return static_cast<uint16_t>(bs.__size - bs.__pos);
}
inline uint8_t* ByteStream_GetDataPointer(const ZB_ByteStream& bs) { return bs.__data; }
inline uint16_t ByteStream_GetPos(const ZB_ByteStream& bs) { return bs.__pos; }
inline uint16_t ByteStream_GetSize(const ZB_ByteStream& bs) { return bs.__size; }
inline bool ByteStream_HasError(const ZB_ByteStream& bs) { return bs.__error != 0; }

inline void ByteStream_SetPos(ZB_ByteStream& bs, uint16_t pos) {
  ZB_BYTESTREAM_REQUIRE(pos <= bs.__size, "pos <= (bs).__size");
  bs.__pos = pos;
}

inline void ByteStream_SetSize(ZB_ByteStream& bs, uint16_t n) {
  ZB_BYTESTREAM_REQUIRE(bs.__pos <= n && n <= bs.__trueSize,
                        "((bs).__pos <= n) && (n <= (bs).__trueSize)");
  bs.__size = n;
}

inline void ByteStream_Skip(ZB_ByteStream& bs, uint16_t n) {
  ZB_BYTESTREAM_REQUIRE(ByteStream_NumReadBytesAvail(bs) >= n, "ByteStream_NumReadBytesAvail(bs) >= n");
  bs.__pos = static_cast<uint16_t>(bs.__pos + n);
}

namespace zb_bytestream_detail {

inline uint8_t* ReadAt(ZB_ByteStream& bs, uint16_t n, const char* availText) {
  ZB_BYTESTREAM_REQUIRE(bs.__RWFlag == BYTESTREAM_READ, "(bs).__RWFlag == BYTESTREAM_READ");
  ZB_BYTESTREAM_REQUIRE(ByteStream_NumReadBytesAvail(bs) >= n, availText);
  uint8_t* p = bs.__data + bs.__pos;
  bs.__pos = static_cast<uint16_t>(bs.__pos + n);
  return p;
}

inline uint8_t* WriteAt(ZB_ByteStream& bs, uint16_t n, const char* availText) {
  ZB_BYTESTREAM_REQUIRE(bs.__RWFlag == BYTESTREAM_WRITE, "(bs).__RWFlag == BYTESTREAM_WRITE");
  ZB_BYTESTREAM_REQUIRE(ByteStream_NumReadBytesAvail(bs) >= n, availText);
  uint8_t* p = bs.__data + bs.__pos;
  bs.__pos = static_cast<uint16_t>(bs.__pos + n);
  return p;
}

inline uint64_t LoadBE(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t LoadLE(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}
inline void StoreBE(uint8_t* p, uint64_t v, unsigned n) {
  for (unsigned i = n; i > 0; --i) {
    p[i - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
inline void StoreLE(uint8_t* p, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace zb_bytestream_detail

#define ZB_BYTESTREAM_AVAIL_TEXT(n) "ByteStream_NumReadBytesAvail(bs) >= " #n

// Readers: assert the stream is open for reading and holds the bytes.
inline uint8_t ByteStream_GetUINT8(ZB_ByteStream& bs) {
  return *zb_bytestream_detail::ReadAt(bs, 1, ZB_BYTESTREAM_AVAIL_TEXT(1));
}
inline uint16_t ByteStream_GetUINT16_BE(ZB_ByteStream& bs) {
  return static_cast<uint16_t>(zb_bytestream_detail::LoadBE(zb_bytestream_detail::ReadAt(bs, 2, ZB_BYTESTREAM_AVAIL_TEXT(2)), 2));
}
inline uint16_t ByteStream_GetUINT16_LE(ZB_ByteStream& bs) {
  return static_cast<uint16_t>(zb_bytestream_detail::LoadLE(zb_bytestream_detail::ReadAt(bs, 2, ZB_BYTESTREAM_AVAIL_TEXT(2)), 2));
}
inline uint32_t ByteStream_GetUINT24_BE(ZB_ByteStream& bs) {
  return static_cast<uint32_t>(zb_bytestream_detail::LoadBE(zb_bytestream_detail::ReadAt(bs, 3, ZB_BYTESTREAM_AVAIL_TEXT(3)), 3));
}
inline uint32_t ByteStream_GetUINT24_LE(ZB_ByteStream& bs) {
  return static_cast<uint32_t>(zb_bytestream_detail::LoadLE(zb_bytestream_detail::ReadAt(bs, 3, ZB_BYTESTREAM_AVAIL_TEXT(3)), 3));
}
inline uint32_t ByteStream_GetUINT32_BE(ZB_ByteStream& bs) {
  return static_cast<uint32_t>(zb_bytestream_detail::LoadBE(zb_bytestream_detail::ReadAt(bs, 4, ZB_BYTESTREAM_AVAIL_TEXT(4)), 4));
}
inline uint32_t ByteStream_GetUINT32_LE(ZB_ByteStream& bs) {
  return static_cast<uint32_t>(zb_bytestream_detail::LoadLE(zb_bytestream_detail::ReadAt(bs, 4, ZB_BYTESTREAM_AVAIL_TEXT(4)), 4));
}
inline ZB_UINT64 ByteStream_GetUINT64_BE(ZB_ByteStream& bs) {
  return zb_bytestream_detail::LoadBE(zb_bytestream_detail::ReadAt(bs, 8, ZB_BYTESTREAM_AVAIL_TEXT(8)), 8);
}
inline ZB_UINT64 ByteStream_GetUINT64_LE(ZB_ByteStream& bs) {
  return zb_bytestream_detail::LoadLE(zb_bytestream_detail::ReadAt(bs, 8, ZB_BYTESTREAM_AVAIL_TEXT(8)), 8);
}
inline ZB_UINT128 ByteStream_GetUINT128_BE(ZB_ByteStream& bs) {
  const uint8_t* p = zb_bytestream_detail::ReadAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  return ZB_UINT128{zb_bytestream_detail::LoadBE(p, 8), zb_bytestream_detail::LoadBE(p + 8, 8)};
}
inline ZB_UINT128 ByteStream_GetUINT128_LE(ZB_ByteStream& bs) {
  const uint8_t* p = zb_bytestream_detail::ReadAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  return ZB_UINT128{zb_bytestream_detail::LoadLE(p + 8, 8), zb_bytestream_detail::LoadLE(p, 8)};
}
inline void ByteStream_GetBytes(ZB_ByteStream& bs, void* dst, uint16_t n) {
  const uint8_t* p = zb_bytestream_detail::ReadAt(bs, n, ZB_BYTESTREAM_AVAIL_TEXT(n));
  if (n > 0) std::memcpy(dst, p, n);
}
// The wire carries the address least significant byte first.
inline void ByteStream_GetBdAddr(ZB_ByteStream& bs, uint8_t* addr) {
  ZB_MemCopyReversed(addr, zb_bytestream_detail::ReadAt(bs, 6, ZB_BYTESTREAM_AVAIL_TEXT(6)), 6);
}
inline void ByteStream_GetUUID128(ZB_ByteStream& bs, ZB_UUID128* uuid) {
  const uint8_t* p = zb_bytestream_detail::ReadAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  uuid->leading = static_cast<uint32_t>(zb_bytestream_detail::LoadBE(p, 4));
  std::memcpy(uuid->tail, p + 4, 12);
}

// Writers: assert the stream is open for writing and has the room.
inline void ByteStream_PutUINT8(ZB_ByteStream& bs, uint8_t v) {
  *zb_bytestream_detail::WriteAt(bs, 1, ZB_BYTESTREAM_AVAIL_TEXT(1)) = v;
}
inline void ByteStream_PutUINT16_BE(ZB_ByteStream& bs, uint16_t v) {
  zb_bytestream_detail::StoreBE(zb_bytestream_detail::WriteAt(bs, 2, ZB_BYTESTREAM_AVAIL_TEXT(2)), v, 2);
}
inline void ByteStream_PutUINT16_LE(ZB_ByteStream& bs, uint16_t v) {
  zb_bytestream_detail::StoreLE(zb_bytestream_detail::WriteAt(bs, 2, ZB_BYTESTREAM_AVAIL_TEXT(2)), v, 2);
}
inline void ByteStream_PutUINT24_BE(ZB_ByteStream& bs, uint32_t v) {
  zb_bytestream_detail::StoreBE(zb_bytestream_detail::WriteAt(bs, 3, ZB_BYTESTREAM_AVAIL_TEXT(3)), v, 3);
}
inline void ByteStream_PutUINT24_LE(ZB_ByteStream& bs, uint32_t v) {
  zb_bytestream_detail::StoreLE(zb_bytestream_detail::WriteAt(bs, 3, ZB_BYTESTREAM_AVAIL_TEXT(3)), v, 3);
}
inline void ByteStream_PutUINT32_BE(ZB_ByteStream& bs, uint32_t v) {
  zb_bytestream_detail::StoreBE(zb_bytestream_detail::WriteAt(bs, 4, ZB_BYTESTREAM_AVAIL_TEXT(4)), v, 4);
}
inline void ByteStream_PutUINT32_LE(ZB_ByteStream& bs, uint32_t v) {
  zb_bytestream_detail::StoreLE(zb_bytestream_detail::WriteAt(bs, 4, ZB_BYTESTREAM_AVAIL_TEXT(4)), v, 4);
}
inline void ByteStream_PutUINT64_BE(ZB_ByteStream& bs, ZB_UINT64 v) {
  zb_bytestream_detail::StoreBE(zb_bytestream_detail::WriteAt(bs, 8, ZB_BYTESTREAM_AVAIL_TEXT(8)), v, 8);
}
inline void ByteStream_PutUINT64_LE(ZB_ByteStream& bs, ZB_UINT64 v) {
  zb_bytestream_detail::StoreLE(zb_bytestream_detail::WriteAt(bs, 8, ZB_BYTESTREAM_AVAIL_TEXT(8)), v, 8);
}
inline void ByteStream_PutUINT128_BE(ZB_ByteStream& bs, const ZB_UINT128& v) {
  uint8_t* p = zb_bytestream_detail::WriteAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  zb_bytestream_detail::StoreBE(p, v.high, 8);
  zb_bytestream_detail::StoreBE(p + 8, v.low, 8);
}
inline void ByteStream_PutUINT128_LE(ZB_ByteStream& bs, const ZB_UINT128& v) {
  uint8_t* p = zb_bytestream_detail::WriteAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  zb_bytestream_detail::StoreLE(p, v.low, 8);
  zb_bytestream_detail::StoreLE(p + 8, v.high, 8);
}
inline void ByteStream_PutBytes(ZB_ByteStream& bs, const void* src, uint16_t n) {
  uint8_t* p = zb_bytestream_detail::WriteAt(bs, n, ZB_BYTESTREAM_AVAIL_TEXT(n));
  if (n > 0) std::memcpy(p, src, n);
}
inline void ByteStream_PutBdAddr(ZB_ByteStream& bs, const uint8_t* addr) {
  ZB_MemCopyReversed(zb_bytestream_detail::WriteAt(bs, 6, ZB_BYTESTREAM_AVAIL_TEXT(6)), addr, 6);
}
inline void ByteStream_PutUUID128(ZB_ByteStream& bs, const ZB_UUID128* uuid) {
  uint8_t* p = zb_bytestream_detail::WriteAt(bs, 16, ZB_BYTESTREAM_AVAIL_TEXT(16));
  zb_bytestream_detail::StoreBE(p, uuid->leading, 4);
  std::memcpy(p + 4, uuid->tail, 12);
}
