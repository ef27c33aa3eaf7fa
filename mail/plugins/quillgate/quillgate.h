// Quillgate: the accounts daemon's authentication plug-in for mail
// accounts. It hands out an account's credential (moving a password that
// older releases kept in the Credstore under the mail server's host, user,
// port and protocol into it), verifies credentials by logging in to the
// account's server, renews them by asking the user for a password in a
// system alert, and says whether an account can be pushed to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts/accounts.h"
#include "platform/ledgerhost/ledgerhost_authentication.h"
#include "platform/mailengine/mf_account_loader.h"

namespace tessel::quillgate {

inline constexpr const char* kClassName = "Quillgate";
inline constexpr const char* kLocalizationTable = "Delayed";

// Answers of the password alert.
enum PasswordPromptResponse : uint32_t {
    kPasswordPromptResponseDefault = 0,   // "OK"
    kPasswordPromptResponseAlternate = 1, // "Cancel"
    kPasswordPromptResponseCancelled = 3, // dismissed, or no answer came
};

// Levels of _logWithAccountLevelReasonMessage.
enum LogLevel : int { kLogLevelInfo = 1, kLogLevelDebug = 2, kLogLevelError = 16 };

// Applications over which the password alert may show.
inline constexpr const char* kPreferencesBundleIdentifier = "com.corvex.Preferences";
inline constexpr const char* kPeopleBookBundleIdentifier = "com.corvex.PeopleBook";
inline constexpr const char* kRingpadBundleIdentifier = "com.corvex.ringpad";
inline constexpr const char* kCalpadBundleIdentifier = "com.corvex.calpad";
inline constexpr const char* kRemindersBundleIdentifier = "com.corvex.reminders";
inline constexpr const char* kJotpadBundleIdentifier = "com.corvex.jotpad";
inline constexpr const char* kQuillonBundleIdentifier = "com.corvex.quillon";

// ---- MessageAccountCredentialMigration, on the account classes ----------------
// The engine's account class of the account; none (logged) when it has none.
const mail::MFAccountClass* mf_accountClass(const accounts::ACAccount& account);
std::string mf_hostname(const accounts::ACAccount& account);
bool mf_usesSSL(const accounts::ACAccount& account);
// The port the legacy item was kept under: the account's port, or the
// class's (secure) default; a port the class counts as common becomes 25
// for an SMTP account and the class's default port for any other.
uint16_t mf_legacyPortNumberForCredstore(const accounts::ACAccount& account);
std::string mf_legacyCredstoreProtocol(const accounts::ACAccount& account);
std::optional<std::string> mf_legacyPasswordFromCredstore(const accounts::ACAccount& account);
bool mf_removeLegacyPasswordInCredstore(const accounts::ACAccount& account);
// Moves the legacy password into `credential`; whether it did.
bool mf_migrateCredentialsIfNecessaryWithAccountCredential(const accounts::ACAccount& account,
                                                           accounts::ACAccountCredential& credential);
// The class side: NO without a credential, with one that has a password,
// without a legacy password, and always for the Yahoo class.
bool migrateCredentialsIfNecessaryWithPersistentAccountCredential(const mail::MFAccountClass& accountClass,
                                                                  const accounts::ACAccount& account,
                                                                  accounts::ACAccountCredential* credential);

class Quillgate : public ledgerhost::LHAccountAuthenticationPlugin {
public:
    std::optional<accounts::ACAccountCredential> credentialForAccountClientError(accounts::ACAccount& account,
                                                                                 const ledgerhost::LHClient& client,
                                                                                 prim::Ref<prim::Error>* error) override;
    void verifyCredentialsForAccountAccountStoreCompletion(
        const accounts::ACAccount& account, const ledgerhost::LHAccountStorePtr& accountStore,
        std::function<void(std::optional<accounts::ACAccount>, prim::Ref<prim::Error>)> completion) override;
    void renewCredentialsForAccountAccountStoreOptionsCompletion(
        const accounts::ACAccount& account, const ledgerhost::LHAccountStorePtr& accountStore,
        const prim::Ref<prim::Dictionary>& options, std::function<void(int, prim::Ref<prim::Error>)> completion) override;
    bool isPushSupportedForAccount(const accounts::ACAccount& account) override;

    bool _clientIsEntitled(const ledgerhost::LHClient& client) const;
    // Logs in to the account's server with its own settings.
    bool _verifyAccountError(const mail::MFAccount& account, prim::Ref<prim::Error>* error) const;
    // Shows the password alert and waits, without a time limit, for the
    // answer: the response and, for "OK", the typed password.
    void _showPasswordPromptWithAccountCompletionBlock(
        const accounts::ACAccount& account,
        const std::function<void(uint32_t, std::optional<std::string>)>& completion) const;
    std::string _passwordPromptTitleWithCredential(const std::optional<accounts::ACAccountCredential>& credential) const;
    std::string _passwordPromptMessageWithAccount(const accounts::ACAccount& account) const;
    std::vector<std::string> _promptBundleIdentifierWhitelistWithAccount(const accounts::ACAccount& account) const;
    // The alert's contents as posted.
    prim::Ref<prim::Dictionary> passwordPromptContents(const accounts::ACAccount& account) const;
    void _logWithAccountLevelReasonMessage(const accounts::ACAccount* account, int level, std::string_view reason,
                                           std::string_view message) const;
    // The text of such a line.
    static std::string logText(const accounts::ACAccount* account, std::string_view reason, std::string_view message);
};

// "%@" of a format replaced by the arguments in turn (what an argument
// holds is never read as a format).
std::string formatWithObjects(std::string_view format, const std::vector<std::string>& arguments);

} // namespace tessel::quillgate
