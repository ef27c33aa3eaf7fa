// The mailbox picker: its sections (the favourites, then the accounts with
// their mailboxes), the rows as a person sees them, and what a tap opens:
// the message list with exactly that mailbox, pushed or in the next column,
// the highlight of the last selected item and account rows that expand and
// collapse.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/tests/fixed_accounts_provider.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;
using testing::rowsText;

// Each test gets two unshown accounts with mailboxes from SetUp, chooses which of them take part
// through shownPicker, and then drives the picker by calling its table and selection methods
// directly.
class MailboxPickerTest : public ::testing::Test {
protected:
    // The reset comes first so that accounts, mailboxes and favourites of an earlier test cannot
    // decide the rows. The accounts are only made here; setMailAccounts, called later by
    // shownPicker or the test, decides which are in use.
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        home = testing::makeAccount("home", "Home");
        // The order given here is deliberately not the order of the rows: Trash comes last here
        // but is shown above Projects. The slashes build the tree, so Projects/2026/Q1 is a row
        // two levels deep titled "Q1".
        addMailboxes("work", {"INBOX", "Projects", "Sent", "Drafts", "Projects/2026", "Projects/2026/Q1", "Trash"});
        addMailboxes("home", {"INBOX", "Family", "Trash", "Archive", "Ünïcode"});
    }
    // The accounts are set before the picker is created, so its first rows already reflect them.
    // The check is an EXPECT because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one.
    MailboxPickerControllerRef shownPicker(std::vector<mail::MailAccountRef> accounts) {
        EXPECT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
        auto picker = MailboxPickerController::initWithAccountsProvider(nullptr);
        // The navigation controller and the window are kept in the fixture, so the picker stays on
        // screen after this helper returns and tests can look at nav's top controller.
        nav = tv::TVNavigationController::create(picker);
        window = std::make_unique<testing::ScreenWindow>(nav);
        return picker;
    }
    // Asks the picker as data source for a cell per row, so rows scrolled out of view are found
    // too. Section 0 holds the favourites and section 1 the account mailboxes. The title must
    // match exactly and the first match wins: with two accounts "Inbox" in section 1 is Work's.
    // Without a match the result is empty, so a caller must check it or be sure the row exists.
    std::optional<tv::TVIndexPath> rowNamed(MailboxPickerController& picker, const std::string& title, int64_t section) {
        auto table = picker.tableView();
        for (int64_t r = 0; r < picker.tableViewNumberOfRowsInSection(*table, section); ++r) {
            auto path = tv::TVIndexPath::indexPathForRowInSection(r, section);
            if (picker.tableViewCellForRowAtIndexPath(*table, path)->textLabel()->text() == title) return path;
        }
        return std::nullopt;
    }
    // Repeats the order of a real tap: the picker may first refuse the row, and only an accepted
    // row is selected. A refusal fails the test, but the ASSERT leaves just this helper, so the
    // calling test runs on.
    void tap(MailboxPickerController& picker, const tv::TVIndexPath& path) {
        ASSERT_TRUE(picker.tableViewWillSelectRowAtIndexPath(*picker.tableView(), path));
        picker.tableViewDidSelectRowAtIndexPath(*picker.tableView(), path);
    }
    // The mailbox made a chosen favourite, as the favourites editor does it.
    FavoriteItemRef addFavorite(const mail::MFMailboxUidRef& mailbox) {
        // The update takes the complete wanted list for each collection, with the two arguments
        // matched by position. The present items are therefore copied and the new one appended;
        // passing the new item alone would ask for a collection without the others. A refused
        // update gives null, which callers check.
        auto manager = FavoritesManager::sharedInstance();
        auto mailboxes = manager->mailboxesCollection();
        auto wanted = mailboxes->items();
        auto item = FavoriteItem::itemForMailboxSelected(mailbox, true);
        wanted.push_back(item);
        return manager->updateCollectionsWithItems({mailboxes}, {wanted}) ? item : nullptr;
    }
    // Runs while nav and window still exist, since gtest destroys the fixture's members after
    // TearDown.
    void TearDown() override {
        FavoritesManagerRef none;
        testing::releaseFavorites(none);
    }
    mail::MailAccountRef work, home;
    tv::TVNavigationControllerPtr nav;
    // Declared after nav so that it is destroyed before it: members go in reverse order of
    // declaration.
    std::unique_ptr<testing::ScreenWindow> window;
};

// In the expected text "--" divides the two sections and two spaces stand for each level of
// nesting. Of Work's seven mailboxes six appear below the divider, because its inbox is already
// the first favourite.
TEST_F(MailboxPickerTest, ShowsAccountsAndTheirMailboxesAndPushesTheSelectedMailbox) {
    auto picker = shownPicker({work});
    // With one account All Inboxes is not shown: the account's inbox and the
    // VIP smart mailbox are the favourites a first start makes; the account's
    // own mailboxes follow without an account row and without the inbox.
    EXPECT_EQ(rowsText(*picker),
              "Inbox\n"
              "VIP\n"
              "--\n"
              "Drafts\n"
              "Sent\n"
              "Trash\n"
              "Projects\n"
              "  2026\n"
              "    Q1\n")
        << window->dump();
    window->pictures("quillon/mailboxes-one-account");

    // The section matters: the row is looked for among the account's mailboxes, not the
    // favourites. The check that follows guards the dereference in the tap.
    auto projects = rowNamed(*picker, "Projects", 1);
    ASSERT_TRUE(projects);
    tap(*picker, *projects);
    // The picker hands out the list controller it fills, and the same object is checked again
    // after the combined inbox is chosen below. That proves the list is refilled rather than
    // replaced by another controller.
    auto content = picker->mailboxContentViewController();
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->path(), "Projects");
    EXPECT_EQ(nav->topViewController(), content);
    EXPECT_EQ(content->title(), "Projects");
    ASSERT_EQ(picker->selectedAccounts().size(), 1u);
    EXPECT_EQ(picker->selectedAccounts()[0]->uniqueId(), "work");
    EXPECT_EQ(picker->navigationItem()->backButtonTitle(), "Mailboxes");

    // The combined inbox replaces what the list shows, over every account.
    picker->selectCombinedInboxWithFavoriteItemAnimated(nullptr, false);
    // With one account the combined inbox comes down to that account's inbox, hence one mailbox.
    // The type is compared because the inbox is identified by its role here, not by a title.
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->type(), mail::kMFMailboxTypeInbox);
    EXPECT_EQ(picker->selectedAccounts().size(), 1u);
}

TEST_F(MailboxPickerTest, TwoAccountsShowAllInboxesBothInboxesAndExpandableAccounts) {
    auto picker = shownPicker({work, home});
    EXPECT_EQ(rowsText(*picker),
              "All Inboxes\n"
              "Work\n"
              "Home\n"
              "VIP\n"
              "--\n"
              "WORK\n"
              "Inbox\n"
              "Drafts\n"
              "Sent\n"
              "Trash\n"
              "Projects\n"
              "  2026\n"
              "    Q1\n"
              "HOME\n"
              "Inbox\n"
              "Trash\n"
              "Archive\n"
              "Family\n"
              "Ünïcode\n")
        << window->dump();
    window->pictures("quillon/mailboxes-two-accounts");

    // Tapping an account row collapses it: exactly its mailboxes go.
    auto table = picker->tableView();
    // The count is made up of WORK with its seven mailboxes, 8 rows, and HOME with its five, 6
    // rows: 8 + 6 = 14.
    ASSERT_EQ(table->numberOfRowsInSection(1), 14);
    tap(*picker, tv::TVIndexPath::indexPathForRowInSection(0, 1));
    // Seven mailboxes leave and the account row itself stays, so 14 - 7 = 7: WORK and the six rows
    // of HOME.
    EXPECT_EQ(table->numberOfRowsInSection(1), 7);
    // With Work collapsed the next account row moves up from row 8 to row 1, which shows that the
    // right rows went and not just the right number.
    EXPECT_EQ(picker->tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(1, 1))->textLabel()->text(),
              "HOME");
    // Tapping an account row also makes that account the selected one, even though no mailbox is
    // opened.
    ASSERT_EQ(picker->selectedAccounts().size(), 1u);
    EXPECT_EQ(picker->selectedAccounts()[0]->uniqueId(), "work");
    // And again expands it.
    tap(*picker, tv::TVIndexPath::indexPathForRowInSection(0, 1));
    EXPECT_EQ(table->numberOfRowsInSection(1), 14);

    // An inbox with several accounts names its account on the back button.
    tap(*picker, *rowNamed(*picker, "Home", 0));
    // The favourite titled "Home" is the home account's inbox: with several accounts the
    // favourites name inboxes by account, so the account identifier is what tells the two inboxes
    // apart.
    auto content = picker->mailboxContentViewController();
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->accountIdentifier(), "home");
    EXPECT_EQ(picker->navigationItem()->backButtonTitle(), "Home");

    // All Inboxes shows the inboxes of both.
    nav->popToViewControllerAnimated(picker, false);
    tap(*picker, *rowNamed(*picker, "All Inboxes", 0));
    // The controller fetched before the pop is checked again: going back to the picker does not
    // discard it, and the next selection fills it with both inboxes.
    EXPECT_EQ(content->mailboxes().size(), 2u);
    EXPECT_EQ(picker->selectedAccounts().size(), 2u);
    EXPECT_EQ(nav->topViewController(), content);
}

TEST_F(MailboxPickerTest, TheHighlightFollowsTheLastSelectedItemAndFlashesInOneColumn) {
    auto picker = shownPicker({work, home});
    picker->updateMailboxSelectionAnimated(false);
    // No remembered item with two accounts: the unified inbox.
    auto last = FavoritesManager::sharedInstance()->lastSelectedItem();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->displayName(), "All Inboxes");
    EXPECT_FALSE(picker->tableView()->indexPathForSelectedRow()) << "one column: the highlight only flashes";

    // From two columns on, the picker stays visible beside the list, so the highlight has to
    // remain on the selected row instead of fading.
    picker->setNumVisibleColumns(2);
    // The first flag is false, so this call is about the selection and its highlight and does not
    // ask for the message list to be brought up.
    picker->selectMailboxItemAndPopToMailboxControllerAnimated(mailboxAt("home", "Family"), nullptr, false, false);
    // The row is found through the table's own selection and then compared by title, so the test
    // does not depend on where Family is sorted.
    auto selected = picker->tableView()->indexPathForSelectedRow();
    ASSERT_TRUE(selected);
    EXPECT_EQ(picker->tableViewCellForRowAtIndexPath(*picker->tableView(), *selected)->textLabel()->text(), "Family");

    // The selection is remembered for the next start.
    FavoritesManager::resetSharedInstanceForTesting();
    // This is a fresh manager, so the item it reports cannot come from the memory of the one
    // dropped above; it must have been stored. It is given the same accounts before it is asked
    // for the item.
    auto again = FavoritesManager::sharedInstance();
    again->reloadWithAccounts({work, home});
    ASSERT_TRUE(again->lastSelectedItem());
    // Going on to the mailbox shows more than a remembered name: the restored item still leads to
    // an existing mailbox.
    auto mailbox = again->lastSelectedItem()->representingMailbox();
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->path(), "Family");
}

TEST_F(MailboxPickerTest, ProgrammaticSelectionSkipsItemsItCannotShow) {
    auto picker = shownPicker({work});
    // A favourite mailbox whose mailbox is gone answers false.
    auto record = FavoriteItem::itemForMailboxSelected(mailboxAt("work", "Projects"), true)->dictionaryRepresentation();
    // The order is essential. The record is taken while the mailbox exists, since the item is
    // built from it; the mailbox is then removed, and the item rebuilt from the record finds no
    // mailbox. The check on representingMailbox below confirms this state before the selection is
    // tried.
    ASSERT_TRUE(mail::MFMailMessageLibrary::defaultInstance()->removeMailbox(*mailboxAt("work", "Projects")));
    auto gone = FavoriteItem::itemFromDictionary(*record);
    ASSERT_TRUE(gone);
    ASSERT_FALSE(gone->representingMailbox());
    EXPECT_FALSE(picker->selectFavoriteItemAndPopToMailboxControllerAnimated(gone, true, false));
    // A favourite mailbox that is no row but has its mailbox is selected.
    auto sent = FavoriteItem::itemForMailboxSelected(mailboxAt("work", "Sent"), true);
    // The item is made on the spot and never added to the favourites, so the selection has to work
    // from its mailbox and not from a row of the favourites section.
    EXPECT_TRUE(picker->selectFavoriteItemAndPopToMailboxControllerAnimated(sent, true, false));
    auto content = picker->mailboxContentViewController();
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->path(), "Sent");
    // The quick actions' row N of the favourites.
    EXPECT_TRUE(picker->selectFavoriteItemAtIndexPathAnimated(tv::TVIndexPath::indexPathForRowInSection(0, 0), false));
    // Row 0 of the favourites is the inbox when there is one account. The list showed Sent just
    // before, so a selection that did nothing would be noticed.
    EXPECT_EQ(content->mailboxes()[0]->path(), "INBOX");
    // The favourites have two rows here, Inbox and VIP. A row number beyond them must be answered
    // with false, because a caller may hold a number that no longer has a row.
    EXPECT_FALSE(picker->selectFavoriteItemAtIndexPathAnimated(tv::TVIndexPath::indexPathForRowInSection(40, 0), false));
}

TEST_F(MailboxPickerTest, SkippingAShownFavouriteWithoutItsMailboxLogsOnlyTheAccountInTheClear) {
    auto picker = shownPicker({work});
    auto manager = FavoritesManager::sharedInstance();
    // Unlike in the test above, the mailbox is a real favourite with a row. The skipped item then
    // has an index path too, and the log line must hide that as well.
    auto projects = addFavorite(mailboxAt("work", "Projects"));
    ASSERT_TRUE(projects);
    auto record = projects->dictionaryRepresentation();
    ASSERT_TRUE(mail::MFMailMessageLibrary::defaultInstance()->removeMailbox(*mailboxAt("work", "Projects")));
    auto gone = FavoriteItem::itemFromDictionary(*record);
    ASSERT_TRUE(gone && !gone->representingMailbox());
    // The item looked up is a new object built from the record, yet it is found: the manager
    // matches favourites by what they stand for, not by object.
    ASSERT_TRUE(manager->indexPathForItem(*gone)) << "the favourite still has its row";
    // Marked directly before the call, so that the checks look at what the selection logs and not
    // at lines written while the test was being set up.
    tessel::testing::FileMark mark(log::logFilePath());
    EXPECT_FALSE(picker->selectFavoriteItemAndPopToMailboxControllerAnimated(gone, true, false));
    // The item's description and row name the user's mailbox.
    EXPECT_TRUE(mark.has("#Favorites <private> - Skipping selection of Mailbox item:<private> at indexPath:<private> "
                         "because item does not have a valid mailbox account:" + work->uniqueId()))
        << mark.text();
    // The whole marked text is searched, not just the expected line, so the mailbox name may not
    // slip out through another message either.
    EXPECT_FALSE(mark.has("Projects")) << mark.text();
}

TEST_F(MailboxPickerTest, OpeningAFavouriteMailboxLogsItWithoutItsName) {
    auto picker = shownPicker({work});
    auto mailbox = mailboxAt("work", "Projects");
    auto projects = FavoriteItem::itemForMailboxSelected(mailbox, true);
    tessel::testing::FileMark mark(log::logFilePath());
    // Called on the item without an index path, as when something other than a tapped row opens
    // it. The mailbox must still reach the list.
    projects->wasSelectedIndexPathAccessoryTapped(*picker, std::nullopt, false);
    ASSERT_EQ(picker->mailboxContentViewController()->mailboxes().size(), 1u);
    // The expected line is built with mailboxPublicDescription, so the log still says which
    // mailbox was meant, in the form that may be written openly.
    EXPECT_TRUE(mark.has("#Favorites <private> selectMailbox:" + mailboxPublicDescription(*mailbox))) << mark.text();
    // Here the lines are taken one by one and only those marked #Favorites must be free of the
    // name; other log lines are outside this test.
    std::istringstream lines(mark.text());
    for (std::string line; std::getline(lines, line);)
        if (line.find("#Favorites") != std::string::npos) EXPECT_EQ(line.find("Projects"), std::string::npos) << line;
}

// The outbox is no account's: selecting it selects the account mail goes
// out from, not the first in the user's order.
TEST_F(MailboxPickerTest, TheOutboxSelectsTheDefaultDeliveryAccount) {
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
    auto provider = std::make_shared<testing::FixedAccountsProvider>();
    // The provider lists home first while the accounts were set with work first. The two orders
    // must differ, or picking the provider's first account would pass the test as well. This is
    // also why shownPicker, which passes no provider, is not used.
    provider->accounts = {home, work};
    auto picker = MailboxPickerController::initWithAccountsProvider(provider);
    nav = tv::TVNavigationController::create(picker);
    window = std::make_unique<testing::ScreenWindow>(nav);
    // The outbox is filed under the account id "local", which is neither work nor home, so the
    // picker cannot take the selected account from the mailbox.
    auto outbox = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("local", "Outbox",
                                                                                         mail::kMFMailboxTypeOutbox);
    ASSERT_TRUE(outbox);
    picker->selectMailboxItemAndPopToMailboxControllerAnimated(outbox, nullptr, true, false);
    ASSERT_EQ(picker->selectedAccounts().size(), 1u);
    EXPECT_EQ(picker->selectedAccounts()[0]->uniqueId(), "work");
    EXPECT_EQ(nav->topViewController(), picker->mailboxContentViewController());
}

// A message continued from another device comes up over the message list
// as the user left it: the list stays on screen and its search is kept.
TEST_F(MailboxPickerTest, AContinuedMessageBringsTheListBackAsItWas) {
    auto picker = shownPicker({work});
    picker->selectMailboxItemAndPopToMailboxControllerAnimated(mailboxAt("work", "Projects"), nullptr, true, false);
    auto content = picker->mailboxContentViewController();
    ASSERT_EQ(nav->topViewController(), content);
    content->beginSearchWithEncodedAtomsScope({"Plans"}, 1);
    // The search is not presented at once but through the run loop, so the test runs it until the
    // search controller is up, for at most five seconds. Checking straight away could look at a
    // list without its search.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return content->presentedViewController() == content->searchController(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(content->searchController()->isActive());
    picker->prepareToDisplayMessageFromRelaytask();
    // Both checks are needed: the list could stay on top with its search ended, or the search
    // could survive under another controller.
    EXPECT_EQ(nav->topViewController(), content);
    EXPECT_TRUE(content->searchController()->isActive());
    // Ends the search while the screen is still whole, so none is active when the fixture takes
    // the window down.
    content->dismissSearchResultsAnimated(false);
}

TEST_F(MailboxPickerTest, TheVIPMailboxWithoutVIPsOpensTheVIPList) {
    auto picker = shownPicker({work});
    // No VIP sender is added in this test, so the row has no messages to offer and opens the place
    // where senders are chosen instead of the message list.
    tap(*picker, *rowNamed(*picker, "VIP", 0));
    EXPECT_TRUE(picker->showingVIPSettings());
    EXPECT_EQ(nav->topViewController()->className(), "MFVIPSendersListTableViewController");
}

TEST_F(MailboxPickerTest, TwoColumnsShowNoDisclosureIndicators) {
    auto picker = shownPicker({work});
    auto table = picker->tableView();
    // A new cell is requested on every call, so the answer follows the present number of columns
    // without a reload of the table.
    auto accessory = [&](int64_t row, int64_t section) {
        return picker->tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(row, section))->accessoryType();
    };
    // One row from each section is checked, Inbox and Drafts, since favourites and account
    // mailboxes are different kinds of rows.
    EXPECT_EQ(accessory(0, 0), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(accessory(0, 1), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    picker->setNumVisibleColumns(2);
    EXPECT_EQ(accessory(0, 0), tv::TVTableViewCellAccessoryType::None);
    EXPECT_EQ(accessory(0, 1), tv::TVTableViewCellAccessoryType::None);
}

TEST_F(MailboxPickerTest, ListedSmartMailboxesAreExposedWhileThePickerIsOnScreen) {
    auto vip = SharedMailboxController::sharedInstanceForSourceType(1);
    auto flagged = SharedMailboxController::sharedInstanceForSourceType(2);
    ASSERT_TRUE(vip && flagged);
    auto picker = shownPicker({work});
    // VIP is a favourite of a first start; flagged is listed only with a count.
    EXPECT_EQ(vip->exposure(), 1);
    EXPECT_EQ(flagged->exposure(), 0);

    auto projects = rowNamed(*picker, "Projects", 1);
    ASSERT_TRUE(projects);
    tap(*picker, *projects);
    ASSERT_EQ(nav->topViewController(), picker->mailboxContentViewController());
    EXPECT_EQ(vip->exposure(), 0) << "the message list covers the picker";
    EXPECT_TRUE(picker->mailboxContentViewController()->observesUnreadCountChanges())
        << "the list the picker opens gives the smart mailboxes their exact counts";

    // Back under the favourites editor the badges stay unexposed.
    picker->setShowingFavoritesEditor(true);
    // The appearance is called by hand, so the editor's state can be tested without opening the
    // editor or leaving the message list.
    picker->viewWillAppear(false);
    EXPECT_EQ(vip->exposure(), 0);
    picker->setShowingFavoritesEditor(false);
    picker->viewWillAppear(false);
    // Again exactly 1: the appearance under the editor added nothing, and this one adds its single
    // exposure.
    EXPECT_EQ(vip->exposure(), 1);
}

TEST_F(MailboxPickerTest, FlagStyleAndTimeChangesRedrawTheirSmartMailboxIcons) {
    struct Case {
        uint64_t sourceType;
        std::string notification;
        uint64_t untouched;
    } cases[] = {
        {2, MailApplicationDidChangeFlagStyleNotification, 7},
        {7, tv::TVApplicationSignificantTimeChangeNotification, 2},
    };
    auto picker = shownPicker({work});
    // The two cases mirror each other: the source type that must change in one is the untouched
    // one in the other. A handler that redrew every icon would therefore fail both.
    for (const auto& c : cases) {
        auto changed = SharedMailboxController::sharedInstanceForSourceType(c.sourceType);
        auto other = SharedMailboxController::sharedInstanceForSourceType(c.untouched);
        ASSERT_TRUE(changed && other);
        // The comparison works because icon() keeps returning the same icon until it is redrawn;
        // an icon made anew on each call would look changed even for the untouched mailbox.
        auto before = changed->icon(), otherBefore = other->icon();
        ASSERT_TRUE(before && otherBefore);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(c.notification, nullptr);
        EXPECT_NE(changed->icon(), before) << c.notification << ": drawn again";
        EXPECT_EQ(other->icon(), otherBefore) << c.notification << ": only its own icon";
    }
}

TEST_F(MailboxPickerTest, AFavouritesChangeNamingItemsRedrawsOnlyTheirRows) {
    auto picker = shownPicker({work});
    auto manager = FavoritesManager::sharedInstance();
    auto projects = addFavorite(mailboxAt("work", "Projects"));
    ASSERT_TRUE(projects);
    // The new favourite needs a cell on screen before it can be marked: the reload brings in the
    // row and the layout creates its cell.
    picker->tableView()->reloadData();
    window->layout();
    auto inboxRow = rowNamed(*picker, "Inbox", 0), projectsRow = rowNamed(*picker, "Projects", 0);
    ASSERT_TRUE(inboxRow && projectsRow) << window->dump();
    // Reads the cell the table is showing, unlike rowNamed, which asks the picker for a cell. A
    // freshly configured cell would have the right title and hide whether the visible one was
    // redrawn.
    auto shown = [&](const tv::TVIndexPath& path) { return picker->tableView()->cellForRowAtIndexPath(path); };
    // Writes "stale" into both rows before posting, so a redrawn row shows its real title again
    // and an untouched one keeps the marker. The layout afterwards lets a requested reload take
    // effect before the titles are read.
    auto post = [&](prim::Ref<prim::Dictionary> info) {
        for (const auto& path : {*inboxRow, *projectsRow}) shown(path)->textLabel()->setText("stale");
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange, manager.get(), info);
        window->layout();
    };
    // Without names every row is drawn again (which also ends the full
    // reload the collection's change asked for).
    post(nullptr);
    EXPECT_EQ(shown(*projectsRow)->textLabel()->text(), "Projects");
    EXPECT_EQ(shown(*inboxRow)->textLabel()->text(), "Inbox");
    auto changed = prim::Array::make();
    // The changed favourite is named by its dictionary representation, the same form it is stored
    // in, so the receiver has to match it to a row by content.
    changed->append(projects->dictionaryRepresentation());
    auto info = prim::Dictionary::make();
    info->set("changed", changed);
    post(info);
    EXPECT_EQ(shown(*projectsRow)->textLabel()->text(), "Projects");
    EXPECT_EQ(shown(*inboxRow)->textLabel()->text(), "stale") << "a row that did not change is left alone";
}

// The application as the compose button and the toolbar see it: its split
// view collapsed or not, and the taps of the compose item it took.
class SplitViewServices final : public MailAppServices {
public:
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    // The answer is read from a plain field, so a test can switch between collapsed and separated
    // without building a split view.
    bool isInExpandedEnvironment() override { return expanded; }
    // Records the sender and answers true, so a test can check both that the tap arrived once and
    // which button sent it.
    bool composeButtonClicked(const tv::TVBarButtonItemPtr& sender) override {
        composed.push_back(sender);
        return true;
    }
    bool expanded = false;
    std::vector<tv::TVBarButtonItemPtr> composed;
};

// Collapsed, the picker's toolbar (as its navigation controller shows it)
// ends with the compose button, whose tap asks the application for a new
// message; once the split view separates, the button goes, and it comes
// back when the split view collapses again.
TEST_F(MailboxPickerTest, WhileCollapsedTheToolbarEndsWithTheComposeButton) {
    // Installed before the picker is made, because the first toolbar already depends on whether
    // the environment is expanded.
    auto services = std::make_shared<SplitViewServices>();
    MailAppServices::setShared(services);
    // Takes the services out again when the test ends, also when a failed ASSERT returns early;
    // otherwise later tests would still find them.
    struct Unset {
        ~Unset() { MailAppServices::setShared(nullptr); }
    } unset;
    auto picker = shownPicker({work});
    const auto& shown = nav->toolbar()->items();
    // Five items are the normal four with the compose button appended, so the status bar item
    // keeps its index 2 with or without the button.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[2], MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
    EXPECT_FALSE(nav->isToolbarHidden());
    auto compose = std::dynamic_pointer_cast<ComposeButtonItem>(shown.back());
    ASSERT_TRUE(compose);
    EXPECT_EQ(picker->composeButton(), shown.back()) << "made once and kept";
    compose->press();
    ASSERT_EQ(services->composed.size(), 1u);
    EXPECT_EQ(services->composed[0], shown.back());

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The value is changed before the notification is posted, since the picker decides on its
    // toolbar when the notification arrives. The toolbar is then read anew, as its items have been
    // replaced.
    services->expanded = true;
    center.postNotificationName(tv::TVViewControllerShowDetailTargetDidChangeNotification);
    ASSERT_EQ(nav->toolbar()->items().size(), 4u);
    EXPECT_FALSE(std::dynamic_pointer_cast<ComposeButtonItem>(nav->toolbar()->items().back()));
    services->expanded = false;
    center.postNotificationName(tv::TVViewControllerShowDetailTargetDidChangeNotification);
    ASSERT_EQ(nav->toolbar()->items().size(), 5u);
    // The returning button is the same object as before, so its target and state are kept across
    // the change.
    EXPECT_EQ(nav->toolbar()->items().back(), picker->composeButton());
    // Edit mode shows its own items, and leaving it the normal ones again.
    picker->setEditingAnimated(true, false);
    // Still collapsed, yet the compose button is not last: editing takes precedence over it, and
    // ending the edit brings it back without another notification.
    EXPECT_EQ(nav->toolbar()->items().back()->title(), MFLocalizedString("NEW_MAILBOX"));
    picker->setEditingAnimated(false, false);
    EXPECT_EQ(nav->toolbar()->items().back(), picker->composeButton());
}

TEST_F(MailboxPickerTest, EditEntersEditModeAndTheToolbarCarriesTheStatusBar) {
    auto picker = shownPicker({work});
    ASSERT_EQ(picker->toolbarItems().size(), 4u);
    EXPECT_EQ(picker->toolbarItems()[2], MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
    auto edit = picker->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(edit) << "the picker offers Edit";
    EXPECT_EQ(edit->title(), "Edit");
    // The same button object serves both directions. Its title changes in place, so the reference
    // held here can be pressed again to leave edit mode.
    edit->press();
    EXPECT_TRUE(picker->isEditing());
    EXPECT_EQ(edit->title(), "Done");
    edit->press();
    EXPECT_FALSE(picker->isEditing());
    EXPECT_EQ(edit->title(), "Edit");
}

TEST_F(MailboxPickerTest, APullToRefreshSpinsUntilTheStatusBarShowsNoMessage) {
    // The status bar's refresh ends when it shows no message (state 2) any more.
    testing::expectPullToRefreshSpinsUntilTheRefreshEnds(*shownPicker({work}));
}

TEST_F(MailboxPickerTest, ANewTextSizeGivesTheRowsTheirNewHeight) {
    auto picker = shownPicker({work});
    const double before = picker->tableView()->rowHeight();
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    const double after = picker->tableView()->rowHeight();
    // The text size applies to the whole process, so it is put back before the expectations. The
    // second one also shows that the row height returns to its old value and does not stay at the
    // larger size.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_GT(after, before);
    EXPECT_DOUBLE_EQ(picker->tableView()->rowHeight(), before);
}

TEST_F(MailboxPickerTest, ANewTextSizeRenewsTheMessageRowLayoutToo) {
    testing::expectANewTextSizeRenewsTheMessageRowLayout(*shownPicker({work}));
}

} // namespace
} // namespace tessel::quillon
