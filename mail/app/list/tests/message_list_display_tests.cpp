// What the message list shows: a message or nothing in the conversation
// view, threads expanded in place and pushed as a thread list, the thread
// list's banner title, reply annotations up to 100 rows, and the back
// button's unread badge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// The tests store messages through add and then drive the list's own methods, mostly without
// touches. Thread membership comes from the reply argument of add and row order from its hour, so
// the row numbers in the tests can be worked out from the add calls.
class MessageListDisplayTest : public ListWindowTest {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        drafts = library->mailboxUidForAccountPath("acct-1", "Drafts/" + tag, mail::kMFMailboxTypeDrafts);
    }

    // A message; `replyTo` threads it under another one of this test.
    mail::MFLibraryMessageRef add(const mail::MFMailboxUidRef& mailbox, const std::string& id, const std::string& subject,
                                  int hour, const std::string& replyTo = "") {
        // The hour is added to 10, so 0 gives 10:00 and 5 gives 15:00. Values from 0 to 13 make a
        // valid time. A greater hour is a newer message and puts its row higher in the list.
        std::string m = "From: Ann <ann@example.com>\r\nSubject: " + subject + "\r\nDate: 02 Feb 2026 " +
                        std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: <" + id + "." + tag + ">\r\n";
        // The reference is built just like the Message-ID above, tag included. Callers pass the
        // bare id of the earlier message, such as "root".
        if (!replyTo.empty()) m += "References: <" + replyTo + "." + tag + ">\r\n";
        m += "\r\nHello.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *mailbox);
        // An ASSERT can't be used in a function that returns a value. The failure is recorded and
        // null is returned instead, which keeps front() from being called on an empty result.
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }

    mail::MFMailboxUidRef drafts;
};

TEST_F(MessageListDisplayTest, AMessageIsShownAndFocusedAndNothingClearsTheCollapsedConversationView) {
    auto first = add(inbox, "a", "Alpha", 1);
    showList(inbox, 1);
    int focused = 0;
    // The observer counts into a local variable by reference, so it has to be removed before the
    // test returns.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFUIFocusedMessageDidChange, nullptr, nullptr, [&](const gnd::GndNotification&) { ++focused; });
    list->displayMessageAnimated(first, false);
    // The same conversation view is looked at again after the message is cleared, to show that it
    // is emptied in place.
    auto conversation = list->conversationViewController();
    ASSERT_TRUE(conversation->referenceMessage());
    EXPECT_EQ(conversation->referenceMessage()->subject(), "Alpha");
    EXPECT_EQ(nav->topViewController(), conversation) << "pushed above the list";
    EXPECT_EQ(list->mall()->currentMessage()->subject(), "Alpha");
    EXPECT_EQ(focused, 1);

    // Showing nothing is a change of focus as well: it clears the model's current message and
    // posts the notification a second time.
    list->displayMessageAnimated(nullptr, false);
    EXPECT_FALSE(conversation->referenceMessage());
    EXPECT_FALSE(list->mall()->currentMessage());
    EXPECT_EQ(focused, 2);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MessageListDisplayTest, AThreadExpandsInPlaceAndCollapsesAgain) {
    // The thread's newest message is at 12:00 and the other message at 10:00, so the thread is row
    // 0 and "Other" is row 1. Three messages make two rows.
    add(inbox, "root", "Plans", 1);
    add(inbox, "reply", "Re: Plans", 2, "root");
    add(inbox, "other", "Other", 0);
    showList(inbox, 2);
    ASSERT_TRUE(list->mall()->allSourcesThreadMessages());
    auto table = list->tableView();
    auto threadCell = std::dynamic_pointer_cast<MailboxContentViewCell>(table->cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(threadCell);
    ASSERT_EQ(list->mall()->messageCountAtTableIndexPath(row(0)), 2u);

    // Open: once the thread's messages have loaded they follow its row, the
    // other row moves down.
    EXPECT_TRUE(list->tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *threadCell, row(0)));
    // The two rows stay and the thread's two messages join them: 2 + 2 = 4. The messages load
    // later, so the rows have to be waited for.
    waitForRows(4);
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    // The open table reads: row 0 the thread, row 1 its newer message, row 2 its older one, row 3
    // "Other". The helper translates between these rows and the groups they belong to, and row 2
    // leads back to row 0.
    auto helper = list->expandedCollectionHelper();
    EXPECT_TRUE(helper->isRootIndexPath(row(0)));
    EXPECT_TRUE(helper->isExpandedIndexPath(row(1)));
    EXPECT_TRUE(helper->isExpandedIndexPath(row(2)));
    EXPECT_FALSE(helper->isExpandedIndexPath(row(3)));
    EXPECT_EQ(helper->messageAtTableIndexPath(row(1))->subject(), "Re: Plans");
    EXPECT_EQ(helper->messageAtTableIndexPath(row(2))->subject(), "Plans");
    EXPECT_EQ(helper->messageAtTableIndexPath(row(3))->subject(), "Other");
    EXPECT_EQ(helper->rootOrUnexpandedIndexPathForIndexPath(row(2))->row(), 0);
    EXPECT_EQ(helper->rootOrUnexpandedIndexPathForIndexPath(row(3))->row(), 3) << "table rows, as the list model takes them";
    EXPECT_EQ(list->mall()->messageAtTableIndexPath(row(3))->subject(), "Other");
    EXPECT_TRUE(helper->needsSeparatorForIndexPath(row(2))) << "the thread's last row ends the group";
    auto child = std::dynamic_pointer_cast<MailboxContentViewCell>(
        list->tableViewCellForRowAtIndexPath(*table, row(2)));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->entryStyle(), MailboxContentEntryStyleExpanded);
    EXPECT_EQ(*list->tableViewHeightForRowAtIndexPath(*table, row(2)), MailboxContentViewCell::expandedRowHeight());
    // Tapping a message of the open thread shows it alone.
    list->tableViewDidSelectRowAtIndexPath(*table, row(2));
    EXPECT_TRUE(list->conversationViewController()->isDisplayingSingleMessage());
    EXPECT_EQ(list->conversationViewController()->referenceMessage()->subject(), "Plans");
    // Selecting the message pushed the conversation view, so the list must be brought back before
    // the test goes on with it.
    nav->popToViewControllerAnimated(list, false);

    // A new message while the thread is open: the batch is mapped around it.
    add(inbox, "newest", "Newest", 5);
    waitForRows(5);
    EXPECT_EQ(helper->messageAtTableIndexPath(row(0))->subject(), "Newest");
    EXPECT_TRUE(helper->isExpandedIndexPath(row(2)));

    // "Newest" took row 0, so the open thread now starts at row 1 and is closed from there. False
    // means that it is no longer open. Its two messages leave at once, 5 - 2 = 3, with no wait.
    EXPECT_FALSE(list->tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *threadCell, row(1)));
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_FALSE(helper->hasExpandedCollections());
}

TEST_F(MessageListDisplayTest, TheThreadListIsReusedKeepingItsSourcesForTheSameThreadAndTitledByItsSubject) {
    // The oldest message already has a reply prefix, so the title "Plans" can't simply be copied
    // from any subject of the thread.
    auto plans = add(inbox, "root", "Re: Plans", 1);
    add(inbox, "reply", "Re: Plans", 2, "root");
    // The subject is nothing but spaces. Further down it must count as no subject at all, or the
    // banner would look blank.
    auto other = add(inbox, "other", "   ", 0);
    auto stray = library->mailboxUidForAccountPath("acct-1", "Stray/" + tag, mail::kMFMailboxTypeArchive);
    auto elsewhere = add(stray, "stray", "Stray", 0);
    showList(inbox, 2);

    // The stray message lies in a mailbox that this list doesn't show, so its model has no thread
    // for it. The result is empty and nothing is pushed.
    EXPECT_FALSE(list->_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(elsewhere, *list->mall(), false, false));
    auto thread = list->_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(plans, *list->mall(), false, false);
    ASSERT_TRUE(thread);
    EXPECT_EQ(nav->topViewController(), thread);
    EXPECT_TRUE(thread->isThreadedMCVC());
    auto sources = thread->sources();
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_TRUE(std::dynamic_pointer_cast<ThreadedMiniMallSource>(sources.front()));

    // The banner: the subject without its reply prefix, over section 0 only.
    thread->loadViewIfNeeded();
    auto table = thread->tableView();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return table->numberOfRowsInSection(0) == 2; }, 5s));
    EXPECT_EQ(thread->tableViewTitleForHeaderInSection(*table, 0), "Plans");
    EXPECT_FALSE(thread->tableViewTitleForHeaderInSection(*table, 1));
    EXPECT_EQ(thread->tableViewHeightForHeaderInSection(*table, 0), ThreadBannerView::defaultHeaderHeight());
    auto banner = std::dynamic_pointer_cast<ThreadBannerView>(thread->tableViewViewForHeaderInSection(*table, 0));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->subjectLabel()->text(), "Plans");
    // The table itself puts the banner in section 0's header space.
    auto headers = std::dynamic_pointer_cast<tv::TVSectionHeaderTableView>(table);
    ASSERT_TRUE(headers);
    // A layout pass is forced because the table places its header views while laying out, and the
    // frames are compared right after.
    table->setNeedsLayout();
    table->layoutIfNeeded();
    ASSERT_EQ(headers->visibleHeaderViews().size(), 1u);
    EXPECT_EQ(headers->visibleHeaderViews().begin()->second, thread->bannerView());
    EXPECT_EQ(banner->frame(), headers->rectForHeaderInSection(0));
    EXPECT_EQ(banner->superview().get(), table.get());
    EXPECT_FALSE(list->tableViewTitleForHeaderInSection(*list->tableView(), 0)) << "not a thread list";

    // The same thread again keeps the sources; another thread replaces them.
    EXPECT_EQ(list->_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(plans, *list->mall(), false, false), thread);
    EXPECT_EQ(thread->sources().front(), sources.front());
    EXPECT_EQ(nav->viewControllers().size(), 3u) << "pushed once";
    EXPECT_EQ(list->_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(other, *list->mall(), false, false), thread);
    ASSERT_EQ(thread->sources().size(), 1u);
    // The local copy still holds the old source, so its address can't be reused and unequal
    // pointers do mean a new source.
    EXPECT_NE(thread->sources().front(), sources.front());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return table->numberOfRowsInSection(0) == 1; }, 5s));
    EXPECT_EQ(thread->tableViewTitleForHeaderInSection(*table, 0), MFLocalizedString("NO_SUBJECT"));
}

TEST_F(MessageListDisplayTest, RepliesAreAnnotatedInThreadListsOfFewerThanAHundredRows) {
    auto original = add(inbox, "o", "Plans", 1);
    auto reply = add(inbox, "r", "Re: Plans", 2, "o");
    list->setIsThreadedMCVC(true);
    list->_setSources({ThreadedMiniMallSource::initWithSourceConversationID(std::make_shared<MailboxSource>(library, inbox),
                                                                          reply->conversationID())});
    // The limit is tested on both sides: 99 rows are annotated and 100 are not. The last case has
    // few rows but related messages are off, which is enough to prevent annotations.
    struct Case {
        bool showRelated;
        int64_t rows;
        bool annotated;
    } cases[] = {{true, 99, true}, {true, 100, false}, {false, 5, false}};
    for (const auto& c : cases) {
        // Each case starts from a new source. The related messages setting and then the strategy
        // follow, and the cell comes last because it is annotated by the strategy in place at that
        // time.
        list->_setSources({ThreadedMiniMallSource::initWithSourceConversationID(
            std::make_shared<MailboxSource>(library, inbox), reply->conversationID())});
        list->setShowRelatedMessages(c.showRelated);
        // The count is passed as a function, so the test can claim 100 rows without storing a
        // hundred messages.
        list->prepareRelationshipAnnotationStrategyGivenCount([&] { return c.rows; });
        auto cell = std::make_shared<MailboxContentViewCell>();
        cell->setMessageEntryStyle(reply, MailboxContentEntryStyleSingle);
        list->_annotateCellForMessage(*cell, *reply);
        EXPECT_EQ(cell->shouldAnnotateReplyOrForward(), c.annotated) << c.rows;
    }
    (void)original;
}

TEST_F(MessageListDisplayTest, TheBackButtonBadgeShowsUnreadCountsFromOneTo999OutsideDrafts) {
    showList(inbox, 0);
    // Both ends of the range are covered from inside and outside: 0 and 1, 999 and 1000. The last
    // case has a count that would show, but the list isn't observing.
    struct Case {
        bool observes;
        uint64_t count;
        bool badge;
    } cases[] = {
        {true, 0, false}, {true, 1, true}, {true, 999, true}, {true, 1000, false}, {false, 5, false},
    };
    for (const auto& c : cases) {
        list->setObservesUnreadCountChanges(c.observes);
        // The item of the case before is removed first. Otherwise a case that expects no badge
        // could find the old one.
        list->navigationItem()->setBackBarButtonItem(nullptr);
        list->_updateBackButtonImageWithCount(c.count);
        EXPECT_EQ(list->navigationItem()->backBarButtonItem() != nullptr, c.badge) << c.count << c.observes;
    }
    auto draftsList = MailboxContentViewController::init();
    draftsList->setMailboxes({drafts});
    ASSERT_TRUE(draftsList->isDraftsMailbox());
    draftsList->setObservesUnreadCountChanges(true);
    // Three unread messages while observing would give a badge on the inbox list. The drafts
    // mailbox is what prevents it.
    draftsList->_updateBackButtonImageWithCount(3);
    EXPECT_FALSE(draftsList->navigationItem()->backBarButtonItem());
    list->setObservesUnreadCountChanges(false);
    draftsList->setObservesUnreadCountChanges(false);
}

TEST_F(MessageListDisplayTest, ADraftIsRestoredAsADraftAndAnOutboxMessageAsOneOfTheOutbox) {
    auto outbox = library->mailboxUidForAccountPath("acct-1", "Outbox/" + tag, mail::kMFMailboxTypeOutbox);
    struct Case {
        const char* name;
        mail::MFMailboxUidRef mailbox;
        compose::MFMailComposeType type;
    } cases[] = {
        {"drafts", drafts, compose::MFMailComposeTypeRestoreDraft},
        {"outbox", outbox, compose::MFMailComposeTypeRestoreOutboxMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name goes into the message id, so the two messages stay distinct.
        auto message = add(c.mailbox, std::string("restore-") + c.name, "Plans", 1);
        ASSERT_TRUE(message);
        auto editable = MailboxContentViewController::init();
        editable->setMailboxes({c.mailbox});
        std::vector<std::shared_ptr<compose::MFMailCompositionContext>> shown;
        // The presenter stands in for the compose screen and collects the contexts it is given.
        // The test can then check what would be composed, and that it is offered once, before the
        // restoring call returns.
        editable->setRestoreComposePresenter_(
            [&](std::shared_ptr<compose::MFMailCompositionContext> context, bool animated, std::optional<std::string> title) {
                EXPECT_TRUE(animated);
                EXPECT_FALSE(title);
                shown.push_back(std::move(context));
            });
        editable->restoreDraftOrOutboxMessage(message);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->composeType(), c.type);
        EXPECT_EQ(shown[0]->originalMessage(), message);
    }
}

} // namespace
} // namespace tessel::quillon
