// IMAPAccount: a mail account on an IMAP server. Mailboxes and messages go
// into the account's library; a flag change made through the library
// reaches the server. Server work runs on the account's own serial queue
// (one connection, opened on demand and kept); the synchronous calls below
// may be called from any thread but that queue, and block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_connection.h"
#include "platform/mailengine/mf_imap_idle_watcher.h"

namespace tessel::mail {

// Posted when an account's list of mailboxes changed (see fetchMailboxList).
inline constexpr const char* kMFAccountMailboxListingDidChange = "AccountMailboxListingDidChange";

class IMAPAccount : public MailAccount {
public:
    static constexpr const char* kAccountType = "IMAPAccount";
    static std::shared_ptr<IMAPAccount> create(Properties properties);
    ~IMAPAccount() override;

    std::string accountTypeString() const override { return kAccountType; }
    std::string URLString() const override;
    // "<account id>/<mailbox path>;UIDVALIDITY=<validity>/;UID=<uid>" (the
    // path percent-encoded); none before the mailbox has been read.
    std::optional<std::string> uniqueServerIdForMessage(const MFLibraryMessage& message) const override;
    bool canFetch() const override { return isActive(); }
    // Bodies come again from the server (downloadBodyForMessage).
    bool supportsPurge() const override { return true; }
    bool canGoOffline() const override { return false; }
    // \Seen lives on the server, and a read here reaches it.
    bool supportsSyncingReadState() const override { return true; }
    bool canSearchServer() const override { return isActive(); }
    prim::Result<MFMessageStoreSearchResultRef> searchMailboxOnServer(const MFMailboxUid& mailbox,
                                                                     const std::string& searchText,
                                                                     const MFMessageCriterion* criterion, uint32_t limit,
                                                                     std::optional<int64_t> offset) override;

    // Asks the server for its mailboxes and makes each known to the library;
    // one the server listed before and lists no more goes from the library.
    // When the account's mailboxes changed, posts
    // kMFAccountMailboxListingDidChange (object: the account's root; user
    // info "OldChildren" and "NewChildren", the URLs before and after).
    // Returns the account's mailboxes.
    prim::Result<std::vector<MFMailboxUidRef>> fetchMailboxList();
    // Stores every message of the mailbox not yet in the library (one at a
    // time, so what is stored stays stored when the connection drops) and
    // takes the server's flags for the ones already there. Returns how many
    // messages were added.
    // With `withoutBodies`, new messages are stored with their header block
    // only; a body is downloaded when first asked for
    // (MFMailMessageLibrary::downloadBodyForMessage) and kept.
    // Brings in the newest messages of the mailbox's fetch window only.
    // The monitor of the calling thread gets the fetch's new-messages state
    // (MFActivityMonitor::gotNewMessagesState) and the bytes it moved.
    prim::Result<size_t> fetchMessagesInMailbox(const MFMailboxUid& mailbox, bool withoutBodies = false);

    // ---- Fetch window ----
    // A fetch stores, of the server's messages the library lacks, those
    // among the newest `fetchSize` (by UID); older ones come only when
    // asked for. Messages already stored stay whatever the window. Each
    // mailbox keeps its own window with the account.
    static constexpr uint64_t kDefaultFetchWindow = 500;
    static constexpr uint64_t kFetchWindowGrowth = 500;
    static constexpr uint64_t kFetchWindowCap = 2000;
    // A server count not known yet (no fetch of the mailbox so far).
    static constexpr uint64_t kServerCountUnknown = INT64_MAX;
    uint64_t fetchWindowForMailbox(const MFMailboxUid& mailbox) const;
    uint64_t fetchWindowCap() const { return kFetchWindowCap; }
    // Below the cap, and the server holds more than the window covers (or
    // its count is not known yet).
    bool shouldGrowFetchWindowForMailbox(const MFMailboxUid& mailbox) const;
    // Grows the window by kFetchWindowGrowth, at most to the cap, and
    // returns it.
    uint64_t growFetchWindowForMailbox(const MFMailboxUid& mailbox);
    // The server's message count at the last fetch of the mailbox.
    uint64_t serverMessageCountForMailbox(const MFMailboxUid& mailbox) const;
    // fetchMessagesInMailbox with a window of `fetchSize` (INT64_MAX: all).
    prim::Result<size_t> fetchMessagesInMailboxWithFetchSize(const MFMailboxUid& mailbox, bool withoutBodies,
                                                             uint64_t fetchSize);
    // Stores up to `count` of the newest server messages older than every
    // message stored of the mailbox. Returns how many were stored. Older
    // mail is no new mail: the monitor's new-messages state is left alone.
    prim::Result<size_t> fetchOlderMessagesInMailbox(const MFMailboxUid& mailbox, uint64_t count,
                                                     bool withoutBodies = false) override;
    // Asks the server how many messages of the mailbox are unread (STATUS
    // UNSEEN) and keeps the count; with `closeConnection` the account's
    // connection is logged out afterwards.
    prim::Result<uint64_t> updateServerUnreadCountClosingConnection(const MFMailboxUid& mailbox,
                                                                   bool closeConnection);
    // The count of the last update; none before one.
    std::optional<uint64_t> serverUnreadCountForMailbox(const MFMailboxUid& mailbox) const;
    // Downloads and stores the whole of a message stored without its body;
    // nothing when its body is stored already.
    prim::Result<void> downloadBodyForMessage(const MFLibraryMessage& message);
    // Moves messages of one mailbox of this account to another of its
    // mailboxes, on the server and in the library.
    prim::Result<std::vector<MFLibraryMessageRef>> moveMessagesToMailbox(
        const std::vector<MFLibraryMessageRef>& messages, const MFMailboxUid& destination);
    // Deletes messages from the server (\Deleted, then EXPUNGE) and the library.
    prim::Result<void> deleteMessages(const std::vector<MFLibraryMessageRef>& messages);
    // Deletes every message of the trash, on the server and in the library,
    // on the account's queue (not waited for).
    void emptyTrash() override;
    // Expunges the mailbox on the server and drops from the library what the
    // server no longer has.
    prim::Result<void> expungeMailbox(const MFMailboxUid& mailbox);
    // Sends the flag changes the library reported and the server has not
    // heard of yet; runs by itself on the account's queue after each change.
    prim::Result<void> pushPendingFlagChanges();
    // Blocks until the work queued so far on the account's queue is done.
    void waitForPendingWork();

    void releaseAllConnections() override;
    // Also keeps an IDLE connection on each pushed mailbox, and on each
    // mailbox a list shows (user focus), while the account is active, can
    // push and is in push style; the server's word of a change is posted as
    // MailAccountContentsDidChange.
    void startListeningForNotifications() override;
    void stopListeningForNotifications() override;

    // ---- Push ----
    // The inbox, then the mailboxes the user chose (stored as
    // MailAccountPushedMailboxPaths); mailboxes not (yet) known are left out.
    std::vector<MFMailboxUidRef> pushedMailboxUids() override;
    // The inbox need not be named: it is always pushed. Takes effect on
    // running push connections at once; a change posts
    // MFMailAccountPushedMailboxUidsDidChange.
    void setPushedMailboxUids(const std::vector<MFMailboxUidRef>& mailboxes);
    // Active, and the server has IDLE (as far as known: until a connection
    // said otherwise).
    bool canReceiveNewMailNotifications() const override;
    // Renewal and reconnection pauses of the push connections (tests
    // shorten them); for connections opened afterwards.
    void setIdleSettings(const MFIMAPIdleSettings& settings);
    // Of the push connection on the mailbox at `path`; none without one.
    std::optional<MFIMAPIdleStatistics> idleStatisticsForPath(const std::string& path) const;
    bool isIdlingOnPath(const std::string& path) const;

    // A special mailbox that is missing is made on the server too.
    MFMailboxUidRef mailboxUidOfTypeCreateIfNeeded(int type, bool createIfNeeded) override;
    MFMailboxUidRef newMailboxWithParentName(const MFMailboxUid* parent, std::string_view name) override;
    bool deleteMailbox(const MFMailboxUid& mailbox) override;
    bool renameMailboxNewName(const MFMailboxUid& mailbox, std::string_view name) override;
    bool moveMailboxIntoParent(const MFMailboxUid& mailbox, const MFMailboxUid* parent) override;

protected:
    explicit IMAPAccount(Properties properties);
    // Made by create(): the library keeps this account's local flag
    // changes in its journal until the server has them, and hands back
    // those still there at start-up.
    void journalLocalFlagChanges();

private:
    struct PendingFlags {
        uint64_t add = 0;
        uint64_t remove = 0;
    };
    MFIMAPServerConfig serverConfig() const;
    // A new connection, logged in; no account state changes.
    // `cancelFd`: see MFIMAPServerConfig.
    prim::Result<std::unique_ptr<MFIMAPConnection>> openConnection(int cancelFd = -1) const;
    // Brings the push connections in line with the pushed and the
    // user-focus mailboxes (none when not listening or not in push style).
    void updatePushWatchers();
    void userFocusMailboxesDidChange() override { updatePushWatchers(); }
    void postContentsDidChange(const std::string& path);
    // Runs on the account's queue with a logged-in connection.
    prim::Ref<prim::Error> deleteMessagesOnQueue(const std::vector<MFLibraryMessageRef>& messages);
    prim::Ref<prim::Error> withConnection(const std::function<prim::Ref<prim::Error>(MFIMAPConnection&)>& work);
    prim::Result<void> ensureConnected();
    void observeLibrary();
    void libraryFlagsChanged(const MFLibraryNotification& note);
    prim::Ref<prim::Error> pushPendingOnQueue();
    void schedulePendingPush();
    void queueJournaledFlagChanges(const std::vector<MFMailMessageLibrary::JournaledFlagChange>& changes);
    // Brings the library's copy of a mailbox in line with the server; on
    // the queue, with a connection.
    prim::Result<std::vector<MFLibraryMessageRef>> syncMailbox(MFIMAPConnection& connection,
                                                               const MFMailboxUid& mailbox, bool withoutBodies);
    // Which of the server's messages a sync stores: the newest `window`, or
    // with `olderCount` that many older than every stored one.
    struct SyncRange {
        uint64_t window = kDefaultFetchWindow;
        uint64_t olderCount = 0;
    };
    prim::Result<std::vector<MFLibraryMessageRef>> syncMailbox(MFIMAPConnection& connection,
                                                               const MFMailboxUid& mailbox, bool withoutBodies,
                                                               SyncRange range);
    static std::set<uint32_t> messagesToStore(const std::vector<MFIMAPMessageSummary>& summaries,
                                              const std::map<std::string, MFLibraryMessageRef>& local,
                                              SyncRange range);
    prim::Result<size_t> storeFromServer(const MFMailboxUid& mailbox, bool withoutBodies, SyncRange range,
                                         bool reportNewMessages);
    // The monitor's new-messages state of a fetch that stored `added`.
    uint64_t newMessagesState(const MFMailboxUid& mailbox, const std::vector<MFLibraryMessageRef>& added);

    dispatch::QueuePtr queue_;
    std::unique_ptr<MFIMAPConnection> connection_; // only on queue_
    int observerToken_ = 0;
    std::weak_ptr<MFMailMessageLibrary> observedLibrary_;
    std::mutex pendingMutex_;
    // The paths the server listed at the last fetch of the mailbox list.
    std::mutex listedMutex_;
    std::set<std::string> serverListed_;
    // (mailbox ID, UID) -> flag bits to add and to remove on the server.
    std::map<std::pair<uint32_t, uint32_t>, PendingFlags> pending_;
    // Mailbox ID -> the server's UIDVALIDITY when its messages were stored;
    // only on queue_.
    std::map<uint32_t, uint32_t> uidValidity_;
    // Mailbox ID -> the server's message count at the last sync, and its
    // unread count at the last update.
    mutable std::mutex windowMutex_;
    std::map<uint32_t, uint64_t> serverCounts_;
    std::map<uint32_t, uint64_t> serverUnread_;

    // What the server said of IDLE at the last login: -1 not known yet.
    mutable std::atomic<int> serverHasIdle_{-1};
    mutable std::mutex pushMutex_;
    std::mutex pushUpdateMutex_;
    bool listening_ = false;
    MFIMAPIdleSettings idleSettings_;
    // Mailbox path -> its push connection.
    std::map<std::string, std::shared_ptr<MFIMAPIdleWatcher>> watchers_;
};

} // namespace tessel::mail
