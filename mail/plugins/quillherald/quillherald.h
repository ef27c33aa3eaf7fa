// Quillherald: the accounts daemon's plug-in that keeps the mail side in
// step with the system account store. It gives every cloud and company-
// server (Deskline) parent account its IMAP mail child, deletes the mail
// data of deleted mail accounts through the mail application, tells the
// application and its user-event agent that mail accounts (or the number
// of active ones) changed, and, a second after the last of a burst of mail-
// account changes, reloads the mail accounts, updates their automatic-fetch
// settings and hands a renewed incoming credential to the outgoing account.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/accounts/accounts.h"
#include "platform/ledgerhost/ledgerhost_plugin.h"

namespace tessel::quillherald {

// The name of a change type in the logs; "" for a type the daemon does not define.
const char* accountChangeTypeName(int32_t changeType);

class Quillherald : public ledgerhost::ACDAccountNotificationPlugin, public std::enable_shared_from_this<Quillherald> {
public:
    bool accountWillChangeWithTypeInStoreOldAccount(const accounts::ACAccount* account, int32_t changeType,
                                                    ledgerhost::ACDAccountStore& store,
                                                    const accounts::ACAccount* oldAccount) override;
    void accountDidChangeWithTypeInStoreOldAccount(const accounts::ACAccount* account, int32_t changeType,
                                                   ledgerhost::ACDAccountStore& store,
                                                   const accounts::ACAccount* oldAccount) override;

    static bool _accountHasLeafMailAccountType(const accounts::ACAccount* account);
    static bool _accountHasMailAccountParentType(const accounts::ACAccount* account);
    static bool _accountHasLeafDeliveryAccountType(const accounts::ACAccount* account);
    // The parent's first child of the IMAP mail type.
    static std::optional<accounts::ACAccount> _childMailAccountWithParentAccount(const accounts::ACAccount& parent,
                                                                               const ledgerhost::ACDAccountStore& store);

    // Delayed updates not yet run.
    int32_t pendingUpdateCount() const { return _updateAutoFetchSettingsRequestCount.load(); }

protected:
    // How long after a change its update runs; a later change within it
    // takes the update over.
    static constexpr std::chrono::seconds kUpdateDelay{1};

    bool _addMailChildAccountToParentAccountInStore(const accounts::ACAccount& parent, ledgerhost::ACDAccountStore& store);
    virtual void _deleteDataWithMailAccount(const accounts::ACAccount& account);
    void _mailAccountDidChangeWithTypeInStoreOldAccount(const accounts::ACAccount& account, int32_t changeType,
                                                        const accounts::ACAccount* oldAccount);
    void _deliveryAccountDidChangeWithTypeInStoreOldAccount(const accounts::ACAccount& account, int32_t changeType);
    void _performNecessaryAccountChangeUpdatesForAccountOldAccount(const accounts::ACAccount& account,
                                                                  const accounts::ACAccount* oldAccount);
    // True when it asked for the outgoing credential to be updated.
    bool _updateOutgoingPasswordIfNeededForAccountOldAccount(const accounts::ACAccount& account,
                                                             const accounts::ACAccount* oldAccount);
    // The mail engine's side of a delayed update.
    virtual void _reloadMailAccounts();
    virtual void _updateDeliveryAccountCredential(const std::string& identifier);

private:
    std::atomic<int32_t> _updateAutoFetchSettingsRequestCount{0};
};

} // namespace tessel::quillherald
