// The regulatory table search's name matching. Input: the driver's entry
// text on the first line, a directory entry's name on the second, then
// `FileExtensions` pairs as "key=integer" lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wifi/fwloader/skeinboot_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto line = [&input]() {
        const size_t end = input.find('\n');
        std::string_view l = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return l;
    };
    const std::string_view value = line();
    const std::string_view entry = line();
    skeinboot::ExtensionPairs pairs;
    while (!input.empty()) {
        std::string_view l = line();
        const size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        pairs.emplace_back(std::string(l.substr(0, eq)), std::strtoll(std::string(l.substr(eq + 1)).c_str(), nullptr, 10));
        (void)skeinboot::extensionPairMatches(entry, pairs.back().first, pairs.back().second);
    }
    auto name = skeinboot::splitRegulatoryValue(value);
    if (!name) return 0;
    // What a name may hold: the whole text within 255 characters, an
    // extension of 3 to 10.
    if (value.size() > 255 || name->extension.size() < 3 || name->extension.size() > 10) std::abort();
    (void)skeinboot::regulatoryEntryMatches(entry, *name, pairs);
    return 0;
}
