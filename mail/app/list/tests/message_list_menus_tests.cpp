// The message list's More and Mark menus and its hardware-keyboard
// commands: what each offers for one message, a thread and a list showing
// related messages; the Mark menu acting through the list model; which key
// commands are listed when, with their keys, titles and arrows in a
// right-to-left layout; and which of them may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The tests here address rows in section 0, so a bare row number is enough to name one.
tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Takes a string key, not a displayed title: the key is localized first and then compared with the
// titles as shown. `press` below works the other way round and wants the displayed title.
bool contains(const std::vector<std::string>& titles, const std::string& key) {
    return std::find(titles.begin(), titles.end(), MFLocalizedString(key)) != titles.end();
}

// Adds messages to the inherited inbox, opens the More menu on a row, and reads or presses
// whatever alert sheet the list is presenting. The key command helpers ask the list afresh on each
// call, so a test can change its state and look again.
class MessageListMenusTest : public ListWindowTest {
protected:
    // A case may end with its sheet still up, for instance right after pressing Cancel without
    // waiting. The sheet goes before the base class takes down what it set up.
    void TearDown() override {
        if (auto s = sheet()) s->dismissViewControllerAnimatedCompletion(false);
        ListWindowTest::TearDown();
    }

    // Stores one message in the inbox and returns it, or null after recording a failure. `hour` is
    // added to 10, so 2 gives 12:00:00 and a higher value is a newer message; keep it between 0
    // and 13 for a valid time. The fixed To line has two recipients, which the Reply All check
    // depends on.
    mail::MFLibraryMessageRef add(const std::string& id, const std::string& subject, int hour, const std::string& replyTo = "") {
        std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com, bo@example.com\r\nSubject: " + subject +
                        "\r\nDate: 02 Feb 2026 " + std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: <" + id + "." +
                        tag + ">\r\n";
        // `replyTo` is the bare id given to an earlier `add`. Both sides append the same tag, so
        // "root" here yields exactly the Message-ID of the message added as "root", and that match
        // is what threads the two.
        if (!replyTo.empty()) m += "References: <" + replyTo + "." + tag + ">\r\n";
        // The leading empty line ends the headers; without it the body text would be read as part
        // of them.
        m += "\r\nHello.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        // An EXPECT rather than an ASSERT, because a fatal assertion can't be used in a function
        // that returns a value. The next line therefore has to handle failure itself.
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }

    // Null when nothing is presented and also when the presented controller is not an alert, so
    // other screens are never mistaken for a menu.
    std::shared_ptr<tv::TVAlertController> sheet() {
        return std::dynamic_pointer_cast<tv::TVAlertController>(list->presentedViewController());
    }
    // Looks the sheet up again on each turn of the loop, since it may not be presented yet. After
    // five seconds without one it records a failure and returns what is there, possibly null.
    std::shared_ptr<tv::TVAlertController> shownSheet() {
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return sheet() && !sheet()->isBeingPresented(); }, 5s));
        return sheet();
    }
    // Titles come in the order of the sheet's actions, which the tests rely on when they index
    // them. The result is empty if no sheet appeared.
    std::vector<std::string> sheetTitles() {
        std::vector<std::string> out;
        if (auto s = shownSheet())
            for (const auto& action : s->actions()) out.push_back(action->title());
        return out;
    }
    // The fatal assertion leaves just this helper; the calling test carries on after a failed
    // press.
    void press(const std::string& title) {
        auto s = shownSheet();
        ASSERT_TRUE(s && s->pressActionWithTitle(title)) << title;
    }
    // Calls the list's menu method directly with the row's cell and doesn't wait for the sheet.
    // `sheetTitles` or `press` does the waiting.
    void openMoreMenu(int64_t r) {
        auto cell = list->tableView()->cellForRowAtIndexPath(row(r));
        list->_presentMoreMenuFromViewIndexPathTableView(cell, row(r), *list->tableView());
    }

    std::vector<std::string> keyTitles() {
        std::vector<std::string> out;
        for (const auto& command : list->keyCommands()) out.push_back(command->discoverabilityTitle());
        return out;
    }
    // Returns the first command whose title matches the key, or null if the list doesn't offer it
    // now. Commands that share a title need a search by input instead, as with the two expand
    // commands below.
    tv::TVKeyCommandPtr command(const std::string& titleKey) {
        for (const auto& c : list->keyCommands())
            if (c->discoverabilityTitle() == MFLocalizedString(titleKey)) return c;
        return nullptr;
    }
};

// Three messages make two rows. The reply at 12:00 puts its thread above the single message from
// 10:00, so row 0 is the thread and row 1 the lone message.
TEST_F(MessageListMenusTest, TheMoreMenuOfOneMessageAnswersItAndOfAThreadOnlyMarksMovesAndFollows) {
    add("root", "Plans", 1);
    add("reply", "Re: Plans", 2, "root");
    add("single", "Lunch", 0);
    showList(2);
    ASSERT_TRUE(list->mall()->allSourcesThreadMessages());
    ASSERT_EQ(list->expandedCollectionHelper()->messagesAtTableIndexPath(row(0)).size(), 2u) << "row 0 is the thread";

    // One message: reply, reply all (two recipients), forward, then the rest.
    openMoreMenu(1);
    auto single = sheetTitles();
    ASSERT_GE(single.size(), 5u);
    EXPECT_EQ(single[0], MFLocalizedString("REPLY"));
    EXPECT_TRUE(contains(single, "REPLY_ALL"));
    EXPECT_TRUE(contains(single, "FORWARD"));
    EXPECT_TRUE(contains(single, "MARK_ELIPSIS"));
    EXPECT_EQ(single.back(), MFLocalizedString("CANCEL"));
    // Held in a local so that its cancelled state can still be read once the menu has been
    // dismissed.
    auto loading = list->moreMenuLoadingContext();
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->loadRequestCount(), 1u) << "its content starts loading for the answers";
    press(MFLocalizedString("CANCEL"));
    EXPECT_TRUE(loading->isCancelled()) << "cancelling the menu stops the load";
    // The old sheet must be gone before the next menu opens, or `shownSheet` could return it and
    // the thread checks would read the wrong titles.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));

    // A thread of two: no answers and no load.
    openMoreMenu(0);
    auto thread = sheetTitles();
    EXPECT_FALSE(contains(thread, "REPLY"));
    EXPECT_FALSE(contains(thread, "REPLY_ALL"));
    EXPECT_FALSE(contains(thread, "FORWARD"));
    EXPECT_EQ(thread.front(), MFLocalizedString("MARK_ELIPSIS"));
    // A thread's menu still gets a loading context; what differs is that no request is made
    // through it.
    loading = list->moreMenuLoadingContext();
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->loadRequestCount(), 0u);
    // Whether the entry appears isn't fixed here. The test asks that the menu agree with the
    // list's own predicate for the thread's first message.
    const bool related = contains(thread, "RELATED_MESSAGES");
    EXPECT_EQ(related, list->_messageMayHaveRelatedMessages(list->expandedCollectionHelper()->messagesAtTableIndexPath(row(0))[0]));
    press(MFLocalizedString("CANCEL"));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));

    // A list already showing related messages offers no way to show them.
    list->setShowRelatedMessages(true);
    openMoreMenu(0);
    EXPECT_FALSE(contains(sheetTitles(), "RELATED_MESSAGES"));
    press(MFLocalizedString("CANCEL"));
}

// Move, the last action before Cancel, opens the move screen when no
// mailbox is predicted.
TEST_F(MessageListMenusTest, MoveFromTheMoreMenuOpensTheMoveScreen) {
    add("single", "Lunch", 0);
    showList(1);
    openMoreMenu(0);
    auto titles = sheetTitles();
    // Keeps the index `size() - 2` in range: with six titles it picks index 4, the one before
    // Cancel at index 5.
    ASSERT_GE(titles.size(), 2u);
    // Must be null beforehand, so that finding one later shows that the menu action created it.
    ASSERT_FALSE(list->transferController());
    press(titles[titles.size() - 2]);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->transferController() != nullptr; }, 5s));
}

TEST_F(MessageListMenusTest, MarkFromTheMoreMenuOffersFlagReadAndJunkAndMarksThroughTheListModel) {
    auto message = add("one", "Lunch", 0);
    showList(1);
    // Edit mode is entered first so that the later check has something for the finished action to
    // end.
    list->editButtonClicked();
    ASSERT_TRUE(list->inEditMode());
    openMoreMenu(0);
    auto loading = list->moreMenuLoadingContext();
    ASSERT_TRUE(loading);
    auto diagnostics = MFDiagnostic::sharedManager();
    // The manager is shared, so its count may already include other reports. The test looks for
    // growth from this value, not for a fixed total.
    const uint64_t reportsBefore = diagnostics->submittedReportCount();
    press(MFLocalizedString("MARK_ELIPSIS"));
    auto marks = sheetTitles();
    // Three marking actions plus Cancel, which puts Cancel at index 3.
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[3], MFLocalizedString("CANCEL"));
    EXPECT_TRUE(contains(marks, "MARK_EMAIL_READ")) << "the message is unread";
    press(MFLocalizedString("MARK_EMAIL_READ"));
    // Marking finishes after the press returns, so the loop fetches the message through the list's
    // helper each time until the read flag shows. The null test covers a turn in which the row
    // yields no message.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            auto m = list->expandedCollectionHelper()->messageAtTableIndexPath(row(0));
            return m && (m->messageFlags() & mail::kMFMessageFlagRead);
        },
        5s));
    EXPECT_FALSE(list->inEditMode()) << "a finished menu action ends edit mode";
    EXPECT_TRUE(loading->isCancelled());
    // The marking's usage report goes out on a background queue.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return diagnostics->submittedReportCount() > reportsBefore; }, 5s));
    (void)message;
}

TEST_F(MessageListMenusTest, KeyCommandsFollowTheQuasiSelectionTheThreadAndTheSearchBar) {
    add("root", "Plans", 1);
    add("reply", "Re: Plans", 2, "root");
    showList(1);
    auto titles = keyTitles();
    // Nothing quasi-selected, no conversation shown: refresh and search only.
    EXPECT_FALSE(contains(titles, "DELETE_EMAIL"));
    EXPECT_FALSE(contains(titles, "ARCHIVE_EMAIL"));
    ASSERT_TRUE(command("GET_ALL_NEW_MAIL"));
    EXPECT_EQ(command("GET_ALL_NEW_MAIL")->input(), "n");
    EXPECT_EQ(command("GET_ALL_NEW_MAIL")->modifierFlags(), 0x120000u);
    auto search = command("MAILBOX_SEARCH");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->input(), "f");
    EXPECT_EQ(search->modifierFlags(), 0x180000u);
    // This compares pointers: `keyCommands` has to hand back the stored search command, not a new
    // one with the same key and title.
    EXPECT_EQ(search, list->mailboxSearchKeyCommand()) << "one search command, shared with the search controller";
    for (const auto& c : list->keyCommands()) EXPECT_FALSE(c->isRepeatable()) << c->description();

    // Showing the thread's message: expand (right arrow, plain and with Command).
    auto threadMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
        list->expandedCollectionHelper()->messageAtTableIndexPath(row(0)));
    // Showing the message and popping back leaves the list on screen with that message as the one
    // last shown. That is enough for the thread's expand commands to be offered, with no row
    // tapped.
    list->displayMessageOptionsAnimated(threadMessage, 0, false);
    nav->popToViewControllerAnimated(list, false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->viewIsVisible(); }, 5s));
    auto commands = list->keyCommands();
    std::vector<tv::TVKeyCommandPtr> expand;
    for (const auto& c : commands)
        if (c->input() == tv::TVKeyInputRightArrow) expand.push_back(c);
    // Guards the indexing below, where order matters too: the plain arrow comes first, then the
    // one with Command.
    ASSERT_EQ(expand.size(), 2u);
    EXPECT_EQ(expand[0]->discoverabilityTitle(), MFLocalizedString("EXPAND_THREAD"));
    EXPECT_EQ(expand[0]->modifierFlags(), 0u);
    EXPECT_EQ(expand[1]->modifierFlags(), static_cast<uint32_t>(tv::TVKeyModifierCommand));
    EXPECT_FALSE(contains(keyTitles(), "COLLAPSE_THREAD"));

    // Escape only while the search bar takes the typing.
    EXPECT_FALSE(std::any_of(commands.begin(), commands.end(), [](auto& c) { return c->input() == tv::TVKeyInputEscape; }));
    ASSERT_TRUE(list->atomSearchBar());
    list->atomSearchBar()->becomeFirstResponder();
    list->searchController()->setActive(true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->searchController()->isActive(); }, 5s));
    commands = list->keyCommands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](auto& c) { return c->input() == tv::TVKeyInputEscape; }));
    EXPECT_TRUE(list->canPerformActionWithSender("escKeyPressed:", nullptr));
    // The search has not been dismissed yet, so losing the keyboard is by itself enough to stop
    // Escape from running.
    list->atomSearchBar()->resignFirstResponder();
    EXPECT_FALSE(list->canPerformActionWithSender("escKeyPressed:", nullptr));
    list->dismissSearchResultsAnimated(false);
}

TEST_F(MessageListMenusTest, DeleteAndArchiveShortcutsAreListedWhileQuasiSelectedAndRunOnlyOnATablet) {
    auto message = add("one", "Lunch", 0);
    showList(1);
    EXPECT_FALSE(command("DELETE_EMAIL"));
    // On a tablet the shown message's row is quasi-selected.
    tv::TVTraitCollection pad;
    pad.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Pad;
    // The override reaches the list through its parent, so the idiom can be switched within one
    // test.
    nav->setOverrideTraitCollectionForChildViewController(pad, list.get());
    list->_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(message, *list->tableView(), true, 0, 0);
    ASSERT_TRUE(list->quasiSelectedMessage());
    auto del = command("DELETE_EMAIL");
    auto archive = command("ARCHIVE_EMAIL");
    ASSERT_TRUE(del && archive);
    EXPECT_EQ(del->input(), "\b");
    EXPECT_EQ(del->modifierFlags(), 0u);
    EXPECT_EQ(archive->input(), "a");
    EXPECT_EQ(archive->modifierFlags(), 0x140000u);

    // Delete runs only on a tablet and while the list (or its conversation) has the keyboard.
    EXPECT_FALSE(list->canPerformActionWithSender("deleteShortcutInvoked:", nullptr)) << "not first responder";
    ASSERT_TRUE(list->becomeFirstResponder());
    EXPECT_TRUE(list->canPerformActionWithSender("deleteShortcutInvoked:", nullptr));
    EXPECT_TRUE(list->canPerformActionWithSender("archiveShortcutInvoked:", nullptr));
    tv::TVTraitCollection phone;
    phone.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    // Selection and first responder stay as they were; the idiom alone changes, so the refusal
    // comes from the phone.
    nav->setOverrideTraitCollectionForChildViewController(phone, list.get());
    EXPECT_FALSE(list->canPerformActionWithSender("deleteShortcutInvoked:", nullptr)) << "a phone has no delete shortcut";
    EXPECT_FALSE(list->canPerformActionWithSender("someOtherAction:", nullptr));
    // The list names itself as the target for an action it handles, and gives null for one it
    // doesn't know.
    EXPECT_EQ(list->targetForActionWithSender("pulledToRefresh:", nullptr), list);
    EXPECT_FALSE(list->targetForActionWithSender("someOtherAction:", nullptr));
}

TEST_F(MessageListMenusTest, RightToLeftSwapsTheCollapseAndExpandArrows) {
    add("root", "Plans", 1);
    add("reply", "Re: Plans", 2, "root");
    showList(1);
    auto threadMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
        list->expandedCollectionHelper()->messageAtTableIndexPath(row(0)));
    auto table = list->tableView();
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table->cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(cell);
    // Opens the thread as a tap on its disclosure button would. The three rows awaited next are
    // the thread's own row and its two messages.
    ASSERT_TRUE(list->tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *cell, row(0)));
    waitForRows(3); // the thread's messages have loaded under its row
    list->displayMessageOptionsAnimated(threadMessage, 0, false);
    nav->popToViewControllerAnimated(list, false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->viewIsVisible(); }, 5s));
    // Reads the commands anew on each call, since the same list is asked before and after the
    // layout direction changes. "none" makes a missing command show up plainly in the failure
    // text.
    auto collapseInput = [&] {
        for (const auto& c : list->keyCommands())
            if (c->discoverabilityTitle() == MFLocalizedString("COLLAPSE_THREAD")) return c->input();
        return std::string("none");
    };
    EXPECT_EQ(collapseInput(), tv::TVKeyInputLeftArrow);
    EXPECT_FALSE(contains(keyTitles(), "EXPAND_THREAD")) << "the thread is open already";

    auto app = tv::TVApplication::create();
    tv::TVTraitCollection rtl;
    rtl.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
    window->setTraitCollection(rtl);
    window->makeKeyAndVisible();
    // The preferred direction is remembered between calls, so it is cleared after the window has
    // its new traits; otherwise the left-to-right answer from the first check could still be used.
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    EXPECT_EQ(collapseInput(), tv::TVKeyInputRightArrow);
    // The remembered direction and the shared application outlive this test, so both are cleared
    // to keep right-to-left layout out of later cases.
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    tv::TVApplication::setSharedApplication(nullptr);
}

} // namespace
} // namespace tessel::quillon
