// The shared layout values of the message list's rows: fonts by text size
// and preview lines, summary line counts per variant, row heights from the
// DejaVu metrics with their 44-point floor, and when an invalidation posts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using tv::TVContentSizeCategory;
using tv::TVFont;
using Values = MailboxContentViewCellLayoutValues;

class CellLayoutValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(3);
        setPreviewLines(2);
    }
    void TearDown() override {
        Values::setPreviewLinesProvider(nullptr);
        TVFont::setPreferredContentSizeCategory(TVContentSizeCategory::Large);
        Values::invalidateSharedInstances();
    }
    void setPreviewLines(int64_t lines) {
        Values::setPreviewLinesProvider([lines] { return lines; });
        Values::invalidateSharedInstances();
    }
    void setCategory(TVContentSizeCategory category) {
        TVFont::setPreferredContentSizeCategory(category);
        Values::invalidateSharedInstances();
    }
};

TEST_F(CellLayoutValuesTest, TheSubjectStepsDownOnlyWithoutSummaryAtASmallSize) {
    struct Case {
        int64_t lines;
        TVContentSizeCategory category;
        double subjectSize; // Subheadline1 is 15 at Large, Subheadline2 14
    } cases[] = {
        {0, TVContentSizeCategory::Small, 12},
        {0, TVContentSizeCategory::ExtraSmall, 11},
        {0, TVContentSizeCategory::Medium, 14},
        {0, TVContentSizeCategory::Large, 15},
        {1, TVContentSizeCategory::Small, 13},
        {2, TVContentSizeCategory::ExtraSmall, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lines " << c.lines << " category " << static_cast<int>(c.category));
        setPreviewLines(c.lines);
        setCategory(c.category);
        EXPECT_EQ(Values::sharedDefaultInstance().subjectFont().pointSize, c.subjectSize);
    }
}

TEST_F(CellLayoutValuesTest, SummaryLinesPerVariant) {
    struct Case {
        int64_t preview;
        int64_t defaultLines, defaultCompact, expandedLines, expandedCompact, topHits;
    } cases[] = {
        {0, 0, 0, 1, 1, 1},
        {1, 1, 0, 1, 1, 1},
        {2, 2, 0, 1, 1, 1},
        {5, 5, 0, 4, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview);
        setPreviewLines(c.preview);
        EXPECT_EQ(Values::sharedDefaultInstance().linesOfSummaryForCompact(false), c.defaultLines);
        EXPECT_EQ(Values::sharedDefaultInstance().linesOfSummaryForCompact(true), c.defaultCompact);
        EXPECT_EQ(Values::sharedExpandedInstance().linesOfSummaryForCompact(false), c.expandedLines);
        EXPECT_EQ(Values::sharedExpandedInstance().linesOfSummaryForCompact(true), c.expandedCompact);
        EXPECT_EQ(Values::sharedTopHitsInstance().linesOfSummaryForCompact(false), c.topHits);
        EXPECT_EQ(Values::sharedTopHitsInstance().linesOfSummaryForCompact(true), c.topHits);
    }
}

TEST_F(CellLayoutValuesTest, RowHeightsComeFromTheFontMetrics) {
    auto& values = Values::sharedDefaultInstance();
    TVFont summary = values.summaryFont();
    TVFont address = values.addressFont();
    EXPECT_EQ(summary.pointSize, 15);
    EXPECT_TRUE(address.bold);
    EXPECT_TRUE(address.tightLeading);

    auto round3 = [](double v) { return std::round(v * 3) / 3; };
    auto ceil3 = [](double v) { return std::ceil(v * 3) / 3; };
    double leading = round3(summary._bodyLeading());
    double cap = ceil3(address.capHeight() * 24 / 22);
    double padding = round3(summary._bodyLeading() * 3 / 5);
    EXPECT_DOUBLE_EQ(values.leading(), leading);
    EXPECT_DOUBLE_EQ(values.addressCapHeight(), cap);
    EXPECT_DOUBLE_EQ(values.topPadding(), padding);
    EXPECT_DOUBLE_EQ(values.bottomPadding(), padding);
    EXPECT_DOUBLE_EQ(values.addressAndSubjectHeight(), cap + leading);

    // Two summary lines: the first at the leading, the second a body line more.
    double two = std::ceil(round3(padding + cap + leading + leading + summary._bodyLeading() + padding));
    EXPECT_DOUBLE_EQ(values.defaultRowHeight(), two);
    double none = round3(padding + cap + leading + padding);
    EXPECT_DOUBLE_EQ(values.compactRowHeight(), none < 44 ? 44 : std::ceil(none));
    EXPECT_GT(values.defaultRowHeight(), values.compactRowHeight());

    auto& expanded = Values::sharedExpandedInstance();
    double a = expanded.addressFont()._bodyLeading();
    double s = expanded.summaryFont()._bodyLeading();
    EXPECT_DOUBLE_EQ(expanded.defaultRowHeight(), round3(a * 7 / 11 + a + s * 1 - 0.5));
    EXPECT_FALSE(expanded.isSubjectVisible());
    EXPECT_DOUBLE_EQ(expanded.addressAndSubjectHeight(), expanded.addressCapHeight());
}

TEST_F(CellLayoutValuesTest, ATinyRowIsNeverLowerThanTheMinimum) {
    setCategory(TVContentSizeCategory::ExtraSmall);
    setPreviewLines(0);
    EXPECT_EQ(Values::sharedDefaultInstance().heightWithNumberOfSummaryLines(0), 44);
    // Large text puts the date on a line of its own and grows the row.
    setCategory(TVContentSizeCategory::AccessibilityLarge);
    EXPECT_GT(Values::sharedDefaultInstance().heightWithNumberOfSummaryLines(0), 44);
}

TEST_F(CellLayoutValuesTest, MarginsInvalidateOnlyWhenTheyReallyChange) {
    auto& values = Values::sharedDefaultInstance();
    std::vector<const void*> posted;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailboxContentViewCellLayoutValuesDidChange, nullptr, nullptr,
        [&](const gnd::GndNotification& n) { posted.push_back(n.object); });

    double padding = values.topPadding();
    values.layoutMarginsDidChange({1e-8, 0, 1e-8, 0});
    EXPECT_TRUE(posted.empty());
    values.layoutMarginsDidChange({4, 0, 4, 0});
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], &values);
    EXPECT_EQ(values.topMargin(), 4);
    EXPECT_DOUBLE_EQ(values.topPadding(), padding + 4);
    values.layoutMarginsDidChange({4, 0, 4, 0});
    EXPECT_EQ(posted.size(), 1u);

    // All three, each with its own object, expanded first.
    posted.clear();
    Values::invalidateSharedInstances();
    std::vector<const void*> order = {&Values::sharedExpandedInstance(), &Values::sharedDefaultInstance(),
                                      &Values::sharedTopHitsInstance()};
    EXPECT_EQ(posted, order);
    EXPECT_EQ(values.topMargin(), 0);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CellLayoutValuesTest, BackgroundColoursByStateAndDisclosure) {
    auto& values = Values::sharedDefaultInstance();
    EXPECT_EQ(values.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateMultiSelected, false),
              tv::TVColor::whiteColor());
    EXPECT_EQ(values.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateNormal, true),
              values.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateMultiSelected, true));
    EXPECT_NE(values.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateSelected, false),
              values.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateSelected, true));
    auto& expanded = Values::sharedExpandedInstance();
    EXPECT_EQ(expanded.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateNormal, false),
              expanded.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateMultiSelected, true));
}

} // namespace
} // namespace tessel::quillon
