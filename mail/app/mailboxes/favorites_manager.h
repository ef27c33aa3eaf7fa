// The favourites: the mailboxes collection (All Inboxes, each account's
// inbox, the smart and unified mailboxes, chosen mailboxes), the outbox
// collection and the accounts collection. They persist in
// "MailboxCollections.plist" in the mail data directory, with a few values
// in the user defaults; the manager answers what is shown and posts changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_bulletin_settings_observer.h"
#include "mail/app/mailboxes/favorite_item.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/kvstore/kvstore.h"
#include "platform/log/log.h"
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

// The favourites' messages ("#Favorites ...") go to the engine's general log.
log::Logger& favoritesLog();

class FavoritesManager : public std::enable_shared_from_this<FavoritesManager>,
                         public MailboxUtilsClient,
                         public MFBulletinSettingsObserverDelegate {
public:
    static std::shared_ptr<FavoritesManager> sharedInstance();
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetSharedInstanceForTesting();
    // How many managers are alive, the shared one and any that queued work
    // still holds (tests wait for none before they end).
    static size_t liveInstanceCountForTesting();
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
    bool includeFavoriteMailboxesDuringFetch() const;
    // The paired watch's mailbox selection changed: its mailboxes join the
    // favourites (not synced), and go again once it shows none.
    void watchedMailboxesChanged(const std::vector<mail::MFMailboxUidRef>& watched);
    // The notification settings: favourite mailboxes are fetched with the
    // inboxes while their notifications are on.
    void bulletinSettingsObserverDidUpdateSubsections(MFBulletinSettingsObserver& observer,
                                                      const std::vector<notifysettings::Subsection>& subsections) override;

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

    // ---- Cloud sync of the favourite mailboxes ----
    // The store "com.corvex.mail.favorites": one entry per synced mailbox
    // favourite, under its sync key (36 characters), its sync value with
    // "version" and "modified". Opened once, at the end of the first load;
    // the first merge of a run covers the whole store.
    static constexpr const char* kCloudStoreIdentifier = "com.corvex.mail.favorites";
    // One change of an external change: a dictionary, or none for a deletion.
    struct CloudChange {
        std::string key;
        prim::Ref<prim::Dictionary> value;
    };
    // The change set of step 3 of a merge over `entries` (the store's
    // values): keys of another length and values of another kind are
    // skipped, a missing value is a deletion except for an account change.
    static std::vector<CloudChange> cloudChangesFromEntries(const prim::Dictionary& entries,
                                                            const std::vector<std::string>& changedKeys, int64_t reason);
    prim::Ref<prim::Dictionary> copyKVValueForItem(FavoriteItem& item) const;
    void syncLocalChangesRemoved(const std::vector<FavoriteItemRef>& added, const std::vector<FavoriteItemRef>& removed);
    void mergeExternalChangesChangedKeys(int64_t reason, const std::vector<std::string>& changedKeys);
    // A favourite mailbox renamed here pushes its new value.
    void mailboxNameChanged(const mail::MFMailboxUidRef& mailbox);
    bool hasCloudStore() const;

    // ---- Following accounts, listings, smart mailboxes and the outbox ----
    // Registered at the end of the first load. Accounts and listing changes
    // are worked on a global queue; the others where they are posted.
    void accountsDidChange(const prim::Ref<prim::Dictionary>& userInfo);
    // "OldChildren" and "NewChildren" hold mailbox URL strings.
    void mailboxListingChanged(const prim::Ref<prim::Dictionary>& userInfo);
    void processOrphanedMailboxes(const std::set<std::string>& vanishedURLs);
    void processNewMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void sharedMailboxControllerBadgeCountDidChange(uint64_t sourceType, int64_t badgeCount);
    void updateOutboxStatus();
    // True once the shared manager's accounts, listing and first cloud
    // merge work handed to a global queue (under way or waiting) has ended,
    // at most `timeout` from now; true without a shared manager. Whoever
    // lets go of the statics it uses (the process at exit) waits for it first.
    static bool waitForEventWork(std::chrono::milliseconds timeout);

    // Where the merge of the cloud store learns which mailboxes the paired
    // watch shows (the watch companion server; tests set their own, none
    // puts the server back).
    static void setWatchedMailboxesProvider(std::function<std::vector<mail::MFMailboxUidRef>()> provider);
    // Whether any conversation is muted or notified (the conversations library).
    static bool hasSubscribedConversations();

private:
    FavoritesManager();
    void ensureLoaded() const;
    void createDefaultCollections(const std::vector<mail::MailAccountRef>& shown);
    bool addSharedMailboxItems();
    void migrateItemOrder();
    void writeLocalDataWithReason(const std::string& reason);
    // "MailApplicationFavoritesDidChange", on the main queue's next turn
    // whatever thread made the change.
    void postFavoritesDidChange(prim::Ref<prim::Dictionary> userInfo = nullptr);
    void startCloudSync();
    void startObservingEvents();
    // The caller holds the lock.
    void syncLocalChangesNts(const std::vector<FavoriteItemRef>& added, const std::vector<FavoriteItemRef>& removed);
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
    std::shared_ptr<MFBulletinSettingsObserver> bulletinSettingsObserver_;
    // Managers alive in the process (liveInstanceCountForTesting).
    static std::atomic<size_t>& liveManagerCount();
    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> cloudStore_;
    uint64_t cloudObserver_ = 0;
    std::optional<gnd::GndObserverToken> renameObserver_;
    bool cloudStarted_ = false;
    std::vector<gnd::GndObserverToken> eventObservers_;
    std::atomic<uint64_t> listingReloadGeneration_{0};
    // The blocks the event handlers hand to a global queue.
    dispatch::GroupPtr eventWork_ = dispatch::Group::create();
};
using FavoritesManagerRef = std::shared_ptr<FavoritesManager>;

} // namespace tessel::quillon
