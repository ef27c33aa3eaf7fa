// UUID functions for SDP data elements of type 3.
#include <cstring>

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/support/support.h"

namespace {

// The last twelve bytes of the Bluetooth base UUID
// 00000000-0000-1000-8000-00805F9B34FB.
constexpr uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

bool isShortSize(uint16_t size) { return size == 2 || size == 4; }

uint32_t shortValue(const ZB_DataElement* e) { return e->size == 2 ? e->value.u16 : e->value.u32; }

bool isUuid(const ZB_DataElement* e) {
    return e && e->type == ZB_DATAELEM_UUID && (isShortSize(e->size) || (e->size == 16 && e->value.bytes));
}

} // namespace

bool ZB_DataElement_Uuid128IsShort(uint32_t value, const uint8_t* uuid128) {
    if (!uuid128) {
        ZB_SoftAssert();
        return false;
    }
    ZB_UUID128 u;
    std::memcpy(&u, uuid128, sizeof u);
    return u.leading == value && std::memcmp(u.tail, kBaseTail, sizeof kBaseTail) == 0;
}

bool ZB_DataElement_UuidEqual(const ZB_DataElement* a, const ZB_DataElement* b) {
    if (!isUuid(a) || !isUuid(b)) return false;
    if (isShortSize(a->size) && isShortSize(b->size)) return shortValue(a) == shortValue(b);
    if (a->size == 16 && b->size == 16) return std::memcmp(a->value.bytes, b->value.bytes, 16) == 0;
    const ZB_DataElement* s = a->size == 16 ? b : a;
    const ZB_DataElement* l = a->size == 16 ? a : b;
    return ZB_DataElement_Uuid128IsShort(shortValue(s), l->value.bytes);
}

uint32_t ZB_DataElement_UuidToShort(const ZB_DataElement* e) {
    if (!isUuid(e)) return 0;
    if (isShortSize(e->size)) return shortValue(e);
    ZB_UUID128 u;
    std::memcpy(&u, e->value.bytes, sizeof u);
    return std::memcmp(u.tail, kBaseTail, sizeof kBaseTail) == 0 ? u.leading : 0;
}

const char* ZB_DataElement_UuidName(const ZB_DataElement* e) {
    if (!isUuid(e)) {
        ZB_SoftAssert();
        return "";
    }
    if (isShortSize(e->size)) return ZB_UUID16_Name(shortValue(e));
    ZB_UUID128 u;
    std::memcpy(&u, e->value.bytes, sizeof u);
    return ZB_UUID128_Name(&u);
}
