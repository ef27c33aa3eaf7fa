// The conversation view's commands against a real local IMAP server with
// the fixture inbox, the conversation opened from the inbox's list in a
// phone-sized window: the delete button trashes the shown message on the
// server and the next one is shown; its long press archives and the move
// button moves to the picked mailbox; the mark sheet flags and marks unread;
// the keyboard flags; and a swipe on the message, driven through
// TouchViews, uncovers the actions whose flag reaches the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/tests/conversation_test_support.h"
#include "mail/app/conversation/tests/keep_screen.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/conversation/mf_swipe_action_pull_view.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class ConversationTriageServerTest : public ListServerWindowTest {
protected:
    void SetUp() override {
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        for (const char* key : {LeftSwipeActionKey, RightSwipeActionKey, "ShowMessageDeleteConfirmation"})
            defaults.removeObjectForKey(key);
        MFLeftSwipeAction(true);
        MFRightSwipeAction(true);
        registry = std::make_shared<MFKeyCommandRegistry>();
        MFKeyCommandRegistry::setGlobalRegistry(registry);
        ListServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(showInboxList());
    }
    void TearDown() override {
        ListServerWindowTest::TearDown();
        MFKeyCommandRegistry::setGlobalRegistry(nullptr);
    }
    bool waitFor(const std::function<bool()>& condition) { return waitForLaidOut(condition); }
    mail::MFLibraryMessageRef inboxMessage(const std::string& subject) {
        for (const auto& m : messagesIn(inbox))
            if (m->subject() == subject) return m;
        return nullptr;
    }
    size_t serverIndex(const mail::MFLibraryMessageRef& m) { return std::stoul(m->remoteID()) - 1; }
    // As serverFlag, laying the window out meanwhile (a body is shown, and
    // read, only once laid out).
    bool serverShows(size_t index, char letter, bool set = true) {
        return waitFor([&] {
            auto flags = server->messageFlags("INBOX");
            return index < flags.size() && (flags[index].find(letter) != std::string::npos) == set;
        });
    }
    // Picks the message in the list and waits until the pushed conversation
    // view shows it with its body.
    MFConversationViewControllerRef show(const mail::MFLibraryMessageRef& message) {
        list->displayMessageAnimated(message, false);
        auto conversation = list->conversationViewController();
        EXPECT_TRUE(waitFor([&] {
            if (nav->topViewController() != conversation || !conversation->mall()->isLoaded()) return false;
            auto shown = conversation->referenceMessage();
            if (!shown || shown->remoteID() != message->remoteID()) return false;
            auto path = conversation->mall()->tableIndexPathOfMessage(conversation->referenceMailMessage());
            return path && conversation->collectionView()->cellForItemAtIndexPath(*path);
        })) << "the conversation view shows " << message->subject();
        return conversation;
    }
    // The sheet presented over the conversation view (or the navigation
    // controller), once it has appeared.
    std::shared_ptr<tv::TVAlertController> presentedSheet() {
        std::shared_ptr<tv::TVAlertController> sheet;
        auto conversation = list->conversationViewController();
        waitFor([&] {
            auto presented = conversation->presentedViewController() ? conversation->presentedViewController()
                                                                     : nav->presentedViewController();
            sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presented);
            return sheet && sheet->appearanceState() == tv::TVAppearanceState::Appeared;
        });
        return sheet;
    }
    // The sheet's actions but its cancel action, in order.
    std::vector<tv::TVAlertActionPtr> choices(const std::shared_ptr<tv::TVAlertController>& sheet) {
        std::vector<tv::TVAlertActionPtr> out;
        for (const auto& a : sheet->actions())
            if (a->style() != tv::TVAlertActionStyle::Cancel) out.push_back(a);
        return out;
    }
    bool pressKey(const std::string& input, uint32_t modifiers) {
        return testing_support::pressKeyCommand(registry->keyCommands(), input, modifiers);
    }

    std::shared_ptr<MFKeyCommandRegistry> registry;
};

TEST_F(ConversationTriageServerTest, DeleteTrashesTheShownMessageOnTheServerAndTheNextOneIsShown) {
    auto dentist = inboxMessage("Your appointment on 4 January");
    ASSERT_TRUE(dentist) << "the fixture's single message";
    const size_t inboxBefore = server->messageCount("INBOX");
    const size_t trashBefore = server->messageCount("Trash");
    auto conversation = show(dentist);
    ASSERT_TRUE(conversation->isDisplayingSingleMessage());
    ASSERT_TRUE(waitFor([&] { return conversation->deleteButtonItem() && conversation->deleteButtonItem()->isEnabled(); }))
        << (conversation->deleteButtonItem() ? "disabled" : "no item") << " reply "
        << (conversation->replyButtonItem() && conversation->replyButtonItem()->isEnabled());
    EXPECT_EQ(nav->toolbar()->items(), conversation->toolbarItems()) << "the phone's commands are in the toolbar";

    ASSERT_TRUE(conversation->deleteButtonItem()->press());
    EXPECT_EQ(conversation->shrinkAnimationCount(), 1u) << "one message: no question";
    EXPECT_TRUE(waitFor([&] { return server->messageCount("INBOX") == inboxBefore - 1; }));
    EXPECT_TRUE(waitFor([&] { return server->messageCount("Trash") == trashBefore + 1; }));
    // The list shows the message that follows in the conversation view.
    EXPECT_TRUE(waitFor([&] {
        auto shown = conversation->referenceMessage();
        return nav->topViewController() == conversation && shown && shown->remoteID() != dentist->remoteID();
    })) << "the next message is shown; top is the conversation: " << (nav->topViewController() == conversation)
        << ", reference: " << (conversation->referenceMessage() ? conversation->referenceMessage()->subject() : "none");
}

TEST_F(ConversationTriageServerTest, TheDeleteButtonsLongPressArchivesTheShownMessageOnTheServer) {
    auto dentist = inboxMessage("Your appointment on 4 January");
    ASSERT_TRUE(dentist);
    const size_t inboxBefore = server->messageCount("INBOX");
    const size_t archiveBefore = server->messageCount("Archive");
    auto conversation = show(dentist);
    ASSERT_TRUE(waitFor([&] { return conversation->deleteButtonItem() && conversation->deleteButtonItem()->isEnabled(); }));
    conversation->deleteButtonLongPressed(conversation->deleteButtonItem());
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    auto actions = choices(sheet);
    ASSERT_EQ(actions.size(), 2u) << "trash, then archive";
    EXPECT_EQ(actions[0]->style(), tv::TVAlertActionStyle::Destructive);
    ASSERT_TRUE(sheet->pressAction(actions[1]));
    EXPECT_TRUE(waitFor([&] { return server->messageCount("Archive") == archiveBefore + 1; }));
    EXPECT_TRUE(waitFor([&] { return server->messageCount("INBOX") == inboxBefore - 1; }));
}

TEST_F(ConversationTriageServerTest, TheMoveButtonMovesTheShownMessageToThePickedMailboxOnTheServer) {
    auto dentist = inboxMessage("Your appointment on 4 January");
    ASSERT_TRUE(dentist);
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    const size_t inboxBefore = server->messageCount("INBOX");
    const size_t archiveBefore = server->messageCount("Archive");
    auto conversation = show(dentist);
    ASSERT_TRUE(waitFor([&] { return conversation->transferButtonItem() && conversation->transferButtonItem()->isEnabled(); }));
    ASSERT_TRUE(conversation->transferButtonItem()->press());
    // The mailbox picker is up; the user picks the archive.
    ASSERT_TRUE(waitFor([&] { return conversation->transferController() != nullptr; }));
    auto screen = std::dynamic_pointer_cast<MFTransferSplitViewController>(conversation->transferController());
    ASSERT_TRUE(screen) << "the scenes' move screen";
    auto picker = screen->transferNavigationController();
    ASSERT_TRUE(picker && picker->onSelectMailbox());
    picker->onSelectMailbox()(archive, {dentist});
    EXPECT_TRUE(waitFor([&] { return server->messageCount("Archive") == archiveBefore + 1; }));
    EXPECT_TRUE(waitFor([&] { return server->messageCount("INBOX") == inboxBefore - 1; }));
}

TEST_F(ConversationTriageServerTest, TheMarkSheetFlagsAndTogglesTheReadStateOnTheServer) {
    auto dentist = inboxMessage("Your appointment on 4 January");
    ASSERT_TRUE(dentist);
    const size_t index = serverIndex(dentist);
    auto conversation = show(dentist);

    ASSERT_TRUE(conversation->markButtonItem()->press());
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    auto actions = choices(sheet);
    ASSERT_GE(actions.size(), 3u) << "flag, read, junk";
    EXPECT_EQ(actions[0]->title(), MFLocalizedString("MARK_EMAIL_FLAGGED"));
    ASSERT_TRUE(sheet->pressAction(actions[0]));
    EXPECT_TRUE(serverShows(index, 'F'));
    settle();

    // The read action goes the other way from the state the message has.
    ASSERT_TRUE(waitFor([&] { return !nav->presentedViewController() && !conversation->presentedViewController(); }));
    ASSERT_TRUE(conversation->markButtonItem()->press());
    sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    actions = choices(sheet);
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[0]->title(), MFLocalizedString("MARK_EMAIL_UNFLAGGED")) << "now flagged";
    auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>({conversation->referenceMailMessage()},
                                                                                         conversation->mall());
    const bool marksUnread = read->flagState();
    EXPECT_EQ(actions[1]->title(), read->title());
    ASSERT_TRUE(sheet->pressAction(actions[1]));
    EXPECT_TRUE(serverShows(index, 'S', !marksUnread));
    settle();
    // Marked by hand, the message is left out of automatic marking.
    EXPECT_FALSE(conversation->hasPendingAutomaticMarkAsReadForMessage(conversation->referenceMailMessage()));
    for (int i = 0; i < 20; ++i) runloop::RunLoop::main().runUntil([&] { window->layoutIfNeeded(); return false; }, 50ms);
    EXPECT_TRUE(serverShows(index, 'S', !marksUnread)) << "still shown, it keeps the state given";
}

TEST_F(ConversationTriageServerTest, CommandShiftLFlagsTheShownMessageOnTheServer) {
    auto dentist = inboxMessage("Your appointment on 4 January");
    ASSERT_TRUE(dentist);
    const size_t index = serverIndex(dentist);
    ASSERT_EQ(server->messageFlags("INBOX")[index].find('F'), std::string::npos);
    auto conversation = show(dentist);
    ASSERT_TRUE(pressKey("l", tv::TVKeyModifierCommand | tv::TVKeyModifierShift)) << "offered while on screen";
    EXPECT_TRUE(serverShows(index, 'F'));
    settle();
    // Gone from the screen, the view offers no commands.
    nav->popViewControllerAnimated(false);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == list; }));
    EXPECT_FALSE(pressKey("l", tv::TVKeyModifierCommand | tv::TVKeyModifierShift));
}

TEST_F(ConversationTriageServerTest, ASwipeOnAMessageOfTheThreadUncoversItsActionsAndFlagReachesTheServer) {
    // Swipes are for the messages of a conversation.
    auto offsite = inboxMessage("Team offsite planning");
    ASSERT_TRUE(offsite);
    const size_t index = serverIndex(offsite);
    ASSERT_EQ(server->messageFlags("INBOX")[index].find('F'), std::string::npos);
    auto conversation = show(offsite);
    ASSERT_TRUE(waitFor([&] { return !conversation->isDisplayingSingleMessage(); }));
    auto cv = conversation->collectionView();
    auto path = conversation->mall()->tableIndexPathOfMessage(conversation->referenceMailMessage());
    ASSERT_TRUE(path);
    // A point of the message near its top, in the window.
    auto frame = cv->frameForItemAtIndexPath(*path);
    const double y = cv->convertPointToView({0, frame.minY() + 30}, window.get()).y;
    pan(370, 250, y);
    auto& layout = *conversation->defaultConversationLayout();
    ASSERT_TRUE(waitFor([&] { return layout.swipedIndexPath() == path; })) << "the swipe left the message open";
    EXPECT_EQ(nav->topViewController(), conversation) << "a swipe is no pop";
    // The open row with its actions, above the phone's toolbar.
    const std::string png = tv::TVViewTreePNG(*window, 2);
    ASSERT_GT(png.size(), 100u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    testing_support::keepScreen("conversation-swiped-row.png", png);
    auto pull = layout.configurator().trailingPullView();
    ASSERT_TRUE(pull);
    ASSERT_EQ(pull->actions().size(), 3u) << "reply menu, the left-swipe setting, delete";
    ASSERT_EQ(pull->buttons().size(), pull->actions().size());
    const std::string flagTitle =
        MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({conversation->referenceMailMessage()},
                                                                                  conversation->mall())
            ->shortTitle();
    std::shared_ptr<MFSwipeActionButton> flag;
    for (size_t i = 0; i < pull->actions().size(); ++i)
        if (pull->actions()[i]->title() == flagTitle) flag = pull->buttons()[i];
    ASSERT_TRUE(flag) << "the left swipe's flag";
    tap(*flag);
    EXPECT_TRUE(serverShows(index, 'F'));
    EXPECT_TRUE(waitFor([&] { return !layout.swipedIndexPath(); })) << "the row closes once flagged";
}

} // namespace
} // namespace tessel::quillon
