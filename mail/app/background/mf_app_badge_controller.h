// Keeps the application icon badge at the unread count of the inboxes of
// the active accounts, following the library's changes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFAppBadgeController : public std::enable_shared_from_this<MFAppBadgeController> {
public:
    static std::shared_ptr<MFAppBadgeController> init();
    ~MFAppBadgeController();

    // Counts again and sets the badge (on the main thread).
    void updateBadge();
    int64_t badgeCount() const { return badge_; }

private:
    MFAppBadgeController() = default;
    int64_t badge_ = 0;
    int token_ = 0;
    std::weak_ptr<mail::MFMailMessageLibrary> library_;
};
using MFAppBadgeControllerRef = std::shared_ptr<MFAppBadgeController>;

} // namespace tessel::quillon
