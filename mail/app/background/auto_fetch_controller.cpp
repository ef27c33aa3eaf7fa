#include "mail/app/background/auto_fetch_controller.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/notify/notify.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AutoFetch");
    return kLog;
}

// The application object's work on the shared invocation queue.
constexpr int kAutoFetchInvocationPriority = 18;

std::mutex& idleMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& idleCondition() {
    static std::condition_variable c;
    return c;
}

void onMainThread(const std::function<void()>& block) {
    if (gnd::GndThread::isMainThread()) {
        block();
    } else {
        dispatch::Queue::main()->sync(block);
    }
}

// The server fetch of one mailbox; the accounts that can fetch are IMAP
// accounts.
prim::Result<size_t> fetchMailbox(const mail::MailAccountRef& account, const mail::MFMailboxUidRef& mailbox) {
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    if (!imap) return prim::Error::make(mail::kMFAccountErrorDomain, mail::kMFAccountErrorInvalid, "account cannot fetch");
    return imap->fetchMessagesInMailbox(*mailbox);
}

} // namespace

std::shared_ptr<AutoFetchController> AutoFetchController::sharedController() {
    static std::shared_ptr<AutoFetchController> shared = create();
    return shared;
}

std::shared_ptr<AutoFetchController> AutoFetchController::create() {
    return std::shared_ptr<AutoFetchController>(new AutoFetchController());
}

AutoFetchController::~AutoFetchController() = default;

void AutoFetchController::setDataSource(const std::shared_ptr<AutoFetchControllerDataSource>& dataSource) {
    onMainThread([&] {
        std::lock_guard lock(mutex_);
        dataSource_ = dataSource;
    });
}

std::shared_ptr<AutoFetchControllerDataSource> AutoFetchController::dataSource() const {
    std::lock_guard lock(mutex_);
    return dataSource_.lock();
}

void AutoFetchController::fetchNow(int32_t reason) { fetchNowWithAccounts(reason, std::nullopt); }

void AutoFetchController::fetchNowWithAccounts(int32_t reason,
                                               const std::optional<std::vector<mail::MailAccountRef>>& accounts) {
    onMainThread([&] { fetchOnMainThread(reason, accounts, std::nullopt); });
}

void AutoFetchController::fetchNowWithSources(int32_t reason, const std::vector<MiniMallSourceRef>& sources) {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    std::set<uint32_t> seen;
    for (const auto& source : sources) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids()) {
            if (mailbox && seen.insert(mailbox->mailboxID()).second) mailboxes.push_back(mailbox);
        }
    }
    onMainThread([&] { fetchOnMainThread(reason, std::nullopt, mailboxes); });
}

void AutoFetchController::fetchOnMainThread(int32_t reason,
                                            const std::optional<std::vector<mail::MailAccountRef>>& accounts,
                                            const std::optional<std::vector<mail::MFMailboxUidRef>>& mailboxes) {
    auto ds = dataSource();
    if (!ds) {
        logger().info("#Autofetch fetch %d skipped: no data source", reason);
        return;
    }
    std::vector<mail::MailAccountRef> candidates = accounts ? *accounts : mail::MailAccount::mailAccounts();
    if (mailboxes) {
        // Only the accounts owning the given mailboxes.
        std::vector<mail::MailAccountRef> owning;
        for (const auto& account : candidates) {
            for (const auto& mailbox : *mailboxes) {
                if (mailbox->accountIdentifier() == account->uniqueId()) {
                    owning.push_back(account);
                    break;
                }
            }
        }
        candidates = std::move(owning);
    }

    // What is on screen gets the data source's adjustments.
    std::set<uint32_t> visible;
    for (const auto& source : ds->copySourcesCurrentlyVisible()) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids()) {
            if (mailbox) visible.insert(mailbox->mailboxID());
        }
    }

    std::vector<AutoFetchRequestRef> requests;
    for (const auto& account : candidates) {
        if (!account || !account->canFetch()) continue;
        if (!ds->canPerformNetworkOperationOnAccount(account)) {
            logger().info("#Autofetch #Network account %{public}s may not use the network now", account->uniqueId());
            continue;
        }
        std::vector<mail::MFMailboxUidRef> targets;
        if (mailboxes) {
            for (const auto& mailbox : *mailboxes) {
                if (mailbox->accountIdentifier() == account->uniqueId()) targets.push_back(mailbox);
            }
        } else {
            // The inbox (none yet: the mailbox list is fetched first), and
            // every visible mailbox of the account.
            targets.push_back(account->mailboxUidOfType(mail::kMFMailboxTypeInbox));
            for (const auto& mailbox : account->allMailboxUids()) {
                if (mailbox && visible.count(mailbox->mailboxID()) && mailbox->type() != mail::kMFMailboxTypeInbox) {
                    targets.push_back(mailbox);
                }
            }
        }
        for (const auto& mailbox : targets) {
            auto request = std::make_shared<AutoFetchRequest>(account, mailbox, reason);
            if (mailbox && visible.count(mailbox->mailboxID())) ds->willPerformVisibleStoreFetch(request);
            requests.push_back(std::move(request));
        }
    }
    if (requests.empty()) return;
    runFetch(std::move(requests));
}

void AutoFetchController::runFetch(std::vector<AutoFetchRequestRef> requests) {
    // One invocation per account, so that one account's server does not
    // hold up another's.
    std::map<std::string, std::vector<AutoFetchRequestRef>> byAccount;
    for (auto& request : requests) byAccount[request->account()->uniqueId()].push_back(request);

    auto self = shared_from_this();
    for (auto& entry : byAccount) {
        auto accountRequests = entry.second;
        {
            std::lock_guard lock(idleMutex());
            std::lock_guard own(mutex_);
            ++running_;
        }
        auto work = [self, accountRequests] {
            for (const auto& request : accountRequests) {
                auto mailbox = request->mailbox();
                auto account = request->account();
                if (!mailbox) {
                    if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) {
                        auto listed = imap->fetchMailboxList();
                        if (!listed) {
                            logger().error("#Network #Autofetch mailbox list of %{public}s failed: %{public}s",
                                           account->uniqueId(), listed.error()->description());
                            continue;
                        }
                    }
                    mailbox = account->mailboxUidOfType(mail::kMFMailboxTypeInbox);
                    if (!mailbox) continue;
                }
                {
                    std::lock_guard lock(self->mutex_);
                    ++self->mailboxFetchCount_;
                }
                auto fetcher = self->fetcher();
                auto result = fetcher ? fetcher(account, mailbox) : fetchMailbox(account, mailbox);
                if (!result) {
                    logger().error("#Network #Autofetch fetch of %{public}s failed: %{public}s", mailbox->URLString(),
                                   result.error()->description());
                } else {
                    logger().info("#Autofetch %{public}s: %zu new messages", mailbox->URLString(), *result);
                }
            }
            self->fetchFinished();
        };
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            work, self, "AutoFetch", kAutoFetchInvocationPriority, true);
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
    }
}

void AutoFetchController::fetchFinished() {
    std::lock_guard lock(idleMutex());
    {
        std::lock_guard own(mutex_);
        --running_;
    }
    idleCondition().notify_all();
}

bool AutoFetchController::isIdle() const {
    std::lock_guard lock(mutex_);
    return running_ == 0;
}

bool AutoFetchController::waitUntilIdle(double seconds) {
    std::unique_lock lock(idleMutex());
    return idleCondition().wait_for(lock, std::chrono::duration<double>(seconds), [this] { return isIdle(); });
}

uint64_t AutoFetchController::mailboxFetchCount() const {
    std::lock_guard lock(mutex_);
    return mailboxFetchCount_;
}

void AutoFetchController::setMailboxFetcher(MailboxFetcher fetcher) {
    std::lock_guard lock(mutex_);
    fetcher_ = std::move(fetcher);
}

AutoFetchController::MailboxFetcher AutoFetchController::fetcher() const {
    std::lock_guard lock(mutex_);
    return fetcher_;
}

void AutoFetchController::networkConfigurationChanged() {
    onMainThread([this] {
        bool available = mail::MFNetworkController::sharedInstance().isDataAvailable();
        bool wasReachable;
        {
            std::lock_guard lock(mutex_);
            wasReachable = reachable_;
            reachable_ = available;
        }
        if (!wasReachable) fetchOnMainThread(kAutoFetchReasonNetworkChange, std::nullopt, std::nullopt);
    });
}

void AutoFetchController::startAutoFetch() {
    {
        std::lock_guard lock(mutex_);
        autoFetchStarted_ = true;
    }
    notify::post(kMailApplicationAutoFetchStart);
}

void AutoFetchController::stopAutoFetch() {
    {
        std::lock_guard lock(mutex_);
        autoFetchStarted_ = false;
    }
    notify::post(kMailApplicationAutoFetchStop);
}

bool AutoFetchController::isAutoFetchStarted() const {
    std::lock_guard lock(mutex_);
    return autoFetchStarted_;
}

} // namespace tessel::quillon
