// PTB file names from a directory listing, matched by pattern and SKU: the
// match is one of the names, and it fits the pattern's fixed parts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright_regulatory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First line: record pattern; second: SKU (empty: none); then names.
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (data[i]) {
            cur += char(data[i]);
        }
    }
    lines.push_back(cur);
    if (lines.size() < 3) return 0;
    const std::string pattern =
        chipwright::ptb_pattern_for(lines[0].c_str(), lines[1].empty() ? nullptr : lines[1].c_str());
    const std::vector<std::string> names(lines.begin() + 2, lines.end());
    const std::string match = chipwright::find_ptb_file_in(names, pattern);
    if (!match.empty()) {
        bool listed = false;
        for (auto& n : names) listed |= n == match;
        if (!listed || match.size() < 4 || match.compare(match.size() - 4, 4, ".ptb") != 0) std::abort();
    }
    return 0;
}
