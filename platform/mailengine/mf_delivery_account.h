// DeliveryAccount: an outgoing (SMTP) account as the application names it —
// its server and login name. Sending, and the delivery record kept with each
// outbox message, belong to the application's delivery queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"

namespace tessel::mail {

class DeliveryAccount {
public:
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
    MailAccount::Properties properties() const { return properties_; }

private:
    explicit DeliveryAccount(MailAccount::Properties properties);
    std::string uniqueId_;
    MailAccount::Properties properties_;
};

} // namespace tessel::mail
