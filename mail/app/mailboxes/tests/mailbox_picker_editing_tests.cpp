// The mailbox picker's edit mode: every favourite listed with its check
// mark and the add-mailbox row, the last mark kept, unmarked favourites
// dropped on leaving, account rows moving between whole account blocks, and
// the favourites and mailbox editors it opens and takes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;
using testing::rowsText;
using namespace std::chrono_literals;

// Two accounts, with the picker as root of the stack and the shared favourites manager beside it.
// Tests act on the picker and then read the result from the manager's collections, whose visible
// items line up with the table's rows.
class MailboxPickerEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        home = testing::makeAccount("home", "Home");
        addMailboxes("work", {"INBOX", "Projects", "Sent", "Trash"});
        addMailboxes("home", {"INBOX", "Family", "Trash"});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
        // The accounts are registered by now, so the picker finds both of them without being given
        // an accounts provider.
        picker = MailboxPickerController::initWithAccountsProvider(nullptr);
        nav = tv::TVNavigationController::create(picker);
        window = std::make_unique<testing::ScreenWindow>(nav);
        manager = FavoritesManager::sharedInstance();
    }
    // The screen goes first and the favourites last, so that no picker is left in use when the
    // manager is released.
    void TearDown() override {
        picker.reset();
        nav.reset();
        window.reset();
        testing::releaseFavorites(manager);
    }
    // Asks the picker itself and not the table, so the answer follows the current mode even before
    // the table has reloaded.
    int64_t rows(int64_t section) { return picker->tableViewNumberOfRowsInSection(*picker->tableView(), section); }
    std::vector<std::string> marks() {
        std::vector<std::string> out;
        for (const auto& item : manager->mailboxesCollection()->visibleItems())
            out.push_back(item->displayName() + (item->isSelected() ? " [x]" : " [ ]"));
        return out;
    }
    // Runs the main queue until `done` holds.
    bool settle(const std::function<bool()>& done) { return runloop::RunLoop::main().runUntil(done, 10s); }

    mail::MailAccountRef work, home;
    MailboxPickerControllerRef picker;
    tv::TVNavigationControllerPtr nav;
    std::unique_ptr<testing::ScreenWindow> window;
    FavoritesManagerRef manager;
};

TEST_F(MailboxPickerEditingTest, EditModeMarksFavouritesKeepsTheLastMarkAndDropsUnmarkedOnesOnLeaving) {
    // Outside edit mode only marked favourites have a row. The count has to grow in edit mode,
    // where the unmarked ones and the add row join them.
    const int64_t before = rows(0);
    ASSERT_GE(before, 2);
    picker->setEditingAnimated(true, false);
    EXPECT_TRUE(picker->showingAddButton());
    // Every favourite and, last, the add-mailbox row.
    const int64_t editRows = rows(0);
    ASSERT_GT(editRows, before);
    const auto addRow = tv::TVIndexPath::indexPathForRowInSection(editRows - 1, 0);
    EXPECT_TRUE(picker->isAddMailboxRow(addRow));
    EXPECT_EQ(picker->tableViewCellForRowAtIndexPath(*picker->tableView(), addRow)->textLabel()->text(),
              MFLocalizedString("ADD_MAILBOX_BUTTON"));
    EXPECT_EQ(picker->editingStyleForRowAtIndexPath(addRow), 0);
    EXPECT_EQ(picker->editingStyleForRowAtIndexPath({0, 0}), 3);
    EXPECT_EQ(picker->editingStyleForRowAtIndexPath({1, 0}), 0);
    EXPECT_FALSE(picker->canMoveRowAtIndexPath(addRow));
    EXPECT_EQ(picker->toolbarItems().back()->title(), MFLocalizedString("NEW_MAILBOX"));

    // Unmark all but one: the last mark turns grey and cannot be removed.
    auto table = picker->tableView();
    // A check mark is a selected row of the table. Selections in other sections are left out,
    // because the favourites are all in section 0.
    auto selected = [&] {
        std::vector<tv::TVIndexPath> out;
        for (const auto& p : table->indexPathsForSelectedRows())
            if (p.section() == 0) out.push_back(p);
        return out;
    };
    const auto marked = selected();
    // With fewer than two marks there would be nothing to remove before reaching the last one.
    ASSERT_GE(marked.size(), 2u);
    EXPECT_EQ(table->multiselectCheckmarkColor(), TVColorQuillon::mailInteractiveColor());
    // Starts at 1 so that marked[0] is the one left over. The three calls follow the order of a
    // real tap: the picker is asked, the table drops the row, the picker is told. Leaving out the
    // last would keep the picker from noticing that a single mark remains and turning it grey.
    for (size_t i = 1; i < marked.size(); ++i) {
        ASSERT_TRUE(picker->tableViewWillDeselectRowAtIndexPath(*table, marked[i]));
        table->deselectRowAtIndexPathAnimated(marked[i], false);
        picker->tableViewDidDeselectRowAtIndexPath(*table, marked[i]);
    }
    EXPECT_EQ(table->multiselectCheckmarkColor(), tv::TVColor::lightGrayColor());
    EXPECT_FALSE(picker->tableViewWillDeselectRowAtIndexPath(*table, marked[0])) << "the last mark stays";
    // In edit mode a row number is also an index into the visible items. It is read before
    // leaving, because dropping the unmarked favourites shifts the items.
    const auto kept = manager->mailboxesCollection()->visibleItems()[size_t(marked[0].row())];

    picker->setEditingAnimated(false, false);
    EXPECT_FALSE(picker->showingAddButton());
    // The unmarked favourites are not necessarily gone when edit mode ends, so the main queue runs
    // until one item is left. The add row is gone as well, which makes the final row count exactly
    // 1.
    ASSERT_TRUE(settle([&] { return manager->mailboxesCollection()->visibleItems().size() == 1; })) << testing::rowsText(*picker);
    EXPECT_TRUE(manager->mailboxesCollection()->visibleItems()[0]->isEqual(*kept));
    EXPECT_EQ(rows(0), 1);
}

TEST_F(MailboxPickerEditingTest, AMarkedFavouriteRowStaysWhiteInEditMode) {
    picker->setEditingAnimated(true, false);
    // Cells are made during layout; without it there might be no cell to look at below.
    window->layout();
    auto table = picker->tableView();
    std::optional<tv::TVIndexPath> marked;
    for (const auto& p : table->indexPathsForSelectedRows())
        if (p.section() == 0 && !marked) marked = p;
    ASSERT_TRUE(marked);
    auto cell = table->cellForRowAtIndexPath(*marked);
    // The selected state is checked along with the colour. A white row proves nothing unless the
    // cell is really selected.
    ASSERT_TRUE(cell && cell->isSelected());
    // The check circle marks it; the row itself is not tinted as selected.
    EXPECT_EQ(cell->drawnBackgroundColor(), tv::TVColor::whiteColor());
}

// An account and its visible mailboxes form one block of rows. The test checks that a moved
// account never lands inside another account's block, first moving up and then moving down.
TEST_F(MailboxPickerEditingTest, AccountRowsMoveBetweenWholeAccountBlocks) {
    auto collections = manager->visibleMailboxCollections();
    int64_t section = -1;
    // The position among the visible collections is also the table's section number.
    for (size_t i = 0; i < collections.size(); ++i)
        if (collections[i]->isAccountsCollection()) section = int64_t(i);
    ASSERT_GE(section, 0);
    const auto at = [&](int64_t row) { return tv::TVIndexPath::indexPathForRowInSection(row, section); };
    // Fetched anew on each call, because collapsing or expanding an account changes the items and
    // with them every row number below it.
    const auto items = [&] { return manager->visibleMailboxCollections()[size_t(section)]->visibleItems(); };
    const auto rowOfAccount = [&](const std::string& id) {
        auto list = items();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->type() == ItemTypeAccount && list[i]->account()->uniqueId() == id) return int64_t(i);
        return int64_t(-1);
    };
    // Both accounts start expanded; an account row's tap collapses or expands it.
    const auto toggle = [&](const std::string& id) {
        picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), at(rowOfAccount(id)));
    };
    // Holds plain row numbers of the accounts section; they become index paths through the helper
    // above.
    struct MoveCase {
        const char* name;
        int64_t source, proposed, target;
    };

    // Work expanded above a collapsed Home.
    toggle("home");
    picker->setEditingAnimated(true, false);
    int64_t homeRow = rowOfAccount("home");
    // Work stands at row 0 and Home follows its block, so a row above 1 proves that Work shows at
    // least one mailbox. That makes row 1 a mailbox row of Work in the checks below.
    ASSERT_GT(homeRow, 1);
    EXPECT_FALSE(picker->canMoveRowAtIndexPath(at(0))) << "an expanded account does not move";
    EXPECT_FALSE(picker->canMoveRowAtIndexPath(at(1))) << "nor does a mailbox row of an account";
    EXPECT_TRUE(picker->canMoveRowAtIndexPath(at(homeRow)));
    // Row 1 lies inside Work's block, so the target is pulled up to row 0 and Home lands above the
    // whole block.
    EXPECT_EQ(picker->targetIndexPathForMoveFromRowAtIndexPath(at(homeRow), at(1)), at(0))
        << "up onto an expanded account's mailbox lands on that account";
    // Refusing means answering with the source row itself, which leaves the account where it was.
    EXPECT_EQ(picker->targetIndexPathForMoveFromRowAtIndexPath(at(homeRow), {0, 0}), at(homeRow)) << "another section is refused";
    picker->setEditingAnimated(false, false);

    // A collapsed Work above an expanded Home.
    toggle("work");
    toggle("home");
    picker->setEditingAnimated(true, false);
    ASSERT_EQ(rowOfAccount("home"), 1);
    const int64_t last = int64_t(items().size()) - 1;
    ASSERT_GT(last, 1);
    // Both proposals, rows 1 and 2, touch Home's block, and stopping at either would put Work
    // between Home and its mailboxes. The target is therefore the last row, below the whole block.
    for (const MoveCase& c : {MoveCase{"down onto the expanded account lands after its last mailbox", 0, 1, last},
                              MoveCase{"down onto one of its mailboxes lands there too", 0, 2, last}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picker->targetIndexPathForMoveFromRowAtIndexPath(at(c.source), at(c.proposed)), at(c.target));
    }
}

TEST_F(MailboxPickerEditingTest, TheAddRowOpensTheFavouritesEditorWhoseChoiceBecomesTheCollection) {
    picker->setEditingAnimated(true, false);
    // The add row exists only in edit mode and is always the last of its section, hence the row
    // count less one.
    const auto addRow = tv::TVIndexPath::indexPathForRowInSection(rows(0) - 1, 0);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), addRow);
    EXPECT_TRUE(picker->showingFavoritesEditor());
    auto presented = std::dynamic_pointer_cast<tv::TVNavigationController>(picker->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->modalPresentationStyle(), tv::TVModalPresentationStyle::OverCurrentContext);
    auto editor = std::dynamic_pointer_cast<EditFavoritesController>(presented->topViewController());
    ASSERT_TRUE(editor);
    // The editor is finished only after its presentation has ended, so that the dismissal does not
    // meet a transition still under way.
    ASSERT_TRUE(settle([&] { return !presented->isBeingPresented(); }));
    // Several accounts: choose Family in Home's picker, then Done.
    editor->toggleAndReturnSelectedStateForMailbox(mailboxAt("home", "Family"));
    editor->didFinish();
    // The choice reaches the collection later, on the main queue. The type is tested first, so
    // that unified rows, which stand for no single mailbox, are passed over.
    ASSERT_TRUE(settle([&] {
        for (const auto& item : manager->mailboxesCollection()->items())
            if (item->type() == ItemTypeMailbox && item->representingMailbox() &&
                item->representingMailbox()->path() == "Family")
                return true;
        return false;
    }));
    EXPECT_FALSE(picker->showingFavoritesEditor());
    // The first editor has to be gone before the next one is presented from the same picker.
    EXPECT_TRUE(settle([&] { return !picker->presentedViewController(); }));

    // "New Mailbox" opens the mailbox editor over the picker, for the visible accounts.
    picker->editingToolbarItems().back()->press();
    presented = std::dynamic_pointer_cast<tv::TVNavigationController>(picker->presentedViewController());
    ASSERT_TRUE(presented);
    auto mailboxEditor = std::dynamic_pointer_cast<MailboxEditingController>(presented->topViewController());
    ASSERT_TRUE(mailboxEditor);
    // No mailbox is set, which marks this as making a new folder and not editing an existing one.
    EXPECT_FALSE(mailboxEditor->mailbox());
    EXPECT_EQ(mailboxEditor->validAccounts().size(), 2u);
    ASSERT_TRUE(settle([&] { return !presented->isBeingPresented(); }));
    mailboxEditor->navigationItem()->leftBarButtonItems().front()->press(); // Cancel
    EXPECT_TRUE(settle([&] { return !picker->presentedViewController(); }));
}

// Messages dragged from the list onto the picker's rows.
TEST_F(MailboxPickerEditingTest, DroppedMessagesMoveIntoTheRowUnderTheFingerAndOtherDragsAreRefused) {
    auto table = picker->tableView();
    // A favourite mailbox beside the unified All Inboxes.
    auto mailboxes = manager->mailboxesCollection();
    // Adds to a copy of the present items, so the unified rows stay. The update takes two lists in
    // step: the first collection gets the first list of items.
    auto wanted = mailboxes->items();
    wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("work", "Projects"), true));
    ASSERT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
    // The items were changed behind the table's back, so it has to count its rows again before any
    // of them is used as a destination.
    table->reloadData();
    // Used only after the update above, since adding an item may shift the rows. An empty result
    // means no item matched, and the assertion below then stops the test.
    auto rowOf = [&](auto&& match) -> std::optional<tv::TVIndexPath> {
        auto items = manager->mailboxesCollection()->visibleItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (match(*items[i])) return tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0);
        return std::nullopt;
    };
    auto projects = rowOf([](FavoriteItem& i) { return i.type() == ItemTypeMailbox && i.representingMailbox()->path() == "Projects"; });
    auto allInboxes = rowOf([](FavoriteItem& i) { return i.type() == ItemTypeUnifiedMailbox && i.unifiedMailboxType() == mail::kMFMailboxTypeInbox; });
    ASSERT_TRUE(projects && allInboxes);

    // No messages are needed here: the test reads only the destination that a drop writes into the
    // interaction.
    auto move = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({}, nullptr);
    auto messageItem = std::make_shared<tv::TVDragItem>();
    messageItem->localObject = move;
    auto otherItem = std::make_shared<tv::TVDragItem>();
    // A drag item can carry an object of any type. The string stands in the same place as the move
    // interaction, so only the type of the object tells the picker that these are not messages.
    otherItem->localObject = std::string("a picture");
    tv::TVDropSession messages{{messageItem}, true};
    // The same item as in the first session; only the flag differs, so the refusal can come from
    // nothing but the drag's origin.
    tv::TVDropSession fromOutside{{messageItem}, false};
    tv::TVDropSession notMessages{{otherItem}, true};
    const tv::TVTableViewDropProposal forbidden{tv::TVDropOperation::Forbidden, tv::TVTableViewDropIntent::Automatic};
    const tv::TVTableViewDropProposal into{tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertIntoDestinationIndexPath};
    struct Case {
        const char* name;
        const tv::TVDropSession* session;
        std::optional<tv::TVIndexPath> destination;
        bool ownDrag;
        tv::TVTableViewDropProposal proposal;
        int64_t owner;
    };
    // Each refused case changes one thing from the accepted first one: the destination, the origin
    // or the content. The owner is 1 only where a drop is allowed onto a single mailbox; the
    // unified row accepts the drop but still answers 3.
    for (const Case& c : {Case{"messages onto a favourite mailbox", &messages, projects, false, into, 1},
                          Case{"messages onto a unified mailbox", &messages, allInboxes, false, into, 3},
                          Case{"no destination", &messages, std::nullopt, false, forbidden, 3},
                          Case{"a drag from another application", &fromOutside, projects, false, forbidden, 3},
                          Case{"not messages", &notMessages, projects, false, forbidden, 3},
                          Case{"a row of the picker itself", &messages, projects, true,
                               {tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertAtDestinationIndexPath}, 3}}) {
        SCOPED_TRACE(c.name);
        // With a drag of its own active, the table is reordering rows, and that wins even though
        // the session holds messages: the proposal becomes an insertion between rows instead of a
        // drop into one.
        table->setHasActiveDrag(c.ownDrag);
        EXPECT_EQ(picker->tableViewDropSessionDidUpdateWithDestinationIndexPath(*table, *c.session, c.destination), c.proposal);
        EXPECT_EQ(picker->tableViewDataOwnerForDropSessionWithDestinationIndexPath(*table, *c.session, c.destination), c.owner);
    }
    // Cleared before the drop calls below, which would otherwise still look like a reordering of
    // the picker's own rows.
    table->setHasActiveDrag(false);

    // The table asks the picker about drops.
    auto drop = table->dropDelegate();
    // The cast turns the picker's pointer into its drop delegate part, so both sides compare as
    // the same interface.
    ASSERT_EQ(drop.get(), static_cast<tv::TVTableViewDropDelegate*>(picker.get()));
    // Entering gives message items their preview, outlined with rounded
    // corners; leaving takes it away.
    drop->tableViewDropSessionDidEnter(*table, messages);
    ASSERT_TRUE(messageItem->previewProvider);
    auto preview = messageItem->previewProvider();
    ASSERT_TRUE(preview && preview->view());
    ASSERT_TRUE(preview->parameters().visiblePath);
    EXPECT_EQ(preview->parameters().visiblePath->cornerRadii, (tv::TVSize{4, 4}));
    EXPECT_EQ(preview->parameters().visiblePath->roundedCorners, uint32_t(tv::TVRectCornerAllCorners));
    auto imageView = std::dynamic_pointer_cast<tv::TVImageView>(preview->view());
    ASSERT_TRUE(imageView && imageView->image());
    EXPECT_EQ(preview->parameters().visiblePath->rect.size, imageView->image()->size()) << "the picture's own size";
    drop->tableViewDropSessionDidExit(*table, messages);
    EXPECT_FALSE(messageItem->previewProvider);

    // Onto the unified row: its mailbox type as special destination; onto the
    // mailbox row: into that mailbox. Rows of the table itself are skipped.
    tv::TVTableViewDropCoordinator onUnified;
    // The first item has no source row and so comes from outside the table; the second names row 0
    // of section 0 as its source and is skipped. That is why two items give only one landing.
    onUnified.items = {{messageItem, std::nullopt}, {messageItem, tv::TVIndexPath{0, 0}}};
    onUnified.destinationIndexPath = allInboxes;
    picker->tableViewPerformDropWithCoordinator(*table, onUnified);
    // A unified row covers several accounts, so the drop sets a mailbox type and leaves the actual
    // mailbox to be found for the messages.
    EXPECT_EQ(move->specialDestination(), mail::kMFMailboxTypeInbox);
    ASSERT_EQ(onUnified.landings.size(), 1u);
    EXPECT_EQ(onUnified.landings[0].indexPath, *allInboxes);
    // The item shrinks to zero width as it lands in its row.
    EXPECT_EQ(onUnified.landings[0].rect.width(), 0);

    // A fresh interaction, so that the destination set by the first drop cannot be taken for the
    // result of this one.
    auto second = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({}, nullptr);
    auto secondItem = std::make_shared<tv::TVDragItem>();
    secondItem->localObject = second;
    tv::TVTableViewDropCoordinator onProjects;
    onProjects.items = {{secondItem, std::nullopt}};
    onProjects.destinationIndexPath = projects;
    picker->tableViewPerformDropWithCoordinator(*table, onProjects);
    ASSERT_TRUE(second->targetMailbox());
    EXPECT_EQ(second->targetMailbox()->path(), "Projects");

    // Hovering springs open only account rows.
    EXPECT_FALSE(picker->tableViewShouldSpringLoadRowAtIndexPath(*table, *projects));
    EXPECT_TRUE(table->isSpringLoaded());
}

// Against a real server: a message dropped on the account's Archive row
// leaves the inbox and lands in Archive on the server.
TEST(MailboxPickerDropServerTest, AMessageDroppedOnAMailboxRowMovesOnTheServer) {
    std::string error;
    auto setup = testing::startServerAccount(error);
    auto& server = setup.server;
    auto account = setup.account;
    ASSERT_TRUE(account) << error;
    auto inbox = account->mailboxUidForPath("INBOX");
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    // The fetch only starts the work. Waiting makes sure that the message looked up below is
    // already in the library.
    account->waitForPendingWork();
    const size_t inboxSize = mail::testing::kFixtureInboxMessageCount;
    ASSERT_EQ(server->messageCount("INBOX"), inboxSize);
    auto message = account->library()->messageWithRemoteID("3", *inbox);
    ASSERT_TRUE(message);

    auto picker = MailboxPickerController::initWithAccountsProvider(nullptr);
    auto nav = tv::TVNavigationController::create(picker);
    testing::ScreenWindow window(nav);
    auto manager = FavoritesManager::sharedInstance();
    std::optional<tv::TVIndexPath> archiveRow;
    // The Archive row appears only when the account's mailboxes have reached the collections, so
    // the search is repeated as the main loop runs. Section and row are the indexes of the
    // collection and of the item within it.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            auto collections = manager->visibleMailboxCollections();
            for (size_t s = 0; s < collections.size() && !archiveRow; ++s) {
                auto items = collections[s]->visibleItems();
                for (size_t r = 0; r < items.size(); ++r) {
                    auto mailbox = items[r]->representingMailbox();
                    if (items[r]->type() == ItemTypeMailbox && mailbox && mailbox->path() == "Archive")
                        archiveRow = tv::TVIndexPath::indexPathForRowInSection(int64_t(r), int64_t(s));
                }
            }
            return archiveRow.has_value();
        },
        10s));

    // Taken before the drop, so that a later, higher number shows that a report has gone out
    // since.
    const uint64_t reportsBefore = MFDiagnostic::sharedManager()->submittedReportCount();
    // Unlike the drop tests above, this interaction carries a real message, so performing the drop
    // has something to move.
    auto move = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>({message}, nullptr);
    auto item = std::make_shared<tv::TVDragItem>();
    item->localObject = move;
    tv::TVDropSession session{{item}, true};
    auto table = picker->tableView();
    // Asked before the drop, as a table would do while the finger is still over the row. A refusal
    // here stops the test before it waits for a move that could not come.
    ASSERT_EQ(picker->tableViewDropSessionDidUpdateWithDestinationIndexPath(*table, session, archiveRow).operation,
              tv::TVDropOperation::Move);
    tv::TVTableViewDropCoordinator coordinator;
    coordinator.items = {{item, std::nullopt}};
    coordinator.destinationIndexPath = archiveRow;
    coordinator.session = session;
    picker->tableViewPerformDropWithCoordinator(*table, coordinator);
    // Both counts have to hold at once: a copy left behind in the inbox would satisfy only the
    // first. They are read from the server, not from the local library.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return server->messageCount("Archive") == 1 && server->messageCount("INBOX") == inboxSize - 1; }, 30s));
    // The changes finish first, then the account's remaining work, then the report, and only after
    // that are the picker and the favourites released. The result of the wait for the report is
    // not checked.
    MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
    account->waitForPendingWork();
    // The move's usage report goes out before the test ends.
    runloop::RunLoop::main().runUntil([&] { return MFDiagnostic::sharedManager()->submittedReportCount() > reportsBefore; }, 5s);
    picker.reset();
    testing::releaseFavorites(manager);
}

// Against a real server: a folder made there, then deleted there, reaches
// an account's mailbox list once the account reads its mailboxes again.
TEST(MailboxListServerTest, FoldersMadeAndDeletedOnTheServerReachTheList) {
    std::string error;
    auto setup = testing::startServerAccount(error);
    auto& server = setup.server;
    auto account = setup.account;
    ASSERT_TRUE(account) << error;
    auto list = MailboxListViewControllerMail::initWithAccount(account);
    auto nav = tv::TVNavigationController::create(list);
    testing::ScreenWindow window(nav);
    // Reads the list's own sorted mailboxes, so it answers for what the screen holds and not for
    // what the library knows.
    auto shows = [&](const std::string& path) {
        for (const auto& m : list->sortedMailboxes())
            if (m->path() == path) return true;
        return false;
    };
    // Waiting for Archive proves that the first load is done. Without it, the missing Receipts
    // below could just mean an empty list.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return shows("Archive"); }, 10s));
    EXPECT_FALSE(shows("Receipts"));

    // Another device of the same user makes the folder, then deletes it.
    auto other = mail::testing::accountForServer(*server);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->fetchMailboxList().ok());
    // With no parent given, the folder is made at the top level, and its path is simply its name.
    auto made = other->newMailboxWithParentName(nullptr, "Receipts");
    ASSERT_TRUE(made);
    // Reading the mailboxes updates the library at once, as the next check shows; the list follows
    // later on the run loop.
    ASSERT_TRUE(account->fetchMailboxList().ok());
    ASSERT_TRUE(account->mailboxUidForPath("Receipts")) << "the server lists it";
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return shows("Receipts"); }, 10s)) << rowsText(*list);

    ASSERT_TRUE(other->deleteMailbox(*made));
    ASSERT_TRUE(account->fetchMailboxList().ok());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !shows("Receipts"); }, 10s)) << rowsText(*list);
    // Checked apart from the list, because a row could vanish while the mailbox stayed behind in
    // the library.
    EXPECT_FALSE(account->mailboxUidForPath("Receipts")) << "the library forgets it too";
    list.reset();
    // Both accounts talk to the server owned by setup, so their work is finished before these
    // locals go out of scope.
    other->waitForPendingWork();
    account->waitForPendingWork();
    FavoritesManagerRef none;
    testing::releaseFavorites(none);
}

} // namespace
} // namespace tessel::quillon
