/*
 * Turns the accounts of a legacy settings property list into accounts of the account store and
 * picks a default sending account where none is set. The constructor reads the list once into
 * legacy_, and the estimate, the progress and both migration steps work from it; an unreadable
 * list leaves it empty, and the steps then succeed with nothing to do. The default sender is
 * chosen from the legacy data alone, before any account is stored. Accounts are then saved in list
 * order, which puts a parent ahead of its children, since a child needs its parent in the store.
 */
#include "mail/plugins/quillelder/quillelder.h"

#include <cstdio>
#include <future>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace tessel::quillelder {

namespace {

const log::Logger& elderLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillelder");
    return logger;
}

// Serves twice: as the filter of the first collecting pass and as the gate in
// accountTypeIdentifier(). A type added here is collected, but also needs a store type there
// before it can be migrated. Exchange is left out and has a pass of its own.
const std::vector<std::string>& mailTypes() {
    static const std::vector<std::string> types = {kASSSMTPAccountType, kASSMailAccountType, kASSGmailAccountType,
                                                   kASSYahooAccountType, kASSCloudIMAPAccountType};
    return types;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& s : list)
        if (s == item) return true;
    return false;
}

// A value that answers to a boolean: a boolean or a number.
std::optional<bool> booleanValue(const prim::Ref<prim::Value>& value) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    // Other types, such as the string "1", give no answer, which leaves the fallback to the
    // caller.
    return std::nullopt;
}

} // namespace

// The generic mail type has no entry because its store type depends on the account class;
// accountTypeIdentifier() settles that case before calling here.
std::optional<std::string> ACAccountTypeIdentifierForASSAccountType(const std::string& legacyType) {
    if (legacyType == kASSSMTPAccountType) return accounts::ACAccountTypeIdentifierSMTP;
    if (legacyType == kASSGmailAccountType) return accounts::ACAccountTypeIdentifierGmail;
    if (legacyType == kASSYahooAccountType) return accounts::ACAccountTypeIdentifierYahoo;
    if (legacyType == kASSCloudIMAPAccountType) return accounts::ACAccountTypeIdentifierCloudIMAP;
    if (legacyType == kASSExchangeAccountType) return accounts::ACAccountTypeIdentifierExchange;
    return std::nullopt;
}

// Returns null for anything that is not a dictionary or whose type is not allowed; an empty list
// of types allows all.
std::shared_ptr<MFLegacyAccount> MFLegacyAccount::make(const prim::Ref<prim::Value>& properties,
                                                       const std::vector<std::string>& allowedTypes) {
    auto dict = prim::cast<prim::Dictionary>(properties);
    if (!dict) return nullptr;
    auto type = dict->getString(kASSAccountType);
    // An account without a type is always taken.
    if (type && !allowedTypes.empty() && !contains(allowedTypes, *type)) return nullptr;
    auto account = std::make_shared<MFLegacyAccount>();
    // The deep copy cuts the account loose from the settings tree, so later changes to either do
    // not reach the other.
    account->properties_ = prim::deepCopy(dict);
    return account;
}

// Appends to out without clearing it, so several passes can build one list. Only one level of
// children is followed: the children of a child are not looked at.
void MFLegacyAccount::copyLegacyAccounts(const prim::Ref<prim::Value>& settings, const std::vector<std::string>& allowedTypes,
                                         std::vector<std::shared_ptr<MFLegacyAccount>>& out) {
    auto dict = prim::cast<prim::Dictionary>(settings);
    auto entries = dict ? dict->getArray(kASSPlistAccountsKey) : nullptr;
    if (!entries) return;
    for (size_t i = 0; i < entries->size(); ++i) {
        auto entry = entries->at(i);
        if (auto account = make(entry, allowedTypes)) out.push_back(account);
        // Children are looked at even when their parent is not taken.
        auto entryDict = prim::cast<prim::Dictionary>(entry);
        auto parentId = entryDict ? entryDict->getString(kASSAccountIdentifier) : std::nullopt;
        auto children = entryDict ? entryDict->getArray(kASSAccountChildAccounts) : nullptr;
        // A child refers to its parent by identifier alone, so the children of a parent without
        // one are left out.
        if (!parentId || !children) continue;
        // Read from the parent's dictionary, because the parent may have been filtered out and
        // have no account object to ask.
        const bool parentActive = isActiveWithLegacyProperties(entryDict);
        for (size_t c = 0; c < children->size(); ++c)
            if (auto child = make(children->at(c), allowedTypes)) {
                child->parent_ = *parentId;
                child->parentActive_ = parentActive;
                out.push_back(child);
            }
    }
}

std::vector<std::shared_ptr<MFLegacyAccount>> MFLegacyAccount::legacyAccountsWithAccountSettings(const prim::Ref<prim::Value>& settings) {
    std::vector<std::shared_ptr<MFLegacyAccount>> out;
    // The order of the two passes carries over to the default sender: the first valid account
    // wins, so an Exchange account is chosen only when no account from the first pass qualifies.
    copyLegacyAccounts(settings, mailTypes(), out);
    copyLegacyAccounts(settings, {kASSExchangeAccountType}, out);
    return out;
}

// A missing identifier reads as an empty string, which performMigrationWithAccountStore() tests
// for before it makes an account.
std::string MFLegacyAccount::identifier() const { return properties_->getString(kASSAccountIdentifier).value_or(""); }
std::string MFLegacyAccount::type() const { return properties_->getString(kASSAccountType).value_or(""); }

std::string MFLegacyAccount::description() const {
    // A 64-bit pointer prints as at most 18 characters on the usual platforms, 0x and 16 digits,
    // so 32 bytes leave room for the terminator.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<MFLegacyAccount:" + std::string(address) + " identifier:" + identifier() + " description:\"" +
           properties_->getString(kASSAccountDisplayName).value_or("") + "\" type:\"" + type() + "\">";
}

// The rules apply in order: an explicit flag decides, even when it says no; without one an SMTP
// account is active, and any other needs mail among its enabled data classes.
bool MFLegacyAccount::isActiveWithLegacyProperties(const prim::Ref<prim::Dictionary>& properties) {
    if (!properties) return false;
    if (auto flag = booleanValue(properties->get(kLegacyIsActiveKey))) return *flag;
    if (properties->getString(kASSAccountType).value_or("") == kASSSMTPAccountType) return true;
    auto classes = properties->getArray(kASSAccountEnabledDataclasses);
    return classes && classes->contains(*prim::String::make(accounts::kAccountDataclassMail));
}

// The class counts only for the generic mail type; a Gmail account with the same class text gives
// false.
bool MFLegacyAccount::isMailAccountClass(const std::string& accountClass) const {
    return type() == kASSMailAccountType && properties_->getString(kASSAccountClass).value_or("") == accountClass;
}

bool MFLegacyAccount::isValidDefaultSendingAccount() const {
    // SMTP is absent here although it is a mail type, and Exchange is present although
    // accountTypeIdentifier() gives it no store type. An account can thus become the default
    // sender without being migrated by this code.
    static const std::vector<std::string> sending = {kASSMailAccountType, kASSGmailAccountType, kASSYahooAccountType,
                                                     kASSCloudIMAPAccountType, kASSExchangeAccountType};
    if (!contains(sending, type())) return false;
    if (isMailAccountClass("LocalAccount")) return false;
    // A child goes by its parent's activity, recorded when the list was built, and its own flag is
    // ignored.
    if (!(parent_.empty() ? isActive() : parentActive_)) return false;
    return !booleanValue(properties_->get(kMFMailAccountRestrictSendingFromExternalProcesses)).value_or(false);
}

std::optional<std::string> MFLegacyAccount::accountTypeIdentifier() const {
    const std::string legacyType = type();
    if (!contains(mailTypes(), legacyType)) return std::nullopt;
    if (legacyType == kASSMailAccountType) {
        if (isMailAccountClass("POPAccount")) return accounts::ACAccountTypeIdentifierPOP;
        if (isMailAccountClass("LocalAccount")) return std::nullopt;
        // Any other class, a missing one included, counts as IMAP.
        return accounts::ACAccountTypeIdentifierIMAP;
    }
    return ACAccountTypeIdentifierForASSAccountType(legacyType);
}

// An SMTP account is switched as a whole, other accounts only for the mail data class, which
// leaves their other data classes alone. That switch is set only when it differs.
void MFLegacyAccount::setActiveForAccount(accounts::ACAccount& account) const {
    const bool active = isActive();
    if (account.accountTypeIdentifier() == accounts::ACAccountTypeIdentifierSMTP) {
        account.setActive(active);
        return;
    }
    if (active != account.isEnabledForDataclass(accounts::kAccountDataclassMail))
        account.setEnabledForDataclass(active, accounts::kAccountDataclassMail);
}

void MFLegacyAccount::configurePersistentAccount(accounts::ACAccount& account, const std::optional<accounts::ACAccount>& parent) {
    if (!parent) return;
    account.setParentAccountIdentifier(parent->identifier());
    if (parent->accountTypeIdentifier() == accounts::ACAccountTypeIdentifierCorvexAccount)
        account.setAuthenticationType(accounts::kAccountAuthenticationTypeParent);
}

std::optional<accounts::ACAccount> MFLegacyAccount::performMigrationWithAccountStore(accounts::ACAccountStore& store) {
    // Only success is remembered: a repeated call returns the saved account without saving again,
    // while a failed one goes through all the steps anew.
    if (migrated_) return migrated_;
    std::optional<accounts::ACAccount> parent;
    if (!parent_.empty()) {
        // The parent has to be in the store by now, either from an earlier entry of this run or
        // from before it.
        parent = store.accountWithIdentifier(parent_);
        if (!parent) {
            elderLog().error("Failed to find parent account with identifier %@", parent_);
            return std::nullopt;
        }
    }
    auto typeId = accountTypeIdentifier();
    auto storeType = typeId ? accounts::ACAccountStore::accountTypeWithAccountTypeIdentifier(*typeId) : std::nullopt;
    if (!storeType) {
        elderLog().info("No account type for account %@ with type %@, skipping migration", identifier(), type());
        return std::nullopt;
    }
    // Keys are removed from a copy, so properties_ keeps the password and flags for isActive() and
    // for another attempt.
    auto reduced = prim::deepCopy(properties_);
    for (const char* key : {kASSAccountSyncIdentifier, kASSAccountTypeString, kASSAccountShortTypeString, kLegacyIsActiveKey})
        reduced->remove(key);
    // The store file is plain: a legacy password becomes the account's
    // credential, which the store keeps in the credential store.
    const auto password = reduced->getString(kLegacyPasswordKey);
    reduced->remove(kLegacyPasswordKey);
    // An account already in the store keeps its user name and properties; below, only its
    // activity, parent link and credential can change.
    auto account = store.accountWithIdentifier(identifier());
    if (!account) {
        // The store keeps accounts by identifier: one without cannot be made.
        if (identifier().empty()) {
            elderLog().error("Failed to create account %{public}s: it has no identifier", description());
            return std::nullopt;
        }
        account = accounts::ACAccount(identifier(), *storeType);
        account->setUsername(reduced->getString("Username").value_or(""));
        account->setProperties(reduced);
    }
    // This must come before the parent is linked: a newly made child has no parent identifier yet
    // and so still gets its own activity. A stored account that already has a parent is left as it
    // is.
    if (account->parentAccountIdentifier().empty()) setActiveForAccount(*account);
    configurePersistentAccount(*account, parent);

    if (password) account->setCredential(accounts::ACAccountCredential(*password));
    // Turns the callback into a blocking call. done is captured by reference, which holds because
    // the wait below does not end before the callback has set the value.
    std::promise<prim::Ref<prim::Error>> done;
    store.saveAccount(*account, [&done](bool ok, prim::Ref<prim::Error> error) {
        // A null value means success, so a failure that brings no error gets a general one and
        // cannot pass for a success.
        done.set_value(ok ? nullptr : (error ? error : prim::makeError(accounts::kACErrorDomain, 0, "save failed")));
    });
    if (auto error = done.get_future().get()) {
        elderLog().error("Error saving account %@: %{public}s", identifier(), error->message());
        return std::nullopt;
    }
    migrated_ = account;
    return migrated_;
}

LegacyMessageQuillhop::LegacyMessageQuillhop() : LegacyMessageQuillhop(legacyAccountsPlistPath(), accounts::ACAccountStore::defaultStore()) {}

LegacyMessageQuillhop::LegacyMessageQuillhop(const std::optional<std::filesystem::path>& path,
                                             std::shared_ptr<accounts::ACAccountStore> store)
    : store_(std::move(store)) {
    // Switched off before any account is saved, and not switched on again in this class's code
    // here.
    store_->setNotificationsEnabled(false);
    if (!path) return;
    auto read = prim::readPlistFile(*path);
    if (!read || !prim::cast<prim::Dictionary>(read.value())) return;
    legacy_ = MFLegacyAccount::legacyAccountsWithAccountSettings(read.value());
}

std::filesystem::path LegacyMessageQuillhop::legacyAccountsPlistPath() { return paths::resolve(kLegacyAccountsRelativePath); }

// A tenth of a second per account plus one more for the fixed work: 4 accounts give 0.5, none
// gives 0.1.
float LegacyMessageQuillhop::estimatedDuration() { return static_cast<float>(legacy_.size() + 1) * 0.1f; }

float LegacyMessageQuillhop::migrationProgress() {
    // An empty list counts as finished, which also avoids a division by zero.
    if (legacy_.empty()) return 1.0f;
    return static_cast<float>(migrated_) / static_cast<float>(legacy_.size());
}

bool LegacyMessageQuillhop::performMigration() {
    // Both steps run into their own variables before they are combined, so a failed default sender
    // does not keep the accounts from being migrated.
    const bool sending = specifyDefaultSendingAccountIfNotSet();
    const bool moved = migrateLegacyAccounts();
    return sending && moved;
}

bool LegacyMessageQuillhop::specifyDefaultSendingAccountIfNotSet() {
    if (legacy_.empty()) return true;
    // A default the application domain still holds from before the
    // container counts as set: the preference migration brings it along.
    if (auto application = prefs::Domain::open(kMFQuillonBundleIdentifier); application) {
        (void)application.value()->synchronize();
        if (application.value()->copyValue(kMailDefaultSendingAccountKey)) return true;
    }
    auto domain = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
    if (!domain) {
        elderLog().error("#Warning LegacyMessageQuillhop: failed to synchronize \"%@\" preferences domain",
                         kMFQuillonPreferenceDomain);
        return false;
    }
    if (domain.value()->copyValue(kMailDefaultSendingAccountKey)) return true;
    std::shared_ptr<MFLegacyAccount> chosen;
    for (const auto& account : legacy_)
        if (account->isValidDefaultSendingAccount()) {
            chosen = account;
            break;
        }
    // Having no suitable account is not a failure; the preference just stays unset.
    if (!chosen) return true;
    const auto id = chosen->identifier();
    // The value counts as set only when it was both accepted and synchronised; either failure ends
    // in the warning below.
    if (domain.value()->setValue(kMailDefaultSendingAccountKey, id).ok() && domain.value()->synchronize().ok()) {
        elderLog().notice("Set default sending account to %@", id);
        return true;
    }
    elderLog().error("#Warning LegacyMessageQuillhop: failed to synchronize \"%@\" preferences domain",
                     kMFQuillonPreferenceDomain);
    return false;
}

bool LegacyMessageQuillhop::migrateLegacyAccounts() {
    uint64_t count = 0;
    for (const auto& account : legacy_) {
        // An account that cannot be migrated is passed over and the loop goes on. The running
        // count is published after each one for migrationProgress().
        if (account->performMigrationWithAccountStore(*store_)) ++count;
        migrated_ = count;
    }
    if (count == 0) elderLog().notice("No Message.framework accounts to migrate.");
    else elderLog().notice("Migrated %lu Message.framework accounts", static_cast<unsigned long>(count));
    return true;
}

} // namespace tessel::quillelder
