/*
 * Turns device lock changes into library availability notifications. startObserving() records the
 * library and the current state, the lock callback on the main queue compares each new state with
 * the last one, and only a difference is posted. The mutex guards the fields that these steps
 * share.
 */
#include "mail/app/model/mail_protected_data_monitor.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/notify/notify.h"

namespace tessel::quillon {

namespace {

const log::Logger kLog("com.corvex.mail", "Application");

// Every lock state other than unlocked counts as 2.
uint64_t stateForLock(lockvault::LockState lock) { return lock == lockvault::kLockStateUnlocked ? 0 : 2; }

} // namespace

MailProtectedDataMonitor& MailProtectedDataMonitor::sharedMonitor() {
    // Allocated once and never destroyed, so a late lock callback still finds it while the process
    // exits.
    static MailProtectedDataMonitor* monitor = new MailProtectedDataMonitor();
    return *monitor;
}

uint64_t MailProtectedDataMonitor::protectedDataAvailability() const {
    return stateForLock(lockvault::getLockState());
}

prim::Ref<prim::Dictionary> MailProtectedDataMonitor::userInfoForState(uint64_t state) {
    auto info = prim::dict();
    info->set(MailMessageLibraryProtectedDataAvailibilityKey, prim::num(state));
    return info;
}

bool MailProtectedDataMonitor::startObserving(const void* library) {
    std::lock_guard lock(mu_);
    if (observing_) return true;
    int token = 0;
    auto status = notify::registerDispatch(lockvault::kLockStatusNotification, &token, dispatch::Queue::main(),
                                           [](int) { MailProtectedDataMonitor::sharedMonitor().lockStateMayHaveChanged(); });
    if (status != notify::kOK) {
        kLog.error("Cannot follow the device lock state (%u)", static_cast<unsigned>(status));
        return false;
    }
    library_ = library;
    token_ = token;
    observing_ = true;
    // The current state becomes the baseline, so starting posts nothing. A device already locked
    // here gives 2, and the first post comes when it unlocks.
    lastState_ = stateForLock(lockvault::getLockState());
    return true;
}

void MailProtectedDataMonitor::stopObserving() {
    std::lock_guard lock(mu_);
    if (!observing_) return;
    notify::cancel(token_);
    token_ = 0;
    observing_ = false;
}

void MailProtectedDataMonitor::lockStateMayHaveChanged() {
    uint64_t state = protectedDataAvailability();
    const void* library = nullptr;
    uint64_t previous = 0;
    {
        // State is swapped under the lock but posted after it is released. An observer that calls
        // startObserving() or stopObserving() would otherwise block on the mutex its own thread
        // holds.
        std::lock_guard lock(mu_);
        previous = lastState_;
        lastState_ = state;
        library = library_;
    }
    if (state == previous) return;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (state != 0) {
        center.postNotificationName(mail::MailMessageLibraryWillBecomeUnavailable, library, userInfoForState(state));
        return;
    }
    center.postNotificationName(mail::MailMessageLibraryDidBecomeAvailable, library, userInfoForState(state));
    // Nothing is journalled while locked here, so reconciliation is done as
    // soon as the data is readable again.
    center.postNotificationName(mail::MailMessageLibraryDidFinishReconciliation, library, userInfoForState(state));
}

} // namespace tessel::quillon
