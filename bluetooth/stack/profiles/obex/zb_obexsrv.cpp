// The OBEX server's (so far empty) connection slots, their lookup by channel
// and write confirmation.
#include "bluetooth/stack/profiles/obex/obex.h"

#include "bluetooth/stack/support/support.h"

ZB_OBEXSRV_CONTEXT* ZB_OBEXSRV_ConnectionSlots[ZB_OBEXSRV_MAX_CONNECTIONS] = {};

void ZB_OBEXSRV_WriteCfmHandler(ZB_OBEXSRV_CONTEXT* context, ZB_MBUF* /*buffer*/, ZB_STATUS status) {
    if (context == nullptr || status == ZB_OK) return;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_OBEX_2, status, "OBEX server RFCOMM write error %! - disconnecting",
           status);
    // Dropping the connection frees its slot.
    for (auto& slot : ZB_OBEXSRV_ConnectionSlots) {
        if (slot == context) slot = nullptr;
    }
}

ZB_OBEXSRV_CONTEXT* GetConnectionByCid(uint16_t cid) {
    for (ZB_OBEXSRV_CONTEXT* context : ZB_OBEXSRV_ConnectionSlots) {
        if (context && context->cid == cid) return context;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_OBEX, "GetConnectionByCid - context not found");
    return nullptr;
}

void ZB_OBEXSRV_WriteCfm(uint16_t cid, ZB_MBUF* buffer, ZB_STATUS status) {
    ZB_OBEXSRV_WriteCfmHandler(GetConnectionByCid(cid), buffer, status);
}
