/*
 * Runs the body back-fill as two nested synchronous loops on the calling thread. The outer loop
 * claims a process-wide name, picks due mailboxes across the accounts and stamps each with a
 * back-fill date once its inner run returns. The inner loop queries the library for a capped batch
 * of undeleted messages without local contents, then hands them to the account's loader one by one
 * and blocks on a future for each. Both loops put the same question to the outer object before
 * each step, the inner one through a weak delegate, so a lost condition or a spent time budget
 * stops the work between downloads.
 */
#include "mail/app/background/darkwake/mf_message_body_processor.h"

#include "mail/app/background/darkwake/mf_due_mailboxes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <set>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// Every run happens under this category: the processor's logging activity.
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "BodyProcessor");
    return kLog;
}

// Shared by the whole process, so two processor objects with the same name exclude each other. The
// set is allocated once and never deleted, which keeps it usable while other statics are destroyed
// at exit.
DarkWakeRunningNames& runningNames() {
    static auto* names = new DarkWakeRunningNames();
    return *names;
}

// The mutex guards the provider, which may be replaced while another thread asks for a storage.
struct StorageProvider {
    std::mutex mutex;
    std::function<MFDeviceStorageGuidanceRef()> provider;
};
StorageProvider& storageProvider() {
    static auto* p = new StorageProvider();
    return *p;
}

// Zero or less means no override: runSynchronously() then falls back to
// kMFBodyProcessorMessageLoadTimeout.
std::atomic<double>& loadTimeoutOverride() {
    static std::atomic<double> seconds{0};
    return seconds;
}

// Numbers the local calendar date so that two dates can be subtracted. The local date's fields are
// set to noon and read as if they were UTC, so days of 23 or 25 hours do not disturb the count.
// Example: 23:30 local time on 2 January 1970 becomes 12:00 UTC that day, 129600 seconds, and
// gives day 1.
int64_t localDayNumber(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Days from a fixed epoch of the local calendar date.
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(timegm(&tm) / 86400);
}

// Seconds since the reference date, the scale of stopDate_ and of the cutoff in
// _mailboxesToDownload(). It is not the Unix time that the message age functions take.
double nowSeconds() { return prim::Date::now()->secondsSinceReferenceDate(); }

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

} // namespace

void setDeviceStorageGuidanceProvider(std::function<MFDeviceStorageGuidanceRef()> provider) {
    auto& p = storageProvider();
    std::lock_guard lock(p.mutex);
    p.provider = std::move(provider);
}

// Asks the installed provider first; with none installed, or when it answers null, a new
// MFMailDeviceStorage is made, so the result is never null.
MFDeviceStorageGuidanceRef newDeviceStorageGuidance() {
    std::function<MFDeviceStorageGuidanceRef()> provider;
    {
        auto& p = storageProvider();
        std::lock_guard lock(p.mutex);
        // The provider is copied under the lock and called after its release, so a provider that
        // itself calls setDeviceStorageGuidanceProvider() does not deadlock.
        provider = p.provider;
    }
    if (provider)
        if (auto storage = provider()) return storage;
    return std::make_shared<MFMailDeviceStorage>();
}

// Whole days elapsed by the local calendar: the dates apart, less one when
// that many days after the message, at its time of day, is still to come.
static int64_t wholeLocalDaysBetween(int64_t from, int64_t to) {
    int64_t days = localDayNumber(to) - localDayNumber(from);
    std::time_t t = static_cast<std::time_t>(from);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The day may run past the end of the month, since mktime normalizes it: 28 January plus 7 is
    // day 35, which becomes 4 February.
    tm.tm_mday += static_cast<int>(days);
    // Lets mktime work out daylight saving for the target date. Keeping the flag of the start date
    // could move the result by an hour across a clock change.
    tm.tm_isdst = -1;
    // Example: from Monday 18:00 to the next Monday 09:00 the dates are 7 apart, but Monday 18:00
    // is still to come, so 6 whole days have passed.
    if (static_cast<int64_t>(std::mktime(&tm)) > to) --days;
    return days;
}

// Both arguments are Unix seconds. A message dated in the future gives zero or negative days and
// so gets urgency 3. Exactly 7 whole days already gives 2, and exactly 14 gives 1.
int64_t backfillUrgencyForMessageAge(int64_t dateReceived, int64_t now) {
    const int64_t days = wholeLocalDaysBetween(dateReceived, now);
    if (days < 7) return 3;
    if (days < 14) return 2;
    return 1;
}

// ---------------------------------------------------------------------------
// Batched consumer

_MFBatchedMessageConsumer::_MFBatchedMessageConsumer(uint64_t batchSize, mail::MFMailMessageStoreRef store,
                                                     std::function<bool(const mail::MFLibraryMessageRef&)> filter)
    : batchSize_(batchSize), messageStore_(std::move(store)), filter_(std::move(filter)) {}

// The filter runs while the mutex is held, so it must not call back into this consumer.
void _MFBatchedMessageConsumer::newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::lock_guard lock(mutex_);
    for (const auto& message : messages) {
        // One delivery can carry more messages than there is room for, so the cap is tested before
        // each message. With a batch size of 50 and 48 held, a delivery of 10 passing messages
        // adds 2.
        if (messagesAccumulator_.size() >= batchSize_) break;
        if (!message) continue;
        if (filter_ && !filter_(message)) continue;
        // The library's records already belong to the mailbox's store.
        messagesAccumulator_.push_back(message);
    }
}

// Turns true once the batch is full, which tells the library that further results are not needed.
// A batch size of 0 is full from the start and collects nothing.
bool _MFBatchedMessageConsumer::shouldCancel() const {
    std::lock_guard lock(mutex_);
    return messagesAccumulator_.size() >= batchSize_;
}

std::vector<mail::MFLibraryMessageRef> _MFBatchedMessageConsumer::messages() const {
    std::lock_guard lock(mutex_);
    return messagesAccumulator_;
}

// ---------------------------------------------------------------------------
// Loader client

_MFMFMailboxMessageBodyProcessorLoaderClient::_MFMFMailboxMessageBodyProcessorLoaderClient(
    mail::MFMailMessageRef message)
    : message_(std::move(message)) {}

// Uses the received date only when the headers are already at hand; otherwise the message is
// ordered at 0.
double _MFMFMailboxMessageBodyProcessorLoaderClient::ordering() {
    if (message_ && message_->headersIfAvailable()) return static_cast<double>(message_->dateReceived());
    return 0;
}

// Ends the wait in runSynchronously() with an error, which also ends that mailbox's batch.
void _MFMFMailboxMessageBodyProcessorLoaderClient::notifyFullMessageContentsUnavailableForMessageError(
    const mail::MFMailMessageRef&, bool) {
    promise_.finishWithError(
        prim::Error::make("MFMessageErrorDomain", 1030, "The message's contents could not be loaded"));
}

void _MFMFMailboxMessageBodyProcessorLoaderClient::notifyFullMessageContentsAvailableForMessage(
    const mail::MFMailMessageRef& message) {
    promise_.finishWithResult(message);
}

// ---------------------------------------------------------------------------
// One mailbox

MFMailboxMessageBodyProcessor::MFMailboxMessageBodyProcessor(mail::MFMailboxUidRef mailbox, uint64_t batchSize,
                                                             MFDeviceStorageGuidanceRef deviceStorage)
    : mailbox_(std::move(mailbox)), deviceStorage_(std::move(deviceStorage)), batchSize_(batchSize) {
    if (!mailbox_) MFInvalidParameter("mailbox");
    if (!deviceStorage_) MFInvalidParameter("deviceStorage");
    auto account = mail::MailAccount::accountWithUniqueId(mailbox_->accountIdentifier());
    // An account that can no longer be found leaves the loader null; runSynchronously() then
    // returns without downloading anything.
    messageBodyLoader_ = account ? MessageBodyLoader::loaderForAccount(account) : nullptr;
}

mail::MFMailMessageLibraryRef MFMailboxMessageBodyProcessor::library() const {
    return mail::MFMailMessageLibrary::defaultInstance();
}

void MFMailboxMessageBodyProcessor::setMessageLoadTimeoutForTesting(std::optional<double> seconds) {
    loadTimeoutOverride() = seconds.value_or(0);
}

// Collects the whole batch first and downloads afterwards, so the library query is finished before
// the first blocking wait. The method reports no result: a failure is only logged, and the caller
// goes on to its next mailbox.
void MFMailboxMessageBodyProcessor::runSynchronously() {
    logger().info("#MessageBodyProcessor Starting body download for mailbox %@ (batch size: %lu)",
                  mailbox_->URLString(), static_cast<unsigned long>(batchSize_));
    auto lib = library();
    auto loader = messageBodyLoader_;
    if (!lib || !loader) {
        logger().info("#MessageBodyProcessor Finished body download for mailbox %@", mailbox_->URLString());
        return;
    }
    auto criterion = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mail::MFMessageCriterion::criterionForMailbox(*mailbox_),
         mail::MFMessageCriterion::messageIsDeletedCriterion(false)});
    _MFBatchedMessageConsumer consumer(batchSize_, lib->storeForMailbox(*mailbox_),
                                       [loader](const mail::MFLibraryMessageRef& message) {
                                           logger().info("#MessageBodyProcessor Testing message %{public}@",
                                                         message->messageID());
                                           // Leaves out messages the loader is already working on
                                           // as well as those whose contents are present, so the
                                           // batch is spent on messages that still need a load.
                                           return !loader->isProcessingMessage(message) &&
                                                  !message->isMessageContentsLocallyAvailable();
                                       });
    lib->sendMessagesMatchingCriterionToOptions(criterion.get(), consumer, 16);

    const double timeout = loadTimeoutOverride() > 0 ? loadTimeoutOverride().load() : kMFBodyProcessorMessageLoadTimeout;
    for (const auto& message : consumer.messages()) {
        auto delegate = delegate_.lock();
        // Asked before each message and not during a wait, so a download under way can outlast the
        // stop date by up to the timeout. Without a living delegate the batch runs on unchecked.
        if (delegate && !delegate->mailboxMessageBodyProcessorShouldContinueProcessing(*this)) {
            logger().info("#MessageBodyProcessor Should stop searching %@ because condition are no more met",
                          mailbox_->URLString());
            break;
        }
        const auto bytes = static_cast<uint64_t>(message->messageData().size());
        const int64_t urgency = backfillUrgencyForMessageAge(message->dateReceived(), static_cast<int64_t>(std::time(nullptr)));
        // A refusal skips just this message. A later one may be smaller or newer, and so more
        // urgent, and still be allowed.
        if (deviceStorage_->freeSpaceGuidanceForSpaceIncreaseUrgency(bytes, urgency) != 0) continue;
        logger().info("#MessageBodyProcessor Found message to download %@ of size: %lu", message->messageID(),
                      static_cast<unsigned long>(bytes));
        auto client = std::make_shared<_MFMFMailboxMessageBodyProcessorLoaderClient>(message);
        loader->addSingleMessageClient(client);
        auto future = client->future();
        prim::Ref<prim::Error> error;
        // wait() answers false when the time runs out. Only after it has answered true is the
        // result read, to tell a finished load from a failed one.
        if (!future.wait(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(timeout)))) {
            error = prim::Error::make("MFMessageErrorDomain", 1046, "The message's download timed out");
            // A load that never ends must not keep its client queued.
            loader->removeSingleMessageClient(client.get());
        } else if (!future.result()) {
            error = future.result().error();
        }
        if (error) {
            logger().error("#MessageBodyProcessor Failed to wait for message (%@) download with error %{public}@",
                           message->messageID(), error->description());
            // The first error or timeout gives up the rest of the batch, so an unresponsive server
            // costs one timeout per mailbox and not one per message.
            break;
        }
    }
    logger().info("#MessageBodyProcessor Finished body download for mailbox %@", mailbox_->URLString());
}

// ---------------------------------------------------------------------------
// The processor

std::shared_ptr<MFMessageBodyProcessor> MFMessageBodyProcessor::initWithNameAccountsProviderDeviceStorageCondition(
    std::string name, AccountsSource accountsProvider, MFDeviceStorageGuidanceRef deviceStorage,
    mail::MFActivityConditionRef condition) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr because _runSynchronously() calls shared_from_this().
    auto p = std::shared_ptr<MFMessageBodyProcessor>(new MFMessageBodyProcessor());
    p->name_ = std::move(name);
    p->accountsProvider_ = std::move(accountsProvider);
    p->deviceStorage_ = deviceStorage ? std::move(deviceStorage) : newDeviceStorageGuidance();
    // Null arguments get working defaults here, so the condition can be used later without a null
    // check. A missing condition means the run is limited by its duration alone.
    p->condition_ = condition ? std::move(condition) : mail::MFActivityCondition::alwaysSatisfiedCondition();
    return p;
}

MFMessageBodyProcessor::AccountsSource MFMessageBodyProcessor::applicationAccountsProvider() {
    // The accounts are looked up each time the function is called, so a run sees the accounts of
    // that moment and not those present when the processor was made. Without services or a
    // provider the list is empty.
    return [] {
        std::vector<mail::MailAccountRef> accounts;
        if (auto services = MailAppServices::shared())
            if (auto provider = services->accountsProvider())
                for (const auto& a : provider->autofetchAccounts()) accounts.push_back(a);
        return accounts;
    };
}

// Work goes on only while the device has external power and Wi-Fi, its screen is locked and its
// thermal pressure level is at most 1. Trash and junk mailboxes are left out.
std::shared_ptr<MFMessageBodyProcessor> MFMessageBodyProcessor::lullwakeProcessor() {
    mail::MFActivityConditionBuilder builder;
    builder.setRequireExternalPower(true);
    builder.setRequireWiFi(true);
    builder.setRequireScreenLocked(true);
    builder.setMaxThermalPressureLevel(1);
    auto p = initWithNameAccountsProviderDeviceStorageCondition(kMFLullwakeBodyProcessorName,
                                                                applicationAccountsProvider(),
                                                                newDeviceStorageGuidance(),
                                                                mail::MFActivityCondition::initWithBuilder(builder));
    p->setExcludedMailboxTypes({mail::kMFMailboxTypeTrash, mail::kMFMailboxTypeJunk});
    p->setLastFetchDateCutoff(900);
    p->setAccountMailboxesBatchSize(4);
    p->setMailboxMessagesBatchSize(50);
    return p;
}

std::shared_ptr<MailFetchBookkeeping> MFMessageBodyProcessor::persistentStorage() const {
    return MailFetchBookkeeping::shared();
}

bool MFMessageBodyProcessor::isRunningWithName(const std::string& name) { return runningNames().contains(name); }

// A duration of -1 means no limit. With 0 the stop date is already reached at the first check, so
// no mailbox is processed, yet the answer is true: the result says that the run took place, not
// that anything was downloaded.
bool MFMessageBodyProcessor::runSynchronouslyWithDuration(int64_t seconds) {
    stopDate_ = seconds == -1 ? std::nullopt : std::optional<double>(nowSeconds() + static_cast<double>(seconds));
    // Test and claim are one step: insert() fails when the name is already present. A separate
    // isRunningWithName() check beforehand would let two runs start together.
    if (!runningNames().insert(name_)) {
        logger().info(
            "#MessageBodyProcessor Canceling body-backfill download %@ because one with the same name is currently "
            "running",
            name_);
        return false;
    }
    logger().info("#MessageBodyProcessor Starting body-backfill download %@", name_);
    const auto start = std::chrono::steady_clock::now();
    _runSynchronously();
    logger().info("#MessageBodyProcessor Finished body download %@ (Duration: %.2fs)", name_,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    runningNames().erase(name_);
    return true;
}

// Blocks until the run is over and calls the completion on the same thread before returning. The
// error is always null; a false result means a run of the same name was in progress.
void MFMessageBodyProcessor::runWithCompletion(const std::function<void(bool, prim::Ref<prim::Error>)>& completion) {
    const bool result = runSynchronously();
    if (completion) completion(result, nullptr);
}

// Both parts are worked out before they are combined, so the log shows each of them even when the
// first already forbids going on.
bool MFMessageBodyProcessor::_shouldContinueProcessing() {
    const bool conditions = condition_->isSatisfied();
    const bool time = !stopDate_ || nowSeconds() < *stopDate_;
    logger().info("#MessageBodyProcessor Should continue: conditions: %@ | time budget: %@ (stop by %@)",
                  yesNo(conditions), yesNo(time), stopDate_ ? prim::Date::make(*stopDate_)->description() : "(null)");
    return conditions && time;
}

bool MFMessageBodyProcessor::mailboxMessageBodyProcessorShouldContinueProcessing(MFMailboxMessageBodyProcessor&) {
    return _shouldContinueProcessing();
}

// Builds the list in two stages: a capped pick of eligible, due mailboxes from each account, then
// one ordering by back-fill date over all accounts. With the time at 10000 and a
// lastFetchDateCutoff_ of 900, the cutoff passed on is 9100.
std::vector<mail::MFMailboxUidRef> MFMessageBodyProcessor::_mailboxesToDownload() {
    const double cutoff = nowSeconds() - static_cast<double>(lastFetchDateCutoff_);
    auto store = persistentStorage();
    auto dateOf = [&](const mail::MFMailboxUid& m) -> prim::Ref<prim::Date> {
        return store ? store->bodyBackfillDateForSource(m.URLString()) : nullptr;
    };
    std::vector<mail::MFMailboxUidRef> result;
    for (const auto& account : accountsProvider_ ? accountsProvider_() : std::vector<mail::MailAccountRef>{}) {
        if (!account) continue;
        std::vector<mail::MFMailboxUidRef> candidates;
        for (const auto& m : account->allMailboxUids()) {
            if (!m || !darkWakeMailboxIsEligible(*account, *m, excludedMailboxTypes_)) continue;
            if (!darkWakeMailboxIsDue(dateOf(*m), cutoff)) continue;
            candidates.push_back(m);
        }
        // A negative batch size is raised to 0 before the cast, since -1 as a size_t would be a
        // huge number and lift the cap. With a size of 4 and 6 candidates, the first 4 in the
        // account's own order are taken.
        const size_t take = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(0, accountMailboxesBatchSize_)),
                                             candidates.size());
        result.insert(result.end(), candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return sortMailboxesByDateNeverFirst(result, dateOf);
}

void MFMessageBodyProcessor::_runSynchronously() {
    auto store = persistentStorage();
    for (const auto& mailbox : _mailboxesToDownload()) {
        if (!_shouldContinueProcessing()) {
            logger().info("#MessageBodyProcessor Stopping body-backfill download because requirements are no longer met");
            break;
        }
        logger().info("#MessageBodyProcessor Begin processing mailbox: %@", mailbox->URLString());
        // A negative batch size becomes 0 here too, which makes the inner run collect no messages.
        MFMailboxMessageBodyProcessor inner(mailbox, static_cast<uint64_t>(std::max<int64_t>(0, mailboxMessagesBatchSize_)),
                                            deviceStorage_);
        // The inner processor holds this only weakly, so no ownership cycle arises. Through it the
        // inner loop reaches _shouldContinueProcessing() between messages.
        inner.setDelegate(shared_from_this());
        inner.runSynchronously();
        // The date marks the attempt, whatever the inner run achieved: it is also written after a
        // failed download or an early stop. It is what _mailboxesToDownload() reads in the next
        // run to judge and order the mailbox.
        if (store) store->setBodyBackfillDateForSource(prim::Date::now(), mailbox->URLString());
    }
}

} // namespace tessel::quillon
