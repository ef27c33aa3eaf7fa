// The conversation's cells and their stores: expansion and size records,
// display names, status icons from flag words, and the collapsed row as
// it is laid out and drawn.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/keep_screen.h"

#include "mail/app/conversation/tests/conversation_test_support.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/conversation/mf_caching_contact_store.h"
#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "mail/app/conversation/mf_conversation_view_cell_expansion_tracker.h"
#include "mail/app/conversation/mf_conversation_view_cell_size_tracker.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The states of summary matter to the row: a text is shown, an empty string means that the message
// has none, and no value means that it is not known yet and has to be asked for. The sent date,
// 09:00 UTC on 1 June 2026, is the one the fixture's clock is set from.
mail::MFMailMessageRef message(const std::string& from, uint64_t flags, const std::optional<std::string>& summary) {
    std::string m = "From: " + from + "\r\nTo: me@example.com\r\nSubject: Plans\r\n"
                    "Date: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <plans@x>\r\n"
                    "Content-Type: text/plain\r\n\r\nSee you.\r\n";
    auto msg = mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
    msg->setMessageFlags(flags);
    msg->setSummary(summary);
    return msg;
}

// The second call gets true for either value of on, so that true is not the setting itself. It
// comes after the write, and the tests expect the new value to hold as soon as this returns.
void setCollapseRead(bool on) {
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(on, CollapseReadConversationMessagesKey);
    MFCollapseReadConversationMessages(true);
}

// Each test gets an empty address book, a caching store on top of it and the phone's metrics.
// Several settings touched here belong to the process, so TearDown puts them back for the tests
// that follow.
class ConversationCellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // Two pixels to a point, so positions can fall on half points; the tolerances of 0.5 and
        // 0.6 below leave room for that.
        tv::TVScreen::mainScreen().setScale(2);
        book = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        // The address book outlasts a test, so people saved by an earlier one are removed; a
        // leftover Ann would give a name where a test expects the bare address. The loop runs over
        // a copied list, so records can be removed on the way.
        for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(book))
            ASSERT_TRUE(cardfile::CrdCardfileRemoveRecord(book, person));
        ASSERT_TRUE(cardfile::CrdCardfileSave(book));
        store = std::make_shared<MFCachingContactStore>(std::make_shared<contacts::CNContactStore>(book));
        metrics = testing_support::phoneMetrics();
        // Now is one hour after the sent date of message(). That date is 1780304400 in seconds
        // since 1970; less 978307200, the seconds from 1970 to 2001, it is 801997200, and 3600
        // more gives 802000800. The fixed clock keeps the date labels independent of the day the
        // tests run.
        tv::TVDateLabel::setNowProviderForTesting([] { return 1780304400.0 - 978307200 + 3600; });
    }
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        tv::TVDateLabel::setNowProviderForTesting(nullptr);
        setCollapseRead(true);
    }
    // Saves at once, because the save is what reports the change to observers. Some tests run this
    // on a second thread for that reason.
    void addPerson(const std::string& first, const std::string& last, const std::string& email) {
        auto p = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonFirstNameProperty, {first});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonLastNameProperty, {last});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonEmailProperty, {email});
        cardfile::CrdCardfileAddRecord(book, p);
        ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    }
    // The row gets its store and metrics before its message, so that both are there when the
    // message fills the labels. The height is the default one for those metrics, and the final
    // layout makes the frames ready to be read.
    std::shared_ptr<MFCollapsedMessageCell> cell(const mail::MFMailMessageRef& m, double width = 375) {
        auto c = std::make_shared<MFCollapsedMessageCell>();
        c->setFrame({0, 0, width, MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics)});
        c->setLayoutMargins({0, 16, 0, 16});
        c->setContactStore(store);
        c->setDisplayMetrics(metrics);
        c->setMessageLoadingContext(std::make_shared<compose::MFMessageLoadingContext>(m));
        c->layoutIfNeeded();
        return c;
    }
    cardfile::CrdCardfileRef book;
    MFCachingContactStoreRef store;
    MFMessageDisplayMetricsRef metrics;
};

// ---- Expansion and size records ----

struct RecordingExpansionDelegate : MFConversationViewCellExpansionTrackerDelegate {
    std::vector<bool> told;
    void expansionTrackerDidChangeCollapsingAllowed(MFConversationViewCellExpansionTracker&, bool allowed) override {
        told.push_back(allowed);
    }
};

TEST_F(ConversationCellsTest, ExpansionStatusFollowsTheRecordWhileCollapsingIsAllowed) {
    // An empty optional means that nothing was recorded. With collapsing allowed the record
    // decides, and no record is undecided; with collapsing off the cell is expanded even when it
    // was recorded as collapsed.
    struct Case {
        bool collapsing;
        std::optional<bool> recorded;
        int64_t status;
    } cases[] = {
        {true, std::nullopt, MFConversationViewCellExpansionStatusUndecided},
        {true, true, MFConversationViewCellExpansionStatusExpanded},
        {true, false, MFConversationViewCellExpansionStatusCollapsed},
        {false, std::nullopt, MFConversationViewCellExpansionStatusExpanded},
        {false, false, MFConversationViewCellExpansionStatusExpanded},
    };
    for (const auto& c : cases) {
        setCollapseRead(c.collapsing);
        MFConversationViewCellExpansionTracker tracker(nullptr);
        if (c.recorded) tracker.setMessageWithIDExpanded("17", *c.recorded);
        EXPECT_EQ(tracker.expansionStatusForCellWithMessageID("17"), c.status)
            << "collapsing " << c.collapsing << " recorded " << (c.recorded ? int(*c.recorded) : -1);
        tracker.resetRecord();
        EXPECT_EQ(tracker.expansionStatusForCellWithMessageID("17"),
                  c.collapsing ? MFConversationViewCellExpansionStatusUndecided : MFConversationViewCellExpansionStatusExpanded);
    }
}

TEST_F(ConversationCellsTest, ChangingTheCollapseSettingTellsTheDelegateAtOnce) {
    RecordingExpansionDelegate delegate;
    MFConversationViewCellExpansionTracker tracker(&delegate);
    // TearDown leaves the setting on, so the first round turns it off and the second on again. The
    // delegate is told by way of the notification and before the post returns, as nothing is
    // waited for.
    for (bool on : {false, true}) {
        setCollapseRead(on);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            MailApplicationDidChangeConversationViewCollapseReadMessagesNotification);
    }
    EXPECT_EQ(delegate.told, (std::vector<bool>{false, true}));
}

// Fixed answers to the tracker's questions, so that the expected sizes can be worked out by hand:
// cells of 375 by 120 by default, and a frame 667 high whose content starts 64 points down.
struct FixedSizeDelegate : MFConversationViewCellSizeTrackerDelegate {
    bool single = false;
    tv::TVSize defaultCellSizeForTracker(MFConversationViewCellSizeTracker&) override { return {375, 120}; }
    bool isDisplayingSingleMessageForTracker(MFConversationViewCellSizeTracker&) override { return single; }
    tv::TVPoint initialScrollOffsetForTracker(MFConversationViewCellSizeTracker&) override { return {0, -64}; }
    double collectionViewFrameHeightForTracker(MFConversationViewCellSizeTracker&) override { return 667; }
};

TEST_F(ConversationCellsTest, DisplaySizeIsTheStoredHeightAndASingleMessageFillsTheScreen) {
    FixedSizeDelegate delegate;
    MFConversationViewCellSizeTracker tracker;
    tracker.setDelegate(&delegate);
    tracker.setIntrinsicSizeForCellWithMessageID({320, 300}, "1");
    // The width comes from the delegate's default, 375, and not from the stored 320; the height is
    // the stored 300. A cell without a record gets the default size as a whole.
    EXPECT_EQ(tracker.displaySizeForCellWithMessageID("1"), (tv::TVSize{375, 300}));
    EXPECT_EQ(tracker.displaySizeForCellWithMessageID("2"), (tv::TVSize{375, 120}));
    // Asked singly for a size that was not stored, the tracker answers zero; the list form below
    // puts the default 375 by 120 in its place. The list follows the order of the ids asked for.
    EXPECT_EQ(tracker.intrinsicSizeForCellWithMessageID("2"), (tv::TVSize{0, 0}));
    EXPECT_EQ(tracker.intrinsicSizesForCellsWithMessageIDs({"2", "1"}),
              (std::vector<tv::TVSize>{{375, 120}, {320, 300}}));
    // One message alone fills what the offset leaves of the frame: 667 - 64 = 603 points, more
    // than its own 300.
    delegate.single = true;
    // A short single message reaches the bottom of the frame below the
    // initial offset.
    EXPECT_EQ(tracker.displaySizeForCellWithMessageID("1"), (tv::TVSize{375, 603}));
    tracker.resetCellSizesForCellsWithMessageIDs({"1"});
    EXPECT_EQ(tracker.intrinsicSizeForCellWithMessageID("1"), (tv::TVSize{0, 0}));
}

// ---- Display names ----

TEST_F(ConversationCellsTest, DisplayNamesComeFromTheAddressBookThenTheAddress) {
    addPerson("Ann", "Example", "ann@example.com");
    // The address is matched without regard to case, and the name in the book wins over the one in
    // the header. Without a match the header's name is used with its quotes removed, and the short
    // form leaves it whole, as in "Other, Bob". With no name the address itself is the answer, and
    // no address gives no name.
    struct Case {
        std::optional<std::string> address;
        bool abbreviated;
        std::optional<std::string> name;
    } cases[] = {
        {"Annie <ANN@example.com>", false, "Ann Example"},
        {"ann@example.com", true, "Ann"},
        {"Bob Other <bob@example.com>", false, "Bob Other"},
        {"\"Other, Bob\" <bob@example.com>", true, "Other, Bob"},
        {"carol@example.com", false, "carol@example.com"},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store->displayNameForEmailAddressAbbreviated(c.address, c.abbreviated), c.name)
            << c.address.value_or("(none)");
}

TEST_F(ConversationCellsTest, FullAndShortNamesAreCachedApartAndAnAddressBookChangeEmptiesBoth) {
    addPerson("Ann", "Example", "ann@example.com");
    EXPECT_EQ(store->displayNameForEmailAddress("ann@example.com"), "Ann Example");
    // The same entry as in the line above, since case does not count. Two full lookups and one
    // short one therefore make two entries, not three.
    EXPECT_EQ(store->displayNameForEmailAddress("ANN@EXAMPLE.COM"), "Ann Example");
    EXPECT_EQ(store->displayNameForEmailAddressAbbreviated("ann@example.com", true), "Ann");
    EXPECT_EQ(store->cachedCount(), 2u);
    addPerson("Zed", "Zulu", "zed@example.com");
    EXPECT_EQ(store->cachedCount(), 0u);
    for (int i = 0; i < 150; ++i) store->displayNameForEmailAddress("p" + std::to_string(i) + "@example.com");
    EXPECT_EQ(store->cachedCount(), MFCachingContactStore::kCacheLimit);
}

// A change is reported on the thread that saved the address book, while the
// conversation view may be letting its store go on the main thread.
class AddressBookChangeInFlight {
public:
    // The observer blocks inside its callback until release(), so the save that reported the
    // change stays in progress for as long as a test needs it. entered_ tells the test that the
    // callback has begun.
    explicit AddressBookChangeInFlight(const std::shared_ptr<contacts::CNContactStore>& book) : book_(book) {
        token_ = book->addChangeObserver([this] {
            std::unique_lock lock(mutex_);
            entered_ = true;
            cv_.notify_all();
            // wait gives up the mutex while it sleeps, so waitEntered() and release() can take it.
            // The flag is checked before sleeping, so a release that came earlier is not lost.
            cv_.wait(lock, [this] { return released_; });
        });
    }
    // Release comes before join: the saving thread may still sit in the observer, and the join
    // would then wait for ever. Releasing a second time does no harm.
    ~AddressBookChangeInFlight() {
        release();
        if (saver_.joinable()) saver_.join();
    }
    void startSaving(std::function<void()> save) { saver_ = std::thread(std::move(save)); }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    uint64_t token() const { return token_; }

private:
    std::shared_ptr<contacts::CNContactStore> book_;
    uint64_t token_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
    std::thread saver_;
};

TEST_F(ConversationCellsTest, AStoreDestroyedWhileAChangeIsReportedIsNotCalled) {
    auto book = store->cnStore();
    AddressBookChangeInFlight change(book);
    // Added after the blocking observer, so this store's turn in the report has not come while
    // that observer holds things up.
    auto second = std::make_shared<MFCachingContactStore>(book);
    second->displayNameForEmailAddress("ann@example.com");
    change.startSaving([this] { addPerson("Ann", "Example", "ann@example.com"); });
    ASSERT_TRUE(change.waitEntered());
    // The report has begun and holds the second store's observer.
    second.reset();
    // The report now goes on and meets the observer of a store that is gone, which must not be run
    // on the freed object. The saving thread is joined when change leaves its scope.
    change.release();
}

TEST_F(ConversationCellsTest, RemovingAnObserverWaitsOutItsCallOnAnotherThread) {
    auto book = store->cnStore();
    AddressBookChangeInFlight change(book);
    change.startSaving([this] { addPerson("Ann", "Example", "ann@example.com"); });
    // Asserted before the remover thread starts, since leaving the test with a thread still
    // joinable would end the program.
    ASSERT_TRUE(change.waitEntered());
    std::atomic<bool> removed{false};
    // The removal has a thread of its own because it is expected to block. On the test's thread it
    // would wait for a callback that this same thread has to release.
    std::thread remover([&] {
        book->removeChangeObserver(change.token());
        removed = true;
    });
    // While the callback is held, the removal must not finish within 200 ms. Once it is released,
    // the removal gets up to 10 seconds, so a slow machine does not fail the test.
    EXPECT_FALSE(tessel::testing::waitFor([&] { return removed.load(); }, 200ms));
    change.release();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return removed.load(); }, 10s));
    remover.join();
}

// ---- Status icons ----

// A cell names its message by its sender and the short form of the date it
// was sent, in the user's locale.
TEST_F(ConversationCellsTest, TheDescriptionNamesTheMessageBySenderAndShortDate) {
    const char* previous = std::getenv("LC_ALL");
    // Copied because setenv may change the memory that the pointer refers to. After that, previous
    // just tells a variable that was not set from one that was empty.
    const std::string kept = previous ? previous : "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    auto c = cell(message("ann@example.com", 0, "Hi"));
    const std::string text = c->description();
    if (previous) {
        ::setenv("LC_ALL", kept.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    EXPECT_EQ(text.find("baseClass"), std::string::npos) << text;
    EXPECT_NE(text.find("; message = <MFMailMessage: 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("sender = \"ann@example.com\" dateSent = \"6/1/26\">>"), std::string::npos) << text;
}

TEST_F(ConversationCellsTest, StatusIconsFromFlagWords) {
    // Every row but "unread" sets 0x1 in the message flags, because leaving it out gives the
    // unread icon by itself. So each row shows the effect of one thing. The two words are
    // separate: 0x1 means read in the first and notify in the second.
    struct Case {
        const char* name;
        uint64_t messageFlags, conversationFlags;
        bool attachments;
        MessageStatusIndicatorOptions options;
    } cases[] = {
        {"read", 0x1, 0, false, 0},
        {"unread", 0, 0, false, MessageStatusIndicatorOptionUnread},
        {"flagged", 0x1 | 0x10, 0, false, MessageStatusIndicatorOptionFlagged},
        {"replied", 0x1 | 0x4, 0, false, MessageStatusIndicatorOptionReplied},
        {"forwarded", 0x1 | 0x100, 0, false, MessageStatusIndicatorOptionForwarded},
        {"attachment", 0x1, 0, true, MessageStatusIndicatorOptionAttachment},
        {"notify", 0x1, 0x1, false, MessageStatusIndicatorOptionNotify},
        {"muted", 0x1, 0x2, false, MessageStatusIndicatorOptionMute},
        {"vip", 0x1 | 0x1000000, 0, false, MessageStatusIndicatorOptionVIP},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFCollapsedMessageCell::statusIndicatorOptionsForMessage(c.messageFlags, c.conversationFlags, c.attachments),
                  c.options)
            << c.name;
}

TEST_F(ConversationCellsTest, TheRowNeverShowsTheVIPStarAndStacksIconsOneRowApart) {
    // 0x1 is missing, so unread joins flagged. The VIP bit is dropped by the row, although the
    // cell's static function does report it.
    auto c = cell(message("Ann <ann@example.com>", 0x1000000 | 0x10, "Hello"));
    auto& manager = c->statusIndicatorManager();
    EXPECT_EQ(manager.effectiveIndicatorOptions(), MessageStatusIndicatorOptionUnread | MessageStatusIndicatorOptionFlagged);
    c->setMessageFlagsConversationFlags(0x1 | 0x1000000, 0);
    EXPECT_EQ(manager.effectiveIndicatorOptions(), 0u);
    for (auto& v : manager.statusIndicatorImageViews()) EXPECT_FALSE(v->superview());
    c->setMessageFlagsConversationFlags(0x10 | 0x4, 0x2);
    auto views = manager.statusIndicatorImageViews();
    ASSERT_GE(views.size(), 2u);
    const double pitch = metrics->baselineToBaselineSpacingInConversation() + 1;
    EXPECT_NEAR(views[1]->frame().midY() - views[0]->frame().midY(), pitch, 0.6);
    // The leading margin is narrower than 24 points.
    EXPECT_TRUE(manager.useMiniIcons());
}

// ---- Display metrics ----

TEST_F(ConversationCellsTest, MetricsByTrait) {
    using I = tv::TVUserInterfaceIdiom;
    using SC = tv::TVUserInterfaceSizeClass;
    // A phone is compact even with a regular width, while a pad goes by its width class. The
    // unspecified idiom gets no metrics at all, so its last two values are not looked at.
    struct Case {
        I idiom;
        SC width;
        bool exists, compact;
        double avatar;
    } cases[] = {
        {I::Phone, SC::Regular, true, true, 32},
        {I::Pad, SC::Compact, true, true, 32},
        {I::Pad, SC::Regular, true, false, 36},
        {I::Unspecified, SC::Regular, false, false, 0},
    };
    for (const auto& c : cases) {
        tv::TVTraitCollection traits;
        traits.userInterfaceIdiom = c.idiom;
        traits.horizontalSizeClass = c.width;
        traits.preferredContentSizeCategory = tv::TVContentSizeCategory::Large;
        auto m = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits, {0, 20, 0, 20});
        ASSERT_EQ(m != nullptr, c.exists);
        if (!m) continue;
        EXPECT_EQ(m->hasCompactLayout(), c.compact);
        EXPECT_DOUBLE_EQ(m->avatarDiameterForCurrentContentSize(), c.avatar);
        // The avatar's bottom edge stands on the second baseline, T + B from the top in the terms
        // used below, so T + B less the avatar's height is also the space above it. The row is
        // thus even above and below the avatar.
        EXPECT_DOUBLE_EQ(m->messageBottomPaddingInConversation(),
                         m->topToSenderBaselineInConversation() + m->baselineToBaselineSpacingInConversation() - c.avatar);
        auto same = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits, {0, 20, 0, 20});
        auto otherMargins = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits, {0, 8, 0, 8});
        EXPECT_TRUE(MFDisplayMetricsEqual(m, same));
        EXPECT_FALSE(MFDisplayMetricsEqual(m, otherMargins));
    }
    // The avatar grows with the text size the traits carry.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraLarge);
    // The factor is the float 1.3, a little less than the double, so it is widened here as well:
    // 32 times it is just under 41.6, which is then rounded to screen pixels.
    EXPECT_DOUBLE_EQ(testing_support::phoneMetrics()->avatarDiameterForCurrentContentSize(),
                     MFRoundToScreenPixels(32 * double(1.3f)));
    // The size category holds for the whole process and TearDown does not reset it, so it is put
    // back here.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
}

TEST_F(ConversationCellsTest, EqualMetricsAreNotForwardedToTheCellAgain) {
    auto c = cell(message("ann@example.com", 0x1, "Hi"));
    c->layoutIfNeeded();
    tv::TVTraitCollection phone;
    phone.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    phone.preferredContentSizeCategory = tv::TVFont::preferredContentSizeCategory();
    const auto before = c->displayMetrics();
    // A new object with the values the cell already has: the cell keeps its old one and no layout
    // is asked for. Margins of 8 in place of 16 are enough to make it take the new one further
    // down.
    c->setDisplayMetrics(MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(phone, {0, 16, 0, 16}));
    EXPECT_EQ(c->displayMetrics(), before);
    EXPECT_FALSE(c->needsLayout());
    c->setDisplayMetrics(MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(phone, {0, 8, 0, 8}));
    EXPECT_NE(c->displayMetrics(), before);
    EXPECT_TRUE(c->needsLayout());
}

// ---- The collapsed row ----

TEST_F(ConversationCellsTest, RowHeightIsAFunctionOfTheMetrics) {
    const double T = metrics->topToSenderBaselineInConversation(), B = metrics->baselineToBaselineSpacingInConversation();
    const double D = metrics->avatarDiameterForCurrentContentSize();
    // T + B reaches the second baseline, and T + B - D is the padding below it. Large text adds
    // two more lines of B in the check that follows.
    EXPECT_DOUBLE_EQ(MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics), T + B + (T + B - D));
    compose::MFSetAccessibilityLargeTextEnabled(true);
    EXPECT_DOUBLE_EQ(MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics), T + B + (T + B - D) + 2 * B);
}

TEST_F(ConversationCellsTest, RowShowsSenderDateSummaryAndAvatarInTwoLines) {
    addPerson("Ann", "Example", "ann@example.com");
    auto c = cell(message("Annie <ann@example.com>", 0x1, "Lunch on Friday?"));
    EXPECT_EQ(c->senderLabel()->text(), "Ann Example");
    EXPECT_EQ(c->summaryLabel()->text(), "Lunch on Friday?");
    EXPECT_FALSE(MFCollapsedMessageCell::labelIsVibrant(*c->summaryLabel()));
    const double T = metrics->topToSenderBaselineInConversation(), B = metrics->baselineToBaselineSpacingInConversation();
    const double D = metrics->avatarDiameterForCurrentContentSize(), S = metrics->minHorizontalSpacing();
    const auto avatar = c->avatarView()->frame();
    // The avatar stands on the second baseline. Its distance from the right edge is the margin of
    // 16 less 10, that is 6 points, unless the minimum spacing S is larger.
    EXPECT_DOUBLE_EQ(avatar.maxY(), T + B);
    EXPECT_DOUBLE_EQ(avatar.maxX(), 375 - std::max(S, 16.0 - 10));
    EXPECT_DOUBLE_EQ(avatar.width(), D);
    const auto sender = c->senderLabel()->frame(), date = c->timestampLabel()->frame(), summary = c->summaryLabel()->frame();
    EXPECT_DOUBLE_EQ(sender.minX(), 16);
    // From the avatar leftwards there is a gap of S before the date and again before the sender.
    // The summary has no date beside it, so it runs up to the avatar.
    EXPECT_NEAR(date.maxX(), avatar.minX() - S, 1e-9);
    EXPECT_NEAR(sender.maxX(), date.minX() - S, 1e-9);
    EXPECT_NEAR(summary.maxX(), avatar.minX() - S, 1e-9);
    EXPECT_LT(sender.maxY(), summary.maxY());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return c->avatarView()->contact() != nullptr; }, 10s));
    EXPECT_EQ(c->avatarView()->contact()->givenName, "Ann");
}

TEST_F(ConversationCellsTest, PlaceholderTextsForMissingSummaries) {
    // Empty summary with headers: nothing to load.
    auto empty = cell(message("ann@example.com", 0x1, ""));
    EXPECT_EQ(empty->summaryLabel()->text(), MFLocalizedString("NO_BODY"));
    EXPECT_TRUE(MFCollapsedMessageCell::labelIsVibrant(*empty->summaryLabel()));
    EXPECT_EQ(empty->numberOfLoadAttempts(), 0u);
    // No summary yet: asked for, "LOADING" until an answer.
    auto m = message("ann@example.com", 0x1, std::nullopt);
    auto loading = cell(m);
    EXPECT_EQ(loading->summaryLabel()->text(), MFLocalizedString("LOADING"));
    // The first request counts as attempt one. Each of the three answers below sets off another,
    // so the count reaches 1 + 3 = 4; the answer after those starts no request and ends the
    // loading text.
    EXPECT_EQ(loading->numberOfLoadAttempts(), 1u);
    // Three more unavailable answers without error are retried; the fourth
    // request's answer gives up.
    for (uint64_t i = 0; i < 3; ++i) loading->notifyContentsUnavailableForMessageError(m, false);
    EXPECT_EQ(loading->numberOfLoadAttempts(), 4u);
    EXPECT_EQ(loading->summaryLabel()->text(), MFLocalizedString("LOADING"));
    loading->notifyContentsUnavailableForMessageError(m, false);
    EXPECT_EQ(loading->summaryLabel()->text(), MFLocalizedString("NO_BODY"));
    // A late answer for another message is ignored.
    loading->notifyContentsAvailableForMessage("Other", message("x@example.com", 0, std::nullopt));
    EXPECT_EQ(loading->summaryLabel()->text(), MFLocalizedString("NO_BODY"));
    // An error gives up at once; an answer for the message shows it.
    auto m2 = message("ann@example.com", 0x1, std::nullopt);
    auto errored = cell(m2);
    errored->notifyContentsUnavailableForMessageError(m2, true);
    EXPECT_EQ(errored->summaryLabel()->text(), MFLocalizedString("NO_BODY"));
    auto m3 = message("ann@example.com", 0x1, std::nullopt);
    auto answered = cell(m3);
    answered->notifyContentsAvailableForMessage("Arrived", m3);
    EXPECT_EQ(answered->summaryLabel()->text(), "Arrived");
    // The same message again does not ask again.
    answered->setMessageLoadingContext(std::make_shared<compose::MFMessageLoadingContext>(m3));
    // The context was a new one around the same message, so the row goes by the message and not by
    // the context, and the count stays at its first request.
    EXPECT_EQ(answered->numberOfLoadAttempts(), 1u);
}

TEST_F(ConversationCellsTest, AMessageWithoutSenderSubjectDateOrBodyStillGetsItsRow) {
    const std::string bare = "Message-ID: <bare@x>\r\nContent-Type: text/plain\r\n\r\n";
    auto m = mail::MFMailMessage::messageWithRFC822Data({bare.begin(), bare.end()});
    m->setSummary(std::string());
    auto c = cell(m);
    EXPECT_EQ(c->senderLabel()->text(), "");
    // No date is shown, not the engine's 0 as 1 January 1970.
    EXPECT_EQ(c->timestampLabel()->text(), "");
    EXPECT_EQ(c->summaryLabel()->text(), MFLocalizedString("NO_BODY"));
    EXPECT_EQ(c->avatarView()->contact(), nullptr);
    EXPECT_DOUBLE_EQ(c->frame().height(), MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics));
    // A dated message in the same cell shows its date again.
    c->setMessageLoadingContext(std::make_shared<compose::MFMessageLoadingContext>(message("ann@example.com", 0x1, "Hi")));
    EXPECT_FALSE(c->timestampLabel()->text().empty());
}

TEST_F(ConversationCellsTest, LargeTextGivesThreeRowsAndATwoLineSummary) {
    compose::MFSetAccessibilityLargeTextEnabled(true);
    auto c = cell(message("ann@example.com", 0x1, "Lunch"));
    const double T = metrics->topToSenderBaselineInConversation(), B = metrics->baselineToBaselineSpacingInConversation();
    EXPECT_EQ(c->summaryLabel()->numberOfLines(), 2);
    // A baseline is taken as the frame's top plus the font's ascender. The sender, the date and
    // the summary fall at T, T + B and T + 2 * B, one line each.
    auto baseline = [](const tv::TVLabel& l) { return l.frame().minY() + l.font().ascender(); };
    EXPECT_NEAR(baseline(*c->senderLabel()), T, 0.5);
    EXPECT_NEAR(baseline(*c->timestampLabel()), T + B, 0.5);
    EXPECT_NEAR(baseline(*c->summaryLabel()), T + 2 * B, 0.5);
    // With large text the avatar ends at the sender's baseline, T, one line higher than the T + B
    // of the two-line row.
    EXPECT_DOUBLE_EQ(c->avatarView()->frame().maxY(), T);
}

TEST_F(ConversationCellsTest, ATextSizeChangeFromTheFontCacheReachesLiveRowsOnly) {
    auto c = cell(message("ann@example.com", 0x1, "Lunch"));
    EXPECT_EQ(c->summaryLabel()->numberOfLines(), 1);
    // A row gone before the change is not called.
    cell(message("bob@example.com", 0x1, "Gone")).reset();
    compose::MFSetAccessibilityLargeTextEnabled(true);
    // The live row learns of the new text size through the cache's invalidation. Its line count
    // changes at once, its frames with the next layout.
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    EXPECT_EQ(c->summaryLabel()->numberOfLines(), 2);
    c->layoutIfNeeded();
    const double T = metrics->topToSenderBaselineInConversation(), B = metrics->baselineToBaselineSpacingInConversation();
    EXPECT_NEAR(c->summaryLabel()->frame().minY() + c->summaryLabel()->font().ascender(), T + 2 * B, 0.5);
}

// The compositing filter each fill and text of a picture is blended with
// (that of the innermost group that has one).
struct BlendedOps {
    std::vector<std::pair<tv::TVDrawOp, std::string>> ops;
    // groups is the stack of filters in force. A group without a filter of its own takes the one
    // around it: a text in a plain group inside a group blended with X is listed with X. An op
    // outside every group, or with no filter around it, gets the empty string.
    explicit BlendedOps(const tv::TVGraphics& g) {
        std::vector<std::string> groups;
        for (const auto& op : g.ops()) {
            if (op.kind == tv::TVDrawOp::Kind::BeginGroup)
                groups.push_back(op.blend.empty() && !groups.empty() ? groups.back() : op.blend);
            else if (op.kind == tv::TVDrawOp::Kind::EndGroup && !groups.empty())
                groups.pop_back();
            else
                ops.emplace_back(op, groups.empty() ? std::string() : groups.back());
        }
    }
    // One entry for each time the text is drawn, so a comparison with a list of one checks the
    // filter and also that the text was drawn exactly once.
    std::vector<std::string> blendsOfText(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& [op, blend] : ops)
            if (op.kind == tv::TVDrawOp::Kind::Text && op.text == text) out.push_back(blend);
        return out;
    }
};

TEST_F(ConversationCellsTest, TheCardLightensWhatLiesBehindAndVibrantTextDarkensIt) {
    auto m = message("ann@example.com", 0x1, std::nullopt);
    auto placeholder = cell(m);
    placeholder->layoutIfNeeded();
    const BlendedOps drawn(tv::TVDrawViewTree(*placeholder));
    // Counted because the loop below would check nothing, and still pass, if no card were drawn.
    int cards = 0;
    for (const auto& [op, blend] : drawn.ops)
        if (op.kind == tv::TVDrawOp::Kind::Fill && op.color == TVColorQuillon::mailVibrantLightColor()) {
            ++cards;
            EXPECT_EQ(blend, tv::kTVFilterLinearDodgeBlendMode) << "the card adds its light to what is behind";
        }
    EXPECT_EQ(cards, 1);
    EXPECT_EQ(drawn.blendsOfText(MFLocalizedString("LOADING")), std::vector<std::string>{tv::kTVFilterPlusD})
        << "the placeholder is vibrant text";
    EXPECT_EQ(drawn.blendsOfText(placeholder->senderLabel()->text()), std::vector<std::string>{""})
        << "the sender is plain";
    // Once the summary arrives the label is plain again.
    placeholder->notifyContentsAvailableForMessage("Arrived", m);
    placeholder->layoutIfNeeded();
    EXPECT_EQ(BlendedOps(tv::TVDrawViewTree(*placeholder)).blendsOfText("Arrived"), std::vector<std::string>{""});
}

TEST_F(ConversationCellsTest, TheLayoutsZIndexOrdersTheCellsForTouchesAndDrawing) {
    auto host = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 375, 200});
    auto below = cell(message("ann@example.com", 0x1, "Below"));
    auto above = cell(message("bob@example.com", 0x1, "Above"));
    for (const auto& c : {below, above}) {
        // Both cells cover the same rectangle, so the point 100, 40 lies in both and their order
        // alone decides which one is hit.
        c->setFrame({0, 0, 375, 80});
        host->addSubview(c);
    }
    // The later subview is in front until the layout orders them.
    EXPECT_TRUE(host->hitTest({100, 40}, nullptr)->isDescendantOfView(above.get()));
    tv::TVCollectionViewLayoutAttributes attributes;
    attributes.frame = {0, 0, 375, 80};
    attributes.zIndex = MFConversationViewFlowLayout::kDisappearingZIndex;
    above->applyLayoutAttributes(attributes);
    EXPECT_TRUE(host->hitTest({100, 40}, nullptr)->isDescendantOfView(below.get()));
    const BlendedOps drawn(tv::TVDrawViewTree(*host));
    std::vector<std::string> order;
    for (const auto& [op, blend] : drawn.ops)
        if (op.kind == tv::TVDrawOp::Kind::Text && (op.text == "Below" || op.text == "Above")) order.push_back(op.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Above", "Below"})) << "drawn back to front";
}

TEST_F(ConversationCellsTest, RowOnScreenAsTextAndPicture) {
    addPerson("Ann", "Example", "ann@example.com");
    auto c = cell(message("Ann Example <ann@example.com>", 0x10 | 0x4, "Lunch on Friday? The usual place."));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return c->avatarView()->contact() != nullptr; }, 10s));
    c->layoutIfNeeded();
    const std::string dump = tv::TVViewTreeDump(*c);
    for (const char* expected : {"MFCollapsedMessageCell", "MFVibrantCardView", "Ann Example", "Lunch on Friday?",
                                 "MFAvatarView", "contact=Ann Example", "TVDateLabel"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    const std::string png = tv::TVViewTreePNG(*c, 2);
    // Asserted because substr below throws on an empty string. A PNG starts with the byte 0x89 and
    // then the letters PNG, so the letters are read from offset 1.
    ASSERT_GT(png.size(), 100u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    testing_support::keepScreen("collapsed-row.png", png);
}

} // namespace
} // namespace tessel::quillon
