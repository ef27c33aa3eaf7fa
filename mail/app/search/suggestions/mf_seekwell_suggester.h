// The suggester of people and subjects while the user types a search: it
// asks the on-device index for mail items whose people or subject match the
// phrase, the recents store for recently used addresses that match, and,
// when the phrase is a word meaning "me", the user's own addresses; a
// collater merges and ranks them. Results arrive once as an interim list
// after half a second (when the index is slower) and once as the final list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggester.h"
#include "platform/primlib/future.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester_collater.h"

namespace tessel::quillon {

class MFSeekwellSuggester;
using MFSeekwellSuggesterRef = std::shared_ptr<MFSeekwellSuggester>;

// The recents store's library, loaded on first use.
inline constexpr const char* kMFSeekwellLatelyUsedPath = "System/Library/PrivateFrameworks/LatelyUsed.framework/LatelyUsed";

class MFSeekwellSuggester : public MFSearchSuggester {
public:
    static MFSeekwellSuggesterRef suggester();
    MFSeekwellSuggester();

    // Author names, author addresses, recipient names, recipient addresses,
    // subject: fetched and ranked in this order.
    static std::vector<std::string> defaultAttributeNames();

    const std::vector<std::string>& attributeNames() const { return attributeNames_; }
    void setAttributeNames(std::vector<std::string> names) { attributeNames_ = std::move(names); }
    // An index query string every query is restricted by (default: mail items).
    const std::string& basePredicate() const { return basePredicate_; }
    void setBasePredicate(std::string predicate) { basePredicate_ = std::move(predicate); }
    bool disableLatelyUsed() const { return disableLatelyUsed_; }
    void setDisableLatelyUsed(bool disable) { disableLatelyUsed_ = disable; }

    // A new suggester with the same three settings: each generation works
    // on a copy of its own.
    MFSearchSuggesterRef copy() override;
    // People and subjects.
    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                     MFSearchSuggester::Handler handler) override;

    // The index query of the phrase and the tokens; empty when there is
    // neither.
    std::string queryStringUsingPhraseManagerAttributesBaseQuery(const MFSearchSuggestionPhraseManager& phraseManager,
                                                                 const std::vector<std::string>& attributes,
                                                                 const std::string& baseQuery) const;
    // One query of the phrase per attribute: bit i of a found item's
    // relevance says that query i matched.
    static std::vector<std::string> matchedFieldsQueryStringsForPhraseAttributes(const std::string& phrase,
                                                                                 const std::vector<std::string>& attributes);
    // The recents store's addresses matching the phrase (empty when the
    // store is switched off or cannot be loaded).
    prim::Future<std::vector<MFSeekwellRecentContact>> queryRecentsUsingPhraseManager(const MFSearchSuggestionPhraseManager& phraseManager) const;
    // The user's own addresses, formatted with the user's name, when the
    // phrase is a word meaning "me"; else none.
    std::vector<std::string> myAddressesForPhrase(const std::string& phrase) const;
    // Every account address formatted with the name, quoted.
    std::vector<std::string> accountEmailAddressesByReplacingName(const std::string& name) const;

private:
    gnd::GndProgressRef doGenerateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                       MFSearchSuggester::Handler handler);
    std::vector<std::string> attributeNames_;
    std::string basePredicate_;
    bool disableLatelyUsed_ = false;
};

} // namespace tessel::quillon
