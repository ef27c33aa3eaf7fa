// Collation and ranking of people and subject suggestions: merging by
// display name with the best score, the exact-match filter, the perfect-
// alignment filter per category, the people cap, VIPs, the swapped-name
// merge and the contains suggestions around the list.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester_collater.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
namespace ifa = indexfeed;

// The people scope decides the wording of the people contains suggestion, which is why a test can
// set it; the selected suggestions are left empty.
std::shared_ptr<MFSearchSuggestionPhraseManager> phrase(const std::string& text, const std::string& peopleScope = "people-from") {
    auto manager = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(text, {});
    manager->setScopeIdentifierForPeopleSuggestions(peopleScope);
    return manager;
}

// The order of the attributes is part of the contract: an index item's relevance value has one bit
// for each position in this list. Subject is at position 4, so the index item test sets 1 << 4;
// moving an entry here would change what that bit means.
MFSeekwellSuggesterCollaterRef collater(const std::string& text, const std::string& peopleScope = "people-from") {
    return MFSeekwellSuggesterCollater::collaterWithPhraseManagerAttributes(phrase(text, peopleScope),
                                                                            {ifa::IFAttributeAuthorNames, ifa::IFAttributeAuthorEmailAddresses,
                                                                             ifa::IFAttributeRecipientNames,
                                                                             ifa::IFAttributeRecipientEmailAddresses, ifa::IFAttributeSubject});
}

// Arguments are the exact flag, the score and the perfect count. Despite the name it also builds
// exact results, when the first argument is true.
MFSeekwellComparison fuzzy(bool exact, double score, uint64_t perfect) { return {exact, score, perfect}; }

// The people and subject suggestions of a list, without the contains ones.
std::vector<MFSearchSeekwellSuggestionRef> seekwell(const std::vector<MFSearchSuggestionRef>& list) {
    std::vector<MFSearchSeekwellSuggestionRef> out;
    // The cast gives null for the contains suggestions, which drops them; the order of the others
    // is kept, so ranking can be read from the result.
    for (const auto& s : list)
        if (auto w = std::dynamic_pointer_cast<MFSearchSeekwellSuggestion>(s)) out.push_back(w);
    return out;
}

std::vector<std::string> titles(const std::vector<MFSearchSuggestionRef>& list) {
    std::vector<std::string> out;
    for (const auto& s : seekwell(list)) out.push_back(s->title());
    return out;
}

// Both addresses carry the same display name and become one suggestion that holds both values. The
// score is the best of the two and not their sum, so it stays at 150.
TEST(SeekwellCollaterTest, OwnAddressesOfOnePersonMergeWithTheBestScore) {
    auto c = collater("me");
    c->addEmailAddresses({"\"Ann Lee\" <ann@example.com>", "\"Ann Lee\" <ann@work.example>"});
    auto list = seekwell(c->sortedSuggestions());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->title(), "Ann Lee");
    EXPECT_DOUBLE_EQ(list[0]->alignmentScore(), 150);
    auto values = list[0]->attributeValues();
    // Sorted first, because the test does not fix the order in which merged values are kept.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"ann@example.com", "ann@work.example"}));
    EXPECT_EQ(list[0]->category(), MFSearchSuggestionCategory::peopleCategory());
    // Asking for the sorted list also completes the collater's progress.
    EXPECT_TRUE(c->progress()->isFinished());
}

TEST(SeekwellCollaterTest, RecentWithoutNameShowsItsAddressAndScoresFallByArrival) {
    auto c = collater("an");
    // The first contact has an empty name, so its address becomes the title. The first arrival
    // scores 150 and the next 149, which keeps the order of arrival when nothing else separates
    // them.
    c->addRecentContacts({{"anders@example.com", ""}, {"anna@example.com", "Anna"}});
    auto list = seekwell(c->sortedSuggestions());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->title(), "anders@example.com");
    EXPECT_DOUBLE_EQ(list[0]->alignmentScore(), 150);
    EXPECT_EQ(list[1]->title(), "Anna");
    EXPECT_DOUBLE_EQ(list[1]->alignmentScore(), 149);
}

TEST(SeekwellCollaterTest, RankingTable) {
    // Each row sets either a comparison result or a plain score, not both. A candidate with only a
    // score counts as exact: "Exact Ed" with 10 removes "Fuzzy Fred" with 300.
    struct Candidate {
        std::string name;
        std::string attribute;
        std::optional<MFSeekwellComparison> result;
        std::optional<double> score;
    };
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        std::vector<std::string> titles;
    };
    const auto subject = std::string(ifa::IFAttributeSubject);
    const auto author = std::string(ifa::IFAttributeAuthorNames);
    // Scores run from 150 down to 142, so "Person 8" is the one over the limit of eight people.
    // The subject scores only 1 and still stays, which shows that the limit does not count
    // subjects.
    std::vector<Candidate> nine;
    for (int k = 0; k < 9; ++k) nine.push_back({"Person " + std::to_string(k), author, std::nullopt, 150.0 - k});
    nine.push_back({"Some subject", subject, std::nullopt, 1.0});
    // The expected titles: persons 0 to 7 in order of score, then the subject.
    std::vector<std::string> eight;
    for (int k = 0; k < 8; ++k) eight.push_back("Person " + std::to_string(k));
    eight.push_back("Some subject");
    // Perfect counts are compared within a category before scores: "Subject one" (count 2, score
    // 40) removes "Subject two" (count 1, score 50), while "Author" with count 1 is the best of
    // its own category and stays. In the last row "Ann" and "ANN" merge to 90, ahead of Bob's 50,
    // under the spelling that came first.
    const std::vector<Case> cases = {
        {"an exact candidate drops the fuzzy-only ones",
         {{"Fuzzy Fred", author, fuzzy(false, 300, kMFSeekwellNoPerfectAlignment), std::nullopt}, {"Exact Ed", author, std::nullopt, 10.0}},
         {"Exact Ed"}},
        {"without exact candidates the fuzzy ones rank by score",
         {{"Low", author, fuzzy(false, 5, kMFSeekwellNoPerfectAlignment), std::nullopt},
          {"High", author, fuzzy(false, 50, kMFSeekwellNoPerfectAlignment), std::nullopt}},
         {"High", "Low"}},
        {"nine people: the ninth goes, a subject stays", nine, eight},
        {"per category only the best perfect count stays",
         {{"Subject one", subject, fuzzy(true, 40, 2), std::nullopt}, {"Subject two", subject, fuzzy(true, 50, 1), std::nullopt},
          {"Author", author, fuzzy(true, 10, 1), std::nullopt}},
         {"Subject one", "Author"}},
        {"a zero count removes nothing",
         {{"Zero", subject, fuzzy(true, 40, 0), std::nullopt}, {"None", subject, fuzzy(true, 30, kMFSeekwellNoPerfectAlignment), std::nullopt}},
         {"Zero", "None"}},
        {"the best score of a name wins",
         {{"Ann", author, std::nullopt, 20.0}, {"ANN", author, std::nullopt, 90.0}, {"Bob", author, std::nullopt, 50.0}},
         {"Ann", "Bob"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new collater for each row, as candidates gather in it. None of the names contains
        // "xy": candidates handed over directly are not matched against the phrase again.
        auto c = collater("xy");
        for (const auto& cand : k.candidates)
            c->addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
                cand.name, cand.attribute, std::nullopt, nullptr, cand.result ? &*cand.result : nullptr, cand.score);
        EXPECT_EQ(titles(c->sortedSuggestions()), k.titles);
    }
}

// "Lee Ann" is taken as "Ann Lee" with its words swapped. The earlier candidate keeps its title,
// takes the better score, 20 over 10, and gains the second address.
TEST(SeekwellCollaterTest, SwappedNameJoinsTheEarlierCandidate) {
    auto c = collater("ann");
    const std::string author = ifa::IFAttributeAuthorNames;
    c->addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
        "Ann Lee", author, std::vector<std::string>{"ann@example.com"}, nullptr, nullptr, 10.0);
    c->addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
        "Lee Ann", author, std::vector<std::string>{"lee.ann@example.com"}, nullptr, nullptr, 20.0);
    // Read before the list is sorted, so the two must already count as one candidate at this
    // point.
    EXPECT_EQ(c->count(), 1u);
    auto list = seekwell(c->sortedSuggestions());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->title(), "Ann Lee");
    EXPECT_DOUBLE_EQ(list[0]->alignmentScore(), 20);
    EXPECT_EQ(list[0]->attributeValues().size(), 2u);
}

TEST(SeekwellCollaterTest, ContainsSuggestionsFrameTheList) {
    {
        // One letter and no candidates: only the subject contains suggestion remains, and no
        // people one follows it.
        auto list = collater("a")->sortedSuggestions();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(std::dynamic_pointer_cast<_MFSubjectContainsSuggestion>(list.front()));
    }
    {
        // With the recipient scope the people contains suggestion must use the recipient wording.
        // The subject one leads the list, Ann comes between, and the people one closes it.
        auto c = collater("ann", "people-to");
        c->addRecentContacts({{"ann@example.com", "Ann"}});
        auto list = c->sortedSuggestions();
        // The size is asserted first because front() and back() need a list that is not empty, and
        // three entries leave room for exactly one contact between the two.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_TRUE(std::dynamic_pointer_cast<_MFSubjectContainsSuggestion>(list.front()));
        auto people = std::dynamic_pointer_cast<_MFPeopleContainsSuggestion>(list.back());
        ASSERT_TRUE(people);
        EXPECT_EQ(people->suggestionFormatString(), MFLocalizedString("SEARCH_SUGGESTION_RECIPIENT_CONTAINS_FORMAT"));
    }
    // An empty phrase gives nothing at all, not even contains suggestions with no text.
    EXPECT_TRUE(collater("")->sortedSuggestions().empty());
}

TEST(SeekwellCollaterTest, StopsCollectingAfterFiftyCandidates) {
    auto c = collater("x");
    std::vector<MFSeekwellRecentContact> many;
    // Names of letters: digits are not words of a name.
    for (int k = 0; k < 80; ++k) {
        // Two letters make each name different, so none of the contacts merge and the count shows
        // the limit alone: 0 gives "aa", 27 gives "bb" and 79 gives "db".
        const std::string word = {char('a' + k / 26), char('a' + k % 26)};
        many.push_back({"p" + std::to_string(k) + "@example.com", "Person " + word});
    }
    c->addRecentContacts(many);
    // Collecting stops only once the count has gone past the maximum, so one candidate more than
    // the constant is kept out of the 80 offered.
    EXPECT_EQ(c->count(), kMFSeekwellCollaterMaxCandidates + 1);
}

TEST(SeekwellCollaterTest, IndexItemsContributeTheirMatchedAttributes) {
    auto c = collater("report");
    auto set = ifa::IFSearchableItemAttributeSet::initWithItemContentType(ifa::IFContentTypeEmailMessage);
    set->setValueForAttribute(prim::String::make("Quarterly report"), ifa::IFAttributeSubject);
    // Begins with the phrase as well, so it would look like a match to anyone comparing text. It
    // must still be left out, since the relevance bits and not the text decide.
    set->setStringsForAttribute({"Reporter Rita"}, ifa::IFAttributeAuthorNames);
    set->setStringsForAttribute({"rita@example.com"}, ifa::IFAttributeAuthorEmailAddresses);
    // Only the subject query (bit 4) matched: the author name is not taken.
    set->setValueForAttribute(prim::Number::fromInt(1 << 4), ifa::IFAttributeQueryResultRelevance);
    auto item = std::make_shared<ifa::IFSearchableItem>("1", "mail", set);
    auto unmatched = ifa::IFSearchableItemAttributeSet::initWithItemContentType(ifa::IFContentTypeEmailMessage);
    unmatched->setValueForAttribute(prim::String::make("Report two"), ifa::IFAttributeSubject);
    // A relevance value that is not a number counts as no match. The item adds nothing, although
    // its subject contains the phrase.
    unmatched->setValueForAttribute(prim::String::make("not a number"), ifa::IFAttributeQueryResultRelevance);
    c->addSearchableItems({item, std::make_shared<ifa::IFSearchableItem>("2", "mail", unmatched)});
    auto list = seekwell(c->sortedSuggestions());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->title(), "Quarterly report");
    EXPECT_EQ(list[0]->category(), MFSearchSuggestionCategory::subjectCategory());
    // The values come from the matched attribute alone; the author's address does not slip into
    // the subject suggestion.
    EXPECT_EQ(list[0]->attributeValues(), (std::vector<std::string>{"Quarterly report"}));
}

TEST(SeekwellCollaterTest, VIPGainsOneHundredFifty) {
    // Needed before the VIP library is used, because the wait below runs the main loop.
    runloop::RunLoop::setMainThread();
    auto vips = MFVIPSendersLibrary::defaultInstance();
    ASSERT_TRUE(vips);
    // The default instance is shared, so VIPs left by another test are cleared before this one
    // saves its own.
    removeEveryVIP(vips);
    vips->saveVIP(std::make_shared<MFVIP>("vip-1", "Vic", std::vector<std::string>{"vic@example.com"}));
    // The saved VIP is not assumed to be visible at once. The main loop runs until a lookup by
    // address finds it, for at most 10 seconds; only then are candidates added.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->vipForEmailAddressesAndDisplayNames({"vic@example.com"}, {}) != nullptr; }, 10s));
    auto c = collater("xy");
    const std::string author = ifa::IFAttributeAuthorEmailAddresses;
    // "Plain" starts far ahead, 150 against 10. The VIP gain lifts "Vic" to 160, just enough to
    // pass, so the order of the list depends on the gain.
    c->addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
        "Plain", author, std::vector<std::string>{"plain@example.com"}, nullptr, nullptr, 150.0);
    c->addSuggestionWithDisplayNameAttributeNameAttributeValuesContactComparisonResultAlignmentScore(
        "Vic", author, std::vector<std::string>{"vic@example.com"}, nullptr, nullptr, 10.0);
    auto list = seekwell(c->sortedSuggestions());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->title(), "Vic");
    EXPECT_TRUE(list[0]->isVIP());
    EXPECT_DOUBLE_EQ(list[0]->alignmentScore(), 160);
    EXPECT_FALSE(list[1]->isVIP());
    // Leaves the shared library empty again for the tests that follow.
    removeEveryVIP(vips);
}

TEST(SeekwellSuggestionTest, ArchiveKeepsWhatItCarries) {
    // Each field gets a value of its own, two addresses among them, so that a lost or swapped
    // entry in the stored form would show.
    auto s = MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        "Ann Lee", MFSearchSuggestionCategory::peopleCategory(), {ifa::IFAttributeAuthorNames}, {"ann@example.com", "a@b.c"}, "42", 123.5, 1);
    prim::Ref<prim::Dictionary> coder = prim::Dictionary::make();
    s->encodeWithCoder(*coder);
    auto back = MFSearchSeekwellSuggestion::initWithCoder(*coder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), "Ann Lee");
    EXPECT_EQ(back->contactIdentifier(), "42");
    EXPECT_DOUBLE_EQ(back->alignmentScore(), 123.5);
    EXPECT_EQ(back->perfectAlignmentScore(), 1u);
    // The exact flag is not passed in above, yet it reads true on the restored suggestion, which
    // carries a perfect count of 1.
    EXPECT_TRUE(back->exactMatch());
    EXPECT_EQ(back->attributeValues(), s->attributeValues());
    EXPECT_EQ(back->category(), MFSearchSuggestionCategory::peopleCategory());
    // Only the title changes in an otherwise complete dictionary, so the empty title alone is what
    // makes decoding give null.
    coder->set("title", prim::String::make(""));
    EXPECT_FALSE(MFSearchSeekwellSuggestion::initWithCoder(*coder));
    // A minimal form with a title and attribute names only. The subject attribute is enough to
    // find the category, and with no scores stored the suggestion does not read as an exact match.
    prim::Ref<prim::Dictionary> subject = prim::Dictionary::make();
    subject->set("title", prim::String::make("Lunch"));
    subject->set("attributeNames", prim::array({ifa::IFAttributeSubject}));
    auto s2 = MFSearchSeekwellSuggestion::initWithCoder(*subject);
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->category(), MFSearchSuggestionCategory::subjectCategory());
    EXPECT_FALSE(s2->exactMatch());

    // As a stored token, with its scope.
    auto token = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        s, MFSearchSuggestionCategory::peopleCategory()->indexOfScopeWithIdentifier("people-to"));
    // This path adds the token around the suggestion. The restored token must give back both the
    // inner values and the selected scope, which is checked by identifier.
    auto bytes = MFSearchArchivedSuggestion(token);
    ASSERT_TRUE(bytes);
    auto restored = MFSearchUnarchivedScopedSuggestion(*bytes);
    ASSERT_TRUE(restored);
    auto inner = std::dynamic_pointer_cast<MFSearchSeekwellSuggestion>(restored->suggestion());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->attributeValues(), s->attributeValues());
    EXPECT_EQ(restored->selectedScope()->identifier(), "people-to");
}

} // namespace
} // namespace tessel::quillon
