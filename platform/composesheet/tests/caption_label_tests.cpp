// The recipients summary by count and the header date forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_caption_label.h"
#include "platform/composesheet/mf_date_formatting.h"

namespace tessel::compose {
namespace {

// Up to three names are spelled out. From four on, the first two stay and the rest are counted: 4
// names give 4 - 2 = 2 more, and 12 give 10 more.
TEST(CaptionLabel, SummaryByNumberOfRecipients) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
    } cases[] = {
        {{}, "No Recipients"},
        {{"Ann"}, "To: Ann"},
        {{"Ann", "Bob"}, "To: Ann & Bob"},
        {{"Ann", "Bob", "Cy"}, "To: Ann, Bob & Cy"},
        {{"Ann", "Bob", "Cy", "Di"}, "To: Ann, Bob & 2 more"},
        {{"Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus", "Hal", "Ida", "Jo", "Kit", "Lu"}, "To: Ann, Bob & 10 more"},
    };
    for (const auto& c : cases) EXPECT_EQ(MFCaptionLabel::summaryForNames(c.names), c.text) << c.names.size();
}

// Answers with the part before the @ and records each request. The one address it answers with an
// empty name makes the label fall back to the address itself.
struct Names final : MFCaptionLabelDataSource {
    std::vector<std::pair<std::string, bool>> asked;
    std::string captionLabelDisplayNameForEmailAddressAbbreviated(MFCaptionLabel&, const std::string& address,
                                                                  bool abbreviated) override {
        asked.emplace_back(address, abbreviated);
        if (address == "nobody@x.example") return {};
        return address.substr(0, address.find('@'));
    }
};

TEST(CaptionLabel, NamesComeAbbreviatedFromTheDataSourceToThenCcThenBcc) {
    auto label = std::make_shared<MFCaptionLabel>();
    Names names;
    label->setDataSource(&names);
    // The lists are set in reverse, so the order in the text must come from the label and not from
    // the order of the calls.
    label->setBccRecipients({"cy@x.example"});
    label->setCcRecipients({"bob@x.example"});
    label->setToRecipients({"ann@x.example"});
    label->setFromSenders({"me@x.example"});
    label->setOtherSigners({"ca@x.example"});
    EXPECT_EQ(label->text(), "To: ann, bob & cy");
    // Senders and other signers have no place in the summary, so the label must not even ask for
    // their names.
    for (const auto& [address, abbreviated] : names.asked) {
        EXPECT_TRUE(abbreviated);
        EXPECT_NE(address, "me@x.example");
        EXPECT_NE(address, "ca@x.example");
    }
    // A name the data source does not know shows the address.
    label->setToRecipients({"nobody@x.example"});
    label->setCcRecipients({});
    label->setBccRecipients({});
    EXPECT_EQ(label->text(), "To: nobody@x.example");
    // The label was given a bare pointer to a local that is destroyed before the label, so it is
    // detached first.
    label->setDataSource(nullptr);
}

// The expected texts are in UTC while the formatter follows the process's time zone. The zone is
// therefore fixed for each test and put back afterwards.
class DateFormatting : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied into a string because the setenv call below may invalidate the
        // pointer from getenv.
        if (tz) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(DateFormatting, LongAndShortForms) {
    // 2026-12-29 15:10:00 UTC, 2001-01-01 00:00, 2026-07-04 09:05 in seconds since 2001.
    constexpr double kAfternoon = 1798556400.0 - 978307200.0;
    // Subtracting the Unix time of the start of 2001 moves the value to the 2001 epoch: 1783155900
    // - 978307200 = 804848700.
    constexpr double kMorning = 1783155900.0 - 978307200.0;
    struct Case {
        std::optional<double> interval;
        bool shortStyle;
        std::string text;
    } cases[] = {
        {kAfternoon, false, "December 29, 2026 at 3:00 PM"},
        {kAfternoon, true, "12/29/26, 3:00 PM"},
        {0.0, false, "January 1, 2001 at 12:00 AM"},
        {0.0, true, "1/1/01, 12:00 AM"},
        {kMorning, false, "July 4, 2026 at 9:05 AM"},
        {kMorning + 0.9, true, "7/4/26, 9:05 AM"},
        {std::nullopt, false, ""},
        {1e300, false, ""},
        {-1e300, true, ""},
    };
    // A missing date and dates far out of range must give an empty text. A fraction of a second,
    // as in the 0.9 case, does not change the minute shown.
    for (const auto& c : cases)
        EXPECT_EQ(mf_formatDateShortStyle(c.interval, c.shortStyle), c.text) << (c.interval ? *c.interval : -1);
}

} // namespace
} // namespace tessel::compose
