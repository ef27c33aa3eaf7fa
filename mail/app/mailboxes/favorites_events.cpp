// How the favourites follow the world around them: the mailboxes shown
// under each account row.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "platform/foundation/gnd_user_defaults.h"
#include <iterator>
#include <set>
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {

// Starts far in the past so that the first load is never held back: now minus -1e9 is well over
// the five-second interval, even just after the clock's own start. It is atomic because it is used
// without the manager's lock.
std::atomic<double> gLastSubItemLoad{-1e9};
constexpr double kSubItemLoadInterval = 5.0;

double nowSeconds() {
    using namespace std::chrono;
    // The steady clock does not jump when the user or the network sets the time, so a clock change
    // can neither block loading for long nor let it through early.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void FavoritesManager::resetSubItemLoadThrottleForTesting() { gLastSubItemLoad = -1e9; }

// Answers from the state of the last reload and does not start one, unlike
// isShowingSingleAccount(), which loads first.
bool FavoritesManager::shouldHideInbox() {
    std::lock_guard lock(mutex_);
    return showingSingleAccount_;
}

// Shows what is known locally first, then asks for fresh lists. The accounts are copied under the
// lock and used after it is released, so the lock is not held while fetches are started.
void FavoritesManager::reloadAccountMailboxItems() {
    std::vector<mail::MailAccountRef> shown;
    {
        std::lock_guard lock(mutex_);
        shown = shown_;
    }
    if (shown.empty()) return;
    // Not forced, so a call within five seconds of the last load does nothing when every active
    // account already has its rows.
    loadMailboxes(false);
    // A list the server changed since comes back as a listing change, which loads the rows again.
    for (const auto& account : shown) forceFetchMailboxList(account);
}

// The post goes through the main queue even when the caller is on the main thread, so observers
// run later and not inside the caller's locked section. The block holds the manager weakly; if the
// manager is gone by then, nothing is posted.
void FavoritesManager::postFavoritesDidChange(prim::Ref<prim::Dictionary> userInfo) {
    std::weak_ptr<FavoritesManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, userInfo] {
        if (auto self = weak.lock())
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange, self.get(), userInfo);
    });
}

// On the main thread the rows are loaded before this returns; from any other thread the load is
// only queued, and the caller must not expect new rows yet.
void FavoritesManager::loadMailboxes(bool force) {
    if (gnd::GndThread::isMainThread()) {
        loadMailboxesForcibly(force);
        return;
    }
    std::weak_ptr<FavoritesManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, force] {
        if (auto self = weak.lock()) self->loadMailboxesForcibly(force);
    });
}

// Rebuilds the sub-items of each active account's row, then writes the file once and posts one
// change. The lock is taken in short stretches, since listing an account's mailboxes in between
// can take time and other threads need the collections.
void FavoritesManager::loadMailboxesForcibly(bool force) {
    MF_MAIN_THREAD_ASSERT();
    double now = nowSeconds();
    auto accounts = accountsCollection();
    std::vector<FavoriteItemRef> active;
    {
        // The accounts' items are copied out here; the loops below work on the copy, so an edit of
        // the collection meanwhile does not disturb them.
        std::lock_guard lock(mutex_);
        if (shown_.empty() && (!accounts || accounts->items().empty())) return;
        for (const auto& item : accounts->items()) {
            if (item->account() && item->account()->isActive()) active.push_back(item);
        }
    }
    if (!force) {
        // An account without rows lifts the throttle: with accounts A (8 rows) and B (none), B
        // gets its load even one second after the last. With no active account all_of is true, so
        // the throttle applies.
        bool allLoaded = std::all_of(active.begin(), active.end(), [](const auto& i) { return !i->subItems().empty(); });
        if (allLoaded && now - gLastSubItemLoad.load() <= kSubItemLoadInterval) return;
    }
    // Set before the work, so the interval counts from the start of a load, and forced loads push
    // it forward too.
    gLastSubItemLoad = now;
    auto changeManager = MailChangeManager::sharedChangeManager();
    // Shares ownership with the manager but points at its client base, so whoever keeps this
    // pointer keeps the whole manager alive.
    auto client = std::shared_ptr<MailboxUtilsClient>(shared_from_this(), static_cast<MailboxUtilsClient*>(this));
    for (const auto& item : active) {
        auto mailboxes = changeManager->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
            item->account(), true, client, nullptr);
        std::vector<FavoriteItemRef> subItems;
        std::string names;
        for (const auto& mailbox : mailboxes) {
            auto sub = FavoriteItem::itemForMailboxSelected(mailbox, true);
            // A mailbox that makes no item is left out of the rows and of the logged names.
            if (!sub) continue;
            names += (names.empty() ? "" : ", ") + mailbox->path();
            subItems.push_back(std::move(sub));
        }
        favoritesLog().debug("#Favorites Settings mailbox items: %s for account: %{public}s", names, item->account()->uniqueId());
        // Locked once per account, for the swap alone. Sub-items and the dropping of the cached
        // rows belong under one lock, or another thread could read rows built from the old
        // sub-items as current.
        std::lock_guard lock(mutex_);
        item->setSubItems(std::move(subItems));
        accounts->invalidateVisibleItems();
    }
    // Passing false leaves out the write for each item; the single write below covers them all.
    for (const auto& item : active) refreshCollectionForItemExpansion(item, false);
    {
        std::lock_guard lock(mutex_);
        writeLocalDataWithReason("Loading Mailboxes");
    }
    postFavoritesDidChange();
}

} // namespace tessel::quillon

// ---- Following accounts, listings, smart mailboxes and the outbox ----

namespace tessel::quillon {

namespace {

constexpr const char* kAccountMailboxListingDidChangeName = "AccountMailboxListingDidChange";
constexpr const char* kSharedMailboxBadgeCountDidChange = "SharedMailboxControllerBadgeCountDidChange";
constexpr const char* kBadgeCountKey = "SharedNetworkControllerBadgeCountKey";
constexpr const char* kDeliveryQueueUnsentCountChanged = "MFDeliveryQueueUnsentCountChangedNotification";
constexpr auto kListingReloadDelay = std::chrono::milliseconds(300);


// The set gives the values in sorted order, so two equal sets log as the same text; an empty set
// gives an empty string.
std::string joined(const std::set<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return out;
}

} // namespace

// Brings the mailboxes collection in line with those the watch shows. A non-empty list only adds
// or selects items and removes none; an empty list takes the watch's items out. The lock is held
// from reading the items to writing the file, and without a change nothing is written or posted.
void FavoritesManager::watchedMailboxesChanged(const std::vector<mail::MFMailboxUidRef>& watched) {
    bool changed = false;
    std::vector<FavoriteItemRef> upload;
    FavoritesCollectionRef collection;
    {
        std::lock_guard lock(mutex_);
        // The accessor takes mutex_ again on this thread, which works only because the mutex is
        // recursive.
        collection = mailboxesCollection();
        if (!collection) return;
        // A copy of the list, but of pointers to the same items: additions stay local until
        // setItems(), while setSelected() on an existing item takes effect at once.
        auto items = collection->items();
        if (!watched.empty()) {
            for (const auto& mailbox : watched) {
                // Account inboxes have items of their own in this collection, which the reload
                // keeps in step with the accounts, so they get no mailbox item here.
                if (!mailbox || mailbox->type() == mail::kMFMailboxTypeInbox || mailbox->type() == 100) continue;
                // The last argument makes the item one that does not sync. That flag is the mark
                // by which the branch for an empty list later finds the items added for the watch.
                auto item = FavoriteItem::itemForMailboxSelectedShouldSync(mailbox, false, false);
                // The search also covers items added earlier in this loop, so a mailbox listed
                // twice gets one item. A favourite that already exists keeps its place and its
                // sync flag and is at most selected.
                auto existing = std::find_if(items.begin(), items.end(), [&](const FavoriteItemRef& i) { return i->isEqual(*item); });
                if (existing == items.end()) {
                    item->setSelected(true);
                    items.push_back(item);
                    changed = true;
                } else if (!(*existing)->isSelected()) {
                    (*existing)->setSelected(true);
                    changed = true;
                }
            }
        } else {
            // The watch shows none: its items go, except the one that would
            // leave the collection without a selected item, which becomes an
            // ordinary synced favourite.
            const auto visible = collection->visibleItems();
            // Counted once, before the loop, so dropping items does not alter the number while the
            // loop runs.
            const auto selected = std::count_if(visible.begin(), visible.end(), [](const FavoriteItemRef& i) { return i->isSelected(); });
            std::vector<FavoriteItemRef> kept;
            for (const auto& item : items) {
                // Items of other types and mailboxes that sync did not come from the watch and
                // stay in their order.
                if (item->type() != ItemTypeMailbox || item->shouldSync()) {
                    kept.push_back(item);
                    continue;
                }
                changed = true;
                if (selected == 1) {
                    // A new item replaces the old one in the same position, now with both flags
                    // true: selected, and marked to sync.
                    auto synced = FavoriteItem::itemForMailboxSelectedShouldSync(item->representingMailbox(), true, true);
                    if (synced) {
                        kept.push_back(synced);
                        // Collected apart from the kept items because only these become synced
                        // favourites; the watch's other items are not uploaded.
                        upload.push_back(synced);
                    }
                }
            }
            items = std::move(kept);
        }
        // Leaving here spares the file write and the notification when the watch repeats a list
        // that is already shown.
        if (!changed) return;
        // Must come before the write, which saves what the collections hold and knows nothing of
        // the local list.
        collection->setItems(items);
        // Still under the lock: the file is written from the collections,
        // which the listing changes edit from other threads.
        favoritesLog().info("#Favorites _watchedMailboxesChanged: Updating mailbox collection");
        if (!upload.empty()) syncLocalChangesRemoved(upload, {});
        writeLocalDataWithReason("_watchedMailboxesChanged:");
        // Selection was changed on the items directly, so the collection's cached visible rows may
        // still be the old ones; without this the next reader could get them.
        collection->invalidateVisibleItems();
    }
    postFavoritesDidChange();
}

// Registers for the events once. Each reload ends by calling this, and a filled token list means
// the work is done. The tokens are gathered in a local list and stored last, under the lock.
void FavoritesManager::startObservingEvents() {
    {
        std::lock_guard lock(mutex_);
        if (!eventObservers_.empty()) return;
    }
    // The favourite mailboxes' notification settings decide whether they
    // are fetched with the inboxes.
    auto settings = MFBulletinSettingsObserver::init();
    // The delegate is set before start(), so a report made while starting already reaches the
    // manager.
    settings->setDelegate(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        bulletinSettingsObserver_ = settings;
    }
    settings->start();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The blocks hold the manager weakly; a strong reference would keep it alive for as long as
    // the notification centre holds the blocks.
    std::weak_ptr<FavoritesManager> weak = weak_from_this();
    std::vector<gnd::GndObserverToken> tokens;
    tokens.push_back(center.addObserverForName(MailApplicationDidChangeAccounts, nullptr, nullptr,
                                               [weak, work = eventWork_](const gnd::GndNotification& n) {
                                                   auto info = n.userInfo;
                                                   // A change of accounts reads the file and reloads
                                                   // the collections, so it leaves the posting thread.
                                                   // The group is captured by itself, which lets
                                                   // waitForEventWork() wait for this work.
                                                   work->async(dispatch::Queue::global(), [weak, info] {
                                                       if (auto self = weak.lock()) self->accountsDidChange(info);
                                                   });
                                               }));
    tokens.push_back(center.addObserverForName(kAccountMailboxListingDidChangeName, nullptr, nullptr,
                                               [weak](const gnd::GndNotification& n) {
                                                   if (auto self = weak.lock()) self->mailboxListingChanged(n.userInfo);
                                               }));
    tokens.push_back(center.addObserverForName(kSharedMailboxBadgeCountDidChange, nullptr, nullptr,
                                               [weak](const gnd::GndNotification& n) {
                                                   // The cast is unchecked, so whoever posts this name
                                                   // must pass a SharedMailboxController, or null, as
                                                   // the object.
                                                   const auto* controller = static_cast<const SharedMailboxController*>(n.object);
                                                   auto self = weak.lock();
                                                   if (!self || !controller) return;
                                                   // A missing count is read as 0, which for source
                                                   // type 2 means that nothing happens.
                                                   auto count = n.userInfo ? n.userInfo->getInt(kBadgeCountKey) : std::nullopt;
                                                   self->sharedMailboxControllerBadgeCountDidChange(controller->sourceType(),
                                                                                                    count.value_or(0));
                                               }));
    tokens.push_back(center.addObserverForName(kMFBangleServerWatchedMailboxesDidChange, nullptr, nullptr,
                                               [weak](const gnd::GndNotification& n) {
                                                   auto self = weak.lock();
                                                   if (!self) return;
                                                   std::vector<mail::MFMailboxUidRef> watched;
                                                   auto urls = n.userInfo ? n.userInfo->getArray(kMFBangleServerWatchedMailboxesKey) : nullptr;
                                                   // Without a list the loop does not run and the empty
                                                   // result counts as a watch that shows no mailboxes.
                                                   // The same happens when no URL matches a mailbox of
                                                   // an active account.
                                                   for (size_t i = 0; urls && i < urls->size(); ++i) {
                                                       auto url = urls->get<prim::String>(i);
                                                       if (!url) continue;
                                                       if (auto m = mail::MailAccount::mailboxUidFromActiveAccountsForURL(url->value()))
                                                           watched.push_back(m);
                                                   }
                                                   self->watchedMailboxesChanged(watched);
                                               }));
    tokens.push_back(center.addObserverForName(kDeliveryQueueUnsentCountChanged, nullptr, nullptr,
                                               [weak](const gnd::GndNotification&) {
                                                   // The count is not taken from the notification;
                                                   // updateOutboxStatus() asks the delivery queue
                                                   // itself, so a late notification cannot bring in an
                                                   // old number.
                                                   if (auto self = weak.lock()) self->updateOutboxStatus();
                                               }));
    std::lock_guard lock(mutex_);
    eventObservers_ = std::move(tokens);
}

// Reloads only when the set of displayed accounts differs. The sides are compared as sets: going
// from A, B to B, A is no change here. The notification is posted in either case, as other account
// details may have changed.
void FavoritesManager::accountsDidChange(const prim::Ref<prim::Dictionary>& userInfo) {
    bool known = userInfo && userInfo->contains("identifiersOfPreviouslyDisplayedAccounts") &&
                 userInfo->contains(MailApplicationDidChangeAccountsKeyAccountIdentifiers);
    auto before = stringsUnderKey(userInfo, "identifiersOfPreviouslyDisplayedAccounts");
    auto after = stringsUnderKey(userInfo, MailApplicationDidChangeAccountsKeyAccountIdentifiers);
    // Without both sets the change is taken as one.
    if (!known || before != after) {
        favoritesLog().info("#Favorites accounts did change: oldAccounts: %s, newAccounts: %s", joined(before),
                            joined(after));
        // The order matters: reload() sets the shown accounts and their items, and the next call
        // fills rows for exactly those.
        reload();
        reloadAccountMailboxItems();
    }
    postFavoritesDidChange();
}

// Handles one listing change in two ways: favourites are fixed up at once in the background from
// the old and new children, and the account rows are reloaded after a short delay. The second also
// happens when the children are not given.
void FavoritesManager::mailboxListingChanged(const prim::Ref<prim::Dictionary>& userInfo) {
    if (userInfo && userInfo->contains("OldChildren") && userInfo->contains("NewChildren")) {
        auto before = stringsUnderKey(userInfo, "OldChildren");
        auto after = stringsUnderKey(userInfo, "NewChildren");
        std::set<std::string> vanished, added;
        // Works on sorted ranges, which the sets supply. With old children a, b and new children
        // b, c, a has vanished and c is added, while b needs nothing.
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(vanished, vanished.end()));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
        std::weak_ptr<FavoritesManager> weak = weak_from_this();
        // The engine has no Exchange accounts, whose vanished mailboxes would wait 5 seconds.
        if (!vanished.empty()) {
            // This task and the one for added mailboxes may run at the same time and in either
            // order; each takes the manager's lock for its own edit.
            eventWork_->async(dispatch::Queue::global(), [weak, vanished] {
                if (auto self = weak.lock()) self->processOrphanedMailboxes(vanished);
            });
        }
        if (!added.empty()) {
            eventWork_->async(dispatch::Queue::global(), [weak, added] {
                auto self = weak.lock();
                auto library = mail::MFMailMessageLibrary::defaultInstance();
                if (!self || !library) return;
                std::vector<mail::MFMailboxUidRef> mailboxes;
                // URLs the library cannot resolve are skipped, so the list may be shorter than the
                // set, or empty.
                for (const auto& url : added)
                    if (auto m = library->mailboxUidForURL(url)) mailboxes.push_back(m);
                self->processNewMailboxes(mailboxes);
            });
        }
    }
    // A burst of listing changes makes one forced load, after the last of them.
    uint64_t generation = ++listingReloadGeneration_;
    std::weak_ptr<FavoritesManager> weak = weak_from_this();
    // Each change queues its own block with its own number. Three changes within 300 ms give, say,
    // 1, 2 and 3; blocks 1 and 2 then find 3 current and do nothing, and block 3 loads.
    dispatch::Queue::main()->asyncAfter(kListingReloadDelay, [weak, generation] {
        auto self = weak.lock();
        // Forced, because the rows are already filled and a recent load would otherwise make the
        // throttle skip this one.
        if (self && self->listingReloadGeneration_ == generation) self->loadMailboxesForcibly(true);
    });
}

// Removes the favourites whose mailboxes are gone from the account, and records the removals for
// sync and in the file under the same lock.
void FavoritesManager::processOrphanedMailboxes(const std::set<std::string>& vanishedURLs) {
    std::vector<FavoriteItemRef> removed;
    {
        std::lock_guard lock(mutex_);
        auto mailboxes = mailboxesCollection();
        // itemsOfType() returns a list of its own, so removing from the collection inside the loop
        // does not disturb the iteration.
        for (const auto& item : mailboxes->itemsOfType(ItemTypeMailbox)) {
            auto mailbox = item->representingMailbox();
            if (!mailbox || !vanishedURLs.count(mailbox->URLString())) continue;
            favoritesLog().info("#Favorites removing orphaned mailbox from favorites: %{public}s", mailboxPublicDescription(*mailbox));
            if (mailboxes->removeItem(*item)) removed.push_back(item);
        }
        if (removed.empty()) return;
        // The first list is for additions, the second for removals; swapped, the vanished
        // favourites would be sent as new ones.
        syncLocalChangesNts({}, removed);
        writeLocalDataWithReason("Removing orphaned mailboxes");
    }
    postFavoritesDidChange();
}

// Gives existing favourites the fresh mailbox object when their mailbox turns up in a listing. It
// adds no favourites: a new mailbox without an equal item is logged and passed over.
void FavoritesManager::processNewMailboxes(const std::vector<mail::MFMailboxUidRef>& newMailboxes) {
    auto changed = prim::Array::make();
    {
        std::lock_guard lock(mutex_);
        auto mailboxes = mailboxesCollection();
        for (const auto& mailbox : newMailboxes) {
            // Made only to compare with; it never enters the collection, so its selected flag has
            // no effect.
            auto probe = FavoriteItem::itemForMailboxSelected(mailbox, false);
            FavoriteItemRef found;
            for (const auto& item : mailboxes->itemsOfType(ItemTypeMailbox))
                if (probe && item->isEqual(*probe)) found = item;
            if (!found) {
                favoritesLog().info("#Favorites item not found for mailbox: %{public}s", mailboxPublicDescription(*mailbox));
                continue;
            }
            favoritesLog().info("#Favorites updating existing item with new mailbox data: %{public}s", mailboxPublicDescription(*mailbox));
            // The downcast relies on the items of ItemTypeMailbox being FavoriteItem_Mailbox
            // objects. A new class using that type would break it.
            static_cast<FavoriteItem_Mailbox&>(*found).setMailbox(mailbox);
            // Taken after setMailbox(), so that observers receive the item's new data.
            changed->append(found->dictionaryRepresentation());
        }
        if (changed->empty()) return;
        writeLocalDataWithReason("_processNewMailboxes");
    }
    auto info = prim::Dictionary::make();
    info->set("changed", changed);
    postFavoritesDidChange(info);
}

// Turns on a smart mailbox once it has something to show. It never turns one off: when the count
// falls back to 0 the item stays selected. Source types other than 2 and 6 are ignored.
void FavoritesManager::sharedMailboxControllerBadgeCountDidChange(uint64_t sourceType, int64_t badgeCount) {
    favoritesLog().debug("#Favorites FavoritesManager _sharedMailboxControllerBadgeCountDidChange %s",
                         std::to_string(sourceType));
    // These keys are set in updateCollectionsWithItems() when the user's edit leaves the item out;
    // both places must use the same names.
    const char* dismissalKey = nullptr;
    if (sourceType == 2) {
        if (badgeCount < 1) return;
        dismissalKey = "FlaggedMailboxWasDismissed";
    } else if (sourceType == 6) {
        // For this type the badge count is not looked at; having subscribed conversations decides.
        if (!hasSubscribedConversations()) return;
        dismissalKey = "ThreadNotificationsMailboxWasDismissed";
    } else {
        return;
    }
    // A smart mailbox the user removed never comes back by itself.
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(dismissalKey)) return;
    {
        std::lock_guard lock(mutex_);
        auto mailboxes = mailboxesCollection();
        auto probe = FavoriteItem::itemForSharedMailboxWithTypeSelected(sourceType, false);
        FavoriteItemRef found;
        for (const auto& item : mailboxes->itemsOfType(ItemTypeSharedMailbox))
            if (probe && item->isEqual(*probe)) found = item;
        // An item already selected ends the work here, so the many later badge changes cause no
        // write and no notification.
        if (!found || found->isSelected()) return;
        found->setSelected(true);
        writeLocalDataWithReason("_sharedMailboxControllerBadgeCountDidChange");
        mailboxes->invalidateVisibleItems();
    }
    postFavoritesDidChange();
}

// Acts only when the outbox row has to appear or go. From 0 to 3 pending messages shows it, from 3
// to 5 does nothing, and back to 0 hides it.
void FavoritesManager::updateOutboxStatus() {
    bool waiting = MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages() > 0;
    if (waiting == isShowingOutbox()) return;
    setShowingOutbox(waiting);
    postFavoritesDidChange();
}

} // namespace tessel::quillon
