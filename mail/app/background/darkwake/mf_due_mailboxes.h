// What the dark-wake fetch and body back-fill share in choosing mailboxes.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Whether a mailbox of the account may be worked on at all: a message store,
// not of an excluded type, not the notes folder of an account syncing notes.
bool darkWakeMailboxIsEligible(const mail::MailAccount& account, const mail::MFMailboxUid& mailbox,
                               const std::vector<int>& excludedTypes);

// Whether the mailbox's date (none: never) leaves it due at `cutoff`
// (seconds since the reference date): never, or at or before the cut-off.
bool darkWakeMailboxIsDue(const prim::Ref<prim::Date>& date, double cutoff);

// Never-dated mailboxes first, then the earliest date first.
std::vector<mail::MFMailboxUidRef> sortMailboxesByDateNeverFirst(
    const std::vector<mail::MFMailboxUidRef>& mailboxes,
    const std::function<prim::Ref<prim::Date>(const mail::MFMailboxUid&)>& dateOf);

// The names of the processors of one kind running now (process-wide):
// one run per name at a time.
class DarkWakeRunningNames {
public:
    // False when the name already runs.
    bool insert(const std::string& name);
    void erase(const std::string& name);
    bool contains(const std::string& name);

private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

} // namespace tessel::quillon
