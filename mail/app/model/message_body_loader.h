// Body loaders: one per account, downloading message bodies and building
// the summaries shown under messages, one job at a time.
//
// Three kinds of work, in this order of service: clients that want one
// message's contents (by priority, then ordering), new messages of watched
// mailboxes (in arrival order, culled per mailbox) and the messages the user
// is looking at. Every field changes on the loader's serial queue; the jobs
// run on the engine's invocation queue and reach the loader only through
// the synchronous and asynchronous entry points below.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// An object that wants the contents of one message. Called on the loader's
// worker thread; clients hop to their own thread.
class MBLSingleMessageClient {
public:
    virtual ~MBLSingleMessageClient() = default;
    // Larger first. kMBLBackgroundClientPriority yields to queued new messages.
    virtual int64_t priority() = 0;
    // Larger first among equal priorities.
    virtual double ordering() = 0;
    virtual mail::MFMailMessageRef message() = 0;
    // 0 the summary, 1 the full message, 2 the summary followed by the
    // address scan of it.
    virtual bool wantsContentsOfType(int64_t type) = 0;
    // The summary (empty when the message has none) is ready.
    virtual void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) = 0;
    virtual void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) = 0;
    // The full-message load was cancelled, or its download failed.
    virtual void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) {}
    // The full-message load completed: the message's contents are on the device.
    virtual void notifyFullMessageContentsAvailableForMessage(const mail::MFMailMessageRef&) {}
};

inline constexpr int64_t kMBLBackgroundClientPriority = -100;
// The power-log event of the loader's running state, pauses and traffic.
inline constexpr const char* kMBLPowerLogEvent = "MBL";

class MessageBodyLoader : public std::enable_shared_from_this<MessageBodyLoader> {
public:
    // What the loader asks of the application; tests replace it before the
    // first loader is made.
    struct Environment {
        std::function<double()> now;            // seconds since 1970
        std::function<bool()> isForeground;     // the user agent is in the foreground
        std::function<bool()> isSuspended;      // the application runs in the background
        std::function<bool()> isPluggedIn;
        // The address scan of a summary (of an unread message outside junk and trash).
        std::function<void(const std::string& summary, const mail::MFLibraryMessageRef& message)> scanAddresses;
        // Keeps the application on the network while it is in the background.
        std::function<void(bool)> setUsesBackgroundNetwork;
    };
    static Environment& environment();

    // The account's loader, made and started on first use; none for an
    // account without a unique identifier.
    static std::shared_ptr<MessageBodyLoader> loaderForAccount(const mail::MailAccountRef& account);
    // Has the account's loader take the new messages of `mailbox` (its
    // library store's): they may then be fetched without bodies. False when
    // no loader or no store can take them.
    static bool beginAddingNewMessagesOfMailbox(const mail::MailAccountRef& account,
                                                const mail::MFMailboxUidRef& mailbox);
    // Drops the loaders of accounts that are gone or no longer active.
    static void accountsDidChange();
    static void pauseAll();
    static void resumeAll();
    static void applicationWillSuspend();
    static void applicationWillResume();
    // At the process's end: every loader is paused and its jobs cancelled.
    // True once no job of any loader waits or runs, nor what the last one
    // handed back to its loader's queue; it does not block on a running
    // job, so it is asked again while the main loop turns. The jobs read
    // process-wide statics (the attachment manager, the power controller):
    // the process waits for this before exit destroys them.
    static bool endAllWork();
    static void setSharedLoaderForTesting(const std::shared_ptr<MessageBodyLoader>& loader, const mail::MailAccountRef& account);
    // Drops every loader (tests).
    static void resetForTesting();

    // A loader of its own for `accountIdentifier`, not in the table (tests
    // hand it to setSharedLoaderForTesting or use it directly).
    static std::shared_ptr<MessageBodyLoader> create(std::string accountIdentifier);
    ~MessageBodyLoader();

    // The longest summary made, in characters.
    static constexpr size_t kSummaryLength = 500;
    // The summary of a message: its own text of the body loaded as HTML, else
    // the names of its attachments; none when the message has no content or
    // neither gives anything.
    static std::optional<std::string> copySummaryForMessage(const mail::MFLibraryMessageRef& message,
                                                            bool downloadIfNecessary);

    // A mailbox with more queued new messages than this is culled...
    static constexpr size_t kCullTrigger = 240;
    // ... to this many, newest first, in every mailbox.
    static constexpr size_t kCullKeep = 200;
    // The pause after the loader's power assertion timed out.
    static constexpr double kAssertionTimeoutPause = 3600;

    const std::string& accountIdentifier() const { return accountIdentifier_; }

    void addSingleMessageClient(const std::shared_ptr<MBLSingleMessageClient>& client);
    void removeSingleMessageClient(const MBLSingleMessageClient* client) { removeClient(client, nullptr); }
    void addMessage(const mail::MFLibraryMessageRef& message) { addMessages({message}); }
    void addMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    bool isProcessingMessage(const mail::MFMailMessageRef& message);
    void beginAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store);
    void stopAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store);
    void userViewingMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    void userStoppedViewingMessages();
    void enableNetworkFetching();
    void disableNetworkFetching();
    bool networkFetchingAllowed();
    void pause();
    void resume();
    bool isPaused() const { return paused_.load() != 0; }
    void applicationWillSuspendLoader();
    void applicationWillResumeLoader();
    // The application became active or entered the background: client
    // priorities that follow the foreground are taken again.
    void applicationDidChangeForeground();
    // From the power controller.
    void assertionDidExpire();
    void systemDidWake();
    void devicePluggedIn() { resume(); }

    std::string copyDiagnosticInformation();
    // Blocks until the loader stops running (one waiter at a time).
    void waitUntilNotRunning();
    bool isRunning();

    // Queue sizes as seen on the loader's queue (tests).
    size_t clientCount();
    size_t newMessageCount();
    std::optional<double> resumeTime();

private:
    explicit MessageBodyLoader(std::string accountIdentifier);
    struct ClientEntry {
        std::weak_ptr<MBLSingleMessageClient> client;
        const MBLSingleMessageClient* address = nullptr;
        int64_t priority = 0;
        double ordering = 0;
        mail::MFMailMessageRef message;
        // The client's class, taken while it is alive: the log names it.
        std::string className;
    };
    struct Job;
    struct Selection {
        std::shared_ptr<MBLSingleMessageClient> client;
        mail::MFMailMessageRef clientMessage;
        mail::MFLibraryMessageRef message;
    };
    friend bool mblClientComesFirst(const ClientEntry& a, const ClientEntry& b);
    static std::string mailboxKey(const mail::MFMailMessage& message);

    void startup();
    void nts_insertClient(ClientEntry entry);
    void nts_removeClient(const MBLSingleMessageClient* client);
    // Takes the client off the queue; with `loading`, that message becomes
    // the current one in the same step.
    void removeClient(const MBLSingleMessageClient* client, const mail::MFMailMessageRef* loading);
    void nts_sortClients();
    void nts_addMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    void nts_removeNewMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
    void nts_start();
    void nts_cancelSleepIfNeeded();
    void nts_clearResumeTime();
    void nts_tryProcessingQueues();
    void nts_getNextClientOrMessage();
    void nts_selectionFinished(uint64_t generation, const Selection& selection);
    // `clientLoad` names the job in the line of an end that comes too late.
    void nts_loadFinished(uint64_t generation, bool clientLoad, const mail::MFLibraryMessageRef& requeue);
    void setIsRunning(bool running);
    void runOnQueueSync(const std::function<void()>& block);
    void submit(std::function<void()> run, std::function<void()> ended, bool load);
    void messageFlagsChanged(const mail::MFLibraryNotification& note);

    Selection runSelection(const std::vector<ClientEntry>& clients, const std::vector<mail::MFLibraryMessageRef>& messages,
                           const std::vector<mail::MFLibraryMessageRef>& viewing);
    void runClientLoad(const std::shared_ptr<MBLSingleMessageClient>& client, const mail::MFMailMessageRef& message,
                       const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void runMessageLoad(const mail::MFLibraryMessageRef& message, const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    // Where a load began: its time and the monitor's byte counts.
    struct LoadStart {
        std::chrono::steady_clock::time_point at;
        uint64_t read = 0, written = 0;
    };
    static LoadStart loadStart(const mail::MFActivityMonitor& monitor);
    // The statistics of one load that moved bytes: logged, and counted for
    // the account until the loader stops (logStats).
    void recordStats(const mail::MFMailMessage& message, const mail::MFActivityMonitor& monitor, const LoadStart& start);
    void logStats(bool reset);
    std::vector<mail::MFLibraryMessageRef> runCull(std::vector<mail::MFLibraryMessageRef> messages);

    // The loader's part of the diagnostic dump, held apart so that a dump
    // never keeps a loader that is going away.
    struct DiagnosticsHook;
    std::unique_ptr<DiagnosticsHook> diagnostics_;
    std::string accountIdentifier_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<mail::MFInvocationQueue> workQueue_;
    // Only on queue_.
    std::vector<ClientEntry> clients_;
    std::vector<mail::MFLibraryMessageRef> newMessages_;
    std::map<uint32_t, bool> newMessageSet_; // by library ID
    std::map<std::string, size_t> newMessageMailboxQuota_;
    std::optional<std::vector<mail::MFLibraryMessageRef>> userViewingMessages_;
    std::shared_ptr<mail::MFActivityMonitor> currentMonitor_;
    mail::MFMailMessageRef currentMessage_;
    std::map<std::string, std::pair<size_t, std::pair<mail::MFMailMessageStoreRef, int>>> watchedUids_;
    int noNetworkFetching_ = 0;
    std::optional<double> resumeTime_;
    bool isWaitingForTask_ = false;
    bool shouldProcessQueues_ = false;
    bool started_ = false;
    int libraryToken_ = 0;
    int powerToken_ = 0;
    int powerObserverToken_ = 0; // wake and expired assertions
    std::weak_ptr<mail::MFMailMessageLibrary> library_;
    // A job end that arrives after the job was forgotten (a power-assertion
    // time-out) carries an older generation and is ignored.
    uint64_t jobGeneration_ = 0;
    std::map<std::string, uint64_t> bytesPerAccount_; // on queue_; rx + tx of the loads

    std::atomic<int> paused_{0};
    // Under lock_.
    std::mutex lock_;
    bool isRunning_ = false;
    bool holdingPowerAssertion_ = false;
    dispatch::SemaphorePtr waitReply_;
};
using MessageBodyLoaderRef = std::shared_ptr<MessageBodyLoader>;

} // namespace tessel::quillon
