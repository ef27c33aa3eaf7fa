#include "platform/mailengine/mf_local_account.h"

#include "platform/mailengine/mf_account_file.h"

namespace tessel::mail {

std::shared_ptr<LocalAccount> LocalAccount::create(Properties properties) {
    return std::shared_ptr<LocalAccount>(new LocalAccount(std::move(properties)));
}

std::shared_ptr<LocalAccount> LocalAccount::localAccount() {
    for (auto& a : MailAccount::mailAccounts())
        if (auto local = std::dynamic_pointer_cast<LocalAccount>(a)) return local;
    // Added to the list as it is when the lock is held, never to a copy read
    // before: a list another thread set meanwhile would be lost.
    auto found = detail::addAccountUnlessPresent(
        [](const MailAccount& a) { return dynamic_cast<const LocalAccount*>(&a) != nullptr; },
        create({{MFMailAccountDescription, "On My Device"}}));
    return std::static_pointer_cast<LocalAccount>(found);
}

MFMailboxUidRef LocalAccount::transientDraftsFolder() {
    if (auto existing = mailboxUidForPath("Transient Drafts")) return existing;
    auto lib = library();
    return lib ? lib->mailboxUidForAccountPath(uniqueId(), "Transient Drafts", kMFMailboxTypeOrdinary, true) : nullptr;
}

namespace {

prim::Result<MFLibraryMessageRef> store(LocalAccount& account, MFMailboxUidRef mailbox, std::vector<uint8_t> rfc822,
                                        uint64_t flags) {
    auto lib = account.library();
    if (!lib || !mailbox)
        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "no mailbox to store the message in");
    MFMessageImport import;
    import.rfc822 = std::move(rfc822);
    import.flags = flags;
    auto added = lib->addMessages({import}, *mailbox);
    if (!added) return added.error();
    if (added.value().empty())
        return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the message was not stored");
    return added.value().front();
}

} // namespace

prim::Result<MFLibraryMessageRef> LocalAccount::appendToOutbox(std::vector<uint8_t> rfc822) {
    return store(*this, outboxMailboxUid(), std::move(rfc822), kMFMessageFlagRead);
}

prim::Result<MFLibraryMessageRef> LocalAccount::saveDraft(std::vector<uint8_t> rfc822) {
    return store(*this, draftsMailboxUid(), std::move(rfc822), kMFMessageFlagRead | kMFMessageFlagDraft);
}

} // namespace tessel::mail
