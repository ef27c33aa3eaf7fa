// MailAppController: the one application object of Quillon, its own
// delegate. It owns the window and the view-controller hierarchy, creates
// the long-lived controllers at start-up and starts the background work.
// Its operations are spread over aspect base classes, one per area of the
// shell; the fields they share are the public members below (a property of
// the object is its field; setters with behaviour are methods).
//
// Every member belongs to the main thread unless noted.
#pragma once

#include <atomic>

#include "mail/app/conversation/mf_window.h"

#include "platform/composesheet/mf_popover_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_account_loader.h"
#include "platform/mailengine/mf_user_agent.h"
#include "platform/mailengine/support/mf_condition_lock.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

#include "mail/app/shell/mail_app_lifecycle.h"
#include "mail/app/shell/mail_app_fetch_gating.h"
#include "mail/app/shell/mail_app_account_state.h"
#include "mail/app/shell/mail_app_compose.h"
#include "mail/app/shell/mail_app_scene_delegate.h"
#include "mail/app/shell/mail_app_columns.h"
#include "mail/app/shell/mail_app_toolbar_services.h"
#include "mail/app/shell/mail_app_url_routing.h"
#include "mail/app/shell/mail_app_user_activity.h"
#include "mail/app/shell/mail_app_errors.h"
#include "mail/app/shell/mail_app_diagnostics.h"
#include "mail/app/shell/mail_app_testing.h"
#include "mail/app/list/mail_list_app_hooks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tessel::gnd {
class GndURL;
}

namespace tessel::quillon {

// Long-lived objects whose classes live in other areas of the application.
class AccountSetupController;
class AutoFetchController;
class ComposeNavigationController;
class MailboxPickerController;
class MailDetailNavigationController;
class MailErrorHandler;
class MailNavigationController;
class MailNavigationControllerDelegate;
class MailSplitViewController;
class MFAccountStatusManager;
class MFAppBadgeController;
class MFApplicationSceneController;
class MFApplicationShortcutProvider;
class MFDifferentialPrivacyReporter_Tessel;
class MFDiskFreeSpaceMonitor;
class MFKeyCommandRegistry;
class MFMailAccountsProvider;
class MFMailComposeControllerViewDelegateHandler;
class MFMailDataProvider;
class MFMailPurgableStorageMonitor;
class MFSuggestionsDataProvider;
class MFUnreadCountHealer;
class MFUserActivityRouter;
class FavoritesManager;
class PreviousDraftPickerPopoverPresentationDelegate;

// A set of accounts; identity of the set object matters to
// setSelectedAccounts (the same set object changes nothing).
using MailAccountSet = std::set<mail::MailAccountRef>;
using MailAccountSetRef = std::shared_ptr<const MailAccountSet>;

// The value of "LastAccountViewed" that stands for every account.
inline constexpr const char* kMailAllAccountsIdentifier = "873BB88D-EFD2-4324-B3F3-888AADFF4A0B";
// kMailApplicationDidFinishLaunchingNotification, posted at the end of a
// foreground launch, is declared with the application's other notification
// names (mail/app/model/mail_app_notifications.h).
// Posted system-wide at every start.
inline constexpr const char* kQuillonLaunchNotification = "com.corvex.quillon.launch";

class MailAppController : public tv::TVApplication,
                          public tv::TVApplicationDelegate,
                          public mail::MFDiagnosticsGenerator
    , public MailAppLifecycle
    , public MailAppFetchGating
    , public MailAppAccountState
    , public MailAppCompose
    , public MailAppSceneDelegate
    , public MailAppColumns
    , public MailAppToolbarServices
    , public MailAppURLRouting
    , public MailAppUserActivity
    , public MailAppErrors
    , public MailAppDiagnostics
    , public MailAppTesting
    , public mail::MFUserAgentProtocol
{
public:
    // The initialiser (start-up steps of the object: observers, signal
    // sources, services, error handler, key commands). Use create().
    MailAppController();
    ~MailAppController() override;

    // Makes the object, installs it as the shared application and runs the
    // initialiser's work that needs shared_from_this.
    static std::shared_ptr<MailAppController> create();
    // The shared application as a MailAppController, or null.
    static std::shared_ptr<MailAppController> sharedController();

    // --- Window and view controllers --------------------------------------
    std::shared_ptr<MFWindow> window;
    std::shared_ptr<MFApplicationSceneController> sceneController;
    std::shared_ptr<MailSplitViewController> mailSplitViewController;
    std::shared_ptr<MailNavigationController> masterNavigationController;
    std::shared_ptr<tv::TVNavigationControllerDelegate> masterNavigationControllerDelegate;
    std::shared_ptr<MailDetailNavigationController> detailNavigationController;
    std::shared_ptr<MailboxPickerController> mailboxPickerController;
    std::optional<uint64_t> numVisibleColumns;
    std::shared_ptr<AccountSetupController> accountSetupController;
    std::shared_ptr<tv::TVAlertController> lowDiskAlertController;
    std::shared_ptr<tv::TVImageView> simulatedDefaultPNGOverlayView;
    // The cloud-storage upgrade flow; no such flow on this platform yet.
    std::shared_ptr<void> upgradeFlowManager;
    std::shared_ptr<ComposeNavigationController> dummySnapshotComposeViewController;
    std::shared_ptr<PreviousDraftPickerPopoverPresentationDelegate> previousDraftPickerPopoverPresentationDelegate;
    bool isEditingExistingDraft = false;
    std::function<void()> composeCompletionBlock;

    // --- Controllers and services created at start-up ---------------------
    std::shared_ptr<MFMailAccountsProvider> accountsProvider;
    // Condition 1 idle, 2 the card stack's restorable state is being written.
    std::shared_ptr<mail::MFConditionLock> autosavingLock;
    // Guards networkMonitors.
    std::mutex activityLock;
    std::shared_ptr<MFDiskFreeSpaceMonitor> freeSpaceMonitor;
    dispatch::SourcePtr diagnostic_signal_source;
    dispatch::SourcePtr multipurpose_signal_source;
    // SIGTERM: the service peers are told the process ends, then it ends.
    dispatch::SourcePtr termination_signal_source;
    std::shared_ptr<MailErrorHandler> errorHandler;
    // Over the default library; the process's default attachment manager
    // while the application lives.
    std::shared_ptr<mail::MFAttachmentLibraryManager> defaultAttachmentManager;
    std::shared_ptr<MFKeyCommandRegistry> keyCommandRegistry;
    std::shared_ptr<MFMailComposeControllerViewDelegateHandler> mailComposeControllerViewDelegateHandler;
    std::shared_ptr<MFAccountStatusManager> accountStatusManager;
    std::shared_ptr<MFMailDataProvider> bulletinsDataProvider;
    std::shared_ptr<MFSuggestionsDataProvider> suggestionsDataProvider; // may stay null
    // Made on a global queue at start-up, stored and read on the main thread.
    std::shared_ptr<MFUnreadCountHealer> unreadCountHealer;
    // The blocks the application hands to global queues (its start-up
    // objects, a developer's refresh of lost messages). They reach the
    // application and the process's shared objects, so its teardown waits
    // for them: none runs on past it, perhaps into the statics' destruction.
    dispatch::GroupPtr globalQueueWork = dispatch::Group::create();
    std::shared_ptr<MFMailPurgableStorageMonitor> purgableStorageMonitor;
    std::shared_ptr<MFDifferentialPrivacyReporter_Tessel> differentialPrivacyReporter;
    std::shared_ptr<MFUserActivityRouter> userActivityRouter;
    std::shared_ptr<MFAppBadgeController> badgeController;
    std::shared_ptr<MFApplicationShortcutProvider> appShortcutProvider;

    // --- State -------------------------------------------------------------
    bool finishedLaunching = false;
    // 0 available, 2 unavailable; every non-zero value counts as unavailable.
    uint64_t protectedDataAvailability = 0;
    std::function<void()> blockToPerformWhenProtectedDataIsAvailable;
    std::shared_ptr<gnd::GndURL> postponedMessageURL;
    std::shared_ptr<gnd::GndURL> savedMailtoURL;
    std::string lastDefaultImageUpdateReason; // empty: none
    bool deferredNetworkDefaultsRegistration = false;
    int32_t accountChangeNotificationToken = 0;
    // The registrations for the CorvexAccount configuration's change and the
    // SyncAgents re-listen request (0: none).
    int32_t corvexAccountChangeNotificationToken = 0;
    int32_t syncAgentsReListenNotificationToken = 0;
    // The registration for system sleep and wake (0: none).
    int powerObserverToken = 0;
    // The observation of the engine's network use (0: none).
    int networkActivityObserverToken = 0;
    MailAccountSetRef selectedAccounts;        // null before the first assignment
    std::string lastSelectedAccountId;         // empty unless exactly one account is selected
    mail::MFMailMessageRef focusedMessage;
    std::set<std::shared_ptr<mail::MFActivityMonitor>> networkMonitors; // under activityLock
    std::map<std::string, double> emptiedTrashTimestamps; // account id -> seconds
    std::set<std::string> currentAlertContexts;
    std::set<std::string> currentAlertSuppresionContexts;
    // One byte, bit 0 to bit 3.
    bool shouldRestoreAutosavedMessageOnResume : 1 = false;
    bool shouldSelectDefaultMailboxOnResume : 1 = false;
    bool shouldTerminateInBackground : 1 = false;
    bool accountSetupFinished : 1 = false;

    // --- Operations --------------------------------------------------------
    // Once per process: the application's hopwire service classes.
    void registerServices();
    bool applicationDidFinishLaunchingWithOptions(tv::TVApplication& application,
                                                  const tv::TVLaunchOptions& options) override;
    bool applicationDidFinishLaunchingSuspendedWithOptions(tv::TVApplication& application,
                                                           const tv::TVLaunchOptions& options) override;
    // Effective once per process.
    void _performBackEndOneShotInitialization();
    // The next application object's launch initialises the back end again
    // (a test process makes many application objects; the first launch took it).
    static void resetBackEndInitializationForTesting();
    // SyncAgents' re-listen request: every active SyncAgents mail account
    // registers for push again, each as a job of the shared invocation queue.
    static void reListenSyncAgentsAccounts();
    void _setupMailViewControllerHierarchy();
    // Widths of the mailbox-list and message-list columns, in points.
    std::vector<double> _multiColumnWidths();
    void _initializeWindowRootViewControllerOnceShouldFinish(bool finish);
    void _finishInitializingWindow();
    std::shared_ptr<tv::TVViewController> rootViewController() const;
    // The compose popover manager of the first window, or null; main thread only.
    std::shared_ptr<compose::MFMailPopoverManager> popoverManager();
    void selectDefaultMailbox();
    void _selectDefaultMailboxDismissingModalAnimated(bool animated);
    // Null when no account is displayed.
    MailAccountSetRef accountsToSelect();
    void setSelectedAccounts(MailAccountSetRef accounts);
    void delayedStartupTasks();
    void startListeningForNotifications();
    // The engine's user agent (installed by the initialiser).
    bool isForeground() const override;
    bool isQuillon() const override { return true; }
    bool isAllowedToAccessProtectedData() const override { return true; }
    bool canRegisterForZNVPush() const override { return true; }
    bool canUseSeekwellIndex() const override { return true; }

    // Whether the process was started to run a test or in safe mode (set by
    // the process entry), and whether a URL is being handled (set by the URL
    // routing while it opens one).
    bool launchedToTest = false;
    bool shouldLaunchSafe = false;
    bool handlingURL = false;
    bool isHandlingURL() const { return handlingURL; }
    // Set while the platform has suspended the process for events only.
    std::atomic<bool> suspendedForEventsOnly{false};
    // What background work last told the application about its network use
    // in the background (the platform keeps such a process on the network).
    std::atomic<bool> usesBackgroundNetwork{false};
    // In the background, or suspended for events only.
    bool isSuspendedForBackgroundWork() const;

    // The object's part of the diagnostics dump.
    std::string copyDiagnosticInformation() override;

    // --- Platform callbacks forwarded to the aspects -------------------------
    void applicationDidEnterBackground(tv::TVApplication& application) override {
        MailAppLifecycle::applicationDidEnterBackground(application);
    }
    void applicationWillEnterForeground(tv::TVApplication& application) override {
        MailAppLifecycle::applicationWillEnterForeground(application);
    }
    void applicationWillTerminate(tv::TVApplication& application) override {
        MailAppLifecycle::applicationWillTerminate(application);
    }
    void applicationWillSuspendForEventsOnly() override { MailAppLifecycle::applicationWillSuspendForEventsOnly(); }
    void applicationDidResumeForEventsOnly() override { MailAppLifecycle::applicationDidResumeForEventsOnly(); }
    void applicationWillSuspendUnderLock() override { MailAppLifecycle::applicationWillSuspendUnderLock(); }
    void didReceiveMemoryWarning() override { MailAppLifecycle::didReceiveMemoryWarning(); }
    void significantTimeChange() override { MailAppLifecycle::significantTimeChange(); }
    std::string nameOfDefaultImageToUpdateAtSuspension() override {
        return MailAppLifecycle::nameOfDefaultImageToUpdateAtSuspension();
    }
    void setStatusBarShowsProgress(bool shows) override { MailAppLifecycle::setStatusBarShowsProgress(shows); }
    bool applicationOpenURLOptions(tv::TVApplication& application, const std::string& url,
                                   const prim::Ref<prim::Dictionary>& options) override {
        handlingURL = true;
        bool handled = MailAppURLRouting::applicationOpenURLOptions(application, url, options);
        handlingURL = false;
        return handled;
    }
    bool canOpenURL(const std::string& url) const override { return MailAppURLRouting::canOpenURL(url); }
    void openURLOptionsCompletionHandler(const std::string& url, const prim::Ref<prim::Dictionary>& options,
                                         std::function<void(bool)> completion) override {
        MailAppURLRouting::openURLOptionsCompletionHandler(url, options, std::move(completion));
    }
    bool applicationWillContinueUserActivityWithType(tv::TVApplication& application, const std::string& type) override {
        return MailAppUserActivity::applicationWillContinueUserActivityWithType(application, type);
    }
    bool applicationContinueUserActivityRestorationHandler(
        tv::TVApplication& application, const prim::Ref<prim::Dictionary>& activity,
        std::function<void(const std::vector<std::shared_ptr<tv::TVResponder>>&)> restorationHandler) override {
        return MailAppUserActivity::applicationContinueUserActivityRestorationHandler(application, activity,
                                                                                     std::move(restorationHandler));
    }
    void applicationDidFailToContinueUserActivityWithTypeError(tv::TVApplication& application, const std::string& type,
                                                              const std::string& error) override {
        MailAppUserActivity::applicationDidFailToContinueUserActivityWithTypeError(application, type, error);
    }
    void applicationPerformActionForShortcutItemCompletionHandler(tv::TVApplication& application,
                                                                  const tv::TVApplicationShortcutItem& item,
                                                                  std::function<void(bool)> completion) override {
        MailAppUserActivity::applicationPerformActionForShortcutItemCompletionHandler(application, item,
                                                                                     std::move(completion));
    }
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override { return MailAppCompose::keyCommands(); }
    std::shared_ptr<tv::TVResponder> _responderForKeyEvents() override { return MailAppCompose::_responderForKeyEvents(); }
    // The performance-test runner's entry.
    bool runTest(const std::string& name, const PerfrunTestOptions& options) {
        return MailAppTesting::runTestOptions(name, options);
    }

private:
    void initialize_();
    void observe_(const std::string& name, const void* object, std::function<void(const void* object)> handler);
    std::shared_ptr<MailAppController> self_();
};

} // namespace tessel::quillon
