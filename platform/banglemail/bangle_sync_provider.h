// The watch mail framework's sync provider (stand-in): what the phone tells
// the paired watch of its accounts, mailbox selection, threading and
// messages, and what the watch asks of the phone. The watch is a program
// connected over a Unix socket under TESSEL_ROOT (bangle_watch_wire.h); its
// requests reach the delegate on the provider's own threads. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/banglemail/bangle_message_content.h"
#include "platform/banglemail/bangle_watch_requests.h"
#include "platform/banglemail/banglemail.h"
#include "platform/primlib/values.h"

namespace tessel::banglemail {

// The mailboxes the watch syncs, as a list of accounts with their mailboxes.
class BGMKMailboxSelection {
public:
    BGMKMailboxSelection() = default;
    static BGMKMailboxSelection initWithAccounts(std::vector<BGMKAccount> accounts);
    const std::vector<BGMKAccount>& accounts() const { return accounts_; }
    // Every mailbox with sync on, in account order.
    std::vector<BGMKMailbox> allMailboxesSyncEnabled() const;
    // Ids of the synced mailboxes that sync all their messages (filter bit 1).
    std::vector<std::string> mailboxesWithAllMessagesSyncEnabledIds() const;
    // The filter bits of the synced inboxes, together.
    uint64_t aggregatedMailboxesFilterTypes() const;
    bool operator==(const BGMKMailboxSelection&) const = default;

private:
    std::vector<BGMKAccount> accounts_;
};

// A watch account as the watch reports it.
struct BGMKWatchAccount {
    std::string localId;
    uint64_t standaloneState = 0;
};

// The watch's request for older messages (or the messages of one
// conversation). The phone answers with the same context, marked with
// whether protected messages were included.
struct BGMKMessagesContext {
    std::optional<double> beforeDate; // seconds since 1970; none: the newest
    uint64_t count = 0;
    std::optional<std::string> conversationId;
    std::vector<BGMKMailbox> mailboxes;
    // Chosen by the watch, handed back unchanged.
    int64_t contextId = 0;
    bool hasProtectedMessages = false;
    void setHasProtectedMessages(bool value) { hasProtectedMessages = value; }
};
using BGMKMessagesContextRef = std::shared_ptr<BGMKMessagesContext>;

// One VIP sender as the watch shows it.
struct BGMKVIPSender {
    std::string name;
    std::string displayName;
    std::vector<std::string> emailAddresses;
    void setName(std::string v) { name = std::move(v); }
    void setDisplayName(std::string v) { displayName = std::move(v); }
    void setEmailAddresses(std::vector<std::string> v) { emailAddresses = std::move(v); }
};

class BGMKSyncProvider;

// What the watch asks of the phone. Every call arrives on one of the
// provider's threads; the last four are optional (no-ops by default).
class BGMKSyncProviderDelegate {
public:
    virtual ~BGMKSyncProviderDelegate() = default;
    virtual void syncProviderDidRequestAccounts(BGMKSyncProvider& provider) = 0;
    virtual void syncProviderDidRequestFirstMessagesMailboxes(BGMKSyncProvider& provider, uint64_t count,
                                                              const std::vector<BGMKMailbox>& mailboxes) = 0;
    virtual void syncProviderDidRequestMessagesWithContext(BGMKSyncProvider& provider, BGMKMessagesContextRef context) = 0;
    virtual void syncProviderDidRequestResendMessagesWithIds(BGMKSyncProvider& provider,
                                                             const std::vector<std::string>& messageIds) = 0;
    virtual void syncProviderDidRequestMessagesToSendAsFetchResponseForMessageIds(
        BGMKSyncProvider& provider, const std::vector<std::string>& messageIds) = 0;
    virtual void syncProviderDidRequestResendAccountWithId(BGMKSyncProvider& provider, const std::string& accountId) = 0;
    // Watch message id to the message's new watch status.
    virtual void syncProviderDidUpdateMessagesStatus(BGMKSyncProvider& provider,
                                                     const std::map<std::string, uint64_t>& statusUpdates) = 0;
    virtual void syncProviderDidUpdateMailboxSelection(BGMKSyncProvider& provider,
                                                       const BGMKMailboxSelection& selection) = 0;
    virtual void syncProviderDidRequestContentForMessageWithIdHighPriority(BGMKSyncProvider& provider,
                                                                           const std::string& messageId,
                                                                           bool highPriority) = 0;
    virtual void syncProviderDidRequestStopDownloadingMessageElementsForMessageWithId(BGMKSyncProvider& provider,
                                                                                      const std::string& messageId) = 0;
    virtual void syncProviderDidRequestStopDownloadingAllMessageElements(BGMKSyncProvider& provider) = 0;
    virtual void syncProviderDidRequestFetchForConversationIdMailbox(BGMKSyncProvider& provider,
                                                                     const std::optional<std::string>& conversationId,
                                                                     const std::optional<BGMKMailbox>& mailbox) = 0;
    virtual void syncProviderDidRequestFetchForMailboxes(BGMKSyncProvider& provider,
                                                         const std::vector<BGMKMailbox>& mailboxes) = 0;
    virtual void syncProviderDidRequestSendComposedMessage(BGMKSyncProvider& provider,
                                                           const BGMKComposedMessage& message) = 0;
    virtual void syncProviderDidUpdateWatchAccounts(BGMKSyncProvider&, const std::vector<BGMKWatchAccount>&) {}
    virtual void syncProviderDidRequestReauthenticationForAccount(BGMKSyncProvider&, const BGMKAccount&) {}
    virtual void syncProviderDidFailAuthenticatingAccount(BGMKSyncProvider&, const BGMKAccount&) {}
    virtual void syncProviderDidRequestVIPSenderListWithRequestContext(BGMKSyncProvider&, const std::string&) {}
};

// Where the watch program connects.
std::string BGMKWatchSocketPath();

class BGMKSyncProvider : public std::enable_shared_from_this<BGMKSyncProvider> {
public:
    // A provider without a watch connection (tests of the phone's side).
    static std::shared_ptr<BGMKSyncProvider> make();

    // The mail application is being deleted: removes what the companion
    // keeps of its mail (the per-watch copies of the "com.corvex.BangleMail"
    // settings). The completion gets null, or why it failed.
    static void prepareForSystemAppDeletion(std::function<void(prim::Ref<prim::Error>)> completion);
    // The provider of the companion: relays the watch's requests to
    // `delegate` (not retained) and listens for the watch on
    // BGMKWatchSocketPath(). None when the watch framework does not load.
    static std::shared_ptr<BGMKSyncProvider> initWithDelegate(std::weak_ptr<BGMKSyncProviderDelegate> delegate);
    ~BGMKSyncProvider();

    // A watch is paired (platform/bangleregistry).
    bool isPaired() const;
    std::optional<BGMKMailboxSelection> mailboxSelection() const;
    void updateMailboxSelection(BGMKMailboxSelection selection);
    bool organizeByThread() const;
    void setOrganizeByThread(bool organize);
    void addUpdateOrDeleteAccounts(std::vector<BGMKAccount> accounts);
    std::vector<BGMKAccount> accounts() const;
    std::vector<BGMKWatchAccount> watchAccounts() const;
    void syncStandaloneAccountIdentity(const BGMKAccountIdentity& identity);
    void requestWatchAccounts();

    // The watch's side: its accounts' report, and what it was sent.
    void setWatchAccounts(std::vector<BGMKWatchAccount> accounts);
    std::vector<std::string> syncedIdentityLocalIds() const;
    uint64_t selectionUpdateCount() const;
    uint64_t watchAccountsRequestCount() const;

    // The mailboxes of the selection with sync on.
    std::vector<BGMKMailbox> syncedMailboxes() const;
    bool containsSyncedMailbox(const BGMKMailbox& mailbox) const;
    // Whether a message belongs on the watch: it lies in a synced mailbox,
    // or a synced filtered view (filter bits beyond "all") covers its account.
    bool isMessageOkForSyncedMailboxes(const BGMKMessage& message) const;
    // The paired watch's screen, as the registry reports it.
    BGMKPairedDeviceInfo pairedDeviceInfo() const;
    // What a phone notification of the message carries for the watch:
    // {"status", "dateReceived", "willBeAddedToSyncProvider", "mailboxId"}.
    prim::Ref<prim::Dictionary> bulletinFlagsForMessageStatusDateReceivedMessageWillBeAddedToSyncProviderMailboxId(
        uint64_t status, double dateReceived, bool messageWillBeAddedToSyncProvider, const std::string& mailboxId) const;

    // Replies to the watch's requests.
    void replyWithAccounts(const std::vector<BGMKAccount>& accounts);
    void replyWithAccountToResend(const std::optional<BGMKAccount>& account);
    void replyWithFirstMessagesIncludesProtectedMessagesMailboxesOrganizedByThread(
        const std::vector<BGMKMessage>& messages, bool includesProtectedMessages,
        const std::vector<BGMKMailbox>& mailboxes, bool organizedByThread);
    void replyWithMoreMessagesContext(const std::vector<BGMKMessage>& messages, const BGMKMessagesContext& context);
    void replyWithMessagesToResendIncludesProtectedMessages(const std::vector<BGMKMessage>& messages,
                                                            bool includesProtectedMessages);
    void replyWithMessagesToSendAsFetchResponseIncludesProtectedMessages(const std::vector<BGMKMessage>& messages,
                                                                         bool includesProtectedMessages);
    void replyWithMessageSendingProgressForComposedMessageId(int64_t progress, const std::string& composedMessageId);
    // Reports.
    void reportWillDownloadFirstMessages();
    void reportMessageContentDownloadFailureForMessageId(const std::string& messageId);
    void notifyFetchCompleted();
    // Pushes of the phone's changes.
    void addMessages(const std::vector<BGMKMessage>& messages);
    void updateMessagesStatus(const std::vector<BGMKMessage>& messages);
    void deleteMessagesWithIds(const std::vector<std::string>& messageIds);
    void markConversationIdForNotifyMessagesIncludesProtectedMessages(const std::string& conversationId,
                                                                      const std::vector<BGMKMessage>& messages,
                                                                      bool includesProtectedMessages);
    void markConversationIdForNotNotify(const std::string& conversationId);
    void addMessageContentForMessageLoadedProtected(const BGMKMessageContent& content, const BGMKMessage& message,
                                                    bool loadedProtected);
    void addImageAttachmentForMessageIdContentIdLoadedProtected(const BGMKImage& image,
                                                                const std::string& messageId,
                                                                const std::string& contentId, bool loadedProtected);
    // Optional in the framework: only when respondsToUpdateVIPSenderList().
    bool respondsToUpdateVIPSenderList() const { return respondsToVIPList_.load(); }
    void setRespondsToUpdateVIPSenderListForTesting(bool responds) { respondsToVIPList_ = responds; }
    void updateVIPSenderListRequestContext(const std::vector<BGMKVIPSender>& senders,
                                           const std::optional<std::string>& context);

    // Everything sent towards the watch, oldest first ({"event": name, ...};
    // the last kBGMKRecordedEvents are kept).
    std::vector<prim::Ref<prim::Dictionary>> sentEvents() const;
    static constexpr size_t kBGMKRecordedEvents = 1000;

    // One request of the watch, as read off the socket (a property list,
    // binary or XML, of a dictionary with "request"): relayed to the
    // delegate on the calling thread. A malformed request is logged and
    // dropped; answers whether it was relayed.
    bool handleWatchRequestBytes(std::span<const uint8_t> bytes);
    // The delegate a provider made by make() relays to (tests).
    void setDelegateForTesting(std::weak_ptr<BGMKSyncProviderDelegate> delegate);
    // Watch programs connected now.
    size_t connectedWatchCount() const;

private:
    BGMKSyncProvider() = default;
    void emit(prim::Ref<prim::Dictionary> event);
    bool startListening(const std::string& path);
    void stopListening();
    struct Link;
    static void acceptLoop(const std::shared_ptr<Link>& link, const std::weak_ptr<BGMKSyncProvider>& weak);
    static void readLoop(const std::shared_ptr<Link>& link, const std::weak_ptr<BGMKSyncProvider>& weak, int fd);

    mutable std::mutex mu_;
    std::weak_ptr<BGMKSyncProviderDelegate> delegate_;
    std::atomic<bool> respondsToVIPList_{true};
    std::vector<prim::Ref<prim::Dictionary>> events_;
    // The watch's socket; set once at start, cleared at the end.
    std::shared_ptr<Link> link_;
    std::optional<BGMKMailboxSelection> selection_;
    bool organizeByThread_ = BangleMailDefaultOrganizeByThread;
    std::vector<BGMKAccount> accounts_;
    std::vector<BGMKWatchAccount> watchAccounts_;
    std::vector<std::string> identities_;
    uint64_t selectionUpdates_ = 0;
    uint64_t watchAccountRequests_ = 0;
};

} // namespace tessel::banglemail
