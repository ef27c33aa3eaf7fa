// The account list (which accounts show grey and which can be picked, the
// selection on appearing, cancel), one account's favourites picker (the
// mailboxes it offers and their check marks) and the settings link footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "mail/app/mailboxes/account_list_controller.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;

// The application as far as the account list asks it: its accounts in order.
class AccountsServices final : public MailAppServices, public MFAccountsProvider {
public:
    explicit AccountsServices(MFMailAccountArray accounts) : accounts_(std::move(accounts)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::shared_ptr<MFAccountsProvider> accountsProvider() override {
        // Aliasing an empty owner gives a pointer that neither keeps this object alive nor deletes
        // it. It is good only as long as the services object itself, which the fixture holds as
        // the shared services until TearDown.
        return std::shared_ptr<MFAccountsProvider>(std::shared_ptr<void>(), this);
    }
    MFMailAccountArray mailAccounts() const override { return accounts_; }
    MFMailAccountArray orderedAccounts() override { return accounts_; }
    MFMailAccountSet displayedAccounts() const override { return {accounts_.begin(), accounts_.end()}; }
    MFMailAccountSet autofetchAccounts() const override { return {}; }
    // True for the fixture's three accounts.
    bool isDisplayingMultipleAccounts() const override { return accounts_.size() > 1; }

private:
    MFMailAccountArray accounts_;
};

// An account list whose network answer a test sets.
class OfflineAwareList : public AccountListController {
public:
    // Unique ids of the accounts that count as offline. It starts empty, so every account is
    // reachable until a test names one.
    std::set<std::string> unreachable;

protected:
    bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) const override {
        return !unreachable.count(account->uniqueId());
    }
};

// Turns each callback into a string, so one comparison checks which calls came, how often and in
// what order.
struct Picks : AccountListControllerDelegate {
    std::vector<std::string> events;
    void accountListDidSelectAccount(AccountListController&, const mail::MailAccountRef& account) override {
        events.push_back("select " + account->uniqueId());
    }
    void accountListDidCancel(AccountListController&, bool animated) override {
        events.push_back(animated ? "cancel animated" : "cancel");
    }
};

// Gives each test the accounts Work, Home and Club, which the list shows as rows 0, 1 and 2 of its
// only tested section.
class AccountListTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        home = testing::makeAccount("home", "Home");
        club = testing::makeAccount("club", "Club");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home, club}).ok());
        // The services hand out the same accounts in the same order as the engine above; the row
        // numbers in the tests rest on this order.
        MailAppServices::setShared(std::make_shared<AccountsServices>(MFMailAccountArray{work, home, club}));
    }
    void TearDown() override {
        MailAppServices::setShared(nullptr);
        // The idiom is process-wide. Restoring it here as well means a test that ends early on the
        // tablet setting does not pass it on to the next one.
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
        FavoritesManagerRef none;
        testing::releaseFavorites(none);
    }
    std::shared_ptr<MailboxTableCell> row(tv::TVTableViewController& list, int64_t r) {
        // Asks the data source directly instead of the table, so it needs no window and no visible
        // row. The cell reflects the state at the time of the call, but it need not be the one on
        // screen. A cell of another class gives null.
        return std::dynamic_pointer_cast<MailboxTableCell>(
            list.tableViewCellForRowAtIndexPath(*list.tableView(), tv::TVIndexPath::indexPathForRowInSection(r, 0)));
    }
    mail::MailAccountRef work, home, club;
};

// There are two separate reasons for a grey row: Home is in the disabled set, while Club fails the
// network question. Both look the same, but only Home refuses selection, so the look alone does
// not tell whether a row can be picked.
TEST_F(AccountListTest, DisabledAccountsShowGreyAndCannotBePickedUnreachableOnesCan) {
    auto list = std::make_shared<OfflineAwareList>();
    Picks picks;
    list->setAccountListDelegate(&picks);
    list->setDisabledAccounts({home});
    list->unreachable = {"club"};
    auto table = list->tableView();
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(*table, 0), 3);
    struct RowCase {
        int64_t row;
        const char* title;
        bool enabled;
        bool pickable;
    };
    for (const RowCase& c : {RowCase{0, "Work", true, true}, RowCase{1, "Home", false, false}, RowCase{2, "Club", false, true}}) {
        SCOPED_TRACE(c.title);
        auto cell = row(*list, c.row);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), c.title);
        EXPECT_EQ(cell->isCellEnabled(), c.enabled);
        EXPECT_EQ(cell->accessoryType(), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
        const auto path = tv::TVIndexPath::indexPathForRowInSection(c.row, 0);
        // The will-select hook answers with a path to let the selection go ahead and with nothing
        // to refuse it.
        EXPECT_EQ(list->tableViewWillSelectRowAtIndexPath(*table, path).has_value(), c.pickable);
    }
    // Club is the grey but pickable row, so picking it must both set the selected account and
    // reach the delegate.
    list->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(2, 0));
    EXPECT_EQ(list->selectedAccount(), club);
    // The on-device account is never reported.
    list->selectAccountMailbox(mail::LocalAccount::localAccount(), nullptr);
    EXPECT_EQ(list->selectedAccount(), club);
    list->navigationItem()->rightBarButtonItems().front()->press();
    // The exact list also proves that the on-device account caused no event between the pick and
    // the cancel.
    EXPECT_EQ(picks.events, (std::vector<std::string>{"select club", "cancel animated"}));
    EXPECT_FALSE(list->canDismiss());
    // With two columns the list shows no disclosure indicators.
    list->setNumVisibleColumns(2);
    EXPECT_EQ(row(*list, 0)->accessoryType(), tv::TVTableViewCellAccessoryType::None);
}

// Home is row 1. With one column its selection is gone once the list has appeared; with two
// columns it stays marked.
TEST_F(AccountListTest, TheSelectedAccountStaysSelectedOnlyBesideASecondColumn) {
    for (int64_t columns : {1, 2}) {
        SCOPED_TRACE(columns);
        auto list = AccountListController::init();
        list->setSelectedAccount(home);
        list->setNumVisibleColumns(columns);
        auto nav = tv::TVNavigationController::create(list);
        testing::ScreenWindow window(nav);
        // The selection is settled as the list appears, so it is read only after that. The time
        // limit turns an appearance that never ends into a failure instead of a hang.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return list->appearanceState() == tv::TVAppearanceState::Appeared; }, std::chrono::seconds(10)));
        auto selected = list->tableView()->indexPathForSelectedRow();
        if (columns == 1) EXPECT_FALSE(selected);
        else EXPECT_EQ(selected, tv::TVIndexPath::indexPathForRowInSection(1, 0));
        // A phone's toolbar: a flexible space and the compose button.
        ASSERT_EQ(list->toolbarItems().size(), 2u);
        EXPECT_EQ(list->title(), MFLocalizedString("ACCOUNTS"));
    }
}

// On top of its navigation controller the list's items are what the bar
// shows: shown, after a mailbox list pushed over it is popped again, and
// made afresh when the list is shown again after leaving the stack. A bar
// its navigation controller hides (the move picker's) stays hidden.
TEST_F(AccountListTest, TheBarShowsTheListsItemsWhileItIsOnTop) {
    // A plain controller sits at the bottom because a navigation controller does not pop its root;
    // the list has to be able to leave the stack and come back.
    auto nav = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
    nav->setToolbarHidden(false);
    testing::ScreenWindow window(nav);
    // The bar starts with an item of someone else's, so finding two items afterwards shows that
    // the list's own replaced it.
    nav->toolbar()->setItems({tv::TVBarButtonItem::itemWithTitle("Under", tv::TVBarButtonItemStyle::Plain, nullptr)});
    auto list = AccountListController::init();
    nav->pushViewControllerAnimated(list, false);
    window.layout();
    // Held as a copy to the end of the test. This keeps the first buttons alive, so a later button
    // cannot reuse an address and pass for an old one.
    const auto shown = nav->toolbar()->items();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown, list->toolbarItems());
    EXPECT_EQ(shown[0]->systemItem(), tv::TVBarButtonSystemItem::FlexibleSpace);
    EXPECT_TRUE(std::dynamic_pointer_cast<ComposeButtonItem>(shown[1]));

    auto mailboxes = MailboxListViewControllerMail::initWithAccount(work);
    // Being covered is not the same as leaving: the list stays on the stack under the mailbox
    // list, and its items must survive.
    nav->pushViewControllerAnimated(mailboxes, false);
    window.layout();
    EXPECT_EQ(nav->toolbar()->items(), mailboxes->toolbarItems());
    nav->popViewControllerAnimated(false);
    window.layout();
    // Compares the button objects themselves, so rebuilt buttons that merely look alike would
    // fail.
    EXPECT_EQ(nav->toolbar()->items(), shown);

    // This time the list itself is popped, which is the step that drops its items.
    nav->popViewControllerAnimated(false);
    window.layout();
    EXPECT_TRUE(list->toolbarItems().empty()) << "dropped with the list's leaving";
    nav->pushViewControllerAnimated(list, false);
    window.layout();
    ASSERT_EQ(nav->toolbar()->items().size(), 2u);
    EXPECT_NE(nav->toolbar()->items()[1], shown[1]) << "made afresh";

    // Here nothing calls setToolbarHidden(false). The list still fills the bar with its two items
    // but must not bring it into view.
    auto hidden = tv::TVNavigationController::create(AccountListController::init());
    testing::ScreenWindow sheet(hidden);
    EXPECT_EQ(hidden->toolbar()->items().size(), 2u);
    EXPECT_TRUE(hidden->isToolbarHidden());
}

TEST_F(AccountListTest, TheCancelButtonIsOnPhonesOnly) {
    EXPECT_EQ(AccountListController::init()->navigationItem()->rightBarButtonItems().size(), 1u);
    // The idiom has to change before the next list is made, since the cancel button is already
    // looked for on the new list without showing it.
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    auto tablet = AccountListController::init();
    EXPECT_TRUE(tablet->navigationItem()->rightBarButtonItems().empty());
    EXPECT_EQ(tablet->tableViewHeightForRowAtIndexPath(*tablet->tableView(), {0, 0}), 44);
    EXPECT_FALSE(tablet->shouldAutorotate());
    // A tablet's toolbar carries the status bar itself between flexible spaces.
    tablet->viewWillAppear(false);
    // The toolbar was built in viewWillAppear, so going back to the phone idiom now leaves the
    // tablet's four items as they are.
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    ASSERT_EQ(tablet->toolbarItems().size(), 4u);
    EXPECT_EQ(tablet->toolbarItems()[1], MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
    // The table passed in is still the tablet list's; the height follows the phone setting and not
    // the table, giving 48 instead of 44.
    EXPECT_EQ(AccountListController::init()->tableViewHeightForRowAtIndexPath(*tablet->tableView(), {0, 0}), 48);
}

// The favourites editor's side of the picker: a set of chosen mailboxes.
struct Chosen : AccountFavoritesPickerControllerDelegate {
    // Mailboxes are told apart by path alone, which is enough here because the picker shows a
    // single account.
    std::set<std::string> paths;
    int finished = 0;
    bool selectedStateForMailbox(const mail::MFMailboxUidRef& m) override { return paths.count(m->path()) > 0; }
    bool toggleAndReturnSelectedStateForMailbox(const mail::MFMailboxUidRef& m) override {
        // Erasing returns how many entries went: 1 means the mailbox was chosen and is now off, 0
        // means it was not and gets added below.
        if (paths.erase(m->path())) return false;
        paths.insert(m->path());
        return true;
    }
    void didFinish() override { ++finished; }
};

// The delegate owns the choice and the picker only asks for it, so the check marks are compared
// with the delegate's set before and after two toggles.
TEST_F(AccountListTest, TheFavouritesPickerHidesTheInboxAndChecksTheChosenMailboxes) {
    addMailboxes("work", {"INBOX", "Sent", "Trash", "Projects", "Notes"});
    auto chosen = std::make_shared<Chosen>();
    chosen->paths = {"Projects"};
    auto picker = AccountFavoritesPickerController::create();
    picker->setAccount(work);
    picker->setDelegate(chosen);
    auto nav = tv::TVNavigationController::create(picker);
    testing::ScreenWindow window(nav);
    // The mailboxes come in through the run loop, so no row may be read before the list has
    // filled.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !picker->sortedMailboxes().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(picker->navigationItem()->title(), "Work");
    EXPECT_EQ(picker->tableViewStyle(), 1);
    std::vector<std::string> rows;
    for (const auto& m : picker->sortedMailboxes()) rows.push_back(m->path());
    // No inbox; the notes folder shows, as this account syncs no notes.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "INBOX"), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Notes"), 1);
    // Rows are looked up by mailbox, so the test does not depend on the picker's sort order.
    auto projects = picker->indexPathForMailbox(mailboxAt("work", "Projects"));
    auto sent = picker->indexPathForMailbox(mailboxAt("work", "Sent"));
    ASSERT_TRUE(projects && sent);
    // The values are kMailboxCellLeftAccessoryCheckmark (3) for a chosen mailbox and
    // kMailboxCellLeftAccessoryNone (0) for the others.
    EXPECT_EQ(row(*picker, projects->row())->leftAccessoryType(), 3);
    EXPECT_EQ(row(*picker, sent->row())->leftAccessoryType(), 0);
    // The check mark has a column of its own: it covers neither icon nor name.
    auto shown = std::dynamic_pointer_cast<MailboxTableCell>(picker->tableView()->cellForRowAtIndexPath(*projects));
    ASSERT_TRUE(shown) << window.dump();
    // Frames mean something only after a layout pass, and only for the cell in the window, which
    // is why this cell comes from the table and not from row().
    window.layout();
    ASSERT_TRUE(shown->leftAccessoryImageView());
    // The right edge of the check mark may touch the left edge of the icon, but not pass it.
    EXPECT_LE(shown->leftAccessoryImageView()->frame().maxX(), shown->imageView()->frame().minX()) << window.dump();
    EXPECT_LE(shown->leftAccessoryImageView()->frame().maxX(), shown->textLabel()->frame().minX()) << window.dump();
    // Traced through the delegate, the set goes from Projects to Projects and Sent, then to Sent
    // alone, so one tap tests adding and the other removing.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), *sent);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), *projects);
    EXPECT_EQ(chosen->paths, (std::set<std::string>{"Sent"}));
    EXPECT_EQ(row(*picker, projects->row())->leftAccessoryType(), 0);
    EXPECT_EQ(row(*picker, sent->row())->leftAccessoryType(), 3);
    // A count of exactly 1 also shows that neither toggle finished the picker.
    picker->navigationItem()->rightBarButtonItems().front()->press();
    EXPECT_EQ(chosen->finished, 1);
}

TEST(AccountLinkButtonViewTest, HeightURLAndLayoutComeFromTheSpecifier) {
    // With no height and no URL in the specifier, the height falls back to 150 and there is no
    // help URL.
    auto bare = AccountLinkButtonView::initWithSpecifier({{"accountLinkButtonTitle", "Help"}});
    EXPECT_EQ(bare->preferredHeightForWidth(320), 150);
    EXPECT_FALSE(bare->helpURL());
    bare->linkButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside); // nothing to open

    auto made = AccountLinkButtonView::initWithSpecifier({{"accountLinkButtonTitle", "Account help"},
                                                          {"accountLinkButtonURL", "https://help.example.org/account"},
                                                          {"accountLinkButtonViewHeight", "64.5"}});
    auto& view = *made;
    // The height arrives as text and is used as the number 64.5, whatever width is asked about; 10
    // is far too narrow for the title.
    EXPECT_EQ(view.preferredHeightForWidth(10), 64.5);
    EXPECT_EQ(view.helpURL(), "https://help.example.org/account");
    view.setFrame({0, 0, 320, 64.5});
    view.layoutIfNeeded();
    auto button = view.linkButton();
    // Measured with the same size as the view's frame, so the expected values follow the font in
    // use instead of fixed numbers.
    const auto fits = button->sizeThatFits({320, 64.5});
    EXPECT_EQ(button->frame().width(), fits.width + 6);
    // The button is 6 wider than its fitting size and centred on a whole point: a fitting width of
    // 101 gives a button of 107 at round(213 / 2) = 107.
    EXPECT_EQ(button->frame().origin.x, std::round((320 - fits.width - 6) / 2));
    const auto lines = button->underline();
    ASSERT_EQ(lines.size(), 2u);
    // The underline is two strips, the second starting 1 below the first.
    EXPECT_EQ(lines[1].rect.origin.y - lines[0].rect.origin.y, 1);
    EXPECT_FALSE(button->highlightFill());
    button->setHighlighted(true);
    EXPECT_TRUE(button->highlightFill());
    // The colour is looked up for the button's present state, so this must follow the highlighting
    // above.
    EXPECT_EQ(button->titleColorForState(button->state()), tv::TVColor::whiteColor());
}

} // namespace
} // namespace tessel::quillon
