// What a hands-free unit sends, through a device slot's AT parser into the
// gateway's command table: every handler reads its parameters from outside
// bytes. The first byte picks the SLC state (bit 0), the vendor path (bit
// 1) and the frame size; the next two are the unit's feature word.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"
#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace {

constexpr uint16_t kHandle = 0x0110;
constexpr uint8_t kAddress[6] = {0, 0x1B, 0xDC, 0, 0, 7};

void noTimer(uint32_t) {}

void onEvent(const ZB_HANDSFREE_EVENT* e) {
    if (e->event == ZB_HFAG_EVENT_DIAL && std::strlen(e->arg1.text) > 100) __builtin_trap();
}

ZB_STATUS onVendor(uint16_t, ZB_AT_Command* c) {
    while (ZB_AT_GetNextParam(c, &c->cursor, nullptr) != nullptr) {
    }
    return ZB_AT_ERROR;
}

bool start() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    if (ZB_SDPDB_Init() != ZB_OK) return false;
    static ZB_SDPDB_ATTRIBUTE name[1] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Handsfree Gateway")}};
    const ZB_HANDSFREE_SDP_ATTRIBUTES extra = {name, 1};
    return ZB_HandsfreeAG_Register(&extra, nullptr, 0x07FF, 0x103, onEvent, 1) == ZB_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready) __builtin_trap();
    if (size < 3) return 0;
    HfAgContext* ag = HfAg_Context();
    ag->vendorCallback = (data[0] & 2) ? onVendor : nullptr;
    ag->vendorFlag = (data[0] & 2) ? 1 : 0;
    HfSlot* slot = HfAg_CreateSlot(kHandle, kAddress, (data[0] & 1) != 0);
    if (slot == nullptr) __builtin_trap();
    slot->features = uint16_t(data[1] | (data[2] << 8));
    const size_t frame = size_t(data[0] >> 2) + 1;
    for (size_t at = 3; at < size; at += frame) {
        const size_t n = size - at < frame ? size - at : frame;
        ZB_HANDSFREE_EVENT e{};
        e.event = ZB_HFAG_EVENT_DATA;
        e.handle = kHandle;
        e.arg1.data = data + at;
        e.arg2.status = ZB_STATUS(n);
        HfAg_LinkEvent(&e);
        if (HfAg_FindSlot(kHandle) == nullptr) break;
    }
    if (HfAg_FindSlot(kHandle) != nullptr) HfAg_DestroySlot(kHandle);
    ZB_Dispatch_Run();
    return 0;
}
