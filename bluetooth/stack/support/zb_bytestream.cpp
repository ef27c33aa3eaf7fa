#include "bluetooth/stack/support/zb_bytestream.h"

#include <cstdarg>

#include "bluetooth/stack/support/zb_log.h"

void ZB_MemCopyReversed(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < n; ++i) {
    d[i] = s[n - 1 - i];
  }
}

namespace {

uint32_t LoadOrdered(const uint8_t* p, unsigned n, bool little) {
  return static_cast<uint32_t>(little ? zb_bytestream_detail::LoadLE(p, n)
                                      : zb_bytestream_detail::LoadBE(p, n));
}

// Width in bytes of a fixed-size field code; 0 for code 10 (variable), -1 for
// an unknown code.
int FieldWidth(uint8_t code) {
  switch (code) {
    case 0: case 1: return 1;
    case 2: case 3: case 12: return 2;
    case 4: case 5: return 3;
    case 6: case 7: case 13: return 4;
    case 10: return 0;
    case 11: return 6;
    case 14: case 16: return 16;
    default: return -1;
  }
}

}  // namespace

ZB_STATUS ZB_ByteStream_ReadFields(ZB_ByteStream* bs, uint8_t byteOrder, const uint8_t* codes,
                                   uint32_t count, ...) {
  if (bs == nullptr) ZB_AssertFail(__FILE__, __LINE__, "bs");
  if (ByteStream_GetDataPointer(*bs) == nullptr) {
    ZB_AssertFail(__FILE__, __LINE__, "ByteStream_GetDataPointer(*bs)");
  }
  if ((*bs).__RWFlag != BYTESTREAM_READ) {
    ZB_AssertFail(__FILE__, __LINE__, "(*bs).__RWFlag == BYTESTREAM_READ");
  }
  if (byteOrder != ZB_BIG_ENDIAN_BYTE_ORDER && byteOrder != ZB_LITTLE_ENDIAN_BYTE_ORDER) {
    ZB_AssertFail(__FILE__, __LINE__,
                  "(byteOrder == ZB_BIG_ENDIAN_BYTE_ORDER) || (byteOrder == ZB_LITTLE_ENDIAN_BYTE_ORDER)");
  }
  const bool little = byteOrder == ZB_LITTLE_ENDIAN_BYTE_ORDER;

  va_list args;
  va_start(args, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t code = codes[i];
    int width = FieldWidth(code);
    if (width < 0) {
      va_end(args);
      ZB_AssertFail(__FILE__, __LINE__, "FALSE");
    }
    void* dst = va_arg(args, void*);
    if (code == 10) {
      const uint16_t* lenPtr = va_arg(args, const uint16_t*);
      width = lenPtr != nullptr ? *lenPtr : 0;
    }
    const uint16_t avail = ByteStream_NumReadBytesAvail(*bs);
    if (static_cast<uint32_t>(width) > avail) {
      // The field does not fit: leave it and the position, go on.
      bs->__error = 1;
      continue;
    }
    const uint8_t* p = bs->__data + bs->__pos;
    bs->__pos = static_cast<uint16_t>(bs->__pos + width);
    if (dst == nullptr) continue;
    switch (code) {
      case 0: case 1:
        *static_cast<uint8_t*>(dst) = p[0];
        break;
      case 2: case 3: case 12:
        *static_cast<uint16_t*>(dst) = static_cast<uint16_t>(LoadOrdered(p, 2, little));
        break;
      case 4: case 5:
        *static_cast<uint32_t*>(dst) = LoadOrdered(p, 3, little);
        break;
      case 6: case 7: case 13:
        *static_cast<uint32_t*>(dst) = LoadOrdered(p, 4, little);
        break;
      case 10:
        if (width > 0) std::memcpy(dst, p, static_cast<size_t>(width));
        break;
      case 11:
        if (little) {
          ZB_MemCopyReversed(dst, p, 6);
        } else {
          std::memcpy(dst, p, 6);
        }
        break;
      case 14: {
        auto* uuid = static_cast<ZB_UUID128*>(dst);
        uuid->leading = LoadOrdered(p, 4, false);
        std::memcpy(uuid->tail, p + 4, 12);
        break;
      }
      case 16:
        std::memcpy(dst, p, 16);
        break;
    }
  }
  va_end(args);
  return bs->__error ? ZB_BYTESTREAM_PARSE_ERROR : ZB_OK;
}
