/*
 * Fetches mail in the background, one request for each mailbox, and decides which mailboxes get a
 * request and in what order. The job list sorts accounts by how long their last fetch took, drops
 * mailboxes that are on screen or were just fetched, and creates the requests. A request's run,
 * which must be off the main thread, picks the fetch size, fetches, and keeps the result, error,
 * byte counts and duration in its own fields. The metrics source and the history read those
 * fields, so they are meaningful once the run has filled them. Process-wide hooks and the set of
 * live requests are shared by all requests, each behind its own mutex.
 */
#include "mail/app/background/fetch/auto_fetch_request.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_error_values.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/postaid/postaid.h"
#include "platform/postdesk/pd_fetch_metrics_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AutoFetch");
    return kLog;
}

// Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
constexpr double kReferenceDateOffset = 978307200.0;

// The penalty a failed fetch adds to its duration, so that its account
// goes to the end of the next job list.
constexpr double kFailurePenaltySeconds = 60000.0;

// A pushed mailbox fetched this recently is left out of a background job list.
constexpr double kTooCloseToLastFetchSeconds = 60.0;

// Process-wide settings, guarded by the mutex. A run copies the functions under the lock and calls
// the copies after releasing it, so a slow hook does not block the setters.
struct Hooks {
    std::mutex mutex;
    AutoFetchRequestPrivate::MailboxFetcher fetcher;
    AutoFetchRequestPrivate::NewMessagesHook newMessages;
    std::function<bool()> unlockedSinceBoot;
};
// Never destroyed, as the live set below: a request may still read them
// while the process exits.
Hooks& hooks() {
    static auto* h = new Hooks;
    return *h;
}

// Two views of the same requests, changed together under the mutex. The vector hands out
// references without owning the requests; the set of plain addresses answers quickly whether a
// request is still registered and is never used to reach the object.
struct LiveSet {
    std::mutex mutex;
    std::vector<std::weak_ptr<AutoFetchRequestPrivate>> requests;
    std::set<const AutoFetchRequestPrivate*> members;
};
// Never destroyed: a request still running while the process exits leaves
// the set when it ends.
LiveSet& liveSet() {
    static auto* s = new LiveSet;
    return *s;
}

// The fetch used when no fetcher hook is installed. A non-IMAP account that cannot fetch counts as
// a success with zero messages, so it gets no error and no penalty; a missing account, or another
// kind that says it can fetch, is an error. The mailbox must not be null, which the caller checks.
prim::Result<size_t> engineFetch(const mail::MailAccountRef& account, const mail::MFMailboxUidRef& mailbox,
                                 bool withoutBodies, int64_t fetchSize) {
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    if (!imap) {
        // An account that keeps its mail locally has nothing to fetch.
        if (account && !account->canFetch()) return size_t{0};
        return prim::Error::make(mail::kMFAccountErrorDomain, mail::kMFAccountErrorInvalid, "account cannot fetch");
    }
    return imap->fetchMessagesInMailboxWithFetchSize(*mailbox, withoutBodies, static_cast<uint64_t>(fetchSize));
}

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

} // namespace

// Converts to seconds since the reference date, the time base of the history. A moment 978307260
// seconds after 1970 becomes 60.0, and moments before 2001 come out negative.
double autoFetchReferenceSeconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count() - kReferenceDateOffset;
}

// The inverse shift, formatted in UTC whatever the local time zone: 0 gives "2001-01-01 00:00:00
// +0000". The cast drops fractions of a second.
std::string autoFetchDateString(double referenceSeconds) {
    std::time_t t = static_cast<std::time_t>(referenceSeconds + kReferenceDateOffset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// The state is the index into the table, so the order of the names is the mapping: 2 gives the VIP
// text, and 6 or more is logged and gives no name. A new state needs its name at the matching
// position.
std::optional<std::string> autoFetchNewMessagesStateName(uint64_t state) {
    static const char* const kNames[] = {"no new messages",
                                         "new messages",
                                         "new messages (incl. VIP)",
                                         "new messages (incl. thread notify)",
                                         "new messages (incl. in folder you've favorite)",
                                         "new messages (no sound)"};
    if (state < std::size(kNames)) return std::string(kNames[state]);
    logger().info("#Warning unable to create string for new messages state %lu!", static_cast<unsigned long>(state));
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// AutoFetchRequestPrivate

// What the fetch metrics ask of a request. Held by the request; it reads the
// request through a weak reference so that the two do not keep each other.
struct AutoFetchRequestPrivate::MetricsSource : postdesk::PDFetchMetricsControllerDataSource {
    std::weak_ptr<AutoFetchRequestPrivate> request;

    // Each getter takes a strong reference for the length of its call. Once the request is gone
    // the answers fall back to zero, false or nothing.
    std::optional<int64_t> statisticsKind() {
        auto r = request.lock();
        return r ? MFDiagnostic::_statisticsKindFromAccount(r->account()) : std::nullopt;
    }
    std::shared_ptr<postaid::PDDiagnosticManager> diagnosticManager() override { return MFDiagnostic::sharedManager(); }
    int64_t emailProvider() override {
        auto kind = statisticsKind();
        return kind ? postaid::PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(*kind) : 0;
    }
    int32_t protocol() override { return MFDiagnostic::mailErrorReportProtocolFromAccountStatisticsKind(statisticsKind()); }
    int32_t trigger() override {
        auto r = request.lock();
        return r ? r->AutoFetchRequestPrivate::trigger() : 0;
    }
    int32_t mailboxType() override {
        auto r = request.lock();
        return metricsMailboxType(r ? r->mailbox_.get() : nullptr);
    }
    bool isForeground() override {
        auto r = request.lock();
        return r && r->isForegroundRequest_;
    }
    uint64_t newMessagesState() override {
        auto r = request.lock();
        return r ? r->gotNewMessagesState_ : 0;
    }
    std::optional<postdesk::PDFetchMailError> mailError() override {
        auto r = request.lock();
        if (!r || !r->error_) return std::nullopt;
        auto e = MFDiagnostic::mailErrorFromErrorDomainCode(static_cast<int32_t>(r->error_->code()));
        return postdesk::PDFetchMailError{e.errorCode, e.genericErrorCode};
    }
    bool didTimeout() override {
        auto r = request.lock();
        // The system's own time-out error number.
        return r && r->error_ && r->error_->is("NSPOSIXErrorDomain", ETIMEDOUT);
    }
    uint64_t totalBytesSent() override {
        auto r = request.lock();
        return r ? r->bytesWritten_ : 0;
    }
    uint64_t totalBytesReceived() override {
        auto r = request.lock();
        return r ? r->bytesRead_ : 0;
    }
    // A failed run leaves -1 in the result, which would turn into a huge number if cast to
    // unsigned; it is reported as 0 instead.
    uint64_t numMessagesFetched() override {
        auto r = request.lock();
        return r && r->result_ > 0 ? static_cast<uint64_t>(r->result_) : 0;
    }
    // Counts the messages stored locally at the moment of the call, not those fetched. It needs
    // mailbox, account and library, and reports 0 if one of them is missing.
    uint64_t localNonDeletedCount() override {
        auto r = request.lock();
        if (!r || !r->mailbox_) return 0;
        auto account = r->account();
        auto library = account ? account->library() : nullptr;
        if (!library) return 0;
        return mail::MFMailMessageStore(library, r->mailbox_).allNonDeletedCountIncludingServerSearchAndThreadSearch(false, true);
    }
    bool shouldReport() override {
        auto r = request.lock();
        return r && r->shouldReportMetrics();
    }
};

// 0 is kept for "no mailbox"; drafts, outbox and every type not listed share 1.
int32_t AutoFetchRequestPrivate::metricsMailboxType(const mail::MFMailboxUid* mailbox) {
    if (!mailbox) return 0;
    switch (mailbox->type()) {
    case mail::kMFMailboxTypeArchive: return 3;
    case mail::kMFMailboxTypeTrash: return 5;
    case mail::kMFMailboxTypeSent: return 4;
    case mail::kMFMailboxTypeDrafts:
    case mail::kMFMailboxTypeOutbox: return 1;
    case mail::kMFMailboxTypeInbox: return 2;
    default: return 1;
    }
}

// Either argument may be null: the job list passes no mailbox when an account's folders are not
// known yet, and the run then finds one. The request must be held by a shared pointer before the
// metrics source is wired up, because the source needs a weak reference to it.
AutoFetchRequestRef AutoFetchRequestPrivate::initRequestForMailboxUid(mail::MFMailboxUidRef mailbox,
                                                                      mail::MailAccountRef account) {
    auto request = AutoFetchRequestRef(new AutoFetchRequestPrivate());
    request->mailbox_ = std::move(mailbox);
    request->account_ = std::move(account);
    request->metricsSource_ = std::make_shared<MetricsSource>();
    request->metricsSource_->request = request;
    request->metricsController_ = std::make_unique<postdesk::PDFetchMetricsController>(request->metricsSource_);
    // Registration comes last, so that another thread listing the live requests finds only fully
    // built ones.
    auto& live = liveSet();
    std::lock_guard lock(live.mutex);
    live.requests.push_back(request);
    live.members.insert(request.get());
    return request;
}

// Covers requests that are dropped without being run; after a run this finds nothing left to
// remove.
AutoFetchRequestPrivate::~AutoFetchRequestPrivate() { leaveLiveSet(); }

void AutoFetchRequestPrivate::leaveLiveSet() {
    auto& live = liveSet();
    std::lock_guard lock(live.mutex);
    // The first call removes the address and later ones stop here, so both the end of a run and
    // the destructor may call this.
    if (!live.members.erase(this)) return;
    live.requests.erase(std::remove_if(live.requests.begin(), live.requests.end(),
                                       [this](const std::weak_ptr<AutoFetchRequestPrivate>& w) {
                                           auto s = w.lock();
                                           // During destruction the request's own weak pointer has
                                           // already expired, so the null test is what removes it;
                                           // at the end of a run the address test does. Other
                                           // expired entries are swept out at the same time.
                                           return !s || s.get() == this;
                                       }),
                        live.requests.end());
}

// Returns strong references, so the requests stay alive while the caller holds the list. It
// includes requests that have been created but not started, in order of creation.
std::vector<AutoFetchRequestRef> AutoFetchRequestPrivate::liveRequests() {
    auto& live = liveSet();
    std::lock_guard lock(live.mutex);
    std::vector<AutoFetchRequestRef> out;
    for (const auto& w : live.requests)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

// Takes effect for runs that start later; one that has already copied its hooks keeps the old
// fetcher. An empty function brings back the engine's own fetch.
void AutoFetchRequestPrivate::setMailboxFetcher(MailboxFetcher fetcher) {
    std::lock_guard lock(hooks().mutex);
    hooks().fetcher = std::move(fetcher);
}

void AutoFetchRequestPrivate::setBeginAddingNewMessagesHook(NewMessagesHook hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().newMessages = std::move(hook);
}

// The mailbox decides which account is right. The stored account is used if its identifier
// matches; otherwise the owner is looked up, and the stored one, possibly null, is the last
// resort. With a stored account A and a mailbox of B, the answer is B if it can be found, else A.
mail::MailAccountRef AutoFetchRequestPrivate::account() const {
    if (mailbox_) {
        if (account_ && account_->uniqueId() == mailbox_->accountIdentifier()) return account_;
        if (auto owner = mail::MailAccount::accountWithUniqueId(mailbox_->accountIdentifier())) return owner;
    }
    return account_;
}

// The first flag that is set wins, so a request that is both pushed and user-requested reports 1.
// The cause text below tests the flags in the same order; change both together, or metrics and
// logs will disagree.
int AutoFetchRequestPrivate::trigger() const {
    if (isPush_) return 1;
    if (isScheduled_) return 2;
    if (isLullwakeFetch_) return 3;
    if (isUserRequested_) return 4;
    return 0;
}

std::string AutoFetchRequestPrivate::cause() const {
    if (isPush_) return "push";
    if (isScheduled_) return "poll";
    if (isLullwakeFetch_) return "lullwake";
    if (isUserRequested_) return "user";
    return "other";
}

// Does the whole fetch on the calling thread and returns when it is finished. The early returns
// come before the metrics start, so a skipped run submits nothing, logs no summary and leaves the
// result fields as they were.
void AutoFetchRequestPrivate::run() {
    if (gnd::GndThread::isMainThread())
        MFProgrammingError("-[AutoFetchRequestPrivate run] must not be called on the main thread");
    // Keeps the request alive until the run ends, even if its owner lets go meanwhile. The request
    // must therefore be owned by a shared pointer.
    auto self = shared_from_this();
    // Takes the request out of the live set on every way out, including the early returns. It is
    // declared after the strong reference and so is destroyed before it, while the request still
    // exists.
    struct Leave {
        AutoFetchRequestPrivate* r;
        ~Leave() { r->leaveLiveSet(); }
    } leave{this};

    MailboxFetcher fetcher;
    NewMessagesHook newMessages;
    std::function<bool()> unlocked;
    {
        std::lock_guard lock(hooks().mutex);
        fetcher = hooks().fetcher;
        newMessages = hooks().newMessages;
        unlocked = hooks().unlockedSinceBoot;
    }
    // With no check installed the run goes ahead.
    if (unlocked && !unlocked()) return;
    if (isScheduled_ && keepalivelink::KLSettingsGetClassPollInterval(keepalivelink::kKLServiceClassMail) ==
                            keepalivelink::kKLClassPollIntervalAutomatic) {
        // "Automatic" polls only over Wi-Fi (the link in use, not the radio
        // being on) and on external power.
        if (!mail::MFNetworkController::sharedInstance().isFatPipe()) {
            logger().info("#Autofetch skipping scheduled fetch: conditions for 'automatic' no longer exist (wi-fi)");
            return;
        }
        if (!mail::MFPowerController::sharedInstance().isPluggedIn()) {
            logger().info("#Autofetch skipping scheduled fetch: conditions for 'automatic' no longer exist (charging)");
            return;
        }
    }

    // A steady clock, so that a change of the system time cannot distort the duration. The
    // measured time includes listing the mailboxes and waiting for the visible-fetch hook.
    auto startTime = std::chrono::steady_clock::now();
    double penalty = 0;
    monitor_ = mail::MFActivityMonitor::currentMonitor();
    auto account = this->account();
    auto mailbox = mailbox_;
    // A request without a mailbox falls back to the account's primary one. If that is unknown too,
    // an IMAP account lists its mailboxes and is asked again, even after a failed listing.
    if (!mailbox && account) mailbox = account->primaryMailboxUid();
    if (!mailbox && account) {
        if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) {
            auto listed = imap->fetchMailboxList();
            if (!listed)
                logger().error("#Autofetch mailbox list of %{public}s failed: %{public}s", account->uniqueId(),
                               listed.error()->description());
            mailbox = account->primaryMailboxUid();
        }
    }
    // Stored back because the metrics source and the account lookup read the member, not the local
    // variable.
    if (!mailbox_ && mailbox) mailbox_ = mailbox;
    std::optional<std::string> loggingIdentifier;
    if (account) loggingIdentifier = account->uniqueId();

    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    // Guards every later use of the IMAP account and its fetch window, so inside those branches
    // neither pointer is null.
    const bool windowed = imap && mailbox;
    int64_t fetchSize = windowed ? static_cast<int64_t>(imap->fetchWindowForMailbox(*mailbox)) : 0;
    std::string sizeLabel = "same";
    // Downloading everything takes precedence over growing, and the stored window is then left
    // alone.
    if (downloadAllMessages_) {
        fetchSize = kUnlimitedFetchSize;
    } else if (shouldGrowFetchWindow_) {
        if (windowed && imap->shouldGrowFetchWindowForMailbox(*mailbox)) {
            fetchSize = static_cast<int64_t>(imap->growFetchWindowForMailbox(*mailbox));
            sizeLabel = "grew";
        } else {
            // Cleared so that the log shows a plain size. A window grown to 100 is logged as "100
            // (grew)", while one that may not grow is logged as its number alone.
            shouldGrowFetchWindow_ = false;
        }
    }

    // The fetch waits until the hook has returned on the main thread. Called from the main thread
    // itself, this synchronous dispatch would deadlock, one reason for the check at the top of the
    // run.
    if (isVisibleFetch_ && visibleFetchHook_) {
        auto hook = visibleFetchHook_;
        dispatch::Queue::main()->sync([&] { hook(self); });
    }
    // Without a loader that takes them, body-less messages would never get
    // their bodies or summaries: they are then fetched whole.
    const bool bodiesLater = shouldLoadMessageBody_ && newMessages && account && mailbox && newMessages(account, mailbox);

    // Flags for the metrics submission: a user-requested foreground fetch without compaction gives
    // 0x1 | 0x10 = 0x11.
    const uint32_t options = (isUserRequested_ ? 0x1 : 0) | (compactMailbox_ ? 0x2 : 0) | (isForegroundRequest_ ? 0x10 : 0);
    // Drops the error of an earlier run, which the metrics and the summary would otherwise report
    // as this one's.
    error_ = nullptr;
    // Paired with the stop and submit after the fetch; no return lies between the two, so keep it
    // that way when adding exits.
    metricsController_->start();
    std::string accountName = account ? account->uniqueId() : std::string("(null)");
    std::string mailboxName = mailbox ? mailbox->URLString() : std::string("(null)");
    std::string size = shouldGrowFetchWindow_ ? std::to_string(fetchSize) + " (" + sizeLabel + ")" : std::to_string(fetchSize);
    logger().info("#Autofetch Autofetching %{public}s uid %{public}s remoteID %s fetchSize %s isUserRequested %s "
                  "isForegroundRequest %s",
                  accountName, mailboxName, remoteID_.value_or("(null)"), size, yesNo(isUserRequested_),
                  yesNo(isForegroundRequest_));
    logger().info("#Power [Autofetch] account=%{public}s remoteID=%s", accountName, remoteID_.value_or("(null)"));

    // The monitor may have served earlier work on this thread: this run
    // reports only its own state and bytes.
    auto monitor = monitor_.lock();
    if (monitor) monitor->setGotNewMessagesState(kAutoFetchNoNewMessages);
    const uint64_t readBefore = monitor ? monitor->bytesRead() : 0;
    const uint64_t writtenBefore = monitor ? monitor->bytesWritten() : 0;
    // This error stands if there is no mailbox or no account, and such a run then takes the
    // ordinary failure path below.
    prim::Result<size_t> fetched = prim::Error::make(kMFMessageErrorDomain, kAutoFetchUnknownFetchError, "");
    if (mailbox && account) {
        // An installed fetcher is not given the fetch size, so the window chosen above applies to
        // the engine fetch alone.
        fetched = fetcher ? fetcher(account, mailbox, bodiesLater)
                          : engineFetch(account, mailbox, bodiesLater, fetchSize);
    }
    if (fetched) {
        // Success implies that mailbox and account are both set, as the fetch is tried only then;
        // the mailbox can be used here without a test.
        result_ = static_cast<int64_t>(*fetched);
        if (auto services = MailAppServices::shared())
            if (auto bookkeeping = services->fetchBookkeeping())
                bookkeeping->setFetchDateForSource(prim::Date::now(), mailbox->URLString());
    } else {
        result_ = -1;
        // The account's connection error comes first, then the monitor's, then the one the fetch
        // returned. The generic error at the end ensures that there is something to log and that a
        // failed run never looks like one without an error.
        prim::Ref<prim::Error> chosen = account ? account->connectionError() : nullptr;
        if (!chosen) {
            if (auto m = monitor_.lock()) chosen = m->error();
        }
        if (!chosen) chosen = fetched.error();
        if (!chosen) chosen = prim::Error::make(kMFMessageErrorDomain, kAutoFetchUnknownFetchError, "");
        error_ = chosen;
        logger().error("#Autofetch Error occurred during autofetch:\n%{public}s", error_->description());
        logger().error("#Power [Autofetch Error] account=%{public}s error=%{public}s", accountName,
                       error_->description());
        penalty = kFailurePenaltySeconds;
    }
    gotNewMessagesState_ = monitor ? monitor->gotNewMessagesState() : kAutoFetchNoNewMessages;
    // A fetcher that tells no state of its own brought plain new messages.
    if (fetcher && gotNewMessagesState_ == kAutoFetchNoNewMessages && result_ > 0)
        gotNewMessagesState_ = kAutoFetchNewMessages;
    if (monitor) {
        // The monitor's counters run on from earlier work, so the run's share is a difference:
        // 1000 before and 1500 after give 500. If the counter was reset to 200 meanwhile, the
        // minimum makes the result 0 instead of wrapping around.
        bytesRead_ = monitor->bytesRead() - std::min(readBefore, monitor->bytesRead());
        bytesWritten_ = monitor->bytesWritten() - std::min(writtenBefore, monitor->bytesWritten());
    }
    // A successful fetch of 2.5 seconds gives 2.5 and a failed one 60002.5. The penalty also shows
    // in the logged duration and in the history.
    responsiveness_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count() + penalty;
    // The summary and the metrics submission read the members filled in above, so they must come
    // after all of them.
    logSummary(loggingIdentifier, error_);
    metricsController_->stopAndSubmitWithOptions(options, fetchSize);

    // This work happens after the submission, so its time and bytes are not part of the reported
    // figures. It is also done after a failed fetch, and its own failures are just logged, leaving
    // the result and error of the main fetch untouched.
    if (windowed) {
        if (loadNumOlderMessages_ > 0) loadOlderMessages(*imap, mailbox, bodiesLater);
        // Comes after loading older messages because this is the step that is told whether to
        // close the connection.
        auto updated = imap->updateServerUnreadCountClosingConnection(*mailbox, closeConnection_);
        if (!updated)
            logger().error("#Autofetch unread count of %{public}s not updated: %{public}s", mailboxName,
                           updated.error()->description());
    }

    if (account) {
        if (auto services = MailAppServices::shared()) services->emptyTrashForAccount(account);
    }
}

// Extends the local store backwards, but never asks for more than would fill it up to the
// account's window cap.
void AutoFetchRequestPrivate::loadOlderMessages(mail::IMAPAccount& account, const mail::MFMailboxUidRef& mailbox,
                                                bool withoutBodies) {
    if (account.serverMessageCountForMailbox(*mailbox) == mail::IMAPAccount::kServerCountUnknown) return;
    auto library = account.library();
    if (!library) return;
    const uint64_t local =
        mail::MFMailMessageStore(library, mailbox).allNonDeletedCountIncludingServerSearchAndThreadSearch(false, true);
    const uint64_t cap = account.fetchWindowCap();
    const std::string name = mailbox->URLString();
    // Tested before the subtraction below, which is unsigned and would wrap if the store already
    // held more than the cap.
    if (cap <= local) {
        logger().info("#Autofetch NOT fetching older messages for %{public}s (local count: %lu/%lu)", name,
                      static_cast<unsigned long>(local), static_cast<unsigned long>(cap));
        return;
    }
    // With 180 messages stored, a cap of 200 and 50 wanted, 20 are requested; with 100 stored, all
    // 50 are.
    const uint64_t n = std::min<uint64_t>(loadNumOlderMessages_, cap - local);
    logger().info("#Autofetch fetching %lu older messages for %{public}s (local count: %lu/%lu)",
                  static_cast<unsigned long>(n), name, static_cast<unsigned long>(local),
                  static_cast<unsigned long>(cap));
    auto older = account.fetchOlderMessagesInMailbox(*mailbox, n, withoutBodies);
    if (!older)
        logger().error("#Autofetch older messages of %{public}s not fetched: %{public}s", name,
                       older.error()->description());
}

// Writes the same facts twice, as a text line for the log and as a dictionary for the power log,
// so a new field belongs in both. It relies on the duration, byte counts and result being set
// already.
void AutoFetchRequestPrivate::logSummary(const std::optional<std::string>& accountLoggingIdentifier,
                                         const prim::Ref<prim::Error>& error) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2fs", responsiveness_);
    // "wifi" in the power log is a fast (Wi-Fi class) link, not the radio.
    const bool wifi = mail::MFNetworkController::sharedInstance().isFatPipe();
    auto summary = prim::dict({{"account", accountLoggingIdentifier.value_or("nil")},
                               {"cause", cause()},
                               {"duration", std::string(duration)},
                               {"tx", bytesWritten_},
                               {"rx", bytesRead_},
                               {"wifi", yesNo(wifi)}});
    std::string line = "account=" + accountLoggingIdentifier.value_or("nil") + " cause=" + cause() +
                       " duration=" + duration + " tx=" + std::to_string(bytesWritten_) +
                       " rx=" + std::to_string(bytesRead_) + " wifi=" + yesNo(wifi);
    if (error) {
        const std::string text = error->domain() + "/" + std::to_string(error->code());
        summary->set("error", text);
        line += " error=" + text;
    }
    // The number of fetched messages is left out whenever an error is given, so an entry never
    // carries both.
    if (fetchedSuccessfully() && !error) {
        summary->set("numFetched", result_);
        line += " numFetched=" + std::to_string(result_);
    }
    logger().info("#Power AFC %{public}s", line);
    mail::MFPowerController::powerLog(kAutoFetchPowerLogEvent, summary);
}

// ---------------------------------------------------------------------------
// Histories

std::string AutoFetchHistoryEntry::dump() const {
    // The frequency printed here is a count of updates, not a rate, and a state without a name is
    // shown as "(null)".
    char duration[40];
    std::snprintf(duration, sizeof duration, "%.2fs", lastFetchDuration);
    return "  " + mailboxPath_ + "\n" + "    frequency  : " + std::to_string(frequency) + "\n" +
           "    last fetch : " + autoFetchDateString(lastFetchTime) + "\n" + "    duration   : " + duration + "\n" +
           "    result     : " + autoFetchNewMessagesStateName(newMessagesState).value_or("(null)") + "\n";
}

// Records a finished request; the time is in seconds since the reference date. Failed fetches are
// recorded as well, so they too hold back a background fetch of the mailbox for the next minute,
// and their duration includes the penalty.
void AutoFetchHistory::update(const std::string& path, const AutoFetchRequestPrivate& request, double now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    // The first update creates the entry, whose count is then raised along with the other fields.
    if (it == entries_.end()) it = entries_.emplace(path, AutoFetchHistoryEntry(path)).first;
    it->second.frequency += 1;
    it->second.lastFetchTime = now;
    it->second.lastFetchDuration = request.responsiveness();
    it->second.newMessagesState = request.gotNewMessagesState();
}

// Returns a copy, which the caller can read after the lock is released while other threads go on
// updating.
std::optional<AutoFetchHistoryEntry> AutoFetchHistory::entryForPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::string AutoFetchHistory::dump() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [path, entry] : entries_) out += entry.dump();
    return out;
}

// ---------------------------------------------------------------------------
// Job list

AutoFetchCreateJobListPrivate::AutoFetchCreateJobListPrivate(std::vector<mail::MFMailboxUidRef> visibleUids,
                                                             std::vector<mail::MailAccountRef> accounts,
                                                             std::map<std::string, double> accountResponsiveness,
                                                             int32_t fetchType,
                                                             std::shared_ptr<const AutoFetchHistory> history,
                                                             double now)
    : visibleUids_(std::move(visibleUids)),
      accounts_(std::move(accounts)),
      accountResponsiveness_(std::move(accountResponsiveness)),
      isUserRequested_(fetchType & 0x20),
      isForegroundRequest_(fetchType & 0x40),
      shouldGrowFetchWindow_(fetchType & 0x80),
      history_(std::move(history)),
      now_(now) {}

// Builds the list in three steps: sort the accounts, note the visible mailboxes, then create
// requests account by account. The mode comes from bits of the fetch type: 0xA0, which is 0x80 |
// 0x20, means user-requested with a growing window. Jobs are appended, so a second run would add
// to the list of the first.
void AutoFetchCreateJobListPrivate::run() {
    // The mailbox number as text, used both for looking up durations and as the key of a request;
    // the two must stay in the same form.
    auto keyOf = [](const mail::MFMailboxUidRef& m) -> std::optional<std::string> {
        if (!m) return std::nullopt;
        return std::to_string(m->mailboxID());
    };
    // Worked out once before sorting, so that the comparison sees the same key for an account
    // throughout the sort.
    std::map<const mail::MailAccount*, std::optional<std::string>> primaryKeys;
    for (const auto& account : accounts_) {
        auto key = keyOf(account->primaryMailboxUid());
        primaryKeys[account.get()] = key;
        // An account with no recorded duration counts as 0 and so goes ahead of those already
        // measured.
        if (key && !accountResponsiveness_.count(*key)) accountResponsiveness_[*key] = 0;
    }
    // Shortest duration first, and equal ones keep the caller's order. Durations of 60003, 2.1 and
    // none recorded come out as none, 2.1, 60003, which puts the failed account last among those
    // with a known primary mailbox.
    std::stable_sort(accounts_.begin(), accounts_.end(), [&](const auto& a, const auto& b) {
        const auto& ka = primaryKeys[a.get()];
        const auto& kb = primaryKeys[b.get()];
        if (ka && kb) return accountResponsiveness_[*ka] < accountResponsiveness_[*kb];
        // Accounts without a primary mailbox follow all others. Two of them compare as equal, as
        // the sort requires.
        return ka.has_value() && !kb.has_value();
    });
    std::set<uint32_t> visible;
    for (const auto& m : visibleUids_)
        if (m) visible.insert(m->mailboxID());
    // Fetches by the user or in the foreground skip the test for a recent fetch, but visible
    // mailboxes are left out for them too.
    const bool ignoreHistory = isUserRequested_ || isForegroundRequest_;
    for (const auto& account : accounts_) {
        auto pushed = account->pushedMailboxUids();
        if (pushed.empty()) {
            // The mailboxes are not known yet: the run lists them first and
            // fetches the inbox.
            auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(nullptr, account);
            // No key and no growing window are set here, since the mailbox is still unknown.
            request->setIsUserRequested(isUserRequested_);
            request->setIsForegroundRequest(isForegroundRequest_);
            jobList_.push_back(std::move(request));
            continue;
        }
        logger().info("#Autofetch %{public}s is pushing %lu folders", account->uniqueId(),
                      static_cast<unsigned long>(pushed.size()));
        logger().info("#Power [Push Incoming] account=%{public}s", account->uniqueId());
        for (const auto& mailbox : pushed) {
            if (!mailbox) continue;
            if (visible.count(mailbox->mailboxID())) {
                logger().info("#Autofetch Skipping visible %{public}s", account->uniqueId());
                continue;
            }
            if (!ignoreHistory && history_) {
                auto entry = history_->entryForPath(mailbox->URLString());
                // A mailbox fetched 59 seconds ago is skipped; at exactly 60 seconds, or with no
                // entry, it is fetched.
                if (entry && now_ - entry->lastFetchTime < kTooCloseToLastFetchSeconds) {
                    logger().info("#Autofetch Skipping %{public}s because it is too close to the last fetch",
                                  mailbox->URLString());
                    continue;
                }
            }
            logger().info("#Autofetch Preparing to autofetch %{public}s uid %{public}s", account->uniqueId(),
                          mailbox->URLString());
            logger().info("#Power [Fetch Initiated] account=%{public}s mailboxPath=%s mailbox=%{public}s",
                          account->uniqueId(), mailbox->path(), mailbox->URLString());
            auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(mailbox, account);
            // A duration stored under this key affects the sorting of a later list if the mailbox
            // is its account's primary one.
            request->setKey(keyOf(mailbox));
            request->setIsUserRequested(isUserRequested_);
            request->setIsForegroundRequest(isForegroundRequest_);
            request->setShouldGrowFetchWindow(shouldGrowFetchWindow_);
            jobList_.push_back(std::move(request));
        }
    }
}

} // namespace tessel::quillon
