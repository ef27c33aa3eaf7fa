#include "mail/app/services/server/mf_account_services.h"

#include "mail/app/services/server/mf_services_support.h"
#include <unistd.h>

#include <set>

#include "mail/app/background/upkeep/mf_bulletin_subsections.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_mail_message_quillon.h"
#include "platform/base/process.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/prefs/prefs.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "platform/ringtoneshelf/tone_manager.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

// The mail preferences domain, shared with the mail settings.
constexpr const char* kMailPreferencesDomain = "com.corvex.mail";
// The signature settings, kept in the application's defaults.
constexpr const char* kSignatureKey = "SignatureKey";
constexpr const char* kUseAccountSignaturesKey = "UseAccountSignatures";
constexpr const char* kAccountSignaturesKey = "AccountSignatures"; // address -> text

prim::Ref<prim::Error> accountsError(int64_t code) { return prim::Error::make(postdesk::PDAccountsErrorDomain, code, {}); }

prim::Ref<prim::Dictionary> argumentsAsPlist(const hopwire::Ref<hopwire::Dictionary>& message) {
    return prim::cast<prim::Dictionary>(hopwire::toPrim(mailServiceArguments(message)));
}

std::vector<std::string> stringsOf(const prim::Ref<prim::Value>& value) {
    std::vector<std::string> out;
    if (auto a = prim::cast<prim::Array>(value))
        for (size_t i = 0; i < a->size(); ++i)
            if (auto s = a->get<prim::String>(i)) out.push_back(s->value());
    return out;
}

std::optional<std::string> stringOf(const prim::Ref<prim::Dictionary>& d, std::string_view key) {
    if (!d) return std::nullopt;
    if (auto s = prim::cast<prim::String>(d->get(key))) return s->value();
    return std::nullopt;
}

prim::Ref<prim::Array> arrayOf(const std::vector<std::string>& items) {
    auto a = prim::Array::make(items.size());
    for (const auto& s : items) a->append(prim::str(s));
    return a;
}

std::string currentUserName() { return process::userName(); }

// The first account id of the request's id list; none for an empty list.
mail::MailAccountRef firstAccount(const prim::Ref<prim::Dictionary>& arguments) {
    auto ids = stringsOf(arguments ? arguments->get(postdesk::PDAccountsArgumentAccountUniqueIdentifiers) : nullptr);
    return ids.empty() ? nullptr : mail::MailAccount::accountWithUniqueId(ids.front());
}

hopwire::Ref<hopwire::Dictionary> replyFor(const hopwire::Ref<hopwire::Dictionary>& message) {
    auto reply = message->createReply();
    return reply ? reply : hopwire::Dictionary::make();
}

// Handled, with one result value (none: the reply without the key).
bool handledWith(const hopwire::Ref<hopwire::Dictionary>& message, hopwire::Ref<hopwire::Dictionary>* reply,
                 const char* key, hopwire::Ref<hopwire::Object> value) {
    *reply = replyFor(message);
    if (value) (*reply)->set(key, std::move(value));
    return true;
}

bool failedWith(prim::Ref<prim::Error>* error, prim::Ref<prim::Error> e) {
    *error = std::move(e);
    return false;
}

} // namespace

// ---- Account records ---------------------------------------------------------------

prim::Ref<prim::Dictionary> MFAccountResultsGenerator::resultsDictionaryFromAccountForKeys(mail::MailAccountRef account,
                                                                                          std::vector<std::string> keys) {
    MFAccountResultsGenerator generator(std::move(keys));
    generator.setAccount(std::move(account));
    return generator.results();
}

void MFInstallBulletinAccountRecordProvider() {
    MFSetAccountRecordProvider([](const mail::MailAccountRef& account) {
        return MFAccountResultsGenerator::resultsDictionaryFromAccountForKeys(
            account, {postdesk::PDAccountResultsKeyAccountReference, postdesk::PDAccountResultsKeyName,
                      postdesk::PDAccountResultsKeySyncsReadState});
    });
}

const std::map<std::string, MFAccountResultsGenerator::Member>& MFAccountResultsGenerator::producers() {
    using G = MFAccountResultsGenerator;
    static const std::map<std::string, Member> table = {
        {postdesk::PDAccountResultsKeyAccountReference, &G::_accountReference},
        {postdesk::PDAccountResultsKeyName, &G::_displayName},
        {postdesk::PDAccountResultsKeyFullUserName, &G::_fullUserName},
        {postdesk::PDAccountResultsKeyUserName, &G::_username},
        {postdesk::PDAccountResultsKeyEmailAddresses, &G::_emailAddresses},
        {postdesk::PDAccountResultsKeyEmailAddressesAndAliases, &G::_emailAddressesAndAliases},
        {postdesk::PDAccountResultsKeyFromEmailAddresses, &G::_fromEmailAddresses},
        {postdesk::PDAccountResultsKeyFromEmailAddressesIncludingDisabled, &G::_fromEmailAddressesIncludingDisabled},
        {postdesk::PDAccountResultsKeyDefaultAddress, &G::_defaultAddress},
        {postdesk::PDAccountResultsKeyIsActive, &G::_isActive},
        {postdesk::PDAccountResultsKeyIsDefaultSendingAccount, &G::_isDefaultSendingAccount},
        {postdesk::PDAccountResultsKeyRestrictsRepliesAndForwards, &G::_restrictsRepliesAndForwards},
        {postdesk::PDAccountResultsKeyRestrictedFromSendingExternally, &G::_restrictedFromSendingExternally},
        {postdesk::PDAccountResultsKeySupportsThreadOperations, &G::_supportsThreadOperations},
        {postdesk::PDAccountResultsKeySyncsReadState, &G::_syncsReadState},
        {postdesk::PDAccountResultsKeyRestrictedFromSyncingRecents, &G::_restrictedFromSyncingRecents},
        {postdesk::PDAccountResultsKeySupportsParcelink, &G::_supportsParcelink},
        {postdesk::PDAccountResultsKeyIsManaged, &G::_isManaged},
        {postdesk::PDAccountResultsKeyCanFetch, &G::_canFetch},
        {postdesk::PDAccountResultsKeyPushConnectionStyle, &G::_pushConnectionStyle},
        {postdesk::PDAccountResultsKeyRestrictedFromParcelink, &G::_restrictedFromParcelink},
    };
    return table;
}

MFResultsGenerator::Producer MFAccountResultsGenerator::selectorForKey(const std::string& key) {
    auto it = producers().find(key);
    if (it == producers().end() || !account_) return {};
    Member m = it->second;
    return [this, m](const std::string& k) { return (this->*m)(k); };
}

prim::Ref<prim::Value> MFAccountResultsGenerator::_accountReference(const std::string&) { return prim::str(account_->uniqueId()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_displayName(const std::string&) { return prim::str(account_->displayName()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_fullUserName(const std::string&) {
    auto name = account_->valueForKey("FullUserName");
    return name.empty() ? nullptr : prim::str(name);
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_username(const std::string&) { return prim::str(account_->username()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_emailAddresses(const std::string&) {
    return arrayOf(account_->emailAddresses());
}
// This engine keeps no aliases and no disabled addresses: every address is
// both an alias-list entry and a sender address.
prim::Ref<prim::Value> MFAccountResultsGenerator::_emailAddressesAndAliases(const std::string&) {
    return arrayOf(account_->emailAddresses());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_fromEmailAddresses(const std::string&) {
    return arrayOf(account_->emailAddresses());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_fromEmailAddressesIncludingDisabled(const std::string&) {
    return arrayOf(account_->emailAddresses());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_defaultAddress(const std::string&) {
    auto addresses = account_->emailAddresses();
    return addresses.empty() ? nullptr : prim::str(addresses.front());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_isActive(const std::string&) { return prim::boolean(account_->isActive()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_isDefaultSendingAccount(const std::string&) {
    auto delivery = mail::MailAccount::defaultMailAccountForDelivery();
    return prim::boolean(delivery && delivery->uniqueId() == account_->uniqueId());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_restrictsRepliesAndForwards(const std::string&) {
    for (const auto& other : mail::MailAccount::mailAccounts()) {
        if (other.get() == account_.get()) continue;
        if (!mail::MailAccount::canMoveMessagesFromAccountToAccount(account_.get(), other.get())) return prim::boolean(true);
    }
    return prim::boolean(false);
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_restrictedFromSendingExternally(const std::string&) {
    return prim::boolean(false);
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_supportsThreadOperations(const std::string&) { return prim::boolean(false); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_syncsReadState(const std::string&) {
    return prim::boolean(!account_->isLocalAccount() && account_->canFetch());
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_restrictedFromSyncingRecents(const std::string&) {
    return prim::boolean(false);
}
// The engine makes no large-attachment links for any account.
prim::Ref<prim::Value> MFAccountResultsGenerator::_supportsParcelink(const std::string&) { return prim::boolean(false); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_isManaged(const std::string&) { return prim::boolean(account_->isManaged()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_canFetch(const std::string&) { return prim::boolean(account_->canFetch()); }
prim::Ref<prim::Value> MFAccountResultsGenerator::_pushConnectionStyle(const std::string&) {
    return prim::num(static_cast<uint64_t>(account_->pushStyle()));
}
prim::Ref<prim::Value> MFAccountResultsGenerator::_restrictedFromParcelink(const std::string& key) {
    auto supports = prim::cast<prim::Boolean>(_supportsParcelink(key));
    return prim::num(static_cast<int64_t>(supports && supports->value() ? 0 : 1));
}

// ---- Services ----------------------------------------------------------------------

bool MFKeyValueStoreService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                           hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>*) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    prim::Ref<prim::Value> value;
    if (auto key = stringOf(arguments, postdesk::PDKeyValueStoreArgumentKey)) {
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        if (*key == kSignatureKey) {
            value = prim::cast<prim::String>(defaults.objectForKey(kSignatureKey));
        } else if (*key == kUseAccountSignaturesKey) {
            value = prim::boolean(defaults.boolForKey(kUseAccountSignaturesKey));
        } else if (*key == postdesk::BCCSelfKey) {
            if (auto domain = prefs::Domain::open(kMailPreferencesDomain, currentUserName()); domain.ok())
                value = (*domain)->copyValue(postdesk::BCCSelfKey);
        } else if (*key == postdesk::LinesOfPreviewKey) {
            // The user's setting, while there is an application object to hold it.
            if (auto services = MailAppServices::shared(); services && services->applicationObject())
                value = prim::num(static_cast<int64_t>(services->linesOfText()));
        }
    }
    return handledWith(message, reply, postdesk::PDKeyValueStoreResultValue, value ? hopwire::fromPrim(value) : nullptr);
}

bool MFPushRegistrationService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                              hopwire::Ref<hopwire::Dictionary>*, prim::Ref<prim::Error>* error) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    auto accountId = stringOf(arguments, postdesk::PDPushRegistrationArgumentAccount);
    auto account = accountId ? mail::MailAccount::accountWithUniqueId(*accountId) : nullptr;
    // The engine's accounts take no push registrations for other programs:
    // every registration is refused, as the account would refuse it.
    logger().error("#glint-push account %{public}s: failed to register mailboxes for external push notifications",
                   account ? account->uniqueId() : std::string("(none)"));
    return failedWith(error, prim::Error::make(postdesk::PDPushRegistrationErrorDomain, 1001, {}));
}

bool MFAccountsListService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                          hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>*) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    auto keys = stringsOf(arguments->get(postdesk::PDAccountsArgumentKeys));
    auto bundleID = stringOf(arguments, postdesk::PDAccountsArgumentBundleID);
    int64_t sourceAccountManagement = 0;
    if (auto n = prim::cast<prim::Number>(arguments->get(postdesk::PDAccountsArgumentSourceAccountManagement)))
        sourceAccountManagement = n->int64Value();

    auto accounts = mail::MailAccount::mailAccounts();
    std::vector<std::string> ids;
    for (const auto& a : accounts) ids.push_back(a->uniqueId());
    auto* profiles = profilepolicy::PPProfileConnection::sharedConnection();
    auto allowed = profiles ? profiles->filteredMailSheetAccountIdentifiers(ids, bundleID, sourceAccountManagement) : ids;
    const std::set<std::string> allowedSet(allowed.begin(), allowed.end());

    auto records = prim::Array::make();
    MFAccountResultsGenerator generator(keys);
    for (const auto& account : accounts) {
        if (account->isLocalAccount() || !allowedSet.count(account->uniqueId())) continue;
        generator.setAccount(account);
        records->append(generator.results());
    }
    return handledWith(message, reply, postdesk::PDAccountsResultAccounts, hopwire::fromPrim(records));
}

bool MFAccountsRemovalService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                             hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    bool missing = false;
    for (const auto& id : stringsOf(arguments->get(postdesk::PDAccountsArgumentAccountUniqueIdentifiers))) {
        if (auto account = mail::MailAccount::accountWithUniqueId(id))
            _deleteAccount(account);
        else
            missing = true;
    }
    if (missing) return failedWith(error, accountsError(1001));
    return handledWith(message, reply, postdesk::PDAccountsResultSuccess, hopwire::Bool::get(true));
}

void MFAccountsRemovalService::_deleteAccount(const mail::MailAccountRef& account) {
    if (!account) return;
    const std::string identifier = account->uniqueId();
    if (auto storage = MailFetchBookkeeping::shared()) storage->removeAllDataBelongingToAccount(*account);
    if (auto frecency = MailboxFrecencyController::sharedInstance()) frecency->removeAllDataBelongingToAccount(account);
    // Invalidating drops the account's connections; deleting takes it out of
    // the stored list.
    account->releaseAllConnections();
    account->stopListeningForNotifications();
    // The account's mailboxes and messages leave the library with it; a
    // removed account's mail would otherwise stay searchable and counted.
    for (const auto& mailbox : account->allMailboxUids())
        if (auto library = account->library(); library && !library->removeMailbox(*mailbox))
            logger().error("#PostDesk cannot remove a mailbox of account %{public}s", identifier);
    std::vector<mail::MailAccountRef> remaining;
    for (const auto& a : mail::MailAccount::mailAccounts())
        if (a->uniqueId() != identifier) remaining.push_back(a);
    if (auto r = mail::MailAccount::setMailAccounts(std::move(remaining)); !r.ok())
        logger().error("#PostDesk cannot remove account %{public}s: %{public}s", identifier, r.error()->description());
    // The account's new-mail sound goes with it.
    if (!identifier.empty())
        if (auto r = ringtoneshelf::setToneIdentifierForAlertType(std::nullopt, ringtoneshelf::kToneAlertTypeNewMail,
                                                                  identifier);
            !r.ok())
            logger().error("#PostDesk cannot clear the alert tone of account %{public}s: %{public}s", identifier,
                           r.error()->description());
}

bool MFCustomSignatureService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                             hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>*) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    prim::Ref<prim::String> signature;
    auto address = stringOf(arguments, postdesk::PDAccountsArgumentSendingEmailAddress);
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    if (address && defaults.boolForKey(kUseAccountSignaturesKey)) {
        if (auto perAddress = prim::cast<prim::Dictionary>(defaults.objectForKey(kAccountSignaturesKey)))
            signature = prim::cast<prim::String>(perAddress->get(*address));
    }
    if (!signature) signature = prim::cast<prim::String>(defaults.objectForKey(kSignatureKey));
    return handledWith(message, reply, postdesk::PDAccountsResultSignature,
                       signature ? hopwire::String::make(signature->value()) : nullptr);
}

bool MFMailboxListingService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                            hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    auto account = firstAccount(arguments);
    if (!account) return failedWith(error, accountsError(1001));
    auto mailboxes = allMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClient(account, false, nullptr);
    MFMailboxResultsGenerator generator(stringsOf(arguments->get(postdesk::PDAccountsArgumentKeys)), nullptr);
    generator.setPushedMailboxUids(account->pushedMailboxUids());
    auto records = prim::Array::make(mailboxes.size());
    for (const auto& mailbox : mailboxes) {
        generator.setMailboxUid(mailbox);
        records->append(generator.results());
    }
    return handledWith(message, reply, postdesk::PDAccountsResultMailboxes, hopwire::fromPrim(records));
}

bool MFMailboxPushStateService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                              hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error) {
    auto arguments = argumentsAsPlist(message);
    if (!arguments) return false;
    auto account = firstAccount(arguments);
    if (!account) return failedWith(error, accountsError(1001));
    auto path = stringOf(arguments, postdesk::PDAccountsArgumentMailboxRelativePath);
    auto mailbox = path ? account->mailboxUidForPath(*path) : nullptr;
    if (!mailbox) return failedWith(error, accountsError(1003));
    bool on = false;
    if (auto b = prim::cast<prim::Boolean>(arguments->get(postdesk::PDAccountsArgumentMailboxPushState))) on = b->value();
    std::vector<mail::MFMailboxUidRef> pushed;
    for (const auto& m : account->pushedMailboxUids())
        if (!m->isEqual(*mailbox)) pushed.push_back(m);
    if (on) pushed.push_back(mailbox);
    if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) imap->setPushedMailboxUids(pushed);
    return handledWith(message, reply, postdesk::PDAccountsResultSuccess, hopwire::Bool::get(true));
}

bool MFAttachmentCapabilitiesService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message,
                                                    MFServiceConnectionState&, hopwire::Ref<hopwire::Dictionary>*,
                                                    prim::Ref<prim::Error>* error) {
    if (!mailServiceArguments(message)) return false;
    // The engine has no attachment capabilities to offer.
    return failedWith(error, accountsError(1001));
}

} // namespace tessel::quillon
