// What the message list offers outside itself: the browsed mailbox as a
// continuation payload (and the message at the reading position), the
// cover while a continued activity loads, peeks of a row, rows dragged out
// and messages dropped in, and its answers to the status bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/kdebug/kdebug.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addStoredMessage;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Each test works on the window fixture's library, inbox, list, nav and tag. This class adds one
// registered account, so that a mailbox of "acct-1" can be named by user and host. A test that
// must run without accounts clears the registered set itself, as the one that moves a dropped
// message does.
class MessageListContinuationTest : public ListWindowTest {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        // The fixture's mailboxes belong to "acct-1": a server account here.
        mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "acct-1"},
                                        {mail::MailAccountIsActive, "1"},
                                        {mail::MailAccountHostname, "mail.example.com"},
                                        {mail::MFMailAccountUsername, "ann smith+x@corp"},
                                        {mail::MailAccountEmailAddresses, "ann@example.com"},
                                        {mail::MailAccountTypeKey, "IMAPAccount"}};
        account = mail::MailAccount::accountWithProperties(p);
        // A failed assertion here or on the next line ends SetUp. GoogleTest then skips the test
        // body but still runs TearDown, so TearDown has to cope with accounts that were not set.
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    // The order matters. The shared change manager may still hold a move that a test queued, so it
    // is given time to finish before the accounts are taken away and the base fixture comes down.
    // Clearing the accounts is an EXPECT, not an ASSERT, so the base TearDown runs even when it
    // fails.
    void TearDown() override {
        MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        ListWindowTest::TearDown();
    }

    // The tag becomes the last path component: "Archive" with the tag "t1" is "Archive/t1" in
    // acct-1. Mailboxes of other accounts can't come from here and are asked of the library
    // directly.
    mail::MFMailboxUidRef mailbox(const std::string& path, int type) {
        return library->mailboxUidForAccountPath("acct-1", path + "/" + tag, type);
    }
    // An absent payload and an absent key both come back as "". Where the difference matters, the
    // tests ask the payload itself.
    std::string payloadString(const char* key) {
        auto payload = list->mailboxBrowseActivityPayload();
        return payload ? payload->getString(key).value_or("") : "";
    }

    // Kept after SetUp because the title of the activity is built from its display name.
    mail::MailAccountRef account;
};

// ---- The continuation payload ----

TEST_F(MessageListContinuationTest, OneServerMailboxIsNamedByARemoteURLTheRouterReadsBack) {
    // Both path components hold a space, so escaping is tested in the middle and at the end of the
    // path, and the title can be seen to take the last component, "Q 1", alone. The expected URL
    // contains the tag as it is, so the tag must consist of characters that need no escaping.
    auto work = library->mailboxUidForAccountPath("acct-1", "Work " + tag + "/Q 1", mail::kMFMailboxTypeOrdinary);
    list->setMailboxes({work});
    // The user name "ann smith+x@corp" has a space, a plus and an at sign, which turn into %20,
    // %2B and %40. The at sign is the critical one: left raw, it would stand before the one that
    // separates user and host.
    const std::string url = payloadString(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL);
    // Only letters and digits of the user name stay; the host is as it is;
    // the path's spaces are escaped with the rest of the whole.
    EXPECT_EQ(url, "x-corvex-mail-mailboxurl://ann%20smith%2Bx%40corp@mail.example.com/Work%20" + tag + "/Q%201");
    EXPECT_EQ(payloadString(MFMailActivityRelaytaskTypeKey), MFMailActivityRelaytaskTypeBrowseMailbox);
    EXPECT_FALSE(list->mailboxBrowseActivityPayload()->contains(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType));

    // The way back: the router must undo the escaping and return the raw user name, or the
    // receiving side could not match it with an account's user name.
    auto parsed = MFUserActivityBrowseMailboxRoute::parseRemoteMailboxURL(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->username, "ann smith+x@corp");
    EXPECT_EQ(parsed->hostname, "mail.example.com");

    auto activity = list->userActivity();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->activityType(), MFMailActivityRelaytaskTypeBrowseMailbox);
    EXPECT_TRUE(activity->eligibleForSearch);
    EXPECT_TRUE(activity->eligibleForPrediction);
    EXPECT_EQ(activity->userInfo, list->mailboxBrowseActivityPayload());
    // The whole set is compared, so a key that becomes required by accident fails here as surely
    // as one that goes missing.
    EXPECT_EQ(activity->requiredUserInfoKeys,
              (std::set<std::string>{MFMailActivityRelaytaskTypeKey, MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL}));
    EXPECT_EQ(activity->title, gnd::GndStringWithFormat(MFLocalizedString("BROWSING_FOLDER_FROM_ACCOUNT_TITLE"),
                                                        {"Q 1", account->displayName()}));
}

// Mailboxes that no single URL can name are published by a special type, or not at all. An empty
// set counts as all inboxes. The VIP case uses the same two inboxes as the first one, which shows
// that the source type outranks the mailboxes; it is also the one case here that is eligible for
// prediction. An inbox mixed with an archive has no special type and so no payload.
TEST_F(MessageListContinuationTest, WhatEachSetOfMailboxesPublishes) {
    // "acct-2" is not among the accounts registered in SetUp. That does no harm here, since the
    // cases with this inbox are named by a special type and need no host or user.
    auto inbox2 = library->mailboxUidForAccountPath("acct-2", "INBOX/" + tag, mail::kMFMailboxTypeInbox);
    auto archive = mailbox("Archive", mail::kMFMailboxTypeArchive);
    struct Case {
        const char* name;
        std::vector<mail::MFMailboxUidRef> mailboxes;
        uint64_t sourceType;
        std::string special; // empty: no payload
        bool eligibleForPrediction;
    } cases[] = {
        {"several inboxes", {inbox, inbox2}, 0, MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes, false},
        {"no mailboxes", {}, 0, MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes, false},
        {"VIP", {inbox, inbox2}, kMailboxContentSourceTypeVIP, MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeVIP, true},
        {"an inbox and an archive", {inbox, archive}, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case keeps the payload of the case before out of this one. It
        // is assigned to the fixture's list because payloadString reads from there.
        list = MailboxContentViewController::init();
        list->setMailboxesSourceType(c.mailboxes, c.sourceType);
        if (c.special.empty()) {
            EXPECT_FALSE(list->mailboxBrowseActivityPayload());
            continue;
        }
        EXPECT_EQ(payloadString(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType), c.special);
        // The counterpart of the check in the test above: a payload with a special type has no
        // remote URL, and one with a remote URL has no special type.
        EXPECT_FALSE(list->mailboxBrowseActivityPayload()->contains(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL));
        ASSERT_TRUE(list->userActivity());
        EXPECT_EQ(list->userActivity()->eligibleForPrediction, c.eligibleForPrediction);
    }
}

TEST_F(MessageListContinuationTest, ALocalMailboxDropsThePayloadButKeepsTheActivity) {
    list->setMailboxes({inbox});
    ASSERT_TRUE(list->mailboxBrowseActivityPayload());
    // Held so that the comparison further down is one of identity: the list must keep this very
    // activity object while its payload goes away.
    auto activity = list->userActivity();
    ASSERT_TRUE(activity);
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    // The helper is tied to acct-1, so this mailbox is requested with the local account's own id.
    auto localBox = library->mailboxUidForAccountPath(local->uniqueId(), "Saved/" + tag, mail::kMFMailboxTypeOrdinary);
    list->setMailboxes({localBox});
    EXPECT_FALSE(list->mailboxBrowseActivityPayload());
    EXPECT_EQ(list->userActivity(), activity);
    // Back on a server mailbox, the payload starts again without the old type.
    list->setMailboxesSourceType({inbox}, 0);
    EXPECT_FALSE(payloadString(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL).empty());
}

TEST_F(MessageListContinuationTest, TheReadingPositionNamesTheMessageUnderTheFocalPoint) {
    std::vector<mail::MFMessageImport> imports;
    // The day is i % 9 + 1, so it stays a single digit behind the literal 0: message 8 is dated 09
    // and message 9 is back at 01. Dates therefore repeat and do not follow the import order,
    // which is why the expected message is looked up through the list's model further down and not
    // worked out from i.
    for (int i = 0; i < 12; ++i) {
        std::string m = "From: Ann <ann@example.com>\r\nSubject: Row " + std::to_string(i) + "\r\nDate: 0" + std::to_string(i % 9 + 1) +
                        " Jun 2026 09:00:00 +0000\r\nMessage-ID: <pos" + std::to_string(i) + "." + tag + ">\r\n\r\nHi.\r\n";
        imports.push_back({{m.begin(), m.end()}, std::to_string(100 + i), 0, std::nullopt});
    }
    ASSERT_TRUE(library->addMessages(imports, *inbox).ok());
    showList(12);
    auto activity = list->userActivity();
    ASSERT_TRUE(activity);
    // Appearing makes the browse activity current.
    EXPECT_EQ(activity->becomeCurrentCount(), 1u);
    EXPECT_EQ(tv::TVUserActivity::currentActivity(), activity);
    // Rows need their frames before a point can be matched to one, so layout is forced ahead of
    // the update.
    window->layoutIfNeeded();
    list->_updateMailboxPositionUserActivity();
    // The update makes the same activity current a second time, after the first time on appearing.
    // No new activity is made for a new reading position.
    EXPECT_EQ(activity->becomeCurrentCount(), 2u);
    EXPECT_EQ(tv::TVUserActivity::currentActivity(), activity);

    const auto bounds = list->view()->bounds();
    // The point lies at half the width and a fifth of the height of the visible area. The table
    // looks rows up in content coordinates, so the scroll offset is added: in a view 800 high that
    // is scrolled by 100, y is 160 + 100 = 260. The fraction has to lead to the same row as the
    // controller's own focal point.
    auto path = list->tableView()->indexPathForRowAtPoint({bounds.width() / 2, bounds.height() * 0.2 + list->tableView()->contentOffset().y});
    ASSERT_TRUE(path);
    auto expected = std::dynamic_pointer_cast<mail::MFLibraryMessage>(list->mall()->messageAtTableIndexPath(*path));
    ASSERT_TRUE(expected);
    auto url = mf_externalReference(*expected);
    ASSERT_TRUE(url);
    EXPECT_EQ(payloadString(MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID), url->absoluteString());
    // The reading position is never a required key.
    EXPECT_FALSE(MailboxContentViewController::requiredUserInfoKeysFromUserActivityPayload(list->mailboxBrowseActivityPayload())
                     .count(MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID));
    // Past the rows there is no message.
    EXPECT_FALSE(list->_focusedMessageAtNormalizedFocalPoint({0.5, 50}));
    // Off the screen the list is browsed no more.
    nav->pushViewControllerAnimated(std::make_shared<tv::TVViewController>(), false);
    EXPECT_FALSE(tv::TVUserActivity::currentActivity());
}

// ---- The cover while a continued activity loads ----

TEST_F(MessageListContinuationTest, TheProgressCoverStopsScrollingAndGoesWithItsTracePoint) {
    addStoredMessage(library, inbox, "cover." + tag);
    showList(1);
    // Cleared after the list is on screen, so that whatever appearing recorded does not disturb
    // the counts below.
    kdebug::clearRecords();
    list->setProgressUIVisibleAnimated(true, true);
    // This reference keeps the cover alive after the list lets go of it, which is what allows the
    // test to watch it leave its superview.
    auto cover = list->progressView();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->superview(), list->view());
    EXPECT_EQ(cover->frame(), list->view()->bounds());
    // Animation was asked for, yet the opacity already reads 1 and scrolling is already off when
    // the call returns. Nothing has to be waited for on the way in, unlike on the way out.
    EXPECT_DOUBLE_EQ(cover->alpha(), 1);
    EXPECT_FALSE(list->tableView()->isScrollEnabled());
    EXPECT_TRUE(kdebug::copyRecords().empty());

    list->setProgressUIVisibleAnimated(false, true);
    // The cover fades out, then leaves.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !cover->superview(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(list->progressView());
    EXPECT_TRUE(list->tableView()->isScrollEnabled());
    // Showing left no record, so the one found here comes from hiding. A full show and hide gives
    // one trace point, not a pair.
    auto records = kdebug::copyRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 0x2B820C08u);
    // Hiding again has nothing to remove.
    list->setProgressUIVisibleAnimated(false, false);
    EXPECT_EQ(kdebug::copyRecords().size(), 1u);
}

// ---- Peeks ----

TEST_F(MessageListContinuationTest, APeekShowsTheRowsMessageAndCommittingEndsThePreview) {
    addStoredMessage(library, inbox, "peek." + tag);
    showList(1);
    window->layoutIfNeeded();
    // The context goes in with the view the touch came from and an empty rectangle. The call below
    // fills in the rectangle, so the context must outlive it and can't be a temporary.
    MailboxContentViewController::MFPreviewingContext context{list->tableView(), {}};
    auto cellFrame = list->tableView()->rectForRowAtIndexPath(row(0));
    auto preview = list->previewingContextViewControllerForLocation(context, {cellFrame.midX(), cellFrame.midY()});
    auto conversation = std::dynamic_pointer_cast<MFConversationViewController>(preview);
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(conversation->isBeingPreviewed());
    ASSERT_TRUE(conversation->referenceMessage());
    EXPECT_EQ(conversation->referenceMessage()->messageID(), "<peek." + tag + ">");
    const double scale = tv::TVScreen::mainScreen().scale();
    // The source rectangle is one device pixel shorter than the cell. At a scale of 2 a cell 80
    // points high gives 79.5.
    EXPECT_DOUBLE_EQ(context.sourceRect.height(), list->tableView()->cellForRowAtIndexPath(row(0))->frame().height() - 1.0 / scale);
    // Committing takes the controller that the peek returned and clears its preview flag. It is
    // the same object, so the conversation pointer from above sees the change.
    list->previewingContextCommitViewController(context, preview);
    EXPECT_FALSE(conversation->isBeingPreviewed());

    // Not over a row, not from the table, or while a swipe confirmation shows: no peek.
    EXPECT_FALSE(list->previewingContextViewControllerForLocation(context, {cellFrame.midX(), cellFrame.maxY() + 500}));
    // The location is the middle of the row, which gave a peek above. Just the source view
    // differs, so the refusal must come from that.
    MailboxContentViewController::MFPreviewingContext other{std::make_shared<tv::TVView>(), {}};
    EXPECT_FALSE(list->previewingContextViewControllerForLocation(other, {cellFrame.midX(), cellFrame.midY()}));
}

TEST_F(MessageListContinuationTest, DraftsListsGiveNoPeek) {
    // The set-up and the touched point match the peek test above, with a drafts mailbox in place
    // of the inbox. The refusal can therefore be put down to the mailbox type.
    auto drafts = mailbox("Drafts", mail::kMFMailboxTypeDrafts);
    addStoredMessage(library, drafts, "draft." + tag);
    showList(drafts, 1);
    window->layoutIfNeeded();
    MailboxContentViewController::MFPreviewingContext context{list->tableView(), {}};
    auto cellFrame = list->tableView()->rectForRowAtIndexPath(row(0));
    EXPECT_FALSE(list->previewingContextViewControllerForLocation(context, {cellFrame.midX(), cellFrame.midY()}));
}

// ---- Drag and drop ----

TEST_F(MessageListContinuationTest, ADraggedConversationGivesOneItemPerMessageOnce) {
    addStoredMessage(library, inbox, "root." + tag);
    // The last argument names the root as the message replied to, which threads the two into one
    // row.
    addStoredMessage(library, inbox, "reply." + tag, 0, "root." + tag);
    // There is no Subject header on purpose: the drag item's suggested name has to fall back to
    // the localized text for that. The steps below count on this message being row 1, under the
    // conversation.
    std::string bare = "From: Bo <bo@example.com>\r\nDate: Mon, 01 Jun 2026 08:00:00 +0000\r\nMessage-ID: <bare." + tag +
                       ">\r\n\r\nNo subject.\r\n";
    ASSERT_TRUE(library->addMessages({mail::MFMessageImport{{bare.begin(), bare.end()}, {}, 0, std::nullopt}}, *inbox).ok());
    showList(2);
    list->loadViewIfNeeded();
    list->tableViewDragSessionWillBegin(*list->tableView(), {});

    tv::TVDragSession session;
    // The items are put into the session by hand. The calls for adding more are given this
    // session, and with both of the conversation's messages in it they have nothing left to add
    // for row 0.
    session.items = list->tableViewItemsForBeginningDragSessionAtIndexPath(*list->tableView(), session, row(0));
    ASSERT_EQ(session.items.size(), 2u) << "the conversation row is both its messages";
    // The first item carries one move for the whole conversation and the second carries none. A
    // drop that runs the moves it finds thus moves both messages once, not twice. An item without
    // a move still counts as a message in the check below.
    auto* move = std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(&session.items[0]->localObject);
    ASSERT_TRUE(move && *move);
    EXPECT_EQ((*move)->messages().size(), 2u);
    EXPECT_FALSE(session.items[1]->localObject.has_value());
    EXPECT_TRUE(MailboxContentViewController::dragItemsAreAllMessages(session.items));
    // The same row again adds nothing; the other row adds its message.
    EXPECT_TRUE(list->tableViewItemsForAddingToDragSessionAtIndexPathPoint(*list->tableView(), session, row(0), {}).empty());
    auto more = list->tableViewItemsForAddingToDragSessionAtIndexPathPoint(*list->tableView(), session, row(1), {});
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0]->suggestedName, MFLocalizedString("NO_SUBJECT"));
    // For a list of one mailbox both answers are 1, for the drag and for the drop. The last part
    // of WhichListsTakeADrop gets 3 for a list of two inboxes.
    EXPECT_EQ(list->_tableViewDataOwnerForDragSessionAtIndexPath(*list->tableView(), session, row(0)), 1);
    EXPECT_EQ(list->_tableViewDataOwnerForDropSessionWithDestinationIndexPath(*list->tableView(), {}, std::nullopt), 1);
}

TEST_F(MessageListContinuationTest, MessagesDroppedFromAnotherMailboxMoveIn) {
    auto archive = mailbox("Archive", mail::kMFMailboxTypeArchive);
    addStoredMessage(library, archive, "dropped." + tag);
    addStoredMessage(library, inbox, "resident." + tag);
    // Mailboxes of no account move inside the library.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    auto source = MailboxContentViewController::init();
    source->setMailboxes({archive});
    nav->pushViewControllerAnimated(source, false);
    // Rows arrive through the run loop, so it has to be run until the table has one. This is an
    // ASSERT because the drag below starts from row 0.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return source->tableView()->numberOfRowsInSection(0) == 1; }, 5s));
    tv::TVDropSession drop;
    drop.startedInApplication = true;
    drop.items = source->tableViewItemsForBeginningDragSessionAtIndexPath(*source->tableView(), {}, row(0));
    ASSERT_EQ(drop.items.size(), 1u);
    // Onto its own mailbox's list: refused.
    EXPECT_FALSE(source->tableViewCanHandleDropSession(*source->tableView(), drop));

    // The source list leaves the screen but stays alive through its shared pointer. The test
    // relies on that later, when it waits for the row to go from a list that is no longer shown.
    nav->popViewControllerAnimated(false);
    showList(1);
    ASSERT_TRUE(list->tableViewCanHandleDropSession(*list->tableView(), drop));
    // No row is under the finger, yet the proposal is still a move into the list. A drop on empty
    // space has to work, since the position says nothing about where a message is filed.
    EXPECT_EQ(list->tableViewDropSessionDidUpdateWithDestinationIndexPath(*list->tableView(), drop, std::nullopt),
              (tv::TVTableViewDropProposal{tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertIntoDestinationIndexPath}));
    tv::TVTableViewDropCoordinator coordinator;
    for (const auto& item : drop.items) coordinator.items.push_back({item, std::nullopt});
    list->tableViewPerformDropWithCoordinator(*list->tableView(), coordinator);
    ASSERT_EQ(coordinator.landings.size(), 1u);
    const auto bounds = list->tableView()->bounds();
    // Without a destination row the preview lands in the middle of the table's bounds. Bounds
    // include the scroll offset, so this is the middle of what is visible.
    EXPECT_EQ(list->lastDropPreviewCenter(), (tv::TVPoint{bounds.midX(), bounds.midY()}));
    // The cast copies the shared pointer, so this is the same move that the list acted on. The
    // drop itself gave it the target mailbox.
    auto move = std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(drop.items[0]->localObject);
    ASSERT_TRUE(move->targetMailbox());
    EXPECT_EQ(move->targetMailbox()->mailboxID(), inbox->mailboxID());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return source->tableView()->numberOfRowsInSection(0) == 0; }, 5s))
        << "the moved row leaves the list it was dragged from";
    // The row goes from the source list first. The change behind it is queued, so the queue must
    // be idle before the library is asked what became of the message.
    ASSERT_TRUE(MailChangeManager::sharedChangeManager()->waitUntilIdle(10));
    // The move stays in the library (no server behind acct-1 would take it):
    // the copy arrives in the list's mailbox as it was, not deleted.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return testing::listedAndNotDeleted(library, inbox, "dropped." + tag); }, 10s));
    // One look is enough here: the queue was idle and the copy has been seen in the inbox.
    EXPECT_FALSE(testing::listedMessage(library, archive, "dropped." + tag));
}

TEST_F(MessageListContinuationTest, WhichListsTakeADrop) {
    auto archive = mailbox("Archive", mail::kMFMailboxTypeArchive);
    // The message is stored in the archive, which none of the lists below shows. No case can then
    // be refused because the message is already at home there.
    auto message = addStoredMessage(library, archive, "offered." + tag);
    auto carrying = std::make_shared<tv::TVDragItem>();
    carrying->providedObject = mail::MFMailMessageRef(message);
    carrying->localObject = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({message}, nullptr);
    // Its local object is a string instead of a move. In the table it travels together with a good
    // item, which shows that a single stranger spoils the whole drop.
    auto stranger = std::make_shared<tv::TVDragItem>();
    stranger->localObject = std::string("text");
    auto inbox2 = library->mailboxUidForAccountPath("acct-2", "INBOX/" + tag, mail::kMFMailboxTypeInbox);
    auto work = mailbox("Work", mail::kMFMailboxTypeOrdinary);
    auto outbox = mailbox("Outbox", mail::kMFMailboxTypeOutbox);
    // A list takes the drop when it has one clear place for a message: one ordinary target, or
    // inboxes alone. The smart mailbox case has the same inbox as the first case and differs in
    // its source type, so it is the source type that refuses.
    struct Case {
        const char* name;
        std::vector<mail::MFMailboxUidRef> mailboxes;
        uint64_t sourceType;
        std::vector<tv::TVDragItemPtr> items;
        bool accepted;
    } cases[] = {
        {"an inbox", {inbox}, 0, {carrying}, true},
        {"several inboxes", {inbox, inbox2}, 0, {carrying}, true},
        {"an inbox and another folder", {inbox, work}, 0, {carrying}, false},
        {"several plain folders", {work, mailbox("Other", mail::kMFMailboxTypeOrdinary)}, 0, {carrying}, false},
        {"the outbox", {outbox}, 0, {carrying}, false},
        {"a smart mailbox", {inbox}, kMailboxContentSourceTypeFlagged, {carrying}, false},
        {"something that is not a message", {inbox}, 0, {carrying, stranger}, false},
        {"nothing", {inbox}, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = MailboxContentViewController::init();
        target->setMailboxesSourceType(c.mailboxes, c.sourceType);
        // Loading the view is enough to get a table to ask. These lists are not put in the window
        // and need no rows for this answer.
        target->loadViewIfNeeded();
        tv::TVDropSession drop;
        drop.items = c.items;
        EXPECT_EQ(target->tableViewCanHandleDropSession(*target->tableView(), drop), c.accepted);
    }
    {
        // Search results take no drop, whatever mailboxes they come from.
        auto results = MailboxContentSearchViewController::init();
        results->setMailboxes({inbox});
        results->loadViewIfNeeded();
        tv::TVDropSession drop;
        drop.items = {carrying};
        EXPECT_FALSE(results->tableViewCanHandleDropSession(*results->tableView(), drop));
    }

    // Onto several inboxes, the move goes to each message's own account's inbox.
    auto inboxes = MailboxContentViewController::init();
    inboxes->setMailboxes({inbox, inbox2});
    inboxes->loadViewIfNeeded();
    auto move = std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(carrying->localObject);
    tv::TVTableViewDropCoordinator coordinator;
    coordinator.items.push_back({carrying, std::nullopt});
    inboxes->tableViewPerformDropWithCoordinator(*inboxes->tableView(), coordinator);
    // Two inboxes of two accounts leave no single mailbox to aim at. The move gets the special
    // inbox destination and its target mailbox stays empty, where a list of one inbox sets the
    // target, as in the test before.
    EXPECT_EQ(move->specialDestination(), InboxUid);
    EXPECT_FALSE(move->targetMailbox());
    EXPECT_EQ(inboxes->_tableViewDataOwnerForDropSessionWithDestinationIndexPath(*inboxes->tableView(), {}, std::nullopt), 3);
}

// ---- The detail column ----

TEST_F(MessageListContinuationTest, CompactRowsFollowTheExpandedSplitViewsHeight) {
    addStoredMessage(library, inbox, "column." + tag);
    auto split = std::make_shared<tv::TVSplitViewController>();
    auto detail = std::make_shared<tv::TVViewController>();
    // The fixture's navigation controller becomes the first column, so the list that showList puts
    // into it sits inside the split view.
    split->setViewControllers({nav, detail});
    auto wide = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 844, 390));
    // Regular width keeps the split view expanded while compact height asks for compact rows. The
    // traits are set by hand, and the second half changes the height alone.
    tv::TVTraitCollection traits;
    traits.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    traits.verticalSizeClass = tv::TVUserInterfaceSizeClass::Compact;
    wide->setTraitCollection(traits);
    // The navigation controller gets a new home in the wide window, so the fixture's own window is
    // hidden first.
    window->setHidden(true);
    wide->setRootViewController(split);
    wide->makeKeyAndVisible();
    showList(1);
    ASSERT_TRUE(list->splitViewController());
    // The test is about the expanded state. In a collapsed split view the row checks below would
    // prove nothing about it.
    ASSERT_FALSE(split->isCollapsed());
    list->detailViewControllerConfigurationChanged();
    EXPECT_TRUE(list->useCompactRows());
    traits.verticalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    wide->setTraitCollection(traits);
    // The list is told of the change directly, as it was the first time, so the test doesn't
    // depend on when the trait change would reach it.
    list->detailViewControllerConfigurationChanged();
    EXPECT_FALSE(list->useCompactRows());
    wide->setHidden(true);
}

// ---- Answers ----

TEST_F(MessageListContinuationTest, StatusBarAnswersAndTheDraftRefreshInputBlock) {
    addStoredMessage(library, inbox, "unread." + tag);
    showList(1);
    EXPECT_EQ(list->mailboxQualifier(), MFLocalizedString("UNREAD_FORMAT"));
    EXPECT_TRUE(list->shouldShowSubtitle());
    // The badge count is an optional. Comparing it with a filled one also fails if the list gives
    // no count at all.
    EXPECT_EQ(list->badgeCount(), std::optional<uint64_t>(list->mall()->unreadCountForDisplay()));
    EXPECT_EQ(list->presentingViewControllerForTriageInteraction(), list);

    // These two lists are asked without loading a view: the qualifier and the subtitle follow from
    // the source type and the mailbox type.
    auto flagged = MailboxContentViewController::init();
    flagged->setMailboxesSourceType({inbox}, kMailboxContentSourceTypeFlagged);
    EXPECT_EQ(flagged->mailboxQualifier(), MFLocalizedString("FLAGGED_FORMAT"));
    EXPECT_FALSE(flagged->shouldShowSubtitle());
    auto drafts = MailboxContentViewController::init();
    drafts->setMailboxes({mailbox("Drafts", mail::kMFMailboxTypeDrafts)});
    EXPECT_EQ(drafts->mailboxQualifier(), MFLocalizedString("DRAFTS_FORMAT"));
    EXPECT_FALSE(drafts->shouldShowSubtitle());

    auto application = tv::TVApplication::sharedApplication();
    // A shared application may already exist when the test starts. The flag remembers whether this
    // test made it, so that the end of the test removes its own and leaves any other in place.
    const bool ownApplication = !application;
    if (ownApplication) application = tv::TVApplication::create();
    // If events were already ignored, the checks below could not tell the list's block from
    // somebody else's.
    ASSERT_FALSE(application->isIgnoringInteractionEvents());
    // Begun twice and ended once. If each begin added a block of its own, the application would
    // still be ignoring events after the single end.
    list->beginIgnoringUserInteractionForDraftRefresh();
    list->beginIgnoringUserInteractionForDraftRefresh();
    EXPECT_TRUE(application->isIgnoringInteractionEvents());
    list->_endIgnoringUserInteractionForDraftRefresh();
    EXPECT_FALSE(application->isIgnoringInteractionEvents()) << "two begins block once";
    // Left alone, the block ends by itself.
    list->beginIgnoringUserInteractionForDraftRefresh();
    // The ten seconds are the limit of the wait, not the length of the block. Both sides must
    // agree at the end: the application takes events again and the list no longer counts itself as
    // blocking.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !application->isIgnoringInteractionEvents(); }, 10s));
    EXPECT_FALSE(list->isIgnoringUserInteractionForDraftRefresh());
    // The list's messages loaded again end the block at once, for the
    // application as well.
    list->beginIgnoringUserInteractionForDraftRefresh();
    ASSERT_TRUE(application->isIgnoringInteractionEvents());
    // Called directly with nothing loaded, in place of a real reload. The two checks follow
    // without running the run loop, so the time limit cannot be what ended the block.
    list->miniMallDidLoadMessages({});
    EXPECT_FALSE(list->isIgnoringUserInteractionForDraftRefresh());
    EXPECT_FALSE(application->isIgnoringInteractionEvents());
    if (ownApplication) tv::TVApplication::setSharedApplication(nullptr);
}

} // namespace
} // namespace tessel::quillon
