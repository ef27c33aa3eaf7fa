/*
 * Maps a system account to an engine account class and wraps both in an MFAccount. A static table
 * holds the classes; an account finds its row by its own class name or, without one, by its type.
 * Host, SSL and port are then worked out from the row and the account's properties each time they
 * are asked for. For mail classes the constructor also fills an IMAPAccount with those values
 * once, so it is a snapshot of the settings at load time.
 */
#include "platform/mailengine/mf_account_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/mailengine/mf_imap_account.h"

namespace tessel::mail {

namespace {

// MFAccount and the lookup functions hand out pointers into this vector, so it must stay unchanged
// once built. Field order follows MFAccountClass: name, displayed type, fixed host, always SSL,
// plain port, secure port, common ports, legacy protocol, validation type, mail class.
const std::vector<MFAccountClass>& accountClasses() {
    static const std::vector<MFAccountClass> classes = {
        {kMFIMAPAccountClass, "IMAP", "", false, 143, 993, {143, 993}, "imap", "IMAP", true},
        {kMFSMTPAccountClass, "SMTP", "", false, 25, 465, {25, 465, 587}, "smtp", "SMTP", false},
        {kMFPOPAccountClass, "POP", "", false, 110, 995, {110, 995}, "pop3", "", false},
        {kMFGmailAccountClass, "Gmail", "imap.gmail.com", true, 143, 993, {143, 993}, "imap", "IMAP", true},
        {kMFYahooAccountClass, "Yahoo", "imap.mail.yahoo.com", true, 143, 993, {143, 993}, "imap", "IMAP", true},
    };
    return classes;
}

// An unknown type gives an empty name, which matches no row of the table and so ends as a null
// class in the lookup.
std::string classNameForType(const std::string& type) {
    if (type == accounts::ACAccountTypeIdentifierSMTP) return kMFSMTPAccountClass;
    if (type == accounts::ACAccountTypeIdentifierPOP) return kMFPOPAccountClass;
    if (type == accounts::ACAccountTypeIdentifierIMAP || type == accounts::ACAccountTypeIdentifierIMAPMail)
        return kMFIMAPAccountClass;
    if (type == accounts::ACAccountTypeIdentifierGmail) return kMFGmailAccountClass;
    if (type == accounts::ACAccountTypeIdentifierYahoo) return kMFYahooAccountClass;
    return "";
}

std::optional<std::string> stringProperty(const accounts::ACAccount& account, const char* key) {
    auto s = prim::cast<prim::String>(account.accountProperty(key));
    if (!s) return std::nullopt;
    return s->value();
}

} // namespace

namespace {
// Shared by the whole process; atomic, so one thread may set it while another reads it without a
// lock.
std::atomic<bool> gShouldHealAccounts{false};
} // namespace

void MFAccount::setShouldHealAccounts(bool heal) { gShouldHealAccounts = heal; }
bool MFAccount::shouldHealAccounts() { return gShouldHealAccounts; }

// The common ports can hold more than the two defaults: 587 counts as common for SMTP, whose
// defaults are 25 and 465.
bool MFAccountClass::isCommonPortNumber(uint16_t port) const {
    return std::find(commonPortNumbers.begin(), commonPortNumbers.end(), port) != commonPortNumbers.end();
}

// The match is exact and case-sensitive.
const MFAccountClass* MFAccountLoader::accountClassNamed(std::string_view name) {
    for (const auto& c : accountClasses())
        if (c.name == name) return &c;
    return nullptr;
}

const MFAccountClass* MFAccountLoader::accountClassForPersistentAccount(const accounts::ACAccount& account,
                                                                        prim::Ref<prim::Error>* error) {
    auto named = stringProperty(account, kMFAccountClassKey);
    // A non-empty class name wins over the type. If the table lacks that name, the lookup fails
    // even when the type alone would have found a class.
    std::string name = named && !named->empty() ? *named : classNameForType(account.accountTypeIdentifier());
    if (auto* c = accountClassNamed(name)) return c;
    if (error)
        *error = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid,
                                 "no mail account class for type " + account.accountTypeIdentifier());
    return nullptr;
}

MFAccountRef MFAccountLoader::accountWithPersistentAccount(const accounts::ACAccount& account,
                                                           prim::Ref<prim::Error>* error) {
    auto* c = accountClassForPersistentAccount(account, error);
    if (!c) return nullptr;
    return std::make_shared<MFAccount>(*c, account);
}

// Keeps the address of `accountClass`, so the class must outlive this object, as the static
// table's rows do. The persistent account is moved into place before the body runs, because
// hostname(), portNumber() and usesSSL() below read it.
MFAccount::MFAccount(const MFAccountClass& accountClass, accounts::ACAccount persistentAccount)
    : class_(&accountClass), persistent_(std::move(persistentAccount)) {
    if (persistent_.credential()) password_ = persistent_.credential()->password();
    if (class_->isMailAccountClass) {
        MailAccount::Properties p;
        p[MailAccountUniqueIdKey] = persistent_.identifier();
        // Gmail and Yahoo accounts get the IMAP type here too; they differ by the host and SSL
        // values their class supplies.
        p[MailAccountTypeKey] = IMAPAccount::kAccountType;
        p[MFMailAccountUsername] = persistent_.username();
        p[MailAccountHostname] = hostname();
        p[MailAccountPortNumber] = std::to_string(portNumber());
        p[MailAccountSSLEnabled] = usesSSL() ? "1" : "0";
        p[MailAccountIsActive] = persistent_.isActive() ? "1" : "0";
        if (!persistent_.accountDescription().empty()) p[MFMailAccountDescription] = persistent_.accountDescription();
        // The password is not among the properties, and a later setPassword does not reach this
        // object.
        mail_ = IMAPAccount::create(std::move(p));
    }
}

std::string MFAccountClass::hostnameForAccount(const accounts::ACAccount& account) const {
    if (!fixedHostname.empty()) return fixedHostname;
    auto s = prim::cast<prim::String>(account.accountProperty(MailAccountHostname));
    return s ? s->value() : "";
}

// Accepts a boolean, a number (non-zero is yes) or one of three exact strings. "yes" in lower
// case, a missing value or another kind of value all count as no.
bool MFAccountClass::usesSSLForAccount(const accounts::ACAccount& account) const {
    if (alwaysUsesSSL) return true;
    auto v = account.accountProperty(MailAccountSSLEnabled);
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->int64Value() != 0;
    if (auto s = prim::cast<prim::String>(v)) return s->value() == "1" || s->value() == "YES" || s->value() == "true";
    return false;
}

// An unusable port is treated like a missing one, not reported. For the IMAP class, "1993" gives
// 1993, while "993x" or 70000 falls back to 993 with SSL and 143 without.
uint16_t MFAccountClass::portNumberForAccount(const accounts::ACAccount& account) const {
    auto v = account.accountProperty(MailAccountPortNumber);
    int64_t port = 0;
    // A number that is not an exact 64-bit integer becomes 0, which the range check below rejects.
    if (auto n = prim::cast<prim::Number>(v)) port = n->exactInt64().value_or(0);
    else if (auto s = prim::cast<prim::String>(v)) {
        char* end = nullptr;
        long parsed = std::strtol(s->value().c_str(), &end, 10);
        // `end` must have reached the end of the text, so digits followed by other characters
        // leave `port` at 0.
        if (!s->value().empty() && *end == '\0') port = parsed;
    }
    // The range check comes before the cast; without it 70000 would wrap to 4464 in 16 bits.
    if (port > 0 && port <= 65535) return uint16_t(port);
    if (usesSSLForAccount(account) && defaultSecurePortNumber != 0) return defaultSecurePortNumber;
    return defaultPortNumber;
}

std::string MFAccount::hostname() const { return class_->hostnameForAccount(persistent_); }
bool MFAccount::usesSSL() const { return class_->usesSSLForAccount(persistent_); }
uint16_t MFAccount::portNumber() const { return class_->portNumberForAccount(persistent_); }

std::string MFAccount::displayName() const {
    return persistent_.accountDescription().empty() ? persistent_.username() : persistent_.accountDescription();
}

void MFAccount::setPassword(std::optional<std::string> password) { password_ = std::move(password); }

// Starts from the stored credential so its other parts are kept, then overwrites the password,
// even with none if it was cleared. The stored account itself is not changed.
accounts::ACAccountCredential MFAccount::credential() const {
    accounts::ACAccountCredential c = persistent_.credential().value_or(accounts::ACAccountCredential());
    c.setPassword(password_);
    return c;
}

bool MFAccount::fetchTokensIfNecessary(prim::Ref<prim::Error>* error) {
    // An empty password counts as no password. On success `error` is left untouched.
    if (password_ && !password_->empty()) return true;
    if (error) *error = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorNoPassword, "the account has no password");
    return false;
}

// A null error gives false, so the result of a call that succeeded can be passed in directly.
bool mf_isMissingAccountCredentialError(const prim::Ref<prim::Error>& error) {
    return error && error->is(accounts::kACErrorDomain, accounts::kACErrorCredentialNotFound);
}

std::string MFLookupLocalizedString(std::string_view key, std::string_view defaultValue, std::string_view table) {
    (void)key;
    (void)table;
    return std::string(defaultValue);
}

} // namespace tessel::mail
