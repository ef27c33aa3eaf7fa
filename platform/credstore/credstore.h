// Credstore: the system's store of secrets (Wi-Fi passwords, Bluetooth
// keys). One SQLite database under TESSEL_ROOT, readable by its owner only
// (mode 0600, directory 0700). Items are keyed by (service, account).
//
// Values travel only as bound parameters, so no service, account or secret
// can change what a statement does. Nothing here logs a secret.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::credstore {

enum class Status {
    Ok,
    NotFound,
    InvalidArgument, // empty service or account, or text with a NUL
    StoreError,      // the database cannot be opened, read or written
    Duplicate,       // an add, or an update's new access group, met an item already there
};

// The numbers callers exchange for these statuses, as the platform's
// credential calls answer them.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusParam = -50;
inline constexpr int32_t kStatusDuplicateItem = -25299;
inline constexpr int32_t kStatusItemNotFound = -25300;
// The store cannot be used now: callers stop at once rather than take the
// failure for a missing item and write over it.
inline constexpr int32_t kStatusStoreUnavailable = -34019;
int32_t statusNumber(Status status);

// Posted after every add, update or delete of an item.
inline constexpr const char* kCredstoreChangedNotification = "com.corvex.security.credstorechanged";

// Two stores: the system store of the daemons and the default store of the
// user's session. The password calls below use the system store.
enum class Store { System = 0, Default = 1 };

// When an item may be read; the stand-in records it, the caller's lock gate enforces it.
inline constexpr const char* kAccessibleAfterFirstUnlock = "AfterFirstUnlock";
inline constexpr const char* kAccessibleWhenUnlocked = "WhenUnlocked";
inline constexpr const char* kAccessibleAlways = "Always"; // daemons that run before any unlock
inline constexpr const char* kAccessibleAlwaysThisDeviceOnly = "AlwaysThisDeviceOnly"; // and never synced

// Which items a call means: one (service, account) of a store, or with no
// account every item of the service. `synchronizable` nullopt matches both
// kinds; an add records false for it. With `accessGroup` only the items of
// that group match (an add ignores it: the group is an attribute it sets).
struct Query {
    Store store = Store::System;
    std::string service;
    std::optional<std::string> account;
    std::optional<bool> synchronizable;
    std::optional<std::string> accessGroup = std::nullopt;
};

struct Item {
    Store store = Store::System;
    std::string service;
    std::string account;
    std::string accessible;
    bool synchronizable = false;
    std::string label;       // shown to the user; callers may keep an identifier in it
    std::string accessGroup; // the group of programs that share the item
    std::string syncViewHint; // which synced view a synchronizable item belongs to
    double creationDate = 0;     // seconds since 1970-01-01 UTC
    double modificationDate = 0; // changed by every update
    std::optional<std::string> secret; // only when asked for
};

// What an update changes; an absent member stays as it is.
struct ItemChange {
    std::optional<std::string> secret;
    std::optional<bool> synchronizable;
    std::optional<std::string> label = std::nullopt;
    std::optional<std::string> accessGroup = std::nullopt;
};

// The descriptive attributes an add records (empty unless given).
struct ItemAttributes {
    std::string label;
    std::string accessGroup;
    std::string syncViewHint = {};
};

// Adds one item (the query names its account); Duplicate when one of the
// same store, service, account and access group exists.
Status addItem(const Query& query, std::string_view secret, std::string_view accessible,
               const ItemAttributes& attributes = {});
// Changes the items the query matches; NotFound when none, Duplicate when a
// new access group would make two items alike.
Status updateItem(const Query& query, const ItemChange& change);
// Deletes the items the query matches; NotFound when none.
Status deleteItem(const Query& query);
// The first item the query matches, with its secret when `withSecret`.
std::optional<Item> copyItem(const Query& query, bool withSecret, Status* status = nullptr);
// Every item the query matches, attributes only, ordered by account.
std::vector<Item> copyAllItems(const Query& query, Status* status = nullptr);

// Adds the item or replaces its secret (system store, never synchronizable
// unless changed, accessible after the first unlock).
Status setPassword(std::string_view service, std::string_view account, std::string_view password);
// The secret, or nothing (with the reason in `status` when given).
std::optional<std::string> copyPassword(std::string_view service, std::string_view account,
                                        Status* status = nullptr);
// Ok when the item was there and is gone; NotFound when there was none.
Status removePassword(std::string_view service, std::string_view account);

// Makes the calls this thread makes while it lives one transaction: they
// cost one durable commit together instead of one each, and other threads'
// calls wait until it ends. A call inside answers for its own statement;
// its change survives a crash only once commit() answered Ok, and is
// announced then, once for all. Destroyed uncommitted, it rolls back.
// A transaction made inside another joins it (its commit answers Ok and
// leaves the outer one open).
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Status commit();

private:
    std::unique_lock<std::recursive_mutex> lock_;
    bool outer_ = false; // began the transaction, and ends it
    bool open_ = false;  // not yet committed or rolled back
};

// "<TESSEL_ROOT>/Library/Credstore/credstore.db".
std::filesystem::path databasePath();

} // namespace tessel::credstore
