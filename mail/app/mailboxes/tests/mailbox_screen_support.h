// What the mailbox screen tests share: accounts with mailboxes in the
// library, a window around a screen, and the rows of a table as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "platform/kvstore/kvstore.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon::testing {

// The identifiers makeAccount gave out in this process.
inline std::set<std::string>& madeAccountIdentifiers() {
    static std::set<std::string> identifiers;
    return identifiers;
}

inline mail::MailAccountRef makeAccount(const std::string& id, const std::string& name) {
    madeAccountIdentifiers().insert(id);
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MFMailAccountDescription, name},
                                                     {mail::MailAccountIsActive, "1"},
                                                     {mail::MailAccountHostname, "imap.invalid"},
                                                     {mail::MFMailAccountUsername, id},
                                                     {mail::MailAccountEmailAddresses, id + "@example.org"}});
}

// The special type the engine gives a server path of these names.
inline int typeOfPath(const std::string& path) {
    static const std::vector<std::pair<std::string, int>> kTypes = {
        {"INBOX", mail::kMFMailboxTypeInbox}, {"Drafts", mail::kMFMailboxTypeDrafts}, {"Sent", mail::kMFMailboxTypeSent},
        {"Junk", mail::kMFMailboxTypeJunk},   {"Trash", mail::kMFMailboxTypeTrash},   {"Archive", mail::kMFMailboxTypeArchive}};
    for (const auto& [name, type] : kTypes)
        if (name == path) return type;
    return mail::kMFMailboxTypeOrdinary;
}

inline void addMailboxes(const std::string& account, const std::vector<std::string>& paths) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& path : paths) library->mailboxUidForAccountPath(account, path, typeOfPath(path));
}

inline mail::MFMailboxUidRef mailboxAt(const std::string& account, const std::string& path) {
    return mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath(
        account, path, typeOfPath(path), false);
}

// Every case starts with no accounts, favourites or throttles of an earlier one:
// the objects are made again, and what they keep in the process's root (the
// favourites file, the cloud store, the orders in the user defaults) is gone.
inline void resetMailboxScreens() {
    runloop::RunLoop::setMainThread();
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    mail::MailAccount::resetForTesting();
    FavoritesManager::resetSharedInstanceForTesting();
    FavoritesManager::resetSubItemLoadThrottleForTesting();
    // A process-wide switch a favourite item case may have turned on.
    FavoriteItem::setMuteThreadsEnabled(false);
    FavoritesManager::setWatchedMailboxesProvider(nullptr);
    MailboxListViewControllerBase::resetLoadThrottleForTesting();
    // The default text size, and row metrics measured at it (a screen gone
    // before a case put the size back kept the larger ones).
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    MailboxTableCell::invalidateCachedLayoutInformation();
    std::error_code ec;
    std::filesystem::remove(mail::MFMailDirectory() / kFavoritesFileName, ec);
    if (auto store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(FavoritesManager::kCloudStoreIdentifier)) {
        for (const auto& key : store->dictionaryRepresentation()->keys())
            if (auto name = prim::cast<prim::String>(key)) store->removeObjectForKey(name->value());
        EXPECT_TRUE(store->synchronize());
    }
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    for (const char* key : {kFavoritesLastSelectedItemKey, kMailAccountsOrderKey, "InboxesOrder"})
        defaults.removeObjectForKey(key);
    // The library is the process's: an account of an earlier case under the
    // same identifier lists only the mailboxes this case adds.
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& id : madeAccountIdentifiers())
        for (const auto& mailbox : library->mailboxesForAccount(id)) EXPECT_TRUE(library->removeMailbox(*mailbox));
}

// Lets go of the shared favourites manager and waits until no queued work
// (a cloud merge, an accounts change) holds it, so none runs into the
// process's exit.
inline void releaseFavorites(FavoritesManagerRef& held) {
    std::weak_ptr<FavoritesManager> weak = held ? held : FavoritesManager::sharedInstance();
    held.reset();
    FavoritesManager::resetSharedInstanceForTesting();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return weak.expired(); }, std::chrono::seconds(20)));
    // A manager a restart replaced may still be finishing queued work: give
    // it a moment, so that as little as possible runs into the exit.
    runloop::RunLoop::main().runUntil([] { return FavoritesManager::liveInstanceCountForTesting() == 0; },
                                      std::chrono::seconds(2));
}

// One line per row: two spaces per indentation level, the title, and the
// unread count when one shows; "--" between sections.
inline std::string rowsText(tv::TVTableViewController& screen) {
    auto table = screen.tableView();
    std::string out;
    for (int64_t s = 0; s < screen.numberOfSectionsInTableView(*table); ++s) {
        if (s) out += "--\n";
        for (int64_t r = 0; r < screen.tableViewNumberOfRowsInSection(*table, s); ++r) {
            auto cell = std::dynamic_pointer_cast<MailboxTableCell>(
                screen.tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(r, s)));
            if (!cell) {
                out += "?\n";
                continue;
            }
            auto level = cell->flattenHierarchy() ? 0u : cell->level();
            out += std::string(2 * level, ' ') + cell->textLabel()->text();
            if (cell->shownUnreadCount()) out += " [" + std::to_string(cell->shownUnreadCount()) + "]";
            if (!cell->isCellEnabled()) out += " (disabled)";
            out += "\n";
        }
    }
    return out;
}

// A throw-away Dovecot server and the one account of its user, the only
// account, with its mailboxes read; no account when anything failed (the
// reason in `error`).
struct ServerAccount {
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
};
inline ServerAccount startServerAccount(std::string& error) {
    resetMailboxScreens();
    ServerAccount out;
    out.server = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &error);
    if (!out.server) return out;
    auto account = mail::testing::accountForServer(*out.server);
    if (!account || !mail::MailAccount::setMailAccounts({account}).ok() || !account->fetchMailboxList().ok()) {
        error = "the server's account could not be set up";
        return out;
    }
    out.account = account;
    return out;
}

// A shown screen's pull to refresh: the pull starts the spinner; the end of
// the refresh the status bar shows (the screen's setIsRefreshing(false)),
// and leaving the screen, end it.
template <class Screen>
void expectPullToRefreshSpinsUntilTheRefreshEnds(Screen& screen) {
    auto control = screen.tableView()->refreshControl();
    ASSERT_TRUE(control) << screen.className() << " offers pull to refresh";
    control->sendActionsForControlEvents(tv::TVControlEventValueChanged);
    EXPECT_TRUE(screen.isRefreshing());
    EXPECT_TRUE(control->isRefreshing());
    screen.setIsRefreshing(false);
    EXPECT_FALSE(screen.isRefreshing());
    EXPECT_FALSE(control->isRefreshing());
    control->beginRefreshing();
    screen.viewWillDisappear(false);
    EXPECT_FALSE(control->isRefreshing());
}

// A shown screen, on a new text size, renews the message rows' shared layout
// values as well as its own: a message list made later measures its rows
// at the new size even when no list was alive to hear the change.
template <class Screen>
void expectANewTextSizeRenewsTheMessageRowLayout(Screen& screen) {
    auto& values = MailboxContentViewCellLayoutValues::sharedDefaultInstance();
    const double before = values.summaryFont().pointSize;
    int renewed = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailboxContentViewCellLayoutValuesDidChange, &values, nullptr, [&](const gnd::GndNotification&) { ++renewed; });
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    const bool heard = runloop::RunLoop::main().runUntil([&] { return renewed > 0; }, std::chrono::seconds(5));
    const double after = values.summaryFont().pointSize;
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    runloop::RunLoop::main().runUntil([&] { return renewed > 1; }, std::chrono::seconds(5));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(heard) << screen.className() << " renews the message rows' layout values";
    EXPECT_GT(after, before);
}

// A phone-sized window showing `root`.
struct ScreenWindow {
    explicit ScreenWindow(const tv::TVViewControllerPtr& root) {
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        layout();
    }
    void layout() {
        window->layoutPass();
        window->layoutIfNeeded();
    }
    std::string dump() {
        layout();
        return tv::TVViewTreeDump(*window);
    }
    // Writes <name>.txt, .svg and .png under TESSEL_ROOT.
    void pictures(const std::string& name) {
        layout();
        EXPECT_TRUE(tv::TVWriteViewTreeSVG(*window, name + ".svg"));
        EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, name + ".png"));
    }
    std::shared_ptr<tv::TVWindow> window;
};

} // namespace tessel::quillon::testing
