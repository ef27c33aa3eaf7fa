/*
 * Carries the application through background, foreground, wake, memory pressure and teardown, and
 * reacts to changes in protected data, user defaults and the network. Going to the background
 * suspends the engine, then a delayed clean-up saves state off the main thread; coming back
 * restores the screen first and then resumes fetching. Timers on the main run loop gather snapshot
 * requests, limit the wait for protected data and smooth the progress indicator. Most state lives
 * in the application object reached through app(), and several methods refuse or forward calls
 * that come from other threads. Notifications are generally posted after the state they speak of
 * has been updated, an order observers can depend on.
 */
#include "mail/app/shell/mail_app_lifecycle.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/list/mf_list_indicators.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_error_handler.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "mail/app/shell/mf_launch_snapshotting.h"
#include "platform/counterlog/counterlog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_url.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/mf_library.h"
#include "platform/notify/notify.h"
#include "platform/programaid/pep_service_configuration.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/shell/account_setup_controller.h"
#include "platform/composesheet/pd_autosave.h"

namespace tessel::quillon {

namespace {

const log::Logger kLog("com.corvex.mail", "Application");

// User-default keys handled here.
constexpr const char* kMailAccountsKey = MailAccountsKey;
constexpr const char* kMailAccountPasswordKey = "Password";
constexpr const char* kBlockRemoteImagesKey = "BlockRemoteImages";
constexpr const char* kLinesOfPreviewKey = "LinesOfPreviewKey";
constexpr const char* kShowToCCIndicatorsKey = "ShowToCCIndicatorsKey";
constexpr const char* kDisableThreadingKey = "DisableThreadingKey";
constexpr const char* kLastAutoselectedMessageIDKey = "LastAutoselectedMessageID";

constexpr int kApplicationTaskPriority = 18;
constexpr int32_t kFetchTypeResumeForEventsOnly = 60;  // 0x3C
constexpr int32_t kFetchTypeAlternateAdvice = 109;     // 0x6D
constexpr auto kAutosaveTerminationWait = std::chrono::seconds(10);

// Process-wide state.
std::atomic<int> gCachedLinesOfText{-1};
// The value last passed to the platform; setStatusBarShowsProgress compares against it to drop
// repeats.
bool gLastStatusBarShowsProgress = false; // main thread
double gStatusBarProgressStartTime = 0;  // main thread; 0 while off

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A one-shot call on the main run loop after `seconds`, cancelled by
// invalidating the answer.
runloop::TimerPtr performAfterDelay(double seconds, std::function<void()> block) {
    // A negative delay counts as zero, so the block still runs from the run loop and never inside
    // this call.
    auto fire = runloop::Clock::now() +
                std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    auto timer = runloop::Timer::create(fire, runloop::Duration::zero(),
                                        [block = std::move(block)](runloop::Timer&) { block(); });
    runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
    return timer;
}

void cancelTimer(runloop::TimerPtr& timer) {
    // Accepts an empty pointer and leaves the pointer empty, so cancelling twice does nothing the
    // second time.
    if (timer) timer->invalidate();
    timer.reset();
}

// Only logs and answers false; it is up to the caller to return. A method that ignored the answer
// would go on with main-thread state on the wrong thread.
bool assertMainThread(const char* function) {
    if (gnd::GndThread::isMainThread()) return true;
    kLog.fault("*** Assertion failure in %{public}s: [GndThread isMainThread]: This method must be called on the main "
               "thread",
               function);
    return false;
}

std::weak_ptr<MailAppController> weakOf(MailAppController& app) {
    // When no shared_ptr owns the application, shared_from_this throws and the answer is an empty
    // pointer. Timers and queued blocks that lock it then find nothing and do no work.
    try {
        return std::static_pointer_cast<MailAppController>(app.shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

bool isSuspended(MailAppController& app) { return app.applicationState() == tv::TVApplicationState::Background; }

bool isTablet() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }

// The handled keys, in the order they are compared.
const std::vector<std::string>& handledDefaultsKeys() {
    // The change observer looks at these keys and no others, so a new branch in
    // userDefaultsDidChange also needs its key here. Keys that change together are handled in this
    // order, which puts a reset of the accounts before the connection settings and the display
    // options.
    static const std::vector<std::string> keys = {
        kMailAccountsKey, kMailAccountPasswordKey, mail::MFMailAccountUsername, mail::MailAccountHostname,
        mail::MailAccountSSLEnabled, mail::MailAccountPortNumber, mail::MFMailAccountDescription,
        kBlockRemoteImagesKey, kLinesOfPreviewKey, kShowToCCIndicatorsKey, kDisableThreadingKey, FlagStyleKey,
        RightSwipeActionKey, LeftSwipeActionKey, ConversationViewShowsNewestAtTop,
        ConversationViewExcludesRelatedMessagesKey, CollapseReadConversationMessagesKey,
    };
    return keys;
}

using DefaultsSnapshot = std::map<std::string, std::string>;

// Turns each handled default into text that can be compared. An empty string whose type id is 7
// becomes a separator followed by 7, while a missing value becomes the empty text. A number 1 and
// a string "1" differ as well, so a change of type alone counts as a change.
DefaultsSnapshot snapshotDefaults() {
    DefaultsSnapshot snapshot;
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    for (const auto& key : handledDefaultsKeys()) {
        auto value = defaults.objectForKey(key);
        // The type name keeps a missing value apart from an empty one.
        snapshot[key] = value ? value->description() + "\x1f" + std::to_string(value->typeID()) : std::string();
    }
    return snapshot;
}

} // namespace

MailAppController& MailAppLifecycle::app() { return static_cast<MailAppController&>(*this); }

const std::string* MailDefaultsKeyObject(const std::string& key) {
    static std::mutex mu;
    static std::set<std::string> keys;
    std::lock_guard lock(mu);
    // Equal keys always give the same pointer: insert returns the element already there, and a
    // std::set does not move its elements as it grows. That lets the address stand for the key as
    // a notification's object, and the mutex lets any thread ask.
    return &*keys.insert(key).first;
}

uint64_t MailApplicationProtectedDataAvailability() {
    auto shared = tv::TVApplication::sharedApplication();
    auto* app = dynamic_cast<MailAppController*>(shared.get());
    // Answers 0 both when there is no application object and when it is of another class.
    if (!app) return 0;
    // The main thread stores this value while other threads may read it, hence the atomic access.
    // Relaxed order is enough for the number itself, but it promises nothing about other data
    // written before it.
    return std::atomic_ref<uint64_t>(app->protectedDataAvailability).load(std::memory_order_relaxed);
}

MailAppLifecycle::MailAppLifecycle() = default;

// Uses this class's own members and not app(): when a base class destructor runs, the
// MailAppController part has already been destroyed. After dealloc() the timers and the observer
// are already cleared, and nothing is left to do.
MailAppLifecycle::~MailAppLifecycle() {
    cancelTimer(reallyUpdateDefaultImageTimer_);
    cancelTimer(protectedDataExpiryTimer_);
    cancelTimer(hideStatusBarProgressTimer_);
    if (userDefaultsObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(userDefaultsObserver_);
}

// ---------------------------------------------------------------------------
// Background and foreground

void MailAppLifecycle::applicationDidEnterBackground(tv::TVApplication&) {
    auto& a = app();
    // Termination replaces the whole background sequence: no state is flushed and no clean-up is
    // scheduled from here.
    if (a.shouldTerminateInBackground) {
        a.terminateWithSuccess();
        return;
    }
    a._dismissLowDiskAlertController();
    // Off screen, nothing the user looks at keeps new mail from alerting.
    a._handAlertSuppressionContextsToHomeScreen(false);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationWillSuspend, nullptr);
    if (a.sceneController) {
        // The restorable state is written before the scene controller handles the move to the
        // background.
        a.sceneController->flushRestorableStateToDisk();
        a.sceneController->_applicationDidEnterBackground();
    }
    if (a.errorHandler) a.errorHandler->reset();
    _mf_applicationWillSuspend();
    auto weak = weakOf(a);
    // Not kept: coming back within the second does not cancel the clean-up.
    performAfterDelay(1.0, [weak] {
        if (auto strong = weak.lock()) strong->cleanUpAfterSuspend();
    });
    // The platform asks for the launch image only here: it has no
    // suspension-time snapshot hook of its own.
    if (a.window && MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() == kMailProtectedDataAvailable) {
        // An empty name means that the current screen is not one to be pictured, and no snapshot
        // is then taken.
        std::string name = nameOfDefaultImageToUpdateAtSuspension();
        if (!name.empty()) MFUpdateSnapshotForBackgroundApplication(a.window, name);
    }
}

// Runs in two passes. The first, on the main thread, forgets the autoselected message on a tablet
// and queues this same method; the second, on the invocation queue, does the saving.
void MailAppLifecycle::cleanUpAfterSuspend() {
    if (gnd::GndThread::isMainThread()) {
        if (isTablet()) gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kLastAutoselectedMessageIDKey);
        auto weak = weakOf(app());
        auto target = weak.lock();
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [weak] {
                if (auto strong = weak.lock()) strong->cleanUpAfterSuspend();
            },
            std::static_pointer_cast<void>(target), std::string(), kApplicationTaskPriority, false);
        // This depends on the queue running its work off the main thread. On the main thread the
        // first branch would be taken again and would queue itself without end.
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
        return;
    }
    // State is written first: accounts, then defaults, then the persistent storage. Only after
    // that are the delivery queue and automatic fetching set going again.
    mail::MailAccount::saveStateForAllAccounts();
    gnd::GndUserDefaults::standardUserDefaults().synchronize();
    if (auto storage = MailPersistentStorage::sharedStorage()) storage->save();
    if (auto queue = MFDeliveryQueue::sharedDeliveryQueue()) queue->resume();
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->startAutoFetch();
}

// Used both for a real move to the background and for an events-only suspension. Whatever is
// suspended here needs its counterpart in _mf_applicationWillResume, which goes through the same
// parts in the same order.
void MailAppLifecycle::_mf_applicationWillSuspend() {
    MessageBodyLoader::applicationWillSuspend();
    mail::MFInvocationQueue::sharedInvocationQueue()->applicationWillSuspend();
    mail::MFMailMessageLibrary::defaultInstance()->applicationWillSuspend();
    // The provider exists only once startBulletinDataProvider has run, so there may be none to
    // tell.
    if (auto provider = app().bulletinsDataProvider) provider->applicationWillSuspend();
}

void MailAppLifecycle::_mf_applicationWillResume() {
    MessageBodyLoader::applicationWillResume();
    mail::MFInvocationQueue::sharedInvocationQueue()->applicationWillResume();
    mail::MFMailMessageLibrary::defaultInstance()->applicationWillResume();
    if (auto provider = app().bulletinsDataProvider) provider->applicationWillResume();
}

// The lighter form of suspension: the engine parts are suspended as in the background, but no
// scene state is flushed, no errors are reset and no clean-up is scheduled. Automatic fetching is
// started again straight away.
void MailAppLifecycle::applicationWillSuspendForEventsOnly() {
    app().suspendedForEventsOnly = true;
    _mf_applicationWillSuspend();
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->startAutoFetch();
}

void MailAppLifecycle::applicationDidResumeForEventsOnly() {
    app().suspendedForEventsOnly = false;
    _mf_applicationWillResume();
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->fetchNow(kFetchTypeResumeForEventsOnly);
    // The cast gives null when the top controller is missing or of another class, and then no list
    // is told.
    if (auto list = std::dynamic_pointer_cast<MailboxContentViewController>(app().topMailBoxContentViewController()))
        list->applicationDidResume();
}

void MailAppLifecycle::applicationWillSuspendUnderLock() {
    // The message library has no under-lock hook on this platform: its data
    // is guarded by the protected-data monitor instead.
}

void MailAppLifecycle::applicationWillEnterForeground(tv::TVApplication&) {
    auto& a = app();
    // The cards' snapshots come back to full size with the application.
    if (a.sceneController) a.sceneController->_applicationDidBecomeActive();
    auto weak = weakOf(a);
    auto target = weak.lock();
    // The timers are reset on the invocation queue, so the main thread does not wait for it while
    // the screen is being restored.
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
        mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [] { mail::MailAccount::resetMailboxTimers(); }, std::static_pointer_cast<void>(target), std::string(),
            kApplicationTaskPriority, false));

    // Screen changes from here to enableAnimation appear at once. Both calls must be reached on
    // every path; an early return between them would leave animation switched off.
    tv::TVView::disableAnimation();
    // A URL being opened decides what is shown, so neither restoring step runs. Their flags are
    // left set and are looked at again on the next return to the foreground.
    if (!a.isHandlingURL()) {
        bool reopened = false;
        std::optional<std::string> identifier = a.lastAutosaveIdentifier();
        if (a.shouldRestoreAutosavedMessageOnResume && identifier &&
            compose::PDAutosave::autosave().hasAutosavedMessageWithIdentifier(*identifier) &&
            a.isComposeWindowActive()) {
            a._switchToComposeWithAutosavedMessageWithIdentifier(*identifier);
            // Cleared only after the message has really been reopened. If one of the conditions
            // fails, the request stays for a later resume.
            a.shouldRestoreAutosavedMessageOnResume = false;
            reopened = true;
        }
        // A reopened message takes precedence over the default mailbox, whose own flag then stays
        // set.
        if (!reopened && a.shouldSelectDefaultMailboxOnResume) {
            a.selectDefaultMailbox();
            a.shouldSelectDefaultMailboxOnResume = false;
        }
    }
    tv::TVView::enableAnimation();

    if (a.errorHandler) a.errorHandler->reset();
    if (mail::MFNetworkController::sharedInstance().hasAlternateAdvice()) {
        // The connections are dropped before automatic fetching is asked for below, so the order
        // of these two steps matters.
        kLog.info("#Network RNF: detected alternate advice on resume, dropping all connections");
        counterlog::addValueForScalarKey("com.corvex.quillon.rnf.triggered", 1);
        a._releaseAllAccountConnections();
    }
    a._beginAutoFetchIfViable();
    a._handAlertSuppressionContextsToHomeScreen(true);
    _mf_applicationWillResume();
    // If account setup is still open, its change handler is called again with the stored result.
    if (a.accountSetupController) a.accountSetupControllerDidChangeFinished(*a.accountSetupController, a.accountSetupFinished);
}

// ---------------------------------------------------------------------------
// Termination, memory, compose autosave

void MailAppLifecycle::applicationWillTerminate(tv::TVApplication&) {
    // The service peers hear of the end before the process goes.
    hopwire::announceTermination();
    (void)_waitForAutosavingBeforeTermination();
}

// Gives a running autosave up to ten seconds to finish. True means there was nothing to wait for
// or the wait succeeded, false that the time ran out; applicationWillTerminate ends the same way
// in both cases.
bool MailAppLifecycle::_waitForAutosavingBeforeTermination() {
    auto& a = app();
    if (isTablet()) gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kLastAutoselectedMessageIDKey);
    if (!a.autosavingLock) return true;
    // Waits until the lock's condition is 1. Only the waiting matters, so a lock that was obtained
    // is released at once; after a timeout it is not held and must not be unlocked.
    bool acquired = a.autosavingLock->lockWhenConditionBeforeDate(
        1, mail::MFConditionLock::Clock::now() + kAutosaveTerminationWait);
    if (acquired) a.autosavingLock->unlock();
    return acquired;
}

void MailAppLifecycle::didReceiveMemoryWarning() {
    auto& a = app();
    // Names the platform's implementation explicitly, so the call runs that one and does not come
    // back to this method.
    a.tv::TVApplication::didReceiveMemoryWarning();
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // The connections are closed on a background queue so that the main thread does not wait for
    // the database. The block holds its own reference to the library.
    a.globalQueueWork->async(dispatch::Queue::global(dispatch::QoS::Default),
                             [library] { library->closeDatabaseConnections(); });
    if (a.sceneController) a.sceneController->forciblyPurgeAllInactiveActorViewControllers();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationMemoryWarningNotification, nullptr);
}

void MailAppLifecycle::_composeControllerDidAutosaveNotification(const gnd::GndNotification&) {
    if (auto scene = app().sceneController) scene->flushRestorableStateToDisk();
}

// ---------------------------------------------------------------------------
// Power and time

void MailAppLifecycle::systemWillSleep() {
    for (const auto& account : mail::MailAccount::activeAccounts()) account->systemWillSleep();
}

void MailAppLifecycle::registerNetworkDefaults() {
    programaid::PEPServiceConfiguration::sharedInstance().registerNetworkDefaultsForAppID(kMFQuillonBundleIdentifier);
    // Clearing the flag also disarms blocks already scheduled by significantTimeChange, since they
    // test it before registering.
    app().deferredNetworkDefaultsRegistration = false;
}

void MailAppLifecycle::systemDidWake() {
    auto& a = app();
    // A registration put off by significantTimeChange is made up for here, before the accounts are
    // told of the wake.
    if (a.deferredNetworkDefaultsRegistration) {
        kLog.info("#Autofetch Register Network Defaults NOW, due to user unlocking device.");
        registerNetworkDefaults();
    }
    for (const auto& account : mail::MailAccount::activeAccounts()) account->systemDidWake();
    // Errors in the first seconds after a wake are not worth an alert.
    if (a.errorHandler) a.errorHandler->recordSystemWake();
}

void MailAppLifecycle::assertionDidExpire() {}

// Registration of the network defaults takes two calls. The first only sets the deferred flag; if
// no wake has cleared it by the next call, that one schedules the registration after a random
// delay. Both calls go on to redraw the status bar if the application is not in the background,
// and to post the notification.
void MailAppLifecycle::significantTimeChange() {
    auto& a = app();
    if (!gnd::GndThread::isMainThread()) {
        auto weak = weakOf(a);
        dispatch::Queue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->MailAppLifecycle::significantTimeChange();
        });
        return;
    }
    if (a.deferredNetworkDefaultsRegistration) {
        static std::mt19937 random{std::random_device{}()};
        // A whole number of minutes from 0 to 59, turned into seconds below. A random value of 125
        // gives 125 % 60 = 5, so the registration runs 300 seconds later. With 0 it still goes
        // through the queue.
        uint64_t r = static_cast<uint32_t>(random()) % 60;
        kLog.info("#Autofetch Register Network Defaults in %llu.", static_cast<unsigned long long>(r * 60));
        auto weak = weakOf(a);
        dispatch::Queue::main()->asyncAfter(std::chrono::seconds(r * 60), [weak] {
            auto strong = weak.lock();
            // The flag is tested again because a wake during the delay may already have
            // registered. If several calls have each scheduled a block, the first to run clears
            // the flag and the later ones stop here, unless it has been set again.
            if (!strong || !strong->deferredNetworkDefaultsRegistration) return;
            kLog.info("#Autofetch Register Network Defaults NOW since we're here twice without user unlocking device.");
            strong->MailAppLifecycle::registerNetworkDefaults();
        });
    } else {
        a.deferredNetworkDefaultsRegistration = true;
    }
    if (!isSuspended(a)) MailStatusBar::sharedStatusBar()->setNeedsDisplay();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(tv::TVApplicationSignificantTimeChangeNotification,
                                                                     &a);
}

// ---------------------------------------------------------------------------
// Protected data

void MailAppLifecycle::_setProtectedDataAvailabilityWithNotification(const gnd::GndNotification& notification) {
    // A notification without user info, or without the number, leaves the last known availability
    // in place.
    if (!notification.userInfo) return;
    auto number = notification.userInfo->get<prim::Number>(MailMessageLibraryProtectedDataAvailibilityKey);
    if (!number) return;
    // Matches the atomic read in MailApplicationProtectedDataAvailability, which other threads may
    // be making at the same moment.
    std::atomic_ref<uint64_t>(app().protectedDataAvailability).store(number->uint64Value(), std::memory_order_relaxed);
}

void MailAppLifecycle::_messageLibraryWillBecomeUnavailable(const gnd::GndNotification& notification) {
    if (!assertMainThread(__func__)) return;
    auto& a = app();
    // Stored before the notification is posted, so an observer that asks for the availability
    // already gets the new value.
    _setProtectedDataAvailabilityWithNotification(notification);
    kLog.info("Protected data will become unavailable (%lu)", a.protectedDataAvailability);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationProtectedDataWillBecomeUnavailable,
                                                                     &a);
    if (a.postponedMessageURL) {
        kLog.info("Forgetting postponed URL %@ because protected data became unavailable",
                  a.postponedMessageURL->description());
        // The URL and the simulated launch picture go together. Without hiding the picture, the
        // overlay would stay on screen and touches would remain ignored.
        a.postponedMessageURL.reset();
        _hideSimulatedDefaultPNG();
    }
}

void MailAppLifecycle::_messageLibraryDidBecomeAvailable(const gnd::GndNotification& notification) {
    if (!assertMainThread(__func__)) return;
    auto& a = app();
    _setProtectedDataAvailabilityWithNotification(notification);
    kLog.info("Protected data did become available (%lu)", a.protectedDataAvailability);
    // Observers hear of the availability before the waiting block runs, so the block finds
    // whatever they have updated.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationProtectedDataDidBecomeAvailable, &a);
    if (a.blockToPerformWhenProtectedDataIsAvailable) {
        cancelTimer(protectedDataExpiryTimer_);
        // Cleared before it runs, so a block that asks again is kept.
        auto block = std::move(a.blockToPerformWhenProtectedDataIsAvailable);
        // A moved-from std::function is left in an unspecified state, so the member is emptied
        // explicitly. Otherwise a later test could take it for a waiting block.
        a.blockToPerformWhenProtectedDataIsAvailable = nullptr;
        block();
    }
}

void MailAppLifecycle::_messageLibraryDidFinishReconciliation(const gnd::GndNotification& notification) {
    if (!assertMainThread(__func__)) return;
    auto& a = app();
    _setProtectedDataAvailabilityWithNotification(notification);
    kLog.info("Protected data was reconciled (%lu)", a.protectedDataAvailability);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationProtectedDataWasReconciled, &a);
    if (a.postponedMessageURL) {
        auto url = std::move(a.postponedMessageURL);
        // Emptied before the URL is opened: if opening it has to postpone again, the newly stored
        // URL is not wiped out afterwards.
        a.postponedMessageURL.reset();
        kLog.info("Re-opening postponed URL %@", url->description());
        _hideSimulatedDefaultPNG();
        a.applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, false, true);
    }
    updateDefaultImageWithReason("protected data reconciled");
}

void MailAppLifecycle::_messageLibraryDidFinishReconciliationOfMailbox(const gnd::GndNotification& notification) {
    if (!assertMainThread(__func__)) return;
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationProtectedDataForMailboxWasReconciled,
                                                                     &app(), notification.userInfo);
}

// Runs the block at once unless protected data is unavailable, in which case it waits for at most
// two seconds. Only one block can wait, and a new one replaces it: A at 0 s and B at 1 s means A
// never runs and B expires at 3 s. An expired block is dropped, not run.
void MailAppLifecycle::performWhenProtectedDataIsAvailable(std::function<void()> block) {
    if (!assertMainThread(__func__)) return;
    auto& a = app();
    if (a.protectedDataAvailability == kMailProtectedDataUnavailable) {
        kLog.info("Will perform when protected data is available.");
        a.blockToPerformWhenProtectedDataIsAvailable = nullptr;
        if (block) {
            a.blockToPerformWhenProtectedDataIsAvailable = std::move(block);
            // Without this, the timer of the replaced block would fire early and drop the new one.
            cancelTimer(protectedDataExpiryTimer_);
            auto weak = weakOf(a);
            protectedDataExpiryTimer_ = performAfterDelay(2.0, [weak] {
                if (auto strong = weak.lock()) strong->cancelPreviousPerformRequestsWhenProtectedDataIsAvailable();
            });
        }
        return;
    }
    if (block) block();
}

void MailAppLifecycle::cancelPreviousPerformRequestsWhenProtectedDataIsAvailable() {
    if (!assertMainThread(__func__)) return;
    // The timer that leads here has already fired, so only the reference is let go.
    protectedDataExpiryTimer_.reset();
    // A null block erases the waiting one while the data is still unavailable. If the data has
    // become available, the call has no effect.
    performWhenProtectedDataIsAvailable(nullptr);
}

// ---------------------------------------------------------------------------
// Launch snapshot

void MailAppLifecycle::updateDefaultImageWithReason(const std::string& reason) {
    if (!assertMainThread(__func__)) return;
    auto& a = app();
    a.lastDefaultImageUpdateReason = reason;
    // Each request starts the one-second wait afresh. Requests at 0.0 s and 0.6 s lead to a single
    // update at 1.6 s, logged with the second reason.
    cancelTimer(reallyUpdateDefaultImageTimer_);
    auto weak = weakOf(a);
    reallyUpdateDefaultImageTimer_ = performAfterDelay(1.0, [weak] {
        if (auto strong = weak.lock()) strong->_reallyUpdateDefaultImage();
    });
}

void MailAppLifecycle::_reallyUpdateDefaultImage() {
    auto& a = app();
    reallyUpdateDefaultImageTimer_.reset();
    // The picture is renewed only in the background. A request that comes due in the foreground is
    // dropped, since applicationDidEnterBackground considers a snapshot of its own later.
    if (!isSuspended(a) || !a.window) return;
    if (MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() != kMailProtectedDataAvailable) return;
    std::string name = a.MailAppLifecycle::nameOfDefaultImageToUpdateAtSuspension();
    if (!name.empty()) MFUpdateSnapshotForBackgroundApplication(a.window, name);
    const std::string& reason = a.lastDefaultImageUpdateReason;
    kLog.info("Updated default image%{public}s%{public}@", reason.empty() ? "" : ": ", reason);
}

// An empty answer means "take no snapshot". Outside a tablet the status bar orientation must be 1;
// after that the root must allow a snapshot and a visible controller must exist to supply the
// name.
std::string MailAppLifecycle::nameOfDefaultImageToUpdateAtSuspension() {
    auto& a = app();
    if (!isTablet() && a.statusBarOrientation() != 1) return {};
    if (!shouldSnapshot(a.rootViewController())) return {};
    auto visible = _visibleViewController();
    if (!visible) return {};
    return customDefaultPNGName(visible);
}

std::shared_ptr<tv::TVViewController> MailAppLifecycle::_visibleViewController() {
    auto& a = app();
    // Account setup comes before the scenes: while its controller exists, it is the one that
    // counts as visible.
    if (a.accountSetupController) return a.accountSetupController;
    if (a.sceneController) return a.sceneController->activeViewController();
    return nullptr;
}

void MailAppLifecycle::_showSimulatedDefaultPNG() {
    auto& a = app();
    auto root = a.rootViewController();
    if (!root) return;
    auto view = root->view();
    std::string imageName;
    tv::TVRect frame;
    if (isTablet()) {
        int64_t orientation = a.statusBarOrientation();
        // On a tablet, orientations 3 and 4 choose the landscape picture and every other value the
        // portrait one, so an unexpected value still gets a picture.
        imageName = (orientation == 3 || orientation == 4) ? "Default-Landscape" : "Default-Portrait";
        frame = view->bounds();
    } else {
        imageName = "Default";
        // Views carry no transform here: the screen's bounds as they are.
        frame = tv::TVScreen::mainScreen().bounds();
    }
    auto overlay = std::make_shared<tv::TVImageView>(tv::TVImage::imageNamed(imageName));
    overlay->setFrame(frame);
    view->addSubview(overlay);
    // Shown again before being hidden: replace the picture, but ignore
    // touches only once, or the single hide would leave them ignored.
    bool alreadyShown = a.simulatedDefaultPNGOverlayView != nullptr;
    // The new picture is already in place above, so removing the old one leaves no gap between the
    // two.
    if (alreadyShown) a.simulatedDefaultPNGOverlayView->removeFromSuperview();
    a.simulatedDefaultPNGOverlayView = overlay;
    if (!alreadyShown) a.beginIgnoringInteractionEvents();
}

void MailAppLifecycle::_hideSimulatedDefaultPNG() {
    auto& a = app();
    if (!a.simulatedDefaultPNGOverlayView) return; // shown and hidden in pairs: nothing to undo
    a.simulatedDefaultPNGOverlayView->removeFromSuperview();
    a.simulatedDefaultPNGOverlayView.reset();
    // Balances the one beginIgnoringInteractionEvents made when the overlay first appeared. The
    // early return above keeps a second hide from ending it twice.
    a.endIgnoringInteractionEvents();
}

// ---------------------------------------------------------------------------
// User defaults

void MailAppLifecycle::userDefaultsDidChange(const std::string& key) {
    auto& a = app();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Stored defaults are synchronized before the branches below read them again.
    gnd::GndUserDefaults::standardUserDefaults().synchronize();

    const char* notification = nullptr;
    bool updateSnapshot = false;
    // Each branch finishes its own work first, such as resetting accounts or re-reading the
    // preview lines, and merely notes which notification is due. Posting comes after the chain, so
    // observers meet the updated state. A snapshot update is noted in the same way and requested
    // last.
    if (key == kMailAccountsKey) {
        a._resetAccounts();
        updateSnapshot = true;
    } else if (key == kMailAccountPasswordKey) {
        a._releaseAllAccountConnections();
        // Push listening is restarted after the old connections have been released, so the order
        // of these two calls must stay.
        MailAppAccountState::restartPushListeningForAccounts(mail::MailAccount::mailAccounts(), &a);
    } else if (key == mail::MFMailAccountUsername || key == mail::MailAccountHostname ||
               key == mail::MailAccountSSLEnabled || key == mail::MailAccountPortNumber) {
        a._releaseAllAccountConnections();
    } else if (key == mail::MFMailAccountDescription) {
        notification = MailApplicationDidChangeAccountDisplayName;
        updateSnapshot = true;
    } else if (key == kBlockRemoteImagesKey) {
        notification = MailApplicationDidChangeRemoteImageLoading;
    } else if (key == kLinesOfPreviewKey) {
        _resetLinesOfText();
        notification = MailApplicationDidChangePreviewLinesNotification;
        updateSnapshot = true;
    } else if (key == kShowToCCIndicatorsKey) {
        MFShowToCCIndicators(true);
        notification = MailApplicationDidChangeShowToCCNotification;
        updateSnapshot = true;
    } else if (key == kDisableThreadingKey) {
        a._updateStateForThreadingChange();
        notification = MailApplicationsDisableThreadingKeyChanged;
        updateSnapshot = true;
    } else if (key == FlagStyleKey) {
        MFFlagStyleIsShape(true);
        notification = MailApplicationDidChangeFlagStyleNotification;
        updateSnapshot = true;
    } else if (key == RightSwipeActionKey) {
        MFRightSwipeAction(true);
        notification = MailApplicationDidChangeSwipeActions;
    } else if (key == LeftSwipeActionKey) {
        MFLeftSwipeAction(true);
        notification = MailApplicationDidChangeSwipeActions;
    } else if (key == ConversationViewShowsNewestAtTop) {
        MFConversationViewShowsNewestAtTop(true);
        notification = MailApplicationDidChangeConversationOrder;
    } else if (key == ConversationViewExcludesRelatedMessagesKey) {
        MFConversationViewIncludesRelatedMessages(true);
        notification = MailApplicationDidChangeConversationViewIncludesRelatedMessages;
    } else if (key == CollapseReadConversationMessagesKey) {
        MFCollapseReadConversationMessages(true);
        notification = MailApplicationDidChangeConversationViewCollapseReadMessagesNotification;
    }
    if (notification) center.postNotificationName(notification, &a);
    // Sent for every key, also one that no branch handles, and after the specific notification.
    // The object is the shared address for this key, so equal keys can be recognized by pointer.
    center.postNotificationName(MailDefaultsChangedNotification, MailDefaultsKeyObject(key));
    if (updateSnapshot) updateDefaultImageWithReason(gnd::GndStringWithFormat("defaults changed: %@", {key}));
}

void MailAppLifecycle::startObservingUserDefaults() {
    if (userDefaultsObserver_) return;
    // The starting values are taken before the observer is registered, so the first notification
    // has something to be compared with.
    observedDefaults_ = std::make_shared<DefaultsSnapshot>(snapshotDefaults());
    auto weak = weakOf(app());
    userDefaultsObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        gnd::kGndUserDefaultsDidChangeNotification, &gnd::GndUserDefaults::standardUserDefaults(),
        dispatch::Queue::main(), [weak](const gnd::GndNotification&) {
            // The notification does not say which default changed, so a new snapshot is compared
            // with the last one. If only the preview lines went from 2 to 5, userDefaultsDidChange
            // runs for that key alone.
            auto strong = weak.lock();
            if (!strong) return;
            auto& self = static_cast<MailAppLifecycle&>(*strong);
            auto previous = std::static_pointer_cast<DefaultsSnapshot>(self.observedDefaults_);
            auto current = std::make_shared<DefaultsSnapshot>(snapshotDefaults());
            // Stored before the handlers run. Should one of them change a default, the next
            // notification is compared with this snapshot, and the changes being handled now are
            // not reported again. The loop keeps working on its two local snapshots.
            self.observedDefaults_ = current;
            for (const auto& key : handledDefaultsKeys())
                if (!previous || (*previous)[key] != (*current)[key]) self.userDefaultsDidChange(key);
        });
}

int MailAppLifecycle::linesOfText() { return linesOfText(false); }

int MailAppLifecycle::linesOfText(bool reread) {
    int cached = gCachedLinesOfText.load();
    // A negative cache value means that nothing has been read yet; after the first read the
    // defaults are consulted only when reread is true.
    if (cached >= 0 && !reread) return cached;
    // Stays 2 when the default is missing or is neither a number nor a string.
    int lines = 2;
    auto value = gnd::GndUserDefaults::standardUserDefaults().objectForKey(kLinesOfPreviewKey);
    if (auto number = prim::cast<prim::Number>(value)) {
        int64_t n = number->int64Value();
        // Keeps the count between 0 and 5: 9 becomes 5, -1 becomes 0, and 3 stays 3. The limits
        // are applied before the narrowing to int, so a huge number cannot wrap around.
        lines = static_cast<int>(n < 0 ? 0 : (n > 5 ? 5 : n));
    } else if (auto text = prim::cast<prim::String>(value)) {
        // A string default reads as its leading integer, as intValue does.
        try {
            long long n = std::stoll(text->value());
            lines = static_cast<int>(n < 0 ? 0 : (n > 5 ? 5 : n));
        } catch (...) {
            // Reached when the text does not begin with a number, as "abc", or when the number
            // does not fit a long long. Text such as "3 lines" does not throw and gives 3.
            lines = 0;
        }
    }
    gCachedLinesOfText.store(lines);
    return lines;
}

void MailAppLifecycle::_resetLinesOfText() { (void)linesOfText(true); }

// ---------------------------------------------------------------------------
// Network

void MailAppLifecycle::_networkConfigurationChanged(const gnd::GndNotification& notification) {
    auto& network = mail::MFNetworkController::sharedInstance();
    // With no data available, nothing is fetched or sent; the notification that reports the
    // network's return brings the method past this point.
    if (!network.isDataAvailable()) {
        kLog.info("#Network %{public}@: network down", notification.name);
        return;
    }
    if (network.isFatPipe()) {
        kLog.info("#Network %{public}@: network up, transitioned to WiFi, closing WWAN connections", notification.name);
        app()._releaseAllForcedConnections();
    } else {
        kLog.info("#Network %{public}@: network up, transitioned to WWAN", notification.name);
    }
    // Both kinds of network get here, so waiting mail is sent and the fetch controller informed on
    // either one.
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->networkConfigurationChanged();
    if (auto queue = MFDeliveryQueue::sharedDeliveryQueue()) queue->processQueue();
}

void MailAppLifecycle::_networkHasAlternateAdvice(const gnd::GndNotification&) {
    auto& a = app();
    // Nothing is lost by ignoring it: applicationWillEnterForeground asks for the advice itself
    // and drops the connections then.
    if (a.applicationState() == tv::TVApplicationState::Background) {
        kLog.info("#Network RNF: ignoring notification (reason: application not running in the foreground)");
        return;
    }
    counterlog::addValueForScalarKey("com.corvex.quillon.rnf.triggered", 1);
    auto controller = AutoFetchController::sharedController();
    // Read before the connections are released, so that it tells whether a fetch was under way
    // beforehand; only then is a new one triggered. A missing controller counts as idle, which is
    // why the later call needs no null check.
    bool idle = !controller || controller->isIdle();
    kLog.info("#Network RNF: received notification, dropping all connections");
    a._releaseAllAccountConnections();
    if (!idle) {
        kLog.info("#Network RNF: triggering autofetch");
        controller->fetchNow(kFetchTypeAlternateAdvice);
    }
}

void MailAppLifecycle::networkActivityChanged(const std::shared_ptr<mail::MFActivityMonitor>& monitor, bool started) {
    auto& a = app();
    size_t before = 0, after = 0;
    {
        std::lock_guard lock(a.activityLock);
        before = a.networkMonitors.size();
        if (monitor) {
            if (started)
                a.networkMonitors.insert(monitor);
            else
                a.networkMonitors.erase(monitor);
        }
        after = a.networkMonitors.size();
    }
    // Acts only when the set turns from empty to non-empty or back. Sizes going 0 to 1 switch the
    // indicator on, 1 to 2 change nothing, and 1 to 0 switch it off. The call is made after
    // activityLock has been released, and it moves to the main thread by itself.
    if ((before == 0) != (after == 0)) setStatusBarShowsMailProgress(after != 0);
}

void MailAppLifecycle::networkActivityStarted(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    networkActivityChanged(monitor, true);
}

void MailAppLifecycle::networkActivityEnded(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    networkActivityChanged(monitor, false);
}

void MailAppLifecycle::setStatusBarShowsMailProgress(bool shows) {
    auto& a = app();
    if (!gnd::GndThread::isMainThread()) {
        auto weak = weakOf(a);
        dispatch::Queue::main()->async([weak, shows] {
            if (auto strong = weak.lock()) strong->MailAppLifecycle::setStatusBarShowsMailProgress(shows);
        });
        return;
    }
    auto weak = weakOf(a);
    if (shows) {
        // The first start time is kept while the indicator is on. Activity that begins during the
        // delay before hiding continues the same period, and the pending hide is cancelled.
        if (gStatusBarProgressStartTime == 0) gStatusBarProgressStartTime = secondsNow();
        cancelTimer(hideStatusBarProgressTimer_);
        a.MailAppLifecycle::setStatusBarShowsProgress(true);
        return;
    }
    double elapsed = secondsNow() - gStatusBarProgressStartTime;
    // Keeps the indicator visible for about a second at least, and bridges short pauses after
    // that. Ended after 0.3 s, it is hidden 0.7 s later; ended after 5 s, it is hidden 0.2 s
    // later.
    double delay = elapsed < 1.0 ? 1.0 - elapsed : 0.2;
    cancelTimer(hideStatusBarProgressTimer_);
    hideStatusBarProgressTimer_ = performAfterDelay(delay, [weak] {
        if (auto strong = weak.lock()) strong->_hideStatusBarProgress();
    });
}

void MailAppLifecycle::setStatusBarShowsProgress(bool shows) {
    // Repeats stop here, so the platform is called only when the value changes. Code that went
    // straight to the platform's method would leave the remembered value out of step.
    if (shows == gLastStatusBarShowsProgress) return;
    gLastStatusBarShowsProgress = shows;
    app().tv::TVApplication::setStatusBarShowsProgress(shows);
}

void MailAppLifecycle::_hideStatusBarProgress() {
    hideStatusBarProgressTimer_.reset();
    MailAppLifecycle::setStatusBarShowsProgress(false);
    // Zero marks the period as over, so that the next activity records a new start time. It is set
    // before the notification, and an observer that starts new activity is not undone by it.
    gStatusBarProgressStartTime = 0;
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationStatusBarProgressDidHide, nullptr);
}

// ---------------------------------------------------------------------------
// Teardown

void MailAppLifecycle::dealloc() {
    // Each registration is given up and its token set back to 0, so a second call does not cancel
    // it again. A token of 0 means that it was never registered or is already gone.
    auto& a = app();
    for (int32_t* token : {&a.accountChangeNotificationToken, &a.corvexAccountChangeNotificationToken,
                           &a.syncAgentsReListenNotificationToken}) {
        if (!*token) continue;
        notify::cancel(*token);
        *token = 0;
    }
    if (a.powerObserverToken) {
        mail::MFUnregisterPowerObserver(a.powerObserverToken);
        a.powerObserverToken = 0;
    }
    if (a.networkActivityObserverToken) {
        mail::MFRemoveNetworkActivityObserver(a.networkActivityObserverToken);
        a.networkActivityObserverToken = 0;
    }
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Removes the observers registered under the application's address. The user defaults observer
    // was registered with a block and has its own token, so it is removed separately below.
    center.removeObserver(static_cast<const void*>(&a));
    if (userDefaultsObserver_) {
        center.removeObserver(userDefaultsObserver_);
        userDefaultsObserver_ = 0;
    }
    cancelTimer(reallyUpdateDefaultImageTimer_);
    cancelTimer(protectedDataExpiryTimer_);
    cancelTimer(hideStatusBarProgressTimer_);
    // The indicator went with the application object it was given to: a
    // later one starts from off.
    gLastStatusBarShowsProgress = false;
    gStatusBarProgressStartTime = 0;
    auto controller = AutoFetchController::sharedController();
    // Only our own registration is cleared; a data source set by someone
    // else stays.
    if (auto source = controller ? controller->dataSource() : nullptr;
        source && static_cast<AutoFetchControllerDataSource*>(&a) == source.get())
        controller->setDataSource(nullptr);
}

} // namespace tessel::quillon
