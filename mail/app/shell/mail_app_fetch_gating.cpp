/*
 * Answers questions about network use, visible mailboxes and free space, and turns notifications
 * into fetches, sounds, status updates and alerts. Work that touches the screen is moved to the
 * main thread, while the mailbox list fetch goes to the invocation queue. Deferred blocks hold the
 * application weakly and do nothing if it is gone by the time they run. The state lives in the
 * application object reached through app(), except for the record of the suppression contexts last
 * handed out. The list of network monitors there is read under activityLock, because it is also
 * changed from the network activity callbacks.
 */
#include "mail/app/shell/mail_app_fetch_gating.h"

#include <algorithm>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/composesheet/mf_sound_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/noticehub/noticehub.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger kLog("com.corvex.mail", "Application");

constexpr int kInboxMailboxType = 7;
constexpr int kApplicationTaskPriority = 18;

std::weak_ptr<MailAppController> weakOf(MailAppController& app) {
    try {
        // Throws bad_weak_ptr when no shared_ptr owns the application. The empty pointer returned
        // then makes the deferred blocks skip their work.
        return std::static_pointer_cast<MailAppController>(app.shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

// Runs `block` on the main thread: at once when already there, else queued.
void onMainThread(std::function<void()> block) {
    // The block has finished on return only when the caller was already on the main thread, so
    // code after the call must not count on its effects.
    if (gnd::GndThread::isMainThread()) {
        block();
        return;
    }
    dispatch::Queue::main()->async(std::move(block));
}

// Account and error texts safe for a public log: no user name, host or
// server text (a server's reply can echo what the user typed).
std::string publicDescription(const mail::MailAccount& account) {
    return account.accountTypeString() + " account " + account.uniqueId();
}

std::string publicDescription(const prim::Ref<prim::Error>& error) {
    if (!error) return "(no error)";
    // Leaves the error's message out and keeps domain and code: a domain "Net" with code -3 gives
    // "Error Domain=Net Code=-3".
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code());
}

// Accepts a boolean or a number, where anything but 0 is true, so 0.5 reads as true. A value of
// another type reads as false.
bool boolValue(const prim::Ref<prim::Value>& value) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    return false;
}

// True when at least one string in the value is among the contexts. The value may be a set or an
// array; items that are not strings are passed over, and another kind of value never matches.
bool intersects(const prim::Ref<prim::Value>& value, const std::set<std::string>& contexts) {
    auto check = [&](const prim::Ref<prim::Value>& item) {
        auto s = prim::cast<prim::String>(item);
        return s && contexts.count(s->value()) > 0;
    };
    if (auto set = prim::cast<prim::Set>(value)) {
        for (const auto& item : *set)
            if (check(item)) return true;
    } else if (auto array = prim::cast<prim::Array>(value)) {
        for (size_t i = 0; i < array->size(); ++i)
            if (check(array->at(i))) return true;
    }
    return false;
}

// An account that works offline may always go on; the others need data.
bool networkRuleAllowsAccount(const mail::MailAccountRef& account) {
    if (account && account->canGoOffline()) return true;
    return mail::MFNetworkController::sharedInstance().isDataAvailable();
}

} // namespace

prim::Future<bool> MFAccountCanPerformNetworkOperations(const mail::MailAccountRef& account) {
    if (auto app = MailAppController::sharedController()) return app->accountCanPerformNetworkOperations(account);
    return mail::futures::futureWithBlock<bool>([account]() -> prim::Result<bool> { return networkRuleAllowsAccount(account); });
}

MailAppController& MailAppFetchGating::app() { return static_cast<MailAppController&>(*this); }

// ---------------------------------------------------------------------------
// Network gating

bool MailAppFetchGating::canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) {
    return networkRuleAllowsAccount(account);
}

prim::Future<bool> MailAppFetchGating::accountCanPerformNetworkOperations(const mail::MailAccountRef& account) {
    auto weak = weakOf(app());
    return mail::futures::futureWithBlock<bool>([weak, account]() -> prim::Result<bool> {
        auto strong = weak.lock();
        // Without the application the network rule still holds.
        if (!strong) return networkRuleAllowsAccount(account);
        // The class name in the call bypasses virtual dispatch, so this version answers even if
        // the application object overrides the method.
        return strong->MailAppFetchGating::canPerformNetworkOperationOnAccount(account);
    });
}

// ---------------------------------------------------------------------------
// Automatic fetching

void MailAppFetchGating::autofetchAccountMailboxUid(const mail::MailAccountRef& account,
                                                    const mail::MFMailboxUidRef& mailboxUid) {
    if (!account) return;
    mail::MFMailboxUidRef mailbox = mailboxUid ? mailboxUid : account->mailboxUidOfType(kInboxMailboxType);
    kLog.info("#Autofetch Autofetching after abort %{public}@", publicDescription(*account));
    if (!mailbox) return; // an account without an inbox has nothing to retry

    // Told before the fetch starts, and for every account that gets this far, whatever its type.
    MessageBodyLoader::beginAddingNewMessagesOfMailbox(account, mailbox);

    // A count of -1 marks failure, and only the IMAP branch can set it. An account of another type
    // keeps 0, so it takes the success path below and gets its fetch date recorded without a fetch
    // here.
    int64_t fetched = 0;
    prim::Ref<prim::Error> failure;
    if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) {
        // The whole mailbox is this store's fetch window here.
        auto result = imap->fetchMessagesInMailbox(*mailbox);
        if (result)
            fetched = static_cast<int64_t>(result.value());
        else {
            fetched = -1;
            failure = result.error();
        }
    }
    if (fetched >= 0) {
        if (auto storage = MailPersistentStorage::sharedStorage())
            storage->setFetchDateForSource(prim::Date::now(), mailbox->URLString());
        return;
    }
    // The most specific error wins: first the account's connection error, then the one on the
    // current activity monitor, then the one the fetch returned. It is only logged, so a failed
    // retry raises no alert from here.
    prim::Ref<prim::Error> error = account->connectionError();
    if (!error) error = mail::MFActivityMonitor::currentMonitor()->error();
    if (!error) error = failure;
    kLog.error("#Network Error occurred during autofetch but was suppressed intentionally.\n%{public}@",
               publicDescription(error));
}

void MailAppFetchGating::updateAutoFetchState(bool fetchNow) {
    auto controller = AutoFetchController::sharedController();
    if (!controller) return; // fetching is disabled
    // The first account that can fetch settles the matter: fetching is started once and the method
    // returns. The stop after the loop is therefore reached only when no account can fetch, which
    // includes having no accounts.
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        if (!account->canFetch()) continue;
        controller->startAutoFetch();
        if (fetchNow) controller->fetchNow(kMailFetchTypeUpdateState);
        return;
    }
    controller->stopAutoFetch();
}

void MailAppFetchGating::_beginAutoFetchIfViable() {
    auto& a = app();
    // The application's own monitor is preferred; the default one serves while none has been set.
    auto monitor = a.freeSpaceMonitor ? a.freeSpaceMonitor : MFDiskFreeSpaceMonitor::defaultMonitor();
    auto weak = weakOf(a);
    monitor->canPerformDiskWritesWithCompletionHandler([weak](bool allowed) {
        if (allowed) {
            // On the main thread, as the alert below: the answer comes on the
            // monitor's queue, which may run while the process ends and the
            // shared fetch controller goes; the main thread then runs no more.
            onMainThread([weak] {
                // Nothing is called on the application here; the lock only makes sure that it
                // still exists before the shared fetch controller is used.
                if (!weak.lock()) return;
                if (auto fetcher = AutoFetchController::sharedController()) fetcher->fetchNow(kMailFetchTypeBeginAutoFetch);
            });
            return;
        }
        onMainThread([weak] {
            if (auto strong = weak.lock()) strong->_presentLowDiskAlertController();
        });
    });
}

// ---------------------------------------------------------------------------
// Visible sources

bool MailAppFetchGating::_isAccountsListVisible() {
    auto& a = app();
    // With two visible columns the accounts list counts as on screen without looking at the
    // navigation stack.
    if (a.numVisibleColumns && *a.numVisibleColumns == 2) return true;
    if (!a.masterNavigationController || !a.mailboxPickerController) return false;
    auto visible = a.masterNavigationController->visibleViewController();
    // Compares identity, not type: the visible controller must be this very picker. The cast
    // brings both sides to the same base pointer type.
    return visible && visible == std::static_pointer_cast<tv::TVViewController>(a.mailboxPickerController);
}

// The mailbox list counts as visible only when it is the very controller the master navigation
// shows. A missing navigation controller, picker or list gives false, and
// willPerformVisibleStoreFetch relies on this.
bool MailAppFetchGating::_isMailboxContentViewControllerVisible() {
    auto& a = app();
    if (!a.masterNavigationController || !a.mailboxPickerController) return false;
    auto list = a.mailboxPickerController->mailboxContentViewController();
    auto visible = a.masterNavigationController->visibleViewController();
    return list && visible && visible == std::static_pointer_cast<tv::TVViewController>(list);
}

std::vector<MiniMallSourceRef> MailAppFetchGating::copySourcesCurrentlyVisible() {
    // The accounts list is tested first and wins. With two columns the favorites' sources are
    // therefore returned, whatever mailbox the content list holds.
    if (_isAccountsListVisible()) {
        if (auto favorites = FavoritesManager::sharedInstance()) return favorites->copyMailboxSources();
        return {};
    }
    auto& a = app();
    if (!a.mailboxPickerController) return {};
    auto list = a.mailboxPickerController->mailboxContentViewController();
    return list ? list->sources() : std::vector<MiniMallSourceRef>{};
}

void MailAppFetchGating::willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) {
    if (!request) return;
    if (_isMailboxContentViewControllerVisible()) {
        // Both pointers in this chain were checked by the visibility test just above, so they are
        // used without another check. Loosening that test would mean adding checks here.
        app().mailboxPickerController->mailboxContentViewController()->willPerformVisibleStoreFetch(request);
        return;
    }
    // With no mailbox list on screen the request gets plain settings: errors are not displayed, no
    // message is marked to be preserved, and the store may be compacted.
    request->setDisplayErrors(false);
    request->setRemoteIDToPreserve(std::nullopt);
    request->setShouldCompact(true);
}

void MailAppFetchGating::pulledToRefresh(const void*) {
    auto& a = app();
    // The fetch is requested before the screen is examined, so a pull refreshes mail even when the
    // top controller is not a mailbox list. The steps below only add a refresh of the list of
    // mailboxes.
    if (auto fetcher = AutoFetchController::sharedController()) fetcher->fetchNow(kMailFetchTypePullToRefresh);
    if (!a.masterNavigationController) return;
    auto top = std::dynamic_pointer_cast<MailboxListViewControllerMail>(a.masterNavigationController->topViewController());
    if (!top) return;
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(top->account());
    if (!imap) return; // only server accounts have a mailbox list to fetch
    // The mailbox list comes from the server: never on the main thread.
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
        mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [imap] { (void)imap->fetchMailboxList(); }, imap, std::string(), kApplicationTaskPriority, true));
}

// ---------------------------------------------------------------------------
// Status

void MailAppFetchGating::_updateStatus(const gnd::GndNotification& notification) {
    auto weak = weakOf(app());
    auto status = notification.userInfo;
    // Only the address crosses to the main thread. The monitor may be gone by then, so the pointer
    // must never be dereferenced; _updateStatusForMonitor merely compares it with the monitors it
    // knows.
    const void* monitor = notification.object;
    onMainThread([weak, status, monitor] {
        if (auto strong = weak.lock()) strong->_updateStatusForMonitor(status, monitor);
    });
}

void MailAppFetchGating::_updateStatusForMonitor(const prim::Ref<prim::Dictionary>& status, const void* monitor) {
    auto& a = app();
    // The notification names its monitor by address; the monitors with
    // network activity are the ones the status bar can show.
    std::shared_ptr<mail::MFActivityMonitor> found;
    {
        // networkActivityChanged inserts and erases monitors under this same lock, possibly on
        // another thread, so the walk over the collection needs it too.
        std::lock_guard lock(a.activityLock);
        for (const auto& m : a.networkMonitors)
            if (m.get() == monitor) found = m;
    }
    // A monitor that ended before this point is no longer in the list, and the status is then
    // passed on with a null monitor. The shared pointer found above keeps a live one in existence
    // now that the lock is released.
    MailStatusBar::sharedStatusBar()->handleMonitorStatusChangeStatus(found, status);
}

void MailAppFetchGating::_unsentCountChanged(const gnd::GndNotification& notification) {
    if (!gnd::GndThread::isMainThread()) {
        auto weak = weakOf(app());
        // The notification is copied into the block, since the caller's reference may not outlive
        // this method. On the main thread the method runs again from the top and takes the other
        // path.
        dispatch::Queue::main()->async([weak, notification] {
            if (auto strong = weak.lock()) strong->_unsentCountChanged(notification);
        });
        return;
    }
    // The count is read now, not taken from the notification, so several queued changes all end on
    // the current number.
    MailStatusBar::sharedStatusBar()->setUnsentCount(MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages());
}

void MailAppFetchGating::_deliveryQueueProcessingFinished(const gnd::GndNotification& notification) {
    if (!notification.userInfo) return;
    auto sent = notification.userInfo->getArray("sent");
    // A run of the queue that sent nothing ends here: no sound and no _mailWasSent.
    if (!sent || sent->size() == 0) return;
    if (boolValue(notification.userInfo->get("playSound"))) compose::MFSoundController::playSentMailSound();
    app()._mailWasSent(notification);
}

// ---------------------------------------------------------------------------
// New-mail notifications

void MailAppFetchGating::startBulletinDataProvider() {
    // A call from another thread is logged and refused, not forwarded, so the provider stays
    // unstarted until a main-thread call comes.
    if (!gnd::GndThread::isMainThread()) {
        kLog.fault("*** Assertion failure in %{public}s: [GndThread isMainThread]: This method must be called on the "
                   "main thread",
                   __func__);
        return;
    }
    auto& a = app();
    // An existing provider makes a repeated call do nothing, so start() is called once per
    // provider.
    if (a.bulletinsDataProvider) return;
    kLog.notice("Starting Bulletin Data Provider");
    a.bulletinsDataProvider = MFMailDataProvider::init();
    a.bulletinsDataProvider->start();
}

void MailAppFetchGating::mf_updateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                                    const std::set<std::string>& suppressedContexts) {
    auto& a = app();
    a.currentAlertContexts = contexts;
    a.currentAlertSuppresionContexts = suppressedContexts;
    // Every state other than Background counts as on screen here, so the contexts are withheld
    // only in the background.
    _handAlertSuppressionContextsToHomeScreen(a.applicationState() != tv::TVApplicationState::Background);
}

void MailAppFetchGating::_handAlertSuppressionContextsToHomeScreen(bool onScreen) {
    auto& a = app();
    std::set<std::string> contexts = onScreen ? a.currentAlertSuppresionContexts : std::set<std::string>();
    // An empty optional equals no set, not even an empty one. So the first call always goes out:
    // with nothing recorded, {} is sent and recorded, and a second {} stops here. After a failed
    // hand-over the record is cleared and the next call goes out again.
    if (handedSuppressionContexts_ == contexts) return;
    // Recorded before the queued call has run, so an equal set arriving meanwhile is not queued
    // twice. The failure branch below takes the record back.
    handedSuppressionContexts_ = contexts;
    // In order, and off the main thread, as every call to another process.
    static auto* queue = new dispatch::QueuePtr(dispatch::Queue::create("com.corvex.quillon.alert-suppression"));
    auto weak = weakOf(a);
    // The contexts are copied into the block because the members may change on the main thread
    // while the hub is being called. The answer comes back on the queue's thread, so the record is
    // reset through the main queue, where the other accesses take place.
    a.globalQueueWork->async(*queue, [contexts, weak] {
        if (noticehub::setAlertSuppressionContexts(kMFQuillonBundleIdentifier, contexts) == noticehub::kNHOK) return;
        // No hub took them (none runs yet): the next change hands them again.
        dispatch::Queue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->MailAppFetchGating::handedSuppressionContexts_.reset();
        });
    });
}

void MailAppFetchGating::_newBulletinSoundSent(const gnd::GndNotification& notification) {
    auto weak = weakOf(app());
    auto info = notification.userInfo;
    onMainThread([weak, info] {
        auto strong = weak.lock();
        // These checks run on the main thread, at the moment the sound would play, so an
        // application that has left the foreground in the meantime stays silent.
        if (!strong || !info || !strong->isForeground()) return;
        // One match is enough, either between the alert contexts or between the suppression
        // contexts. The notification's contexts are compared with the ones last set by
        // mf_updateCurrentContextsSuppressedContexts.
        bool matches = intersects(info->get(kMFMailNewBulletinSoundAlertContextsKey), strong->currentAlertContexts) ||
                       intersects(info->get(kMFMailNewBulletinSoundAlertSuppressionContextsKey),
                                  strong->currentAlertSuppresionContexts);
        if (!matches) return;
        kLog.info("#Autofetch **DING** Auto fetch notifying user of new mail.");
        // Both details are optional: without them the sound is asked for with style 0 and an empty
        // account id.
        int64_t style = 0;
        if (auto n = info->get<prim::Number>(kMFMailNewBulletinSoundLoudestStateKey)) style = n->int64Value();
        std::string account = info->getString(kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey).value_or("");
        compose::MFSoundController::playNewMailSoundStyleForAccount(style, account);
    });
}

// ---------------------------------------------------------------------------
// Free space

void MailAppFetchGating::_freeSpaceStatusDidChange(const gnd::GndNotification& notification) {
    // Without user info the answer is "not allowed", so such a notification leads to the low-disk
    // alert and not to its dismissal.
    bool allowed = notification.userInfo &&
                   boolValue(notification.userInfo->get(kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey));
    auto weak = weakOf(app());
    auto handle = [weak, allowed] {
        auto strong = weak.lock();
        if (!strong) return;
        if (allowed) {
            kLog.info("Free space is adequate");
            strong->_dismissLowDiskAlertController();
        } else {
            kLog.info("Free space is critical - blocking UI");
            strong->_presentLowDiskAlertController();
        }
    };
    // On the main thread the handler must be called directly, because a sync onto the main queue
    // from the main thread would wait for itself forever. Other threads block until the alert has
    // been handled, so a caller must not hold a lock that the main thread may need.
    if (gnd::GndThread::isMainThread())
        handle();
    else
        dispatch::Queue::main()->sync(handle);
}

void MailAppFetchGating::_presentLowDiskAlertController() {
    auto& a = app();
    // The recorded controller doubles as the "already shown" flag, so repeated warnings put up one
    // alert.
    if (a.lowDiskAlertController) return;
    auto root = a.rootViewController();
    // Returning before anything is recorded leaves the way open for a later call.
    if (!root) return; // no screen yet: the next launch or foreground check shows it
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("STORAGE_ALMOST_FULL"),
        gnd::GndStringWithFormat("%@ %@", {MFLocalizedString("LOW_DISK_SPACE_INFORMATIONAL_MESSAGE"),
                                           MFLocalizedString("YOU_CAN_MANAGE_YOUR_STORAGE_IN_SETTINGS")}),
        tv::TVAlertControllerStyle::Alert);
    auto weak = weakOf(a);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("SETTINGS"), tv::TVAlertActionStyle::Default, [weak](tv::TVAlertAction&) {
            auto strong = weak.lock();
            if (!strong) return;
            // The platform's storage settings cannot be opened from here yet.
            kLog.info("Opening storage management settings");
            // Clearing the record lets the next free-space check present a new alert if space is
            // still short.
            strong->lowDiskAlertController.reset();
        }));
    // Recorded before it is presented, so a second call finds it and returns.
    a.lowDiskAlertController = alert;
    // From the topmost presented controller: the root refuses to present
    // while it already shows a card or sheet, which would leave the alert
    // recorded as shown but never on screen.
    tv::TVViewControllerPtr presenter = root;
    while (auto presented = presenter->presentedViewController()) presenter = presented;
    // If the root shows a card and the card shows a sheet, the walk ends at the sheet, which
    // presents the alert without animation.
    presenter->presentViewControllerAnimatedCompletion(alert, false);
}

void MailAppFetchGating::_dismissLowDiskAlertController() {
    auto& a = app();
    auto alert = a.lowDiskAlertController;
    if (!alert) return;
    auto weak = weakOf(a);
    alert->dismissViewControllerAnimatedCompletion(false, [weak, alert] {
        auto strong = weak.lock();
        // The record is cleared only if it still names the alert being dismissed. The Settings
        // action may have cleared it earlier and a new alert taken its place, and that one must
        // stay recorded. The captured alert also keeps the controller alive until the completion
        // has run.
        if (strong && strong->lowDiskAlertController == alert) strong->lowDiskAlertController.reset();
    });
}

} // namespace tessel::quillon
