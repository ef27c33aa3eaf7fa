// DeliveryAccount: an outgoing (SMTP) account — its server, login name and
// password. The delivery objects (mf_outgoing_message_delivery.h) send
// through it; the delivery record kept with each outbox message belongs to
// the application's delivery queue.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"

namespace tessel::mail {

// The property of an incoming account that names its delivery account (by
// unique id).
inline constexpr const char* MailAccountDeliveryAccount = "DeliveryAccount";

class DeliveryAccount {
public:
    static constexpr const char* kAccountType = "SMTPAccount";
    // Stored in "Accounts.plist" under "DeliveryAccounts".
    static std::vector<std::shared_ptr<DeliveryAccount>> deliveryAccounts();
    static void reloadDeliveryAccounts();
    static std::shared_ptr<DeliveryAccount> accountWithUniqueId(std::string_view uniqueId);
    static prim::Result<void> setDeliveryAccounts(std::vector<std::shared_ptr<DeliveryAccount>> accounts);
    static std::shared_ptr<DeliveryAccount> create(MailAccount::Properties properties);

    const std::string& uniqueId() const { return uniqueId_; }
    std::string hostname() const;
    uint16_t portNumber() const;
    bool usesSSL() const;
    std::string username() const;
    // The password lives in the credential store (service
    // kMFAccountPasswordService, the account's unique id), never in the file.
    std::optional<std::string> password() const;
    prim::Result<void> setPassword(std::string_view password);
    // A PEM file of certificates trusted for this server besides the system's.
    std::string trustedCertificateFile() const;
    MailAccount::Properties properties() const { return properties_; }
    std::string accountTypeString() const { return kAccountType; }
    std::string valueForKey(const std::string& key) const;
    // The first active incoming account that sends through this one; none
    // when no account does.
    MailAccountRef mailAccountUsingThis() const;
    // Stores a copy of `account` with `changes` made, in its place among
    // the delivery accounts (same unique id), and returns the copy.
    static prim::Result<std::shared_ptr<DeliveryAccount>> replaceWithValues(const DeliveryAccount& account,
                                                                            const MailAccount::Properties& changes);

private:
    explicit DeliveryAccount(MailAccount::Properties properties);
    std::string uniqueId_;
    MailAccount::Properties properties_;
};

} // namespace tessel::mail
