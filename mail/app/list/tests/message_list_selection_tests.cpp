// The message list's row of the shown message: the initial message with its
// loop guard, selecting the row of a message (not a swiped one), the
// tablet's quasi-selected cell, outside requests, and the answers to the
// conversation view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mailbox_source.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Offers one trailing action for whatever row is asked about, which gives the table something to
// reveal when the test swipes a row open. The action's handler is null, so the test opens the
// swipe but must not trigger the action.
class SwipeActionsDelegate : public tv::TVTableViewDelegate, public MFSwipableTableViewDelegate {
public:
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) override {
        return std::vector<std::shared_ptr<MFSwipeAction>>{
            MFSwipeAction::swipeActionWithTitleColorIconHandler("More", tv::TVColor::whiteColor(), nullptr, nullptr)};
    }
};

// The two defaults keys live in the process-wide standard defaults and outlast a test, so they are
// cleared both before and after each one. A key left behind would steer the next list's initial
// choice or trip its loop guard.
class MessageListSelectionTest : public ListWindowTest {
protected:
    // The first test also calls SetUp and TearDown by hand for each case, on top of the calls
    // gtest makes. Both therefore run twice in a row at the ends of that test and have to tolerate
    // it.
    void SetUp() override {
        ListWindowTest::SetUp();
        defaults().removeObjectForKey("LastViewedMessageID");
        defaults().removeObjectForKey("LastAutoselectedMessageID");
    }

    void TearDown() override {
        // The base goes first, so a value written while the list is being taken down is removed as
        // well.
        ListWindowTest::TearDown();
        defaults().removeObjectForKey("LastViewedMessageID");
        defaults().removeObjectForKey("LastAutoselectedMessageID");
    }

    static gnd::GndUserDefaults& defaults() { return gnd::GndUserDefaults::standardUserDefaults(); }

    // Newest first: messages[0] is row 0.
    std::vector<mail::MFLibraryMessageRef> add(int count) {
        // The day of the month falls as the index rises: M0 is dated 09 Jan, M1 08 Jan, M2 07 Jan.
        // That makes index and row number agree. Nine messages is the limit, because index 9 would
        // give day 00.
        std::vector<mail::MFMessageImport> imports;
        for (int i = 0; i < count; ++i) {
            std::string m = "From: Sender <s@example.com>\r\nSubject: M" + std::to_string(i) + "\r\nDate: 0" +
                            std::to_string(9 - i) + " Jan 2026 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(i) + "." +
                            tag + ">\r\n\r\nHello.\r\n";
            imports.push_back({std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt});
        }
        auto added = library->addMessages(imports, *inbox);
        // EXPECT instead of ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function with a result. A failed import yields an empty vector.
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    // Returns the word "nothing" when there is no reference message, so a test can compare the
    // shown and the empty state with the same string check. The generated subjects, M0 and up,
    // never collide with it.
    std::string shownSubject() {
        auto shown = list->conversationViewController()->referenceMessage();
        return shown ? shown->subject() : "nothing";
    }

};

TEST_F(MessageListSelectionTest, TheInitialMessageIsTheLastViewedOneUnlessDeletedOrTheLastAutomaticChoice) {
    // stillPending is false in all four cases: the attempt is used up even when the loop guard
    // cancels it. Only an empty list, tested separately below, leaves it pending.
    struct Case {
        const char* name;
        int lastViewed;    // index of the message stored as last viewed, -1 none
        bool deleteIt;     // that message is flagged deleted
        int lastAuto;      // index stored as the last automatic choice, -1 none
        const char* shown; // subject shown, "default" for the model's default
        bool stillPending;
    } cases[] = {
        {"last viewed", 2, false, -1, "M2", false},
        {"last viewed deleted", 2, true, -1, "default", false},
        {"nothing stored", -1, false, -1, "default", false},
        // The same automatic choice again with nothing shown is cancelled.
        {"loop guard", 1, false, 1, "nothing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from cleared defaults, so a choice stored by one case cannot act as the
        // loop guard of the next.
        SetUp();
        auto messages = add(4);
        // Read messages give the model a default message (the top one).
        ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, messages));
        showList(4);
        // Written after SetUp, which clears these keys, and before selectInitialMessageASAP, whose
        // choice depends on them. For "loop guard" both keys get the ID of M1, and that match,
        // with nothing shown yet, is what cancels the choice.
        if (c.lastViewed >= 0) defaults().setObjectForKey(prim::str(messages[c.lastViewed]->messageID()), "LastViewedMessageID");
        if (c.lastAuto >= 0) defaults().setObjectForKey(prim::str(messages[c.lastAuto]->messageID()), "LastAutoselectedMessageID");
        if (c.deleteIt) ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {messages[c.lastViewed]}));
        std::string expected = c.shown;
        // The expected default is asked of the model instead of being fixed here, and it is read
        // after the deletion so that it reflects the flag.
        if (expected == "default") {
            auto d = list->mall()->defaultMessageForStyle(65537);
            ASSERT_TRUE(d);
            expected = d->subject();
            // In the deleted case the default must differ from M2, otherwise the test could not
            // tell a fallback from the deleted message being chosen. In the other case this only
            // demands a subject that is not empty.
            ASSERT_NE(expected, c.deleteIt ? "M2" : "");
        }
        list->selectInitialMessageASAP();
        EXPECT_EQ(shownSubject(), expected);
        EXPECT_EQ(list->shouldSelectInitialMessage(), c.stillPending);
        auto stored = defaults().stringForKey("LastAutoselectedMessageID");
        if (expected == "nothing") {
            ASSERT_TRUE(stored);
            // The key survives a cancelled choice, whereas an empty list removes it.
            EXPECT_EQ(*stored, messages[c.lastAuto]->messageID()) << "a cancelled choice is not stored";
            EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
        } else {
            ASSERT_TRUE(stored);
            // A choice that goes through is stored, and this stored ID is what the loop guard
            // compares against on a later attempt.
            EXPECT_EQ(*stored, list->conversationViewController()->referenceMessage()->messageID());
            ASSERT_TRUE(list->tableView()->indexPathForSelectedRow());
            // Maps the selected index path back to its message, so the check also holds for the
            // default cases, where the row is not known in advance.
            EXPECT_EQ(list->expandedCollectionHelper()->messageAtTableIndexPath(*list->tableView()->indexPathForSelectedRow())->subject(),
                      expected);
            // Again, with the message shown, only its row is selected.
            list->tableView()->deselectRowAtIndexPathAnimated(*list->tableView()->indexPathForSelectedRow(), false);
            // With the key gone, the check below can tell a fresh write from the value left by the
            // first call.
            defaults().removeObjectForKey("LastAutoselectedMessageID");
            list->selectInitialMessageASAP();
            EXPECT_EQ(shownSubject(), expected);
            EXPECT_TRUE(list->tableView()->indexPathForSelectedRow());
            EXPECT_FALSE(defaults().hasValueForKey("LastAutoselectedMessageID"));
        }
        TearDown();
    }
}

TEST_F(MessageListSelectionTest, AnEmptyListKeepsTheSelectionPendingAndForgetsTheLastAutomaticChoice) {
    showList(0);
    // Seeds an old value so that its removal can be observed.
    defaults().setObjectForKey(prim::str("<old@x>"), "LastAutoselectedMessageID");
    list->selectInitialMessageASAP();
    EXPECT_TRUE(list->shouldSelectInitialMessage());
    EXPECT_FALSE(defaults().hasValueForKey("LastAutoselectedMessageID"));
    EXPECT_EQ(shownSubject(), "nothing");
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
}

TEST_F(MessageListSelectionTest, ASwipedRowIsDeselectedInsteadOfSelectedAndTheTabletKeepsAQuasiSelectedCell) {
    auto messages = add(3);
    showList(3);
    // The cast to a reference throws if the table is of another type, which fails the test at
    // once.
    auto& table = dynamic_cast<MFSwipableTableView&>(*list->tableView());
    list->_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(messages[1], table, false, 0, 0);
    ASSERT_TRUE(table.indexPathForSelectedRow());
    EXPECT_EQ(table.indexPathForSelectedRow()->row(), 1);

    auto swipes = std::make_shared<SwipeActionsDelegate>();
    table.setDelegate(swipes);
    // Row 1 is still selected while row 2 is swiped. Asking for messages[2] must then leave no
    // selection at all, neither the swiped row nor the old row 1.
    table.setSwipedIndexPathAnimatedCompletion(row(2), false, nullptr);
    ASSERT_TRUE(table.deleteConfirmationIndexPath());
    list->_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(messages[2], table, false, 0.5, 0);
    EXPECT_FALSE(table.indexPathForSelectedRow());
    // The duration is recorded even though no row ended up selected. 0.5 differs from the 0 of the
    // earlier call, so the value must come from this one.
    EXPECT_EQ(list->lastSelectionFadeDuration(), 0.5);
    // The swipe is closed and the list made delegate again before the tablet part, which needs the
    // table in its ordinary state.
    table.resetSwipedIndexPathAnimatedWithCompletion(false, nullptr);
    table.setDelegate(list);

    // On a tablet the row's cell stands for the shown message.
    tv::TVTraitCollection pad;
    pad.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Pad;
    // The idiom is overridden through the navigation controller, as the list's container. The
    // assertion after it confirms that the list sees the change before the tablet behaviour is
    // tested.
    nav->setOverrideTraitCollectionForChildViewController(pad, list.get());
    ASSERT_EQ(list->traitCollection().userInterfaceIdiom, tv::TVUserInterfaceIdiom::Pad);
    list->_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(messages[0], table, true, 0, 0);
    ASSERT_TRUE(list->quasiSelectedCell());
    // Compares cell identity: the list holds the very cell the table shows at row 0, not an equal
    // one.
    EXPECT_EQ(list->quasiSelectedCell(), table.cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(list->quasiSelectedMessage());
    EXPECT_EQ(list->quasiSelectedMessage()->subject(), "M0");
    // A message without a row clears it.
    list->_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(nullptr, table, false, 0, 0);
    EXPECT_FALSE(list->quasiSelectedCell());
    EXPECT_FALSE(list->quasiSelectedMessage());
}

TEST_F(MessageListSelectionTest, TheConversationViewStepsThroughTheListAndActsOnTheRowsMessages) {
    auto messages = add(3);
    showList(3);
    auto conversation = list->conversationViewController();
    // With no message shown there is no row to step from, so even moving down is refused.
    EXPECT_FALSE(list->conversationViewControllerCanAdvanceToNextConversationWithDirection(*conversation, 1));
    list->displayMessageAnimated(messages[0], false);
    EXPECT_TRUE(list->conversationViewControllerCanAdvanceToNextConversationWithDirection(*conversation, 1));
    // Direction 1 moves down the rows towards older messages and -1 moves up. M0 sits in row 0, so
    // only 1 is possible from here.
    EXPECT_FALSE(list->conversationViewControllerCanAdvanceToNextConversationWithDirection(*conversation, -1));

    EXPECT_TRUE(list->conversationViewControllerAdvanceToConversationInDirection(*conversation, 1));
    EXPECT_EQ(shownSubject(), "M1");
    // The model is told the direction of each step, here 1 going from M0 to M1 and then -1 coming
    // back.
    EXPECT_EQ(list->mall()->lastChangeDirection(), 1);
    EXPECT_TRUE(list->conversationViewControllerAdvanceToConversationInDirection(*conversation, -1));
    EXPECT_EQ(shownSubject(), "M0");
    EXPECT_EQ(list->mall()->lastChangeDirection(), -1);
    EXPECT_FALSE(list->conversationViewControllerAdvanceToConversationInDirection(*conversation, -1)) << "nothing above the top";

    auto acted = list->conversationViewControllerMessagesToActOnForReferenceMessage(*conversation, messages[2]).value_or(
        std::vector<mail::MFMailMessageRef>{});
    ASSERT_EQ(acted.size(), 1u);
    EXPECT_EQ(acted.front()->subject(), "M2");
    // Accepts either no answer or an empty list for a null reference message.
    EXPECT_TRUE(list->conversationViewControllerMessagesToActOnForReferenceMessage(*conversation, nullptr).value_or(
        std::vector<mail::MFMailMessageRef>{}).empty());

    // The list pops back only once the conversation view shows nothing.
    nav->pushViewControllerAnimated(conversation, false);
    // The steps above ended on M0, which is still the shown message, so this call must leave the
    // conversation view on top. After a null message is displayed, the same call pops to the list.
    list->conversationViewControllerDidRemoveAllVisibleMessages(*conversation, {});
    EXPECT_EQ(nav->topViewController(), conversation);
    list->displayMessageAnimated(nullptr, false);
    list->conversationViewControllerDidRemoveAllVisibleMessages(*conversation, {});
    EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(MessageListSelectionTest, OutsideRequestsAndScriptedRunsFindTheirRows) {
    auto messages = add(3);
    showList(3);
    // A second mailbox in the same library: its message exists in the store but has no row in the
    // list.
    auto elsewhere = library->mailboxUidForAccountPath("acct-1", "Elsewhere" + tag, mail::kMFMailboxTypeArchive);
    std::string m = "From: x@example.com\r\nSubject: Elsewhere\r\nMessage-ID: <e." + tag + ">\r\n\r\nHi.\r\n";
    auto other = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *elsewhere);
    ASSERT_TRUE(other.ok() && !other->empty());

    // Requested before anything is shown, so "nothing" proves the request was ignored.
    list->displayMessageFromExternalEvent(other->front());
    EXPECT_EQ(shownSubject(), "nothing") << "a message the list does not hold is not shown";
    list->displayMessageFromExternalEvent(messages[1]);
    EXPECT_EQ(shownSubject(), "M1");

    auto single = list->referenceMessageForFirstConversationWithSingleMessageMarkAsRead(true, true);
    ASSERT_TRUE(single);
    // M1 is the shown message at this point, yet the answer is M0: the search goes from the top
    // row and does not depend on what is shown.
    EXPECT_EQ(single->subject(), "M0");
    EXPECT_FALSE(list->referenceMessageForFirstConversationWithSingleMessageMarkAsRead(false, false)) << "no thread rows";
}

} // namespace
} // namespace tessel::quillon
