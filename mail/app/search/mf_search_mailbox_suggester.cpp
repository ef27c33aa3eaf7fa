/*
 * Compares the typed phrase with the display name of each mailbox in a cached list and reports the
 * matches sorted by name. The list comes from the account trees on first use, or from
 * setMailboxList, and shares one mutex with the enabled flag. A suggester starts disabled and
 * reports nothing until setEnabled(true). Results go to the handler synchronously, before the
 * already completed progress is returned.
 */
#include "mail/app/search/mf_search_mailbox_suggester.h"

#include <algorithm>
#include <limits>

#include "mail/app/search/mf_search_fuzzy_matching.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "platform/foundation/gnd_localized_compare.h"

namespace tessel::quillon {

// ---- Suggester -------------------------------------------------------------------

std::vector<MFSearchSuggestionCategoryRef> MFSearchMailboxSuggester::categories() const {
    return {MFSearchSuggestionCategory::mailboxCategory()};
}

MFSearchSuggesterRef MFSearchMailboxSuggester::copy() {
    auto other = std::make_shared<MFSearchMailboxSuggester>();
    // Only this object's mutex is taken: no other thread can reach the new suggester yet.
    std::lock_guard guard(mutex_);
    other->mailboxList_ = mailboxList_;
    other->enabled_ = enabled_;
    return other;
}

bool MFSearchMailboxSuggester::isEnabled() const {
    std::lock_guard guard(mutex_);
    return enabled_;
}

void MFSearchMailboxSuggester::setEnabled(bool enabled) {
    std::lock_guard guard(mutex_);
    enabled_ = enabled;
}

void MFSearchMailboxSuggester::setMailboxList(std::vector<mail::MFMailboxUidRef> mailboxes) {
    std::lock_guard guard(mutex_);
    mailboxList_ = std::move(mailboxes);
}

bool MFSearchMailboxSuggester::shouldHideNotesForAccount(const mail::MailAccountRef& account) {
    return account && account->isSyncingNotes();
}

// The mutex is held for the check and for the store, not while the trees are built, so two threads
// may both build a list. The suggester must be owned by a shared_ptr, since shared_from_this()
// throws otherwise.
std::vector<mail::MFMailboxUidRef> MFSearchMailboxSuggester::mailboxList() {
    {
        std::lock_guard guard(mutex_);
        if (mailboxList_) return *mailboxList_;
    }
    // This suggester as the trees' client, for as long as it lives.
    std::shared_ptr<MailboxUtilsClient> client(shared_from_this(), static_cast<MailboxUtilsClient*>(this));
    std::vector<mail::MFMailboxUidRef> list;
    for (const auto& account : search_nonLocalAccounts()) {
        auto tree = treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, true, client, nullptr);
        if (!tree) continue;
        auto flat = tree->flattenedMailboxTreeRepresentation();
        list.insert(list.end(), flat.begin(), flat.end());
    }
    std::lock_guard guard(mutex_);
    // A list stored meanwhile by another thread or by setMailboxList wins, and the one built here
    // is dropped.
    if (!mailboxList_) mailboxList_ = std::move(list);
    return *mailboxList_;
}

gnd::GndProgressRef MFSearchMailboxSuggester::generateSuggestionsUsingPhraseManagerHandler(
    const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) {
    if (!isEnabled() || !phraseManager || !phraseManager->hasPhraseOrSuggestions()) {
        handler(true, std::nullopt);
        return MFSearchCompletedProgress();
    }
    const std::string& phrase = phraseManager->phrase();
    struct Match {
        std::string name;
        MFSearchSuggestionRef suggestion;
    };
    std::vector<Match> matches;
    size_t shortest = std::numeric_limits<size_t>::max();
    // mailboxList() returns a copy, so a list replaced during the loop does not disturb it.
    for (const auto& mailbox : mailboxList()) {
        if (!mailbox) continue;
        const std::string name = mailbox->displayName();
        if (!MFSearchPhraseMatches(phrase, name)) continue;
        // Sorted by name; a name equal to one already there goes after it.
        auto at = std::upper_bound(matches.begin(), matches.end(), name, [](const std::string& n, const Match& m) {
            return gnd::GndLocalizedCaseInsensitiveCompare(n, m.name) < 0;
        });
        matches.insert(at, Match{name, MFSearchMailboxSuggestion::suggestionForMailboxes({mailbox})});
        // With the phrase "in" and the single match "Inbox", shortest is 5 and nothing is
        // reported; if "Inn" matches too, shortest is 3 and both are. Without matches it keeps the
        // maximum, so a short phrase gives nullopt and a longer one an empty list.
        shortest = std::min(shortest, MFSearchCharacterCount(name));
    }
    // A phrase of up to three characters only names a mailbox whose own name
    // is that short: "in" must not bring up every Inbox.
    if (MFSearchCharacterCount(phrase) <= 3 && shortest > 3) {
        handler(true, std::nullopt);
        return MFSearchCompletedProgress();
    }
    std::vector<MFSearchSuggestionRef> out;
    out.reserve(matches.size());
    for (auto& m : matches) out.push_back(std::move(m.suggestion));
    handler(true, std::move(out));
    return MFSearchCompletedProgress();
}

} // namespace tessel::quillon
