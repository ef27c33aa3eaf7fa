// The boot-arguments property as the firmware leaves it: any bytes, read as
// a C string of at most the platform's length, then searched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/devicetraits/devicetraits_boot.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto args = devicetraits::bootArgsFromProperty(prim::Data::make(data, size));
    if (args) {
        if (args->size() > devicetraits::kMaxBootArgsLength) std::abort();
        if (args->find('\0') != std::string::npos) std::abort();
        (void)devicetraits::bootArgsContain(*args, "boot_gantry=1");
    }
    // The same bytes as a string property when they are one.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') == std::string_view::npos) {
        auto s = devicetraits::bootArgsFromProperty(prim::str(std::string(text)));
        if (s && *s != text) std::abort();
    }
    return 0;
}
