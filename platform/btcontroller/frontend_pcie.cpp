#include "platform/btcontroller/frontend.h"

namespace tessel::btc {

// Not built yet.
std::unique_ptr<DeviceFrontEnd> makePcieFrontEnd() { return nullptr; }

} // namespace tessel::btc
