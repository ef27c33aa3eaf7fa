#include "mail/app/shell/mail_app_diagnostics.h"

#include <chrono>

#include "platform/composesheet/mf_date_formatting.h"
#include "platform/lockvault/lockvault.h"
#include "platform/touchviews/tv_date_label.h"

namespace tessel::quillon {

namespace {

// The long form of a date (not the short style), in the user's time zone.
std::string formatDate(std::chrono::system_clock::time_point when) {
    const double sinceReferenceDate =
        std::chrono::duration<double>(when.time_since_epoch()).count() - tv::TVTimeIntervalSince1970OfReferenceDate;
    return compose::mf_formatDateShortStyle(sinceReferenceDate, false);
}

} // namespace

std::string mailAccountCopyDiagnosticInformation(const mail::MailAccount& account) {
    // What identifies the account and its state; never its password, user
    // name, addresses or the name the user gave it.
    std::string out = "Account " + account.uniqueId() + " (" + account.accountTypeString() + ")";
    out += "\n  active: " + std::string(account.isActive() ? "YES" : "NO");
    if (!account.isLocalAccount()) {
        out += "\n  server: " + account.hostname() + ":" + std::to_string(account.portNumber()) +
               (account.usesSSL() ? " (SSL)" : "");
    }
    if (auto error = account.connectionError())
        out += "\n  connection error: " + error->domain() + " " + std::to_string(error->code());
    return out;
}

std::string MailAppDiagnostics::contentProtectionDiagnosticState() {
    std::string out = "==== Content Protection ====\n";
    out += "  state: " + std::string(lockvault::getLockState() == lockvault::kLockStateLocked ? "locked" : "unlocked") + "\n";
    out += "  unlocked since boot: " + std::string(lockvault::isUnlockedSinceBoot() ? "YES" : "NO") + "\n";
    return out;
}

std::string MailAppDiagnostics::diagnosticText() {
    std::string text;
    // No web attachment stores exist on this platform; their section is
    // left out as the empty list would be.
    text += "\n==== Accounts ====\n";
    prim::Ref<prim::Error> error;
    auto accounts = mail::MailAccount::mailAccountsWithError(&error);
    if (error) text += "  last error: " + error->domain() + " " + std::to_string(error->code()) + " " + error->message() + "\n";
    if (auto reload = mail::MailAccount::lastMailAccountsReloadDate()) text += "  last reload: " + formatDate(*reload) + "\n";
    for (const auto& account : accounts) {
        if (!account) continue;
        std::string info = mailAccountCopyDiagnosticInformation(*account);
        if (!info.empty()) text += "\n" + info + "\n";
    }
    text += contentProtectionDiagnosticState();
    return text;
}

std::string MailAppDiagnostics::copyDiagnosticInformation() { return diagnosticText(); }

} // namespace tessel::quillon
