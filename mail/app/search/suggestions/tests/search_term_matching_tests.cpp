// Highlight ranges of typed terms in texts and address lists, the matched
// terms' mask, and the time-period suggester's two text services.
#include "mail/app/search/suggestions/mf_search_term_matching.h"

#include <gtest/gtest.h>

namespace tessel::quillon {
namespace {

using Ranges = MFSearchTermRanges;

// Turns plain words into terms first. Count and mask are optional outputs, and the mask is an
// input too: its set bits name terms to leave out. In the options, bit 2 joins matches across
// white space and bit 1 counts a match that ends its word twice.
std::optional<Ranges> rangesOf(const std::string& text, const std::vector<std::string>& terms, uint64_t options,
                               int64_t* count = nullptr, uint64_t* mask = nullptr) {
    return MFCopyRangesOfSearchTermsInStringWithMatchCount(text, MFSearchTermsForStrings(terms), options, count, mask);
}

// Ranges are {start, length}. In "New   York Times" the matches are {0, 3} and {6, 4}; joined
// across the spaces they give {0, 10}. The count stays 2, as it counts matches and not ranges.
TEST(SearchTermMatching, RangesCountsAndCoalescing) {
    struct Case {
        const char* name;
        // Positions count characters, not UTF-8 bytes: "Café" has length 4 although its é takes
        // two bytes. In the third word the combining accent is a character of its own and belongs
        // to the match, hence {10, 5}.
        const char* text;
        // The order matters. For "Newton" the terms "new" and "newt" both fit, and the one listed
        // first gives {0, 3}.
        std::vector<std::string> terms;
        uint64_t options;
        // No match is nullopt and not an empty list.
        std::optional<Ranges> ranges;
        int64_t count;
    } cases[] = {
        {"white space between matches coalesces", "New   York Times", {"new", "york"}, 2, Ranges{{0, 10}}, 2},
        {"without coalescing each match alone", "New   York Times", {"new", "york"}, 0, Ranges{{0, 3}, {6, 4}}, 2},
        {"a comma keeps them apart", "New, York", {"new", "york"}, 2, Ranges{{0, 3}, {5, 4}}, 2},
        {"a line break coalesces", "New\nYork", {"new", "york"}, 2, Ranges{{0, 8}}, 2},
        {"a word-end match counts twice", "Ann Lee", {"ann"}, 1, Ranges{{0, 3}}, 2},
        {"a match inside a word counts once", "Annabel", {"ann"}, 1, Ranges{{0, 3}}, 1},
        {"at the end of the text counts twice", "Lee Ann", {"ann"}, 1, Ranges{{4, 3}}, 2},
        {"only the start of a word", "New York", {"ork"}, 0, std::nullopt, 0},
        {"letter case and accents aside", "Café CAFE cafe\u0301", {"cafe"}, 0, Ranges{{0, 4}, {5, 4}, {10, 5}}, 3},
        {"an accented term in a plain word", "Emile", {"\u00E9mi"}, 0, Ranges{{0, 3}}, 1},
        {"each word once, the first term that fits", "Newton", {"new", "newt"}, 0, Ranges{{0, 3}}, 1},
        {"every occurrence", "ann and ann", {"an"}, 2, Ranges{{0, 2}, {4, 2}, {8, 2}}, 3},
        {"no terms", "New York", {}, 2, std::nullopt, 0},
        {"no text", "", {"new"}, 2, std::nullopt, 0},
        {"nothing matches", "New York", {"boston"}, 2, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that a count of 0 has to be written by the call, also when there is no
        // range.
        int64_t count = -1;
        EXPECT_EQ(rangesOf(c.text, c.terms, c.options, &count), c.ranges);
        EXPECT_EQ(count, c.count);
    }
    // The variant without a count: "York" starts at 4 and is 4 long.
    EXPECT_EQ(MFCopyRangesOfSearchTermsInString("New York", MFSearchTermsForStrings({"york"}), 2, nullptr),
              (Ranges{{4, 4}}));
}

// Bit i of the mask stands for term i. In "New York New" the first word sets bit 0 and "York" sets
// bit 1, so the last "New" gives no range and the mask ends as 0b11.
TEST(SearchTermMatching, TheMaskSkipsMatchedTermsAndStopsWhenAllAreSeen) {
    uint64_t mask = 0;
    EXPECT_EQ(rangesOf("New York New", {"new", "york"}, 0, nullptr, &mask), (Ranges{{0, 3}, {4, 4}}))
        << "a matched term is not looked for again";
    EXPECT_EQ(mask, 0b11u);

    int64_t count = -1;
    mask = 0b11;
    EXPECT_EQ(rangesOf("New York", {"new", "york"}, 2, &count, &mask), std::nullopt) << "every term seen already";
    EXPECT_EQ(count, 0);

    // Bit 0 is already set, so "New" is passed over and only "York" is reported; its bit is added
    // to the one that was there.
    mask = 0b01;
    EXPECT_EQ(rangesOf("New York", {"new", "york"}, 0, nullptr, &mask), (Ranges{{4, 4}}));
    EXPECT_EQ(mask, 0b11u);

    // Past the first 64 terms nothing is recorded, so the matching never
    // counts them as seen.
    std::vector<std::string> many(64, "zzz");
    // "york" gets index 64, one past the last bit. With all 64 bits set it is still found, and the
    // mask stays as it was.
    many.push_back("york");
    mask = ~uint64_t(0);
    EXPECT_EQ(rangesOf("New York", many, 0, nullptr, &mask), (Ranges{{4, 4}}));
    EXPECT_EQ(mask, ~uint64_t(0));
}

TEST(SearchTermMatching, AddressesMatchByDisplayNameElseByAddress) {
    // "lee" is bit 0 and "bob" bit 1 of the mask below.
    const auto terms = MFSearchTermsForStrings({"lee", "bob"});
    // One call of the callback. The defaulted comparison lets the whole walk be checked as a
    // single vector.
    struct Seen {
        std::string address;
        std::optional<std::string> matched;
        std::optional<Ranges> ranges;
        int64_t count;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    uint64_t mask = 0;
    MFEnumerateSearchTermRangesInAddressList(
        {"Ann Lee <ann@x.org>", "bob@x.org", "Zed <lee@x.org>", "Lee <lee@x.org>", "after stop <a@b>"}, terms, 2, &mask,
        [&](const std::string& address, const std::optional<std::string>& matched, const std::optional<Ranges>& ranges,
            int64_t count, bool& stop) {
            seen.push_back({address, matched, ranges, count});
            // True on the fourth call, after that entry has been recorded.
            stop = seen.size() == 4;
        });
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {"Ann Lee <ann@x.org>", "Ann Lee", Ranges{{4, 3}}, 1},
                        {"bob@x.org", "bob@x.org", Ranges{{0, 3}}, 1},
                        {"Zed <lee@x.org>", "lee@x.org", Ranges{{0, 3}}, 1},
                        {"Lee <lee@x.org>", "Lee", Ranges{{0, 3}}, 1},
                    }))
        << "the stop flag ends the walk; terms of earlier addresses are searched again";
    // The bits gather over the whole walk: "lee" from the first address and "bob" from the second.
    // Setting them did not keep "lee" from being found in the third and fourth.
    EXPECT_EQ(mask, 0b11u);

    // A mask that is full at the start is different from one filled on the way: here the callback
    // must not run, although "Lee" would match.
    mask = 0b11;
    bool called = false;
    MFEnumerateSearchTermRangesInAddressList({"Lee <l@x>"}, terms, 2, &mask,
                                             [&](auto&&...) { called = true; });
    EXPECT_FALSE(called) << "nothing to do once every term is seen";
}

TEST(SearchTermMatching, TheAddressLineLeadsWithTheBestMatches) {
    const auto terms = MFSearchTermsForStrings({"lee", "new"});
    std::optional<Ranges> ranges;
    auto line = MFCopyAddressListStringWithSearchTermRanges(
        {"Zed <z@x.org>", "Ann Lee <a@x.org>", "Carol Lee Newman <c@x.org>", "Bo Lee <b@x.org>"}, terms, 3, &ranges);
    ASSERT_TRUE(line);
    // "Carol Lee Newman" matches both terms and moves ahead of "Ann Lee" and "Bo Lee" with one
    // each; "Zed" has none and comes last.
    EXPECT_EQ(*line, "Carol Lee Newman, Ann Lee, Bo Lee, Zed") << "most matches first, list order among equals";
    // Positions are those in the joined line. "Lee New" is one range, {6, 7}. The first name takes
    // 16 characters and the separator 2, so "Ann Lee" starts at 18 and its match at 22.
    EXPECT_EQ(ranges, (Ranges{{6, 7}, {22, 3}, {30, 3}}));

    // Filled beforehand so that the reset to nullopt can be seen; an empty address list must not
    // leave old ranges behind.
    ranges = Ranges{{1, 1}};
    EXPECT_EQ(MFCopyAddressListStringWithSearchTermRanges({}, terms, 3, &ranges), std::nullopt);
    EXPECT_EQ(ranges, std::nullopt);

    // An empty display name falls back to the entire address text. Nothing matches here, so there
    // is a line but no ranges.
    line = MFCopyAddressListStringWithSearchTermRanges({"\"\" <q@x.org>", "plain@x.org"}, terms, 3, &ranges);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "\"\" <q@x.org>, plain@x.org") << "every address shows something";
    EXPECT_EQ(ranges, std::nullopt);
}

// White space around the number is allowed, and so is a minus sign. Anything else, such as "12a",
// "1 2" or a lone "+", makes the whole text fail instead of giving the leading digits.
TEST(SearchTermMatching, StrictIntegersAndISODates) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {" 12 ", 12}, {"12", 12}, {"-7", -7}, {"\n42\t", 42}, {"12a", kMFSearchTermNotFound},
        {"1 2", kMFSearchTermNotFound}, {"", kMFSearchTermNotFound}, {"  ", kMFSearchTermNotFound},
        {"+", kMFSearchTermNotFound}, {"twelve", kMFSearchTermNotFound},
    };
    for (const auto& c : cases) EXPECT_EQ(_mf_strictIntegerValue(c.text), c.value) << "«" << c.text << "»";

    gnd::GndDateComponents components;
    components.year = 2019;
    components.month = 3;
    EXPECT_EQ(_mf_isoDescription(components), "2019-03");
    components.day = 4;
    EXPECT_EQ(_mf_isoDescription(components), "2019-03-04");
    // The day is still 4 at this point. Without a month it is dropped as well, so the result is
    // "2019" and not a year with a day.
    components.month = gnd::kGndDateComponentUndefined;
    EXPECT_EQ(_mf_isoDescription(components), "2019") << "no month: the year alone";
    gnd::GndDateComponents noYear;
    noYear.month = 3;
    EXPECT_EQ(_mf_isoDescription(noYear), noYear.description()) << "no year: the components' own description";
}

} // namespace
} // namespace tessel::quillon
