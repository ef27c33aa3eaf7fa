// What the vendor event fuzz targets share: a stack with one connected ACL
// link (the handle the seeds name), the layer started for a chipset with the
// target's callbacks, and each input handed over as exactly the event's bytes,
// so that a read past them shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/stack/vsc/vsc.h"

namespace vsc_fuzz {

inline volatile uint32_t gSink = 0;

inline void touch(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) gSink = gSink + p[i];
}

// Runs one input through the vendor event callback of a layer started for
// `chipset` with `callbacks` (which must outlive the run) and a link of
// `lmHandle`.
inline int runEvent(int chipset, uint16_t lmHandle, const ZB_VSC_EVENT_CALLBACKS& callbacks, const uint8_t* data,
                    size_t size) {
    static const bool ready = [&] {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        if (ZB_HCI_InitConnections() != ZB_OK) return false;
        const uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
        if (acl == nullptr) return false;
        acl->lmHandle = lmHandle;
        ZB_VSC_SelectChipset(chipset, &callbacks);
        return true;
    }();
    if (!ready || size > 257) return 0;
    std::vector<uint8_t> event(data, data + size);
    ZB_VSC_VendorEventCallback(event.data(), static_cast<uint16_t>(event.size()), nullptr);
    return 0;
}

} // namespace vsc_fuzz
