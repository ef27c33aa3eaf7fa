#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_testing.h"
#include "platform/mailengine/mf_library_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library_sql.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/postaid/pd_file_compression.h"

namespace tessel::mail {
namespace {

const log::Logger kLog("com.corvex.mail", "Library");

using sql::Bind;
using sql::Statement;

constexpr const char* kSchema = R"SQL(
CREATE TABLE mailboxes (
    ROWID INTEGER PRIMARY KEY,
    account TEXT NOT NULL,
    path TEXT NOT NULL,
    type INTEGER NOT NULL DEFAULT 0,
    UNIQUE (account, path));
CREATE TABLE conversations (
    conversation_id INTEGER PRIMARY KEY,
    flags INTEGER NOT NULL DEFAULT 0);
CREATE TABLE messages (
    ROWID INTEGER PRIMARY KEY,
    mailbox INTEGER NOT NULL REFERENCES mailboxes(ROWID) ON DELETE CASCADE,
    remote_id TEXT,
    message_id TEXT,
    message_id_hash INTEGER NOT NULL,
    conversation_id INTEGER NOT NULL,
    subject TEXT,
    sender TEXT,
    sender_name TEXT,
    date_sent INTEGER NOT NULL DEFAULT 0,
    date_received INTEGER NOT NULL DEFAULT 0,
    has_attachments INTEGER NOT NULL DEFAULT 0,
    size INTEGER NOT NULL DEFAULT 0);
CREATE INDEX messages_mailbox_date ON messages(mailbox, date_received DESC, ROWID DESC);
CREATE INDEX messages_date ON messages(date_received DESC, ROWID DESC);
CREATE INDEX messages_conversation ON messages(conversation_id);
CREATE INDEX messages_message_id_hash ON messages(message_id_hash);
CREATE INDEX messages_remote_id ON messages(mailbox, remote_id);
CREATE TABLE flags (
    message INTEGER PRIMARY KEY REFERENCES messages(ROWID) ON DELETE CASCADE,
    flags INTEGER NOT NULL DEFAULT 0);
CREATE TABLE recipients (
    message INTEGER NOT NULL REFERENCES messages(ROWID) ON DELETE CASCADE,
    kind INTEGER NOT NULL,
    address TEXT NOT NULL,
    name TEXT);
CREATE INDEX recipients_message ON recipients(message);
CREATE INDEX recipients_address ON recipients(address);
CREATE TABLE message_references (
    message INTEGER NOT NULL REFERENCES messages(ROWID) ON DELETE CASCADE,
    reference_hash INTEGER NOT NULL);
CREATE INDEX message_references_message ON message_references(message);
CREATE INDEX message_references_hash ON message_references(reference_hash);
CREATE TABLE metadata (
    message INTEGER NOT NULL REFERENCES messages(ROWID) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value BLOB,
    PRIMARY KEY (message, key));
CREATE TABLE user_addresses (address TEXT PRIMARY KEY);
CREATE TABLE vip_senders (address TEXT PRIMARY KEY);
)SQL";

// What each later version adds, applied in turn to a new library as to one
// made before (kMigrations[i] moves version i + 1 to i + 2).
constexpr const char* kMigrations[] = {
    // 2: a page of a mailbox reads one index. Whether a message is deleted
    // (flag bit 1) is kept beside its mailbox and date by triggers on the
    // flags, so that the rows a page skips cost no look-up of their flags.
    R"SQL(
ALTER TABLE messages ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;
UPDATE messages SET deleted = 1 WHERE ROWID IN (SELECT message FROM flags WHERE (flags & 2) != 0);
DROP INDEX messages_mailbox_date;
CREATE INDEX messages_mailbox_deleted_date ON messages(mailbox, deleted, date_received DESC, ROWID DESC);
CREATE TRIGGER flags_deleted_insert AFTER INSERT ON flags WHEN (NEW.flags & 2) != 0
BEGIN UPDATE messages SET deleted = 1 WHERE ROWID = NEW.message; END;
CREATE TRIGGER flags_deleted_update AFTER UPDATE OF flags ON flags WHEN (OLD.flags & 2) != (NEW.flags & 2)
BEGIN UPDATE messages SET deleted = ((NEW.flags & 2) != 0) WHERE ROWID = NEW.message; END;
)SQL",
    // 3: the free-text index. Its rows are the messages' (rowid = ROWID),
    // written as messages are added and taken away with them, however they
    // go (compaction, a removed mailbox's cascade). Filled for the messages
    // already stored by fillMessageText() in the same transaction.
    R"SQL(
CREATE VIRTUAL TABLE message_text USING fts5(subject, addresses, body, tokenize='trigram');
CREATE TRIGGER messages_text_delete AFTER DELETE ON messages
BEGIN DELETE FROM message_text WHERE rowid = OLD.ROWID; END;
)SQL",
    // 4: the journal of local flag changes a server has yet to acknowledge:
    // the bits set and cleared since, per message, gone with the message.
    R"SQL(
CREATE TABLE flag_journal (
    message INTEGER PRIMARY KEY REFERENCES messages(ROWID) ON DELETE CASCADE,
    added INTEGER NOT NULL DEFAULT 0,
    removed INTEGER NOT NULL DEFAULT 0);
)SQL",
};
static_assert(std::size(kMigrations) + 1 == MFMailMessageLibrary::kSchemaVersion);
// The version whose migration creates message_text.
constexpr int64_t kMessageTextVersion = 3;

// The addresses of a message as the free-text index keeps them: each name
// and address, one per line.
std::string addressesText(const std::vector<std::pair<std::string, std::string>>& nameAndAddress) {
    std::string out;
    for (const auto& [name, address] : nameAndAddress) {
        if (!out.empty()) out += "\n";
        out += name;
        if (!name.empty() && !address.empty()) out += ' ';
        out += address;
    }
    return out;
}

// A JSON array of library IDs, for json_each(?).
std::string jsonOfIDs(const uint32_t* first, const uint32_t* last) {
    std::string json = "[";
    for (const uint32_t* id = first; id != last; ++id) json += (id == first ? "" : ",") + std::to_string(*id);
    return json + "]";
}

// Columns of a message row, in the order readMessage() expects.
constexpr const char* kMessageColumns =
    "m.ROWID, m.mailbox, m.remote_id, m.message_id, m.message_id_hash, m.conversation_id, m.subject, m.sender, "
    "m.sender_name, m.date_sent, m.date_received, m.has_attachments, f.flags, "
    "COALESCE((SELECT c.flags FROM conversations c WHERE c.conversation_id = m.conversation_id), 0), "
    "(m.sender IN (SELECT address FROM vip_senders))";
// The recipients of the messages of a JSON array of IDs, each message's in
// the order they were written, and whether each is one of the user's
// addresses: one statement for a whole page, where one per message would
// cost a statement's step and reset (and, for To-me and Cc-me, two more
// look-ups) per message.
constexpr const char* kRecipientsOfMessages =
    "SELECT r.message, r.kind, r.address, r.name, (r.address IN (SELECT address FROM user_addresses)) "
    "FROM recipients r WHERE r.message IN (SELECT value FROM json_each(?)) ORDER BY r.message, r.ROWID";
constexpr const char* kFrom = " FROM messages m JOIN flags f ON f.message = m.ROWID ";
// The same for a criterion led by the free-text index: no index of the
// messages is walked, so that the rows are found by the IDs the index gives
// (a look-up by ID is no index).
constexpr const char* kFromLedByTextIndex = " FROM messages m NOT INDEXED JOIN flags f ON f.message = m.ROWID ";

const char* fromFor(const MFMessageCriterion* criterion) {
    return criterion && sql::criterionIsLedByTextIndex(*criterion) ? kFromLedByTextIndex : kFrom;
}
// Deleted messages are in no list and no count (messages.deleted mirrors
// flag bit 1).
constexpr const char* kNotDeleted = "m.deleted = 0";

const char* orderBy(MFSortOrder order) {
    switch (order) {
    case MFSortOrder::DateReceivedAscending: return " ORDER BY m.date_received ASC, m.ROWID ASC";
    case MFSortOrder::DateSentDescending: return " ORDER BY m.date_sent DESC, m.ROWID DESC";
    default: return " ORDER BY m.date_received DESC, m.ROWID DESC";
    }
}

prim::Ref<prim::Error> libraryError(MFMessageLibraryError code, std::string message) {
    return prim::makeError(kMFMessageLibraryErrorDomain, code, std::move(message));
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes a message's file under its library ID in the messages directory.
// The file is written in place, without a temporary name: its row is not
// committed yet, so no reader can list it, and the commit that lists it
// follows only once the whole file is written (a file left by a batch that
// never committed is an orphan, taken away when the library is next opened).
// `mayFindCompressed` says whether the directory may hold compressed files:
// where none was there at opening and none was made since, looking for one
// under each new name in a large directory is time spent for nothing.
bool writeMessageFile(int dirfd, uint32_t libraryID, const std::vector<uint8_t>& data, bool mayFindCompressed) {
    const std::string name = std::to_string(libraryID) + ".eml";
    // A compressed file left under this ID by an earlier message is not
    // this message's.
    if (mayFindCompressed) ::unlinkat(dirfd, (name + ".pdz").c_str(), 0);
    int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// The library ID a message file is named by ("<id>.eml"); none for any other
// name.
std::optional<uint32_t> libraryIDOfFileName(std::string_view name) {
    constexpr std::string_view kSuffix = ".eml";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    if (name.size() > 10 || name.front() == '0') return std::nullopt;
    uint64_t id = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    if (id > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(id);
}

// The library ID of a file set aside by a removal ("<id>.eml.<token>.removed");
// none for any other name.
std::optional<uint32_t> libraryIDOfSetAsideName(std::string_view name) {
    constexpr std::string_view kSuffix = ".removed";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    auto eml = name.find(".eml.");
    if (eml == std::string_view::npos || eml + 5 >= name.size() - kSuffix.size()) return std::nullopt;
    return libraryIDOfFileName(name.substr(0, eml + 4));
}

// The value of the "bodyNotDownloaded" mark.
const std::vector<uint8_t> kBodyNotDownloadedMark{1};

// Replaces a stored message's file whole: a new file under a name no other
// file of the directory has, synced, then renamed over the old, so that a
// reader sees one or the other whole; a compressed copy of the old goes.
bool replaceMessageFile(int dirfd, uint32_t libraryID, const std::vector<uint8_t>& data, const char* purpose) {
    const std::string name = std::to_string(libraryID) + ".eml";
    const std::string temporary = std::string(purpose) + "-" + std::to_string(libraryID) + "-" + std::to_string(::getpid()) + ".tmp";
    int fd = ::openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (size_t off = 0; written && off < data.size();) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else off += size_t(n);
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) {
        ::unlinkat(dirfd, temporary.c_str(), 0);
        return false;
    }
    ::unlinkat(dirfd, (name + ".pdz").c_str(), 0);
    ::fsync(dirfd);
    return true;
}

// Resets a kept statement when its use ends however that returns, so that
// it holds no read transaction and no values between uses.
struct ResetAfter {
    Statement& s;
    ~ResetAfter() { s.reset(); }
};

} // namespace

struct MFMailMessageLibrary::Impl {
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    std::filesystem::path messagesDir;
    int messagesDirFd = -1; // where the message files are written and synced
    // Whether the messages directory may hold compressed files: until the
    // opening's sweep has found none, and again once this process
    // compresses (another process's removals take their compressed files
    // with them).
    std::atomic<bool> mayHoldCompressedFiles{true};
    std::map<uint32_t, MFMailboxUidRef> mailboxes; // cache of the mailboxes table
    // Record queries prepared once for the texts asked for again (a list
    // reading its pages), by text; a few at most, under `mutex`.
    static constexpr size_t kPreparedRecordQueries = 8;
    std::map<std::string, std::unique_ptr<Statement>> recordQueries;
    // The same for message queries (a VIP count or a list asking the same
    // criterion again), and the one recipients query they share.
    std::map<std::string, std::unique_ptr<Statement>> messageQueries;
    std::unique_ptr<Statement> recipientsQuery;

    std::mutex observerMutex;
    std::map<int, MFLibraryObserver> observers;
    int nextToken = 1;
    std::vector<std::shared_ptr<MFMailMessageLibraryMiddleware>> middleware;
    // Account identifier -> who downloads its bodies; under observerMutex.
    std::map<std::string, MFBodyDownloader> bodyDownloaders;

    std::mutex storeMutex;
    std::map<uint32_t, std::weak_ptr<MFMailMessageStore>> stores;
    // Stores some user holds open, kept until their last close.
    std::map<uint32_t, std::shared_ptr<MFMailMessageStore>> openStores;

    // Status counts of the mailboxes adjusted since their last sync, by
    // mailbox ID (under `mutex`).
    struct StatusCounts {
        int64_t pending = 0;   // what the records do not show
        uint64_t recorded = 0; // the records' unread count when last looked at
        uint64_t raised = 0;   // how far the records' count rose since the last adjustment
        uint64_t lowered = 0;  // and how far it fell
    };
    std::map<uint32_t, StatusCounts> statusCounts;
    std::mutex serverUnreadMutex; // a lock of its own: counts are read from any lock state
    std::map<uint32_t, uint64_t> serverUnread;
    std::map<uint32_t, uint64_t> serverMessages; // under serverUnreadMutex too
    MFMailMessageLibrary* owner = nullptr;

    ~Impl() {
        recordQueries.clear();
        messageQueries.clear();
        recipientsQuery.reset();
        if (db) sqlite3_close_v2(db);
        if (messagesDirFd >= 0) ::close(messagesDirFd);
    }

    using KeptStatements = std::map<std::string, std::unique_ptr<Statement>>;
    // The statement of `text` kept in `table`, prepared on its first use
    // (a full table starts again); null, with `what` logged, when it cannot
    // be prepared. Callers hold `mutex`.
    Statement* keptStatement(KeptStatements& table, std::string text, const char* what) {
        auto it = table.find(text);
        if (it == table.end()) {
            auto prepared = std::make_unique<Statement>(db, text);
            if (!prepared->ok()) {
                kLog.error("%{public}s failed: %{public}s", what, sqlite3_errmsg(db));
                return nullptr;
            }
            if (table.size() >= kPreparedRecordQueries) table.clear();
            it = table.emplace(std::move(text), std::move(prepared)).first;
        }
        return it->second.get();
    }

    bool exec(const char* text) {
        char* err = nullptr;
        int rc = sqlite3_exec(db, text, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            kLog.error("SQL failed: %{public}s", err ? err : "?");
            sqlite3_free(err);
            return false;
        }
        return true;
    }

    // A process killed between writing a batch's files and committing its
    // rows (or between removing messages and their files) leaves files that
    // no row lists: they are taken away here. Under the write lock, so that
    // no other process's batch is between its files and its commit; a
    // library busy past the time-out is left for the next opening.
    void removeOrphanFiles() {
        if (!exec("BEGIN IMMEDIATE")) return;
        std::vector<uint32_t> files;
        std::vector<std::pair<uint32_t, std::string>> setAside;
        bool listed = false, compressedSeen = false;
        int fd = ::openat(messagesDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            errno = 0;
            const dirent* e;
            while ((e = ::readdir(dir)) != nullptr) {
                if (auto id = libraryIDOfFileName(e->d_name)) files.push_back(*id);
                else if (auto asideID = libraryIDOfSetAsideName(e->d_name)) setAside.emplace_back(*asideID, e->d_name);
                else if (std::string_view(e->d_name).ends_with(".pdz")) compressedSeen = true;
            }
            listed = errno == 0;
            ::closedir(dir);
        } else if (fd >= 0) {
            ::close(fd);
        }
        std::sort(files.begin(), files.end());
        std::vector<uint32_t> rows;
        {
            Statement s(db, "SELECT ROWID FROM messages ORDER BY ROWID");
            int rc;
            while ((rc = s.step()) == SQLITE_ROW) rows.push_back(static_cast<uint32_t>(s.integer(0)));
            // A list cut short by an error would make listed messages look
            // unlisted: their files stay.
            if (rc != SQLITE_DONE) {
                kLog.error("Cannot list the library's messages (%d): unlisted files are kept", rc);
                exec("ROLLBACK");
                return;
            }
        }
        std::vector<uint32_t> orphans;
        std::set_difference(files.begin(), files.end(), rows.begin(), rows.end(), std::back_inserter(orphans));
        for (auto id : orphans) {
            const std::string name = std::to_string(id) + ".eml";
            if (::unlinkat(messagesDirFd, name.c_str(), 0) != 0 && errno != ENOENT)
                kLog.error("Cannot remove the unlisted message file %{public}s", name.c_str());
        }
        if (!orphans.empty()) kLog.info("Removed %zu message files that no message lists", orphans.size());
        // A file set aside by a removal that never committed goes back to
        // its listed message; any other was its removal's to unlink.
        size_t restored = 0;
        for (const auto& [id, name] : setAside) {
            const std::string plain = std::to_string(id) + ".eml";
            if (std::binary_search(rows.begin(), rows.end(), id) &&
                ::faccessat(messagesDirFd, plain.c_str(), F_OK, 0) != 0 && errno == ENOENT) {
                if (::renameat(messagesDirFd, name.c_str(), messagesDirFd, plain.c_str()) == 0) ++restored;
                else kLog.error("Cannot put back the message file %{public}s", plain.c_str());
            } else if (::unlinkat(messagesDirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                kLog.error("Cannot remove the message file %{public}s", name.c_str());
            }
        }
        if (restored) kLog.info("Put back %zu message files of a removal that never finished", restored);
        if (listed && !compressedSeen) mayHoldCompressedFiles = false;
        exec("COMMIT");
    }

    // Message files leave in two steps, so that no other message's file can
    // go with them: SQLite gives the highest deleted ROWID to the next
    // message as soon as the deletion commits, and that message's file has
    // the plain name. So inside the deleting transaction each file is
    // renamed aside under a name of this removal's own; after the commit
    // the renamed files are unlinked; a rollback renames them back. A
    // process killed in between leaves them to the next opening.
    struct SetAside {
        std::vector<std::pair<std::string, std::string>> names; // plain, aside
    };

    SetAside setFilesAside(const std::vector<uint32_t>& ids) {
        static std::atomic<uint64_t> removals{0};
        const std::string token = "." + std::to_string(::getpid()) + "-" + std::to_string(++removals) + ".removed";
        SetAside aside;
        for (auto id : ids)
            for (const char* suffix : {".eml", ".eml.pdz"}) {
                std::string plain = std::to_string(id) + suffix;
                std::string renamed = plain + token;
                if (::renameat(messagesDirFd, plain.c_str(), messagesDirFd, renamed.c_str()) == 0)
                    aside.names.emplace_back(std::move(plain), std::move(renamed));
                else if (errno != ENOENT)
                    kLog.error("Cannot set aside the message file %{public}s", plain.c_str());
            }
        return aside;
    }

    void putFilesBack(const SetAside& aside) {
        for (const auto& [plain, renamed] : aside.names)
            if (::renameat(messagesDirFd, renamed.c_str(), messagesDirFd, plain.c_str()) != 0)
                kLog.error("Cannot put back the message file %{public}s", plain.c_str());
    }

    void unlinkSetAside(const SetAside& aside) {
        for (const auto& [plain, renamed] : aside.names)
            if (::unlinkat(messagesDirFd, renamed.c_str(), 0) != 0 && errno != ENOENT)
                kLog.error("Cannot remove the message file %{public}s", renamed.c_str());
    }

    std::filesystem::path fileFor(uint32_t libraryID) const {
        return messagesDir / (std::to_string(libraryID) + ".eml");
    }

    std::optional<uint32_t> mailboxIDForURL(const std::string& url) {
        loadMailboxes();
        for (const auto& [id, mb] : mailboxes)
            if (mb->URLString() == url) return id;
        return std::nullopt;
    }

    // Another library object on the same database may have added mailboxes:
    // a miss reads the table again.
    void reloadMailboxes() {
        mailboxes.clear();
        loadMailboxes();
    }

    void loadMailboxes() {
        if (!mailboxes.empty()) return;
        Statement s(db, "SELECT ROWID, account, path, type FROM mailboxes");
        while (s.step() == SQLITE_ROW) {
            auto id = static_cast<uint32_t>(s.integer(0));
            mailboxes[id] = std::make_shared<MFMailboxUid>(id, s.text(1), s.text(2), static_cast<int>(s.integer(3)));
        }
    }

    // WHERE clause of a criterion, always excluding deleted messages.
    std::string where(const MFMessageCriterion* criterion, std::vector<Bind>& binds,
                      sql::RelatedTests related = sql::RelatedTests::PerRow,
                      sql::TextTests text = sql::TextTests::ThroughIndex) {
        std::string w = std::string(" WHERE ") + kNotDeleted;
        if (criterion) {
            w += " AND (";
            sql::compileCriterion(
                *criterion, w, binds, [this](const std::string& url) { return mailboxIDForURL(url); }, related, text);
            w += ")";
        }
        return w;
    }

    void post(const MFLibraryNotification& n) {
        if (owner && n.mailbox &&
            (n.name == MailMessageStoreMessageFlagsChanged || n.name == MailMessageStoreMessagesAdded ||
             n.name == MailMessageStoreMessagesCompacted))
            owner->noteUnreadCountChangeForMailbox(n.mailbox->mailboxID());
        std::vector<MFLibraryObserver> copy;
        {
            std::lock_guard lock(observerMutex);
            for (const auto& [token, o] : observers) copy.push_back(o);
        }
        for (const auto& o : copy) o(n);
    }
};

// ---------------------------------------------------------------------------

MFMailMessageLibrary::MFMailMessageLibrary(std::filesystem::path directory)
    : directory_(std::move(directory)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

MFMailMessageLibrary::~MFMailMessageLibrary() = default;

namespace {

// Never destroyed: work on background queues may still ask for the default
// library while the process exits, and must not race the static destructors.
std::mutex& defaultInstanceMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<MFMailMessageLibrary>& defaultInstanceSlot() {
    static auto* instance = new std::shared_ptr<MFMailMessageLibrary>;
    return *instance;
}

} // namespace

void resetDefaultMailLibraryForTesting() {
    std::lock_guard lock(defaultInstanceMutex());
    defaultInstanceSlot().reset();
}

std::shared_ptr<MFMailMessageLibrary> MFMailMessageLibrary::defaultInstance() {
    std::lock_guard lock(defaultInstanceMutex());
    auto* instance = &defaultInstanceSlot();
    if (!*instance) {
        auto r = open(MFMailDirectory());
        if (!r) {
            kLog.fault("Cannot open the default mail library: %{public}s", r.error()->message().c_str());
            return nullptr;
        }
        *instance = *r;
        // The application's library feeds the on-device search index.
        MFLibraryIndexer::attachToLibrary(*instance);
    }
    return *instance;
}

void MFMailMessageLibrary::applicationWillSuspend() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->db) return;
    int logFrames = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(impl_->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied);
    // A reader of another process may hold the log: what was copied stays copied.
    if (rc != SQLITE_OK) kLog.info("library checkpoint at suspension: %{public}s", sqlite3_errmsg(impl_->db));
}

void MFMailMessageLibrary::closeDatabaseConnections() {
    std::lock_guard lock(impl_->mutex);
    impl_->recordQueries.clear();
    impl_->messageQueries.clear();
    impl_->recipientsQuery.reset();
    if (impl_->db) sqlite3_db_release_memory(impl_->db);
}

int64_t MFMailMessageLibrary::databaseCacheBytesInUse() {
    std::lock_guard lock(impl_->mutex);
    int current = 0, highest = 0;
    if (!impl_->db || sqlite3_db_status(impl_->db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
        return 0;
    return current;
}

prim::Result<void> MFMailMessageLibrary::renameOrRemoveDatabase() {
    std::vector<std::string> oldMailboxURLs;
    auto replaced = replaceDatabase(&oldMailboxURLs);
    if (!replaced) return replaced;
    // The search index named the old messages by library IDs the new ones
    // take again. Outside the library's lock: the indexer's queue reads the
    // library.
    if (auto indexer = MFLibraryIndexer::indexerForLibrary(this); indexer && indexer->index() && !oldMailboxURLs.empty()) {
        indexer->waitUntilIdle();
        if (auto dropped = indexer->index()->deleteSearchableItemsWithDomainIdentifiers(oldMailboxURLs); !dropped)
            kLog.error("The set-aside library's messages stay in the search index: %{public}s",
                       dropped.error()->message().c_str());
    }
    return {};
}

prim::Result<void> MFMailMessageLibrary::replaceDatabase(std::vector<std::string>* oldMailboxURLs) {
    std::lock_guard lock(impl_->mutex);
    auto& impl = *impl_;
    if (impl.db) {
        impl.reloadMailboxes();
        for (const auto& [id, mailbox] : impl.mailboxes) oldMailboxURLs->push_back(mailbox->URLString());
    }
    impl.recordQueries.clear();
    impl.messageQueries.clear();
    impl.recipientsQuery.reset();
    // Every statement is finalised under the lock: a close that still
    // fails leaves the library open as it was.
    if (impl.db && sqlite3_close(impl.db) != SQLITE_OK)
        return libraryError(kMFLibraryErrorDatabase,
                            std::string("cannot close the library database: ") + sqlite3_errmsg(impl.db));
    impl.db = nullptr;
    if (impl.messagesDirFd >= 0) ::close(impl.messagesDirFd);
    impl.messagesDirFd = -1;
    impl.mailboxes.clear();
    impl.statusCounts.clear();
    {
        std::lock_guard unreadLock(impl.serverUnreadMutex);
        impl.serverUnread.clear();
        impl.serverMessages.clear();
    }
    // A store still held answers for an old mailbox: none is handed out
    // for a new one of the same ID, and the library holds none open. Those
    // let go of after the lock: one may be a store's last holder.
    std::map<uint32_t, std::shared_ptr<MFMailMessageStore>> wereOpen;
    {
        std::lock_guard storeLock(impl.storeMutex);
        impl.stores.clear();
        wereOpen.swap(impl.openStores);
    }
    impl.mayHoldCompressedFiles = true;

    namespace fs = std::filesystem;
    const char* const databaseFiles[] = {"Envelope Index", "Envelope Index-wal", "Envelope Index-shm"};
    const fs::path aside = directory_ / kMFPreviousLibraryDirectoryName;
    std::error_code ec;
    fs::remove_all(aside, ec);
    bool moved = !ec && paths::ensureDirectory(aside, 0700);
    for (const char* name : databaseFiles) {
        if (!moved) break;
        if (fs::exists(directory_ / name, ec)) fs::rename(directory_ / name, aside / name, ec);
        if (ec) moved = false;
    }
    if (moved) {
        // The message files go with the database that lists them; left
        // behind, the empty library would sweep them away as unlisted.
        fs::rename(directory_ / "Messages", aside / "Messages", ec);
        if (ec) kLog.error("Cannot move the message files aside: %{public}s", ec.message().c_str());
        kLog.notice("Library moved aside to %{public}s", aside.c_str());
    } else {
        bool removed = true;
        for (const char* name : databaseFiles) {
            fs::remove(directory_ / name, ec);
            if (ec) removed = false;
        }
        if (!removed) {
            auto error = libraryError(kMFLibraryErrorFile, "cannot move aside or remove the library database in " +
                                                               directory_.string());
            if (auto reopened = openDatabase())
                kLog.fault("Cannot open the library again: %{public}s", reopened->message().c_str());
            return error;
        }
        kLog.notice("Library database removed");
    }
    if (auto error = openDatabase()) {
        kLog.fault("Cannot open an empty library: %{public}s", error->message().c_str());
        return error;
    }
    return {};
}

namespace {

// The flags a server keeps; the others are this device's own.
constexpr uint64_t kServerKnownFlags = kMFMessageFlagRead | kMFMessageFlagDeleted | kMFMessageFlagAnswered |
                                       kMFMessageFlagFlagged | kMFMessageFlagDraft | kMFMessageFlagForwarded;

std::mutex& flagJournalReplayersMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, MFMailMessageLibrary::FlagJournalReplayer>& flagJournalReplayers() {
    static auto* replayers = new std::map<std::string, MFMailMessageLibrary::FlagJournalReplayer>;
    return *replayers;
}

} // namespace

void MFMailMessageLibrary::setFlagJournalReplayerForAccount(const std::string& accountIdentifier,
                                                            FlagJournalReplayer replayer) {
    std::lock_guard lock(flagJournalReplayersMutex());
    if (replayer) flagJournalReplayers()[accountIdentifier] = std::move(replayer);
    else flagJournalReplayers().erase(accountIdentifier);
}

void MFMailMessageLibrary::reconcileJournalOnStartup() {
    std::map<std::string, std::vector<JournaledFlagChange>> byAccount;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->db) return;
        impl_->loadMailboxes();
        Statement s(impl_->db, "SELECT j.message, j.added, j.removed, m.mailbox FROM flag_journal j "
                               "JOIN messages m ON m.ROWID = j.message ORDER BY j.message");
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            auto mailbox = impl_->mailboxes.find(static_cast<uint32_t>(s.integer(3)));
            if (mailbox == impl_->mailboxes.end()) continue;
            byAccount[mailbox->second->accountIdentifier()].push_back(
                {static_cast<uint32_t>(s.integer(0)), static_cast<uint64_t>(s.integer(1)),
                 static_cast<uint64_t>(s.integer(2))});
        }
        if (rc != SQLITE_DONE) kLog.error("Cannot read the flag journal: %{public}s", sqlite3_errmsg(impl_->db));
    }
    size_t handed = 0;
    for (auto& [account, changes] : byAccount) {
        FlagJournalReplayer replayer;
        {
            std::lock_guard lock(flagJournalReplayersMutex());
            if (auto it = flagJournalReplayers().find(account); it != flagJournalReplayers().end()) replayer = it->second;
        }
        // Kept for when the account is back.
        if (!replayer) continue;
        handed += changes.size();
        replayer(changes);
    }
    kLog.info("Journal reconciled: %zu flag changes queued again", handed);
}

void MFMailMessageLibrary::acknowledgeJournaledFlagChanges(const std::vector<JournaledFlagChange>& delivered) {
    if (delivered.empty()) return;
    std::lock_guard lock(impl_->mutex);
    if (!impl_->db || !impl_->exec("BEGIN IMMEDIATE")) return;
    Statement clear(impl_->db, "UPDATE flag_journal SET added = added & ~?, removed = removed & ~? WHERE message = ?");
    Statement drop(impl_->db, "DELETE FROM flag_journal WHERE message = ? AND added = 0 AND removed = 0");
    bool ok = clear.ok() && drop.ok();
    for (const auto& change : delivered) {
        if (!ok) break;
        clear.reset();
        clear.bind(1, static_cast<int64_t>(change.added))
            .bind(2, static_cast<int64_t>(change.removed))
            .bind(3, static_cast<int64_t>(change.libraryID));
        drop.reset();
        drop.bind(1, static_cast<int64_t>(change.libraryID));
        ok = clear.run() && drop.run();
    }
    if (!ok || !impl_->exec("COMMIT")) {
        impl_->exec("ROLLBACK");
        kLog.error("Cannot acknowledge journaled flag changes: they will be sent again");
    }
}

prim::Result<std::shared_ptr<MFMailMessageLibrary>> MFMailMessageLibrary::open(const std::filesystem::path& directory) {
    std::shared_ptr<MFMailMessageLibrary> lib(new MFMailMessageLibrary(directory));
    if (auto error = lib->openDatabase()) return error;
    return lib;
}

prim::Ref<prim::Error> MFMailMessageLibrary::openDatabase() {
    const std::filesystem::path& directory = directory_;
    if (!paths::ensureDirectory(directory, 0700) || !paths::ensureDirectory(directory / "Messages", 0700))
        return libraryError(kMFLibraryErrorFile, "cannot create " + directory.string());
    auto* lib = this;
    auto& impl = *impl_;
    impl.messagesDir = directory / "Messages";
    impl.messagesDirFd = ::open(impl.messagesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (impl.messagesDirFd < 0) return libraryError(kMFLibraryErrorFile, "cannot open " + impl.messagesDir.string());
    auto dbPath = directory / "Envelope Index";
    int rc = sqlite3_open_v2(dbPath.c_str(), &impl.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return libraryError(kMFLibraryErrorDatabase, "cannot open the library database");
    ::chmod(dbPath.c_str(), 0600);
    sqlite3_busy_timeout(impl.db, 5000);
    if (!sql::registerCaseFold(impl.db)) return libraryError(kMFLibraryErrorDatabase, "cannot set up the library database");
    // A batch of added messages touches pages all over the indexes by hash
    // and date: with SQLite's 2 MiB cache they spill to the log before the
    // commit, and a log checkpointed at every 4 MiB is copied into the
    // database (and synced) after nearly every batch. A checkpoint every
    // 32 MiB of log (cut back to that size afterwards) writes each page
    // fewer times. The cache holds as much as that log: at 8 MiB, once the
    // indexes outgrow it (some 30,000 messages), every batch read most of
    // their pages back from the file and wrote them again. What a commit
    // makes durable is the same.
    if (!impl.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
                   "PRAGMA cache_size=-32768; PRAGMA wal_autocheckpoint=8192; PRAGMA journal_size_limit=33554432;"))
        return libraryError(kMFLibraryErrorDatabase, "cannot set up the library database");

    auto readVersion = [&] {
        Statement s(impl.db, "PRAGMA user_version");
        return s.step() == SQLITE_ROW ? s.integer(0) : int64_t{-1};
    };
    int64_t version = readVersion();
    if (version >= 0 && version < kSchemaVersion) {
        // Made or moved on under the write lock, reading the version again:
        // another process may have done it meanwhile.
        bool ok = impl.exec("BEGIN IMMEDIATE");
        if (ok) {
            version = readVersion();
            if (version < 0) ok = false;
            if (ok && version == 0) ok = impl.exec(kSchema);
            for (int64_t v = std::max<int64_t>(version, 1); ok && v >= 1 && v < kSchemaVersion; ++v)
                ok = impl.exec(kMigrations[v - 1]);
            // Messages stored before the free-text index get their rows now.
            if (ok && version >= 1 && version < kMessageTextVersion) ok = lib->fillMessageText();
            if (ok && version < kSchemaVersion) {
                ok = impl.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
                if (ok) version = kSchemaVersion;
            }
            ok = ok && impl.exec("COMMIT");
            if (!ok) impl.exec("ROLLBACK");
        }
        if (!ok) return libraryError(kMFLibraryErrorDatabase, "cannot create or update the library schema");
    }
    if (version > kSchemaVersion) {
        // A newer engine wrote it: reading it could lose what we do not know.
        return libraryError(kMFLibraryErrorDatabase,
                            "library schema version " + std::to_string(version) + " is newer than " +
                                std::to_string(kSchemaVersion));
    }
    if (version != kSchemaVersion) return libraryError(kMFLibraryErrorDatabase, "cannot read the library schema version");
    impl.removeOrphanFiles();
    return nullptr;
}

bool MFMailMessageLibrary::fillMessageText() {
    auto& impl = *impl_;
    Statement rows(impl.db, "SELECT ROWID, COALESCE(subject, ''), COALESCE(sender_name, ''), COALESCE(sender, '') "
                            "FROM messages ORDER BY ROWID");
    Statement recipients(impl.db, "SELECT COALESCE(name, ''), address FROM recipients WHERE message = ? ORDER BY kind, ROWID");
    Statement insert(impl.db, "INSERT INTO message_text(rowid, subject, addresses, body) VALUES(?, ?, ?, ?)");
    if (!rows.ok() || !recipients.ok() || !insert.ok()) return false;
    uint64_t filled = 0;
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        auto id = rows.integer(0);
        std::vector<std::pair<std::string, std::string>> people;
        if (!rows.text(2).empty() || !rows.text(3).empty()) people.emplace_back(rows.text(2), rows.text(3));
        recipients.reset();
        recipients.bind(1, id);
        while (recipients.step() == SQLITE_ROW) people.emplace_back(recipients.text(0), recipients.text(1));
        // The body from the message's file; a message whose file is gone
        // is still found by its subject and addresses.
        std::string body;
        auto data = messageDataForLibraryID(static_cast<uint32_t>(id));
        if (!data.empty()) {
            MFMailMessage parsed;
            parsed.loadFromRFC822(data, false, &body);
        }
        std::string subject = rows.text(1), addresses = addressesText(people);
        insert.reset();
        insert.bind(1, id).bindBorrowedText(2, &subject).bindBorrowedText(3, &addresses).bindBorrowedText(4, &body);
        if (!insert.run()) {
            kLog.error("Cannot fill the free-text index: %{public}s", sqlite3_errmsg(impl.db));
            return false;
        }
        ++filled;
    }
    if (rc != SQLITE_DONE) return false;
    kLog.info("Free-text index filled for %llu stored messages", static_cast<unsigned long long>(filled));
    return true;
}

// ---------------------------------------------------------------------------
// Mailboxes

MFMailboxUidRef MFMailMessageLibrary::mailboxUidForAccountPath(std::string_view account, std::string_view path, int type,
                                                               bool create) {
    std::lock_guard lock(impl_->mutex);
    impl_->loadMailboxes();
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [id, mb] : impl_->mailboxes)
            if (mb->accountIdentifier() == account && mb->path() == path) return mb;
        if (pass == 0) impl_->reloadMailboxes();
    }
    if (!create || account.empty() || path.empty()) return nullptr;
    Statement s(impl_->db, "INSERT INTO mailboxes(account, path, type) VALUES(?, ?, ?)");
    s.bind(1, std::string(account)).bind(2, std::string(path)).bind(3, static_cast<int64_t>(type));
    if (!s.run()) return nullptr;
    auto id = static_cast<uint32_t>(sqlite3_last_insert_rowid(impl_->db));
    auto mb = std::make_shared<MFMailboxUid>(id, std::string(account), std::string(path), type);
    impl_->mailboxes[id] = mb;
    return mb;
}

MFMailboxUidRef MFMailMessageLibrary::mailboxUidForMailboxID(uint32_t mailboxID) {
    std::lock_guard lock(impl_->mutex);
    impl_->loadMailboxes();
    auto it = impl_->mailboxes.find(mailboxID);
    if (it == impl_->mailboxes.end()) {
        impl_->reloadMailboxes();
        it = impl_->mailboxes.find(mailboxID);
    }
    return it == impl_->mailboxes.end() ? nullptr : it->second;
}

MFMailboxUidRef MFMailMessageLibrary::mailboxUidForURL(std::string_view url) {
    std::lock_guard lock(impl_->mutex);
    auto id = impl_->mailboxIDForURL(std::string(url));
    return id ? impl_->mailboxes[*id] : nullptr;
}

std::vector<MFMailboxUidRef> MFMailMessageLibrary::allMailboxes() {
    std::lock_guard lock(impl_->mutex);
    impl_->loadMailboxes();
    std::vector<MFMailboxUidRef> out;
    for (const auto& [id, mb] : impl_->mailboxes) out.push_back(mb);
    return out;
}

std::vector<MFMailboxUidRef> MFMailMessageLibrary::mailboxesForAccount(std::string_view account) {
    auto all = allMailboxes();
    std::erase_if(all, [&](const auto& mb) { return mb->accountIdentifier() != account; });
    return all;
}

bool MFMailMessageLibrary::removeMailbox(const MFMailboxUid& mailbox) {
    Impl::SetAside aside;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->exec("BEGIN IMMEDIATE")) return false;
        std::vector<uint32_t> ids;
        Statement q(impl_->db, "SELECT ROWID FROM messages WHERE mailbox = ?");
        q.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(q.integer(0)));
        Statement s(impl_->db, "DELETE FROM mailboxes WHERE ROWID = ?");
        s.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
        if (rc != SQLITE_DONE || !s.run()) {
            impl_->exec("ROLLBACK");
            return false;
        }
        aside = impl_->setFilesAside(ids);
        if (!impl_->exec("COMMIT")) {
            impl_->exec("ROLLBACK");
            impl_->putFilesBack(aside);
            return false;
        }
        impl_->mailboxes.erase(mailbox.mailboxID());
    }
    impl_->unlinkSetAside(aside);
    // The mailbox's directory goes with it: SQLite may give its ID to the
    // next mailbox, which must not find this one's files.
    std::error_code ec;
    std::filesystem::remove_all(MFMailboxDirectoryBelow(directory_, mailbox), ec);
    return true;
}

// ---------------------------------------------------------------------------
// Reading messages

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::queryMessages(const std::string& tail,
                                                                     const std::vector<MFSQLValue>& binds,
                                                                     bool withRecipients) {
    std::vector<MFLibraryMessageRef> out;
    std::lock_guard lock(impl_->mutex);
    Statement* kept =
        impl_->keptStatement(impl_->messageQueries, std::string("SELECT ") + kMessageColumns + kFrom + tail, "Message query");
    if (!kept) return out;
    Statement& s = *kept;
    // Nothing below runs another message query, so the statement stays in
    // its table meanwhile.
    ResetAfter resetAfter{s};
    s.bindAll(binds);
    auto self = shared_from_this();
    while (s.step() == SQLITE_ROW) {
        auto m = std::make_shared<MFLibraryMessage>();
        m->libraryID_ = static_cast<uint32_t>(s.integer(0));
        m->mailboxID_ = static_cast<uint32_t>(s.integer(1));
        m->remoteID_ = s.text(2);
        m->messageID_ = s.text(3);
        m->messageIDHash_ = s.integer(4);
        m->conversationID_ = s.integer(5);
        m->subject_ = s.text(6);
        // A sender may be a name alone (a bounce's null address).
        if (!s.isNull(7) && !(s.text(7).empty() && s.text(8).empty())) m->from_.push_back({s.text(8), s.text(7)});
        m->dateSent_ = s.integer(9);
        m->dateReceived_ = s.integer(10);
        m->hasAttachments_ = s.integer(11) != 0;
        m->flags_ = static_cast<uint64_t>(s.integer(12));
        if (s.integer(14)) m->flags_ |= kMFMessageFlagSenderIsVIP;
        if (m->hasAttachments_) m->flags_ |= kMFMessageFlagHasAttachments;
        m->conversationFlags_ = static_cast<uint64_t>(s.integer(13));
        m->library_ = self;
        out.push_back(std::move(m));
    }
    if (out.empty()) return out;
    // Like the VIP mark, To-me and Cc-me follow the user's addresses as they
    // are now, whenever the message is read; they come with the recipients,
    // which are kept for the few messages a caller holds at once.
    if (!impl_->recipientsQuery || !impl_->recipientsQuery->ok())
        impl_->recipientsQuery = std::make_unique<Statement>(impl_->db, kRecipientsOfMessages);
    Statement& r = *impl_->recipientsQuery;
    if (!r.ok()) {
        kLog.error("Recipients query failed: %{public}s", sqlite3_errmsg(impl_->db));
        return out;
    }
    std::unordered_map<uint32_t, MFLibraryMessage*> byID;
    std::vector<uint32_t> ids;
    byID.reserve(out.size());
    ids.reserve(out.size());
    for (auto& m : out) {
        byID.emplace(m->libraryID_, m.get());
        ids.push_back(m->libraryID_);
    }
    ResetAfter recipientsResetAfter{r};
    r.reset();
    r.bind(1, jsonOfIDs(ids.data(), ids.data() + ids.size()));
    while (r.step() == SQLITE_ROW) {
        auto it = byID.find(static_cast<uint32_t>(r.integer(0)));
        if (it == byID.end()) continue;
        MFLibraryMessage& m = *it->second;
        const bool toKind = r.integer(1) == 1;
        if (r.integer(4)) {
            if (toKind) m.flags_ |= kMFMessageFlagToMe;
            else if (r.integer(1) == 2) m.flags_ |= kMFMessageFlagCcMe;
        }
        if (withRecipients) (toKind ? m.to_ : m.cc_).push_back(MFAddress{r.text(3), r.text(2)});
    }
    return out;
}

MFLibraryMessageRef MFMailMessageLibrary::messageWithLibraryID(uint32_t libraryID) {
    auto v = queryMessages("WHERE m.ROWID = ?", {static_cast<int64_t>(libraryID)});
    return v.empty() ? nullptr : v.front();
}

MFLibraryMessageRef MFMailMessageLibrary::messageWithRemoteID(std::string_view remoteID, const MFMailboxUid& mailbox) {
    auto v = queryMessages("WHERE m.mailbox = ? AND m.remote_id = ? LIMIT 1",
                           {static_cast<int64_t>(mailbox.mailboxID()), std::string(remoteID)});
    return v.empty() ? nullptr : v.front();
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::messagesWithRemoteIDs(const std::set<std::string>& remoteIDs,
                                                                             const MFMailboxUid& mailbox) {
    std::vector<MFLibraryMessageRef> out;
    for (const auto& id : remoteIDs)
        if (auto m = messageWithRemoteID(id, mailbox)) out.push_back(m);
    return out;
}

MFLibraryMessageRef MFMailMessageLibrary::messageForMessageID(std::string_view messageID) {
    auto v = queryMessages(std::string("WHERE m.message_id_hash = ? AND ") + kNotDeleted + orderBy(MFSortOrder::DateReceivedDescending) +
                               " LIMIT 1",
                           {MFMessageIDHash(messageID)});
    return v.empty() ? nullptr : v.front();
}

// The WHERE, ORDER BY and LIMIT part of a criterion's query, its values
// bound, never written into the text.
std::string MFMailMessageLibrary::pageTail(const MFMessageCriterion* criterion, MFSortOrder order, uint64_t offset,
                                          uint64_t limit, std::vector<MFSQLValue>* binds) {
    std::string where;
    std::optional<int64_t> soleMailbox;
    {
        std::lock_guard lock(impl_->mutex);
        if (criterion && offset > 0 && order == MFSortOrder::DateReceivedDescending)
            soleMailbox = sql::soleMailboxOfCriterion(*criterion, [this](const std::string& url) {
                return impl_->mailboxIDForURL(url);
            });
        if (!soleMailbox) where = impl_->where(criterion, *binds);
    }
    std::string tail;
    if (soleMailbox) {
        // A page of one mailbox, newest first. Its listed messages are the
        // first rows of the index by (mailbox, deleted, date) from the
        // mailbox on, so the rows OFFSET skips are read from there with no
        // end to test row by row; rows past the mailbox's own (its deleted
        // ones, later mailboxes') can only reach the page when the offset
        // runs past its listed messages, and the outer test drops them
        // (its terms kept off the indexes, so that the page's rows are
        // found by their IDs).
        binds->emplace_back(*soleMailbox);
        binds->emplace_back(static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
        binds->emplace_back(static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX)));
        return std::string(" WHERE m.ROWID IN (SELECT m.ROWID FROM messages m INDEXED BY messages_mailbox_deleted_date "
                           "WHERE m.mailbox >= ?1 ORDER BY m.mailbox, m.deleted, m.date_received DESC, m.ROWID DESC "
                           "LIMIT ?2 OFFSET ?3) AND +m.mailbox = ?1 AND +m.deleted = 0") +
               orderBy(order);
    }
    if (fromFor(criterion) != kFrom) {
        // The page's rows are chosen among the index's messages; only they
        // are read in full.
        tail = std::string(" WHERE m.ROWID IN (SELECT m.ROWID") + kFromLedByTextIndex + where + orderBy(order) +
               " LIMIT ? OFFSET ?)" + orderBy(order);
    } else if (offset > 0 && !(criterion && sql::criterionReadsFlags(*criterion))) {
        // The rows OFFSET skips are found in the messages' indexes alone
        // (a mailbox's by deleted and date covers the usual page); only the
        // page's own rows are joined with their flags.
        tail = " WHERE m.ROWID IN (SELECT m.ROWID FROM messages m" + where + orderBy(order) + " LIMIT ? OFFSET ?)" +
               orderBy(order);
    } else {
        tail = where + orderBy(order) + " LIMIT ? OFFSET ?";
    }
    binds->emplace_back(static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
    binds->emplace_back(static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX)));
    return tail;
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::messagesMatchingCriterion(const MFMessageCriterion* criterion,
                                                                                 MFSortOrder order, uint64_t offset,
                                                                                 uint64_t limit) {
    std::vector<Bind> binds;
    const std::string tail = pageTail(criterion, order, offset, limit, &binds);
    return queryMessages(tail, binds);
}

std::vector<uint32_t> MFMailMessageLibrary::libraryIDsMatchingCriterion(const MFMessageCriterion* criterion,
                                                                        MFSortOrder order) {
    std::vector<Bind> binds;
    std::vector<uint32_t> ids;
    std::lock_guard lock(impl_->mutex);
    const std::string where = impl_->where(criterion, binds);
    Statement* kept = impl_->keptStatement(impl_->recordQueries,
                                           std::string("SELECT m.ROWID") + fromFor(criterion) + where + orderBy(order),
                                           "ID query");
    if (!kept) return ids;
    ResetAfter resetAfter{*kept};
    kept->bindAll(binds);
    while (kept->step() == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(kept->integer(0)));
    return ids;
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::listedMessagesWithLibraryIDs(const uint32_t* first,
                                                                                   const uint32_t* last,
                                                                                   MFSortOrder order) {
    return queryMessages(std::string("WHERE m.ROWID IN (SELECT value FROM json_each(?)) AND ") + kNotDeleted +
                             orderBy(order),
                         {jsonOfIDs(first, last)});
}

std::vector<MFMessageInfoRef> MFMailMessageLibrary::queryInfos(const std::string& tail, const std::vector<MFSQLValue>& binds) {
    std::vector<MFMessageInfoRef> out;
    std::lock_guard lock(impl_->mutex);
    std::string text = std::string("SELECT m.ROWID, m.mailbox, m.message_id_hash, m.conversation_id, m.date_sent, "
                                   "m.date_received, m.has_attachments, f.flags, "
                                   "(m.sender IN (SELECT address FROM vip_senders))") +
                       kFrom + tail;
    Statement* kept = impl_->keptStatement(impl_->recordQueries, std::move(text), "Record query");
    if (!kept) return out;
    Statement& s = *kept;
    ResetAfter resetAfter{s};
    s.bindAll(binds);
    while (s.step() == SQLITE_ROW) {
        auto info = std::make_shared<MFMessageInfo>();
        info->setUid(static_cast<uint32_t>(s.integer(0)), true);
        info->setMailboxID(static_cast<uint32_t>(s.integer(1)));
        info->setMessageIDHash(s.integer(2));
        info->setConversationHash(s.integer(3));
        info->setDateSentInterval(static_cast<uint32_t>(std::clamp<int64_t>(s.integer(4), 0, UINT32_MAX)));
        info->setDateReceivedInterval(static_cast<uint32_t>(std::clamp<int64_t>(s.integer(5), 0, UINT32_MAX)));
        info->setKnownToHaveAttachments(s.integer(6) != 0);
        auto flags = static_cast<uint64_t>(s.integer(7));
        info->setRead(flags & kMFMessageFlagRead);
        info->setFlagged(flags & kMFMessageFlagFlagged);
        info->setDeleted(flags & kMFMessageFlagDeleted);
        info->setIsVIP((flags & kMFMessageFlagSenderIsVIP) || s.integer(8));
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<MFMessageInfoRef> MFMailMessageLibrary::copyMessageInfosMatchingCriterion(const MFMessageCriterion* criterion,
                                                                                      MFSortOrder order, uint64_t offset,
                                                                                      uint64_t limit) {
    std::vector<Bind> binds;
    const std::string tail = pageTail(criterion, order, offset, limit, &binds);
    return queryInfos(tail, binds);
}

std::vector<MFMessageInfoRef> MFMailMessageLibrary::copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
    const MFMessageCriterion* criterion) {
    std::vector<Bind> binds;
    std::string inner;
    {
        std::lock_guard lock(impl_->mutex);
        inner = impl_->where(criterion, binds);
    }
    std::string tail = std::string("WHERE ") + kNotDeleted +
                       " AND m.conversation_id IN (SELECT m.conversation_id" + fromFor(criterion) + inner + ")" +
                       orderBy(MFSortOrder::DateReceivedDescending);
    return queryInfos(tail, binds);
}

std::map<uint32_t, MFAddress> MFMailMessageLibrary::copySendersByLibraryIDForConversation(int64_t conversationID,
                                                                                         uint32_t limit) {
    std::map<uint32_t, MFAddress> out;
    std::lock_guard lock(impl_->mutex);
    Statement s(impl_->db, std::string("SELECT m.ROWID, m.sender, m.sender_name") + kFrom +
                               "WHERE m.conversation_id = ? AND " + kNotDeleted +
                               " AND m.sender IS NOT NULL ORDER BY m.date_received DESC, m.ROWID DESC LIMIT ?");
    s.bind(1, conversationID).bind(2, static_cast<int64_t>(limit));
    while (s.step() == SQLITE_ROW) out[static_cast<uint32_t>(s.integer(0))] = MFAddress{s.text(2), s.text(1)};
    return out;
}

bool MFMailMessageLibrary::messageSatisfiesCriterion(uint32_t libraryID, const MFMessageCriterion& criterion) {
    std::lock_guard lock(impl_->mutex);
    std::vector<Bind> binds{static_cast<int64_t>(libraryID)};
    std::string w = impl_->where(&criterion, binds, sql::RelatedTests::PerRow, sql::TextTests::InPlace);
    // The library ID is the first value; the WHERE clause's follow it.
    Statement s(impl_->db, std::string("SELECT EXISTS(SELECT 1") + kFrom + w + " AND m.ROWID = ?1000)");
    if (!s.ok()) return false;
    s.bindAll(std::vector<Bind>(binds.begin() + 1, binds.end()));
    s.bind(1000, binds.front());
    return s.step() == SQLITE_ROW && s.integer(0) != 0;
}

// ---------------------------------------------------------------------------
// Counts

uint64_t MFMailMessageLibrary::countMatchingCriterion(const MFMessageCriterion* criterion) {
    std::lock_guard lock(impl_->mutex);
    std::vector<Bind> binds;
    Statement s(impl_->db, std::string("SELECT COUNT(*)") + fromFor(criterion) +
                               impl_->where(criterion, binds, sql::RelatedTests::AsSets));
    s.bindAll(binds);
    return s.step() == SQLITE_ROW ? static_cast<uint64_t>(s.integer(0)) : 0;
}

uint64_t MFMailMessageLibrary::unreadCountMatchingCriterion(const MFMessageCriterion* criterion) {
    auto unread = MFMessageCriterion::unreadMessageCriterion();
    if (!criterion) return countMatchingCriterion(unread.get());
    // The unread test first: it reads only the flags, which every counted
    // row is joined with anyway, and spares the criterion's tests of the
    // message's own columns for the read half.
    auto both = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {unread, std::make_shared<const MFMessageCriterion>(*criterion)});
    return countMatchingCriterion(both.get());
}

uint64_t MFMailMessageLibrary::nonDeletedCountForMailbox(const MFMailboxUid& mailbox) {
    return countMatchingCriterion(MFMessageCriterion::criterionForMailbox(mailbox).get());
}

uint64_t MFMailMessageLibrary::unreadCountForMailbox(const MFMailboxUid& mailbox) {
    return unreadCountMatchingCriterion(MFMessageCriterion::criterionForMailbox(mailbox).get());
}

// ---------------------------------------------------------------------------
// Status counts

void MFMailMessageLibrary::noteUnreadCountChangeForMailbox(uint32_t mailboxID) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->statusCounts.find(mailboxID);
    if (it == impl_->statusCounts.end()) return;
    auto mailbox = mailboxUidForMailboxID(mailboxID);
    if (!mailbox) return;
    uint64_t now = unreadCountForMailbox(*mailbox);
    auto& counts = it->second;
    if (now > counts.recorded) counts.raised += now - counts.recorded;
    else counts.lowered += counts.recorded - now;
    counts.recorded = now;
}

void MFMailMessageLibrary::postMailboxUserInfoDidChange(const MFMailboxUidRef& mailbox) {
    MFLibraryNotification n;
    n.name = MailboxUserInfoDidChange;
    n.mailbox = mailbox;
    impl_->post(n);
}

void MFMailMessageLibrary::adjustLastSyncStatusCountByForMailbox(int64_t adjustment, std::string_view url) {
    auto mailbox = mailboxUidForURL(url);
    if (!mailbox) return;
    {
        std::lock_guard lock(impl_->mutex);
        auto [it, created] = impl_->statusCounts.try_emplace(mailbox->mailboxID());
        auto& counts = it->second;
        if (created) {
            // Nothing was recorded before the change this adjustment follows:
            // the records are taken to show it.
            counts.recorded = unreadCountForMailbox(*mailbox);
        } else {
            // Changes the records showed without a report reaching us.
            noteUnreadCountChangeForMailbox(mailbox->mailboxID());
            uint64_t magnitude = adjustment < 0 ? static_cast<uint64_t>(-(adjustment + 1)) + 1
                                                : static_cast<uint64_t>(adjustment);
            uint64_t shown = std::min(magnitude, adjustment < 0 ? counts.lowered : counts.raised);
            int64_t remaining = static_cast<int64_t>(magnitude - shown);
            counts.pending += adjustment < 0 ? -remaining : remaining;
        }
        // What the records did before this adjustment is accounted for.
        counts.raised = counts.lowered = 0;
    }
    postMailboxUserInfoDidChange(mailbox);
}

void MFMailMessageLibrary::setLastSyncAndMostRecentStatusCountForMailbox(uint64_t count, std::string_view url) {
    auto mailbox = mailboxUidForURL(url);
    if (!mailbox) return;
    {
        std::lock_guard lock(impl_->mutex);
        auto& counts = impl_->statusCounts[mailbox->mailboxID()];
        counts.recorded = unreadCountForMailbox(*mailbox);
        counts.raised = counts.lowered = 0;
        uint64_t limit = static_cast<uint64_t>(INT64_MAX);
        counts.pending = static_cast<int64_t>(std::min(count, limit)) - static_cast<int64_t>(std::min(counts.recorded, limit));
    }
    postMailboxUserInfoDidChange(mailbox);
}

int64_t MFMailMessageLibrary::statusCountDeltaForMailbox(std::string_view url) {
    auto mailbox = mailboxUidForURL(url);
    if (!mailbox) return 0;
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->statusCounts.find(mailbox->mailboxID());
    return it == impl_->statusCounts.end() ? 0 : it->second.pending;
}

void MFMailMessageLibrary::resetStatusCountsForMailbox(std::string_view url) {
    auto mailbox = mailboxUidForURL(url);
    if (!mailbox) return;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->statusCounts.erase(mailbox->mailboxID())) return;
    }
    postMailboxUserInfoDidChange(mailbox);
}

std::optional<uint64_t> MFMailMessageLibrary::recomputeUnreadCountForMailboxWithURL(std::string_view url) {
    auto mailbox = mailboxUidForURL(url);
    if (!mailbox) return std::nullopt;
    const uint64_t count = unreadCountForMailbox(*mailbox);
    std::lock_guard lock(impl_->mutex);
    impl_->statusCounts.erase(mailbox->mailboxID());
    return count;
}

// ---------------------------------------------------------------------------
// Adding

prim::Result<std::vector<MFLibraryMessageRef>> MFMailMessageLibrary::addMessages(const std::vector<MFMessageImport>& imports,
                                                                                  const MFMailboxUid& mailbox) {
    return addMessagesWithBoundary(imports, mailbox, false, std::nullopt);
}

prim::Result<std::vector<MFLibraryMessageRef>> MFMailMessageLibrary::addMessagesOfBatch(
    const std::vector<MFMessageImport>& imports, const MFMailboxUid& mailbox, std::optional<int64_t> earliestPrevious) {
    return addMessagesWithBoundary(imports, mailbox, true, earliestPrevious);
}

// The prepared statements of one add.
struct MFMailMessageLibrary::AddStatements {
    explicit AddStatements(sqlite3* db)
        : byHash(db, "SELECT conversation_id FROM messages WHERE message_id_hash IN (SELECT value FROM json_each(?)) LIMIT 1"),
          // The usual message names one reference or none: one hash is looked
          // up without making a list of it (the same row: the index's first).
          byOneHash(db, "SELECT conversation_id FROM messages WHERE message_id_hash = ? LIMIT 1"),
          // Repeats are dropped here, in the order the rows come, rather than
          // by a temporary table per message.
          children(db, "SELECT m.conversation_id FROM messages m JOIN message_references r ON r.message = m.ROWID "
                       "WHERE r.reference_hash = ?"),
          insert(db, "INSERT INTO messages(mailbox, remote_id, message_id, message_id_hash, conversation_id, subject, "
                     "sender, sender_name, date_sent, date_received, has_attachments, size) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          flags(db, "INSERT INTO flags(message, flags) VALUES(?, ?)"),
          recipient(db, "INSERT INTO recipients(message, kind, address, name) VALUES(?, ?, ?, ?)"),
          reference(db, "INSERT INTO message_references(message, reference_hash) VALUES(?, ?)"),
          conversation(db, "INSERT OR IGNORE INTO conversations(conversation_id, flags) VALUES(?, 0)"),
          moveConversation(db, "UPDATE messages SET conversation_id = ? WHERE conversation_id = ?"),
          mergeFlags(db, "UPDATE conversations SET flags = flags | COALESCE((SELECT flags FROM conversations "
                         "WHERE conversation_id = ?1), 0) WHERE conversation_id = ?2"),
          dropConversation(db, "DELETE FROM conversations WHERE conversation_id = ?"),
          text(db, "INSERT INTO message_text(rowid, subject, addresses, body) VALUES(?, ?, ?, ?)"),
          bodyless(db, "INSERT INTO metadata(message, key, value) VALUES(?, ?, x'01')") {}

    bool ok() const {
        return byHash.ok() && byOneHash.ok() && children.ok() && insert.ok() && flags.ok() && recipient.ok() &&
               reference.ok() && conversation.ok() && moveConversation.ok() && mergeFlags.ok() &&
               dropConversation.ok() && text.ok() && bodyless.ok();
    }

    Statement byHash, byOneHash, children, insert, flags, recipient, reference, conversation, moveConversation,
        mergeFlags, dropConversation, text, bodyless;
};

// The messages of one add: parsed, then what was written of them.
struct MFMailMessageLibrary::AddBatch {
    std::vector<MFMailMessage> parsed;
    std::vector<std::string> bodyTexts;
    std::optional<int64_t> earliestPrevious;
    std::vector<uint32_t> ids;
    std::vector<std::pair<int64_t, int64_t>> merges; // old, new conversation
    std::vector<uint32_t> written;                   // library IDs of the files written so far
    std::vector<int64_t> refHashes, childConvs;      // of the message being added, kept for their storage
};

prim::Result<std::vector<MFLibraryMessageRef>> MFMailMessageLibrary::addMessagesWithBoundary(
    const std::vector<MFMessageImport>& imports, const MFMailboxUid& mailbox, bool boundaryGiven,
    std::optional<int64_t> earliestPrevious) {
    if (!mailboxUidForMailboxID(mailbox.mailboxID()))
        return libraryError(kMFLibraryErrorInvalid, "no such mailbox");
    AddBatch batch;
    batch.earliestPrevious = earliestPrevious;
    // Parsing needs no lock.
    if (auto error = parseImports(imports, batch)) return error;
    std::vector<std::shared_ptr<MFMailMessageLibraryMiddleware>> middleware;
    {
        std::lock_guard lock(impl_->observerMutex);
        middleware = impl_->middleware;
    }
    for (auto& mw : middleware)
        for (auto& p : batch.parsed) mw->libraryWillAddMessage(*this, p);
    if (auto error = storeImports(imports, mailbox, boundaryGiven, batch)) return error;
    std::vector<MFLibraryMessageRef> added = readBackAdded(batch);
    for (auto& mw : middleware) mw->libraryDidAddMessages(*this, added);
    announceAdded(batch, added, mailbox);
    return added;
}

prim::Ref<prim::Error> MFMailMessageLibrary::parseImports(const std::vector<MFMessageImport>& imports, AddBatch& batch) {
    auto& parsed = batch.parsed;
    parsed.resize(imports.size());
    batch.bodyTexts.resize(imports.size());
    for (size_t i = 0; i < imports.size(); ++i) {
        if (imports[i].rfc822.empty()) return libraryError(kMFLibraryErrorInvalid, "empty message data");
        parsed[i].loadFromRFC822(imports[i].rfc822, false, &batch.bodyTexts[i]);
        parsed[i].dateReceived_ = imports[i].dateReceived.value_or(
            parsed[i].dateSent_ ? parsed[i].dateSent_ : imports[i].serverDate.value_or(nowSeconds()));
        parsed[i].flags_ = imports[i].flags & ~(kMFMessageFlagSenderIsVIP | kMFMessageFlagHasAttachments);
        parsed[i].remoteID_ = imports[i].remoteID;
    }
    return nullptr;
}

prim::Ref<prim::Error> MFMailMessageLibrary::storeImports(const std::vector<MFMessageImport>& imports,
                                                          const MFMailboxUid& mailbox, bool boundaryGiven,
                                                          AddBatch& batch) {
    std::lock_guard lock(impl_->mutex);
    auto* db = impl_->db;
    if (!impl_->exec("BEGIN IMMEDIATE")) return libraryError(kMFLibraryErrorDatabase, "cannot begin");
    if (!boundaryGiven) {
        // The oldest mail the mailbox held before: what comes in older
        // than that is mail catching up, not news (the observers' boundary).
        Statement oldest(db, "SELECT MIN(date_received) FROM messages WHERE mailbox = ?");
        oldest.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
        if (oldest.step() == SQLITE_ROW && !oldest.isNull(0)) batch.earliestPrevious = oldest.integer(0);
    }
    auto fail = [&](MFMessageLibraryError code, const std::string& what) -> prim::Ref<prim::Error> {
        impl_->exec("ROLLBACK");
        for (auto id : batch.written) ::unlinkat(impl_->messagesDirFd, (std::to_string(id) + ".eml").c_str(), 0);
        kLog.error("Adding messages failed: %{public}s", what.c_str());
        return libraryError(code, what);
    };
    AddStatements st(db);
    if (!st.ok()) return fail(kMFLibraryErrorDatabase, sqlite3_errmsg(db));
    for (size_t i = 0; i < batch.parsed.size(); ++i) {
        int64_t conv = 0;
        if (!joinConversation(st, batch.parsed[i], batch, &conv)) return fail(kMFLibraryErrorDatabase, sqlite3_errmsg(db));
        uint32_t id = 0;
        if (!insertMessageRows(st, imports[i], i, mailbox, batch, &id))
            return fail(kMFLibraryErrorDatabase, sqlite3_errmsg(db));
        batch.written.push_back(id);
        if (!writeMessageFile(impl_->messagesDirFd, id, imports[i].rfc822, impl_->mayHoldCompressedFiles))
            return fail(kMFLibraryErrorFile, "cannot write " + impl_->fileFor(id).string());
        batch.ids.push_back(id);
    }
    // The batch's files are durable under their names before the rows
    // that list them: one sync of the directory for the whole batch.
    if (!batch.ids.empty() && ::fsync(impl_->messagesDirFd) != 0)
        return fail(kMFLibraryErrorFile, "cannot sync " + impl_->messagesDir.string());
    if (!impl_->exec("COMMIT")) return fail(kMFLibraryErrorDatabase, "commit failed");
    return nullptr;
}

bool MFMailMessageLibrary::joinConversation(AddStatements& st, MFMailMessage& p, AddBatch& batch, int64_t* conversation) {
    auto& refHashes = batch.refHashes;
    auto& childConvs = batch.childConvs;
    refHashes.clear();
    for (const auto& ref : p.references_) refHashes.push_back(MFMessageIDHash(ref));
    // A thread is named after its root: the first reference, else the message itself.
    int64_t conv = 0;
    if (refHashes.size() == 1) {
        st.byOneHash.reset();
        st.byOneHash.bind(1, refHashes.front());
        if (st.byOneHash.step() == SQLITE_ROW) conv = st.byOneHash.integer(0);
    } else if (!refHashes.empty()) {
        std::string json = "[";
        for (size_t r = 0; r < refHashes.size(); ++r) json += (r ? "," : "") + std::to_string(refHashes[r]);
        json += "]";
        st.byHash.reset();
        st.byHash.bind(1, json);
        if (st.byHash.step() == SQLITE_ROW) conv = st.byHash.integer(0);
    }
    childConvs.clear();
    st.children.reset();
    st.children.bind(1, p.messageIDHash_);
    while (st.children.step() == SQLITE_ROW) {
        int64_t c = st.children.integer(0);
        if (std::find(childConvs.begin(), childConvs.end(), c) == childConvs.end()) childConvs.push_back(c);
    }
    if (!conv) conv = !childConvs.empty() ? childConvs.front() : (refHashes.empty() ? p.messageIDHash_ : refHashes.front());
    st.conversation.reset();
    st.conversation.bind(1, conv);
    if (!st.conversation.run()) return false;
    // A message that joins conversations merges them into its own.
    for (auto old : childConvs) {
        if (old == conv) continue;
        st.mergeFlags.reset();
        st.mergeFlags.bind(1, old).bind(2, conv);
        st.moveConversation.reset();
        st.moveConversation.bind(1, conv).bind(2, old);
        st.dropConversation.reset();
        st.dropConversation.bind(1, old);
        if (!st.mergeFlags.run() || !st.moveConversation.run() || !st.dropConversation.run()) return false;
        batch.merges.emplace_back(old, conv);
    }
    p.conversationID_ = conv;
    *conversation = conv;
    return true;
}

bool MFMailMessageLibrary::insertMessageRows(AddStatements& st, const MFMessageImport& import, size_t i,
                                             const MFMailboxUid& mailbox, AddBatch& batch, uint32_t* libraryID) {
    auto& p = batch.parsed[i];
    auto& insert = st.insert;
    insert.reset();
    insert.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
    // The parsed strings outlive the step: bound in place.
    insert.bindBorrowedText(2, p.remoteID_.empty() ? nullptr : &p.remoteID_);
    insert.bindBorrowedText(3, p.messageID_.empty() ? nullptr : &p.messageID_);
    insert.bind(4, p.messageIDHash_).bind(5, p.conversationID_).bindBorrowedText(6, &p.subject_);
    const MFAddress* sender = p.from_.empty() ? nullptr : &p.from_.front();
    insert.bindBorrowedText(7, sender ? &sender->address : nullptr);
    insert.bindBorrowedText(8, sender ? &sender->displayName : nullptr);
    insert.bind(9, p.dateSent_).bind(10, p.dateReceived_).bind(11, static_cast<int64_t>(p.hasAttachments_));
    insert.bind(12, static_cast<int64_t>(import.rfc822.size()));
    if (!insert.run()) return false;
    auto id = static_cast<uint32_t>(sqlite3_last_insert_rowid(impl_->db));
    *libraryID = id;
    st.flags.reset();
    st.flags.bind(1, static_cast<int64_t>(id)).bind(2, static_cast<int64_t>(p.flags_));
    if (!st.flags.run()) return false;
    for (int kind = 1; kind <= 2; ++kind)
        for (const auto& a : kind == 1 ? p.to_ : p.cc_) {
            st.recipient.reset();
            st.recipient.bind(1, static_cast<int64_t>(id)).bind(2, static_cast<int64_t>(kind));
            st.recipient.bindBorrowedText(3, &a.address).bindBorrowedText(4, &a.displayName);
            if (!st.recipient.run()) return false;
        }
    for (auto h : batch.refHashes) {
        st.reference.reset();
        st.reference.bind(1, static_cast<int64_t>(id)).bind(2, h);
        if (!st.reference.run()) return false;
    }
    std::vector<std::pair<std::string, std::string>> people;
    for (const auto& a : p.from_) people.emplace_back(a.displayName, a.address);
    for (const auto& a : p.to_) people.emplace_back(a.displayName, a.address);
    for (const auto& a : p.cc_) people.emplace_back(a.displayName, a.address);
    std::string addresses = addressesText(people);
    st.text.reset();
    st.text.bind(1, static_cast<int64_t>(id)).bindBorrowedText(2, &p.subject_);
    st.text.bindBorrowedText(3, &addresses).bindBorrowedText(4, &batch.bodyTexts[i]);
    if (!st.text.run()) return false;
    if (import.withoutBody) {
        st.bodyless.reset();
        st.bodyless.bind(1, static_cast<int64_t>(id)).bind(2, std::string(kMFMessageMetadataBodyNotDownloaded));
        if (!st.bodyless.run()) return false;
    }
    return true;
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::readBackAdded(AddBatch& batch) {
    const auto& ids = batch.ids;
    std::vector<MFLibraryMessageRef> added;
    added.reserve(ids.size());
    if (ids.empty()) return added;
    const std::string json = jsonOfIDs(ids.data(), ids.data() + ids.size());
    added = queryMessages("WHERE m.ROWID IN (SELECT value FROM json_each(?)) ORDER BY m.ROWID", {json}, false);
    // The recipients are the ones just written, in the order they were
    // written (to, then cc); a batch read back in another order than
    // it was added (never expected) reads them from the table.
    bool inOrder = added.size() == ids.size();
    for (size_t i = 0; inOrder && i < ids.size(); ++i) inOrder = added[i]->libraryID_ == ids[i];
    if (inOrder) {
        for (size_t i = 0; i < ids.size(); ++i) {
            added[i]->to_ = std::move(batch.parsed[i].to_);
            added[i]->cc_ = std::move(batch.parsed[i].cc_);
        }
    } else {
        added = queryMessages("WHERE m.ROWID IN (SELECT value FROM json_each(?)) ORDER BY m.ROWID", {json});
    }
    return added;
}

void MFMailMessageLibrary::announceAdded(const AddBatch& batch, const std::vector<MFLibraryMessageRef>& added,
                                         const MFMailboxUid& mailbox) {
    for (const auto& [old, now] : batch.merges) {
        MFLibraryNotification n;
        n.name = MailMessageLibraryConversationHasMerged;
        n.oldConversationID = old;
        n.conversationID = now;
        impl_->post(n);
    }
    if (!added.empty()) {
        MFLibraryNotification n;
        n.name = MailMessageStoreMessagesAdded;
        n.mailbox = mailboxUidForMailboxID(mailbox.mailboxID());
        n.messages = added;
        n.earliestPreviousReceivedDate = batch.earliestPrevious;
        impl_->post(n);
    }
}

// ---------------------------------------------------------------------------
// Flags

bool MFMailMessageLibrary::applyFlags(const std::vector<MFLibraryMessageRef>& messages,
                                      const std::function<uint64_t(uint64_t)>& transform, const MFFlagsDictionary& keys,
                                      bool fromServer) {
    std::map<uint32_t, std::vector<MFLibraryMessageRef>> changedByMailbox;
    std::map<uint32_t, MFFlagsDictionary> changedKeysByMailbox;
    // The accounts whose local changes wait in the journal for their server.
    std::set<std::string> journaling;
    if (!fromServer) {
        std::lock_guard lock(flagJournalReplayersMutex());
        for (const auto& [account, replayer] : flagJournalReplayers()) journaling.insert(account);
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->exec("BEGIN IMMEDIATE")) return false;
        if (!journaling.empty()) impl_->loadMailboxes();
        Statement read(impl_->db, "SELECT flags FROM flags WHERE message = ?");
        Statement write(impl_->db, "UPDATE flags SET flags = ? WHERE message = ?");
        // The latest change of a bit wins over an earlier one still waiting.
        Statement journal(impl_->db,
                          "INSERT INTO flag_journal(message, added, removed) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(message) DO UPDATE SET added = (added & ~?3) | ?2, removed = (removed & ~?2) | ?3");
        std::vector<std::pair<MFLibraryMessageRef, uint64_t>> done;
        for (const auto& m : messages) {
            if (!m) continue;
            read.reset();
            read.bind(1, static_cast<int64_t>(m->libraryID()));
            if (read.step() != SQLITE_ROW) continue; // gone meanwhile
            // Changed from what is stored, not from the caller's copy, so
            // that a change made meanwhile (by the server) is not undone.
            auto old = static_cast<uint64_t>(read.integer(0));
            // The derived bits are not stored.
            uint64_t now = transform(old) & ~(kMFMessageFlagSenderIsVIP | kMFMessageFlagHasAttachments);
            if (now == old) continue;
            write.reset();
            write.bind(1, static_cast<int64_t>(now)).bind(2, static_cast<int64_t>(m->libraryID()));
            if (!write.run()) {
                impl_->exec("ROLLBACK");
                return false;
            }
            if (const uint64_t changed = (old ^ now) & kServerKnownFlags; changed && !journaling.empty()) {
                auto mailbox = impl_->mailboxes.find(m->mailboxID());
                if (mailbox == impl_->mailboxes.end()) {
                    // Made by another library object on the same database.
                    impl_->reloadMailboxes();
                    mailbox = impl_->mailboxes.find(m->mailboxID());
                }
                if (mailbox != impl_->mailboxes.end() && journaling.count(mailbox->second->accountIdentifier())) {
                    journal.reset();
                    journal.bind(1, static_cast<int64_t>(m->libraryID()))
                        .bind(2, static_cast<int64_t>(changed & now))
                        .bind(3, static_cast<int64_t>(changed & old));
                    if (!journal.run()) {
                        impl_->exec("ROLLBACK");
                        return false;
                    }
                }
            }
            done.emplace_back(m, (m->flags_ & (kMFMessageFlagSenderIsVIP | kMFMessageFlagHasAttachments |
                                               kMFMessageFlagToMe | kMFMessageFlagCcMe)) |
                                     now);
            auto& ck = changedKeysByMailbox[m->mailboxID()];
            for (const auto& [key, value] : keys) {
                uint64_t bit = MFMessageFlagsByApplyingDictionary(0, {{key, true}});
                if ((old ^ now) & bit) ck[key] = (now & bit) != 0;
            }
        }
        if (!impl_->exec("COMMIT")) {
            impl_->exec("ROLLBACK");
            return false;
        }
        for (auto& [m, flags] : done) {
            m->flags_ = flags;
            changedByMailbox[m->mailboxID()].push_back(m);
        }
    }
    for (auto& [mailboxID, messages] : changedByMailbox) {
        MFLibraryNotification n;
        n.name = MailMessageStoreMessageFlagsChanged;
        n.mailbox = mailboxUidForMailboxID(mailboxID);
        n.messages = std::move(messages);
        n.changedFlags = changedKeysByMailbox[mailboxID];
        n.fromServer = fromServer;
        impl_->post(n);
    }
    return true;
}

bool MFMailMessageLibrary::setFlagsForMessages(const MFFlagsDictionary& change, const std::vector<MFLibraryMessageRef>& messages) {
    return applyFlags(messages, [&](uint64_t old) { return MFMessageFlagsByApplyingDictionary(old, change); }, change,
                      false);
}

bool MFMailMessageLibrary::setServerFlagsForMessage(uint64_t flags, const MFLibraryMessageRef& message) {
    if (!message) return false;
    // Only the bits a server knows come from it; local ones stay.
    MFFlagsDictionary keys{{MessageIsRead, true},    {MessageIsDeleted, true}, {MessageIsAnswered, true},
                           {MessageIsFlagged, true}, {MessageIsDraft, true},   {MessageIsForwarded, true}};
    return applyFlags({message}, [&](uint64_t old) { return (old & ~kServerKnownFlags) | (flags & kServerKnownFlags); }, keys, true);
}

// ---------------------------------------------------------------------------
// Removing and moving

bool MFMailMessageLibrary::compactMessages(const std::vector<MFLibraryMessageRef>& messages) {
    std::map<uint32_t, std::vector<MFLibraryMessageRef>> byMailbox;
    for (const auto& m : messages)
        if (m) byMailbox[m->mailboxID()].push_back(m);
    for (auto& [mailboxID, list] : byMailbox) {
        MFLibraryNotification n;
        n.name = MailMessageStoreMessagesWillBeCompacted;
        n.mailbox = mailboxUidForMailboxID(mailboxID);
        n.messages = list;
        impl_->post(n);
    }
    Impl::SetAside aside;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->exec("BEGIN IMMEDIATE")) return false;
        Statement del(impl_->db, "DELETE FROM messages WHERE ROWID = ?");
        std::vector<uint32_t> deleted;
        for (const auto& [mailboxID, list] : byMailbox)
            for (const auto& m : list) {
                del.reset();
                del.bind(1, static_cast<int64_t>(m->libraryID()));
                if (!del.run()) {
                    impl_->exec("ROLLBACK");
                    return false;
                }
                // A row already gone (compacted twice) leaves its ID's file
                // alone: it may be another message's by now.
                if (sqlite3_changes(impl_->db) > 0) deleted.push_back(m->libraryID());
            }
        aside = impl_->setFilesAside(deleted);
        if (!impl_->exec("COMMIT")) {
            impl_->exec("ROLLBACK");
            impl_->putFilesBack(aside);
            return false;
        }
    }
    impl_->unlinkSetAside(aside);
    for (auto& [mailboxID, list] : byMailbox) {
        MFLibraryNotification n;
        n.name = MailMessageStoreMessagesCompacted;
        n.mailbox = mailboxUidForMailboxID(mailboxID);
        n.messages = std::move(list);
        impl_->post(n);
    }
    return true;
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::transferMessages(const std::vector<MFLibraryMessageRef>& messages,
                                                                        const MFMailboxUid& destination, bool markAsRead,
                                                                        bool deleteOriginals) {
    std::vector<MFMessageImport> imports;
    std::vector<MFLibraryMessageRef> sources;
    for (const auto& m : messages) {
        if (!m || m->mailboxID() == destination.mailboxID()) continue;
        auto data = messageDataForLibraryID(m->libraryID());
        if (data.empty()) continue;
        MFMessageImport imp;
        imp.rfc822 = std::move(data);
        // The server gives the copy its own remote ID later.
        // A moving message may already look deleted where it leaves (the
        // pending move's own mark); its copy is never deleted.
        imp.flags = (m->messageFlags() & ~uint64_t{kMFMessageFlagDeleted}) | (markAsRead ? kMFMessageFlagRead : 0);
        imp.dateReceived = m->dateReceived();
        imports.push_back(std::move(imp));
        sources.push_back(m);
    }
    if (imports.empty()) return {};
    auto added = addMessages(imports, destination);
    if (!added) return {};
    // Metadata (for example the delivery record) travels with the message.
    {
        std::lock_guard lock(impl_->mutex);
        Statement copy(impl_->db, "INSERT OR REPLACE INTO metadata(message, key, value) SELECT ?, key, value FROM metadata WHERE message = ?");
        for (size_t i = 0; i < added->size() && i < sources.size(); ++i) {
            copy.reset();
            copy.bind(1, static_cast<int64_t>((*added)[i]->libraryID())).bind(2, static_cast<int64_t>(sources[i]->libraryID()));
            copy.run();
        }
    }
    if (deleteOriginals) compactMessages(sources);
    return *added;
}

std::vector<MFLibraryMessageRef> MFMailMessageLibrary::moveMessages(const std::vector<MFLibraryMessageRef>& messages,
                                                                    const MFMailboxUid& destination) {
    return transferMessages(messages, destination, false, true);
}

// ---------------------------------------------------------------------------
// Conversations

uint64_t MFMailMessageLibrary::conversationFlagsForConversation(int64_t conversationID) {
    std::lock_guard lock(impl_->mutex);
    Statement s(impl_->db, "SELECT flags FROM conversations WHERE conversation_id = ?");
    s.bind(1, conversationID);
    return s.step() == SQLITE_ROW ? static_cast<uint64_t>(s.integer(0)) : 0;
}

bool MFMailMessageLibrary::setConversationFlags(uint64_t flags, int64_t conversationID) {
    if (conversationID == 0) return false; // 0 is no conversation
    {
        std::lock_guard lock(impl_->mutex);
        Statement s(impl_->db, "INSERT INTO conversations(conversation_id, flags) VALUES(?1, ?2) "
                               "ON CONFLICT(conversation_id) DO UPDATE SET flags = ?2");
        s.bind(1, conversationID).bind(2, static_cast<int64_t>(flags));
        if (!s.run()) return false;
    }
    MFLibraryNotification n;
    n.name = MailMessageLibraryConversationFlagsChanged;
    n.conversationID = conversationID;
    impl_->post(n);
    return true;
}

std::vector<int64_t> MFMailMessageLibrary::conversationIDsWithFlag(uint64_t flag) {
    std::vector<int64_t> out;
    std::lock_guard lock(impl_->mutex);
    Statement s(impl_->db, "SELECT conversation_id FROM conversations WHERE (flags & ?) != 0 ORDER BY conversation_id");
    s.bind(1, static_cast<int64_t>(flag));
    while (s.step() == SQLITE_ROW) out.push_back(s.integer(0));
    return out;
}

std::vector<std::string> MFMailMessageLibrary::messageIDsForConversation(int64_t conversationID, uint32_t limit) {
    std::vector<std::string> out;
    std::lock_guard lock(impl_->mutex);
    Statement s(impl_->db, std::string("SELECT DISTINCT m.message_id") + kFrom + "WHERE m.conversation_id = ? AND " +
                               kNotDeleted + " AND m.message_id IS NOT NULL ORDER BY m.date_received DESC LIMIT ?");
    s.bind(1, conversationID).bind(2, static_cast<int64_t>(limit));
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

// ---------------------------------------------------------------------------
// Address sets

void MFMailMessageLibrary::replaceAddresses(const char* table, const std::set<std::string>& addresses,
                                            bool keepExisting) {
    std::lock_guard lock(impl_->mutex);
    impl_->exec("BEGIN IMMEDIATE");
    // `table` is one of two constants, never outside input.
    if (!keepExisting) {
        Statement clear(impl_->db, std::string("DELETE FROM ") + table);
        clear.run();
    }
    Statement add(impl_->db, std::string("INSERT OR IGNORE INTO ") + table + "(address) VALUES(?)");
    for (const auto& a : addresses) {
        std::string lower;
        for (char c : a) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        add.reset();
        add.bind(1, lower);
        add.run();
    }
    impl_->exec("COMMIT");
}

void MFMailMessageLibrary::setUserAddresses(const std::set<std::string>& addresses) {
    replaceAddresses("user_addresses", addresses);
}

void MFMailMessageLibrary::addUserAddresses(const std::set<std::string>& addresses) {
    if (addresses.empty()) return;
    replaceAddresses("user_addresses", addresses, true);
}

void MFMailMessageLibrary::setVIPSenderAddresses(const std::set<std::string>& addresses) {
    replaceAddresses("vip_senders", addresses);
}

// ---------------------------------------------------------------------------
// Observers, stores, metadata, files

int MFMailMessageLibrary::addObserver(MFLibraryObserver observer) {
    std::lock_guard lock(impl_->observerMutex);
    int token = impl_->nextToken++;
    impl_->observers[token] = std::move(observer);
    return token;
}

void MFMailMessageLibrary::removeObserver(int token) {
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers.erase(token);
}

void MFMailMessageLibrary::addMiddleware(std::shared_ptr<MFMailMessageLibraryMiddleware> middleware) {
    if (!middleware) return;
    std::lock_guard lock(impl_->observerMutex);
    impl_->middleware.push_back(std::move(middleware));
}

std::shared_ptr<MFMailMessageStore> MFMailMessageLibrary::storeForMailbox(const MFMailboxUid& mailbox) {
    auto mb = mailboxUidForMailboxID(mailbox.mailboxID());
    if (!mb) return nullptr;
    std::lock_guard lock(impl_->storeMutex);
    if (auto existing = impl_->stores[mb->mailboxID()].lock()) return existing;
    auto store = std::make_shared<MFMailMessageStore>(shared_from_this(), mb);
    impl_->stores[mb->mailboxID()] = store;
    return store;
}

bool MFMailMessageStore::openSynchronously() {
    std::lock_guard open(openMutex_);
    if (openCount_ > 0) {
        ++openCount_;
        return true;
    }
    auto listed = library_->mailboxUidForMailboxID(mailbox_->mailboxID());
    if (!listed) {
        kLog.error("Cannot open the store of a mailbox the library no longer lists: %{private}s",
                   mailbox_->URLString().c_str());
        return false;
    }
    std::lock_guard lock(library_->impl_->storeMutex);
    library_->impl_->openStores[mailbox_->mailboxID()] = shared_from_this();
    openCount_ = 1;
    return true;
}

bool MFMailMessageStore::openAsynchronously() { return openSynchronously(); }

bool MFMailMessageStore::close() {
    std::shared_ptr<MFMailMessageStore> released;
    std::lock_guard open(openMutex_);
    if (openCount_ == 0) return false;
    if (--openCount_ > 0) return true;
    std::lock_guard lock(library_->impl_->storeMutex);
    auto it = library_->impl_->openStores.find(mailbox_->mailboxID());
    // Let go of after both locks: this may be the store's last holder.
    if (it != library_->impl_->openStores.end() && it->second.get() == this) {
        released = std::move(it->second);
        library_->impl_->openStores.erase(it);
    }
    return true;
}

bool MFMailMessageStore::isOpened() const {
    std::lock_guard open(openMutex_);
    return openCount_ > 0;
}

unsigned MFMailMessageStore::openCount() const {
    std::lock_guard open(openMutex_);
    return openCount_;
}

std::optional<std::vector<uint8_t>> MFMailMessageLibrary::metadataValue(uint32_t libraryID, std::string_view key) {
    std::lock_guard lock(impl_->mutex);
    Statement s(impl_->db, "SELECT value FROM metadata WHERE message = ? AND key = ?");
    s.bind(1, static_cast<int64_t>(libraryID)).bind(2, std::string(key));
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return s.blob(0);
}

bool MFMailMessageLibrary::setMetadataValue(uint32_t libraryID, std::string_view key, const std::vector<uint8_t>* value) {
    std::lock_guard lock(impl_->mutex);
    if (!value) {
        Statement s(impl_->db, "DELETE FROM metadata WHERE message = ? AND key = ?");
        s.bind(1, static_cast<int64_t>(libraryID)).bind(2, std::string(key));
        return s.run();
    }
    Statement s(impl_->db, "INSERT OR REPLACE INTO metadata(message, key, value) "
                           "SELECT ?1, ?2, ?3 WHERE EXISTS(SELECT 1 FROM messages WHERE ROWID = ?1)");
    s.bind(1, static_cast<int64_t>(libraryID)).bind(2, std::string(key)).bind(3, *value);
    return s.run() && sqlite3_changes(impl_->db) > 0;
}

std::vector<uint8_t> MFMailMessageLibrary::messageDataForLibraryID(uint32_t libraryID) {
    // Read whole, sized by the file, rather than a character at a time.
    const std::string name = std::to_string(libraryID) + ".eml";
    int fd = ::openat(impl_->messagesDirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? compressedMessageDataForLibraryID(libraryID) : std::vector<uint8_t>{};
    std::vector<uint8_t> data;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            data.clear();
            break;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    // A compressed file put back under the plain name (a removal that never
    // committed) reads as what it holds.
    if (postaid::PDFileCompression::isCompressedData(data)) {
        if (auto original = postaid::PDFileCompression::decompressData(data, nullptr)) return std::move(*original);
        kLog.error("The message file of message %u is damaged", libraryID);
        return {};
    }
    return data;
}

std::vector<uint8_t> MFMailMessageLibrary::compressedMessageDataForLibraryID(uint32_t libraryID) {
    const auto path = impl_->messagesDir / (std::to_string(libraryID) + ".eml" + postaid::kPDCompressedFileSuffix);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    prim::Ref<prim::Error> error;
    if (auto data = postaid::PDFileCompression::readFile(path, &error)) return std::move(*data);
    // A damaged file fails its message alone: the message is marked to be
    // downloaded again, and the damage goes, so that the download's whole
    // file is what is read from then on.
    kLog.error("The compressed file of message %u is damaged: it downloads again", libraryID);
    if (setMetadataValue(libraryID, kMFMessageMetadataBodyNotDownloaded, &kBodyNotDownloadedMark)) ::unlink(path.c_str());
    return {};
}

prim::Result<bool> MFMailMessageLibrary::compressMessageFilesForMailbox(const MFMailboxUid& mailbox,
                                                                       const std::function<bool()>& shouldCancel) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(impl_->mutex);
        Statement s(impl_->db, "SELECT ROWID FROM messages WHERE mailbox = ? ORDER BY ROWID");
        s.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
        while (s.step() == SQLITE_ROW) names.push_back(std::to_string(s.integer(0)) + ".eml");
    }
    impl_->mayHoldCompressedFiles = true;
    for (const auto& name : names) {
        if (shouldCancel && shouldCancel()) return false;
        // One file at a time under the library's lock: no writer replaces
        // a message file while it is being compressed.
        std::lock_guard lock(impl_->mutex);
        prim::Ref<prim::Error> error;
        if (!postaid::PDFileCompression::compressFilesInDirectory(impl_->messagesDir, {name}, false, nullptr, &error))
            return libraryError(kMFLibraryErrorFile, error ? error->description() : "cannot compress " + name);
    }
    ::fsync(impl_->messagesDirFd);
    return true;
}

void MFMailMessageLibrary::setBodyDownloaderForAccount(const std::string& accountIdentifier,
                                                       MFBodyDownloader downloader) {
    std::lock_guard lock(impl_->observerMutex);
    if (downloader)
        impl_->bodyDownloaders[accountIdentifier] = std::move(downloader);
    else
        impl_->bodyDownloaders.erase(accountIdentifier);
}

prim::Result<void> MFMailMessageLibrary::downloadBodyForMessage(const MFLibraryMessage& message) {
    if (message.isMessageContentsLocallyAvailable()) return {};
    auto mailbox = mailboxUidForMailboxID(message.mailboxID());
    if (!mailbox) return libraryError(kMFLibraryErrorInvalid, "the message's mailbox is gone");
    MFBodyDownloader downloader;
    {
        std::lock_guard lock(impl_->observerMutex);
        auto it = impl_->bodyDownloaders.find(mailbox->accountIdentifier());
        if (it != impl_->bodyDownloaders.end()) downloader = it->second;
    }
    if (!downloader) return libraryError(kMFLibraryErrorInvalid, "no account downloads this message's body");
    return downloader(message);
}

prim::Result<void> MFMailMessageLibrary::setFullDataForMessage(const MFLibraryMessage& message,
                                                               const std::vector<uint8_t>& rfc822) {
    if (rfc822.empty()) return libraryError(kMFLibraryErrorInvalid, "empty message data");
    MFMailMessage parsed;
    std::string bodyText;
    parsed.loadFromRFC822(rfc822, false, &bodyText);
    std::lock_guard lock(impl_->mutex);
    const uint32_t id = message.libraryID();
    // Only a message still waiting for its body: a stored body stays as
    // it is (and so do the bytes a reader may hold of it).
    {
        Statement waiting(impl_->db, "SELECT 1 FROM metadata WHERE message = ? AND key = ?");
        waiting.bind(1, static_cast<int64_t>(id)).bind(2, std::string(kMFMessageMetadataBodyNotDownloaded));
        if (waiting.step() != SQLITE_ROW) return {};
    }
    if (!replaceMessageFile(impl_->messagesDirFd, id, rfc822, "download"))
        return libraryError(kMFLibraryErrorFile, "cannot store the downloaded message");
    if (!impl_->exec("BEGIN IMMEDIATE")) return libraryError(kMFLibraryErrorDatabase, "cannot begin");
    Statement update(impl_->db, "UPDATE messages SET has_attachments = ?, size = ? WHERE ROWID = ?");
    update.bind(1, static_cast<int64_t>(parsed.hasAttachments_)).bind(2, static_cast<int64_t>(rfc822.size()));
    update.bind(3, static_cast<int64_t>(id));
    Statement text(impl_->db, "UPDATE message_text SET body = ? WHERE rowid = ?");
    text.bind(1, bodyText).bind(2, static_cast<int64_t>(id));
    Statement done(impl_->db, "DELETE FROM metadata WHERE message = ? AND key = ?");
    done.bind(1, static_cast<int64_t>(id)).bind(2, std::string(kMFMessageMetadataBodyNotDownloaded));
    if (!update.run() || !text.run() || !done.run() || !impl_->exec("COMMIT")) {
        impl_->exec("ROLLBACK");
        // The file holds the whole message already; the mark stays, so the
        // next download writes the same bytes again.
        return libraryError(kMFLibraryErrorDatabase, sqlite3_errmsg(impl_->db));
    }
    return {};
}

void MFMailMessageLibrary::setServerUnreadCountForMailbox(uint32_t mailboxID, uint64_t count) {
    std::lock_guard lock(impl_->serverUnreadMutex);
    impl_->serverUnread[mailboxID] = count;
}

void MFMailMessageLibrary::setServerMessageCountForMailbox(const MFMailboxUidRef& mailbox, uint64_t count) {
    if (!mailbox) return;
    {
        std::lock_guard lock(impl_->serverUnreadMutex);
        auto [it, added] = impl_->serverMessages.try_emplace(mailbox->mailboxID(), count);
        if (!added && it->second == count) return;
        it->second = count;
    }
    MFLibraryNotification n;
    n.name = StoreServerCountChanged;
    n.mailbox = mailbox;
    impl_->post(n);
}

uint64_t MFMailMessageLibrary::serverMessageCountForMailbox(uint32_t mailboxID) {
    std::lock_guard lock(impl_->serverUnreadMutex);
    auto it = impl_->serverMessages.find(mailboxID);
    return it == impl_->serverMessages.end() ? kMFNotFound : it->second;
}

std::optional<uint64_t> MFMailMessageLibrary::serverUnreadCountForMailbox(uint32_t mailboxID) {
    std::lock_guard lock(impl_->serverUnreadMutex);
    auto it = impl_->serverUnread.find(mailboxID);
    if (it == impl_->serverUnread.end()) return std::nullopt;
    return it->second;
}

} // namespace tessel::mail

namespace tessel::mail {

std::filesystem::path MFMailMessageLibrary::fullPathForMailbox(const MFMailboxUid& mailbox) {
    auto dir = MFMailboxDirectoryBelow(directory_, mailbox);
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) {
        ::mkdir((directory_ / "Mailboxes").c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

uint64_t MFMailMessageLibrary::messageDataSizeForMailbox(const MFMailboxUid& mailbox) {
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(impl_->mutex);
        Statement s(impl_->db, "SELECT ROWID FROM messages WHERE mailbox = ?");
        s.bind(1, static_cast<int64_t>(mailbox.mailboxID()));
        while (s.step() == SQLITE_ROW) ids.push_back(s.integer(0));
    }
    uint64_t total = 0;
    for (auto id : ids) {
        struct stat st{};
        const std::string name = std::to_string(id) + ".eml";
        if ((::fstatat(impl_->messagesDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
             ::fstatat(impl_->messagesDirFd, (name + ".pdz").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) &&
            S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

int64_t MFMailMessageLibrary::purgeBodyForMessage(const MFLibraryMessage& message) {
    std::lock_guard lock(impl_->mutex);
    const uint32_t id = message.libraryID();
    {
        Statement waiting(impl_->db, "SELECT 1 FROM metadata WHERE message = ? AND key = ?");
        waiting.bind(1, static_cast<int64_t>(id)).bind(2, std::string(kMFMessageMetadataBodyNotDownloaded));
        if (waiting.step() == SQLITE_ROW) return 0;
    }
    const auto data = messageDataForLibraryID(id);
    if (data.empty()) return 0;
    // The header block ends at the first empty line; a message without one
    // is all header and keeps its file.
    size_t end = std::string::npos;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] != '\n') continue;
        if (data[i + 1] == '\n') { end = i + 1; break; }
        if (data[i + 1] == '\r' && i + 2 < data.size() && data[i + 2] == '\n') { end = i + 2; break; }
    }
    if (end == std::string::npos || end + 1 >= data.size()) return 0;
    std::vector<uint8_t> headers(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end + 1));
    // The mark goes first: a process killed before the file is rewritten
    // leaves a whole message marked for download, which a download puts
    // back as it was; the other order could leave a header-only file that
    // nothing would ever download again.
    if (!setMetadataValue(id, kMFMessageMetadataBodyNotDownloaded, &kBodyNotDownloadedMark)) return 0;
    if (!replaceMessageFile(impl_->messagesDirFd, id, headers, "purge")) {
        // The whole message is still there: it needs no download.
        setMetadataValue(id, kMFMessageMetadataBodyNotDownloaded, nullptr);
        return 0;
    }
    return static_cast<int64_t>(data.size() - headers.size());
}

} // namespace tessel::mail
