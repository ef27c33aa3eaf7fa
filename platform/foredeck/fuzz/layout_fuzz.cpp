/*
 * Hands arbitrary bytes to parseDisplayLayout for display type 0; only a crash or sanitizer report
 * counts as failure.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foredeck/foredeck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessel::foredeck::DisplayLayout layout;
    tessel::foredeck::parseDisplayLayout(std::string_view(reinterpret_cast<const char*>(data), size), 0, &layout);
    return 0;
}
