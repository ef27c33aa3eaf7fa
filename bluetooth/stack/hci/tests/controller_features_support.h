// For tests of modules above the HCI: the feature bytes the controller
// reported at initialisation, as the HCI keeps them.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_init.h"

namespace hci_test {

// Byte `index` of feature page `page`; the test puts back what it changes.
inline uint8_t& controllerFeatureByte(int page, int index) {
    auto* info = const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo());
    return info->features[page][index];
}

} // namespace hci_test
