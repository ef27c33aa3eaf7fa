#include "bluetooth/stack/support/zb_bytestream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/log/log.h"

namespace {

ZB_ByteStream OpenRead(uint8_t* data, uint16_t size) {
  ZB_ByteStream bs;
  ByteStream_Init(bs, data, size);
  ByteStream_Open(bs, BYTESTREAM_READ);
  return bs;
}

// Every integer width in both byte orders: put into a stream, compare the
// wire bytes, read back.
TEST(ByteStreamTest, IntegersRoundTripInBothOrders) {
  struct Case {
    const char* name;
    void (*put)(ZB_ByteStream&);
    uint64_t (*get)(ZB_ByteStream&);
    std::vector<uint8_t> wire;
    uint64_t value;
  };
  const std::vector<Case> cases = {
      {"u8", [](ZB_ByteStream& b) { ByteStream_PutUINT8(b, 0xA5); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT8(b); }, {0xA5}, 0xA5},
      {"u16be", [](ZB_ByteStream& b) { ByteStream_PutUINT16_BE(b, 0x1234); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT16_BE(b); }, {0x12, 0x34}, 0x1234},
      {"u16le", [](ZB_ByteStream& b) { ByteStream_PutUINT16_LE(b, 0x1234); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT16_LE(b); }, {0x34, 0x12}, 0x1234},
      {"u24be", [](ZB_ByteStream& b) { ByteStream_PutUINT24_BE(b, 0xABCDEF); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT24_BE(b); }, {0xAB, 0xCD, 0xEF}, 0xABCDEF},
      {"u24le", [](ZB_ByteStream& b) { ByteStream_PutUINT24_LE(b, 0xABCDEF); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT24_LE(b); }, {0xEF, 0xCD, 0xAB}, 0xABCDEF},
      {"u32be", [](ZB_ByteStream& b) { ByteStream_PutUINT32_BE(b, 0xDEADBEEF); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT32_BE(b); },
       {0xDE, 0xAD, 0xBE, 0xEF}, 0xDEADBEEF},
      {"u32le", [](ZB_ByteStream& b) { ByteStream_PutUINT32_LE(b, 0xDEADBEEF); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT32_LE(b); },
       {0xEF, 0xBE, 0xAD, 0xDE}, 0xDEADBEEF},
      {"u64be", [](ZB_ByteStream& b) { ByteStream_PutUINT64_BE(b, 0x0102030405060708ull); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT64_BE(b); },
       {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708ull},
      {"u64le", [](ZB_ByteStream& b) { ByteStream_PutUINT64_LE(b, 0x0102030405060708ull); },
       [](ZB_ByteStream& b) -> uint64_t { return ByteStream_GetUINT64_LE(b); },
       {8, 7, 6, 5, 4, 3, 2, 1}, 0x0102030405060708ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[16] = {};
    ZB_ByteStream bs;
    ByteStream_Init(bs, buf, sizeof buf);
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    c.put(bs);
    ByteStream_Close(bs);
    ASSERT_EQ(ByteStream_GetSize(bs), c.wire.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.wire.size()), c.wire);
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetSize(bs, uint16_t(c.wire.size()));
    EXPECT_EQ(c.get(bs), c.value);
    EXPECT_EQ(ByteStream_NumReadBytesAvail(bs), 0);
  }
}

TEST(ByteStreamTest, WideValuesAddressesAndUuids) {
  uint8_t buf[64] = {};
  ZB_ByteStream bs;
  ByteStream_Init(bs, buf, sizeof buf);
  ByteStream_Open(bs, BYTESTREAM_WRITE);
  const ZB_UINT128 wide{0x0011223344556677ull, 0x8899AABBCCDDEEFFull};
  ByteStream_PutUINT128_BE(bs, wide);
  ByteStream_PutUINT128_LE(bs, wide);
  const uint8_t addr[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  ByteStream_PutBdAddr(bs, addr);
  ZB_UUID128 uuid{0x0000110B, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  ByteStream_PutUUID128(bs, &uuid);
  ByteStream_Close(bs);
  EXPECT_EQ(ByteStream_GetSize(bs), 16 + 16 + 6 + 16);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[15], 0xFF);
  EXPECT_EQ(buf[16], 0xFF);  // little-endian: least significant byte first
  EXPECT_EQ(buf[31], 0x00);
  EXPECT_EQ(buf[32], 0x06);  // addresses travel least significant byte first
  EXPECT_EQ(buf[37], 0x01);
  EXPECT_EQ(buf[38 + 2], 0x11);  // UUID leading part big-endian
  EXPECT_EQ(buf[38 + 3], 0x0B);

  ByteStream_Open(bs, BYTESTREAM_READ);
  ByteStream_SetSize(bs, 54);
  ZB_UINT128 be = ByteStream_GetUINT128_BE(bs);
  ZB_UINT128 le = ByteStream_GetUINT128_LE(bs);
  EXPECT_EQ(be.high, wide.high);
  EXPECT_EQ(be.low, wide.low);
  EXPECT_EQ(le.high, wide.high);
  EXPECT_EQ(le.low, wide.low);
  uint8_t back[6];
  ByteStream_GetBdAddr(bs, back);
  EXPECT_EQ(0, std::memcmp(back, addr, 6));
  ZB_UUID128 uuidBack{};
  ByteStream_GetUUID128(bs, &uuidBack);
  EXPECT_EQ(0, std::memcmp(&uuidBack, &uuid, sizeof uuid));
}

TEST(ByteStreamTest, CloseLimitsAWriteStreamToTheBytesWritten) {
  uint8_t buf[10];
  ZB_ByteStream bs;
  ByteStream_Init(bs, buf, sizeof buf);
  ByteStream_Open(bs, BYTESTREAM_WRITE);
  EXPECT_EQ(ByteStream_NumReadBytesAvail(bs), 10);
  ByteStream_PutUINT16_LE(bs, 7);
  ByteStream_PutUINT8(bs, 1);
  ByteStream_Close(bs);
  EXPECT_EQ(ByteStream_GetSize(bs), 3);
  EXPECT_EQ(ByteStream_GetDataPointer(bs), buf);
  // Opening again restores the true size.
  ByteStream_Open(bs, BYTESTREAM_READ);
  EXPECT_EQ(ByteStream_NumReadBytesAvail(bs), 10);
  ByteStream_Skip(bs, 10);
  EXPECT_EQ(ByteStream_NumReadBytesAvail(bs), 0);
}

// The accessors stop the process rather than touch a byte outside the
// buffer; the assertion names the failed condition.
TEST(ByteStreamDeathTest, AccessorsAssertAtTheBounds) {
  uint8_t buf[3] = {1, 2, 3};
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs = OpenRead(buf, 1);
        ByteStream_GetUINT16_LE(bs);
      },
      "ByteStream_NumReadBytesAvail\\(bs\\) >= 2");
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs = OpenRead(buf, 3);
        ByteStream_PutUINT8(bs, 0);
      },
      "\\(bs\\).__RWFlag == BYTESTREAM_WRITE");
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs;
        ByteStream_Init(bs, buf, 3);
        ByteStream_Open(bs, BYTESTREAM_WRITE);
        ByteStream_PutUINT16_BE(bs, 1);
        ByteStream_PutUINT16_BE(bs, 2);
      },
      "ByteStream_NumReadBytesAvail\\(bs\\) >= 2");
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs;
        ByteStream_Init(bs, nullptr, 3);
      },
      "__trueSize");
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs = OpenRead(buf, 3);
        ByteStream_SetSize(bs, 4);
      },
      "__trueSize");
}

TEST(ByteStreamReadFieldsTest, ShortFieldSetsTheErrorFlagAndReadingGoesOn) {
  uint8_t buf[] = {0x34, 0x12, 0xFF};
  ZB_ByteStream bs = OpenRead(buf, sizeof buf);
  const uint8_t codes[] = {2, 6, 0};
  uint16_t a = 0;
  uint32_t b = 0xCAFEu;
  uint8_t c = 0;
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, codes, 3, &a, &b, &c),
            ZB_BYTESTREAM_PARSE_ERROR);
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0xCAFEu);  // untouched
  EXPECT_EQ(c, 0xFF);     // the field after the short one is still read
  EXPECT_EQ(bs.__error, 1);
  EXPECT_EQ(ByteStream_GetPos(bs), 3);

  // The flag stays set until the stream is initialised again.
  ByteStream_SetPos(bs, 0);
  const uint8_t one[] = {0};
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, one, 1, &c), ZB_BYTESTREAM_PARSE_ERROR);
  ByteStream_Init(bs, buf, sizeof buf);
  ByteStream_Open(bs, BYTESTREAM_READ);
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, one, 1, &c), ZB_OK);
}

TEST(ByteStreamReadFieldsTest, EveryCodeInBothOrders) {
  uint8_t buf[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  struct Case {
    uint8_t code;
    uint8_t order;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, ZB_BIG_ENDIAN_BYTE_ORDER, 0x01},        {1, ZB_LITTLE_ENDIAN_BYTE_ORDER, 0x01},
      {2, ZB_BIG_ENDIAN_BYTE_ORDER, 0x0102},      {3, ZB_LITTLE_ENDIAN_BYTE_ORDER, 0x0201},
      {12, ZB_LITTLE_ENDIAN_BYTE_ORDER, 0x0201},  {4, ZB_BIG_ENDIAN_BYTE_ORDER, 0x010203},
      {5, ZB_LITTLE_ENDIAN_BYTE_ORDER, 0x030201}, {6, ZB_BIG_ENDIAN_BYTE_ORDER, 0x01020304},
      {7, ZB_LITTLE_ENDIAN_BYTE_ORDER, 0x04030201}, {13, ZB_BIG_ENDIAN_BYTE_ORDER, 0x01020304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    ZB_ByteStream bs = OpenRead(buf, sizeof buf);
    uint32_t out32 = 0xAAAAAAAA;
    uint16_t out16 = 0xAAAA;
    uint8_t out8 = 0xAA;
    void* dst = (c.code <= 1) ? static_cast<void*>(&out8) : (c.code == 2 || c.code == 3 || c.code == 12)
                                                                 ? static_cast<void*>(&out16)
                                                                 : static_cast<void*>(&out32);
    ASSERT_EQ(ZB_ByteStream_ReadFields(&bs, c.order, &c.code, 1, dst), ZB_OK);
    uint32_t got = (c.code <= 1) ? out8 : (dst == &out16) ? out16 : out32;
    EXPECT_EQ(got, c.expected);
  }
}

// Each code takes exactly its width: the field after it starts right
// behind it, and a stream one byte short of the width refuses the field.
TEST(ByteStreamReadFieldsTest, EachCodeTakesItsWidthAndTheNextFieldFollows) {
  const std::vector<std::pair<uint8_t, uint16_t>> widths = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {12, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4}, {13, 4}, {11, 6}, {14, 16}, {16, 16},
  };
  for (const auto& [code, width] : widths) {
    SCOPED_TRACE(int(code));
    std::vector<uint8_t> buf(width + 1u);
    for (uint16_t i = 0; i < width; ++i) buf[i] = uint8_t(i + 1);
    buf[width] = 0xEE;
    const uint8_t codes[] = {code, 0};
    alignas(8) uint8_t field[16] = {};
    uint8_t after = 0;
    ZB_ByteStream bs = OpenRead(buf.data(), uint16_t(buf.size()));
    EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, codes, 2, field, &after), ZB_OK);
    EXPECT_EQ(after, 0xEE);
    EXPECT_EQ(ByteStream_GetPos(bs), width + 1);

    // One byte short (a one-byte field is refused after a byte already read).
    bs = OpenRead(buf.data(), width);
    ByteStream_SetPos(bs, 1);
    EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, codes, 1, field), ZB_BYTESTREAM_PARSE_ERROR);
    EXPECT_EQ(ByteStream_GetPos(bs), 1);
  }
}

TEST(ByteStreamReadFieldsTest, AddressesUuidsAndCountedBytes) {
  uint8_t buf[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const uint8_t addrCode[] = {11};
  uint8_t addr[6];
  ZB_ByteStream bs = OpenRead(buf, sizeof buf);
  ASSERT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, addrCode, 1, addr), ZB_OK);
  EXPECT_EQ(std::vector<uint8_t>(addr, addr + 6), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
  bs = OpenRead(buf, sizeof buf);
  ASSERT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_BIG_ENDIAN_BYTE_ORDER, addrCode, 1, addr), ZB_OK);
  EXPECT_EQ(std::vector<uint8_t>(addr, addr + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

  uint8_t ubuf[18];
  for (int i = 0; i < 18; ++i) ubuf[i] = uint8_t(i + 1);
  // The UUID's leading part is big-endian even in a little-endian read.
  const uint8_t uuidCodes[] = {14, 16};
  ZB_UUID128 uuid{};
  uint8_t raw[16] = {};
  bs = OpenRead(ubuf, 16);
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_LITTLE_ENDIAN_BYTE_ORDER, uuidCodes, 2, &uuid, raw),
            ZB_BYTESTREAM_PARSE_ERROR);
  EXPECT_EQ(uuid.leading, 0x01020304u);
  EXPECT_EQ(uuid.tail[0], 5);
  EXPECT_EQ(uuid.tail[11], 16);
  EXPECT_EQ(raw[0], 0);  // the 16-byte field did not fit

  const uint8_t counted[] = {10, 0};
  uint8_t out[4] = {};
  uint8_t after = 0;
  uint16_t n = 3;
  bs = OpenRead(ubuf, 4);
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_BIG_ENDIAN_BYTE_ORDER, counted, 2, out, &n, &after), ZB_OK);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(after, 4);
  n = 5;
  bs = OpenRead(ubuf, 4);
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(ZB_ByteStream_ReadFields(&bs, ZB_BIG_ENDIAN_BYTE_ORDER, counted, 2, out, &n, &after),
            ZB_BYTESTREAM_PARSE_ERROR);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(after, 1);  // the counted field was skipped, the next one read
}

TEST(ByteStreamDeathTest, ReadFieldsRejectsUnknownCodesAndWriteStreams) {
  uint8_t buf[4] = {};
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs = OpenRead(buf, 4);
        const uint8_t codes[] = {9};
        uint8_t v;
        ZB_ByteStream_ReadFields(&bs, ZB_BIG_ENDIAN_BYTE_ORDER, codes, 1, &v);
      },
      "FALSE");
  EXPECT_DEATH(
      {
        tessel::log::setMirrorToStderr(true);
        ZB_ByteStream bs;
        ByteStream_Init(bs, buf, 4);
        ByteStream_Open(bs, BYTESTREAM_WRITE);
        const uint8_t codes[] = {0};
        uint8_t v;
        ZB_ByteStream_ReadFields(&bs, ZB_BIG_ENDIAN_BYTE_ORDER, codes, 1, &v);
      },
      "\\(\\*bs\\).__RWFlag == BYTESTREAM_READ");
}

TEST(ByteStreamTest, MemCopyReversed) {
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t dst[7] = {};
  ZB_MemCopyReversed(dst, src, 7);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 7), (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1}));
  ZB_MemCopyReversed(dst, src, 0);
  EXPECT_EQ(dst[0], 7);
}

}  // namespace
