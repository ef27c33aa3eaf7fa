// Property-list reader over arbitrary bytes. Anything that reads must also
// write in both formats and read back equal.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/primlib/plist.h"

using namespace tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = readPlist(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    (void)(*v)->description();
    for (auto format : {PlistFormat::XML, PlistFormat::Binary}) {
        auto bytes = writePlist(**v, format);
        if (!bytes) {
            std::fprintf(stderr, "read but not written: %s\n", bytes.error()->description().c_str());
            std::abort();
        }
        auto again = readPlist(std::span<const uint8_t>(*bytes));
        if (!again || !(*again)->isEqual(**v)) {
            std::fprintf(stderr, "round trip changed the value: %s\n",
                         again ? (*again)->description().c_str() : again.error()->description().c_str());
            std::abort();
        }
    }
    return 0;
}
