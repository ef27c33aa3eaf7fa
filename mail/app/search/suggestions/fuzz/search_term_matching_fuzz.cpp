// Subjects, summaries and address lines come from any message, the terms
// from what the user typed: any text, with any terms, gives ranges inside
// the text (in order, not overlapping when coalesced), an address line
// whose ranges lie inside it, and fuzzy scores from 0 to 100.
//
// Input: the terms, the text and the addresses separated by NUL bytes; the
// terms by spaces, the addresses by newlines.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mail/app/search/mf_fuzzy_string_comparison_result.h"
#include "mail/app/search/suggestions/mf_search_term_matching.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(text)};
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

void checkRanges(const std::optional<quillon::MFSearchTermRanges>& ranges, const std::string& text, bool ordered) {
    if (!ranges) return;
    fuzzCheck(!ranges->empty());
    const int64_t size = int64_t(gnd::GndUTF16FromUTF8(text).size());
    int64_t end = 0;
    for (const auto& r : *ranges) {
        fuzzCheck(r.location >= 0 && r.length > 0 && r.end() <= size);
        if (ordered) fuzzCheck(r.location >= end);
        end = r.end();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Big inputs only slow the run; the matchers' cost grows with the text.
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string_view termsText = input.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const size_t second = rest.find('\0');
    const std::string text(rest.substr(0, second));
    const std::string_view addressesText = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    const auto termStrings = split(termsText, ' ');
    const auto terms = quillon::MFSearchTermsForStrings(termStrings);
    for (uint64_t options = 0; options < 4; ++options) {
        int64_t count = -1;
        uint64_t mask = 0;
        auto ranges = quillon::MFCopyRangesOfSearchTermsInStringWithMatchCount(text, terms, options, &count, &mask);
        checkRanges(ranges, text, true);
        fuzzCheck(count >= 0 && (ranges.has_value() == (count > 0)));
        fuzzCheck(terms.size() > 64 || (mask >> terms.size()) == 0);
    }

    const auto addresses = split(addressesText, '\n');
    std::optional<quillon::MFSearchTermRanges> lineRanges;
    auto line = quillon::MFCopyAddressListStringWithSearchTermRanges(addresses, terms, 3, &lineRanges);
    fuzzCheck(line.has_value() == !addresses.empty());
    if (line) checkRanges(lineRanges, *line, false);

    (void)quillon::_mf_strictIntegerValue(text);
    auto result = quillon::mf_fuzzyCompareOptionsLocale(std::string(termsText), text, 7, nullptr);
    fuzzCheck(result->bestGlobalScore() <= 100 && result->worstGlobalScore() <= result->bestGlobalScore());
    fuzzCheck(result->averageGlobalScore() <= result->bestGlobalScore());
    fuzzCheck(result->alignment().size() == (result->allScoreCombinations() ? result->allScoreCombinations()->size() : 0));
    (void)result->alignmentLogScore();
    return 0;
}
