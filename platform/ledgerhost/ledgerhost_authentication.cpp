#include "platform/ledgerhost/ledgerhost_authentication.h"

#include <dlfcn.h>

#include "platform/credstore/credstore.h"
#include "platform/primlib/plist.h"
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
    auto fail = [&](int64_t code, const std::string& why) -> std::optional<accounts::ACAccountCredential> {
        if (error) *error = prim::makeError(accounts::kACErrorDomain, code, why);
        return std::nullopt;
    };
    credstore::Status status = credstore::Status::Ok;
    auto stored = credstore::copyPassword(kLHCredentialService, account.identifier(), &status);
    if (status == credstore::Status::NotFound) return fail(accounts::kACErrorCredentialNotFound, "the account has no credential");
    if (!stored) return fail(accounts::kACErrorStoreUnreadable, "the credential store cannot be read");
    auto value = prim::readPlist(std::string_view(*stored));
    auto dict = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    if (!dict) return fail(accounts::kACErrorStoreUnreadable, "the stored credential cannot be read");
    accounts::ACAccountCredential credential;
    credential.setPassword(dict->getString("password"));
    return credential;
}

prim::Result<void> LHCredentialStoreManager::setCredentialForAccount(const accounts::ACAccount& account) {
    if (!account.credential()) {
        auto status = credstore::removePassword(kLHCredentialService, account.identifier());
        if (status == credstore::Status::Ok || status == credstore::Status::NotFound) return {};
        return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorStoreUnwritable, "the credential cannot be removed");
    }
    auto dict = prim::Dictionary::make();
    if (const auto& password = account.credential()->password()) dict->set("password", *password);
    auto bytes = prim::writePlist(*dict, prim::PlistFormat::XML);
    if (!bytes) return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorStoreUnwritable, "the credential cannot be encoded");
    std::string text(bytes.value().begin(), bytes.value().end());
    if (credstore::setPassword(kLHCredentialService, account.identifier(), text) != credstore::Status::Ok)
        return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorStoreUnwritable, "the credential cannot be stored");
    return {};
}

prim::Result<std::unique_ptr<LHAuthenticationPluginBundle>> LHAuthenticationPluginBundle::load(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return prim::makeError(kLHErrorDomain, kLHErrorBundleNotLoaded, why ? why : "the bundle could not be opened");
    }
    auto create = reinterpret_cast<LHAuthenticationPluginCreateFunction>(::dlsym(handle, kLHAuthenticationPluginEntrySymbol));
    if (!create) return prim::makeError(kLHErrorDomain, kLHErrorBundleNotLoaded, "the bundle has no principal class");
    std::unique_ptr<LHAccountAuthenticationPlugin> plugin(create());
    if (!plugin) return prim::makeError(kLHErrorDomain, kLHErrorBundleNotLoaded, "the bundle made no principal class");
    return std::unique_ptr<LHAuthenticationPluginBundle>(new LHAuthenticationPluginBundle(std::move(plugin)));
}

} // namespace tessel::ledgerhost
