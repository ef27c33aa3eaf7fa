/*
 * Answers a watch's requests for mail and passes the phone's mail changes on to it. Requests come
 * in as delegate calls, hop through onQueue to the server queue and end in a reply of the sync
 * provider; list requests share listRequest, which turns to the full-message loader while
 * protected data is locked. Library, conversation and VIP notifications hop to the same queue and
 * become adds, status updates or removals. The map of content loaders and the fetch flag belong to
 * that queue. Provider and account handler sit behind startMu_ instead and stay null until the
 * block queued by start() has run.
 */
#include "mail/app/services/watch/mf_bangle_server.h"

#include <set>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "platform/log/log.h"
#include "platform/mailengine/em_vip_manager.h"

namespace tessel::quillon {

namespace bm = banglemail;

namespace {

const log::Logger& bangleLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleServer");
    return logger;
}

// What the not-paired logs show of a library notification.
std::string describe(const mail::MFLibraryNotification& n) {
    // Null messages are skipped. Messages with the ids a and b come out as "{<key> = (a, b)}",
    // where <key> is the store's message key.
    std::string ids;
    for (const auto& m : n.messages) {
        if (!m) continue;
        if (!ids.empty()) ids += ", ";
        ids += bangleMessageId(*m);
    }
    return "{" + std::string(mail::MailMessageStoreMessageKey) + " = (" + ids + ")}";
}

// The list follows the order of the map, not the order in which the library listed the messages.
std::vector<bm::BGMKMessage> recordsOf(const BangleRecordsById& records) {
    std::vector<bm::BGMKMessage> out;
    out.reserve(records.size());
    for (const auto& [id, record] : records) out.push_back(record);
    return out;
}

// Used when the environment brings no fetchNow of its own. Without a shared controller the request
// is dropped silently.
void defaultFetchNow(int32_t options, const std::vector<mail::MailAccountRef>& accounts) {
    // The controller starts the fetch on the main thread and returns once it has.
    if (auto controller = AutoFetchController::sharedController()) controller->fetchNowWithAccounts(options, accounts);
}

} // namespace

// ---- Making and starting --------------------------------------------------------------

std::shared_ptr<MFBangleServer> MFBangleServer::sharedInstance() {
    // Built once, on first use, with an empty environment. On a device without watch support init
    // returns null, and that null is kept for the life of the process, so callers must check the
    // result.
    static const std::shared_ptr<MFBangleServer> server = init({});
    return server;
}

std::shared_ptr<MFBangleServer> MFBangleServer::create(Environment environment) { return init(std::move(environment)); }

// Creation takes two steps because start() calls shared_from_this(), which needs a shared_ptr that
// already owns the object; the constructor could not do this itself.
std::shared_ptr<MFBangleServer> MFBangleServer::init(Environment environment) {
    if (!bm::deviceSupportsBangleCompanion()) return nullptr;
    std::shared_ptr<MFBangleServer> server(new MFBangleServer(std::move(environment)));
    server->start();
    return server;
}

// Touches no provider and registers no observer; that waits for start(). The full-message loader
// is given the server queue so that its completions run there, beside the state they read.
MFBangleServer::MFBangleServer(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.fetchNow) environment_.fetchNow = defaultFetchNow;
    bangleServerQueue_ = dispatch::Queue::create("com.corvex.Quillon.BangleServer");
    fullMessageLoader_ = MFBangleServerFullMessageLoader::create(bangleServerQueue_);
    messageUpdater_ = std::make_unique<MFBangleServerMessageUpdater>();
    messageSender_ = std::make_unique<MFBangleServerMessageSender>();
}

// Returns before the provider exists. The block holds the server weakly, so a server released
// early is not kept alive by its own start and the block then does nothing.
void MFBangleServer::start() {
    std::weak_ptr<MFBangleServer> weak = shared_from_this();
    bangleServerQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // No provider (the watch framework did not load): the server stays
        // inert, every request and notification finds nothing to talk to.
        auto provider = bm::BGMKSyncProvider::initWithDelegate(std::weak_ptr<bm::BGMKSyncProviderDelegate>(self));
        // Observers may fire as soon as they are registered, before the provider is published
        // below. Their work is queued on this same queue, behind the current block, so it finds
        // the provider in place.
        if (provider) self->_addObservers();
        std::shared_ptr<MFBangleAccountHandler> handler;
        if (provider) handler = MFBangleAccountHandler::initWithExecutionQueueSyncProvider(self->bangleServerQueue_, provider);
        // The three fields are set under one lock, so whoever sees isStarted() return true also
        // sees the final provider and handler. Both can still be null then: started means that the
        // attempt was made, not that it succeeded.
        std::lock_guard lock(self->startMu_);
        self->syncProvider_ = provider;
        self->accountHandler_ = handler;
        self->started_ = true;
    });
}

MFBangleServer::~MFBangleServer() {
    // The shared instance lives to the end of the process; servers of tests
    // end here and leave nothing observing.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    // The fetch-done observer is registered under the address of this flag, not under `this`, so
    // the removal above does not reach it.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(&waitingForAutoFetchDone_);
    // Both are set in _addObservers, so they are null when start() found no provider or has not
    // run.
    if (observedLibrary_ && libraryObserver_) observedLibrary_->removeObserver(libraryObserver_);
}

// The callbacks hold the server weakly, so that being registered does not keep it alive, and they
// leave the real work to the server queue, whatever thread posts the notification.
void MFBangleServer::_addObservers() {
    std::weak_ptr<MFBangleServer> weak = shared_from_this();
    observedLibrary_ = mail::MFMailMessageLibrary::defaultInstance();
    libraryObserver_ = observedLibrary_->addObserver([weak](const mail::MFLibraryNotification& n) {
        if (auto self = weak.lock()) self->handleLibraryNotification(n);
    });
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, ConversationFlagsChanged, nullptr, [weak](const gnd::GndNotification& n) {
        auto self = weak.lock();
        if (!self) return;
        // Id and flags are read out before the hop, so the block carries two plain numbers instead
        // of the notification. A missing key or missing user info reads as 0.
        const int64_t id = n.userInfo ? n.userInfo->getInt(kConversationFlagsChangedConversationIdKey).value_or(0) : 0;
        uint64_t flags = 0;
        if (n.userInfo)
            if (auto f = n.userInfo->get<prim::Number>(kConversationFlagsChangedFlagsKey)) flags = f->uint64Value();
        self->bangleServerQueue_->async([self, id, flags] { self->_conversationFlagsChanged(id, flags); });
    });
    center.addObserver(this, mail::EMVIPsDidChangeNotification, nullptr, [weak](const gnd::GndNotification& n) {
        auto self = weak.lock();
        if (!self) return;
        // The notification is captured by value because the reference ends with this callback. Its
        // object pointer is later compared for identity and not followed.
        self->bangleServerQueue_->async([self, n] { self->_vipChangedNotification(n); });
    });
}

// Sorts library notifications by name and queues the handler for each, with a copy of the
// notification. Names other than these three are ignored.
void MFBangleServer::handleLibraryNotification(const mail::MFLibraryNotification& n) {
    auto self = shared_from_this();
    if (n.name == mail::MailMessageStoreMessagesAdded) {
        bangleServerQueue_->async([self, n] { self->_messagesAdded(n); });
    } else if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
        // The library's notification names what changed, not what it was.
        bangleServerQueue_->async([self, n] { self->_messageFlagsChanged(n, std::nullopt); });
    } else if (n.name == mail::MailMessageStoreMessagesCompacted) {
        bangleServerQueue_->async([self, n] { self->_messagesCompacted(n); });
    }
}

std::shared_ptr<bm::BGMKSyncProvider> MFBangleServer::syncProvider() const {
    // A lock and not a sync onto the queue: this getter is called both from callers' threads and
    // from blocks already running on the server queue, where a sync would wait for itself.
    std::lock_guard lock(startMu_);
    return syncProvider_;
}

std::shared_ptr<MFBangleAccountHandler> MFBangleServer::accountHandler() const {
    std::lock_guard lock(startMu_);
    return accountHandler_;
}

bool MFBangleServer::isStarted() const {
    std::lock_guard lock(startMu_);
    return started_;
}

// The flag has no lock, so it is read on the queue that writes it. Call this from outside the
// server queue; the sync also waits for blocks queued earlier, so a fetch request already posted
// is reflected in the answer.
bool MFBangleServer::isWaitingForAutoFetchDone() const {
    bool waiting = false;
    bangleServerQueue_->sync([&] { waiting = waitingForAutoFetchDone_; });
    return waiting;
}

// Hands out a copy of the map taken on the queue. The copy shares the loaders themselves, but
// later registrations and removals do not show in it.
std::map<std::string, MFBangleServerMessageContentLoaderRef> MFBangleServer::contentLoaders() const {
    std::map<std::string, MFBangleServerMessageContentLoaderRef> loaders;
    bangleServerQueue_->sync([&] { loaders = messageContentLoadersKeyedByMessageId_; });
    return loaders;
}

// The common path of the watch's requests. The provider is looked up when the block runs, not when
// it is queued, so a request that arrives during start() is still served; with no provider the
// work is dropped without a reply. The block holds the server strongly until it is done.
void MFBangleServer::onQueue(std::function<void(const std::shared_ptr<bm::BGMKSyncProvider>&)> work) {
    auto self = shared_from_this();
    bangleServerQueue_->async([self, work = std::move(work)] {
        auto provider = self->syncProvider();
        if (provider) work(provider);
    });
}

// ---- Callers' threads -------------------------------------------------------------------

std::vector<mail::MFMailboxUidRef> MFBangleServer::watchedMailboxes() const {
    auto handler = accountHandler();
    return handler ? handler->favoriteMailboxUidList() : std::vector<mail::MFMailboxUidRef>{};
}

prim::Ref<prim::Dictionary> MFBangleServer::bangleBulletinFlagsForMessageFromAccountMailboxURLStringStatusDateReceived(
    const mail::MailAccountRef& account, const std::string& mailboxURLString, uint64_t status,
    double dateReceived) const {
    // Runs on the caller's thread through the locked getters, without waiting for the server
    // queue. Null means that the watch side is not up.
    auto provider = syncProvider();
    if (!provider || !accountHandler()) return nullptr;
    mail::MFMailboxUidRef mailbox;
    // Without an account the mailbox stays null. The message then counts as one that will not be
    // added to the watch, and the provider gets an empty mailbox id.
    if (account) mailbox = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForURL(mailboxURLString);
    // The null test must come first, since bangle_mailbox takes the mailbox by reference.
    const bool willBeAdded = mailbox && provider->containsSyncedMailbox(bangle_mailbox(*mailbox));
    return provider->bulletinFlagsForMessageStatusDateReceivedMessageWillBeAddedToSyncProviderMailboxId(
        bangle_bgmkMailItemStatusFromPDResultsStatus(status), dateReceived, willBeAdded,
        mailbox ? bangle_mailboxId(*mailbox) : std::string());
}

// ---- Requests of the watch ---------------------------------------------------------------

void MFBangleServer::syncProviderDidRequestAccounts(bm::BGMKSyncProvider&) {
    auto self = shared_from_this();
    onQueue([self](const auto& provider) {
        auto handler = self->accountHandler();
        // With no account handler the watch still gets an answer, an empty list.
        provider->replyWithAccounts(handler ? handler->activeAccounts() : std::vector<bm::BGMKAccount>{});
    });
}

void MFBangleServer::syncProviderDidRequestFirstMessagesMailboxes(bm::BGMKSyncProvider&, uint64_t count,
                                                                  const std::vector<bm::BGMKMailbox>& mailboxes) {
    auto self = shared_from_this();
    onQueue([self, count, mailboxes](const auto& provider) {
        // No mailboxes: nothing to answer and nothing to fetch.
        if (mailboxes.empty()) return;
        auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
        // Read once, at the time of the request, and carried into the reply. If the setting
        // changes while a locked load runs, the reply still names the value read here.
        const bool organizeByThread = settings ? settings->organizeByThread() : bm::BangleMailDefaultOrganizeByThread;
        // Starts an ordinary fetch, not one that grows the window. The reply does not wait for it:
        // it is made from what the library holds now, and mail that the fetch brings reaches the
        // watch through _messagesAdded.
        self->_fetchForMailboxes(mailboxes, false);
        // Everything is captured by value because the retrieval can run more than once and long
        // after this block: first in listRequest, then again after each full load. No date,
        // conversation or lower limit narrows it.
        auto retrieval = [self, count, mailboxes](bool* available) {
            return self->_libraryMessagesReceivedBefore(std::nullopt, count, std::nullopt, available, std::nullopt,
                                                        mailboxes);
        };
        self->listRequest(
            retrieval,
            [provider, mailboxes, organizeByThread](const std::vector<bm::BGMKMessage>& records, bool includesProtected) {
                provider->replyWithFirstMessagesIncludesProtectedMessagesMailboxesOrganizedByThread(
                    records, includesProtected, mailboxes, organizeByThread);
            },
            [provider] { provider->reportWillDownloadFirstMessages(); });
    });
}

void MFBangleServer::syncProviderDidRequestMessagesWithContext(bm::BGMKSyncProvider&, bm::BGMKMessagesContextRef context) {
    // The context is dereferenced in the retrieval and in the reply, so a null one ends the
    // request here, unanswered.
    if (!context) return;
    auto self = shared_from_this();
    onQueue([self, context](const auto& provider) {
        auto retrieval = [self, context](bool* available) {
            return self->_libraryMessagesReceivedBefore(context->beforeDate, context->count, context->conversationId,
                                                        available, std::nullopt, context->mailboxes);
        };
        self->listRequest(retrieval, [provider, context](const std::vector<bm::BGMKMessage>& records, bool includesProtected) {
            // Must come before the reply, which hands the context on and so carries the flag with
            // it.
            context->setHasProtectedMessages(includesProtected);
            provider->replyWithMoreMessagesContext(records, *context);
        });
    });
}

void MFBangleServer::idsListRequest(const std::vector<std::string>& messageIds, const ListReply& reply) {
    // Ids that name no message are skipped by the lookup.
    auto retrieval = [messageIds](bool* available) {
        return libraryMessagesForMessageIdsProtectedDataAvailable(messageIds, available);
    };
    // Shared by the resend and the fetch-response requests, which differ in the reply they give.
    // The retrieval looks the ids up anew at each run, so a message deleted while a locked load
    // runs drops out of the answer.
    listRequest(retrieval, reply);
}

void MFBangleServer::syncProviderDidRequestResendMessagesWithIds(bm::BGMKSyncProvider&,
                                                                 const std::vector<std::string>& messageIds) {
    auto self = shared_from_this();
    onQueue([self, messageIds](const auto& provider) {
        self->idsListRequest(messageIds, [provider](const std::vector<bm::BGMKMessage>& records, bool includesProtected) {
            provider->replyWithMessagesToResendIncludesProtectedMessages(records, includesProtected);
        });
    });
}

void MFBangleServer::syncProviderDidRequestMessagesToSendAsFetchResponseForMessageIds(
    bm::BGMKSyncProvider&, const std::vector<std::string>& messageIds) {
    auto self = shared_from_this();
    onQueue([self, messageIds](const auto& provider) {
        self->idsListRequest(messageIds, [provider](const std::vector<bm::BGMKMessage>& records, bool includesProtected) {
            provider->replyWithMessagesToSendAsFetchResponseIncludesProtectedMessages(records, includesProtected);
        });
    });
}

void MFBangleServer::syncProviderDidRequestResendAccountWithId(bm::BGMKSyncProvider&, const std::string& accountId) {
    auto self = shared_from_this();
    onQueue([self, accountId](const auto& provider) {
        auto handler = self->accountHandler();
        // An unknown id or a missing handler is answered with nullopt, so the watch's request does
        // not go without a reply.
        provider->replyWithAccountToResend(handler ? handler->accountWithId(accountId) : std::nullopt);
    });
}

void MFBangleServer::syncProviderDidUpdateMessagesStatus(bm::BGMKSyncProvider&,
                                                         const std::map<std::string, uint64_t>& statusUpdates) {
    auto self = shared_from_this();
    onQueue([self, statusUpdates](const auto&) { self->messageUpdater_->updateMessages(statusUpdates); });
}

void MFBangleServer::syncProviderDidUpdateMailboxSelection(bm::BGMKSyncProvider&, const bm::BGMKMailboxSelection& selection) {
    auto self = shared_from_this();
    onQueue([self, selection](const auto&) {
        if (auto handler = self->accountHandler()) handler->updatePairdeckSettingsWithMailboxSelection(selection);
    });
}

void MFBangleServer::syncProviderDidRequestContentForMessageWithIdHighPriority(bm::BGMKSyncProvider&,
                                                                               const std::string& messageId,
                                                                               bool highPriority) {
    auto self = shared_from_this();
    onQueue([self, messageId, highPriority](const auto&) {
        self->_loadContentForLibraryMessageIdHighPriority(messageId, highPriority);
    });
}

void MFBangleServer::syncProviderDidRequestStopDownloadingMessageElementsForMessageWithId(bm::BGMKSyncProvider&,
                                                                                          const std::string& messageId) {
    auto self = shared_from_this();
    onQueue([self, messageId](const auto&) {
        // Two loaders can be busy with the same message: the full-message loader for a list reply
        // and a content loader for its body. Both are told to stop.
        self->fullMessageLoader_->attemptToCancelFullMessageLoadForMessageIds({messageId});
        self->_cancelLoadingContentForLibraryMessageId(messageId);
    });
}

void MFBangleServer::syncProviderDidRequestStopDownloadingAllMessageElements(bm::BGMKSyncProvider&) {
    auto self = shared_from_this();
    onQueue([self](const auto&) {
        // Only with a content load registered: the full loads of list
        // requests keep running otherwise.
        std::vector<std::string> ids;
        // The ids are copied first because _cancelLoadingContentForLibraryMessageId erases from
        // the map, which would invalidate an iterator still walking it.
        for (const auto& [id, loader] : self->messageContentLoadersKeyedByMessageId_) ids.push_back(id);
        for (const auto& id : ids) {
            self->fullMessageLoader_->cancelAllPendingOperations();
            self->_cancelLoadingContentForLibraryMessageId(id);
        }
    });
}

void MFBangleServer::syncProviderDidRequestFetchForConversationIdMailbox(bm::BGMKSyncProvider& provider,
                                                                         const std::optional<std::string>&,
                                                                         const std::optional<bm::BGMKMailbox>& mailbox) {
    // The conversation does not narrow the fetch: its mailbox is fetched.
    if (mailbox) syncProviderDidRequestFetchForMailboxes(provider, {*mailbox});
}

void MFBangleServer::syncProviderDidRequestFetchForMailboxes(bm::BGMKSyncProvider&,
                                                             const std::vector<bm::BGMKMailbox>& mailboxes) {
    auto self = shared_from_this();
    onQueue([self, mailboxes](const auto&) {
        std::weak_ptr<MFBangleServer> weak = self;
        // The address of the flag serves as a token of its own, so this observer can be removed
        // after the fetch without dropping the conversation and VIP observers registered under
        // `this`.
        gnd::GndNotificationCenter::defaultCenter().addObserver(
            &self->waitingForAutoFetchDone_, kAutoFetchDoneNotification, nullptr, [weak](const gnd::GndNotification&) {
                if (auto s = weak.lock()) s->bangleServerQueue_->async([s] { s->_handleAutoFetchDone(); });
            });
        // Observer and flag are in place before the fetch starts; the other way round, a fetch
        // that finished at once could go unnoticed and the watch would not hear of its completion.
        self->waitingForAutoFetchDone_ = true;
        self->_fetchForMailboxes(mailboxes, false);
    });
}

void MFBangleServer::_handleAutoFetchDone() {
    // Two requests before one completion register two observers, so this is queued twice. The
    // first run clears the flag and notifies the watch; the second finds the flag false and
    // returns, so the watch hears of the completion once.
    if (!waitingForAutoFetchDone_) return;
    // Every fetch the watch asked for before this completion is answered by it.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(&waitingForAutoFetchDone_, kAutoFetchDoneNotification);
    waitingForAutoFetchDone_ = false;
    if (auto provider = syncProvider()) provider->notifyFetchCompleted();
}

void MFBangleServer::syncProviderDidRequestSendComposedMessage(bm::BGMKSyncProvider& provider,
                                                               const bm::BGMKComposedMessage& message) {
    auto self = shared_from_this();
    // Progress goes to the provider that asked.
    std::weak_ptr<bm::BGMKSyncProvider> asking = provider.weak_from_this();
    onQueue([self, message, asking](const auto&) {
        // Progress can arrive long after this block, so the handler keeps its own copy of the
        // composed id and a weak provider. If that provider is gone, the progress is dropped.
        self->messageSender_->sendMessageProgressHandler(message, [asking, id = message.composedMessageId](int64_t progress) {
            if (auto p = asking.lock()) p->replyWithMessageSendingProgressForComposedMessageId(progress, id);
        });
    });
}

// The list sent by the watch is not passed on; the handler learns only that the accounts changed.
void MFBangleServer::syncProviderDidUpdateWatchAccounts(bm::BGMKSyncProvider&, const std::vector<bm::BGMKWatchAccount>&) {
    auto self = shared_from_this();
    onQueue([self](const auto&) {
        if (auto handler = self->accountHandler()) handler->handleWatchAccountsUpdated();
    });
}

// Needs neither the provider nor the server queue: it posts on the main thread. The notification
// carries no object and no user info, so observers cannot tell from it which account asked.
void MFBangleServer::syncProviderDidRequestReauthenticationForAccount(bm::BGMKSyncProvider&, const bm::BGMKAccount&) {
    dispatch::Queue::main()->async([] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMFBangleServerRequestWatchAccountReauthenticationNotification, nullptr, nullptr);
    });
}

void MFBangleServer::syncProviderDidFailAuthenticatingAccount(bm::BGMKSyncProvider&, const bm::BGMKAccount& account) {
    auto self = shared_from_this();
    onQueue([self, account](const auto&) {
        // The pointer refers to the block's own copy of the account and is valid for the length of
        // this call.
        if (auto handler = self->accountHandler()) handler->notifyAuthenticationFailedForAccount(&account);
    });
}

void MFBangleServer::syncProviderDidRequestVIPSenderListWithRequestContext(bm::BGMKSyncProvider&, const std::string& context) {
    auto self = shared_from_this();
    onQueue([self, context](const auto&) {
        // Stays empty when there is no VIP library, and the empty list is still sent. The request
        // context goes back with it, which lets the watch match the answer to its request.
        std::vector<bm::BGMKVIPSender> senders;
        if (auto vips = MFVIPSendersLibrary::defaultInstance())
            for (const auto& vip : vips->allVIPSenders()) {
                if (!vip) continue;
                bm::BGMKVIPSender sender;
                sender.setName(vip->name());
                // A VIP gives one name here, so it fills both name fields.
                sender.setDisplayName(vip->name());
                sender.setEmailAddresses(vip->emailAddresses());
                senders.push_back(std::move(sender));
            }
        self->_updateVIPList(senders, context);
    });
}

// ---- Content loads -----------------------------------------------------------------------

void MFBangleServer::_loadContentForLibraryMessageIdHighPriority(const std::string& messageId, bool highPriority) {
    // Runs on the server queue, which is what allows the map to be read and changed without a
    // lock.
    auto it = messageContentLoadersKeyedByMessageId_.find(messageId);
    if (it != messageContentLoadersKeyedByMessageId_.end()) {
        // One loader per message; a request may raise its priority, never lower it.
        if (highPriority && !it->second->highPriority()) it->second->setHighPriority(true);
        return;
    }
    auto provider = syncProvider();
    if (!provider) return;
    // The loader gets the server as a weak delegate. The server owns the loader through the map,
    // so a strong reference back would keep both alive for good.
    auto loader = MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
        messageId, highPriority, provider->pairedDeviceInfo(),
        std::weak_ptr<MFBangleServerMessageContentLoaderDelegate>(shared_from_this()));
    // Registered after it was made, yet no early report is lost: the delegate methods queue their
    // work on this queue, so they check the map after this block has ended. A null loader is not
    // stored, so a later request for the same message tries again.
    if (loader) messageContentLoadersKeyedByMessageId_[messageId] = loader;
}

void MFBangleServer::_cancelLoadingContentForLibraryMessageId(const std::string& messageId) {
    auto it = messageContentLoadersKeyedByMessageId_.find(messageId);
    if (it == messageContentLoadersKeyedByMessageId_.end()) return;
    // Keeps the loader alive past the erase, since the map may hold the last reference to it.
    auto loader = it->second;
    // Erased before cancel(), so anything the loader still reports fails the check in
    // registeredLoader and does not reach the watch.
    messageContentLoadersKeyedByMessageId_.erase(it);
    loader->cancel();
}

// Gives the loader back if the map still holds this very object for its message, else null.
// Example: loader A for m1 is cancelled and B takes its place; a late report from A finds B under
// m1 and gets null. Must run on the server queue.
MFBangleServerMessageContentLoaderRef MFBangleServer::registeredLoader(const MFBangleServerMessageContentLoaderRef& loader) const {
    if (!loader) return nullptr;
    // A newer load of the same message is not this loader's to end.
    auto it = messageContentLoadersKeyedByMessageId_.find(loader->messageId());
    return it != messageContentLoadersKeyedByMessageId_.end() && it->second == loader ? loader : nullptr;
}

void MFBangleServer::messageContentLoaderReceivedMailContentForMessageLoadedProtected(
    const MFBangleServerMessageContentLoaderRef& loader, const bm::BGMKMessageContent& content,
    const bm::BGMKMessage& message, bool loadedProtected) {
    auto self = shared_from_this();
    onQueue([self, loader, content, message, loadedProtected](const auto& provider) {
        // Checked inside the block and not on arrival, because a cancel queued in between may have
        // removed the loader, or the watch may have been unpaired.
        if (!self->registeredLoader(loader) || !provider->isPaired()) return;
        provider->addMessageContentForMessageLoadedProtected(content, message, loadedProtected);
    });
}

void MFBangleServer::messageContentLoaderReceivedImageAttachmentContentIdLoadedProtected(
    const MFBangleServerMessageContentLoaderRef& loader, const bm::BGMKImage& image, const std::string& contentId,
    bool loadedProtected) {
    auto self = shared_from_this();
    onQueue([self, loader, image, contentId, loadedProtected](const auto& provider) {
        if (!self->registeredLoader(loader) || !provider->isPaired()) return;
        provider->addImageAttachmentForMessageIdContentIdLoadedProtected(image, loader->messageId(), contentId,
                                                                         loadedProtected);
    });
}

void MFBangleServer::messageContentLoaderDidFinishLoading(const MFBangleServerMessageContentLoaderRef& loader) {
    auto self = shared_from_this();
    onQueue([self, loader](const auto&) {
        // Content reported before the finish is queued ahead of it and so still finds the loader
        // registered. With the entry gone, a new request for the message starts a fresh load.
        if (self->registeredLoader(loader)) self->messageContentLoadersKeyedByMessageId_.erase(loader->messageId());
    });
}

void MFBangleServer::messageContentLoaderDidFailLoadingContent(const MFBangleServerMessageContentLoaderRef& loader) {
    auto self = shared_from_this();
    onQueue([self, loader](const auto& provider) {
        if (!self->registeredLoader(loader)) return;
        // The entry goes first, so a repeated request for this message starts a new loader instead
        // of meeting the failed one. The block still holds the loader, so its id can be read
        // afterwards. Unlike the content reports, this one does not ask whether the watch is
        // paired.
        self->messageContentLoadersKeyedByMessageId_.erase(loader->messageId());
        provider->reportMessageContentDownloadFailureForMessageId(loader->messageId());
    });
}

// ---- List requests ---------------------------------------------------------------------

void MFBangleServer::listRequest(const Retrieval& retrieval, const ListReply& reply,
                                 const std::function<void()>& beforeFullLoad) {
    // Runs the retrieval and answers in one of two ways. With protected data available, the
    // records are built straight from the library messages and the reply is made before this
    // returns. While locked, the reply comes later, from the full-message loader. An empty result
    // is answered directly in both cases, since there is nothing to load.
    bool protectedDataAvailable = false;
    auto messages = retrieval(&protectedDataAvailable);
    if (!protectedDataAvailable && !messages.empty()) {
        // Locked: the records come from the full-message loader, then the
        // library is asked again for what is current.
        if (beforeFullLoad) beforeFullLoad();
        // Starts with no records at hand; the further passes inside hand on what they already
        // have.
        _loadFullMesssagesForMessageIds(bangleMessageIdsForMailMessages(messages), {}, retrieval,
                                        [reply](const BangleRecordsById& records, bool includesProtected) {
                                            reply(recordsOf(records), includesProtected);
                                        });
        return;
    }
    reply(_filteredMessagesArrayFromLibraryMessages(messages), true);
}

// Works in passes until the retrieval names no message that lacks a record. Example: a and b are
// asked for; while they load, b is deleted and c arrives. The retrieval now gives a and c, so b is
// stale and c missing. A second pass loads c with a already at hand, finds nothing missing and
// calls back with a and c.
void MFBangleServer::_loadFullMesssagesForMessageIds(const std::vector<std::string>& messageIds,
                                                     const BangleRecordsById& alreadyLoaded, const Retrieval& retrieval,
                                                     const BangleFullLoadCompletion& callback) {
    auto self = shared_from_this();
    fullMessageLoader_->loadFullMessagesForMessageIds(
        messageIds, [self, alreadyLoaded, retrieval, callback](const BangleRecordsById& loaded, bool includesProtected) {
            // On the server queue (the loader's callback queue).
            BangleRecordsById records = loaded;
            // Where both passes have a record for an id, the one from the earlier pass wins.
            for (const auto& [id, record] : alreadyLoaded) records[id] = record;
            // Availability does not matter here. The records come from the loader; this query
            // tells which messages still belong in the answer and what their flags are now.
            bool unused = false;
            auto current = retrieval(&unused);
            // Starts with the ids of the records at hand; those the library still names are struck
            // off below, and what remains has left the query.
            std::set<std::string> stale;
            for (const auto& [id, record] : records) stale.insert(id);
            std::vector<std::string> missing;
            std::set<std::string> missingSeen;
            for (const auto& message : current) {
                if (!message) continue;
                const std::string id = bangleMessageId(*message);
                auto it = records.find(id);
                if (it != records.end()) {
                    stale.erase(it->second.messageId);
                    stale.erase(id);
                    // Flags can change while the load runs, for instance when a message is read on
                    // the phone, so the status is taken from the library's present state and not
                    // from the loaded record.
                    it->second.status = bgmkMailItemStatusFromMFMessageFlagsConversationFlags(message->messageFlags(),
                                                                                              message->conversationFlags());
                } else if (!id.empty() && missingSeen.insert(id).second) {
                    // Messages without an id cannot be asked for and are passed over. missingSeen
                    // keeps an id that the query names twice from being loaded twice.
                    missing.push_back(id);
                }
            }
            // Messages that left the library or the query meanwhile are not sent.
            for (const auto& id : stale) records.erase(id);
            if (missing.empty()) {
                callback(records, includesProtected);
                return;
            }
            // Messages that entered the query while the load ran get a further pass.
            self->_loadFullMesssagesForMessageIds(
                missing, records, retrieval, [callback, includesProtected](const BangleRecordsById& all, bool later) {
                    // The answer counts as including protected messages if at least one pass did:
                    // false from the first and true from the second give true.
                    callback(all, includesProtected || later);
                });
        });
}

std::vector<mail::MFLibraryMessageRef> MFBangleServer::_libraryMessagesReceivedBefore(
    const std::optional<double>& before, uint64_t count, const std::optional<std::string>& conversationId,
    bool* protectedDataAvailable, const std::optional<double>& limitDateReceived,
    const std::vector<bm::BGMKMailbox>& syncedMailboxes) {
    MFBangleServerFetchParam param;
    param.beforeDateReceived = before;
    param.conversationId = conversationId;
    param.dateReceivedLimit = limitDateReceived;
    param.count = count;
    // With a count of 20, an answer of 12 messages is returned as it is and starts a growing
    // fetch; 20 messages start none. An empty answer starts none either, nor does an unlimited
    // count.
    auto messages = messageFetchService_.messagesForMailboxes(syncedMailboxes, param);
    // A short answer goes out as it is; a fetch that grows the window brings
    // more for the next request.
    if (!messages.empty() && count != kBangleUnlimitedCount && messages.size() < count)
        _fetchForMailboxes(syncedMailboxes, true);
    // Read from param after the service has run with it. The pointer may be null for callers that
    // do not need the answer.
    if (protectedDataAvailable) *protectedDataAvailable = param.protectedDataAvailable;
    return messages;
}

std::vector<bm::BGMKMessage> MFBangleServer::_filteredMessagesArrayFromLibraryMessages(
    const std::vector<mail::MFLibraryMessageRef>& messages) {
    // Turns library messages into watch records and keeps those the provider accepts. Without a
    // provider there is nothing to judge by, so the result is empty.
    std::vector<bm::BGMKMessage> out;
    auto provider = syncProvider();
    if (!provider) return out;
    for (const auto& message : messages) {
        if (!message) continue;
        // The record is built before the test because the provider judges the record, not the
        // library message.
        auto record = bangleMessage(*message);
        // The provider decides against its own synced mailboxes.
        if (provider->isMessageOkForSyncedMailboxes(record)) {
            out.push_back(std::move(record));
        } else {
            bangleLog().info("#Bangle Dropping message because it does not belong to synced mailboxes. %{public}@",
                             record.messageId);
        }
    }
    return out;
}

void MFBangleServer::_fetchForMailboxes(const std::vector<bm::BGMKMailbox>& mailboxes, bool growFetchWindow) {
    std::vector<mail::MailAccountRef> accounts;
    for (const auto& mailbox : mailboxes) {
        // The local account id is preferred when the mailbox has one; the plain account id is the
        // fallback.
        const std::string& id = mailbox.accountLocalId ? *mailbox.accountLocalId : mailbox.accountId;
        // Mailboxes whose account is unknown on the phone are skipped. Two mailboxes of one
        // account list it twice.
        if (auto account = mail::MailAccount::accountWithUniqueId(id)) accounts.push_back(account);
    }
    // With no known account fetchNow is not called, so no fetch begins.
    if (accounts.empty()) return;
    environment_.fetchNow(growFetchWindow ? kBangleGrowingFetchOptions : kBangleFetchOptions, accounts);
}

// ---- The library's changes ---------------------------------------------------------------

std::shared_ptr<bm::BGMKSyncProvider> MFBangleServer::pairedProviderFor(const mail::MFLibraryNotification& n,
                                                                        std::string_view notPairedLog) const {
    // The common gate of the message notifications. Null tells the caller to stop; the ignored
    // notification is logged when a provider exists but no watch is paired, not when there is no
    // provider. The log text needs one placeholder, filled by describe().
    auto provider = syncProvider();
    if (!provider) return nullptr;
    if (!provider->isPaired()) {
        bangleLog().info(notPairedLog, describe(n));
        return nullptr;
    }
    return provider;
}

void MFBangleServer::_messagesAdded(const mail::MFLibraryNotification& n) {
    auto provider = pairedProviderFor(n, "#Bangle Messages added notification ignored. Not paired. %{public}@");
    if (!provider) return;
    auto records = _filteredMessagesArrayFromLibraryMessages(n.messages);
    // Nothing is sent when no added message belongs to a synced mailbox.
    if (!records.empty()) provider->addMessages(records);
}

void MFBangleServer::_messagesCompacted(const mail::MFLibraryNotification& n) {
    // The ids are gathered before the pairing test because the cancellation below has to happen
    // even when no watch is paired. Messages without an id are left out, as the watch could not be
    // told which ones they are.
    std::vector<std::string> ids;
    for (const auto& message : n.messages) {
        if (!message) continue;
        std::string id = bangleMessageId(*message);
        if (!id.empty()) ids.push_back(std::move(id));
    }
    // A message that left the library never gets a record: a locked list
    // waiting for it would never be answered, so its load is given up.
    if (!ids.empty() && fullMessageLoader_) fullMessageLoader_->attemptToCancelFullMessageLoadForMessageIds(ids);
    auto provider = pairedProviderFor(n, "#Bangle Messages compacted notification ignored. Not paired. %{public}@");
    if (!provider) return;
    // Their content loads, if any, are forgotten (not cancelled).
    for (const auto& id : ids) messageContentLoadersKeyedByMessageId_.erase(id);
    if (!ids.empty()) provider->deleteMessagesWithIds(ids);
}

void MFBangleServer::_messageFlagsChanged(const mail::MFLibraryNotification& n,
                                          const std::optional<std::map<uint32_t, uint64_t>>& oldFlagsByMessage) {
    // May be called from any queue. Off the server queue it queues itself with copies of its
    // arguments and returns; the second call then passes this test and does the work.
    if (dispatch::Queue::current() != bangleServerQueue_) {
        auto self = shared_from_this();
        bangleServerQueue_->async([self, n, oldFlagsByMessage] { self->_messageFlagsChanged(n, oldFlagsByMessage); });
        return;
    }
    auto provider = pairedProviderFor(n, "#Bangle Message flags changed notification ignored. Not paired. %{public}@");
    if (!provider) return;
    std::vector<mail::MFLibraryMessageRef> messages;
    for (const auto& message : n.messages) {
        if (!message) continue;
        // With the old flags given, a message is skipped when old and new flags give the same
        // watch status. The conversation flags are 0 on both sides, so they play no part. A
        // message missing from the map is kept; without a map, which is how the library's own
        // notifications come, no message is skipped here.
        if (oldFlagsByMessage) {
            // A change the watch cannot see is not sent.
            auto it = oldFlagsByMessage->find(message->libraryID());
            if (it != oldFlagsByMessage->end() &&
                bgmkMailItemStatusFromMFMessageFlagsConversationFlags(it->second, 0) ==
                    bgmkMailItemStatusFromMFMessageFlagsConversationFlags(message->messageFlags(), 0))
                continue;
        }
        messages.push_back(message);
    }
    // The map tells which flags changed and to what. A deleted flag that was set leads to a
    // removal; one that was cleared goes on as an ordinary status update.
    auto deleted = n.changedFlags.find(mail::MessageIsDeleted);
    if (deleted != n.changedFlags.end() && deleted->second) {
        // Deleted messages leave the watch: the whole notification goes as a removal.
        auto self = shared_from_this();
        // Works from the notification and not from the filtered list above, so messages skipped
        // there are removed too. It is queued behind blocks already waiting, not run in place.
        bangleServerQueue_->async([self, n] { self->_messagesCompacted(n); });
        return;
    }
    auto records = _filteredMessagesArrayFromLibraryMessages(messages);
    // The records are complete ones, built as for an add, but are sent as status updates.
    if (!records.empty()) provider->updateMessagesStatus(records);
}

// Tells the watch whether a conversation notifies. Turning it off needs the key alone; turning it
// on may also need the messages of the conversation, depending on which mailboxes the watch syncs.
void MFBangleServer::_conversationFlagsChanged(int64_t conversationId, uint64_t flags) {
    auto provider = syncProvider();
    if (!provider || !provider->isPaired()) return;
    // The provider and the library criterion both take the conversation id as text.
    const std::string key = std::to_string(conversationId);
    if (!(flags & MFConversationFlagNotify)) {
        provider->markConversationIdForNotNotify(key);
        return;
    }
    // A synced mailbox that filters by notified threads gains the messages of this conversation,
    // so the watch must be sent them. Without such a mailbox the key goes out with an empty list.
    // The filter is tested as a bit, so a mailbox that combines it with other filters counts as
    // well.
    bool notifiedThreadsSynced = false;
    for (const auto& mailbox : provider->syncedMailboxes())
        if (mailbox.filterType & BGMKMailboxFilterTypeThreadNotify) notifiedThreadsSynced = true;
    if (!notifiedThreadsSynced) {
        provider->markConversationIdForNotifyMessagesIncludesProtectedMessages(key, {}, false);
        return;
    }
    // Asks for the whole conversation, without a count limit. The criterion is built anew at each
    // run, so the closure needs to carry only the key through a locked load.
    auto retrieval = [key](bool* available) {
        mail::MFMessageCriterion criterion(mail::kMFCriterionTypeConversationID, mail::kMFCriterionQualifierIsEqualTo, key);
        return loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(criterion, mail::kMFNotFound,
                                                                                          available);
    };
    // Goes through listRequest like the watch's own requests, so while the phone is locked the
    // mark is sent after the full load has ended.
    listRequest(retrieval, [provider, key](const std::vector<bm::BGMKMessage>& records, bool includesProtected) {
        provider->markConversationIdForNotifyMessagesIncludesProtectedMessages(key, records, includesProtected);
    });
}

void MFBangleServer::_vipChangedNotification(const gnd::GndNotification& n) {
    auto vips = MFVIPSendersLibrary::defaultInstance();
    auto manager = vips ? vips->vipManager() : nullptr;
    // The poster is recognised by identity: the notification's object must be the very manager
    // that the VIP library uses. Without a library or a manager nothing can match, and the
    // notification is ignored.
    if (!manager || n.object != static_cast<const void*>(manager.get())) {
        bangleLog().error("#Bangle Received VIP Changed Notification but object it not of type EMVIPManager. Ignoring it.");
        return;
    }
    // The full present list is sent, not the difference, so the contents of the notification are
    // not needed.
    std::vector<bm::BGMKVIPSender> senders;
    for (const auto& vip : manager->allVIPs()) {
        if (!vip) continue;
        bm::BGMKVIPSender sender;
        sender.setName(vip->name());
        sender.setDisplayName(vip->name());
        sender.setEmailAddresses({vip->emailAddresses().begin(), vip->emailAddresses().end()});
        senders.push_back(std::move(sender));
    }
    // No context: this update answers no request of the watch.
    _updateVIPList(senders, std::nullopt);
}

void MFBangleServer::_updateVIPList(const std::vector<bm::BGMKVIPSender>& senders,
                                    const std::optional<std::string>& context) {
    // Both the watch's request and the VIP notification end here. A provider that does not respond
    // to the list update is not called, and the list is dropped silently.
    auto provider = syncProvider();
    if (!provider || !provider->respondsToUpdateVIPSenderList()) return;
    provider->updateVIPSenderListRequestContext(senders, context);
}

} // namespace tessel::quillon
