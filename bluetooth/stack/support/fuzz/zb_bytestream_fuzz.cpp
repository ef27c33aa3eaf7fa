// Arbitrary bytes read through ZB_ByteStream (the field reader and the
// bounds-checked accessors) and through an MBUF chain built from pieces of
// the same bytes.
//
// Input: byte 0 selects the byte order and the chain's layout, byte 1 the
// number of field codes n (mod 16), then n codes, then the data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_mbuf.h"

namespace {

constexpr uint8_t kCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16};

void ReadFields(const uint8_t* codes, size_t n, uint8_t order, std::vector<uint8_t>& data) {
  if (data.empty()) return;
  ZB_ByteStream bs;
  ByteStream_Init(bs, data.data(), uint16_t(data.size()));
  ByteStream_Open(bs, BYTESTREAM_READ);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t code = kCodes[codes[i] % sizeof kCodes];
    alignas(8) uint8_t dst[512];  // room for the largest counted field (255 * 2)
    uint16_t before = ByteStream_GetPos(bs);
    ZB_STATUS status;
    if (code == 10) {
      // The counted length comes from the next code byte, so it may exceed
      // both the data and nothing at all.
      uint16_t len = uint16_t(codes[i] * 2);
      status = ZB_ByteStream_ReadFields(&bs, order, &code, 1, dst, &len);
    } else {
      status = ZB_ByteStream_ReadFields(&bs, order, &code, 1, dst);
    }
    if (ByteStream_GetPos(bs) < before || ByteStream_GetPos(bs) > data.size()) abort();
    if (status != ZB_OK && status != ZB_BYTESTREAM_PARSE_ERROR) abort();
    if ((status == ZB_OK) != (bs.__error == 0)) abort();
  }
  // The accessors, guarded as decoders guard them.
  ByteStream_Open(bs, BYTESTREAM_READ);
  while (ByteStream_NumReadBytesAvail(bs) >= 4) {
    uint8_t tag = ByteStream_GetUINT8(bs);
    uint16_t len = ByteStream_GetUINT16_LE(bs);
    if (tag & 1) {
      uint8_t addr[6];
      if (ByteStream_NumReadBytesAvail(bs) >= 6) ByteStream_GetBdAddr(bs, addr);
    }
    uint16_t take = len <= ByteStream_NumReadBytesAvail(bs) ? len : ByteStream_NumReadBytesAvail(bs);
    ByteStream_Skip(bs, take);
  }
}

// Splits the data into pieces (sizes taken from the data itself): cells 0
// and 1 and 6 to 9 go into the outer chain, 2 to 5 into an inner chain
// nested between them, copied or referenced by the layout byte. Pulling the
// chain whole, in windows, and from a deep copy gives the bytes in order.
void ReadChain(uint8_t layout, const std::vector<uint8_t>& data) {
  ZB_MBUF_Storage innerStorage{};
  ZB_MBUF* inner = &innerStorage.header;
  ZB_MBUF* outer = ZB_MBUF_Alloc(8);
  if (outer == nullptr || ZB_MBUF_Init(inner, 4) != ZB_OK) abort();
  size_t pos = 0;
  bool nested = false;
  for (int cell = 0; cell < 10 && pos < data.size(); ++cell) {
    size_t len = (data[pos] % 40) + 1;
    if (len > data.size() - pos) len = data.size() - pos;
    const uint8_t mode = ((layout >> (cell % 8)) & 1) ? ZB_MBUF_REF : ZB_MBUF_COPY;
    if (cell == 6) {
      if (ZB_MBUF_AppendMbuf(outer, inner) != ZB_OK) abort();
      nested = true;
    }
    ZB_MBUF* target = (cell >= 2 && cell < 6) ? inner : outer;
    if (ZB_MBUF_Append(target, data.data() + pos, uint16_t(len), mode) != ZB_OK) abort();
    pos += len;
  }
  if (!nested && ZB_MBUF_AppendMbuf(outer, inner) != ZB_OK) abort();
  const std::vector<uint8_t> expected(data.begin(), data.begin() + long(pos));

  ZB_MBUF_Rewind(outer);
  if (outer->totalLen != expected.size()) abort();
  std::vector<uint8_t> whole(expected.size() + 1);
  if (ZB_MBUF_PullBytes(whole.data(), outer, uint16_t(whole.size())) != expected.size()) abort();
  whole.resize(expected.size());
  if (whole != expected || outer->totalLen != 0) abort();

  const uint16_t window = uint16_t((layout % 37) + 1);
  ZB_MBUF_Rewind(outer);
  std::vector<uint8_t> pieces;
  for (uint16_t w = ZB_MBUF_Truncate(outer, window); w > 0; w = ZB_MBUF_NextFragment(outer, window)) {
    std::vector<uint8_t> part(w);
    uint16_t got = ZB_MBUF_PullBytes(part.data(), outer, w);
    if (got != w) abort();
    pieces.insert(pieces.end(), part.begin(), part.end());
    if (pieces.size() > expected.size()) abort();
  }
  if (pieces != expected) abort();

  ZB_MBUF* copy = nullptr;
  ZB_MBUF_Rewind(outer);
  if (ZB_MBUF_Copy(&copy, outer, layout) != ZB_OK) abort();
  std::vector<uint8_t> again(copy->totalLen);
  if (ZB_MBUF_PullBytes(again.data(), copy, uint16_t(again.size())) != again.size()) abort();
  if (again != expected) abort();
  ZB_MBUF_FreeCopy(copy);
  ZB_MBUF_Free(outer);
  ZB_MBUF_Reset(inner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const uint8_t layout = input[0];
  const size_t n = input[1] % 16;
  if (size < 2 + n) return 0;
  const uint8_t* codes = input + 2;
  std::vector<uint8_t> data(input + 2 + n, input + size);
  if (data.size() > 4000) data.resize(4000);
  ReadFields(codes, n, layout & 1 ? ZB_LITTLE_ENDIAN_BYTE_ORDER : ZB_BIG_ENDIAN_BYTE_ORDER, data);
  ReadChain(layout, data);
  return 0;
}
