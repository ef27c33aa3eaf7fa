#include "platform/mailengine/mf_account.h"

#include <algorithm>
#include <cctype>


#include "platform/base/process.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account_file.h"
#include "platform/mailengine/mf_account_loader.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace tessel::mail {

const log::Logger& accountsLog() {
    static const log::Logger logger("com.corvex.mail", "Accounts");
    return logger;
}

namespace detail {
namespace {
std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

prim::Result<prim::Ref<prim::Dictionary>> readFileLocked() {
    const auto path = MailAccount::accountsFilePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return prim::Dictionary::make();
    auto value = prim::readPlistFile(path);
    if (!value) return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorAccountsFile,
                                       "cannot read the accounts file: " + value.error()->message());
    auto dict = prim::cast<prim::Dictionary>(value.value());
    if (!dict) return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorAccountsFile,
                                      "the accounts file is not a dictionary");
    return dict;
}
} // namespace

prim::Result<prim::Ref<prim::Array>> readAccountsSection(std::string_view section) {
    std::lock_guard lock(fileMutex());
    auto dict = readFileLocked();
    if (!dict) return dict.error();
    auto array = dict.value()->getArray(section);
    return array ? array : prim::Array::make();
}

prim::Result<void> writeAccountsSection(std::string_view section, const prim::Ref<prim::Array>& entries) {
    std::lock_guard lock(fileMutex());
    auto dict = readFileLocked();
    // A file we cannot read is not overwritten: it may hold accounts.
    if (!dict) return dict.error();
    dict.value()->set(section, entries);
    auto written = prim::writePlistFile(MailAccount::accountsFilePath(), *dict.value(), prim::PlistFormat::XML, 0600);
    if (!written) return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorAccountsFile,
                                         "cannot write the accounts file: " + written.error()->message());
    return {};
}

prim::Ref<prim::Dictionary> dictionaryFromProperties(const std::map<std::string, std::string>& properties) {
    auto dict = prim::Dictionary::make();
    for (const auto& [k, v] : properties) dict->set(k, prim::str(v));
    return dict;
}

std::map<std::string, std::string> propertiesFromDictionary(const prim::Dictionary& dictionary) {
    std::map<std::string, std::string> out;
    for (const auto& key : dictionary.keys()) {
        auto k = prim::cast<prim::String>(key);
        if (!k) continue;
        if (auto v = dictionary.getString(k->value())) out[k->value()] = *v;
    }
    return out;
}

} // namespace detail

namespace {

// Where the user's choice of sending account is kept (Quillon's domain).
constexpr const char* kQuillonPreferencesDomain = "com.corvex.quillon";
constexpr const char* kDefaultSendingAccountKey = "MailDefaultSendingAccount";

struct AccountList {
    std::mutex mutex;
    bool loaded = false;
    std::vector<MailAccountRef> accounts;
    prim::Ref<prim::Error> lastError;
    std::optional<std::chrono::system_clock::time_point> lastReload;
};

AccountList& accountList() {
    static AccountList* list = new AccountList();
    return *list;
}

// Reads the file into `list` (its mutex held). Accounts that stay keep
// their objects, so callers holding one see the new values.
void loadLocked(AccountList& list) {
    auto entries = detail::readAccountsSection("MailAccounts");
    list.loaded = true;
    list.lastReload = std::chrono::system_clock::now();
    if (!entries) {
        list.lastError = entries.error();
        accountsLog().error("could not load the accounts: %{public}s", entries.error()->message());
        return;
    }
    list.lastError = nullptr;
    std::vector<MailAccountRef> next;
    const bool heal = MFAccount::shouldHealAccounts();
    bool healed = false;
    for (size_t i = 0; i < entries.value()->size(); ++i) {
        auto dict = entries.value()->get<prim::Dictionary>(i);
        if (!dict) continue;
        auto props = detail::propertiesFromDictionary(*dict);
        auto id = props.find(MailAccountUniqueIdKey);
        if (id == props.end() || id->second.empty()) {
            if (!heal) continue;
            // An entry that lost its identifier gets a new one, kept from
            // now on, instead of the account disappearing.
            auto account = MailAccount::accountWithProperties(props);
            if (!account) continue;
            accountsLog().notice("healed account %{public}s: it had no unique identifier", account->uniqueId());
            next.push_back(std::move(account));
            healed = true;
            continue;
        }
        MailAccountRef account;
        for (auto& old : list.accounts)
            if (old->uniqueId() == id->second && old->accountTypeString() == props[MailAccountTypeKey]) account = old;
        if (account) {
            for (const auto& [k, v] : props) account->setValueForKey(k, v);
        } else {
            account = MailAccount::accountWithProperties(props);
        }
        if (!account) {
            accountsLog().error("skipping an account of unknown type %{public}s", props[MailAccountTypeKey]);
            continue;
        }
        next.push_back(std::move(account));
    }
    list.accounts = std::move(next);
    if (healed) {
        auto healedEntries = prim::Array::make();
        for (const auto& a : list.accounts) healedEntries->append(detail::dictionaryFromProperties(a->properties()));
        if (auto written = detail::writeAccountsSection("MailAccounts", healedEntries); !written)
            accountsLog().error("could not keep the healed accounts: %{public}s", written.error()->message());
    }
}

std::vector<MailAccountRef> loadedAccounts() {
    auto& list = accountList();
    std::lock_guard lock(list.mutex);
    if (!list.loaded) loadLocked(list);
    return list.accounts;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// ---- Class side --------------------------------------------------------------

std::filesystem::path MailAccount::accountsFilePath() { return MFMailDirectory() / "Accounts.plist"; }

std::vector<MailAccountRef> MailAccount::mailAccounts() { return loadedAccounts(); }

std::vector<MailAccountRef> MailAccount::mailAccountsWithError(prim::Ref<prim::Error>* error) {
    auto accounts = loadedAccounts();
    if (error) {
        std::lock_guard lock(accountList().mutex);
        *error = accountList().lastError;
    }
    return accounts;
}

std::vector<MailAccountRef> MailAccount::activeAccounts() {
    std::vector<MailAccountRef> out;
    for (auto& a : loadedAccounts())
        if (a->isActive()) out.push_back(a);
    return out;
}

MailAccountRef MailAccount::defaultMailAccountForDelivery() {
    const auto delivers = [](const MailAccountRef& a) {
        return a && a->isActive() && !a->isLocalAccount() && !a->emailAddresses().empty();
    };
    if (auto domain = prefs::Domain::open(kQuillonPreferencesDomain, process::userName()); domain.ok())
        if (auto chosen = (*domain)->getString(kDefaultSendingAccountKey))
            if (auto account = accountWithUniqueId(*chosen); delivers(account)) return account;
    for (auto& a : loadedAccounts())
        if (delivers(a)) return a;
    return nullptr;
}

std::vector<MailAccountRef> MailAccount::purgableAccounts() {
    std::vector<MailAccountRef> out;
    for (auto& a : loadedAccounts())
        if (a->supportsPurge()) out.push_back(a);
    return out;
}

MailAccountRef MailAccount::accountWithUniqueId(std::string_view uniqueId) {
    for (auto& a : loadedAccounts())
        if (a->uniqueId() == uniqueId) return a;
    return nullptr;
}

prim::Result<void> MailAccount::setMailAccounts(std::vector<MailAccountRef> accounts) {
    auto entries = prim::Array::make();
    for (const auto& a : accounts)
        if (a) entries->append(detail::dictionaryFromProperties(a->properties()));
    auto& list = accountList();
    // The file and the list change together, so that no writer that read the
    // list before puts back what this one replaced.
    std::lock_guard lock(list.mutex);
    auto written = detail::writeAccountsSection("MailAccounts", entries);
    if (!written) return written;
    list.accounts.clear();
    for (auto& a : accounts)
        if (a) list.accounts.push_back(std::move(a));
    list.loaded = true;
    list.lastError = nullptr;
    return {};
}

MailAccountRef detail::addAccountUnlessPresent(const std::function<bool(const MailAccount&)>& present,
                                               MailAccountRef candidate) {
    auto& list = accountList();
    std::lock_guard lock(list.mutex);
    if (!list.loaded) loadLocked(list);
    for (const auto& a : list.accounts)
        if (a && present(*a)) return a;
    auto entries = prim::Array::make();
    for (const auto& a : list.accounts)
        if (a) entries->append(detail::dictionaryFromProperties(a->properties()));
    entries->append(detail::dictionaryFromProperties(candidate->properties()));
    if (detail::writeAccountsSection("MailAccounts", entries)) {
        list.accounts.push_back(candidate);
        list.lastError = nullptr;
    }
    return candidate;
}

void MailAccount::reloadAccounts() {
    auto& list = accountList();
    std::lock_guard lock(list.mutex);
    loadLocked(list);
}

void MailAccount::updateAutoFetchSettings() {
    auto accounts = loadedAccounts();
    for (auto& a : accounts) a->resetMailboxTimer();
    accountsLog().info("#Autofetch updated the automatic-fetch settings of %lu accounts", accounts.size());
}

std::optional<std::chrono::system_clock::time_point> MailAccount::lastMailAccountsReloadDate() {
    std::lock_guard lock(accountList().mutex);
    return accountList().lastReload;
}

void MailAccount::saveStateForAllAccounts() {
    for (auto& a : loadedAccounts()) a->saveState();
}

void MailAccount::resetMailboxTimers() {
    for (auto& a : loadedAccounts()) a->resetMailboxTimer();
}

bool MailAccount::canMoveMessagesFromAccountToAccount(const MailAccount* from, const MailAccount* to) {
    return from && to;
}

MFMailboxUidRef MailAccount::mailboxUidFromActiveAccountsForURL(std::string_view url) {
    for (auto& a : activeAccounts())
        for (auto& m : a->allMailboxUids())
            if (m->URLString() == url) return m;
    return nullptr;
}

MFMailboxUidRef MailAccount::outboxMailboxUid() {
    auto local = LocalAccount::localAccount();
    return local ? local->outboxMailboxUid() : nullptr;
}

void MailAccount::resetForTesting() {
    auto& list = accountList();
    std::lock_guard lock(list.mutex);
    list.accounts.clear();
    list.loaded = false;
    list.lastError = nullptr;
    list.lastReload.reset();
}

MailAccountRef MailAccount::accountWithProperties(const Properties& properties) {
    auto type = properties.find(MailAccountTypeKey);
    if (type == properties.end()) return nullptr;
    if (type->second == IMAPAccount::kAccountType) return IMAPAccount::create(properties);
    if (type->second == GmailAccount::kAccountType) return GmailAccount::create(properties);
    if (type->second == LocalAccount::kAccountType) return LocalAccount::create(properties);
    return nullptr;
}

// ---- One account -------------------------------------------------------------

MailAccount::MailAccount(Properties properties) : properties_(std::move(properties)) {
    auto& id = properties_[MailAccountUniqueIdKey];
    if (id.empty()) id = prim::UUID::random()->string();
    uniqueId_ = id;
    // A password never lives in the properties (and so never in the file).
    properties_.erase("Password");
}

namespace {
std::mutex gPushStyleMutex;
std::function<int(const MailAccount&)>& pushStyleProvider() {
    static std::function<int(const MailAccount&)> provider;
    return provider;
}
} // namespace

void MailAccount::setPushStyleProvider(std::function<int(const MailAccount&)> provider) {
    std::lock_guard lock(gPushStyleMutex);
    pushStyleProvider() = std::move(provider);
}

int MailAccount::pushStyle() const {
    std::function<int(const MailAccount&)> provider;
    {
        std::lock_guard lock(gPushStyleMutex);
        provider = pushStyleProvider();
    }
    return provider ? provider(*this) : kMFPushStylePush;
}

MailAccount::~MailAccount() = default;

std::string MailAccount::URLString() const {
    return lower(accountTypeString()) + "://" + username() + "@" + hostname() + ":" + std::to_string(portNumber());
}

MailAccount::Properties MailAccount::properties() const {
    std::lock_guard lock(mutex_);
    auto props = properties_;
    props[MailAccountTypeKey] = accountTypeString();
    return props;
}

std::string MailAccount::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(key);
    return it == properties_.end() ? std::string() : it->second;
}

void MailAccount::setValueForKey(const std::string& key, std::string value) {
    if (key == MailAccountUniqueIdKey || key == "Password") return;
    std::lock_guard lock(mutex_);
    properties_[key] = std::move(value);
}

std::string MailAccount::displayName() const {
    auto name = valueForKey(MFMailAccountDescription);
    return name.empty() ? username() : name;
}

uint16_t MailAccount::portNumber() const {
    auto text = valueForKey(MailAccountPortNumber);
    char* end = nullptr;
    unsigned long port = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || port == 0 || port > 65535) return usesSSL() ? 993 : 143;
    return uint16_t(port);
}

bool MailAccount::usesSSL() const {
    // Secure unless the account says otherwise.
    auto v = valueForKey(MailAccountSSLEnabled);
    return !(v == "0" || v == "NO" || v == "false");
}

std::vector<std::string> MailAccount::emailAddresses() const {
    std::vector<std::string> out;
    auto text = valueForKey(MailAccountEmailAddresses);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        auto one = text.substr(start, comma - start);
        if (!one.empty()) out.push_back(lower(one));
        start = comma + 1;
    }
    return out;
}

bool MailAccount::isActive() const {
    auto v = valueForKey(MailAccountIsActive);
    return !(v == "0" || v == "NO" || v == "false");
}

void MailAccount::setIsActive(bool active) { setValueForKey(MailAccountIsActive, active ? "1" : "0"); }

bool MailAccount::shouldArchiveByDefault() const {
    auto v = valueForKey(MailAccountArchiveMessages);
    return v == "1" || v == "YES" || v == "true";
}

void MailAccount::setShouldArchiveByDefault(bool archive) {
    setValueForKey(MailAccountArchiveMessages, archive ? "1" : "0");
}

prim::Result<MFMessageStoreSearchResultRef> MailAccount::searchMailboxOnServer(const MFMailboxUid& mailbox,
                                                                            const std::string& searchText,
                                                                            const MFMessageCriterion* criterion,
                                                                            uint32_t limit,
                                                                            std::optional<int64_t> offset) {
    (void)mailbox;
    (void)searchText;
    (void)criterion;
    (void)limit;
    (void)offset;
    return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the account has no server to search");
}

prim::Result<size_t> MailAccount::fetchOlderMessagesInMailbox(const MFMailboxUid& mailbox, uint64_t count,
                                                              bool withoutBodies) {
    (void)mailbox;
    (void)count;
    (void)withoutBodies;
    return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the account has no server to fetch from");
}

bool MailAccount::isEnabledForDataclass(std::string_view dataclass) const {
    return dataclass == kAccountDataclassMail && isActive();
}

std::optional<std::string> MailAccount::password() const {
    return credstore::copyPassword(kMFAccountPasswordService, uniqueId_);
}

prim::Result<void> MailAccount::setPassword(std::string_view password) {
    auto status = credstore::setPassword(kMFAccountPasswordService, uniqueId_, password);
    if (status != credstore::Status::Ok)
        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the password could not be stored");
    return {};
}

prim::Ref<prim::Error> MailAccount::connectionError() const {
    std::lock_guard lock(mutex_);
    return connectionError_;
}

void MailAccount::setConnectionError(prim::Ref<prim::Error> error) {
    std::lock_guard lock(mutex_);
    connectionError_ = std::move(error);
}

void MailAccount::addUserFocusMailbox(const MFMailboxUid& mailbox) {
    if (!ownsMailboxUid(mailbox) || mailbox.type() == kMFMailboxTypeRoot) return;
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = ++userFocusPaths_[mailbox.path()] == 1;
    }
    if (first) userFocusMailboxesDidChange();
}

void MailAccount::removeUserFocusMailbox(const MFMailboxUid& mailbox) {
    if (!ownsMailboxUid(mailbox)) return;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        auto it = userFocusPaths_.find(mailbox.path());
        if (it == userFocusPaths_.end()) return;
        if (--it->second == 0) {
            userFocusPaths_.erase(it);
            last = true;
        }
    }
    if (last) userFocusMailboxesDidChange();
}

std::vector<MFMailboxUidRef> MailAccount::userFocusMailboxUids() const {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, count] : userFocusPaths_) paths.push_back(path);
    }
    std::vector<MFMailboxUidRef> mailboxes;
    for (const auto& path : paths)
        if (auto mailbox = mailboxUidForPath(path)) mailboxes.push_back(std::move(mailbox));
    return mailboxes;
}

MFMailMessageLibraryRef MailAccount::library() const {
    {
        std::lock_guard lock(mutex_);
        if (library_) return library_;
    }
    return MFMailMessageLibrary::defaultInstance();
}

void MailAccount::setLibrary(MFMailMessageLibraryRef library) {
    std::lock_guard lock(mutex_);
    library_ = std::move(library);
}

std::vector<MFMailboxUidRef> MailAccount::allMailboxUids() const {
    auto lib = library();
    return lib ? lib->mailboxesForAccount(uniqueId_) : std::vector<MFMailboxUidRef>{};
}

MFMailboxUidRef MailAccount::mailboxUidForPath(std::string_view path) const {
    for (auto& m : allMailboxUids())
        if (m->path() == path) return m;
    return nullptr;
}

MFMailboxUidRef MailAccount::rootMailbox() const {
    std::lock_guard guard(mutex_);
    // The library numbers mailboxes from 1; 0 is free for the root.
    if (!root_) root_ = std::make_shared<MFMailboxUid>(0, uniqueId_, "", kMFMailboxTypeRoot);
    return root_;
}

bool MailAccount::ownsMailboxUidWithURL(std::string_view url) const {
    // The URL of the account's root ends where a mailbox's path begins.
    const std::string prefix = MFMailboxUid(0, uniqueId_, "", kMFMailboxTypeRoot).URLString();
    return url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0;
}

bool MailAccount::ownsMailboxUid(const MFMailboxUid& mailbox) const { return mailbox.accountIdentifier() == uniqueId_; }

MFMailboxUidRef MailAccount::mailboxUidOfTypeCreateIfNeeded(int type, bool createIfNeeded) {
    for (auto& m : allMailboxUids())
        if (m->type() == type) return m;
    if (!createIfNeeded || type == kMFMailboxTypeOrdinary) return nullptr;
    auto path = defaultPathForType(type);
    if (path.empty()) return nullptr;
    auto lib = library();
    return lib ? lib->mailboxUidForAccountPath(uniqueId_, path, type, true) : nullptr;
}

std::vector<MFLibraryMessageRef> MailAccount::trashMessages() const {
    MFMailboxUidRef trash;
    for (auto& m : allMailboxUids())
        if (m->type() == kMFMailboxTypeTrash) trash = m;
    auto lib = library();
    if (!trash || !lib) return {};
    return lib->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*trash).get());
}

void MailAccount::emptyTrash() {
    auto messages = trashMessages();
    if (auto lib = library(); lib && !messages.empty()) lib->compactMessages(messages);
}

bool MailAccount::newMailboxNameIsAcceptableReasonForFailure(std::string_view name, std::string* reason) const {
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (name.empty()) return fail("The mailbox name is empty.");
    if (name.size() > 255) return fail("The mailbox name is too long.");
    if (name == "." || name == "..") return fail("The mailbox name is not allowed.");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '%' || c == '*')
            return fail("The mailbox name contains a character that is not allowed.");
    return true;
}

MFMailboxUidRef MailAccount::newMailboxWithParentName(const MFMailboxUid* parent, std::string_view name) {
    if (!newMailboxNameIsAcceptableReasonForFailure(name, nullptr)) return nullptr;
    if (parent && !ownsMailboxUid(*parent)) return nullptr;
    std::string path = MFChildMailboxPath(parent, name);
    auto lib = library();
    return lib ? lib->mailboxUidForAccountPath(uniqueId_, path, kMFMailboxTypeOrdinary, true) : nullptr;
}

bool MailAccount::canMailboxBeDeleted(const MFMailboxUid& mailbox) const {
    return ownsMailboxUid(mailbox) && mailbox.type() == kMFMailboxTypeOrdinary;
}

bool MailAccount::deleteMailbox(const MFMailboxUid& mailbox) {
    if (!canMailboxBeDeleted(mailbox)) return false;
    auto lib = library();
    return lib && lib->removeMailbox(mailbox);
}

bool MailAccount::canMailboxBeRenamed(const MFMailboxUid& mailbox) const {
    return ownsMailboxUid(mailbox) && mailbox.type() == kMFMailboxTypeOrdinary;
}

bool MailAccount::renameMailboxNewName(const MFMailboxUid&, std::string_view) { return false; }

bool MailAccount::moveMailboxIntoParent(const MFMailboxUid&, const MFMailboxUid*) { return false; }

int MailAccount::typeForMailboxPath(std::string_view path) {
    const std::string p = lower(path);
    if (p == "inbox") return kMFMailboxTypeInbox;
    if (p == "trash" || p == "deleted messages" || p == "deleted items") return kMFMailboxTypeTrash;
    if (p == "sent" || p == "sent messages" || p == "sent items") return kMFMailboxTypeSent;
    if (p == "drafts") return kMFMailboxTypeDrafts;
    if (p == "junk" || p == "spam") return kMFMailboxTypeJunk;
    if (p == "archive") return kMFMailboxTypeArchive;
    if (p == "outbox") return kMFMailboxTypeOutbox;
    return kMFMailboxTypeOrdinary;
}

std::string MailAccount::defaultPathForType(int type) {
    switch (type) {
    case kMFMailboxTypeInbox: return "INBOX";
    case kMFMailboxTypeTrash: return "Trash";
    case kMFMailboxTypeSent: return "Sent";
    case kMFMailboxTypeDrafts: return "Drafts";
    case kMFMailboxTypeJunk: return "Junk";
    case kMFMailboxTypeArchive: return "Archive";
    case kMFMailboxTypeOutbox: return "Outbox";
    default: return {};
    }
}

bool MailAccount::isNotesMailboxUid(const MFMailboxUid& mailbox) const {
    return mailbox.accountIdentifier() == uniqueId() && mailbox.path() == "Notes";
}

} // namespace tessel::mail
