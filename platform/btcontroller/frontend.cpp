#include "platform/btcontroller/frontend.h"

namespace tessel::btc {

std::unique_ptr<DeviceFrontEnd> makeDeviceFrontEnd(const std::string& name) {
    if (name == "usb") return makeUsbFrontEnd();
    if (name == "pcie") return makePcieFrontEnd();
    if (name == "kpipe") return makeKpipeFrontEnd();
    return nullptr;
}

} // namespace tessel::btc
