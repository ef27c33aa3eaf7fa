// Mail accounts made from the system's account store: the IMAP child that a
// cloud or company-server parent account reads its mail through, the
// factory that finds the mail account of a system account, and keeping the
// outgoing account's credential with the incoming one.
//
//   prim::Ref<prim::Error> error;
//   auto child = mail::CloudIMAPAccount::newChildAccountWithParentAccount(parent, &error);
//   mail::EMAccountAuthentication auth(std::make_shared<mail::MFAccountFactory_Tessel>());
//   auth.updateDeliveryAccountCredentialIfNecessaryForAccountWithIdentifier(parent.identifier());
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/accounts/accounts.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

// The mail library's class of a child account ("Class" of its settings).
inline constexpr const char* kMFChildAccountClassKey = "Class";
inline constexpr const char* kCloudIMAPAccountClass = "CloudIMAPAccount";
inline constexpr const char* kDesklineServerIMAPAccountClass = "DesklineServerIMAPAccount";

// The mail child of the maker's cloud account.
class CloudIMAPAccount {
public:
    // A new IMAP mail account under `parent` (not yet stored), signing in
    // through it; none, with `error`, when `parent` is no cloud account.
    static std::optional<accounts::ACAccount> newChildAccountWithParentAccount(const accounts::ACAccount& parent,
                                                                               prim::Ref<prim::Error>* error);
};

// The mail child of a company-server (Deskline) account: the parent names
// the server ("Hostname" of its settings).
class MFDesklineServerIMAPAccount {
public:
    static std::optional<accounts::ACAccount> newChildAccountWithParentAccount(const accounts::ACAccount& parent,
                                                                               prim::Ref<prim::Error>* error);
};

// Finds the mail engine's accounts of system accounts, reading both the
// system store and the mail accounts file afresh.
class MFAccountFactory_Tessel {
public:
    explicit MFAccountFactory_Tessel(std::shared_ptr<accounts::ACAccountStore> store = accounts::ACAccountStore::defaultStore())
        : store_(std::move(store)) {}

    // The system account with its stored credential.
    std::optional<accounts::ACAccount> systemAccountWithIdentifier(const std::string& identifier) const;
    // The mail account of that system account (same identifier).
    MailAccountRef mailAccountWithSystemAccountIdentifier(const std::string& identifier) const;

private:
    std::shared_ptr<accounts::ACAccountStore> store_;
};

class EMAccountAuthentication {
public:
    explicit EMAccountAuthentication(std::shared_ptr<MFAccountFactory_Tessel> factory) : factory_(std::move(factory)) {}

    // When the outgoing account of the account's mail account signs in as
    // the same user and does not hold the account's current credential,
    // gives it that credential. True when it was changed.
    bool updateDeliveryAccountCredentialIfNecessaryForAccountWithIdentifier(const std::string& identifier);

private:
    std::shared_ptr<MFAccountFactory_Tessel> factory_;
};

} // namespace tessel::mail
