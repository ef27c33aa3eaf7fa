// Quillhop: the data migrator of the mail accounts in the platform's
// account store. After a system upgrade or restore the data-migration host
// runs it once; it removes outgoing accounts that must be made when needed
// rather than stored, clears the stored certificate-trust flag and rewrites
// one outside provider's accounts to plain IMAP and SMTP settings, then
// records the accounts' layout version 2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/plugins/quillcommon/quillon_container.h"
#include "platform/accounts/accounts.h"
#include "platform/upgrademover/data_class_migrator.h"

namespace tessel::quillhop {

inline constexpr const char* kQuillonPreferenceDomain = quillcommon::MFQuillonPreferenceDomain;
inline constexpr const char* kMessageAccountsVersionKey = "MessageAccountsVersion";
inline constexpr int64_t kCurrentMessageAccountsVersion = 2;

// Account property keys of the mail library.
inline constexpr const char* kMFServerSSLCertificateIsTrusted = "MFServerSSLCertificateIsTrusted";
inline constexpr const char* kMailAccountHostname = "Hostname";
inline constexpr const char* kMailAccountEmailAddresses = "EmailAddresses";
inline constexpr const char* kMailAccountPortNumber = "PortNumber";
inline constexpr const char* kMailAccountSSLEnabled = "SSLEnabled";
inline constexpr const char* kMFMailAccountAuthenticationScheme = "AuthenticationScheme";
inline constexpr const char* kSMTPIdentifierKey = "SMTPIdentifier";
inline constexpr const char* kProtocolKey = "Protocol";
inline constexpr const char* kClassKey = "Class";

// Account classes of the mail library.
inline constexpr const char* kSMTPAccountClass = "SMTPAccount";
inline constexpr const char* kYahooSMTPAccountClass = "YahooSMTPAccount";
inline constexpr const char* kCloudSMTPAccountClass = "CloudSMTPAccount";
inline constexpr const char* kIMAPAccountClass = "IMAPAccount";

// The outside provider whose own account class is replaced by plain
// IMAP and SMTP settings.
inline constexpr const char* kProviderIMAPAccountClass = "OutlandIMAPAccount";
inline constexpr const char* kProviderIMAPHostname = "imap.outland-mail.example";
inline constexpr const char* kProviderSMTPHostname = "smtp.outland-mail.example";
inline constexpr const char* kProviderMailDomain = "outland-mail.example";

// The mail library's class for a stored account: its own "Class" setting,
// or the class of its account type; empty when neither gives one.
std::string accountClassString(const accounts::ACAccount& account);

// The steps a stored version runs besides the outgoing-account removal.
struct LadderSteps {
    bool certificateFlag = false;
    bool providerFixUp = false;
};
LadderSteps stepsForVersion(int64_t storedVersion, bool restoredFromOtherDevice);

class MessageQuillhop : public upgrademover::DataClassMigrator {
public:
    MessageQuillhop();
    explicit MessageQuillhop(std::shared_ptr<accounts::ACAccountStore> accountStore);

    std::string dataClassName() override { return "mfaccounts"; }
    float estimatedDuration() override { return -1.0f; }
    float migrationProgress() override { return -1.0f; }
    bool performMigration() override;

    static int64_t currentVersion();
    static void setVersion(int64_t version);

    bool removeSMTPAccountsThatShouldBeDynamic();
    bool removeCertificateIsTrustedFlag();
    bool setProviderAccountProperties();

private:
    bool saveAccounts(const std::vector<accounts::ACAccount>& list);
    bool removeAccounts(const std::vector<accounts::ACAccount>& list);

    std::shared_ptr<accounts::ACAccountStore> accountStore_;
};

} // namespace tessel::quillhop
