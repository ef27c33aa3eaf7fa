// How the favourites follow the world around them: the mailboxes shown
// under each account row.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "mail/app/background/mf_programming_error.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

std::atomic<double> gLastSubItemLoad{-1e9};
constexpr double kSubItemLoadInterval = 5.0;

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void FavoritesManager::resetSubItemLoadThrottleForTesting() { gLastSubItemLoad = -1e9; }

bool FavoritesManager::shouldHideInbox() {
    std::lock_guard lock(mutex_);
    return showingSingleAccount_;
}

void FavoritesManager::reloadAccountMailboxItems() {
    bool any;
    {
        std::lock_guard lock(mutex_);
        any = !shown_.empty();
    }
    // The engine fetches mailbox lists when its accounts are set up and when
    // the lists open; no fetch is asked for here.
    if (any) loadMailboxes(false);
}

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

void FavoritesManager::loadMailboxesForcibly(bool force) {
    MF_MAIN_THREAD_ASSERT();
    double now = nowSeconds();
    auto accounts = accountsCollection();
    std::vector<FavoriteItemRef> active;
    {
        std::lock_guard lock(mutex_);
        if (shown_.empty() && (!accounts || accounts->items().empty())) return;
        for (const auto& item : accounts->items()) {
            if (item->account() && item->account()->isActive()) active.push_back(item);
        }
    }
    if (!force) {
        bool allLoaded = std::all_of(active.begin(), active.end(), [](const auto& i) { return !i->subItems().empty(); });
        if (allLoaded && now - gLastSubItemLoad.load() <= kSubItemLoadInterval) return;
    }
    gLastSubItemLoad = now;
    auto changeManager = MailChangeManager::sharedChangeManager();
    auto client = std::shared_ptr<MailboxUtilsClient>(shared_from_this(), static_cast<MailboxUtilsClient*>(this));
    // Rows change only when some account's mailboxes did: a load that finds
    // the same lists writes nothing and posts nothing.
    bool changed = false;
    for (const auto& item : active) {
        auto mailboxes = changeManager->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
            item->account(), true, client, nullptr);
        std::vector<FavoriteItemRef> subItems;
        std::string names;
        for (const auto& mailbox : mailboxes) {
            auto sub = FavoriteItem::itemForMailboxSelected(mailbox, true);
            if (!sub) continue;
            names += (names.empty() ? "" : ", ") + mailbox->path();
            subItems.push_back(std::move(sub));
        }
        favoritesLog().debug("#Favorites Settings mailbox items: %s for account: %{public}s", names, item->account()->uniqueId());
        std::lock_guard lock(mutex_);
        const auto& old = item->subItems();
        bool same = old.size() == subItems.size() &&
                    std::equal(old.begin(), old.end(), subItems.begin(), [](const auto& a, const auto& b) {
                        auto ma = a->representingMailbox(), mb = b->representingMailbox();
                        return ma && mb && ma->isEqual(*mb) && a->displayName() == b->displayName();
                    });
        if (same) continue;
        changed = true;
        item->setSubItems(std::move(subItems));
        accounts->invalidateVisibleItems();
    }
    if (!changed) return;
    for (const auto& item : active) refreshCollectionForItemExpansion(item, false);
    {
        std::lock_guard lock(mutex_);
        writeLocalDataWithReason("Loading Mailboxes");
    }
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange, this);
}

} // namespace tessel::quillon
