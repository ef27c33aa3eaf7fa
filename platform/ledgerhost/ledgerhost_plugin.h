// LedgerHost stand-in: what the accounts daemon offers its account
// plug-ins. A plug-in bundle is a shared module exporting one C function
// that makes its principal class; the daemon calls every account-
// notification plug-in before and after each change to an account.
//
//   class MyPlugin : public ledgerhost::ACDAccountNotificationPlugin { ... };
//   TESSEL_LEDGERHOST_ACCOUNT_NOTIFICATION_PLUGIN(MyPlugin)
//
// Between the daemon and a bundle only standard-library types travel
// (accounts as archives, see archiveAccount): a bundle carries its own
// copies of the value libraries, and values of one copy are not values of
// the other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts/accounts.h"
#include "platform/primlib/error.h"

namespace tessel::ledgerhost {

// What happened to an account, as the daemon tells its plug-ins.
enum ACDAccountChangeType : int32_t {
    kACDAccountChangeTypeAdded = 1,
    kACDAccountChangeTypeModified = 2,
    kACDAccountChangeTypeDeleted = 3,
    kACDAccountChangeTypeNotSaved = 4, // the change was asked for and did not happen
};

// The account store as a plug-in sees it during a change.
class ACDAccountStore {
public:
    virtual ~ACDAccountStore() = default;
    virtual std::vector<accounts::ACAccount> allAccounts() const = 0;
    // Adds the account with the change being made (written when it is);
    // false with why when it cannot be.
    virtual bool addAccountNoSave(const accounts::ACAccount& account, prim::Ref<prim::Error>* error) = 0;

    std::optional<accounts::ACAccount> accountWithIdentifier(const std::string& identifier) const;
    // The accounts whose parent is `parent`, in store order.
    std::vector<accounts::ACAccount> childAccountsForAccount(const accounts::ACAccount& parent) const;
};

// The principal class of an account-notification bundle. Either call may
// come on any of the daemon's threads. `account` is the account as it is
// saved (for a deletion, the account deleted); `oldAccount` the stored one
// before the change, null for an addition.
class ACDAccountNotificationPlugin {
public:
    virtual ~ACDAccountNotificationPlugin() = default;
    // What the answer means is the daemon's: it goes on with the change
    // either way.
    virtual bool accountWillChangeWithTypeInStoreOldAccount(const accounts::ACAccount* account, int32_t changeType,
                                                            ACDAccountStore& store, const accounts::ACAccount* oldAccount) {
        (void)account, (void)changeType, (void)store, (void)oldAccount;
        return false;
    }
    virtual void accountDidChangeWithTypeInStoreOldAccount(const accounts::ACAccount* account, int32_t changeType,
                                                           ACDAccountStore& store, const accounts::ACAccount* oldAccount) {
        (void)account, (void)changeType, (void)store, (void)oldAccount;
    }
};

// ---- Across the bundle boundary ----
// An account with its credential and dirty properties, as an XML property
// list; unarchiveAccount answers none for anything else.
std::string archiveAccount(const accounts::ACAccount& account);
std::optional<accounts::ACAccount> unarchiveAccount(const std::string& archive);

class LHAccountStoreBridge {
public:
    virtual ~LHAccountStoreBridge() = default;
    virtual std::vector<std::string> accountArchives() const = 0;
    virtual bool addAccountArchiveNoSave(const std::string& archive, std::string* errorDomain, int64_t* errorCode,
                                         std::string* errorMessage) = 0;
};

class LHAccountNotificationBridge {
public:
    virtual ~LHAccountNotificationBridge() = default;
    virtual bool accountWillChange(const std::string* account, int32_t changeType, LHAccountStoreBridge& store,
                                   const std::string* oldAccount) = 0;
    virtual void accountDidChange(const std::string* account, int32_t changeType, LHAccountStoreBridge& store,
                                  const std::string* oldAccount) = 0;
};

// The bundle side of the bridge around its principal class.
std::unique_ptr<LHAccountNotificationBridge> makeAccountNotificationBridge(std::shared_ptr<ACDAccountNotificationPlugin> plugin);

inline constexpr const char* kAccountNotificationPluginEntrySymbol = "LedgerHostAccountNotificationPluginCreate";
using AccountNotificationPluginCreateFunction = LHAccountNotificationBridge* (*)();

} // namespace tessel::ledgerhost

// Exports the entry that makes `Principal` with its default constructor.
#define TESSEL_LEDGERHOST_ACCOUNT_NOTIFICATION_PLUGIN(Principal)                                        \
    extern "C" __attribute__((visibility("default"))) tessel::ledgerhost::LHAccountNotificationBridge*  \
    LedgerHostAccountNotificationPluginCreate() {                                                       \
        return tessel::ledgerhost::makeAccountNotificationBridge(std::make_shared<Principal>()).release(); \
    }
