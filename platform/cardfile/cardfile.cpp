/*
 * Keeps a copy of the address book in memory for each handle and writes its edits to SQLite in one
 * transaction. load() fills the handle; edits then gather in it, as lists of added, removed and
 * linked people and as dirty flags on the records, until CrdCardfileSave writes them, loads afresh
 * and calls the callbacks. A save also adds a row naming its writer to the changes table, by which
 * a handle woken by the notification tells other writers' saves from its own. The handle's lock is
 * taken before a person's, and callbacks run after the handle has released both.
 */
#include "platform/cardfile/cardfile.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace tessel::cardfile {

namespace {

const log::Logger& crdLog() {
    static const log::Logger logger("com.corvex.cardfile", "Cardfile");
    return logger;
}

constexpr const char* kChangedNotification = "com.corvex.cardfile.changed";

// With the process id this names a writer, so two handles of one process stay apart, as in 812:1
// and 812:2. Atomic, since handles may be made on several threads.
std::atomic<uint64_t> gNextHandle{1};

// A statement over the handle's connection; values only through bindings.
class Statement {
public:
    // A failed prepare is kept in ok_ and makes later bind and step calls fail, so callers need no
    // check of their own here.
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the call.
        return ok_ && sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bind(int i, int64_t v) { return ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
    int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    std::string text(int column) const {
        // Taking the length from column_bytes, after column_text, keeps text with a NUL inside
        // whole. A NULL column reads as an empty string.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, column))) : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }

private:
    sqlite3_stmt* s_ = nullptr;
    bool ok_ = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Counts bytes, not characters: 1024 fit, 1025 do not.
bool fits(const std::string& s) { return s.size() <= kCrdMaxTextLength; }

std::string lower(std::string s) {
    // tolower is undefined for the negative values a plain char can hold, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

// Shared between the handle and its callers, so once others can see a record its fields are used
// under mu. A new record starts dirty and with invalid numbers; a loaded one must clear the flag
// or the next save would write it again.
struct CrdPerson {
    std::mutex mu;
    CrdRecordID id = kCrdRecordInvalidID;
    int64_t linkGroup = kCrdRecordInvalidID;
    std::string first, last;
    std::vector<std::string> emails;
    bool dirty = true;
};

// people holds what load() read; new, removed and linked people wait in their own lists for a
// save. Take mu before a person's mu: the reverse order could deadlock with a save, which holds
// both.
struct CrdCardfile {
    struct Callback {
        CrdCardfileChangeCallback fn;
        void* context;
        bool external;
    };

    std::recursive_mutex mu;
    sqlite3* db = nullptr;
    std::string writer; // "<pid>:<handle>": which saves are this handle's own
    std::map<CrdRecordID, CrdRecordRef> people;
    std::vector<CrdRecordRef> added;
    std::vector<CrdRecordID> removed;
    std::vector<std::pair<CrdRecordRef, CrdRecordRef>> links;
    int64_t lastSeenChange = 0;
    std::vector<Callback> callbacks;
    dispatch::QueuePtr queue;
    int notifyToken = 0;

    ~CrdCardfile() {
        // The token is still 0 when creation failed before registering. The registration ends
        // before the connection its handler reads from is closed.
        if (notifyToken) notify::cancel(notifyToken);
        if (db) sqlite3_close(db);
    }

    int64_t latestChange() {
        // MAX over an empty table is NULL; COALESCE turns it into 0, which is below the first seq,
        // 1.
        Statement s(db, "SELECT COALESCE(MAX(seq), 0) FROM changes");
        return s.step() == SQLITE_ROW ? s.integer(0) : 0;
    }

    // Drops unsaved edits and builds new record objects. A CrdRecordRef kept from before is no
    // longer in people, so a later save does not see changes made through it; fetch the person
    // again by its id. Callers hold mu, except during creation, when nobody else has the handle.
    void load() {
        people.clear();
        added.clear();
        removed.clear();
        links.clear();
        // Read before the people, so a save landing between the two reads has a higher seq and
        // still counts as unseen.
        lastSeenChange = latestChange();
        Statement s(db, "SELECT id, link_group, first, last FROM people ORDER BY id");
        while (s.step() == SQLITE_ROW) {
            auto p = std::make_shared<CrdPerson>();
            p->id = s.integer(0);
            p->linkGroup = s.integer(1);
            p->first = s.text(2);
            p->last = s.text(3);
            p->dirty = false;
            if (!fits(p->first) || !fits(p->last)) {
                crdLog().error("skipping person %lld: a name is too long", static_cast<long long>(p->id));
                continue;
            }
            people[p->id] = p;
        }
        Statement e(db, "SELECT person, address FROM person_emails ORDER BY person, position");
        while (e.step() == SQLITE_ROW) {
            auto it = people.find(e.integer(0));
            if (it == people.end()) continue;
            auto address = e.text(1);
            if (!fits(address) || it->second->emails.size() >= kCrdMaxEmailAddresses) {
                crdLog().error("skipping an address of person %lld", static_cast<long long>(it->first));
                continue;
            }
            it->second->emails.push_back(std::move(address));
        }
    }

    // Calls the callbacks of one kind outside the handle's lock.
    void call(const CrdCardfileRef& self, bool external) {
        // Works on a copy, so a callback that registers or unregisters does not change the list
        // being walked.
        std::vector<Callback> list;
        {
            std::lock_guard lock(mu);
            list = callbacks;
        }
        for (const auto& c : list)
            if (c.external == external && c.fn) c.fn(self, c.context);
    }

    // Another writer's saves since the last look.
    bool otherWritersSinceLastLook() {
        std::lock_guard lock(mu);
        Statement s(db, "SELECT seq, writer FROM changes WHERE seq > ? ORDER BY seq");
        s.bind(1, lastSeenChange);
        bool other = false;
        // Goes through all the rows instead of stopping at the first foreign one, so
        // lastSeenChange reaches the end. From 4, with row 5 by this handle and row 6 by another,
        // it moves to 6 and the answer is true; asked again with no new rows, it is false.
        while (s.step() == SQLITE_ROW) {
            lastSeenChange = s.integer(0);
            if (s.text(1) != writer) other = true;
        }
        return other;
    }
};

std::filesystem::path CrdCardfileStorePath() { return paths::resolve("Library/Cardfile/Cardfile.sqlite"); }

CrdCardfileRef CrdCardfileCreateWithOptions(uint32_t, std::string* error) {
    auto path = CrdCardfileStorePath();
    paths::ensureDirectory(path.parent_path(), 0700);
    auto cardfile = std::make_shared<CrdCardfile>();
    // SQLite usually gives a connection even when opening fails, so the message can be read from
    // it and the destructor closes it. FULLMUTEX lets callers' threads and the notification queue
    // share the connection; NOFOLLOW refuses a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &cardfile->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(cardfile->db);
        crdLog().error("cannot open the address book: %{public}s", sqlite3_errmsg(cardfile->db));
        return nullptr;
    }
    // People's names and addresses are the user's alone.
    ::chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(cardfile->db, 5000);
    // foreign_keys is set per connection and usually off; without it ON DELETE CASCADE does
    // nothing and a deleted person's addresses stay behind. AUTOINCREMENT keeps seq from being
    // reused, which comparing with lastSeenChange relies on.
    if (!exec(cardfile->db,
              "PRAGMA foreign_keys = ON;"
              "CREATE TABLE IF NOT EXISTS people (id INTEGER PRIMARY KEY, link_group INTEGER NOT NULL, "
              "first TEXT NOT NULL, last TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS person_emails (person INTEGER NOT NULL REFERENCES people(id) "
              "ON DELETE CASCADE, position INTEGER NOT NULL, address TEXT NOT NULL, PRIMARY KEY (person, position));"
              "CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, writer TEXT NOT NULL);")) {
        if (error) *error = sqlite3_errmsg(cardfile->db);
        crdLog().error("cannot set up the address book: %{public}s", sqlite3_errmsg(cardfile->db));
        return nullptr;
    }
    cardfile->writer = std::to_string(::getpid()) + ":" + std::to_string(gNextHandle++);
    cardfile->load();
    cardfile->queue = dispatch::Queue::create("com.corvex.cardfile.changes");
    // A weak reference, so the registration does not keep the handle alive.
    std::weak_ptr<CrdCardfile> weak = cardfile;
    notify::registerDispatch(kChangedNotification, &cardfile->notifyToken, cardfile->queue, [weak](int) {
        auto self = weak.lock();
        // A handle may hear of its own saves too, and the writer column filters those out. Nothing
        // is reloaded here: a callback that wants the new state calls CrdCardfileRevert, which
        // drops unsaved edits.
        if (self && self->otherWritersSinceLastLook()) self->call(self, true);
    });
    return cardfile;
}

void CrdCardfileRegisterChangeCallback(const CrdCardfileRef& cardfile, CrdCardfileChangeCallback callback,
                                       void* context) {
    if (!cardfile) return;
    std::lock_guard lock(cardfile->mu);
    cardfile->callbacks.push_back({std::move(callback), context, false});
}

void CrdCardfileRegisterExternalChangeCallback(const CrdCardfileRef& cardfile, CrdCardfileChangeCallback callback,
                                               void* context) {
    if (!cardfile) return;
    std::lock_guard lock(cardfile->mu);
    cardfile->callbacks.push_back({std::move(callback), context, true});
}

void CrdCardfileUnregisterCallbacks(const CrdCardfileRef& cardfile, void* context) {
    if (!cardfile) return;
    std::lock_guard lock(cardfile->mu);
    std::erase_if(cardfile->callbacks, [&](const CrdCardfile::Callback& c) { return c.context == context; });
}

void CrdCardfileRevert(const CrdCardfileRef& cardfile) {
    if (!cardfile) return;
    std::lock_guard lock(cardfile->mu);
    cardfile->load();
}

bool CrdCardfileHasUnsavedChanges(const CrdCardfileRef& cardfile) {
    if (!cardfile) return false;
    std::lock_guard lock(cardfile->mu);
    if (!cardfile->added.empty() || !cardfile->removed.empty() || !cardfile->links.empty()) return true;
    // Edits to a loaded person show only in its dirty flag, not in the lists above.
    for (const auto& [id, p] : cardfile->people) {
        std::lock_guard plock(p->mu);
        if (p->dirty) return true;
    }
    return false;
}

namespace {

// Runs inside the transaction CrdCardfileSave opened; on false the caller rolls back, which undoes
// a half-written person.
bool writePerson(sqlite3* db, CrdPerson& p) {
    std::lock_guard plock(p.mu);
    if (p.id == kCrdRecordInvalidID) {
        // link_group may not be NULL, and a new person's group is its own id, unknown until the
        // row exists. So 0 goes in first and the UPDATE below replaces it: a row given id 12 ends
        // up in group 12.
        Statement s(db, "INSERT INTO people (link_group, first, last) VALUES (0, ?, ?)");
        if (!s.bind(1, p.first) || !s.bind(2, p.last) || s.step() != SQLITE_DONE) return false;
        p.id = sqlite3_last_insert_rowid(db);
        if (p.linkGroup == kCrdRecordInvalidID) p.linkGroup = p.id;
    } else {
        Statement s(db, "UPDATE people SET first = ?, last = ? WHERE id = ?");
        if (!s.bind(1, p.first) || !s.bind(2, p.last) || !s.bind(3, p.id) || s.step() != SQLITE_DONE) return false;
    }
    Statement g(db, "UPDATE people SET link_group = ? WHERE id = ?");
    if (!g.bind(1, p.linkGroup) || !g.bind(2, p.id) || g.step() != SQLITE_DONE) return false;
    // The list is replaced whole, so reordered or removed addresses cannot collide on the (person,
    // position) key. Positions start again from 0, the order load() reads them in.
    Statement d(db, "DELETE FROM person_emails WHERE person = ?");
    if (!d.bind(1, p.id) || d.step() != SQLITE_DONE) return false;
    int64_t position = 0;
    for (const auto& address : p.emails) {
        Statement e(db, "INSERT INTO person_emails (person, position, address) VALUES (?, ?, ?)");
        if (!e.bind(1, p.id) || !e.bind(2, position++) || !e.bind(3, address) || e.step() != SQLITE_DONE) return false;
    }
    return true;
}

} // namespace

bool CrdCardfileSave(const CrdCardfileRef& cardfile, std::string* error) {
    if (!cardfile) return false;
    {
        std::lock_guard lock(cardfile->mu);
        auto* db = cardfile->db;
        // IMMEDIATE takes the write lock at once, so a busy store shows here, after the
        // five-second wait, with the pending edits kept. A failure further down reloads the handle
        // and drops them.
        if (!exec(db, "BEGIN IMMEDIATE")) {
            if (error) *error = sqlite3_errmsg(db);
            return false;
        }
        // New people first, so links can name their identifiers.
        std::vector<CrdRecordRef> written;
        bool ok = true;
        for (const auto& p : cardfile->added) ok = ok && writePerson(db, *p);
        for (const auto& [a, b] : cardfile->links) {
            if (!ok) break;
            int64_t from, to;
            {
                // scoped_lock takes both without deadlock in either order. They must be two
                // different people, which CrdPersonLinkPerson sees to.
                std::scoped_lock both(a->mu, b->mu);
                from = b->linkGroup;
                to = a->linkGroup;
            }
            // Moves the whole group, not one person: with a in group 3 and b in group 7, the rows
            // in 7 go to 3.
            Statement s(db, "UPDATE people SET link_group = ? WHERE link_group = ?");
            ok = s.bind(1, to) && s.bind(2, from) && s.step() == SQLITE_DONE;
        }
        for (auto id : cardfile->removed) {
            if (!ok) break;
            Statement s(db, "DELETE FROM people WHERE id = ?");
            ok = s.bind(1, id) && s.step() == SQLITE_DONE;
        }
        for (const auto& [id, p] : cardfile->people) {
            if (!ok) break;
            bool dirty;
            {
                // Released before writePerson, which locks the same non-recursive mutex.
                std::lock_guard plock(p->mu);
                dirty = p->dirty;
            }
            if (dirty) ok = writePerson(db, *p);
        }
        if (ok) {
            Statement c(db, "INSERT INTO changes (writer) VALUES (?)");
            ok = c.bind(1, cardfile->writer) && c.step() == SQLITE_DONE;
            // Old change rows only tell who wrote long ago.
            Statement prune(db, "DELETE FROM changes WHERE seq < (SELECT MAX(seq) FROM changes) - 1000");
            // With the newest seq at 5000, rows below 4000 go and 4000 to 5000 stay.
            ok = ok && prune.step() == SQLITE_DONE;
        }
        if (!ok || !exec(db, "COMMIT")) {
            // Copied before ROLLBACK, which would replace the connection's message.
            if (error) *error = sqlite3_errmsg(db);
            crdLog().error("cannot save the address book: %{public}s", sqlite3_errmsg(db));
            exec(db, "ROLLBACK");
            cardfile->load();
            return false;
        }
        cardfile->load();
    }
    cardfile->call(cardfile, false);
    // Posted after the commit, so a listener that reads the store finds the new rows.
    notify::post(kChangedNotification);
    return true;
}

// People added but not yet saved are missing here. The references are the handle's own records, so
// edits through them reach the next save, until a reload replaces the records.
std::vector<CrdRecordRef> CrdCardfileCopyArrayOfAllPeople(const CrdCardfileRef& cardfile) {
    std::vector<CrdRecordRef> out;
    if (!cardfile) return out;
    std::lock_guard lock(cardfile->mu);
    for (const auto& [id, p] : cardfile->people) out.push_back(p);
    return out;
}

CrdRecordRef CrdCardfileGetPersonWithRecordID(const CrdCardfileRef& cardfile, CrdRecordID id) {
    if (!cardfile) return nullptr;
    std::lock_guard lock(cardfile->mu);
    auto it = cardfile->people.find(id);
    return it == cardfile->people.end() ? nullptr : it->second;
}

std::vector<CrdRecordRef> CrdCardfileCopyPeopleWithEmailAddress(const CrdCardfileRef& cardfile,
                                                                const std::string& address) {
    std::vector<CrdRecordRef> out;
    if (address.empty()) return out;
    auto wanted = lower(address);
    for (const auto& p : CrdCardfileCopyArrayOfAllPeople(cardfile)) {
        std::lock_guard plock(p->mu);
        for (const auto& a : p->emails)
            if (lower(a) == wanted) {
                out.push_back(p);
                // Without this a person holding the address twice would be listed twice.
                break;
            }
    }
    return out;
}

CrdRecordRef CrdPersonCreate() { return std::make_shared<CrdPerson>(); }

bool CrdCardfileAddRecord(const CrdCardfileRef& cardfile, const CrdRecordRef& person) {
    if (!cardfile || !person) return false;
    std::lock_guard lock(cardfile->mu);
    // Ids are given by load() or writePerson, so a person that has one came from a row and is
    // refused.
    if (CrdRecordGetRecordID(person) != kCrdRecordInvalidID) return false;
    cardfile->added.push_back(person);
    return true;
}

bool CrdCardfileRemoveRecord(const CrdCardfileRef& cardfile, const CrdRecordRef& person) {
    if (!cardfile || !person) return false;
    std::lock_guard lock(cardfile->mu);
    auto id = CrdRecordGetRecordID(person);
    // A person never saved has no row to delete, so leaving the queue is enough. Others are found
    // by id, which also works with a reference from before a reload.
    if (id == kCrdRecordInvalidID) return std::erase(cardfile->added, person) > 0;
    if (!cardfile->people.erase(id)) return false;
    cardfile->removed.push_back(id);
    return true;
}

// Only queues the pair: the groups change at the next save, and until then lists of linked people
// follow the old ones.
bool CrdPersonLinkPerson(const CrdCardfileRef& cardfile, const CrdRecordRef& a, const CrdRecordRef& b) {
    if (!cardfile || !a || !b || a == b) return false;
    std::lock_guard lock(cardfile->mu);
    cardfile->links.emplace_back(a, b);
    return true;
}

std::vector<CrdRecordRef> CrdPersonCopyArrayOfAllLinkedPeople(const CrdCardfileRef& cardfile,
                                                              const CrdRecordRef& person) {
    std::vector<CrdRecordRef> out;
    if (!person) return out;
    int64_t group;
    {
        std::lock_guard plock(person->mu);
        group = person->linkGroup;
    }
    // Unsaved people share the invalid group, which links nobody; such a person gets a list of
    // just itself from the last step.
    if (cardfile && group != kCrdRecordInvalidID) {
        for (const auto& p : CrdCardfileCopyArrayOfAllPeople(cardfile)) {
            std::lock_guard plock(p->mu);
            if (p->linkGroup == group) out.push_back(p);
        }
    }
    if (std::find(out.begin(), out.end(), person) == out.end()) out.insert(out.begin(), person);
    return out;
}

CrdRecordID CrdRecordGetRecordID(const CrdRecordRef& record) {
    if (!record) return kCrdRecordInvalidID;
    std::lock_guard plock(record->mu);
    return record->id;
}

CrdMultiValueRef CrdRecordCopyValue(const CrdRecordRef& record, CrdProperty property) {
    if (!record) return nullptr;
    std::lock_guard plock(record->mu);
    // A copy, so later edits to the record do not show in it. An unset name gives an empty list;
    // null is kept for a null record.
    auto value = std::make_shared<CrdMultiValue>();
    switch (property) {
    case kCrdPersonFirstNameProperty:
        if (!record->first.empty()) value->values.push_back(record->first);
        break;
    case kCrdPersonLastNameProperty:
        if (!record->last.empty()) value->values.push_back(record->last);
        break;
    case kCrdPersonEmailProperty:
        value->values = record->emails;
        break;
    }
    return value;
}

bool CrdRecordSetValue(const CrdRecordRef& record, CrdProperty property, std::vector<std::string> values) {
    if (!record) return false;
    // Refusals, here and for too many addresses, come before the record is touched, so its values
    // and dirty flag stay as they were. Names after the first are ignored but must still fit.
    if (!std::all_of(values.begin(), values.end(), fits)) return false;
    std::lock_guard plock(record->mu);
    switch (property) {
    case kCrdPersonFirstNameProperty:
        record->first = values.empty() ? std::string() : values.front();
        break;
    case kCrdPersonLastNameProperty:
        record->last = values.empty() ? std::string() : values.front();
        break;
    case kCrdPersonEmailProperty:
        if (values.size() > kCrdMaxEmailAddresses) return false;
        // Done after the count check, so empty entries count: 65 are refused even if one is empty.
        std::erase(values, std::string());
        record->emails = std::move(values);
        break;
    }
    record->dirty = true;
    return true;
}

std::vector<std::string> CrdMultiValueCopyArrayOfAllValues(const CrdMultiValueRef& value) {
    return value ? value->values : std::vector<std::string>{};
}

std::string CrdRecordCopyCompositeName(const CrdRecordRef& record) {
    if (!record) return {};
    std::lock_guard plock(record->mu);
    // With both names unset this returns the empty last name, so no lone space comes out.
    if (record->first.empty()) return record->last;
    if (record->last.empty()) return record->first;
    return record->first + " " + record->last;
}

} // namespace tessel::cardfile
