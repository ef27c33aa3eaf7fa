// Protected data of the mail application: the message library is encrypted
// while the device is locked. This monitor follows the device lock state
// (platform/lockvault) and speaks for the library on the process
// notification centre: "MailMessageLibraryWillBecomeUnavailable" when the
// device locks, "MailMessageLibraryDidBecomeAvailable" and then
// "MailMessageLibraryDidFinishReconciliation" when it unlocks, each with the
// library as object and the state under
// MailMessageLibraryProtectedDataAvailibilityKey.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/primlib/values.h"

namespace tessel::quillon {

// User-info key of the library's availability notifications (a number).
inline constexpr const char* MailMessageLibraryProtectedDataAvailibilityKey =
    "MailMessageLibraryProtectedDataAvailibilityKey";

class MailProtectedDataMonitor {
public:
    static MailProtectedDataMonitor& sharedMonitor();

    // 0 while the device is unlocked, 2 while it is locked.
    uint64_t protectedDataAvailability() const;

    // Starts following the lock state; notifications carry `library` (the
    // default message library's address) as object. Main thread; later
    // calls change nothing. False when the lock notifications cannot be
    // registered.
    bool startObserving(const void* library);
    void stopObserving();

    // Compares the lock state with the last one seen and posts what changed
    // (the lock notification handler; tests call it directly). Main thread.
    void lockStateMayHaveChanged();

    // The user info of an availability notification with `state`.
    static prim::Ref<prim::Dictionary> userInfoForState(uint64_t state);

private:
    MailProtectedDataMonitor() = default;
    mutable std::mutex mu_;
    const void* library_ = nullptr;
    int token_ = 0;
    bool observing_ = false;
    uint64_t lastState_ = 0;
};

} // namespace tessel::quillon
