/*
 * Holds the rules by which a background run picks mailboxes, one test for kind and one for age,
 * and the sort that orders the chosen ones. These keep no state. A name set with its own mutex
 * lets a run claim its name with insert and give it back with erase.
 */
#include "mail/app/background/darkwake/mf_due_mailboxes.h"

#include <algorithm>

namespace tessel::quillon {

bool darkWakeMailboxIsEligible(const mail::MailAccount& account, const mail::MFMailboxUid& mailbox,
                               const std::vector<int>& excludedTypes) {
    if (!mailbox.isStore()) return false;
    if (std::find(excludedTypes.begin(), excludedTypes.end(), mailbox.type()) != excludedTypes.end()) return false;
    return !(account.isSyncingNotes() && account.isNotesMailboxUid(mailbox));
}

// The limit is inclusive: with a cutoff of 1000, a date of 1000 is due and 1001 is not.
bool darkWakeMailboxIsDue(const prim::Ref<prim::Date>& date, double cutoff) {
    return !date || date->secondsSinceReferenceDate() <= cutoff;
}

std::vector<mail::MFMailboxUidRef> sortMailboxesByDateNeverFirst(
    const std::vector<mail::MFMailboxUidRef>& mailboxes,
    const std::function<prim::Ref<prim::Date>(const mail::MFMailboxUid&)>& dateOf) {
    std::vector<std::pair<mail::MFMailboxUidRef, prim::Ref<prim::Date>>> dated;
    for (const auto& m : mailboxes) dated.emplace_back(m, dateOf(*m));
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
        // Two undated mailboxes compare false both ways, as a strict ordering needs, and the
        // stable sort keeps their given order.
        if (!a.second) return static_cast<bool>(b.second);
        if (!b.second) return false;
        return a.second->secondsSinceReferenceDate() < b.second->secondsSinceReferenceDate();
    });
    std::vector<mail::MFMailboxUidRef> sorted;
    for (auto& [m, d] : dated) sorted.push_back(m);
    return sorted;
}

bool DarkWakeRunningNames::insert(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.insert(name).second;
}

void DarkWakeRunningNames::erase(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase(name);
}

bool DarkWakeRunningNames::contains(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.count(name) > 0;
}

} // namespace tessel::quillon
