/*
 * Picks the accounts that take part in mail notifications and builds the ordered list of
 * dictionaries that name their subsections. Account records come from an installable provider
 * function, or from ownRecord while none is installed. The provider is process-wide state behind a
 * mutex, so it can be replaced while lists are being built on other threads.
 */
#include "mail/app/background/upkeep/mf_bulletin_subsections.h"

#include <mutex>

#include "mail/app/background/upkeep/mf_bulletin_settings_observer.h"

namespace tessel::quillon {

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

MFAccountRecordProvider& provider() {
    static MFAccountRecordProvider p;
    return p;
}

// The record the account answers itself, for a process without the
// services (a tool, a test of the notifications alone).
prim::Ref<prim::Dictionary> ownRecord(const mail::MailAccountRef& account) {
    auto record = prim::Dictionary::make();
    record->set(PDAccountResultsKeyAccountReference, account->uniqueId());
    record->set(PDAccountResultsKeyName, account->displayName());
    record->set(PDAccountResultsKeySyncsReadState, account->supportsSyncingReadState());
    return record;
}

prim::Ref<prim::Dictionary> specialDescriptor(const char* identifier) {
    auto d = prim::Dictionary::make();
    d->set(PDAccountResultsKeyAccountReference, std::string(identifier));
    return d;
}

} // namespace

std::vector<mail::MailAccountRef> MFActiveNonLocalAccounts(prim::Ref<prim::Error>* error) {
    std::vector<mail::MailAccountRef> out;
    for (const auto& account : mail::MailAccount::mailAccountsWithError(error)) {
        // Null entries are tolerated and skipped; the accounts that pass keep the order in which
        // the engine lists them.
        if (account && account->isActive() && !account->isLocalAccount()) out.push_back(account);
    }
    return out;
}

void MFSetAccountRecordProvider(MFAccountRecordProvider p) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(p);
}

std::vector<prim::Ref<prim::Dictionary>> MFBulletinSubsectionDescriptorsForAccounts(
    const std::vector<mail::MailAccountRef>& accounts, bool includeVIP, bool includeFavoriteMailboxes,
    bool includeNotifiedThreads) {
    MFAccountRecordProvider record;
    {
        std::lock_guard lock(providerMutex());
        // Copied out so the provider runs without the lock held and may itself install another
        // one. A replacement made meanwhile affects the next list, so one list never mixes two
        // providers.
        record = provider();
    }
    std::vector<prim::Ref<prim::Dictionary>> out;
    for (const auto& account : accounts) {
        // A subsection is named by its account's unique id: without one
        // there is nothing to name.
        if (!account || account->uniqueId().empty()) continue;
        auto r = record ? record(account) : ownRecord(account);
        // A null record drops its account without leaving a gap: two accounts, one of them without
        // a record, plus includeVIP give two descriptors.
        if (r) out.push_back(r);
    }
    // These carry the reference key alone, with no name or read-state entry, so readers have to
    // cope with those keys being absent.
    if (includeVIP) out.push_back(specialDescriptor(kMFMailBulletinSubsectionVIP));
    if (includeFavoriteMailboxes) out.push_back(specialDescriptor(kMFMailBulletinSubsectionFavoriteMailboxes));
    if (includeNotifiedThreads) out.push_back(specialDescriptor(kMFMailBulletinSubsectionThreadNotify));
    return out;
}

} // namespace tessel::quillon
