#include "platform/accounts/accounts.h"

#include <fcntl.h>
#include <algorithm>
#include <sys/file.h>
#include <unistd.h>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace tessel::accounts {

namespace {

std::filesystem::path storeFile() { return paths::resolve("Library/Accounts/Accounts.plist"); }

// Processes that keep the CorvexAccount configuration hear of its change;
// other accounts' changes reach their readers through their own clients.
void postCorvexAccountChange(bool enabled, const std::string& type) {
    if (enabled && type == ACAccountTypeIdentifierCorvexAccount) notify::post(kCorvexAccountConfigurationChangedNotification);
}

// Writers of the store take this lock, so that two saves never lose one
// another's accounts.
class StoreLock {
public:
    StoreLock() {
        std::error_code ec;
        std::filesystem::create_directories(storeFile().parent_path(), ec);
        fd_.reset(::open((storeFile().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (fd_) while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
    }
    bool held() const { return bool(fd_); }

private:
    UniqueFd fd_;
};

std::vector<ACAccount> readStore() {
    std::vector<ACAccount> out;
    auto value = prim::readPlistFile(storeFile());
    auto list = value ? prim::cast<prim::Array>(value.value()) : nullptr;
    if (!list) return out;
    for (size_t i = 0; i < list->size(); ++i)
        if (auto account = ACAccount::fromValue(list->at(i))) out.push_back(*account);
    return out;
}

// Entries of the store that are no account this code can read (another
// version's, or damaged): a save keeps them as they were.
std::vector<prim::Ref<prim::Value>> unreadEntries() {
    std::vector<prim::Ref<prim::Value>> out;
    auto value = prim::readPlistFile(storeFile());
    auto list = value ? prim::cast<prim::Array>(value.value()) : nullptr;
    if (!list) return out;
    for (size_t i = 0; i < list->size(); ++i)
        if (!ACAccount::fromValue(list->at(i))) out.push_back(list->at(i));
    return out;
}

prim::Result<void> writeStore(const std::vector<ACAccount>& all) {
    auto list = prim::Array::make();
    for (const auto& a : all) list->append(a.dictionary());
    for (const auto& entry : unreadEntries()) list->append(entry);
    auto written = prim::writePlistFile(storeFile(), *list, prim::PlistFormat::XML, 0600);
    if (!written) return prim::makeError(kACErrorDomain, kACErrorStoreUnwritable, written.error()->message());
    return {};
}

} // namespace

void ACAccount::setEnabledForDataclass(bool enabled, const std::string& dataclass) {
    if (enabled) enabled_.insert(dataclass);
    else enabled_.erase(dataclass);
}

prim::Ref<prim::Dictionary> ACAccount::dictionary() const {
    auto classes = prim::Array::make();
    for (const auto& c : enabled_) classes->append(prim::String::make(c));
    auto d = prim::dict({{"identifier", identifier_}, {"accountType", type_}, {"username", username_}});
    if (!parent_.empty()) d->set("parentAccountIdentifier", parent_);
    if (!description_.empty()) d->set("accountDescription", description_);
    d->set("enabledDataclasses", classes);
    d->set("active", active_);
    if (!authenticationType_.empty()) d->set("authenticationType", authenticationType_);
    if (authenticated_) d->set("authenticated", true);
    if (properties_ && !properties_->empty()) d->set("properties", properties_->deepCopy());
    return d;
}

std::optional<ACAccount> ACAccount::fromValue(const prim::Ref<prim::Value>& value) {
    auto d = prim::cast<prim::Dictionary>(value);
    auto id = d ? d->getString("identifier") : std::nullopt;
    if (!id || id->empty()) return std::nullopt;
    ACAccount a(*id, d->getString("accountType").value_or(""));
    a.parent_ = d->getString("parentAccountIdentifier").value_or("");
    a.username_ = d->getString("username").value_or("");
    a.description_ = d->getString("accountDescription").value_or("");
    if (auto classes = d->getArray("enabledDataclasses"))
        for (size_t i = 0; i < classes->size(); ++i)
            if (auto s = prim::cast<prim::String>(classes->at(i))) a.enabled_.insert(s->value());
    a.active_ = d->getBool("active").value_or(true);
    a.authenticationType_ = d->getString("authenticationType").value_or("");
    a.authenticated_ = d->getBool("authenticated").value_or(false);
    if (auto properties = d->getDict("properties")) a.properties_ = prim::cast<prim::Dictionary>(properties->deepCopy());
    return a;
}

prim::Ref<prim::Value> ACAccount::accountProperty(const std::string& key) const {
    return properties_ ? properties_->get(key) : nullptr;
}

void ACAccount::setAccountProperty(const std::string& key, prim::Ref<prim::Value> value) {
    // Copies of an account share nothing once one of them changes.
    properties_ = properties_ ? prim::cast<prim::Dictionary>(properties_->deepCopy()) : prim::Dictionary::make();
    if (value) properties_->set(key, value);
    else properties_->remove(key);
}

ACAccountStore::ACAccountStore() : queue_(dispatch::Queue::create("com.corvex.accounts.store")) {}

std::shared_ptr<ACAccountStore> ACAccountStore::defaultStore() {
    return std::shared_ptr<ACAccountStore>(new ACAccountStore());
}

std::vector<ACAccount> ACAccountStore::allAccounts() const { return readStore(); }

std::vector<std::string> ACAccountStore::accountIdentifiersEnabledForDataclass(const std::string& dataclass) const {
    std::vector<std::string> ids;
    for (const auto& a : readStore())
        if (a.isEnabledForDataclass(dataclass)) ids.push_back(a.identifier());
    return ids;
}

std::optional<ACAccount> ACAccountStore::accountWithIdentifier(const std::string& identifier) const {
    for (auto& a : readStore())
        if (a.identifier() == identifier) return a;
    return std::nullopt;
}

prim::Result<void> ACAccountStore::saveAccountSync(const ACAccount& account) {
    StoreLock lock;
    if (!lock.held()) return prim::makeError(kACErrorDomain, kACErrorStoreUnwritable, "the store cannot be locked");
    auto all = readStore();
    bool replaced = false;
    for (auto& a : all)
        if (a.identifier() == account.identifier()) {
            a = account;
            replaced = true;
        }
    if (!replaced) all.push_back(account);
    // A dirty credential is stored with its account's save.
    if (account.isPropertyDirty(ACPropertyKeyCredential))
        if (auto stored = setCredentialForAccount(account); !stored) return stored;
    auto written = writeStore(all);
    if (written) postCorvexAccountChange(notificationsEnabled_, account.accountTypeIdentifier());
    return written;
}

void ACAccountStore::saveAccount(const ACAccount& account, std::function<void(bool, prim::Ref<prim::Error>)> completion) {
    // The store lives on in the save it has queued.
    auto self = shared_from_this();
    queue_->async([self, account, completion = std::move(completion)] {
        auto saved = self->saveAccountSync(account);
        if (completion) completion(saved.ok(), saved.ok() ? nullptr : saved.error());
    });
}

prim::Result<void> ACAccountStore::removeAccount(const std::string& identifier) {
    StoreLock lock;
    if (!lock.held()) return prim::makeError(kACErrorDomain, kACErrorStoreUnwritable, "the store cannot be locked");
    auto all = readStore();
    auto before = all.size();
    std::string type;
    for (const auto& a : all)
        if (a.identifier() == identifier) type = a.accountTypeIdentifier();
    std::erase_if(all, [&](const ACAccount& a) { return a.identifier() == identifier; });
    if (all.size() == before) return prim::makeError(kACErrorDomain, kACErrorAccountNotFound, "no account " + identifier);
    auto written = writeStore(all);
    // A removed account's credential goes with it.
    if (written) credstore::removePassword(kACCredentialService, identifier);
    if (written) postCorvexAccountChange(notificationsEnabled_, type);
    return written;
}

void ACAccountStore::removeAccount(const std::string& identifier, std::function<void(bool, prim::Ref<prim::Error>)> completion) {
    auto self = shared_from_this();
    queue_->async([self, identifier, completion = std::move(completion)] {
        auto removed = self->removeAccount(identifier);
        if (completion) completion(removed.ok(), removed.ok() ? nullptr : removed.error());
    });
}

prim::Result<std::vector<ACAccount>> ACAccountStore::accountsWithAccountTypeIdentifiers(const std::vector<std::string>& types) const {
    std::error_code ec;
    if (std::filesystem::exists(storeFile(), ec)) {
        auto value = prim::readPlistFile(storeFile());
        if (!value || !prim::cast<prim::Array>(value.value()))
            return prim::makeError(kACErrorDomain, kACErrorStoreUnreadable, "the store is not a list of accounts");
    }
    std::vector<ACAccount> out;
    for (auto& a : readStore())
        if (std::find(types.begin(), types.end(), a.accountTypeIdentifier()) != types.end()) out.push_back(a);
    return out;
}

std::optional<ACAccountCredential> ACAccountStore::credentialForAccount(const ACAccount& account,
                                                                        prim::Ref<prim::Error>* error) const {
    auto fail = [&](int64_t code, const char* why) -> std::optional<ACAccountCredential> {
        if (error) *error = prim::makeError(kACErrorDomain, code, why);
        return std::nullopt;
    };
    credstore::Status status = credstore::Status::Ok;
    auto stored = credstore::copyPassword(kACCredentialService, account.identifier(), &status);
    if (status == credstore::Status::NotFound) return fail(kACErrorCredentialNotFound, "the account has no credential");
    if (!stored) return fail(kACErrorStoreUnreadable, "the credential store cannot be read");
    auto credential = ACAccountCredential::fromArchive(*stored);
    if (!credential) return fail(kACErrorStoreUnreadable, "the stored credential cannot be read");
    return credential;
}

prim::Result<void> ACAccountStore::setCredentialForAccount(const ACAccount& account) {
    if (!account.credential()) {
        auto status = credstore::removePassword(kACCredentialService, account.identifier());
        if (status == credstore::Status::Ok || status == credstore::Status::NotFound) return {};
        return prim::makeError(kACErrorDomain, kACErrorStoreUnwritable, "the credential cannot be removed");
    }
    if (credstore::setPassword(kACCredentialService, account.identifier(), account.credential()->archive()) !=
        credstore::Status::Ok)
        return prim::makeError(kACErrorDomain, kACErrorStoreUnwritable, "the credential cannot be stored");
    return {};
}

std::string ACAccountCredential::archive() const {
    auto d = prim::Dictionary::make();
    if (!credentialType_.empty()) d->set("type", credentialType_);
    if (!token_.empty()) d->set("token", token_);
    if (password_) d->set("password", *password_);
    auto bytes = prim::writePlist(*d, prim::PlistFormat::XML);
    return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
}

std::optional<ACAccountCredential> ACAccountCredential::fromArchive(std::string_view bytes) {
    auto value = prim::readPlist(bytes);
    auto d = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    if (!d) return std::nullopt;
    ACAccountCredential c(d->getString("type").value_or(""), d->getString("token").value_or(""));
    c.password_ = d->getString("password");
    return c;
}

std::vector<ACAccount> ACAccountStore::childAccountsForAccount(const ACAccount& parent) const {
    std::vector<ACAccount> out;
    if (parent.identifier().empty()) return out;
    for (auto& a : readStore())
        if (a.parentAccountIdentifier() == parent.identifier()) out.push_back(a);
    return out;
}

std::optional<std::string> ACAccountStore::accountTypeWithAccountTypeIdentifier(const std::string& identifier) {
    for (const char* known : {ACAccountTypeIdentifierSMTP, ACAccountTypeIdentifierPOP, ACAccountTypeIdentifierIMAP, ACAccountTypeIdentifierIMAPMail,
                              ACAccountTypeIdentifierGmail, ACAccountTypeIdentifierYahoo, ACAccountTypeIdentifierCloudIMAP,
                              ACAccountTypeIdentifierCorvexAccount, ACAccountTypeIdentifierExchange, ACAccountTypeIdentifierHotmail,
                              ACAccountTypeIdentifierAol, ACAccountTypeIdentifierDesklineServer})
        if (identifier == known) return identifier;
    return std::nullopt;
}

} // namespace tessel::accounts
