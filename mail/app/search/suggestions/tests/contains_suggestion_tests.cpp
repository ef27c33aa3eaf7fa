// The people and subject categories, their scopes' criteria, and the
// contains suggestions with their stored form.
#include "mail/app/search/suggestions/mf_contains_suggestion.h"

#include <gtest/gtest.h>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {
namespace {

// An index suggestion as the exact scopes see it: its category and its
// attribute values.
class ValuesSuggestion final : public MFSearchAtomSuggestion, public MFSearchAttributeValuesProviding {
public:
    // The category must be the one whose scopes the test selects: criterionWithSelectedScope gets
    // a bare scope pointer, and scopeNamed looks it up in the same category.
    ValuesSuggestion(MFSearchSuggestionCategoryRef category, std::vector<std::string> values)
        : category_(std::move(category)), values_(std::move(values)) {}
    std::vector<std::string> attributeValues() const override { return values_; }
    MFSearchSuggestionCategoryRef category() const override { return category_; }
    std::string title() const override { return "values"; }
    std::string subtitle() const override { return {}; }
    std::string contactIdentifier() const override { return {}; }
    // The function-local static gives every call the same object, so the returned reference stays
    // valid after the call.
    const gnd::GndCodingClass& codingClass() const override {
        static const gnd::GndCodingClass c{"ValuesSuggestion"};
        return c;
    }
    // Writes nothing, so the values would not survive archiving. The tests that store tokens use
    // the real contains suggestions; this type only builds criteria.
    void encodeWithCoder(prim::Dictionary&) const override {}
    const char* className() const override { return "ValuesSuggestion"; }

private:
    MFSearchSuggestionCategoryRef category_;
    std::vector<std::string> values_;
};

// Null for an identifier the category does not have. The sentinel is checked before the cast to
// size_t, so it is not used as an index. Callers pass the result straight on with get(), so a
// misspelled scope would reach the suggestion as null.
MFSearchSuggestionCategoryScopeRef scopeNamed(const MFSearchSuggestionCategoryRef& category, const std::string& id) {
    const int64_t index = category->indexOfScopeWithIdentifier(id);
    if (index == kMFSearchNotFound) return nullptr;
    return category->scopes()[size_t(index)];
}

// Keeps the category's order. The comparison below is therefore one of order as well as of
// content, which matters because a token selects its scope by index.
std::vector<std::string> scopeIdentifiers(const MFSearchSuggestionCategoryRef& category) {
    std::vector<std::string> ids;
    for (const auto& s : category->scopes()) ids.push_back(s->identifier());
    return ids;
}

// What one leaf criterion must hold. All four fields are compared, so an empty identifier means
// that the criterion must have none, not that it is left unchecked.
struct Expected {
    int type;
    int qualifier;
    std::string expression;
    std::string identifier;
};

void expectCriterion(const mail::MFMessageCriterionRef& c, const Expected& e) {
    // Guards the dereferences below. A failed ASSERT returns from this helper only, so the calling
    // loop still goes on to its next row.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->criterionType(), e.type);
    EXPECT_EQ(c->qualifier(), e.qualifier);
    EXPECT_EQ(c->expression(), e.expression);
    EXPECT_EQ(c->criterionIdentifier(), e.identifier);
}

TEST(SuggestionCategories, TheFourSharedCategoriesAndTheirScopes) {
    using C = MFSearchSuggestionCategory;
    // Compares the refs, so two calls must give the same shared object. Later checks, such as the
    // one on people->category(), rely on that identity.
    EXPECT_EQ(C::peopleCategory(), C::peopleCategory());
    EXPECT_NE(C::peopleContainsCategory(), C::peopleCategory());
    EXPECT_TRUE(C::peopleContainsCategory()->isGroupedInCategory(C::peopleCategory().get()));
    EXPECT_EQ(C::peopleCategory()->groupingCategory(), C::peopleCategory()) << "its own grouping category";
    EXPECT_TRUE(C::subjectContainsCategory()->isGroupedInCategory(C::subjectCategory().get()));
    EXPECT_FALSE(C::subjectContainsCategory()->isGroupedInCategory(C::peopleCategory().get()));

    // The contains categories list the same identifiers in the same order as the exact ones, so an
    // index found in one names the matching scope in the other.
    const std::vector<std::string> people{"people-from", "people-to", "content"}, subject{"subject", "content"};
    EXPECT_EQ(scopeIdentifiers(C::peopleCategory()), people);
    EXPECT_EQ(scopeIdentifiers(C::peopleContainsCategory()), people);
    EXPECT_EQ(scopeIdentifiers(C::subjectCategory()), subject);
    EXPECT_EQ(scopeIdentifiers(C::subjectContainsCategory()), subject);
    // Equal identifiers but separate objects, because they search differently: "people-from" gives
    // qualifier 3 in the exact category and 0 in the contains category, as the two tests below
    // show.
    EXPECT_NE(C::peopleCategory()->scopes()[0], C::peopleContainsCategory()->scopes()[0]) << "no shared scopes";
    EXPECT_EQ(C::peopleCategory()->displayName(), C::peopleContainsCategory()->displayName());
    EXPECT_TRUE(C::peopleCategory()->image());
    EXPECT_TRUE(C::subjectContainsCategory()->atomImage());
}

// Each row takes a suggestion with the values "a" and "b" through one scope and expects a compound
// of two criteria, one for each value. For "people-from" that is type 34, qualifier 3 with "a",
// then the same with "b".
TEST(SuggestionCategories, ExactScopesSearchEveryAttributeValueInOrder) {
    using C = MFSearchSuggestionCategory;
    struct Case {
        const char* name;
        MFSearchSuggestionCategoryRef category;
        const char* scope;
        Expected each; // the expression is the value
    } cases[] = {
        {"sender is", C::peopleCategory(), "people-from", {34, 3, "", ""}},
        {"recipient is", C::peopleCategory(), "people-to", {9, 3, "", ""}},
        {"people's content contains", C::peopleCategory(), "content", {32, 0, "", ""}},
        {"subject is", C::subjectCategory(), "subject", {1, 3, "", "subject"}},
        {"subject's content contains", C::subjectCategory(), "content", {32, 0, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two different values, so that a lost value, a swapped order or a single joined
        // expression would each show.
        auto suggestion = std::make_shared<ValuesSuggestion>(c.category, std::vector<std::string>{"a", "b"});
        auto criterion = suggestion->criterionWithSelectedScope(scopeNamed(c.category, c.scope).get());
        ASSERT_TRUE(criterion);
        EXPECT_FALSE(criterion->allCriteriaMustBeSatisfied()) << "an or-compound";
        // ASSERT rather than EXPECT, since the loop below indexes both entries.
        ASSERT_EQ(criterion->criteria().size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // A copy, so the row's own expression stays empty and only this comparison gets the
            // value.
            Expected e = c.each;
            e.expression = i == 0 ? "a" : "b";
            expectCriterion(criterion->criteria()[i], e);
        }
        // Through a search-bar token with that scope selected.
        auto token = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
            suggestion, c.category->indexOfScopeWithIdentifier(c.scope));
        // The token finds the scope by index and not by pointer. It must come to the same number
        // of criteria as the direct call above.
        ASSERT_TRUE(token->criterion());
        EXPECT_EQ(token->criterion()->criteria().size(), 2u);
    }
}

// In contrast to the exact scopes, a phrase scope gives one plain criterion and no compound:
// "people-from" with "ann" is type 34, qualifier 0, expression "ann".
TEST(SuggestionCategories, PhraseScopesSearchTheContainsSuggestionsPhrase) {
    auto people = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>("ann");
    auto subject = _MFContainsSuggestion::suggestionForPhrase<_MFSubjectContainsSuggestion>("budget");
    struct Case {
        const char* name;
        // Held by the base type, so that people and subject suggestions share one table and
        // category() picks the scopes.
        std::shared_ptr<_MFContainsSuggestion> suggestion;
        const char* scope;
        Expected expected;
    } cases[] = {
        {"sender contains", people, "people-from", {34, 0, "ann", ""}},
        {"recipient contains", people, "people-to", {9, 0, "ann", ""}},
        {"people's content", people, "content", {32, 0, "ann", ""}},
        {"subject contains", subject, "subject", {1, 0, "budget", "subject"}},
        {"subject's content", subject, "content", {32, 0, "budget", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectCriterion(c.suggestion->criterionWithSelectedScope(scopeNamed(c.suggestion->category(), c.scope).get()),
                        c.expected);
    }
    EXPECT_EQ(people->category(), MFSearchSuggestionCategory::peopleContainsCategory());
    EXPECT_EQ(subject->category(), MFSearchSuggestionCategory::subjectContainsCategory());
    EXPECT_EQ(people->atomTitle(), "ann");
    EXPECT_TRUE(people->subtitle().empty());
    EXPECT_TRUE(people->contactIdentifier().empty());
    // Only the phrase is looked for, because the words around it come from a format this test does
    // not fix.
    EXPECT_NE(subject->title().find("budget"), std::string::npos) << "the format filled with the phrase";
    // Done last, since it changes the suggestion that the rows above share. The phrase takes the
    // place of %@, so "To: %@" reads "To: ann".
    people->setSuggestionFormatString("To: %@");
    EXPECT_EQ(people->title(), "To: ann");
}

// Wraps the suggestion in a token, archives and restores it, and returns the suggestion inside.
// EXPECT with an early return is used because ASSERT needs a function returning void. A null
// result passes through the callers' casts and stops at their ASSERT_TRUE.
MFSearchAtomSuggestionRef roundTrip(const MFSearchAtomSuggestionRef& suggestion) {
    auto bytes = MFSearchArchivedSuggestion(MFSearchScopedSuggestion::scopedSuggestion(suggestion));
    // The streamed text is evaluated only when the check fails, so error() is not asked for on
    // success.
    EXPECT_TRUE(bytes) << bytes.error()->description();
    if (!bytes) return nullptr;
    auto token = MFSearchUnarchivedScopedSuggestion(bytes.value());
    EXPECT_TRUE(token);
    return token ? token->suggestion() : nullptr;
}

TEST(ContainsSuggestions, StoredTokensKeepThePhraseAndASetFormat) {
    auto withFormat = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>("ann");
    withFormat->setSuggestionFormatString("Recipient: %@");
    // The cast also checks the class: the restored object must be a people contains suggestion
    // again and not merely some suggestion with the same phrase.
    auto back = std::dynamic_pointer_cast<_MFPeopleContainsSuggestion>(roundTrip(withFormat));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phrase(), "ann");
    EXPECT_EQ(back->suggestionFormatString(), "Recipient: %@");

    auto plain = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>("bob");
    back = std::dynamic_pointer_cast<_MFPeopleContainsSuggestion>(roundTrip(plain));
    ASSERT_TRUE(back);
    // Compared with a fresh suggestion instead of a literal, so the test holds whatever the
    // default text is.
    EXPECT_EQ(back->suggestionFormatString(), _MFPeopleContainsSuggestion("x").suggestionFormatString())
        << "never set: the sender format on first read";

    // The quotation marks in the phrase must come back unchanged from the stored form.
    auto subject = std::dynamic_pointer_cast<_MFSubjectContainsSuggestion>(
        roundTrip(_MFContainsSuggestion::suggestionForPhrase<_MFSubjectContainsSuggestion>("q3 \"budget\"")));
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->phrase(), "q3 \"budget\"");
}

TEST(ContainsSuggestions, ACoderWithoutAPhraseGivesASuggestionWithoutOne) {
    auto empty = prim::Dictionary::make();
    EXPECT_EQ(_MFSubjectContainsSuggestion::initWithCoder(*empty)->phrase(), "");
    auto wrongType = prim::Dictionary::make();
    // A number under the right key is not turned into text: 7 reads as an empty phrase, just like
    // a missing entry, and decoding still gives an object.
    wrongType->set("phrase", int64_t(7));
    EXPECT_EQ(_MFPeopleContainsSuggestion::initWithCoder(*wrongType)->phrase(), "");
}

} // namespace
} // namespace tessel::quillon
