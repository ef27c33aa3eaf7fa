// Stack profiles as the stack manager sees them: the OBEX server's
// connection slots, their lookup by channel and write confirmation, and the
// device identification record.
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
// The phone's PnP Information record (service class 0x1200) in the local SDP
// database. Stack thread, stack lock held.

struct ZB_DI_RECORD {
    uint16_t vendorId;          // 0xFFFF is refused
    uint16_t productId;
    uint16_t version;
    uint8_t primaryRecord;      // boolean
    uint16_t vendorIdSource;    // 1 Bluetooth SIG, 2 USB Implementers Forum
    uint16_t secondVendorValue; // published as attribute 0xAFFF
    uint32_t firstVendorValue;  // published as attribute 0xA000
    // Optional (null when absent). The record refers to these texts: the
    // caller keeps them alive while the record is registered.
    const char* clientExecutableUrl; // 0x000B
    const char* serviceDescription;  // 0x0101
    const char* documentationUrl;    // 0x000A
};

typedef uint32_t ZB_DI_HANDLE;

// Adds the record to the SDP database: its nine fixed attributes, then the
// texts given. 101 for a missing record, vendor id 0xFFFF or a vendor id
// source other than 1 or 2 (nothing is added); 106 out of memory; else the
// status of ZB_SDPDB_AddServiceRecord. `handle` may be null.
ZB_STATUS ZB_DI_Register(const ZB_DI_RECORD* record, ZB_DI_HANDLE* handle);
// Removes the record from the SDP database. The database's failure (802 for
// a handle it does not hold) is returned and nothing else changes.
ZB_STATUS ZB_DI_Deregister(ZB_DI_HANDLE handle);

struct ZB_SDPDB_ATTRIBUTE;
// The attribute list registered under `handle`, in the order it was added;
// false when this module did not register the handle. For tests.
bool ZB_DI_GetAttributesForTesting(ZB_DI_HANDLE handle, const ZB_SDPDB_ATTRIBUTE** attributes, uint16_t* count);
