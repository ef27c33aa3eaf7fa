#include "platform/ledgerhost/ledgerhost.h"

#include <dlfcn.h>

#include <algorithm>

#include "platform/log/log.h"

namespace tessel::ledgerhost {

namespace {

const log::Logger& hostLog() {
    static const log::Logger logger("com.corvex.accounts", "LedgerHost");
    return logger;
}

} // namespace

void* loadBundleEntry(const std::filesystem::path& bundle, const char* symbol, std::string* error) {
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        if (error) *error = why ? why : "the bundle could not be opened";
        return nullptr;
    }
    void* entry = ::dlsym(handle, symbol);
    if (!entry && error) *error = "the bundle has no principal class";
    return entry;
}

LedgerHost::LedgerHost(std::shared_ptr<accounts::ACAccountStore> store) : store_(std::move(store)) {}

LedgerHost::~LedgerHost() = default;

bool LedgerHost::loadAccountNotificationPlugin(const std::filesystem::path& bundle, std::string* error) {
    auto create = reinterpret_cast<AccountNotificationPluginCreateFunction>(
        loadBundleEntry(bundle, kAccountNotificationPluginEntrySymbol, error));
    if (!create) return false;
    std::unique_ptr<LHAccountNotificationBridge> plugin(create());
    if (!plugin) {
        if (error) *error = "the bundle made no principal class";
        return false;
    }
    hostLog().info("loaded the account plug-in %{public}s", bundle.filename().string());
    addAccountNotificationPlugin(std::move(plugin));
    return true;
}

void LedgerHost::addAccountNotificationPlugin(std::unique_ptr<LHAccountNotificationBridge> plugin) {
    std::lock_guard lock(mutex_);
    if (plugin) plugins_.push_back(std::move(plugin));
}

size_t LedgerHost::accountNotificationPluginCount() const {
    std::lock_guard lock(mutex_);
    return plugins_.size();
}

std::optional<accounts::ACAccount> LedgerHost::storedAccount(const std::string& identifier) const {
    auto account = store_->accountWithIdentifier(identifier);
    if (!account) return std::nullopt;
    account->setCredential(store_->credentialForAccount(*account));
    account->clearDirtyProperties();
    return account;
}

bool LedgerHost::willChange(const accounts::ACAccount* account, int32_t type, const accounts::ACAccount* old) {
    auto a = account ? std::optional<std::string>(archiveAccount(*account)) : std::nullopt;
    auto o = old ? std::optional<std::string>(archiveAccount(*old)) : std::nullopt;
    bool any = false;
    for (auto& plugin : plugins_) any = plugin->accountWillChange(a ? &*a : nullptr, type, *this, o ? &*o : nullptr) || any;
    return any;
}

void LedgerHost::didChange(const accounts::ACAccount* account, int32_t type, const accounts::ACAccount* old) {
    auto a = account ? std::optional<std::string>(archiveAccount(*account)) : std::nullopt;
    auto o = old ? std::optional<std::string>(archiveAccount(*old)) : std::nullopt;
    for (auto& plugin : plugins_) plugin->accountDidChange(a ? &*a : nullptr, type, *this, o ? &*o : nullptr);
}

prim::Result<void> LedgerHost::saveAccount(const accounts::ACAccount& account) {
    std::lock_guard lock(mutex_);
    if (account.identifier().empty())
        return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorAccountNotFound, "the account has no identifier");
    auto old = storedAccount(account.identifier());
    const std::string& parent = account.parentAccountIdentifier();
    if (!parent.empty() && parent != account.identifier() && !store_->accountWithIdentifier(parent)) {
        hostLog().error("skipping account %{public}s: its parent account %{public}s is missing", account.identifier(), parent);
        didChange(&account, kACDAccountChangeTypeNotSaved, old ? &*old : nullptr);
        return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorAccountNotFound,
                               "the parent account " + parent + " is missing");
    }
    const int32_t type = old ? kACDAccountChangeTypeModified : kACDAccountChangeTypeAdded;
    auto pendingBefore = pending_.size();
    willChange(&account, type, old ? &*old : nullptr);
    std::vector<accounts::ACAccount> added(pending_.begin() + static_cast<std::ptrdiff_t>(pendingBefore), pending_.end());
    pending_.resize(pendingBefore);

    auto saved = store_->saveAccountSync(account);
    if (!saved) {
        hostLog().error("could not save account %{public}s: %{public}s", account.identifier(), saved.error()->message());
        didChange(&account, kACDAccountChangeTypeNotSaved, old ? &*old : nullptr);
        return saved;
    }
    // What the plug-ins added goes in with the change that made it.
    for (const auto& child : added) (void)saveAccount(child);
    auto stored = storedAccount(account.identifier());
    // Plug-ins see what the writer changed on this save.
    if (stored)
        for (const auto& key : account.dirtyProperties()) stored->markPropertyDirty(key);
    didChange(stored ? &*stored : &account, type, old ? &*old : nullptr);
    return {};
}

prim::Result<void> LedgerHost::removeAccount(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto old = storedAccount(identifier);
    if (!old) return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorAccountNotFound, "no account " + identifier);
    willChange(&*old, kACDAccountChangeTypeDeleted, &*old);
    // Child accounts go with their parent; the plug-ins hear of the parent.
    for (const auto& child : store_->childAccountsForAccount(*old))
        if (auto removed = store_->removeAccount(child.identifier()); !removed)
            hostLog().error("could not remove child account %{public}s: %{public}s", child.identifier(), removed.error()->message());
    auto removed = store_->removeAccount(identifier);
    if (!removed) {
        hostLog().error("could not remove account %{public}s: %{public}s", identifier, removed.error()->message());
        didChange(&*old, kACDAccountChangeTypeNotSaved, &*old);
        return removed;
    }
    didChange(&*old, kACDAccountChangeTypeDeleted, &*old);
    return {};
}

std::vector<std::string> LedgerHost::accountArchives() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : store_->allAccounts()) out.push_back(archiveAccount(a));
    for (const auto& a : pending_) out.push_back(archiveAccount(a));
    return out;
}

bool LedgerHost::addAccountArchiveNoSave(const std::string& archive, std::string* errorDomain, int64_t* errorCode,
                                         std::string* errorMessage) {
    std::lock_guard lock(mutex_);
    auto fail = [&](int64_t code, std::string why) {
        if (errorDomain) *errorDomain = accounts::kACErrorDomain;
        if (errorCode) *errorCode = code;
        if (errorMessage) *errorMessage = std::move(why);
        return false;
    };
    auto account = unarchiveAccount(archive);
    if (!account) return fail(accounts::kACErrorStoreUnwritable, "not an account");
    bool known = store_->accountWithIdentifier(account->identifier()).has_value() ||
                 std::any_of(pending_.begin(), pending_.end(),
                             [&](const accounts::ACAccount& a) { return a.identifier() == account->identifier(); });
    if (known) return fail(accounts::kACErrorStoreUnwritable, "the store already has account " + account->identifier());
    pending_.push_back(std::move(*account));
    return true;
}

} // namespace tessel::ledgerhost
