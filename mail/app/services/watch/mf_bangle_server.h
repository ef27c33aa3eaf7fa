// The phone's end of the mail sync with a paired watch. The watch mail
// framework's sync provider carries all traffic; this server answers what
// the provider relays from the watch (accounts, message lists, content,
// fetches, sends, status changes, the VIP list) and pushes the library's
// changes to it. Everything mutable lives on the serial queue
// "com.corvex.Quillon.BangleServer"; the provider's threads only queue work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "mail/app/services/watch/mf_bangle_full_message_loader.h"
#include "mail/app/services/watch/mf_bangle_message_content_loader.h"
#include "mail/app/services/watch/mf_bangle_message_fetch_service.h"
#include "mail/app/services/watch/mf_bangle_message_sender.h"
#include "mail/app/services/watch/mf_bangle_message_updater.h"
#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Posted on the main thread, no object, no user info, when the watch asks
// for an account to be signed in again; the application shell observes it.
inline constexpr const char* kMFBangleServerRequestWatchAccountReauthenticationNotification =
    "MFBangleServerRequestWatchAccountReauthenticationNotification";
// The requested count of a list that means "no limit" (32-bit, as the watch sends it).
inline constexpr uint64_t kBangleUnlimitedCount = 0xFFFFFFFFull;
// Auto-fetch option words: the watch's own fetch, and the fetch that grows
// the fetch window after a short answer.
inline constexpr int32_t kBangleFetchOptions = 0x6D;
inline constexpr int32_t kBangleGrowingFetchOptions = 0xED;

class MFBangleServer : public banglemail::BGMKSyncProviderDelegate,
                       public MFBangleServerMessageContentLoaderDelegate,
                       public std::enable_shared_from_this<MFBangleServer> {
public:
    // What the server reaches outside the library (tests replace them).
    struct Environment {
        // Starts a fetch of the accounts with the auto-fetch option word;
        // returns once the fetch has started (default: the shared auto-fetch
        // controller, on the main thread).
        std::function<void(int32_t options, const std::vector<mail::MailAccountRef>& accounts)> fetchNow;
    };

    // The one instance, made on first call; null on a device without watch
    // companion support.
    static std::shared_ptr<MFBangleServer> sharedInstance();
    // A server of its own (tests); null on a device without watch support.
    static std::shared_ptr<MFBangleServer> create(Environment environment = {});
    ~MFBangleServer() override;

    // The mailboxes the watch shows (empty until the server has started).
    std::vector<mail::MFMailboxUidRef> watchedMailboxes() const;
    // The flags a new-mail notification of the message carries for the
    // watch; null until the server has started or without a provider.
    prim::Ref<prim::Dictionary> bangleBulletinFlagsForMessageFromAccountMailboxURLStringStatusDateReceived(
        const mail::MailAccountRef& account, const std::string& mailboxURLString, uint64_t status,
        double dateReceived) const;

    // ---- BGMKSyncProviderDelegate (on the provider's threads) ----
    void syncProviderDidRequestAccounts(banglemail::BGMKSyncProvider& provider) override;
    void syncProviderDidRequestFirstMessagesMailboxes(banglemail::BGMKSyncProvider& provider, uint64_t count,
                                                      const std::vector<banglemail::BGMKMailbox>& mailboxes) override;
    void syncProviderDidRequestMessagesWithContext(banglemail::BGMKSyncProvider& provider,
                                                   banglemail::BGMKMessagesContextRef context) override;
    void syncProviderDidRequestResendMessagesWithIds(banglemail::BGMKSyncProvider& provider,
                                                     const std::vector<std::string>& messageIds) override;
    void syncProviderDidRequestMessagesToSendAsFetchResponseForMessageIds(
        banglemail::BGMKSyncProvider& provider, const std::vector<std::string>& messageIds) override;
    void syncProviderDidRequestResendAccountWithId(banglemail::BGMKSyncProvider& provider,
                                                   const std::string& accountId) override;
    void syncProviderDidUpdateMessagesStatus(banglemail::BGMKSyncProvider& provider,
                                             const std::map<std::string, uint64_t>& statusUpdates) override;
    void syncProviderDidUpdateMailboxSelection(banglemail::BGMKSyncProvider& provider,
                                               const banglemail::BGMKMailboxSelection& selection) override;
    void syncProviderDidRequestContentForMessageWithIdHighPriority(banglemail::BGMKSyncProvider& provider,
                                                                   const std::string& messageId,
                                                                   bool highPriority) override;
    void syncProviderDidRequestStopDownloadingMessageElementsForMessageWithId(banglemail::BGMKSyncProvider& provider,
                                                                              const std::string& messageId) override;
    void syncProviderDidRequestStopDownloadingAllMessageElements(banglemail::BGMKSyncProvider& provider) override;
    void syncProviderDidRequestFetchForConversationIdMailbox(banglemail::BGMKSyncProvider& provider,
                                                             const std::optional<std::string>& conversationId,
                                                             const std::optional<banglemail::BGMKMailbox>& mailbox) override;
    void syncProviderDidRequestFetchForMailboxes(banglemail::BGMKSyncProvider& provider,
                                                 const std::vector<banglemail::BGMKMailbox>& mailboxes) override;
    void syncProviderDidRequestSendComposedMessage(banglemail::BGMKSyncProvider& provider,
                                                   const banglemail::BGMKComposedMessage& message) override;
    void syncProviderDidUpdateWatchAccounts(banglemail::BGMKSyncProvider& provider,
                                            const std::vector<banglemail::BGMKWatchAccount>& accounts) override;
    void syncProviderDidRequestReauthenticationForAccount(banglemail::BGMKSyncProvider& provider,
                                                          const banglemail::BGMKAccount& account) override;
    void syncProviderDidFailAuthenticatingAccount(banglemail::BGMKSyncProvider& provider,
                                                  const banglemail::BGMKAccount& account) override;
    void syncProviderDidRequestVIPSenderListWithRequestContext(banglemail::BGMKSyncProvider& provider,
                                                               const std::string& context) override;

    // ---- MFBangleServerMessageContentLoaderDelegate (re-queued on the server queue) ----
    void messageContentLoaderReceivedMailContentForMessageLoadedProtected(
        const MFBangleServerMessageContentLoaderRef& loader, const banglemail::BGMKMessageContent& content,
        const banglemail::BGMKMessage& message, bool loadedProtected) override;
    void messageContentLoaderReceivedImageAttachmentContentIdLoadedProtected(const MFBangleServerMessageContentLoaderRef& loader,
                                                                            const banglemail::BGMKImage& image,
                                                                            const std::string& contentId,
                                                                            bool loadedProtected) override;
    void messageContentLoaderDidFinishLoading(const MFBangleServerMessageContentLoaderRef& loader) override;
    void messageContentLoaderDidFailLoadingContent(const MFBangleServerMessageContentLoaderRef& loader) override;

    // ---- For diagnostics and tests ----
    const dispatch::QueuePtr& queue() const { return bangleServerQueue_; }
    std::shared_ptr<banglemail::BGMKSyncProvider> syncProvider() const;
    std::shared_ptr<MFBangleAccountHandler> accountHandler() const;
    // Whether the start block has run (read on the server queue).
    bool isStarted() const;
    bool isWaitingForAutoFetchDone() const;
    // The content loads by watch id (a snapshot, read on the server queue).
    std::map<std::string, MFBangleServerMessageContentLoaderRef> contentLoaders() const;
    // A library flags-change notification with, where the poster knows
    // them, each message's flags before the change (by library ID).
    void _messageFlagsChanged(const mail::MFLibraryNotification& notification,
                              const std::optional<std::map<uint32_t, uint64_t>>& oldFlagsByMessage);

private:
    explicit MFBangleServer(Environment environment);
    static std::shared_ptr<MFBangleServer> init(Environment environment);
    void start();
    void _addObservers();

    using Retrieval = std::function<std::vector<mail::MFLibraryMessageRef>(bool* protectedDataAvailable)>;
    using ListReply = std::function<void(const std::vector<banglemail::BGMKMessage>& records, bool includesProtected)>;
    void listRequest(const Retrieval& retrieval, const ListReply& reply, const std::function<void()>& beforeFullLoad = {});
    // The list of the messages the watch names (resends, fetch responses).
    void idsListRequest(const std::vector<std::string>& messageIds, const ListReply& reply);
    void _loadFullMesssagesForMessageIds(const std::vector<std::string>& messageIds, const BangleRecordsById& alreadyLoaded,
                                         const Retrieval& retrieval, const BangleFullLoadCompletion& callback);
    std::vector<mail::MFLibraryMessageRef> _libraryMessagesReceivedBefore(
        const std::optional<double>& before, uint64_t count, const std::optional<std::string>& conversationId,
        bool* protectedDataAvailable, const std::optional<double>& limitDateReceived,
        const std::vector<banglemail::BGMKMailbox>& syncedMailboxes);
    std::vector<banglemail::BGMKMessage> _filteredMessagesArrayFromLibraryMessages(
        const std::vector<mail::MFLibraryMessageRef>& messages);
    void _fetchForMailboxes(const std::vector<banglemail::BGMKMailbox>& mailboxes, bool growFetchWindow);
    void _handleAutoFetchDone();
    void _messagesAdded(const mail::MFLibraryNotification& notification);
    void _messagesCompacted(const mail::MFLibraryNotification& notification);
    void _conversationFlagsChanged(int64_t conversationId, uint64_t flags);
    void _vipChangedNotification(const gnd::GndNotification& notification);
    void _updateVIPList(const std::vector<banglemail::BGMKVIPSender>& senders, const std::optional<std::string>& context);
    void _loadContentForLibraryMessageIdHighPriority(const std::string& messageId, bool highPriority);
    void _cancelLoadingContentForLibraryMessageId(const std::string& messageId);
    // The loader when it is the one registered under its id, on the server
    // queue; null when it is gone (its callbacks are then dropped).
    MFBangleServerMessageContentLoaderRef registeredLoader(const MFBangleServerMessageContentLoaderRef& loader) const;
    void handleLibraryNotification(const mail::MFLibraryNotification& notification);
    // The provider while a watch is paired; otherwise none, and the
    // notification is logged with `notPairedLog`.
    std::shared_ptr<banglemail::BGMKSyncProvider> pairedProviderFor(const mail::MFLibraryNotification& notification,
                                                                    std::string_view notPairedLog) const;
    // On the server queue with the provider and the account handler there;
    // nothing when the server runs without a provider.
    void onQueue(std::function<void(const std::shared_ptr<banglemail::BGMKSyncProvider>&)> work);

    Environment environment_;
    dispatch::QueuePtr bangleServerQueue_;
    MFBangleServerFullMessageLoaderRef fullMessageLoader_;
    std::unique_ptr<MFBangleServerMessageUpdater> messageUpdater_;
    std::unique_ptr<MFBangleServerMessageSender> messageSender_;
    MFBangleServerMessageFetchService messageFetchService_;
    // Set once by the start block; read from callers' threads.
    mutable std::mutex startMu_;
    std::shared_ptr<banglemail::BGMKSyncProvider> syncProvider_;
    std::shared_ptr<MFBangleAccountHandler> accountHandler_;
    bool started_ = false;
    // Server queue only.
    bool waitingForAutoFetchDone_ = false;
    std::map<std::string, MFBangleServerMessageContentLoaderRef> messageContentLoadersKeyedByMessageId_;
    int libraryObserver_ = 0;
    mail::MFMailMessageLibraryRef observedLibrary_;
};

} // namespace tessel::quillon
