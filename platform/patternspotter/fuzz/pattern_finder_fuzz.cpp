// Message text as any sender may write it: every found pattern lies inside
// the text, in order and apart from the others, with a value, and a date
// is a real one; HTML of any shape reads as text without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/patternspotter/ps_pattern_finder.h"

using namespace tessel::patternspotter;

namespace {

void check(std::string_view text) {
    size_t after = 0;
    for (const auto& p : PSFindPatterns(text)) {
        if (p.length == 0 || p.location < after || p.location + p.length > text.size() || p.value.empty()) std::abort();
        if ((p.category == PSPatternDate) != p.date.has_value()) std::abort();
        // 1900-01-01 to the end of 2199.
        if (p.date && (*p.date < -2208988800LL || *p.date >= 7258118400LL)) std::abort();
        after = p.location + p.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text);
    check(PSTextFromHTML(text));
    return 0;
}
