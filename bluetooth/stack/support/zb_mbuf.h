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

#include <cstddef>
#include <cstdint>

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
// Prepares caller storage for 1 to 4 cells; more answers ZB_STATUS_MBUF_OVERFLOW.
ZB_STATUS ZB_MBUF_Init(ZB_MBUF* mbuf, uint8_t cells);
// A new one-cell chain over a buffer, the cell made as Append would make it.
ZB_MBUF* ZB_MBUF_Wrap(const void* data, uint16_t len, uint8_t mode);
ZB_STATUS ZB_MBUF_Append(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode);
ZB_STATUS ZB_MBUF_Prepend(ZB_MBUF* mbuf, const void* data, uint16_t len, uint8_t mode);
// Nests `nested` (borrowed) as one cell, remembering its read state.
ZB_STATUS ZB_MBUF_AppendMbuf(ZB_MBUF* mbuf, ZB_MBUF* nested);
// Copies up to n bytes of the window and advances; answers the count.
uint16_t ZB_MBUF_PullBytes(void* dst, ZB_MBUF* mbuf, uint16_t n);
void ZB_MBUF_Rewind(ZB_MBUF* mbuf);
uint16_t ZB_MBUF_Truncate(ZB_MBUF* mbuf, uint16_t n);
uint16_t ZB_MBUF_NextFragment(ZB_MBUF* mbuf, uint16_t n);
// Frees owned cell data, restores nested chains' read state, empties the chain.
void ZB_MBUF_Reset(ZB_MBUF* mbuf);
// Reset, then frees a chain made by Alloc or Wrap.
void ZB_MBUF_Free(ZB_MBUF* mbuf);
// Deep copy with room for extraCells more cells; release with ZB_MBUF_FreeCopy.
ZB_STATUS ZB_MBUF_Copy(ZB_MBUF** out, const ZB_MBUF* src, uint8_t extraCells);
void ZB_MBUF_FreeCopy(ZB_MBUF* mbuf);
// Gives back the buffer of a chain made by ZB_MBUF_Wrap in mode 2 and frees
// the chain (not the buffer).
void ZB_MBUF_Unwrap(ZB_MBUF* mbuf, void** data, uint16_t* len);
