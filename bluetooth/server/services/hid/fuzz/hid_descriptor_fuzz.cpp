// A device's HID record values from the stored SDP cache (the daemon's
// stored element form, data_elements.h), as the HIDDescriptorList and the
// HIDBootDevice attribute: caching the report descriptor, the boot check
// and the published properties. A descriptor found must be exactly the
// text of an entry (0x22, text) of the list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/hid/hid_service.h"

namespace {

ZB_DataElement uuid16(uint16_t value) { return BT_DataElement_Uuid16(value); }

bool listHolds(const ZB_DataElement& list, const kelp::RefPtr<kelp::ByteBuffer>& descriptor) {
    if (list.type != ZB_DATAELEM_SEQ && list.type != ZB_DATAELEM_ALT) return false;
    for (uint16_t i = 0; i < list.size; ++i) {
        const ZB_DataElement& e = list.value.elements[i];
        if (e.type != ZB_DATAELEM_SEQ || e.size != 2) continue;
        const ZB_DataElement& text = e.value.elements[1];
        if (text.type == ZB_DATAELEM_TEXT && text.size == kelp::ByteBuffer::length(descriptor) &&
            (text.size == 0 || std::memcmp(text.value.bytes, kelp::ByteBuffer::data(descriptor), text.size) == 0))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4000) return 0;
    std::vector<uint8_t> in(data, data + size);
    ZB_ByteStream bs{};
    ByteStream_Init(bs, in.data(), uint16_t(in.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ZB_DataElement list{};
    if (!BT_DataElement_Extract(&bs, &list)) return 0;
    // What is left, when it is one element too, is the boot attribute.
    ZB_DataElement boot{};
    const bool hasBoot = BT_DataElement_Extract(&bs, &boot);

    kelp::Device device(kelp::BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x64, 0x01});
    kelp::SdpAttributeMap attributes;
    attributes.emplace(uint16_t(0x0206), list);
    if (hasBoot) attributes.emplace(uint16_t(0x020E), boot);
    device.setSdpAttributes(uuid16(0x1124), attributes);

    const bool cached = kelp::HidService::cacheHidInfo(&device) == 0;
    kelp::RefPtr<kelp::ByteBuffer> descriptor;
    if (cached != device.getPnpId(&descriptor, nullptr, nullptr, nullptr, nullptr)) __builtin_trap();
    if (cached && !listHolds(list, descriptor)) __builtin_trap();
    (void)kelp::HIDHostProfile::isBootDevice(&device);
    auto properties = kelp::VirtualHidDevice::buildProperties(&device);
    if (cached != properties->contains("ReportDescriptor")) __builtin_trap();

    BT_DataElement_Free(&list);
    if (hasBoot) BT_DataElement_Free(&boot);
    return 0;
}
