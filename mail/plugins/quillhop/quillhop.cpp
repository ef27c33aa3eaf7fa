#include "mail/plugins/quillhop/quillhop.h"

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace tessel::quillhop {

namespace {

const log::Logger& hopLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillhop");
    return logger;
}

constexpr const char* kClassName = "MessageQuillhop";

prim::Ref<prim::Value> string(const std::string& s) { return prim::String::make(s); }

std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : "no error"; }

// Runs one store operation with a completion and waits, without a time
// limit, for it to have run.
template <class Start>
bool waitForCompletion(Start start, bool removal, const std::string& identifier) {
    auto done = dispatch::Semaphore::create(0);
    bool ok = false;
    start([&](bool success, prim::Ref<prim::Error> error) {
        ok = success;
        if (error && removal)
            hopLog().error("%s: failed to remove account %s: %{public}s", kClassName, identifier, errorText(error));
        else if (error)
            hopLog().error("%s: failed to save account %s: %{public}s", kClassName, identifier, errorText(error));
        done->signal();
    });
    done->wait();
    return ok;
}

} // namespace

std::string accountClassString(const accounts::ACAccount& account) {
    if (auto cls = prim::cast<prim::String>(account.accountProperty(kClassKey)); cls && !cls->value().empty())
        return cls->value();
    const std::string& type = account.accountTypeIdentifier();
    if (type == accounts::ACAccountTypeIdentifierSMTP) return kSMTPAccountClass;
    if (type == accounts::ACAccountTypeIdentifierPOP) return "POPAccount";
    if (type == accounts::ACAccountTypeIdentifierIMAP || type == accounts::ACAccountTypeIdentifierIMAPMail)
        return kIMAPAccountClass;
    if (type == accounts::ACAccountTypeIdentifierGmail) return "GmailAccount";
    if (type == accounts::ACAccountTypeIdentifierYahoo) return "YahooAccount";
    return "";
}

LadderSteps stepsForVersion(int64_t storedVersion, bool restoredFromOtherDevice) {
    LadderSteps steps;
    steps.certificateFlag = restoredFromOtherDevice || storedVersion == 0;
    steps.providerFixUp = storedVersion == 0 || storedVersion == 1;
    return steps;
}

MessageQuillhop::MessageQuillhop() : MessageQuillhop(accounts::ACAccountStore::defaultStore()) {}

MessageQuillhop::MessageQuillhop(std::shared_ptr<accounts::ACAccountStore> accountStore)
    : accountStore_(std::move(accountStore)) {}

int64_t MessageQuillhop::currentVersion() { return quillcommon::storedLayoutVersion(kMessageAccountsVersionKey); }

void MessageQuillhop::setVersion(int64_t version) {
    if (auto recorded = quillcommon::recordLayoutVersion(kMessageAccountsVersionKey, version); !recorded)
        hopLog().error("%s: cannot record version %lld (%{public}s)", kClassName, static_cast<long long>(version),
                       errorText(recorded.error()));
}

bool MessageQuillhop::performMigration() {
    bool result = removeSMTPAccountsThatShouldBeDynamic();
    const int64_t version = currentVersion();
    hopLog().notice("Migrating Mail accounts from version %ld to version %ld", static_cast<long>(version),
                    static_cast<long>(kCurrentMessageAccountsVersion));
    const bool otherDevice = didRestoreFromCloudBackup() && didMigrateBackupFromDifferentDevice();
    const LadderSteps steps = stepsForVersion(version, otherDevice);
    if (otherDevice)
        hopLog().notice("Restored cloud backup from a different device, removing MFServerSSLCertificateIsTrusted flag.");
    if (steps.certificateFlag) result = removeCertificateIsTrustedFlag() && result;
    if (steps.providerFixUp) result = setProviderAccountProperties() && result;
    setVersion(kCurrentMessageAccountsVersion);
    return result;
}

bool MessageQuillhop::removeSMTPAccountsThatShouldBeDynamic() {
    auto outgoing = accountStore_->accountsWithAccountTypeIdentifiers({accounts::ACAccountTypeIdentifierSMTP});
    if (!outgoing) {
        // Nothing can be told apart in a store that cannot be read.
        hopLog().error("%s: failed to get accounts (%@)", kClassName, errorText(outgoing.error()));
        return true;
    }
    std::vector<accounts::ACAccount> dynamic;
    for (const auto& account : outgoing.value()) {
        const std::string cls = accountClassString(account);
        if (cls == kYahooSMTPAccountClass || cls == kCloudSMTPAccountClass) dynamic.push_back(account);
    }
    if (dynamic.empty()) return true;
    const bool removed = removeAccounts(dynamic);
    hopLog().notice("#Warning %s: Removed %lu delivery accounts that should not have been persisted", kClassName,
                    static_cast<unsigned long>(dynamic.size()));
    return removed;
}

bool MessageQuillhop::removeCertificateIsTrustedFlag() {
    hopLog().notice("Removing MFServerSSLCertificateIsTrusted flag");
    auto found = accountStore_->accountsWithAccountTypeIdentifiers(
        {accounts::ACAccountTypeIdentifierPOP, accounts::ACAccountTypeIdentifierYahoo,
         accounts::ACAccountTypeIdentifierGmail, accounts::ACAccountTypeIdentifierIMAP,
         accounts::ACAccountTypeIdentifierIMAPMail, accounts::ACAccountTypeIdentifierSMTP});
    if (!found) {
        hopLog().error("%s: failed to get accounts (%@)", kClassName, errorText(found.error()));
        return false;
    }
    std::vector<accounts::ACAccount> list = found.value();
    for (auto& account : list) account.setAccountProperty(kMFServerSSLCertificateIsTrusted, nullptr);
    return saveAccounts(list);
}

bool MessageQuillhop::setProviderAccountProperties() {
    auto found = accountStore_->accountsWithAccountTypeIdentifiers(
        {accounts::ACAccountTypeIdentifierIMAP, accounts::ACAccountTypeIdentifierSMTP});
    if (!found) {
        hopLog().error("%s: failed to get accounts (%@)", kClassName, errorText(found.error()));
        return true;
    }
    const std::string providerDomain = std::string("@") + kProviderMailDomain;
    bool result = true;
    for (auto account : found.value()) {
        const std::string cls = accountClassString(account);
        const std::string& user = account.username();
        if (cls == kProviderIMAPAccountClass) {
            account.setAccountProperty(kMailAccountHostname, string(kProviderIMAPHostname));
            auto addresses = prim::Array::make();
            addresses->append(prim::String::make(user));
            account.setAccountProperty(kMailAccountEmailAddresses, addresses);
            account.setAccountProperty(kMailAccountPortNumber, prim::num(993));
            account.setAccountProperty(kMailAccountSSLEnabled, prim::boolean(true));
            account.setAccountProperty(kSMTPIdentifierKey, string(std::string(kProviderSMTPHostname) + ":" + user));
            account.setAccountProperty(kProtocolKey, string(kIMAPAccountClass));
            account.setAccountProperty(kClassKey, string(kIMAPAccountClass));
        } else if (cls == kSMTPAccountClass && user.find(providerDomain) != std::string::npos) {
            account.setAccountProperty(kMFMailAccountAuthenticationScheme, string(""));
            account.setAccountProperty(kMailAccountSSLEnabled, prim::boolean(true));
            account.setAccountProperty(kProtocolKey, string("SMTP"));
        } else {
            continue;
        }
        auto saved = accountStore_->saveAccountSync(account);
        if (!saved)
            hopLog().error("%s: failed to save account %s (%@)", kClassName, account.identifier(),
                           errorText(saved.error()));
        result = saved.ok() && result;
    }
    return result;
}

bool MessageQuillhop::saveAccounts(const std::vector<accounts::ACAccount>& list) {
    bool result = true;
    for (const auto& account : list) {
        const bool ok = waitForCompletion(
            [&](auto completion) { accountStore_->saveAccount(account, completion); }, false, account.identifier());
        result = ok && result;
    }
    return result;
}

bool MessageQuillhop::removeAccounts(const std::vector<accounts::ACAccount>& list) {
    bool result = true;
    for (const auto& account : list) {
        const bool ok = waitForCompletion(
            [&](auto completion) { accountStore_->removeAccount(account.identifier(), completion); }, true,
            account.identifier());
        result = ok && result;
    }
    return result;
}

} // namespace tessel::quillhop
