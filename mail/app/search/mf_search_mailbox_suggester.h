// The mailbox suggester: the mailboxes of the user's accounts whose names
// match the phrase, sorted by name.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_suggester.h"

namespace tessel::quillon {

class MFSearchMailboxSuggester : public MFSearchSuggester, public MailboxUtilsClient {
public:
    static std::shared_ptr<MFSearchMailboxSuggester> suggester() { return std::make_shared<MFSearchMailboxSuggester>(); }

    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(
        const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) override;
    // A new suggester with a copy of the mailbox list (or none, when not
    // built yet) and the same enabled flag.
    MFSearchSuggesterRef copy() override;

    // Every mailbox of the non-local accounts' trees, built on first use
    // and then kept.
    std::vector<mail::MFMailboxUidRef> mailboxList();
    // Tests and tools: the list to compare with instead of the accounts'.
    void setMailboxList(std::vector<mail::MFMailboxUidRef> mailboxes);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    // As the client of the mailbox trees.
    void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef&) override {}
    bool shouldHideInbox() override { return false; }
    bool shouldHideNotesForAccount(const mail::MailAccountRef& account) override;

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<mail::MFMailboxUidRef>> mailboxList_;
    bool enabled_ = false;
};

} // namespace tessel::quillon
