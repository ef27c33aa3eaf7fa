/*
 * Builds a healer in one step, handing it the library, the favourites manager and a queue of its
 * own.
 */
#include "mail/app/background/mf_unread_count_healer.h"

namespace tessel::quillon {

std::shared_ptr<MFUnreadCountHealer> MFUnreadCountHealer::initWithLibraryFavoritesManager(
    mail::MFMailMessageLibraryRef library, std::shared_ptr<FavoritesManager> favoritesManager) {
    auto healer = std::shared_ptr<MFUnreadCountHealer>(new MFUnreadCountHealer());
    healer->library_ = std::move(library);
    // Kept as a weak_ptr, so the healer does not prolong the manager's life.
    healer->favoritesManager_ = favoritesManager;
    healer->queue_ = dispatch::Queue::create("com.corvex.quillon.UnreadCountHealer");
    return healer;
}

} // namespace tessel::quillon
