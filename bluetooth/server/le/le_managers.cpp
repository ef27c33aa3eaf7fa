// LE addresses and their text.
#include "bluetooth/server/le/le_managers.h"

#include "bluetooth/server/le/le_device.h"

namespace kelp {

bool LeAddressFromString(const std::string& text, LeAddress* address) {
    uint64_t packed = 0;
    if (!ParseLeAddressText(text, &packed)) return false;
    LeAddress out;
    for (size_t i = 0; i < 6; ++i) out.bytes[i] = uint8_t(packed >> (8 * (5 - i)));
    out.type = LeAddressType(packed);
    if (address) *address = out;
    return true;
}

} // namespace kelp
