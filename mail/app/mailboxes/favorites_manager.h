// The favourites: the mailboxes collection (All Inboxes, each account's
// inbox, the smart and unified mailboxes, chosen mailboxes), the outbox
// collection and the accounts collection. They persist in
// "MailboxCollections.plist" in the mail data directory, with a few values
// in the user defaults; the manager answers what is shown and posts changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorite_item.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/mailbox_hierarchy_tree.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

inline constexpr const char* kMailApplicationFavoritesDidChange = "MailApplicationFavoritesDidChange";
inline constexpr const char* kMailApplicationFavoritesOrderDidChange = "MailApplicationFavoritesOrderDidChange";
inline constexpr const char* kMailApplicationAccountsOrderDidChange = "MailApplicationAccountsOrderDidChange";
// The user default the last selected favourite is stored under.
inline constexpr const char* kFavoritesLastSelectedItemKey = "LastSelectedItem";
inline constexpr const char* kFavoritesFileName = "MailboxCollections.plist";
// A file that cannot be read as favourites is kept under this suffix before
// the defaults replace it, so the user's favourites can still be recovered.
inline constexpr const char* kFavoritesCorruptSuffix = ".corrupt";

class FavoritesManager : public std::enable_shared_from_this<FavoritesManager>, public MailboxUtilsClient {
public:
    static std::shared_ptr<FavoritesManager> sharedInstance();
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetSharedInstanceForTesting();
    ~FavoritesManager();

    // Runs `block` with the shared manager under its lock.
    static void performTransaction(const std::function<void(FavoritesManager&)>& block);

    // Reads the file again and reconciles it with the displayed accounts
    // among `accounts`; posts "MailApplicationFavoritesDidChange" when the
    // items changed.
    void reloadWithAccounts(const std::vector<mail::MailAccountRef>& accounts);
    void reload();

    const std::filesystem::path& storagePath() const { return storagePath_; }
    // The collections a favourites file holds; none when the bytes are not
    // a favourites file (no "version", not a dictionary, damaged).
    static std::optional<std::vector<FavoritesCollectionRef>> collectionsFromFileData(std::span<const uint8_t> bytes);

    FavoritesCollectionRef mailboxesCollection() const;
    FavoritesCollectionRef outboxCollection() const;
    FavoritesCollectionRef accountsCollection() const;
    // Every collection in order; the outbox one only while it is shown.
    std::vector<FavoritesCollectionRef> visibleMailboxCollections() const;
    bool isShowingOutbox() const;
    void setShowingOutbox(bool showing);
    bool isShowingSingleAccount() const;

    std::optional<tv::TVIndexPath> indexPathForItem(const FavoriteItem& item) const;
    FavoriteItemRef itemAtIndexPath(const tv::TVIndexPath& indexPath) const;
    void removeItemAtIndexPath(const tv::TVIndexPath& indexPath);
    // The favourites editor's commit: each collection gets exactly its
    // wanted items; true when anything changed.
    bool updateCollectionsWithItems(const std::vector<FavoritesCollectionRef>& collections,
                                    const std::vector<std::vector<FavoriteItemRef>>& items);
    // Stores an account row's new expansion state.
    void refreshCollectionForItemExpansion(const FavoriteItemRef& item, bool writeData = true);

    std::vector<FavoriteItemRef> itemsOfType(uint64_t type) const;
    std::vector<FavoriteItemRef> visibleItemsOfType(uint64_t type) const;
    bool hasVisibleFavoriteMailboxes() const;
    std::vector<mail::MFMailboxUidRef> orderedFavoriteMailboxesForAccount(const mail::MailAccountRef& account,
                                                                          bool includeUnifiedMailboxes) const;
    std::vector<mail::MFMailboxUidRef> favoriteMailboxesForAccount(const mail::MailAccountRef& account) const;
    std::vector<mail::MFMailboxUidRef> visibleMailboxUids() const;
    // The sources to fetch while the account list is shown: every displayed
    // account's inbox, the unified favourites' mailboxes and, when fetching
    // includes them, the favourite mailboxes; each mailbox once.
    std::vector<MiniMallSourceRef> copyMailboxSources() const;
    void setIncludeFavoriteMailboxesDuringFetch(bool include);

    FavoriteItemRef lastSelectedItem() const;
    void setLastSelectedItem(const FavoriteItemRef& item);

    void moveItemOfCollectionFromIndexToIndex(const FavoritesCollectionRef& collection, size_t from, size_t to);

    // ---- The mailboxes under each account row ----
    // Never in the file; the screens that show them ask for them after a
    // reload, and listing changes make them again.
    void reloadAccountMailboxItems();
    // On the main thread (queued there from elsewhere). Unforced loads run
    // at most once per 5 seconds while every active account has its items.
    void loadMailboxes(bool force);
    void loadMailboxesForcibly(bool force);
    static void resetSubItemLoadThrottleForTesting();
    // MailboxUtilsClient: one shown account lists no inbox among its items.
    bool shouldHideInbox() override;
    bool shouldHideNotesForAccount(const mail::MailAccountRef&) override { return false; }

    // Whether the thread-notifications smart mailbox starts selected.
    static void setSubscribedConversationsProvider(std::function<bool()> provider);

private:
    FavoritesManager();
    void ensureLoaded() const;
    void createDefaultCollections(const std::vector<mail::MailAccountRef>& shown);
    bool addSharedMailboxItems();
    void migrateItemOrder();
    void writeLocalDataWithReason(const std::string& reason);
    FavoritesCollectionRef collectionAt(size_t index) const;

    mutable std::recursive_mutex mutex_;
    std::filesystem::path storagePath_;
    std::vector<FavoritesCollectionRef> collections_;
    std::vector<mail::MailAccountRef> shown_;
    FavoriteItemRef lastSelected_;
    bool loaded_ = false;
    bool showingOutbox_ = false;
    bool showingSingleAccount_ = false;
    bool includeFavoriteMailboxesDuringFetch_ = false;
};
using FavoritesManagerRef = std::shared_ptr<FavoritesManager>;

} // namespace tessel::quillon
