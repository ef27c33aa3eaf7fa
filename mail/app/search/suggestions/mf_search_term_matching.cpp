/*
 * Parses a string strictly as one decimal integer, and writes date components in ISO form only as
 * precisely as they are defined.
 */
#include "mail/app/search/suggestions/mf_search_term_matching.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/gnd_range.h"
#include "platform/foundation/gnd_string_folding.h"

namespace tessel::quillon {

int64_t _mf_strictIntegerValue(const std::string& string) {
    const std::u16string text = gnd::GndUTF16FromUTF8(string);
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size()) {
            const char32_t c = gnd::GndCharacterAtIndex(text, i);
            if (!gnd::GndCharacterIsWhitespaceOrNewline(c)) break;
            // The index counts UTF-16 units, and a character above 0xFFFF takes two.
            i += c > 0xFFFF ? 2 : 1;
        }
    };
    skipSpace();
    const size_t start = i;
    // One sign at most: "+-5" stops at the minus with no digits read and is rejected.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    const size_t digitsStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
    if (i == digitsStart) return kMFSearchTermNotFound;
    const std::string digits = gnd::GndUTF8FromUTF16(std::u16string_view(text).substr(start, i - start));
    skipSpace();
    // Anything after the trailing space fails: " -12 " gives -12, but "12 3" is not found.
    if (i != text.size()) return kMFSearchTermNotFound;
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    // An integer too large to hold reads as the nearest one that fits.
    return int64_t(value);
}

std::string _mf_isoDescription(const gnd::GndDateComponents& components) {
    char buffer[64];
    if (components.year == gnd::kGndDateComponentUndefined) return components.description();
    // Precision stops at the first undefined part, so a day without a month is dropped.
    if (components.month == gnd::kGndDateComponentUndefined) {
        std::snprintf(buffer, sizeof buffer, "%04lld", (long long)components.year);
    } else if (components.day == gnd::kGndDateComponentUndefined) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02lld", (long long)components.year, (long long)components.month);
    } else {
        // Padding turns year 800, month 3, day 4 into "0800-03-04".
        std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", (long long)components.year,
                      (long long)components.month, (long long)components.day);
    }
    return buffer;
}

} // namespace tessel::quillon
