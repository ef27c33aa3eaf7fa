/*
 * Merges addresses, recent contacts and index items into one candidate per displayed name and
 * turns the candidates into the suggestion list. The add methods all end in one merging method,
 * which files each candidate under its folded name in a group of parallel maps for attributes,
 * values, card, scores and spelling. The sorting step reads those maps without emptying them, so
 * it can serve an interim list and a later final one. There is no locking here, so calls must not
 * overlap. Adding stops early when the progress is cancelled or too many candidates have gathered.
 */
#include "mail/app/search/suggestions/mf_seekwell_suggester_collater.h"

#include <algorithm>

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/execution/mf_levenshtein.h"
#include "mail/app/search/mf_fuzzy_string_comparison_result.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/suggestions/mf_seekwell_contacts_helper.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

// Options of the fuzzy comparison of the phrase with an index value.
constexpr unsigned kFuzzyCompareOptions = 7;
// An inexact match is accepted from this last-word score upward: 70 passes and 69 does not. An
// exact match is not held to it.
constexpr uint64_t kAcceptedLastWordScore = 70;

// The per-name maps below all use this key, so spellings that fold to the same text are one
// candidate. The spelling to show is kept separately in displayNameToRealDisplayName_.
std::string keyFor(const std::string& displayName) { return mf_foldedStringWithLocale(displayName, nullptr); }

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. The letter
// "é" takes two bytes but counts as 1, so a phrase of one accented letter is still seen as one
// character long.
size_t characterCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

// "Lee Ann" for "Ann Lee": given and family name swapped, in the long style
// (prefix, given, middle, family, suffix); none unless both names are there.
std::optional<std::string> swappedName(const std::string& name) {
    auto c = contacts::CNPersonNameComponentsFromString(name);
    if (c.givenName.empty() || c.familyName.empty()) return std::nullopt;
    std::swap(c.givenName, c.familyName);
    std::string out;
    // Empty parts are skipped and the rest joined by one space, so that no doubled space gets into
    // the key and spoils the lookup.
    for (const auto* part : {&c.namePrefix, &c.givenName, &c.middleName, &c.familyName, &c.nameSuffix}) {
        if (part->empty()) continue;
        if (!out.empty()) out += ' ';
        out += *part;
    }
    return out;
}

} // namespace

const std::set<std::string>& MFSeekwellSuggesterCollater::personAttributes() {
    // Never destroyed, as the other tables a generation reads: one may still
    // run while the process exits.
    static const auto* attributes = new std::set<std::string>{
        indexfeed::IFAttributeRecipientNames, indexfeed::IFAttributeRecipientEmailAddresses, indexfeed::IFAttributeAuthorNames,
        indexfeed::IFAttributeAuthorEmailAddresses};
    return *attributes;
}

// People win over the subject: text found both as an author name and as a subject becomes a people
// suggestion. A set with neither kind, or an empty one, falls into the other category.
MFSearchSuggestionCategoryRef MFSeekwellSuggesterCollater::categoryForAttributes(const std::set<std::string>& attributeNames) {
    for (const auto& a : attributeNames)
        if (personAttributes().count(a)) return MFSearchSuggestionCategory::peopleCategory();
    if (attributeNames.count(indexfeed::IFAttributeSubject)) return MFSearchSuggestionCategory::subjectCategory();
    return MFSearchSuggestionCategory::otherCategory();
}

std::shared_ptr<MFSeekwellSuggesterCollater> MFSeekwellSuggesterCollater::collaterWithPhraseManagerAttributes(
    std::shared_ptr<const MFSearchSuggestionPhraseManager> phraseManager, std::vector<std::string> attributes) {
    return std::make_shared<MFSeekwellSuggesterCollater>(std::move(phraseManager), std::move(attributes));
}

MFSeekwellSuggesterCollater::MFSeekwellSuggesterCollater(std::shared_ptr<const MFSearchSuggestionPhraseManager> phraseManager,
                                                         std::vector<std::string> attributes)
    : progress_(gnd::GndProgress::progressWithTotalUnitCount(-1)), contactsHelper_(std::make_unique<MFSeekwellContactsHelper>()),
      phraseManager_(std::move(phraseManager)), attributes_(std::move(attributes)) {
    // A null phrase manager is treated as an empty phrase, here and in the methods below that read
    // the phrase.
    contactsHelper_->setInputString(phraseManager_ ? phraseManager_->phrase() : std::string());
}

// Defined here, where MFSeekwellContactsHelper is a complete type, because deleting it through the
// unique_ptr requires that.
MFSeekwellSuggesterCollater::~MFSeekwellSuggesterCollater() = default;

// Gives each add call one unit of its own under progress_. The unit is completed even when the
// work breaks off early, so a stopped call does not leave it open.
void MFSeekwellSuggesterCollater::performInterruptibleWork(const std::function<void(const gnd::GndProgressRef&)>& work) {
    auto child = gnd::GndProgress::progressWithTotalUnitCount(1);
    progress_->addChildWithPendingUnitCount(child, 1);
    work(child);
    child->setCompletedUnitCount(1);
}

// Tested between entries and with a strict comparison, so the limit is soft: at exactly the
// maximum one more entry is still taken, and a single index item can bring several candidates.
bool MFSeekwellSuggesterCollater::shouldStop(const gnd::GndProgressRef& progress) const {
    return progress->isCancelled() || count() > kMFSeekwellCollaterMaxCandidates;
}

void MFSeekwellSuggesterCollater::addEmailAddresses(const std::vector<std::string>& formattedAddresses) {
    performInterruptibleWork([&](const gnd::GndProgressRef& progress) {
        for (const auto& formatted : formattedAddresses) {
            if (shouldStop(progress)) break;
            // The bare address identifies the person, and the comment part supplies the name to
            // show. Entries that yield no address are skipped, since there would be nothing to
            // search for.
            auto address = mail::mf_uncommentedAddress(formatted);
            if (!address || address->empty()) continue;
            addSuggestionWithEmailAddressDisplayName(*address, compose::mf_addressComment(formatted));
        }
    });
}

void MFSeekwellSuggesterCollater::addRecentContacts(const std::vector<MFSeekwellRecentContact>& contacts) {
    performInterruptibleWork([&](const gnd::GndProgressRef& progress) {
        for (const auto& contact : contacts) {
            if (shouldStop(progress)) break;
            if (contact.address.empty()) continue;
            // Without a name the address stands in for it, so the candidate still has text to be
            // listed under.
            addSuggestionWithEmailAddressDisplayName(contact.address, contact.displayName.empty() ? contact.address : contact.displayName);
        }
    });
}

// The score is fixed before the merge. With two keys present it is 148; if the address then joins
// a key that already has 150, that key keeps its 150.
void MFSeekwellSuggesterCollater::addSuggestionWithEmailAddressDisplayName(const std::string& address, const std::string& displayName) {
    // Earlier candidates rank higher: 150 for the first key, one less for
    // each key before this one.
    const double score = 150.0 - static_cast<double>(count());
    addSuggestionWithEmailAddressDisplayNameAlignmentScore(address, displayName, score);
}

// Asks the helper whom the address belongs to, passing name and address as parallel lists of one
// entry. With an answer, the candidate carries the person's name, values and card; without one, it
// keeps the given name and this single address. No comparison is passed in either case, so the
// candidate counts as an exact match.
void MFSeekwellSuggesterCollater::addSuggestionWithEmailAddressDisplayNameAlignmentScore(const std::string& address,
                                                                                         const std::string& displayName, double score) {
    std::vector<std::string> values;
    contacts::CNContactRef contact;
    const std::vector<std::string> names = {displayName}, addresses = {address};
    auto normalized = contactsHelper_->normalizedValueForAttributeWithNamesAddressesAttributeValuesContact(address, indexfeed::IFAttributeRecipientEmailAddresses, &names,
                                                                   &addresses, &values, &contact);
    if (normalized) {
        addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
            *normalized, indexfeed::IFAttributeRecipientEmailAddresses, values, contact, nullptr, score);
    } else {
        addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
            displayName, indexfeed::IFAttributeRecipientEmailAddresses, std::vector<std::string>{address}, nullptr, nullptr, score);
    }
}

// Decodes the relevance number as a bit mask over attributes_. With the five default attributes, 9
// (bits 0 and 3) gives author names and recipient addresses. A value that is not an integer number
// gives an empty list. Decoded masks are cached, so items with the same mask share one list.
const std::vector<std::string>& MFSeekwellSuggesterCollater::matchedAttributesForResultRelevance(const prim::Ref<prim::Value>& relevance) {
    static const auto* none = new std::vector<std::string>;
    auto number = prim::cast<prim::Number>(relevance);
    if (!number || !number->isInteger()) return *none;
    const uint64_t bits = number->uint64Value();
    auto it = matchedFieldsForRelevanceCache_.find(bits);
    if (it != matchedFieldsForRelevanceCache_.end()) return it->second;
    std::vector<std::string> names;
    // The mask has no bits for attributes past the 64th, and a shift by 64 or more would be
    // undefined. The shifted one is 64 bits wide for the same reason: a plain int would fail once
    // i reaches 32.
    const size_t n = std::min<size_t>(attributes_.size(), 64);
    for (size_t i = 0; i < n; ++i)
        if (bits & (uint64_t(1) << i)) names.push_back(attributes_[i]);
    return matchedFieldsForRelevanceCache_.emplace(bits, std::move(names)).first->second;
}

// Compares the phrase with each string in the value, going down into arrays, and appends the
// accepted ones in the order found. A value that is neither a string nor an array adds nothing.
// The comparison result travels with its string because the merge needs the scores.
void MFSeekwellSuggesterCollater::addAcceptedValues(const prim::Ref<prim::Value>& value,
                                                    std::vector<std::pair<std::string, MFSeekwellComparison>>& out) {
    if (auto s = prim::cast<prim::String>(value)) {
        const std::string phrase = phraseManager_ ? phraseManager_->phrase() : std::string();
        auto result = mf_fuzzyCompareOptions(phrase, s->value(), kFuzzyCompareOptions);
        if (result && (result->isExactMatch() || result->lastWordScore() >= kAcceptedLastWordScore))
            out.emplace_back(s->value(), MFSeekwellComparison{result->isExactMatch(), result->alignmentLogScore(), result->perfectAlignmentScore()});
    } else if (auto a = prim::cast<prim::Array>(value)) {
        for (const auto& member : *a) addAcceptedValues(member, out);
    }
}

// The relevance only tells which attributes of an item matched, not which of several authors or
// recipients did. That is why each single string is compared with the phrase again before it
// becomes a candidate.
void MFSeekwellSuggesterCollater::addSearchableItems(const std::vector<indexfeed::IFSearchableItemRef>& items) {
    const std::set<std::string> allowed(attributes_.begin(), attributes_.end());
    performInterruptibleWork([&](const gnd::GndProgressRef& progress) {
        for (const auto& item : items) {
            if (shouldStop(progress)) break;
            if (!item) continue;
            const auto& set = *item->attributeSet();
            const auto& matched = matchedAttributesForResultRelevance(set.valueForAttribute(indexfeed::IFAttributeQueryResultRelevance));
            for (const auto& attribute : matched) {
                if (!allowed.count(attribute)) continue;
                std::vector<std::pair<std::string, MFSeekwellComparison>> accepted;
                addAcceptedValues(set.valueForAttribute(attribute), accepted);
                for (const auto& [text, result] : accepted) {
                    if (personAttributes().count(attribute)) {
                        std::vector<std::string> values;
                        contacts::CNContactRef contact;
                        // The lookup lets the helper read the item's other attributes on demand,
                        // such as the names that go with an address. It holds the item's attribute
                        // set by reference, so it must not be used after this call.
                        auto normalized = contactsHelper_->normalizedValueForAttributeOtherAttributesAttributeValuesContact(
                            text, attribute,
                            [&set](const std::string& name) -> std::optional<std::vector<std::string>> {
                                if (!set.valueForAttribute(name)) return std::nullopt;
                                return set.stringsForAttribute(name);
                            },
                            &values, &contact);
                        if (normalized) {
                            addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
                                *normalized, attribute, values, contact, &result, std::nullopt);
                            // A resolved person is finished here. A person value that the helper
                            // cannot resolve falls through to the plain case below, as subjects
                            // do, and becomes a candidate whose title and only value are the text
                            // itself.
                            continue;
                        }
                    }
                    addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
                        text, attribute, std::vector<std::string>{text}, nullptr, &result, std::nullopt);
                }
            }
        }
    });
}

// The one place that fills the candidate maps. It settles the key first and then merges everything
// else under it. For a repeated key, both scores keep their best value, and attributes and values
// only grow. Every listed key ends up with a spelling, attributes, a score and values, and the
// sorting step depends on that when it looks them up.
void MFSeekwellSuggesterCollater::addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
    const std::string& displayName, const std::string& attributeName, const std::optional<std::vector<std::string>>& values,
    const contacts::CNContactRef& contact, const MFSeekwellComparison* comparison, std::optional<double> score) {
    std::string name = displayName;
    std::string key = keyFor(name);
    // A candidate without any name has no key: nothing to list it under.
    if (key.empty()) return;
    auto existing = displayNameToAttributes_.find(key);
    // The swap is tried only for person attributes and only when the direct key is new. The
    // swapped form is used only if it is already listed; otherwise the name is filed as it came.
    if (existing == displayNameToAttributes_.end() && !attributeName.empty() && personAttributes().count(attributeName)) {
        // "Lee Ann" joins an earlier "Ann Lee".
        if (auto swapped = swappedName(name)) {
            const std::string swappedKey = keyFor(*swapped);
            auto other = displayNameToAttributes_.find(swappedKey);
            if (other != displayNameToAttributes_.end()) {
                name = *swapped;
                key = swappedKey;
                existing = other;
            }
        }
    }
    // A later card replaces an earlier one, while a candidate without a card leaves the stored one
    // alone.
    if (contact) displayNameToContact_[key] = contact;

    // A comparison's score takes precedence over a given score, and 100 is used when there is
    // neither.
    const double newScore = comparison ? comparison->alignmentLogScore : score ? *score : 100.0;
    auto storedScore = displayNameToAlignmentScore_.find(key);
    if (storedScore == displayNameToAlignmentScore_.end() || storedScore->second < newScore) displayNameToAlignmentScore_[key] = newScore;

    // Perfect alignment: 0 < none < 1 < 2 < ...
    auto stored = displayNameToPerfectAlignmentScore_.find(key);
    const bool hasCount = comparison && comparison->perfectAlignmentScore != kMFSeekwellNoPerfectAlignment;
    // The marker for "none" is tested by equality and not by size, as it has its own place in the
    // order. After none, a 0 changes nothing and a 2 is stored; after 2, neither none nor 1
    // changes it.
    if (!hasCount) {
        if (stored == displayNameToPerfectAlignmentScore_.end() || stored->second == 0)
            displayNameToPerfectAlignmentScore_[key] = kMFSeekwellNoPerfectAlignment;
    } else {
        const uint64_t p = comparison->perfectAlignmentScore;
        if (stored != displayNameToPerfectAlignmentScore_.end() && stored->second == kMFSeekwellNoPerfectAlignment) {
            if (p != 0) stored->second = p;
        } else if (stored == displayNameToPerfectAlignmentScore_.end() || stored->second < p) {
            displayNameToPerfectAlignmentScore_[key] = p;
        }
    }

    // Candidates without a comparison, such as recents and the user's own addresses, count as
    // exact. One such key is enough to make the sorting step leave out the keys that have only
    // inexact matches.
    if (!comparison || comparison->isExactMatch) displayNameWithExactMatch_.insert(key);

    // The first sighting fixes both the place in the order and the spelling shown. Later spellings
    // of the same key add only their attribute here.
    if (existing == displayNameToAttributes_.end()) {
        orderedDisplayNames_.push_back(key);
        displayNameToRealDisplayName_[key] = name;
        displayNameToAttributes_[key] = {attributeName};
    } else {
        existing->second.insert(attributeName);
    }

    // Values stay in first-seen order without duplicates, so an address that turns up in several
    // items is listed once. When no value list is given, the folded key serves as the value.
    auto& stored_values = displayNameToAttributeValues_[key];
    for (const auto& v : values ? *values : std::vector<std::string>{key})
        if (std::find(stored_values.begin(), stored_values.end(), v) == stored_values.end()) stored_values.push_back(v);
}

std::vector<MFSearchSuggestionRef> MFSeekwellSuggesterCollater::sortedSuggestions() {
    // 1. Candidates, sorted by decreasing score (VIPs gain 150); only exact
    //    ones when there are any.
    std::vector<MFSearchSeekwellSuggestionRef> sorted;
    for (const auto& key : orderedDisplayNames_) {
        // One exact key anywhere hides the inexact ones; when there is none, all candidates stay.
        if (!displayNameWithExactMatch_.empty() && !displayNameWithExactMatch_.count(key)) continue;
        const auto& attributeSet = displayNameToAttributes_[key];
        auto contactIt = displayNameToContact_.find(key);
        auto perfectIt = displayNameToPerfectAlignmentScore_.find(key);
        auto suggestion = MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactAlignmentScorePerfectAlignmentScore(
            displayNameToRealDisplayName_[key], categoryForAttributes(attributeSet),
            std::vector<std::string>(attributeSet.begin(), attributeSet.end()), displayNameToAttributeValues_[key],
            contactIt == displayNameToContact_.end() ? nullptr : contactIt->second, displayNameToAlignmentScore_[key],
            perfectIt == displayNameToPerfectAlignmentScore_.end() ? kMFSeekwellNoPerfectAlignment : perfectIt->second);
        // The bonus goes on the suggestion and not on the stored score, so building the list a
        // second time does not add it twice.
        if (suggestion->isVIP()) suggestion->setAlignmentScore(suggestion->alignmentScore() + kMFSeekwellVIPBonus);
        // After every equal score: equal scores keep the order they came in.
        auto at = std::upper_bound(sorted.begin(), sorted.end(), suggestion->alignmentScore(),
                                   [](double score, const MFSearchSeekwellSuggestionRef& s) { return score > s->alignmentScore(); });
        // With 150, 149 and 100 in the list, another 149 lands in third place, ahead of the 100.
        sorted.insert(at, suggestion);
    }

    // 2. Per category only the best perfect-alignment count stays; at most
    //    eight people.
    std::set<size_t> removed;
    std::map<const MFSearchSuggestionCategory*, uint64_t> maxima;
    std::map<const MFSearchSuggestionCategory*, std::set<size_t>> indexes;
    size_t people = 0;
    const auto* peopleCategory = MFSearchSuggestionCategory::peopleCategory().get();
    for (size_t i = 0; i < sorted.size(); ++i) {
        const auto& s = sorted[i];
        const auto* category = s->category().get();
        const uint64_t p = s->perfectAlignmentScore();
        // Suggestions without a count take no part in this contest. The others in a category
        // survive it only at the highest count: for 2, 1, 3 the first sets the maximum, the second
        // is removed, and the third removes the first.
        if (category && p != kMFSeekwellNoPerfectAlignment) {
            const uint64_t m = maxima.count(category) ? maxima[category] : 0;
            // A count of 0 equals the starting maximum, so zeros are kept until a higher count
            // turns up in the same category.
            if (p == m) {
                indexes[category].insert(i);
            } else if (p > m) {
                // Positions are only noted here and left out in the loop below, because erasing
                // from the sorted list now would shift the indexes already collected.
                removed.insert(indexes[category].begin(), indexes[category].end());
                maxima[category] = p;
                indexes[category] = {i};
            } else {
                removed.insert(i);
            }
        }
        if (category && category->isGroupedInCategory(peopleCategory)) {
            if (people >= kMFSeekwellMaxPeopleSuggestions) removed.insert(i);
            ++people;
        }
    }
    std::vector<MFSearchSuggestionRef> result;
    for (size_t i = 0; i < sorted.size(); ++i)
        if (!removed.count(i)) result.push_back(sorted[i]);

    // 3. The phrase itself, as subject (first) and people (last) text.
    const std::string phrase = phraseManager_ ? phraseManager_->phrase() : std::string();
    // Goes to the front whatever the scores are. An empty phrase gets neither this text nor the
    // people one.
    if (!phrase.empty()) result.insert(result.begin(), _MFContainsSuggestion::suggestionForPhrase<_MFSubjectContainsSuggestion>(phrase));
    // A phrase of one character gets no people text: "a" counts 1 and is passed over, "an" counts
    // 2 and gets one.
    if (characterCount(phrase) > 1) {
        auto people = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>(phrase);
        if (phraseManager_ && phraseManager_->scopeIdentifierForPeopleSuggestions() == MFSearchScopeIdentifierPeopleTo)
            people->setSuggestionFormatString(MFLocalizedString("SEARCH_SUGGESTION_RECIPIENT_CONTAINS_FORMAT"));
        result.push_back(people);
    }

    // 4. Done.
    progress_->setTotalUnitCount(progress_->completedUnitCount());
    return result;
}

} // namespace tessel::quillon
