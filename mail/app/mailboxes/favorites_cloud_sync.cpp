// The favourite mailboxes across the user's devices: one entry per synced
// mailbox favourite in the key-value store "com.corvex.mail.favorites",
// uploaded when it changes here and merged when another device changes it.
// Only mailbox items sync; the order, the inboxes, the smart and unified
// mailboxes and the accounts stay on this device.
#include <algorithm>
#include <functional>
#include <set>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/services/watch/mf_bangle_server.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// A sync key is a UUID in its canonical text form.
constexpr size_t kSyncKeyLength = 36;

bool isStandardizedType(int64_t type) { return type >= mail::kMFMailboxTypeJunk && type <= mail::kMFMailboxTypeInbox; }

std::vector<mail::MFMailboxUidRef> mailboxesOnTheWatch() {
    auto server = MFBangleServer::sharedInstance();
    return server ? server->watchedMailboxes() : std::vector<mail::MFMailboxUidRef>{};
}

std::function<std::vector<mail::MFMailboxUidRef>()>& watchedMailboxesProvider() {
    static std::function<std::vector<mail::MFMailboxUidRef>()> provider = mailboxesOnTheWatch;
    return provider;
}

} // namespace

void FavoritesManager::setWatchedMailboxesProvider(std::function<std::vector<mail::MFMailboxUidRef>()> provider) {
    watchedMailboxesProvider() = provider ? std::move(provider) : mailboxesOnTheWatch;
}

FavoritesManager::~FavoritesManager() {
    if (cloudStore_ && cloudObserver_) cloudStore_->removeExternalChangeObserver(cloudObserver_);
    if (renameObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(*renameObserver_);
    for (auto token : eventObservers_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    --liveManagerCount();
}

bool FavoritesManager::hasCloudStore() const {
    std::lock_guard lock(mutex_);
    return cloudStore_ != nullptr;
}

void FavoritesManager::startCloudSync() {
    {
        std::lock_guard lock(mutex_);
        if (cloudStarted_) return;
        cloudStarted_ = true;
        cloudStore_ = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kCloudStoreIdentifier);
    }
    if (!cloudStore_) {
        favoritesLog().error("#Favorites failed to create kv store for %s", kCloudStoreIdentifier);
        return;
    }
    std::weak_ptr<FavoritesManager> weak = weak_from_this();
    cloudObserver_ = cloudStore_->addExternalChangeObserver(
        dispatch::Queue::global(), [weak](const kvstore::ExternalChange& change) {
            auto self = weak.lock();
            if (!self) return;
            if (change.reason() == kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange) {
                favoritesLog().error("#Favorites #CloudSync kvstorage reported quota exceeded");
                return;
            }
            self->mergeExternalChangesChangedKeys(change.reason(), change.changedKeys());
        });
    renameObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFMailboxUidWasRenamedNotification, nullptr, nullptr, [weak](const gnd::GndNotification& n) {
            auto self = weak.lock();
            const auto* renamed = static_cast<const mail::MFMailboxUid*>(n.object);
            if (self && renamed) self->mailboxNameChanged(std::make_shared<mail::MFMailboxUid>(*renamed));
        });
    // The first merge of every run covers the whole store. It is this
    // manager's alone: sent through the store, every observer of it would
    // hear it, the manager made after this one included, and merge (and
    // post) once more; a manager gone before it runs merges nothing. It
    // counts among the manager's event work from now on.
    auto work = eventWork_;
    work->enter();
    dispatch::Queue::main()->async([weak, work] {
        work->async(dispatch::Queue::global(), [weak] {
            if (auto self = weak.lock())
                self->mergeExternalChangesChangedKeys(kvstore::GndUbiquitousKeyValueStoreInitialSyncChange, {});
        });
        work->leave();
    });
}

prim::Ref<prim::Dictionary> FavoritesManager::copyKVValueForItem(FavoriteItem& item) const {
    auto value = item.syncValue();
    if (!value) value = prim::Dictionary::make();
    value->set("version", int64_t{1});
    value->set("modified", prim::Date::now()->secondsSinceReferenceDate());
    favoritesLog().info("#Favorites syncing key = %s; value = %s", item.syncKey().value_or("(none)"), value->description());
    return value;
}

void FavoritesManager::syncLocalChangesRemoved(const std::vector<FavoriteItemRef>& added,
                                               const std::vector<FavoriteItemRef>& removed) {
    std::lock_guard lock(mutex_);
    syncLocalChangesNts(added, removed);
}

void FavoritesManager::syncLocalChangesNts(const std::vector<FavoriteItemRef>& added, const std::vector<FavoriteItemRef>& removed) {
    favoritesLog().info("#Favorites Syncing local changes (%lu added, %lu removed)", added.size(), removed.size());
    if (!cloudStore_) return;
    bool changed = false;
    for (const auto& item : added) {
        auto key = item ? item->syncKey() : std::nullopt;
        if (!key) continue;
        changed = cloudStore_->setObjectForKey(copyKVValueForItem(*item), *key) || changed;
    }
    for (const auto& item : removed) {
        auto key = item ? item->syncKey() : std::nullopt;
        if (!key || !cloudStore_->dictionaryForKey(*key)) continue;
        cloudStore_->removeObjectForKey(*key);
        changed = true;
    }
    if (changed) cloudStore_->synchronize();
}

std::vector<FavoritesManager::CloudChange> FavoritesManager::cloudChangesFromEntries(
    const prim::Dictionary& entries, const std::vector<std::string>& changedKeys, int64_t reason) {
    std::vector<std::string> keys = changedKeys;
    if (keys.empty()) {
        for (const auto& k : entries.keys())
            if (auto s = prim::cast<prim::String>(k)) keys.push_back(s->value());
    }
    std::vector<CloudChange> changes;
    std::set<std::string> seen;
    for (const auto& key : keys) {
        if (key.size() != kSyncKeyLength || !seen.insert(key).second) continue;
        auto value = entries.get(key);
        if (!value) {
            // An account change never deletes favourites here.
            if (reason != kvstore::GndUbiquitousKeyValueStoreAccountChange) changes.push_back({key, nullptr});
            continue;
        }
        if (auto dictionary = prim::cast<prim::Dictionary>(value)) changes.push_back({key, dictionary});
    }
    return changes;
}

void FavoritesManager::mergeExternalChangesChangedKeys(int64_t reason, const std::vector<std::string>& changedKeys) {
    ensureLoaded();
    {
        std::string keys;
        for (const auto& k : changedKeys) keys += (keys.empty() ? "" : ", ") + k;
        favoritesLog().info("#Favorites merging external changes (reason: %lu) %s", static_cast<unsigned long>(reason), keys);
    }
    {
        std::lock_guard lock(mutex_);
        if (!cloudStore_) return;
        auto entries = cloudStore_->dictionaryRepresentation();
        auto changes = cloudChangesFromEntries(*entries, changedKeys, reason);
        favoritesLog().info("#Favorites _mergeExternalChanges applying %lu changes", changes.size());
        auto& watchedProvider = watchedMailboxesProvider();
        const auto watched = watchedProvider ? watchedProvider() : std::vector<mail::MFMailboxUidRef>{};
        auto mailboxes = mailboxesCollection();
        for (const auto& change : changes) {
            if (!change.value) {
                // Deleted elsewhere; a mailbox the watch shows stays, no longer synced.
                auto old = mailboxes->itemWithSyncKey(change.key);
                auto mailbox = old && old->type() == ItemTypeMailbox ? old->representingMailbox() : nullptr;
                bool onWatch = mailbox && std::any_of(watched.begin(), watched.end(),
                                                      [&](const auto& w) { return w && w->isEqual(*mailbox); });
                if (onWatch) {
                    if (auto kept = FavoriteItem::itemForMailboxSelectedShouldSync(mailbox, old->isSelected(), false)) {
                        mailboxes->addOrUpdateItemReplacedItem(kept, nullptr);
                        continue;
                    }
                }
                mailboxes->removeItemWithSyncKey(change.key);
                continue;
            }
            auto record = prim::deepCopy(change.value);
            record->set("syncKey", change.key);
            auto item = FavoriteItem::itemFromDictionary(*record);
            if (!item || item->type() != ItemTypeMailbox) {
                favoritesLog().error("#Favorites cannot create item for KV entry (possibly the account does not exist): %s = %s",
                                 change.key, change.value->description());
                continue;
            }
            FavoriteItemRef replaced;
            mailboxes->addOrUpdateItemReplacedItem(item, &replaced);
            auto oldKey = replaced ? replaced->syncKey() : std::nullopt;
            if (oldKey && *oldKey != change.key) {
                // The same mailbox held under another key: the cloud's copy wins.
                cloudStore_->removeObjectForKey(*oldKey);
                favoritesLog().info("#Favorites item %s was replaced by %s", *oldKey, change.key);
            }
        }
        if (reason == kvstore::GndUbiquitousKeyValueStoreInitialSyncChange) {
            favoritesLog().info("#Favorites Uploading all items due to Initial Sync Change");
            std::map<std::string, prim::Ref<prim::Dictionary>> byKey;
            for (const auto& change : changes) byKey[change.key] = change.value;
            for (const auto& item : mailboxes->itemsOfType(ItemTypeMailbox)) {
                if (!item->shouldSync()) continue;
                auto key = item->syncKey();
                if (!key) continue;
                auto entry = byKey.find(*key);
                if (entry == byKey.end()) {
                    cloudStore_->setObjectForKey(copyKVValueForItem(*item), *key);
                    continue;
                }
                auto mailbox = item->representingMailbox();
                if (entry->second && mailbox && isStandardizedType(mailbox->type()) &&
                    entry->second->getInt("mailboxType").value_or(-1) == 0) {
                    auto fixed = prim::deepCopy(entry->second);
                    fixed->set("mailboxType", static_cast<int64_t>(mailbox->type()));
                    cloudStore_->setObjectForKey(fixed, *key);
                }
            }
        }
        writeLocalDataWithReason("_mergeExternalChanges");
        cloudStore_->synchronize();
    }
    postFavoritesDidChange();
}

void FavoritesManager::mailboxNameChanged(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return;
    std::lock_guard lock(mutex_);
    auto collection = collections_.empty() ? nullptr : mailboxesCollection();
    if (!collection) return;
    for (const auto& item : collection->itemsOfType(ItemTypeMailbox)) {
        auto shown = item->representingMailbox();
        if (!shown || !shown->isEqual(*mailbox)) continue;
        // A watch item does not sync: it stays as it is.
        if (!item->shouldSync()) return;
        // The notification's mailbox carries the new path.
        static_cast<FavoriteItem_Mailbox&>(*item).setMailbox(mailbox);
        item->wasChangedExternally();
        if (auto key = item->syncKey(); key && cloudStore_) {
            cloudStore_->setObjectForKey(copyKVValueForItem(*item), *key);
            cloudStore_->synchronize();
        }
        writeLocalDataWithReason("_mailboxNameChanged: changedItem: " + item->description());
        return;
    }
}

} // namespace tessel::quillon
