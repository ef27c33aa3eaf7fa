// MFAccountLoader: the mail engine's view of an account of the system's
// account store. Each account is of one engine account class (IMAP, SMTP,
// POP, Gmail, Yahoo), which knows its servers' fixed host name, ports and
// the protocol under which older releases kept the account's password in
// the Credstore. Loading makes an MFAccount: the class, the account's
// settings and the password of the account's credential (in memory only);
// the accounts the engine can read mail from also get their MailAccount.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts/accounts.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

// Names of the engine's account classes (the account property "Class"
// when the account names its own).
inline constexpr const char* kMFIMAPAccountClass = "IMAPAccount";
inline constexpr const char* kMFSMTPAccountClass = "SMTPAccount";
inline constexpr const char* kMFPOPAccountClass = "POPAccount";
inline constexpr const char* kMFGmailAccountClass = "GmailAccount";
inline constexpr const char* kMFYahooAccountClass = "YahooAccount";
inline constexpr const char* kMFAccountClassKey = "Class";

struct MFAccountClass {
    std::string name;
    // Shown to the user ("IMAP", "Gmail"...).
    std::string displayedAccountType;
    // The servers of a provider class; empty: the account's own.
    std::string fixedHostname;
    bool alwaysUsesSSL = false;
    uint16_t defaultPortNumber = 0;
    uint16_t defaultSecurePortNumber = 0;
    // The ports the class's servers commonly listen on.
    std::vector<uint16_t> commonPortNumbers;
    // The protocol of the class's items in the legacy Credstore.
    std::string legacyCredstoreProtocol;
    // What MFAccountValidator checks for the class ("IMAP", "SMTP"); empty
    // when it cannot check it.
    std::string validationType;
    // Whether the engine reads mail of the class through a MailAccount.
    bool isMailAccountClass = false;

    bool isCommonPortNumber(uint16_t port) const;
    // The account's settings as the class reads them: the fixed host name
    // or the account's "Hostname"; always SSL or the account's
    // "SSLEnabled" (NO when absent or not boolean-like); the account's
    // non-zero integer "PortNumber", else the secure default when SSL is
    // used and the class has one, else the default.
    std::string hostnameForAccount(const accounts::ACAccount& account) const;
    bool usesSSLForAccount(const accounts::ACAccount& account) const;
    uint16_t portNumberForAccount(const accounts::ACAccount& account) const;
};

// An account as the engine uses it.
class MFAccount {
public:
    MFAccount(const MFAccountClass& accountClass, accounts::ACAccount persistentAccount);

    const MFAccountClass& accountClass() const { return *class_; }
    const accounts::ACAccount& persistentAccount() const { return persistent_; }
    std::string uniqueId() const { return persistent_.identifier(); }
    std::string hostname() const;
    // The account's port, else the class's (secure) default.
    uint16_t portNumber() const;
    bool usesSSL() const;
    std::string username() const { return persistent_.username(); }
    std::string displayName() const;

    // The password signing the account in (from its credential); set
    // through setPassword. Never written anywhere by this object.
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> password);
    // The account's credential with the password given here.
    accounts::ACAccountCredential credential() const;

    // Fetches the tokens a token-signed account needs; the engine's classes
    // all sign in with a password, so there are none to fetch. False with
    // `*error` when the account has no password to sign in with.
    bool fetchTokensIfNecessary(prim::Ref<prim::Error>* error);

    // The MailAccount of a mail class; null for others.
    const MailAccountRef& mailAccount() const { return mail_; }

    // Healing: with it on, loading the mail accounts keeps an entry that
    // lost its unique identifier, gives it a new one and writes it back.
    // Off by default: only the application that owns the accounts heals.
    static void setShouldHealAccounts(bool heal);
    static bool shouldHealAccounts();

private:
    const MFAccountClass* class_;
    accounts::ACAccount persistent_;
    std::optional<std::string> password_;
    MailAccountRef mail_;
};
using MFAccountRef = std::shared_ptr<MFAccount>;

class MFAccountLoader {
public:
    // The class for the account: its "Class" property, else its type; null
    // with `*error` when the engine has none for it.
    static const MFAccountClass* accountClassForPersistentAccount(const accounts::ACAccount& account,
                                                                  prim::Ref<prim::Error>* error);
    // The engine's account; null with `*error` when it has no class for it.
    static MFAccountRef accountWithPersistentAccount(const accounts::ACAccount& account,
                                                     prim::Ref<prim::Error>* error);
    // The class of that name; null when the engine has none.
    static const MFAccountClass* accountClassNamed(std::string_view name);
};

// Whether the error says the account has no stored credential (which is no
// failure: the account just has none yet).
bool mf_isMissingAccountCredentialError(const prim::Ref<prim::Error>& error);

// The text of `key` in the strings table `table`; the default when the
// table has none (the engine ships its texts in the defaults).
std::string MFLookupLocalizedString(std::string_view key, std::string_view defaultValue, std::string_view table);

} // namespace tessel::mail
