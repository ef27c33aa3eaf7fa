// The provider-settings database as the look-up reads it: any bytes, a
// damaged property list, records of the wrong kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/providersettings/providersettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tessel::providersettings::ServerRecord in, out;
    for (const char* address : {"dana@example.net", "x@other.org", "no-domain@"})
        tessel::providersettings::copyAccountsForEmailAddressInDatabase(bytes, address, &in, &out);
    return 0;
}
