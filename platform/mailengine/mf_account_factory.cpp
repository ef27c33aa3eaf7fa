/*
 * Turns accounts of the system store into mail accounts and copies a changed sign-in token to the
 * outgoing account. The two public child makers differ in the parent type, child class and server
 * demand they pass to one shared helper, which builds the child in memory and stores nothing. The
 * credential update runs as a chain of lookups: system account with credential, then mail account
 * of the same identifier, then the delivery account that mail account names. A missing link ends
 * the chain with false.
 */
#include "platform/mailengine/mf_account_factory.h"

#include "platform/log/log.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/primlib/values.h"

namespace tessel::mail {

namespace {

const log::Logger& factoryLog() {
    static const log::Logger logger("com.corvex.mail", "AccountFactory");
    return logger;
}

// Server settings a child takes over from its parent when the parent has them.
constexpr const char* kServerKeys[] = {"Hostname", "PortNumber", "SSLEnabled", "EmailAddresses"};

// The checks run before anything is built, so a refused parent yields nullopt and a reason in
// `error`, which may be null. With `needsServer`, "Hostname" must be present and a string; a value
// of another type is refused like a missing one.
std::optional<accounts::ACAccount> newChild(const accounts::ACAccount& parent, const char* parentType,
                                            const char* childClass, bool needsServer, prim::Ref<prim::Error>* error) {
    auto fail = [&](const std::string& why) -> std::optional<accounts::ACAccount> {
        if (error) *error = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, why);
        return std::nullopt;
    };
    if (parent.identifier().empty()) return fail("the parent account has no identifier");
    if (parent.accountTypeIdentifier() != parentType) return fail("the parent account is of another type");
    if (needsServer && !prim::cast<prim::String>(parent.accountProperty("Hostname")))
        return fail("the parent account names no server");
    // The identifier is random, so two calls with the same parent give two different children. The
    // parent's identifier, checked above to be non-empty, is what ties the child to it.
    accounts::ACAccount child(prim::UUID::random()->string(), accounts::ACAccountTypeIdentifierIMAPMail);
    child.setParentAccountIdentifier(parent.identifier());
    child.setUsername(parent.username());
    child.setAccountDescription(parent.accountDescription());
    child.setAuthenticationType(accounts::kAccountAuthenticationTypeParent);
    // Mail is switched on for the child just when it is on for the parent; no other dataclass is
    // set here.
    child.setEnabledForDataclass(parent.isEnabledForDataclass(accounts::kAccountDataclassMail), accounts::kAccountDataclassMail);
    // A key the parent lacks is left unset on the child rather than stored as an empty value.
    for (const char* key : kServerKeys)
        if (auto value = parent.accountProperty(key)) child.setAccountProperty(key, value);
    child.setAccountProperty(kMFChildAccountClassKey, prim::String::make(childClass));
    return child;
}

} // namespace

std::optional<accounts::ACAccount> CloudIMAPAccount::newChildAccountWithParentAccount(const accounts::ACAccount& parent,
                                                                                      prim::Ref<prim::Error>* error) {
    return newChild(parent, accounts::ACAccountTypeIdentifierCorvexAccount, kCloudIMAPAccountClass, false, error);
}

std::optional<accounts::ACAccount> MFDesklineServerIMAPAccount::newChildAccountWithParentAccount(
    const accounts::ACAccount& parent, prim::Ref<prim::Error>* error) {
    return newChild(parent, accounts::ACAccountTypeIdentifierDesklineServer, kDesklineServerIMAPAccountClass, true, error);
}

std::optional<accounts::ACAccount> MFAccountFactory_Tessel::systemAccountWithIdentifier(const std::string& identifier) const {
    auto account = store_->accountWithIdentifier(identifier);
    if (!account) return std::nullopt;
    // The credential is looked up apart from the account. An account without one is still
    // returned, so callers must test credential() themselves.
    auto credential = store_->credentialForAccount(*account);
    account->setCredential(credential);
    // Comes after setCredential, so that attaching the credential is not left standing as a change
    // to the account.
    account->clearDirtyProperties();
    return account;
}

MailAccountRef MFAccountFactory_Tessel::mailAccountWithSystemAccountIdentifier(const std::string& identifier) const {
    // The reload has to come before the lookup, or the answer would reflect the accounts as last
    // loaded.
    MailAccount::reloadAccounts();
    return MailAccount::accountWithUniqueId(identifier);
}

bool EMAccountAuthentication::updateDeliveryAccountCredentialIfNecessaryForAccountWithIdentifier(const std::string& identifier) {
    if (!factory_) return false;
    auto system = factory_->systemAccountWithIdentifier(identifier);
    if (!system || !system->credential()) return false;
    auto mailAccount = factory_->mailAccountWithSystemAccountIdentifier(identifier);
    if (!mailAccount) return false;
    DeliveryAccount::reloadDeliveryAccounts();
    auto delivery = DeliveryAccount::accountWithUniqueId(mailAccount->valueForKey(MailAccountDeliveryAccount));
    if (!delivery) return false;
    // Only an outgoing account that signs in as the incoming one shares its
    // credential; another login keeps its own.
    if (!delivery->username().empty() && delivery->username() != mailAccount->username()) return false;
    const std::string& token = system->credential()->token();
    // An equal token ends here, so repeated calls write nothing and return false.
    if (delivery->password() == token) return false;
    // A failed write also returns false, as when nothing needed changing; the log entry is what
    // tells the two apart.
    if (auto set = delivery->setPassword(token); !set) {
        factoryLog().error("#Authentication could not update the outgoing credential of %{public}s: %{public}s",
                           delivery->uniqueId(), set.error()->message());
        return false;
    }
    factoryLog().info("#Authentication updated the outgoing credential of %{public}s", delivery->uniqueId());
    return true;
}

} // namespace tessel::mail
