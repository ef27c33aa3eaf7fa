/*
 * Gives a new-mail notification its sound by pairing it with the fetch that brought the mail.
 * Fetch and push events build a record of the account, mailbox and loudest kind of new mail; when
 * the fetch ends, the record is queued if a notification is expected, or else announced at once
 * through the notification centre. addSoundToRequestIfNeeded takes the oldest queued record and,
 * while a fetch is still running, waits for one up to a limit. The queue, the current record, the
 * push starts and count and the last timeout are shared under mutex_, and condition_ wakes the
 * waiters.
 */
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"

#include <atomic>
#include <cstdio>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"

namespace tessel::quillon {

namespace nh = noticehub;

namespace {
const log::Logger& logger() { return MFBulletinsLog(); }
const log::Logger& fetchLogger() {
    static const log::Logger kLog("com.corvex.mail", "Autofetch");
    return kLog;
}

std::string describe(const MFMailDataProviderAutoFetchDataRef& data) { return data ? data->description() : std::string("(null)"); }

// A wait that timed out is worth a stackshot on a developer's device, but a
// stuck fetch would otherwise write one per notification.
constexpr int kMaxSoundTimeoutStackshots = 5;
// Shared by all instances in the process and touched without mutex_, hence atomic.
std::atomic<int> gSoundTimeoutStackshots{0};

// The set yields its strings sorted and without duplicates, so the array has a stable order.
prim::Ref<prim::Array> arrayOfStrings(const std::set<std::string>& strings) {
    auto array = prim::Array::make();
    for (const auto& s : strings) array->append(s);
    return array;
}
} // namespace

// Without user info the job keeps its default values. A state that is not an exact unsigned 64-bit
// number becomes 0, which _fetchJobCompletedAutoFetchData treats as no new mail. A missing "don't
// notify" entry counts as false, so such a push is counted.
MFAutoFetchJobInfo MFAutoFetchJobInfo::fromUserInfo(const prim::Ref<prim::Dictionary>& userInfo) {
    MFAutoFetchJobInfo job;
    if (!userInfo) return job;
    if (auto n = userInfo->get<prim::Number>(kAutoFetchJobNewMessagesStateKey)) job.newMessagesState = n->exactUInt64().value_or(0);
    if (auto id = userInfo->getString(kAutoFetchJobAccountKey)) job.account = mail::MailAccount::accountWithUniqueId(*id);
    if (auto url = userInfo->getString(kAutoFetchJobMailboxUidKey)) job.mailbox = mail::MailAccount::mailboxUidFromActiveAccountsForURL(*url);
    job.dontNotify = userInfo->getBool(kAutoFetchDontNotifyKey).value_or(false);
    return job;
}

// The start tick is taken at construction, so the record of an ordinary fetch must be created when
// the fetch starts: _fetchFinishedTimestamp compares this tick with the last timeout.
MFMailDataProviderAutoFetchData::MFMailDataProviderAutoFetchData() : fetchStart(MFMailBulletinSound::currentTicks()) {}

std::string MFMailDataProviderAutoFetchData::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<MFMailDataProviderAutoFetchData: " + std::string(address) + "> " + currentAccountIDOfSoundToPlay + ", " +
           (bulletinExpectedFromFetch ? "bulletin expected from fetch" : "no bulletin expected from fetch") + ", " +
           std::to_string(fetchStart);
}

MFMailBulletinSound::MFMailBulletinSound(Environment environment) : environment_(std::move(environment)) {}

// The observer blocks capture this, so they have to be removed before the members they use are
// destroyed.
MFMailBulletinSound::~MFMailBulletinSound() { stopObservingAutoFetchNotifications(); }

// Nanoseconds of the steady clock, which never runs backwards. The values serve only to order
// starts and timeouts within the process and say nothing about the time of day.
uint64_t MFMailBulletinSound::currentTicks() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void MFMailBulletinSound::resetTimeoutStackshotsForTesting() { gSoundTimeoutStackshots = 0; }

uint64_t MFMailBulletinSound::autoFetchPushCount() const {
    std::lock_guard lock(mutex_);
    return autoFetchPushCount_;
}

size_t MFMailBulletinSound::queuedSoundCount() const {
    std::lock_guard lock(mutex_);
    return accountIDsOfSoundsToPlay_.size();
}

void MFMailBulletinSound::startObservingAutoFetchNotifications(gnd::GndNotificationCenter& center, const void* controller) {
    // Drops an earlier registration first, so a second call neither handles events twice nor
    // leaves observers at the previous centre. The centre is kept as a plain pointer and must
    // outlive the observation.
    stopObservingAutoFetchNotifications();
    observedCenter_ = &center;
    center.addObserver(this, kAutoFetchProcessStartNotification, controller, [this](const gnd::GndNotification&) { _autoFetchStarted(); });
    center.addObserver(this, kAutoFetchProcessJobCompletedNotification, controller,
                       [this](const gnd::GndNotification& n) { _autoFetchJobCompleted(MFAutoFetchJobInfo::fromUserInfo(n.userInfo)); });
    center.addObserver(this, kAutoFetchProcessFinishedNotification, controller, [this](const gnd::GndNotification&) { _autoFetchFinished(); });
    center.addObserver(this, kAutoFetchPushStartedNotification, controller, [this](const gnd::GndNotification& n) {
        _autoFetchPushStarted(MFAutoFetchJobInfo::fromUserInfo(n.userInfo).dontNotify);
    });
    center.addObserver(this, kAutoFetchPushCompletedNotification, controller,
                       [this](const gnd::GndNotification& n) { _autoFetchPushFinished(MFAutoFetchJobInfo::fromUserInfo(n.userInfo)); });
}

// May be called repeatedly: the pointer is cleared, so the destructor's call does nothing after an
// explicit stop.
void MFMailBulletinSound::stopObservingAutoFetchNotifications() {
    if (observedCenter_) observedCenter_->removeObserver(static_cast<const void*>(this));
    observedCenter_ = nullptr;
}

// A non-null autoFetchData_ is also the sign that a fetch is running, which
// addSoundToRequestIfNeeded tests. A new start replaces the record of the one before.
void MFMailBulletinSound::_autoFetchStarted() {
    auto data = std::make_shared<MFMailDataProviderAutoFetchData>();
    std::lock_guard lock(mutex_);
    autoFetchData_ = std::move(data);
}

// Only the pointer is copied under the lock. The record is updated outside it because that calls
// the environment's observing callback, which should not run with mutex_ held. A job that
// completes while no fetch is recorded is ignored.
void MFMailBulletinSound::_autoFetchJobCompleted(const MFAutoFetchJobInfo& job) {
    MFMailDataProviderAutoFetchDataRef data;
    {
        std::lock_guard lock(mutex_);
        data = autoFetchData_;
    }
    if (data) _fetchJobCompletedAutoFetchData(job, data);
}

// Folds one job into the fetch's record. Over several jobs with new mail, the first non-empty
// account id stays, the last mailbox wins, the loudest state is kept, and one observed mailbox is
// enough to expect a notification.
void MFMailBulletinSound::_fetchJobCompletedAutoFetchData(const MFAutoFetchJobInfo& job, const MFMailDataProviderAutoFetchDataRef& data) {
    if (job.newMessagesState == 0 || !data) return;
    const std::string accountID = job.account ? job.account->uniqueId() : std::string();
    if (data->currentAccountIDOfSoundToPlay.empty()) data->currentAccountIDOfSoundToPlay = accountID;
    data->mailbox = job.mailbox;
    const bool inbox = job.mailbox && job.mailbox->type() == mail::kMFMailboxTypeInbox;
    // Mail outside an inbox counts as favourite-mailbox mail whatever state the job reports. The
    // maximum is numeric, so the state constants must rise with loudness.
    data->loudestState = std::max(data->loudestState, inbox ? job.newMessagesState : kMFNewMessagesStateFavoriteMailbox);
    if (job.mailbox && environment_.isObservingMailboxIDInAccountID &&
        environment_.isObservingMailboxIDInAccountID(*job.mailbox, accountID))
        data->bulletinExpectedFromFetch = true;
}

void MFMailBulletinSound::_autoFetchFinished() {
    if (environment_.requireMainThread) MF_MAIN_THREAD_ASSERT();
    MFMailDataProviderAutoFetchDataRef data;
    {
        std::lock_guard lock(mutex_);
        data = autoFetchData_;
    }
    // The record is queued before autoFetchData_ is cleared. In the reverse order a waiter could
    // see an empty queue and no running fetch, and leave without the sound.
    if (data) _fetchFinishedTimestamp(data, data->fetchStart);
    {
        std::lock_guard lock(mutex_);
        autoFetchData_.reset();
    }
    // Needed even when nothing was queued: waiters then see that no fetch is left and stop at once
    // instead of sitting out the limit.
    condition_.notify_all();
}

void MFMailBulletinSound::_autoFetchPushStarted(bool dontNotify) {
    if (environment_.requireMainThread) MF_MAIN_THREAD_ASSERT();
    // Start and completion both skip pushes marked this way, so the flag must agree on the two
    // events or the count drifts.
    if (dontNotify) return;
    std::lock_guard lock(mutex_);
    pushFetchTimestamps_.push_back(currentTicks());
    ++autoFetchPushCount_;
}

void MFMailBulletinSound::_autoFetchPushFinished(const MFAutoFetchJobInfo& job) {
    if (environment_.requireMainThread) MF_MAIN_THREAD_ASSERT();
    if (job.dontNotify) return;
    uint64_t started = 0;
    {
        std::lock_guard lock(mutex_);
        if (!pushFetchTimestamps_.empty()) {
            // Starts and completions are paired in order of arrival, not by identity. With starts
            // at ticks 100 and 200, whichever push completes first takes 100.
            started = pushFetchTimestamps_.front();
            pushFetchTimestamps_.pop_front();
        }
    }
    // A start of 0 means that none was on record. The steps below still run, but no tick is less
    // than 0, so the queue test in _fetchFinishedTimestamp refuses the record.
    if (started == 0) logger().error("#Bulletins Unbalanced calls to _autoFetchPushStarted/Finished");
    // A push gets a record of its own and never touches autoFetchData_, so it cannot mix with an
    // ordinary fetch running at the same time. This record's fetchStart is the completion time,
    // which is why the saved start is passed on separately.
    auto data = std::make_shared<MFMailDataProviderAutoFetchData>();
    _fetchJobCompletedAutoFetchData(job, data);
    _fetchFinishedTimestamp(data, started);
    {
        std::lock_guard lock(mutex_);
        // A completion without a start never made the count go up.
        if (started != 0 && autoFetchPushCount_ > 0) --autoFetchPushCount_;
    }
    condition_.notify_all();
}

// Ends a fetch in one of two ways, and does nothing when no job brought new mail. If a
// notification is expected, the record waits in the queue for it; otherwise no request will come
// to collect the sound, so it is announced here with the mailbox's URL as its context.
void MFMailBulletinSound::_fetchFinishedTimestamp(const MFMailDataProviderAutoFetchDataRef& data, uint64_t timestamp) {
    if (!data || data->loudestState == 0) return;
    if (data->bulletinExpectedFromFetch) {
        // For these three states the account id is replaced by the subsection's id, so the sound
        // is chosen by kind of mail. Any other state keeps the account's own id.
        switch (data->loudestState) {
        case kMFNewMessagesStateThreadNotify: data->currentAccountIDOfSoundToPlay = kMFMailBulletinSubsectionThreadNotify; break;
        case kMFNewMessagesStateVIP: data->currentAccountIDOfSoundToPlay = kMFMailBulletinSubsectionVIP; break;
        case kMFNewMessagesStateFavoriteMailbox: data->currentAccountIDOfSoundToPlay = kMFMailBulletinSubsectionFavoriteMailboxes; break;
        default: break;
        }
        fetchLogger().info("#Autofetch Push fetch saving notification of new mail.");
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            // A fetch that started before the last timeout is dropped, since the request that
            // waited for it has already given up and its sound would go to a later, unrelated one.
            // After a timeout at tick 500, a fetch started at 300 is refused and one started at
            // 600 is queued.
            if (accountIDsOfSoundsToPlayWaitTimeoutTS_ < timestamp) {
                accountIDsOfSoundsToPlay_.push_back(data);
                queued = true;
            }
        }
        if (queued) condition_.notify_all();
        return;
    }
    if (!data->mailbox || !environment_.center) return;
    const std::string url = data->mailbox->URLString();
    if (url.empty()) return;
    auto info = prim::Dictionary::make();
    info->set(kMFMailNewBulletinSoundAlertContextsKey, arrayOfStrings({url}));
    info->set(kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey, data->currentAccountIDOfSoundToPlay);
    info->set(kMFMailNewBulletinSoundLoudestStateKey, data->loudestState);
    environment_.center->postNotificationName(kMFMailNewBulletinSoundName, environment_.poster, info);
}

// Blocks the caller while a fetch is running. Do not call it on the thread that handles the fetch
// events: the completion that would end the wait could not be delivered there. Each call uses up
// at most one record.
void MFMailBulletinSound::addSoundToRequestIfNeeded(nh::NHBulletinRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    MFMailDataProviderAutoFetchDataRef record;
    bool timedOut = false, fetchInProgress = false;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The queue is looked at before the fetch state, so a sound left by a fetch that has
            // already finished is still used. Every wake-up comes back here and tests both again.
            if (!accountIDsOfSoundsToPlay_.empty()) {
                record = accountIDsOfSoundsToPlay_.front();
                accountIDsOfSoundsToPlay_.pop_front();
                break;
            }
            fetchInProgress = autoFetchData_ || autoFetchPushCount_ != 0;
            if (!fetchInProgress) break;
            logger().info("#Bulletins Waiting for sound for request %@", request.recordID);
            const auto deadline = std::chrono::steady_clock::now() + environment_.waitLimit;
            if (condition_.wait_until(lock, deadline) == std::cv_status::timeout) {
                // Spurious and late wake-ups alike: only an empty queue past the deadline times out.
                if (!accountIDsOfSoundsToPlay_.empty()) continue;
                timedOut = true;
                // Set under the same lock as the test of the queue, so no record can slip in
                // between giving up and marking the time.
                accountIDsOfSoundsToPlayWaitTimeoutTS_ = currentTicks();
                break;
            }
        }
    }
    // fetch_add returns the old value, so 0 to 4 pass and five stackshots are written at most. It
    // stands last in the condition so that only real timeouts on internal devices are counted. The
    // lock is free by now, and a slow stackshot does not hold up the fetch events.
    if (timedOut && letteraid::MFIsInternalDevice() && gSoundTimeoutStackshots.fetch_add(1) < kMaxSoundTimeoutStackshots) {
        MFMailDataProviderAutoFetchDataRef current;
        {
            std::lock_guard lock(mutex_);
            current = autoFetchData_;
        }
        crashreporter::writeStackshot("Will not play sound for upcoming bulletin. Timed out resolving sound for bulletin " +
                                          request.recordID + " autoFetchData=" + describe(current),
                                      0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger().info("#Bulletins took %g seconds to resolve sound for bulletin %@ (%@%@%@) autoFetchData=%@", seconds, request.recordID,
                  timedOut ? "timed out" : "", timedOut && fetchInProgress ? ", " : "",
                  record || fetchInProgress ? "processing auto-fetch" : "", describe(record));
    // Both a timeout and the absence of any fetch end here, and the request goes out with its
    // sound as it was.
    if (!record) return;
    fetchLogger().info("#Autofetch **DING** Auto fetch bulletin will notify user of new mail.");
    request.sound = nh::NHSound::withToneAlertConfiguration(
        ringtoneshelf::ToneAlertConfiguration{ringtoneshelf::kToneAlertTypeNewMail, record->currentAccountIDOfSoundToPlay});
    if (!environment_.center) return;
    // The same notification as in _fetchFinishedTimestamp, but the contexts are the request's
    // suppression contexts under a different key, not a mailbox URL. Observers have to handle both
    // forms.
    auto info = prim::Dictionary::make();
    info->set(kMFMailNewBulletinSoundAlertSuppressionContextsKey, arrayOfStrings(request.alertSuppressionContexts));
    info->set(kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey, record->currentAccountIDOfSoundToPlay);
    info->set(kMFMailNewBulletinSoundLoudestStateKey, record->loudestState);
    environment_.center->postNotificationName(kMFMailNewBulletinSoundName, environment_.poster, info);
}

} // namespace tessel::quillon
