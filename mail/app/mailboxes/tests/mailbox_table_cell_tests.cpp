// The mailbox row: where its title, icon, count and buttons lie, and how its
// live unread count follows the library and the outbox.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_local_account.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {
namespace {

using mail::MFMailboxUid;
using mail::MFMailboxUidRef;

// Cases take a row from cell(), set properties on it and read back its frames, images, fonts and
// label state. The row's metrics are cached for the whole process and the large-text switch is
// process-wide too, so SetUp and TearDown both turn the switch off and then drop the cached
// values. The live-count cases change the library or the delivery queue, post a notification and
// wait in runUntil, because the row catches up on the main run loop and not inside the call. What
// a case changes beyond the switch and the metrics, such as the text size or the accounts, it has
// to put back itself.
class MailboxTableCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // runUntil spins the main run loop from the test's own thread, so that thread is made the
        // main one before anything is queued.
        runloop::RunLoop::setMainThread();
        compose::MFSetAccessibilityLargeTextEnabled(false);
        // Turning the switch does not touch metrics already measured, so they are dropped after
        // it; the next reader then measures with large text off.
        MailboxTableCell::invalidateCachedLayoutInformation();
        library = mail::MFMailMessageLibrary::defaultInstance();
    }
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        MailboxTableCell::invalidateCachedLayoutInformation();
    }
    // The height is read when the helper is called, so a case that wants a row at other metrics
    // drops the cached ones first. The row is not laid out here; callers that read frames mostly
    // ask for layoutIfNeeded themselves.
    MailboxTableCellRef cell(tv::TVTableViewCellStyle style = tv::TVTableViewCellStyle::Default) {
        auto c = MailboxTableCell::initWithStyleReuseIdentifier(style, "MailboxCell");
        c->setFrame({0, 0, 320, MailboxTableCell::defaultRowHeight()});
        return c;
    }
    // Twenty seconds is a ceiling, not a delay: the wait ends as soon as the condition holds, and
    // a condition that never does fails the case instead of hanging it.
    bool runUntil(const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(20));
    }
    std::shared_ptr<mail::MFMailMessageLibrary> library;
};

TEST_F(MailboxTableCellTest, TitleAndIconPositionsByLevelAndCheckMark) {
    struct Case {
        const char* name;
        uint32_t extraLevel;
        bool flatten, icon, checkRoom, largeText;
        double titleX;
    };
    const double top = MFMailboxIndentationForLevel(0);
    // With an icon the title starts at the indent of its level, and check-mark room adds 29 to
    // that. Without one the level plays no part: level 3 gives 16, and with check-mark room 29,
    // which replaces the 16 and is not added to it.
    const Case cases[] = {
        {"top-level with icon", 0, false, true, false, false, top},
        {"level 2 with icon", 2, false, true, false, false, MFMailboxIndentationForLevel(2)},
        {"flattened level 3 lies like a top-level row", 3, true, true, false, false, top},
        {"check-mark room", 0, false, true, true, false, top + 29},
        {"no icon at level 3", 3, false, false, false, false, 16},
        {"no icon with check-mark room", 3, false, false, true, false, 29},
        {"large text keeps the indent", 1, false, true, false, true, 0}, // set below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compose::MFSetAccessibilityLargeTextEnabled(c.largeText);
        MailboxTableCell::invalidateCachedLayoutInformation();
        auto row = cell();
        row->setTitle("Receipts");
        if (c.icon) row->setIcon(mailboxIconForType(0));
        row->setExtraIndentLevel(c.extraLevel);
        row->setFlattenHierarchy(c.flatten);
        row->setHasLeftAccessory(c.checkRoom);
        row->layoutIfNeeded();
        // The table was filled while large text was off, so the indent for the large-text case is
        // asked for only here, after the switch and the dropped metrics. The 0 in its table entry
        // is never compared.
        double expected = c.largeText ? MFMailboxIndentationForLevel(1) : c.titleX;
        EXPECT_DOUBLE_EQ(row->textLabel()->frame().minX(), expected);
        // With large text the icon is never shown.
        EXPECT_EQ(row->imageView()->image() != nullptr, c.icon && !c.largeText);
        if (c.icon && !c.largeText) {
            int64_t L = c.flatten ? 0 : c.extraLevel;
            // The icon lies 12 before the separator inset, rounded to the nearest half point: an
            // inset of 50.3 would give 38.3, doubled 76.6, rounded 77, so 38.5, and 67.5 with
            // check-mark room. The room is added after the rounding.
            double iconX = std::round((MFMailboxSeparatorInsetForLevel(L) - 12) * 2) / 2 + (c.checkRoom ? 29 : 0);
            EXPECT_DOUBLE_EQ(row->imageView()->frame().minX(), iconX);
        }
    }
}

// A row that cannot be used draws its icon in grey, not in the tint.
TEST_F(MailboxTableCellTest, ADisabledRowDimsItsIcon) {
    auto row = cell();
    row->setTitle("Receipts");
    row->setIcon(mailboxIconForType(0));
    row->layoutIfNeeded();
    // Draws the row afresh on each call and takes the colour of the first icon operation, so the
    // case sees what is painted and not just what a property says. Empty when no icon was drawn.
    auto iconColor = [&]() -> std::optional<tv::TVColor> {
        const tv::TVGraphics g = tv::TVDrawViewTree(*row);
        for (const auto& op : g.ops())
            if (op.kind == tv::TVDrawOp::Kind::Icon) return op.color;
        return std::nullopt;
    };
    const auto tint = iconColor();
    ASSERT_TRUE(tint);
    EXPECT_EQ(*tint, row->imageView()->tintColor());
    // The tint must not be grey itself, or the equal channels checked after disabling would prove
    // nothing.
    EXPECT_NE(tint->red, tint->blue);
    row->setCellEnabled(false);
    const auto dimmed = iconColor();
    ASSERT_TRUE(dimmed);
    EXPECT_NE(*dimmed, *tint);
    EXPECT_DOUBLE_EQ(dimmed->red, dimmed->blue);
    EXPECT_DOUBLE_EQ(dimmed->red, dimmed->green);
    row->setCellEnabled(true);
    // Enabling the row again must bring back the very colour of the first drawing, so dimming may
    // not overwrite the tint.
    EXPECT_EQ(iconColor(), tint);
}

TEST_F(MailboxTableCellTest, UnreadCountLabelComesAndGoes) {
    auto row = cell();
    row->setTitle("Inbox");
    row->setBadgeCount(12345);
    ASSERT_TRUE(row->unreadCountLabel());
    EXPECT_EQ(row->unreadCountLabel()->text(), "12345"); // no grouping
    row->layoutIfNeeded();
    auto label = row->unreadCountLabel()->frame();
    // The count ends 15 before the right edge of the 320 wide row, at 305, and the title has to
    // stop at least 5 before the count begins.
    EXPECT_DOUBLE_EQ(label.maxX(), 320 - 15);
    EXPECT_LE(row->textLabel()->frame().maxX(), label.minX() - 5);

    row->setBadgeCount(0);
    // A count of zero takes the label away altogether, unlike editing and expanding, which only
    // make it transparent. The next count therefore needs a label that is in the content view
    // again.
    EXPECT_FALSE(row->unreadCountLabel());
    row->setBadgeCount(3);
    ASSERT_TRUE(row->unreadCountLabel());
    EXPECT_EQ(row->unreadCountLabel()->superview(), row->contentView());

    // Editing with the hide flag fades it out; it stays in the view and comes back.
    row->setHideUnreadCountForEditing(true);
    row->setEditingAnimated(true, true);
    // The change is animated, yet the alpha is read at once: the property holds its final value as
    // soon as the call returns.
    EXPECT_EQ(row->unreadCountLabel()->alpha(), 0);
    EXPECT_TRUE(row->unreadCountLabel()->superview());
    row->setEditingAnimated(false, true);
    EXPECT_EQ(row->unreadCountLabel()->alpha(), 1);

    // An expanded row never shows its count.
    row->setExpandable(true);
    EXPECT_TRUE(row->forceZeroSeparatorInset());
    EXPECT_DOUBLE_EQ(row->expansionArrowRotation(), -M_PI / 2);
    row->setExpanded(true);
    // The count is still 3 and the row is no longer editing, so only the expansion can have hidden
    // the label.
    EXPECT_EQ(row->unreadCountLabel()->alpha(), 0);
    EXPECT_DOUBLE_EQ(row->expansionArrowRotation(), 0);
    row->prepareForReuse();
    EXPECT_FALSE(row->isExpandable());
    EXPECT_FALSE(row->accessoryView());
}

TEST_F(MailboxTableCellTest, AnExpandableRowsTitleIsTheSubheadlineTextOfTheUsersSize) {
    auto row = cell();
    row->setTitle("Work account");
    row->setExpandable(true);
    for (auto size : {tv::TVContentSizeCategory::ExtraExtraLarge, tv::TVContentSizeCategory::Large}) {
        tv::TVFont::setPreferredContentSizeCategory(size);
        // The row is already laid out on the second pass, and layoutIfNeeded does nothing for a
        // view that is not marked. The sizes end with Large so that later cases find the usual
        // text size.
        row->setNeedsLayout();
        row->layoutIfNeeded();
        auto expected = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Subheadline,
                                                                         tv::TVFontSymbolicTraitTightLeading);
        EXPECT_DOUBLE_EQ(row->textLabel()->font().pointSize, expected.pointSize);
        EXPECT_DOUBLE_EQ(row->textLabel()->frame().minX(), 16);
    }
}

TEST_F(MailboxTableCellTest, CheckMarkTypesAndRightToLeftButton) {
    auto row = cell();
    row->setTitle("Work");
    row->setLeftAccessoryType(kMailboxCellLeftAccessoryCheckmark);
    row->layoutIfNeeded();
    ASSERT_TRUE(row->leftAccessoryImageView());
    EXPECT_DOUBLE_EQ(row->leftAccessoryImageView()->frame().minX(), 15);
    // Types other than none and check mark leave it as it is.
    for (int64_t type : {1, 2}) {
        row->setLeftAccessoryType(type);
        row->layoutIfNeeded();
        EXPECT_TRUE(row->leftAccessoryImageView());
    }
    row->setLeftAccessoryType(kMailboxCellLeftAccessoryNone);
    row->layoutIfNeeded();
    EXPECT_FALSE(row->leftAccessoryImageView());

    auto button = tv::TVButton::buttonWithType(tv::TVButtonType::DetailDisclosure);
    row->setDetailsDisclosureButton(button);
    row->setRightToLeft(true);
    row->layoutIfNeeded();
    // The button, normally a trailing one, moves to the left edge when the row runs right to left.
    EXPECT_DOUBLE_EQ(button->frame().minX(), 0);
    // Editing takes the button away and ending it brings it back.
    row->setEditingAnimated(true, false);
    // The row has to remember the button while it is out of the view, since nobody sets it again
    // before editing ends.
    EXPECT_FALSE(button->superview());
    row->setEditingAnimated(false, false);
    EXPECT_EQ(button->superview(), row->contentView());
}

TEST_F(MailboxTableCellTest, DestinationPointOfANarrowTitle) {
    auto row = cell();
    row->setTitle("A");
    row->setBadgeCount(123456789012); // a wide count leaves the title a narrow frame
    row->setCompactWidth(true);
    // In compact width the point is the middle of the row, 320 / 2, wherever the title lies.
    EXPECT_DOUBLE_EQ(row->destinationPointForAnimation().x, 160);
    row->setCompactWidth(false);
    auto title = row->textLabel()->frame();
    // Otherwise the middle of the title counts, but never less than a third of the row: a title
    // centred at 60 gives about 106.7, one centred at 140 gives 140.
    EXPECT_DOUBLE_EQ(row->destinationPointForAnimation().x, std::max(title.midX(), 320.0 / 3));
    EXPECT_DOUBLE_EQ(row->destinationPointForAnimation().y, row->bounds().height() / 2);
}

TEST_F(MailboxTableCellTest, LiveCountOfAMailboxIsSampledAndRebindingKeepsIt) {
    // A mailbox of this case: one an earlier run of it filled counts more.
    static int run = 0;
    auto mailbox = library->mailboxUidForAccountPath("cellacct" + std::to_string(++run), "Receipts", 0, true);
    ASSERT_TRUE(mailbox);
    auto row = cell();
    row->setMailboxesShowUnreadCount(std::vector<MFMailboxUidRef>{mailbox}, true);
    EXPECT_EQ(row->textLabel()->text(), "Receipts");
    auto token = row->hasLiveUnreadCount();
    EXPECT_TRUE(token);

    std::vector<mail::MFMessageImport> imports;
    for (int i = 0; i < 3; ++i) {
        std::string text = "Subject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                           "@cell>\r\n\r\nbody\r\n";
        // No flags are set on the imports, so all three messages arrive unread; each has its own
        // message and remote identifier, so they stay three.
        mail::MFMessageImport import;
        import.rfc822.assign(text.begin(), text.end());
        import.remoteID = "r" + std::to_string(i);
        imports.push_back(import);
    }
    ASSERT_TRUE(library->addMessages(imports, *mailbox));
    // A burst of changes reaches the row once the sampling window closes.
    for (int i = 0; i < 5; ++i)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged, mailbox.get());
    // The five notifications tell of the same change. The row counts the mailbox anew rather than
    // adding one for each, so it shows 3.
    EXPECT_TRUE(runUntil([&] { return row->shownUnreadCount() == 3; }));

    // Binding the equal set again only refreshes the title.
    row->setMailboxesShowUnreadCount(std::vector<MFMailboxUidRef>{mailbox}, true);
    EXPECT_TRUE(row->hasLiveUnreadCount());
    // Checked without running the loop: binding an equal set may neither blank the count nor wait
    // for a new one.
    EXPECT_EQ(row->shownUnreadCount(), 3u);
    // The shared layout changing recounts the row, also after a binding.
    row->setBadgeCount(0);
    // The badge was just set to 0 by hand and no message changed, so a return to 3 can come only
    // from a recount.
    MailboxTableCell::invalidateCachedLayoutInformation();
    EXPECT_TRUE(runUntil([&] { return row->shownUnreadCount() == 3; }));
    // Without counts the label goes.
    row->setMailboxesShowUnreadCount(std::nullopt, false);
    EXPECT_FALSE(row->unreadCountLabel());
}

TEST_F(MailboxTableCellTest, OutboxRowCountsWaitingMessages) {
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    auto outbox = local->outboxMailboxUid();
    ASSERT_TRUE(outbox);
    auto row = cell();
    row->setMailboxesShowUnreadCount(std::vector<MFMailboxUidRef>{outbox}, true);
    // The outbox may already hold messages, so the case compares with the number it finds and not
    // with zero.
    uint64_t before = MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages();
    EXPECT_TRUE(runUntil([&] { return row->shownUnreadCount() == before; }));
    // Waiting: queued for delivery, from an account the user has.
    auto previous = mail::MailAccount::mailAccounts();
    auto accounts = previous;
    accounts.push_back(mail::IMAPAccount::create({{mail::MFMailAccountUsername, "me"},
                                                  {mail::MailAccountHostname, "127.0.0.1"},
                                                  {mail::MailAccountEmailAddresses, "me@example.com"}}));
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    // The sender is the address of the account just added, which is what makes the message count
    // as waiting.
    std::string text = "From: me@example.com\r\nTo: you@example.org\r\nSubject: waiting\r\n\r\nbody\r\n";
    auto waiting = MFDeliveryQueue::sharedDeliveryQueue()->append(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(waiting);
    // The queue's own number has to be up before the notification goes out; a row told earlier
    // could count the old number and hear nothing more.
    EXPECT_TRUE(runUntil([&] { return MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages() == before + 1; }));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFDeliveryQueueUnsentCountChangedNotification);
    EXPECT_TRUE(runUntil([&] { return row->shownUnreadCount() == before + 1; }));
    EXPECT_TRUE(mail::MailAccount::setMailAccounts(previous).ok());
    // Later cases start from an empty outbox.
    waiting->library()->compactMessages({waiting});
    MFDeliveryQueue::sharedDeliveryQueue()->waitUntilIdle();
}

TEST_F(MailboxTableCellTest, SharedMetricsAreRecomputedAfterInvalidation) {
    double normal = MailboxTableCell::defaultRowHeight();
    EXPECT_GT(normal, 0);
    const auto body = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, tv::TVFontSymbolicTraitTightLeading);
    EXPECT_EQ(MailboxTableCell::titleFont(), body) << "the user's body text";
    // Large text comes with a larger text size; nothing changes until the values are dropped.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityMedium);
    compose::MFSetAccessibilityLargeTextEnabled(true);
    // Both the size and the switch have changed, but the font is still the cached one. This pins
    // down that callers must drop the metrics to see a change.
    EXPECT_EQ(MailboxTableCell::titleFont(), body);
    MailboxTableCell::invalidateCachedLayoutInformation();
    EXPECT_GT(MailboxTableCell::titleFont().pointSize, body.pointSize);
    EXPECT_GT(MailboxTableCell::defaultRowHeight(), normal);
    auto row = cell();
    // TearDown resets the switch but not the text size, so the size is put back here. The row made
    // at the large size still allows its title two lines.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_EQ(row->textLabel()->numberOfLines(), 2);
}

TEST_F(MailboxTableCellTest, AShownRowFollowsANewTextSize) {
    auto row = cell(tv::TVTableViewCellStyle::Subtitle);
    // The mailbox is built directly and bound without counts, so the case needs no library
    // content; its inbox type gives the row an icon to lose.
    auto inbox = std::make_shared<MFMailboxUid>(9101, "cell-text-size", "INBOX", mail::kMFMailboxTypeInbox);
    row->setMailboxesShowUnreadCount(std::vector{inbox}, false);
    ASSERT_TRUE(row->imageView()->image());
    ASSERT_EQ(row->textLabel()->numberOfLines(), 1);
    // The switch is set before the size, so it already holds when the row reacts. The case drops
    // no metrics itself: the new size alone has to reach the row.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    EXPECT_TRUE(runUntil([&] { return row->textLabel()->numberOfLines() == 2; }));
    EXPECT_EQ(row->detailTextLabel()->numberOfLines(), 2);
    EXPECT_FALSE(row->imageView()->image()) << "large text shows no icon";
    compose::MFSetAccessibilityLargeTextEnabled(false);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_TRUE(runUntil([&] { return row->textLabel()->numberOfLines() == 1; }));
    // The icon was not set again, so the row must find it anew once large text is off.
    EXPECT_TRUE(row->imageView()->image());
}

TEST_F(MailboxTableCellTest, EditingClearsOnlyTheSelectionBackground) {
    auto row = cell();
    ASSERT_TRUE(row->selectedBackgroundView());
    // White differs from the clear colour, so a row that cleared its own background along with the
    // selection's would be caught.
    row->setBackgroundColor(tv::TVColor::whiteColor());
    row->setEditingAnimated(true, false);
    EXPECT_EQ(row->backgroundColor(), tv::TVColor::whiteColor()) << "the row itself keeps its background";
    EXPECT_EQ(row->selectedBackgroundView()->backgroundColor(), tv::TVColor::clearColor());
    row->setEditingAnimated(false, false);
    EXPECT_EQ(row->selectedBackgroundView()->backgroundColor(), TVColorQuillon::mailSelectedCellSystemLightGrayColor());
}

} // namespace
} // namespace tessel::quillon
