// The boot-argument words against arbitrary property bytes: the first byte
// picks the property's kind (even: bytes, odd: text), the rest is its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wifi/diagd/status/status_manager_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brisance::status;
    namespace prim = tessel::prim;
    if (size == 0) return 0;
    const std::vector<uint8_t> body(data + 1, data + size);
    prim::Ref<prim::Value> value;
    if (data[0] % 2 == 0) value = prim::Data::make(body);
    else value = prim::str(std::string(body.begin(), body.end()));
    auto words = WBBootArgumentWords(value);
    if (!words) return 0;
    for (const auto& w : *words)
        if (w.empty() || w.find_first_of(" \t\n\r\v\f") != std::string::npos) __builtin_trap();
    (void)WBBootArgumentsEnableDebugLog(words);
    return 0;
}
