// The Hailnet item's reading of dns-sd browse output against arbitrary
// text: every name it gives is one non-empty field without white space.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wifi/diagd/tools/wb_status_log_items.h"

using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& name : WBHailnetInstancesFromBrowseOutput(text)) {
        if (name.empty() || name.size() > size) __builtin_trap();
        for (char c : name)
            if (std::isspace(static_cast<unsigned char>(c))) __builtin_trap();
    }
    return 0;
}
