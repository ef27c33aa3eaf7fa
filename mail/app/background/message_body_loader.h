// Body loaders: per account, the loading of the bodies of new messages,
// on the loader's own serial queue.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// A row that wants one message's summary. Called on the loader's queue.
class MBLSingleMessageClient {
public:
    virtual ~MBLSingleMessageClient() = default;
    virtual int64_t priority() = 0;
    virtual double ordering() = 0;
    virtual mail::MFMailMessageRef message() = 0;
    // Content types: 0 the summary, 1 the full body.
    virtual bool wantsContentsOfType(int64_t type) = 0;
    virtual void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) = 0;
    virtual void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) = 0;
    virtual void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) = 0;
};

// The first lines of a text body as a summary: quoted lines and the
// signature left out, runs of white space and control characters made one
// space, at most 400 bytes, cut on a character boundary.
std::string MBLSummaryFromText(const std::string& text);

class MessageBodyLoader : public std::enable_shared_from_this<MessageBodyLoader> {
public:
    // The account's loader, made on first use; none for an account without
    // a unique identifier.
    static std::shared_ptr<MessageBodyLoader> loaderForAccount(const mail::MailAccountRef& account);
    // Brings the loaders in line with the current accounts.
    static void accountsDidChange();
    static void applicationWillSuspend();
    static void applicationWillResume();
    // Drops every loader (tests).
    static void resetForTesting();

    // The longest summary made, in characters.
    static constexpr size_t kSummaryLength = 500;
    // A plain summary of the message's own text, from its body loaded as
    // HTML with the application's attachment manager; none when the body
    // has no content.
    static std::optional<std::string> copySummaryForMessage(const mail::MFLibraryMessageRef& message,
                                                            bool downloadIfNecessary);

    const std::string& accountIdentifier() const { return accountIdentifier_; }
    void beginAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store);
    void addMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    // The client hears of its message's summary once it is read from the
    // stored message; clients are kept weakly, and one removed before then
    // hears nothing.
    void addSingleMessageClient(const std::shared_ptr<MBLSingleMessageClient>& client);
    void removeSingleMessageClient(const MBLSingleMessageClient* client);
    void disableNetworkFetching();
    void enableNetworkFetching();

    // State as seen on the loader's queue (tests).
    bool isNetworkFetchingEnabled() const;
    bool isSuspended() const;
    size_t pendingMessageCount() const;
    void waitForQueue() const;

private:
    explicit MessageBodyLoader(std::string accountIdentifier);
    void suspendOnQueue();
    void resumeOnQueue();

    std::string accountIdentifier_;
    dispatch::QueuePtr queue_;
    // Only on queue_.
    bool networkFetching_ = true;
    bool suspended_ = false;
    mail::MFMailMessageStoreRef store_;
    std::vector<mail::MFLibraryMessageRef> pending_;
    std::vector<std::weak_ptr<MBLSingleMessageClient>> singleClients_;
};
using MessageBodyLoaderRef = std::shared_ptr<MessageBodyLoader>;

} // namespace tessel::quillon
