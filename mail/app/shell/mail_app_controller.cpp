/*
 * Builds and launches the mail application object and carries it through to its first selected
 * mailbox. create() publishes the object as the shared application and then wires observers,
 * signal sources and services; the launch callback runs the once-per-process back-end setup and,
 * unless the launch is in the background, builds the window and picks a mailbox. Slower work
 * follows later, on a background queue, through a timer or as queued invocations. Most callbacks
 * hold only a weak reference to the controller and do nothing once it has gone. The one-shot flag
 * and the popover manager are process-wide state guarded by main-thread checks, not by locks.
 */
#include "mail/app/shell/mail_app_controller.h"

#include "mail/app/background/darkwake/mf_dark_wake_runs.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/fetch/mf_account_status_manager.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/storage/mf_library_compression.h"
#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "mail/app/background/upkeep/mf_app_badge_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/background/upkeep/mf_differential_privacy_reporter.h"
#include "mail/app/background/upkeep/mf_unread_count_healer.h"
#include "mail/app/background/upkeep/mf_user_sync_stakeholder.h"
#include "mail/app/list/mf_progress_toolbar.h"
#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/delivery/mf_mail_compose_controller_view_delegate_handler.h"
#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_account_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"
#include "mail/app/services/watch/mf_bangle_server.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_error_handler.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_application_shortcut_provider.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "mail/app/shell/mf_screen_answers.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/hopwire/hopwire.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"

#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/list/mf_mailbox_suggestions_predictor.h"

#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/composesheet/pd_autosave.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/accounts/corvex_account_manager.h"
#include "platform/timezone/locale_setting.h"
#include "platform/programaid/pep_service_configuration.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/notify/notify.h"
#include "platform/runloop/runloop.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace tessel::quillon {

namespace {

// A function-local static, so the logger is built at first use and initialised once even if two
// threads arrive together.
const log::Logger& mailLog() {
    static const log::Logger logger("com.corvex.mail", "MailAppController");
    return logger;
}

// Unlike an assert this check stays in every build: a call from another thread logs a fault naming
// the caller and ends the process. The unlocked globals below rely on it.
void requireMainThread(const char* where) {
    if (gnd::GndThread::isMainThread()) return;
    mailLog().fault("%{public}s: [GndThread isMainThread] This method must be called on the main thread", where);
    std::abort();
}

// The one-shot state of the process.
bool gBackEndInitialized = false;
// Belongs to the process, not to one controller: a second controller calling registerServices()
// would find the work already done.
std::once_flag gRegisterServicesOnce;
// Filled by popoverManager() once a window exists, and kept from then on.
std::shared_ptr<compose::MFMailPopoverManager> gPopoverManager;

// Objects posted with a notification are named by their address; the
// accounts and messages of the engine can be found again from it.
mail::MailAccountRef accountFromObject(const void* object) {
    // The address is only compared, never dereferenced, so one that matches no current account
    // gives null. Callers must treat null as "nothing to do".
    if (!object) return nullptr;
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account.get() == object) return account;
    return nullptr;
}

} // namespace

// Stays empty of work because self_() needs a shared_ptr that already owns the object, which is
// not yet so during construction. The real setup is in initialize_().
MailAppController::MailAppController() = default;

// Undoes what was registered with a plain this pointer, which would otherwise be called after the
// object has gone.
MailAppController::~MailAppController() {
    // Waits first for the work that _performBackEndOneShotInitialization() put on the global
    // queue, so none of it is still running while the members are taken down.
    globalQueueWork->wait();
    // ---- The process's attachment manager goes with the application ----
    if (defaultAttachmentManager && mail::MFAttachmentManager::defaultManager() == defaultAttachmentManager)
        mail::MFAttachmentManager::setDefaultManager(nullptr);
    // ---- end ----
    mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
    // Drops in one call every observer added with this as its key, whether through observe_() or
    // directly, so new observers need no removal of their own as long as they use the same key.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    // The sources are made in initialize_(), so each may still be null if that never ran.
    if (diagnostic_signal_source) diagnostic_signal_source->cancel();
    if (multipurpose_signal_source) multipurpose_signal_source->cancel();
    if (termination_signal_source) termination_signal_source->cancel();
    // Comes last, once the observers and signal handlers can no longer reach the object.
    dealloc();
}

// The way to obtain a usable controller. The order is fixed: model registration, construction,
// publication as the shared application, then initialize_(), which needs the owning shared_ptr
// made here.
std::shared_ptr<MailAppController> MailAppController::create() {
    // First: the initialiser already makes objects of the message model.
    registerMailModelServices();
    auto app = std::make_shared<MailAppController>();
    // Published before initialize_() so that code reached from there can already find the
    // controller through sharedController().
    tv::TVApplication::setSharedApplication(app);
    app->initialize_();
    return app;
}

// Gives null when there is no shared application or when it is of another class, so callers have
// to test the result.
std::shared_ptr<MailAppController> MailAppController::sharedController() {
    return std::dynamic_pointer_cast<MailAppController>(tv::TVApplication::sharedApplication());
}

// Valid only while a shared_ptr owns the object, hence not in the constructor and not in the
// destructor.
std::shared_ptr<MailAppController> MailAppController::self_() {
    return std::static_pointer_cast<MailAppController>(shared_from_this());
}

// Shorthand for handlers that need just the posted object. A null object means no filtering by
// sender. Handlers that need the whole notification, such as its userInfo, register with the
// centre directly.
void MailAppController::observe_(const std::string& name, const void* object,
                                 std::function<void(const void* object)> handler) {
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, name, object, [handler = std::move(handler)](const gnd::GndNotification& n) { handler(n.object); });
}

// ---- Initialiser ------------------------------------------------------------

void MailAppController::initialize_() {
    // Runs once, from create(). The handlers below capture weakSelf, so the notification centre
    // and the other long-lived holders do not keep the controller alive.
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MailAppController> weakSelf = self_();
    mail::MFAccount::setShouldHealAccounts(true);
    // Shared later by the mailbox picker, the shortcut provider, the purgeable storage monitor and
    // accountsToSelect(), so it has to exist before launch goes on.
    accountsProvider = MFMailAccountsProvider::init();
    autosavingLock = mail::MFConditionLock::initWithNameConditionAndDelegate("autosaving in progress lock", 1, nullptr);
    // Must come before registerServices() below, which aborts the process if the engine's user
    // agent is not this object.
    mail::MFSetUserAgent(std::static_pointer_cast<mail::MFUserAgentProtocol>(self_()));
    // Set here because the back-end setup later uses this object as the sender filter for
    // free-space notifications.
    freeSpaceMonitor = MFDiskFreeSpaceMonitor::defaultMonitor();

    // Process-centre observers. The screenshot observer of internal devices
    // stays off; the watch's re-authentication alert is shown on them.
    if (devicetraits::isInternalBuild())
        observe_(kMFBangleServerRequestWatchAccountReauthenticationNotification, nullptr, [weakSelf](const void*) {
            if (auto self = weakSelf.lock()) self->_handleWatchAccountRequiresReauthentication();
        });
    observe_(MailAccountURLDidChangeNotification, nullptr, [weakSelf](const void* object) {
        // The account is looked up again from its address; a notification for an account no longer
        // in the list is dropped.
        auto self = weakSelf.lock();
        if (auto account = accountFromObject(object); self && account) self->_accountURLDidChange(account);
    });
    // Registered directly instead of through observe_(), since the handler takes the whole
    // notification and not just its object.
    center.addObserver(this, kMFMailNewBulletinSoundName, nullptr, [weakSelf](const gnd::GndNotification& n) {
        if (auto self = weakSelf.lock()) self->_newBulletinSoundSent(n);
    });

    mail::MFPowerController::sharedInstance().startListeningForBatterySaverNotifications();

    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Used as the sender filter below, so that only notifications posted by the default library
    // reach the handlers.
    const void* libraryObject = library.get();
    // Turns a MailAppLifecycle member function into an observer block. The weak reference is
    // locked on each call and the object is cast to that base, so the four library handlers share
    // one wrapper.
    auto forward = [weakSelf](void (MailAppLifecycle::*method)(const gnd::GndNotification&)) {
        return [weakSelf, method](const gnd::GndNotification& n) {
            if (auto self = weakSelf.lock()) (static_cast<MailAppLifecycle&>(*self).*method)(n);
        };
    };
    center.addObserver(this, mail::MailMessageLibraryWillBecomeUnavailable, libraryObject,
                       forward(&MailAppLifecycle::_messageLibraryWillBecomeUnavailable));
    center.addObserver(this, mail::MailMessageLibraryDidBecomeAvailable, libraryObject,
                       forward(&MailAppLifecycle::_messageLibraryDidBecomeAvailable));
    center.addObserver(this, mail::MailMessageLibraryDidFinishReconciliation, libraryObject,
                       forward(&MailAppLifecycle::_messageLibraryDidFinishReconciliation));
    center.addObserver(this, mail::MailMessageLibraryDidFinishReconciliationOfMailbox, libraryObject,
                       forward(&MailAppLifecycle::_messageLibraryDidFinishReconciliationOfMailbox));
    MailProtectedDataMonitor::sharedMonitor().startObserving(libraryObject);
    // Read after the monitor has started observing, so that the starting value and later changes
    // join without a gap.
    protectedDataAvailability = MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability();
    mailLog().notice("Listening to library availability notifications (initial state: %lu)",
                     static_cast<unsigned long>(protectedDataAvailability));

    // SIGUSR1 dumps the diagnostics; SIGUSR2 is consumed and does nothing.
    diagnostic_signal_source = dispatch::Source::createSignal(SIGUSR1, dispatch::Queue::main());
    // A dispatch source runs its handler as an ordinary block on the main queue, not in signal
    // context, which is why it may build strings and write to the log.
    diagnostic_signal_source->setEventHandler([] {
        mailLog().notice("Dumping diagnostic information...\n");
        std::string text = mail::MFDiagnostics::sharedController().copyDiagnosticInformation();
        mailLog().error("%@", text);
    });
    diagnostic_signal_source->resume();
    multipurpose_signal_source = dispatch::Source::createSignal(SIGUSR2, dispatch::Queue::main());
    multipurpose_signal_source->setEventHandler([] {});
    multipurpose_signal_source->resume();
    // Off the main queue, so a busy main thread does not hold the end up:
    // the peers hear of it, then the signal's own action ends the process.
    termination_signal_source = dispatch::Source::createSignal(SIGTERM, dispatch::Queue::global());
    // Holds the source weakly, because the source owns this handler and a strong capture would
    // form a cycle. The steps are ordered: peers are told first, the source is cancelled, and then
    // the signal is sent again to this process.
    termination_signal_source->setEventHandler([weak = std::weak_ptr<dispatch::Source>(termination_signal_source)] {
        hopwire::announceTermination();
        if (auto source = weak.lock()) source->cancel();
        ::kill(::getpid(), SIGTERM);
    });
    termination_signal_source->resume();

    // Possible only now that the user agent has been set above.
    registerServices();
    // The engine's network use drives the status bar's activity indicator.
    networkActivityObserverToken = mail::MFAddNetworkActivityObserver(
        {[weakSelf](const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
             // Both activity callbacks go through the weak reference, so an observer call arriving
             // after the controller has gone is ignored.
             if (auto self = weakSelf.lock()) self->networkActivityStarted(monitor);
         },
         [weakSelf](const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
             if (auto self = weakSelf.lock()) self->networkActivityEnded(monitor);
         }});
    compose::MFMessageURLProtocol::registerClass();
    // Sleep, wake and an expired power assertion reach the lifecycle on the
    // main queue.
    powerObserverToken = mail::MFRegisterPowerObserver(
        dispatch::Queue::main(), {[weakSelf] {
                                      if (auto self = weakSelf.lock()) self->systemWillSleep();
                                  },
                                  [weakSelf] {
                                      if (auto self = weakSelf.lock()) self->systemDidWake();
                                  },
                                  [weakSelf] {
                                      if (auto self = weakSelf.lock()) self->assertionDidExpire();
                                  }});
    // The shared fetcher may be absent, in which case no data source is set and automatic fetching
    // is simply not wired up.
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->setDataSource(self_());
    // The address scanner takes back what it recorded of messages that leave
    // the library. (Localized message headers come with the model's later
    // work.)
    MessageAddressScanner::sharedInstance()->setLibrary(library);

    observe_("MFUIFocusedMessageDidChange", nullptr, [weakSelf](const void* object) {
        auto self = weakSelf.lock();
        if (!self) return;
        mail::MFMailMessageRef message;
        // The posted object is a bare address, which must belong to a message still alive at this
        // moment. weak_from_this() turns it into an owning reference, or an empty one if no
        // shared_ptr owns the message.
        if (object) message = const_cast<mail::MFMailMessage*>(static_cast<const mail::MFMailMessage*>(object))
                                  ->weak_from_this()
                                  .lock();
        // Called with an empty message as well, so the focused-message handler also hears when
        // nothing has focus any more.
        self->focusedMessageDidChange(message);
    });

    errorHandler = std::make_shared<MailErrorHandler>();
    errorHandler->startObserving();
    startObservingUserDefaults();
    // The object posted is the account the password was entered for; if it can't be matched to a
    // current account, nothing happens.
    observe_("MailErrorHandlerUserEnteredPasswordNotification", nullptr, [weakSelf](const void* object) {
        auto self = weakSelf.lock();
        if (auto account = accountFromObject(object); self && account) self->_userEnteredPassword(account);
    });
    center.addObserver(this, compose::MFMailComposeControllerDidSmartAutosaveNotification, nullptr,
                       [weakSelf](const gnd::GndNotification& n) {
                           if (auto self = weakSelf.lock()) self->_composeControllerDidAutosaveNotification(n);
                       });
    // User-defaults synchronisation has no platform switch yet.
    programaid::PEPServiceConfiguration::sharedInstance().registerNetworkDefaultsForAppID(kMFQuillonBundleIdentifier);

    // Registers a plain pointer, which the destructor takes back.
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(this);
    notify::post(kQuillonLaunchNotification);

    // ---- The attachment manager of the default library ----
    // Every message loading of the process goes through it.
    defaultAttachmentManager = mail::MFAttachmentLibraryManager::initWithPrimaryLibrary(library);
    // The field keeps the same object so that the destructor can tell whether the default manager
    // is still this one before clearing it.
    mail::MFAttachmentManager::setDefaultManager(defaultAttachmentManager);
    // ---- end ----
    keyCommandRegistry = std::make_shared<MFKeyCommandRegistry>();
    // The registry is handed the controller itself, so this works only after create() has put it
    // under shared ownership.
    keyCommandRegistry->registerReactorForKeyCommands(self_());
    tv::TVDevice::currentDevice().setBatteryMonitoringEnabled(true);
    mailComposeControllerViewDelegateHandler = MFMailComposeControllerViewDelegateHandler::init();
}

// The class name in the call is needed: without it this function would call itself instead of the
// MailAppDiagnostics implementation.
std::string MailAppController::copyDiagnosticInformation() {
    return MailAppDiagnostics::copyDiagnosticInformation();
}

// Does its work on the first call in the process and nothing on later ones.
void MailAppController::registerServices() {
    std::call_once(gRegisterServicesOnce, [this] {
        // The services answer for the engine's application: only that object may start them.
        if (mail::MFUserAgent().get() != static_cast<const mail::MFUserAgentProtocol*>(this)) {
            // Ends the process instead of starting services that would answer for a different
            // application object.
            mailLog().fault("Invalid parameter not satisfying: %{public}s", "MFUserAgent() == self");
            std::abort();
        }
        // The predictor, the record provider and the mail services are all in place before the
        // server starts, so the first request can't meet a half-registered set.
        MFInstallMailboxSuggestionsPredictor();
        MFInstallBulletinAccountRecordProvider();
        auto server = MailHopwireServices::sharedServer();
        MFRegisterMailServices(server);
        server->start();
    });
}

// ---- Launch -------------------------------------------------------------------

bool MailAppController::applicationDidFinishLaunchingSuspendedWithOptions(tv::TVApplication&,
                                                                          const tv::TVLaunchOptions& options) {
    // A suspended launch takes the same path as a normal one; the application state tested there
    // decides whether a window is built.
    return applicationDidFinishLaunchingWithOptions(*this, options);
}

bool MailAppController::applicationDidFinishLaunchingWithOptions(tv::TVApplication&,
                                                                 const tv::TVLaunchOptions& options) {
    // A launch that opens a URL handles it until the URL has been delivered.
    handlingURL = options && options->getString(tv::TVApplicationLaunchOptionsURLKey).has_value();
    // Done before the state is looked at, so background launches get the back end too. The
    // interface built below also relies on it, for example on the accounts having been reset.
    _performBackEndOneShotInitialization();
    auto& autosave = compose::PDAutosave::autosave();
    // In the background no window is made. The launch only notes whether an autosaved message is
    // waiting, and leaves restoring it to a later resume.
    if (applicationState() == tv::TVApplicationState::Background) {
        if (!launchedToTest && !isHandlingURL() && !shouldLaunchSafe) {
            auto identifier = lastAutosaveIdentifier();
            shouldRestoreAutosavedMessageOnResume =
                identifier && autosave.hasAutosavedMessageWithIdentifier(*identifier);
        }
    } else {
        // From here the order matters: window, controller hierarchy, root controller, mailbox
        // selection, restored cards, and finally the window is shown.
        window = std::make_shared<MFWindow>(tv::TVScreen::mainScreen().bounds());
        // A full-screen window leaves the status bar and the home indicator their areas.
        window->setSafeAreaInsets(tv::TVScreen::mainScreen().safeAreaInsets());
        window->setTintColor(TVColorQuillon::mailInteractiveColor());
        // ---- The window's touches and the status bar ----
        // Touches on clear parts of the window are the application's too.
        window->layer().hitTestsAsOpaque = true;
        // The default style, at once (not animated).
        setStatusBarStyle(0);
        // ---- end ----
        _setupMailViewControllerHierarchy();
        // Passing false installs the root controller but leaves the window unshown, so a default
        // mailbox can be selected and cards restored before anything appears.
        _initializeWindowRootViewControllerOnceShouldFinish(false);
        _beginAutoFetchIfViable();
        // finishedLaunching is still false here, which lets the selection return to the favourite
        // last used.
        selectDefaultMailbox();
        shouldSelectDefaultMailboxOnResume = false;
        std::weak_ptr<MailAppController> weakSelf = self_();
        if (sceneController)
            sceneController->restoreStateFromDiskWithPrePresentationHandler([weakSelf] {
                // The handler may show the window before the restored cards are presented. The
                // later call at the end of this branch is then harmless, because a window that is
                // already key is left alone.
                if (auto self = weakSelf.lock()) self->_finishInitializingWindow();
            });
        auto identifier = lastAutosaveIdentifier();
        // A card the scene brought back already holds that autosave: a
        // second card of the same draft would be a copy of it.
        bool restoredAsCard = false;
        // Compares each restored card's identifier with that of the last autosave. If the autosave
        // is "x" and a card already carries "x", restoredAsCard becomes true and the draft is not
        // opened again.
        if (sceneController && identifier)
            for (const auto& item : sceneController->actorItems())
                if (item->resurrectionIdentifier() == *identifier) restoredAsCard = true;
        // The draft is reopened only if no URL is being handled, this is no test launch, no card
        // holds it, the autosave still exists and delivery is set up. A safe launch that gets this
        // far deletes the autosave instead.
        if (!isHandlingURL() && !launchedToTest && !restoredAsCard && identifier &&
            autosave.hasAutosavedMessageWithIdentifier(*identifier) &&
            compose::MFMailComposeController::isSetupForDeliveryAllowingRestrictedAccounts(true)) {
            if (shouldLaunchSafe)
                autosave.removeAutosavedMessageWithIdentifier(*identifier);
            else
                _switchToComposeWithAutosavedMessageWithIdentifier(*identifier);
        }
        _mf_applicationWillResume();
        // After this callback has returned: the smart mailboxes start their
        // work, and only then has launch finished.
        dispatch::Queue::main()->async([weakSelf] {
            // Queued on the main queue, so it runs after the code below. finishedLaunching is set
            // last, and until then _selectDefaultMailboxDismissingModalAnimated() treats a
            // selection as the first.
            for (const auto& controller : SharedMailboxController::allSharedInstances()) controller->resume();
            MFDiagnostic::sharedManager();
            if (auto self = weakSelf.lock()) self->finishedLaunching = true;
        });
        MFLibraryCompressionActivityManager::scheduleLibraryCompressionIfNeeded();
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMailApplicationDidFinishLaunchingNotification, static_cast<const void*>(this));
        // Covers the case where no scene controller or no restored state led to the handler above
        // being called.
        _finishInitializingWindow();
    }

    userActivityRouter = MFUserActivityRouter::initWithMailboxPickerController(mailboxPickerController);

    // The result tells the platform whether the launch options can be handled. A URL is decided by
    // canOpenURL() alone, even if other keys are present; a search result needs both its domain
    // and its identifier; no options at all gives false.
    if (!options) return false;
    if (auto url = options->getString(tv::TVApplicationLaunchOptionsURLKey)) return canOpenURL(*url);
    if (options->contains(tv::TVApplicationLaunchOptionsUserActivityDictionaryKey)) return true;
    if (options->contains(tv::TVApplicationLaunchOptionsSearchResultDomainKey) &&
        options->contains(tv::TVApplicationLaunchOptionsSearchResultIdentifierKey))
        return true;
    return options->contains(tv::TVApplicationLaunchOptionsShortcutItemKey);
}

// Clears the flag only. Observers and registrations made by the earlier run stay in place, so
// running the setup again adds to them.
void MailAppController::resetBackEndInitializationForTesting() {
    requireMainThread("resetBackEndInitializationForTesting");
    gBackEndInitialized = false;
}

// Needs no controller, so the system notification can call it without holding one. The accounts
// are gathered first and queued afterwards, which keeps the walk over the active accounts apart
// from the queueing.
void MailAppController::reListenSyncAgentsAccounts() {
    std::vector<mail::MailAccountRef> syncAgents;
    for (const auto& account : mail::MailAccount::activeAccounts())
        if (account->isSyncAgentsAccount()) syncAgents.push_back(account);
    for (const auto& account : syncAgents)
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
            mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
                [account] { account->startListeningForNotifications(); }, std::static_pointer_cast<void>(account),
                "startListeningForNotifications", 18, false));
}

// Runs once per process, on the main thread, for foreground and background launches alike. It
// relies on initialize_() having set the accounts provider and the free-space monitor.
void MailAppController::_performBackEndOneShotInitialization() {
    requireMainThread("_performBackEndOneShotInitialization");
    if (gBackEndInitialized) return;
    // Set before the work begins, not after, so a call that comes back here during the setup
    // returns at once instead of registering everything twice.
    gBackEndInitialized = true;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // ---- A safe launch starts from an empty library ----
    if (shouldLaunchSafe && library) {
        // A failure is logged and the launch goes on with the existing library. This comes before
        // the observers and the journal pass, so neither works on a database that is about to be
        // moved away.
        if (auto renamed = library->renameOrRemoveDatabase(); !renamed)
            mailLog().error("Safe launch: the library stays as it was: %{public}s", renamed.error()->message().c_str());
    }
    // ---- end ----

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MailAppController> weakSelf = self_();
    // Like observe_(), but passes the locked controller and the whole notification, so the
    // handlers below need no captures of their own.
    auto on = [&](const std::string& name, const void* object, std::function<void(MailAppController&, const gnd::GndNotification&)> f) {
        center.addObserver(this, name, object, [weakSelf, f = std::move(f)](const gnd::GndNotification& n) {
            if (auto self = weakSelf.lock()) f(*self, n);
        });
    };
    on("NetworkConfigurationDidChangeNotification", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._networkConfigurationChanged(n); });
    on("NetworkSymptonsHasAlternativeAdvice", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._networkHasAlternateAdvice(n); });
    // The link in use follows the platform's network state from here on; a
    // change of its kind comes back as the notification above.
    mail::MFNetworkController::sharedInstance().startFollowingPlatformNetwork();
    // Filtered by sender, so only the monitor chosen in initialize_() is heard.
    on("MFDiskFreeSpaceMonitorDidChangeNotification", freeSpaceMonitor.get(),
       [](MailAppController& a, const gnd::GndNotification& n) { a._freeSpaceStatusDidChange(n); });
    on("MonitoredActivityMessage", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._updateStatus(n); });
    on("MailComposeControllerDidSendMail", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._mailWasSent(n); });
    on("MFDeliveryQueueDeliveryFailureNotification", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._handleDeliveryFailure(n.userInfo); });
    on("MFDeliveryQueueProcessingFinishedNotification", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._deliveryQueueProcessingFinished(n); });
    on("MFDeliveryQueueUnsentCountChangedNotification", nullptr,
       [](MailAppController& a, const gnd::GndNotification& n) { a._unsentCountChanged(n); });
    // System-wide registrations. Another process's change of the mail
    // accounts (the accounts daemon's plug-in) is taken as a change of the
    // accounts default; signatures changed reloads the accounts.
    {
        // registerDispatch writes the token through the pointer. It is then copied to a field,
        // while the block ignores the token it receives as an argument.
        int token = 0;
        notify::registerDispatch(letteraid::kMFMailAccountsChangedNotification, &token, dispatch::Queue::main(),
                                 [weakSelf](int) {
                                     // Takes the same path as a change of the accounts default
                                     // within this process, so both are handled by one piece of
                                     // code.
                                     if (auto self = weakSelf.lock()) self->userDefaultsDidChange(MailAccountsKey);
                                 });
        accountChangeNotificationToken = token;
    }
    {
        // The CorvexAccount configuration changed in another process: its
        // accounts are read again, and the mail accounts follow.
        int token = 0;
        notify::registerDispatch(accounts::kCorvexAccountConfigurationChangedNotification, &token,
                                 dispatch::Queue::main(), [weakSelf](int) {
                                     auto self = weakSelf.lock();
                                     if (!self) return;
                                     mailLog().info("Corvex accounts changed externally");
                                     // Must come before the next line: the mail accounts are
                                     // derived again from the Corvex accounts, and would otherwise
                                     // be built from the old ones.
                                     accounts::CXAccountManager::sharedManager().reloadAccounts();
                                     self->userDefaultsDidChange(MailAccountsKey);
                                 });
        corvexAccountChangeNotificationToken = token;
    }
    int signaturesToken = 0;
    // The block captures nothing of the controller, so it can run whether or not the controller
    // still exists.
    notify::registerDispatch("com.corvex.mail.MailAccountSignaturesChanged", &signaturesToken,
                             dispatch::Queue::main(), [](int) { mail::MailAccount::reloadAccounts(); });
    {
        // SyncAgents asks its mail accounts to register for push again.
        int token = 0;
        notify::registerDispatch(mail::kSyncAgentsReListenForAccountsNotification, &token, dispatch::Queue::main(),
                                 [](int) { reListenSyncAgentsAccounts(); });
        syncAgentsReListenNotificationToken = token;
    }
    // The process's locale changed: as a significant time change.
    on(timezone::kGndCurrentLocaleDidChangeNotification, nullptr,
       [](MailAppController& a, const gnd::GndNotification&) { a.significantTimeChange(); });

    // Automatic fetches bring new mail without bodies: the account's body
    // loader downloads them and builds the summaries the new-mail
    // notifications show.
    AutoFetchRequestPrivate::setBeginAddingNewMessagesHook(&MessageBodyLoader::beginAddingNewMessagesOfMailbox);

    // Has to exist before the status bar is given it just below.
    accountStatusManager = MFAccountStatusManager::init();
    {
        // The bar's tap on an account error shows it the way other errors are shown.
        auto bar = MailStatusBar::sharedStatusBar();
        bar->setAccountStatusManager(accountStatusManager);
        std::weak_ptr<MailAppController> weak = self_();
        // The status bar is shared by the process, so it gets a weak reference and a tap after the
        // controller has gone does nothing.
        bar->setAccountErrorHandler([weak](prim::Ref<prim::Error> error, const std::string& accountIdentifier) {
            auto app = weak.lock();
            if (!app) return;
            // An empty identifier skips the lookup and gives a null account; the error is still
            // shown, only without an account attached to it.
            auto account = accountIdentifier.empty() ? nullptr : mail::MailAccount::accountWithUniqueId(accountIdentifier);
            app->displayErrorForAccountMode(error, MailErrorAccount(account), 2);
        });
    }
    _resetAccounts();
    // The automatic fetch runs the dark-wake processors through the hooks
    // this installs.
    installDarkWakeProcessors();
    // ---- Local flag changes a server never acknowledged are sent again ----
    if (library) library->reconcileJournalOnStartup();
    // ---- end ----
    startBulletinDataProvider();
    // The favourites manager and the healer are made off the main thread,
    // and not at all once the application has gone.
    globalQueueWork->async(dispatch::Queue::global(dispatch::QoS::Default), [weakSelf, library] {
        // The weak capture matters twice: it lets the work be skipped, and it keeps this block
        // from holding the last reference, whose release would run a destructor that waits for
        // this very block.
        if (weakSelf.expired()) return;
        std::shared_ptr<FavoritesManager> favorites;
        favorites = FavoritesManager::sharedInstance();
        // The healer keeps the favourites manager for as long as it lives.
        auto healer = MFUnreadCountHealer::initWithLibraryVisibleFavorites(
            library, [favorites] { return favorites ? favorites->visibleMailboxUids() : std::vector<mail::MFMailboxUidRef>{}; });
        // The field belongs to the main thread; storing it from here would
        // race with its readers there.
        dispatch::Queue::main()->async([weakSelf, healer] {
            // If the controller has gone by now, nothing stores the healer and it is released with
            // this block.
            if (auto self = weakSelf.lock()) self->unreadCountHealer = healer;
        });
    });
    // The 4000 ms count from this point of the setup, not from the end of launch. The timer sits
    // on the main run loop, so delayedStartupTasks() runs on the main thread, and later than that
    // if the loop is busy.
    auto timer = runloop::Timer::create(runloop::Clock::now() + std::chrono::milliseconds(4000), runloop::Duration::zero(),
                                        [weakSelf](runloop::Timer&) {
                                            if (auto self = weakSelf.lock()) self->delayedStartupTasks();
                                        });
    runloop::RunLoop::main().addTimer(timer);
    // Where harvesting isn't supported the field stays null, which is why delayedStartupTasks()
    // tests it.
    if (MFSuggestionsDataProvider::isHarvestingSupported())
        suggestionsDataProvider = MFSuggestionsDataProvider::initWithLibrary(library);
    MFUserSyncStakeholder::sharedStakeholder();
    MFBangleServer::sharedInstance();
    purgableStorageMonitor = MFMailPurgableStorageMonitor::init(accountsProvider);
    differentialPrivacyReporter =
        MFDifferentialPrivacyReporter_Tessel::initWithUserProfileProvider(MFMailUserProfileProvider::defaultProfile());
    library->addMiddleware(differentialPrivacyReporter);
}

// ---- Window and hierarchy -----------------------------------------------------

void MailAppController::_setupMailViewControllerHierarchy() {
    // Builds from the inside out: picker, list column, conversation column, columns controller,
    // split view, and last the scene controller that becomes the window's root. Each step takes
    // the objects made before it.
    mailboxPickerController = MailboxPickerController::initWithAccountsProvider(accountsProvider);
    auto navDelegate = std::make_shared<MailNavigationControllerDelegate>();
    // The field holds its own reference, so the delegate lives as long as the controller, however
    // the navigation controller keeps it.
    masterNavigationControllerDelegate = navDelegate;
    masterNavigationController = std::make_shared<MailNavigationController>()->initWithNavigationBarClassToolbarClass(
        nullptr, [] { return std::make_shared<MFProgressToolbar>(); });
    std::vector<tv::TVViewControllerPtr> listControllers;
    tv::TVViewControllerPtr messageList;
    tv::TVViewControllerPtr conversation;
    // The list column starts with the picker alone; the message list is pushed by a later
    // selection.
    listControllers.push_back(mailboxPickerController);
    if (auto content = mailboxPickerController->mailboxContentViewController()) {
        messageList = content;
        // The conversation view comes from the picker's content controller, so that list and
        // detail work with the same instance.
        conversation = content->conversationViewController();
    }
    masterNavigationController->setViewControllers(listControllers);
    masterNavigationController->setDelegate(navDelegate);
    masterNavigationController->setToolbarHiddenAnimated(false, false);

    detailNavigationController = std::make_shared<MailDetailNavigationController>();
    // Without a conversation controller the detail column is still made, with an empty stack, so
    // the split view gets both of its columns either way.
    if (conversation)
        detailNavigationController = detailNavigationController->initWithRootViewController(conversation);
    else
        detailNavigationController = detailNavigationController->init();

    auto widths = _multiColumnWidths();
    auto multiColumn = std::make_shared<tv::TVMultiColumnViewController>();
    // These init calls return the object to go on with, so the result is assigned back over the
    // receiver.
    multiColumn = multiColumn->initWithNavigationControllerColumnWidths(masterNavigationController, widths);
    multiColumn->setDelegate(std::static_pointer_cast<MailAppColumns>(self_()));
    // Either a column's navigation controller or its bar may be null, and both are tested before
    // large titles are turned on.
    for (const auto& nav : multiColumn->navigationControllers())
        if (nav && nav->navigationBar()) nav->navigationBar()->setPrefersLargeTitles(true);
    mailboxPickerController->setMultiColumnViewController(multiColumn);
    mailSplitViewController = std::make_shared<MailSplitViewController>();
    mailSplitViewController =
        mailSplitViewController->initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
            multiColumn, masterNavigationController, detailNavigationController, MailAppColumns::numVisibleColumns());
    // From now on rootViewController() returns something; before this it gives null.
    sceneController = MFApplicationSceneController::initWithPrimaryViewController(mailSplitViewController);
    sceneController->setSceneDelegate(self_());
    // The card stack's restoration state lives in the metadata store.
    sceneController->setRestorationStore(MailPersistentStorage::sharedStorage());
    sceneController->setAutomaticallyPurgesInactiveActors(true);
}

// Returns two widths, mailbox list first and message list second, in the order the columns
// controller takes them. Anything but a large pad gets 320 for both.
std::vector<double> MailAppController::_multiColumnWidths() {
    if (!mf_isLargeFormatPad()) return {320, 320};
    constexpr double kMessageWidth = 704.0;
    constexpr double kMessageListWidth = 375.0;
    // The mailbox list takes what the other two columns leave. With a largest dimension of 1366
    // that is 1366 - 704 - 375 = 287, giving {287, 375}. The dimension has to exceed 1079 for the
    // width to be positive.
    double mailboxList = mf_maxDimension() - kMessageWidth - kMessageListWidth;
    // Stored as single precision, as the columns take them.
    float mailboxListWidth = static_cast<float>(mailboxList);
    mailLog().debug("Column Sizes - messageWidth:%f messageListWidth:%f -> mailboxList:%f", kMessageWidth,
                    kMessageListWidth, static_cast<double>(mailboxListWidth));
    return {static_cast<double>(mailboxListWidth), static_cast<double>(static_cast<float>(kMessageListWidth))};
}

// The root controller is set only if the window has none, so repeated calls don't replace it.
// Without a window, as after a background launch, nothing happens.
void MailAppController::_initializeWindowRootViewControllerOnceShouldFinish(bool finish) {
    if (window && !window->rootViewController()) window->setRootViewController(rootViewController());
    if (finish) _finishInitializingWindow();
}

// Can be called more than once, and the launch does so: once the window is key, further calls
// change nothing.
void MailAppController::_finishInitializingWindow() {
    if (window && !window->isKeyWindow()) window->makeKeyAndVisible();
}

std::shared_ptr<tv::TVViewController> MailAppController::rootViewController() const { return sceneController; }

// Creates the manager on first use for the first window in the list and returns that same one
// afterwards, even if the windows change.
std::shared_ptr<compose::MFMailPopoverManager> MailAppController::popoverManager() {
    requireMainThread("popoverManager");
    if (gPopoverManager) return gPopoverManager;
    auto all = windows();
    // Null is returned but not remembered, so a call made before there is a window doesn't stop a
    // later one from succeeding.
    if (all.empty()) return nullptr;
    gPopoverManager = compose::MFMailPopoverManager::managerForWindowCreateIfNeeded(all.front().get(), true);
    return gPopoverManager;
}

// ---- Default mailbox and selected accounts --------------------------------------

void MailAppController::selectDefaultMailbox() { _selectDefaultMailboxDismissingModalAnimated(false); }

// Tries in turn: account setup if there are no accounts, the last favourite during launch, the
// combined inbox for several accounts, and the inbox of a single one.
void MailAppController::_selectDefaultMailboxDismissingModalAnimated(bool animated) {
    if (!mailboxPickerController) return;
    // Called once and kept, because accountsToSelect() uses up a stored default and a second call
    // could answer differently.
    auto accounts = accountsToSelect();
    if (!accounts || accounts->empty()) {
        // If account setup is already showing it is left alone. Otherwise the dismissal has to
        // come before the presentation, or it would take away the setup screen just shown.
        if (!displayingAccountSetup()) {
            mailboxPickerController->selectAccountItemIndexPathAnimated(nullptr, nullptr, std::nullopt, false);
            dismissAnyModalViewControllerOrPopoverAnimated(animated);
            _presentAccountSetupController();
        }
        return;
    }
    // There are accounts now but a setup screen is still held. It is told of its end unless the
    // application is active and the user is still in the middle of setting up an account.
    if (accountSetupController) {
        bool active = applicationState() == tv::TVApplicationState::Active;
        if (accountSetupFinished || !active || !accountSetupController->accountSetupInProgress())
            accountSetupControllerDidChangeFinished(*accountSetupController, accountSetupFinished);
    }
    // Only the selection made during launch goes back to the favourite. accountsToSelect() has
    // already run and may have looked at the same item, so it must not be cleared any earlier.
    if (!finishedLaunching) {
        auto favorites = FavoritesManager::sharedInstance();
        if (auto item = favorites ? favorites->lastSelectedItem() : nullptr) {
            // Cleared before it is tried, so an item that can't be selected isn't tried again by
            // the next call. When the attempt fails, the choice falls through to the inboxes
            // below.
            favorites->setLastSelectedItem(nullptr);
            if (mailboxPickerController->selectFavoriteItemAndPopToMailboxControllerAnimated(item, false, false)) return;
        }
    }
    // Two or more accounts can only mean "all" here, since accountsToSelect() narrows any other
    // choice to one.
    if (accounts->size() >= 2) {
        mailboxPickerController->selectCombinedMailboxWithTypeItemAnimated(mail::kMFMailboxTypeInbox, nullptr, false);
        return;
    }
    // Exactly one account is left, as empty sets returned earlier. If it has no inbox yet, the
    // selection stays as it was.
    auto account = *accounts->begin();
    if (auto inbox = account->mailboxUidOfType(mail::kMFMailboxTypeInbox))
        mailboxPickerController->selectMailboxItemAnimated(inbox, nullptr, false);
}

// Returns null for no accounts, a set of one for a definite choice, or the whole displayed set.
// For displayed accounts A and B, a stored id of B gives {B}, the all-accounts identifier gives
// {A, B}, and an id matching neither gives the first ordered account.
MailAccountSetRef MailAppController::accountsToSelect() {
    if (!accountsProvider) return nullptr;
    auto displayed = accountsProvider->displayedAccounts();
    // Returns before the stored default is read, so a start without accounts doesn't use it up.
    if (displayed.empty()) return nullptr;
    auto all = std::make_shared<const MailAccountSet>(displayed);
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    auto last = defaults.stringForKey("LastAccountViewed");
    // Read once: the key only carries the choice into the next start.
    defaults.removeObjectForKey("LastAccountViewed");
    if (last) {
        if (*last == kMailAllAccountsIdentifier) return all;
        // A stored id that is no longer displayed falls through to the ordered accounts; the
        // favourite isn't consulted in that case.
        for (const auto& account : displayed)
            if (account->uniqueId() == *last) return std::make_shared<const MailAccountSet>(MailAccountSet{account});
    } else {
        auto favorites = FavoritesManager::sharedInstance();
        if (auto item = favorites ? favorites->lastSelectedItem() : nullptr) {
            if (item->type() == 4 || item->type() == 5) return all;
            // The favourite's account counts only while it is displayed, so a hidden or removed
            // account can't be chosen through an old favourite.
            if (auto account = item->account(); account && displayed.count(account))
                return std::make_shared<const MailAccountSet>(MailAccountSet{account});
        }
    }
    auto ordered = accountsProvider->orderedAccounts();
    // Displayed accounts without any order can't be narrowed to a first one, so all of them are
    // returned.
    if (ordered.empty()) return all;
    return std::make_shared<const MailAccountSet>(MailAccountSet{ordered.front()});
}

void MailAppController::setSelectedAccounts(MailAccountSetRef accounts) {
    // Compares the references, not the contents: a new set holding the same accounts counts as a
    // change and resets the error handler again.
    if (accounts == selectedAccounts) return;
    if (errorHandler) errorHandler->reset();
    selectedAccounts = std::move(accounts);
    // An identifier is kept only for a set of exactly one. A null set, an empty one and one of
    // several accounts all leave an empty string.
    lastSelectedAccountId = selectedAccounts && selectedAccounts->size() == 1 ? (*selectedAccounts->begin())->uniqueId()
                                                                             : std::string();
    if (auto bar = MailStatusBar::sharedStatusBar()) bar->setNeedsDisplay();
}

// ---- Deferred work ------------------------------------------------------------------

void MailAppController::delayedStartupTasks() {
    // Test launches skip everything below, including fetching and sending, so they cause no
    // traffic from here.
    if (launchedToTest) return;
    badgeController = MFAppBadgeController::init();
    appShortcutProvider = MFApplicationShortcutProvider::initWithAccountsProvider(accountsProvider);
    // The fetch happens only if the application is active when the timer fires; a background
    // launch doesn't start one here.
    if (auto fetcher = AutoFetchController::sharedController(); fetcher && isForeground()) fetcher->fetchNow(116);
    MFVIPSendersLibrary::defaultInstance()->checkForCardfileChanges();
    MFConversationsLibrary::defaultInstance();
    // While a URL from the launch is still being handled, sending queued mail and listening for
    // notifications are not started from here.
    if (!isHandlingURL()) {
        MFDeliveryQueue::sharedDeliveryQueue()->processQueue();
        std::weak_ptr<MailAppController> weakSelf = self_();
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
            mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
                [weakSelf] {
                    // The weak capture lets the controller go while the invocation is still
                    // waiting in the queue. It also has no target, unlike the per-account
                    // invocations in reListenSyncAgentsAccounts().
                    if (auto self = weakSelf.lock()) self->startListeningForNotifications();
                },
                nullptr, "startListeningForNotifications", 18, false));
    }
    scheduleObsoleteAccountDataVacuum();
    // Null where harvesting isn't supported, see _performBackEndOneShotInitialization().
    if (suggestionsDataProvider) suggestionsDataProvider->resumeFullDownloadProcessing();
    // Called for its effect of making the shared instance now; the result isn't needed.
    MFMailboxPredictionController::defaultInstance();
}

// Covers all mail accounts that can fetch, while reListenSyncAgentsAccounts() takes only the
// active SyncAgents ones.
void MailAppController::startListeningForNotifications() {
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account->canFetch()) account->startListeningForNotifications();
}

// Only the active state counts. An application that is visible but inactive is not foreground by
// this test.
bool MailAppController::isForeground() const { return applicationState() == tv::TVApplicationState::Active; }

// Not the opposite of isForeground(): in the inactive state both give false, unless
// suspendedForEventsOnly is set. Callers have to pick the one they mean.
bool MailAppController::isSuspendedForBackgroundWork() const {
    return applicationState() == tv::TVApplicationState::Background || suspendedForEventsOnly;
}

} // namespace tessel::quillon
