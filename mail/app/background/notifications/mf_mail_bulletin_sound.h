// The new-mail sound of notifications: one sound per fetch that brought the
// mail, chosen for the account or for the special subsection that made the
// fetch loudest. Fetches are announced on the main thread; notifications are
// built on the presenter's delegate queue, where the first new notification
// after a fetch takes that fetch's record, waiting (bounded) for a fetch
// that is still running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::quillon {

inline constexpr const char* kMFMailNewBulletinSoundName = "MFMailNewBulletinSound";
inline constexpr const char* kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey = "MFMailNewBulletinSoundAccountIDOfSoundToPlay";
inline constexpr const char* kMFMailNewBulletinSoundLoudestStateKey = "MFMailNewBulletinSoundLoudestState";
inline constexpr const char* kMFMailNewBulletinSoundAlertContextsKey = "MFMailNewBulletinSoundAlertContexts";
inline constexpr const char* kMFMailNewBulletinSoundAlertSuppressionContextsKey = "MFMailNewBulletinSoundAlertSuppressionContexts";

// New-messages states of a fetch job as the sound reads them.
inline constexpr uint64_t kMFNewMessagesStateVIP = 2;
inline constexpr uint64_t kMFNewMessagesStateThreadNotify = 3;
inline constexpr uint64_t kMFNewMessagesStateFavoriteMailbox = 4;

// Longest a notification waits for a fetch to decide its sound.
inline constexpr std::chrono::seconds kMFSoundWaitLimit{120};

// One fetch job's result as the fetch notifications carry it.
struct MFAutoFetchJobInfo {
    uint64_t newMessagesState = 0;
    mail::MailAccountRef account;
    mail::MFMailboxUidRef mailbox;
    bool dontNotify = false;

    // Reads the job keys: the state (number), the account (its unique id)
    // and the mailbox (its URL string), and "AutoFetchDontNotify".
    static MFAutoFetchJobInfo fromUserInfo(const prim::Ref<prim::Dictionary>& userInfo);
};

class MFMailDataProviderAutoFetchData {
public:
    MFMailDataProviderAutoFetchData();
    bool bulletinExpectedFromFetch = false;
    std::string currentAccountIDOfSoundToPlay;
    mail::MFMailboxUidRef mailbox;
    uint64_t loudestState = 0;
    uint64_t fetchStart = 0;
    std::string description() const;
};
using MFMailDataProviderAutoFetchDataRef = std::shared_ptr<MFMailDataProviderAutoFetchData>;

class MFMailBulletinSound {
public:
    struct Environment {
        // The observer: whether a notification follows new mail there.
        std::function<bool(const mail::MFMailboxUid& mailbox, const std::string& accountID)> isObservingMailboxIDInAccountID;
        // Where "MFMailNewBulletinSound" goes, and the object it names.
        gnd::GndNotificationCenter* center = nullptr;
        const void* poster = nullptr;
        std::chrono::steady_clock::duration waitLimit = kMFSoundWaitLimit;
        // Whether the fetch handlers insist on the main thread.
        bool requireMainThread = true;
    };

    explicit MFMailBulletinSound(Environment environment);
    ~MFMailBulletinSound();

    // Hears the fetch notifications of `center` (posted on the main thread).
    void startObservingAutoFetchNotifications(gnd::GndNotificationCenter& center, const void* controller = nullptr);
    void stopObservingAutoFetchNotifications();

    void _autoFetchStarted();
    void _autoFetchJobCompleted(const MFAutoFetchJobInfo& job);
    void _autoFetchFinished();
    void _autoFetchPushStarted(bool dontNotify);
    void _autoFetchPushFinished(const MFAutoFetchJobInfo& job);
    void _fetchJobCompletedAutoFetchData(const MFAutoFetchJobInfo& job, const MFMailDataProviderAutoFetchDataRef& data);
    void _fetchFinishedTimestamp(const MFMailDataProviderAutoFetchDataRef& data, uint64_t timestamp);

    // For every new notification, on the presenter's delegate queue; may
    // wait for a running fetch and then gives the request its sound.
    void addSoundToRequestIfNeeded(noticehub::NHBulletinRequest& request);

    static uint64_t currentTicks();
    // The process's count of time-out stackshots back to none, as a new
    // process starts it (tests that run a case twice in one process).
    static void resetTimeoutStackshotsForTesting();
    uint64_t autoFetchPushCount() const;
    size_t queuedSoundCount() const;

private:
    Environment environment_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<MFMailDataProviderAutoFetchDataRef> accountIDsOfSoundsToPlay_;
    MFMailDataProviderAutoFetchDataRef autoFetchData_;
    std::deque<uint64_t> pushFetchTimestamps_;
    uint64_t autoFetchPushCount_ = 0;
    uint64_t accountIDsOfSoundsToPlayWaitTimeoutTS_ = 0;
    gnd::GndNotificationCenter* observedCenter_ = nullptr;
};

} // namespace tessel::quillon
