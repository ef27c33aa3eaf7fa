// The watch mail framework's sync provider (stand-in): what the phone tells
// the paired watch of its accounts, mailbox selection and threading, and
// what the watch reports of its own accounts. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/banglemail/banglemail.h"

namespace tessel::banglemail {

// The mailboxes the watch syncs, as a list of accounts with their mailboxes.
class BGMKMailboxSelection {
public:
    BGMKMailboxSelection() = default;
    static BGMKMailboxSelection initWithAccounts(std::vector<BGMKAccount> accounts);
    const std::vector<BGMKAccount>& accounts() const { return accounts_; }
    // Every mailbox with sync on, in account order.
    std::vector<BGMKMailbox> allMailboxesSyncEnabled() const;
    // Ids of the synced mailboxes that sync all their messages (filter bit 1).
    std::vector<std::string> mailboxesWithAllMessagesSyncEnabledIds() const;
    // The filter bits of the synced inboxes, together.
    uint64_t aggregatedMailboxesFilterTypes() const;
    bool operator==(const BGMKMailboxSelection&) const = default;

private:
    std::vector<BGMKAccount> accounts_;
};

// A watch account as the watch reports it.
struct BGMKWatchAccount {
    std::string localId;
    uint64_t standaloneState = 0;
};

class BGMKSyncProvider {
public:
    static std::shared_ptr<BGMKSyncProvider> make();

    // A watch is paired (platform/bangleregistry).
    bool isPaired() const;
    std::optional<BGMKMailboxSelection> mailboxSelection() const;
    void updateMailboxSelection(BGMKMailboxSelection selection);
    bool organizeByThread() const;
    void setOrganizeByThread(bool organize);
    void addUpdateOrDeleteAccounts(std::vector<BGMKAccount> accounts);
    std::vector<BGMKAccount> accounts() const;
    std::vector<BGMKWatchAccount> watchAccounts() const;
    void syncStandaloneAccountIdentity(const BGMKAccountIdentity& identity);
    void requestWatchAccounts();

    // The watch's side: its accounts' report, and what it was sent.
    void setWatchAccounts(std::vector<BGMKWatchAccount> accounts);
    std::vector<std::string> syncedIdentityLocalIds() const;
    uint64_t selectionUpdateCount() const;
    uint64_t watchAccountsRequestCount() const;

private:
    BGMKSyncProvider() = default;
    mutable std::mutex mu_;
    std::optional<BGMKMailboxSelection> selection_;
    bool organizeByThread_ = BangleMailDefaultOrganizeByThread;
    std::vector<BGMKAccount> accounts_;
    std::vector<BGMKWatchAccount> watchAccounts_;
    std::vector<std::string> identities_;
    uint64_t selectionUpdates_ = 0;
    uint64_t watchAccountRequests_ = 0;
};

} // namespace tessel::banglemail
