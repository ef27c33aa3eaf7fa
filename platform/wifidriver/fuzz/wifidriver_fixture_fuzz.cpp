// Fixture files: property lists read into a radio environment, then one
// scan over it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/environment.h"

using namespace tessel::wifidriver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto env = parseEnvironment(std::span<const uint8_t>(data, size), &error);
    if (!env || env->interfaces.empty()) return 0;
    Driver driver(*env);
    Request r{};
    std::memcpy(r.interfaceName, env->interfaces[0].name.data(), env->interfaces[0].name.size());
    r.type = 10;
    std::vector<Bytes> seg{Bytes(2516, 0)};
    seg[0][52] = 3; // results at once
    r.length = 2516;
    driver.interfaceControl(kSetCommand, r, seg, 1.0);
    // Time stays at 1.0 and `advance` is not called, so this reads only what the scan request left
    // ready. The first nonzero return ends the loop, and 64 bounds it.
    for (int k = 0; k < 64; ++k) {
        Request g = r;
        g.type = 11;
        g.length = 152;
        std::vector<Bytes> s{Bytes(152, 0), Bytes(1024, 0)};
        // Bytes 0 and 4 at 138 make the little-endian length 0x0400 = 1024, the size of the second
        // segment that receives the elements.
        s[0][138] = 0;
        s[0][139] = 4;
        if (driver.interfaceControl(kGetCommand, g, s, 1.0) != 0) break;
    }
    return 0;
}
