// LedgerHost stand-in: the accounts daemon. It owns the writes to the
// system account store (platform/accounts): every save and removal goes
// through it, and it calls each loaded account-notification plug-in before
// the change (`accountWillChange...`) and after it (`accountDidChange...`)
// with the change's type: 1 added, 2 modified, 3 deleted, and 4 not saved
// when the write did not happen.
//
//   ledgerhost::LedgerHost host;
//   std::string why;
//   if (!host.loadAccountNotificationPlugin(paths::binDir() / "quillherald.so", &why)) ...
//   auto saved = host.saveAccount(account);
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accounts/accounts.h"
#include "platform/ledgerhost/ledgerhost_plugin.h"
#include "platform/primlib/error.h"

namespace tessel::ledgerhost {

// Opens a plug-in bundle (kept loaded for the process's life: a plug-in may
// leave work queued that outlives its class) and finds its entry; null with
// why when either fails.
void* loadBundleEntry(const std::filesystem::path& bundle, const char* symbol, std::string* error);

class LedgerHost final : private LHAccountStoreBridge {
public:
    explicit LedgerHost(std::shared_ptr<accounts::ACAccountStore> store = accounts::ACAccountStore::defaultStore());
    ~LedgerHost() override;
    LedgerHost(const LedgerHost&) = delete;
    LedgerHost& operator=(const LedgerHost&) = delete;

    bool loadAccountNotificationPlugin(const std::filesystem::path& bundle, std::string* error);
    // A plug-in made in this process (tests).
    void addAccountNotificationPlugin(std::unique_ptr<LHAccountNotificationBridge> plugin);
    size_t accountNotificationPluginCount() const;

    // Writes the account (added when the store has none of its identifier).
    // An account whose parent is not in the store is not written (logged,
    // kACErrorAccountNotFound). Accounts the plug-ins added meanwhile are
    // written after it, each as a change of its own.
    prim::Result<void> saveAccount(const accounts::ACAccount& account);
    // Removes the account and its child accounts.
    prim::Result<void> removeAccount(const std::string& identifier);

    std::shared_ptr<accounts::ACAccountStore> store() const { return store_; }

private:
    std::vector<std::string> accountArchives() const override;
    bool addAccountArchiveNoSave(const std::string& archive, std::string* errorDomain, int64_t* errorCode,
                                 std::string* errorMessage) override;

    // The stored account with its credential, as plug-ins get it.
    std::optional<accounts::ACAccount> storedAccount(const std::string& identifier) const;
    bool willChange(const accounts::ACAccount* account, int32_t type, const accounts::ACAccount* old);
    void didChange(const accounts::ACAccount* account, int32_t type, const accounts::ACAccount* old);

    std::shared_ptr<accounts::ACAccountStore> store_;
    // One change at a time; plug-ins call back into the store on the same thread.
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<LHAccountNotificationBridge>> plugins_;
    std::vector<accounts::ACAccount> pending_; // added with no save of their own
};

} // namespace tessel::ledgerhost
