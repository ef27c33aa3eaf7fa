// Merges the candidates of one suggestion generation (the user's own
// addresses, recent addresses, index items) into one candidate per display
// name with the best score seen, and ranks them into person and subject
// suggestions framed by the two free-text "contains" suggestions.
//
// Not synchronised: the index suggester calls it under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"
#include "platform/contacts/cn_contact.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/indexfeed/if_searchable_item.h"

namespace tessel::quillon {

class MFSearchSuggestionPhraseManager;
class MFSeekwellContactsHelper;

// What a fuzzy comparison of the phrase with a candidate said, as far as
// the collater keeps it.
struct MFSeekwellComparison {
    bool isExactMatch = false;
    double alignmentLogScore = 0;
    uint64_t perfectAlignmentScore = kMFSeekwellNoPerfectAlignment; // 0 when no word aligned
};

// An entry of the recents store: an address and the name used with it.
struct MFSeekwellRecentContact {
    std::string address;
    std::string displayName; // may be empty
};

// Collection stops once this many candidates exist.
inline constexpr size_t kMFSeekwellCollaterMaxCandidates = 50;
// At most this many person suggestions are offered.
inline constexpr size_t kMFSeekwellMaxPeopleSuggestions = 8;
// What a VIP person suggestion gains on its score.
inline constexpr double kMFSeekwellVIPBonus = 150;

class MFSeekwellSuggesterCollater {
public:
    static std::shared_ptr<MFSeekwellSuggesterCollater> collaterWithPhraseManagerAttributes(
        std::shared_ptr<const MFSearchSuggestionPhraseManager> phraseManager, std::vector<std::string> attributes);
    MFSeekwellSuggesterCollater(std::shared_ptr<const MFSearchSuggestionPhraseManager> phraseManager, std::vector<std::string> attributes);
    ~MFSeekwellSuggesterCollater();

    // People for any person attribute, else subject for the subject, else
    // the other category.
    static MFSearchSuggestionCategoryRef categoryForAttributes(const std::set<std::string>& attributeNames);
    // Author and recipient names and addresses (index attribute names).
    static const std::set<std::string>& personAttributes();

    // Formatted addresses ("Name <address>").
    void addEmailAddresses(const std::vector<std::string>& formattedAddresses);
    void addRecentContacts(const std::vector<MFSeekwellRecentContact>& contacts);
    void addSearchableItems(const std::vector<indexfeed::IFSearchableItemRef>& items);
    // Merges one candidate; values, contact, comparison and score may be none.
    void addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
        const std::string& displayName, const std::string& attributeName, const std::optional<std::vector<std::string>>& values,
        const contacts::CNContactRef& contact, const MFSeekwellComparison* comparison, std::optional<double> score);

    // The ranked list; finishes the progress. May be asked again: the
    // collected candidates stay.
    std::vector<MFSearchSuggestionRef> sortedSuggestions();

    size_t count() const { return orderedDisplayNames_.size(); }
    const gnd::GndProgressRef& progress() const { return progress_; }
    const std::shared_ptr<const MFSearchSuggestionPhraseManager>& phraseManager() const { return phraseManager_; }
    const std::vector<std::string>& attributes() const { return attributes_; }

private:
    void performInterruptibleWork(const std::function<void(const gnd::GndProgressRef&)>& work);
    bool shouldStop(const gnd::GndProgressRef& progress) const;
    void addSuggestionWithEmailAddressDisplayName(const std::string& address, const std::string& displayName);
    void addSuggestionWithEmailAddressDisplayNameAlignmentScore(const std::string& address, const std::string& displayName, double score);
    const std::vector<std::string>& matchedAttributesForResultRelevance(const prim::Ref<prim::Value>& relevance);
    void addAcceptedValues(const prim::Ref<prim::Value>& value, std::vector<std::pair<std::string, MFSeekwellComparison>>& out);

    gnd::GndProgressRef progress_;
    std::unique_ptr<MFSeekwellContactsHelper> contactsHelper_;
    std::shared_ptr<const MFSearchSuggestionPhraseManager> phraseManager_;
    std::vector<std::string> attributes_;
    std::map<uint64_t, std::vector<std::string>> matchedFieldsForRelevanceCache_;
    std::vector<std::string> orderedDisplayNames_;
    std::set<std::string> displayNameWithExactMatch_;
    std::map<std::string, std::set<std::string>> displayNameToAttributes_;
    std::map<std::string, double> displayNameToAlignmentScore_;
    std::map<std::string, uint64_t> displayNameToPerfectAlignmentScore_;
    std::map<std::string, std::string> displayNameToRealDisplayName_;
    std::map<std::string, std::vector<std::string>> displayNameToAttributeValues_; // each value once, in order
    std::map<std::string, contacts::CNContactRef> displayNameToContact_;
};
using MFSeekwellSuggesterCollaterRef = std::shared_ptr<MFSeekwellSuggesterCollater>;

} // namespace tessel::quillon
