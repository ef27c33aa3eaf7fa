// The automatic fetch controller: fetches the accounts' mailboxes now or
// when the fetch scheduler asks, on the mail engine's invocation queue,
// as far as its data source (the application object) allows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/message_mini_mall.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// System-wide notifications for the fetch scheduler.
inline constexpr const char* kMailApplicationAutoFetchStart = "MailApplicationAutoFetchStart";
inline constexpr const char* kMailApplicationAutoFetchStop = "MailApplicationAutoFetchStop";

// Fetch reason codes callers pass.
inline constexpr int32_t kAutoFetchReasonAfterSend = 109;
inline constexpr int32_t kAutoFetchReasonListModel = 29;
inline constexpr int32_t kAutoFetchReasonSources = 237;
inline constexpr int32_t kAutoFetchReasonNetworkChange = 16;

// One fetch of a visible mailbox, as the data source may adjust it before
// it runs.
class AutoFetchRequest {
public:
    AutoFetchRequest(mail::MailAccountRef account, mail::MFMailboxUidRef mailbox, int32_t reason)
        : account_(std::move(account)), mailbox_(std::move(mailbox)), reason_(reason) {}

    const mail::MailAccountRef& account() const { return account_; }
    const mail::MFMailboxUidRef& mailbox() const { return mailbox_; }
    int32_t reason() const { return reason_; }

    bool displayErrors() const { return displayErrors_; }
    void setDisplayErrors(bool v) { displayErrors_ = v; }
    const std::optional<std::string>& remoteIDToPreserve() const { return remoteIDToPreserve_; }
    void setRemoteIDToPreserve(std::optional<std::string> id) { remoteIDToPreserve_ = std::move(id); }
    bool shouldCompact() const { return shouldCompact_; }
    void setShouldCompact(bool v) { shouldCompact_ = v; }

private:
    mail::MailAccountRef account_;
    mail::MFMailboxUidRef mailbox_;
    int32_t reason_;
    bool displayErrors_ = true;
    std::optional<std::string> remoteIDToPreserve_;
    bool shouldCompact_ = false;
};
using AutoFetchRequestRef = std::shared_ptr<AutoFetchRequest>;

// What the application answers the controller. Called on the main thread.
class AutoFetchControllerDataSource {
public:
    virtual ~AutoFetchControllerDataSource() = default;
    // Whether the account may use the network now.
    virtual bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) = 0;
    // The message sources on screen; the caller owns the answer.
    virtual std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() = 0;
    // Adjusts a fetch of a mailbox that is on screen before it runs.
    virtual void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) = 0;
};

class AutoFetchController : public std::enable_shared_from_this<AutoFetchController> {
public:
    static std::shared_ptr<AutoFetchController> sharedController();
    // A controller of its own (tests); the shared one is made with this.
    static std::shared_ptr<AutoFetchController> create();
    ~AutoFetchController();

    // Not retained; stored on the main thread.
    void setDataSource(const std::shared_ptr<AutoFetchControllerDataSource>& dataSource);
    std::shared_ptr<AutoFetchControllerDataSource> dataSource() const;

    void fetchNow(int32_t reason);
    // No accounts: every account.
    void fetchNowWithAccounts(int32_t reason, const std::optional<std::vector<mail::MailAccountRef>>& accounts);
    void fetchNowWithSources(int32_t reason, const std::vector<MiniMallSourceRef>& sources);

    bool isIdle() const;
    void networkConfigurationChanged();
    void startAutoFetch();
    void stopAutoFetch();
    bool isAutoFetchStarted() const;

    // Blocks until no fetch is running (tests and shutdown; never on the
    // main thread while a fetch waits for it).
    bool waitUntilIdle(double seconds);

    // How many fetches of mailboxes were handed to accounts (tests).
    uint64_t mailboxFetchCount() const;

    // The server fetch of one mailbox, on the invocation queue (default:
    // the IMAP account's fetch). Tests and tools replace it.
    using MailboxFetcher =
        std::function<prim::Result<size_t>(const mail::MailAccountRef&, const mail::MFMailboxUidRef&)>;
    void setMailboxFetcher(MailboxFetcher fetcher);

private:
    AutoFetchController() = default;
    void fetchOnMainThread(int32_t reason, const std::optional<std::vector<mail::MailAccountRef>>& accounts,
                           const std::optional<std::vector<mail::MFMailboxUidRef>>& mailboxes);
    void runFetch(std::vector<AutoFetchRequestRef> requests);
    void fetchFinished();
    MailboxFetcher fetcher() const;

    mutable std::mutex mutex_;
    std::weak_ptr<AutoFetchControllerDataSource> dataSource_;
    int running_ = 0;
    bool autoFetchStarted_ = false;
    bool reachable_ = false;
    uint64_t mailboxFetchCount_ = 0;
    MailboxFetcher fetcher_;
};
using AutoFetchControllerRef = std::shared_ptr<AutoFetchController>;

} // namespace tessel::quillon
