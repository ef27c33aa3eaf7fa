// The coordinator's one SQLite store: a table per root entity, holding the
// rows of the entity and of its sub-entities ("Z_PK" the object id, "Z_ENT"
// the entity), a column per attribute and to-one relationship. Names come
// from a validated model and are quoted; values are always bound.
#include <algorithm>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/objectgraph/internal.h"
#include "platform/objectgraph/objectgraph.h"

namespace tessel::objectgraph {
namespace {

// Owns one prepared statement and finalizes it at the end of its scope. A failed prepare leaves
// the pointer null: the object then tests false and step() returns SQLITE_ERROR, so a caller may
// check either one.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Adds the quotes but does not escape one inside the name, which would end the identifier early.
// It therefore depends on the model refusing such names. The quotes also let a name be an SQL
// keyword.
std::string sqlName(std::string_view name) { return "\"" + std::string(name) + "\""; }

// A Boolean is kept as an integer 0 or 1 and a Date as its seconds in a REAL. bindValue and
// columnValue have to follow the same mapping, or values would not read back as they were written.
const char* sqlType(AttributeType type) {
    switch (type) {
    case AttributeType::Integer64:
    case AttributeType::Boolean: return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date: return "REAL";
    case AttributeType::String: return "TEXT";
    case AttributeType::Binary: return "BLOB";
    }
    return "BLOB";
}

// Discards result rows and reports only success. The reason stays in the connection until its next
// call, where storeError picks it up.
bool execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Binds NULL for a missing value, and also for one whose kind does not fit the column: a String
// given for an Integer64 column breaks out of the switch to the last line. The result tells
// whether SQLite took the binding, not whether the value fitted.
bool bindValue(sqlite3_stmt* s, int index, AttributeType type, const prim::Value* value) {
    if (!value) return sqlite3_bind_null(s, index) == SQLITE_OK;
    switch (type) {
    case AttributeType::Integer64:
        if (auto* n = detail::as<prim::Number>(value)) return sqlite3_bind_int64(s, index, n->int64Value()) == SQLITE_OK;
        break;
    case AttributeType::Boolean:
        if (auto* b = detail::as<prim::Boolean>(value)) return sqlite3_bind_int64(s, index, b->value()) == SQLITE_OK;
        break;
    case AttributeType::Double:
        if (auto* n = detail::as<prim::Number>(value)) return sqlite3_bind_double(s, index, n->doubleValue()) == SQLITE_OK;
        break;
    case AttributeType::Date:
        if (auto* d = detail::as<prim::Date>(value))
            return sqlite3_bind_double(s, index, d->secondsSinceReferenceDate()) == SQLITE_OK;
        break;
    case AttributeType::String:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how long
        // the value lives. The explicit size keeps any zero bytes inside the text.
        if (auto* t = detail::as<prim::String>(value))
            return sqlite3_bind_text(s, index, t->value().data(), static_cast<int>(t->value().size()), SQLITE_TRANSIENT) ==
                   SQLITE_OK;
        break;
    case AttributeType::Binary:
        if (auto* d = detail::as<prim::Data>(value))
            return sqlite3_bind_blob(s, index, d->begin(), static_cast<int>(d->size()), SQLITE_TRANSIENT) == SQLITE_OK;
        break;
    }
    return sqlite3_bind_null(s, index) == SQLITE_OK;
}

prim::Ref<prim::Value> columnValue(sqlite3_stmt* s, int index, AttributeType type) {
    // NULL has to be caught first, because the typed readers below would turn it into 0 or an
    // empty value. The null result lets the loader leave the key out of the row, which is how an
    // unset attribute is held.
    if (sqlite3_column_type(s, index) == SQLITE_NULL) return nullptr;
    switch (type) {
    case AttributeType::Integer64: return prim::Number::fromInt(sqlite3_column_int64(s, index));
    case AttributeType::Boolean: return prim::Boolean::get(sqlite3_column_int64(s, index) != 0);
    case AttributeType::Double: return prim::Number::fromDouble(sqlite3_column_double(s, index));
    case AttributeType::Date: return prim::Date::make(sqlite3_column_double(s, index));
    case AttributeType::String: {
        // The text is asked for before its length, since this call may convert the column and
        // sqlite3_column_bytes then counts the converted bytes.
        const auto* p = sqlite3_column_text(s, index);
        return prim::String::make(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, index))));
    }
    case AttributeType::Binary:
        return prim::Data::make(sqlite3_column_blob(s, index), static_cast<size_t>(sqlite3_column_bytes(s, index)));
    }
    return nullptr;
}

// With a connection given, SQLite's own message is appended. Build the error before the next call
// on that connection, such as a ROLLBACK, which may replace the message.
prim::Ref<prim::Error> storeError(int64_t code, std::string message, sqlite3* db = nullptr) {
    if (db) message += std::string(": ") + sqlite3_errmsg(db);
    return prim::makeError(kErrorDomain, code, std::move(message));
}

// Makes a missing file before SQLite does, so it never exists with a wider
// mode; an existing one is left untouched.
bool prepareFile(const std::filesystem::path& path) {
    if (!paths::ensureDirectory(path.parent_path(), 0755)) return false;
    // Without O_EXCL an existing file simply opens, and the mode counts only when the file is
    // created. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::set<std::string> tableColumns(sqlite3* db, const std::string& table) {
    std::set<std::string> columns;
    Statement s(db, "PRAGMA table_info(" + sqlName(table) + ")");
    while (s.step() == SQLITE_ROW)
        columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
    return columns;
}

} // namespace

// Files the object under its entity and under each nonzero link. A Tag 12 whose "network" is 7
// goes into sources_[{"network", 7}] and byEntity_["Tag"].
void RowIndex::add(ObjectID source, const Row& row) {
    for (const auto& [key, target] : row.links)
        if (target) sources_[{key, target}].insert(source);
    byEntity_[row.entity].insert(source);
}

// Undoes add, and needs the row exactly as it was added, because the row's links and entity are
// the keys to look under. Entries that are not there are skipped, and sets that become empty are
// dropped, so byEntity_ keeps only entities that have rows.
void RowIndex::remove(ObjectID source, const Row& row) {
    for (const auto& [key, target] : row.links) {
        auto it = sources_.find({key, target});
        if (it == sources_.end()) continue;
        it->second.erase(source);
        if (it->second.empty()) sources_.erase(it);
    }
    if (auto it = byEntity_.find(row.entity); it != byEntity_.end()) {
        it->second.erase(source);
        if (it->second.empty()) byEntity_.erase(it);
    }
}

// Returns the ids of an entity and its sub-entities in ascending order. An object has one entity,
// so no id turns up in two sets.
std::vector<ObjectID> RowIndex::objectsOf(const ObjectModel& model, std::string_view entity) const {
    std::vector<const std::set<ObjectID>*> kinds;
    size_t count = 0;
    // Few entity names are held, so each is asked once.
    for (const auto& [name, members] : byEntity_) {
        if (!model.isKindOf(name, entity)) continue;
        kinds.push_back(&members);
        count += members.size();
    }
    // One walk of each set (a range insert would walk it twice).
    std::vector<ObjectID> ids;
    ids.reserve(count);
    for (const auto* members : kinds)
        for (ObjectID id : *members) ids.push_back(id);
    // A single set is already in order. Several are not once joined: {1, 4} and {2, 5} give 1, 4,
    // 2, 5 and need the sort.
    if (kinds.size() > 1) std::sort(ids.begin(), ids.end());
    return ids;
}

// Returns a reference into the index, or to a shared empty set when nothing links to the target.
// It holds only until the index next changes, so the coordinator uses it while it has mu_ locked.
const std::set<ObjectID>& RowIndex::sources(const std::string& key, ObjectID target) const {
    static const std::set<ObjectID> none;
    auto it = sources_.find({key, target});
    return it == sources_.end() ? none : it->second;
}

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ObjectModel> model)
    : model_(std::move(model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() {
    if (db_) sqlite3_close(db_);
}

bool PersistentStoreCoordinator::hasStore() const {
    std::lock_guard lock(mu_);
    return db_ != nullptr;
}

std::filesystem::path PersistentStoreCoordinator::storePath() const {
    std::lock_guard lock(mu_);
    return path_;
}

// Opens the file, brings its tables up to the model and reads the rows into memory, the last two
// in one transaction. The members are set only after the commit, so a failed call leaves the
// coordinator without a store. Later reads come from rows_, so what another connection writes to
// the file afterwards is not seen here.
bool PersistentStoreCoordinator::addSQLiteStore(const std::filesystem::path& path, const StoreOptions& options,
                                                prim::Ref<prim::Error>* error) {
    auto failed = [&](prim::Ref<prim::Error> e, sqlite3* db) {
        if (error) *error = std::move(e);
        if (db) sqlite3_close(db);
        return false;
    };
    std::lock_guard lock(mu_);
    if (!model_) return failed(storeError(kModelInvalid, "no model"), nullptr);
    if (db_) return failed(storeError(kStoreOpenFailed, "a store is already added"), nullptr);
    if (!prepareFile(path)) return failed(storeError(kStoreOpenFailed, "cannot create " + path.string()), nullptr);
    sqlite3* db = nullptr;
    // There is no create flag because prepareFile has already made the file, and SQLite takes an
    // empty file as a new database. A failed open can still hand back a connection, which is
    // needed for the message and must be closed.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return failed(storeError(kStoreOpenFailed, "cannot open " + path.string(), db), db);
    // Waits up to 5000 ms for a lock held by another connection before giving up. This stays in
    // force for the later writes in commit().
    sqlite3_busy_timeout(db, 5000);
    // A damaged file is refused before anything could write to it.
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check || check.step() != SQLITE_ROW ||
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) != "ok")
            return failed(storeError(kStoreOpenFailed, "store file is damaged: " + path.string(), db), db);
    }
    {
        Statement wal(db, "PRAGMA journal_mode=WAL");
        if (wal.step() != SQLITE_ROW ||
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(wal.get(), 0))) != "wal")
            return failed(storeError(kStoreOpenFailed, "cannot use write-ahead logging", db), db);
    }
    // Takes the write lock at once, so no other connection can change the tables between the
    // column check and the ALTER, or the rows before they are read.
    if (!execute(db, "BEGIN IMMEDIATE")) return failed(storeError(kStoreOpenFailed, "cannot lock the store", db), db);
    auto rollback = [&](prim::Ref<prim::Error> e) {
        execute(db, "ROLLBACK");
        return failed(std::move(e), db);
    };
    // Both options are needed; with either one off, a missing column refuses the store.
    bool migrate = options.migrateAutomatically && options.inferMapping;
    for (const auto& e : model_->entities()) {
        // Only root entities have a table. Its columns include those of the sub-entities, so
        // skipping a child loses nothing.
        if (!e.parent.empty()) continue;
        auto columns = model_->columnsOf(e.name);
        auto have = tableColumns(db, e.name);
        if (have.empty()) {
            std::string sql = "CREATE TABLE " + sqlName(e.name) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT NOT NULL";
            for (const auto& c : columns) sql += ", " + sqlName(c.name) + " " + sqlType(c.type);
            sql += ")";
            if (!execute(db, sql.c_str())) return rollback(storeError(kStoreOpenFailed, "cannot create tables", db));
            continue;
        }
        // Compares names only, and only adds: a column the model no longer has stays in the table.
        // Existing rows read NULL in an added column, so the attribute starts unset.
        for (const auto& c : columns) {
            if (have.count(c.name)) continue;
            if (!migrate)
                return rollback(storeError(kStoreIncompatible, "store lacks " + e.name + "." + c.name +
                                                                   " and migration is off"));
            std::string sql = "ALTER TABLE " + sqlName(e.name) + " ADD COLUMN " + sqlName(c.name) + " " + sqlType(c.type);
            if (!execute(db, sql.c_str())) return rollback(storeError(kStoreIncompatible, "cannot migrate", db));
        }
    }
    std::map<ObjectID, Row> rows;
    ObjectID maxID = 0;
    for (const auto& e : model_->entities()) {
        if (!e.parent.empty()) continue;
        auto columns = model_->columnsOf(e.name);
        std::string sql = "SELECT Z_PK, Z_ENT";
        for (const auto& c : columns) sql += ", " + sqlName(c.name);
        sql += " FROM " + sqlName(e.name);
        Statement s(db, sql);
        if (!s) return rollback(storeError(kStoreOpenFailed, "cannot read " + e.name, db));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            ObjectID id = sqlite3_column_int64(s.get(), 0);
            // Counted before the row can be skipped below. Otherwise the id of an unseen row could
            // be given out again, and commit's INSERT OR REPLACE would overwrite that row.
            maxID = std::max(maxID, id);
            const auto* entityText = sqlite3_column_text(s.get(), 1);
            const Entity* entity = entityText ? model_->entity(reinterpret_cast<const char*>(entityText)) : nullptr;
            // Rows of an entity the model no longer has stay in the file, unseen.
            if (!entity || entity->table != e.name || id <= 0) continue;
            Row row{entity->name, {}, {}};
            for (size_t i = 0; i < columns.size(); ++i) {
                const auto& c = columns[i];
                // Z_PK and Z_ENT take result columns 0 and 1, so columns[0] is read at 2. The
                // SELECT above lists the columns in this same order.
                int at = static_cast<int>(i) + 2;
                if (c.isRelationship) {
                    // The table also has columns of sibling entities, so each one is checked
                    // against this row's own entity. A NULL link is left out of the row.
                    if (entity->relationship(c.name) && sqlite3_column_type(s.get(), at) == SQLITE_INTEGER)
                        row.links[c.name] = sqlite3_column_int64(s.get(), at);
                } else if (entity->attribute(c.name)) {
                    if (auto v = columnValue(s.get(), at, c.type)) row.values[c.name] = std::move(v);
                }
            }
            rows[id] = std::move(row);
        }
        // The loop also ends on an error, and only SQLITE_DONE means that every row was read.
        // Anything else refuses the store instead of opening it with part of its rows.
        if (rc != SQLITE_DONE) return rollback(storeError(kStoreOpenFailed, "cannot read " + e.name, db));
    }
    if (!execute(db, "COMMIT")) return rollback(storeError(kStoreOpenFailed, "cannot commit the schema", db));
    db_ = db;
    path_ = path;
    rows_ = std::move(rows);
    index_ = RowIndex();
    for (const auto& [id, row] : rows_) index_.add(id, row);
    // Above every id found in the file, including skipped rows. An empty store starts at 1, which
    // leaves 0 free to mean "no object" in links.
    nextID_ = maxID + 1;
    return true;
}

// Contexts share this counter, so an id is unique among them before anything is saved. An id whose
// object is never saved is not reused while this coordinator lives.
ObjectID PersistentStoreCoordinator::newObjectID() {
    std::lock_guard lock(mu_);
    return nextID_++;
}

// Gives copies in object-id order, leaving out the ids for which held returns true before their
// rows are copied. held runs while mu_ is locked.
std::vector<std::pair<ObjectID, Row>> PersistentStoreCoordinator::rows(std::string_view entity,
                                                                      const ObjectFilter& held) const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<ObjectID, Row>> out;
    for (ObjectID id : index_.objectsOf(*model_, entity))
        if (!held(id)) out.emplace_back(id, rows_.at(id));
    return out;
}

std::optional<Row> PersistentStoreCoordinator::row(ObjectID id) const {
    std::lock_guard lock(mu_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return std::nullopt;
    return it->second;
}

// Looks the target up in the index instead of going through every row. The ids come from a set, so
// the result is in ascending order.
std::vector<std::pair<ObjectID, Row>> PersistentStoreCoordinator::rowsLinkingTo(const std::string& key,
                                                                               ObjectID target) const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<ObjectID, Row>> out;
    for (ObjectID id : index_.sources(key, target))
        if (auto it = rows_.find(id); it != rows_.end()) out.emplace_back(id, it->second);
    return out;
}

// Writes everything in one transaction and changes rows_ and index_ only once COMMIT has
// succeeded, so after a failure memory still matches the file. Each written row replaces the
// stored one whole: an attribute or link missing from it becomes NULL.
bool PersistentStoreCoordinator::commit(const std::vector<std::pair<ObjectID, Row>>& written,
                                        const std::vector<ObjectID>& deleted, prim::Ref<prim::Error>* error) {
    std::lock_guard lock(mu_);
    auto failed = [&](const std::string& what) {
        // The error is built before ROLLBACK, which would change SQLite's message.
        if (error) *error = storeError(kStoreWriteFailed, what, db_);
        if (db_) execute(db_, "ROLLBACK");
        return false;
    };
    if (!db_) {
        if (error) *error = storeError(kNoStore, "no store added");
        return false;
    }
    // Returns directly because a failed BEGIN has opened no transaction to roll back.
    if (!execute(db_, "BEGIN IMMEDIATE")) {
        if (error) *error = storeError(kStoreWriteFailed, "cannot lock the store", db_);
        return false;
    }
    for (const auto& [id, row] : written) {
        const Entity* entity = model_->entity(row.entity);
        if (!entity) return failed("unknown entity " + row.entity);
        // These are the columns of the whole table, including those of sibling entities. The row
        // has nothing for those, so they are bound as NULL.
        auto columns = model_->columnsOf(entity->table);
        std::string sql = "INSERT OR REPLACE INTO " + sqlName(entity->table) + " (Z_PK, Z_ENT";
        std::string marks = "?, ?";
        for (const auto& c : columns) {
            sql += ", " + sqlName(c.name);
            marks += ", ?";
        }
        sql += ") VALUES (" + marks + ")";
        Statement s(db_, sql);
        if (!s) return failed("cannot write " + row.entity);
        sqlite3_bind_int64(s.get(), 1, id);
        sqlite3_bind_text(s.get(), 2, row.entity.c_str(), -1, SQLITE_TRANSIENT);
        for (size_t i = 0; i < columns.size(); ++i) {
            const auto& c = columns[i];
            // Parameters count from 1 and the first two are the id and the entity, so columns[0]
            // binds at 3. Result columns count from 0, which is why loading adds 2 instead.
            int at = static_cast<int>(i) + 3;
            if (c.isRelationship) {
                auto link = row.links.find(c.name);
                // A link of 0 is stored as NULL, and the loader reads that back as no link.
                if (link != row.links.end() && link->second != 0) sqlite3_bind_int64(s.get(), at, link->second);
                else sqlite3_bind_null(s.get(), at);
            } else {
                auto v = row.values.find(c.name);
                bindValue(s.get(), at, c.type, v == row.values.end() ? nullptr : v->second.get());
            }
        }
        if (s.step() != SQLITE_DONE) return failed("cannot write " + row.entity);
    }
    for (ObjectID id : deleted) {
        // An id alone does not tell its table, so the entity comes from rows_, which still has the
        // state before this commit. An id the store never had is skipped, as there is nothing to
        // delete.
        auto it = rows_.find(id);
        const Entity* entity = it == rows_.end() ? nullptr : model_->entity(it->second.entity);
        if (!entity) continue;
        Statement s(db_, "DELETE FROM " + sqlName(entity->table) + " WHERE Z_PK = ?");
        sqlite3_bind_int64(s.get(), 1, id);
        if (s.step() != SQLITE_DONE) return failed("cannot delete from " + entity->table);
    }
    if (!execute(db_, "COMMIT")) return failed("cannot commit");
    for (const auto& [id, row] : written) {
        auto& slot = rows_[id];
        // The old row has to leave the index before it is overwritten, since its links are the
        // keys to remove. For a tag moved from network 3 to 5, remove clears it under 3 and add
        // files it under 5. For a new id the slot is a fresh Row and remove finds nothing.
        index_.remove(id, slot);
        slot = row;
        index_.add(id, slot);
    }
    for (ObjectID id : deleted) {
        auto it = rows_.find(id);
        if (it == rows_.end()) continue;
        // Comes before the erase because it reads the row that the erase destroys.
        index_.remove(id, it->second);
        rows_.erase(it);
    }
    return true;
}

} // namespace tessel::objectgraph
