// Stack profiles as the stack manager sees them: the OBEX server's
// connection slots, their lookup by channel and write confirmation, and the
// device identification record. The profiles' own work fills these bodies in.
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

// --- Device identification ------------------------------------------------------------

struct ZB_DI_RECORD {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t version;
    uint8_t primaryRecord;
    uint16_t vendorIdSource; // 1 or 2
    uint16_t value16;
    uint32_t features;       // published as a vendor attribute
    const char* serviceName;
    const char* text1;       // optional
    const char* text2;       // optional
};

typedef uint32_t ZB_DI_HANDLE;

// 101 for a missing record or handle, or a vendor id source other than 1 or 2.
ZB_STATUS ZB_DI_Register(const ZB_DI_RECORD* record, ZB_DI_HANDLE* handle);
// 101 for a handle that was not registered.
ZB_STATUS ZB_DI_Deregister(ZB_DI_HANDLE handle);
