/*
 * Measures, reclaims and reports the mail data of accounts that can download it again. A purge
 * sweeps temporary files and placeholder attachments, then queries the library for older messages,
 * which are cut into batches, grouped by mailbox and stripped of their bodies. A stop travels back
 * from the byte count through the grouping handler to the iterator, whose cancelled flag tells the
 * query to end. The monitor connects this to the purge broker through a purge handler and a
 * recurring push of the purgeable amount. The device storage class stands apart and turns the
 * broker's advice on cache growth into a small code.
 */
#include "mail/app/background/storage/mf_mail_purgeable_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "mail/app/background/storage/mf_disk_cache_utilities.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/counterlog/counterlog.h"
#include "platform/foundation/gnd_byte_count_formatter.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/purgebroker/purgebroker.h"

namespace tessel::quillon {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Telemetry of a large mail directory goes with the other high-mail-count
// conditions.
const log::Logger& highMailCountLogger() {
    // Built on first use and shared afterwards; the language makes the initialisation of a local
    // static thread-safe.
    static const log::Logger kLog("com.corvex.mail", "MFHighMailCountCondition");
    return kLog;
}

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "PurgeableStorage");
    return kLog;
}


} // namespace

// A path that is itself a link is measured as the link, since lstat does not follow it. The sizes
// of directories are left out of the sum, so an empty directory gives 0, which callers can tell
// from the -1 of a failure. The error is written on failure only and is not cleared on success.
int64_t mf_sizeForDirectoryAtPath(const fs::path& path, prim::Ref<prim::Error>* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Copied at once, because the calls that build the error may overwrite errno.
        const int code = errno;
        if (error) *error = prim::makeError("NSPOSIXErrorDomain", code, std::strerror(code));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);
    int64_t total = 0;
    mf_enumerateAtPathWithBlock(path, [&](const fs::path&, const MFItemAttributes& attributes, bool&) {
        // An item whose attributes could not be had adds nothing to the sum.
        if (attributes && !attributes->isDirectory) total += static_cast<int64_t>(attributes->fileSize);
    });
    return total;
}


// ---------------------------------------------------------------------------

_MFMailPurgeableStorageMessageIterator::_MFMailPurgeableStorageMessageIterator(uint32_t maximumSize, double latency,
                                                                               Handler handler)
    : maximumSize_(maximumSize ? maximumSize : 1), handler_(std::move(handler)) {
    // Groups go by count only: the latency asked for is always infinite.
    (void)latency;
}

// Messages that arrive after a stop are dropped here: the library delivers arrays, and the rest of
// an array still comes through after the handler has refused a group.
void _MFMailPurgeableStorageMessageIterator::handleMessage(const mail::MFLibraryMessageRef& message) {
    if (cancelled_) return;
    pending_.push_back(message);
    if (pending_.size() >= maximumSize_) {
        // The group is taken out before the handler runs, so pending_ is empty whatever the answer
        // is and no message is handed over twice.
        std::vector<mail::MFLibraryMessageRef> group;
        group.swap(pending_);
        handleItems(group);
    }
}

// The position counts the messages of accepted groups, not of the one that ended the run. With
// groups of 500, a stop in the second leaves it at 500. Nothing resets the cancelled flag, so an
// iterator serves one query.
bool _MFMailPurgeableStorageMessageIterator::handleItems(const std::vector<mail::MFLibraryMessageRef>& items) {
    const bool goOn = handler_(items);
    if (goOn) position_ += items.size();
    else cancelled_ = true;
    return goOn;
}

// Hands over the remainder that never filled a group: of 1200 messages in groups of 500, the last
// 200 go through here. It has to follow the query, or those messages would stay unprocessed.
void _MFMailPurgeableStorageMessageIterator::flush() {
    if (cancelled_ || pending_.empty()) return;
    std::vector<mail::MFLibraryMessageRef> group;
    group.swap(pending_);
    handleItems(group);
}

void _MFMailPurgeableStorageMessageIterator::newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) {
    for (const auto& m : messages) handleMessage(m);
}

// ---------------------------------------------------------------------------

MFMailPurgeableStorage::MFMailPurgeableStorage(std::shared_ptr<MFAccountsProvider> accountsProvider)
    : accountsProvider_(std::move(accountsProvider)) {}

// The default library is looked up on each call and not stored, so a library set later takes
// effect with the next call.
mail::MFMailMessageLibraryRef MFMailPurgeableStorage::library() const {
    return library_ ? library_ : mail::MFMailMessageLibrary::defaultInstance();
}

std::vector<mail::MailAccountRef> MFMailPurgeableStorage::mailAccounts() const {
    return accountsProvider_ ? accountsProvider_->mailAccounts() : mail::MailAccount::mailAccounts();
}

// Keeps two sums: the answer holds only the data of accounts that support purging, while the
// overall sum also takes in temporary files, the other accounts and the index files, and serves
// only the large-directory telemetry.
int64_t MFMailPurgeableStorage::purgeableSpace() {
    int64_t purgeable = 0;
    int64_t overall = static_cast<int64_t>(MFDiskCacheUtilities::sizeForPurgeableTemporaryDirectoryContent());
    auto lib = library();
    auto measure = [&](const fs::path& path, bool counts) {
        prim::Ref<prim::Error> error;
        const int64_t size = mf_sizeForDirectoryAtPath(path, &error);
        if (size < 0) {
            // A missing path, such as a mailbox without an Attachments directory, is normal and
            // counts as nothing without a log line. Other failures are logged and count as nothing
            // too, so the result can be too low but the measuring goes on.
            if (error && error->code() != ENOENT)
                logger().error("#PurgeableStorage Failed to compute size for %{public}@ with error %{public}@", path.string(),
                               error->description());
            return;
        }
        overall += size;
        if (counts) purgeable += size;
    };
    auto measureMailbox = [&](const mail::MFMailboxUid& mailbox, bool counts) {
        // The message files of the mailbox, where this library keeps them.
        const auto messages = static_cast<int64_t>(lib->messageDataSizeForMailbox(mailbox));
        overall += messages;
        if (counts) purgeable += messages;
        measure(lib->fullPathForMailbox(mailbox) / "Attachments", counts);
    };
    const auto accounts = mailAccounts();
    // The loop variable selects the accounts of the pass and also says whether their bytes are
    // purgeable: the first pass adds to both sums, the second to the overall one alone.
    for (bool purging : {true, false})
        for (const auto& account : accounts) {
            if (!account || account->supportsPurge() != purging) continue;
            for (const auto& mailbox : account->allMailboxUids())
                if (mailbox) measureMailbox(*mailbox, purging);
        }
    measure(mail::MFMailDirectory() / "Envelope Index", false);
    measure(mail::MFMailDirectory() / "Protected Index", false);
    if (overall >= kLargeMailDirectoryBytes)
        // At the default level: a telemetry event is recorded whatever the
        // log's minimum.
        highMailCountLogger().notice(
            "LargeMailDirectory enableTelemetry=YES %{public, signpost.telemetry:integer1, name=LargeMailDiskUsage}lld",
            static_cast<long long>(overall));
    return purgeable;
}

// The cutoff date and the system condition govern only the message part; the two sweeps before it
// run regardless of either. Temporary files and placeholders come first, so a small target can be
// met without touching a message body.
int64_t MFMailPurgeableStorage::purgeSpaceOlderThan(Clock::time_point cutoff, int64_t spaceTarget, bool isPeriodicPurge) {
    int64_t purged = 0;
    uint64_t batches = 0;
    // Without a positive target the limit is the largest int64_t, which the sum cannot exceed, so
    // no step reports that it is time to stop.
    const int64_t limit = spaceTarget >= 1 ? spaceTarget : std::numeric_limits<int64_t>::max();
    // Runs an operation unless the limit has been passed, and answers whether it is passed now.
    // With a target of 1000, a sum of exactly 1000 goes on and 1001 stops. An operation is not cut
    // short, so a large mailbox group can carry the result well beyond the target.
    auto step = [&](const std::function<int64_t()>& operation) {
        if (purged <= limit) purged += operation();
        return purged > limit;
    };
    step([] { return MFDiskCacheUtilities::deleteTemporaryDirectoryContent(); });
    step([] { return MFDiskCacheUtilities::deletePlaceholderAttachments(); });
    // The enumeration starts even if the sweeps have passed the target; the first group with a
    // known mailbox then ends it, because step skips its operation and answers true.
    _batchEnumeratePurgeableMessageWithCutoffDate(cutoff, isPeriodicPurge, [&](const MFPurgeGrouping& grouping) {
        ++batches;
        for (const auto& entry : grouping) {
            const auto& mailboxURL = entry.first;
            const auto& messages = entry.second;
            // The messages of unknown mailboxes share this one group; they are reported and left
            // in place, and the other groups go on.
            if (mailboxURL.empty()) {
                logger().error("#PurgeableStorage Couldn't determine mailbox file URL for %lu messages",
                               static_cast<unsigned long>(messages.size()));
                continue;
            }
            if (step([&] { return deleteAttachmentsForMessages(messages, mailboxURL); })) return true;
            if (step([&] { return deleteBodiesForMessages(messages, mailboxURL); })) return true;
        }
        return false;
    });
    lastBatchCount_ = batches;
    logger().info("#PurgeableStorage purged %lld bytes in %llu batches", static_cast<long long>(purged),
                  static_cast<unsigned long long>(batches));
    // Posted at the end of each purge, including one that reclaimed nothing; observers get the
    // storage object as the sender.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailPurgeableStorageDidPurgeSpace, this);
    return purged;
}

// Applies to periodic purges alone; an urgent one runs under a condition that always holds.
mail::MFActivityConditionRef MFMailPurgeableStorage::_periodicPurgeSystemCondition() {
    mail::MFActivityConditionBuilder b;
    b.setRequireExternalPower(true);
    b.setRequireScreenLocked(true);
    b.setMaxThermalPressureLevel(1);
    return mail::MFActivityCondition::initWithBuilder(b);
}

// Null stands for "no account qualifies". Callers must treat it as matching nothing and not leave
// the term out of a larger criterion.
mail::MFMessageCriterionRef MFMailPurgeableStorage::_purgeableAccountsCriterion() {
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& account : mailAccounts())
        if (account && account->supportsPurge()) criteria.push_back(mail::MFMessageCriterion::criterionForAccount(account->uniqueId()));
    if (criteria.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

mail::MFMessageCriterionRef MFMailPurgeableStorage::_criterionForPurgeableMessagesOlderThan(Clock::time_point cutoff) {
    // The criterion takes whole seconds since the clock's epoch; a fraction of a second in the
    // cutoff is dropped.
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
    auto date = mail::MFMessageCriterion::dateReceivedCriterion(std::nullopt, seconds);
    auto accounts = _purgeableAccountsCriterion();
    // Without an account that can download its bodies again nothing is
    // purgeable: the date alone would take the only copy of local mail
    // (drafts, the outbox) with it.
    if (!accounts) return nullptr;
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({date, accounts});
}

// The handler gets one grouping per batch and answers true to stop, the opposite of the iterator's
// own handler, where true means go on.
uint64_t MFMailPurgeableStorage::_batchEnumeratePurgeableMessageWithCutoffDate(
    Clock::time_point cutoff, bool isPeriodicPurge, const std::function<bool(const MFPurgeGrouping&)>& handler) {
    MF_PARAMETER_ASSERT(handler);
    auto condition = isPeriodicPurge ? _periodicPurgeSystemCondition() : mail::MFActivityCondition::alwaysSatisfiedCondition();
    auto criterion = _criterionForPurgeableMessagesOlderThan(cutoff);
    auto lib = library();
    // The lambda needs the position of the iterator it is passed to, which does not exist yet. The
    // pointer is set right after construction, before the query can deliver a message.
    _MFMailPurgeableStorageMessageIterator* self = nullptr;
    _MFMailPurgeableStorageMessageIterator iterator(
        kBatchSize, std::numeric_limits<double>::max(), [&](const std::vector<mail::MFLibraryMessageRef>& messages) {
            // Checked anew for each batch, so a periodic purge ends within one batch of the device
            // being unplugged or unlocked. The refused batch is not touched.
            if (!condition->isSatisfied()) {
                logger().info("#PurgeBroker Stopping batched message purge due to unfavorable system conditions.");
                return false;
            }
            // The position still excludes the current batch: it is 0 in the first, logged as 1,
            // and 500 in the second, logged as 2.
            logger().info("#PurgeBroker %@ Purge processing %lu batch.", std::string(isPeriodicPurge ? "Periodic" : "Urgent"),
                          static_cast<unsigned long>(self->position() / kBatchSize + 1));
            MFPurgeGrouping grouping;
            // Maps a mailbox ID to its place in the grouping, which keeps the order of first
            // appearance. For messages of mailboxes 7, 9, 7 the entries are 7 at 0 and 9 at 1, and
            // the third message joins group 0. Messages without a mailbox path share key 0.
            std::map<uint32_t, size_t> index;
            for (const auto& message : messages) {
                if (!message) continue;
                fs::path url;
                if (auto mailbox = lib->mailboxUidForMailboxID(message->mailboxID())) url = lib->fullPathForMailbox(*mailbox);
                auto [it, added] = index.emplace(url.empty() ? 0 : message->mailboxID(), grouping.size());
                if (added) grouping.emplace_back(url, std::vector<mail::MFLibraryMessageRef>{});
                grouping[it->second].second.push_back(message);
            }
            return !handler(grouping);
        });
    self = &iterator;
    // A null criterion means that nothing is purgeable, so the query is skipped altogether;
    // running it without one must not become a fallback.
    if (criterion) lib->sendMessagesMatchingCriterionToOptions(criterion.get(), iterator, 0x50);
    if (!iterator.shouldCancel()) iterator.flush();
    // For 1200 accepted messages this gives 1200 / 500 + 1 = 3. A stop in the second batch leaves
    // the position at 500 and gives 2, so the batch that ended the run is included.
    const uint64_t iterations = iterator.position() / kBatchSize + 1;
    _logCtrlogMetricsForSystemCondition(*condition, isPeriodicPurge, iterations);
    return iterations;
}

// A periodic run is judged by the condition as it stands when the run is over: if it fails then,
// the iteration count is discarded and a single 1 goes to the not-satisfied counter.
void MFMailPurgeableStorage::_logCtrlogMetricsForSystemCondition(const mail::MFActivityCondition& condition,
                                                                 bool isPeriodicPurge, uint64_t iterationCount) {
    if (!isPeriodicPurge) counterlog::addValueForScalarKey(kMFUrgentPurgeBatchesCounter, static_cast<int64_t>(iterationCount));
    else if (condition.isSatisfied())
        counterlog::addValueForScalarKey(kMFPeriodicPurgeBatchesCounter, static_cast<int64_t>(iterationCount));
    else counterlog::addValueForScalarKey(kMFPeriodicPurgeNotSatisfiedCounter, 1);
}

int64_t MFMailPurgeableStorage::deleteAttachmentsForMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                                                             const fs::path& mailboxFileURL) {
    // This library keeps a message's parts inside its message file, so a
    // message with attachments (a count other than 0 or the unknown 63) has
    // nothing apart from its body to reclaim: the body purge that follows
    // takes the parts with it.
    (void)messages;
    (void)mailboxFileURL;
    return 0;
}

// The library finds each body from the message itself, so the mailbox path is not needed. The
// answer is the sum of what the library reports for each message, and purgeSpaceOlderThan compares
// it with its limit.
int64_t MFMailPurgeableStorage::deleteBodiesForMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                                                        const fs::path& mailboxFileURL) {
    (void)mailboxFileURL;
    auto lib = library();
    int64_t total = 0;
    for (const auto& message : messages)
        if (message) total += lib->purgeBodyForMessage(*message);
    return total;
}

// ---------------------------------------------------------------------------

std::shared_ptr<MFMailPurgableStorageMonitor> MFMailPurgableStorageMonitor::init(std::shared_ptr<MFAccountsProvider> accountsProvider) {
    // The constructor is private, which rules out make_shared. The shared pointer must own the
    // monitor before the scheduling call, since weak_from_this yields an empty pointer until then.
    auto monitor = std::shared_ptr<MFMailPurgableStorageMonitor>(new MFMailPurgableStorageMonitor());
    monitor->serviceName_ = kMFPurgeBrokerServiceName;
    monitor->purgeableStorage_ = std::make_shared<MFMailPurgeableStorage>(std::move(accountsProvider));
    monitor->_schedulePushPurgeableSpaceUpdate();
    // The broker's purge requests for this service, one after the other
    // (the broker sends them so).
    std::weak_ptr<MFMailPurgeableStorage> storage = monitor->purgeableStorage_;
    monitor->purgeHandlerToken_ = purgebroker::PurgeBrokerRegisterPurgeHandler(
        monitor->serviceName_, [storage](const purgebroker::PurgeRequest& request) -> int64_t {
            // The handler does not keep the storage alive by itself. Locking holds it for the
            // length of the purge; once it is gone, requests are answered with 0 bytes.
            auto strong = storage.lock();
            if (!strong) return 0;
            return strong->purgeSpaceOlderThan(Clock::time_point(std::chrono::seconds(request.cutoffDate)), request.target,
                                               request.periodic);
        });
    return monitor;
}

MFMailPurgableStorageMonitor::~MFMailPurgableStorageMonitor() {
    // A token of 0 means that no handler was registered.
    if (purgeHandlerToken_) purgebroker::PurgeBrokerUnregisterPurgeHandler(purgeHandlerToken_);
    activityscheduler::unregisterActivity(kMFPushPurgeableSpaceUpdateActivity);
}

void MFMailPurgableStorageMonitor::_schedulePushPurgeableSpaceUpdate() {
    auto criteria = prim::dict({{activityscheduler::kCriteriaInterval, 3600},
                                {activityscheduler::kCriteriaPriority, activityscheduler::kPriorityMaintenance},
                                {activityscheduler::kCriteriaRequireScreenSleep, true}});
    // The monitor's destruction unregisters the activity; a run already
    // under way holds the monitor until it ends.
    std::weak_ptr<MFMailPurgableStorageMonitor> weak = weak_from_this();
    activityscheduler::registerActivity(kMFPushPurgeableSpaceUpdateActivity, criteria.get(),
                                        [weak](activityscheduler::State state) {
                                            // The scheduler reports other states through the same
                                            // callback; only the run state may start the
                                            // measurement.
                                            if (state != activityscheduler::kStateRun) return;
                                            if (auto self = weak.lock()) self->pushPurgeableStateUpdate();
                                        });
}

// Measures the whole store before it pushes, on the calling thread, and logs how long that took.
// The steady clock keeps the duration right if the wall clock is changed meanwhile.
void MFMailPurgableStorageMonitor::pushPurgeableStateUpdate() {
    if (serviceName_.empty()) MFProgrammingError("Should have a service name");
    const auto start = std::chrono::steady_clock::now();
    const int64_t amount = purgeableStorage_->purgeableSpace();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("#PurgeBroker %{public}@ pushed purgeable amount change: %{public}@ – (Duration: %.2fs)", serviceName_,
                  gnd::GndByteCountFormatter::stringFromByteCount(static_cast<uint64_t>(std::max<int64_t>(amount, 0))), seconds);
    // The amount is clamped before it becomes unsigned: a negative value such as -1 would
    // otherwise be announced as 18446744073709551615 bytes.
    auto info = prim::dict({{purgebroker::kPurgeBrokerID, serviceName_},
                            {purgebroker::kPurgeBrokerVolume, mf_defaultVolumeMountPoint().string()},
                            {purgebroker::kPurgeBrokerAmount, prim::Number::fromUInt(static_cast<uint64_t>(std::max<int64_t>(amount, 0)))},
                            {purgebroker::kPurgeBrokerUrgency, 3}});
    purgebroker::PurgeBrokerUpdatePurgeable(info.get());
}

int64_t MFMailDeviceStorage::freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t bytes, int64_t urgency) {
    // Urgencies 1 to 3 are passed on as they are; others, such as 0 or 4, are sent as -1.
    const int64_t sent = urgency >= 1 && urgency <= 3 ? urgency : -1;
    auto answer = purgebroker::PurgeBrokerRequestCacheableSpaceGuidance(kMFPurgeBrokerServiceName, mail::MFMailDirectory(),
                                                                        sent, bytes);
    auto guidance = answer ? answer->getString(purgebroker::kPurgeBrokerGuidance) : std::nullopt;
    // No answer and an answer without guidance both end here, and guidance text that matches none
    // of the known values falls through to the same -1. Callers should not read -1 as permission
    // to grow.
    if (!guidance) return -1;
    if (*guidance == purgebroker::kPurgeBrokerGuidanceCanExpandCache) return 0;
    if (*guidance == purgebroker::kPurgeBrokerGuidanceWillEvictLowerPriority) return 1;
    if (*guidance == purgebroker::kPurgeBrokerGuidanceDoNotExpandCache) return 2;
    return -1;
}

} // namespace tessel::quillon
