// The recents store over SQLite: one table of events, each a use of an
// address of one kind in one recents domain at a date with a weight.
#include "platform/latelyused/latelyused.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_order.h"

// Only the C entry points leave the library.
#define LU_EXPORT __attribute__((visibility("default")))

extern "C" {
// A const at namespace scope is internal to its file in C++ by default. The extern declarations in
// the header are what give these three names external linkage, so they can be exported and looked
// up by name.
LU_EXPORT const char LUAddressKindEmail[] = "email";
LU_EXPORT const char LUAddressKindURL[] = "url";
LU_EXPORT const char LURecentsDomainMail[] = "com.corvex.mail";
}

namespace {
struct Writer;
}

// The destructor is only declared here because Writer is still incomplete at this point, and
// destroying the unique_ptr needs its full definition. The searches open connections of their own
// and do not take the mutex.
struct LURecentContactsLibrary {
    std::mutex mutex;
    // The connection the recording and removing calls share, under `mutex`.
    std::unique_ptr<Writer> writer;
    ~LURecentContactsLibrary();
};

namespace {

namespace fs = std::filesystem;

// Resolved at each use rather than kept, so that Writer::current can compare the path it opened
// with the path that holds now.
fs::path storePath() { return tessel::paths::resolve("var/mobile/Library/LatelyUsed/recents.db"); }

// One connection per call: the store is shared by processes, and SQLite's
// own locking (with a busy wait) keeps their writes apart.
struct Db {
    // The handle may be set even when opening failed, so ok() asks for both a handle and an empty
    // `error`.
    sqlite3* db = nullptr;
    std::string error;
    Db() {
        std::error_code ec;
        // A failure here is not reported by itself: without the directory the open below fails and
        // supplies the error.
        fs::create_directories(storePath().parent_path(), ec);
        // SQLite normally hands back a handle even when the open fails. The message is read from
        // it and the destructor still closes it. The handle is null only when none could be
        // allocated, hence the fixed text.
        if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "cannot open the recents store";
            return;
        }
        // Set before the first statement, so that the schema statements too wait up to 2000 ms for
        // another process's lock instead of failing at once.
        sqlite3_busy_timeout(db, 2000);
        // With a write-ahead log, readers on other connections can go on reading while one
        // connection writes.
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS events (domain TEXT NOT NULL, address TEXT NOT NULL, kind TEXT NOT NULL, "
             "display_name TEXT, date REAL NOT NULL, weight REAL NOT NULL, options INTEGER NOT NULL)");
        // The column order serves the reads by domain and kind, the reads by domain alone, and the
        // duplicate check of the insert, which names all three columns.
        exec("CREATE INDEX IF NOT EXISTS events_by_domain ON events (domain, kind, address)");
        // Stores made before events carried their source gain the columns;
        // the statement fails harmlessly once they are there.
        sqlite3_exec(db, "ALTER TABLE events ADD COLUMN source TEXT", nullptr, nullptr, nullptr);
        // The added columns go through sqlite3_exec directly, not exec(): a "duplicate column"
        // failure kept in `error` would make ok() false for each store that already has them. The
        // NOT NULL column needs its default, since SQLite must have a value for the rows already
        // there.
        sqlite3_exec(db, "ALTER TABLE events ADD COLUMN user_initiated INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "ALTER TABLE events ADD COLUMN metadata BLOB", nullptr, nullptr, nullptr);
    }
    ~Db() { sqlite3_close(db); }
    bool ok() const { return db && error.empty(); }
    // Keeps the text of a failure in `error` and returns false. A later success does not clear it,
    // so one failed schema statement in the constructor leaves ok() false for the life of the
    // connection.
    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error = message ? message : "recents store error";
        // SQLite allocated the message, so it is freed with SQLite's own function once `error`
        // holds a copy; null is accepted.
        sqlite3_free(message);
        return false;
    }
};

// Owns one prepared statement. When preparing fails, or there is no connection, `stmt` stays null;
// users test it before running anything, and finalizing null does nothing. It must be destroyed
// before its connection, because sqlite3_close refuses to close while statements are left.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt); }
};

// The writing calls' connection, kept from call to call: opening one runs
// the schema statements, and closing the last one checkpoints the log and
// deletes it, several syncs a call. It is opened again when the store's file
// is no longer the one it opened (removed, replaced, another root) or the
// process is a fork of the one that opened it.
struct Writer {
    // Must stay declared before the statements: members are built in order, so the connection
    // exists when they are prepared, and destroyed in reverse, so they are finalized before it
    // closes.
    Db store;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // Taken when the writer is built. In a forked child getpid() gives another number, which is
    // how current() recognises a connection inherited from the parent.
    pid_t pid = ::getpid();
    // ?8 is the source. When it is null the first condition holds and the row is always added.
    // Otherwise a match on domain, address, kind, date and source adds no row, yet the step still
    // ends in SQLITE_DONE, so a skipped duplicate counts as success. Name, weight and metadata are
    // not compared: the same event sent again with another weight leaves the first row as it was.
    // Rows added earlier in the same transaction are seen too.
    Statement insert{store.db,
                     // An event a source has already recorded (same address,
                     // kind and date in the domain) is not added again:
                     // importing the same data twice must not count its uses
                     // twice.
                     "INSERT INTO events (domain, address, kind, display_name, date, weight, options, source, user_initiated, "
                     "metadata) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 WHERE ?8 IS NULL OR NOT EXISTS (SELECT 1 FROM events WHERE "
                     "domain = ?1 AND address = ?2 AND kind = ?3 AND date = ?5 AND source = ?8)"};
    Statement remove{store.db, "DELETE FROM events WHERE domain = ?1 AND address = ?2"};
    Statement removeEvent{store.db, "DELETE FROM events WHERE rowid = ?1"};

    Writer() : path(storePath().string()) {
        struct stat st {};
        // The file is looked up after the open, since the open may be what creates it. If it
        // cannot be found then, the writer has no identity to compare later, so it is marked as
        // failed.
        if (store.ok() && ::stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            inode = st.st_ino;
        } else if (store.error.empty()) {
            store.error = "cannot open the recents store";
        }
    }
    // A statement that could not be prepared leaves store.error empty, so the three handles are
    // checked as well.
    bool ok() const { return store.ok() && insert.stmt && remove.stmt && removeEvent.stmt; }
    // Its file is still at its path: while this connection holds the file
    // open its inode cannot be reused, so an equal one is the same file.
    bool fileInPlace() const {
        struct stat st {};
        // Any failure of stat counts as the file being gone, which makes writerOf open the store
        // again.
        return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }
    bool current() const { return pid == ::getpid() && path == storePath().string() && fileInPlace(); }
    // A connection to a file no longer at its path closes without the
    // checkpoint, which would delete the log and index at that path, by
    // then another store's.
    void forgetFile() { sqlite3_db_config(store.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }
};

// The library's writer, opened again when it no longer fits; null (with
// `error` set) when the store cannot be opened. Call under the library's
// mutex.
Writer* writerOf(LURecentContactsLibrary* library, std::string& error) {
    // A reference to the library's own pointer, so releasing, resetting and filling it below
    // changes what the next call finds.
    auto& writer = library->writer;
    if (writer && !writer->current()) {
        // release() gives the object up without running its destructor, so the child finalizes no
        // statement and closes no connection of the parent's. The pointer is then null and the
        // child opens its own writer below.
        if (writer->pid != ::getpid()) (void)writer.release(); // the parent's connection: never touched here
        else {
            // The flag has to be set before reset(), because the destructor run by reset() is what
            // closes the connection.
            writer->forgetFile();
            writer.reset();
        }
    }
    if (!writer) {
        writer = std::make_unique<Writer>();
        if (!writer->ok()) {
            // When the schema went through but a statement did not prepare, store.error is empty
            // and the text comes from the connection. It is read before reset(), which closes that
            // connection.
            error = writer->store.error.empty() ? sqlite3_errmsg(writer->store.db) : writer->store.error;
            writer.reset();
            return nullptr;
        }
    }
    return writer.get();
}

// Does nothing without a buffer. Longer text is cut to fit and always terminated: with errorSize
// 8, "no recents" becomes "no rece" and a terminator.
void copyError(const std::string& why, char* error, size_t errorSize) {
    if (!error || !errorSize) return;
    std::strncpy(error, why.c_str(), errorSize - 1);
    error[errorSize - 1] = '\0';
}

// Null entries are left out and a null list gives an empty result, so the result can be shorter
// than `count`: three entries, one of them null, give two strings.
std::vector<std::string> strings(const char* const* list, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        if (list && list[i]) out.emplace_back(list[i]);
    return out;
}

// One recorded use, as the searches read it (oldest first).
struct Event {
    std::string address, kind;
    const char* displayName; // valid during the visit only; may be null
    double date, weight;
};

// Visits every event of the kinds in the domains, oldest first.
bool forEachEvent(const std::vector<std::string>& kinds, const std::vector<std::string>& domains,
                  const std::function<void(const Event&)>& visit, std::string& error) {
    Db store;
    if (!store.ok()) {
        error = store.error;
        return false;
    }
    // One prepared statement serves each domain and kind pair in turn, in the order of the lists;
    // the date order applies within a pair. It is declared after the connection so that it is
    // finalized first.
    Statement select(store.db, "SELECT address, display_name, date, weight FROM events WHERE domain = ?1 AND kind = ?2 ORDER BY date");
    if (!select.stmt) {
        error = sqlite3_errmsg(store.db);
        return false;
    }
    for (const auto& domain : domains) {
        for (const auto& kind : kinds) {
            // A statement that has been stepped must be reset before it takes new values,
            // otherwise the binds are refused.
            sqlite3_reset(select.stmt);
            sqlite3_bind_text(select.stmt, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(select.stmt, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
            int rc;
            while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
                const auto* address = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 0));
                visit({address ? address : "", kind, reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 1)),
                       sqlite3_column_double(select.stmt, 2), sqlite3_column_double(select.stmt, 3)});
            }
            // The loop ends on anything that is not a row, so the code must be checked to tell the
            // end of the rows from an error. Events visited before an error have already reached
            // `visit`; the searches return false without using them.
            if (rc != SQLITE_DONE) {
                error = sqlite3_errmsg(store.db);
                return false;
            }
        }
    }
    return true;
}

// Seconds since 1970 with their fraction, the same scale as the event dates it is weighed against.
double nowSeconds() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Collects each matching event as a use and lets the ordering functions reduce them to addresses.
// An empty list of kinds or of domains visits nothing and gives an empty result, not an error;
// searchEvents differs here, taking no kinds to mean any kind.
bool search(const LUSearchQuery& query, std::vector<std::string>& out, std::string& error) {
    std::vector<tessel::latelyused::Use> uses;
    if (!forEachEvent(strings(query.kinds, query.kindCount), strings(query.domains, query.domainCount),
                      [&](const Event& e) { uses.push_back({e.address, e.date, e.weight}); }, error))
        return false;
    out = query.frecencyOrder ? tessel::latelyused::frecencyOrder(uses, nowSeconds()) : tessel::latelyused::distinctAddresses(uses);
    return true;
}

struct Contact {
    std::string address, displayName, kind;
    bool hasDisplayName = false;
    double lastUsed = 0;
};

struct ContactsQuery {
    std::vector<std::string> kinds, domains;
    // Kept apart from the texts so that an empty search text still counts as a search, while a
    // null one asks for no filter.
    bool hasTokenSearch = false, hasPrefixSearch = false;
    std::string tokenSearch, prefixSearch;
};

// Works in two passes. The first reads all events, building one contact per address; the second
// filters the uses and orders what is left. Matching has to wait for the second pass because a
// contact's name is settled only when the last event has been read: an address recorded as "Ann
// Lee" and later as "A. Lee" is tested as "A. Lee" alone.
bool searchContacts(const ContactsQuery& query, std::vector<Contact>& out, std::string& error) {
    std::vector<tessel::latelyused::Use> uses;
    std::map<std::string, Contact> contacts;
    std::map<std::string, bool> matches; // by address: its address or its name matched
    const bool ok = forEachEvent(query.kinds, query.domains, [&](const Event& e) {
        auto& c = contacts[e.address];
        c.address = e.address;
        c.kind = e.kind;
        c.lastUsed = std::max(c.lastUsed, e.date);
        // Events come oldest first: the last name recorded wins.
        if (e.displayName) {
            c.displayName = e.displayName;
            c.hasDisplayName = true;
        }
        uses.push_back({e.address, e.date, e.weight});
    }, error);
    if (!ok) return false;
    const bool filtered = query.hasTokenSearch || query.hasPrefixSearch;
    std::vector<tessel::latelyused::Use> kept;
    for (const auto& use : uses) {
        if (filtered) {
            auto it = matches.find(use.address);
            // The match is worked out once per address, at its first use, and looked up for the
            // rest, so an address is kept with all its uses or with none.
            if (it == matches.end()) {
                const auto& c = contacts[use.address];
                // Either search is enough. A contact with no recorded name can only be found
                // through the address prefix.
                bool m = (query.hasTokenSearch && c.hasDisplayName && tessel::latelyused::tokenSearchMatches(c.displayName, query.tokenSearch)) ||
                         (query.hasPrefixSearch && tessel::latelyused::prefixSearchMatches(c.address, query.prefixSearch));
                it = matches.emplace(use.address, m).first;
            }
            if (!it->second) continue;
        }
        kept.push_back(use);
    }
    for (const auto& address : tessel::latelyused::frecencyOrder(kept, nowSeconds())) out.push_back(contacts[address]);
    return true;
}

// One event as an event search gives it.
struct StoredEvent {
    // The row's rowid, which RemoveRecents deletes by. SQLite may give a deleted row's number to a
    // new row, so it suits a removal after a search, not a lasting key.
    long long identifier = 0;
    std::string address, kind, domain;
    std::string displayName;
    bool hasDisplayName = false;
    double date = 0, weight = 0;
    std::vector<unsigned char> metadata;
    // Tells metadata of zero length from none at all; both leave the vector empty.
    bool hasMetadata = false;
};

bool searchEvents(const std::vector<std::string>& kinds, const std::vector<std::string>& domains, std::vector<StoredEvent>& out,
                  std::string& error) {
    Db store;
    if (!store.ok()) {
        error = store.error;
        return false;
    }
    // Rowid settles equal dates, which keeps the order stable from one search to the next. The
    // order holds within a domain, and the domains follow each other as the query lists them.
    Statement select(store.db, "SELECT rowid, address, kind, display_name, date, weight, metadata FROM events WHERE domain = ?1 "
                               "ORDER BY date, rowid");
    if (!select.stmt) {
        error = sqlite3_errmsg(store.db);
        return false;
    }
    // A domain named twice gives its events once.
    std::vector<std::string> seen;
    for (const auto& domain : domains) {
        if (std::find(seen.begin(), seen.end(), domain) != seen.end()) continue;
        seen.push_back(domain);
        sqlite3_reset(select.stmt);
        sqlite3_bind_text(select.stmt, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
            auto text = [&](int column) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, column));
                return std::string(t ? t : "");
            };
            StoredEvent e;
            e.kind = text(2);
            // Kinds are filtered here rather than in the SQL because an empty list means any kind.
            // The kind is read first, so a row passed over costs no other copies.
            if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) continue;
            e.identifier = sqlite3_column_int64(select.stmt, 0);
            e.address = text(1);
            e.domain = domain;
            // The type is asked before the text is read: SQLite leaves the type undefined once a
            // read has converted the value.
            e.hasDisplayName = sqlite3_column_type(select.stmt, 3) != SQLITE_NULL;
            e.displayName = text(3);
            e.date = sqlite3_column_double(select.stmt, 4);
            e.weight = sqlite3_column_double(select.stmt, 5);
            if (sqlite3_column_type(select.stmt, 6) != SQLITE_NULL) {
                // SQLite's pointer lasts only until the next step, so the bytes are copied. For a
                // zero-length blob it is null with a size of 0, which leaves the vector empty but
                // still sets hasMetadata.
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select.stmt, 6));
                e.metadata.assign(bytes, bytes + sqlite3_column_bytes(select.stmt, 6));
                e.hasMetadata = true;
            }
            out.push_back(std::move(e));
        }
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(store.db);
            return false;
        }
    }
    return true;
}

// Adds the events in one transaction: on failure none of them is kept and the result is -1.
// `metadata`, when given, runs parallel to `events` by index, counting the events that are
// skipped. A count of 0 commits an empty transaction and returns 0.
int recordEvents(LURecentContactsLibrary* library, const LURecentEvent* events, const LURecentMetadata* metadata, size_t count,
                 const char* domain, const char* source, int userInitiated) {
    if (!library || !domain || (!events && count)) return -1;
    std::lock_guard lock(library->mutex);
    std::string error;
    Writer* writer = writerOf(library, error);
    if (!writer) return -1;
    Db& store = writer->store;
    // Any failure drops the connection (rolling back what it began), so the
    // next call starts on a fresh one.
    auto fail = [&] {
        // This destroys the writer, so `writer`, `store` and `insert` must not be used afterwards;
        // each use of fail() therefore returns at once.
        library->writer.reset();
        return -1;
    };
    // IMMEDIATE takes the write lock at the start, so waiting for another process happens here,
    // before any row is written, and no other connection can add a row between the duplicate check
    // and the insert.
    if (!store.exec("BEGIN IMMEDIATE")) return fail();
    Statement& insert = writer->insert;
    for (size_t i = 0; i < count; ++i) {
        const auto& e = events[i];
        // An event without an address or kind is passed over without failing the call; the others
        // are still recorded.
        if (!e.address || !*e.address || !e.kind) continue;
        sqlite3_reset(insert.stmt);
        sqlite3_bind_text(insert.stmt, 1, domain, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.stmt, 2, e.address, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.stmt, 3, e.kind, -1, SQLITE_TRANSIENT);
        if (e.displayName) sqlite3_bind_text(insert.stmt, 4, e.displayName, -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert.stmt, 4);
        sqlite3_bind_double(insert.stmt, 5, e.date);
        sqlite3_bind_double(insert.stmt, 6, e.hasWeight ? e.weight : 1.0);
        sqlite3_bind_int64(insert.stmt, 7, e.options);
        if (source) sqlite3_bind_text(insert.stmt, 8, source, -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert.stmt, 8);
        sqlite3_bind_int(insert.stmt, 9, userInitiated ? 1 : 0);
        if (metadata && metadata[i].bytes)
            sqlite3_bind_blob64(insert.stmt, 10, metadata[i].bytes, metadata[i].length, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert.stmt, 10);
        const int rc = sqlite3_step(insert.stmt);
        // Reset before the result is judged, so the statement is not left running when the
        // transaction is committed or rolled back.
        sqlite3_reset(insert.stmt);
        if (rc != SQLITE_DONE) {
            store.exec("ROLLBACK");
            return fail();
        }
    }
    // Resetting does not clear bound values. Without this the kept statement would hold copies of
    // the last event's text and metadata until the next call.
    sqlite3_clear_bindings(insert.stmt);
    return store.exec("COMMIT") ? 0 : fail();
}

// Runs one removal statement once per binding, all in one transaction:
// `steps` calls `step` with each binding and stops at the first false. On
// any failure nothing is removed, the connection is dropped and the error's
// text goes to `error`.
using Step = std::function<bool(const std::function<void()>& bind)>;
// The statement is passed as a pointer to member because the writer it belongs to is only known
// once the mutex is held and writerOf has run, and it may be a new one on each call.
int removeInOneTransaction(LURecentContactsLibrary* library, Statement Writer::*statement, char* error, size_t errorSize,
                           const std::function<bool(sqlite3_stmt*, const Step&)>& steps) {
    auto fail = [&](const std::string& why) {
        copyError(why, error, errorSize);
        return -1;
    };
    if (!library) return fail("no library");
    std::lock_guard lock(library->mutex);
    std::string openError;
    Writer* writer = writerOf(library, openError);
    if (!writer) return fail(openError);
    Db& store = writer->store;
    // `why` is taken by value on purpose: callers pass store.error, which lives inside the writer
    // that reset() destroys, and the copy is what survives to be reported.
    auto failAndDrop = [&](std::string why) {
        library->writer.reset();
        return fail(why);
    };
    if (!store.exec("BEGIN IMMEDIATE")) return failAndDrop(store.error);
    sqlite3_stmt* remove = (writer->*statement).stmt;
    std::string why;
    const bool ok = steps(remove, [&](const std::function<void()>& bind) {
        sqlite3_reset(remove);
        bind();
        const int rc = sqlite3_step(remove);
        // The text is taken straight after the step, since the ROLLBACK further down would replace
        // the connection's message.
        if (rc != SQLITE_DONE) why = sqlite3_errmsg(store.db);
        sqlite3_reset(remove);
        // A removal that matches no row also ends in SQLITE_DONE, so entries that are already gone
        // do not stop the rest.
        return rc == SQLITE_DONE;
    });
    sqlite3_clear_bindings(remove);
    if (!ok) {
        store.exec("ROLLBACK");
        return failAndDrop(why);
    }
    return store.exec("COMMIT") ? 0 : failAndDrop(store.error);
}

} // namespace

// The process ends: the writer closes as a per-call connection did, leaving
// the store checkpointed when it is the last one open.
LURecentContactsLibrary::~LURecentContactsLibrary() {
    // The body closes nothing itself; the unique_ptr does that right after it. What is decided
    // here is whether the connection may be closed at all, and whether it may checkpoint when it
    // is.
    if (!writer) return;
    if (writer->pid != ::getpid()) (void)writer.release();
    else if (!writer->fileInPlace()) writer->forgetFile();
}

extern "C" {

LU_EXPORT LURecentContactsLibrary* LURecentContactsLibraryDefaultInstance(void) {
    // Built on the first call, with C++ making sure that happens once even when threads race, and
    // destroyed at normal process exit, which is when the kept writer closes.
    static LURecentContactsLibrary library;
    return &library;
}

LU_EXPORT int LURecentContactsLibraryRecordContactEventsFromSource(LURecentContactsLibrary* library, const LURecentEvent* events,
                                                          size_t count, const char* domain, const char* sendingAddress,
                                                          const char* source, int userInitiated) {
    (void)sendingAddress;
    return recordEvents(library, events, nullptr, count, domain, source, userInitiated);
}

LU_EXPORT int LURecentContactsLibraryRecordContactEventsWithMetadata(LURecentContactsLibrary* library, const LURecentEvent* events,
                                                                     const LURecentMetadata* metadata, size_t count,
                                                                     const char* domain, const char* sendingAddress) {
    (void)sendingAddress;
    // No source is passed, so the duplicate check does not apply: recording the same events twice
    // stores them twice. They are marked as made by the user.
    return recordEvents(library, events, metadata, count, domain, nullptr, 1);
}

LU_EXPORT int LURecentContactsLibraryRecordContactEvents(LURecentContactsLibrary* library, const LURecentEvent* events, size_t count,
                                               const char* domain, const char* sendingAddress) {
    return LURecentContactsLibraryRecordContactEventsFromSource(library, events, count, domain, sendingAddress, nullptr, 1);
}

LU_EXPORT void LURecentContactsLibraryPerformRecentsSearch(LURecentContactsLibrary* library, const LUSearchQuery* query,
                                                 LUSearchCompletion completion, void* context) {
    if (!completion) return;
    if (!library || !query) {
        // This refusal is delivered on the caller's own thread, before the function returns; the
        // results of a search come on the new thread.
        completion(context, nullptr, 0, "no library or query");
        return;
    }
    // The query's lists belong to the caller: copy them before leaving.
    struct Copy {
        std::vector<std::string> kinds, domains;
        int frecency;
    };
    Copy copy{strings(query->kinds, query->kindCount), strings(query->domains, query->domainCount), query->frecencyOrder};
    // The thread is detached and nothing waits for it, so whatever `context` points to must stay
    // valid until the completion has been called.
    std::thread([copy = std::move(copy), completion, context] {
        // The query takes C strings, so pointers are made again from the copied strings, which
        // live in the lambda for as long as the thread runs.
        std::vector<const char*> kinds, domains;
        for (const auto& k : copy.kinds) kinds.push_back(k.c_str());
        for (const auto& d : copy.domains) domains.push_back(d.c_str());
        LUSearchQuery q{kinds.data(), kinds.size(), domains.data(), domains.size(), copy.frecency};
        std::vector<std::string> found;
        std::string error;
        if (!search(q, found, error)) {
            completion(context, nullptr, 0, error.c_str());
            return;
        }
        // These pointers refer to the strings in `found`, which go away when the thread ends, so a
        // completion that needs them later has to copy them.
        std::vector<const char*> addresses;
        for (const auto& a : found) addresses.push_back(a.c_str());
        completion(context, addresses.data(), addresses.size(), nullptr);
    }).detach();
}

LU_EXPORT void LURecentContactsLibraryPerformRecentEventsSearch(LURecentContactsLibrary* library, const LUSearchQuery* query,
                                                                LURecentsCompletion completion, void* context) {
    if (!completion) return;
    if (!library || !query) {
        completion(context, nullptr, 0, "no library or query");
        return;
    }
    // The lists are copied in the capture, which is evaluated on the calling thread before the new
    // one starts, so the caller's query is not read after this function returns.
    std::thread([kinds = strings(query->kinds, query->kindCount), domains = strings(query->domains, query->domainCount),
                 completion, context] {
        std::vector<StoredEvent> found;
        std::string error;
        if (!searchEvents(kinds, domains, found, error)) {
            completion(context, nullptr, 0, error.c_str());
            return;
        }
        std::vector<LURecent> recents;
        recents.reserve(found.size());
        for (const auto& e : found)
            recents.push_back({e.identifier, e.address.c_str(), e.hasDisplayName ? e.displayName.c_str() : nullptr, e.kind.c_str(),
                               e.domain.c_str(), e.date, e.weight, e.hasMetadata ? e.metadata.data() : nullptr,
                               e.metadata.size()});
        completion(context, recents.data(), recents.size(), nullptr);
    }).detach();
}

LU_EXPORT void LURecentContactsLibraryPerformContactsSearch(LURecentContactsLibrary* library, const LUContactsSearchQuery* query,
                                                            LUContactsSearchCompletion completion, void* context) {
    if (!completion) return;
    if (!library || !query) {
        completion(context, nullptr, 0, "no library or query");
        return;
    }
    // The values are matched to the members of ContactsQuery by position, so the two must keep the
    // same order. A null text becomes a false flag and an empty string, since a std::string cannot
    // be made from null.
    ContactsQuery copy{strings(query->kinds, query->kindCount), strings(query->domains, query->domainCount),
                       query->displayNameTokenSearch != nullptr, query->addressPrefixSearch != nullptr,
                       query->displayNameTokenSearch ? query->displayNameTokenSearch : "",
                       query->addressPrefixSearch ? query->addressPrefixSearch : ""};
    std::thread([copy = std::move(copy), completion, context] {
        std::vector<Contact> found;
        std::string error;
        if (!searchContacts(copy, found, error)) {
            completion(context, nullptr, 0, error.c_str());
            return;
        }
        std::vector<LURecentContact> contacts;
        contacts.reserve(found.size());
        for (const auto& c : found)
            contacts.push_back({c.address.c_str(), c.hasDisplayName ? c.displayName.c_str() : nullptr, c.kind.c_str(), c.lastUsed});
        completion(context, contacts.data(), contacts.size(), nullptr);
    }).detach();
}

LU_EXPORT int LURecentContactsLibraryRemoveRecents(LURecentContactsLibrary* library, const long long* identifiers, size_t count,
                                                   char* error, size_t errorSize) {
    // A null list is accepted with a count of 0; the call then commits an empty transaction and
    // returns 0.
    if (identifiers == nullptr && count) {
        copyError("no recents", error, errorSize);
        return -1;
    }
    return removeInOneTransaction(library, &Writer::removeEvent, error, errorSize, [&](sqlite3_stmt* remove, const Step& step) {
        for (size_t i = 0; i < count; ++i)
            if (!step([&] { sqlite3_bind_int64(remove, 1, identifiers[i]); })) return false;
        return true;
    });
}

LU_EXPORT int LURecentContactsLibraryRemoveRecentContacts(LURecentContactsLibrary* library, const char* const* addresses, size_t count,
                                                const char* const* domains, size_t domainCount, char* error, size_t errorSize) {
    // Deletes once for each pair of domain and address, all in one transaction: 2 domains and 3
    // addresses make 6 deletions. The kind is not part of the condition, so events of any kind go.
    // If either list is empty, nothing is removed and the result is 0.
    return removeInOneTransaction(library, &Writer::remove, error, errorSize, [&](sqlite3_stmt* remove, const Step& step) {
        for (const auto& domain : strings(domains, domainCount)) {
            for (const auto& address : strings(addresses, count)) {
                const bool ok = step([&] {
                    sqlite3_bind_text(remove, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(remove, 2, address.c_str(), -1, SQLITE_TRANSIENT);
                });
                if (!ok) return false;
            }
        }
        return true;
    });
}

} // extern "C"
