// For cases that bring up no controller: while it lives, the controller's
// description says it has LE, which LE GAP needs to start; the description
// it found is put back when it goes.
#pragma once

#include "bluetooth/stack/hci/hci.h"

namespace le_test {

class ControllerWithLe {
public:
    ControllerWithLe() : info_(const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo())), saved_(*info_) {
        info_->leSupported = 1;
    }
    ~ControllerWithLe() { *info_ = saved_; }
    ControllerWithLe(const ControllerWithLe&) = delete;
    ControllerWithLe& operator=(const ControllerWithLe&) = delete;

private:
    ZB_HCI_CONTROLLER_INFO* info_;
    ZB_HCI_CONTROLLER_INFO saved_;
};

} // namespace le_test
