/*
 * Handles account changes in two steps. Before a save, accountWillChangeWithTypeInStoreOldAccount
 * adds a missing mail child to a parent account, or deletes the mail data behind an account that
 * is going away. After it, accountDidChangeWithTypeInStoreOldAccount sorts the account by type,
 * logs the change and posts the notifications. A mail account's change, unlike an outgoing
 * account's, also schedules a delayed update; these updates share one atomic count, by which the
 * last of a burst knows that it has to do the work. The type sets near the top decide which path
 * an account takes.
 */
#include "mail/plugins/quillherald/quillherald.h"

#include <algorithm>
#include <set>

#include "mail/extensions/common/pd_mail_services.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/interface.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_account_factory.h"
#include "platform/notify/notify.h"

namespace tessel::quillherald {

namespace {

using accounts::ACAccount;

const log::Logger& heraldLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillherald");
    return logger;
}

// False for a null account and for an empty type, so a true result also tells the caller that the
// pointer can be dereferenced.
bool hasTypeIn(const ACAccount* account, const std::set<std::string>& types) {
    return account && !account->accountTypeIdentifier().empty() && types.count(account->accountTypeIdentifier()) > 0;
}

// The child type IMAPMail is a leaf as well, so a child's own change or deletion is handled like
// that of an account without a parent.
const std::set<std::string>& leafMailTypes() {
    static const std::set<std::string> types{
        accounts::ACAccountTypeIdentifierExchange, accounts::ACAccountTypeIdentifierHotmail,
        accounts::ACAccountTypeIdentifierAol,      accounts::ACAccountTypeIdentifierYahoo,
        accounts::ACAccountTypeIdentifierGmail,    accounts::ACAccountTypeIdentifierIMAP,
        accounts::ACAccountTypeIdentifierPOP,      accounts::ACAccountTypeIdentifierIMAPMail};
    return types;
}

// _addMailChildAccountToParentAccountInStore tells these types apart with a single comparison, so
// a third type added here would be treated there as a Deskline server.
const std::set<std::string>& mailParentTypes() {
    static const std::set<std::string> types{accounts::ACAccountTypeIdentifierCorvexAccount,
                                             accounts::ACAccountTypeIdentifierDesklineServer};
    return types;
}

const std::set<std::string>& leafDeliveryTypes() {
    static const std::set<std::string> types{accounts::ACAccountTypeIdentifierSMTP};
    return types;
}

// A missing child is reported even when no error was set, so null needs a text of its own.
std::string publicDescription(const prim::Ref<prim::Error>& error) {
    return error ? error->description() : std::string("no error");
}

// A failed post is logged and goes no further, so the steps after it still run.
void post(const char* name) {
    if (auto status = notify::post(name); status != notify::kOK)
        heraldLog().error("could not post %{public}s: %u", name, static_cast<unsigned>(status));
}

} // namespace

const char* accountChangeTypeName(int32_t changeType) {
    switch (changeType) {
    case ledgerhost::kACDAccountChangeTypeAdded: return "added";
    case ledgerhost::kACDAccountChangeTypeModified: return "modified";
    case ledgerhost::kACDAccountChangeTypeDeleted: return "deleted";
    case ledgerhost::kACDAccountChangeTypeNotSaved: return "not saved";
    default: return "";
    }
}

bool Quillherald::_accountHasLeafMailAccountType(const ACAccount* account) { return hasTypeIn(account, leafMailTypes()); }
bool Quillherald::_accountHasMailAccountParentType(const ACAccount* account) { return hasTypeIn(account, mailParentTypes()); }
bool Quillherald::_accountHasLeafDeliveryAccountType(const ACAccount* account) { return hasTypeIn(account, leafDeliveryTypes()); }

// Children of other types are passed over: a parent that has only those still counts as having no
// mail child.
std::optional<ACAccount> Quillherald::_childMailAccountWithParentAccount(const ACAccount& parent,
                                                                        const ledgerhost::ACDAccountStore& store) {
    for (auto& child : store.childAccountsForAccount(parent))
        if (child.accountTypeIdentifier() == accounts::ACAccountTypeIdentifierIMAPMail) return child;
    return std::nullopt;
}

// True only when a child was added to the store; a deletion returns false whether or not it had
// data to delete.
bool Quillherald::accountWillChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t changeType,
                                                             ledgerhost::ACDAccountStore& store, const ACAccount* oldAccount) {
    switch (changeType) {
    case ledgerhost::kACDAccountChangeTypeAdded:
    case ledgerhost::kACDAccountChangeTypeModified:
        if (_accountHasMailAccountParentType(account)) return _addMailChildAccountToParentAccountInStore(*account, store);
        return false;
    case ledgerhost::kACDAccountChangeTypeDeleted:
        // The data is deleted under the child's identifier, not the parent's, so the child must be
        // looked up while the store can still list it. A parent without a mail child leaves
        // nothing to delete.
        if (_accountHasMailAccountParentType(oldAccount)) {
            if (auto child = _childMailAccountWithParentAccount(*oldAccount, store)) _deleteDataWithMailAccount(*child);
        } else if (_accountHasLeafMailAccountType(oldAccount)) {
            _deleteDataWithMailAccount(*oldAccount);
        }
        return false;
    default:
        return false;
    }
}

bool Quillherald::_addMailChildAccountToParentAccountInStore(const ACAccount& parent, ledgerhost::ACDAccountStore& store) {
    // Keeps the parent at one mail child: a modified parent comes through here too and stops once
    // it has one. A parent whose child could not be made gets another try at its next change.
    if (_childMailAccountWithParentAccount(parent, store)) return false;
    prim::Ref<prim::Error> error;
    std::optional<ACAccount> child;
    if (parent.accountTypeIdentifier() == accounts::ACAccountTypeIdentifierCorvexAccount) {
        heraldLog().info("Adding child mail account to CorvexAccount \"%s\" (%s)", parent.accountDescription(), parent.identifier());
        child = mail::CloudIMAPAccount::newChildAccountWithParentAccount(parent, &error);
    } else {
        heraldLog().info("Adding child mail account to DesklineServerAccount \"%s\" (%s)", parent.accountDescription(),
                         parent.identifier());
        child = mail::MFDesklineServerIMAPAccount::newChildAccountWithParentAccount(parent, &error);
    }
    // The store keeps the child for the save under way; saving is the daemon's.
    if (child && !error) store.addAccountNoSave(*child, &error);
    // One test covers both steps, because the store writes to the same error as the maker: no
    // child made, an error while making it, or a child the store did not take.
    if (!child || error) {
        heraldLog().error("Could not create child mail account for account %s: %{public}s", parent.identifier(),
                          publicDescription(error));
        return false;
    }
    return true;
}

void Quillherald::_deleteDataWithMailAccount(const ACAccount& account) {
    // The deletion goes by identifier alone, so an account without one names nothing to delete.
    if (account.identifier().empty()) return;
    heraldLog().info("Deleting data for mail account \"%s\" (%s) of type %s", account.accountDescription(),
                     account.identifier(), account.accountTypeIdentifier());
    prim::Ref<prim::Error> error;
    if (!postdesk::PDAccounts::deleteAccountsWithUniqueIdentifiers({account.identifier()}, &error))
        heraldLog().error("Failed to delete data for mail account (%s): %{public}s", account.identifier(),
                          publicDescription(error));
}

void Quillherald::accountDidChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t changeType,
                                                            ledgerhost::ACDAccountStore&, const ACAccount* oldAccount) {
    // For a deletion `account` is not read and may be null; the old account describes what went
    // away.
    const ACAccount* looked = changeType == ledgerhost::kACDAccountChangeTypeDeleted ? oldAccount : account;
    if (!looked) return;
    if (_accountHasLeafMailAccountType(looked) || _accountHasMailAccountParentType(looked))
        _mailAccountDidChangeWithTypeInStoreOldAccount(*looked, changeType, oldAccount);
    else if (_accountHasLeafDeliveryAccountType(looked))
        _deliveryAccountDidChangeWithTypeInStoreOldAccount(*looked, changeType);
}

void Quillherald::_mailAccountDidChangeWithTypeInStoreOldAccount(const ACAccount& account, int32_t changeType,
                                                                 const ACAccount* oldAccount) {
    heraldLog().info("Mail account \"%s\" (%s) of type %s was %s", account.accountDescription(), account.identifier(),
                     account.accountTypeIdentifier(), accountChangeTypeName(changeType));
    // The log line above is written first, so a refused save leaves a trace but causes no
    // notification and no update.
    if (changeType == ledgerhost::kACDAccountChangeTypeNotSaved) return;
    post(letteraid::kMFMailAccountsChangedNotification);
    // No old account reads as not enabled: adding an account with mail on changes the active
    // number, adding one with mail off does not.
    const bool wasEnabled = oldAccount && oldAccount->isEnabledForDataclass(accounts::kAccountDataclassMail);
    const bool isEnabled = account.isEnabledForDataclass(accounts::kAccountDataclassMail);
    // On deletion `account` is the old account itself, so the two flags are equal and cannot show
    // the loss; the change type has to be tested separately.
    if (changeType == ledgerhost::kACDAccountChangeTypeDeleted || wasEnabled != isEnabled)
        post(letteraid::kMFNumberOfActiveAccountsChangedNotification);
    _performNecessaryAccountChangeUpdatesForAccountOldAccount(account, oldAccount);
}

void Quillherald::_deliveryAccountDidChangeWithTypeInStoreOldAccount(const ACAccount& account, int32_t changeType) {
    heraldLog().info("SMTP account \"%s\" (%s) of type %s was %s", account.accountDescription(), account.identifier(),
                     account.accountTypeIdentifier(), accountChangeTypeName(changeType));
    if (changeType != ledgerhost::kACDAccountChangeTypeNotSaved) post(letteraid::kMFMailAccountsChangedNotification);
}

void Quillherald::_performNecessaryAccountChangeUpdatesForAccountOldAccount(const ACAccount& account,
                                                                           const ACAccount* oldAccount) {
    // The daemon stays up until this update has run.
    hopwire::processTransactionBegin();
    // Counted at the change, not in the block, so that an earlier block can see that later ones
    // are waiting. For changes at 0, 0.4 and 0.8 s the count reaches 3; the blocks at 1.0, 1.4 and
    // 1.8 s get 3, 2 and 1 from fetch_sub, which returns the value before subtracting, and the
    // third does the work.
    _updateAutoFetchSettingsRequestCount.fetch_add(1);
    // The plug-in must be owned by a shared_ptr, or lock() fails and the update is skipped. Being
    // weak, the pointer does not keep the plug-in alive.
    std::weak_ptr<Quillherald> weak = weak_from_this();
    // Copied because the block runs after this call has returned, when the caller's pointer may no
    // longer be valid.
    std::optional<ACAccount> old = oldAccount ? std::optional<ACAccount>(*oldAccount) : std::nullopt;
    dispatch::Queue::global()->asyncAfter(kUpdateDelay, [weak, account, old] {
        if (auto self = weak.lock()) {
            // Only the last of a burst does the work, for its own accounts.
            if (self->_updateAutoFetchSettingsRequestCount.fetch_sub(1) == 1) {
                self->_updateOutgoingPasswordIfNeededForAccountOldAccount(account, old ? &*old : nullptr);
                self->_reloadMailAccounts();
            }
        }
        // Outside the condition, so that each begin is matched by an end even when the plug-in is
        // gone or another block does the work.
        hopwire::processTransactionEnd();
    });
}

bool Quillherald::_updateOutgoingPasswordIfNeededForAccountOldAccount(const ACAccount& account, const ACAccount* oldAccount) {
    if (!account.isPropertyDirty(accounts::ACPropertyKeyCredential)) return false;
    // A missing credential or old account reads as an empty token. The first token of an added
    // account is therefore new, and so is the removal of a credential; for a deletion both sides
    // are the same account and nothing is updated.
    const std::string newToken = account.credential() ? account.credential()->token() : "";
    const std::string oldToken = oldAccount && oldAccount->credential() ? oldAccount->credential()->token() : "";
    if (newToken == oldToken) return false;
    _updateDeliveryAccountCredential(account.identifier());
    return true;
}

void Quillherald::_updateDeliveryAccountCredential(const std::string& identifier) {
    mail::EMAccountAuthentication authentication(std::make_shared<mail::MFAccountFactory_Tessel>());
    authentication.updateDeliveryAccountCredentialIfNecessaryForAccountWithIdentifier(identifier);
}

void Quillherald::_reloadMailAccounts() {
    // Reloaded first, so that the fetch settings are updated from the current accounts.
    mail::MailAccount::reloadAccounts();
    mail::MailAccount::updateAutoFetchSettings();
}

} // namespace tessel::quillherald
