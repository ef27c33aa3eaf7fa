/*
 * Offers the message-status suggestions from two process-wide lists, one for typed phrases and one
 * canned. With a phrase or selected suggestions, each entry of the first list decides through
 * matchesUsingPhraseManager whether it fits; with neither, the canned list is reported whole if
 * the phrase manager asks for it. The has-attachments entry also depends on a count in the message
 * library. The handler is called once, synchronously, before the completed progress is returned.
 */
#include "mail/app/search/mf_search_message_status_suggester.h"

#include "mail/app/search/mf_search_fuzzy_matching.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {
using Status = MFSearchMessageStatusSuggestion::Status;
} // namespace

bool MFSearchMessageStatusSuggestion::matchesUsingPhraseManager(const MFSearchSuggestionPhraseManager& phraseManager) const {
    // A status whose criterion the phrase manager already has is not offered a second time.
    if (phraseManager.hasSuggestionWithCriterion(criterion_)) return false;
    bool matches = false;
    for (const auto& word : words_)
        if (MFSearchPhraseMatches(phraseManager.phrase(), word)) {
            matches = true;
            break;
        }
    // The words are settled first, so the library is counted only for a phrase that names
    // attachments.
    if (!matches) return false;
    if (status() == Status::HasAttachments) {
        // Not offered while the tokens restrict the search to mailboxes
        // without attachments.
        const auto urls = phraseManager.mailboxURLs();
        // An empty set of URLs means no mailbox restriction, and the suggestion is then offered
        // without counting.
        if (!urls.empty() && MFSearchAttachmentCountForMailboxURLs(urls) == 0) return false;
    }
    return true;
}

// ---- Suggester -------------------------------------------------------------------

// The shared suggestions are never destroyed: a generation still running on
// its queue while the process ends keeps reading them.
const std::vector<MFSearchMessageStatusSuggestionRef>& MFSearchMessageStatusSuggester::_allStatusSuggestions() {
    static const auto* all = new std::vector<MFSearchMessageStatusSuggestionRef>{
        MFSearchMessageUnreadStatusSuggestion::suggestion(), MFSearchMessageFlaggedStatusSuggestion::suggestion(),
        MFSearchMessageVIPStatusSuggestion::suggestion(), MFSearchMessageHasAttachmentsStatusSuggestion::suggestion()};
    return *all;
}

const std::vector<MFSearchMessageStatusSuggestionRef>& MFSearchMessageStatusSuggester::_cannedStatusSuggestions() {
    // Allocated and never freed for the same reason as the list above. The order here is the order
    // in which the canned suggestions are reported.
    static const auto* canned = new std::vector<MFSearchMessageStatusSuggestionRef>{
        MFSearchMessageUnreadCannedStatusSuggestion::suggestion(),
        MFSearchMessageFlaggedCannedStatusSuggestion::suggestion(),
        MFSearchMessageVIPCannedStatusSuggestion::suggestion(),
        MFSearchMessageHasAttachmentsCannedStatusSuggestion::suggestion()};
    return *canned;
}

std::vector<MFSearchSuggestionCategoryRef> MFSearchMessageStatusSuggester::categories() const {
    std::vector<MFSearchSuggestionCategoryRef> out;
    for (const auto& s : _allStatusSuggestions()) out.push_back(s->category());
    for (const auto& s : _cannedStatusSuggestions()) out.push_back(s->category());
    return out;
}

gnd::GndProgressRef MFSearchMessageStatusSuggester::generateSuggestionsUsingPhraseManagerHandler(
    const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) {
    // Stays as constructed when there is no phrase manager, or when nothing is typed or selected
    // and canned suggestions are not wanted. A phrase that matches nothing gives an empty list
    // instead.
    MFSearchSuggestionList result;
    if (phraseManager && phraseManager->hasPhraseOrSuggestions()) {
        std::vector<MFSearchSuggestionRef> matching;
        for (const auto& s : _allStatusSuggestions())
            if (s->matchesUsingPhraseManager(*phraseManager)) matching.push_back(s);
        result = std::move(matching);
    } else if (phraseManager && phraseManager->generateCannedSuggestions()) {
        result = std::vector<MFSearchSuggestionRef>(_cannedStatusSuggestions().begin(), _cannedStatusSuggestions().end());
    }
    handler(true, result);
    return MFSearchCompletedProgress();
}

uint64_t MFSearchAttachmentCountForMailboxURLs(const std::set<std::string>& urls) {
    std::vector<mail::MFMessageCriterionRef> mailboxes;
    for (const auto& url : urls)
        if (auto m = mail::MailAccount::mailboxUidFromActiveAccountsForURL(url))
            mailboxes.push_back(mail::MFMessageCriterion::criterionForMailbox(*m));
    // Without this return the compound below would be built from no mailboxes. The 0 makes the
    // has-attachments suggestion disappear when none of the selected URLs leads to a mailbox.
    if (mailboxes.empty()) return 0;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library) return 0;
    // For mailboxes A and B this reads: has attachments and (in A or in B). URLs that were not
    // resolved simply add no alternative.
    auto criterion = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mail::MFMessageCriterion::hasAttachmentsCriterion(),
         mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(mailboxes))});
    return library->countMatchingCriterion(criterion.get());
}

} // namespace tessel::quillon
