// Least stack profiles: the OBEX server's (empty) connection slots, their
// lookup by channel and write confirmation, and a device identification
// registry.
#include "bluetooth/stack/profiles/profiles.h"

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

namespace {

constexpr int kMaxDiRecords = 4;
ZB_DI_HANDLE g_diHandles[kMaxDiRecords] = {};
ZB_DI_HANDLE g_nextDiHandle = 1;

} // namespace

ZB_STATUS ZB_DI_Register(const ZB_DI_RECORD* record, ZB_DI_HANDLE* handle) {
    if (record == nullptr || handle == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (record->vendorIdSource != 1 && record->vendorIdSource != 2) return ZB_STATUS_INVALID_PARAMETERS;
    for (auto& slot : g_diHandles) {
        if (slot == 0) {
            slot = g_nextDiHandle++;
            if (g_nextDiHandle == 0) g_nextDiHandle = 1;
            *handle = slot;
            return ZB_OK;
        }
    }
    return ZB_STATUS_NO_RESOURCES;
}

ZB_STATUS ZB_DI_Deregister(ZB_DI_HANDLE handle) {
    if (handle == 0) return ZB_STATUS_INVALID_PARAMETERS;
    for (auto& slot : g_diHandles) {
        if (slot == handle) {
            slot = 0;
            return ZB_OK;
        }
    }
    return ZB_STATUS_INVALID_PARAMETERS;
}
