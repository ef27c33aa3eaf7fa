// The OBEX server's connection slots as the rest of the stack sees them:
// their lookup by channel and the write confirmation. The server itself
// comes later; until then every slot stays free.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_MBUF; // buffer chain of the support library

// --- OBEX server --------------------------------------------------------------------

// A connection context; its first field is the channel id it serves.
struct ZB_OBEXSRV_CONTEXT {
    uint16_t cid;
};

inline constexpr int ZB_OBEXSRV_MAX_CONNECTIONS = 16;
// Null for a free slot.
extern ZB_OBEXSRV_CONTEXT* ZB_OBEXSRV_ConnectionSlots[ZB_OBEXSRV_MAX_CONNECTIONS];

// Confirmation of a write on the context's channel; context may be null
// (no connection serves the channel). A failure drops the connection.
void ZB_OBEXSRV_WriteCfmHandler(ZB_OBEXSRV_CONTEXT* context, ZB_MBUF* buffer, ZB_STATUS status);

// The context among the 16 OBEX server slots serving `cid`, or null
// (logged under OBEX).
ZB_OBEXSRV_CONTEXT* GetConnectionByCid(uint16_t cid);
// Passes the context serving `cid` (null when none), buffer and status to
// the OBEX server's write confirmation.
void ZB_OBEXSRV_WriteCfm(uint16_t cid, ZB_MBUF* buffer, ZB_STATUS status);
