/*
 * Builds the application's list of quick actions and rebuilds it whole when a favourites or
 * unread-count notification arrives. The factory makes the provider and then starts it, which does
 * a first build and subscribes. Each rebuild picks the favourites on the main thread, reads their
 * badge strings on a serial utility queue, then returns to the main thread to set the items. With
 * no displayed accounts it skips that trip and sets a fixed list directly. Closures hold the
 * provider weakly, so queued work does not keep it alive.
 */
#include "mail/app/shell/mf_application_shortcut_provider.h"

#include <cassert>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& shortcutLog() {
    static const log::Logger logger("com.corvex.mail", "ApplicationShortcuts");
    return logger;
}

// Posted by the change manager when unread counts may have changed.
constexpr const char* kMailChangeSetUnreadCountChanged = "MailChangeSetUnreadCountChanged";


// Runs the block inline when already on the main thread, so the caller sees its effects on return;
// otherwise it is queued and runs later.
void runOnMain(std::function<void()> block) {
    if (gnd::GndThread::isMainThread())
        block();
    else
        dispatch::Queue::main()->async(std::move(block));
}

std::shared_ptr<tv::TVApplication> sharedApplication() { return tv::TVApplication::sharedApplication(); }

} // namespace

bool MFDeviceSupportsForceTouch() {
    // A device that does not say it has a pressure-sensitive screen has none:
    // the home screen would offer no way to pick a quick action.
    return devicetraits::boolTrait(kMFDeviceSupportsForceTouchTrait, false);
}

// Call on the main thread: start_ runs the first rebuild at once, and that asserts the thread.
std::shared_ptr<MFApplicationShortcutProvider> MFApplicationShortcutProvider::initWithAccountsProvider(
    std::shared_ptr<MFMailAccountsProvider> accountsProvider) {
    if (!MFDeviceSupportsForceTouch()) return nullptr;
    auto provider = std::make_shared<MFApplicationShortcutProvider>(std::move(accountsProvider));
    // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
    // object, and the observers would then never reach it.
    provider->start_();
    return provider;
}

MFApplicationShortcutProvider::MFApplicationShortcutProvider(std::shared_ptr<MFMailAccountsProvider> provider)
    : accountsProvider(std::move(provider)),
      queue_(dispatch::Queue::create("com.corvex.quillon.ApplicationShortcutProvider", dispatch::QueueKind::Serial,
                                     dispatch::Queue::global(dispatch::QoS::Utility))) {}

MFApplicationShortcutProvider::~MFApplicationShortcutProvider() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The block observer is known only by its token, so removing by address does not replace this
    // step. Zero means start_ never subscribed.
    if (unreadCountToken) center.removeObserver(unreadCountToken);
    center.removeObserver(static_cast<const void*>(this));
}

void MFApplicationShortcutProvider::start_() {
    _updateApplicationShortcuts();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // A strong capture would let the notification center keep the provider alive, and the
    // destructor that unsubscribes would never run.
    std::weak_ptr<MFApplicationShortcutProvider> weakSelf = weak_from_this();
    auto favorites = [weakSelf](const gnd::GndNotification&) {
        if (auto self = weakSelf.lock()) self->_favoritesDidChange();
    };
    center.addObserver(this, kMailApplicationFavoritesDidChange, nullptr, favorites);
    center.addObserver(this, kMailApplicationFavoritesOrderDidChange, nullptr, favorites);
    center.addObserver(this, SharedMailboxControllerBadgeCountDidChange, nullptr, [weakSelf](const gnd::GndNotification&) {
        if (auto self = weakSelf.lock()) self->_unreadCountDidChange();
    });
    // Unread counts change in bursts; one rebuild a second is enough.
    auto pending = unreadPending_;
    unreadCountToken = center.addObserverForName(
        kMailChangeSetUnreadCountChanged, nullptr, nullptr, [weakSelf, pending](const gnd::GndNotification&) {
            // The flag is read and written only on the main queue, whichever thread posts, so it
            // needs no lock.
            dispatch::Queue::main()->async([weakSelf, pending] {
                if (*pending) return;
                *pending = true;
                // The first change opens a one-second window and later ones inside it are dropped.
                // Changes at 0, 0.2 and 0.9 s give one rebuild at about 1 s; another at 1.3 s
                // gives one at about 2.3 s. The rebuild comes at the end of the window, so it
                // reads counts that include the dropped changes.
                dispatch::Queue::main()->asyncAfter(std::chrono::seconds(1), [weakSelf, pending] {
                    *pending = false;
                    if (auto self = weakSelf.lock()) self->_unreadCountDidChange();
                });
            });
        });
}

const std::vector<tv::TVApplicationShortcutItemPtr>& MFApplicationShortcutProvider::fixedShortcutItems() {
    // Titles are localized on the first call and kept from then on.
    static const std::vector<tv::TVApplicationShortcutItemPtr> items = [] {
        return std::vector<tv::TVApplicationShortcutItemPtr>{
            std::make_shared<tv::TVApplicationShortcutItem>(kMFNewMessageApplicationShortcutType,
                                                            MFLocalizedString("COMPOSE_APP_SHORTCUT"), std::string(),
                                                            kMFShortcutIconCompose),
            std::make_shared<tv::TVApplicationShortcutItem>(kMFSearchApplicationShortcutType,
                                                            MFLocalizedString("SEARCH_APP_SHORTCUT"), std::string(),
                                                            kMFShortcutIconSearch),
        };
    }();
    return items;
}

void MFApplicationShortcutProvider::updateApplicationShortcutsForNoDisplayedAccounts() {
    // This copies the vector, so the added item does not end up in the shared static list.
    auto items = fixedShortcutItems();
    items.push_back(std::make_shared<tv::TVApplicationShortcutItem>(
        kMFAddAccountApplicationShortcutType, MFLocalizedString("ADD_ACCOUNT_APP_SHORTCUT"), std::string(), kMFShortcutIconAdd));
    if (auto app = sharedApplication()) app->setShortcutItems(std::move(items));
}

tv::TVApplicationShortcutItemPtr MFApplicationShortcutProvider::_applicationShortcutForFavoriteItemBadgeCountString(
    const std::string& displayName, const std::string& badgeCountString, const std::string& iconName, uint64_t row) {
    auto info = prim::Dictionary::make();
    info->set(kMFMailFavoriteItemAppShortcutFavoriteItemKey, static_cast<int64_t>(row));
    // The badge text takes the subtitle position, and an empty icon name falls back to the inbox
    // icon.
    return std::make_shared<tv::TVApplicationShortcutItem>(kMFFavoriteItemApplicationShortcutType, displayName,
                                                           badgeCountString,
                                                           iconName.empty() ? kMFInboxFavoriteIconName : iconName, info);
}

void MFApplicationShortcutProvider::_favoritesDidChange() {
    std::weak_ptr<MFApplicationShortcutProvider> weakSelf = weak_from_this();
    runOnMain([weakSelf] {
        if (auto self = weakSelf.lock()) self->_updateApplicationShortcuts();
    });
}

// A badge change takes the full rebuild path, since items are replaced as a list and not edited in
// place.
void MFApplicationShortcutProvider::_unreadCountDidChange() { _favoritesDidChange(); }

void MFApplicationShortcutProvider::_updateApplicationShortcuts() {
    assert(gnd::GndThread::isMainThread() && "This method must be called on the main thread");
    // A missing accounts provider counts as having no displayed accounts.
    if (!accountsProvider || accountsProvider->displayedAccounts().empty()) {
        updateApplicationShortcutsForNoDisplayedAccounts();
        return;
    }
    auto favorites = FavoritesManager::sharedInstance();
    auto collection = favorites->mailboxesCollection();
    FavoriteItemRef mailbox, smart;
    if (collection) {
        // Keeps the first selected item of each kind. For inbox, smart A, mailbox B, smart C it
        // takes the inbox and smart A, then stops before B.
        for (const auto& item : collection->selectedItems()) {
            if (!item) continue;
            int64_t type = item->type();
            if (!mailbox && (type == kFavoriteItemTypeAccountInbox || type == kFavoriteItemTypeMailbox ||
                             type == kFavoriteItemTypeUnifiedMailbox))
                mailbox = item;
            else if (!smart && type == kFavoriteItemTypeSmartMailbox)
                smart = item;
            if (mailbox && smart) break;
        }
    }
    // The smart mailbox goes first whatever its place in the favourites, so the example above
    // yields smart A, then the inbox.
    std::vector<FavoriteItemRef> chosen;
    if (smart) chosen.push_back(smart);
    if (mailbox) chosen.push_back(mailbox);

    // Rows are read now, on the main thread, where the favourites live.
    struct Entry {
        FavoriteItemRef item;
        uint64_t row;
        std::string icon;
        std::string badge;
    };
    auto entries = std::make_shared<std::vector<Entry>>();
    for (const auto& item : chosen) {
        auto indexPath = favorites->indexPathForItem(*item);
        // An item without a position is left out. The sign test must precede the unsigned cast,
        // which would turn -1 into a huge row.
        if (!indexPath || indexPath->row() < 0) continue;
        auto icon = item->applicationShortcutIcon();
        entries->push_back({item, static_cast<uint64_t>(indexPath->row()), icon ? icon->name() : std::string(), {}});
    }
    std::weak_ptr<MFApplicationShortcutProvider> weakSelf = weak_from_this();
    // Badge strings are read off the main thread. The entries are shared, not locked: this block
    // finishes writing before it queues the one that reads them.
    queue_->async([weakSelf, entries] {
        for (auto& entry : *entries) entry.badge = entry.item->badgeCountString();
        dispatch::Queue::main()->async([weakSelf, entries] {
            // The provider may have gone while the badges were read; the result is then dropped
            // and the application's items stay as they were.
            auto self = weakSelf.lock();
            if (!self) return;
            auto items = fixedShortcutItems();
            for (const auto& entry : *entries)
                items.push_back(_applicationShortcutForFavoriteItemBadgeCountString(entry.item->displayName(), entry.badge,
                                                                                     entry.icon, entry.row));
            if (auto app = sharedApplication()) app->setShortcutItems(std::move(items));
            shortcutLog().debug("Quick actions rebuilt with %zu favourites", entries->size());
        });
    });
}

} // namespace tessel::quillon
