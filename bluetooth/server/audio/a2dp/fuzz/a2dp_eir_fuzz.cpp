// A device's extended inquiry response as the A2DP service reads it for
// the Audio Sink UUID (16-, 32- and 128-bit lists), and the same bytes as
// a cached device's EIR data through the service's support judgement.
#include <cstddef>
#include <cstdint>

#include "bluetooth/server/audio/a2dp/a2dp_service.h"
#include "bluetooth/server/devices/device.h"

using namespace kelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 240) return 0;
    A2DPService::eirListsUuid16(data, size, 0x110B);
    Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0A});
    if (size > 0 && device.setEirData(data, uint32_t(size))) {
        A2DPService::instance()->updateServiceSupport(&device);
        bool likely = false;
        A2DPService::instance()->checkDeviceSupport(&device, &likely, nullptr);
    }
    return 0;
}
