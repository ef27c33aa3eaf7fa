// Keeps the application icon's badge at the number of unread inbox messages
// the user wants counted: an account whose notification subsection has
// badges off still counts its unread VIP and notified-thread inbox mail
// while those subsections have badges on.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_bulletin_settings_observer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// What the subsections say about counting.
struct MFBadgeExclusions {
    std::set<std::string> excludedAccounts;
    bool includeUnreadVIPs = true;
    bool includeUnreadNotifiedThreads = true;
};
MFBadgeExclusions MFBadgeExclusionsForSubsections(const std::vector<notifysettings::Subsection>& subsections);

class MFAppBadgeController : public std::enable_shared_from_this<MFAppBadgeController>,
                             public MFBulletinSettingsObserverDelegate {
public:
    static std::shared_ptr<MFAppBadgeController> init();
    ~MFAppBadgeController() override;

    void bulletinSettingsObserverDidUpdateSubsections(MFBulletinSettingsObserver& observer,
                                                      const std::vector<notifysettings::Subsection>& subsections) override;
    // Asks for a count; a burst of requests costs one computation.
    void requestBadgeCount();
    // The number last given to the application (main queue).
    int64_t badgeCount();
    // Computations run so far (tests).
    uint64_t calculationCount() const { return calculations_.load(); }
    // Waits until requested computations and the badge update are done (tests).
    void waitUntilIdle();

private:
    MFAppBadgeController() = default;
    void mailboxUserInfoDidChange(const gnd::GndNotification& notification);
    void nts_calculateBadgeCount();
    void setBadgeCount(int64_t count);

    int64_t oldBadgeCount_ = std::numeric_limits<int64_t>::max();
    dispatch::QueuePtr queue_;
    std::atomic<int32_t> waitingCalculateRequests_{0};
    std::atomic<uint64_t> calculations_{0};
    std::shared_ptr<MFBulletinSettingsObserver> observer_;
    gnd::GndObserverToken token_ = 0;
    // Only on queue_.
    std::optional<std::vector<notifysettings::Subsection>> subsections_;
};
using MFAppBadgeControllerRef = std::shared_ptr<MFAppBadgeController>;

} // namespace tessel::quillon
