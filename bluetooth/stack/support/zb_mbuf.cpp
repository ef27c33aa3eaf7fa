#include "bluetooth/stack/support/zb_mbuf.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_log.h"

namespace {

using namespace zb_mbuf_detail;

size_t ChainBytes(uint8_t cells) { return sizeof(ZB_MBUF) + size_t(cells) * sizeof(ZB_MBUF_CELL); }

// The rare outcomes, out of line, so that the common paths stay short.
[[gnu::cold, gnu::noinline]] void SoftAssert() { ZB_SoftAssert(); }
[[gnu::cold, gnu::noinline]] ZB_STATUS Refuse(ZB_STATUS status) {
  ZB_SoftAssert();
  return status;
}
enum class Adding { Append, Prepend, AppendMbuf };
[[gnu::cold, gnu::noinline]] ZB_STATUS Overflow(Adding what, const ZB_MBUF* mbuf) {
  const int cells = int(mbuf->numAllocated);
  switch (what) {
    case Adding::Append:
      ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_MEMMGR, ZB_STATUS_MBUF_OVERFLOW, "MBUF Append overflow: alloc %d", cells);
      break;
    case Adding::Prepend:
      ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_MEMMGR, ZB_STATUS_MBUF_OVERFLOW, "MBUF Prepend overflow: alloc %d", cells);
      break;
    case Adding::AppendMbuf:
      ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_MEMMGR, ZB_STATUS_MBUF_OVERFLOW, "MBUF Append Mbuf overflow: alloc %d", cells);
      break;
  }
  return ZB_STATUS_MBUF_OVERFLOW;
}

[[gnu::cold, gnu::noinline]] ZB_STATUS InitOverflow() {
  ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_MEMMGR, ZB_STATUS_MBUF_OVERFLOW, "ZB_MBUF_Init %!", ZB_STATUS_MBUF_OVERFLOW);
  return ZB_STATUS_MBUF_OVERFLOW;
}

// A copied cell of more than the inline bytes: an allocated copy.
[[gnu::noinline]] ZB_STATUS MakeCopiedCell(ZB_MBUF_CELL* cell, const void* data, uint16_t len) {
  auto* copy = static_cast<uint8_t*>(ZB_Malloc(len));
  if (copy == nullptr) {
    cell->kind = ZB_MBUF_REF;
    cell->data.ptr = nullptr;
    cell->len = 0;
    return ZB_STATUS_OUT_OF_MEMORY;
  }
  std::memcpy(copy, data, len);
  cell->kind = ZB_MBUF_COPY;
  cell->data.ptr = copy;
  cell->len = len;
  return ZB_OK;
}

// Fills a cell as the append modes say. On a failed copy allocation the cell
// is an empty borrowed cell and the answer is ZB_STATUS_OUT_OF_MEMORY.
ZB_STATUS MakeCell(ZB_MBUF_CELL* cell, const void* data, uint16_t len, uint8_t mode) {
  if (NeedsAllocation(len, mode)) {
    cell->savedCell = 0;
    cell->savedPos = 0;
    return MakeCopiedCell(cell, data, len);
  }
  FillCell(cell, data, len, mode);
  return ZB_OK;
}

// Checks shared by Append and Prepend; ZB_OK means go on.
inline ZB_STATUS CheckAdd(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode) {
  if (mbuf == nullptr) return Refuse(ZB_STATUS_INVALID_PARAMETERS);
  if (mode > ZB_MBUF_REF) return ZB_STATUS_INVALID_PARAMETERS;
  if (len == 0) return ZB_OK;
  // A cell of len bytes over a null pointer would be read later.
  if (data == nullptr) return Refuse(ZB_STATUS_INVALID_PARAMETERS);
  if (mbuf->readPos != 0) SoftAssert();  // adding after reading began
  // The length is 16-bit: a packet that would not fit is refused rather than
  // wrapped.
  if (uint32_t(mbuf->totalLen) + len > 0xFFFF) return Refuse(ZB_STATUS_MBUF_OVERFLOW);
  return ZB_OK;
}

// True when `chain` is `target` or nests it at any depth.
bool Contains(const ZB_MBUF* chain, const ZB_MBUF* target) {
  if (chain == target) return true;
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(chain);
  for (uint8_t i = 0; i < chain->numUsed; ++i) {
    if (cells[i].kind == ZB_MBUF_NESTED && cells[i].data.nested != nullptr &&
        Contains(cells[i].data.nested, target)) {
      return true;
    }
  }
  return false;
}

void RestoreNested(const ZB_MBUF_CELL& cell) {
  ZB_MBUF* nested = cell.data.nested;
  if (nested == nullptr) return;
  SetWindow(nested, cell.savedCell, cell.savedPos, cell.len);
}

inline bool OwnsData(const ZB_MBUF_CELL& cell) { return cell.kind == ZB_MBUF_COPY || cell.kind == ZB_MBUF_OWN; }

void FreeOwnedData(ZB_MBUF_CELL& cell) {
  if (!OwnsData(cell)) return;
  if (cell.data.ptr == nullptr) {
    SoftAssert();
    return;
  }
  ZB_Free(cell.data.ptr);
  cell.data.ptr = nullptr;
}

// Reset's second half, for chains that own cell data.
[[gnu::noinline]] void FreeOwnedAndClear(ZB_MBUF* mbuf) {
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  for (uint8_t i = 0; i < mbuf->numUsed; ++i)
    if (cells[i].kind != ZB_MBUF_NESTED) FreeOwnedData(cells[i]);
  ClearHeader(mbuf);
}

uint16_t ClampedLength(uint32_t total) { return uint16_t(total > 0xFFFF ? 0xFFFF : total); }

// Rewinds a chain that nests no other; false, changing nothing, when it does.
inline bool RewindIfFlat(ZB_MBUF* mbuf) {
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  uint32_t total = 0;
  for (uint8_t i = 0; i < mbuf->numUsed; ++i) {
    if (cells[i].kind == ZB_MBUF_NESTED) return false;
    total += cells[i].len;
  }
  SetWindow(mbuf, 0, 0, ClampedLength(total));
  return true;
}

}  // namespace

// Append with every check, report and allocation.
ZB_STATUS zb_mbuf_detail::AppendChecked(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode) {
  ZB_STATUS status = CheckAdd(mbuf, data, len, mode);
  if (status != ZB_OK || len == 0) return status;
  if (mbuf->numUsed >= mbuf->numAllocated) return Overflow(Adding::Append, mbuf);
  status = MakeCell(&ZB_MBUF_Cells(mbuf)[mbuf->numUsed], data, len, mode);
  if (status != ZB_OK) return status;
  mbuf->numUsed++;
  mbuf->totalLen = uint16_t(mbuf->totalLen + len);
  return ZB_OK;
}

// AppendMbuf with every check and report.
ZB_STATUS zb_mbuf_detail::AppendMbufChecked(ZB_MBUF* mbuf, ZB_MBUF* nested) {
  if (mbuf == nullptr || nested == nullptr) return Refuse(ZB_STATUS_INVALID_PARAMETERS);
  // A chain nested in itself would make every read recurse for ever.
  if (Contains(nested, mbuf)) return Refuse(ZB_STATUS_INVALID_PARAMETERS);
  if (mbuf->numUsed >= mbuf->numAllocated) return Overflow(Adding::AppendMbuf, mbuf);
  if (uint32_t(mbuf->totalLen) + nested->totalLen > 0xFFFF) return Refuse(ZB_STATUS_MBUF_OVERFLOW);
  if (mbuf->readPos != 0) SoftAssert();
  NestCell(mbuf, nested);
  return ZB_OK;
}

ZB_MBUF* ZB_MBUF_Alloc(uint8_t cells) {
  auto* mbuf = static_cast<ZB_MBUF*>(ZB_Calloc(ChainBytes(cells)));
  if (mbuf == nullptr) return nullptr;
  mbuf->numAllocated = cells;
  return mbuf;
}

ZB_STATUS zb_mbuf_detail::InitChecked(ZB_MBUF* mbuf, uint8_t cells) {
  if (mbuf == nullptr) return Refuse(ZB_STATUS_INVALID_PARAMETERS);
  if (cells > ZB_MBUF_MAX_INIT_CELLS) return InitOverflow();
  if (cells == 0) SoftAssert();
  mbuf->numAllocated = cells;
  ClearHeader(mbuf);
  return ZB_OK;
}

ZB_MBUF* ZB_MBUF_Wrap(const void* data, uint16_t len, uint8_t mode) {
  if (data == nullptr || len == 0) return ZB_MBUF_Alloc(0);
  ZB_MBUF* mbuf = ZB_MBUF_Alloc(1);
  if (mbuf == nullptr) return nullptr;
  ZB_STATUS status =
      mode > ZB_MBUF_REF ? ZB_STATUS_INVALID_PARAMETERS : MakeCell(&ZB_MBUF_Cells(mbuf)[0], data, len, mode);
  if (status != ZB_OK) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_MEMMGR, status, "ZB_MBUF_Wrap - InitCell failed %!", status);
    ZB_Free(mbuf);
    return nullptr;
  }
  mbuf->numUsed = 1;
  mbuf->totalLen = len;
  return mbuf;
}

ZB_STATUS ZB_MBUF_Prepend(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode) {
  ZB_STATUS status = CheckAdd(mbuf, data, len, mode);
  if (status != ZB_OK || len == 0) return status;
  if (mbuf->numUsed >= mbuf->numAllocated) return Overflow(Adding::Prepend, mbuf);
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  std::memmove(&cells[1], &cells[0], size_t(mbuf->numUsed) * sizeof(ZB_MBUF_CELL));
  mbuf->numUsed++;
  // A failed copy keeps the empty cell 0; the length stays as it was.
  status = MakeCell(&cells[0], data, len, mode);
  if (status != ZB_OK) return status;
  mbuf->totalLen = uint16_t(mbuf->totalLen + len);
  return ZB_OK;
}

uint16_t ZB_MBUF_PullBytes(void* dst, ZB_MBUF* mbuf, uint16_t n) {
  if (n == 0) return 0;
  if (mbuf == nullptr) {
    SoftAssert();
    return 0;
  }
  // The window is kept in locals and stored once at the end: nothing the
  // loop calls can change this chain (a chain never nests itself).
  const uint16_t total = mbuf->totalLen;
  uint16_t pos = mbuf->readPos;
  uint8_t cur = mbuf->curCell;
  const uint8_t used = mbuf->numUsed;
  if (n > total) n = total;
  auto* out = static_cast<uint8_t*>(dst);
  uint16_t remaining = n;
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  while (remaining > 0) {
    // The window claims more than the cells hold (a nested chain changed
    // after it was appended): stop at the last cell.
    if (cur >= used) {
      SoftAssert();
      break;
    }
    ZB_MBUF_CELL& cell = cells[cur];
    if (cell.kind == ZB_MBUF_NESTED) {
      if (pos != 0) SoftAssert();
      uint16_t got = cell.data.nested != nullptr ? ZB_MBUF_PullBytes(out, cell.data.nested, remaining) : 0;
      out += got;
      remaining = uint16_t(remaining - got);
      if (remaining == 0) break;  // the next pull continues inside the nested chain
      if (cur + 1 >= used) {
        SoftAssert();
        break;
      }
      cur++;
      pos = 0;
      continue;
    }
    uint16_t avail = 0;
    if (pos > cell.len) {
      SoftAssert();
    } else {
      avail = uint16_t(cell.len - pos);
    }
    const uint8_t* src = cell.kind == ZB_MBUF_INLINE ? cell.data.bytes : cell.data.ptr;
    if (avail < remaining) {
      ZB_MemCopyFew(out, src + pos, avail);
      out += avail;
      remaining = uint16_t(remaining - avail);
      if (cur + 1 >= used) {
        SoftAssert();
        pos = cell.len;
        break;
      }
      cur++;
      pos = 0;
    } else {
      ZB_MemCopyFew(out, src + pos, remaining);
      pos = uint16_t(pos + remaining);
      remaining = 0;
    }
  }
  uint16_t copied = uint16_t(n - remaining);
  // Never report bytes that were not written; an exhausted chain has nothing
  // left to read.
  SetWindow(mbuf, cur, pos, remaining != 0 ? 0 : uint16_t(total - copied));
  return copied;
}

void ZB_MBUF_Rewind(ZB_MBUF* mbuf) {
  if (mbuf == nullptr) return SoftAssert();
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  uint32_t total = 0;
  const uint8_t used = mbuf->numUsed;
  for (uint8_t i = 0; i < used; ++i) {
    total += cells[i].len;
    // A nested chain that nests none is rewound here, without a call.
    if (cells[i].kind == ZB_MBUF_NESTED && cells[i].data.nested != nullptr &&
        !RewindIfFlat(cells[i].data.nested)) {
      ZB_MBUF_Rewind(cells[i].data.nested);
    }
  }
  SetWindow(mbuf, 0, 0, ClampedLength(total));
}

uint16_t ZB_MBUF_Truncate(ZB_MBUF* mbuf, uint16_t n) {
  if (mbuf == nullptr) {
    ZB_SoftAssert();
    return 0;
  }
  const uint16_t len = n < mbuf->totalLen ? n : mbuf->totalLen;
  SetWindow(mbuf, 0, 0, len);
  return len;
}

uint16_t ZB_MBUF_NextFragment(ZB_MBUF* mbuf, uint16_t n) {
  if (mbuf == nullptr) {
    ZB_SoftAssert();
    return 0;
  }
  if (mbuf->curCell >= mbuf->numUsed) ZB_SoftAssert();
  if (mbuf->numUsed == 0) {
    SetWindow(mbuf, 0, 0, 0);
    return 0;
  }
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  uint32_t pos = uint32_t(mbuf->readPos) + mbuf->totalLen;  // step past the window just sent
  uint8_t cur = mbuf->curCell;
  // A nested cell entered by PullBytes (outer position 0) holds what its own
  // chain has left, not its length at append time; counting the latter
  // would offer bytes already pulled, for ever when it is the last cell.
  auto insideNested = [&](uint8_t i) {
    return cells[i].kind == ZB_MBUF_NESTED && pos == 0 && cells[i].data.nested != nullptr;
  };
  while (cur < mbuf->numUsed) {
    if (insideNested(cur)) {
      if (cells[cur].data.nested->totalLen > 0) break;
      cur++;
      continue;
    }
    if (pos < cells[cur].len) break;
    pos -= cells[cur].len;
    cur++;
  }
  if (cur >= mbuf->numUsed) {
    const uint8_t last = uint8_t(mbuf->numUsed - 1);
    SetWindow(mbuf, last, cells[last].len, 0);
    return 0;
  }
  uint32_t remaining = insideNested(cur) ? cells[cur].data.nested->totalLen : cells[cur].len - pos;
  for (uint8_t i = uint8_t(cur + 1); i < mbuf->numUsed; ++i) remaining += cells[i].len;
  const uint16_t len = uint16_t(remaining < n ? remaining : n);
  SetWindow(mbuf, cur, uint16_t(pos), len);
  return len;
}

void zb_mbuf_detail::ResetChecked(ZB_MBUF* mbuf) {
  if (mbuf == nullptr) return SoftAssert();
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  const uint8_t used = mbuf->numUsed;
  bool owns = false;
  for (uint8_t i = 0; i < used; ++i) {
    if (cells[i].kind == ZB_MBUF_NESTED) {
      RestoreNested(cells[i]);
    } else {
      owns = owns || OwnsData(cells[i]);
    }
  }
  // Freeing takes calls, and most chains own nothing.
  if (owns) return FreeOwnedAndClear(mbuf);
  ClearHeader(mbuf);
}

void ZB_MBUF_Free(ZB_MBUF* mbuf) {
  if (mbuf == nullptr) return;
  ZB_MBUF_Reset(mbuf);
  ZB_Free(mbuf);
}

ZB_STATUS ZB_MBUF_CopyInto(ZB_MBUF* copy, uint8_t cells, const ZB_MBUF* src) {
  if (copy == nullptr || src == nullptr || cells < src->numUsed) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  copy->numAllocated = cells;
  copy->curCell = src->curCell;
  copy->numUsed = src->numUsed;
  copy->totalLen = src->totalLen;
  copy->readPos = src->readPos;
  copy->context = src->context;
  const ZB_MBUF_CELL* from = ZB_MBUF_Cells(src);
  ZB_MBUF_CELL* to = ZB_MBUF_Cells(copy);
  for (uint8_t i = 0; i < src->numUsed; ++i) {
    to[i] = from[i];
    switch (from[i].kind) {
      case ZB_MBUF_COPY:
      case ZB_MBUF_OWN:
      case ZB_MBUF_REF: {
        uint8_t* bytes = nullptr;
        if (from[i].len > 0 && from[i].data.ptr != nullptr) {
          bytes = static_cast<uint8_t*>(ZB_Malloc(from[i].len));
          if (bytes != nullptr) std::memcpy(bytes, from[i].data.ptr, from[i].len);
        }
        if (bytes != nullptr) {
          to[i].kind = ZB_MBUF_COPY;
          to[i].data.ptr = bytes;
        } else {
          // Nothing to own: an empty borrowed cell frees nothing later.
          to[i].kind = ZB_MBUF_REF;
          to[i].data.ptr = nullptr;
          to[i].len = 0;
        }
        break;
      }
      case ZB_MBUF_NESTED: {
        ZB_MBUF* nestedCopy = nullptr;
        if (from[i].data.nested != nullptr) ZB_MBUF_Copy(&nestedCopy, from[i].data.nested, 0);
        to[i].data.nested = nestedCopy;
        if (nestedCopy == nullptr) {
          to[i].kind = ZB_MBUF_REF;
          to[i].data.ptr = nullptr;
          to[i].len = 0;
        }
        break;
      }
      default:  // inline bytes came with the cell
        break;
    }
  }
  return ZB_OK;
}

ZB_STATUS ZB_MBUF_Copy(ZB_MBUF** out, const ZB_MBUF* src, uint8_t extraCells) {
  if (out == nullptr || src == nullptr) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  *out = nullptr;
  const uint8_t cells = ZB_MBUF_CopyCells(src, extraCells);
  ZB_MBUF* copy = ZB_MBUF_Alloc(cells);
  if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
  ZB_MBUF_CopyInto(copy, cells, src);
  *out = copy;
  return ZB_OK;
}

void ZB_MBUF_ReleaseCopy(ZB_MBUF* mbuf) {
  if (mbuf == nullptr) return;
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  for (uint8_t i = 0; i < mbuf->numUsed; ++i) {
    if (cells[i].kind == ZB_MBUF_NESTED) {
      ZB_MBUF_FreeCopy(cells[i].data.nested);
      cells[i].data.nested = nullptr;
    } else {
      FreeOwnedData(cells[i]);
    }
  }
  ClearHeader(mbuf);
}

void ZB_MBUF_FreeCopy(ZB_MBUF* mbuf) {
  if (mbuf == nullptr) return;
  ZB_MBUF_ReleaseCopy(mbuf);
  ZB_Free(mbuf);
}

void ZB_MBUF_Unwrap(ZB_MBUF* mbuf, void** data, uint16_t* len) {
  void* outData = nullptr;
  uint16_t outLen = 0;
  if (mbuf != nullptr) {
    ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
    if (mbuf->numUsed == 0) {
      ZB_Free(mbuf);
    } else if (mbuf->numUsed > 1 || mbuf->numUsed != mbuf->numAllocated) {
      ZB_SoftAssert();
      ZB_MBUF_Free(mbuf);
    } else if (cells[0].kind == ZB_MBUF_INLINE || cells[0].kind == ZB_MBUF_NESTED) {
      // Inline bytes live in the chain itself, which is about to go.
      ZB_SoftAssert();
      ZB_MBUF_Free(mbuf);
    } else {
      if (cells[0].kind != ZB_MBUF_REF) ZB_SoftAssert();
      outData = cells[0].data.ptr;
      outLen = cells[0].len;
      ZB_Free(mbuf);
    }
  }
  if (data != nullptr) *data = outData;
  if (len != nullptr) *len = outLen;
}
