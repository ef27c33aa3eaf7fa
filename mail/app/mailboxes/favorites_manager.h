// The favourites: the unified inbox and each account's inbox (the
// mailboxes collection) and the accounts (the accounts collection). The
// manager follows the accounts and the library and posts what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorite_item.h"
#include "mail/app/mailboxes/favorites_collection.h"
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
inline constexpr const char* kFavoritesLastSelectedItemKey = "FavoritesLastSelectedItem";

class FavoritesManager : public std::enable_shared_from_this<FavoritesManager> {
public:
    static std::shared_ptr<FavoritesManager> sharedInstance();
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetSharedInstanceForTesting();
    ~FavoritesManager();

    // Reads the accounts again and posts "MailApplicationFavoritesDidChange"
    // when the items changed.
    void reloadWithAccounts(const std::vector<mail::MailAccountRef>& accounts);
    void reload();

    FavoritesCollectionRef mailboxesCollection() const;
    FavoritesCollectionRef accountsCollection() const;
    std::optional<tv::TVIndexPath> indexPathForItem(const FavoriteItem& item) const;
    FavoriteItemRef itemAtIndexPath(const tv::TVIndexPath& indexPath) const;
    // A new set of the sources of the visible favourite mailboxes.
    std::vector<MiniMallSourceRef> copyMailboxSources() const;

    FavoriteItemRef lastSelectedItem() const;
    void setLastSelectedItem(const FavoriteItemRef& item);

    void moveItemOfCollectionFromIndexToIndex(const FavoritesCollectionRef& collection, size_t from, size_t to);

private:
    FavoritesManager();
    void accountsChanged();

    mutable std::recursive_mutex mutex_;
    FavoritesCollectionRef mailboxes_;
    FavoritesCollectionRef accounts_;
    FavoriteItemRef lastSelected_;
    bool loaded_ = false;
};
using FavoritesManagerRef = std::shared_ptr<FavoritesManager>;

} // namespace tessel::quillon
