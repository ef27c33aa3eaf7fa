/*
 * Feeds arbitrary bytes to the state file decoder and ignores the answers, as only a crash or
 * sanitizer report counts.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/lockvault/lockvault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool locked = false, unlocked = false;
    tessel::lockvault::parseState(std::string_view(reinterpret_cast<const char*>(data), size), &locked, &unlocked);
    return 0;
}
