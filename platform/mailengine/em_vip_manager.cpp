#include "platform/mailengine/em_vip_manager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/kvstore/kvstore.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"

namespace tessel::mail {

namespace {

const log::Logger& vipLog() {
    static const log::Logger logger("com.corvex.mail", "VIPManager");
    return logger;
}

constexpr const char* kSyncedStoreIdentifier = "com.corvex.mail.vips";
constexpr const char* kSyncedKeyPrefix = "vip-";

std::string syncedKey(const std::string& identifier) { return kSyncedKeyPrefix + identifier; }

// A statement over the manager's connection; values only through bindings.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool bind(int i, const std::string& v) {
        return ok_ && sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // SQLITE_ROW or SQLITE_DONE, or an error code.
    int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    std::string text(int column) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, column))) : std::string();
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool ok_ = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool fits(const std::string& text) { return text.size() <= kEMVIPMaxTextLength; }

} // namespace

// ---- EMVIP ----

EMVIPRef EMVIP::initWithIdentifierNameEmailAddresses(std::string identifier, std::string name,
                                                     std::set<std::string> emailAddresses) {
    return std::make_shared<EMVIP>(std::move(identifier), std::move(name), std::move(emailAddresses));
}

prim::Ref<prim::Dictionary> EMVIP::dictionaryRepresentation() const {
    auto addresses = prim::Array::make();
    for (const auto& a : emailAddresses_) addresses->append(a);
    return prim::dict({{"identifier", identifier_}, {"name", name_}, {"emailAddresses", addresses}});
}

EMVIPRef EMVIP::fromDictionary(const prim::Value* value) {
    auto* d = dynamic_cast<const prim::Dictionary*>(value);
    if (!d) return nullptr;
    auto identifier = d->getString("identifier");
    auto name = d->getString("name");
    auto addresses = d->getArray("emailAddresses");
    if (!identifier || identifier->empty() || !fits(*identifier) || !name || !fits(*name) || !addresses ||
        addresses->size() > kEMVIPMaxAddresses)
        return nullptr;
    std::set<std::string> set;
    for (const auto& v : *addresses) {
        auto s = prim::cast<prim::String>(v);
        if (!s || s->value().empty() || !fits(s->value())) return nullptr;
        set.insert(s->value());
    }
    return std::make_shared<EMVIP>(*identifier, *name, std::move(set));
}

// ---- The manager ----

std::filesystem::path EMVIPManager::databasePath() { return MFMailDirectory() / "VIPManager.sqlite"; }

std::filesystem::path EMVIPManager::plistURL() { return MFMailDirectory() / "VIPs.plist"; }

std::shared_ptr<EMVIPManager> EMVIPManager::initWithSyncEnabled(bool syncEnabled) {
    auto manager = std::shared_ptr<EMVIPManager>(new EMVIPManager());
    if (!manager->open()) return nullptr;
    manager->load();
    if (syncEnabled) manager->followSyncedStore();
    manager->takeInVIPFile();
    return manager;
}

void EMVIPManager::takeInVIPFile() {
    const auto path = plistURL();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    auto read = prim::readPlistFile(path);
    auto file = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    if (!file) {
        vipLog().error("#Warning cannot read the VIP file; it is kept");
        return;
    }
    std::vector<EMVIPRef> fresh;
    for (const auto& key : file->keys()) {
        auto identifier = prim::cast<prim::String>(key);
        auto entry = identifier ? prim::cast<prim::Dictionary>(file->get(*key)) : nullptr;
        // A record the store holds already stays as the store has it.
        if (identifier && vipWithIdentifier(identifier->value())) continue;
        std::set<std::string> addresses;
        if (auto list = entry ? entry->getArray(EMVIPFileEmailAddressesKey) : nullptr)
            for (size_t i = 0; i < list->size(); ++i)
                if (auto address = list->get<prim::String>(i)) addresses.insert(address->value());
        auto vip = entry ? EMVIP::fromDictionary(
                               EMVIP(identifier->value(), entry->getString(EMVIPFileNameKey).value_or(""), std::move(addresses))
                                   .dictionaryRepresentation()
                                   .get())
                         : nullptr;
        if (vip) fresh.push_back(std::move(vip));
        else vipLog().error("#Warning skipping a damaged record of the VIP file");
    }
    if (!fresh.empty() && !saveVIPs(fresh)) {
        vipLog().error("#Warning cannot save the records of the VIP file; it is kept");
        return;
    }
    std::filesystem::remove(path, ec);
}

EMVIPManager::~EMVIPManager() {
    if (synced_ && syncToken_) synced_->removeExternalChangeObserver(syncToken_);
    if (db_) sqlite3_close(db_);
}

bool EMVIPManager::open() {
    auto path = databasePath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                                SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        vipLog().error("#Warning cannot open the VIP database: %{public}s", sqlite3_errmsg(db_));
        return false;
    }
    // Who writes to whom is private: the file is the user's alone.
    ::chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(db_, 5000);
    return exec(db_, "CREATE TABLE IF NOT EXISTS vips (identifier TEXT PRIMARY KEY, name TEXT NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS vip_addresses (identifier TEXT NOT NULL REFERENCES vips(identifier) "
                     "ON DELETE CASCADE, address TEXT NOT NULL, PRIMARY KEY (identifier, address));"
                     "PRAGMA foreign_keys = ON;");
}

void EMVIPManager::load() {
    std::map<std::string, std::pair<std::string, std::set<std::string>>> rows;
    {
        Statement s(db_, "SELECT identifier, name FROM vips");
        while (s.step() == SQLITE_ROW) rows[s.text(0)].first = s.text(1);
    }
    {
        Statement s(db_, "SELECT identifier, address FROM vip_addresses");
        while (s.step() == SQLITE_ROW) {
            auto it = rows.find(s.text(0));
            if (it != rows.end()) it->second.second.insert(s.text(1));
        }
    }
    std::lock_guard lock(mu_);
    vips_.clear();
    for (auto& [identifier, row] : rows) {
        // A row that a record could not carry is skipped, not trusted.
        auto vip = EMVIP::fromDictionary(
            EMVIP(identifier, row.first, row.second).dictionaryRepresentation().get());
        if (vip) vips_.push_back(std::move(vip));
        else vipLog().error("#Warning skipping a damaged VIP record");
    }
}

bool EMVIPManager::storeLocked(const EMVIP& vip) {
    if (!exec(db_, "BEGIN IMMEDIATE")) return false;
    bool ok = true;
    {
        Statement s(db_, "INSERT INTO vips (identifier, name) VALUES (?1, ?2) "
                         "ON CONFLICT(identifier) DO UPDATE SET name = excluded.name");
        ok = s.bind(1, vip.identifier()) && s.bind(2, vip.name()) && s.step() == SQLITE_DONE;
    }
    if (ok) {
        Statement s(db_, "DELETE FROM vip_addresses WHERE identifier = ?1");
        ok = s.bind(1, vip.identifier()) && s.step() == SQLITE_DONE;
    }
    for (const auto& address : vip.emailAddresses()) {
        if (!ok) break;
        Statement s(db_, "INSERT OR IGNORE INTO vip_addresses (identifier, address) VALUES (?1, ?2)");
        ok = s.bind(1, vip.identifier()) && s.bind(2, address) && s.step() == SQLITE_DONE;
    }
    exec(db_, ok ? "COMMIT" : "ROLLBACK");
    auto it = std::lower_bound(vips_.begin(), vips_.end(), vip.identifier(),
                               [](const EMVIPRef& v, const std::string& id) { return v->identifier() < id; });
    if (ok) {
        auto copy = std::make_shared<EMVIP>(vip);
        if (it != vips_.end() && (*it)->identifier() == vip.identifier()) *it = copy;
        else vips_.insert(it, copy);
    }
    return ok;
}

bool EMVIPManager::deleteLocked(const std::string& identifier) {
    Statement s(db_, "DELETE FROM vips WHERE identifier = ?1");
    if (!s.bind(1, identifier) || s.step() != SQLITE_DONE) return false;
    std::erase_if(vips_, [&](const EMVIPRef& v) { return v->identifier() == identifier; });
    return true;
}

std::vector<EMVIPRef> EMVIPManager::allVIPs() const {
    std::lock_guard lock(mu_);
    return vips_;
}

std::set<std::string> EMVIPManager::allVIPEmailAddresses() const {
    std::lock_guard lock(mu_);
    std::set<std::string> all;
    for (const auto& v : vips_) all.insert(v->emailAddresses().begin(), v->emailAddresses().end());
    return all;
}

EMVIPRef EMVIPManager::vipWithIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mu_);
    for (const auto& v : vips_)
        if (v->identifier() == identifier) return v;
    return nullptr;
}

bool EMVIPManager::saveVIPs(const std::vector<EMVIPRef>& vips) {
    std::vector<EMVIPRef> saved;
    bool ok = true;
    {
        std::lock_guard lock(mu_);
        for (const auto& vip : vips) {
            if (!vip) continue;
            auto record = vip->identifier().empty()
                              ? std::make_shared<EMVIP>(prim::UUID::random()->string(), vip->name(), vip->emailAddresses())
                              : std::make_shared<EMVIP>(*vip);
            if (!EMVIP::fromDictionary(record->dictionaryRepresentation().get()) || !storeLocked(*record)) {
                ok = false;
                continue;
            }
            saved.push_back(record);
        }
    }
    if (synced_) {
        for (const auto& v : saved) synced_->setObjectForKey(v->dictionaryRepresentation(), syncedKey(v->identifier()));
        synced_->synchronize();
    }
    if (!saved.empty()) announce(saved, {});
    return ok;
}

bool EMVIPManager::removeVIPsWithIdentifiers(const std::set<std::string>& identifiers) {
    std::vector<EMVIPRef> removed;
    bool ok = true;
    {
        std::lock_guard lock(mu_);
        for (const auto& identifier : identifiers) {
            EMVIPRef existing;
            for (const auto& v : vips_)
                if (v->identifier() == identifier) existing = v;
            if (!existing) continue;
            if (deleteLocked(identifier)) removed.push_back(existing);
            else ok = false;
        }
    }
    if (synced_) {
        for (const auto& v : removed) synced_->removeObjectForKey(syncedKey(v->identifier()));
        synced_->synchronize();
    }
    if (!removed.empty()) announce({}, removed);
    return ok;
}

void EMVIPManager::followSyncedStore() {
    synced_ = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kSyncedStoreIdentifier);
    if (!synced_) return;
    std::weak_ptr<EMVIPManager> weak = weak_from_this();
    syncToken_ = synced_->addExternalChangeObserver(dispatch::Queue::global(), [weak](const kvstore::ExternalChange& c) {
        if (auto self = weak.lock()) self->takeInSyncedKeys(c.changedKeys());
    });
    // Take in what other processes saved while this one was not running.
    synced_->synchronize();
    std::vector<std::string> keys;
    auto everything = synced_->dictionaryRepresentation();
    for (const auto& [key, value] : *everything)
        if (auto name = prim::cast<prim::String>(key)) keys.push_back(name->value());
    takeInSyncedKeys(keys);
}

void EMVIPManager::takeInSyncedKeys(const std::vector<std::string>& keys) {
    std::vector<EMVIPRef> updated, removed;
    {
        std::lock_guard lock(mu_);
        for (const auto& key : keys) {
            if (key.rfind(kSyncedKeyPrefix, 0) != 0) continue;
            const std::string identifier = key.substr(std::char_traits<char>::length(kSyncedKeyPrefix));
            auto value = synced_->objectForKey(key);
            EMVIPRef existing;
            for (const auto& v : vips_)
                if (v->identifier() == identifier) existing = v;
            if (!value) {
                if (existing && deleteLocked(identifier)) removed.push_back(existing);
                continue;
            }
            auto vip = EMVIP::fromDictionary(value.get());
            if (!vip || vip->identifier() != identifier) {
                vipLog().error("#Warning skipping a damaged synced VIP record");
                continue;
            }
            if (existing && existing->name() == vip->name() && existing->emailAddresses() == vip->emailAddresses())
                continue;
            if (storeLocked(*vip)) updated.push_back(vip);
        }
    }
    if (!updated.empty() || !removed.empty()) announce(updated, removed);
}

void EMVIPManager::announce(const std::vector<EMVIPRef>& updated, const std::vector<EMVIPRef>& removed) {
    auto list = [](const std::vector<EMVIPRef>& vips) {
        auto values = prim::Array::make();
        for (const auto& v : vips) values->append(v->dictionaryRepresentation());
        return values;
    };
    auto info = prim::Dictionary::make();
    if (!updated.empty()) info->set(EMVIPsUpdatedKey, list(updated));
    if (!removed.empty()) info->set(EMVIPsRemovedKey, list(removed));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(EMVIPsDidChangeNotification, this, info);
}

} // namespace tessel::mail
