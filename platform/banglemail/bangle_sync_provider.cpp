#include "platform/banglemail/bangle_sync_provider.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/banglemail/bangle_watch_wire.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace tessel::banglemail {

namespace {
const log::Logger& providerLog() {
    static const log::Logger logger("com.corvex.banglemail", "SyncProvider");
    return logger;
}
} // namespace

BGMKMailboxSelection BGMKMailboxSelection::initWithAccounts(std::vector<BGMKAccount> accounts) {
    BGMKMailboxSelection s;
    s.accounts_ = std::move(accounts);
    return s;
}

std::vector<BGMKMailbox> BGMKMailboxSelection::allMailboxesSyncEnabled() const {
    std::vector<BGMKMailbox> out;
    for (const auto& a : accounts_)
        for (const auto& m : a.mailboxes)
            if (m.syncEnabled) out.push_back(m);
    return out;
}

std::vector<std::string> BGMKMailboxSelection::mailboxesWithAllMessagesSyncEnabledIds() const {
    std::vector<std::string> out;
    for (const auto& m : allMailboxesSyncEnabled())
        if (m.type != 1 && (m.filterType & 1)) out.push_back(m.mailboxId);
    return out;
}

uint64_t BGMKMailboxSelection::aggregatedMailboxesFilterTypes() const {
    uint64_t bits = 0;
    for (const auto& m : allMailboxesSyncEnabled())
        if (m.type == 1) bits |= m.filterType;
    return bits;
}

std::shared_ptr<BGMKSyncProvider> BGMKSyncProvider::make() {
    return std::shared_ptr<BGMKSyncProvider>(new BGMKSyncProvider());
}

std::string BGMKWatchSocketPath() { return (paths::root() / "run" / "banglemail" / "watch.sock").string(); }

std::shared_ptr<BGMKSyncProvider> BGMKSyncProvider::initWithDelegate(std::weak_ptr<BGMKSyncProviderDelegate> delegate) {
    if (!BGMKFramework::load()) return nullptr;
    auto provider = make();
    provider->delegate_ = std::move(delegate);
    provider->startListening(BGMKWatchSocketPath());
    return provider;
}

BGMKSyncProvider::~BGMKSyncProvider() { stopListening(); }

void BGMKSyncProvider::setDelegateForTesting(std::weak_ptr<BGMKSyncProviderDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
}

// ---- The watch's side of the link -------------------------------------------------

// The socket side, shared by the provider and its threads: a thread that
// outlives the provider (it dropped the last reference itself) still finds
// its descriptors here.
struct BGMKSyncProvider::Link {
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    std::string path;
    uint64_t inode = 0;
    std::atomic<bool> stopping{false};
    std::mutex mu; // the fields below, and every write to a watch
    std::vector<int> watches;
    std::vector<std::thread> threads;

    ~Link() {
        for (int fd : {listenFd, wakePipe[0], wakePipe[1]})
            if (fd >= 0) ::close(fd);
    }
    // Waits for `fd` to be readable; false when the link is stopping.
    bool waitReadable(int fd) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents || stopping) return false;
            if (fds[0].revents) return true;
        }
    }
};

bool BGMKSyncProvider::startListening(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        providerLog().error("#BangleMail Watch socket path too long: %{public}s", path);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    auto link = std::make_shared<Link>();
    link->path = path;
    link->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link->listenFd < 0) return false;
    // A provider of an earlier run (or an earlier one of this process) leaves
    // its socket file behind: the newest provider takes the path over.
    ::unlink(path.c_str());
    if (::bind(link->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(link->listenFd, 4) != 0 ||
        ::pipe2(link->wakePipe, O_CLOEXEC) != 0) {
        providerLog().error("#BangleMail Cannot listen for the watch at %{public}s: %{public}s", path, std::strerror(errno));
        return false;
    }
    ::chmod(path.c_str(), 0600);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) link->inode = st.st_ino;
    link_ = link;
    std::weak_ptr<BGMKSyncProvider> weak = weak_from_this();
    std::lock_guard lock(link->mu);
    link->threads.emplace_back([link, weak] { acceptLoop(link, weak); });
    return true;
}

void BGMKSyncProvider::acceptLoop(const std::shared_ptr<Link>& link, const std::weak_ptr<BGMKSyncProvider>& weak) {
    while (link->waitReadable(link->listenFd)) {
        int fd = ::accept4(link->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The watch's link speaks for the user's mail: only a program of the
        // same user may play the watch.
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            providerLog().error("#BangleMail Refusing a watch link from user %{public}d", static_cast<int>(peer.uid));
            ::close(fd);
            continue;
        }
        std::lock_guard lock(link->mu);
        if (link->stopping) {
            ::close(fd);
            return;
        }
        link->watches.push_back(fd);
        link->threads.emplace_back([link, weak, fd] { readLoop(link, weak, fd); });
    }
}

void BGMKSyncProvider::readLoop(const std::shared_ptr<Link>& link, const std::weak_ptr<BGMKSyncProvider>& weak, int fd) {
    while (link->waitReadable(fd)) {
        // A frame that cannot be read (closed, cut short, of an impossible
        // length) leaves no way to find the next one: the link ends.
        auto payload = wire::readFrame(fd);
        if (!payload) break;
        if (auto provider = weak.lock()) provider->handleWatchRequestBytes(*payload);
        else break;
    }
    std::lock_guard lock(link->mu);
    std::erase(link->watches, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void BGMKSyncProvider::stopListening() {
    auto link = std::move(link_);
    if (!link) return;
    link->stopping = true;
    (void)!::write(link->wakePipe[1], "x", 1);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(link->mu);
        for (int fd : link->watches) ::shutdown(fd, SHUT_RDWR);
        threads.swap(link->threads);
    }
    for (auto& t : threads) {
        // The provider may end on one of its own threads (it held the last
        // reference): that thread finishes by itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    // Only our own socket file goes: a later provider may own the path now.
    struct stat st {};
    if (::stat(link->path.c_str(), &st) == 0 && st.st_ino == link->inode) ::unlink(link->path.c_str());
}

size_t BGMKSyncProvider::connectedWatchCount() const {
    auto link = link_;
    if (!link) return 0;
    std::lock_guard lock(link->mu);
    return link->watches.size();
}

void BGMKSyncProvider::emit(prim::Ref<prim::Dictionary> event) {
    {
        std::lock_guard lock(mu_);
        events_.push_back(event);
        if (events_.size() > kBGMKRecordedEvents) events_.erase(events_.begin());
    }
    auto link = link_;
    if (!link) return;
    std::lock_guard lock(link->mu);
    for (int fd : link->watches) (void)wire::writeFrame(fd, *event);
}

std::vector<prim::Ref<prim::Dictionary>> BGMKSyncProvider::sentEvents() const {
    std::lock_guard lock(mu_);
    return events_;
}

namespace {
prim::Ref<prim::Dictionary> eventNamed(const char* name) {
    auto d = prim::Dictionary::make();
    d->set("event", name);
    return d;
}

const log::Logger& requestLog() { return providerLog(); }

void dropRequest(const std::string& why) {
    requestLog().error("#BangleMail Dropping malformed watch request: %{public}s", why);
}
} // namespace

bool BGMKSyncProvider::handleWatchRequestBytes(std::span<const uint8_t> bytes) {
    auto request = wire::decodePayload(bytes);
    if (!request) {
        dropRequest("not a dictionary");
        return false;
    }
    auto name = request->getString("request");
    if (!name) {
        dropRequest("no request name");
        return false;
    }
    std::shared_ptr<BGMKSyncProviderDelegate> delegate;
    {
        std::lock_guard lock(mu_);
        delegate = delegate_.lock();
    }
    auto& self = *this;
    auto arg = [&](const char* key) { return request->get(key).get(); };
    auto bad = [&] {
        dropRequest(*name);
        return false;
    };
    const std::string& n = *name;
    // Every argument is checked before the delegate hears of the request.
    if (n == "accounts") {
        if (delegate) delegate->syncProviderDidRequestAccounts(self);
    } else if (n == "firstMessages") {
        auto count = request->get<prim::Number>("count");
        auto c = count ? count->exactUInt64() : std::nullopt;
        auto boxes = wire::decodeMailboxes(arg("mailboxes"));
        if (!c || !boxes) return bad();
        if (delegate) delegate->syncProviderDidRequestFirstMessagesMailboxes(self, *c, *boxes);
    } else if (n == "moreMessages") {
        auto context = wire::decodeMessagesContext(arg("context"));
        if (!context) return bad();
        if (delegate)
            delegate->syncProviderDidRequestMessagesWithContext(self, std::make_shared<BGMKMessagesContext>(*context));
    } else if (n == "resendMessages" || n == "fetchResponse") {
        auto ids = wire::decodeStrings(arg("messageIds"));
        if (!ids) return bad();
        if (!delegate) return true;
        if (n == "resendMessages") delegate->syncProviderDidRequestResendMessagesWithIds(self, *ids);
        else delegate->syncProviderDidRequestMessagesToSendAsFetchResponseForMessageIds(self, *ids);
    } else if (n == "resendAccount") {
        auto id = request->getString("accountId");
        if (!id) return bad();
        if (delegate) delegate->syncProviderDidRequestResendAccountWithId(self, *id);
    } else if (n == "updateStatus") {
        auto updates = wire::decodeStatusUpdates(arg("statuses"));
        if (!updates) return bad();
        if (delegate) delegate->syncProviderDidUpdateMessagesStatus(self, *updates);
    } else if (n == "mailboxSelection") {
        auto selection = wire::decodeMailboxSelection(arg("selection"));
        if (!selection) return bad();
        if (delegate) delegate->syncProviderDidUpdateMailboxSelection(self, *selection);
    } else if (n == "content" || n == "stopContent") {
        auto id = request->getString("messageId");
        auto high = request->contains("highPriority") ? request->getBool("highPriority") : std::optional<bool>(false);
        if (!id || !high) return bad();
        if (!delegate) return true;
        if (n == "content") delegate->syncProviderDidRequestContentForMessageWithIdHighPriority(self, *id, *high);
        else delegate->syncProviderDidRequestStopDownloadingMessageElementsForMessageWithId(self, *id);
    } else if (n == "stopAllContent") {
        if (delegate) delegate->syncProviderDidRequestStopDownloadingAllMessageElements(self);
    } else if (n == "fetch") {
        std::optional<std::string> conversation;
        std::optional<BGMKMailbox> mailbox;
        if (request->contains("conversationId")) {
            conversation = request->getString("conversationId");
            if (!conversation) return bad();
        }
        if (request->contains("mailbox")) {
            mailbox = wire::decodeMailbox(arg("mailbox"));
            if (!mailbox) return bad();
        }
        if (delegate) delegate->syncProviderDidRequestFetchForConversationIdMailbox(self, conversation, mailbox);
    } else if (n == "fetchMailboxes") {
        auto boxes = wire::decodeMailboxes(arg("mailboxes"));
        if (!boxes) return bad();
        if (delegate) delegate->syncProviderDidRequestFetchForMailboxes(self, *boxes);
    } else if (n == "sendComposed") {
        auto message = wire::decodeComposedMessage(arg("message"));
        if (!message) return bad();
        if (delegate) delegate->syncProviderDidRequestSendComposedMessage(self, *message);
    } else if (n == "watchAccounts") {
        auto accounts = wire::decodeWatchAccounts(arg("accounts"));
        if (!accounts) return bad();
        setWatchAccounts(*accounts);
        if (delegate) delegate->syncProviderDidUpdateWatchAccounts(self, *accounts);
    } else if (n == "reauthenticate" || n == "authenticationFailed") {
        auto account = wire::decodeAccount(arg("account"));
        if (!account) return bad();
        if (!delegate) return true;
        if (n == "reauthenticate") delegate->syncProviderDidRequestReauthenticationForAccount(self, *account);
        else delegate->syncProviderDidFailAuthenticatingAccount(self, *account);
    } else if (n == "vipList") {
        auto context = request->getString("context");
        if (!context) return bad();
        if (delegate) delegate->syncProviderDidRequestVIPSenderListWithRequestContext(self, *context);
    } else {
        return bad();
    }
    return true;
}

// ---- What the phone decides with the provider ----------------------------------------

std::vector<BGMKMailbox> BGMKSyncProvider::syncedMailboxes() const {
    std::lock_guard lock(mu_);
    return selection_ ? selection_->allMailboxesSyncEnabled() : std::vector<BGMKMailbox>{};
}

bool BGMKSyncProvider::containsSyncedMailbox(const BGMKMailbox& mailbox) const {
    for (const auto& m : syncedMailboxes())
        if (m.mailboxId == mailbox.mailboxId) return true;
    return false;
}

bool BGMKSyncProvider::isMessageOkForSyncedMailboxes(const BGMKMessage& message) const {
    for (const auto& m : syncedMailboxes()) {
        if (!message.mailboxId.empty() && m.mailboxId == message.mailboxId) return true;
        if ((m.filterType & ~uint64_t{1}) != 0 && (m.accountId.empty() || m.accountId == message.accountId)) return true;
    }
    return false;
}

BGMKPairedDeviceInfo BGMKSyncProvider::pairedDeviceInfo() const { return BGMKCurrentPairedDeviceInfo(); }

prim::Ref<prim::Dictionary> BGMKSyncProvider::bulletinFlagsForMessageStatusDateReceivedMessageWillBeAddedToSyncProviderMailboxId(
    uint64_t status, double dateReceived, bool messageWillBeAddedToSyncProvider, const std::string& mailboxId) const {
    auto d = prim::Dictionary::make();
    d->set("status", status);
    d->set("dateReceived", dateReceived);
    d->set("willBeAddedToSyncProvider", messageWillBeAddedToSyncProvider);
    d->set("mailboxId", mailboxId);
    return d;
}

// ---- Towards the watch -----------------------------------------------------------------

void BGMKSyncProvider::replyWithAccounts(const std::vector<BGMKAccount>& accounts) {
    auto e = eventNamed("replyWithAccounts");
    auto a = prim::Array::make(accounts.size());
    for (const auto& x : accounts) a->append(wire::encodeAccount(x));
    e->set("accounts", a);
    emit(e);
}

void BGMKSyncProvider::replyWithAccountToResend(const std::optional<BGMKAccount>& account) {
    auto e = eventNamed("replyWithAccountToResend");
    if (account) e->set("account", wire::encodeAccount(*account));
    emit(e);
}

void BGMKSyncProvider::replyWithFirstMessagesIncludesProtectedMessagesMailboxesOrganizedByThread(
    const std::vector<BGMKMessage>& messages, bool includesProtectedMessages, const std::vector<BGMKMailbox>& mailboxes,
    bool organizedByThread) {
    auto e = eventNamed("replyWithFirstMessages");
    e->set("messages", wire::encodeMessages(messages));
    e->set("includesProtectedMessages", includesProtectedMessages);
    e->set("mailboxes", wire::encodeMailboxes(mailboxes));
    e->set("organizedByThread", organizedByThread);
    emit(e);
}

void BGMKSyncProvider::replyWithMoreMessagesContext(const std::vector<BGMKMessage>& messages,
                                                    const BGMKMessagesContext& context) {
    auto e = eventNamed("replyWithMoreMessages");
    e->set("messages", wire::encodeMessages(messages));
    e->set("context", wire::encodeMessagesContext(context));
    emit(e);
}

void BGMKSyncProvider::replyWithMessagesToResendIncludesProtectedMessages(const std::vector<BGMKMessage>& messages,
                                                                          bool includesProtectedMessages) {
    auto e = eventNamed("replyWithMessagesToResend");
    e->set("messages", wire::encodeMessages(messages));
    e->set("includesProtectedMessages", includesProtectedMessages);
    emit(e);
}

void BGMKSyncProvider::replyWithMessagesToSendAsFetchResponseIncludesProtectedMessages(
    const std::vector<BGMKMessage>& messages, bool includesProtectedMessages) {
    auto e = eventNamed("replyWithMessagesToSendAsFetchResponse");
    e->set("messages", wire::encodeMessages(messages));
    e->set("includesProtectedMessages", includesProtectedMessages);
    emit(e);
}

void BGMKSyncProvider::replyWithMessageSendingProgressForComposedMessageId(int64_t progress,
                                                                           const std::string& composedMessageId) {
    auto e = eventNamed("replyWithMessageSendingProgress");
    e->set("progress", progress);
    e->set("composedMessageId", composedMessageId);
    emit(e);
}

void BGMKSyncProvider::reportWillDownloadFirstMessages() { emit(eventNamed("reportWillDownloadFirstMessages")); }

void BGMKSyncProvider::reportMessageContentDownloadFailureForMessageId(const std::string& messageId) {
    auto e = eventNamed("reportMessageContentDownloadFailure");
    e->set("messageId", messageId);
    emit(e);
}

void BGMKSyncProvider::notifyFetchCompleted() { emit(eventNamed("notifyFetchCompleted")); }

void BGMKSyncProvider::addMessages(const std::vector<BGMKMessage>& messages) {
    auto e = eventNamed("addMessages");
    e->set("messages", wire::encodeMessages(messages));
    emit(e);
}

void BGMKSyncProvider::updateMessagesStatus(const std::vector<BGMKMessage>& messages) {
    auto e = eventNamed("updateMessagesStatus");
    e->set("messages", wire::encodeMessages(messages));
    emit(e);
}

void BGMKSyncProvider::deleteMessagesWithIds(const std::vector<std::string>& messageIds) {
    auto e = eventNamed("deleteMessagesWithIds");
    e->set("messageIds", wire::encodeStrings(messageIds));
    emit(e);
}

void BGMKSyncProvider::markConversationIdForNotifyMessagesIncludesProtectedMessages(
    const std::string& conversationId, const std::vector<BGMKMessage>& messages, bool includesProtectedMessages) {
    auto e = eventNamed("markConversationIdForNotify");
    e->set("conversationId", conversationId);
    e->set("messages", wire::encodeMessages(messages));
    e->set("includesProtectedMessages", includesProtectedMessages);
    emit(e);
}

void BGMKSyncProvider::markConversationIdForNotNotify(const std::string& conversationId) {
    auto e = eventNamed("markConversationIdForNotNotify");
    e->set("conversationId", conversationId);
    emit(e);
}

void BGMKSyncProvider::addMessageContentForMessageLoadedProtected(const BGMKMessageContent& content,
                                                                  const BGMKMessage& message, bool loadedProtected) {
    auto e = eventNamed("addMessageContent");
    e->set("content", wire::encodeMessageContent(content));
    e->set("message", wire::encodeMessage(message));
    e->set("loadedProtected", loadedProtected);
    emit(e);
}

void BGMKSyncProvider::addImageAttachmentForMessageIdContentIdLoadedProtected(const BGMKImage& image,
                                                                              const std::string& messageId,
                                                                              const std::string& contentId,
                                                                              bool loadedProtected) {
    auto e = eventNamed("addImageAttachment");
    e->set("image", prim::Data::make(image.data));
    e->set("pixelWidth", image.pixelWidth);
    e->set("pixelHeight", image.pixelHeight);
    e->set("messageId", messageId);
    e->set("contentId", contentId);
    e->set("loadedProtected", loadedProtected);
    emit(e);
}

void BGMKSyncProvider::updateVIPSenderListRequestContext(const std::vector<BGMKVIPSender>& senders,
                                                         const std::optional<std::string>& context) {
    if (!respondsToUpdateVIPSenderList()) return;
    auto e = eventNamed("updateVIPSenderList");
    auto a = prim::Array::make(senders.size());
    for (const auto& v : senders) {
        auto d = prim::Dictionary::make();
        d->set("name", v.name);
        d->set("displayName", v.displayName);
        d->set("emailAddresses", wire::encodeStrings(v.emailAddresses));
        a->append(d);
    }
    e->set("senders", a);
    if (context) e->set("requestContext", *context);
    emit(e);
}

bool BGMKSyncProvider::isPaired() const { return bangleregistry::copyPairing().has_value(); }

std::optional<BGMKMailboxSelection> BGMKSyncProvider::mailboxSelection() const {
    std::lock_guard lock(mu_);
    return selection_;
}

void BGMKSyncProvider::updateMailboxSelection(BGMKMailboxSelection selection) {
    std::lock_guard lock(mu_);
    selection_ = std::move(selection);
    ++selectionUpdates_;
}

bool BGMKSyncProvider::organizeByThread() const {
    std::lock_guard lock(mu_);
    return organizeByThread_;
}

void BGMKSyncProvider::setOrganizeByThread(bool organize) {
    std::lock_guard lock(mu_);
    organizeByThread_ = organize;
}

void BGMKSyncProvider::addUpdateOrDeleteAccounts(std::vector<BGMKAccount> accounts) {
    std::lock_guard lock(mu_);
    accounts_ = std::move(accounts);
}

std::vector<BGMKAccount> BGMKSyncProvider::accounts() const {
    std::lock_guard lock(mu_);
    return accounts_;
}

std::vector<BGMKWatchAccount> BGMKSyncProvider::watchAccounts() const {
    std::lock_guard lock(mu_);
    return watchAccounts_;
}

void BGMKSyncProvider::syncStandaloneAccountIdentity(const BGMKAccountIdentity& identity) {
    std::lock_guard lock(mu_);
    identities_.push_back(identity.accountLocalId());
}

void BGMKSyncProvider::requestWatchAccounts() {
    std::lock_guard lock(mu_);
    ++watchAccountRequests_;
}

void BGMKSyncProvider::setWatchAccounts(std::vector<BGMKWatchAccount> accounts) {
    std::lock_guard lock(mu_);
    watchAccounts_ = std::move(accounts);
}

std::vector<std::string> BGMKSyncProvider::syncedIdentityLocalIds() const {
    std::lock_guard lock(mu_);
    return identities_;
}

uint64_t BGMKSyncProvider::selectionUpdateCount() const {
    std::lock_guard lock(mu_);
    return selectionUpdates_;
}

uint64_t BGMKSyncProvider::watchAccountsRequestCount() const {
    std::lock_guard lock(mu_);
    return watchAccountRequests_;
}

void BGMKSyncProvider::prepareForSystemAppDeletion(std::function<void(prim::Ref<prim::Error>)> completion) {
    namespace fs = std::filesystem;
    prim::Ref<prim::Error> failure;
    std::error_code ec;
    const fs::path root = paths::resolve("Library/BanglePreferencesSync");
    for (fs::directory_iterator watch(root, ec), end; !ec && watch != end; watch.increment(ec)) {
        const fs::path copy = watch->path() / (std::string(BangleMailDomain) + ".plist");
        std::error_code removed;
        fs::remove(copy, removed);
        if (removed) failure = prim::makeError("com.corvex.BangleMail", removed.value(), "cannot remove " + copy.string());
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        failure = prim::makeError("com.corvex.BangleMail", ec.value(), "cannot list " + root.string());
    if (completion) completion(failure);
}

} // namespace tessel::banglemail
