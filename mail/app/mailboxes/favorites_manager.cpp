#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mailbox_source.h"

#include <algorithm>
#include <set>

#include "mail/app/shell/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

namespace {



std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<FavoritesManager>& sharedSlot() {
    static std::shared_ptr<FavoritesManager> s;
    return s;
}

// The accounts the favourites show: active, not local, in the user's order.
std::vector<mail::MailAccountRef> displayedAccounts(const std::vector<mail::MailAccountRef>& accounts) {
    std::vector<mail::MailAccountRef> shown;
    for (const auto& account : accounts) {
        if (!account || account->isLocalAccount() || !account->isActive()) continue;
        if (!account->isEnabledForDataclass(mail::kAccountDataclassMail)) continue;
        shown.push_back(account);
    }
    std::vector<std::string> order;
    if (auto stored = gnd::GndUserDefaults::standardUserDefaults().arrayForKey(kMailAccountsOrderKey)) {
        for (size_t i = 0; i < stored->size(); ++i) {
            if (auto s = prim::cast<prim::String>(stored->at(i))) order.push_back(s->value());
        }
    }
    auto index = [&](const mail::MailAccountRef& a) {
        auto it = std::find(order.begin(), order.end(), a->uniqueId());
        return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    };
    std::stable_sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
    return shown;
}

} // namespace

// ---- FavoritesManager ----

std::shared_ptr<FavoritesManager> FavoritesManager::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::shared_ptr<FavoritesManager>(new FavoritesManager());
    return slot;
}

void FavoritesManager::resetSharedInstanceForTesting() {
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
    FavoriteItem::setDisplayedAccountsProvider(nullptr);
}

FavoritesManager::FavoritesManager()
    : mailboxes_(std::make_shared<FavoritesCollection>(false)), accounts_(std::make_shared<FavoritesCollection>(true)) {}

FavoritesManager::~FavoritesManager() = default;

void FavoritesManager::reload() { reloadWithAccounts(mail::MailAccount::mailAccounts()); }

void FavoritesManager::reloadWithAccounts(const std::vector<mail::MailAccountRef>& allAccounts) {
    auto shown = displayedAccounts(allAccounts);
    // Items name accounts in their rows when more than one is shown.
    FavoriteItem::setDisplayedAccountsProvider([shown] { return shown; });
    std::vector<FavoriteItemRef> mailboxItems;
    mailboxItems.push_back(FavoriteItem::itemForUnifiedMailboxType(mail::kMFMailboxTypeInbox, shown));
    std::vector<FavoriteItemRef> accountItems;
    for (const auto& account : shown) {
        mailboxItems.push_back(FavoriteItem::itemForAccountInbox(account));
        accountItems.push_back(FavoriteItem::itemForAccount(account));
    }
    bool changed;
    {
        std::lock_guard lock(mutex_);
        auto same = [](const std::vector<FavoriteItemRef>& a, const std::vector<FavoriteItemRef>& b) {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                if (!a[i]->isEqual(*b[i])) return false;
            }
            return true;
        };
        changed = !loaded_ || !same(mailboxes_->items(), mailboxItems) || !same(accounts_->items(), accountItems);
        loaded_ = true;
        if (changed) {
            mailboxes_->setItems(std::move(mailboxItems));
            accounts_->setItems(std::move(accountItems));
        }
    }
    if (changed) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange, this);
}

FavoritesCollectionRef FavoritesManager::mailboxesCollection() const {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return mailboxes_;
    }
    const_cast<FavoritesManager*>(this)->reload();
    return mailboxes_;
}

FavoritesCollectionRef FavoritesManager::accountsCollection() const {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return accounts_;
    }
    const_cast<FavoritesManager*>(this)->reload();
    return accounts_;
}

std::optional<tv::TVIndexPath> FavoritesManager::indexPathForItem(const FavoriteItem& item) const {
    int64_t section = 0;
    for (const auto& collection : {mailboxesCollection(), accountsCollection()}) {
        const auto& items = collection->items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]->isEqual(item)) return tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(i), section);
        }
        ++section;
    }
    return std::nullopt;
}

FavoriteItemRef FavoritesManager::itemAtIndexPath(const tv::TVIndexPath& indexPath) const {
    auto collection = indexPath.section() == 0 ? mailboxesCollection() : indexPath.section() == 1 ? accountsCollection() : nullptr;
    if (!collection || indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= collection->items().size()) return nullptr;
    return collection->items()[static_cast<size_t>(indexPath.row())];
}

std::vector<MiniMallSourceRef> FavoritesManager::copyMailboxSources() const {
    std::vector<MiniMallSourceRef> sources;
    std::set<uint32_t> seen;
    for (const auto& item : mailboxesCollection()->visibleItems()) {
        for (auto& source : item->copyMailboxSources()) {
            bool fresh = false;
            for (const auto& mailbox : source->mailboxUids()) fresh |= seen.insert(mailbox->mailboxID()).second;
            if (fresh) sources.push_back(std::move(source));
        }
    }
    return sources;
}

FavoriteItemRef FavoritesManager::lastSelectedItem() const {
    {
        std::lock_guard lock(mutex_);
        if (lastSelected_) return lastSelected_;
    }
    auto stored = gnd::GndUserDefaults::standardUserDefaults().dictionaryForKey(kFavoritesLastSelectedItemKey);
    if (!stored) return nullptr;
    for (const auto& collection : {mailboxesCollection(), accountsCollection()}) {
        for (const auto& item : collection->items()) {
            if (item->dictionaryRepresentation()->isEqual(*stored)) {
                std::lock_guard lock(mutex_);
                const_cast<FavoritesManager*>(this)->lastSelected_ = item;
                return item;
            }
        }
    }
    return nullptr;
}

void FavoritesManager::setLastSelectedItem(const FavoriteItemRef& item) {
    {
        std::lock_guard lock(mutex_);
        lastSelected_ = item;
    }
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(item ? prim::ValueArg(item->dictionaryRepresentation()) : prim::ValueArg(nullptr),
                             kFavoritesLastSelectedItemKey);
}

void FavoritesManager::moveItemOfCollectionFromIndexToIndex(const FavoritesCollectionRef& collection, size_t from,
                                                            size_t to) {
    if (!collection) return;
    {
        std::lock_guard lock(mutex_);
        if (!collection->moveItemFromIndexToIndex(from, to)) return;
    }
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (collection->isAccountsCollection()) {
        collection->prepareForWriting();
        center.postNotificationName(kMailApplicationAccountsOrderDidChange);
    } else {
        center.postNotificationName(kMailApplicationFavoritesOrderDidChange, this);
    }
}

void FavoritesManager::accountsChanged() { reload(); }

} // namespace tessel::quillon
