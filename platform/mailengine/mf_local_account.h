// LocalAccount: the account of mailboxes that live only on this device —
// the outbox, drafts not yet on a server, and the transient drafts folder.
#pragma once

#include "platform/mailengine/mf_account.h"

namespace tessel::mail {

class LocalAccount : public MailAccount {
public:
    static constexpr const char* kAccountType = "LocalAccount";
    // The one local account; added to the accounts list when missing.
    static std::shared_ptr<LocalAccount> localAccount();
    static std::shared_ptr<LocalAccount> create(Properties properties);

    std::string accountTypeString() const override { return kAccountType; }
    std::string URLString() const override { return "local://" + uniqueId(); }
    bool isLocalAccount() const override { return true; }
    bool canFetch() const override { return false; }

    MFMailboxUidRef outboxMailboxUid() { return mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeOutbox, true); }
    MFMailboxUidRef draftsMailboxUid() { return mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeDrafts, true); }
    // Where a draft lives while its compose card is open.
    MFMailboxUidRef transientDraftsFolder();

    // Stores a message (RFC 822 bytes) in the outbox or the drafts.
    prim::Result<MFLibraryMessageRef> appendToOutbox(std::vector<uint8_t> rfc822);
    prim::Result<MFLibraryMessageRef> saveDraft(std::vector<uint8_t> rfc822);

protected:
    explicit LocalAccount(Properties properties) : MailAccount(std::move(properties)) {}
};

} // namespace tessel::mail
