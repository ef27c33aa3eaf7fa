// The application object's life after launch: background and foreground,
// suspension and resumption, termination, memory warnings, sleep and wake,
// time changes, protected-data availability, launch snapshots, changed user
// defaults, the network configuration and the network activity indicator.
//
// An aspect of MailAppController: the methods below are the object's own;
// the state they use lives in MailAppController.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mail_app_services.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"

namespace tessel::tv {
class TVApplication;
class TVViewController;
} // namespace tessel::tv

namespace tessel::mail {
class MFActivityMonitor;
} // namespace tessel::mail

namespace tessel::quillon {

class MailAppController;

// The notifications the application posts are declared with the model
// (mail/app/model/mail_app_notifications.h), so the areas below the shell
// can observe them.
// The address MailDefaultsChangedNotification carries as object for `key`.
const std::string* MailDefaultsKeyObject(const std::string& key);

// The user-default key of the accounts list: userDefaultsDidChange with it
// reloads the accounts (the account-change observers pass it).
inline constexpr const char* MailAccountsKey = "MailAccounts";

// Protected-data states as the message library reports them.
inline constexpr uint64_t kMailProtectedDataAvailable = 0;
inline constexpr uint64_t kMailProtectedDataUnavailable = 2;

// The protected-data state last reported to the shared application object
// (0 when there is none). Any thread; 0 is available, anything else is not.
uint64_t MailApplicationProtectedDataAvailability();

// delegate: applicationDidEnterBackground
// delegate: applicationWillEnterForeground
// delegate: applicationWillTerminate
// delegate: applicationWillSuspendForEventsOnly (TVApplication hook)
// delegate: applicationDidResumeForEventsOnly (TVApplication hook)
// delegate: applicationWillSuspendUnderLock (TVApplication hook)
// delegate: didReceiveMemoryWarning (TVApplication hook; calls the base class itself)
// delegate: significantTimeChange (TVApplication hook)
// delegate: nameOfDefaultImageToUpdateAtSuspension (TVApplication hook)
// delegate: setStatusBarShowsProgress (TVApplication hook; calls the base class itself)
class MailAppLifecycle {
public:
    MailAppLifecycle();
    ~MailAppLifecycle();
    MailAppLifecycle(const MailAppLifecycle&) = delete;
    MailAppLifecycle& operator=(const MailAppLifecycle&) = delete;

    // ---- Background, foreground, suspension, termination ----
    void applicationDidEnterBackground(tv::TVApplication& application);
    void applicationWillEnterForeground(tv::TVApplication& application);
    void applicationWillTerminate(tv::TVApplication& application);
    // Waits (at most 10 s) for a restorable-state write to end; answers
    // whether it ended in time. applicationWillTerminate calls it.
    bool _waitForAutosavingBeforeTermination();
    void applicationWillSuspendForEventsOnly();
    void applicationDidResumeForEventsOnly();
    void applicationWillSuspendUnderLock();
    void cleanUpAfterSuspend();
    void _mf_applicationWillSuspend();
    void _mf_applicationWillResume();
    void didReceiveMemoryWarning();
    void _composeControllerDidAutosaveNotification(const gnd::GndNotification& notification);

    // ---- Power observer ----
    void systemWillSleep();
    void systemDidWake();
    void assertionDidExpire();

    // ---- Time changes and deferred network defaults ----
    void significantTimeChange();

    // ---- Protected data ----
    void _setProtectedDataAvailabilityWithNotification(const gnd::GndNotification& notification);
    void _messageLibraryWillBecomeUnavailable(const gnd::GndNotification& notification);
    void _messageLibraryDidBecomeAvailable(const gnd::GndNotification& notification);
    void _messageLibraryDidFinishReconciliation(const gnd::GndNotification& notification);
    void _messageLibraryDidFinishReconciliationOfMailbox(const gnd::GndNotification& notification);
    // Null block: drops a waiting block while data is unavailable.
    void performWhenProtectedDataIsAvailable(std::function<void()> block);
    void cancelPreviousPerformRequestsWhenProtectedDataIsAvailable();

    // ---- Launch snapshot ----
    void updateDefaultImageWithReason(const std::string& reason);
    void _reallyUpdateDefaultImage();
    // Empty: no image to update.
    std::string nameOfDefaultImageToUpdateAtSuspension();
    std::shared_ptr<tv::TVViewController> _visibleViewController();
    void _showSimulatedDefaultPNG();
    void _hideSimulatedDefaultPNG();

    // ---- User defaults ----
    void userDefaultsDidChange(const std::string& key);
    // Observes the standard user defaults and calls userDefaultsDidChange
    // for each handled key whose value changed (the platform names no key).
    void startObservingUserDefaults();
    int linesOfText();
    int linesOfText(bool reread);
    void _resetLinesOfText();

    // ---- Network ----
    void _networkConfigurationChanged(const gnd::GndNotification& notification);
    void _networkHasAlternateAdvice(const gnd::GndNotification& notification);
    // Any thread.
    void networkActivityStarted(const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void networkActivityEnded(const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    // Any thread (moves to the main thread).
    void setStatusBarShowsMailProgress(bool shows);
    void setStatusBarShowsProgress(bool shows);
    void _hideStatusBarProgress();

    // ---- Teardown: MailAppController's destructor calls it ----
    void dealloc();

private:
    MailAppController& app();
    void networkActivityChanged(const std::shared_ptr<mail::MFActivityMonitor>& monitor, bool started);
    void registerNetworkDefaults();

    // Pending delayed calls (cancelled by invalidating the timer).
    runloop::TimerPtr reallyUpdateDefaultImageTimer_;
    runloop::TimerPtr protectedDataExpiryTimer_;
    runloop::TimerPtr hideStatusBarProgressTimer_;
    // Values of the handled user defaults at the last look.
    std::shared_ptr<void> observedDefaults_;
    gnd::GndObserverToken userDefaultsObserver_ = 0;
};

} // namespace tessel::quillon
