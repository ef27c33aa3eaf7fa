#include "bluetooth/server/services/pan/pan_network_service.h"

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {
namespace {
constexpr uint16_t kProtocolDescriptorList = 0x0004;
} // namespace

PanNetworkService::PanNetworkService(std::string name, uint32_t mask, uint16_t serviceClass)
    : Service(std::move(name), int32_t(mask)), serviceClass_(serviceClass) {}

void PanNetworkService::updateServiceSupport(Device* device) {
    if (device == nullptr || !device->hasSdpRecords()) return;
    const ZB_DataElement record = BT_DataElement_Uuid16(serviceClass_);
    const uint32_t state = device->hasSdpAttribute(record, kProtocolDescriptorList) ? kServiceSupportSupported
                                                                                    : kServiceSupportUnsupported;
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(getServiceMask()), state, now);
}

} // namespace kelp
