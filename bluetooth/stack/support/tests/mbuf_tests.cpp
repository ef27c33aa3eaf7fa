#include "bluetooth/stack/support/zb_mbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

std::string LogText() { return tessel::testing::readFile(tessel::log::logFilePath()); }

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<uint8_t> Pull(ZB_MBUF* m, uint16_t n) {
  std::vector<uint8_t> out(n);
  out.resize(ZB_MBUF_PullBytes(out.data(), m, n));
  return out;
}

class MbufTest : public ::testing::Test {
 protected:
  ZB_MBUF_Storage storage_{};
  ZB_MBUF* m_ = &storage_.header;
  void TearDown() override { ZB_MBUF_Reset(m_); }
};

TEST_F(MbufTest, AppendModesMakeTheirCellKinds) {
  ASSERT_EQ(ZB_MBUF_Init(m_, 4), ZB_OK);
  auto eight = Bytes(8, 1);
  auto nine = Bytes(9, 1);
  auto* owned = static_cast<uint8_t*>(ZB_Malloc(3));
  std::memcpy(owned, "abc", 3);
  uint8_t borrowed[2] = {7, 8};
  EXPECT_EQ(ZB_MBUF_Append(m_, eight.data(), 8, ZB_MBUF_COPY), ZB_OK);
  EXPECT_EQ(ZB_MBUF_Append(m_, nine.data(), 9, ZB_MBUF_COPY), ZB_OK);
  EXPECT_EQ(ZB_MBUF_Append(m_, owned, 3, ZB_MBUF_OWN), ZB_OK);
  EXPECT_EQ(ZB_MBUF_Append(m_, borrowed, 2, ZB_MBUF_REF), ZB_OK);
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(m_);
  EXPECT_EQ(cells[0].kind, ZB_MBUF_INLINE);
  EXPECT_EQ(cells[1].kind, ZB_MBUF_COPY);
  EXPECT_NE(cells[1].data.ptr, nine.data());
  EXPECT_EQ(cells[2].kind, ZB_MBUF_OWN);
  EXPECT_EQ(cells[3].kind, ZB_MBUF_REF);
  EXPECT_EQ(cells[3].data.ptr, borrowed);
  EXPECT_EQ(m_->numUsed, 4);
  EXPECT_EQ(m_->totalLen, 22);
  // Bytes come out in order whatever the cell kind; the copies are real.
  nine[0] = 0xEE;
  auto out = Pull(m_, 22);
  std::vector<uint8_t> expected = Bytes(8, 1);
  auto n2 = Bytes(9, 1);
  expected.insert(expected.end(), n2.begin(), n2.end());
  expected.insert(expected.end(), {'a', 'b', 'c', 7, 8});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(m_->totalLen, 0);
  // Reset frees the copy and the owned buffer (the leak checker sees it).
}

TEST_F(MbufTest, AppendRefusals) {
  ASSERT_EQ(ZB_MBUF_Init(m_, 4), ZB_OK);
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(ZB_MBUF_Append(m_, b, 0, ZB_MBUF_COPY), ZB_OK);
  EXPECT_EQ(m_->numUsed, 0);
  EXPECT_EQ(ZB_MBUF_Append(m_, b, 4, 3), ZB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(ZB_MBUF_Append(m_, nullptr, 4, ZB_MBUF_REF), ZB_STATUS_INVALID_PARAMETERS);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ZB_MBUF_Append(m_, b, 1, ZB_MBUF_COPY), ZB_OK);
  EXPECT_EQ(ZB_MBUF_Append(m_, b, 1, ZB_MBUF_COPY), ZB_STATUS_MBUF_OVERFLOW);
  EXPECT_NE(LogText().find("MBUF Append overflow: alloc 4"), std::string::npos);
  EXPECT_EQ(ZB_MBUF_Prepend(m_, b, 1, ZB_MBUF_COPY), ZB_STATUS_MBUF_OVERFLOW);
  EXPECT_NE(LogText().find("MBUF Prepend overflow: alloc 4"), std::string::npos);
  ZB_MBUF* nested = ZB_MBUF_Wrap(b, 4, ZB_MBUF_REF);
  EXPECT_EQ(ZB_MBUF_AppendMbuf(m_, nested), ZB_STATUS_MBUF_OVERFLOW);
  EXPECT_NE(LogText().find("MBUF Append Mbuf overflow: alloc 4"), std::string::npos);
  EXPECT_EQ(m_->numUsed, 4);
  EXPECT_EQ(m_->totalLen, 4);
  ZB_MBUF_Free(nested);
}

TEST_F(MbufTest, InitBounds) {
  EXPECT_EQ(ZB_MBUF_Init(m_, 5), ZB_STATUS_MBUF_OVERFLOW);
  EXPECT_NE(LogText().find("ZB_MBUF_Init "), std::string::npos);
  EXPECT_EQ(ZB_MBUF_Init(m_, 0), ZB_OK);
  EXPECT_EQ(m_->numAllocated, 0);
  uint8_t b = 1;
  EXPECT_EQ(ZB_MBUF_Append(m_, &b, 1, ZB_MBUF_COPY), ZB_STATUS_MBUF_OVERFLOW);
  m_->context = &b;
  EXPECT_EQ(ZB_MBUF_Init(m_, 1), ZB_OK);
  EXPECT_EQ(m_->context, nullptr);
}

TEST_F(MbufTest, PrependPutsTheNewCellFirst) {
  ASSERT_EQ(ZB_MBUF_Init(m_, 3), ZB_OK);
  auto payload = Bytes(20, 10);
  uint8_t header[2] = {0xA0, 0xA1};
  uint8_t outer[1] = {0xB0};
  ASSERT_EQ(ZB_MBUF_Append(m_, payload.data(), 20, ZB_MBUF_REF), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Prepend(m_, header, 2, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Prepend(m_, outer, 1, ZB_MBUF_COPY), ZB_OK);
  auto out = Pull(m_, 100);
  ASSERT_EQ(out.size(), 23u);
  EXPECT_EQ(out[0], 0xB0);
  EXPECT_EQ(out[1], 0xA0);
  EXPECT_EQ(out[3], 10);
  EXPECT_EQ(out[22], 29);
}

// A 4-byte header, a nested 100-byte chain and a 2-byte trailer.
TEST_F(MbufTest, NestedChainReadsInOrderAcrossPulls) {
  auto body = Bytes(100, 4);
  ZB_MBUF* inner = ZB_MBUF_Alloc(2);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(ZB_MBUF_Append(inner, body.data(), 60, ZB_MBUF_REF), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Append(inner, body.data() + 60, 40, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Init(m_, 3), ZB_OK);
  const uint8_t header[4] = {0, 1, 2, 3};
  const uint8_t trailer[2] = {104, 105};
  ASSERT_EQ(ZB_MBUF_Append(m_, header, 4, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Append(m_, trailer, 2, ZB_MBUF_COPY), ZB_OK);
  ZB_MBUF_Rewind(m_);
  EXPECT_EQ(m_->totalLen, 106);
  auto first = Pull(m_, 50);
  auto second = Pull(m_, 56);
  EXPECT_EQ(first, Bytes(50, 0));
  EXPECT_EQ(second, Bytes(56, 50));
  EXPECT_EQ(m_->totalLen, 0);
  EXPECT_EQ(ZB_MBUF_PullBytes(nullptr, m_, 0), 0);

  // Reset puts the half-read inner chain back where it was when appended.
  ZB_MBUF_Reset(m_);
  EXPECT_EQ(inner->curCell, 0);
  EXPECT_EQ(inner->readPos, 0);
  EXPECT_EQ(inner->totalLen, 100);
  ZB_MBUF_Free(inner);
}

TEST_F(MbufTest, ResetRestoresAHalfReadNestedChain) {
  auto body = Bytes(30, 0);
  ZB_MBUF* inner = ZB_MBUF_Wrap(body.data(), 30, ZB_MBUF_REF);
  uint8_t skip[5];
  ASSERT_EQ(ZB_MBUF_PullBytes(skip, inner, 5), 5);  // appended at offset 5
  ASSERT_EQ(ZB_MBUF_Init(m_, 1), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  EXPECT_EQ(m_->totalLen, 25);
  auto part = Pull(m_, 10);
  EXPECT_EQ(part, Bytes(10, 5));
  EXPECT_EQ(inner->readPos, 15);
  ZB_MBUF_Reset(m_);
  EXPECT_EQ(inner->curCell, 0);
  EXPECT_EQ(inner->readPos, 5);
  EXPECT_EQ(inner->totalLen, 25);
  ZB_MBUF_Free(inner);
}

// Every nested chain is restored and every owned cell freed, wherever the
// owned cells sit among the nested ones (the leak check sees a missed free).
TEST_F(MbufTest, ResetRestoresNestedChainsAroundOwnedCells) {
  auto body = Bytes(30, 0);
  auto copied = Bytes(12, 100);
  struct Case {
    const char* name;
    const char* cells;  // n nested, c copied (allocated), o handed over, i inline
  };
  const Case cases[] = {{"nested first", "nci"}, {"owned first", "onn"}, {"owned between", "ncon"},
                        {"inline only", "nin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZB_MBUF*> inner;
    ASSERT_EQ(ZB_MBUF_Init(m_, uint8_t(std::strlen(c.cells))), ZB_OK);
    for (const char* k = c.cells; *k != 0; ++k) {
      if (*k == 'n') {
        inner.push_back(ZB_MBUF_Wrap(body.data(), 30, ZB_MBUF_REF));
        uint8_t skip[3];
        ASSERT_EQ(ZB_MBUF_PullBytes(skip, inner.back(), 3), 3);
        ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner.back()), ZB_OK);
      } else if (*k == 'c') {
        ASSERT_EQ(ZB_MBUF_Append(m_, copied.data(), 12, ZB_MBUF_COPY), ZB_OK);
      } else if (*k == 'o') {
        auto* owned = static_cast<uint8_t*>(ZB_Malloc(12));
        std::memcpy(owned, copied.data(), 12);
        ASSERT_EQ(ZB_MBUF_Append(m_, owned, 12, ZB_MBUF_OWN), ZB_OK);
      } else {
        ASSERT_EQ(ZB_MBUF_Append(m_, copied.data(), 4, ZB_MBUF_COPY), ZB_OK);
      }
    }
    Pull(m_, m_->totalLen);
    ZB_MBUF_Reset(m_);
    EXPECT_EQ(m_->numUsed, 0);
    EXPECT_EQ(m_->totalLen, 0);
    for (ZB_MBUF* n : inner) {
      EXPECT_EQ(n->curCell, 0);
      EXPECT_EQ(n->readPos, 3);
      EXPECT_EQ(n->totalLen, 27);
      ZB_MBUF_Free(n);
    }
  }
}

TEST_F(MbufTest, FragmentWindows) {
  auto data = Bytes(50, 0);
  ASSERT_EQ(ZB_MBUF_Init(m_, 2), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Append(m_, data.data(), 30, ZB_MBUF_REF), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Append(m_, data.data() + 30, 20, ZB_MBUF_REF), ZB_OK);
  ZB_MBUF_Rewind(m_);
  // Windows without pulling.
  EXPECT_EQ(ZB_MBUF_Truncate(m_, 20), 20);
  EXPECT_EQ(ZB_MBUF_NextFragment(m_, 20), 20);
  EXPECT_EQ(ZB_MBUF_NextFragment(m_, 20), 10);
  EXPECT_EQ(ZB_MBUF_NextFragment(m_, 20), 0);
  // Windows pulled one after the other give the packet in order.
  ZB_MBUF_Rewind(m_);
  std::vector<uint8_t> all;
  uint16_t window = ZB_MBUF_Truncate(m_, 20);
  std::vector<uint16_t> sizes;
  while (window > 0) {
    sizes.push_back(window);
    auto part = Pull(m_, window);
    EXPECT_EQ(part.size(), window);
    all.insert(all.end(), part.begin(), part.end());
    window = ZB_MBUF_NextFragment(m_, 20);
  }
  EXPECT_EQ(sizes, (std::vector<uint16_t>{20, 20, 10}));
  EXPECT_EQ(all, data);
}

TEST_F(MbufTest, WrapAndUnwrap) {
  uint8_t buf[12] = {1, 2, 3};
  ZB_MBUF* w = ZB_MBUF_Wrap(buf, 12, ZB_MBUF_REF);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->numUsed, 1);
  EXPECT_EQ(w->totalLen, 12);
  void* data = nullptr;
  uint16_t len = 0;
  ZB_MBUF_Unwrap(w, &data, &len);
  EXPECT_EQ(data, buf);
  EXPECT_EQ(len, 12);

  ZB_MBUF* empty = ZB_MBUF_Wrap(nullptr, 5, ZB_MBUF_REF);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->numAllocated, 0);
  ZB_MBUF_Unwrap(empty, &data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);

  // Inline bytes live in the chain that Unwrap frees: nothing is handed out.
  ZB_MBUF* small = ZB_MBUF_Wrap(buf, 3, ZB_MBUF_COPY);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(ZB_MBUF_Cells(small)[0].kind, ZB_MBUF_INLINE);
  ZB_MBUF_Unwrap(small, &data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(ZB_MBUF_Wrap(buf, 3, 7), nullptr);
  EXPECT_NE(LogText().find("ZB_MBUF_Wrap - InitCell failed"), std::string::npos);
}

TEST_F(MbufTest, CopyIsDeepAndKeepsNestedReadState) {
  auto body = Bytes(40, 0);
  ZB_MBUF* inner = ZB_MBUF_Alloc(1);
  ASSERT_EQ(ZB_MBUF_Append(inner, body.data(), 40, ZB_MBUF_REF), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Init(m_, 3), ZB_OK);
  uint8_t hdr[3] = {0xA, 0xB, 0xC};
  ASSERT_EQ(ZB_MBUF_Append(m_, hdr, 3, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  m_->context = hdr;

  ZB_MBUF* copy = nullptr;
  ASSERT_EQ(ZB_MBUF_Copy(&copy, m_, 2), ZB_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->numAllocated, 5);
  EXPECT_EQ(copy->context, hdr);
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(copy);
  EXPECT_EQ(cells[0].kind, ZB_MBUF_INLINE);
  ASSERT_EQ(cells[1].kind, ZB_MBUF_NESTED);
  EXPECT_NE(cells[1].data.nested, inner);
  EXPECT_EQ(ZB_MBUF_Cells(cells[1].data.nested)[0].kind, ZB_MBUF_COPY);
  body[0] = 0xFF;  // the copy does not see later changes of the original bytes
  auto out = Pull(copy, 43);
  ASSERT_EQ(out.size(), 43u);
  EXPECT_EQ(out[2], 0xC);
  EXPECT_EQ(out[3], 0);
  ZB_MBUF_FreeCopy(copy);
  ZB_MBUF_Reset(m_);
  ZB_MBUF_Free(inner);
}

// A copy made in a record's own storage is the copy ZB_MBUF_Copy makes:
// the same header, cell kinds and bytes, owning its data and nested copy,
// which releasing it frees and leaves the storage empty.
TEST_F(MbufTest, ACopyIntoCallerStorageIsTheCopyOfCopy) {
  auto body = Bytes(40, 0);
  ZB_MBUF* inner = ZB_MBUF_Wrap(body.data(), 40, ZB_MBUF_REF);
  auto tail = Bytes(20, 100);
  ASSERT_EQ(ZB_MBUF_Init(m_, 3), ZB_OK);
  uint8_t hdr[3] = {0xA, 0xB, 0xC};
  ASSERT_EQ(ZB_MBUF_Append(m_, hdr, 3, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  ASSERT_EQ(ZB_MBUF_Append(m_, tail.data(), 20, ZB_MBUF_REF), ZB_OK);
  m_->context = hdr;

  ZB_MBUF* copy = nullptr;
  ASSERT_EQ(ZB_MBUF_Copy(&copy, m_, 1), ZB_OK);
  const uint8_t cells = ZB_MBUF_CopyCells(m_, 1);
  EXPECT_EQ(cells, copy->numAllocated);
  ZB_MBUF_Storage into{};
  EXPECT_EQ(ZB_MBUF_CopyInto(&into.header, uint8_t(m_->numUsed - 1), m_), ZB_STATUS_INVALID_PARAMETERS);
  ASSERT_EQ(ZB_MBUF_CopyInto(&into.header, cells, m_), ZB_OK);
  EXPECT_EQ(into.header.numAllocated, copy->numAllocated);
  EXPECT_EQ(into.header.numUsed, copy->numUsed);
  EXPECT_EQ(into.header.totalLen, copy->totalLen);
  EXPECT_EQ(into.header.context, hdr);
  for (uint8_t i = 0; i < copy->numUsed; ++i) EXPECT_EQ(into.cells[i].kind, ZB_MBUF_Cells(copy)[i].kind) << int(i);
  EXPECT_NE(into.cells[1].data.nested, inner);
  EXPECT_NE(into.cells[2].data.ptr, tail.data());
  body[0] = 0xFF;
  tail[0] = 0xFF;
  const auto expected = Pull(copy, 63);
  ASSERT_EQ(expected.size(), 63u);
  EXPECT_EQ(expected[3], 0);
  EXPECT_EQ(expected[43], 100);
  EXPECT_EQ(Pull(&into.header, 63), expected);
  ZB_MBUF_ReleaseCopy(&into.header);
  EXPECT_EQ(into.header.numUsed, 0);
  EXPECT_EQ(into.header.totalLen, 0);
  ZB_MBUF_FreeCopy(copy);
  ZB_MBUF_Reset(m_);
  ZB_MBUF_Free(inner);
}

// The copy's cell count is 8-bit: it must still hold every used cell.
TEST_F(MbufTest, CopyWithTooManyExtraCellsStillHoldsEveryCell) {
  ZB_MBUF* big = ZB_MBUF_Alloc(250);
  uint8_t b = 1;
  for (int i = 0; i < 250; ++i) ASSERT_EQ(ZB_MBUF_Append(big, &b, 1, ZB_MBUF_COPY), ZB_OK);
  ZB_MBUF* copy = nullptr;
  ASSERT_EQ(ZB_MBUF_Copy(&copy, big, 10), ZB_OK);
  EXPECT_EQ(copy->numAllocated, 255);
  EXPECT_EQ(copy->numUsed, 250);
  EXPECT_EQ(copy->totalLen, 250);
  ZB_MBUF_FreeCopy(copy);
  ZB_MBUF_Free(big);
}

// A nested chain shortened after it was appended: the outer window claims
// more than is there, and the pull stops at the end instead of reading on.
TEST_F(MbufTest, PullNeverReadsPastTheLastCell) {
  auto body = Bytes(20, 0);
  ZB_MBUF* inner = ZB_MBUF_Wrap(body.data(), 20, ZB_MBUF_REF);
  ASSERT_EQ(ZB_MBUF_Init(m_, 1), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  ZB_MBUF_Truncate(inner, 5);
  std::vector<uint8_t> out(20, 0xEE);
  EXPECT_EQ(ZB_MBUF_PullBytes(out.data(), m_, 20), 5);
  EXPECT_EQ(out[5], 0xEE);
  EXPECT_EQ(m_->totalLen, 0);
  ZB_MBUF_Reset(m_);
  ZB_MBUF_Free(inner);
}

TEST_F(MbufTest, ChainCannotNestItself) {
  ASSERT_EQ(ZB_MBUF_Init(m_, 2), ZB_OK);
  EXPECT_EQ(ZB_MBUF_AppendMbuf(m_, m_), ZB_STATUS_INVALID_PARAMETERS);
  ZB_MBUF* outer = ZB_MBUF_Alloc(1);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(outer, m_), ZB_OK);
  EXPECT_EQ(ZB_MBUF_AppendMbuf(m_, outer), ZB_STATUS_INVALID_PARAMETERS);
  ZB_MBUF_Free(outer);
}

TEST_F(MbufTest, SixteenBitLengthIsNotWrapped) {
  ZB_MBUF* big = ZB_MBUF_Alloc(3);
  std::vector<uint8_t> chunk(40000);
  ASSERT_EQ(ZB_MBUF_Append(big, chunk.data(), 40000, ZB_MBUF_REF), ZB_OK);
  EXPECT_EQ(ZB_MBUF_Append(big, chunk.data(), 40000, ZB_MBUF_REF), ZB_STATUS_MBUF_OVERFLOW);
  EXPECT_EQ(big->totalLen, 40000);
  EXPECT_EQ(big->numUsed, 1);
  ZB_MBUF_Free(big);
}

// The largest packet the 16-bit length holds is accepted whichever way its
// last part is added; one byte more is refused and changes nothing.
TEST_F(MbufTest, LargestPacketFitsAndOneByteMoreIsRefused) {
  // NestDeep nests a chain that itself nests one.
  enum class Way { Append, Prepend, Nest, NestDeep };
  std::vector<uint8_t> chunk(40000);
  for (Way way : {Way::Append, Way::Prepend, Way::Nest, Way::NestDeep}) {
    SCOPED_TRACE(int(way));
    ZB_MBUF* big = ZB_MBUF_Alloc(3);
    ASSERT_EQ(ZB_MBUF_Append(big, chunk.data(), 40000, ZB_MBUF_REF), ZB_OK);
    std::vector<ZB_MBUF*> nested;
    auto add = [&](uint16_t len) {
      if (way == Way::Append) return ZB_MBUF_Append(big, chunk.data(), len, ZB_MBUF_REF);
      if (way == Way::Prepend) return ZB_MBUF_Prepend(big, chunk.data(), len, ZB_MBUF_REF);
      ZB_MBUF* part = ZB_MBUF_Wrap(chunk.data(), len, ZB_MBUF_REF);
      nested.push_back(part);
      if (way == Way::NestDeep) {
        ZB_MBUF* holder = ZB_MBUF_Alloc(1);
        EXPECT_EQ(ZB_MBUF_AppendMbuf(holder, part), ZB_OK);
        nested.insert(nested.begin(), holder);  // freed before what it nests
        part = holder;
      }
      return ZB_MBUF_AppendMbuf(big, part);
    };
    EXPECT_EQ(add(0xFFFF - 40000), ZB_OK);
    EXPECT_EQ(big->totalLen, 0xFFFF);
    EXPECT_EQ(add(1), ZB_STATUS_MBUF_OVERFLOW);
    EXPECT_EQ(big->totalLen, 0xFFFF);
    EXPECT_EQ(big->numUsed, 2);
    ZB_MBUF_Free(big);
    for (ZB_MBUF* n : nested) ZB_MBUF_Free(n);
  }
}

// Only a chain made by Wrap hands its buffer back; one with room for more
// cells was not, and gives nothing.
TEST_F(MbufTest, UnwrapOfAChainNotMadeByWrapGivesNothing) {
  uint8_t buf[12] = {1, 2, 3};
  ZB_MBUF* chain = ZB_MBUF_Alloc(2);
  ASSERT_EQ(ZB_MBUF_Append(chain, buf, 12, ZB_MBUF_REF), ZB_OK);
  void* data = buf;
  uint16_t len = 12;
  ZB_MBUF_Unwrap(chain, &data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
}

// Segments of a chain that ends in a nested chain: the windows run out once
// every byte has been pulled.
TEST_F(MbufTest, FragmentsOfAChainEndingInANestedChain) {
  auto body = Bytes(45, 3);
  ZB_MBUF* inner = ZB_MBUF_Wrap(body.data(), 45, ZB_MBUF_REF);
  ASSERT_EQ(ZB_MBUF_Init(m_, 2), ZB_OK);
  const uint8_t header[3] = {0, 1, 2};
  ASSERT_EQ(ZB_MBUF_Append(m_, header, 3, ZB_MBUF_COPY), ZB_OK);
  ASSERT_EQ(ZB_MBUF_AppendMbuf(m_, inner), ZB_OK);
  ZB_MBUF_Rewind(m_);
  std::vector<uint8_t> all;
  int windows = 0;
  for (uint16_t w = ZB_MBUF_Truncate(m_, 16); w > 0 && windows < 100; w = ZB_MBUF_NextFragment(m_, 16)) {
    auto part = Pull(m_, w);
    all.insert(all.end(), part.begin(), part.end());
    windows++;
  }
  EXPECT_EQ(windows, 3);
  EXPECT_EQ(all, Bytes(48, 0));
  ZB_MBUF_Reset(m_);
  ZB_MBUF_Free(inner);
}

}  // namespace
