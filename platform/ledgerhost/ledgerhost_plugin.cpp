#include "platform/ledgerhost/ledgerhost_plugin.h"

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::ledgerhost {

std::optional<accounts::ACAccount> ACDAccountStore::accountWithIdentifier(const std::string& identifier) const {
    for (auto& a : allAccounts())
        if (a.identifier() == identifier) return a;
    return std::nullopt;
}

std::vector<accounts::ACAccount> ACDAccountStore::childAccountsForAccount(const accounts::ACAccount& parent) const {
    std::vector<accounts::ACAccount> out;
    if (parent.identifier().empty()) return out;
    for (auto& a : allAccounts())
        if (a.parentAccountIdentifier() == parent.identifier()) out.push_back(a);
    return out;
}

std::string archiveAccount(const accounts::ACAccount& account) {
    auto archive = prim::Dictionary::make();
    archive->set("account", account.dictionary());
    if (account.credential()) archive->set("credential", account.credential()->archive());
    auto dirty = prim::Array::make();
    for (const auto& key : account.dirtyProperties()) dirty->append(prim::String::make(key));
    archive->set("dirty", dirty);
    auto bytes = prim::writePlist(*archive, prim::PlistFormat::XML);
    return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
}

std::optional<accounts::ACAccount> unarchiveAccount(const std::string& archive) {
    auto value = prim::readPlist(std::string_view(archive));
    auto d = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    if (!d) return std::nullopt;
    auto account = accounts::ACAccount::fromValue(d->get("account"));
    if (!account) return std::nullopt;
    if (auto text = d->getString("credential")) {
        auto credential = accounts::ACAccountCredential::fromArchive(*text);
        if (!credential) return std::nullopt;
        account->setCredential(std::move(credential));
    }
    account->clearDirtyProperties();
    if (auto dirty = d->getArray("dirty"))
        for (size_t i = 0; i < dirty->size(); ++i)
            if (auto key = prim::cast<prim::String>(dirty->at(i))) account->markPropertyDirty(key->value());
    return account;
}

namespace {

// The daemon's store as the bundle's own account values.
class BridgedStore final : public ACDAccountStore {
public:
    explicit BridgedStore(LHAccountStoreBridge& bridge) : bridge_(bridge) {}
    std::vector<accounts::ACAccount> allAccounts() const override {
        std::vector<accounts::ACAccount> out;
        for (const auto& archive : bridge_.accountArchives())
            if (auto a = unarchiveAccount(archive)) out.push_back(std::move(*a));
        return out;
    }
    bool addAccountNoSave(const accounts::ACAccount& account, prim::Ref<prim::Error>* error) override {
        std::string domain, message;
        int64_t code = 0;
        if (bridge_.addAccountArchiveNoSave(archiveAccount(account), &domain, &code, &message)) return true;
        if (error) *error = prim::makeError(domain, code, message);
        return false;
    }

private:
    LHAccountStoreBridge& bridge_;
};

class PluginBridge final : public LHAccountNotificationBridge {
public:
    explicit PluginBridge(std::shared_ptr<ACDAccountNotificationPlugin> plugin) : plugin_(std::move(plugin)) {}
    bool accountWillChange(const std::string* account, int32_t changeType, LHAccountStoreBridge& store,
                           const std::string* oldAccount) override {
        auto a = account ? unarchiveAccount(*account) : std::nullopt;
        auto old = oldAccount ? unarchiveAccount(*oldAccount) : std::nullopt;
        BridgedStore s(store);
        return plugin_->accountWillChangeWithTypeInStoreOldAccount(a ? &*a : nullptr, changeType, s, old ? &*old : nullptr);
    }
    void accountDidChange(const std::string* account, int32_t changeType, LHAccountStoreBridge& store,
                          const std::string* oldAccount) override {
        auto a = account ? unarchiveAccount(*account) : std::nullopt;
        auto old = oldAccount ? unarchiveAccount(*oldAccount) : std::nullopt;
        BridgedStore s(store);
        plugin_->accountDidChangeWithTypeInStoreOldAccount(a ? &*a : nullptr, changeType, s, old ? &*old : nullptr);
    }

private:
    std::shared_ptr<ACDAccountNotificationPlugin> plugin_;
};

} // namespace

std::unique_ptr<LHAccountNotificationBridge> makeAccountNotificationBridge(std::shared_ptr<ACDAccountNotificationPlugin> plugin) {
    if (!plugin) return nullptr;
    return std::make_unique<PluginBridge>(std::move(plugin));
}

} // namespace tessel::ledgerhost
