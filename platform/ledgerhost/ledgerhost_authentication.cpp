#include "platform/ledgerhost/ledgerhost_authentication.h"

#include "platform/ledgerhost/ledgerhost.h"

#include "platform/security/security.h"

namespace tessel::ledgerhost {

LHClient::LHClient(std::string bundleIdentifier, prim::Ref<prim::Dictionary> entitlements)
    : bundleIdentifier_(std::move(bundleIdentifier)), entitlements_(std::move(entitlements)) {}

LHClient LHClient::clientWithAuditToken(const AuditToken& token) {
    auto bundle = security::bundleIdentifier(token);
    return LHClient(bundle.value_or(security::signingIdentifier(token)), security::copyEntitlements(token));
}

bool LHClient::hasEntitlement(std::string_view key) const {
    if (!entitlements_) return false;
    auto value = prim::cast<prim::Boolean>(entitlements_->get(std::string(key)));
    return value && value->value();
}

std::optional<accounts::ACAccount> LHAccountStore::accountWithIdentifier(const std::string& identifier) const {
    auto account = store_->accountWithIdentifier(identifier);
    if (account) account->setCredential(LHCredentialStoreManager::sharedInstance().credentialForAccount(*account, std::nullopt, nullptr));
    return account;
}

LHCredentialStoreManager& LHCredentialStoreManager::sharedInstance() {
    static LHCredentialStoreManager manager;
    return manager;
}

std::optional<accounts::ACAccountCredential> LHCredentialStoreManager::credentialForAccount(
    const accounts::ACAccount& account, const std::optional<std::string>& clientIdentifier,
    prim::Ref<prim::Error>* error) {
    // Every client of the daemon reads the same credential; the identifier
    // only says on whose behalf.
    (void)clientIdentifier;
    return accounts::ACAccountStore::defaultStore()->credentialForAccount(account, error);
}

prim::Result<void> LHCredentialStoreManager::setCredentialForAccount(const accounts::ACAccount& account) {
    return accounts::ACAccountStore::defaultStore()->setCredentialForAccount(account);
}

prim::Result<std::unique_ptr<LHAuthenticationPluginBundle>> LHAuthenticationPluginBundle::load(const std::string& path) {
    std::string why;
    auto create = reinterpret_cast<LHAuthenticationPluginCreateFunction>(
        loadBundleEntry(path, kLHAuthenticationPluginEntrySymbol, &why));
    if (!create) return prim::makeError(kLHErrorDomain, kLHErrorBundleNotLoaded, why);
    std::unique_ptr<LHAccountAuthenticationPlugin> plugin(create());
    if (!plugin) return prim::makeError(kLHErrorDomain, kLHErrorBundleNotLoaded, "the bundle made no principal class");
    return std::unique_ptr<LHAuthenticationPluginBundle>(new LHAuthenticationPluginBundle(std::move(plugin)));
}

} // namespace tessel::ledgerhost
