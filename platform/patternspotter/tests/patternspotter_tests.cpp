// The pattern finder over text, and a page's detection through the
// detector controller: what is found, what is not, and the links' actions.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/patternspotter/ps_data_detectors.h"
#include "platform/patternspotter/ps_pattern_finder.h"

namespace tessel::patternspotter {
namespace {

// Checks the pattern finder and the detector controller against literal expectations. In the
// finder's table test each row's text goes through found() and describe(), so a whole result list
// is compared as one string. The other finder tests cover the date value, the time spent on large
// repetitive inputs and the reduction of HTML to text. The detector tests drive one shared
// controller, keyed by the address of a local variable: they set page text, read the results,
// resolve links against them, then forget the view so that nothing is left for a later test.
struct Expected {
    int64_t category;
    std::string text;
    // Normalised form, which can differ from the matched text: "10 Court Street\nPortland OR
    // 97201" keeps its line break in text but has ", " in its place here.
    std::string value;
};

// Turns the finder's byte ranges back into the matched words. The ranges count from the start of
// the string scanned, so substr must be taken from that same string; the copies made here outlive
// it.
std::vector<Expected> found(const std::string& text) {
    std::vector<Expected> out;
    for (const auto& p : PSFindPatterns(text)) out.push_back({p.category, text.substr(p.location, p.length), p.value});
    return out;
}

// Flattens a list so that one string comparison covers count, order, category, text and value, and
// a failure prints both lists readably. One date gives "4 [5 Jan 2027] 2027-01-05; " and an empty
// list gives an empty string.
std::string describe(const std::vector<Expected>& list) {
    std::string out;
    for (const auto& e : list) out += std::to_string(e.category) + " [" + e.text + "] " + e.value + "; ";
    return out;
}

// Rows come in pairs around a limit: "+12 345 678" holds 8 digits and is found, "+12 345 67" holds
// 7 and is not. Where only the tail of a reading is impossible, the shorter reading is expected,
// so "January 5, 2027 at 13 PM" still yields the day. An impossible day yields nothing, even with
// a good time after it. In "+33 (0)1 23 45 67 89" the bracketed zero stays in the text but is left
// out of the value, +33123456789.
TEST(PatternFinder, FindsWhatTheTableSaysAndNothingElse) {
    const struct {
        const char* text;
        // In order of appearance in the text, since the comparison is sensitive to order. An empty
        // list states that nothing may be found.
        std::vector<Expected> want;
    } cases[] = {
        // Dates and times.
        {"Dinner on January 5, 2027 at 3 PM?", {{PSPatternDate, "January 5, 2027 at 3 PM", "2027-01-05T15:00"}}},
        {"due 5 Jan 2027.", {{PSPatternDate, "5 Jan 2027", "2027-01-05"}}},
        {"starts 2027-01-05 15:00 sharp", {{PSPatternDate, "2027-01-05 15:00", "2027-01-05T15:00"}}},
        {"at 2027-01-05T09:30:15, ok", {{PSPatternDate, "2027-01-05T09:30:15", "2027-01-05T09:30:15"}}},
        {"Friday, Jan. 8th, 2027, 10:30 a.m. in room 4",
         {{PSPatternDate, "Friday, Jan. 8th, 2027, 10:30 a.m.", "2027-01-08T10:30"}}},
        {"on 12 December 2027 @ 12am", {{PSPatternDate, "12 December 2027 @ 12am", "2027-12-12T00:00"}}},
        {"Feb 29, 2028 at 11:59pm", {{PSPatternDate, "Feb 29, 2028 at 11:59pm", "2028-02-29T23:59"}}},
        {"May 5, 2027 at 3 and more", {{PSPatternDate, "May 5, 2027", "2027-05-05"}}},
        {"February 30, 2027 at 3 PM", {}},
        {"February 29, 2027", {}},
        {"2027-13-01 and 2027-02-00", {}},
        {"January 32, 2027", {}},
        {"January 5, 2027 at 13 PM", {{PSPatternDate, "January 5, 2027", "2027-01-05"}}},
        {"room 5 Jan", {}},
        {"x2027-01-05 and 12027-01-05 and 2027-01-05x", {}},
        {"a 5 mayday 2027", {}},
        // Leap days by the century rule, the short names, the years and
        // clock readings at their edges.
        {"Feb 29, 2000 and Feb 29, 2100", {{PSPatternDate, "Feb 29, 2000", "2000-02-29"}}},
        {"by Sept 9, 2027", {{PSPatternDate, "Sept 9, 2027", "2027-09-09"}}},
        {"Thurs, Jan. 7, 2027", {{PSPatternDate, "Thurs, Jan. 7, 2027", "2027-01-07"}}},
        {"on 5xy January 2027", {}},
        {"January 5, 2199 or January 5, 2200", {{PSPatternDate, "January 5, 2199", "2199-01-05"}}},
        {"January 5, 2027 at 3:60 PM", {{PSPatternDate, "January 5, 2027", "2027-01-05"}}},
        {"January 5, 2027 at 0 PM", {{PSPatternDate, "January 5, 2027", "2027-01-05"}}},
        {"at 2027-01-05T9:30 ok", {}},
        {"May 5, 2027 from 9:00", {{PSPatternDate, "May 5, 2027 from 9:00", "2027-05-05T09:00"}}},
        // Phone numbers.
        {"Call +44 20 7946 0958 today", {{PSPatternPhoneNumber, "+44 20 7946 0958", "+442079460958"}}},
        {"or +1-202-555-0143.", {{PSPatternPhoneNumber, "+1-202-555-0143", "+12025550143"}}},
        {"Paris +33 (0)1 23 45 67 89", {{PSPatternPhoneNumber, "+33 (0)1 23 45 67 89", "+33123456789"}}},
        {"desk (202) 555-0143, cell 202.555.0199",
         {{PSPatternPhoneNumber, "(202) 555-0143", "+12025550143"}, {PSPatternPhoneNumber, "202.555.0199", "+12025550199"}}},
        {"1 202 555 0143", {{PSPatternPhoneNumber, "1 202 555 0143", "+12025550143"}}},
        {"order 2025550143", {}},
        {"id 12-202-555-0143 and 202-555-01434 and 202-555-0143-9", {}},
        {"area 102-555-0143", {}},
        {"+12", {}},
        {"+1234567890123456789", {}},
        // International numbers hold 8 to 15 digits, however grouped.
        {"+12 3456 7890 12345", {{PSPatternPhoneNumber, "+12 3456 7890 12345", "+123456789012345"}}},
        {"+12 3456 7890 123456", {}},
        {"+12 345 678", {{PSPatternPhoneNumber, "+12 345 678", "+12345678"}}},
        {"+12 345 67", {}},
        {"exchange 202-155-0143", {}},
        {"dial 1(202) 555-0143", {}},
        // Addresses.
        {"Come to 221B Baker Street tonight", {{PSPatternAddress, "221B Baker Street", "221B Baker Street"}}},
        {"Office: 1600 Pennsylvania Ave. NW", {{PSPatternAddress, "1600 Pennsylvania Ave.", "1600 Pennsylvania Ave."}}},
        {"at 42 West 5th Street, Suite 200, Springfield, IL 62704-1234 now",
         {{PSPatternAddress, "42 West 5th Street, Suite 200, Springfield, IL 62704-1234",
           "42 West 5th Street, Suite 200, Springfield, IL 62704-1234"}}},
        {"10 Court Street\nPortland OR 97201", {{PSPatternAddress, "10 Court Street\nPortland OR 97201",
                                                 "10 Court Street, Portland OR 97201"}}},
        {"at 42 West 5th Street, Apt 4B now", {{PSPatternAddress, "42 West 5th Street, Apt 4B", "42 West 5th Street, Apt 4B"}}},
        {"at 42 Main Street Fl. 2 now", {{PSPatternAddress, "42 Main Street Fl. 2", "42 Main Street Fl. 2"}}},
        {"at 42 5xy Street now", {}},
        {"we have 3 cats in the way", {}},
        {"page 12 Street", {}},
        // Tracking numbers.
        {"parcel 1Z999AA10123456784 shipped", {{PSPatternTrackingNumber, "1Z999AA10123456784", "1Z999AA10123456784"}}},
        {"ref 9400111899223100000012.", {{PSPatternTrackingNumber, "9400111899223100000012", "9400111899223100000012"}}},
        {"item rb123456785gb", {{PSPatternTrackingNumber, "rb123456785gb", "RB123456785GB"}}},
        {"1Z9999999999999999 and 94001118992231000000123 and 9100111899223100000012", {}},
        // Several at once, never overlapping.
        {"Meet at 10 Downing Street on 5 May 2027 at 3 PM, call +44 20 7946 0958",
         {{PSPatternAddress, "10 Downing Street", "10 Downing Street"},
          {PSPatternDate, "5 May 2027 at 3 PM", "2027-05-05T15:00"},
          {PSPatternPhoneNumber, "+44 20 7946 0958", "+442079460958"}}},
        {"", {}},
        {"no patterns at all, 12 34 5678", {}},
    };
    for (const auto& c : cases) {
        const auto got = found(c.text);
        EXPECT_EQ(describe(got), describe(c.want)) << c.text;
    }
}

TEST(PatternFinder, ADateCarriesItsWallClockTime) {
    // This local hides the helper found() for the rest of the test, so the finder is called
    // directly.
    const auto found = PSFindPatterns("see you January 5, 2027 at 3:30 PM");
    ASSERT_EQ(found.size(), 1u);
    // Midnight of that day is 1799107200, and 15:30 adds 15 * 3600 + 30 * 60 = 55800 seconds.
    EXPECT_EQ(found[0].date, std::optional<int64_t>(1799163000)); // 2027-01-05 15:30 read in UTC
    EXPECT_TRUE(found[0].hasTime);
    const auto dayOnly = PSFindPatterns("5 Jan 2027");
    ASSERT_EQ(dayOnly.size(), 1u);
    // A date without a time stands for midnight; hasTime is what tells it from a written 12 AM.
    EXPECT_EQ(dayOnly[0].date, std::optional<int64_t>(1799107200));
    EXPECT_FALSE(dayOnly[0].hasTime);
}

TEST(PatternFinder, LongAndHostileInputTakesLinearTime) {
    // Runs that a backtracking matcher would chew on, a quarter of a megabyte
    // each: a quadratic walk would take hours.
    const auto repeated = [](const std::string& unit) {
        // Whole units are appended until the size reaches 262144 bytes, so the result can run
        // slightly over but never ends in the middle of a unit.
        std::string s;
        while (s.size() < (1 << 18)) s += unit;
        return s;
    };
    // The date unit must stay last, because the count after the loop reads inputs.back(). The run
    // of ones is 1 MiB, four times the size the others aim for.
    const std::vector<std::string> inputs = {
        std::string(1 << 20, '1'), repeated("+1 2 "),           repeated("12 Main Main Main "),
        repeated("&&&<a<!-<b"),    repeated("Jan 5, 2027 at 3 PM; "),
    };
    for (const auto& text : inputs) {
        // The clock restarts for each input, and the limit covers the finder and the HTML reader
        // together. Both get every input, whether or not it looks like markup.
        const auto start = std::chrono::steady_clock::now();
        (void)PSFindPatterns(text);
        (void)PSTextFromHTML(text);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << text.substr(0, 20);
    }
    // "Jan 5, 2027 at 3 PM; " is 21 bytes and holds one date, so 12484 units make 262164 bytes and
    // as many patterns. This shows that the speed does not come from giving up early.
    EXPECT_EQ(PSFindPatterns(inputs.back()).size(), inputs.back().size() / 21);
}

// The rows cover text that must vanish (titles, styles, scripts, comments, hidden elements) and
// text that must survive. The "<" inside the script must not be taken for a tag, and an unknown
// reference such as &bogus; stays as written. A blockquote is kept by PSTextFromHTML but dropped
// by PSOwnTextFromHTML.
TEST(PatternFinder, HTMLReadsAsItsText) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Lunch</p><p>on <b>Jan 5, 2027</b> at&nbsp;1&#32;PM</p>", "Lunch\non Jan 5, 2027 at 1 PM\n"},
        {"<head><title>T</title><style>p{}</style></head><body>A<br>B<script>x<y</script>C</body>", "A\nBC"},
        {"a &amp; b &lt;c&gt; &#x263A; &bogus; &", "a & b <c> \xE2\x98\xBA &bogus; &\n"},
        {"x<!-- 555-0143 -->y<unfinished", "xy\n"},
        {"<div hidden>555-0100</div><blockquote>Quoted 555-0143</blockquote>", "Quoted 555-0143\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(PSTextFromHTML(c.html), c.text) << c.html;
    // What the message itself writes leaves the quoted messages out.
    EXPECT_EQ(PSOwnTextFromHTML("<p>Mine</p><blockquote>Theirs</blockquote><div class=\"gmail_quote\">Old</div>"),
              "Mine\n");
}

TEST(DataDetectors, APagesTextGivesItsResultsAfterTheRegisteredOnes) {
    auto& detectors = PSDataDetectorController::sharedController();
    // Only the address matters, as the key of the view; the value is not used.
    const int view = 0;
    // Registered before the page text is set, so the test can tell these results apart from those
    // found in the page.
    detectors.setResultsForView(&view, {{PSCategoryLink, "registered", std::nullopt}});
    detectors.setPageTextForView(
        &view, "<p>Call <a href=\"tel:+12025550143\">(202) 555-0143</a> about 1Z999AA10123456784,</p>"
               "<p>left at 12 Oak Lane on 5 Jan 2027 at 9 AM.</p>",
        true);
    auto results = detectors.resultsForView(&view);
    // One registered result plus four from the page. The number in the href adds none, because
    // attributes go with their tag and only the visible number is scanned.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].text, "registered");
    EXPECT_EQ(results[1].category, PSCategoryPhoneNumber);
    EXPECT_EQ(results[1].text, "(202) 555-0143");
    EXPECT_EQ(results[1].value, "+12025550143");
    EXPECT_EQ(results[2].category, PSCategoryTrackingNumber);
    EXPECT_EQ(results[3].category, PSCategoryAddress);
    EXPECT_EQ(results[3].text, "12 Oak Lane");
    EXPECT_EQ(results[4].category, PSCategoryCalendarEvent);
    // Midnight of 5 January 2027, 1799107200, plus 9 * 3600 = 32400 seconds.
    EXPECT_EQ(results[4].startDate, std::optional<int64_t>(1799139600));

    // The next page replaces what the last one had; registered results stay.
    detectors.setPageTextForView(&view, "nothing here", false);
    EXPECT_EQ(detectors.resultsForView(&view).size(), 1u);
    // Drops the registered result too, which replacing the page text had kept.
    detectors.forgetView(&view);
    EXPECT_TRUE(detectors.resultsForView(&view).empty());
}

TEST(DataDetectors, ALinksDefaultActionNamesItsResultButIsNeverDoneHere) {
    auto& detectors = PSDataDetectorController::sharedController();
    const int view = 0;
    // The order of the three patterns matters: the number in an x-corvex-data-detectors link is a
    // zero-based index into these results, so 1 is the address and 2 the parcel.
    detectors.setPageTextForView(&view, "Ring (202) 555-0143 or visit 12 Oak Lane, parcel RB123456785GB", false);
    const auto results = detectors.resultsForView(&view);
    ASSERT_EQ(results.size(), 3u);
    const struct {
        const char* url;
        // No value means that the link resolves to no result, as with an index past the end, a
        // negative one, one too large for 64 bits or an empty number.
        std::optional<int64_t> category;
        std::optional<std::string> action;
        int64_t code;
    } cases[] = {
        {"tel:+1-202-555-0143", PSCategoryPhoneNumber, "call", PSErrorEngineNotAvailable},
        {"TEL:2025550143", PSCategoryPhoneNumber, "call", PSErrorEngineNotAvailable},
        {"vistacall:+44 20 7946 0958", PSCategoryPhoneNumber, "call", PSErrorEngineNotAvailable},
        {"x-corvex-data-detectors:1", PSCategoryAddress, "show map", PSErrorEngineNotAvailable},
        {"x-corvex-data-detectors:2", PSCategoryTrackingNumber, "track parcel", PSErrorEngineNotAvailable},
        {"x-corvex-data-detectors:3", std::nullopt, std::nullopt, PSErrorNoSuchResult},
        {"x-corvex-data-detectors:-1", std::nullopt, std::nullopt, PSErrorNoSuchResult},
        {"x-corvex-data-detectors:99999999999999999999", std::nullopt, std::nullopt, PSErrorNoSuchResult},
        {"tel:", std::nullopt, std::nullopt, PSErrorNoSuchResult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto result = PSDataDetectorController::resultForURL(c.url, results);
        // Reduces the result to an optional category, so rows with and without a result share one
        // comparison.
        EXPECT_EQ(result ? std::optional<int64_t>(result->category) : std::nullopt, c.category);
        if (result) EXPECT_EQ(PSDataDetectorController::defaultActionNameForResult(*result), c.action);
        // The controller is shared and its count carries over from earlier calls, so only the
        // difference is checked. Links that resolve to nothing are counted as well.
        const auto before = detectors.defaultActionRequestCount();
        const auto error = detectors.performDefaultActionForURLWithResultsInView(c.url, results, &view);
        // Has to stop the test here, since the next line reads through the error.
        ASSERT_TRUE(error) << "nothing here acts on a detector link: never answered as done";
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(detectors.defaultActionRequestCount(), before + 1);
    }
    // The link lacks the "+1" and the punctuation, yet gives the page's own spelling, so numbers
    // are matched in normalised form. The +44 link above is not on the page and still resolves to
    // a phone number.
    EXPECT_EQ(PSDataDetectorController::resultForURL("tel:2025550143", results)->text, "(202) 555-0143")
        << "the page's own number";
    detectors.forgetView(&view);
}

} // namespace
} // namespace tessel::patternspotter
