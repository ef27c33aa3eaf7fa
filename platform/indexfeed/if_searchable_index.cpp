/*
 * Stores searchable items in an SQLite file and answers query strings and typed phrases from it.
 * An item is a row of items, its attribute values are rows of vals, and a text value also has a
 * row in the full-text table words, tied to it by vals.wrow. compileQuery turns a query string
 * into an SQL condition with its values as bound parameters, and loadItem turns matching rows back
 * into items. Each operation opens its own Db, so concurrent callers meet at SQLite's locks, and
 * changes that span several tables run in one transaction.
 */
#include "platform/indexfeed/if_searchable_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"

namespace tessel::indexfeed {

namespace {

namespace fs = std::filesystem;

prim::Ref<prim::Error> indexError(const std::string& what) {
    return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorIndex, what);
}

// The limit covers a query together with the filters added to it, because compileQuery tests the
// whole vector it appends to. A query with 3000 values followed by a filter with 1500 is refused
// at 4500.
constexpr size_t kMaxBinds = 4000;

// Kinds of stored values.
enum ValueKind : int { kString = 0, kArrayString = 1, kInteger = 2, kDouble = 3 };

// Owns one prepared statement. It must be destroyed before its Db, since sqlite3_close refuses a
// connection that still has statements; declaring the Db first in a function gives that order, as
// locals are destroyed in reverse.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    // Why the statement could not be prepared, read at once: the next
    // statement prepared on the connection replaces the connection's error.
    int prepareCode = SQLITE_OK;
    std::string prepareError;
    Statement(sqlite3* db, const std::string& sql) {
        prepareCode = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (!stmt) prepareError = prepareCode == SQLITE_OK ? "empty statement" : sqlite3_errmsg(db);
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    // A statement that has been stepped takes new bindings only after a reset. Clearing them as
    // well makes a parameter that is not bound again NULL, which indexSearchableItems uses for
    // values without a word row.
    void reset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of
    // IFQueryFold may be bound.
    void bind(int i, const std::string& text) { sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int i, int64_t v) { sqlite3_bind_int64(stmt, i, v); }
    void bindDouble(int i, double v) { sqlite3_bind_double(stmt, i, v); }
    void bindAll(const std::vector<std::string>& binds, int first = 1) {
        for (size_t k = 0; k < binds.size(); ++k) bind(first + static_cast<int>(k), binds[k]);
    }
    int step() { return sqlite3_step(stmt); }
    std::string text(int col) {
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // A NULL column has no pointer and reads as an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
    }
    int64_t integer(int col) { return sqlite3_column_int64(stmt, col); }
    double real(int col) { return sqlite3_column_double(stmt, col); }
};

// A statement compiled from a query that the database's parser cannot hold
// (nested too deeply for its stack or its expression depth) is a query too
// complex, as one the query parser refuses; anything else is the index's.
prim::Ref<prim::Error> statementError(const Statement& statement) {
    const std::string& why = statement.prepareError;
    if (statement.prepareCode == SQLITE_TOOBIG || why.find("parser stack overflow") != std::string::npos ||
        why.find("Expression tree is too large") != std::string::npos)
        return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorTooComplex, "query too complex for the index: " + why);
    return indexError(why);
}

// One connection to the index file, with the tables created at first use. It is opened without
// SQLite's own mutex, so one Db must not be used from two threads at once. Check ok() before
// anything else: the constructor reports failure through error_.
class Db {
public:
    explicit Db(const fs::path& path) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // A failed open can still leave a handle, which carries the message and is closed by
            // the destructor as usual.
            error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the index";
            return;
        }
        // Wait up to 5000 ms for another connection's lock instead of failing at once. With the
        // write-ahead log set next, readers can go on while one connection writes.
        sqlite3_busy_timeout(db_, 5000);
        if (!exec("PRAGMA journal_mode=WAL") ||
            !exec("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, domain TEXT NOT NULL, "
                  "date REAL NOT NULL DEFAULT 0, engagement INTEGER NOT NULL DEFAULT 0)") ||
            !exec("CREATE TABLE IF NOT EXISTS vals (item INTEGER NOT NULL, attribute TEXT NOT NULL, ord INTEGER NOT NULL, "
                  "kind INTEGER NOT NULL, raw TEXT NOT NULL, folded TEXT NOT NULL, wrow INTEGER)") ||
            !exec("CREATE INDEX IF NOT EXISTS vals_by_item ON vals (item)") ||
            !exec("CREATE INDEX IF NOT EXISTS vals_by_value ON vals (attribute, folded)") ||
            !exec("CREATE INDEX IF NOT EXISTS vals_by_word_row ON vals (wrow)") ||
            !exec("CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5 (text, tokenize = 'unicode61 remove_diacritics 2')"))
            return;
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool ok() const { return db_ && error_.empty(); }
    const std::string& error() const { return error_; }
    sqlite3* handle() const { return db_; }
    std::string lastError() const { return db_ ? sqlite3_errmsg(db_) : "no index"; }
    // A failure stays in error_, so ok() is false from then on. Errors from a Statement do not get
    // here; lastError() reads those from the connection.
    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error_ = message ? message : "index error";
        sqlite3_free(message);
        return false;
    }

private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

// An FTS5 query for the words: one quoted phrase (quotes doubled, though
// the words hold only letters and digits), the last word a prefix.
std::string ftsPhrase(const std::vector<std::string>& words, bool prefix) {
    // The words new and yo with prefix set give "new yo"*, which matches new followed directly by
    // a word that begins with yo.
    std::string out = "\"";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        for (char c : words[i]) {
            if (c == '"') out += '"';
            out += c;
        }
    }
    out += '"';
    if (prefix) out += '*';
    return out;
}

// SQL for a parsed query over the row `i` of items; values go to `binds`.
void compile(const IFQueryNode& n, std::string& sql, std::vector<std::string>& binds) {
    using Kind = IFQueryNode::Kind;
    // The parameters are plain question marks, which SQLite numbers from left to right. Each
    // branch must therefore push its values in the order in which their marks enter the SQL.
    switch (n.kind) {
    case Kind::True: sql += "1"; return;
    case Kind::False: sql += "0"; return;
    case Kind::Not:
        sql += "NOT (";
        compile(*n.children.front(), sql, binds);
        sql += ")";
        return;
    case Kind::And:
    case Kind::Or:
        sql += "(";
        for (size_t k = 0; k < n.children.size(); ++k) {
            if (k) sql += n.kind == Kind::And ? " AND " : " OR ";
            // Every operand gets its own parentheses, so an operator inside it cannot regroup with
            // its neighbours.
            sql += "(";
            compile(*n.children[k], sql, binds);
            sql += ")";
        }
        sql += ")";
        return;
    case Kind::Compare: break;
    }
    // The NOT covers the whole EXISTS test. A != comparison therefore also holds for an item that
    // lacks the attribute, and for an array of a and b the test != 'a' fails, because one member
    // equals it.
    if (n.notEqual) sql += "NOT ";
    const bool anyAttribute = n.attribute == "*";
    if (n.exists) {
        sql += "EXISTS (SELECT 1 FROM vals v WHERE v.item = i.id";
        if (!anyAttribute) {
            sql += " AND v.attribute = ?";
            binds.push_back(n.attribute);
        }
        sql += ")";
        return;
    }
    if (n.words) {
        auto words = IFQueryWords(IFQueryFold(n.value, true));
        // A value of punctuation alone leaves no words and matches nothing. The parentheses let a
        // NOT written before them turn that into true.
        if (words.empty()) {
            sql += "(0)";
            return;
        }
        // The full-text table finds word rows, and wrow leads from them to the values. Numbers and
        // the content type are stored with a NULL wrow, so a w comparison never matches them.
        sql += "EXISTS (SELECT 1 FROM vals v WHERE v.item = i.id AND v.wrow IN (SELECT rowid FROM words WHERE words MATCH ?)";
        binds.push_back(ftsPhrase(words, n.prefix));
        if (!anyAttribute) {
            sql += " AND v.attribute = ?";
            binds.push_back(n.attribute);
        }
        sql += ")";
        return;
    }
    const char* column = n.fold ? "v.folded" : "v.raw";
    // The folded column was filled with this same folding, so both sides of the comparison have
    // one form. Without c or d the stored text must match exactly.
    const std::string value = n.fold ? IFQueryFold(n.value, true) : n.value;
    sql += "EXISTS (SELECT 1 FROM vals v WHERE v.item = i.id";
    if (!anyAttribute) {
        sql += " AND v.attribute = ?";
        binds.push_back(n.attribute);
    }
    if (n.prefix) {
        // The start of the column is cut to the length of the value, counted in characters: for
        // the value rep, the text report gives rep and matches. Unlike with LIKE, the characters %
        // and _ need no escaping. The value is pushed twice, once for each mark.
        sql += std::string(" AND substr(") + column + ", 1, length(?)) = ?";
        binds.push_back(value);
        binds.push_back(value);
    } else {
        sql += std::string(" AND ") + column + " = ?";
        binds.push_back(value);
    }
    sql += ")";
}

prim::Result<std::string> compileQuery(const std::string& query, std::vector<std::string>& binds) {
    auto parsed = IFParseQueryString(query);
    if (!parsed) return parsed.error();
    std::string sql;
    compile(**parsed, sql, binds);
    // SQLite takes a bounded number of parameters per statement.
    if (binds.size() > kMaxBinds)
        return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorTooComplex, "query has too many comparisons");
    return sql;
}

std::string numberText(const prim::Number& n) {
    if (n.isInteger()) return std::to_string(n.int64Value());
    char buffer[64];
    // 17 significant digits bring a double back unchanged through strtod in loadItem. The same
    // text is what a query compares: 0.1 is stored as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", n.doubleValue());
    return buffer;
}

struct Row {
    int64_t id;
    std::string uid, domain;
};

// The item of a row with the wanted attributes (all when none are named).
IFSearchableItemRef loadItem(Statement& attributes, const Row& row, const std::set<std::string>& wanted) {
    attributes.reset();
    attributes.bind(1, row.id);
    std::string contentType;
    std::map<std::string, prim::Ref<prim::Value>> values;
    while (attributes.step() == SQLITE_ROW) {
        std::string name = attributes.text(0);
        const int kind = static_cast<int>(attributes.integer(1));
        std::string raw = attributes.text(2);
        // The content type is read before the filter on wanted names, because the attribute set is
        // built with it whether or not it was asked for.
        if (name == IFAttributeContentType) contentType = raw;
        if (!wanted.empty() && !wanted.count(name)) continue;
        switch (kind) {
        case kString: values[name] = prim::String::make(std::move(raw)); break;
        case kArrayString: {
            // The first member of an array creates it and later ones are appended. The callers
            // select the rows by attribute and ord, so the members return in their stored order.
            auto& slot = values[name];
            auto array = prim::cast<prim::Array>(slot);
            if (!array) {
                array = prim::Array::make();
                slot = array;
            }
            array->append(prim::String::make(std::move(raw)));
            break;
        }
        case kInteger: values[name] = prim::Number::fromInt(std::strtoll(raw.c_str(), nullptr, 10)); break;
        case kDouble: values[name] = prim::Number::fromDouble(std::strtod(raw.c_str(), nullptr)); break;
        default: break;
        }
    }
    auto set = std::make_shared<IFSearchableItemAttributeSet>(contentType);
    // With no names given, the content type is passed to the constructor alone; when it was asked
    // for by name it is set as an attribute too.
    for (auto& [name, value] : values)
        if (name != IFAttributeContentType || !wanted.empty()) set->setValueForAttribute(value, name);
    return std::make_shared<IFSearchableItem>(row.uid, row.domain, set);
}

prim::Result<void> deleteItemIDs(Db& db, const std::vector<int64_t>& ids) {
    // The word rows go first, because they are found through vals. With vals deleted before them,
    // their wrow numbers would be lost and the text would stay in the full-text table. The caller
    // must hold a transaction, since a failure midway leaves an item partly deleted.
    Statement words(db.handle(), "DELETE FROM words WHERE rowid IN (SELECT wrow FROM vals WHERE item = ?1 AND wrow IS NOT NULL)");
    Statement vals(db.handle(), "DELETE FROM vals WHERE item = ?1");
    Statement items(db.handle(), "DELETE FROM items WHERE id = ?1");
    for (const Statement* statement : {&words, &vals, &items})
        if (!*statement) return statementError(*statement);
    for (int64_t id : ids) {
        for (Statement* s : {&words, &vals, &items}) {
            s->reset();
            s->bind(1, id);
            if (s->step() != SQLITE_DONE) return indexError(db.lastError());
        }
    }
    return {};
}

// Deletes, in one transaction, the items `select` finds for each key.
prim::Result<void> deleteItemsWhere(const fs::path& path, const char* select, const std::vector<std::string>& keys) {
    Db db(path);
    if (!db.ok()) return indexError(db.error());
    // IMMEDIATE takes the write lock here, so the wait for another writer comes before any row is
    // read.
    if (!db.exec("BEGIN IMMEDIATE")) return indexError(db.error());
    auto r = [&]() -> prim::Result<void> {
        Statement find(db.handle(), select);
        if (!find) return indexError(db.lastError());
        // The ids are collected before anything is deleted, so the lookup does not run over a
        // table that is changing. A key given twice yields its id twice, and the second deletion
        // finds no rows and still succeeds. The lambda's end finalizes its statements before the
        // COMMIT or ROLLBACK below.
        std::vector<int64_t> ids;
        for (const auto& key : keys) {
            find.reset();
            find.bind(1, key);
            while (find.step() == SQLITE_ROW) ids.push_back(find.integer(0));
        }
        return deleteItemIDs(db, ids);
    }();
    if (!r) {
        db.exec("ROLLBACK");
        return r;
    }
    if (!db.exec("COMMIT")) return indexError(db.error());
    return {};
}

} // namespace

IFSearchableIndexRef IFSearchableIndex::defaultSearchableIndex() {
    // Never destroyed: a query still running on another thread while the
    // process exits asks for its index here.
    static auto* mutex = new std::mutex;
    static auto* indexes = new std::map<fs::path, IFSearchableIndexRef>;
    std::lock_guard lock(*mutex);
    auto path = paths::resolve("var/mobile/Library/IndexFeed/index.db");
    // There is one shared object for each resolved path. If paths::resolve returns another path
    // later, that path gets an index of its own and the earlier one stays.
    auto& index = (*indexes)[path];
    if (!index) index = IFSearchableIndexRef(new IFSearchableIndex(path));
    return index;
}

// Each call makes a new object. Two of them on one path still work on the same file, as every
// operation opens it afresh.
IFSearchableIndexRef IFSearchableIndex::indexAtPath(fs::path path) { return IFSearchableIndexRef(new IFSearchableIndex(std::move(path))); }

prim::Result<void> IFSearchableIndex::indexSearchableItems(const std::vector<IFSearchableItemRef>& items) {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    if (!db.exec("BEGIN IMMEDIATE")) return indexError(db.error());
    // Undoes the whole call, so the items are stored together or not at all. The text from
    // lastError() is copied into the argument before the ROLLBACK can replace the connection's
    // error.
    auto fail = [&](const std::string& why) -> prim::Result<void> {
        db.exec("ROLLBACK");
        return indexError(why);
    };
    // An identifier already present keeps its row, and with it its id and engagement count; just
    // the domain and date change. Deleting and inserting again would reset the count that topHits
    // ranks by.
    Statement upsert(db.handle(),
                     "INSERT INTO items (uid, domain, date) VALUES (?1, ?2, ?3) ON CONFLICT (uid) DO UPDATE SET "
                     "domain = excluded.domain, date = excluded.date RETURNING id");
    Statement clearWords(db.handle(), "DELETE FROM words WHERE rowid IN (SELECT wrow FROM vals WHERE item = ?1 AND wrow IS NOT NULL)");
    Statement clearVals(db.handle(), "DELETE FROM vals WHERE item = ?1");
    Statement addWords(db.handle(), "INSERT INTO words (text) VALUES (?1)");
    Statement addVal(db.handle(), "INSERT INTO vals (item, attribute, ord, kind, raw, folded, wrow) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const Statement* statement : {&upsert, &clearWords, &clearVals, &addWords, &addVal})
        if (!*statement) return fail(statement->prepareError);

    for (const auto& item : items) {
        // Items without an identifier are passed over without an error. When an identifier occurs
        // twice in one call, the later item replaces the earlier.
        if (!item || item->uniqueIdentifier().empty()) continue;
        const auto& set = *item->attributeSet();
        // An item without a creation date is stored with date 0, so search lists it after items
        // with a positive date.
        double date = 0;
        if (auto n = prim::cast<prim::Number>(set.valueForAttribute(IFAttributeContentCreationDate))) date = n->doubleValue();
        upsert.reset();
        upsert.bind(1, item->uniqueIdentifier());
        upsert.bind(2, item->domainIdentifier());
        upsert.bindDouble(3, date);
        if (upsert.step() != SQLITE_ROW) return fail(db.lastError());
        const int64_t id = upsert.integer(0);
        // The statement must run to its end: one with a RETURNING row still waiting counts as in
        // progress and would make the COMMIT fail.
        while (upsert.step() == SQLITE_ROW) {
        }
        // The old values are replaced as a whole, so an attribute missing from the new item
        // disappears. Words go before vals for the same reason as in deleteItemIDs.
        for (Statement* s : {&clearWords, &clearVals}) {
            s->reset();
            s->bind(1, id);
            if (s->step() != SQLITE_DONE) return fail(db.lastError());
        }
        // ord runs on through all values of the item. Two array members stored as 1 and 2 keep
        // their order even though the numbering does not restart for their attribute.
        int64_t ord = 0;
        auto add = [&](const std::string& name, ValueKind kind, const std::string& raw, bool text) -> bool {
            int64_t wrow = 0;
            if (text) {
                addWords.reset();
                // Only the width is folded here; the table's tokenizer handles case and diacritics
                // itself.
                addWords.bind(1, IFQueryFold(raw, false));
                if (addWords.step() != SQLITE_DONE) return false;
                // Read before addVal runs, since its insert replaces the connection's last row id.
                wrow = sqlite3_last_insert_rowid(db.handle());
            }
            addVal.reset();
            addVal.bind(1, id);
            addVal.bind(2, name);
            addVal.bind(3, ord++);
            addVal.bind(4, static_cast<int64_t>(kind));
            addVal.bind(5, raw);
            addVal.bind(6, text ? IFQueryFold(raw, true) : raw);
            // For other values parameter 7 stays unbound, and the reset above has made it NULL.
            if (text) addVal.bind(7, wrow);
            return addVal.step() == SQLITE_DONE;
        };
        if (!set.itemContentType().empty() && !add(IFAttributeContentType, kString, set.itemContentType(), false))
            return fail(db.lastError());
        for (const auto& [name, value] : set.attributes()) {
            // The content type was stored just above, and the relevance belongs to a single
            // search, which computes it anew.
            if (name == IFAttributeContentType || name == IFAttributeQueryResultRelevance) continue;
            bool ok = true;
            if (auto s = prim::cast<prim::String>(value)) {
                ok = add(name, kString, s->value(), true);
            } else if (auto a = prim::cast<prim::Array>(value)) {
                // Members that are not strings are left out. An array that stores no member has no
                // rows, so the attribute is absent when the item is loaded.
                for (const auto& member : *a)
                    if (auto ms = prim::cast<prim::String>(member)) ok = ok && add(name, kArrayString, ms->value(), true);
            } else if (auto n = prim::cast<prim::Number>(value)) {
                ok = add(name, n->isInteger() ? kInteger : kDouble, numberText(*n), false);
            }
            if (!ok) return fail(db.lastError());
        }
    }
    if (!db.exec("COMMIT")) return fail(db.error());
    return {};
}

prim::Result<void> IFSearchableIndex::deleteSearchableItemsWithIdentifiers(const std::vector<std::string>& uniqueIdentifiers) {
    return deleteItemsWhere(path_, "SELECT id FROM items WHERE uid = ?1", uniqueIdentifiers);
}

prim::Result<void> IFSearchableIndex::deleteSearchableItemsWithDomainIdentifiers(const std::vector<std::string>& domainIdentifiers) {
    return deleteItemsWhere(path_, "SELECT id FROM items WHERE domain = ?1", domainIdentifiers);
}

prim::Result<void> IFSearchableIndex::deleteAllSearchableItems() {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    if (!db.exec("BEGIN IMMEDIATE") || !db.exec("DELETE FROM words") || !db.exec("DELETE FROM vals") || !db.exec("DELETE FROM items") ||
        !db.exec("COMMIT")) {
        // Copied first because the ROLLBACK can replace it: when BEGIN itself failed there is no
        // transaction to roll back, and that second error would hide the first.
        std::string why = db.error();
        db.exec("ROLLBACK");
        return indexError(why);
    }
    return {};
}

prim::Result<std::set<std::string>> IFSearchableIndex::indexedIdentifiers(const std::vector<std::string>& uniqueIdentifiers) {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    Statement find(db.handle(), "SELECT 1 FROM items WHERE uid = ?1");
    if (!find) return indexError(db.lastError());
    std::set<std::string> out;
    for (const auto& uid : uniqueIdentifiers) {
        find.reset();
        find.bind(1, uid);
        // An identifier without a row is simply missing from the result, and one asked for twice
        // appears once.
        if (find.step() == SQLITE_ROW) out.insert(uid);
    }
    return out;
}

prim::Result<uint64_t> IFSearchableIndex::itemCount() {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    Statement count(db.handle(), "SELECT count(*) FROM items");
    if (!count || count.step() != SQLITE_ROW) return indexError(db.lastError());
    return static_cast<uint64_t>(count.integer(0));
}

prim::Result<void> IFSearchableIndex::recordEngagementWithIdentifier(const std::string& uniqueIdentifier) {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    // The addition happens inside one statement, so two engagements recorded at the same time both
    // count. An unknown identifier changes no row and is still a success.
    Statement update(db.handle(), "UPDATE items SET engagement = engagement + 1 WHERE uid = ?1");
    if (!update) return indexError(db.lastError());
    update.bind(1, uniqueIdentifier);
    if (update.step() != SQLITE_DONE) return indexError(db.lastError());
    return {};
}

prim::Result<uint64_t> IFSearchableIndex::engagementCountForIdentifier(const std::string& uniqueIdentifier) {
    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    Statement select(db.handle(), "SELECT engagement FROM items WHERE uid = ?1");
    if (!select) return indexError(db.lastError());
    select.bind(1, uniqueIdentifier);
    // An item that is not in the index reads as 0, the same as one never used.
    if (select.step() != SQLITE_ROW) return uint64_t(0);
    return static_cast<uint64_t>(select.integer(0));
}

prim::Result<void> IFSearchableIndex::search(const Search& search, const std::function<void(std::vector<IFSearchableItemRef>)>& found,
                                             const std::function<bool()>& shouldStop) {
    // The query and its filters share this vector and are compiled in the order in which they
    // stand in the SQL, which keeps marks and values in step. Compiling comes before the file is
    // opened, so a syntax error costs no database work.
    std::vector<std::string> binds;
    auto where = compileQuery(search.queryString, binds);
    if (!where) return where.error();
    std::string sql = "SELECT i.id, i.uid, i.domain FROM items i WHERE (" + *where + ")";
    for (const auto& filter : search.filterQueries) {
        auto f = compileQuery(filter, binds);
        if (!f) return f.error();
        sql += " AND (" + *f + ")";
    }
    // Newest first; the id settles equal dates, so the order is the same from run to run.
    sql += " ORDER BY i.date DESC, i.id DESC";

    // The ranking queries in one statement over one item; one that does not
    // parse never matches.
    const bool wantsRelevance = std::find(search.fetchAttributes.begin(), search.fetchAttributes.end(),
                                          std::string(IFAttributeQueryResultRelevance)) != search.fetchAttributes.end();
    std::string rankingSQL = "SELECT ";
    std::vector<std::string> rankingBinds;
    // The relevance has 64 bits, so ranking queries after the 64th are ignored.
    const size_t rankingCount = std::min<size_t>(search.rankingQueries.size(), 64);
    for (size_t k = 0; k < rankingCount; ++k) {
        // A vector of its own, so that a ranking query which is refused leaves no values behind in
        // rankingBinds.
        std::vector<std::string> b;
        auto r = compileQuery(search.rankingQueries[k], b);
        if (k) rankingSQL += ", ";
        if (r && rankingBinds.size() + b.size() <= 4 * kMaxBinds) {
            rankingSQL += "(" + *r + ")";
            rankingBinds.insert(rankingBinds.end(), b.begin(), b.end());
        } else {
            // The constant keeps the column in place. Without it the results of later ranking
            // queries would move down and set the wrong bits.
            rankingSQL += "0";
        }
    }
    rankingSQL += " FROM items i WHERE i.id = ?";

    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    Statement select(db.handle(), sql);
    Statement attributes(db.handle(), "SELECT attribute, kind, raw FROM vals WHERE item = ?1 ORDER BY attribute, ord");
    if (!select) return statementError(select);
    if (!attributes) return statementError(attributes);
    std::unique_ptr<Statement> ranking;
    if (wantsRelevance && rankingCount) {
        ranking = std::make_unique<Statement>(db.handle(), rankingSQL);
        if (!*ranking) return statementError(*ranking);
    }
    select.bindAll(binds);
    std::set<std::string> wanted(search.fetchAttributes.begin(), search.fetchAttributes.end());
    // The relevance is computed here and not stored. If it was the only name asked for, wanted is
    // now empty, which loadItem takes to mean every attribute; the content type is put in to keep
    // the load small.
    wanted.erase(IFAttributeQueryResultRelevance);
    if (wanted.empty() && !search.fetchAttributes.empty()) wanted.insert(IFAttributeContentType);

    std::vector<IFSearchableItemRef> batch;
    const size_t batchSize = std::max<size_t>(search.batchSize, 1);
    uint64_t delivered = 0;
    int rc = SQLITE_DONE;
    // The limit is tested before stepping, so a limit of 0 reads no row and leaves rc at
    // SQLITE_DONE.
    while (delivered < search.limit && (rc = select.step()) == SQLITE_ROW) {
        Row row{select.integer(0), select.text(1), select.text(2)};
        auto item = loadItem(attributes, row, wanted);
        if (wantsRelevance) {
            uint64_t bits = 0;
            if (ranking) {
                ranking->reset();
                ranking->bindAll(rankingBinds);
                // The item's id is the last mark of the ranking statement, after the values of all
                // ranking queries. The reset cleared them, so they are bound again for each item.
                ranking->bind(static_cast<int>(rankingBinds.size()) + 1, row.id);
                if (ranking->step() == SQLITE_ROW)
                    for (size_t k = 0; k < rankingCount; ++k)
                        if (ranking->integer(static_cast<int>(k))) bits |= uint64_t(1) << k;
            }
            item->attributeSet()->setValueForAttribute(prim::Number::fromUInt(bits), IFAttributeQueryResultRelevance);
        }
        batch.push_back(std::move(item));
        ++delivered;
        if (batch.size() >= batchSize) {
            // Asked once per full batch, not per row. A stop drops this batch, while those handed
            // over earlier stand.
            if (shouldStop && shouldStop())
                return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorCancelled, "query cancelled");
            found(std::move(batch));
            // A vector that has been moved from has unspecified contents, so it is emptied before
            // it is filled again.
            batch.clear();
        }
    }
    // When the limit ended the loop, rc still says SQLITE_ROW and is no error. With the limit not
    // reached, anything but SQLITE_DONE is a failed read, and the rows still in the batch are not
    // delivered.
    if (delivered < search.limit && rc != SQLITE_DONE) return indexError(db.lastError());
    if (shouldStop && shouldStop()) return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorCancelled, "query cancelled");
    // The rest that did not fill a batch: 250 rows with a batch size of 100 arrive as 100, 100 and
    // 50.
    if (!batch.empty()) found(std::move(batch));
    return {};
}

prim::Result<std::vector<IFSearchableItemRef>> IFSearchableIndex::topHits(const std::string& phrase,
                                                                          const std::vector<std::string>& filterQueries,
                                                                          const std::vector<std::string>& fetchAttributes,
                                                                          size_t hitCount) {
    std::vector<IFSearchableItemRef> out;
    const auto words = IFQueryWords(IFQueryFold(phrase, true));
    // A phrase without letters or digits has no hits. This returns before the filters are parsed
    // or the index is opened.
    if (words.empty() || hitCount == 0) return out;
    std::vector<std::string> filterBinds;
    std::string filterSQL = "SELECT i.date, i.engagement";
    if (!filterQueries.empty()) {
        // The leading 1 lets every filter be added in the same way with AND. Unlike a ranking
        // query, a filter that does not parse fails the whole call.
        filterSQL += ", (1";
        for (const auto& filter : filterQueries) {
            auto f = compileQuery(filter, filterBinds);
            if (!f) return f.error();
            filterSQL += " AND (" + *f + ")";
        }
        filterSQL += ")";
    }
    filterSQL += ", i.uid, i.domain FROM items i WHERE i.id = ?";

    Db db(path_);
    if (!db.ok()) return indexError(db.error());
    // Each word: the items with a value holding a word it begins, scored by
    // the best match among them (bm25: lower is better).
    Statement match(db.handle(), "SELECT rowid, bm25(words) FROM words WHERE words MATCH ?1");
    Statement owner(db.handle(), "SELECT item FROM vals WHERE wrow = ?1");
    Statement details(db.handle(), filterSQL);
    Statement attributes(db.handle(), "SELECT attribute, kind, raw FROM vals WHERE item = ?1 ORDER BY attribute, ord");
    for (const Statement* statement : {&match, &owner, &details, &attributes})
        if (!*statement) return statementError(*statement);
    std::unordered_map<int64_t, double> scores;
    for (size_t w = 0; w < words.size(); ++w) {
        std::unordered_map<int64_t, double> these;
        match.reset();
        // Each word is matched alone and as a prefix, so the phrase new yo finds items with new
        // and york in any order, even in different attributes.
        match.bind(1, ftsPhrase({words[w]}, true));
        // bm25 works only in the query of the match itself: the item of each
        // matching value is looked up beside it.
        std::unordered_map<int64_t, double> best;
        int rc;
        while ((rc = match.step()) == SQLITE_ROW) {
            owner.reset();
            owner.bind(1, match.integer(0));
            if (owner.step() != SQLITE_ROW) continue;
            const int64_t item = owner.integer(0);
            // bm25 gives better matches lower numbers. The sign is turned so that higher is better
            // and scores can be added.
            const double score = -match.real(1);
            auto it = best.find(item);
            // Of several matching values of one item the best counts, so repeating a word across
            // attributes does not add up.
            if (it == best.end() || it->second < score) best[item] = score;
        }
        for (const auto& [item, score] : best) {
            // From the second word on, an item must have matched all words before it. With 1.5 for
            // the first word and 0.5 for the second an item has 2.0; one that matched just the
            // first is dropped.
            if (w && !scores.count(item)) continue;
            these[item] = (w ? scores[item] : 0.0) + score;
        }
        // Tested before the check for no scores, so a failed match is not reported as an empty
        // result.
        if (rc != SQLITE_DONE) return indexError(db.lastError());
        scores = std::move(these);
        // Later words can only remove items, so none can appear once the set is empty.
        if (scores.empty()) return out;
    }
    struct Hit {
        int64_t id;
        double score;
        double date;
        Row row;
    };
    std::vector<Hit> hits;
    for (const auto& [id, score] : scores) {
        details.reset();
        details.bindAll(filterBinds);
        details.bind(static_cast<int>(filterBinds.size()) + 1, id);
        // These statements share no transaction, so another connection may have deleted the item
        // since it matched; it is then left out.
        if (details.step() != SQLITE_ROW) continue;
        // Columns 0 and 1 are date and engagement. With filters, column 2 is their combined result
        // and the identifier moves from 2 to 3, which the increment in the test accounts for.
        int col = 2;
        if (!filterQueries.empty() && !details.integer(col++)) continue;
        const double engagement = static_cast<double>(details.integer(1));
        // The logarithm makes each further use count for less: 0 uses add 0, 1 adds about 1.39 and
        // 9 add about 4.61.
        hits.push_back({id, score + 2.0 * std::log1p(engagement), details.real(0), Row{id, details.text(col), details.text(col + 1)}});
    }
    // The scores come from a hash map in no particular order. Date and then the unique id settle
    // ties, so equal scores still give one fixed order.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.date != b.date) return a.date > b.date;
        return a.id > b.id;
    });
    std::set<std::string> wanted(fetchAttributes.begin(), fetchAttributes.end());
    // Attributes are loaded after sorting and just for the hits returned, so a word that matches
    // many items does not load them all.
    for (size_t k = 0; k < hits.size() && k < hitCount; ++k) out.push_back(loadItem(attributes, hits[k].row, wanted));
    return out;
}

} // namespace tessel::indexfeed
