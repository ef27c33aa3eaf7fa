#include "platform/credstore/credstore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/base/paths.h"

namespace tessel::credstore {
namespace {

std::mutex gMutex; // one connection at a time per process; SQLite locks across processes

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

class Db {
public:
    Db() {
        const auto path = databasePath();
        if (!prepareFile(path)) return;
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
            close();
            return;
        }
        sqlite3_busy_timeout(db_, 5000);
        if (sqlite3_exec(db_,
                         "CREATE TABLE IF NOT EXISTS items ("
                         " service TEXT NOT NULL, account TEXT NOT NULL, secret BLOB NOT NULL,"
                         " PRIMARY KEY (service, account))",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            close();
    }
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }

private:
    void close() {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    explicit operator bool() const { return s_ != nullptr; }
    bool bindText(int i, std::string_view v) {
        return sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindBlob(int i, std::string_view v) {
        return sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    int step() { return sqlite3_step(s_); }
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

constexpr size_t kMaxText = 1 << 20; // far above any real key or secret; keeps int casts safe

} // namespace

std::filesystem::path databasePath() { return paths::resolve("Library/Credstore/credstore.db"); }

Status setPassword(std::string_view service, std::string_view account, std::string_view password) {
    if (!validText(service) || !validText(account) || service.size() > kMaxText || account.size() > kMaxText ||
        password.size() > kMaxText)
        return Status::InvalidArgument;
    std::lock_guard lock(gMutex);
    Db db;
    if (!db.get()) return Status::StoreError;
    Stmt st(db.get(), "INSERT INTO items (service, account, secret) VALUES (?1, ?2, ?3)"
                      " ON CONFLICT (service, account) DO UPDATE SET secret = excluded.secret");
    if (!st || !st.bindText(1, service) || !st.bindText(2, account) || !st.bindBlob(3, password))
        return Status::StoreError;
    return st.step() == SQLITE_DONE ? Status::Ok : Status::StoreError;
}

std::optional<std::string> copyPassword(std::string_view service, std::string_view account, Status* status) {
    auto answer = [&](Status s) {
        if (status) *status = s;
    };
    if (!validText(service) || !validText(account) || service.size() > kMaxText || account.size() > kMaxText) {
        answer(Status::InvalidArgument);
        return std::nullopt;
    }
    std::lock_guard lock(gMutex);
    Db db;
    if (!db.get()) {
        answer(Status::StoreError);
        return std::nullopt;
    }
    Stmt st(db.get(), "SELECT secret FROM items WHERE service = ?1 AND account = ?2");
    if (!st || !st.bindText(1, service) || !st.bindText(2, account)) {
        answer(Status::StoreError);
        return std::nullopt;
    }
    int rc = st.step();
    if (rc == SQLITE_DONE) {
        answer(Status::NotFound);
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        answer(Status::StoreError);
        return std::nullopt;
    }
    const void* bytes = sqlite3_column_blob(st.get(), 0);
    int size = sqlite3_column_bytes(st.get(), 0);
    answer(Status::Ok);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

Status removePassword(std::string_view service, std::string_view account) {
    if (!validText(service) || !validText(account) || service.size() > kMaxText || account.size() > kMaxText)
        return Status::InvalidArgument;
    std::lock_guard lock(gMutex);
    Db db;
    if (!db.get()) return Status::StoreError;
    Stmt st(db.get(), "DELETE FROM items WHERE service = ?1 AND account = ?2");
    if (!st || !st.bindText(1, service) || !st.bindText(2, account)) return Status::StoreError;
    if (st.step() != SQLITE_DONE) return Status::StoreError;
    return sqlite3_changes(db.get()) > 0 ? Status::Ok : Status::NotFound;
}

} // namespace tessel::credstore
