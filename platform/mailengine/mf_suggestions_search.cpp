/*
 * Checks which of a set of Message-IDs a mailbox holds, and remembers for each mailbox how many
 * lost messages a search found and when. The ordering function reads those records to leave out
 * mailboxes searched recently enough and to put the most fruitful first. The records live in
 * memory only, keyed by mailbox URL under one mutex.
 */
#include "platform/mailengine/mf_suggestions_search.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace tessel::mail {

namespace {

struct SearchResults {
    std::mutex mutex;
    std::map<std::string, MFSuggestionsLostMessageSearchResult> byURL;
};

SearchResults& searchResults() {
    // Outlives static destructors: a search may still run while the process ends.
    static auto* results = new SearchResults;
    return *results;
}

// An OR of this many Message-ID leaves is one query; SQLite nests a chain
// of ORs one level per term and refuses expressions deeper than 1000.
constexpr size_t kRollCallChunk = 200;

} // namespace

int64_t MFStringHashForMessageIDHeader(std::string_view id) {
    // An id of nothing but spaces and angle brackets, such as "< >", gives 0, which the roll call
    // takes as no id and leaves out. An empty id does too.
    const bool blank = std::all_of(id.begin(), id.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>';
    });
    return blank ? 0 : MFMessageIDHash(id);
}

std::set<std::string> messageIdRollCall(MFMailMessageStore& store, const std::set<std::string>& messageIds) {
    std::set<std::string> present;
    if (!store.mailbox() || !store.library()) return present;
    // Results are matched back by hash, and different ids may share one, so each hash keeps all
    // its ids.
    std::multimap<int64_t, std::string> byHash;
    for (const auto& id : messageIds)
        if (int64_t hash = MFStringHashForMessageIDHeader(id)) byHash.emplace(hash, id);
    auto it = byHash.begin();
    // The iterator runs on across chunks: 450 distinct hashes make queries of 200, 200 and 50
    // leaves. The first id of a chunk always adds a leaf, so no OR is empty.
    while (it != byHash.end()) {
        std::vector<MFMessageCriterionRef> leaves;
        std::set<int64_t> chunk;
        for (; it != byHash.end() && leaves.size() < kRollCallChunk; ++it) {
            // One leaf per hash is enough within a chunk. Equal hashes split by a chunk border are
            // asked for twice, which does no harm as the answer is a set.
            if (!chunk.insert(it->first).second) continue;
            leaves.push_back(std::make_shared<const MFMessageCriterion>(kMFCriterionTypeHeader, kMFCriterionQualifierIsEqualTo,
                                                                        it->second, H_MESSAGE_ID));
        }
        auto criterion = MFMessageCriterion::andCompoundCriterionWithCriteria(
            {MFMessageCriterion::criterionForMailbox(*store.mailbox()),
             MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(leaves))});
        for (const auto& message : store.library()->messagesMatchingCriterion(criterion.get())) {
            // A message flagged deleted does not count as present; its id is reported only if
            // another copy without the flag matches.
            if (message->messageFlags() & kMFMessageFlagDeleted) continue;
            auto [from, to] = byHash.equal_range(message->messageIDHash());
            for (auto i = from; i != to; ++i) present.insert(i->second);
        }
    }
    return present;
}

void updateSuggestionsLostMessageSearchResultCount(const MFMailboxUid& mailbox, uint64_t count) {
    auto& results = searchResults();
    std::lock_guard lock(results.mutex);
    // Replaces the earlier record. The time is in seconds since the reference date, so the cutoff
    // given to the mailbox listing must use the same clock.
    results.byURL[mailbox.URLString()] = {count, prim::Date::now()->secondsSinceReferenceDate()};
}

std::optional<MFSuggestionsLostMessageSearchResult> suggestionsLostMessageSearchResult(const MFMailboxUid& mailbox) {
    auto& results = searchResults();
    std::lock_guard lock(results.mutex);
    auto it = results.byURL.find(mailbox.URLString());
    if (it == results.byURL.end()) return std::nullopt;
    return it->second;
}

void resetSuggestionsLostMessageSearchResultsForTesting() {
    auto& results = searchResults();
    std::lock_guard lock(results.mutex);
    results.byURL.clear();
}

std::vector<MFMailboxUidRef> mailboxesForSuggestionsLostMessageSearchPriorToTime(const MailAccount& account,
                                                                                  double time) {
    struct Candidate {
        MFMailboxUidRef mailbox;
        uint64_t found = 0;
    };
    std::vector<Candidate> candidates;
    for (const auto& mailbox : account.allMailboxUids()) {
        if (!mailbox || !mailbox->isStore() || mailbox->isOutgoingMailboxUid()) continue;
        auto last = suggestionsLostMessageSearchResult(*mailbox);
        // A cutoff of 0 or less turns the filter off, and a mailbox never searched always passes.
        // With a cutoff of 100, a search at 100 excludes the mailbox and one at 99 keeps it.
        if (time > 0 && last && last->time >= time) continue;
        candidates.push_back({mailbox, last ? last->count : 0});
    }
    // Stable, so mailboxes with equal counts keep the account's order; those never searched count
    // as 0 and sort among the ones where nothing was found.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.found > b.found; });
    std::vector<MFMailboxUidRef> mailboxes;
    for (auto& c : candidates) mailboxes.push_back(std::move(c.mailbox));
    return mailboxes;
}

} // namespace tessel::mail
