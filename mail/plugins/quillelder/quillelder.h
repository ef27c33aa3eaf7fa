// Quillelder: the data migrator of the mail accounts of the legacy account
// settings file. After a system upgrade or restore the data-migration host
// runs it once; it moves each legacy mail account into the platform
// accounts store and, while the mail application has no default sending
// account, chooses one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "platform/accounts/accounts.h"
#include "platform/primlib/values.h"
#include "platform/upgrademover/data_class_migrator.h"

namespace tessel::quillelder {

// Keys and legacy types of the legacy account settings file.
inline constexpr const char* kASSPlistAccountsKey = "Accounts";
inline constexpr const char* kASSAccountIdentifier = "Identifier";
inline constexpr const char* kASSAccountType = "AccountType";
inline constexpr const char* kASSAccountClass = "Class";
inline constexpr const char* kASSAccountChildAccounts = "ChildAccounts";
inline constexpr const char* kASSAccountEnabledDataclasses = "EnabledDataclasses";
inline constexpr const char* kASSAccountDisplayName = "DisplayName";
inline constexpr const char* kASSAccountSyncIdentifier = "SyncIdentifier";
inline constexpr const char* kASSAccountTypeString = "TypeString";
inline constexpr const char* kASSAccountShortTypeString = "ShortTypeString";
inline constexpr const char* kLegacyIsActiveKey = "IsActive";
inline constexpr const char* kLegacyPasswordKey = "Password";
inline constexpr const char* kMFMailAccountRestrictSendingFromExternalProcesses = "RestrictSendingFromExternalProcesses";

inline constexpr const char* kASSSMTPAccountType = "SMTPAccount";
inline constexpr const char* kASSMailAccountType = "MailAccount";
inline constexpr const char* kASSGmailAccountType = "GmailAccount";
inline constexpr const char* kASSYahooAccountType = "YahooAccount";
inline constexpr const char* kASSCloudIMAPAccountType = "CloudIMAPAccount";
inline constexpr const char* kASSExchangeAccountType = "ExchangeAccount";

inline constexpr const char* kLegacyAccountsRelativePath = "var/mobile/Library/Preferences/com.corvex.accountsettings.plist";
inline constexpr const char* kMFQuillonPreferenceDomain = "com.corvex.quillon";
// The application's own domain outside its container (any user), where
// releases before the container kept its preferences.
using quillon::kMFQuillonBundleIdentifier;
inline constexpr const char* kMailDefaultSendingAccountKey = "MailDefaultSendingAccount";
inline constexpr const char* kMobileUser = "mobile";

// The store type of a legacy type (mail accounts by their class); nullopt
// for types that are not moved.
std::optional<std::string> ACAccountTypeIdentifierForASSAccountType(const std::string& legacyType);

class MFLegacyAccount {
public:
    // Null unless the properties are a dictionary, and when the account has
    // a type that a non-empty allowed list does not hold.
    static std::shared_ptr<MFLegacyAccount> make(const prim::Ref<prim::Value>& properties,
                                                 const std::vector<std::string>& allowedTypes = {});
    // Every accepted account of the file, parents before their children:
    // mail accounts first, then the Exchange ones. Empty when none.
    static std::vector<std::shared_ptr<MFLegacyAccount>> legacyAccountsWithAccountSettings(const prim::Ref<prim::Value>& settings);

    const prim::Ref<prim::Dictionary>& legacyProperties() const { return properties_; }
    const std::string& parentAccountIdentifier() const { return parent_; }
    bool parentAccountIsActive() const { return parentActive_; }
    std::string identifier() const;
    std::string type() const;
    std::string description() const;

    static bool isActiveWithLegacyProperties(const prim::Ref<prim::Dictionary>& properties);
    bool isActive() const { return isActiveWithLegacyProperties(properties_); }
    bool isMailAccountClass(const std::string& accountClass) const;
    bool isValidDefaultSendingAccount() const;
    std::optional<std::string> accountTypeIdentifier() const;

    // The store account this account became, saved; nullopt when it was
    // skipped (logged).
    std::optional<accounts::ACAccount> performMigrationWithAccountStore(accounts::ACAccountStore& store);

private:
    void setActiveForAccount(accounts::ACAccount& account) const;
    static void configurePersistentAccount(accounts::ACAccount& account, const std::optional<accounts::ACAccount>& parent);
    static void copyLegacyAccounts(const prim::Ref<prim::Value>& settings, const std::vector<std::string>& allowedTypes,
                                   std::vector<std::shared_ptr<MFLegacyAccount>>& out);

    prim::Ref<prim::Dictionary> properties_;
    std::string parent_;
    bool parentActive_ = false;
    std::optional<accounts::ACAccount> migrated_;
};

class LegacyMessageQuillhop : public upgrademover::DataClassMigrator {
public:
    LegacyMessageQuillhop();
    LegacyMessageQuillhop(const std::optional<std::filesystem::path>& path, std::shared_ptr<accounts::ACAccountStore> store);

    static std::filesystem::path legacyAccountsPlistPath();

    std::string dataClassName() override { return "mfaccounts_legacy"; }
    float estimatedDuration() override;
    float migrationProgress() override;
    bool performMigration() override;

    bool specifyDefaultSendingAccountIfNotSet();
    bool migrateLegacyAccounts();
    const std::vector<std::shared_ptr<MFLegacyAccount>>& legacyMessageAccounts() const { return legacy_; }

private:
    std::shared_ptr<accounts::ACAccountStore> store_;
    std::vector<std::shared_ptr<MFLegacyAccount>> legacy_;
    uint64_t migrated_ = 0;
};

} // namespace tessel::quillelder
