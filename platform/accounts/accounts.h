// The system's account store (stand-in): every account the user set up
// on the device (mail and others, parents with their child accounts), the
// data classes each is enabled for, and saving changes.
//
//   auto store = accounts::ACAccountStore::defaultStore();
//   for (const auto& id : store->accountIdentifiersEnabledForDataclass(accounts::kAccountDataclassMail)) {
//       auto account = store->accountWithIdentifier(id);
//       account->setEnabledForDataclass(false, accounts::kAccountDataclassMail);
//       store->saveAccount(*account, [](bool ok, prim::Ref<prim::Error> e) { ... });
//   }
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::accounts {

inline constexpr const char* kAccountDataclassMail = "com.corvex.Dataclass.Mail";
inline constexpr const char* kAccountDataclassContacts = "com.corvex.Dataclass.Contacts";
inline constexpr const char* kAccountDataclassCalendars = "com.corvex.Dataclass.Calendars";
inline constexpr const char* kAccountDataclassReminders = "com.corvex.Dataclass.Reminders";
inline constexpr const char* kAccountDataclassNotes = "com.corvex.Dataclass.Notes";
inline constexpr const char* kACErrorDomain = "com.corvex.accounts";
// Account types the store knows.
inline constexpr const char* ACAccountTypeIdentifierSMTP = "com.corvex.account.SMTP";
inline constexpr const char* ACAccountTypeIdentifierPOP = "com.corvex.account.POP";
inline constexpr const char* ACAccountTypeIdentifierIMAP = "com.corvex.account.IMAP";
inline constexpr const char* ACAccountTypeIdentifierIMAPMail = "com.corvex.account.IMAPMail";
inline constexpr const char* ACAccountTypeIdentifierGmail = "com.corvex.account.Gmail";
inline constexpr const char* ACAccountTypeIdentifierYahoo = "com.corvex.account.Yahoo";
inline constexpr const char* ACAccountTypeIdentifierCloudIMAP = "com.corvex.account.CloudIMAP";
inline constexpr const char* ACAccountTypeIdentifierCorvexAccount = "com.corvex.account.CorvexAccount";
inline constexpr const char* ACAccountTypeIdentifierExchange = "com.corvex.account.Exchange";
inline constexpr const char* ACAccountTypeIdentifierHotmail = "com.corvex.account.Hotmail";
inline constexpr const char* ACAccountTypeIdentifierAol = "com.corvex.account.Aol";
// A company's own server account; its mail child signs in through it.
inline constexpr const char* ACAccountTypeIdentifierDesklineServer = "com.corvex.account.DesklineServer";
// Where credentials are kept (platform/credstore), by account identifier.
inline constexpr const char* kACCredentialService = "com.corvex.accounts.credential";
// The property a changed credential marks dirty.
inline constexpr const char* ACPropertyKeyCredential = "credential";
// Posted system-wide (platform/notify) after a save or removal of a
// CorvexAccount account, while the store's notifications are on: the
// CorvexAccount configuration changed for every process that keeps it.
inline constexpr const char* kCorvexAccountConfigurationChangedNotification =
    "com.corvex.corvexaccount.configurationChanged";
// A child account that signs in through its parent.
inline constexpr const char* kAccountAuthenticationTypeParent = "parent";
enum ACError : int64_t {
    kACErrorAccountNotFound = 1,
    kACErrorStoreUnwritable = 2,
    kACErrorStoreUnreadable = 3,
    kACErrorPermissionDenied = 7,   // the client may not do this
    kACErrorCredentialNotFound = 11, // the account has no stored credential
};

// Option of a credential renewal: true when no alert may be shown.
inline constexpr const char* kACRenewCredentialsShouldAvoidUIKey = "ACRenewCredentialsShouldAvoidUIKey";
// Results of a credential renewal.
enum ACAccountCredentialRenewResult : int {
    ACAccountCredentialRenewResultRenewed = 0,
    ACAccountCredentialRenewResultRejected = 1,
    ACAccountCredentialRenewResultFailed = 2,
};

// What signs an account in: a password, or a provider's token of a type
// ("password", "oauth2", ...). The store file never carries it: the store
// keeps credentials in the credential store (see credentialForAccount).
class ACAccountCredential {
public:
    ACAccountCredential() = default;
    // A password credential.
    explicit ACAccountCredential(std::optional<std::string> password) : password_(std::move(password)) {}
    ACAccountCredential(std::string credentialType, std::string token)
        : credentialType_(std::move(credentialType)), token_(std::move(token)) {}

    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
    const std::string& credentialType() const { return credentialType_; }
    const std::string& token() const { return token_; }
    bool operator==(const ACAccountCredential&) const = default;

    // Its stored form, a property list; none when the bytes are no credential.
    std::string archive() const;
    static std::optional<ACAccountCredential> fromArchive(std::string_view bytes);

private:
    std::string credentialType_, token_;
    std::optional<std::string> password_;
};

class ACAccount {
public:
    ACAccount() = default;
    ACAccount(std::string identifier, std::string accountType) : identifier_(std::move(identifier)), type_(std::move(accountType)) {}

    const std::string& identifier() const { return identifier_; }
    const std::string& accountTypeIdentifier() const { return type_; }
    // The parent's identifier; empty for a top-level account.
    const std::string& parentAccountIdentifier() const { return parent_; }
    void setParentAccountIdentifier(std::string parent) { parent_ = std::move(parent); }
    const std::string& username() const { return username_; }
    void setUsername(std::string username) { username_ = std::move(username); }
    // The name the user gave the account.
    const std::string& accountDescription() const { return description_; }
    void setAccountDescription(std::string description) { description_ = std::move(description); }

    // The credential as read with ACAccountStore::credentialForAccount or
    // as set by a writer; setting one marks ACPropertyKeyCredential dirty,
    // and a save stores it.
    const std::optional<ACAccountCredential>& credential() const { return credential_; }
    void setCredential(std::optional<ACAccountCredential> credential) {
        credential_ = std::move(credential);
        dirty_.insert(ACPropertyKeyCredential);
    }
    // Properties changed on this copy since it was read (not stored).
    bool isPropertyDirty(const std::string& key) const { return dirty_.count(key) > 0; }
    const std::set<std::string>& dirtyProperties() const { return dirty_; }
    void markPropertyDirty(const std::string& key) { dirty_.insert(key); }
    void clearDirtyProperties() { dirty_.clear(); }

    // Whether the account is switched on (accounts without data classes).
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    const std::string& authenticationType() const { return authenticationType_; }
    // Whether the account's credential last worked; stored.
    bool isAuthenticated() const { return authenticated_; }
    void setAuthenticated(bool authenticated) { authenticated_ = authenticated; }
    void setAuthenticationType(std::string type) { authenticationType_ = std::move(type); }
    // Further settings of the account (server names, ports, user name...),
    // kept as they were given.
    const prim::Ref<prim::Dictionary>& properties() const { return properties_; }
    void setProperties(const prim::Ref<prim::Dictionary>& properties) {
        properties_ = properties ? prim::cast<prim::Dictionary>(properties->deepCopy()) : nullptr;
    }

    bool isEnabledForDataclass(const std::string& dataclass) const { return enabled_.count(dataclass) > 0; }
    void setEnabledForDataclass(bool enabled, const std::string& dataclass);
    const std::set<std::string>& enabledDataclasses() const { return enabled_; }

    // The account's own settings (host names, flags, the mail library's
    // class); null when it has none. Setting null removes the key.
    prim::Ref<prim::Value> accountProperty(const std::string& key) const;
    void setAccountProperty(const std::string& key, prim::Ref<prim::Value> value);

    prim::Ref<prim::Dictionary> dictionary() const;
    static std::optional<ACAccount> fromValue(const prim::Ref<prim::Value>& value);

private:
    std::string identifier_, type_, parent_, username_, description_;
    std::set<std::string> enabled_;
    std::optional<ACAccountCredential> credential_;
    std::set<std::string> dirty_;
    bool active_ = true;
    std::string authenticationType_;
    bool authenticated_ = false;
    prim::Ref<prim::Dictionary> properties_; // never shared between two accounts' writers
};

class ACAccountStore : public std::enable_shared_from_this<ACAccountStore> {
public:
    // The store of TESSEL_ROOT (Library/Accounts/Accounts.plist).
    static std::shared_ptr<ACAccountStore> defaultStore();

    // As the store holds them now (another process may have saved).
    std::vector<ACAccount> allAccounts() const;
    std::vector<std::string> accountIdentifiersEnabledForDataclass(const std::string& dataclass) const;
    std::optional<ACAccount> accountWithIdentifier(const std::string& identifier) const;

    // Saves the account whole (added when new). The completion runs on
    // the store's own queue with success, or false and why.
    void saveAccount(const ACAccount& account, std::function<void(bool, prim::Ref<prim::Error>)> completion);
    // The same, waiting.
    prim::Result<void> saveAccountSync(const ACAccount& account);
    prim::Result<void> removeAccount(const std::string& identifier);
    // The same, completing on the store's queue as saveAccount does.
    void removeAccount(const std::string& identifier, std::function<void(bool, prim::Ref<prim::Error>)> completion);
    // The accounts of any of the types, in store order; an error when the
    // store is there but cannot be read as a list of accounts.
    prim::Result<std::vector<ACAccount>> accountsWithAccountTypeIdentifiers(const std::vector<std::string>& types) const;

    // The account's stored credential, in the credential store under the
    // service kACCredentialService and the account's identifier. None with
    // kACErrorCredentialNotFound when it has none, kACErrorStoreUnreadable
    // when what is stored cannot be read.
    std::optional<ACAccountCredential> credentialForAccount(const ACAccount& account,
                                                            prim::Ref<prim::Error>* error = nullptr) const;
    // Stores the account's credential now, or removes the stored one when
    // the account has none. A save does the same when the credential is
    // marked dirty; removing an account removes its credential.
    prim::Result<void> setCredentialForAccount(const ACAccount& account);
    // The accounts whose parent is `parent`, in store order.
    std::vector<ACAccount> childAccountsForAccount(const ACAccount& parent) const;

    // The type when the store knows it, else nullopt.
    static std::optional<std::string> accountTypeWithAccountTypeIdentifier(const std::string& identifier);
    // Change notifications of this store object; writers that save many
    // accounts in a row switch them off.
    void setNotificationsEnabled(bool enabled) { notificationsEnabled_ = enabled; }
    bool notificationsEnabled() const { return notificationsEnabled_; }

private:
    ACAccountStore();
    dispatch::QueuePtr queue_;
    bool notificationsEnabled_ = true;
};

} // namespace tessel::accounts
