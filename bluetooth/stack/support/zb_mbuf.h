// ZB_MBUF: one packet as a chain of up to 255 cells, so that layers add
// their headers and trailers without copying the payload. A cell refers to a
// caller's buffer, owns a buffer, holds up to 8 bytes inline, or nests
// another whole chain.
//
// Read model: (curCell, readPos) is where the read window starts and
// totalLen is how many bytes it holds. ZB_MBUF_Rewind makes the window the
// whole packet; a sender cutting segments of at most n bytes makes the first
// window with ZB_MBUF_Truncate(n) and each later one with
// ZB_MBUF_NextFragment(n), pulling each window's bytes in between.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/support/zb_bytes.h"
#include "bluetooth/stack/support/zb_status.h"

// Cell kinds. Kinds 0 to 2 are also the append modes: mode 0 copies (inline
// up to 8 bytes, else an allocated copy), mode 1 hands over a buffer
// allocated with ZB_Malloc, mode 2 borrows the caller's buffer.
inline constexpr uint8_t ZB_MBUF_COPY = 0;
inline constexpr uint8_t ZB_MBUF_OWN = 1;
inline constexpr uint8_t ZB_MBUF_REF = 2;
inline constexpr uint8_t ZB_MBUF_INLINE = 3;
inline constexpr uint8_t ZB_MBUF_NESTED = 4;

inline constexpr uint16_t ZB_MBUF_INLINE_MAX = 8;
static_assert(ZB_MBUF_INLINE_MAX <= 8, "inline cells are copied with ZB_MemCopySmall");
// Caller storage (ZB_MBUF_Init) holds at most this many cells.
inline constexpr uint8_t ZB_MBUF_MAX_INIT_CELLS = 4;

struct ZB_MBUF;

struct ZB_MBUF_CELL {
  uint8_t kind;
  uint8_t savedCell;  // nested cells: the nested chain's curCell when appended
  uint16_t len;       // nested cells: the nested chain's totalLen when appended
  uint16_t savedPos;  // nested cells: the nested chain's readPos when appended
  union {
    uint8_t* ptr;                        // COPY, OWN, REF
    uint8_t bytes[ZB_MBUF_INLINE_MAX];   // INLINE
    ZB_MBUF* nested;                     // NESTED
  } data;
};

// The header; its cells follow it directly in memory (ZB_MBUF_Cells).
struct ZB_MBUF {
  uint8_t numAllocated;
  uint8_t curCell;
  uint8_t numUsed;
  uint16_t totalLen;
  uint16_t readPos;
  void* context;  // the sending layer's record, taken back on send completion
};
static_assert(sizeof(ZB_MBUF) % alignof(ZB_MBUF_CELL) == 0);

// Caller storage for a chain of up to ZB_MBUF_MAX_INIT_CELLS cells, e.g. a
// local variable: ZB_MBUF_Storage s; ZB_MBUF_Init(&s.header, 2);
struct ZB_MBUF_Storage {
  ZB_MBUF header;
  ZB_MBUF_CELL cells[ZB_MBUF_MAX_INIT_CELLS];
};

inline ZB_MBUF_CELL* ZB_MBUF_Cells(ZB_MBUF* mbuf) {
  return reinterpret_cast<ZB_MBUF_CELL*>(reinterpret_cast<unsigned char*>(mbuf) + sizeof(ZB_MBUF));
}
inline const ZB_MBUF_CELL* ZB_MBUF_Cells(const ZB_MBUF* mbuf) {
  return reinterpret_cast<const ZB_MBUF_CELL*>(reinterpret_cast<const unsigned char*>(mbuf) + sizeof(ZB_MBUF));
}

// One allocation holding the header and room for `cells` cells; null when
// memory runs out.
ZB_MBUF* ZB_MBUF_Alloc(uint8_t cells);
// A new one-cell chain over a buffer, the cell made as Append would make it.
ZB_MBUF* ZB_MBUF_Wrap(const void* data, uint16_t len, uint8_t mode);
ZB_STATUS ZB_MBUF_Prepend(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode);
// Copies up to n bytes of the window and advances; answers the count.
uint16_t ZB_MBUF_PullBytes(void* dst, ZB_MBUF* mbuf, uint16_t n);
void ZB_MBUF_Rewind(ZB_MBUF* mbuf);
uint16_t ZB_MBUF_Truncate(ZB_MBUF* mbuf, uint16_t n);
uint16_t ZB_MBUF_NextFragment(ZB_MBUF* mbuf, uint16_t n);
// Reset, then frees a chain made by Alloc or Wrap.
void ZB_MBUF_Free(ZB_MBUF* mbuf);
// Deep copy with room for extraCells more cells; release with ZB_MBUF_FreeCopy.
ZB_STATUS ZB_MBUF_Copy(ZB_MBUF** out, const ZB_MBUF* src, uint8_t extraCells);
void ZB_MBUF_FreeCopy(ZB_MBUF* mbuf);
// The same copy in the caller's storage, for a record that holds its chain
// in its own block: ZB_MBUF_CopyCells gives the cells ZB_MBUF_Copy would
// make room for, and the storage must hold the header and that many cells.
// ZB_MBUF_ReleaseCopy releases what such a copy owns and leaves the storage.
ZB_STATUS ZB_MBUF_CopyInto(ZB_MBUF* storage, uint8_t cells, const ZB_MBUF* src);
void ZB_MBUF_ReleaseCopy(ZB_MBUF* mbuf);
// Gives back the buffer of a chain made by ZB_MBUF_Wrap in mode 2 and frees
// the chain (not the buffer).
void ZB_MBUF_Unwrap(ZB_MBUF* mbuf, void** data, uint16_t* len);

// ---- The common paths, inline ----------------------------------------------
// Building and releasing a chain happens for every packet at every layer;
// with these in the caller, its constant modes and lengths fold the checks
// away and no call is made. Anything to refuse, report, allocate or free
// goes to the out-of-line remainder, which ends as the inline path would.
namespace zb_mbuf_detail {

// Sets the read window. The length and the position go in one store: a
// reader loads both at once, and a load that spans two narrower stores
// made just before cannot be served from them and stalls.
static_assert(offsetof(ZB_MBUF, readPos) == offsetof(ZB_MBUF, totalLen) + sizeof(uint16_t));
static_assert(std::endian::native == std::endian::little);
inline void SetWindow(ZB_MBUF* mbuf, uint8_t cell, uint16_t pos, uint16_t len) {
  mbuf->curCell = cell;
  const uint32_t both = uint32_t(len) | (uint32_t(pos) << 16);
  std::memcpy(reinterpret_cast<unsigned char*>(mbuf) + offsetof(ZB_MBUF, totalLen), &both, sizeof both);
}

inline void ClearHeader(ZB_MBUF* mbuf) {
  mbuf->numUsed = 0;
  SetWindow(mbuf, 0, 0, 0);
  mbuf->context = nullptr;
}

// A cell that needs no allocation: a handed-over or borrowed buffer, or at
// most ZB_MBUF_INLINE_MAX copied bytes, held inline.
inline void FillCell(ZB_MBUF_CELL* cell, const void* data, uint16_t len, uint8_t mode) {
  cell->savedCell = 0;
  cell->savedPos = 0;
  if (mode == ZB_MBUF_COPY) {
    cell->kind = ZB_MBUF_INLINE;
    ZB_MemCopySmall(cell->data.bytes, static_cast<const uint8_t*>(data), len);
  } else {
    cell->kind = mode;
    cell->data.ptr = static_cast<uint8_t*>(const_cast<void*>(data));
  }
  cell->len = len;
}

inline bool NeedsAllocation(uint16_t len, uint8_t mode) { return mode == ZB_MBUF_COPY && len > ZB_MBUF_INLINE_MAX; }

// Nests `nested` as the next cell; the checks have been made.
inline void NestCell(ZB_MBUF* mbuf, ZB_MBUF* nested) {
  ZB_MBUF_CELL& cell = ZB_MBUF_Cells(mbuf)[mbuf->numUsed];
  cell.kind = ZB_MBUF_NESTED;
  cell.len = nested->totalLen;
  cell.savedCell = nested->curCell;
  cell.savedPos = nested->readPos;
  cell.data.nested = nested;
  mbuf->numUsed++;
  mbuf->totalLen = uint16_t(mbuf->totalLen + cell.len);
}

// Whether a chain other than `target` holds no nested chain, so that it
// cannot contain `target`.
inline bool FlatAndNot(const ZB_MBUF* chain, const ZB_MBUF* target) {
  if (chain == target) return false;
  const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(chain);
  for (uint8_t i = 0; i < chain->numUsed; ++i)
    if (cells[i].kind == ZB_MBUF_NESTED) return false;
  return true;
}

// The out-of-line remainders.
ZB_STATUS InitChecked(ZB_MBUF* mbuf, uint8_t cells);
ZB_STATUS AppendChecked(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode);
ZB_STATUS AppendMbufChecked(ZB_MBUF* mbuf, ZB_MBUF* nested);
void ResetChecked(ZB_MBUF* mbuf);

}  // namespace zb_mbuf_detail

// Prepares caller storage for 1 to 4 cells; more answers ZB_STATUS_MBUF_OVERFLOW.
inline ZB_STATUS ZB_MBUF_Init(ZB_MBUF* mbuf, uint8_t cells) {
  if (mbuf == nullptr || cells == 0 || cells > ZB_MBUF_MAX_INIT_CELLS) return zb_mbuf_detail::InitChecked(mbuf, cells);
  mbuf->numAllocated = cells;
  zb_mbuf_detail::ClearHeader(mbuf);
  return ZB_OK;
}

inline ZB_STATUS ZB_MBUF_Append(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode) {
  using namespace zb_mbuf_detail;
  if (mbuf != nullptr && data != nullptr && len > 0 && mode <= ZB_MBUF_REF && !NeedsAllocation(len, mode) &&
      mbuf->readPos == 0 && mbuf->numUsed < mbuf->numAllocated && uint32_t(mbuf->totalLen) + len <= 0xFFFF) {
    FillCell(&ZB_MBUF_Cells(mbuf)[mbuf->numUsed], data, len, mode);
    mbuf->numUsed++;
    mbuf->totalLen = uint16_t(mbuf->totalLen + len);
    return ZB_OK;
  }
  return AppendChecked(mbuf, data, len, mode);
}

// Nests `nested` (borrowed) as one cell, remembering its read state.
inline ZB_STATUS ZB_MBUF_AppendMbuf(ZB_MBUF* mbuf, ZB_MBUF* nested) {
  using namespace zb_mbuf_detail;
  if (mbuf != nullptr && nested != nullptr && mbuf->readPos == 0 && mbuf->numUsed < mbuf->numAllocated &&
      uint32_t(mbuf->totalLen) + nested->totalLen <= 0xFFFF && FlatAndNot(nested, mbuf)) {
    NestCell(mbuf, nested);
    return ZB_OK;
  }
  return AppendMbufChecked(mbuf, nested);
}

inline uint8_t ZB_MBUF_CopyCells(const ZB_MBUF* src, uint8_t extraCells) {
  if (src == nullptr) return extraCells;
  // The cell count is 8-bit: clamp rather than wrap, so the copy always has
  // room for every used cell.
  uint32_t cellCount = uint32_t(src->numAllocated) + extraCells;
  if (cellCount > 0xFF) cellCount = 0xFF;
  if (cellCount < src->numUsed) cellCount = src->numUsed;
  return uint8_t(cellCount);
}

// Frees owned cell data, restores nested chains' read state, empties the chain.
inline void ZB_MBUF_Reset(ZB_MBUF* mbuf) {
  using namespace zb_mbuf_detail;
  if (mbuf == nullptr) return ResetChecked(mbuf);
  ZB_MBUF_CELL* cells = ZB_MBUF_Cells(mbuf);
  const uint8_t used = mbuf->numUsed;
  for (uint8_t i = 0; i < used; ++i) {
    const uint8_t kind = cells[i].kind;
    if (kind == ZB_MBUF_COPY || kind == ZB_MBUF_OWN) return ResetChecked(mbuf);  // freeing takes calls
    if (kind == ZB_MBUF_NESTED && cells[i].data.nested != nullptr)
      SetWindow(cells[i].data.nested, cells[i].savedCell, cells[i].savedPos, cells[i].len);
  }
  ClearHeader(mbuf);
}
