// The message list's toolbar and edit mode: the status bar and compose
// button outside edit mode, Mark, Move and Delete in it with titles that
// follow the selection and the mailbox, the delete confirmation sheet and
// delete all, and the bulk marking sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The lists in these tests show a single mailbox, whose rows are all in section 0.
tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Adds to the list window fixture the helpers for filling a mailbox, selecting rows, reading the
// toolbar as text and working the sheets. The toolbar is compared as a list of strings, so one
// expectation covers which items there are and their order.
class MessageListToolbarTest : public ListWindowTest {
protected:
    // The confirmation setting is kept in the shared user defaults. It is removed here, even after
    // a failed test, so that the next test does not start with it.
    void TearDown() override {
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(ShowMessageDeleteConfirmationKey);
        ListWindowTest::TearDown();
    }

    // Message 0 is dated 09 Mar, message 1 08 Mar and so on, so message i is row i in a list
    // sorted newest first. The day is written as "0" and one digit, which gives real dates for up
    // to nine messages. The Message-ID carries the tag and the mailbox path, which keeps it
    // distinct between tests and mailboxes.
    std::vector<mail::MFLibraryMessageRef> add(const mail::MFMailboxUidRef& mailbox, int count) {
        std::vector<mail::MFMessageImport> imports;
        for (int i = 0; i < count; ++i) {
            std::string m = "From: Ann <ann@example.com>\r\nSubject: T" + std::to_string(i) + "\r\nDate: 0" +
                            std::to_string(9 - i) + " Mar 2026 10:00:00 +0000\r\nMessage-ID: <t" + std::to_string(i) + "." +
                            tag + mailbox->path() + ">\r\n\r\nHello.\r\n";
            imports.push_back({std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt});
        }
        auto added = library->addMessages(imports, *mailbox);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
        // failure the result is an empty vector.
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    // Sets the selection in the table and then calls the delegate as well, which is what a tap
    // amounts to. Both are needed: the list reads the selected rows from the table and updates its
    // buttons when it is told.
    void select(std::initializer_list<int64_t> rows) {
        for (auto r : rows) {
            list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row(r), false, tv::TVTableViewScrollPosition::None);
            list->tableViewDidSelectRowAtIndexPath(*list->tableView(), row(r));
        }
    }

    // Turns toolbar items into readable names. Spaces are recognised by their system item and the
    // list's special items by identity. Only what is left is named by its title, so Mark, Move and
    // Delete appear with the text they show at that moment.
    std::vector<std::string> titles(const std::vector<tv::TVBarButtonItemPtr>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            if (item->systemItem() == tv::TVBarButtonSystemItem::FlexibleSpace) {
                out.push_back("<flex>");
            } else if (item->systemItem() == tv::TVBarButtonSystemItem::FixedSpace) {
                // The width is part of the name, cut to a whole number, so a space of 28 points
                // reads "<fixed 28>" and a changed width fails the comparison.
                out.push_back("<fixed " + std::to_string(static_cast<int>(item->width())) + ">");
            } else if (item == list->filterButtonItem()) {
                out.push_back("<filter>");
            } else if (item == list->filterPickerButtonItem()) {
                out.push_back("<filter picker>");
            } else if (item == list->searchEditButtonItem()) {
                out.push_back("<search edit>");
            } else if (item == MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem()) {
                out.push_back("<status bar>");
            } else if (item == list->composeButton()) {
                out.push_back("<compose>");
            } else {
                out.push_back(item->title());
            }
        }
        return out;
    }

    // Null when nothing is presented, and also when what is presented is not an alert.
    std::shared_ptr<tv::TVAlertController> sheet() {
        return std::dynamic_pointer_cast<tv::TVAlertController>(list->presentedViewController());
    }
    // The sheet on screen, once its presentation has run.
    std::shared_ptr<tv::TVAlertController> shownSheet() {
        // A sheet counts as shown only when its presentation is over, not as soon as it exists. If
        // none comes within 5 s the test is marked as failed but goes on, and the result may be
        // null.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return sheet() && !sheet()->isBeingPresented(); }, 5s));
        return sheet();
    }
    // Presses an action of the sheet and waits until it is gone.
    void press(const std::string& title) {
        auto s = shownSheet();
        ASSERT_TRUE(s && s->pressActionWithTitle(title)) << title;
        // Waits until the sheet is gone, so that the next one can be presented and shownSheet()
        // does not pick up the old one.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
    }

    // Gives the titles in the order of the sheet, Cancel included, or an empty vector if no sheet
    // appears.
    std::vector<std::string> sheetTitles() {
        std::vector<std::string> out;
        if (auto s = shownSheet())
            for (const auto& action : s->actions()) out.push_back(action->title());
        return out;
    }
};

TEST_F(MessageListToolbarTest, TheToolbarShowsTheStatusBarOutsideEditModeAndTheBulkButtonsInIt) {
    add(inbox, 3);
    showList(3);
    // The toolbar starts with the filter button only when the filter is available, so this is
    // checked before the items are compared.
    ASSERT_TRUE(list->isMailboxFilterAvailable());
    EXPECT_EQ(titles(list->toolbarItems()),
              (std::vector<std::string>{"<filter>", "<flex>", "<status bar>", "<flex>", "<compose>"}));
    // This compares the items themselves and not only their titles.
    EXPECT_EQ(nav->toolbar()->items(), list->toolbarItems()) << "the list on top gives the toolbar its items";
    auto edit = list->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->title(), MFLocalizedString("EDIT"));
    EXPECT_TRUE(edit->isEnabled());

    // The same button enters and leaves edit mode and only its title changes, so the pointer taken
    // above is still good for the second press.
    ASSERT_TRUE(edit->press());
    EXPECT_TRUE(list->inEditMode());
    EXPECT_TRUE(list->tableView()->isEditing());
    EXPECT_EQ(edit->title(), MFLocalizedString("CANCEL"));
    // This local hides the fixture's mailbox of the same name: it is the list's source. The
    // expected titles are derived from what the source supports, as with nothing selected Mark and
    // Move act on all messages where that is possible.
    auto inbox = list->mall()->sources().front();
    EXPECT_EQ(titles(list->toolbarItems()),
              (std::vector<std::string>{MFLocalizedString(inbox->supportsMarkAll() ? "MARK_ALL_BUTTON" : "MARK_BUTTON"), "<flex>",
                                        MFLocalizedString(inbox->supportsMoveAll() ? "MOVE_ALL_BUTTON" : "MOVE_BUTTON"), "<flex>",
                                        // An inbox cannot delete everything at once.
                                        MFLocalizedString(inbox->deleteMovesToTrash() ? "TRASH_BUTTON" : "DELETE_BUTTON")}));
    // Nothing is selected and the inbox does not offer delete all, so Delete has nothing to act
    // on. It becomes enabled, for a long press too, once rows are selected.
    EXPECT_FALSE(list->deleteButtonItem()->isEnabled());
    EXPECT_FALSE(list->deleteButtonItem()->isLongPressEnabled());

    // A selection: the buttons act on it.
    select({0, 2});
    EXPECT_EQ(list->deleteButtonItem()->title(), MFLocalizedString("TRASH_BUTTON"));
    EXPECT_TRUE(list->deleteButtonItem()->isEnabled());
    EXPECT_TRUE(list->deleteButtonItem()->isLongPressEnabled());
    EXPECT_EQ(list->moveButtonItem()->title(), MFLocalizedString("MOVE_BUTTON"));
    EXPECT_TRUE(list->moveButtonItem()->isEnabled());
    EXPECT_TRUE(list->markButtonItem()->isEnabled());
    EXPECT_EQ(list->_currentSelection().messages.size(), 2u);

    ASSERT_TRUE(edit->press());
    EXPECT_FALSE(list->inEditMode());
    EXPECT_EQ(edit->title(), MFLocalizedString("EDIT"));
    EXPECT_EQ(titles(list->toolbarItems()).back(), "<compose>");
}

// Search tokens in the bar give the toolbar the search's Edit button and
// the short bulk titles; the search bar's Cancel button goes while editing.
TEST_F(MessageListToolbarTest, TheToolbarFollowsSearchTokensAndEditMode) {
    add(inbox, 3);
    showList(3);
    auto bar = list->atomSearchBar();
    ASSERT_TRUE(bar);
    list->searchController()->setActive(true);
    // Activating the search may take a few turns of the main loop, and the cases below need it to
    // be active.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->searchController()->isActive(); }, 5s));
    const auto source = list->mall()->sources().front();
    const std::string markAll = MFLocalizedString(source->supportsMarkAll() ? "MARK_ALL_BUTTON" : "MARK_BUTTON");
    const std::string moveAll = MFLocalizedString(source->supportsMoveAll() ? "MOVE_ALL_BUTTON" : "MOVE_BUTTON");
    // The titles for all messages have no short form, so the full one stays in use. Only the plain
    // Mark and Move titles are replaced by their short texts.
    const std::string markAllShort = source->supportsMarkAll() ? markAll : MFLocalizedString("MARK_BUTTON_SHORT");
    const std::string moveAllShort = source->supportsMoveAll() ? moveAll : MFLocalizedString("MOVE_BUTTON_SHORT");
    // This is a key and not yet a text, because the suffixes _SHORT and _COUNT_FORMAT_SHORT are
    // appended to it before it is looked up.
    const std::string deleteKey = source->deleteMovesToTrash() ? "TRASH_BUTTON" : "DELETE_BUTTON";
    struct Case {
        bool tokens, editing;
        std::vector<std::string> items;
        // Whether the search bar's Cancel button is expected to show. It is hidden only when there
        // are tokens and the list is being edited; with just one of the two it stays.
        bool cancelShown;
    };
    const Case cases[] = {
        {true, false, {"<fixed 28>", "<flex>", "<search edit>"}, true},
        {true,
         true,
         {markAllShort, "<flex>", "<fixed 3>", moveAllShort, "<flex>", "<fixed 3>", MFLocalizedString(deleteKey + "_SHORT"),
          "<flex>", "<fixed 3>", "<search edit>"},
         false},
        {false, false, {"<filter>", "<flex>", "<status bar>", "<flex>", "<compose>"}, true},
        {false, true, {markAll, "<flex>", moveAll, "<flex>", MFLocalizedString(deleteKey)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tokens ? "tokens" : "no tokens") + (c.editing ? ", editing" : ""));
        // Passing no value, not an empty list, stands for a bar without tokens.
        bar->setRepresentedObjects(c.tokens ? std::optional<std::vector<MFRepresentedObject>>({"from:Ann"}) : std::nullopt);
        EXPECT_EQ(list->shouldDisplaySearchEditButtons(), c.tokens);
        EXPECT_EQ(list->currentEditButtonItem(), c.tokens ? list->searchEditButtonItem() : list->multiEditButtonItem());
        // The call toggles edit mode, and the mode carries over from the case before, so it is
        // made only when the mode has to change.
        if (list->inEditMode() != c.editing) list->editButtonClicked();
        ASSERT_EQ(list->inEditMode(), c.editing);
        // The Cancel button is first set to the opposite of what is expected, so the check below
        // passes only if updating the toolbar really sets it.
        bar->setShowsCancelButton(!c.cancelShown);
        list->updateToolbarButtons();
        EXPECT_EQ(titles(list->toolbarItems()), c.items);
        EXPECT_EQ(bar->showsCancelButton(), c.cancelShown);
    }

    // With tokens and a selection the short titles count the messages.
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{"from:Ann"});
    // The last case left the list in edit mode, so these rows become a bulk selection of two
    // messages.
    select({0, 2});
    list->updateToolbarButtons();
    EXPECT_EQ(list->deleteButtonItem()->title(),
              gnd::GndStringWithFormat(MFLocalizedString(deleteKey + "_COUNT_FORMAT_SHORT"), {"2"}));
    EXPECT_EQ(list->moveButtonItem()->title(), gnd::GndStringWithFormat(MFLocalizedString("MOVE_BUTTON_COUNT_FORMAT_SHORT"), {"2"}));
    EXPECT_EQ(list->markButtonItem()->title(), gnd::GndStringWithFormat(MFLocalizedString("MARK_BUTTON_COUNT_FORMAT_SHORT"), {"2"}));
    // The checks above look the text up in the same way as the list does, so a lookup that only
    // handed back the key would not be noticed there. This one notices it.
    EXPECT_NE(list->markButtonItem()->title(), "MARK_BUTTON_COUNT_FORMAT_SHORT") << "the key has a text";
    // Leaves edit mode before the search is closed, so the list is not taken down while still
    // being edited.
    list->editButtonClicked();
    list->dismissSearchResultsAnimated(false);
}

// The filter on puts its picker where the status bar was.
TEST_F(MessageListToolbarTest, TheFilterPickerTakesTheStatusBarsPlaceWhileFiltering) {
    add(inbox, 2);
    showList(2);
    ASSERT_TRUE(list->isMailboxFilterAvailable());
    // Turns the filter on directly. The toolbar is checked right after it without running the main
    // loop, so the items have to be exchanged within the call.
    list->_sync_enableMailboxFilter();
    EXPECT_EQ(titles(list->toolbarItems()), (std::vector<std::string>{"<filter>", "<flex>", "<filter picker>", "<flex>", "<compose>"}));
    EXPECT_TRUE(list->filterButtonItem()->isFilterEnabled());
    list->_sync_disableMailboxFilter();
    EXPECT_EQ(titles(list->toolbarItems()), (std::vector<std::string>{"<filter>", "<flex>", "<status bar>", "<flex>", "<compose>"}));
    EXPECT_FALSE(list->filterButtonItem()->isFilterEnabled());
}

TEST_F(MessageListToolbarTest, DraftsOfferNeitherMoveNorMarkAndKeepThePlainTitles) {
    auto drafts = library->mailboxUidForAccountPath("acct-1", "Drafts/" + tag, mail::kMFMailboxTypeDrafts);
    add(drafts, 2);
    showList(drafts, 2);
    list->editButtonClicked();
    // The first round has nothing selected and the second has row 1 selected. Move and Mark stay
    // off in both, and without a selection their titles do not change to the ones for all
    // messages.
    for (bool selected : {false, true}) {
        if (selected) select({1});
        EXPECT_FALSE(list->moveButtonItem()->isEnabled()) << selected;
        EXPECT_FALSE(list->markButtonItem()->isEnabled()) << selected;
        EXPECT_EQ(list->moveButtonItem()->title(), MFLocalizedString("MOVE_BUTTON"));
        EXPECT_EQ(list->markButtonItem()->title(), MFLocalizedString("MARK_BUTTON"));
    }
}

TEST_F(MessageListToolbarTest, DeletingAsksWhenTheUserWantsItAndDeleteAllAlwaysAsks) {
    auto trash = library->mailboxUidForAccountPath("acct-1", "Trash/" + tag, mail::kMFMailboxTypeTrash);
    add(trash, 3);
    showList(trash, 3);
    // Without delete all the button would be off with nothing selected, and the press below could
    // not open a sheet.
    ASSERT_TRUE(list->allowDeleteAll());
    list->editButtonClicked();
    // Nothing selected in the trash: delete everything, always confirmed,
    // with the delete-all wording however many messages the list holds.
    EXPECT_EQ(list->deleteButtonItem()->title(), MFLocalizedString("DELETE_ALL_BUTTON"));
    ASSERT_TRUE(list->deleteButtonItem()->press());
    EXPECT_EQ(sheetTitles(), (std::vector<std::string>{MFLocalizedString("DELETE_ALL_CONFIRMATION"), MFLocalizedString("CANCEL")}));
    press(MFLocalizedString("CANCEL"));
    EXPECT_TRUE(list->inEditMode()) << "cancelling deletes nothing";
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 3);

    // One selected message with the confirmation on.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, ShowMessageDeleteConfirmationKey);
    select({1});
    ASSERT_TRUE(list->deleteButtonItem()->press());
    // The wording follows the number of messages, so one selected message gets the singular text.
    EXPECT_EQ(sheetTitles(), (std::vector<std::string>{MFLocalizedString("DELETE_EMAIL"), MFLocalizedString("CANCEL")}));
    press(MFLocalizedString("CANCEL"));

    // Without the confirmation a tap deletes at once and edit mode ends.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, ShowMessageDeleteConfirmationKey);
    // Cancelling has left both edit mode and the selection in place, so this press acts on the
    // same single message: three rows become two.
    ASSERT_TRUE(list->deleteButtonItem()->press());
    EXPECT_FALSE(sheet());
    EXPECT_FALSE(list->inEditMode());
    waitForRows(2);
}

TEST_F(MessageListToolbarTest, TheMarkSheetOffersReadAndJunkForASelectionAndNoJunkForAll) {
    auto messages = add(inbox, 3);
    showList(3);
    list->editButtonClicked();
    select({0, 1});
    auto state = list->_currentSelection().selectionState;
    // The flag action is in the sheet only if the state of the selection says so. The test reads
    // that bit from the list and expects the action accordingly, as the first entry.
    bool flagAction = state & kMFSelectionStateFlagAction;
    ASSERT_TRUE(list->markButtonItem()->press());
    std::vector<std::string> expected;
    if (flagAction) expected.push_back(MFLocalizedString("MARK_EMAIL_FLAGGED_PLURAL"));
    expected.push_back(MFLocalizedString("MARK_EMAIL_READ_PLURAL"));
    expected.push_back(MFLocalizedString("MARK_EMAIL_JUNK_PLURAL"));
    expected.push_back(MFLocalizedString("CANCEL"));
    EXPECT_EQ(sheetTitles(), expected);
    press(MFLocalizedString("MARK_EMAIL_READ_PLURAL"));
    EXPECT_FALSE(list->inEditMode());
    // Looks the message up by its row on every call instead of keeping the one returned by add(),
    // so it sees the flags the list has now. A row without a message counts as unread.
    auto read = [&](int r) {
        auto m = list->expandedCollectionHelper()->messageAtTableIndexPath(row(r));
        return m && (m->messageFlags() & mail::kMFMessageFlagRead);
    };
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return read(0) && read(1); }, 5s));
    // Row 2 was not selected, so it has to stay unread. This shows that the action was limited to
    // the selection.
    EXPECT_FALSE(read(2));

    // All messages: read, or unread once all are read; never junk.
    list->editButtonClicked();
    EXPECT_TRUE(list->tableView()->indexPathsForSelectedRows().empty()) << "edit mode starts with nothing selected";
    ASSERT_TRUE(list->markButtonItem()->press());
    auto all = sheetTitles();
    EXPECT_EQ(std::count(all.begin(), all.end(), MFLocalizedString("MARK_EMAIL_JUNK_PLURAL")), 0);
    // The two counts have to add up to 1: the sheet offers either read or unread, never both and
    // never neither.
    EXPECT_EQ(std::count(all.begin(), all.end(), MFLocalizedString("MARK_EMAIL_READ_PLURAL")) +
                  std::count(all.begin(), all.end(), MFLocalizedString("MARK_EMAIL_UNREAD_PLURAL")),
              1);
    press(MFLocalizedString("CANCEL"));
    (void)messages;
}

// The search bar is off while the list is edited.
TEST_F(MessageListToolbarTest, EditModeTurnsTheSearchBarOff) {
    add(inbox, 3);
    showList(3);
    auto bar = list->atomSearchBar();
    ASSERT_TRUE(bar);
    // Checked before edit mode too, so that the later check shows a change and not a bar that was
    // off all along.
    EXPECT_TRUE(bar->_isEnabled());
    list->editButtonClicked();
    ASSERT_TRUE(list->inEditMode());
    EXPECT_FALSE(bar->_isEnabled());
    list->editButtonClicked();
    EXPECT_TRUE(bar->_isEnabled());
}

// The delete and mark sheets are popovers pointing up or down at their
// buttons, with the list as their delegate; what Delete was pressed on is
// kept.
TEST_F(MessageListToolbarTest, TheDeleteAndMarkSheetsArePopoversAtTheirButtons) {
    add(inbox, 3);
    showList(3);
    list->editButtonClicked();
    // Without this setting Delete would remove the message at once and there would be no sheet to
    // look at.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, ShowMessageDeleteConfirmationKey);
    select({1});
    struct Case {
        tv::TVBarButtonItemPtr button;
        // Only the mark sheet ignores the other toolbar buttons next to its own; the delete sheet
        // does not.
        bool ignoresSiblings;
    };
    const Case cases[] = {{list->deleteButtonItem(), false}, {list->markButtonItem(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->title());
        // Each round ends with Cancel, which leaves edit mode and the selected row as they are.
        // The mark button therefore still has a message to act on in the second round.
        ASSERT_TRUE(c.button->press());
        auto s = shownSheet();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
        auto popover = mf_popoverPresentationController(*s);
        // The popover holds its button and its delegate weakly, so both are locked before they are
        // compared.
        EXPECT_EQ(popover->barButtonItem.lock(), c.button);
        EXPECT_EQ(popover->permittedArrowDirections,
                  MFPopoverPresentationController::kArrowUp | MFPopoverPresentationController::kArrowDown);
        EXPECT_EQ(popover->delegate.lock(), list);
        EXPECT_EQ(popover->ignoreBarButtonItemSiblings, c.ignoresSiblings);
        press(MFLocalizedString("CANCEL"));
    }
    // The button kept from pressing Delete is still known after its sheet has closed and after
    // Mark was pressed.
    EXPECT_EQ(list->deleteButtonView(), list->deleteButtonItem());
}

// Bulk marking and deleting everything are reported as actions over
// several conversations, one report each.
TEST_F(MessageListToolbarTest, BulkMarkingAndDeletingAllAreReported) {
    auto trash = library->mailboxUidForAccountPath("acct-1", "Trash/" + tag, mail::kMFMailboxTypeTrash);
    add(trash, 3);
    showList(trash, 3);
    auto diagnostics = MFDiagnostic::sharedManager();
    const std::string log = log::logFilePath();
    // The list's own fetch of the mailbox reports its failure (no server)
    // when it ends: let it end first.
    if (auto fetcher = AutoFetchController::sharedController())
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return fetcher->outstandingAccountChangeFetchRequests() == 0; }, std::chrono::seconds(20)));
    list->editButtonClicked();
    select({0});
    // The count is taken right before the press, and again before the second action, so reports
    // sent earlier do not matter.
    uint64_t before = diagnostics->submittedReportCount();
    ASSERT_TRUE(list->markButtonItem()->press());
    press(MFLocalizedString("MARK_EMAIL_READ"));
    EXPECT_EQ(diagnostics->submittedReportCount(), before + 1);
    // The count shows that one report was sent, and the log shows which: feature 1 for marking and
    // feature 5 for deleting everything.
    EXPECT_NE(testing::readFile(log).find("feature engagement: feature=1 "), std::string::npos);

    // Marking has ended edit mode, so it is entered again. It starts with nothing selected, which
    // is what makes Delete mean all messages in the trash.
    list->editButtonClicked();
    ASSERT_TRUE(list->inEditMode());
    before = diagnostics->submittedReportCount();
    ASSERT_TRUE(list->deleteButtonItem()->press());
    // Confirms the deletion instead of cancelling it, because the report is expected only for a
    // deletion that is carried out.
    press(MFLocalizedString("DELETE_ALL_CONFIRMATION"));
    EXPECT_EQ(diagnostics->submittedReportCount(), before + 1);
    EXPECT_NE(testing::readFile(log).find("feature engagement: feature=5 "), std::string::npos);
}

TEST_F(MessageListToolbarTest, AnOpenSwipeIsClosedByTheEditButtonInsteadOfEnteringEditMode) {
    add(inbox, 2);
    showList(2);
    auto& table = dynamic_cast<MFSwipableTableView&>(*list->tableView());
    // A delegate with one swipe action for every row, so that the table has something to reveal
    // when a swipe is opened. It stands in for the list only while the swipe is set up and closed.
    struct Actions : tv::TVTableViewDelegate, MFSwipableTableViewDelegate {
        std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
        tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) override {
            return std::vector<std::shared_ptr<MFSwipeAction>>{
                MFSwipeAction::swipeActionWithTitleColorIconHandler("More", tv::TVColor::whiteColor(), nullptr, nullptr)};
        }
    };
    auto actions = std::make_shared<Actions>();
    table.setDelegate(actions);
    // Opens the swipe without a gesture and without animation, so that it can be checked on the
    // next line.
    table.setSwipedIndexPathAnimatedCompletion(row(0), false, nullptr);
    ASSERT_TRUE(table.deleteConfirmationIndexPath());
    list->editButtonClicked();
    // The press is used up by closing the swipe. Entering edit mode would take a second one.
    EXPECT_FALSE(table.deleteConfirmationIndexPath());
    EXPECT_FALSE(list->inEditMode());
    // The list becomes the delegate again before the local one is destroyed at the end of the
    // test, so the fixture is taken down with the table wired as usual.
    table.setDelegate(list);
}

} // namespace
} // namespace tessel::quillon
