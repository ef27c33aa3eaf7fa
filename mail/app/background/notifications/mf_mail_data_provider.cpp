/*
 * Turns the mail observer's reports into notification hub bulletins and answers the hub's
 * questions about sections and cleared mail. Reports arrive on queue_, become message records and
 * are scheduled with the delayed presenter, which later asks for a request and hands it back for
 * posting through proxy_. Messages without a summary wait out the posting delay, while those with
 * one are pushed through at once. Building of sections, requests and sounds is delegated to
 * parts_. Accounts are guarded by lock_, cleared records by postingLock_ and summary times by
 * summaryFetchTimeLock_. Objects come from init, and start must run before proxy_ exists.
 */
#include "mail/app/background/notifications/mf_mail_data_provider.h"

#include <algorithm>
#include <chrono>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_data_provider_bulletin_parts.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mail_app_services.h"
#include "platform/counterlog/counterlog.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {

namespace nh = noticehub;

namespace {
const log::Logger& logger() { return MFBulletinsLog(); }
// These are the delays handed to the presenter: 60.0 while the app is suspended or not in the
// foreground, 2.0 while it is active. The delay is how long a message without a summary may be
// held back before it is posted.
constexpr double kSuspendedPostingDelay = 60.0;
constexpr double kActivePostingDelay = 2.0;
constexpr const char* kSwipeActionsChanged = "MailApplicationDidChangeSwipeActions";

// Wall-clock seconds with a fraction. Summary request times are stored and compared in this same
// unit, so both ends of an interval must come from here.
double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The separator goes before each item but the first, so {"a", "b"} gives "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

// One record per message result, and their local references.
std::vector<MFMailNotificationMessageInfoRef> recordsOf(const std::vector<MFMessageResults>& messages,
                                                        std::vector<std::string>* ids) {
    // Null results are skipped in both lists, so records and the ids added here stay in step. The
    // ids are appended, not replaced, and the pointer must not be null.
    std::vector<MFMailNotificationMessageInfoRef> records;
    for (const auto& m : messages) {
        if (!m) continue;
        records.push_back(MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(*m));
        ids->push_back(records.back()->localMessageReference);
    }
    return records;
}

// The address keeps the queue names of two live providers apart. The constructor passes this
// before the object is complete, which works because the pointer is printed and never followed.
std::string queueName(const void* p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "com.corvex.quillon.bulletindataprovider.%p", p);
    return buf;
}
} // namespace

// ---- The provider -------------------------------------------------------------------------

MFMailDataProvider::MFMailDataProvider(std::optional<bool> foreground, MFMessageBulletinsSources sources,
                                       std::shared_ptr<MFPresenterClock> clock)
    : sources_(std::move(sources)), delayedMessages_(MFDelayedMessagesPresenter::create(std::move(clock))),
      parts_(std::make_unique<MFMailDataProviderBulletinParts>()), queue_(dispatch::Queue::create(queueName(this))) {
    // An explicit foreground value wins. Without one the app services are asked, and if there are
    // none yet the provider counts as not in the foreground and starts with the 60.0 delay.
    if (!foreground) {
        auto services = MailAppServices::shared();
        foreground = services ? services->isApplicationForeground() : false;
    }
    postingDelay_ = *foreground ? kActivePostingDelay : kSuspendedPostingDelay;
    delayedMessages_->setPostingDelay(postingDelay_);
}

// The delegate is set here and not in the constructor, because the presenter needs the shared
// pointer that owns the provider, and start later relies on the same ownership for weak_from_this
// and shared_from_this.
std::shared_ptr<MFMailDataProvider> MFMailDataProvider::init(std::optional<bool> foreground, MFMessageBulletinsSources sources,
                                                            std::shared_ptr<MFPresenterClock> clock) {
    std::shared_ptr<MFMailDataProvider> provider(new MFMailDataProvider(foreground, std::move(sources), std::move(clock)));
    provider->delayedMessages_->setDelegate(provider);
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFMailDataProvider> weak = provider;
    // The block holds a weak pointer so that the notification center does not keep the provider
    // alive. Before start and after stop there is no proxy_, and the change is then ignored.
    provider->tokens_.push_back(center.addObserverForName(kSwipeActionsChanged, nullptr, nullptr, [weak](const gnd::GndNotification&) {
        // Every notification's actions follow the swipe setting.
        if (auto p = weak.lock(); p && p->proxy_) p->proxy_->invalidateBulletins();
    }));
    // The sound of new mail follows the automatic fetches from the start.
    provider->parts_->startObservingAutoFetchNotifications(*provider, center);
    return provider;
}

// Repeats the teardown of stop for a provider released while still started, and also removes the
// center's observers, which stop leaves in place.
MFMailDataProvider::~MFMailDataProvider() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (auto token : tokens_) center.removeObserver(token);
    if (bulletinsObserver_) {
        bulletinsObserver_->setDelegate({});
        bulletinsObserver_->stop();
    }
    if (connection_) connection_->invalidate();
}

void MFMailDataProvider::start() {
    // A second start needs a stop in between, since stop is what clears bulletinsObserver_.
    if (bulletinsObserver_) MFProgrammingError("nil == _bulletinsObserver");
    bulletinsObserver_ = MFMessageBulletinsObserver::init(sources_);
    // Queue and delegate are set before the observer starts, so that its first report already has
    // somewhere to go and runs on queue_.
    bulletinsObserver_->setTargetQueue(queue_);
    bulletinsObserver_->setDelegate(weak_from_this());
    bulletinsObserver_->start();
    connection_ = nh::NHDataProviderConnection::create(kMFMailBulletinDataProviderServiceName, queue_);
    if (connection_) proxy_ = connection_->addDataProvider(shared_from_this());
    if (proxy_) {
        // The hub may hold sections and bulletins from before this start, so both are asked for
        // afresh.
        proxy_->reloadDefaultSectionInfo();
        proxy_->invalidateBulletins();
    }
    logger().info("#Bulletins data provider started");
}

void MFMailDataProvider::stop() {
    // Makes stop harmless when the provider was never started or is already stopped.
    if (!bulletinsObserver_) return;
    // The delegate is taken away before the observer stops, so that reports made during the stop
    // no longer have this provider as their target. Resetting the three pointers afterwards lets
    // start run again and makes isStarted false.
    bulletinsObserver_->setDelegate({});
    bulletinsObserver_->stop();
    if (connection_) connection_->invalidate();
    bulletinsObserver_.reset();
    proxy_.reset();
    connection_.reset();
}

bool MFMailDataProvider::isStarted() const { return bulletinsObserver_ != nullptr; }

// The delay is kept twice, here for postingDelay and in the presenter for its timing, so both must
// change together, as they do in applicationWillResume.
void MFMailDataProvider::applicationWillSuspend() {
    postingDelay_ = kSuspendedPostingDelay;
    delayedMessages_->setPostingDelay(kSuspendedPostingDelay);
}

void MFMailDataProvider::applicationWillResume() {
    postingDelay_ = kActivePostingDelay;
    delayedMessages_->setPostingDelay(kActivePostingDelay);
}

double MFMailDataProvider::postingDelay() const { return postingDelay_; }

// ---- Accounts ------------------------------------------------------------------------------

prim::Ref<prim::Array> MFMailDataProvider::accounts() {
    // The lock is held across the load, which is why the result is stored through
    // nts_setAccountsShouldCache and not through setAccounts, which would take lock_ again.
    std::lock_guard lock(lock_);
    // An empty list counts as not loaded, so each call asks the observer again until it delivers
    // at least one account. Before start there is no observer and only the stored list can answer.
    if ((!accounts_ || accounts_->empty()) && bulletinsObserver_) {
        prim::Ref<prim::Error> error;
        auto loaded = bulletinsObserver_->activeBulletinsAccounts(&error);
        if (error)
            logger().error("#Bulletins ignoring accounts that failed to load due to an error: %{public}@", error->description());
        else
            nts_setAccountsShouldCache(loaded, true);
    }
    // After a failed or empty load the code goes on to the list stored in the preferences.
    if (accounts_ && !accounts_->empty()) return accounts_;
    // The list of the last run, served but not kept: the next call asks again.
    auto domain = prefs::Domain::open(kMFQuillonBundleIdentifier);
    if (!domain.ok()) return nullptr;
    auto cached = (*domain)->copyValue(kMFLastDataProviderSubsections);
    if (!cached) return nullptr;
    // A stored value of another type is removed, so that it is not met again on the next call, and
    // the caller gets null.
    if (auto array = prim::cast<prim::Array>(cached)) return array;
    (void)(*domain)->removeValue(kMFLastDataProviderSubsections);
    (void)(*domain)->synchronize();
    return nullptr;
}

void MFMailDataProvider::setAccounts(prim::Ref<prim::Array> accounts) {
    std::lock_guard lock(lock_);
    nts_setAccountsShouldCache(std::move(accounts), true);
}

// Expects the caller to hold lock_. It replaces the list, stores it in the preferences if asked
// to, and rebuilds the set of externally synced accounts.
void MFMailDataProvider::nts_setAccountsShouldCache(prim::Ref<prim::Array> accounts, bool cache) {
    // Two nulls or two equal arrays change nothing, which spares a preferences write. A null and
    // an empty array count as different.
    bool same = (!accounts && !accounts_) || (accounts && accounts_ && accounts->isEqual(*accounts_));
    if (same) return;
    accounts_ = accounts;
    // An empty list is not stored, so the last list that had accounts survives for accounts to
    // fall back on. For example, after storing two accounts, setting an empty array leaves those
    // two in the preferences.
    if (accounts_ && !accounts_->empty() && cache) {
        if (auto domain = prefs::Domain::open(kMFQuillonBundleIdentifier); domain.ok()) {
            (void)(*domain)->setValue(kMFLastDataProviderSubsections, accounts_);
            (void)(*domain)->synchronize();
        }
    }
    // The set is built from nothing each time, so an account that left the list or stopped syncing
    // read state does not linger. Entries that are not dictionaries or lack a reference are passed
    // over.
    accountsUsingExternalSync_.clear();
    if (!accounts_) return;
    for (size_t i = 0; i < accounts_->size(); ++i)
        if (auto entry = accounts_->get<prim::Dictionary>(i))
            if (entry->getBool(PDAccountResultsKeySyncsReadState).value_or(false))
                if (auto ref = entry->getString(PDAccountResultsKeyAccountReference)) accountsUsingExternalSync_.insert(*ref);
}

// Answers from the accounts set in this run. The list that accounts reads back from the
// preferences does not fill the set, so an account known only from there gives false.
bool MFMailDataProvider::usingExternalSyncForAccountWithID(const std::string& accountReference) {
    std::lock_guard lock(lock_);
    return accountsUsingExternalSync_.count(accountReference) > 0;
}

bool MFMailDataProvider::shouldInvalidateBulletinsForUnlock() {
    std::lock_guard lock(lock_);
    return shouldInvalidateBulletinsForUnlock_;
}

void MFMailDataProvider::setShouldInvalidateBulletinsForUnlock(bool value) {
    std::lock_guard lock(lock_);
    shouldInvalidateBulletinsForUnlock_ = value;
}

// ---- The observer's reports (queue_) ---------------------------------------------------------

void MFMailDataProvider::notificationServiceDidChangeAccountsError(MFMessageBulletinsObserver&,
                                                                   const prim::Ref<prim::Array>& sections,
                                                                   const prim::Ref<prim::Error>& error) {
    logger().notice("#Bulletins accounts changed = %@", sections ? sections->description() : std::string("(null)"));
    // A failed load keeps the accounts known so far, but the hub is still told to reload below.
    if (error)
        logger().error("#Bulletins ignoring accounts change due to account load error: %{public}@", error->description());
    else
        setAccounts(sections);
    if (proxy_) {
        proxy_->reloadDefaultSectionInfo();
        proxy_->invalidateBulletins();
    }
}

void MFMailDataProvider::notificationServiceDidFetchMessages(MFMessageBulletinsObserver&,
                                                             const std::vector<MFMessageResults>& messages) {
    std::vector<std::string> ids;
    auto records = recordsOf(messages, &ids);
    logger().notice("#Bulletins fetched message IDs = %@", joined(ids));
    double now = nowSince1970();
    std::vector<std::string> withSummary;
    for (const auto& record : records) {
        // The time is noted before the message is scheduled, so that countUsage can find it even
        // if the post follows at once.
        setSummaryRequestTimestamp(now, record->localMessageReference);
        delayedMessages_->schedulePendingMessageInfoIdentifierContext(record, record->localMessageReference, kMFBulletinContextAdd);
        // A missing or an empty summary both wait for the delay. With message a carrying "Hi" and
        // b carrying none, both are scheduled but only a is processed immediately.
        if (record->messageBodySummary && !record->messageBodySummary->empty())
            withSummary.push_back(record->localMessageReference);
    }
    if (!withSummary.empty()) delayedMessages_->immediatelyProcessPendingMessagesWithIdentifiers(withSummary);
}

// Here every message is processed at once, even one whose summary came back empty, since there is
// nothing further to wait for. The modify context makes the post change a bulletin instead of
// adding one.
void MFMailDataProvider::notificationServiceDidFetchSummaryForMessages(MFMessageBulletinsObserver&,
                                                                       const std::vector<MFMessageResults>& messages) {
    std::vector<std::string> ids;
    auto records = recordsOf(messages, &ids);
    logger().notice("#Bulletins fetched summary for message IDs = %@", joined(ids));
    for (const auto& record : records)
        delayedMessages_->schedulePendingMessageInfoIdentifierContext(record, record->localMessageReference, kMFBulletinContextModify);
    delayedMessages_->immediatelyProcessPendingMessagesWithIdentifiers(ids);
}

void MFMailDataProvider::notificationServiceDidRemoveMessageIds(MFMessageBulletinsObserver&, const std::vector<std::string>& ids) {
    logger().notice("#Bulletins removed message IDs = %@", joined(ids));
    // Pending posts go first, so that a delayed one does not bring back a bulletin just withdrawn.
    // This and the removal of the times happen even without a proxy_.
    delayedMessages_->removePendingMessagesWithIdentifiers(ids);
    removeSummaryRequestTimestampsForIdentifiers(ids);
    if (!proxy_) return;
    for (const auto& id : ids) proxy_->withdrawBulletinsWithRecordID(id);
}

// Any state other than kLockStateLocked counts as unlocked.
bool MFMailDataProvider::isDeviceLocked() { return lockvault::getLockState() == lockvault::kLockStateLocked; }

void MFMailDataProvider::messagesInvalidatedForNotificationService(MFMessageBulletinsObserver&) {
    if (isDeviceLocked()) {
        logger().notice("#Bulletins not invalidating messages since we are locked.");
        return;
    }
    logger().notice("#Bulletins messages invalidated");
    if (proxy_) proxy_->invalidateBulletins();
}

void MFMailDataProvider::protectedDataBecameAvailableForNotificationService(MFMessageBulletinsObserver&) {
    bool was;
    {
        // The flag is read and cleared in one locked step, so one request leads to one
        // invalidation even if this is reported twice. The lock is released before the hub is
        // called, since the hub's questions may lead back to code that needs lock_.
        std::lock_guard lock(lock_);
        was = shouldInvalidateBulletinsForUnlock_;
        shouldInvalidateBulletinsForUnlock_ = false;
    }
    if (was && proxy_) proxy_->invalidateBulletins();
}

void MFMailDataProvider::invalidateSectionParametersForNotificationService(MFMessageBulletinsObserver&) {
    if (auto domain = prefs::Domain::open(kMFQuillonBundleIdentifier); domain.ok()) (void)(*domain)->synchronize();
    if (proxy_) proxy_->reloadSectionParameters();
}

void MFMailDataProvider::updateClearedInfoCutoffDatesForMailboxes(const MFMessageBulletinsFilter::CutoffTable& cutoffs) {
    parts_->updateClearedInfoCutoffDatesForMailboxes(*this, cutoffs);
}

// ---- The hub's questions (queue_) -------------------------------------------------------------

std::string MFMailDataProvider::sectionIdentifier() { return parts_->sectionIdentifier(*this); }
std::string MFMailDataProvider::universalSectionIdentifier() { return parts_->universalSectionIdentifier(*this); }
nh::NHSectionParameters MFMailDataProvider::sectionParameters() { return parts_->sectionParameters(*this); }
nh::NHSectionInfo MFMailDataProvider::defaultSectionInfo() { return parts_->defaultSectionInfo(*this); }
std::vector<nh::NHSubsectionInfo> MFMailDataProvider::defaultSubsectionInfos() { return parts_->defaultSubsectionInfos(*this); }

std::optional<std::string> MFMailDataProvider::displayNameForSubsectionID(const std::string& id) {
    return parts_->displayNameForSubsectionID(*this, id);
}

bool MFMailDataProvider::migrateSectionInfoOldSectionInfo(nh::NHSectionInfo& newInfo, const nh::NHSectionInfo& oldInfo) {
    return parts_->migrateSectionInfoOldSectionInfo(*this, newInfo, oldInfo);
}

std::vector<nh::NHBulletinRequest> MFMailDataProvider::bulletinsWithRequestParametersLastCleared(
    const nh::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) {
    return parts_->bulletinsWithRequestParametersLastCleared(*this, parameters, lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProvider::clearedInfoForClearingAllBulletinsWithLastClearedInfo(
    const prim::Ref<prim::Dictionary>& lastCleared) {
    return parts_->clearedInfoForClearingAllBulletinsWithLastClearedInfo(*this, lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProvider::clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
    nh::Clock::time_point from, nh::Clock::time_point to, const prim::Ref<prim::Dictionary>& lastCleared) {
    return parts_->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(*this, from, to, lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProvider::clearedInfoForBulletinsLastClearedInfo(
    const std::vector<nh::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) {
    // Bulletins without a record ID cannot be matched to a pending post and are left out here, but
    // parts_ still receives the full list.
    std::vector<std::string> ids;
    for (const auto& b : bulletins)
        if (!b.recordID.empty()) ids.push_back(b.recordID);
    forgetPostsOfClearedRecords(ids);
    return parts_->clearedInfoForBulletinsLastClearedInfo(*this, bulletins, lastCleared);
}

// Deals with a post at either stage: the cleared list stops one already on its way to the hub, and
// the removal below drops one still waiting in the presenter.
void MFMailDataProvider::forgetPostsOfClearedRecords(const std::vector<std::string>& recordIDs) {
    if (recordIDs.empty()) return;
    {
        std::lock_guard lock(postingLock_);
        for (const auto& id : recordIDs) {
            // The list holds each ID once, oldest first, and is capped at kMaxDismissed. When
            // full, the oldest ID makes room, and a later add for that record is no longer held
            // back. Clearing a known ID again does not move it to the back.
            if (std::find(clearedRecords_.begin(), clearedRecords_.end(), id) != clearedRecords_.end()) continue;
            if (clearedRecords_.size() >= MFMailBulletinClearedInfo::kMaxDismissed) clearedRecords_.pop_front();
            clearedRecords_.push_back(id);
        }
    }
    delayedMessages_->removePendingMessagesWithIdentifiers(recordIDs);
    removeSummaryRequestTimestampsForIdentifiers(recordIDs);
}

void MFMailDataProvider::handleBulletinActionResponse(const nh::NHActionResponse& response) {
    parts_->handleBulletinActionResponse(*this, response);
}

// ---- Posting (the presenter's delegate queue) -------------------------------------------------

nh::NHBulletinRequest MFMailDataProvider::delayedMessagesPresenterBulletinRequestForMessageInfoContext(
    MFDelayedMessagesPresenter&, const MFDelayedMessageInfoRef& delayed, const std::string& context) {
    // Only this provider schedules, and only message records.
    auto info = std::dynamic_pointer_cast<MFMailNotificationMessageInfo>(delayed);
    // An info of another type gives an empty request.
    if (!info) return {};
    // Loading shows only while the summary was never asked for, not when it came back empty.
    info->setShowLoading(context == kMFBulletinContextAdd && !info->messageBodySummary.has_value());
    auto request = parts_->bulletinRequestForMessageInfo(*this, *info);
    // A modify asks for no sound, because the first request after a fetch takes that fetch's sound
    // record, and a late summary would use up the one meant for new mail.
    if (context == kMFBulletinContextAdd) parts_->addSoundToRequestIfNeeded(*this, request);
    return request;
}

void MFMailDataProvider::delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
    MFDelayedMessagesPresenter&, const nh::NHBulletinRequest& request, const MFDelayedMessageInfoRef& delayed,
    const std::string& context) {
    auto info = std::dynamic_pointer_cast<MFMailNotificationMessageInfo>(delayed);
    if (!info) return;
    // Copied into a vector only because joined takes one, for the log lines below.
    std::vector<std::string> contexts(request.alertSuppressionContexts.begin(), request.alertSuppressionContexts.end());
    if (context == kMFBulletinContextAdd) {
        auto threeDaysAgo = nh::Clock::now() - std::chrono::seconds(static_cast<int64_t>(kMFBulletinInterruptWindow));
        // The comparison is strict, so a message dated exactly at the edge of the window does not
        // interrupt. Older messages are still added, but without interrupting and without being
        // counted as alerted.
        bool interrupt = request.date > threeDaysAgo;
        {
            // A message whose notification the user cleared before its post
            // went (it showed from the hub's list) stays cleared.
            std::lock_guard lock(postingLock_);
            // Checked at posting and not when the request was built, because a clear can arrive on
            // queue_ in between, above all while the sound waits for a fetch. The lock stays held
            // through the add, so a clear cannot slip in between this check and the post.
            if (std::find(clearedRecords_.begin(), clearedRecords_.end(), request.recordID) != clearedRecords_.end()) {
                logger().notice("#Bulletins not adding bulletin = %@: the user cleared it", request.recordID);
                return;
            }
            logger().notice("#Bulletins added bulletin = %@ (suppressionContexts={%@})", request.recordID, joined(contexts));
            if (proxy_) proxy_->addBulletinInterrupt(request, interrupt);
        }
        if (interrupt) countUsage(*info, false);
    } else if (context == kMFBulletinContextModify) {
        logger().notice("#Bulletins modified bulletin = %@ (suppressionContexts={%@})", request.recordID, joined(contexts));
        if (proxy_) proxy_->modifyBulletin(request);
        countUsage(*info, true);
    }
}

void MFMailDataProvider::countUsage(const MFMailNotificationMessageInfo& info, bool modified) {
    // An empty summary counts as present here, because only a summary that was never delivered
    // leaves the optional unset.
    bool hasSummary = info.messageBodySummary.has_value();
    // Times are kept under the local reference; the alert counter looks
    // there too, so that its distribution is filled.
    auto started = summaryRequestTimestampForIdentifier(info.localMessageReference);
    // The lookup above also removes the time, so it serves a single count. A request noted at
    // 100.0 and counted at 103.5 gives 3.5, and a further count for that message finds no start.
    double elapsed = started ? nowSince1970() - *started : 0;
    if (!modified) {
        if (hasSummary) {
            counterlog::addValueForScalarKey("com.corvex.quillon.bulletins.alerted.summary-present", 1);
            if (started) counterlog::pushValueForDistributionKey("com.corvex.quillon.bulletins.alerted.summary-present.time", elapsed);
        } else {
            counterlog::addValueForScalarKey("com.corvex.quillon.bulletins.alerted.missing-summary", 1);
        }
        return;
    }
    if (hasSummary) {
        counterlog::addValueForScalarKey("com.corvex.quillon.bulletins.modified.summary-present", 1);
        if (started) counterlog::pushValueForDistributionKey("com.corvex.quillon.bulletins.modified.summary-present.time", elapsed);
    } else {
        counterlog::addValueForScalarKey("com.corvex.quillon.bulletins.modified.missing-summary", 1);
        counterlog::pushValueForDistributionKey("com.corvex.quillon.bulletins.modified.missing-summary.time", elapsed);
    }
}

void MFMailDataProvider::setSummaryRequestTimestamp(double when, const std::string& identifier) {
    std::lock_guard lock(summaryFetchTimeLock_);
    // A message fetched again overwrites its earlier time, so the interval runs from the latest
    // fetch.
    summaryFetchTimes_[identifier] = when;
}

void MFMailDataProvider::removeSummaryRequestTimestampsForIdentifiers(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(summaryFetchTimeLock_);
    // Identifiers without a stored time are simply ignored, so callers may pass whole lists.
    for (const auto& id : identifiers) summaryFetchTimes_.erase(id);
}

std::optional<double> MFMailDataProvider::summaryRequestTimestampForIdentifier(const std::string& identifier) {
    std::lock_guard lock(summaryFetchTimeLock_);
    auto it = summaryFetchTimes_.find(identifier);
    if (it == summaryFetchTimes_.end()) return std::nullopt;
    double t = it->second;
    // Reading consumes the entry, which keeps the table from growing with messages already
    // counted. The value is copied first because erasing invalidates the iterator.
    summaryFetchTimes_.erase(it);
    return t;
}

} // namespace tessel::quillon
