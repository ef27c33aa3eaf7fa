/*
 * Turns people and subject suggestions into searches: it builds the four shared categories and
 * implements the two suggestions that offer the typed phrase. A category holds scopes, and a scope
 * holds an applier that makes a criterion from whichever suggestion it is given. Exact scopes read
 * attribute values and phrase scopes read the phrase, so a scope fits only the matching kind of
 * suggestion. The two contains categories are grouped in the exact ones, so building one builds
 * its exact counterpart first. Decoders are registered during static initialization, which lets
 * stored tokens be read back into these classes.
 */
#include "mail/app/search/suggestions/mf_contains_suggestion.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category_scope.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {

namespace {

// These names are part of the stored form, used for both writing and reading. After a rename, a
// token stored under the old name would decode with an empty phrase, because phraseFromCoder falls
// back to that.
constexpr const char* kPhraseKey = "phrase";
constexpr const char* kSuggestionFormatStringKey = "suggestionFormatString";

// Titles and display names come from the application's own table, with an
// empty default (a missing key then answers itself).
std::string localized(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main", "");
}

// The identifier names the header for header criteria, as with H_SUBJECT below; the other types
// used here leave it empty.
mail::MFMessageCriterionRef criterion(int type, int qualifier, const std::string& value, const std::string& identifier = {}) {
    return std::make_shared<mail::MFMessageCriterion>(type, qualifier, value, identifier);
}

// An or-compound of one criterion per attribute value, in order.
mail::MFMessageCriterionRef orOfValues(const MFSearchSuggestion& suggestion, int type, int qualifier,
                                       const std::string& identifier = {}) {
    // The cast is made on the unwrapped suggestion, because a wrapper is not itself the object
    // that provides the values. It is a cast across to a separate interface, so it needs the
    // dynamic type and gives null for a suggestion without values, such as a contains suggestion.
    const auto* values = dynamic_cast<const MFSearchAttributeValuesProviding*>(&MFSearchUnwrappedSuggestion(suggestion));
    std::vector<mail::MFMessageCriterionRef> criteria;
    if (values)
        for (const std::string& value : values->attributeValues()) criteria.push_back(criterion(type, qualifier, value, identifier));
    // Values "ann" and "bob" with the From type and equality give From is "ann" or From is "bob".
    // Without values the compound is made from an empty list and is not null, unlike the result of
    // ofPhrase.
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

mail::MFMessageCriterionRef ofPhrase(const MFSearchSuggestion& suggestion, int type, const std::string& identifier = {}) {
    const auto* contains = dynamic_cast<const _MFContainsSuggestion*>(&MFSearchUnwrappedSuggestion(suggestion));
    // Null tells the caller that this suggestion has no phrase to search for. The phrase is read
    // when the scope is applied, so a later setPhrase is honoured.
    if (!contains) return nullptr;
    return criterion(type, mail::kMFCriterionQualifierContains, contains->phrase(), identifier);
}

// Only the title is localized; the identifier stays the same in every language and is what code
// should compare. The title is looked up once here, and since the categories are kept for the
// whole process, it does not follow a later language change.
MFSearchSuggestionCategoryScopeRef makeScope(const char* titleKey, const char* identifier,
                                             MFSearchSuggestionCategoryScope::Applier applier) {
    auto scope = MFSearchSuggestionCategoryScope::scopeWithTitleIdentifier(localized(titleKey), identifier);
    scope->setApplier(std::move(applier));
    return scope;
}

// Images first, then the scopes.
void _configureAsPeopleCategoryWithScopes(MFSearchSuggestionCategory& category,
                                          std::vector<MFSearchSuggestionCategoryScopeRef> scopes) {
    category.setImage(tv::TVImage::imageNamed("MFSearchCategoryPeople"));
    category.setAtomImage(tv::TVImage::imageNamed("MFSearchAtomPeople"));
    category.setScopes(std::move(scopes));
}

void _configureAsSubjectCategoryWithScopes(MFSearchSuggestionCategory& category,
                                           std::vector<MFSearchSuggestionCategoryScopeRef> scopes) {
    category.setImage(tv::TVImage::imageNamed("MFSearchCategorySubject"));
    category.setAtomImage(tv::TVImage::imageNamed("MFSearchAtomSubject"));
    category.setScopes(std::move(scopes));
}

// Exact scopes search the index suggestion's values; phrase scopes the
// contains suggestion's phrase.
MFSearchSuggestionCategoryScopeRef exactScope(const char* titleKey, const char* identifier, int type, int qualifier,
                                              const std::string& criterionIdentifier = {}) {
    // The capture must be by value. The applier lives as long as its category, while
    // criterionIdentifier may refer to a temporary default argument that is gone once this
    // function returns.
    return makeScope(titleKey, identifier, [=](const MFSearchSuggestion& s) {
        return orOfValues(s, type, qualifier, criterionIdentifier);
    });
}

MFSearchSuggestionCategoryScopeRef phraseScope(const char* titleKey, const char* identifier, int type,
                                               const std::string& criterionIdentifier = {}) {
    // No qualifier is passed, since ofPhrase fixes it to "contains". The copies are captured for
    // the same reason as in exactScope.
    return makeScope(titleKey, identifier, [=](const MFSearchSuggestion& s) { return ofPhrase(s, type, criterionIdentifier); });
}

// Adapts the typed decoder to the plain function that GndCodingClass holds, by boxing the
// suggestion as a value.
prim::Ref<prim::Value> subjectWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(_MFSubjectContainsSuggestion::initWithCoder(coder));
}

prim::Ref<prim::Value> peopleWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(_MFPeopleContainsSuggestion::initWithCoder(coder));
}

// Both stored members, the phrase and the format string, are strings. A member of another type
// would have to be added to this list.
gnd::GndClassList stringMembers() { return {&gnd::GndStringClass()}; }

// Stored tokens may wrap contains suggestions.
[[maybe_unused]] const bool kRegistered = [] {
    // The constant is only a vehicle for running this at static initialization. The coding classes
    // are function-local statics, so they are constructed on demand here, whatever order the other
    // globals are initialized in.
    MFSearchRegisterAtomSuggestionCodingClass(_MFSubjectContainsSuggestion::secureCodingClass());
    MFSearchRegisterAtomSuggestionCodingClass(_MFPeopleContainsSuggestion::secureCodingClass());
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------
// The shared categories, never destroyed: suggestion operations on other
// threads may still hand them on while the process exits.

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::peopleCategory() {
    // The static initializer runs the inner lambda once, and callers get copies of one reference.
    // That shared identity matters: isPersonSuggestion passes this object's raw pointer to the
    // grouping test.
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        // From and To require equality with a whole value, since the index supplies complete ones.
        // The content scope looks for the same value anywhere in the text, so it uses "contains".
        std::vector<MFSearchSuggestionCategoryScopeRef> scopes{
            exactScope("SEARCH_SCOPE_PEOPLE_FROM", MFSearchScopeIdentifierPeopleFrom, mail::kMFCriterionTypeFrom,
                       mail::kMFCriterionQualifierIsEqualTo),
            exactScope("SEARCH_SCOPE_PEOPLE_TO", MFSearchScopeIdentifierPeopleTo, mail::kMFCriterionTypeAnyRecipient,
                       mail::kMFCriterionQualifierIsEqualTo),
            exactScope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent, mail::kMFCriterionTypeFreeText,
                       mail::kMFCriterionQualifierContains),
        };
        auto c = initWithDisplayName(localized("SEARCH_SUGGESTION_CATEGORY_PEOPLE"));
        _configureAsPeopleCategoryWithScopes(*c, std::move(scopes));
        return c;
    }());
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::peopleContainsCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        std::vector<MFSearchSuggestionCategoryScopeRef> scopes{
            phraseScope("SEARCH_SCOPE_PEOPLE_FROM", MFSearchScopeIdentifierPeopleFrom, mail::kMFCriterionTypeFrom),
            phraseScope("SEARCH_SCOPE_PEOPLE_TO", MFSearchScopeIdentifierPeopleTo, mail::kMFCriterionTypeAnyRecipient),
            phraseScope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent, mail::kMFCriterionTypeFreeText),
        };
        // The dependency must stay one-way. If peopleCategory() asked for this category in turn,
        // it would re-enter a static initializer that is still running.
        auto grouping = peopleCategory();
        // The display name is the same as that of the grouping category, so the two read as one to
        // the user.
        auto c = initWithDisplayNameGroupingCategory(localized("SEARCH_SUGGESTION_CATEGORY_PEOPLE"), grouping);
        _configureAsPeopleCategoryWithScopes(*c, std::move(scopes));
        return c;
    }());
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::subjectCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        // There is no criterion type for subjects in use here, so the header type is paired with
        // H_SUBJECT; the type alone would not say which header to compare.
        std::vector<MFSearchSuggestionCategoryScopeRef> scopes{
            exactScope("SEARCH_SCOPE_SUBJECT", MFSearchScopeIdentifierSubject, mail::kMFCriterionTypeHeader,
                       mail::kMFCriterionQualifierIsEqualTo, mail::H_SUBJECT),
            exactScope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent, mail::kMFCriterionTypeFreeText,
                       mail::kMFCriterionQualifierContains),
        };
        auto c = initWithDisplayName(localized("SEARCH_SUGGESTION_CATEGORY_SUBJECT"));
        _configureAsSubjectCategoryWithScopes(*c, std::move(scopes));
        return c;
    }());
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::subjectContainsCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        std::vector<MFSearchSuggestionCategoryScopeRef> scopes{
            phraseScope("SEARCH_SCOPE_SUBJECT", MFSearchScopeIdentifierSubject, mail::kMFCriterionTypeHeader,
                        mail::H_SUBJECT),
            phraseScope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent, mail::kMFCriterionTypeFreeText),
        };
        // Grouped in the exact subject category, with the same one-way rule as for people.
        auto grouping = subjectCategory();
        auto c = initWithDisplayNameGroupingCategory(localized("SEARCH_SUGGESTION_CATEGORY_SUBJECT"), grouping);
        _configureAsSubjectCategoryWithScopes(*c, std::move(scopes));
        return c;
    }());
    return *category;
}

// ---------------------------------------------------------------------------
// Contains suggestions.

void _MFContainsSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    // Writes only the phrase. An override that adds members must call this too, or the phrase is
    // lost on decoding.
    coder.set(kPhraseKey, phrase_);
}

std::string _MFContainsSuggestion::phraseFromCoder(const prim::Dictionary& coder) {
    return coder.getString(kPhraseKey).value_or(std::string());
}

std::string _MFSubjectContainsSuggestion::title() const {
    // The "%@" is part of the key. As a missing key answers itself, the phrase "ann" would still
    // appear, as in "SEARCH_SUGGESTION_SUBJECT_CONTAINS_FORMAT ann".
    return MFFormatLocalized(localized("SEARCH_SUGGESTION_SUBJECT_CONTAINS_FORMAT %@"), {phrase()});
}

MFSearchSuggestionCategoryRef _MFSubjectContainsSuggestion::category() const {
    return MFSearchSuggestionCategory::subjectContainsCategory();
}

const gnd::GndCodingClass& _MFSubjectContainsSuggestion::secureCodingClass() {
    // Ties the stored class name to its decoder and member classes. The className() override
    // repeats the literal, so change both together.
    static const gnd::GndCodingClass c{"_MFSubjectContainsSuggestion", &subjectWithCoder, &stringMembers};
    return c;
}

std::shared_ptr<_MFSubjectContainsSuggestion> _MFSubjectContainsSuggestion::initWithCoder(const prim::Dictionary& coder) {
    // Does not fail: a coder without a phrase gives a suggestion with an empty one, not null.
    return suggestionForPhrase<_MFSubjectContainsSuggestion>(phraseFromCoder(coder));
}

const std::string& _MFPeopleContainsSuggestion::suggestionFormatString() const {
    // Empty means "not set", so setting an empty format brings the default back on the next read.
    // The read has a lasting effect although the method is const: it fills format_, which
    // encodeWithCoder then stores.
    if (format_.empty()) format_ = localized("SEARCH_SUGGESTION_SENDER_CONTAINS_FORMAT");
    return format_;
}

std::string _MFPeopleContainsSuggestion::title() const {
    return MFFormatLocalized(suggestionFormatString(), {phrase()});
}

MFSearchSuggestionCategoryRef _MFPeopleContainsSuggestion::category() const {
    return MFSearchSuggestionCategory::peopleContainsCategory();
}

void _MFPeopleContainsSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    _MFContainsSuggestion::encodeWithCoder(coder);
    // A format that was neither set nor read is left out, so the decoded suggestion looks up its
    // own default. Once title() has been called, the localized text itself is stored and comes
    // back unchanged, even under another language.
    if (!format_.empty()) coder.set(kSuggestionFormatStringKey, format_);
}

const gnd::GndCodingClass& _MFPeopleContainsSuggestion::secureCodingClass() {
    static const gnd::GndCodingClass c{"_MFPeopleContainsSuggestion", &peopleWithCoder, &stringMembers};
    return c;
}

std::shared_ptr<_MFPeopleContainsSuggestion> _MFPeopleContainsSuggestion::initWithCoder(const prim::Dictionary& coder) {
    auto suggestion = suggestionForPhrase<_MFPeopleContainsSuggestion>(phraseFromCoder(coder));
    // Without the key the format stays empty and the sender-contains default applies on first use.
    if (auto format = coder.getString(kSuggestionFormatStringKey)) suggestion->setSuggestionFormatString(*format);
    return suggestion;
}

} // namespace tessel::quillon
