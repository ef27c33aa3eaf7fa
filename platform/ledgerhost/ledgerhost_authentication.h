// LedgerHost, the accounts daemon (stand-in): its account-authentication
// side. An authentication plug-in is a bundle (a shared module) exporting
// one C function, kLHAuthenticationPluginEntrySymbol, that makes the
// bundle's principal class; the daemon calls it for the accounts of the
// types it serves, to fetch an account's credential, verify it with the
// account's server, renew it (asking the user) and ask about push.
//
//   class MyPlugin : public ledgerhost::LHAccountAuthenticationPlugin { ... };
//   TESSEL_LEDGERHOST_AUTHENTICATION_PLUGIN(MyPlugin)
//
// Clients are known by the kernel's word on who they are (an audit token),
// and their entitlements come from platform/security's policy. Credentials
// live in platform/credstore, never in the account store's file, and are
// never logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accounts/accounts.h"
#include "platform/base/audit_token.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::ledgerhost {

// Held by clients that may see every account's credential.
inline constexpr const char* kLHAllAccountsAccessEntitlement = "com.corvex.private.accounts.allaccounts";

// A client of the daemon: who it is and what it is entitled to.
class LHClient {
public:
    LHClient() = default;
    LHClient(std::string bundleIdentifier, prim::Ref<prim::Dictionary> entitlements);
    // The process of the token, with its entitlements from the policy; a
    // process the policy does not know has none.
    static LHClient clientWithAuditToken(const AuditToken& token);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    // True only for an entitlement whose value is the boolean true.
    bool hasEntitlement(std::string_view key) const;

private:
    std::string bundleIdentifier_;
    prim::Ref<prim::Dictionary> entitlements_;
};

// The account store as one client uses it.
class LHAccountStore {
public:
    LHAccountStore(std::shared_ptr<accounts::ACAccountStore> store, LHClient client)
        : store_(std::move(store)), client_(std::move(client)) {}
    const LHClient& client() const { return client_; }
    const std::shared_ptr<accounts::ACAccountStore>& store() const { return store_; }
    // The account with its stored credential attached, as the daemon
    // hands accounts to its plug-ins (no credential when none is stored).
    std::optional<accounts::ACAccount> accountWithIdentifier(const std::string& identifier) const;
    // saveAccount:withHandler: of the store; the handler runs on the
    // store's queue.
    void saveAccountWithHandler(const accounts::ACAccount& account,
                                std::function<void(bool, prim::Ref<prim::Error>)> handler) {
        store_->saveAccount(account, std::move(handler));
    }

private:
    std::shared_ptr<accounts::ACAccountStore> store_;
    LHClient client_;
};
using LHAccountStorePtr = std::shared_ptr<LHAccountStore>;

// The daemon's keeper of account credentials: the account store's
// credentials (accounts::kACCredentialService in the system Credstore).

class LHCredentialStoreManager {
public:
    static LHCredentialStoreManager& sharedInstance();
    // The account's stored credential. None with an ACErrorDomain error:
    // kACErrorCredentialNotFound when it has none, kACErrorStoreUnreadable
    // when the Credstore cannot be read. `clientIdentifier` names the
    // client the credential is fetched for (none: the daemon itself).
    std::optional<accounts::ACAccountCredential> credentialForAccount(const accounts::ACAccount& account,
                                                                      const std::optional<std::string>& clientIdentifier,
                                                                      prim::Ref<prim::Error>* error);
    // Stores the account's credential (removes the stored one when the
    // account carries none).
    prim::Result<void> setCredentialForAccount(const accounts::ACAccount& account);
};

// The account-authentication plug-in protocol. The daemon calls it on its
// own threads; completions may run on any thread.
class LHAccountAuthenticationPlugin {
public:
    virtual ~LHAccountAuthenticationPlugin() = default;
    // The account's credential for the client, or none (then `*error` may
    // say why).
    virtual std::optional<accounts::ACAccountCredential> credentialForAccountClientError(
        accounts::ACAccount& account, const LHClient& client, prim::Ref<prim::Error>* error) = 0;
    // Whether the account's credential works with its server: the
    // completion gets the account and none, or why not.
    virtual void verifyCredentialsForAccountAccountStoreCompletion(
        const accounts::ACAccount& account, const LHAccountStorePtr& accountStore,
        std::function<void(std::optional<accounts::ACAccount>, prim::Ref<prim::Error>)> completion) = 0;
    // Gets a new credential for the account; the completion gets an
    // ACAccountCredentialRenewResult and an error.
    virtual void renewCredentialsForAccountAccountStoreOptionsCompletion(
        const accounts::ACAccount& account, const LHAccountStorePtr& accountStore,
        const prim::Ref<prim::Dictionary>& options, std::function<void(int, prim::Ref<prim::Error>)> completion) = 0;
    virtual bool isPushSupportedForAccount(const accounts::ACAccount& account) = 0;
};

inline constexpr const char* kLHAuthenticationPluginEntrySymbol = "LedgerHostAccountAuthenticationPluginCreate";
using LHAuthenticationPluginCreateFunction = LHAccountAuthenticationPlugin* (*)();

// A loaded plug-in bundle. The module stays loaded for the process's life
// (its code may still run on a queue after the plug-in object is gone).
class LHAuthenticationPluginBundle {
public:
    static prim::Result<std::unique_ptr<LHAuthenticationPluginBundle>> load(const std::string& path);
    LHAccountAuthenticationPlugin& plugin() { return *plugin_; }

private:
    explicit LHAuthenticationPluginBundle(std::unique_ptr<LHAccountAuthenticationPlugin> plugin)
        : plugin_(std::move(plugin)) {}
    std::unique_ptr<LHAccountAuthenticationPlugin> plugin_;
};

inline constexpr const char* kLHErrorDomain = "com.corvex.ledgerhost";
enum LHError : int64_t { kLHErrorBundleNotLoaded = 1 };

} // namespace tessel::ledgerhost

// Exports the entry that makes `Principal` with its default constructor.
#define TESSEL_LEDGERHOST_AUTHENTICATION_PLUGIN(Principal)                                              \
    extern "C" __attribute__((visibility("default"))) tessel::ledgerhost::LHAccountAuthenticationPlugin* \
    LedgerHostAccountAuthenticationPluginCreate() {                                                      \
        return new Principal();                                                                          \
    }
