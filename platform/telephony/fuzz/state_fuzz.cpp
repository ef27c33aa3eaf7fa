/*
 * Feeds the fuzzer's bytes to parseState under a fixed bundle identifier and ignores the result,
 * since malformed input may be rejected.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/telephony/telephony.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessel::telephony::State state;
    tessel::telephony::parseState(std::string_view(reinterpret_cast<const char*>(data), size), "com.example.maps",
                                  &state);
    return 0;
}
