// The message-status suggester: unread, flagged, VIP and has attachments
// when the phrase matches one of their words, and all four canned
// suggestions when nothing is typed or selected and they are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_suggester.h"

namespace tessel::quillon {

class MFSearchMessageStatusSuggester : public MFSearchSuggester {
public:
    static std::shared_ptr<MFSearchMessageStatusSuggester> suggester() {
        return std::make_shared<MFSearchMessageStatusSuggester>();
    }

    // Unread, flagged, VIP, has attachments; made once per process, the
    // same objects every time.
    static const std::vector<MFSearchMessageStatusSuggestionRef>& _allStatusSuggestions();
    static const std::vector<MFSearchMessageStatusSuggestionRef>& _cannedStatusSuggestions();

    // The category of each of the eight suggestions, in order, so that
    // every report replaces both groups.
    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(
        const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) override;
};

// The number of messages with attachments in the mailboxes of the URLs,
// in the default library; URLs of no active account's mailbox count none.
uint64_t MFSearchAttachmentCountForMailboxURLs(const std::set<std::string>& urls);

} // namespace tessel::quillon
