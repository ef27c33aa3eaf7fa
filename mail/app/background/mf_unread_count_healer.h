// Checks, on its own serial queue, that the unread counts of the
// favourite mailboxes agree with the library.
#pragma once

#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class FavoritesManager;

class MFUnreadCountHealer : public std::enable_shared_from_this<MFUnreadCountHealer> {
public:
    static std::shared_ptr<MFUnreadCountHealer> initWithLibraryFavoritesManager(
        mail::MFMailMessageLibraryRef library, std::shared_ptr<FavoritesManager> favoritesManager);

    const mail::MFMailMessageLibraryRef& library() const { return library_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    MFUnreadCountHealer() = default;
    mail::MFMailMessageLibraryRef library_;
    std::weak_ptr<FavoritesManager> favoritesManager_;
    dispatch::QueuePtr queue_;
};
using MFUnreadCountHealerRef = std::shared_ptr<MFUnreadCountHealer>;

} // namespace tessel::quillon
