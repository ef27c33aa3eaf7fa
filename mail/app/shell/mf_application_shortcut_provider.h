// MFApplicationShortcutProvider: keeps the home screen's quick actions
// current (New Message, Search, up to two favourite mailboxes with their
// unread badges, or Add Account when no account is shown) as favourites,
// badges and accounts change. Made once by the application object.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

class MFMailAccountsProvider;
class FavoriteItem;

inline constexpr const char* kMFNewMessageApplicationShortcutType = "com.corvex.quillon.NewMessageApplicationShortcut";
inline constexpr const char* kMFSearchApplicationShortcutType = "com.corvex.quillon.SearchApplicationShortcut";
inline constexpr const char* kMFFavoriteItemApplicationShortcutType = "com.corvex.quillon.FavoriteItemApplicationShortcut";
inline constexpr const char* kMFAddAccountApplicationShortcutType = "com.corvex.quillon.MFMailAddAccountAppShortcut";
inline constexpr const char* kMFMailFavoriteItemAppShortcutFavoriteItemKey = "MFMailFavoriteItemAppShortcutFavoriteItem";
// Platform icon names of the fixed items.
inline constexpr const char* kMFShortcutIconCompose = "TVApplicationShortcutIconTypeCompose";
inline constexpr const char* kMFShortcutIconSearch = "TVApplicationShortcutIconTypeSearch";
inline constexpr const char* kMFShortcutIconAdd = "TVApplicationShortcutIconTypeAdd";
inline constexpr const char* kMFInboxFavoriteIconName = "MFInboxFavoriteIcon";

// Whether the device has a pressure-sensitive screen (boolean device trait
// "force-touch", no when missing); no provider exists without one.
inline constexpr const char* kMFDeviceSupportsForceTouchTrait = "force-touch";
bool MFDeviceSupportsForceTouch();

class MFApplicationShortcutProvider : public std::enable_shared_from_this<MFApplicationShortcutProvider> {
public:
    // Null on a device without a pressure-sensitive screen.
    static std::shared_ptr<MFApplicationShortcutProvider> initWithAccountsProvider(
        std::shared_ptr<MFMailAccountsProvider> accountsProvider);
    explicit MFApplicationShortcutProvider(std::shared_ptr<MFMailAccountsProvider> accountsProvider);
    ~MFApplicationShortcutProvider();

    std::shared_ptr<MFMailAccountsProvider> accountsProvider;
    const dispatch::QueuePtr& queue() const { return queue_; }

    // New Message and Search, built once per process.
    static const std::vector<tv::TVApplicationShortcutItemPtr>& fixedShortcutItems();
    // The fixed items and Add Account, set on the application at once.
    void updateApplicationShortcutsForNoDisplayedAccounts();
    // The item of one favourite; `row` is its row in the favourites.
    static tv::TVApplicationShortcutItemPtr _applicationShortcutForFavoriteItemBadgeCountString(
        const std::string& displayName, const std::string& badgeCountString, const std::string& iconName,
        uint64_t row);

    void _updateApplicationShortcuts();
    void _favoritesDidChange();
    void _unreadCountDidChange();

private:
    void start_();
    dispatch::QueuePtr queue_;
    // The unread-count subscription, sampled at most once a second.
    uint64_t unreadCountToken = 0;
    std::shared_ptr<bool> unreadPending_ = std::make_shared<bool>(false);
};

using MFApplicationShortcutProviderRef = std::shared_ptr<MFApplicationShortcutProvider>;

} // namespace tessel::quillon
