// What the user has typed and selected, as the suggesters read it: the
// free text being typed, the scoped suggestions of the tokens already in
// the search bar, the implicit suggestions that act as if selected (the
// current mailboxes of a search limited to them) and the keyboard's
// language. The search screen fills it before a generation starts; from
// then on it is only read, from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggester.h"

namespace tessel::quillon {

class MFVIPSendersLibrary;

class MFSearchSuggestionPhraseManager {
public:
    static std::shared_ptr<MFSearchSuggestionPhraseManager> phraseManagerWithPhraseSelectedSuggestions(
        std::string phrase, std::vector<MFSearchScopedSuggestionRef> selectedSuggestions);
    MFSearchSuggestionPhraseManager(std::string phrase, std::vector<MFSearchScopedSuggestionRef> selectedSuggestions)
        : phrase_(std::move(phrase)), selectedSuggestions_(std::move(selectedSuggestions)) {}

    bool generateCannedSuggestions() const { return generateCannedSuggestions_; }
    void setGenerateCannedSuggestions(bool generate) { generateCannedSuggestions_ = generate; }
    const std::string& scopeIdentifierForPeopleSuggestions() const { return scopeIdentifierForPeopleSuggestions_; }
    void setScopeIdentifierForPeopleSuggestions(std::string identifier) {
        scopeIdentifierForPeopleSuggestions_ = std::move(identifier);
    }
    const std::string& phrase() const { return phrase_; }
    const std::vector<MFSearchScopedSuggestionRef>& selectedSuggestions() const { return selectedSuggestions_; }
    const std::vector<MFSearchScopedSuggestionRef>& implicitSuggestions() const { return implicitSuggestions_; }
    void setImplicitSuggestions(std::vector<MFSearchScopedSuggestionRef> suggestions) {
        implicitSuggestions_ = std::move(suggestions);
    }
    const std::string& keyboardLanguage() const { return keyboardLanguage_; }
    void setKeyboardLanguage(std::string language) { keyboardLanguage_ = std::move(language); }

    // A phrase, or at least one selected suggestion (implicit ones do not
    // count).
    bool hasPhraseOrSuggestions() const;
    // An implicit or selected suggestion whose category is grouped in
    // `category` and, when a scope identifier is given, whose selected
    // scope has it.
    bool hasCategoryAndScope(const MFSearchSuggestionCategoryRef& category,
                             const std::optional<std::string>& scopeIdentifier) const;
    bool hasSubjectSuggestion() const;
    bool hasMailboxSuggestion() const;
    bool hasTimePeriodSuggestion() const;
    // A selected suggestion whose criterion is equal to `criterion`
    // (implicit ones do not count).
    bool hasSuggestionWithCriterion(const mail::MFMessageCriterionRef& criterion) const;

    // The index query strings of the implicit and then the selected
    // suggestions, in order.
    std::vector<std::string> seekwellQueryStrings() const;
    // The query that finds messages from any VIP sender; none without VIPs.
    std::optional<std::string> _seekwellQueryStringForVIP() const;
    // The same over a given VIP library (tests).
    std::optional<std::string> _seekwellQueryStringForVIPWithLibrary(const MFVIPSendersLibrary* vips) const;
    // The mailbox URL strings that mailbox tokens scoped to "mailbox"
    // restrict the search to.
    std::set<std::string> mailboxURLs() const;
    // Implicit suggestions followed by selected ones.
    std::vector<MFSearchScopedSuggestionRef> _implicitAndSelectedSuggestions() const;

private:
    bool generateCannedSuggestions_ = false;
    std::string scopeIdentifierForPeopleSuggestions_;
    std::string phrase_;
    std::vector<MFSearchScopedSuggestionRef> selectedSuggestions_;
    std::vector<MFSearchScopedSuggestionRef> implicitSuggestions_;
    std::string keyboardLanguage_;
};

} // namespace tessel::quillon
