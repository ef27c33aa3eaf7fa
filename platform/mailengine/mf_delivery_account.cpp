#include "platform/mailengine/mf_delivery_account.h"

#include "platform/credstore/credstore.h"
#include "platform/mailengine/mf_account_file.h"

namespace tessel::mail {
namespace {

struct DeliveryList {
    std::mutex mutex;
    bool loaded = false;
    std::vector<std::shared_ptr<DeliveryAccount>> accounts;
};

DeliveryList& deliveryList() {
    static DeliveryList* list = new DeliveryList();
    return *list;
}

void loadLocked(DeliveryList& list) {
    list.loaded = true;
    auto entries = detail::readAccountsSection("DeliveryAccounts");
    if (!entries) return; // MailAccount reports the file's error
    std::vector<std::shared_ptr<DeliveryAccount>> next;
    for (size_t i = 0; i < entries.value()->size(); ++i)
        if (auto dict = entries.value()->get<prim::Dictionary>(i))
            next.push_back(DeliveryAccount::create(detail::propertiesFromDictionary(*dict)));
    list.accounts = std::move(next);
}

} // namespace

DeliveryAccount::DeliveryAccount(MailAccount::Properties properties) : properties_(std::move(properties)) {
    auto& id = properties_[MailAccountUniqueIdKey];
    if (id.empty()) id = prim::UUID::random()->string();
    uniqueId_ = id;
    properties_.erase("Password");
}

std::shared_ptr<DeliveryAccount> DeliveryAccount::create(MailAccount::Properties properties) {
    return std::shared_ptr<DeliveryAccount>(new DeliveryAccount(std::move(properties)));
}

std::vector<std::shared_ptr<DeliveryAccount>> DeliveryAccount::deliveryAccounts() {
    auto& list = deliveryList();
    std::lock_guard lock(list.mutex);
    if (!list.loaded) loadLocked(list);
    return list.accounts;
}

void DeliveryAccount::reloadDeliveryAccounts() {
    auto& list = deliveryList();
    std::lock_guard lock(list.mutex);
    loadLocked(list);
}

std::shared_ptr<DeliveryAccount> DeliveryAccount::accountWithUniqueId(std::string_view uniqueId) {
    for (auto& a : deliveryAccounts())
        if (a->uniqueId() == uniqueId) return a;
    return nullptr;
}

prim::Result<void> DeliveryAccount::setDeliveryAccounts(std::vector<std::shared_ptr<DeliveryAccount>> accounts) {
    auto entries = prim::Array::make();
    for (const auto& a : accounts)
        if (a) entries->append(detail::dictionaryFromProperties(a->properties()));
    auto written = detail::writeAccountsSection("DeliveryAccounts", entries);
    if (!written) return written;
    auto& list = deliveryList();
    std::lock_guard lock(list.mutex);
    list.accounts = std::move(accounts);
    list.loaded = true;
    return {};
}

std::string DeliveryAccount::valueForKey(const std::string& key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? std::string() : it->second;
}

MailAccountRef DeliveryAccount::mailAccountUsingThis() const {
    for (auto& account : MailAccount::activeAccounts())
        if (account && account->valueForKey(MailAccountDeliveryAccount) == uniqueId_) return account;
    return nullptr;
}

prim::Result<std::shared_ptr<DeliveryAccount>> DeliveryAccount::replaceWithValues(const DeliveryAccount& account,
                                                                                  const MailAccount::Properties& changes) {
    auto properties = account.properties_;
    for (const auto& [key, value] : changes) properties[key] = value;
    auto replacement = create(std::move(properties));
    auto accounts = deliveryAccounts();
    bool replaced = false;
    for (auto& a : accounts)
        if (a && a->uniqueId() == account.uniqueId()) {
            a = replacement;
            replaced = true;
        }
    if (!replaced) accounts.push_back(replacement);
    auto stored = setDeliveryAccounts(std::move(accounts));
    if (!stored) return stored.error();
    return replacement;
}

std::string DeliveryAccount::hostname() const {
    auto it = properties_.find(MailAccountHostname);
    return it == properties_.end() ? std::string() : it->second;
}

std::string DeliveryAccount::username() const {
    auto it = properties_.find(MFMailAccountUsername);
    return it == properties_.end() ? std::string() : it->second;
}

bool DeliveryAccount::usesSSL() const {
    auto it = properties_.find(MailAccountSSLEnabled);
    return it == properties_.end() || !(it->second == "0" || it->second == "NO" || it->second == "false");
}

std::optional<std::string> DeliveryAccount::password() const {
    return credstore::copyPassword(kMFAccountPasswordService, uniqueId_);
}

prim::Result<void> DeliveryAccount::setPassword(std::string_view password) {
    if (credstore::setPassword(kMFAccountPasswordService, uniqueId_, password) != credstore::Status::Ok)
        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the password could not be stored");
    return {};
}

std::string DeliveryAccount::trustedCertificateFile() const {
    auto it = properties_.find(MailAccountTrustedCertificateFile);
    return it == properties_.end() ? std::string() : it->second;
}

uint16_t DeliveryAccount::portNumber() const {
    auto it = properties_.find(MailAccountPortNumber);
    unsigned long port = it == properties_.end() ? 0 : std::strtoul(it->second.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return usesSSL() ? 465 : 25;
    return uint16_t(port);
}

} // namespace tessel::mail
