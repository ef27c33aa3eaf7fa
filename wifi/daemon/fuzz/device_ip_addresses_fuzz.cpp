// Address texts from the dynamic store (IPv4 addresses, router hardware
// addresses): conversion never reads past its input, an accepted IPv4 text
// is what inet_pton reads, and an accepted hardware address reads back the
// same when written out again.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_ip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto value = tessel::prim::str(text);

    uint32_t address = 1;
    __WiFiDeviceConvertStrToIPv4Addr(value.get(), &address);
    in_addr expected{};
    if (address != 0 && (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &expected) != 1 ||
                         expected.s_addr != address))
        std::abort();

    uint8_t mac[6];
    if (__WiFiDeviceParseRouterMACAddress(value.get(), mac)) {
        char again[18];
        std::snprintf(again, sizeof again, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        uint8_t back[6];
        if (!__WiFiDeviceParseRouterMACAddress(tessel::prim::str(again).get(), back)) std::abort();
        for (int i = 0; i < 6; ++i)
            if (back[i] != mac[i]) std::abort();
    } else {
        for (uint8_t b : mac)
            if (b != 0) std::abort();
    }
    return 0;
}
