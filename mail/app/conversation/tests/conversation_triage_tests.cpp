// The conversation view's commands over a thread in a local library, shown
// in a navigation controller in a phone-sized window: where the bar items
// go and when they are enabled, the reply sheet and the selection it
// quotes, the delete that shrinks into its button only when performed, the
// arrows at the ends of a conversation, the preview of a swipe's state, the
// swipe actions and preview actions the settings choose, and the key
// commands with their titles, as the keyboard reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing_support::item;

// What the owner of the view hears, and whether it can move on.
class RecordingDelegate : public MFConversationViewControllerDelegate {
public:
    // Answers that the move was made but changes nothing, so the same conversation stays open and
    // a test can go on using it after an advance. The direction is 1 for down and −1 for up.
    bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController&, int64_t direction) override {
        advances.push_back(direction);
        return true;
    }
    bool conversationViewControllerCanAdvanceToNextConversationWithDirection(MFConversationViewController&,
                                                                            int64_t direction) override {
        // A direction above 0 asks about the conversation below, and the rest about the one above.
        // Both answers start as false, so at the ends of a conversation the arrows are off until a
        // test sets one of them.
        return direction > 0 ? canAdvanceDown : canAdvanceUp;
    }
    void conversationViewControllerWillRemoveAllVisibleMessages(MFConversationViewController&,
                                                                const std::vector<mail::MFMailMessageRef>& messages) override {
        // Just the number of messages is kept. Will and did have a list of their own, so a test
        // can check that the first notice has come while the second is still to follow.
        willRemove.push_back(messages.size());
    }
    void conversationViewControllerDidRemoveAllVisibleMessages(MFConversationViewController&,
                                                               const std::vector<mail::MFMailMessageRef>& messages) override {
        didRemove.push_back(messages.size());
    }
    void didOrbOnMessageInConversationViewController(MFConversationViewController&) override { ++orbs; }

    bool canAdvanceUp = false;
    bool canAdvanceDown = false;
    std::vector<int64_t> advances;
    std::vector<size_t> willRemove, didRemove;
    int orbs = 0;
};

// Puts the fixture's controller into a navigation controller, which gives it a toolbar and a
// navigation bar, and connects a recording delegate. The key command registry and the user
// defaults are shared by the whole process, so SetUp puts them in a known state before the view
// exists on screen.
class ConversationTriageTest : public testing_support::ConversationViewControllerTest {
protected:
    void SetUp() override {
        // The application's registry, which the view joins while on screen.
        registry = std::make_shared<MFKeyCommandRegistry>();
        // Installed before the base class sets up, so that the registry is already the global one
        // when the view comes on screen. Keys pressed through pressKey reach the view by way of
        // this object.
        MFKeyCommandRegistry::setGlobalRegistry(registry);
        // The defaults outlast a case. Without the removal, a swipe setting chosen by one test
        // would decide the swipe actions of the next one in the same program.
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        for (const char* key : {RightSwipeActionKey, LeftSwipeActionKey, ShowMessageDeleteConfirmationKey, "ShowSendEml",
                                "ShowSendEmlToTriageTeam"})
            defaults.removeObjectForKey(key);
        // Both swipe settings are asked for again with true once their keys have changed, here and
        // in the tests that choose a setting. Keep the call after the change, since the answer is
        // taken from the defaults of that moment.
        MFRightSwipeAction(true);
        MFLeftSwipeAction(true);
        ConversationViewControllerTest::SetUp();
        // A fatal assertion in the base class ends only the base SetUp and not this one. Going on
        // would use a controller that may not have been made.
        if (HasFatalFailure()) return;
        nav = tv::TVNavigationController::create(controller);
        window->setRootViewController(nav);
        window->layoutIfNeeded();
        delegate = std::make_shared<RecordingDelegate>();
        controller->setDelegate(delegate);
    }
    void TearDown() override {
        // The connectivity state belongs to a shared instance. Setting it again here keeps a test
        // that ends while the network is off from passing that state on to the next test.
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        ConversationViewControllerTest::TearDown();
        // Cleared after the base class has torn down, so the registry stays the global one while
        // the fixture takes its own things apart.
        MFKeyCommandRegistry::setGlobalRegistry(nullptr);
    }
    // Presented over the navigation controller that holds the view.
    // Waits until it has appeared; none when nothing is presented.
    std::shared_ptr<tv::TVAlertController> presentedSheet() {
        std::shared_ptr<tv::TVAlertController> sheet;
        waitFor([&] {
            // The sheet may be presented by the view itself or by the navigation controller around
            // it, so both are asked, the view first.
            auto presented = controller->presentedViewController() ? controller->presentedViewController() : nav->presentedViewController();
            // The cast gives null for a presented controller that is no alert. The wait then goes
            // on until an alert has appeared or nothing is presented any more.
            sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presented);
            return !presented || (sheet && sheet->appearanceState() == tv::TVAppearanceState::Appeared);
        });
        return sheet;
    }
    // Waits until the sheet shown has gone.
    bool sheetGone() {
        return waitFor([&] { return !controller->presentedViewController() && !nav->presentedViewController(); });
    }
    std::vector<std::string> titlesOf(const std::shared_ptr<tv::TVAlertController>& sheet) {
        std::vector<std::string> titles;
        // The cancel action is left out, so the expected lists in the tests name only the commands
        // a sheet offers.
        for (const auto& a : sheet->actions())
            if (a->style() != tv::TVAlertActionStyle::Cancel) titles.push_back(a->title());
        return titles;
    }
    // Waits until the connectivity answer has set the three items.
    bool waitForEnabling(bool mark, bool move, bool trash) {
        // The items are enabled only after an answer that comes later, so a plain check straight
        // after the update could see the old state. The three are compared together, so a state in
        // which just one or two of them fit doesn't end the wait.
        return waitFor([&] {
            return controller->markButtonItem()->isEnabled() == mark && controller->transferButtonItem()->isEnabled() == move &&
                   controller->deleteButtonItem()->isEnabled() == trash;
        });
    }
    std::shared_ptr<MFExpandedMessageCell> shownExpandedCell(const mail::MFMailMessageRef& m) {
        std::shared_ptr<MFExpandedMessageCell> cell;
        // A body may still be loading and its row may move as rows come in, so each turn lays the
        // window out and looks up the row and the cell anew. The expectation isn't fatal, because
        // a function that returns a value can't use a fatal one; the callers assert on the cell.
        EXPECT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            cell = expandedCellAt(rowOf(m));
            return cell && cell->messageViewController();
        }));
        return cell;
    }
    bool pressKey(const std::string& input, uint32_t modifiers) {
        // Goes through the registry and not through the controller's own list, so a press also
        // proves that the view has joined the registry.
        return testing_support::pressKeyCommand(registry->keyCommands(), input, modifiers);
    }
    tv::TVKeyCommandPtr listedCommand(const std::string& input, uint32_t modifiers) {
        // Modifiers must match exactly: "r" with command and "r" with command and shift are two
        // different entries. Null means that the controller doesn't list the command at present,
        // which the tests use to check that one is withheld.
        for (const auto& command : controller->keyCommands())
            if (command->input() == input && command->modifierFlags() == modifiers) return command;
        return nullptr;
    }

    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MFKeyCommandRegistry> registry;
};

TEST_F(ConversationTriageTest, CompactWidthPutsTheCommandsInTheToolbarAndRegularWidthInTheNavigationBarInOneOrder) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    tv::TVTraitCollection phone;
    phone.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    phone.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Compact;
    phone.verticalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    // The traits are forced on the child controller, so the layout under test doesn't depend on
    // the size of the window. The update call that follows rebuilds the items for these traits.
    nav->setOverrideTraitCollectionForChildViewController(phone, controller.get());
    controller->_updateBarButtonsAnimatedWithDisplayModeForce(false, 0, true);

    const auto& commands = controller->defaultBarButtons();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0], controller->markButtonItem());
    EXPECT_EQ(commands[1], controller->transferButtonItem());
    EXPECT_EQ(commands[2], controller->deleteButtonItem());
    EXPECT_EQ(commands[3], controller->replyButtonItem());
    EXPECT_EQ(commands[4]->systemItem(), tv::TVBarButtonSystemItem::Compose);
    EXPECT_EQ(controller->deleteButtonItem()->systemItem(), tv::TVBarButtonSystemItem::Trash) << "this mailbox deletes";

    // Compact: mark, space, move, space, trash, space, reply, space, compose.
    auto toolbar = controller->toolbarItems();
    // Five commands with a spacer between neighbours make 5 + 4 = 9 items. An even index i holds
    // command i / 2, for example index 4 the trash item, commands[2].
    ASSERT_EQ(toolbar.size(), 9u);
    for (size_t i = 0; i < toolbar.size(); ++i) {
        if (i % 2 == 0) EXPECT_EQ(toolbar[i], commands[i / 2]) << i;
        else EXPECT_EQ(toolbar[i]->systemItem(), tv::TVBarButtonSystemItem::FlexibleSpace) << i;
    }
    EXPECT_EQ(toolbar[1], toolbar[3]) << "one spacer object throughout";
    // The controller's items must also have reached the bar that the navigation controller shows,
    // not just the controller's own property.
    EXPECT_EQ(nav->toolbar()->items(), toolbar);
    EXPECT_FALSE(nav->isToolbarHidden());
    ASSERT_EQ(controller->navigationItem()->rightBarButtonItems().size(), 1u);
    EXPECT_EQ(controller->navigationItem()->rightBarButtonItems().front(), controller->arrowControlsButtonItem());
    EXPECT_TRUE(controller->shouldShowToolbar());

    // Regular: the same order, read from the left, in the navigation bar
    // with 10-point spaces; no toolbar.
    tv::TVTraitCollection wide = phone;
    // Only the horizontal size class differs from the phone traits above, so the move of the
    // commands to the other bar follows from the width alone.
    wide.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    nav->setOverrideTraitCollectionForChildViewController(wide, controller.get());
    controller->_updateBarButtonsAnimatedWithDisplayModeForce(false, 0, false);
    EXPECT_FALSE(controller->shouldShowToolbar());
    EXPECT_TRUE(controller->toolbarItems().empty());
    EXPECT_TRUE(nav->isToolbarHidden());
    auto right = controller->navigationItem()->rightBarButtonItems();
    ASSERT_EQ(right.size(), 9u);
    for (size_t i = 0; i < right.size(); ++i) {
        if (i % 2 == 0) {
            // The navigation bar places its right items from the right edge inwards, so the array
            // runs backwards: index 0 is compose, commands[4], and index 8 is mark, commands[0].
            // Read from the left, the order is that of the toolbar.
            EXPECT_EQ(right[i], commands[4 - i / 2]) << i;
        } else {
            EXPECT_EQ(right[i]->systemItem(), tv::TVBarButtonSystemItem::FixedSpace) << i;
            EXPECT_EQ(right[i]->width(), 10);
        }
    }
    // The primary controller keeps its arrows on the left.
    auto left = controller->navigationItem()->leftBarButtonItems();
    ASSERT_FALSE(left.empty());
    // Only the last left item is checked, since other items may stand before the arrows. The next
    // check makes sure that the back button stays beside them.
    EXPECT_EQ(left.back(), controller->arrowControlsButtonItem());
    EXPECT_TRUE(controller->navigationItem()->leftItemsSupplementBackButton());
}

TEST_F(ConversationTriageTest, ItemsEnableByTheMessageAndTheNetworkAndADraftIsNotRepliedTo) {
    // Nothing chosen: nothing to act on.
    controller->_updateBarButtonsAnimatedForce(false, true);
    EXPECT_FALSE(controller->replyButtonItem()->isEnabled());
    EXPECT_FALSE(controller->markButtonItem()->isEnabled());
    EXPECT_FALSE(controller->transferButtonItem()->isEnabled());
    EXPECT_FALSE(controller->deleteButtonItem()->isEnabled());

    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // The reply item is checked without a wait, since it doesn't depend on the connectivity
    // answer. The other three need the wait.
    EXPECT_TRUE(controller->replyButtonItem()->isEnabled());
    EXPECT_TRUE(waitForEnabling(true, true, true));

    // Without the network the account's mail stays where it is.
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    controller->_updateBarButtonsEnabled();
    EXPECT_TRUE(waitForEnabling(false, false, false));
    // The network must be back before the draft is shown, or the delete item would stay off for
    // lack of a connection and the last check could not pass.
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);

    // A draft is edited, not replied to, marked or moved; it can go.
    auto drafts = library->mailboxUidForAccountPath("acct-1", "Drafts/" + tag, mail::kMFMailboxTypeDrafts);
    auto draft = add("d", "Unsent", 4, "", drafts);
    ASSERT_TRUE(draft);
    // The false after the draft shows it as a single message and not as a conversation, which is
    // why the list model is expected to hold exactly one.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(draft, false, {}, false);
    ASSERT_TRUE(waitFor([&] { return controller->mall()->messageCount() == 1; }));
    controller->_updateBarButtonsEnabled();
    EXPECT_FALSE(controller->replyButtonItem()->isEnabled()) << "at once";
    // The three items were last seen off, so waiting for the delete item to turn on also proves
    // that a new answer came in after the draft was opened.
    EXPECT_TRUE(waitForEnabling(false, false, true));
}

TEST_F(ConversationTriageTest, TheReplySheetQuotesTheSelectionAndTheReplyMadeClearsIt) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto cell = shownExpandedCell(first);
    ASSERT_TRUE(cell);
    auto content = cell->messageViewController()->messageContentView();
    EXPECT_FALSE(controller->_getCurrentlySelectedMessageContentForMessage(first)) << "no selection yet";
    // Sets the selection that a user would make by dragging over the text. It is made in the first
    // message on purpose: without a selection the newest message would be the target, so the check
    // below can tell the two rules apart.
    content->setSelectedHTML("<b>first</b>");
    // The message with a selection is the one a reply addresses.
    auto isMessage = [](const mail::MFLibraryMessageRef& a, const mail::MFLibraryMessageRef& b) {
        // Compared by library ID, because the target may be another object for the same message. A
        // null on either side counts as no match, so a missing target fails the test and doesn't
        // crash it.
        return a && b && a->libraryID() == b->libraryID();
    };
    ASSERT_TRUE(isMessage(controller->targetMessageForBarButtonTriage(), first));
    auto quoted = controller->_getCurrentlySelectedMessageContentForMessage(first);
    ASSERT_TRUE(quoted);
    // The selected content comes as a list of HTML pieces, and the one selection gives exactly one
    // piece, with its markup kept.
    EXPECT_EQ(*quoted, std::vector<std::string>{"<b>first</b>"});

    controller->replyButtonTapped(controller->replyButtonItem());
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(titlesOf(sheet), (std::vector<std::string>{MFLocalizedString("REPLY"), MFLocalizedString("REPLY_ALL"),
                                                         MFLocalizedString("FORWARD")}))
        << "no send again outside the sent mailbox, no printer, no EML without the defaults";
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("REPLY")));
    // The reply may first ask whether to load the rest of the message.
    std::shared_ptr<tv::TVAlertController> ask;
    ASSERT_TRUE(waitFor([&] {
        ask = presentedSheet();
        // The first sheet may still be on its way out, so the wait ends only when nothing is
        // presented or when the sheet found is a different one. Otherwise the old reply sheet
        // could be taken for the question.
        return !ask || ask != sheet;
    }));
    if (ask) ASSERT_TRUE(ask->pressActionWithTitle(MFLocalizedString("NO")));
    // The content view was kept from before the sheet was opened, so this looks at the same
    // selection that was quoted. The reply is made some time after the button press, hence the
    // wait.
    EXPECT_TRUE(waitFor([&] { return content->selectedHTML().empty(); })) << "the reply made took the selection";

    // Without a selection the newest message is the target.
    EXPECT_EQ(controller->targetMessageForBarButtonTriage(), controller->mall()->defaultMessageForStyle(2));
}

TEST_F(ConversationTriageTest, ACancelledDeleteLeavesTheViewAndAConfirmedOneShrinksIntoTheButton) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // Three messages are deleted only once confirmed.
    controller->deleteButtonTapped(controller->deleteButtonItem());
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet) << "three messages ask first";
    ASSERT_TRUE(sheet->cancel());
    ASSERT_TRUE(sheetGone());
    // Cancelling must leave no trace at all: no shrink, neither of the two notices to the
    // delegate, and all three rows still in the list model. The second half of the test then
    // starts from the same state.
    EXPECT_EQ(controller->shrinkAnimationCount(), 0u);
    EXPECT_TRUE(delegate->willRemove.empty());
    EXPECT_TRUE(delegate->didRemove.empty());
    EXPECT_EQ(controller->mall()->messageCount(), 3u);

    controller->deleteButtonTapped(controller->deleteButtonItem());
    sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    std::shared_ptr<tv::TVAlertAction> confirm;
    // The confirming action is found by its style, so the test doesn't depend on the wording of
    // its title.
    for (const auto& a : sheet->actions())
        if (a->style() == tv::TVAlertActionStyle::Destructive) confirm = a;
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(sheet->pressAction(confirm));
    // The shrink is counted as soon as the action is pressed, before the sheet has gone. The count
    // goes from 0 to 1, so the cancelled attempt has added nothing.
    EXPECT_EQ(controller->shrinkAnimationCount(), 1u);
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(delegate->willRemove, std::vector<size_t>{3});
    // The controller still returns the picture after it has left the view tree. Its missing
    // superview is what the wait below takes as the end of the animation.
    ASSERT_TRUE(controller->shrinkSnapshotView());
    EXPECT_TRUE(controller->shrinkSnapshotView()->superview()) << "the picture shrinks while the animation runs";
    // The removal is told once the shrink's animation has ended.
    EXPECT_TRUE(waitFor([&] { return !controller->shrinkSnapshotView()->superview(); }))
        << "the picture goes once the animation ends";
    // One entry of 3: the delegate hears of the removal once for the whole conversation and not
    // once for a single message.
    EXPECT_EQ(delegate->didRemove, std::vector<size_t>{3});
    EXPECT_TRUE(waitFor([&] { return controller->mall()->messageCount() == 0; })) << "the rows leave at once";
}

TEST_F(ConversationTriageTest, ArrowsStepThroughTheMessagesThenBounceOnceBeforeLeavingTheConversation) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    ASSERT_TRUE(waitFor([&] { return controller->pinnedIndexPath() == std::optional(item(rowOf(third))); }));
    auto arrows = controller->arrowControlsView();
    delegate->canAdvanceDown = true;
    // The arrows don't follow the delegate by themselves. After a change of canAdvanceUp or
    // canAdvanceDown they must be updated, or the buttons keep their old state.
    controller->updateArrowControlsView();
    EXPECT_TRUE(arrows->upButton()->isEnabled());
    EXPECT_TRUE(arrows->downButton()->isEnabled()) << "the next conversation is below";

    // At the bottom: the first press bounces, the second moves on.
    controller->arrowControlsViewDidTapButtonWithDirection(*arrows, 1);
    EXPECT_EQ(controller->edgeBounceCount(), 1u);
    // The first press at the edge only sets this flag, and the second press uses it up. The
    // delegate's list is therefore still empty here, holds one entry after the second press, and
    // the flag is down again.
    EXPECT_TRUE(controller->nextArrowPressAdvancesConversation());
    EXPECT_TRUE(delegate->advances.empty());
    controller->arrowControlsViewDidTapButtonWithDirection(*arrows, 1);
    EXPECT_EQ(delegate->advances, std::vector<int64_t>{1});
    EXPECT_FALSE(controller->nextArrowPressAdvancesConversation());

    // Up steps through the messages, pinning each.
    controller->arrowControlsViewDidTapButtonWithDirection(*arrows, -1);
    // The delegate left the conversation open, so the way up starts from the third message.
    // Pinning follows a scroll, so the test waits for each step before it presses again.
    EXPECT_TRUE(waitFor([&] { return controller->pinnedIndexPath() == std::optional(item(rowOf(second))); }));
    controller->arrowControlsViewDidTapButtonWithDirection(*arrows, -1);
    EXPECT_TRUE(waitFor([&] { return controller->pinnedIndexPath() == std::optional(item(rowOf(first))); }));
    controller->updateArrowControlsView();
    EXPECT_FALSE(arrows->upButton()->isEnabled()) << "the first message, no conversation above";
    // The steps between messages add no bounce; the one counted is still the one at the bottom.
    EXPECT_EQ(controller->edgeBounceCount(), 1u);
}

TEST_F(ConversationTriageTest, ASwipeInTheListShowsItsFlagAndReadStateAhead) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto cell = shownExpandedCell(second);
    ASSERT_TRUE(cell);
    auto header = cell->messageViewController()->messageContentView()->headerView();
    const uint64_t flags = second->messageFlags();
    struct Case {
        uint64_t action;
        uint64_t expected;
    } cases[] = {
        {MFTriageActionFlag, flags ^ mail::kMFMessageFlagFlagged},
        {MFTriageActionRead, flags ^ mail::kMFMessageFlagRead},
        {MFTriageActionTrash, flags},
    };
    // The expected flags are worked out from the message's own flags and not from the preview
    // before. The read case therefore also checks that the flagged bit of the first case is gone,
    // and the trash case that the header is back to the real state.
    for (const auto& c : cases) {
        controller->previewNewIndicatorForMessageTriageAction(second, c.action);
        EXPECT_EQ(header->messageFlags(), c.expected) << "action " << c.action;
    }
}

TEST_F(ConversationTriageTest, TheSwipeSettingsChooseTheRowActionsAndThePreviewLeavesTheLeadingOneOut) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // The right swipe setting fills the leading side of a row and the left swipe setting the
    // trailing side. Both differ from each other here, so a mix-up of the sides would show.
    defaults.setObjectForKey(prim::String::make(SwipeActionRead), RightSwipeActionKey);
    defaults.setObjectForKey(prim::String::make(SwipeActionFlag), LeftSwipeActionKey);
    MFRightSwipeAction(true);
    MFLeftSwipeAction(true);
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto& layout = *controller->defaultConversationLayout();
    const auto path = item(rowOf(third));

    auto leading = controller->swipableCollectionViewLayoutLeadingSwipeActionsForItemAtIndexPath(layout, path);
    ASSERT_EQ(leading.size(), 1u);
    // The expected titles are taken from interactions built for the same message, because a title
    // depends on its state: an unread message offers to be marked read. Fixed strings would tie
    // the test to the state of the thread.
    auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>({third}, controller->mall());
    EXPECT_EQ(leading[0]->title(), read->shortTitle());
    EXPECT_TRUE(leading[0]->canBeTriggeredBySwipe()) << "not destructive";

    auto trailing = controller->swipableCollectionViewLayoutTrailingSwipeActionsForItemAtIndexPath(layout, path);
    // Three actions in a fixed order: the reply menu, the action of the left swipe setting, here
    // flag, and the delete. The destructive one stands last and can't be triggered by the swipe
    // alone.
    ASSERT_EQ(trailing.size(), 3u);
    EXPECT_FALSE(trailing[0]->dismissesSwipedRow()) << "the reply menu stays until a reply is made";
    auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({third}, controller->mall());
    EXPECT_EQ(trailing[1]->title(), flag->shortTitle());
    auto trash = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>({third}, controller->mall());
    EXPECT_EQ(trailing[2]->title(), trash->shortTitle());
    EXPECT_FALSE(trailing[2]->canBeTriggeredBySwipe());

    // The footer's reveal button opens the message's row; a new message
    // closes it.
    auto cell = shownExpandedCell(third);
    ASSERT_TRUE(cell);
    controller->messageViewControllerDidTapRevealActionsButton(*cell->messageViewController());
    // The button in the footer opens the row in the same way as a swipe would, so the layout
    // reports the row's path. Ending the editing closes it, and the layout then has no open row.
    EXPECT_EQ(layout.swipedIndexPath(), path);
    controller->_endEditingAnimated(false);
    EXPECT_FALSE(layout.swipedIndexPath());

    // The reply menu's sheet: reply, reply all, forward.
    trailing[0]->performFromView(controller->view());
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(titlesOf(sheet), (std::vector<std::string>{MFLocalizedString("REPLY"), MFLocalizedString("REPLY_ALL"),
                                                         MFLocalizedString("FORWARD")}));
    ASSERT_TRUE(sheet->cancel());
    ASSERT_TRUE(sheetGone());

    // The preview: reply, reply all, forward, mark (flag and junk: read
    // leads already), notify, move; mute needs its feature.
    auto items = controller->previewActionItems();
    // Asking for the preview items is itself what tells the delegate of the preview, so the count
    // is 1 after the single call above.
    EXPECT_EQ(delegate->orbs, 1);
    std::vector<std::string> titles;
    std::vector<std::string> markTitles;
    for (const auto& entry : items) {
        // A group adds its own title to the outer list and the titles of its actions to the inner
        // one. The inner list gathers from all groups, so the exact comparison below also rules
        // out a second group with actions of its own.
        if (entry.isGroup()) {
            titles.push_back(entry.groupTitle);
            for (const auto& inner : entry.groupActions) markTitles.push_back(inner.action.title);
        } else {
            titles.push_back(entry.action.title);
        }
    }
    ASSERT_GE(titles.size(), 4u);
    EXPECT_EQ(titles[0], MFLocalizedString("REPLY"));
    EXPECT_EQ(titles[3], MFLocalizedString("MARK_ELIPSIS"));
    // The preview acts on the whole conversation, so these interactions are built for all of its
    // messages, where the row actions above were built for the third message alone.
    auto everyFlag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(controller->messages(), controller->mall());
    auto junk = MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(controller->messages(), controller->mall());
    EXPECT_EQ(markTitles, (std::vector<std::string>{everyFlag->previewActionItemForSwipe(false).title,
                                                    junk->previewActionItemForSwipe(false).title}));
    auto leadingPreview = controller->leadingPreviewAction();
    ASSERT_TRUE(leadingPreview);
    auto everyRead = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(controller->messages(), controller->mall());
    // The actions at the two ends are compared with the titles for a swipe, while the entries of
    // the mark group use the ones without. The two forms may differ, so the argument matters.
    EXPECT_EQ(leadingPreview->title, everyRead->previewActionItemForSwipe(true).title);
    auto trailingPreview = controller->trailingPreviewAction();
    ASSERT_TRUE(trailingPreview);
    auto everyTrash = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(controller->messages(), controller->mall());
    EXPECT_EQ(trailingPreview->title, everyTrash->previewActionItemForSwipe(true).title);
}

// The right-swipe setting "the other destructive action" leads the
// preview with the one of delete and archive that the trailing end does
// not offer.
TEST_F(ConversationTriageTest, TheAlternateDestructiveSettingLeadsThePreviewWithTheDestructiveActionThatIsNotTheDefault) {
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(prim::String::make(SwipeActionAlternateDestructiveAction),
                                                                 RightSwipeActionKey);
    MFRightSwipeAction(true);
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto messages = controller->messages();
    // One message that is archived by default is enough to make archive the default for the whole
    // conversation. The other action is then delete; if no message is archived by default, it is
    // archive.
    const bool archives = std::any_of(messages.begin(), messages.end(),
                                      [&](const mail::MFMailMessageRef& m) { return controller->mall()->archiveByDefaultForMessage(m); });
    MFTriageInteractionRef other;
    if (archives)
        other = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, controller->mall());
    else
        other = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, controller->mall());
    other->setInView(4);
    auto leading = controller->leadingPreviewAction();
    // Whether the other action may be used depends on the mailbox and its account. Where it isn't
    // permitted the preview must have no leading action, and that is then the whole check.
    if (!other->isPermitted()) {
        EXPECT_FALSE(leading) << "the other destructive action is not offered here";
        return;
    }
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->title, other->previewActionItemForSwipe(true).title);
}

TEST_F(ConversationTriageTest, AnOpenCardShowsRoundButtonsBesideItsVisiblePartAndClosesWhenTheConversationIsDragged) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto& layout = *controller->defaultConversationLayout();
    const auto path = item(rowOf(third));
    auto cell = shownExpandedCell(third);
    ASSERT_TRUE(cell);
    controller->messageViewControllerDidTapRevealActionsButton(*cell->messageViewController());
    ASSERT_EQ(layout.swipedIndexPath(), path);
    auto pull = layout.configurator().activePullView();
    ASSERT_TRUE(pull->superview());
    // The style is chosen by the layout when the row is opened by the button, with a tall message
    // card as the row. The bounds below keep the buttons from being stretched over the full height
    // of such a card.
    EXPECT_EQ(pull->style(), MFSwipeActionPullViewStyleCircular);
    // Round buttons stay in a band no taller than one button, within the card.
    EXPECT_LE(pull->frame().height(), MFCircularSwipeActionButton::maximumButtonHeight);
    EXPECT_GE(pull->frame().minY(), 0);

    // Scrolled by the program the card stays open; dragged, it closes.
    auto collection = controller->collectionView();
    collection->setContentOffset({0, collection->contentOffset().y + 1});
    // A move without a finger on the screen, such as a layout change, must not close the card
    // under the user.
    EXPECT_EQ(layout.swipedIndexPath(), path);
    // Marks the scroll as one made by a finger. The same kind of offset change as before now
    // closes the card, so tracking is what decides. It is turned off again to end the drag.
    collection->setTracking_(true);
    collection->setContentOffset({0, collection->contentOffset().y + 20});
    collection->setTracking_(false);
    EXPECT_FALSE(layout.swipedIndexPath());
}

TEST_F(ConversationTriageTest, KeyCommandsAreListedForATargetWithTitlesThatFollowIt) {
    // No target: none of the twelve.
    EXPECT_TRUE(controller->keyCommands().empty());

    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    // The list model's default message is the target.
    auto target = controller->targetMessageForBarButtonTriage();
    ASSERT_TRUE(target);
    ASSERT_EQ(target, controller->mall()->defaultMessageForStyle(2));
    // The arrow state has to be current before the commands are listed, since the arrow key
    // commands depend on it.
    controller->updateArrowControlsView();
    const uint32_t cmd = tv::TVKeyModifierCommand, shift = tv::TVKeyModifierShift;
    struct Case {
        std::string input;
        uint32_t modifiers;
        // This is the key of a localized string and not the text itself. An empty one is compared
        // as empty and isn't looked up.
        std::string title; // empty: no title
        bool repeats;
    } cases[] = {
        {"r", cmd, "REPLY", false},
        {"r", cmd | shift, "REPLY_ALL", false},
        {"f", cmd | shift, "FORWARD", false},
        {"j", cmd | shift, "OPERATION_JUNK_DESC", false},
        {"l", cmd | shift, "MARK_EMAIL_FLAGGED", false},
        {"u", cmd | shift, (target->messageFlags() & mail::kMFMessageFlagRead) ? "MARK_EMAIL_UNREAD" : "MARK_EMAIL_READ", false},
        {tv::TVKeyInputUpArrow, 0, "", false},
        {tv::TVKeyInputUpArrow, cmd, "", false},
        {" ", 0, "", true},
        {" ", shift, "", true},
    };
    for (const auto& c : cases) {
        auto command = listedCommand(c.input, c.modifiers);
        ASSERT_TRUE(command) << c.input << " " << c.modifiers;
        EXPECT_EQ(command->discoverabilityTitle(), c.title.empty() ? "" : MFLocalizedString(c.title)) << c.input;
        EXPECT_EQ(command->isRepeatable(), c.repeats) << c.input;
        // Code and command must lead back to each other, and to the same command that the list
        // returned. A command that the list makes but the lookup doesn't know would fail here.
        EXPECT_EQ(controller->_keyCommandForCode(controller->_codeForKeyCommand(command.get())), command);
    }
    // Down is offered only while the down arrow is enabled.
    EXPECT_FALSE(listedCommand(tv::TVKeyInputDownArrow, 0)) << "the last message, no conversation below";
    delegate->canAdvanceDown = true;
    controller->updateArrowControlsView();
    EXPECT_TRUE(listedCommand(tv::TVKeyInputDownArrow, 0));
    // The table above accounts for ten of the twelve and the plain down arrow for one more. The
    // count is complete only now, because the down arrow was off before.
    EXPECT_EQ(controller->keyCommands().size(), 12u);
    EXPECT_EQ(controller->_codeForKeyCommand(nullptr), -1);

    // A message in the junk mailbox is marked not junk; a flagged, read one
    // is unflagged and marked unread.
    auto junkBox = library->mailboxUidForAccountPath("acct-1", "Junk/" + tag, mail::kMFMailboxTypeJunk);
    auto spam = add("s", "Offer", 5, "", junkBox);
    ASSERT_TRUE(spam);
    spam->setMessageFlags(spam->messageFlags() | mail::kMFMessageFlagFlagged | mail::kMFMessageFlagRead);
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(spam, false, {}, false);
    // The wait includes the target and not only the row, because without a target the controller
    // lists no commands and the lookups below would find nothing.
    ASSERT_TRUE(waitFor([&] { return controller->mall()->messageCount() == 1 && controller->targetMessageForBarButtonTriage(); }));
    EXPECT_EQ(listedCommand("j", cmd | shift)->discoverabilityTitle(), MFLocalizedString("OPERATION_NOT_JUNK_DESC"));
    EXPECT_EQ(listedCommand("l", cmd | shift)->discoverabilityTitle(), MFLocalizedString("MARK_EMAIL_UNFLAGGED"));
    EXPECT_EQ(listedCommand("u", cmd | shift)->discoverabilityTitle(), MFLocalizedString("MARK_EMAIL_UNREAD"));
}

TEST_F(ConversationTriageTest, TheKeyboardFlagsMarksReadPagesAndLeavesTheConversation) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    const uint32_t cmd = tv::TVKeyModifierCommand, shift = tv::TVKeyModifierShift;
    // Flag: every message of the conversation.
    ASSERT_TRUE(pressKey("l", cmd | shift));
    // The messages are read again from the library, since the objects held by the test need not
    // follow a change made there. One message without the flag keeps the wait going.
    EXPECT_TRUE(waitFor([&] {
        for (const auto& m : {first, second, third}) {
            auto fresh = library->messageWithLibraryID(m->libraryID());
            if (!fresh || !(fresh->messageFlags() & mail::kMFMessageFlagFlagged)) return false;
        }
        return true;
    }));
    // Read: and no automatic marking is left to undo it.
    ASSERT_TRUE(pressKey("u", cmd | shift));
    // The command follows the state of its target, the unread newest message, and so marks as
    // read. The second message isn't checked, as it was read from the start.
    EXPECT_TRUE(waitFor([&] { return isRead(first) && isRead(third); }));
    EXPECT_FALSE(controller->hasPendingAutomaticMarkAsReadForMessage(third));

    // Space pages down; the arrow keys leave the conversation.
    auto cv = controller->collectionView();
    // Only a change of the offset is checked here, since the distance of a page has tests of its
    // own. The offset is read before the key press because the scroll may start at once.
    const double before = cv->contentOffset().y;
    ASSERT_TRUE(pressKey(" ", 0));
    EXPECT_TRUE(waitFor([&] { return cv->contentOffset().y != before; })) << "a page further";
    delegate->canAdvanceDown = true;
    // Needed before the key press: the down command is listed only while the down arrow is
    // enabled, and a key without a listed command does nothing.
    controller->updateArrowControlsView();
    ASSERT_TRUE(pressKey(tv::TVKeyInputDownArrow, 0));
    // One press is enough for the key, where the arrow button bounces at the edge first and moves
    // on at the second press.
    EXPECT_EQ(delegate->advances, std::vector<int64_t>{1});
}

} // namespace
} // namespace tessel::quillon
