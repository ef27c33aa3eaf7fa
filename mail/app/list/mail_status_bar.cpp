#include "mail/app/list/mail_status_bar.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <set>

#include "mail/app/background/fetch/mf_account_status_manager.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/nimbraquota/nimbraquota.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "StatusBar");
    return kLog;
}

// How an error names its account: the display name, else the unique id.
std::string accountName(const MFAccountStatus& status) {
    if (!status.account) return {};
    auto name = status.account->displayName();
    return name.empty() ? status.account->uniqueId() : name;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

prim::Ref<prim::Value> orNull(prim::Ref<prim::Value> value) {
    if (value) return value;
    return prim::Null::get();
}

prim::Ref<prim::Value> textOrNull(const std::string& text) {
    if (text.empty()) return prim::Null::get();
    return prim::String::make(text);
}

// Monitor messages carry their numbers as any number kind.
double numberIn(const prim::Ref<prim::Dictionary>& message, const char* key) {
    if (auto n = message->get<prim::Number>(key)) return n->doubleValue();
    return 0;
}

std::shared_ptr<mail::MFActivityMonitor> monitorOf(const void* object) {
    if (!object) return nullptr;
    auto* monitor = const_cast<mail::MFActivityMonitor*>(static_cast<const mail::MFActivityMonitor*>(object));
    return monitor->weak_from_this().lock();
}

bool sameMailbox(const mail::MFMailboxUidRef& a, const mail::MFMailboxUid& b) {
    return a && a->URLString() == b.URLString();
}

std::string unsentText(uint64_t count) {
    auto format = MFLocalizedString(count < 2 ? "UNSENT_MESSAGE_FORMAT" : "UNSENT_MESSAGES_FORMAT");
    return gnd::GndStringWithFormat(format, {std::to_string(count)});
}

} // namespace

// ---------------------------------------------------------------------------
// Entries

MFMailboxStatus::MFMailboxStatus(mail::MFMailboxUidRef m)
    : mailbox(std::move(m)), lastRefresh(nowSeconds()), watchedSince(prim::Date::now()) {}

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<MailStatusBar> MailStatusBar::sharedStatusBar() {
    static std::mutex mutex;
    static std::shared_ptr<MailStatusBar> shared;
    {
        std::lock_guard lock(mutex);
        if (shared) return shared;
    }
    // Its view belongs to the main thread: made there, the caller waits.
    auto make = [] {
        std::lock_guard lock(mutex);
        if (!shared) shared = create();
    };
    if (gnd::GndThread::isMainThread()) {
        make();
    } else {
        dispatch::Queue::main()->sync(make);
    }
    std::lock_guard lock(mutex);
    return shared;
}

std::shared_ptr<MailStatusBar> MailStatusBar::create() {
    auto bar = std::shared_ptr<MailStatusBar>(new MailStatusBar());
    bar->view_->setDelegate(bar);
    std::weak_ptr<MailStatusBar> weak = bar;
    bar->view_->setTapAction([weak] {
        if (auto strong = weak.lock()) strong->subtitlePressed();
    });
    bar->startObserving();
    return bar;
}

MailStatusBar::MailStatusBar()
    : queue_(dispatch::Queue::create("com.corvex.quillon.statusbar")), view_(std::make_shared<MailStatusBarView>()) {}

MailStatusBar::~MailStatusBar() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (auto token : tokens_) center.removeObserver(token);
    for (auto& [monitor, token] : monitorTokens_) center.removeObserver(token);
    std::lock_guard lock(connectionMutex_);
    if (connectionToken_) mail::MFNetworkController::sharedInstance().removeObserver(connectionToken_);
}

void MailStatusBar::startObserving() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MailStatusBar> weak = shared_from_this();
    // Handlers may run on any thread; they only hand work to the queue.
    auto on = [&](const char* name, std::function<void(MailStatusBar&, const gnd::GndNotification&)> handler) {
        tokens_.push_back(center.addObserverForName(name, nullptr, nullptr, [weak, handler](const gnd::GndNotification& n) {
            if (auto bar = weak.lock()) handler(*bar, n);
        }));
    };
    on(kMFAccountStatusDidChangeNotification,
       [](MailStatusBar& bar, const gnd::GndNotification&) { bar.updateMailboxForAccountStatusChange(); });
    on(nimbraquota::kNBQCurrentOfferChangedNotification,
       [](MailStatusBar& bar, const gnd::GndNotification&) { bar.checkForNimbraQuotaUpsellOffer(); });
    on("MailChangeSetUnreadCountChanged", [](MailStatusBar& bar, const gnd::GndNotification& n) {
        if (n.object) bar.unreadCountChangedForMailbox(*static_cast<const mail::MFMailboxUid*>(n.object));
    });
    on(kAutoFetchMailboxRequestStartNotification, [](MailStatusBar& bar, const gnd::GndNotification& n) {
        auto monitor = monitorOf(n.object);
        auto url = n.userInfo ? n.userInfo->getString(kAutoFetchJobMailboxUidKey) : std::nullopt;
        mail::MFMailboxUidRef mailbox;
        if (url) mailbox = mail::MailAccount::mailboxUidFromActiveAccountsForURL(*url);
        if (!mailbox && monitor) mailbox = monitor->mailbox();
        if (!mailbox) return;
        // Waiting for a connection: the text changes when one comes.
        bar.setObservesConnection(!mail::MFNetworkController::sharedInstance().isDataAvailable());
        bar.autofetchDidStartForMailbox(mailbox, monitor);
    });
    // The delivery queue names no monitor of its own: each pass gets one
    // here, ended when the pass finishes.
    auto sendingStarted = [](MailStatusBar& bar, std::shared_ptr<mail::MFActivityMonitor> monitor) {
        auto outbox = mail::MailAccount::outboxMailboxUid();
        if (!monitor || !outbox) return;
        bar.addMailbox(outbox);
        bar.setMonitorStatusForMailbox(monitor, MFLocalizedString("SENDING"), outbox);
    };
    on(kMFDeliveryQueueProcessingStartedNotification, [sendingStarted](MailStatusBar& bar, const gnd::GndNotification&) {
        // Its object is the queue; the pass is one activity of the bar's.
        std::shared_ptr<mail::MFActivityMonitor> monitor;
        bar.queue_->sync([&] {
            if (!bar.sendingMonitor_) bar.sendingMonitor_ = mail::MFActivityMonitor::create();
            monitor = bar.sendingMonitor_;
        });
        sendingStarted(bar, monitor);
    });
    on(kMFDeliveryQueueDeliverSynchronouslyStartNotification,
       [sendingStarted](MailStatusBar& bar, const gnd::GndNotification& n) { sendingStarted(bar, monitorOf(n.object)); });
    on(kMFDeliveryQueueDeliverSynchronouslyFinishNotification, [](MailStatusBar& bar, const gnd::GndNotification& n) {
        if (n.object) bar.monitorFinished(static_cast<const mail::MFActivityMonitor*>(n.object));
    });
    on(kMFDeliveryQueueProcessingFinishedNotification, [](MailStatusBar& bar, const gnd::GndNotification&) {
        std::shared_ptr<mail::MFActivityMonitor> sending;
        bar.queue_->sync([&] { sending = std::move(bar.sendingMonitor_); });
        if (sending) bar.monitorFinished(sending.get());
    });
}

void MailStatusBar::startObservingMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    if (!monitor || monitorTokens_.count(monitor.get())) return;
    std::weak_ptr<MailStatusBar> weak = shared_from_this();
    const void* key = monitor.get();
    monitorTokens_[key] = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMonitoredActivityEnded, key, nullptr, [weak, key](const gnd::GndNotification&) {
            auto bar = weak.lock();
            if (!bar) return;
            bar->queue_->async([bar, key] {
                auto it = bar->monitorTokens_.find(key);
                if (it != bar->monitorTokens_.end()) {
                    gnd::GndNotificationCenter::defaultCenter().removeObserver(it->second);
                    bar->monitorTokens_.erase(it);
                }
            });
            bar->monitorFinished(static_cast<const mail::MFActivityMonitor*>(key));
        });
}

void MailStatusBar::setObservesConnection(bool observe) {
    auto& network = mail::MFNetworkController::sharedInstance();
    std::lock_guard lock(connectionMutex_);
    if (!observe) {
        if (connectionToken_) network.removeObserver(connectionToken_);
        connectionToken_ = 0;
        return;
    }
    if (connectionToken_) return;
    std::weak_ptr<MailStatusBar> weak = shared_from_this();
    connectionToken_ = network.addObserver([weak](bool available) {
        if (!available) return;
        auto bar = weak.lock();
        if (!bar) return;
        // Not from inside the controller's callback: it may hold its lock.
        bar->queue_->async([bar] { bar->setObservesConnection(false); });
        bar->connectionEstablished();
    });
}

// ---------------------------------------------------------------------------
// Entry points

void MailStatusBar::setDelegateWithVisibleMailboxes(const std::weak_ptr<MailStatusBarDelegate>& delegate,
                                                    const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    assert(!queue_->isCurrent());
    auto strong = delegate.lock();
    bool subtitle = strong && strong->shouldShowSubtitle();
    auto badge = strong ? strong->badgeCount() : std::nullopt;
    queue_->sync([&] {
        delegate_ = delegate;
        shouldShowSubtitle_ = subtitle;
        badgeCount_ = badge;
        nts_setVisibleMailboxes(mailboxes);
    });
    checkForChangeAndNotify();
    checkForNimbraQuotaUpsellOffer();
}

void MailStatusBar::setUnsentCount(uint64_t count) {
    auto self = shared_from_this();
    queue_->async([self, count] {
        self->unsentCount_ = count;
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::addMailbox(const mail::MFMailboxUidRef& mailbox) {
    assert(!queue_->isCurrent());
    queue_->sync([&] { nts_startWatchingMailbox(mailbox); });
}

void MailStatusBar::setMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                               const std::string& status, const mail::MFMailboxUidRef& mailbox) {
    assert(!queue_->isCurrent());
    queue_->sync([&] { nts_setMonitor(monitor, status, mailbox); });
}

void MailStatusBar::handleMonitorStatusChangeStatus(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                                    const prim::Ref<prim::Dictionary>& status) {
    if (!monitor) return;
    auto self = shared_from_this();
    auto message = status ? status : prim::Dictionary::make();
    queue_->async([self, monitor, message] {
        auto monitorMailbox = monitor->mailbox();
        for (auto& [key, entry] : self->mailboxStatuses_) {
            if (entry.monitor == monitor) {
                self->nts_updateMailboxStatus(entry, message);
            } else if (monitorMailbox && sameMailbox(entry.mailbox, *monitorMailbox)) {
                entry.monitor = monitor;
                self->nts_updateMailboxStatus(entry, message);
            }
        }
    });
}

void MailStatusBar::monitorFinished(const mail::MFActivityMonitor* monitor) {
    auto self = shared_from_this();
    queue_->async([self, monitor] {
        self->nts_monitorFinished(monitor);
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::autofetchDidStartForMailbox(const mail::MFMailboxUidRef& mailbox,
                                                const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    bool connected = mail::MFNetworkController::sharedInstance().isDataAvailable();
    setMonitorStatusForMailbox(monitor, MFLocalizedString(connected ? "CHECKING_FOR_MAIL" : "ESTABLISHING_CONNECTION"),
                               mailbox);
    checkForChangeAndNotify();
}

void MailStatusBar::connectionEstablished() {
    auto self = shared_from_this();
    queue_->async([self] {
        auto waiting = MFLocalizedString("ESTABLISHING_CONNECTION");
        for (auto& [key, entry] : self->mailboxStatuses_)
            if (entry.status == waiting) entry.status = MFLocalizedString("CHECKING_FOR_MAIL");
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::updateMailboxForAccountStatusChange() {
    auto self = shared_from_this();
    queue_->async([self] {
        for (auto& [key, entry] : self->mailboxStatuses_)
            entry.hasAccountError = self->nts_accountHasError(*entry.mailbox);
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::unreadCountChangedForMailbox(const mail::MFMailboxUid& mailbox) {
    // The poster's mailbox may not outlive the post.
    auto copy = std::make_shared<mail::MFMailboxUid>(mailbox);
    auto self = shared_from_this();
    queue_->async([self, copy] {
        if (auto* entry = self->nts_entryForMailbox(*copy)) self->nts_refreshCounts(*entry);
        if (auto strong = self->delegate_.lock()) self->badgeCount_ = strong->badgeCount();
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::checkForChangeAndNotify() {
    auto self = shared_from_this();
    queue_->async([self] { self->nts_checkForChangeAndNotify(); });
}

void MailStatusBar::setNeedsDisplay() {
    auto self = shared_from_this();
    queue_->async([self] { self->setNeedsDisplayWithStatus(self->currentStatus_); });
}

void MailStatusBar::currentStatusWithCompletion(std::function<void(prim::Ref<prim::Dictionary>)> completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        completion(self->currentStatus_ ? prim::deepCopy(self->currentStatus_) : nullptr);
    });
}

void MailStatusBar::subtitlePressed() {
    if (!gnd::GndThread::isMainThread()) {
        auto self = shared_from_this();
        dispatch::Queue::main()->async([self] { self->subtitlePressed(); });
        return;
    }
    std::function<void()> block;
    queue_->sync([&] { block = pressedBlock_; });
    if (block) block();
}

void MailStatusBar::updateBarItemTitle(const std::string& title, const std::string& secondaryTitle) {
    if (title.empty()) return;
    std::string full = title;
    if (shouldShowSubtitle() && !secondaryTitle.empty()) full += "\n\n" + secondaryTitle;
    barItemTitle_ = full;
    if (barItem_) barItem_->setTitle(full);
}

std::shared_ptr<tv::TVBarButtonItem> MailStatusBar::mailStatusBarButtonItem() {
    if (!barItem_) {
        barItem_ = tv::TVBarButtonItem::itemWithCustomView(view_);
        barItem_->setTitle(barItemTitle_);
    }
    return barItem_;
}

std::string MailStatusBar::mailboxQualifier() {
    auto d = delegate();
    return d ? d->mailboxQualifier() : std::string();
}

bool MailStatusBar::hasPressedAction() const {
    bool has = false;
    queue_->sync([&] { has = static_cast<bool>(pressedBlock_); });
    return has;
}

void MailStatusBar::setAccountStatusManager(std::shared_ptr<MFAccountStatusManager> manager) {
    queue_->sync([&] { accountStatusManager_ = std::move(manager); });
    updateMailboxForAccountStatusChange();
}

void MailStatusBar::setAccountErrorHandler(AccountErrorHandler handler) {
    queue_->sync([&] { accountErrorHandler_ = std::move(handler); });
}

void MailStatusBar::setMinimumBarRefreshTime(double seconds) {
    queue_->sync([&] { minimumBarRefreshTime_ = seconds; });
}

std::vector<mail::MFMailboxUidRef> MailStatusBar::visibleMailboxes() const {
    std::vector<mail::MFMailboxUidRef> out;
    queue_->sync([&] { out = visibleMailboxes_; });
    return out;
}

std::shared_ptr<MailStatusBarDelegate> MailStatusBar::delegate() const {
    std::shared_ptr<MailStatusBarDelegate> out;
    queue_->sync([&] { out = delegate_.lock(); });
    return out;
}

prim::Ref<prim::Dictionary> MailStatusBar::currentStatus() const {
    prim::Ref<prim::Dictionary> out;
    queue_->sync([&] { out = currentStatus_ ? prim::deepCopy(currentStatus_) : nullptr; });
    return out;
}

int64_t MailStatusBar::state() const {
    int64_t v = 0;
    queue_->sync([&] { v = state_; });
    return v;
}

bool MailStatusBar::shouldShowSubtitle() const {
    bool v = false;
    queue_->sync([&] { v = shouldShowSubtitle_; });
    return v;
}

uint64_t MailStatusBar::unsentCount() const {
    uint64_t v = 0;
    queue_->sync([&] { v = unsentCount_; });
    return v;
}

std::string MailStatusBar::statusText() const {
    auto status = currentStatus();
    if (!status) return {};
    auto text = status->getString(kMFStatusBarStatusKey).value_or("");
    auto unsent = status->getInt(kMFStatusBarUnsentCountKey).value_or(0);
    if (text.empty() && unsent > 0) text = unsentText(static_cast<uint64_t>(unsent));
    return text;
}

std::string MailStatusBar::copyDiagnosticInformation() const {
    std::string out = "\n==== Mail Status Bar ====\n";
    queue_->sync([&] {
        out += "  Current Status    : " + (currentStatus_ ? currentStatus_->description() : std::string("(null)")) + "\n";
        std::string boxes;
        for (const auto& m : visibleMailboxes_) boxes += (boxes.empty() ? "" : ", ") + m->URLString();
        out += "  Visible Boxes : {" + boxes + "}\n";
        out += "  Bar View      : " + MFPointerDescription(view_.get()) + "\n";
    });
    return out;
}

// ---------------------------------------------------------------------------
// On the queue

void MailStatusBar::nts_setVisibleMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    assert(queue_->isCurrent());
    std::set<std::string> now, before;
    for (const auto& m : mailboxes)
        if (m) now.insert(m->URLString());
    for (const auto& m : visibleMailboxes_) before.insert(m->URLString());
    if (now == before) return;
    visibleMailboxes_.clear();
    for (const auto& m : mailboxes)
        if (m) visibleMailboxes_.push_back(m);
    for (const auto& m : visibleMailboxes_) nts_startWatchingMailbox(m);
}

void MailStatusBar::checkForNimbraQuotaUpsellOffer() {
    auto self = shared_from_this();
    nimbraquota::NQOfferManager::sharedOfferManager().getOfferWithCompletion(
        [self](std::optional<nimbraquota::NQOffer> offer, std::optional<std::string> error) {
            if (error) logger().error("Nimbra quota error loading offer: %@", *error);
            logger().info("Nimbra quota offer level changed to %ld", static_cast<long>(offer ? offer->level : -1));
            self->updateMailboxStatusesWithNBQOffer();
        });
}

void MailStatusBar::updateMailboxStatusesWithNBQOffer() {
    auto self = shared_from_this();
    queue_->async([self] {
        for (auto& [key, entry] : self->mailboxStatuses_) {
            auto& id = entry.mailbox->accountIdentifier();
            auto account = id.empty() ? nullptr : mail::MailAccount::accountWithUniqueId(id);
            if (account) entry.nimbraQuotaOffer = upsellOfferText(*account).value_or("");
        }
        self->nts_checkForChangeAndNotify();
    });
}

void MailStatusBar::nts_startWatchingMailbox(const mail::MFMailboxUidRef& mailbox) {
    assert(queue_->isCurrent());
    if (!mailbox) return;
    auto key = mailbox->URLString();
    if (mailboxStatuses_.count(key)) return;
    MFMailboxStatus entry(mailbox);
    entry.hasAccountError = nts_accountHasError(*mailbox);
    nts_refreshCounts(entry);
    mailboxStatuses_.emplace(key, std::move(entry));
}

bool MailStatusBar::nts_accountHasError(const mail::MFMailboxUid& mailbox) const {
    if (!accountStatusManager_ || mailbox.accountIdentifier().empty()) return false;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
    return account && accountStatusManager_->accountHasError(account);
}

MFMailboxStatus* MailStatusBar::nts_entryForMailbox(const mail::MFMailboxUid& mailbox) {
    auto it = mailboxStatuses_.find(mailbox.URLString());
    return it == mailboxStatuses_.end() ? nullptr : &it->second;
}

void MailStatusBar::nts_refreshCounts(MFMailboxStatus& entry) {
    entry.lastUpdate = MailListAppHooks::installed()->fetchDateForSource(entry.mailbox->URLString());
}

void MailStatusBar::nts_setMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const std::string& status,
                                   const mail::MFMailboxUidRef& mailbox) {
    assert(queue_->isCurrent());
    if (!mailbox) return;
    // A mailbox nobody watches gets an entry that is not kept.
    MFMailboxStatus unkept(mailbox);
    MFMailboxStatus* entry = nts_entryForMailbox(*mailbox);
    if (!entry) entry = &unkept;
    if (entry->monitor && entry->monitor != monitor) {
        logger().error("Attempting to set a new monitor for mailbox %{public}s when there is already one set",
                       mailbox->URLString());
    } else {
        entry->monitor = monitor;
        entry->status = status;
        entry->localCount = entry->totalCount = entry->progress = 0;
        entry->lastRefresh = nowSeconds();
    }
    if (monitor) startObservingMonitor(monitor);
    nts_checkForChangeAndNotify();
}

void MailStatusBar::nts_updateMailboxStatus(MFMailboxStatus& entry, const prim::Ref<prim::Dictionary>& message) {
    assert(queue_->isCurrent());
    if (message->contains(kMonitoredActivityReset)) {
        nts_resetMailboxStatus(entry.mailbox->URLString());
        return;
    }
    entry.lastRefresh = nowSeconds();
    entry.status = message->getString(kMonitoredActivityDictMessage).value_or(entry.monitor->statusMessage());
    entry.totalCount = static_cast<int32_t>(numberIn(message, kMonitoredActivityMaxCount));
    entry.localCount = static_cast<int32_t>(numberIn(message, kMonitoredActivityCurrentCount));
    entry.progress = static_cast<int32_t>(numberIn(message, kMonitoredActivityCurrentItemProgress));
    nts_checkForChangeAndNotify();
}

void MailStatusBar::nts_resetMailboxStatus(const std::string& key) {
    assert(queue_->isCurrent());
    auto it = mailboxStatuses_.find(key);
    if (it == mailboxStatuses_.end()) return;
    auto& entry = it->second;
    double elapsed = nowSeconds() - entry.lastRefresh;
    // An activity text of a shown mailbox stays long enough to be read.
    if (nts_isVisible(*entry.mailbox) && entry.lastRefresh != 0 && elapsed <= minimumBarRefreshTime_) {
        std::weak_ptr<MailStatusBar> weak = shared_from_this();
        auto wait = std::chrono::duration<double>(minimumBarRefreshTime_ - elapsed);
        // The entry's monitor ended: a later monitor starts a new activity.
        auto ended = entry.monitor;
        queue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(wait) + std::chrono::milliseconds(1),
                           [weak, key, ended] {
                               auto bar = weak.lock();
                               if (!bar) return;
                               auto again = bar->mailboxStatuses_.find(key);
                               if (again == bar->mailboxStatuses_.end() || again->second.monitor != ended) return;
                               bar->nts_resetMailboxStatus(key);
                           });
        return;
    }
    entry.status.clear();
    entry.monitor.reset();
    entry.localCount = entry.totalCount = entry.progress = 0;
    entry.lastRefresh = nowSeconds();
    nts_checkForChangeAndNotify();
}

void MailStatusBar::nts_monitorFinished(const mail::MFActivityMonitor* monitor) {
    assert(queue_->isCurrent());
    auto finishedMailbox = [&]() -> mail::MFMailboxUidRef {
        for (auto& [key, entry] : mailboxStatuses_)
            if (entry.monitor.get() == monitor) return entry.monitor->mailbox();
        return nullptr;
    }();
    std::vector<std::string> reset;
    for (auto& [key, entry] : mailboxStatuses_) {
        bool noAccount = entry.mailbox->accountIdentifier().empty();
        if (!entry.monitor || entry.monitor.get() == monitor || noAccount) {
            reset.push_back(key);
        } else if (finishedMailbox) {
            // A fetch of the account's root ends the work of its mailboxes.
            bool root = finishedMailbox->path().empty() &&
                        finishedMailbox->accountIdentifier() == entry.mailbox->accountIdentifier();
            if (root || sameMailbox(finishedMailbox, *entry.mailbox)) reset.push_back(key);
        }
        nts_refreshCounts(entry);
    }
    for (const auto& key : reset) {
        auto& entry = mailboxStatuses_.at(key);
        // Idle already: nothing to hold on screen.
        if (!entry.monitor && entry.status.empty()) continue;
        nts_resetMailboxStatus(key);
    }
}

bool MailStatusBar::nts_isVisible(const mail::MFMailboxUid& mailbox) const {
    for (const auto& m : visibleMailboxes_)
        if (sameMailbox(m, mailbox)) return true;
    return false;
}

bool MailStatusBar::nts_rebuildStatus() {
    assert(queue_->isCurrent());
    pressedBlock_ = nullptr;
    // With nothing shown the date stays what it was.
    prim::Ref<prim::Date> earliest;
    std::vector<MFAccountStatusRef> errors;
    std::string text, offer, errorMessage;
    int64_t local = 0, total = 0;
    double itemProgress = 0;
    int64_t state = kMailStatusBarStateIdle;

    const MFMailboxStatus* sending = nullptr;
    for (const auto& [key, entry] : mailboxStatuses_)
        if (entry.mailbox->isOutgoingMailboxUid() && !entry.status.empty()) sending = &entry;
    if (sending) {
        // A busy outbox is shown whichever list is on screen.
        state = kMailStatusBarStateCountedActivity;
        text = sending->status;
        local = sending->localCount;
        total = sending->totalCount;
        itemProgress = sending->progress;
    } else {
        for (const auto& [key, entry] : mailboxStatuses_) {
            if (!nts_isVisible(*entry.mailbox)) continue;
            auto updated = entry.lastUpdate ? entry.lastUpdate : entry.watchedSince;
            if (!earliest || updated->secondsSinceReferenceDate() < earliest->secondsSinceReferenceDate())
                earliest = updated;
            auto& account = entry.mailbox->accountIdentifier();
            if (entry.hasAccountError && !account.empty() && accountStatusManager_) {
                auto status = accountStatusManager_->statusForAccount(mail::MailAccount::accountWithUniqueId(account));
                // Mailboxes of one account name its error once.
                if (status && std::none_of(errors.begin(), errors.end(), [&](const MFAccountStatusRef& e) {
                        return e->account == status->account;
                    }))
                    errors.push_back(status);
            }
            if (entry.totalCount >= 1) {
                text = entry.status;
                local += entry.localCount;
                total += entry.totalCount;
                itemProgress = entry.progress;
                state = kMailStatusBarStateCountedActivity;
            } else if (state != kMailStatusBarStateCountedActivity && !entry.status.empty()) {
                text = entry.status;
                state = kMailStatusBarStateActivity;
            }
            if (!account.empty()) offer = entry.nimbraQuotaOffer;
        }
        if (!errors.empty()) {
            errorMessage = nts_accountErrorMessage(errors);
            auto handler = accountErrorHandler_;
            prim::Ref<prim::Error> error;
            std::string account;
            if (!mail::MFNetworkController::sharedInstance().isDataAvailable()) {
                error = prim::Error::make("MFMessageErrorDomain", 1044, MFLocalizedString("NETWORK_OFFLINE"));
            } else if (errors.size() == 1) {
                if (errors.front()->account) account = errors.front()->account->uniqueId();
            } else {
                std::string list;
                for (const auto& e : errors) list += (list.empty() ? "" : ", ") + accountName(*e);
                error = prim::Error::make(
                    "MFMessageErrorDomain", 1042,
                    gnd::GndStringWithFormat(MFLocalizedString("MULTIPLE_ACCOUNT_ERRORS_DESCRIPTION %@"), {list}));
            }
            pressedBlock_ = [handler, error, account] {
                if (handler) handler(error, account);
            };
        }
    }

    if (!earliest && currentStatus_) earliest = currentStatus_->getDate(kMFStatusBarLastUpdateTimeKey);
    if (!earliest) earliest = prim::Date::now();
    auto record = prim::Dictionary::make();
    record->set(kMFStatusBarStateKey, prim::Number::fromInt(state));
    record->set(kMFStatusBarStatusKey, textOrNull(text));
    record->set(kMFStatusBarAccountErrorsKey, textOrNull(errorMessage));
    record->set(kMFStatusBarNBQOfferKey, textOrNull(offer));
    record->set(kMFStatusBarBadgeCountKey,
                badgeCount_ ? prim::Ref<prim::Value>(prim::Number::fromUInt(*badgeCount_)) : orNull(nullptr));
    record->set(kMFStatusBarUnsentCountKey, prim::Number::fromUInt(unsentCount_));
    record->set(kMFStatusBarLocalCountKey, prim::Number::fromInt(local));
    record->set(kMFStatusBarTotalCountKey, prim::Number::fromInt(total));
    record->set(kMFStatusBarPerItemProgressKey, prim::Number::fromDouble(static_cast<float>(itemProgress)));
    record->set(kMFStatusBarLastUpdateTimeKey, earliest);
    record->set(kMFStatusBarShouldShowSubtitleKey, prim::Boolean::get(shouldShowSubtitle_));

    if (currentStatus_ && currentStatus_->isEqual(*record)) return false;
    state_ = state;
    currentStatus_ = record;
    return true;
}

std::string MailStatusBar::nts_accountErrorMessage(const std::vector<MFAccountStatusRef>& errors) const {
    std::string text;
    if (!mail::MFNetworkController::sharedInstance().isDataAvailable()) {
        text = MFLocalizedString("NETWORK_OFFLINE");
    } else if (errors.size() == 1) {
        text = gnd::GndStringWithFormat(MFLocalizedString("ACCOUNT_ERROR"), {accountName(*errors.front())});
    } else {
        text = MFLocalizedString("ACCOUNT_ERRORS");
    }
    return text + " " + MFLocalizedString("ACCOUNT_ERROR_DETAILS");
}

void MailStatusBar::nts_checkForChangeAndNotify() {
    assert(queue_->isCurrent());
    if (nts_rebuildStatus()) setNeedsDisplayWithStatus(currentStatus_);
}

void MailStatusBar::setNeedsDisplayWithStatus(const prim::Ref<prim::Dictionary>& status) {
    if (!status) return;
    auto record = prim::deepCopy(status);
    auto self = shared_from_this();
    // The bar never waits for the main thread.
    dispatch::Queue::main()->async([self, record] {
        self->view_->setNeedsDisplayWithStatus(record);
        auto info = prim::Dictionary::make();
        info->set(kMailStatusBarStateDidChangeStatusKey, record);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailStatusBarStateDidChange, self.get(), info);
    });
}

} // namespace tessel::quillon
