/*
 * Keeps one IMAP mail account and the local message library in step, in both directions. Commands
 * to the server run as blocks on queue_, which share one connection that withConnection opens on
 * demand; code already on that queue calls the OnQueue variants directly instead of waiting for
 * it. Server state enters the library through syncMailbox, while local flag changes arrive through
 * a library observer, collect in pending_ and leave in pushPendingOnQueue. Separate watchers, each
 * with its own connection and outside the queue, wait for the server to report changes and only
 * post a notification. Separate mutexes guard the pending flags, the watchers, the listed paths
 * and the server counts, because callers, watcher threads and the queue all reach them.
 */
#include "platform/mailengine/mf_imap_account.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "platform/foundation/gnd_notification_center.h"

#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"

namespace tessel::mail {
namespace {

const log::Logger& imapAccountLog() {
    static const log::Logger logger("com.corvex.mail", "IMAPAccount");
    return logger;
}

// Set while the account itself writes what the server said into the
// library, so that the change is not sent back to the server.
thread_local bool tApplyingServerState = false;

// Marks the current thread for as long as the scope lives, and libraryFlagsChanged drops flag
// notifications delivered on a marked thread. Scopes must not be nested: the end of an inner one
// clears the mark for the rest of the outer one.
struct ServerStateScope {
    ServerStateScope() { tApplyingServerState = true; }
    ~ServerStateScope() { tApplyingServerState = false; }
};

// The flags the server keeps; the others are the library's own.
constexpr uint64_t kServerFlags = kMFMessageFlagRead | kMFMessageFlagDeleted | kMFMessageFlagAnswered |
                                  kMFMessageFlagFlagged | kMFMessageFlagDraft | kMFMessageFlagForwarded;

// Maps a changed-flag key of a library notification to its bit. The result 0 means that the server
// keeps no such flag; since 0 adds nothing to a mask, callers can combine the result without
// testing it.
uint64_t bitForFlagKey(const std::string& key) {
    if (key == MessageIsRead) return kMFMessageFlagRead;
    if (key == MessageIsDeleted) return kMFMessageFlagDeleted;
    if (key == MessageIsAnswered) return kMFMessageFlagAnswered;
    if (key == MessageIsFlagged) return kMFMessageFlagFlagged;
    if (key == MessageIsDraft) return kMFMessageFlagDraft;
    if (key == MessageIsForwarded) return kMFMessageFlagForwarded;
    return 0;
}

// Reads the message's remote ID as an IMAP UID. The whole string has to be a decimal number from 1
// to 4294967295: "42" gives 42, while "", "0", "42a" and "4294967296" give nothing. Callers take
// an empty result to mean that the server cannot be asked about this message.
std::optional<uint32_t> uidOf(const MFMailMessage& message) {
    const std::string& id = message.remoteID();
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), uid);
    if (ec != std::errc() || end != id.data() + id.size() || uid == 0) return std::nullopt;
    return uid;
}

prim::Ref<prim::Error> invalid(std::string message) {
    return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, std::move(message));
}

} // namespace

// The journal replayer needs shared_from_this(), which works only once a shared_ptr owns the
// object. Registration therefore happens here, after construction, and not in the constructor.
std::shared_ptr<IMAPAccount> IMAPAccount::create(Properties properties) {
    std::shared_ptr<IMAPAccount> account(new IMAPAccount(std::move(properties)));
    account->journalLocalFlagChanges();
    return account;
}

void IMAPAccount::journalLocalFlagChanges() {
    // The latest account of an identifier takes its journal; one that is
    // gone takes nothing, and its changes stay journaled.
    std::weak_ptr<IMAPAccount> weak = std::static_pointer_cast<IMAPAccount>(shared_from_this());
    MFMailMessageLibrary::setFlagJournalReplayerForAccount(
        uniqueId(), [weak](const std::vector<MFMailMessageLibrary::JournaledFlagChange>& changes) {
            if (auto self = weak.lock()) self->queueJournaledFlagChanges(changes);
        });
}

// Turns journaled changes, which name messages by library ID, into pending changes keyed by
// mailbox ID and UID. Entries whose message is gone, belongs to another account or has no UID are
// skipped. The library is asked before pendingMutex_ is taken, so the lock covers only the merge.
void IMAPAccount::queueJournaledFlagChanges(const std::vector<MFMailMessageLibrary::JournaledFlagChange>& changes) {
    auto lib = library();
    if (!lib) return;
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, PendingFlags>> found;
    for (const auto& change : changes) {
        auto message = lib->messageWithLibraryID(change.libraryID);
        if (!message) continue;
        auto mailbox = message->mailbox();
        auto uid = uidOf(*message);
        if (!mailbox || !ownsMailboxUid(*mailbox) || !uid) continue;
        found.push_back({{mailbox->mailboxID(), *uid}, {change.added, change.removed}});
    }
    if (found.empty()) return;
    {
        std::lock_guard lock(pendingMutex_);
        for (const auto& [key, f] : found) {
            // A journaled bit is taken only if the opposite change is not already pending. If a
            // removal of the read flag is queued and the journal says it was added, the mask
            // clears that bit and the removal stands; a flagged bit from the same journal entry
            // still gets through.
            auto& p = pending_[key];
            // A change queued since is newer than the journal's.
            p.add |= f.add & ~p.remove;
            // Tested against the add mask as just merged, so a bit that is now to be added cannot
            // also be marked for removal.
            p.remove |= f.remove & ~p.add;
        }
    }
    schedulePendingPush();
}

// Queues a push without waiting, so it can be called from an observer on any thread. The block
// holds the account weakly until it runs: if the account has gone by then, nothing is sent.
// Several queued pushes do no harm, since the first takes everything pending and the next finds an
// empty map.
void IMAPAccount::schedulePendingPush() {
    std::weak_ptr<IMAPAccount> weak = std::static_pointer_cast<IMAPAccount>(shared_from_this());
    queue_->async([weak] {
        if (auto self = weak.lock()) {
            if (auto error = self->pushPendingOnQueue())
                imapAccountLog().error("flag changes stay pending: %{public}s", error->message());
        }
    });
}

// The base class is constructed before queue_, so uniqueId() already answers here although the
// properties have been moved from.
IMAPAccount::IMAPAccount(Properties properties)
    : MailAccount(std::move(properties)), queue_(dispatch::Queue::create("com.corvex.mail.imap." + uniqueId())) {}

IMAPAccount::~IMAPAccount() {
    // Queued work holds the account while it runs, so none runs now.
    stopListeningForNotifications();
}

std::string IMAPAccount::URLString() const {
    return std::string(usesSSL() ? "imaps" : "imap") + "://" + username() + "@" + hostname() + ":" +
           std::to_string(portNumber());
}

// Builds an identifier that stays unique only together with the mailbox's UIDVALIDITY, because a
// UID alone may name another message after the server renumbers. The validity is the one
// syncMailbox stored; before a first sync has stored one, the result is empty. With path "Sent
// Items", validity 7 and UID 42 the part after the account identifier is
// "/Sent%20Items;UIDVALIDITY=7/;UID=42".
std::optional<std::string> IMAPAccount::uniqueServerIdForMessage(const MFLibraryMessage& message) const {
    auto uid = uidOf(message);
    auto mailbox = message.mailbox();
    if (!uid || !mailbox || mailbox->accountIdentifier() != uniqueId()) return std::nullopt;
    const std::string validity = valueForKey("UIDValidity:" + mailbox->path());
    if (validity.empty()) return std::nullopt;
    static const char kHex[] = "0123456789ABCDEF";
    std::string path;
    for (unsigned char c : mailbox->path()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_') {
            path.push_back(static_cast<char>(c));
        } else {
            // Percent-encodes the byte as two hex digits, high half first: a space, 0x20, becomes
            // "%20". Percent signs and semicolons are encoded too, so a path cannot be mistaken
            // for the separators around it. The loop variable is unsigned because isalnum and the
            // two table lookups need a value that is not negative.
            path.push_back('%');
            path.push_back(kHex[c >> 4]);
            path.push_back(kHex[c & 15]);
        }
    }
    return uniqueId() + "/" + path + ";UIDVALIDITY=" + validity + "/;UID=" + std::to_string(*uid);
}

MFIMAPServerConfig IMAPAccount::serverConfig() const {
    MFIMAPServerConfig config;
    config.host = hostname();
    config.port = portNumber();
    config.tls = usesSSL();
    config.trustedCertificateFile = valueForKey(MailAccountTrustedCertificateFile);
    return config;
}

// Opens and logs in a connection that the caller owns; connection_ is not touched. That lets both
// ensureConnected and the watcher threads use it. A missing password is reported before any
// network use, and a failed connect skips the login and returns its own error.
prim::Result<std::unique_ptr<MFIMAPConnection>> IMAPAccount::openConnection(int cancelFd) const {
    auto password = this->password();
    if (!password)
        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorNoPassword, "the account has no password");
    auto connection = std::make_unique<MFIMAPConnection>();
    auto config = serverConfig();
    config.cancelFd = cancelFd;
    auto connected = connection->connect(config);
    if (connected) connected = connection->login(username(), *password);
    if (!connected) return connected.error();
    const int hasIdle = connection->hasIdle() ? 1 : 0;
    // The exchange yields the earlier value, so the notice is logged when the answer turns to "no
    // IDLE" and not again on every reconnection that finds the same.
    if (serverHasIdle_.exchange(hasIdle) != hasIdle && !hasIdle)
        imapAccountLog().notice("%{public}s has no IDLE: the account cannot be pushed to", hostname());
    return connection;
}

// Only a stored 0 rules push out, and openConnection stores that after a successful login to a
// server without IDLE. Any other value lets updatePushWatchers try.
bool IMAPAccount::canReceiveNewMailNotifications() const { return isActive() && serverHasIdle_ != 0; }

// Reuses the live connection or replaces a dropped one, and records the outcome as the account's
// connection error. The library is observed on this path as well, so local flag changes are picked
// up once the account has done any server work, even if listening was never started.
prim::Result<void> IMAPAccount::ensureConnected() {
    observeLibrary();
    if (connection_ && connection_->isConnected()) return {};
    auto connection = openConnection();
    if (!connection) {
        setConnectionError(connection.error());
        return connection.error();
    }
    connection_ = std::move(connection.value());
    setConnectionError(nullptr);
    imapAccountLog().info("connected to %{public}s", hostname());
    return {};
}

// Runs one piece of work on the shared connection and returns its error, or the connection error
// if none could be opened. It must be called on queue_, since connection_ has no lock of its own.
// The work has to select its mailbox itself: the connection may be new, or may still have the
// mailbox of earlier work selected.
prim::Ref<prim::Error> IMAPAccount::withConnection(
    const std::function<prim::Ref<prim::Error>(MFIMAPConnection&)>& work) {
    // The bytes of this work go to the monitor of the thread that asked for
    // it (a connection opened here counts its login too).
    auto monitor = MFActivityMonitor::currentMonitor();
    MFNetworkActivityScope networkUse;
    const bool reused = connection_ && connection_->isConnected();
    // Bytes are counted per connection. For a reused one the earlier total is the baseline: 500
    // before and 620 after adds 120. A new connection starts from 0, so its login is included.
    const uint64_t readBefore = reused ? connection_->bytesRead() : 0;
    const uint64_t writtenBefore = reused ? connection_->bytesWritten() : 0;
    auto connected = ensureConnected();
    prim::Ref<prim::Error> error;
    if (!connected) {
        error = connected.error();
    } else {
        error = work(*connection_);
        // A command the server merely refused leaves the connection up and is not an account-wide
        // connection error; it goes back to the caller alone.
        if (error && !connection_->isConnected()) setConnectionError(error);
    }
    if (connection_ && connected) {
        // The subtraction is unsigned. If the counter is now below the baseline, as with a
        // connection replaced after a drop, min makes the result 0 instead of a huge number.
        monitor->addBytesRead(connection_->bytesRead() - std::min(readBefore, connection_->bytesRead()));
        monitor->addBytesWritten(connection_->bytesWritten() - std::min(writtenBefore, connection_->bytesWritten()));
    }
    return error;
}

// Attaches the account to its current library and detaches it from the one observed before. It
// returns early when nothing has changed, so it is cheap to call on every connection. An observer
// token of 0 means that none is registered. The callbacks hold the account weakly, because the
// library would otherwise keep it alive.
void IMAPAccount::observeLibrary() {
    auto lib = library();
    std::lock_guard lock(pendingMutex_);
    auto observed = observedLibrary_.lock();
    if (observed == lib && observerToken_ != 0) return;
    if (observed && observerToken_ != 0) observed->removeObserver(observerToken_);
    observerToken_ = 0;
    if (!lib) return;
    std::weak_ptr<IMAPAccount> weak = std::static_pointer_cast<IMAPAccount>(shared_from_this());
    observerToken_ = lib->addObserver([weak](const MFLibraryNotification& note) {
        if (auto self = weak.lock()) self->libraryFlagsChanged(note);
    });
    // Lets the library ask for a missing body by itself; the request ends in
    // downloadBodyForMessage, which waits for the account's queue.
    lib->setBodyDownloaderForAccount(uniqueId(), [weak](const MFLibraryMessage& message) -> prim::Result<void> {
        auto self = weak.lock();
        if (!self) return invalid("the account is gone");
        return self->downloadBodyForMessage(message);
    });
    observedLibrary_ = lib;
}

// listening_ must be true before the watchers are updated, because updatePushWatchers drops every
// path while it is false.
void IMAPAccount::startListeningForNotifications() {
    observeLibrary();
    {
        std::lock_guard lock(pushMutex_);
        listening_ = true;
    }
    updatePushWatchers();
}

// Also called by the destructor, so it must work without shared_from_this(). Clearing listening_
// and taking the watchers happen under one lock: an update running at the same moment either has
// its watchers taken here or sees the flag and starts none.
void IMAPAccount::stopListeningForNotifications() {
    std::map<std::string, std::shared_ptr<MFIMAPIdleWatcher>> stopped;
    {
        std::lock_guard lock(pushMutex_);
        listening_ = false;
        stopped.swap(watchers_);
    }
    // Outside the lock: a watcher's thread may be posting a change whose
    // observer asks the account something.
    for (auto& [path, watcher] : stopped) watcher->stop();
    std::lock_guard lock(pendingMutex_);
    if (auto observed = observedLibrary_.lock(); observed && observerToken_ != 0) observed->removeObserver(observerToken_);
    observerToken_ = 0;
    observedLibrary_.reset();
}

// Lists the mailboxes to watch, the primary one first, then those stored as newline-separated
// paths. Empty pieces, paths the library does not know and repeats are left out:
// "Work\n\nWork\nLists" gives the primary mailbox, Work and Lists.
std::vector<MFMailboxUidRef> IMAPAccount::pushedMailboxUids() {
    std::vector<MFMailboxUidRef> pushed;
    std::set<std::string> seen;
    auto add = [&](MFMailboxUidRef mailbox) {
        if (mailbox && seen.insert(mailbox->path()).second) pushed.push_back(std::move(mailbox));
    };
    add(primaryMailboxUid());
    const std::string paths = valueForKey(MailAccountPushedMailboxPaths);
    size_t at = 0;
    while (at < paths.size()) {
        size_t end = paths.find('\n', at);
        if (end == std::string::npos) end = paths.size();
        if (end > at) add(mailboxUidForPath(std::string_view(paths).substr(at, end - at)));
        at = end + 1;
    }
    return pushed;
}

// Stores the choice as newline-separated paths, which is why a path that itself contains a newline
// is refused. Null entries and other accounts' mailboxes are dropped silently.
void IMAPAccount::setPushedMailboxUids(const std::vector<MFMailboxUidRef>& mailboxes) {
    std::string paths;
    auto primary = primaryMailboxUid();
    for (const auto& mailbox : mailboxes) {
        if (!mailbox || !ownsMailboxUid(*mailbox) || mailbox->path().find('\n') != std::string::npos) continue;
        if (primary && mailbox->path() == primary->path()) continue; // pushed anyway
        if (!paths.empty()) paths += '\n';
        paths += mailbox->path();
    }
    // Compared before the new value is written, or the two would always be equal. The comparison
    // is on the joined text, so the same mailboxes in another order count as a change. Observers
    // are told last, when the setting and the watchers already agree.
    const bool changed = valueForKey(MailAccountPushedMailboxPaths) != paths;
    setValueForKey(MailAccountPushedMailboxPaths, paths);
    updatePushWatchers();
    if (changed)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMailAccountPushedMailboxUidsDidChange,
                                                                          static_cast<const MailAccount*>(this));
}

// The settings are read when updatePushWatchers creates a watcher. Watchers that already exist are
// not told, so this should be set before listening starts.
void IMAPAccount::setIdleSettings(const MFIMAPIdleSettings& settings) {
    std::lock_guard lock(pushMutex_);
    idleSettings_ = settings;
}

std::optional<MFIMAPIdleStatistics> IMAPAccount::idleStatisticsForPath(const std::string& path) const {
    std::lock_guard lock(pushMutex_);
    auto it = watchers_.find(path);
    if (it == watchers_.end()) return std::nullopt;
    return it->second->statistics();
}

bool IMAPAccount::isIdlingOnPath(const std::string& path) const {
    std::lock_guard lock(pushMutex_);
    auto it = watchers_.find(path);
    return it != watchers_.end() && it->second->isIdling();
}

// Brings the running watchers in line with the wanted paths: the pushed mailboxes plus those the
// user has in focus, or none if push is unavailable or not the chosen style. Watchers of paths
// still wanted are left alone and keep their connections. With INBOX and Work running and INBOX
// and Lists wanted, only Work is stopped and only Lists is started.
void IMAPAccount::updatePushWatchers() {
    // Two updates at once (a list opening on the main thread, a fetch on the
    // account's queue) must not apply an older set of paths last.
    std::unique_lock update(pushUpdateMutex_);
    const bool wanted = canReceiveNewMailNotifications() && pushStyle() == kMFPushStylePush;
    std::set<std::string> paths;
    if (wanted) {
        for (const auto& mailbox : pushedMailboxUids()) paths.insert(mailbox->path());
        for (const auto& mailbox : userFocusMailboxUids()) paths.insert(mailbox->path());
    }
    std::vector<std::shared_ptr<MFIMAPIdleWatcher>> stopped;
    {
        std::lock_guard lock(pushMutex_);
        // Checked under the same lock that stopListeningForNotifications takes, so no watcher is
        // added once the account has begun to stop.
        if (!listening_) paths.clear();
        for (auto it = watchers_.begin(); it != watchers_.end();) {
            if (paths.count(it->first)) {
                ++it;
                continue;
            }
            // Only collected here. The stopping has to wait until both locks are released.
            stopped.push_back(std::move(it->second));
            it = watchers_.erase(it);
        }
        for (const auto& path : paths) {
            if (watchers_.count(path)) continue;
            MFIMAPIdleWatcher::Hooks hooks;
            // The account outlives its watchers: it stops them before it goes.
            hooks.connect = [this](int cancelFd) { return openConnection(cancelFd); };
            hooks.changed = [this, path](const MFIMAPIdleEvents&) { postContentsDidChange(path); };
            auto watcher = MFIMAPIdleWatcher::create(path, idleSettings_, std::move(hooks));
            watcher->start();
            watchers_.emplace(path, std::move(watcher));
        }
    }
    // Released before stop() waits for a watcher's thread. That thread may be in
    // postContentsDidChange with an observer that calls back into this method; if the mutex were
    // still held, each side would wait for the other.
    update.unlock();
    for (auto& watcher : stopped) watcher->stop();
}

// Translates a watcher's report into a notification that carries the mailbox's URL in a
// one-element array. Nothing is fetched here; observers decide whether to read the mailbox.
void IMAPAccount::postContentsDidChange(const std::string& path) {
    // Runs on a watcher's thread. Should an observer let go of the last
    // hold on the account, the account must not end here: its destructor
    // waits for this very thread. The last hold is let go elsewhere.
    struct ReleaseElsewhere {
        // Declared before everything else in the method, so it is destroyed last and the account
        // stays alive until the notification has been delivered.
        std::shared_ptr<MailAccount> account;
        ~ReleaseElsewhere() {
            if (account) dispatch::Queue::global()->async([held = std::move(account)] {});
        }
    } hold{weak_from_this().lock()};
    if (!hold.account) return; // the account is ending; its watchers are being stopped
    auto mailbox = mailboxUidForPath(path);
    if (!mailbox) return; // gone from the library meanwhile
    auto uids = prim::Array::make();
    uids->append(mailbox->URLString());
    auto info = prim::Dictionary::make();
    info->set(MailAccountContentsDidChangeUids, uids);
    imapAccountLog().info("server says %{public}s changed", path);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailAccountContentsDidChange,
                                                                      static_cast<const MailAccount*>(this), info);
}

// Collects local flag changes for the server. Three kinds of notification are ignored: those
// raised on a thread that is writing server state, those marked as coming from the server, and
// those about something other than flags. Without this filter a flag read from the server would be
// sent straight back to it.
void IMAPAccount::libraryFlagsChanged(const MFLibraryNotification& note) {
    if (tApplyingServerState || note.fromServer || note.name != MailMessageStoreMessageFlagsChanged) return;
    uint64_t add = 0, remove = 0;
    for (const auto& [key, value] : note.changedFlags) {
        uint64_t bit = bitForFlagKey(key);
        (value ? add : remove) |= bit;
    }
    // Happens when only flags the library keeps for itself have changed.
    if (add == 0 && remove == 0) return;
    bool queued = false;
    {
        std::lock_guard lock(pendingMutex_);
        for (const auto& message : note.messages) {
            if (!message) continue;
            auto mailbox = message->mailbox();
            auto uid = uidOf(*message);
            if (!mailbox || !ownsMailboxUid(*mailbox) || !uid) continue;
            auto& p = pending_[{mailbox->mailboxID(), *uid}];
            // The latest change of a flag wins over an earlier one.
            p.add = (p.add & ~remove) | add;
            // The two masks never share a bit. If flagged is pending as an addition and the user
            // then removes it, add loses the bit and remove gains it, so only the final state is
            // sent. Other flags pending for the message are untouched.
            p.remove = (p.remove & ~add) | remove;
            queued = true;
        }
    }
    if (!queued) return;
    schedulePendingPush();
}

// Sends the pending flag changes, one mailbox at a time, and returns the first error. Must run on
// queue_. A failure in one mailbox does not stop the others.
prim::Ref<prim::Error> IMAPAccount::pushPendingOnQueue() {
    std::map<std::pair<uint32_t, uint32_t>, PendingFlags> work;
    {
        std::lock_guard lock(pendingMutex_);
        // Takes the whole map in one step, so the lock is not held during network use. Changes
        // made from now on land in the emptied map and wait for the push they schedule themselves.
        work.swap(pending_);
    }
    if (work.empty()) return nullptr;
    auto lib = library();
    std::map<uint32_t, std::vector<std::pair<uint32_t, PendingFlags>>> byMailbox;
    // Grouped by mailbox because UIDs mean something only within a selected mailbox, and so that
    // each mailbox is selected once.
    for (const auto& [key, flags] : work) byMailbox[key.first].push_back({key.second, flags});

    prim::Ref<prim::Error> firstError;
    std::map<std::pair<uint32_t, uint32_t>, PendingFlags> failed;
    for (const auto& [mailboxID, mailboxEntries] : byMailbox) {
        const auto& entries = mailboxEntries;
        auto mailbox = lib ? lib->mailboxUidForMailboxID(mailboxID) : nullptr;
        if (!mailbox) continue; // the mailbox is gone; nothing to tell
        auto error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            if (auto selected = c.select(mailbox->path()); !selected) return selected.error();
            // One STORE per distinct change.
            std::map<uint64_t, std::vector<uint32_t>> adds, removes;
            for (const auto& [uid, f] : entries) {
                // The flag mask is the key, so messages with the same change share a command. If
                // UIDs 4 and 9 gain read and UID 7 gains read and flagged, two STORE commands go
                // out: one for 4 and 9, one for 7.
                if (f.add) adds[f.add].push_back(uid);
                if (f.remove) removes[f.remove].push_back(uid);
            }
            for (const auto& [bits, uids] : adds)
                if (auto r = c.storeFlags(uids, bits, true); !r) return r.error();
            for (const auto& [bits, uids] : removes)
                if (auto r = c.storeFlags(uids, bits, false); !r) return r.error();
            return nullptr;
        });
        if (error) {
            if (!firstError) firstError = error;
            // The mailbox's entries are kept together, even if some of its STORE commands went
            // through. Sending those again is harmless, since adding a flag that is set or
            // removing one that is not changes nothing.
            for (const auto& [uid, f] : entries) failed[{mailboxID, uid}] = f;
            continue;
        }
        // The server has them now: the local change is no longer journaled.
        std::set<std::string> ids;
        std::map<std::string, PendingFlags> sent;
        for (const auto& [uid, f] : entries) {
            ids.insert(std::to_string(uid));
            sent[std::to_string(uid)] = f;
        }
        // Clearing the journal flag below writes to the library, and the scope keeps that write
        // from being taken for a new local change.
        ServerStateScope scope;
        std::vector<MFMailMessageLibrary::JournaledFlagChange> delivered;
        for (auto& message : lib->messagesWithRemoteIDs(ids, *mailbox)) {
            // Acknowledges exactly the bits that were sent for each message, found again by its
            // UID, because the journal knows messages by library ID.
            if (auto it = sent.find(message->remoteID()); it != sent.end())
                delivered.push_back({message->libraryID(), it->second.add, it->second.remove});
            if (message->messageFlags() & kMFMessageFlagJournaled)
                lib->setServerFlagsForMessage(message->messageFlags() & ~kMFMessageFlagJournaled, message);
        }
        lib->acknowledgeJournaledFlagChanges(delivered);
    }
    if (!failed.empty()) {
        // Kept for the next push; a newer change made meanwhile wins.
        std::lock_guard lock(pendingMutex_);
        for (auto& [key, f] : failed) pending_.emplace(key, f);
    }
    return firstError;
}

prim::Result<void> IMAPAccount::pushPendingFlagChanges() {
    prim::Ref<prim::Error> error;
    queue_->sync([&] { error = pushPendingOnQueue(); });
    if (error) return error;
    return {};
}

// An empty block waits its turn behind everything queued earlier, so when this returns that work
// is done.
void IMAPAccount::waitForPendingWork() {
    queue_->sync([] {});
}

// Reads the server's mailbox list into the library, drops mailboxes that have vanished from the
// server and posts a notification if the set of URLs differs. If listing fails, the method returns
// before the removal step, so a lost connection never makes mailboxes look deleted.
prim::Result<std::vector<MFMailboxUidRef>> IMAPAccount::fetchMailboxList() {
    auto lib = library();
    if (!lib) return invalid("no library");
    auto urlsOf = [](const std::vector<MFMailboxUidRef>& mailboxes) {
        std::set<std::string> urls;
        for (const auto& m : mailboxes)
            if (m) urls.insert(m->URLString());
        return urls;
    };
    const auto before = urlsOf(allMailboxUids());
    std::set<std::string> listed;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto list = c.listMailboxes();
            if (!list) return list.error();
            for (const auto& info : list.value()) {
                // A name that cannot be selected holds no messages and is not added. It is not
                // counted as listed either, so a mailbox that stops being selectable is treated
                // like a deleted one.
                if (!info.selectable) continue;
                listed.insert(info.path);
                // The type guessed from the path is only the fallback; a special use stated by the
                // server overrides it, so a trash mailbox is recognised whatever its name.
                int type = typeForMailboxPath(info.path);
                if (info.specialUse == "\\Trash") type = kMFMailboxTypeTrash;
                else if (info.specialUse == "\\Sent") type = kMFMailboxTypeSent;
                else if (info.specialUse == "\\Drafts") type = kMFMailboxTypeDrafts;
                else if (info.specialUse == "\\Junk") type = kMFMailboxTypeJunk;
                else if (info.specialUse == "\\Archive") type = kMFMailboxTypeArchive;
                lib->mailboxUidForAccountPath(uniqueId(), info.path, type, true);
            }
            return nullptr;
        });
    });
    if (error) return error;
    // A mailbox the server listed before and lists no more was deleted
    // there (one never listed, made here only, is kept).
    {
        // Works from the difference to the previous listing. If that had A and B and this one has
        // only A, B is removed; a mailbox C made only here is in neither and stays. The new
        // listing then becomes the basis for the next comparison.
        std::lock_guard lock(listedMutex_);
        for (const auto& path : serverListed_)
            if (!listed.count(path))
                if (auto gone = mailboxUidForPath(path)) lib->removeMailbox(*gone);
        serverListed_ = listed;
    }
    auto mailboxes = allMailboxUids();
    const auto after = urlsOf(mailboxes);
    if (after != before) {
        // The lists of this account follow: the old and new children by URL.
        auto toArray = [](const std::set<std::string>& urls) {
            auto array = prim::Array::make();
            for (const auto& u : urls) array->append(u);
            return array;
        };
        auto info = prim::Dictionary::make();
        info->set("OldChildren", toArray(before));
        info->set("NewChildren", toArray(after));
        auto root = rootMailbox();
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFAccountMailboxListingDidChange, root.get(), info);
    }
    // A pushed mailbox that just became known (the inbox of a new account)
    // gets its push connection, one that went loses it.
    updatePushWatchers();
    return mailboxes;
}

// Runs one page of a server search, newest first, and downloads the matches the library lacks. The
// result holds the UIDs of the whole page, those already stored included, and an offset that the
// caller passes back to get the next, older page. No offset in the result means there is nothing
// further to ask for.
prim::Result<MFMessageStoreSearchResultRef> IMAPAccount::searchMailboxOnServer(const MFMailboxUid& mailbox,
                                                                             const std::string& searchText,
                                                                             const MFMessageCriterion* criterion,
                                                                             uint32_t limit,
                                                                             std::optional<int64_t> offset) {
    if (!ownsMailboxUid(mailbox)) return invalid("the mailbox is not one of the account's");
    auto lib = library();
    if (!lib) return invalid("the account has no library");
    auto mailboxRef = lib->mailboxUidForMailboxID(mailbox.mailboxID());
    if (!mailboxRef) return invalid("the mailbox is gone");
    std::vector<std::string> remoteIDs;
    std::optional<int64_t> continueOffset;
    prim::Ref<prim::Error> error;
    // The caller's monitor: its cancellation ends the page between messages.
    auto monitor = MFActivityMonitor::currentMonitor();
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            if (auto selected = c.select(mailbox.path()); !selected) return selected.error();
            auto found = c.searchUIDs(searchText, criterion, offset);
            if (!found) return found.error();
            std::vector<uint32_t> uids = std::move(found.value());
            // Sorted and made unique, so a UID reported twice is neither fetched nor returned
            // twice.
            std::sort(uids.begin(), uids.end());
            uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
            if (uids.empty()) return nullptr;
            // Newest first by the server's received date; the dates also
            // give the next page its start.
            auto dated = c.fetchInternalDates(uids);
            if (!dated) return dated.error();
            const auto& dates = dated.value();
            struct Match {
                uint32_t uid;
                int64_t date;
            };
            std::vector<Match> matches;
            for (uint32_t uid : uids) {
                auto it = dates.find(uid);
                // A match the server cannot date still counts, as the oldest.
                const int64_t date = it == dates.end() ? INT64_MIN : it->second;
                // IMAP searches by day: the rest of the offset's day is cut here.
                if (offset && date >= *offset) continue;
                matches.push_back({uid, date});
            }
            std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
                // Equal dates are ordered by UID, highest first, so the order is the same on each
                // run.
                return a.date != b.date ? a.date > b.date : a.uid > b.uid;
            });
            if (matches.size() > limit) {
                // The next page starts before this page's oldest date: the
                // matches of the second of the first one left out go with it,
                // or a match of that second cut off here would never come.
                // A second holding more than a page goes whole into this one.
                const int64_t cut = matches[limit].date;
                // Limit 3 with dates 90, 80, 70, 70, 60: the first one left out has date 70, so
                // keep falls from 3 to 2, the page is 90 and 80, and the next page starts below 80
                // with both 70s. Limit 2 with 50, 50, 50, 40: keep would fall to 0, so the page
                // grows to all three 50s instead, and the next starts below 50.
                size_t keep = limit;
                while (keep > 0 && matches[keep - 1].date == cut) --keep;
                if (keep == 0)
                    for (keep = limit; keep < matches.size() && matches[keep].date == cut;) ++keep;
                matches.resize(keep);
                // An undated match sorts as the oldest and cannot serve as an offset. If the page
                // ends with one, no older page is offered.
                if (matches.back().date != INT64_MIN) continueOffset = matches.back().date;
            }
            std::set<std::string> ids;
            for (const auto& m : matches) ids.insert(std::to_string(m.uid));
            std::set<std::string> stored;
            // Messages the library already has are not downloaded again; their UIDs still go into
            // the result below.
            for (auto& m : lib->messagesWithRemoteIDs(ids, mailbox)) stored.insert(m->remoteID());
            std::vector<MFMessageImport> imports;
            for (const auto& m : matches) {
                std::string id = std::to_string(m.uid);
                if (!stored.count(id)) {
                    // A search given up meanwhile fetches nothing more.
                    if (monitor->shouldCancel())
                        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorCancelled, "the search was cancelled");
                    // Filled by fetchMessage alongside the body, so the message can be stored with
                    // the date the server received it.
                    std::optional<int64_t> internalDate;
                    auto body = c.fetchMessage(m.uid, &internalDate);
                    if (!body) return body.error();
                    MFMessageImport import;
                    import.rfc822 = std::move(body.value());
                    import.serverDate = internalDate;
                    import.remoteID = id;
                    // Marked as found by a search: its mailbox was not fetched this far.
                    import.flags = kMFMessageFlagServerSearchResult;
                    imports.push_back(std::move(import));
                }
                remoteIDs.push_back(std::move(id));
            }
            // The page is stored whole or not at all.
            if (!imports.empty()) {
                // Storing happens once, after the last download. An error or a cancellation before
                // this point leaves the library as it was.
                ServerStateScope scope;
                auto added = lib->addMessages(imports, mailbox);
                if (!added) return added.error();
            }
            return nullptr;
        });
    });
    if (error) return error;
    std::vector<std::pair<MFMailboxUidRef, std::vector<std::string>>> byMailbox;
    if (!remoteIDs.empty()) byMailbox.emplace_back(mailboxRef, std::move(remoteIDs));
    return MFMessageStoreSearchResultRef(std::make_shared<MFMessageStoreSearchResult>(std::move(byMailbox), continueOffset));
}

// The normal fetch: the range is the mailbox's stored window, with no older messages asked for.
prim::Result<std::vector<MFLibraryMessageRef>> IMAPAccount::syncMailbox(MFIMAPConnection& c,
                                                                        const MFMailboxUid& mailbox,
                                                                        bool withoutBodies) {
    return syncMailbox(c, mailbox, withoutBodies, SyncRange{fetchWindowForMailbox(mailbox), 0});
}

// Makes the library match the server for one mailbox and returns the messages it added. The order
// matters: first the UIDVALIDITY check, then removal of what the server no longer has, then flags
// and downloads, so that later steps compare UIDs that mean the same on both sides. It runs on
// queue_ with the connection its caller holds.
prim::Result<std::vector<MFLibraryMessageRef>> IMAPAccount::syncMailbox(MFIMAPConnection& c,
                                                                        const MFMailboxUid& mailbox,
                                                                        bool withoutBodies, SyncRange range) {
    auto lib = library();
    auto selected = c.select(mailbox.path());
    if (!selected) return selected.error();
    // New UIDVALIDITY: the UIDs stored here name other messages now, so the
    // stored copies go and the mailbox is read afresh.
    const uint32_t validity = selected.value().uidValidity;
    const std::string validityKey = "UIDValidity:" + mailbox.path();
    // After a restart the in-memory map is empty, so the last value is loaded from the account's
    // settings. If that was never stored, there is nothing to compare with and the first sync
    // keeps what it finds.
    if (!uidValidity_.count(mailbox.mailboxID())) {
        auto stored = valueForKey(validityKey);
        if (!stored.empty()) uidValidity_[mailbox.mailboxID()] = uint32_t(std::strtoul(stored.c_str(), nullptr, 10));
    }
    // Whether this sync changed anything the library holds.
    bool changed = false;
    auto known = uidValidity_.find(mailbox.mailboxID());
    // A validity of 0 counts as not stated by the server: it neither discards the stored messages
    // nor replaces the remembered value.
    if (known != uidValidity_.end() && validity != 0 && known->second != validity) {
        changed = true;
        imapAccountLog().notice("UIDVALIDITY of %{public}s changed; reading it again", mailbox.path());
        auto all = MFMessageCriterion::criterionForMailbox(mailbox);
        lib->compactMessages(lib->messagesMatchingCriterion(all.get()));
        // Pending flag changes are keyed by UID as well. Left in place they would be applied to
        // whichever messages carry those numbers now.
        std::lock_guard lock(pendingMutex_);
        for (auto it = pending_.begin(); it != pending_.end();)
            it = it->first.first == mailbox.mailboxID() ? pending_.erase(it) : std::next(it);
    }
    if (validity != 0) {
        // Recorded only after the old copies are gone. If it were written first and the work
        // stopped in between, the next sync would see matching values and trust the old UIDs.
        uidValidity_[mailbox.mailboxID()] = validity;
        setValueForKey(validityKey, std::to_string(validity));
    }

    // The summaries have to cover the whole mailbox, not just the window, because a stored message
    // that is absent from them is removed below.
    auto summaries = c.fetchSummaries(1);
    if (!summaries) return summaries.error();

    std::set<std::string> serverIDs;
    for (const auto& s : summaries.value()) serverIDs.insert(std::to_string(s.uid));
    std::map<std::string, MFLibraryMessageRef> local;
    auto criterion = MFMessageCriterion::criterionForMailbox(mailbox);
    for (auto& m : lib->messagesMatchingCriterion(criterion.get())) local[m->remoteID()] = m;

    // Gone from the server: gone here too.
    std::vector<MFLibraryMessageRef> gone;
    // Example: with UIDs 3, 5 and 8 stored and 5, 8 and 9 on the server, 3 is removed here, 5 and
    // 8 have their flags compared below, and 9 is a candidate for download.
    for (auto& [id, m] : local)
        if (!serverIDs.count(id)) gone.push_back(m);
    if (!gone.empty()) {
        lib->compactMessages(gone);
        changed = true;
    }

    std::set<std::pair<uint32_t, uint32_t>> pendingKeys;
    {
        // A copy of the keys, so that the lock is not held through the downloads and library
        // writes that follow.
        std::lock_guard lock(pendingMutex_);
        for (const auto& [key, f] : pending_) pendingKeys.insert(key);
    }

    {
        std::lock_guard lock(windowMutex_);
        // Counts messages marked deleted too, since they also take up places in the fetch window
        // that this number is compared with.
        serverCounts_[mailbox.mailboxID()] = summaries.value().size();
    }
    // The lists compare it with their messages not marked deleted: those
    // the server marks deleted (still counted by EXISTS) are left out.
    const auto undeleted = std::count_if(summaries.value().begin(), summaries.value().end(),
                                         [](const auto& s) { return !(s.flags & kMFMessageFlagDeleted); });
    lib->setServerMessageCountForMailbox(lib->mailboxUidForMailboxID(mailbox.mailboxID()),
                                         static_cast<uint64_t>(undeleted));
    const auto wanted = messagesToStore(summaries.value(), local, range);
    // The sync is one batch however many transactions store it.
    std::optional<int64_t> earliestPrevious;
    // Worked out before the first message is stored and passed unchanged with each one. Otherwise
    // a message stored by this sync could itself become the earliest one. Messages the server no
    // longer has are left out.
    for (const auto& [id, m] : local)
        if (serverIDs.count(id) && (!earliestPrevious || m->dateReceived() < *earliestPrevious))
            earliestPrevious = m->dateReceived();

    // Older messages come newest first: the list grows down from its
    // oldest row without a gap, and a dropped connection leaves none.
    std::vector<const MFIMAPMessageSummary*> order;
    order.reserve(summaries.value().size());
    for (const auto& s : summaries.value()) order.push_back(&s);
    if (range.olderCount > 0)
        std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->uid > b->uid; });
    std::vector<MFLibraryMessageRef> added;
    for (const auto* summary : order) {
        const auto& s = *summary;
        const std::string id = std::to_string(s.uid);
        auto known = local.find(id);
        if (known == local.end() && !wanted.count(s.uid)) continue; // outside the window
        if (known != local.end()) {
            // The server's flags, unless a local change has yet to reach it.
            const auto& m = known->second;
            if (!pendingKeys.count({mailbox.mailboxID(), s.uid}) && !(m->messageFlags() & kMFMessageFlagJournaled) &&
                (m->messageFlags() & kServerFlags) != s.flags) {
                ServerStateScope scope;
                // Only the server's flags are replaced; the library's own bits are kept. If the
                // server says read and the stored message has flagged plus a library bit, the
                // result is read plus that library bit.
                lib->setServerFlagsForMessage((m->messageFlags() & ~kServerFlags) | s.flags, m);
                changed = true;
            }
            continue;
        }
        std::optional<int64_t> internalDate;
        // With headers only, the message is stored as having no body, and downloadBodyForMessage
        // can fetch the rest later.
        auto body = withoutBodies ? c.fetchMessageHeader(s.uid, &internalDate) : c.fetchMessage(s.uid, &internalDate);
        // Ends the sync at the first failed download. The messages stored before it stay, and the
        // next sync finds them as known and goes on with the others.
        if (!body) return body.error();
        MFMessageImport import;
        import.rfc822 = std::move(body.value());
        import.withoutBody = withoutBodies;
        // Dates an undated message by its arrival, not by this fetch.
        import.serverDate = internalDate;
        import.remoteID = id;
        import.flags = s.flags;
        // One message per transaction: what is stored stays stored if the
        // connection drops before the next.
        ServerStateScope scope;
        auto stored = lib->addMessagesOfBatch({import}, mailbox, earliestPrevious);
        if (!stored) return stored.error();
        for (auto& m : stored.value()) added.push_back(m);
    }
    // The library now holds what the server holds: no status-count
    // adjustment is pending any more.
    lib->resetStatusCountsForMailbox(mailbox.URLString());
    // Observers waiting for the end of a sync get this when nothing was added or removed and no
    // flag changed.
    if (!changed && added.empty())
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailboxUpdatedWithNoChanges, &mailbox);
    return added;
}

// Chooses the UIDs a sync may download. A range with olderCount above zero asks for messages below
// the oldest stored UID; otherwise the window applies, counted from the newest message. The
// window's result may include messages already stored, which syncMailbox recognises first.
std::set<uint32_t> IMAPAccount::messagesToStore(const std::vector<MFIMAPMessageSummary>& summaries,
                                                const std::map<std::string, MFLibraryMessageRef>& local,
                                                SyncRange range) {
    std::vector<uint32_t> uids;
    uids.reserve(summaries.size());
    for (const auto& s : summaries) uids.push_back(s.uid);
    std::sort(uids.begin(), uids.end());
    std::set<uint32_t> wanted;
    if (range.olderCount > 0) {
        // Older than every stored message: the stored ones are the newest.
        uint32_t oldestLocal = UINT32_MAX;
        for (const auto& [id, m] : local)
            if (auto uid = uidOf(*m)) oldestLocal = std::min(oldestLocal, *uid);
        // Walks down from the newest UID. With 2, 4, 6, 7 and 9 on the server, 7 the oldest stored
        // and a count of 2, it passes over 9 and 7 and takes 6 and 4.
        for (auto it = uids.rbegin(); it != uids.rend() && wanted.size() < range.olderCount; ++it)
            if (*it < oldestLocal) wanted.insert(*it);
        return wanted;
    }
    // UIDs have gaps, so the window counts messages, not numbers: of 3, 8, 9 and 15 a window of 2
    // takes 9 and 15. The minimum keeps the iterator below inside the list when the window is
    // larger than the mailbox.
    const uint64_t take = std::min<uint64_t>(range.window, uids.size());
    wanted.insert(uids.end() - static_cast<std::ptrdiff_t>(take), uids.end());
    return wanted;
}

// Reduces the messages a fetch added to one number for the activity monitor; 0 means that nothing
// came. Only unread messages decide between the kinds, so a message from a VIP that is already
// read has no effect. An inbox fetch with one unread VIP message and one in a conversation marked
// for notification gives 3, since that test comes first.
uint64_t IMAPAccount::newMessagesState(const MFMailboxUid& mailbox, const std::vector<MFLibraryMessageRef>& added) {
    if (added.empty()) return 0;
    std::vector<MFLibraryMessageRef> unread;
    for (const auto& m : added)
        if (!(m->messageFlags() & kMFMessageFlagRead)) unread.push_back(m);
    // Read elsewhere before it got here: new, but nothing to sound for.
    if (unread.empty()) return 5;
    // The loudest kind wins, as the larger state does where fetches meet.
    if (mailbox.type() != kMFMailboxTypeInbox) return 4;
    for (const auto& m : unread)
        if (m->conversationFlags() & kMFConversationFlagNotify) return 3;
    for (const auto& m : unread)
        if (m->messageFlags() & kMFMessageFlagSenderIsVIP) return 2;
    return 1;
}

// Reads the stored window, falling back to the default unless the setting is entirely a decimal
// number above zero. Text such as "50x" or a number too large for 64 bits gives the default, while
// a valid number above the cap gives the cap.
uint64_t IMAPAccount::fetchWindowForMailbox(const MFMailboxUid& mailbox) const {
    auto stored = valueForKey("FetchWindow:" + mailbox.path());
    uint64_t window = 0;
    auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), window);
    if (stored.empty() || ec != std::errc() || end != stored.data() + stored.size() || window == 0)
        return kDefaultFetchWindow;
    return std::min(window, kFetchWindowCap);
}

// Says whether a larger window could bring more messages. A count not yet known is answered with
// true, so the first request is not refused for lack of a sync.
bool IMAPAccount::shouldGrowFetchWindowForMailbox(const MFMailboxUid& mailbox) const {
    const uint64_t window = fetchWindowForMailbox(mailbox);
    if (window >= kFetchWindowCap) return false;
    const uint64_t server = serverMessageCountForMailbox(mailbox);
    return server == kServerCountUnknown || server > window;
}

// The lock makes reading, adding and storing one step, so two calls at once grow the window twice.
// fetchWindowForMailbox must therefore not take windowMutex_ itself. Nothing is downloaded here;
// the next fetch uses the new value.
uint64_t IMAPAccount::growFetchWindowForMailbox(const MFMailboxUid& mailbox) {
    std::lock_guard lock(windowMutex_);
    const uint64_t grown = std::min(fetchWindowForMailbox(mailbox) + kFetchWindowGrowth, kFetchWindowCap);
    setValueForKey("FetchWindow:" + mailbox.path(), std::to_string(grown));
    return grown;
}

// The count comes from the last sync of the mailbox by this object and is not asked for here.
uint64_t IMAPAccount::serverMessageCountForMailbox(const MFMailboxUid& mailbox) const {
    std::lock_guard lock(windowMutex_);
    auto it = serverCounts_.find(mailbox.mailboxID());
    return it == serverCounts_.end() ? kServerCountUnknown : it->second;
}

std::optional<uint64_t> IMAPAccount::serverUnreadCountForMailbox(const MFMailboxUid& mailbox) const {
    std::lock_guard lock(windowMutex_);
    auto it = serverUnread_.find(mailbox.mailboxID());
    if (it == serverUnread_.end()) return std::nullopt;
    return it->second;
}

prim::Result<size_t> IMAPAccount::fetchMessagesInMailbox(const MFMailboxUid& mailbox, bool withoutBodies) {
    return fetchMessagesInMailboxWithFetchSize(mailbox, withoutBodies, fetchWindowForMailbox(mailbox));
}

// Uses the given size for this fetch alone; the mailbox's stored window stays as it is.
prim::Result<size_t> IMAPAccount::fetchMessagesInMailboxWithFetchSize(const MFMailboxUid& mailbox, bool withoutBodies,
                                                                      uint64_t fetchSize) {
    return storeFromServer(mailbox, withoutBodies, SyncRange{fetchSize, 0}, true);
}

prim::Result<size_t> IMAPAccount::fetchOlderMessagesInMailbox(const MFMailboxUid& mailbox, uint64_t count,
                                                              bool withoutBodies) {
    // An olderCount of 0 would select the window rule in messagesToStore and start a sync nobody
    // asked for, so this case ends here.
    if (count == 0) return size_t{0};
    return storeFromServer(mailbox, withoutBodies, SyncRange{0, count}, false);
}

// The common path of the fetch methods: checks ownership, runs syncMailbox on the queue and waits
// for it. The monitor is looked up before the block is queued, so that it is the caller's own. The
// result is the number of messages added, so 0 is also the answer when only flags changed or
// messages were removed.
prim::Result<size_t> IMAPAccount::storeFromServer(const MFMailboxUid& mailbox, bool withoutBodies, SyncRange range,
                                                  bool reportNewMessages) {
    if (!ownsMailboxUid(mailbox)) return invalid("the mailbox is not this account's");
    if (!library()) return invalid("no library");
    size_t count = 0;
    prim::Ref<prim::Error> error;
    auto monitor = MFActivityMonitor::currentMonitor();
    queue_->sync([&] {
        monitor->addReason(MonitoredActivityReasonFetching);
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto added = syncMailbox(c, mailbox, withoutBodies, range);
            if (!added) return added.error();
            count = added.value().size();
            // Older mail is not new mail: the state is the fetch's own.
            if (reportNewMessages) monitor->setGotNewMessagesState(newMessagesState(mailbox, added.value()));
            return nullptr;
        });
    });
    if (error) return error;
    return count;
}

// Asks the server for the unread count and records it both here and in the library. After a
// failure the earlier count stays in both places.
prim::Result<uint64_t> IMAPAccount::updateServerUnreadCountClosingConnection(const MFMailboxUid& mailbox,
                                                                             bool closeConnection) {
    if (!ownsMailboxUid(mailbox)) return invalid("the mailbox is not this account's");
    uint64_t unseen = 0;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            // A server may answer STATUS of the selected mailbox from this
            // session's view: NOOP brings in what others changed first.
            if (auto synced = c.noop(); !synced) return synced.error();
            auto counted = c.unseenCount(mailbox.path());
            if (!counted) return counted.error();
            unseen = counted.value();
            return nullptr;
        });
        if (!error) {
            {
                std::lock_guard lock(windowMutex_);
                serverUnread_[mailbox.mailboxID()] = unseen;
            }
            if (auto lib = library()) lib->setServerUnreadCountForMailbox(mailbox.mailboxID(), unseen);
        }
        // Done within the same queued block, so no other work can be using the connection. It also
        // applies after an error; the next work opens a new connection.
        if (closeConnection && connection_) {
            connection_->logout();
            connection_.reset();
        }
    });
    if (error) return error;
    return unseen;
}

// Fetches the whole message for one that was stored with headers only. It returns at once, without
// the network, if the contents are already here, so it can be called for any message. The message
// is captured by reference, which is sound because the call waits for the block.
prim::Result<void> IMAPAccount::downloadBodyForMessage(const MFLibraryMessage& message) {
    if (message.isMessageContentsLocallyAvailable()) return {};
    auto mailbox = message.mailbox();
    auto uid = uidOf(message);
    auto lib = library();
    if (!mailbox || !ownsMailboxUid(*mailbox) || !uid) return invalid("the message is not this account's");
    if (!lib) return invalid("no library");
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        MFActivityMonitor::currentMonitor()->addReason(MonitoredActivityReasonFetching);
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            if (auto selected = c.select(mailbox->path()); !selected) return selected.error();
            auto whole = c.fetchMessage(*uid);
            if (!whole) return whole.error();
            auto stored = lib->setFullDataForMessage(message, whole.value());
            return stored ? nullptr : stored.error();
        });
    });
    if (error) return error;
    return {};
}

// Moves messages on the server and returns what then appears in the destination. All checks come
// before any command, so a list with one unsuitable message moves nothing. The messages must share
// one mailbox, because the server is asked with a single selected source. A move to the same
// mailbox returns the list unchanged.
prim::Result<std::vector<MFLibraryMessageRef>> IMAPAccount::moveMessagesToMailbox(
    const std::vector<MFLibraryMessageRef>& messages, const MFMailboxUid& destination) {
    if (!ownsMailboxUid(destination)) return invalid("the destination is not this account's");
    auto lib = library();
    if (!lib) return invalid("no library");
    if (messages.empty()) return std::vector<MFLibraryMessageRef>{};
    auto source = messages.front()->mailbox();
    if (!source || !ownsMailboxUid(*source)) return invalid("the messages are not this account's");
    std::vector<uint32_t> uids;
    for (const auto& m : messages) {
        auto mb = m->mailbox();
        auto uid = uidOf(*m);
        if (!mb || mb->mailboxID() != source->mailboxID() || !uid)
            return invalid("the messages are not all of one mailbox of this server");
        uids.push_back(*uid);
    }
    if (source->mailboxID() == destination.mailboxID()) return messages;
    std::vector<MFLibraryMessageRef> moved;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        MFActivityMonitor::currentMonitor()->addReason(MonitoredActivityReasonMoving);
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            if (auto s = c.select(source->path()); !s) return s.error();
            if (auto r = c.moveMessages(uids, destination.path()); !r) return r.error();
            // The server gives moved messages new UIDs: the old records go,
            // and the destination is read again to get them under those.
            lib->compactMessages(messages);
            // The result is everything this read adds, so it can also contain mail that reached
            // the destination in the meantime.
            auto added = syncMailbox(c, destination, false);
            if (!added) return added.error();
            moved = std::move(added.value());
            return nullptr;
        });
    });
    if (error) return error;
    return moved;
}

prim::Result<void> IMAPAccount::deleteMessages(const std::vector<MFLibraryMessageRef>& messages) {
    prim::Ref<prim::Error> error;
    queue_->sync([&] { error = deleteMessagesOnQueue(messages); });
    if (error) return error;
    return {};
}

// Deletes on the server first and in the library only if every mailbox succeeded. All messages are
// checked before the first command. If a later mailbox fails, those already deleted on the server
// stay in the library until the next sync of their mailbox finds them gone. Must run on queue_;
// emptyTrash calls it from there directly.
prim::Ref<prim::Error> IMAPAccount::deleteMessagesOnQueue(const std::vector<MFLibraryMessageRef>& messages) {
    auto lib = library();
    if (!lib) return invalid("no library");
    std::map<uint32_t, std::pair<MFMailboxUidRef, std::vector<uint32_t>>> byMailbox;
    for (const auto& m : messages) {
        auto mb = m ? m->mailbox() : nullptr;
        auto uid = m ? uidOf(*m) : std::nullopt;
        if (!mb || !ownsMailboxUid(*mb) || !uid) return invalid("a message is not this server's");
        auto& entry = byMailbox[mb->mailboxID()];
        entry.first = mb;
        entry.second.push_back(*uid);
    }
    auto error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
        for (const auto& [id, entry] : byMailbox) {
            if (auto s = c.select(entry.first->path()); !s) return s.error();
            if (auto r = c.deleteMessages(entry.second); !r) return r.error();
        }
        return nullptr;
    });
    if (!error) lib->compactMessages(messages);
    return error;
}

void IMAPAccount::emptyTrash() {
    // Callers run on fetch threads, this account's queue among them: the
    // work is queued, never waited for.
    std::weak_ptr<IMAPAccount> weak = std::static_pointer_cast<IMAPAccount>(shared_from_this());
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto messages = self->trashMessages();
        // Messages only this device holds (no server identifier) go from the library alone.
        std::vector<MFLibraryMessageRef> onServer, local;
        // One message without a UID would make deleteMessagesOnQueue refuse the whole list, so the
        // two kinds are separated first.
        for (auto& m : messages) (uidOf(*m) ? onServer : local).push_back(m);
        if (!local.empty())
            if (auto lib = self->library()) lib->compactMessages(local);
        if (onServer.empty()) return;
        if (auto error = self->deleteMessagesOnQueue(onServer))
            imapAccountLog().error("emptying the trash failed: %{public}s", error->message());
    });
}

// The server does not have to be asked what was expunged: the sync that follows removes the stored
// messages missing from its list. That sync may also add new mail.
prim::Result<void> IMAPAccount::expungeMailbox(const MFMailboxUid& mailbox) {
    if (!ownsMailboxUid(mailbox)) return invalid("the mailbox is not this account's");
    if (!library()) return invalid("no library");
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            if (auto s = c.select(mailbox.path()); !s) return s.error();
            if (auto r = c.expunge(); !r) return r.error();
            auto synced = syncMailbox(c, mailbox, false);
            return synced ? nullptr : synced.error();
        });
    });
    if (error) return error;
    return {};
}

// Queued behind any running work, so a transfer in progress is not cut off. Watchers have their
// own connections and are not affected; the next work opens a new shared one.
void IMAPAccount::releaseAllConnections() {
    std::weak_ptr<IMAPAccount> weak = std::static_pointer_cast<IMAPAccount>(shared_from_this());
    queue_->async([weak] {
        if (auto self = weak.lock()) {
            if (self->connection_) self->connection_->logout();
            self->connection_.reset();
        }
    });
}

// Looks in the library first and turns to the server only if creation is allowed and the type has
// a default path. Null covers every failure, an unreachable server included.
MFMailboxUidRef IMAPAccount::mailboxUidOfTypeCreateIfNeeded(int type, bool createIfNeeded) {
    auto existing = MailAccount::mailboxUidOfTypeCreateIfNeeded(type, false);
    if (existing || !createIfNeeded) return existing;
    const std::string path = defaultPathForType(type);
    auto lib = library();
    if (path.empty() || !lib) return nullptr;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto list = c.listMailboxes();
            if (!list) return list.error();
            // The mailbox may exist on the server without being in the library yet. Creating it
            // again would be refused, so in that case it is only registered below.
            for (const auto& m : list.value())
                if (m.path == path) return nullptr; // there already
            auto r = c.createMailbox(path);
            return r ? nullptr : r.error();
        });
    });
    if (error) return nullptr;
    return lib->mailboxUidForAccountPath(uniqueId(), path, type, true);
}

// Creates the mailbox on the server before the library learns of it, so a refused name leaves
// nothing behind locally.
MFMailboxUidRef IMAPAccount::newMailboxWithParentName(const MFMailboxUid* parent, std::string_view name) {
    if (!newMailboxNameIsAcceptableReasonForFailure(name, nullptr)) return nullptr;
    if (parent && !ownsMailboxUid(*parent)) return nullptr;
    auto lib = library();
    if (!lib) return nullptr;
    const std::string path = MFChildMailboxPath(parent, name);
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto r = c.createMailbox(path);
            return r ? nullptr : r.error();
        });
    });
    if (error) return nullptr;
    return lib->mailboxUidForAccountPath(uniqueId(), path, typeForMailboxPath(path), true);
}

bool IMAPAccount::deleteMailbox(const MFMailboxUid& mailbox) {
    if (!canMailboxBeDeleted(mailbox)) return false;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto r = c.deleteMailbox(mailbox.path());
            return r ? nullptr : r.error();
        });
    });
    auto lib = library();
    // The library's copy goes only after the server has agreed; with an error or no library the
    // removal is not attempted.
    return !error && lib && lib->removeMailbox(mailbox);
}

bool IMAPAccount::renameMailboxNewName(const MFMailboxUid& mailbox, std::string_view name) {
    if (!canMailboxBeRenamed(mailbox) || !newMailboxNameIsAcceptableReasonForFailure(name, nullptr)) return false;
    const std::string& old = mailbox.path();
    auto slash = old.rfind('/');
    // Keeps everything up to and including the last slash and replaces the rest: "Work/2023"
    // renamed to "Old" becomes "Work/Old". A path without a slash is replaced entirely.
    const std::string path = (slash == std::string::npos ? std::string() : old.substr(0, slash + 1)) + std::string(name);
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto r = c.renameMailbox(old, path);
            return r ? nullptr : r.error();
        });
    });
    auto lib = library();
    if (error || !lib) return false;
    // The library has no rename: the mailbox is made anew under its new
    // path, and the next fetch reads its messages there.
    lib->removeMailbox(mailbox);
    return lib->mailboxUidForAccountPath(uniqueId(), path, kMFMailboxTypeOrdinary, true) != nullptr;
}

// A move is a rename on the server to the path below the new parent, keeping the name. If that is
// the present path, it succeeds without a command. As with a rename, the library then drops the
// mailbox and registers the new path empty, so its messages come back with the next fetch.
bool IMAPAccount::moveMailboxIntoParent(const MFMailboxUid& mailbox, const MFMailboxUid* parent) {
    if (!canMailboxBeRenamed(mailbox) || (parent && !ownsMailboxUid(*parent))) return false;
    const std::string name = mailbox.name();
    const std::string path = MFChildMailboxPath(parent, name);
    if (path == mailbox.path()) return true;
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        error = withConnection([&](MFIMAPConnection& c) -> prim::Ref<prim::Error> {
            auto r = c.renameMailbox(mailbox.path(), path);
            return r ? nullptr : r.error();
        });
    });
    auto lib = library();
    if (error || !lib) return false;
    lib->removeMailbox(mailbox);
    return lib->mailboxUidForAccountPath(uniqueId(), path, kMFMailboxTypeOrdinary, true) != nullptr;
}

} // namespace tessel::mail
