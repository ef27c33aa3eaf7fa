// The favourites editor: the two lists it starts from and hands back, what
// toggling does to them, the one-account and several-accounts forms, and
// finishing from the account picker.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/mailboxes/edit_favorites_controller.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mf_strings.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;

// Drives the favourites editor through its table callbacks and bar buttons, and reads the results
// back from the lists it hands out, the cells it configures and a delegate that counts finishes.
// The fixture registers two accounts, gives them mailboxes, reloads the shared manager and then
// stores a known set of favourites, in that order. Each test builds an editor on a fixed list of
// accounts, and the length of that list picks the form: one account shows its mailboxes with check
// marks, two show a row per account that pushes a picker. A toggle in either place lands in the
// editor's own lists.
class Accounts final : public MFAccountsProvider {
public:
    explicit Accounts(MFMailAccountArray accounts) : accounts_(std::move(accounts)) {}
    MFMailAccountArray mailAccounts() const override { return accounts_; }
    MFMailAccountArray orderedAccounts() override { return accounts_; }
    MFMailAccountSet displayedAccounts() const override { return {accounts_.begin(), accounts_.end()}; }
    MFMailAccountSet autofetchAccounts() const override { return {}; }
    // One account gives false and the editor's one-account form; two give true and the list of
    // accounts.
    bool isDisplayingMultipleAccounts() const override { return accounts_.size() > 1; }

private:
    MFMailAccountArray accounts_;
};

// Counts the calls instead of setting a flag, so a press that finished the editor twice would show
// as 2.
struct Finished : EditFavoritesControllerDelegate {
    int count = 0;
    void editFavoritesControllerDidFinish(EditFavoritesController&) override { ++count; }
};

// "<account>:<path>" of each mailbox item; the item's kind for the others.
std::vector<std::string> describe(const std::vector<FavoriteItemRef>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        // An item of the mailbox kind that resolves to no mailbox also takes the else branch, so a
        // null mailbox is not dereferenced. Home's Bills, stored with false, comes out as
        // "home:Bills (unselected)".
        if (auto mailbox = item->representingMailbox(); mailbox && item->type() == ItemTypeMailbox)
            out.push_back(mailbox->accountIdentifier() + ":" + mailbox->path() + (item->isSelected() ? "" : " (unselected)"));
        else
            out.push_back("kind " + std::to_string(item->type()));
    }
    return out;
}

class EditFavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Goes first, so that nothing it resets can undo the accounts and favourites set up below.
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        home = testing::makeAccount("home", "Home");
        // A fatal failure in SetUp keeps the test body from running against accounts that were not
        // registered.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
        addMailboxes("work", {"INBOX", "Sent", "Projects", "Zeitplan", "avocado"});
        addMailboxes("home", {"INBOX", "Recipes", "Garden", "Bills"});
        manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts({work, home});
        // Favourites: work's Projects, home's Recipes and Garden, and home's
        // Bills added unselected (as the watch's followed mailboxes are).
        auto mailboxes = manager->mailboxesCollection();
        // The update takes a collection's full list, so the new favourites are appended to a copy
        // of what it already holds.
        auto wanted = mailboxes->items();
        wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("work", "Projects"), true));
        // Stands between two mailbox favourites to show how the editor splits the collection: its
        // list of favourite mailboxes goes straight from work:Projects to home:Recipes.
        wanted.push_back(FavoriteItem::itemForUnifiedMailboxWithTypeSelected(mail::kMFMailboxTypeSent, true));
        wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("home", "Recipes"), true));
        wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("home", "Garden"), true));
        wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("home", "Bills"), false));
        ASSERT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
    }
    void TearDown() override { testing::releaseFavorites(manager); }

    // Asks the controller for the cell, not the table, so it needs no window and gets one
    // configured from the current choices. The cast gives null for a cell of another class.
    std::shared_ptr<MailboxTableCell> row(tv::TVTableViewController& screen, int64_t r) {
        return std::dynamic_pointer_cast<MailboxTableCell>(
            screen.tableViewCellForRowAtIndexPath(*screen.tableView(), tv::TVIndexPath::indexPathForRowInSection(r, 0)));
    }
    // The position in the sorted list is also the row in section 0 of the one-account form. Paths
    // are compared whole, and a mailbox that is not offered gives nullopt.
    std::optional<int64_t> rowOf(EditFavoritesController& editor, const std::string& path) {
        const auto& list = editor.sortedMailboxes();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->path() == path) return int64_t(i);
        return std::nullopt;
    }

    mail::MailAccountRef work, home;
    FavoritesManagerRef manager;
};

TEST_F(EditFavoritesTest, OneAccountTogglesItsMailboxesAndKeepsEveryOtherItem) {
    auto editor = EditFavoritesController::initWithAccountsProvider(std::make_shared<Accounts>(MFMailAccountArray{home}));
    ASSERT_TRUE(editor->isSingleAccount());
    // Work's Projects is listed although the editor was given home alone: favourites of accounts
    // it does not show are carried along in their place.
    EXPECT_EQ(describe(editor->selectedFavoriteMailboxes()),
              (std::vector<std::string>{"work:Projects", "home:Recipes", "home:Garden", "home:Bills (unselected)"}));
    // A copy of the list, taken before any toggle, to compare with at the end.
    const auto smartBefore = editor->selectedSmartMailboxes();
    ASSERT_FALSE(smartBefore.empty());
    // The inbox is not offered.
    EXPECT_FALSE(rowOf(*editor, "INBOX"));
    auto recipes = rowOf(*editor, "Recipes"), bills = rowOf(*editor, "Bills");
    ASSERT_TRUE(recipes && bills);
    // In these tests 3 is the accessory of a chosen row and 0 that of one not chosen.
    EXPECT_EQ(row(*editor, *recipes)->leftAccessoryType(), 3);
    EXPECT_EQ(row(*editor, *bills)->leftAccessoryType(), 3) << "an unselected item still counts as chosen";

    // Unchecking and checking again moves the mailbox after the other favourites.
    auto table = editor->tableView();
    // The first tap leaves Projects, Garden, Bills; the second appends Recipes to that. The same
    // row number serves both taps because choosing a mailbox does not move its row.
    editor->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(*recipes, 0));
    EXPECT_EQ(row(*editor, *recipes)->leftAccessoryType(), 0);
    editor->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(*recipes, 0));
    EXPECT_EQ(describe(editor->selectedFavoriteMailboxes()),
              (std::vector<std::string>{"work:Projects", "home:Garden", "home:Bills (unselected)", "home:Recipes"}));
    // The smart and unified items come back as they were.
    ASSERT_EQ(editor->selectedSmartMailboxes().size(), smartBefore.size());
    // Compares the references, so the very same item objects must come back, not just equal ones.
    for (size_t i = 0; i < smartBefore.size(); ++i) EXPECT_EQ(editor->selectedSmartMailboxes()[i], smartBefore[i]);

    auto finished = std::make_shared<Finished>();
    editor->setDelegate(finished);
    // The count is read right after the press, so the delegate has to be called before press()
    // returns.
    editor->navigationItem()->rightBarButtonItems().front()->press();
    EXPECT_EQ(finished->count, 1);
}

TEST_F(EditFavoritesTest, TheCheckMarkHasAColumnOfItsOwnAndTheRowsFollowTheTextSize) {
    auto editor = EditFavoritesController::initWithAccountsProvider(std::make_shared<Accounts>(MFMailAccountArray{home}));
    auto nav = tv::TVNavigationController::create(editor);
    // Frames mean something only once the cell sits in a table that has been laid out, hence the
    // navigation controller and window here.
    testing::ScreenWindow window(nav);
    auto recipes = rowOf(*editor, "Recipes");
    ASSERT_TRUE(recipes);
    // Takes the cell the table is displaying, since one fetched through row() would not be part of
    // the window's layout.
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(
        editor->tableView()->cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(*recipes, 0)));
    ASSERT_TRUE(cell) << window.dump();
    window.layout();
    auto check = cell->leftAccessoryImageView();
    ASSERT_TRUE(check);
    // The check mark must end at or before the point where the icon, and below the title, begins;
    // touching edges pass.
    EXPECT_LE(check->frame().maxX(), cell->imageView()->frame().minX()) << window.dump();
    EXPECT_LE(check->frame().maxX(), cell->textLabel()->frame().minX()) << window.dump();
    window.pictures("quillon/edit-favorites");

    const auto first = tv::TVIndexPath::indexPathForRowInSection(0, 0);
    const double before = *editor->tableViewHeightForRowAtIndexPath(*editor->tableView(), first);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    // The new height may arrive after the size change returns, so the main run loop turns until
    // the row is taller than before, for ten seconds at most.
    bool grew = runloop::RunLoop::main().runUntil(
        [&] { return *editor->tableViewHeightForRowAtIndexPath(*editor->tableView(), first) > before; }, std::chrono::seconds(10));
    // The text size is shared by the whole process, so it is put to Large before the result is
    // judged, whether or not the rows grew.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_TRUE(grew);
}

TEST_F(EditFavoritesTest, SeveralAccountsShowTheirCountsAndFinishFromTheAccountPicker) {
    auto editor = EditFavoritesController::initWithAccountsProvider(std::make_shared<Accounts>(MFMailAccountArray{work, home}));
    ASSERT_FALSE(editor->isSingleAccount());
    auto finished = std::make_shared<Finished>();
    editor->setDelegate(finished);
    auto nav = tv::TVNavigationController::create(editor);
    testing::ScreenWindow window(nav);
    ASSERT_EQ(editor->tableViewNumberOfRowsInSection(*editor->tableView(), 0), 2);
    struct AccountRow {
        int64_t row;
        const char* title;
        size_t count;
    };
    // Work has Projects. Home has Recipes, Garden and Bills, the unselected one included, and the
    // unified Sent item counts for neither account.
    for (const AccountRow& c : {AccountRow{0, "Work", 1}, AccountRow{1, "Home", 3}}) {
        SCOPED_TRACE(c.title);
        auto cell = row(*editor, c.row);
        EXPECT_EQ(cell->textLabel()->text(), c.title);
        // The format takes the count twice, once as a number and once as text. Building the
        // expectation from the same localized string keeps it independent of the language.
        EXPECT_EQ(cell->detailTextLabel()->text(),
                  MFFormatLocalized(MFLocalizedString("ITEMS_SELECTED%1$lu%2$@"), {std::to_string(c.count), std::to_string(c.count)}));
        EXPECT_EQ(cell->leftAccessoryType(), 3);
        EXPECT_EQ(cell->accessoryType(), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    }
    // Work's picker: unchecking its one favourite leaves the row without a count.
    editor->tableViewDidSelectRowAtIndexPath(*editor->tableView(), tv::TVIndexPath::indexPathForRowInSection(0, 0));
    auto picker = std::dynamic_pointer_cast<AccountFavoritesPickerController>(nav->topViewController());
    ASSERT_TRUE(picker);
    // The picker may fill its list after it is pushed; until then there is no index path to find
    // for Projects.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !picker->sortedMailboxes().empty(); }, std::chrono::seconds(10)));
    auto projects = picker->indexPathForMailbox(mailboxAt("work", "Projects"));
    ASSERT_TRUE(projects);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), *projects);
    // The editor's list has changed already, before Done is pressed in the picker.
    EXPECT_EQ(describe(editor->selectedFavoriteMailboxes()),
              (std::vector<std::string>{"home:Recipes", "home:Garden", "home:Bills (unselected)"}));
    // Fetched anew, because a cell configured before the toggle would still carry the old count.
    auto cell = row(*editor, 0);
    EXPECT_EQ(cell->detailTextLabel()->text(), "");
    EXPECT_EQ(cell->leftAccessoryType(), 0);
    // Done in the account picker finishes the whole editor.
    picker->navigationItem()->rightBarButtonItems().front()->press();
    // The delegate was set on the editor alone, so the picker's button has to reach it through the
    // editor, and just once.
    EXPECT_EQ(finished->count, 1);
}

} // namespace
} // namespace tessel::quillon
