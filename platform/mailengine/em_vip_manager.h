// EMVIPManager: the store of the user's VIP senders (identifier, name, the
// addresses the VIP writes from). Records live in an SQLite database in the
// mail data directory and are synced with every other process of the same
// root through the key-value store "com.corvex.mail.vips"; every change, this
// process's or another's, is announced with "EMVIPsDidChangeNotification".
// Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

struct sqlite3;

namespace tessel::kvstore {
class GndUbiquitousKeyValueStore;
}

namespace tessel::mail {

// Posted on the default notification centre (object: the manager) with
// the saved or changed records (arrays of record dictionaries).
inline constexpr const char* EMVIPsDidChangeNotification = "EMVIPsDidChangeNotification";
inline constexpr const char* EMVIPsUpdatedKey = "EMVIPsUpdatedKey";
inline constexpr const char* EMVIPsRemovedKey = "EMVIPsRemovedKey";

// Keys of a record of the VIP file (EMVIPManager::plistURL).
inline constexpr const char* EMVIPFileNameKey = "Name";
inline constexpr const char* EMVIPFileEmailAddressesKey = "EmailAddresses";

// The longest identifier, name and address a record may carry, and the most
// addresses; longer ones come only from a damaged or hostile store.
inline constexpr size_t kEMVIPMaxTextLength = 1024;
inline constexpr size_t kEMVIPMaxAddresses = 256;

class EMVIP;
using EMVIPRef = std::shared_ptr<const EMVIP>;

class EMVIP {
public:
    // An empty identifier: a record not saved yet (saving gives it one).
    static EMVIPRef initWithIdentifierNameEmailAddresses(std::string identifier, std::string name,
                                                         std::set<std::string> emailAddresses);
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    const std::set<std::string>& emailAddresses() const { return emailAddresses_; }

    // The dictionary form of notifications and of the synced store:
    // {"identifier", "name", "emailAddresses"}.
    prim::Ref<prim::Dictionary> dictionaryRepresentation() const;
    // None for anything that is not a well-formed record (wrong types, an
    // empty or over-long identifier, too many or over-long addresses).
    static EMVIPRef fromDictionary(const prim::Value* value);

    EMVIP(std::string identifier, std::string name, std::set<std::string> emailAddresses)
        : identifier_(std::move(identifier)), name_(std::move(name)), emailAddresses_(std::move(emailAddresses)) {}

private:
    std::string identifier_;
    std::string name_;
    std::set<std::string> emailAddresses_;
};

class EMVIPManager : public std::enable_shared_from_this<EMVIPManager> {
public:
    // Opens (or creates) the database under the mail data directory; with
    // sync, takes in and follows the synced store. Null when the database
    // cannot be opened.
    static std::shared_ptr<EMVIPManager> initWithSyncEnabled(bool syncEnabled);
    ~EMVIPManager();

    std::vector<EMVIPRef> allVIPs() const;
    std::set<std::string> allVIPEmailAddresses() const;
    EMVIPRef vipWithIdentifier(const std::string& identifier) const;
    // Inserts or replaces by identifier; false when the database refused.
    bool saveVIPs(const std::vector<EMVIPRef>& vips);
    bool removeVIPsWithIdentifiers(const std::set<std::string>& identifiers);

    static std::filesystem::path databasePath();
    // The VIP file: "<mail dir>/VIPs.plist", a property list of identifier ->
    // {EMVIPFileNameKey, EMVIPFileEmailAddressesKey}, as the conversion of an
    // older layout's list writes it. A manager that opens takes in the
    // records of identifiers it does not hold yet and then removes the file
    // (an unreadable file, or one whose records could not be saved, stays).
    static std::filesystem::path plistURL();

private:
    EMVIPManager() = default;
    bool open();
    void load();
    bool storeLocked(const EMVIP& vip);
    bool deleteLocked(const std::string& identifier);
    void followSyncedStore();
    void takeInVIPFile();
    void takeInSyncedKeys(const std::vector<std::string>& keys);
    void announce(const std::vector<EMVIPRef>& updated, const std::vector<EMVIPRef>& removed);

    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    std::vector<EMVIPRef> vips_; // in identifier order
    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> synced_;
    uint64_t syncToken_ = 0;
};

} // namespace tessel::mail
