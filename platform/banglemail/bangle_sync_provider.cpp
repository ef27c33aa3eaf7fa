#include "platform/banglemail/bangle_sync_provider.h"

#include "platform/bangleregistry/bangleregistry.h"

namespace tessel::banglemail {

BGMKMailboxSelection BGMKMailboxSelection::initWithAccounts(std::vector<BGMKAccount> accounts) {
    BGMKMailboxSelection s;
    s.accounts_ = std::move(accounts);
    return s;
}

std::vector<BGMKMailbox> BGMKMailboxSelection::allMailboxesSyncEnabled() const {
    std::vector<BGMKMailbox> out;
    for (const auto& a : accounts_)
        for (const auto& m : a.mailboxes)
            if (m.syncEnabled) out.push_back(m);
    return out;
}

std::vector<std::string> BGMKMailboxSelection::mailboxesWithAllMessagesSyncEnabledIds() const {
    std::vector<std::string> out;
    for (const auto& m : allMailboxesSyncEnabled())
        if (m.type != 1 && (m.filterType & 1)) out.push_back(m.mailboxId);
    return out;
}

uint64_t BGMKMailboxSelection::aggregatedMailboxesFilterTypes() const {
    uint64_t bits = 0;
    for (const auto& m : allMailboxesSyncEnabled())
        if (m.type == 1) bits |= m.filterType;
    return bits;
}

std::shared_ptr<BGMKSyncProvider> BGMKSyncProvider::make() {
    return std::shared_ptr<BGMKSyncProvider>(new BGMKSyncProvider());
}

bool BGMKSyncProvider::isPaired() const { return bangleregistry::copyPairing().has_value(); }

std::optional<BGMKMailboxSelection> BGMKSyncProvider::mailboxSelection() const {
    std::lock_guard lock(mu_);
    return selection_;
}

void BGMKSyncProvider::updateMailboxSelection(BGMKMailboxSelection selection) {
    std::lock_guard lock(mu_);
    selection_ = std::move(selection);
    ++selectionUpdates_;
}

bool BGMKSyncProvider::organizeByThread() const {
    std::lock_guard lock(mu_);
    return organizeByThread_;
}

void BGMKSyncProvider::setOrganizeByThread(bool organize) {
    std::lock_guard lock(mu_);
    organizeByThread_ = organize;
}

void BGMKSyncProvider::addUpdateOrDeleteAccounts(std::vector<BGMKAccount> accounts) {
    std::lock_guard lock(mu_);
    accounts_ = std::move(accounts);
}

std::vector<BGMKAccount> BGMKSyncProvider::accounts() const {
    std::lock_guard lock(mu_);
    return accounts_;
}

std::vector<BGMKWatchAccount> BGMKSyncProvider::watchAccounts() const {
    std::lock_guard lock(mu_);
    return watchAccounts_;
}

void BGMKSyncProvider::syncStandaloneAccountIdentity(const BGMKAccountIdentity& identity) {
    std::lock_guard lock(mu_);
    identities_.push_back(identity.accountLocalId());
}

void BGMKSyncProvider::requestWatchAccounts() {
    std::lock_guard lock(mu_);
    ++watchAccountRequests_;
}

void BGMKSyncProvider::setWatchAccounts(std::vector<BGMKWatchAccount> accounts) {
    std::lock_guard lock(mu_);
    watchAccounts_ = std::move(accounts);
}

std::vector<std::string> BGMKSyncProvider::syncedIdentityLocalIds() const {
    std::lock_guard lock(mu_);
    return identities_;
}

uint64_t BGMKSyncProvider::selectionUpdateCount() const {
    std::lock_guard lock(mu_);
    return selectionUpdates_;
}

uint64_t BGMKSyncProvider::watchAccountsRequestCount() const {
    std::lock_guard lock(mu_);
    return watchAccountRequests_;
}

} // namespace tessel::banglemail
