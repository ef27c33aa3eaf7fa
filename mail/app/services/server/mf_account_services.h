// The account and mailbox services of the service server: mail settings by
// key, push registration, the accounts and their records, account removal,
// custom signatures, an account's mailboxes, one mailbox's push state and
// the attachment capabilities.
#pragma once

#include <optional>
#include <string>

#include "mail/app/model/mf_results_generator.h"
#include "mail/app/services/server/mf_mail_service.h"
#include "platform/mailengine/mf_account.h"
#include "platform/postdesk/postdesk.h"

namespace tessel::quillon {

// Account records for the accounts list.
class MFAccountResultsGenerator : public MFResultsGenerator {
public:
    // Passes the keys to the base and leaves account_ at its default, so an account has to be set
    // before its record is asked for. Being explicit, it stops a plain vector of keys from turning
    // into a generator unnoticed.
    explicit MFAccountResultsGenerator(std::vector<std::string> keys) : MFResultsGenerator(std::move(keys)) {}
    // Static, so a caller with one account and a list of keys gets the record without holding a
    // generator of its own.
    static prim::Ref<prim::Dictionary> resultsDictionaryFromAccountForKeys(mail::MailAccountRef account,
                                                                          std::vector<std::string> keys);
    const mail::MailAccountRef& account() const { return account_; }
    // Lets one generator serve several accounts in turn with the same keys. The producers below
    // are passed only a key, so account_ is how they reach the account.
    void setAccount(mail::MailAccountRef account) { account_ = std::move(account); }

protected:
    // Overrides the base's step from a record key to the producer of its value.
    Producer selectorForKey(const std::string& key) override;

private:
    using Member = prim::Ref<prim::Value> (MFAccountResultsGenerator::*)(const std::string&);
    // One table for the class, not one per generator. Its entries are unbound member pointers, so
    // each needs a generator to be called on and works on that generator's account_.
    static const std::map<std::string, Member>& producers();

    // The producers all have exactly the signature of Member, key argument included, or they could
    // not be stored in the table. A new one must keep this shape.
    prim::Ref<prim::Value> _accountReference(const std::string&);
    prim::Ref<prim::Value> _displayName(const std::string&);
    prim::Ref<prim::Value> _fullUserName(const std::string&);
    prim::Ref<prim::Value> _username(const std::string&);
    prim::Ref<prim::Value> _emailAddresses(const std::string&);
    prim::Ref<prim::Value> _emailAddressesAndAliases(const std::string&);
    prim::Ref<prim::Value> _fromEmailAddresses(const std::string&);
    prim::Ref<prim::Value> _fromEmailAddressesIncludingDisabled(const std::string&);
    prim::Ref<prim::Value> _defaultAddress(const std::string&);
    prim::Ref<prim::Value> _isActive(const std::string&);
    prim::Ref<prim::Value> _isDefaultSendingAccount(const std::string&);
    prim::Ref<prim::Value> _restrictsRepliesAndForwards(const std::string&);
    prim::Ref<prim::Value> _restrictedFromSendingExternally(const std::string&);
    prim::Ref<prim::Value> _supportsThreadOperations(const std::string&);
    prim::Ref<prim::Value> _syncsReadState(const std::string&);
    prim::Ref<prim::Value> _restrictedFromSyncingRecents(const std::string&);
    prim::Ref<prim::Value> _supportsParcelink(const std::string&);
    prim::Ref<prim::Value> _isManaged(const std::string&);
    prim::Ref<prim::Value> _canFetch(const std::string&);
    prim::Ref<prim::Value> _pushConnectionStyle(const std::string&);
    prim::Ref<prim::Value> _restrictedFromParcelink(const std::string&);

    mail::MailAccountRef account_;
};

// Gives the new-mail notifications' subsection descriptors the records of
// this generator for their three keys.
void MFInstallBulletinAccountRecordProvider();

// Makes a service class that has static members only and so holds no state. The class name becomes
// the text of kClassName, and Entitled picks between the PostDesk entitlement and no requirement.
// handleMessage is merely declared, so each class made here needs its own definition.
#define QUILLON_ACCOUNT_SERVICE(ClassName, Name, Entitled)                                                  \
    class ClassName {                                                                                      \
    public:                                                                                                \
        static constexpr const char* kClassName = #ClassName;                                              \
        static std::string serviceName() { return Name; }                                                  \
        static std::optional<std::string> requiredEntitlement() {                                          \
            return (Entitled) ? std::optional<std::string>(postdesk::PDMailServicesEntitlement) : std::nullopt; \
        }                                                                                                  \
        static bool handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state, \
                                  hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error); \
    };

// The third argument decides the entitlement: the true given for MFKeyValueStoreService makes
// requiredEntitlement return PDMailServicesEntitlement, while the false given for
// MFAttachmentCapabilitiesService makes it return nullopt.
QUILLON_ACCOUNT_SERVICE(MFKeyValueStoreService, postdesk::PDKeyValueStoreValueForKey, true)
QUILLON_ACCOUNT_SERVICE(MFPushRegistrationService, postdesk::PDPushRegistrationCommandName, true)
QUILLON_ACCOUNT_SERVICE(MFAccountsListService, postdesk::PDAccountsListAccounts, true)
QUILLON_ACCOUNT_SERVICE(MFCustomSignatureService, postdesk::PDAccountsCustomSignature, true)
QUILLON_ACCOUNT_SERVICE(MFMailboxListingService, postdesk::PDAccountsListMailboxes, true)
QUILLON_ACCOUNT_SERVICE(MFMailboxPushStateService, postdesk::PDAccountsMailboxPushState, true)
QUILLON_ACCOUNT_SERVICE(MFAttachmentCapabilitiesService, postdesk::PDAccountsAttachmentCapabilities, false)

class MFAccountsRemovalService {
public:
    // The macro has no place for the extra _deleteAccount, so this class is spelled out. Its other
    // members have to be kept in step with the macro by hand.
    static constexpr const char* kClassName = "MFAccountsRemovalService";
    static std::string serviceName() { return postdesk::PDAccountsRemoveAccounts; }
    static std::optional<std::string> requiredEntitlement() { return std::string(postdesk::PDMailServicesEntitlement); }
    static bool handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state,
                              hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error);
    // Removes one account and everything the application keeps of it.
    static void _deleteAccount(const mail::MailAccountRef& account);
};

#undef QUILLON_ACCOUNT_SERVICE

} // namespace tessel::quillon
