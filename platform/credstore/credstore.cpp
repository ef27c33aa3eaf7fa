#include "platform/credstore/credstore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"

namespace tessel::credstore {
namespace {

// Guards the process's one connection and its transaction; recursive so
// that calls made inside a Transaction join it. SQLite locks across processes.
std::recursive_mutex gMutex;

bool validText(std::string_view s) { return !s.empty() && s.find('\0') == std::string_view::npos; }

// Makes the file before SQLite does, so it never exists with a wider mode.
bool prepareFile(const std::filesystem::path& path) {
    if (!paths::ensureDirectory(path.parent_path(), 0700)) return false;
    ::chmod(path.parent_path().c_str(), 0700);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// The items of both stores. An item is one (store, service, account,
// access group): two programs' groups may each hold an item of one account.
// An install of the first layout (one store, table `items` of service,
// account, secret) is carried into it once, as system-store items, inside
// one transaction.
constexpr const char* kColumns =
    " store INTEGER NOT NULL, service TEXT NOT NULL, account TEXT NOT NULL, secret BLOB NOT NULL,"
    " accessible TEXT NOT NULL, synchronizable INTEGER NOT NULL DEFAULT 0,"
    " created REAL NOT NULL, modified REAL NOT NULL,"
    " label TEXT NOT NULL DEFAULT '', access_group TEXT NOT NULL DEFAULT '',"
    " sync_view_hint TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (store, service, account, access_group))";

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

sqlite3_stmt* cachedStatement(sqlite3* db, const char* sql);

// A statement of the process's connection comes from its cache and goes
// back reset (so it holds no lock); any other is prepared and finalized.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : s_(cachedStatement(db, sql)) {
        if (!s_ && sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK) owned_ = true;
    }
    ~Stmt() {
        if (owned_) {
            sqlite3_finalize(s_);
        } else if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    explicit operator bool() const { return s_ != nullptr; }
    bool bindText(int i, std::string_view v) {
        return sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindBlob(int i, std::string_view v) {
        return sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindInt(int i, int64_t v) { return sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
    bool bindDouble(int i, double v) { return sqlite3_bind_double(s_, i, v) == SQLITE_OK; }
    bool bindNull(int i) { return sqlite3_bind_null(s_, i) == SQLITE_OK; }
    int step() { return sqlite3_step(s_); }
    sqlite3_stmt* get() const { return s_; }
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(s_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, column)))
                 : std::string();
    }
    std::string blob(int column) const {
        const void* p = sqlite3_column_blob(s_, column);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, column)))
                 : std::string();
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool owned_ = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool hasTable(sqlite3* db, const char* name) {
    Stmt st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    return st && st.bindText(1, name) && st.step() == SQLITE_ROW;
}

bool carryOverFirstLayout(sqlite3* db) {
    if (!hasTable(db, "items")) return true;
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    // Another process may have carried it over while we waited for the lock.
    if (!hasTable(db, "items")) return exec(db, "COMMIT");
    Stmt st(db, "INSERT OR IGNORE INTO credentials (store, service, account, secret, accessible, synchronizable,"
                " created, modified) SELECT 0, service, account, secret, ?1, 0, ?2, ?2 FROM items");
    bool ok = st && st.bindText(1, kAccessibleAfterFirstUnlock) && st.bindDouble(2, now()) && st.step() == SQLITE_DONE &&
              exec(db, "DROP TABLE items") && exec(db, "COMMIT");
    if (!ok) exec(db, "ROLLBACK");
    return ok;
}

bool hasColumn(sqlite3* db, const char* column) {
    Stmt st(db, "SELECT 1 FROM pragma_table_info('credentials') WHERE name = ?1");
    return st && st.bindText(1, column) && st.step() == SQLITE_ROW;
}

// A store made before items had a label, an access group and a sync view
// hint gains the columns, empty for the items it holds.
bool addDescriptiveColumns(sqlite3* db) {
    if (hasColumn(db, "sync_view_hint")) return true;
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    bool ok = true;
    if (!hasColumn(db, "label")) ok = exec(db, "ALTER TABLE credentials ADD COLUMN label TEXT NOT NULL DEFAULT ''");
    if (ok && !hasColumn(db, "access_group"))
        ok = exec(db, "ALTER TABLE credentials ADD COLUMN access_group TEXT NOT NULL DEFAULT ''");
    if (ok && !hasColumn(db, "sync_view_hint"))
        ok = exec(db, "ALTER TABLE credentials ADD COLUMN sync_view_hint TEXT NOT NULL DEFAULT ''");
    ok = ok && exec(db, "COMMIT");
    if (!ok) exec(db, "ROLLBACK");
    return ok;
}

bool accessGroupIsKeyed(sqlite3* db) {
    Stmt st(db, "SELECT pk FROM pragma_table_info('credentials') WHERE name = 'access_group'");
    return st && st.step() == SQLITE_ROW && sqlite3_column_int(st.get(), 0) > 0;
}

// A store keyed by (store, service, account) alone is rebuilt, once, with
// the access group in its key; its items keep every column.
bool keyByAccessGroup(sqlite3* db) {
    if (accessGroupIsKeyed(db)) return true;
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    if (accessGroupIsKeyed(db)) return exec(db, "COMMIT");
    const std::string create = std::string("CREATE TABLE credentials_keyed (") + kColumns;
    bool ok = exec(db, create.c_str()) &&
              exec(db, "INSERT INTO credentials_keyed (store, service, account, secret, accessible, synchronizable,"
                       " created, modified, label, access_group, sync_view_hint) SELECT store, service, account,"
                       " secret, accessible, synchronizable, created, modified, label, access_group, sync_view_hint"
                       " FROM credentials") &&
              exec(db, "DROP TABLE credentials") &&
              exec(db, "ALTER TABLE credentials_keyed RENAME TO credentials") && exec(db, "COMMIT");
    if (!ok) exec(db, "ROLLBACK");
    return ok;
}

// The process keeps one connection, checked on every use: it is opened
// again when the root moved, the file was removed or replaced, or the
// process forked. Opening it runs the schema checks, once per file.
struct Connection {
    sqlite3* db = nullptr;
    // Prepared once per connection: preparing costs more than running them.
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t pid = 0;
};
Connection gConnection;      // under gMutex
int gTransactionDepth = 0;   // under gMutex
bool gChangedInTransaction = false;

void closeConnection() {
    // A forked child leaves its parent's connection alone.
    if (gConnection.db && gConnection.pid == ::getpid()) {
        for (auto& [sql, statement] : gConnection.statements) sqlite3_finalize(statement);
        sqlite3_close(gConnection.db);
    }
    gConnection = Connection{};
}

sqlite3_stmt* cachedStatement(sqlite3* db, const char* sql) {
    if (db == nullptr || db != gConnection.db) return nullptr;
    auto [it, added] = gConnection.statements.try_emplace(sql, nullptr);
    if (added && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &it->second, nullptr) != SQLITE_OK) {
        gConnection.statements.erase(it);
        return nullptr;
    }
    return it->second;
}

sqlite3* openConnection(const std::filesystem::path& path) {
    if (!prepareFile(path)) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    const std::string schema = std::string("CREATE TABLE IF NOT EXISTS credentials (") + kColumns;
    struct stat st {};
    if (!exec(db, schema.c_str()) || !addDescriptiveColumns(db) || !keyByAccessGroup(db) ||
        !carryOverFirstLayout(db) || ::stat(path.c_str(), &st) != 0) {
        sqlite3_close(db);
        return nullptr;
    }
    gConnection = Connection{db, {}, path, st.st_dev, st.st_ino, ::getpid()};
    return db;
}

// The connection for a call, under gMutex; null when the store cannot be used.
sqlite3* connection() {
    if (gTransactionDepth > 0) return gConnection.db;
    const auto path = databasePath();
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (gConnection.db && present && gConnection.pid == ::getpid() && gConnection.path == path &&
        gConnection.device == st.st_dev && gConnection.inode == st.st_ino) {
        // A file left with a wider mode (older install, copied file) is narrowed.
        if ((st.st_mode & 0777) != 0600 && ::chmod(path.c_str(), 0600) != 0) return nullptr;
        return gConnection.db;
    }
    closeConnection();
    return openConnection(path);
}

constexpr size_t kMaxText = 1 << 20; // far above any real key or secret; keeps int casts safe

bool validKey(std::string_view s) { return validText(s) && s.size() <= kMaxText; }

bool validQuery(const Query& q, bool needAccount) {
    if (!validKey(q.service)) return false;
    if (q.accessGroup && q.accessGroup->size() > kMaxText) return false;
    if (q.account) return validKey(*q.account);
    return !needAccount;
}

// The WHERE clause every query shares: ?1 store, ?2 service, ?3 account or
// NULL for all, ?4 synchronizable or NULL for both, ?5 access group or NULL
// for any. A query of one account says so in the text, so that the
// look-up uses the key instead of reading every item of the service.
std::string match(const Query& q) {
    return std::string(" WHERE store = ?1 AND service = ?2 AND ") + (q.account ? "account = ?3" : "?3 IS NULL") +
           " AND (?4 IS NULL OR synchronizable = ?4) AND (?5 IS NULL OR access_group = ?5)";
}

bool bindMatch(Stmt& st, const Query& q) {
    if (!st || !st.bindInt(1, static_cast<int>(q.store)) || !st.bindText(2, q.service)) return false;
    if (!(q.account ? st.bindText(3, *q.account) : st.bindNull(3))) return false;
    if (!(q.synchronizable ? st.bindInt(4, *q.synchronizable ? 1 : 0) : st.bindNull(4))) return false;
    return q.accessGroup ? st.bindText(5, *q.accessGroup) : st.bindNull(5);
}

void announceChange() { (void)notify::post(kCredstoreChangedNotification); }

// Called under gMutex after a change: inside a transaction the change is
// announced once it is committed.
bool announceNow() {
    if (gTransactionDepth == 0) return true;
    gChangedInTransaction = true;
    return false;
}

Item itemOf(const Stmt& st, bool withSecret) {
    Item item;
    item.store = sqlite3_column_int(st.get(), 0) == 0 ? Store::System : Store::Default;
    item.service = st.text(1);
    item.account = st.text(2);
    item.accessible = st.text(3);
    item.synchronizable = sqlite3_column_int(st.get(), 4) != 0;
    item.creationDate = sqlite3_column_double(st.get(), 5);
    item.modificationDate = sqlite3_column_double(st.get(), 6);
    item.label = st.text(8);
    item.accessGroup = st.text(9);
    item.syncViewHint = st.text(10);
    if (withSecret) item.secret = st.blob(7);
    return item;
}

void answer(Status* out, Status s) {
    if (out) *out = s;
}

Query systemItem(std::string_view service, std::string_view account) {
    return Query{Store::System, std::string(service), std::string(account), std::nullopt};
}

} // namespace

Transaction::Transaction() : lock_(gMutex) {
    if (gTransactionDepth > 0) {
        ++gTransactionDepth;
        open_ = true;
        return;
    }
    sqlite3* db = connection();
    if (!db || !exec(db, "BEGIN IMMEDIATE")) return; // calls inside then stand alone; commit() says it failed
    gTransactionDepth = 1;
    gChangedInTransaction = false;
    outer_ = open_ = true;
}

Transaction::~Transaction() {
    if (!open_) return;
    if (--gTransactionDepth > 0 || !outer_) return;
    // Ended without a commit: nothing of it stays, so nothing is announced.
    if (gConnection.db && !sqlite3_get_autocommit(gConnection.db)) exec(gConnection.db, "ROLLBACK");
    gChangedInTransaction = false;
}

Status Transaction::commit() {
    if (!open_) return Status::StoreError;
    open_ = false;
    if (!outer_) {
        --gTransactionDepth;
        return Status::Ok;
    }
    gTransactionDepth = 0;
    sqlite3* db = gConnection.db;
    // A statement that failed badly may have rolled the whole transaction
    // back already: then what it held is gone, and that is no success.
    bool ok = db && !sqlite3_get_autocommit(db) && exec(db, "COMMIT");
    if (!ok && db && !sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
    const bool announce = ok && gChangedInTransaction;
    gChangedInTransaction = false;
    lock_.unlock();
    if (announce) announceChange();
    return ok ? Status::Ok : Status::StoreError;
}

std::filesystem::path databasePath() { return paths::resolve("Library/Credstore/credstore.db"); }

int32_t statusNumber(Status status) {
    switch (status) {
    case Status::Ok: return kStatusOk;
    case Status::NotFound: return kStatusItemNotFound;
    case Status::InvalidArgument: return kStatusParam;
    case Status::StoreError: return kStatusStoreUnavailable;
    case Status::Duplicate: return kStatusDuplicateItem;
    }
    return kStatusStoreUnavailable;
}

Status addItem(const Query& query, std::string_view secret, std::string_view accessible,
               const ItemAttributes& attributes) {
    if (!validQuery(query, true) || secret.size() > kMaxText || accessible.size() > kMaxText ||
        attributes.label.size() > kMaxText || attributes.accessGroup.size() > kMaxText ||
        attributes.syncViewHint.size() > kMaxText)
        return Status::InvalidArgument;
    Status result;
    bool announce = false;
    {
        std::lock_guard lock(gMutex);
        sqlite3* db = connection();
        if (!db) return Status::StoreError;
        Stmt st(db, "INSERT INTO credentials (store, service, account, secret, accessible, synchronizable,"
                          " created, modified, label, access_group, sync_view_hint)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10)");
        const double t = now();
        if (!st || !st.bindInt(1, static_cast<int>(query.store)) || !st.bindText(2, query.service) ||
            !st.bindText(3, *query.account) || !st.bindBlob(4, secret) || !st.bindText(5, accessible) ||
            !st.bindInt(6, query.synchronizable.value_or(false) ? 1 : 0) || !st.bindDouble(7, t) ||
            !st.bindText(8, attributes.label) || !st.bindText(9, attributes.accessGroup) ||
            !st.bindText(10, attributes.syncViewHint))
            return Status::StoreError;
        const int rc = st.step();
        if (rc == SQLITE_CONSTRAINT) return Status::Duplicate;
        result = rc == SQLITE_DONE ? Status::Ok : Status::StoreError;
        announce = result == Status::Ok && announceNow();
    }
    if (announce) announceChange();
    return result;
}

Status updateItem(const Query& query, const ItemChange& change) {
    auto tooLong = [](const std::optional<std::string>& v) { return v && v->size() > kMaxText; };
    if (!validQuery(query, false) || tooLong(change.secret) || tooLong(change.label) || tooLong(change.accessGroup))
        return Status::InvalidArgument;
    Status result;
    bool announce = false;
    {
        std::lock_guard lock(gMutex);
        sqlite3* db = connection();
        if (!db) return Status::StoreError;
        Stmt st(db, (std::string("UPDATE credentials SET secret = coalesce(?6, secret),"
                                       " synchronizable = coalesce(?7, synchronizable), modified = ?8,"
                                       " label = coalesce(?9, label), access_group = coalesce(?10, access_group)") +
                           match(query))
                              .c_str());
        auto bindOptionalText = [&](int i, const std::optional<std::string>& v) {
            return v ? st.bindText(i, *v) : st.bindNull(i);
        };
        if (!bindMatch(st, query) || !(change.secret ? st.bindBlob(6, *change.secret) : st.bindNull(6)) ||
            !(change.synchronizable ? st.bindInt(7, *change.synchronizable ? 1 : 0) : st.bindNull(7)) ||
            !st.bindDouble(8, now()) || !bindOptionalText(9, change.label) ||
            !bindOptionalText(10, change.accessGroup))
            return Status::StoreError;
        const int rc = st.step();
        if (rc == SQLITE_CONSTRAINT) return Status::Duplicate;
        if (rc != SQLITE_DONE) return Status::StoreError;
        result = sqlite3_changes(db) > 0 ? Status::Ok : Status::NotFound;
        announce = result == Status::Ok && announceNow();
    }
    if (announce) announceChange();
    return result;
}

Status deleteItem(const Query& query) {
    if (!validQuery(query, false)) return Status::InvalidArgument;
    Status result;
    bool announce = false;
    {
        std::lock_guard lock(gMutex);
        sqlite3* db = connection();
        if (!db) return Status::StoreError;
        Stmt st(db, (std::string("DELETE FROM credentials") + match(query)).c_str());
        if (!bindMatch(st, query) || st.step() != SQLITE_DONE) return Status::StoreError;
        result = sqlite3_changes(db) > 0 ? Status::Ok : Status::NotFound;
        announce = result == Status::Ok && announceNow();
    }
    if (announce) announceChange();
    return result;
}

namespace {
std::vector<Item> select(const Query& query, bool withSecret, bool one, Status* status) {
    std::vector<Item> items;
    if (!validQuery(query, false)) {
        answer(status, Status::InvalidArgument);
        return items;
    }
    std::lock_guard lock(gMutex);
    sqlite3* db = connection();
    if (!db) {
        answer(status, Status::StoreError);
        return items;
    }
    Stmt st(db, (std::string("SELECT store, service, account, accessible, synchronizable, created, modified,"
                                   " secret, label, access_group, sync_view_hint FROM credentials") +
                       match(query) + " ORDER BY account, access_group")
                          .c_str());
    if (!bindMatch(st, query)) {
        answer(status, Status::StoreError);
        return items;
    }
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        items.push_back(itemOf(st, withSecret));
        if (one) break;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        answer(status, Status::StoreError);
        return {};
    }
    answer(status, items.empty() ? Status::NotFound : Status::Ok);
    return items;
}
} // namespace

std::optional<Item> copyItem(const Query& query, bool withSecret, Status* status) {
    auto items = select(query, withSecret, true, status);
    if (items.empty()) return std::nullopt;
    return std::move(items.front());
}

std::vector<Item> copyAllItems(const Query& query, Status* status) { return select(query, false, false, status); }

Status setPassword(std::string_view service, std::string_view account, std::string_view password) {
    if (!validKey(service) || !validKey(account) || password.size() > kMaxText) return Status::InvalidArgument;
    const Query q = systemItem(service, account);
    Status s = updateItem(q, ItemChange{std::string(password), std::nullopt});
    if (s != Status::NotFound) return s;
    s = addItem(q, password, kAccessibleAfterFirstUnlock);
    // Added by another process between the two steps: replace its secret.
    return s == Status::Duplicate ? updateItem(q, ItemChange{std::string(password), std::nullopt}) : s;
}

std::optional<std::string> copyPassword(std::string_view service, std::string_view account, Status* status) {
    if (!validKey(service) || !validKey(account)) {
        answer(status, Status::InvalidArgument);
        return std::nullopt;
    }
    auto item = copyItem(systemItem(service, account), true, status);
    if (!item) return std::nullopt;
    return std::move(item->secret);
}

Status removePassword(std::string_view service, std::string_view account) {
    if (!validKey(service) || !validKey(account)) return Status::InvalidArgument;
    return deleteItem(systemItem(service, account));
}

} // namespace tessel::credstore
