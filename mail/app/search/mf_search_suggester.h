// The base of the suggesters the suggestions generator runs for every
// phrase. A suggester answers the categories of the suggestions it makes
// and starts its work for a phrase manager, reporting through its handler
// once with done true, or several times with done false and finally once
// with done true; every call carries its complete current list (none, or
// an array that may be empty). It returns the progress of its work.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mail/app/search/mf_search_suggestion.h"
#include "platform/foundation/gnd_progress.h"

namespace tessel::quillon {

class MFSearchSuggestionPhraseManager;
using MFSearchSuggestionPhraseManagerRef = std::shared_ptr<const MFSearchSuggestionPhraseManager>;

using MFSearchSuggestionList = std::optional<std::vector<MFSearchSuggestionRef>>;

class MFSearchSuggester;
using MFSearchSuggesterRef = std::shared_ptr<MFSearchSuggester>;

class MFSearchSuggester : public std::enable_shared_from_this<MFSearchSuggester> {
public:
    using Handler = std::function<void(bool done, const MFSearchSuggestionList& suggestions)>;

    virtual ~MFSearchSuggester() = default;

    // Every suggester supplies both.
    virtual std::vector<MFSearchSuggestionCategoryRef> categories() const = 0;
    virtual gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(
        const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) = 0;

    // The suggester a generation works with: the same object, unless a
    // suggester keeps settings that a newer phrase may change while an
    // older generation runs, in which case it makes a real copy.
    virtual MFSearchSuggesterRef copy() { return shared_from_this(); }

protected:
    MFSearchSuggester() = default;
};

// The progress of work that finished before its suggester returned: one
// unit, complete.
gnd::GndProgressRef MFSearchCompletedProgress();

} // namespace tessel::quillon
