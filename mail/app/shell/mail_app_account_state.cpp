/*
 * Keeps the application in step with its mail accounts: reloading them, choosing the selected
 * ones, restarting push, showing setup and restriction screens, and clearing up after locations
 * that accounts have left. The methods form a base part of MailAppController and reach the shared
 * state through app(). Starting and stopping push and releasing connections go to the engine's
 * invocation queue, while location checks and vacuums run in a dispatch group that the destructor
 * waits for. An abandoned location travels from _checkAccountURL through a list in the user
 * defaults to the vacuum, whose progress a condition lock tracks.
 */
#include "mail/app/shell/mail_app_account_state.h"

#include <chrono>
#include <ctime>
#include <map>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/account_setup_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/conversation/mf_ui_state_captor.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/counterlog/counterlog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_url.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/support/mf_condition_lock.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

const log::Logger& generalLog() {
    static const log::Logger logger("com.corvex.mail", "MailAppController");
    return logger;
}
const log::Logger& highMailCountLog() {
    static const log::Logger logger("com.corvex.mail", "MFHighMailCountCondition");
    return logger;
}

constexpr int kApplicationWorkPriority = 18;
constexpr const char* kDisableThreadingKey = "DisableThreadingKey";
// emptyTrashForAccount refuses any smaller gap: 86400 seconds after the last time is still too
// soon, 86401 is enough.
constexpr int64_t kTrashInterval = 86401;


// Runs the work later on the engine's shared queue, as a job that cannot be cancelled. The work
// must own what it uses, so callers here capture account references by value.
void enqueue(std::function<void()> work, std::shared_ptr<void> target = nullptr) {
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
        mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            std::move(work), std::move(target), std::string(), kApplicationWorkPriority, false));
}

// ---- Process-wide state ----

mail::MFConditionLock& vacuumLock() {
    // 0 idle, 1 scheduled, 2 running.
    static mail::MFConditionLock lock("obsolete account vacuum lock", 0);
    return lock;
}

// Serialises the read-compare-write of an account's last known location
// (the engine's accounts have no lock of their own that we can take).
std::mutex& accountLookAsideMutex() {
    static std::mutex m;
    return m;
}

// One mutex guards the four hooks below, which one thread may set while another reads them. Each
// hook is a function static, so it exists from its first use, whatever the order of static
// initialisation.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
MailAppAccountState::ObsoleteAccountDataVacuumer& vacuumerHook() {
    static MailAppAccountState::ObsoleteAccountDataVacuumer hook;
    return hook;
}
MailAppAccountState::AccountRestrictionStateSource& restrictionHook() {
    static MailAppAccountState::AccountRestrictionStateSource hook;
    return hook;
}
MailAppAccountState::AbsoluteSecondsClock& clockHook() {
    static MailAppAccountState::AbsoluteSecondsClock hook;
    return hook;
}
MailAppAccountState::TrashEmptier& trashHook() {
    static MailAppAccountState::TrashEmptier hook;
    return hook;
}

// Copies the hook under the lock and leaves the caller to run the copy after the lock is released.
// The mutex is not recursive, so a hook run with it held would deadlock on setting or reading a
// hook.
template <class Hook>
Hook copyHook(Hook& hook) {
    std::lock_guard lock(hooksMutex());
    return hook;
}

// An installed clock replaces the system clock entirely. Without one the system time is shifted,
// so 978307260 seconds comes out as 60.
int64_t absoluteSeconds() {
    if (auto clock = copyHook(clockHook())) return clock();
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The platform's absolute time counts from 2001-01-01.
    return std::chrono::duration_cast<std::chrono::seconds>(now).count() - 978307200;
}

prim::Ref<prim::Set> identifierSet(const std::set<std::string>& identifiers) {
    auto set = prim::Set::make();
    for (const auto& id : identifiers) set->add(id);
    return set;
}

// Follows the chain of presented controllers to its end; a null start gives null back.
std::shared_ptr<tv::TVViewController> topMostPresented(std::shared_ptr<tv::TVViewController> vc) {
    while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
    return vc;
}

bool isTablet() { return tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad; }

// One pass over the stored list of abandoned locations, run on a utility queue. The raw state
// pointer stays valid because the pass belongs to the group that the destructor waits for.
void vacuumObsoleteAccountData(MailAppAccountState* state) {
    auto& lock = vacuumLock();
    lock.lock();
    // Set to running before the list is read: an entry scheduled from here on finds 2 rather than
    // 1 and so gets a pass of its own.
    lock.unlockWithCondition(2);

    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    auto list = defaults.arrayForKey(kObsoleteAccountURLsKey);
    auto vacuumer = copyHook(vacuumerHook());
    if (list) {
        for (const auto& item : *list) {
            auto url = prim::cast<prim::String>(item);
            if (!url || url->value().empty()) continue;
            // Asked again at this moment, since an account may have returned to the location after
            // it was listed, and its data must then stay.
            if (!state->accountURLStringIsObsolete(url->value())) continue;
            if (vacuumer) {
                vacuumer(url->value());
            } else {
                generalLog().info("no vacuum of obsolete account data available for %@", url->value());
            }
        }
    }

    lock.lock();
    // Still 2 means nothing was scheduled during this pass, so the list can go and anyone waiting
    // for 0 is released. The key is removed before the condition changes, so a waiter finds the
    // list already gone.
    if (lock.condition() == 2) {
        defaults.removeObjectForKey(kObsoleteAccountURLsKey);
        defaults.synchronize();
        lock.unlockWithCondition(0);
    } else {
        // A new location arrived meanwhile; the vacuum already queued reads the list.
        lock.unlockWithCondition(lock.condition());
    }
}

} // namespace

// Location checks and vacuums hold a raw pointer to this object, so it may not go before they end.
// The MailAppController part is already destroyed when this runs, which is why work in the group
// must not call app().
MailAppAccountState::~MailAppAccountState() { globalQueueWork_->wait(); }

// Valid only because this class is a base of the one application controller; neither this class's
// constructor nor its destructor may use it.
MailAppController& MailAppAccountState::app() { return static_cast<MailAppController&>(*this); }
const MailAppController& MailAppAccountState::app() const { return static_cast<const MailAppController&>(*this); }

// ---- Accounts ----

void MailAppAccountState::_resetAccounts() {
    // The steps below change the selection and can bring up screens, so they belong to the main
    // thread.
    MF_MAIN_THREAD_ASSERT();
    auto& self = app();

    // The selection is remembered by identifier, because the reload may put new objects in place
    // of the old accounts.
    std::vector<std::string> previouslySelected;
    if (self.selectedAccounts)
        for (const auto& account : *self.selectedAccounts) previouslySelected.push_back(account->uniqueId());

    generalLog().info("Will reload accounts");
    mail::MailAccount::reloadAccounts();
    mail::DeliveryAccount::reloadDeliveryAccounts();

    // The pair holds the provider's state before the reload in first and the state after it in
    // second; all comparisons below rest on these two.
    auto states = self.accountsProvider->reloadWithMailAccounts(mail::MailAccount::mailAccounts());
    self.selectedAccounts = nullptr;

    const uint64_t oldCount = states.first->numberOfActiveAccounts();
    const uint64_t newCount = states.second->numberOfActiveAccounts();
    const auto& oldAccounts = states.first->mailAccounts();

    MailAccountSet kept;
    bool removed = false;
    for (const auto& identifier : previouslySelected) {
        auto account = mail::MailAccount::accountWithUniqueId(identifier);
        // An account that still exists but is no longer active counts as removed. The ones kept
        // are the freshly looked up objects, never those selected before.
        if (account && account->isActive()) {
            account->resetMailboxURLs();
            kept.insert(account);
        } else {
            generalLog().info("Previously selected account %@ was removed", identifier);
            removed = true;
        }
    }

    // One lost account resets the whole selection, even if others were kept. Otherwise a step from
    // or to zero active accounts resets it, such as 0 to 2, while 2 to 3 just selects the kept
    // accounts again. With no earlier selection and no such step, the selection stays null.
    if (removed) {
        _resetSelectedAccounts();
    } else if (oldCount != newCount && (oldCount == 0 || newCount == 0)) {
        _resetSelectedAccounts();
    } else if (!kept.empty()) {
        self.setSelectedAccounts(std::make_shared<const MailAccountSet>(std::move(kept)));
    }

    // The first reload has no earlier accounts to hand listeners over from.
    if (states.first->hasMailAccounts()) {
        // The flag is true only when accounts were gained while the application is not in the
        // foreground: going from 1 to 2 there passes true, from 2 to 1 passes false.
        self.updateAutoFetchState(newCount > oldCount && !self.isForeground());

        auto newAccounts = self.accountsProvider->mailAccounts();
        std::set<std::string> oldIdentifiers;
        for (const auto& account : oldAccounts) oldIdentifiers.insert(account->uniqueId());
        std::map<std::string, mail::MailAccountRef> byIdentifier;
        for (const auto& account : newAccounts) byIdentifier.emplace(account->uniqueId(), account);

        // Matches old and new accounts by identifier and queues one job for each old account. The
        // captured references keep both objects alive until the job has run, although the provider
        // has moved on to the new list.
        for (const auto& old : oldAccounts) {
            auto it = byIdentifier.find(old->uniqueId());
            mail::MailAccountRef replacement = it == byIdentifier.end() ? nullptr : it->second;
            enqueue(
                [old, replacement] {
                    if (!replacement) {
                        old->stopListeningForNotifications();
                    } else if (replacement != old) {
                        // The engine hands no session over between objects:
                        // the old one stops and the new one starts afresh.
                        old->stopListeningForNotifications();
                        if (replacement->canFetch()) replacement->startListeningForNotifications();
                    }
                    // The same object keeps its session.
                },
                old);
        }
        // Only identifiers unknown before the reload start here; an account that merely changed
        // its object was handled by the loop above and must not be started twice.
        for (const auto& account : newAccounts) {
            if (oldIdentifiers.count(account->uniqueId()) || !account->canFetch()) continue;
            enqueue([account] { account->startListeningForNotifications(); }, account);
        }
    }

    MessageBodyLoader::accountsDidChange();
    gatherStatisticsWithAccounts(self.accountsProvider->mailAccounts());

    // Posted last, when selection and auto-fetch are settled and the listener jobs are queued.
    // Observers get both identifier sets and can work out which displayed accounts came and went.
    auto userInfo = prim::Dictionary::make();
    userInfo->set(kIdentifiersOfPreviouslyDisplayedAccountsKey, identifierSet(states.first->displayedAccountsIdentifiers()));
    userInfo->set(kIdentifiersOfDisplayedAccountsKey, identifierSet(states.second->displayedAccountsIdentifiers()));
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.postNotificationName(MailApplicationDidChangeAccounts, &self, userInfo);
    center.postNotificationName(MFMailComposeControllerShouldReloadAccounts, &self);
}

// Counts active accounts by kind. An account without a kind is left out of the total as well, so
// the total equals the sum of the kinds: two of one kind and one of another give 2, 1 and 3, and 3
// is enough for the log line.
void MailAppAccountState::gatherStatisticsWithAccounts(const MFMailAccountArray& accounts) {
    std::map<std::string, int64_t> perKind;
    int64_t total = 0;
    for (const auto& account : accounts) {
        if (!account || !account->isActive()) continue;
        auto kind = account->accountTypeString();
        if (kind.empty()) continue;
        ++perKind[kind];
        ++total;
    }
    for (const auto& [kind, count] : perKind)
        counterlog::setValueForScalarKey(gnd::GndStringWithFormat("%@.%@", {kAccountCountsCounterPrefix, kind}), count);
    counterlog::setValueForScalarKey(kAccountCountsTotalCounter, total);
    if (total >= 3)
        highMailCountLog().info("AccountsCount enableTelemetry=YES TotalCount=%lu", static_cast<uint64_t>(total));

    // The push-connection settings of connection class 1, when known.
    if (auto interval = MFMailAccountsProvider::pushPollIntervalForAccount(1, std::string())) {
        // An interval of -1 is recorded as it is and also sets the disabled counter to 1; any
        // other value sets that counter to 0.
        counterlog::setValueForScalarKey(kFetchIntervalCounter, *interval);
        counterlog::setValueForScalarKey(kPushDisabledCounter, *interval == -1 ? 1 : 0);
    }
}

// ---- Obsolete account locations ----

void MailAppAccountState::_accountURLDidChange(const mail::MailAccountRef& account) {
    if (!account) return;
    // Done off the caller's thread, because the check may write the user defaults and synchronise
    // them. The account is captured by value and lives until the check has run.
    globalQueueWork_->async(dispatch::Queue::global(dispatch::QoS::Utility),
                            [this, account] { _checkAccountURL(account); });
}

// Compares the location with the one last stored on the account. With A stored and B current, B is
// stored and A is marked obsolete. An account seen for the first time has nothing stored, so its
// location is only remembered.
void MailAppAccountState::_checkAccountURL(const mail::MailAccountRef& account) {
    if (!account) return;
    const std::string current = account->URLString();
    std::string previous;
    {
        // Reading, comparing and storing happen under one lock, so two checks of the same change
        // cannot both see the old location. Marking it obsolete needs no lock and waits until this
        // one is released.
        std::lock_guard lock(accountLookAsideMutex());
        previous = account->valueForKey(kLastKnownURLKey);
        if (previous == current) return;
        account->setValueForKey(kLastKnownURLKey, current);
    }
    if (!previous.empty()) markAccountURLStringAsObsolete(previous);
}

// Adds a location to the stored list and then asks for a vacuum. The list must be stored first,
// since the vacuum reads it from the defaults and is handed nothing.
void MailAppAccountState::markAccountURLStringAsObsolete(const std::string& urlString) {
    if (urlString.empty()) return;
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    auto stored = defaults.arrayForKey(kObsoleteAccountURLsKey);
    auto list = prim::Array::make();
    bool present = false;
    if (stored) {
        // Copies the stored list into a new array that can be appended to, leaving out entries
        // that are not strings and repeated ones.
        for (const auto& item : *stored) {
            auto s = prim::cast<prim::String>(item);
            if (!s) continue;
            if (s->value() == urlString) present = true;
            if (!list->contains(*s)) list->append(s);
        }
    }
    // A location already on the list ends the call: nothing is written and no further vacuum is
    // asked for.
    if (present) return;
    list->append(urlString);
    defaults.setObjectForKey(list, kObsoleteAccountURLsKey);
    defaults.synchronize();
    scheduleObsoleteAccountDataVacuum();
}

bool MailAppAccountState::accountURLStringIsObsolete(const std::string& urlString) {
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account && account->URLString().starts_with(urlString)) return false;
    return true;
}

void MailAppAccountState::scheduleObsoleteAccountDataVacuum() {
    auto& lock = vacuumLock();
    lock.lock();
    // With 1 a pass is queued that has not yet read the list, so it will find the new entry and a
    // second pass is needless. With 2 the running pass may have read the list already, so another
    // is queued.
    if (lock.condition() != 1)
        globalQueueWork_->async(dispatch::Queue::global(dispatch::QoS::Utility),
                                [this] { vacuumObsoleteAccountData(this); });
    // The lock is held from the test to here. A pass that starts at once blocks on its first lock
    // until 1 is set, so its 2 cannot be overwritten by this 1.
    lock.unlockWithCondition(1);
}

void MailAppAccountState::setObsoleteAccountDataVacuumer(ObsoleteAccountDataVacuumer vacuumer) {
    std::lock_guard lock(hooksMutex());
    vacuumerHook() = std::move(vacuumer);
}

// Waits until no vacuum is scheduled or running and gives false at the timeout. With nothing
// scheduled the condition is 0 from the start and it returns true at once. A location check still
// queued is not waited for.
bool MailAppAccountState::waitForObsoleteAccountDataVacuum(double timeoutSeconds) {
    auto& lock = vacuumLock();
    auto deadline = mail::MFConditionLock::Clock::now() +
                    std::chrono::duration_cast<mail::MFConditionLock::Clock::duration>(
                        std::chrono::duration<double>(timeoutSeconds));
    if (!lock.lockWhenConditionBeforeDate(0, deadline)) return false;
    lock.unlockWithCondition(0);
    return true;
}

// ---- Account restriction ----

bool MailAppAccountState::accountSetupIsRestricted(const MFAccountRestrictionState& state) {
    // An explicit no to account modification decides alone. Otherwise a single-user device is
    // never restricted, and a multi-user device is restricted unless it allows account setup.
    if (state.accountModificationValue == kMFRestrictionExplicitNo) return true;
    if (!state.isMultiUser) return false;
    return !state.multiUserAllowAccountSetup;
}

MFAccountRestrictionState MailAppAccountState::currentAccountRestrictionState() {
    if (auto source = copyHook(restrictionHook())) return source();
    // Without an installed source only the multi-user permission is read, from the user defaults;
    // the other fields keep the values the structure starts with.
    MFAccountRestrictionState state;
    state.multiUserAllowAccountSetup =
        gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMultiUserAllowAccountSetupKey);
    return state;
}

void MailAppAccountState::setAccountRestrictionStateSource(AccountRestrictionStateSource source) {
    std::lock_guard lock(hooksMutex());
    restrictionHook() = std::move(source);
}

// Shows the alert only when no account is displayed and setup is restricted. A missing provider
// counts as having no accounts. It may be called repeatedly, as both the setup screen and changed
// settings do.
void MailAppAccountState::_presentAccountRestrictionAlertIfNecessary() {
    auto& self = app();
    if (self.accountsProvider && !self.accountsProvider->displayedAccounts().empty()) return;
    // The device policy service would call back on every change of the
    // effective settings; there is none to register with yet.
    if (!accountSetupIsRestricted(currentAccountRestrictionState())) return;
    if (restrictionAlert_.lock()) return; // already on screen

    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("ACCOUNT_RESTRICTION"),
        MFLocalizedString(tv::TVDevice::currentDevice().modelSpecificLocalizedStringKeyForKey("ACCOUNT_RESTRICTION_DESCRIPTION")),
        tv::TVAlertControllerStyle::Alert);
    // Set before the alert is shown, because its only button suspends the application.
    self.shouldTerminateInBackground = true;
    MailAppController* appPtr = &self;
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Default,
                                                                    [appPtr](tv::TVAlertAction&) { appPtr->suspend(); }));
    // Held weakly, so the check above lets a new alert through once this one is gone. If there is
    // no controller to present it, the alert dies with this call and a later call can try again.
    restrictionAlert_ = alert;
    // The root may already be presenting the account setup screen, which
    // _presentAccountSetupController puts up just before it calls this, so the alert goes on the
    // end of the chain.
    if (auto presenter = topMostPresented(self.rootViewController()))
        presenter->presentViewControllerAnimatedCompletion(alert, true);
}

void MailAppAccountState::profileConnectionDidReceiveEffectiveSettingsChangedNotificationUserInfo(
    const void* connection, const prim::Ref<prim::Dictionary>& userInfo) {
    (void)connection;
    (void)userInfo;
    _presentAccountRestrictionAlertIfNecessary();
}

// ---- Account setup ----

void MailAppAccountState::_presentAccountSetupController() {
    auto& self = app();
    self._initializeWindowRootViewControllerOnceShouldFinish(true);
    // A second call neither creates nor presents another setup screen, but the restriction check
    // below runs each time.
    if (!self.accountSetupController) {
        auto controller = AccountSetupController::initWithTitleIdentifier(std::string(), kNewAccountSetupIdentifier);
        controller->setAccountSetupDelegate(this);
        self.accountSetupController = controller;
        if (auto root = self.rootViewController()) root->presentViewControllerAnimatedCompletion(controller, false);
    }
    _presentAccountRestrictionAlertIfNecessary();
}

void MailAppAccountState::accountSetupControllerDidChangeFinished(AccountSetupController& controller, bool finished) {
    (void)controller;
    auto& self = app();
    // Only ever set here, never cleared by a false; _dismissAccountSetupControllerAnimated resets
    // it.
    if (finished) self.accountSetupFinished = true;
    // What follows depends on there being a displayed account, not on finished: without one the
    // setup screen stays up.
    if (!self.accountsProvider || self.accountsProvider->displayedAccounts().empty()) return;

    if (self.applicationState() == tv::TVApplicationState::Active) {
        // After the setup screen's dismissal has animated (the toolkit's
        // animation drag coefficient is 1).
        auto weak = std::weak_ptr<tv::TVApplication>(tv::TVApplication::sharedApplication());
        MailAppAccountState* state = this;
        // The block holds the state as a raw pointer, which is part of the application object. The
        // weak reference tells whether that object still exists after the half second, and without
        // it the refetch is dropped.
        dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(500), [weak, state] {
            if (weak.lock()) state->_refetchAfterAccountSetup();
        });
    }
    if (isTablet())
        if (auto list = std::dynamic_pointer_cast<MailboxContentViewController>(self.topMailBoxContentViewController()))
            list->selectInitialMessageWhenAvailable();

    if (self.savedMailtoURL) {
        _openSavedMailtoURLAnimated(true);
    } else {
        _dismissAccountSetupControllerAnimated(true);
    }
}

void MailAppAccountState::_openSavedMailtoURLAnimated(bool animated) {
    auto& self = app();
    auto url = self.savedMailtoURL;
    if (!url) return;
    // Cleared before the composition opens, so the link is used once, even when it yields no
    // context and nothing is shown.
    self.savedMailtoURL = nullptr;
    auto context = compose::MFMailCompositionContext::initWithURL(url->absoluteString());
    if (context) self.showComposeWithContextAnimatedInitialTitleCompletionBlock(context, animated, std::nullopt, nullptr);
}

void MailAppAccountState::_refetchAfterAccountSetup() {
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->fetchNow(kMailFetchTypeAfterAccountSetup);
}

void MailAppAccountState::_dismissAccountSetupControllerAnimated(bool animated) {
    auto& self = app();
    if (!self.accountSetupController) return;
    // The delegate is detached first, so the controller cannot report back during its own
    // dismissal. The reference and the finished flag are then cleared, which lets a later setup
    // begin afresh.
    self.accountSetupController->setAccountSetupDelegate(nullptr);
    self.accountSetupController = nullptr;
    self.accountSetupFinished = false;
    if (auto root = self.rootViewController()) root->dismissViewControllerAnimatedCompletion(animated);
    if (auto list = std::dynamic_pointer_cast<MailboxContentViewController>(self.topMailBoxContentViewController()))
        list->selectInitialMessageWhenAvailable();
}

// Holding a setup controller is not enough: it must be the one the root is presenting right now.
bool MailAppAccountState::displayingAccountSetup() {
    auto& self = app();
    if (!self.accountSetupController) return false;
    auto root = self.rootViewController();
    return root && root->presentedViewController() == self.accountSetupController;
}

// More than a question: when it answers true it has also brought up the setup screen. Only the
// first account of the set is looked at, and its having an inbox is what makes setup unnecessary.
bool MailAppAccountState::_isDisplayingAccountSetupAfterCheckingAccounts() {
    auto accounts = app().accountsToSelect();
    if (accounts && !accounts->empty()) {
        const auto& first = *accounts->begin();
        if (first->mailboxUidOfType(mail::kMFMailboxTypeInbox)) return false;
    }
    _presentAccountSetupController();
    return true;
}

// Dismisses at most one thing per call. Account setup comes first, because it needs its own
// dismissal to clear the delegate and flags, which the plain dismissal in the last branch would
// leave behind.
void MailAppAccountState::dismissAnyModalViewControllerOrPopoverAnimated(bool animated) {
    auto& self = app();
    if (self.accountSetupController) {
        _dismissAccountSetupControllerAnimated(animated);
    } else if (self.isComposeWindowActive() && self.sceneController) {
        self.sceneController->withdrawActiveViewControllerAnimated(true);
    } else if (auto root = self.rootViewController(); root && root->presentedViewController()) {
        root->dismissViewControllerAnimatedCompletion(animated);
    }
}

// ---- Alerts and notifications ----

void MailAppAccountState::_handleWatchAccountRequiresReauthentication() {
    auto& self = app();
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("WATCH_ACCOUNT_REQUIRES_AUTHENTICATION_ALERT_TITLE"),
        MFLocalizedString("WATCH_ACCOUNT_REQUIRES_AUTHENTICATION_ALERT_DETAILS"), tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Cancel));
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("GO_TO_PAIRDECK_APP"), tv::TVAlertActionStyle::Default, [](tv::TVAlertAction&) {
            // The application workspace that opens another application's
            // settings has no service on this platform yet.
            generalLog().info("cannot open %{public}s",
                              "pairdeck:root=com.corvex.BangleMailPairdeckSettings%230&path=Accounts%230");
        }));
    if (self.window)
        if (auto root = self.window->rootViewController()) root->presentViewControllerAnimatedCompletion(alert, true);
}

void MailAppAccountState::_userEnteredPassword(const mail::MailAccountRef& account) {
    if (!account) return;
    // Fetches for this one account only, under the same fetch type as the refetch after account
    // setup.
    if (auto fetcher = AutoFetchController::sharedController())
        fetcher->fetchNowWithAccounts(kMailFetchTypeAfterAccountSetup, std::vector<mail::MailAccountRef>{account});
}

void MailAppAccountState::_userDidTakeScreenshot() { MFUIStateCaptor::sharedCaptor().dumpFullUIStateToChannel(0); }

void MailAppAccountState::upsellOfferAccepted(const void* sender) {
    (void)sender;
    // The cloud storage offers have no service on this platform: there is
    // never a current offer, so there is nothing to do.
}

// ---- Connections and push ----

void MailAppAccountState::_releaseAllAccountConnections() {
    // Off the main thread: talking to every account can block.
    enqueue([] {
        // The active accounts are looked up when the job runs, not when it is queued, so a reload
        // in between is taken into account.
        for (const auto& account : mail::MailAccount::activeAccounts()) account->releaseAllConnections();
    });
}

void MailAppAccountState::_releaseAllForcedConnections() {
    // The engine's accounts do not tell cellular connections apart; every
    // connection of an account counts as forced.
    enqueue([] {
        for (const auto& account : mail::MailAccount::activeAccounts()) account->releaseAllConnections();
    });
}

void MailAppAccountState::restartPushListeningForAccounts(const MFMailAccountArray& accounts,
                                                          MailAppController* application) {
    MFMailAccountArray fetchable;
    for (const auto& account : accounts)
        if (account && account->canFetch()) fetchable.push_back(account);
    // In battery saver mode each account is still stopped, but none is started again.
    const bool listenAgain = !mail::MFPowerController::sharedInstance().isBatterySaverModeEnabled();
    for (const auto& account : accounts) {
        if (!account) continue;
        // Decided now, at the time of the call; the job does not ask again when it runs. An
        // account that cannot fetch is stopped and stays so.
        const bool start = listenAgain && account->canFetch();
        // One job per account: the queue runs several at once, and
        // a start that overtook its own stop left the account without push.
        enqueue(
            [account, start] {
                account->stopListeningForNotifications();
                if (start) account->startListeningForNotifications();
            },
            account);
    }
    // Statistics and auto-fetch are brought up to date only for a caller that passes the
    // application. resetPushStateWithCompletion passes null and restarts the sessions alone.
    if (application) {
        application->gatherStatisticsWithAccounts(fetchable);
        application->updateAutoFetchState(false);
    }
}

void MailAppAccountState::resetPushStateWithCompletion(
    std::function<void(bool success, prim::Ref<prim::Error> error)> completion) {
    auto restart = [] { restartPushListeningForAccounts(mail::MailAccount::mailAccounts(), nullptr); };
    // The main queue is entered synchronously only from other threads; waiting on it from the main
    // thread would deadlock.
    if (gnd::GndThread::isMainThread())
        restart();
    else
        dispatch::Queue::main()->sync(restart);
    // Runs on the caller's thread once the restart jobs are queued, not when they have finished.
    // It reports true without an error every time, so it says nothing about whether a session came
    // up.
    if (completion) completion(true, nullptr);
}

// ---- Trash ----

void MailAppAccountState::emptyTrashForAccount(const mail::MailAccountRef& account) {
    if (!account || account->uniqueId().empty()) return;
    auto& timestamps = app().emptiedTrashTimestamps;
    const int64_t now = absoluteSeconds();
    // An account with no entry counts as last emptied at 0, so with the system clock its first
    // call goes through.
    auto it = timestamps.find(account->uniqueId());
    const int64_t last = it == timestamps.end() ? 0 : static_cast<int64_t>(it->second);
    if (now - last < kTrashInterval) return;
    if (auto emptier = copyHook(trashHook()))
        emptier(account);
    else
        account->emptyTrash();
    // Noted after the emptying was asked for, whatever became of it, so the next attempt has to
    // wait out the interval.
    timestamps[account->uniqueId()] = static_cast<double>(now);
}

void MailAppAccountState::setAbsoluteSecondsClock(AbsoluteSecondsClock clock) {
    std::lock_guard lock(hooksMutex());
    clockHook() = std::move(clock);
}

void MailAppAccountState::setTrashEmptier(TrashEmptier emptier) {
    std::lock_guard lock(hooksMutex());
    trashHook() = std::move(emptier);
}

// ---- Threading ----

namespace {

// The mailbox lists and the message list answer the change themselves (they
// reload their sources); the shared default answers for every other screen.
int64_t askToPropagateChange(tv::TVViewController& vc, const std::string& key) {
    // These types are tried before the shared default, which would otherwise answer for them too
    // and bypass their own reloading.
    if (auto* list = dynamic_cast<MailboxContentViewController*>(&vc)) return list->propagateChangeDownwards(key);
    if (auto* picker = dynamic_cast<MailboxPickerController*>(&vc)) return picker->propagateChangeDownwards(key);
    if (auto* mailboxes = dynamic_cast<MailboxListViewControllerMail*>(&vc))
        return mailboxes->propagateChangeDownwards(key);
    return propagateChangeDownwards(vc, key);
}

} // namespace

void MailAppAccountState::_updateStateForThreadingChange() {
    auto nav = app().masterNavigationController;
    if (!nav) return;
    // Rebuilds the navigation stack from the bottom up by each controller's answer. A 1 keeps it,
    // a 3 drops it and everything above it, and another answer drops it alone: 1, 2, 1 keeps the
    // first and third, while 1, 3, 1 keeps only the first.
    std::vector<tv::TVViewControllerPtr> kept;
    for (const auto& vc : nav->viewControllers()) {
        int64_t answer = askToPropagateChange(*vc, kDisableThreadingKey);
        if (answer == 3) break;
        if (answer == 1) kept.push_back(vc);
    }
    nav->setViewControllersAnimated(std::move(kept), false);
}

// ---- Selection ----

void MailAppAccountState::_resetSelectedAccounts() {
    auto& self = app();
    // In the background no mailbox is selected; the choice is left for the next resume.
    if (self.applicationState() == tv::TVApplicationState::Background) {
        _resetToDefaultState();
        return;
    }
    self.selectDefaultMailbox();
    if (self.savedMailtoURL) {
        // A saved mail link waits while the user is in the middle of setup on screen. It stays
        // saved and is opened when setup reports back with an account present.
        bool setupInProgress =
            displayingAccountSetup() && self.accountSetupController && self.accountSetupController->accountSetupInProgress();
        if (!setupInProgress) _openSavedMailtoURLAnimated(true);
    }
}

// Chooses the accounts now but leaves the mailbox to the resume, by way of the flag.
void MailAppAccountState::_resetToDefaultState() {
    auto& self = app();
    self.selectedAccounts = self.accountsToSelect();
    self.shouldSelectDefaultMailboxOnResume = true;
}

// ---- Focused message ----

void MailAppAccountState::focusedMessageDidChange(const mail::MFMailMessageRef& message) {
    // The comparison and the write share one lock, so concurrent calls cannot interleave between
    // them.
    std::lock_guard lock(focusedMessageLock_);
    if (app().focusedMessage != message) app().focusedMessage = message;
}

// ---- Computed accessors ----

std::shared_ptr<MFConversationViewController> MailAppAccountState::activeConversationViewController() {
    // Null whenever the top mailbox controller is missing or is not a message list.
    if (auto list = std::dynamic_pointer_cast<MailboxContentViewController>(app().topMailBoxContentViewController()))
        return list->conversationViewController();
    return nullptr;
}

bool MailAppAccountState::prefersRightToLeftInterfaceLayout() {
    // Without a key window the answer is false, meaning left to right.
    auto key = app().keyWindow();
    return key && mf_prefersRightToLeftInterfaceLayout(*key);
}

} // namespace tessel::quillon
