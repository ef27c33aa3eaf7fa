/*
 * Feeds arbitrary bytes to parseApplications as text; the result is ignored, since refusing bad
 * input is a normal outcome.
 */
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/foredeck/foredeck_processes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, tessel::foredeck::ApplicationRecord> apps;
    tessel::foredeck::parseApplications(std::string_view(reinterpret_cast<const char*>(data), size), &apps);
    return 0;
}
