// The status bar's views: last-update wording and its next change, the
// progress value across batches, the texts of each state, the cross-fade
// between subviews and a picture of the bar in a toolbar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mail_status_bar_views.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/list/mf_progress_toolbar.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_date_label.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

// 12:00 local time on a fixed day, in seconds since the reference date.
double localNoon() {
    // std::tm counts months from zero and years from 1900, so 5 is June and the day is 10 June
    // 2026, a Wednesday. The weekday and date wordings in the tables below depend on it: three
    // days earlier is a Sunday and eight days earlier is 2 June.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 10;
    tm.tm_hour = 12;
    // A negative value has mktime work out by itself whether summer time applies. Zero would claim
    // standard time and could move noon by an hour in zones that keep summer time in June.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) - tv::TVTimeIntervalSince1970OfReferenceDate;
}

// Builds a complete status record in which callers vary only the state, the text and the two
// counts. The bar test shows what the states pick: 1 the update view, 2 the indeterminate view, 3
// the progress view. Anything else a case needs is set over these defaults afterwards.
prim::Ref<prim::Dictionary> record(int64_t state, const std::string& text = {}, int64_t local = 0, int64_t total = 0) {
    auto r = prim::Dictionary::make();
    r->set(kMFStatusBarStateKey, prim::Number::fromInt(state));
    // An empty text is stored as Null, not as an empty string. The cast gives both branches of the
    // conditional one common reference type.
    r->set(kMFStatusBarStatusKey, text.empty() ? prim::Ref<prim::Value>(prim::Null::get()) : prim::String::make(text));
    r->set(kMFStatusBarAccountErrorsKey, prim::Null::get());
    r->set(kMFStatusBarNBQOfferKey, prim::Null::get());
    r->set(kMFStatusBarBadgeCountKey, prim::Null::get());
    r->set(kMFStatusBarUnsentCountKey, prim::Number::fromUInt(0));
    r->set(kMFStatusBarLocalCountKey, prim::Number::fromInt(local));
    r->set(kMFStatusBarTotalCountKey, prim::Number::fromInt(total));
    r->set(kMFStatusBarPerItemProgressKey, prim::Number::fromDouble(0));
    // Ninety seconds before the fixed noon lies inside the two minutes of "just now", so a record
    // left as it is reads "Updated Just Now".
    r->set(kMFStatusBarLastUpdateTimeKey, prim::Date::make(localNoon() - 90));
    r->set(kMFStatusBarShouldShowSubtitleKey, prim::Boolean::get(false));
    return r;
}

// Stands in for the bar on the far side of the delegate interface. It answers from plain fields
// and keeps the last title it was given, so a test can steer the view and read back what it
// reported.
class FakeBar : public MailStatusBarViewDelegate {
public:
    void currentStatusWithCompletion(std::function<void(prim::Ref<prim::Dictionary>)> completion) override {
        // The completion runs before this method returns, so a test can check the result of a
        // redraw straight after asking for it. A test that makes the view or bar ask for a status
        // has to fill current first.
        completion(current);
    }
    void updateBarItemTitle(const std::string& title, const std::string& secondary) override {
        // Both parts go into one string with a bar between them, so a single comparison covers the
        // title and the secondary text.
        titles = title + "|" + secondary;
    }
    bool shouldShowSubtitle() const override { return true; }
    std::string mailboxQualifier() override { return qualifier; }
    prim::Ref<prim::Dictionary> current;
    std::string qualifier;
    std::string titles;
};

// Pins the clock at noon for the update view, which makes the wording and the timer dates the same
// whenever the tests run.
class StatusBarViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        noon = localNoon();
        // The provider reads noon through the fixture on each call and is set on the class, not on
        // one view. It has to be taken away in TearDown, since it would otherwise outlive the
        // fixture it points to.
        MailStatusUpdateView::setNowProviderForTesting([this] { return noon; });
    }
    void TearDown() override { MailStatusUpdateView::setNowProviderForTesting(nullptr); }
    double noon = 0;
};

// Sets a locale for one case and gives the previous one back.
struct LocaleForCase {
    // LC_ALL overrides the other locale variables, so setting it alone decides the format. The old
    // value is copied into a string because the pointer from getenv may no longer hold after
    // setenv.
    explicit LocaleForCase(const char* locale) {
        if (const char* previous = std::getenv("LC_ALL")) kept = previous;
        ::setenv("LC_ALL", locale, 1);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT. A
    // variable that was not set before is removed again instead of being left empty.
    ~LocaleForCase() {
        if (kept) {
            ::setenv("LC_ALL", kept->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }
    // Empty when LC_ALL was not set at all, which is a different case from its being set to an
    // empty string.
    std::optional<std::string> kept;
};

// Walks the ages at which the wording changes and checks three things for each: the format chosen,
// the moment it next changes and the text. The British locale fixes the 24-hour time and the
// day-first date in the expected strings.
TEST_F(StatusBarViewsTest, TheLastUpdateWordingAndWhenItChangesNext) {
    LocaleForCase british("en_GB.UTF-8");
    const double minute = 60;
    // A positive next is counted from the update, not from now. For "5 minutes 59" the update is
    // 359 seconds before noon and the change comes 360 seconds after it, so one second past noon.
    struct Case {
        const char* name;
        double before; // seconds before now
        MailStatusUpdateFormat format;
        double next;   // seconds after the update; -1: none
        std::string text;
    } cases[] = {
        {"90 seconds", 90, kMailStatusUpdateFormatJustNow, 2 * minute, "Updated Just Now"},
        {"3 minutes", 3 * minute, kMailStatusUpdateFormatMinutesAgo, 4 * minute, "Updated 3 minutes ago"},
        {"5 minutes 59", 5 * minute + 59, kMailStatusUpdateFormatMinutesAgo, 6 * minute, "Updated 5 minutes ago"},
        {"6 minutes, same day", 6 * minute, kMailStatusUpdateFormatAtTime, -2, "Updated at 11:54"},
        {"yesterday", 20 * 3600, kMailStatusUpdateFormatYesterday, -2, "Updated Yesterday"},
        {"3 days", 3 * 86400, kMailStatusUpdateFormatWeekday, -2, "Updated Sunday"},
        {"8 days", 8 * 86400, kMailStatusUpdateFormatOnDate, -1, "Updated 02/06/2026"},
    };
    // The formats that depend on the calendar day change when the day does. Now is noon, so that
    // is twelve hours ahead, however long ago the update was.
    double midnight = noon + 12 * 3600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // next starts at -1, the same value the table uses for a wording that has no further
        // change.
        double date = noon - c.before, next = -1;
        EXPECT_EQ(MailStatusUpdateFormatWithDate(date, noon, &next), c.format);
        // -2: the coming midnight.
        double expected = c.next == -2 ? midnight : c.next < 0 ? -1 : date + c.next;
        EXPECT_DOUBLE_EQ(next, expected);
        EXPECT_EQ(MailStatusUpdateView::updatedText(c.format, date, noon), c.text);
    }
    // An arbitrary value that shows whether the function wrote to its output. Without a date the
    // format is None and the 7 has to survive.
    double untouched = 7;
    EXPECT_EQ(MailStatusUpdateFormatWithDate(std::nullopt, noon, &untouched), kMailStatusUpdateFormatNone);
    // Here the current time is the missing argument, and the caller passes null because it does
    // not want the next change.
    EXPECT_EQ(MailStatusUpdateFormatWithDate(noon, std::nullopt, nullptr), kMailStatusUpdateFormatNone);
    EXPECT_EQ(untouched, 7);
}

// A date and a time of day are written the user's way, not one way for all.
TEST_F(StatusBarViewsTest, AnOlderUpdateIsDatedInTheUsersShortForm) {
    LocaleForCase american("en_US.UTF-8");
    const double date = noon - 8 * 86400;
    EXPECT_EQ(MailStatusUpdateView::updatedText(kMailStatusUpdateFormatOnDate, date, noon), "Updated 6/2/26");
    // 360 seconds before noon is 11:54. The start of the text and the "AM" are checked apart,
    // which leaves open what kind of space the locale puts between them.
    const std::string atTime = MailStatusUpdateView::updatedText(kMailStatusUpdateFormatAtTime, noon - 360, noon);
    EXPECT_EQ(atTime.rfind("Updated at 11:54", 0), 0u) << atTime;
    EXPECT_NE(atTime.find("AM"), std::string::npos) << atTime;
}

// The view remembers what it last showed, so the calls on the first view build on each other and
// their order matters.
TEST_F(StatusBarViewsTest, TheProgressValueContinuesAcrossBatchesAndStaysInRange) {
    auto view = std::make_shared<MailStatusProgressBarView>();
    EXPECT_FLOAT_EQ(view->getProgressFromCurrentStatus(*record(3, "", 4, 10)), 0.4f);
    // A new batch of 20: what was shown is kept and the rest spans the new items.
    EXPECT_FLOAT_EQ(view->getProgressFromCurrentStatus(*record(3, "", 5, 20)), 0.4f + 0.6f * 1 / 16);
    // More items done than the total, 40 of 20, is held at 1 instead of running past the end.
    EXPECT_FLOAT_EQ(view->getProgressFromCurrentStatus(*record(3, "", 40, 20)), 1.0f);

    auto fresh = std::make_shared<MailStatusProgressBarView>();
    // With nothing done yet the value is 0.05, not 0, so the bar shows a small start. This needs a
    // new view, because the first one already stands at 1.
    EXPECT_FLOAT_EQ(fresh->getProgressFromCurrentStatus(*record(3, "", 0, 10)), 0.05f);
    // Taken out of the bar, it starts over.
    auto bar = std::make_shared<tv::TVView>();
    // The view needs a superview first, or removing it would be no real removal. Afterwards 4 of
    // 10 gives 0.4 again, although the view had reached 1 before.
    bar->addSubview(view);
    view->removeFromSuperview();
    EXPECT_FLOAT_EQ(view->getProgressFromCurrentStatus(*record(3, "", 4, 10)), 0.4f);
}

// The count shown is the local count but at least one: 0 of 5 reads "1 of 5", while 1233 stays
// 1,233 and is not raised. A total of zero or a negative count leaves the placeholders without
// values, and then the whole text is dropped. A text with no placeholders appears whatever the
// counts are.
TEST_F(StatusBarViewsTest, TheProgressTextCountsFromOneAndDropsUnfilledPlaceholders) {
    struct Case {
        std::string text;
        int64_t local, total;
        std::string shown;
    } cases[] = {
        {"Downloading %@ of %@", 0, 5, "Downloading 1 of 5"},
        {"Downloading %@ of %@", 1233, 1234, "Downloading 1,233 of 1,234"},
        {"Downloading %@ of %@", 0, 0, ""},
        {"Sending…", 0, 0, "Sending…"},
        {"Downloading %@ of %@", -1, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.local) + "/" + std::to_string(c.total));
        // A new view for each row keeps the progress and text of one case out of the next.
        auto view = std::make_shared<MailStatusProgressBarView>();
        view->updateWithStatus(*record(3, c.text, c.local, c.total));
        EXPECT_EQ(view->primaryLabelText(), c.shown);
        EXPECT_EQ(view->secondaryLabelText(), "");
    }
}

// The secondary line has room for one notice. An unsent count takes it when alone, but with an
// account error the error goes there and the count joins the updated text after a dot.
TEST_F(StatusBarViewsTest, TheUpdateViewJoinsTheUpdatedTextCountsAndNotices) {
    auto fake = std::make_shared<FakeBar>();
    // The placeholder receives the badge count, so a badge of 12 becomes "12 Unread".
    fake->qualifier = "%lu Unread";
    struct Case {
        const char* name;
        uint64_t unsent;
        std::optional<int64_t> badge;
        std::string error;
        std::string primary, secondary;
        // Set only for the unread count. Unsent messages and account errors keep the label's other
        // colour.
        bool grey;
    } cases[] = {
        {"nothing more", 0, std::nullopt, "", "Updated Just Now", "", false},
        {"unsent", 2, std::nullopt, "", "Updated Just Now", "2 Unsent Messages", false},
        {"unsent and an account error", 1, std::nullopt, "Account Error: Work. Details…",
         "Updated Just Now · 1 Unsent Message", "Account Error: Work. Details…", false},
        {"unread badge", 0, 12, "", "Updated Just Now", "12 Unread", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<MailStatusUpdateView>(tv::TVRect{{0, 0}, {230, 23}});
        // The delegate has to be in place before the update, because the view takes the qualifier
        // from it and reports its title to it.
        view->setDelegate(fake);
        auto r = record(1);
        r->set(kMFStatusBarUnsentCountKey, prim::Number::fromUInt(c.unsent));
        if (c.badge) r->set(kMFStatusBarBadgeCountKey, prim::Number::fromInt(*c.badge));
        r->set(kMFStatusBarShouldShowSubtitleKey, prim::Boolean::get(true));
        if (!c.error.empty()) r->set(kMFStatusBarAccountErrorsKey, prim::String::make(c.error));
        view->updateWithStatus(*r);
        EXPECT_EQ(view->primaryLabelText(), c.primary);
        EXPECT_EQ(view->secondaryLabelText(), c.secondary);
        EXPECT_EQ(view->secondaryLabel()->textColor() == tv::TVColor::grayColor(), c.grey);
        EXPECT_EQ(fake->titles, c.primary + "|" + c.secondary);
        // The next change of "just now" is two minutes after the update.
        ASSERT_TRUE(view->updateTimerFireDate());
        // The update was at noon minus 90 seconds, so the timer is due at noon plus 30.
        EXPECT_DOUBLE_EQ(*view->updateTimerFireDate(), noon - 90 + 120);
    }
}

// When "just now" runs out the view asks the bar again, shows the new
// wording and has the launch snapshot taken again with it.
TEST_F(StatusBarViewsTest, TheTimerRefreshesTheWordingAndTheLaunchSnapshot) {
    auto app = MailAppController::create();
    app->setDelegate(app);
    auto fake = std::make_shared<FakeBar>();
    auto view = std::make_shared<MailStatusUpdateView>(tv::TVRect{{0, 0}, {230, 23}});
    view->setDelegate(fake);
    auto first = record(1);
    // Two minutes after the update fall a twentieth of a second from now.
    first->set(kMFStatusBarLastUpdateTimeKey, prim::Date::make(noon - 119.95));
    view->updateWithStatus(*first);
    EXPECT_EQ(view->primaryLabelText(), "Updated Just Now");
    // Set after the first update and before the run loop turns, so the record is ready when the
    // timer makes the view ask for it.
    fake->current = record(1);
    // The test clock stays at noon, so the new wording comes from this older update time and not
    // from time passing.
    fake->current->set(kMFStatusBarLastUpdateTimeKey, prim::Date::make(noon - 3 * 60));
    // Waits for the snapshot request, which ends the chain of timer, query and new text. The ten
    // seconds are only an upper limit; the timer itself is due after about 0.05 seconds.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return app->lastDefaultImageUpdateReason == "updated text changed"; }, std::chrono::seconds(10)));
    EXPECT_EQ(view->primaryLabelText(), "Updated 3 minutes ago");
    // Clears the shared application so that later tests in the same process do not meet this one.
    tv::TVApplication::setSharedApplication(nullptr);
}

// Takes one bar through its states in sequence, each step starting from the view the last one
// left. The toolbar's own progress view is checked along with the bar, since the bar sets its
// alpha and value.
TEST_F(StatusBarViewsTest, TheBarCrossFadesBetweenStatesAndDrivesTheToolbarsProgress) {
    auto fake = std::make_shared<FakeBar>();
    auto toolbar = std::make_shared<MFProgressToolbar>();
    toolbar->setFrame({{0, 0}, {390, 44}});
    auto bar = std::make_shared<MailStatusBarView>();
    bar->setFrame({{80, 10}, {230, 23}});
    bar->setDelegate(fake);
    bar->setToolbarView(toolbar);
    toolbar->addSubview(bar);

    bar->setNeedsDisplayWithStatus(record(3, "Downloading %@ of %@", 4, 10));
    // The first record fills an empty bar, so there is nothing to fade from and the one subview is
    // there at once.
    ASSERT_EQ(bar->subviews().size(), 1u);
    EXPECT_EQ(bar->shownView(), bar->progressStatusView());
    EXPECT_EQ(bar->statusText(), "Downloading 4 of 10");
    EXPECT_EQ(toolbar->progressView()->alpha(), 1);
    EXPECT_FLOAT_EQ(toolbar->progressView()->progress(), 0.4f);

    // A second counted record only changes the texts and the value.
    bar->setNeedsDisplayWithStatus(record(3, "Downloading %@ of %@", 6, 10));
    ASSERT_EQ(bar->subviews().size(), 1u);
    EXPECT_EQ(bar->statusText(), "Downloading 6 of 10");
    EXPECT_FLOAT_EQ(toolbar->progressView()->progress(), 0.6f);

    // Idle: the update view fades in, the progress view goes, the bar is hidden and zeroed.
    bar->setNeedsDisplayWithStatus(record(1));
    // The progress view leaves once the cross-fade has run.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return bar->subviews().size() == 1u; }, std::chrono::seconds(10)));
    EXPECT_EQ(bar->shownView(), bar->updateView());
    EXPECT_FALSE(bar->progressStatusView()->superview());
    EXPECT_EQ(toolbar->progressView()->alpha(), 0);
    EXPECT_FLOAT_EQ(toolbar->progressView()->progress(), 0);
    EXPECT_EQ(bar->statusText(), "Updated Just Now");

    bar->setNeedsDisplayWithStatus(record(2, "Checking for Mail…"));
    EXPECT_EQ(bar->shownView(), bar->indeterminateView());
    EXPECT_EQ(bar->statusText(), "Checking for Mail…");
    // An unknown state changes nothing.
    bar->setNeedsDisplayWithStatus(record(7));
    EXPECT_EQ(bar->shownView(), bar->indeterminateView());

    // The bar asks its delegate for the record when told to redraw.
    fake->current = record(1);
    // The fake answers within this call, so the shown view can be checked without turning the run
    // loop.
    bar->setNeedsDisplay();
    EXPECT_EQ(bar->shownView(), bar->updateView());
}

// The toolbar holds the bar as one of its views; the bar must not hold the
// toolbar in return, or neither ever goes.
TEST_F(StatusBarViewsTest, TheBarDoesNotKeepItsToolbar) {
    auto toolbar = std::make_shared<MFProgressToolbar>();
    auto bar = std::make_shared<MailStatusBarView>();
    bar->setToolbarView(toolbar);
    toolbar->addSubview(bar);
    // Showing progress first makes the bar use its toolbar before the release, so a reference kept
    // by that path would be noticed too.
    bar->setNeedsDisplayWithStatus(record(3, "Downloading %@ of %@", 4, 10));
    EXPECT_EQ(bar->toolbarView(), toolbar);
    std::weak_ptr<MFProgressToolbar> weakToolbar = toolbar;
    std::weak_ptr<MailStatusBarView> weakBar = bar;
    // The toolbar still holds the bar as a subview after this line. Dropping the toolbar next has
    // to free both.
    bar.reset();
    toolbar.reset();
    EXPECT_TRUE(weakToolbar.expired());
    EXPECT_TRUE(weakBar.expired());
}

TEST_F(StatusBarViewsTest, APictureOfTheBarInItsToolbar) {
    auto fake = std::make_shared<FakeBar>();
    auto toolbar = std::make_shared<MFProgressToolbar>();
    toolbar->setFrame({{0, 0}, {390, 44}});
    toolbar->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.97, 1));
    auto bar = std::make_shared<MailStatusBarView>();
    bar->setFrame({{80, 10}, {230, 23}});
    bar->setDelegate(fake);
    bar->setToolbarView(toolbar);
    toolbar->addSubview(bar);
    auto r = record(1);
    // The unsent count gives the update view a second line, without which the block of two lines
    // could not be measured.
    r->set(kMFStatusBarUnsentCountKey, prim::Number::fromUInt(2));
    bar->setNeedsDisplayWithStatus(r);
    // Layout runs from the outside in, so each view has its final size before its children are
    // placed. The label frames below are read only after all three calls.
    toolbar->layoutIfNeeded();
    bar->layoutIfNeeded();
    bar->updateView()->layoutIfNeeded();
    // The two lines are one block centred in the bar, lifted half a point,
    // each line centred across it.
    auto primary = bar->updateView()->primaryLabel()->frame();
    auto secondary = bar->updateView()->secondaryLabel()->frame();
    EXPECT_DOUBLE_EQ(primary.origin.y + primary.size.height, secondary.origin.y);
    // Half way between the top of the first line and the bottom of the second. The target is 23 /
    // 2 - 0.5 = 11, with half a point allowed for rounding; across, the centre is half of 230.
    double middle = (primary.origin.y + secondary.origin.y + secondary.size.height) / 2;
    EXPECT_NEAR(middle, 23.0 / 2 - 0.5, 0.5);
    EXPECT_NEAR(primary.origin.x + primary.size.width / 2, 115, 0.5);
    EXPECT_NEAR(secondary.origin.x + secondary.size.width / 2, 115, 0.5);
    // Writes the picture to a relative path. Only the writing is checked; the image is not
    // compared with anything.
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*toolbar, "mail_status_bar.png"));
}

} // namespace
} // namespace tessel::quillon
