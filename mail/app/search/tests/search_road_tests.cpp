// The search road's rules over the bar's items: the criterion (free text
// ORed with the top people only without a people token, the current
// mailbox's criterion), the search text, the context, the engagement codes,
// the indexed percentage and the people scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/search/mf_search_message_status_suggester.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_road.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {
namespace {

using Category = MFSearchSuggestionCategory;
using Criterion = mail::MFMessageCriterion;
using mail::MFMessageCriterionRef;

// A token suggestion of any category with a fixed criterion.
class FixedSuggestion : public MFSearchAtomSuggestion {
public:
    FixedSuggestion(MFSearchSuggestionCategoryRef category, MFMessageCriterionRef criterion, std::string title = "t")
        : category_(std::move(category)), criterion_(std::move(criterion)), title_(std::move(title)) {}
    MFSearchSuggestionCategoryRef category() const override { return category_; }
    MFMessageCriterionRef criterion() const override { return criterion_; }
    // Ignores the scope, so that whatever scope a test selects, the expected criterion is the one
    // passed in.
    mail::MFMessageCriterionRef criterionWithSelectedScope(const MFSearchSuggestionCategoryScope*) const override {
        return criterion_;
    }
    std::string title() const override { return title_; }
    std::string subtitle() const override { return {}; }
    std::string contactIdentifier() const override { return {}; }
    // Borrowed from the raw suggestion to satisfy the interface. Nothing is encoded below, and
    // these tests do not archive a FixedSuggestion.
    const gnd::GndCodingClass& codingClass() const override { return _MFRawSuggestion::secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary&) const override {}
    const char* className() const override { return "FixedSuggestion"; }

private:
    MFSearchSuggestionCategoryRef category_;
    MFMessageCriterionRef criterion_;
    std::string title_;
};

MFMessageCriterionRef text(const std::string& t) {
    return std::make_shared<Criterion>(mail::kMFCriterionTypeFreeText, mail::kMFCriterionQualifierContains, t);
}

MFSearchSeekwellSuggestionRef person(const std::string& name, const std::string& address, bool exact) {
    // The last two arguments are the alignment score, the same 80 for everyone, and the perfect
    // alignment score. With the first one fixed, "exact" is all that sets two people apart in the
    // ranking.
    return MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        name, Category::peopleCategory(), {"authorAddresses"}, {address}, "", 80, exact ? 1 : 0);
}

MFSearchBarItem atomOf(const MFSearchAtomSuggestionRef& suggestion, const std::string& scope = {}) {
    // Without a scope the index is kMFSearchNotFound, which stands for a token with no scope
    // selected. Otherwise the suggestion's own category looks the identifier up, so it must be one
    // that this category has.
    const int64_t index = scope.empty() ? kMFSearchNotFound : suggestion->category()->indexOfScopeWithIdentifier(scope);
    return MFSearchBarItem::atom(MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(suggestion, index));
}

MFSearchAtomSuggestionRef status(MFSearchMessageStatusSuggestion::Status which) {
    for (const auto& s : MFSearchMessageStatusSuggester::_allStatusSuggestions())
        if (s->status() == which) return s;
    // Null if the list has no such status; a caller that dereferences the result should assert it
    // first.
    return nullptr;
}

// Every address an expression of the criterion names, depth first.
void collect(const MFMessageCriterionRef& c, std::vector<std::string>& out) {
    // A null criterion adds nothing, so shape() gives an empty string for it. The cases that
    // expect "" rely on this.
    if (!c) return;
    if (c->criterionType() == mail::kMFCriterionTypeCompound) {
        // Brackets are written even around a single part, which keeps nesting visible: OR(32:top)
        // is not the same as 32:top.
        out.push_back(c->allCriteriaMustBeSatisfied() ? "AND(" : "OR(");
        for (const auto& part : c->criteria()) collect(part, out);
        out.push_back(")");
        return;
    }
    // The type is printed as its number. In the expected strings 32 is free text and 34 is what a
    // person's address under the From scope gives.
    out.push_back(std::to_string(c->criterionType()) + ":" + c->expression());
}

std::string shape(const MFMessageCriterionRef& c) {
    std::vector<std::string> parts;
    collect(c, parts);
    std::string joined;
    // Puts a space between parts except at the start, after an opening bracket and before a
    // closing one. "AND(", "32:a", "32:b", ")" becomes "AND(32:a 32:b)". The test for empty comes
    // first because back() needs at least one character.
    for (const auto& p : parts) joined += (joined.empty() || joined.back() == '(' || p == ")" ? "" : " ") + p;
    return joined;
}

TEST(SearchRoadCriterion, TokensTextTopPeopleAndCurrentMailbox) {
    const auto dana = person("Dana Partner", "dana@example.com", false);
    // Wrapped in a compound of its own, so that in the result it can be recognised as the block
    // that was passed in and not as text from the bar.
    const auto top = Criterion::orCompoundCriterionWithCriteria({text("top")});
    const auto local = Criterion::orCompoundCriterionWithCriteria({text("local")});
    const auto flagged = status(MFSearchMessageStatusSuggestion::Status::Flagged);
    ASSERT_TRUE(flagged);
    struct Case {
        const char* name;
        std::vector<MFSearchBarItem> items;
        MFMessageCriterionRef top;
        bool currentOnly;
        std::string expected;
    };
    // Strings are trimmed before use (" da " gives 32:da), and a bar with nothing but blanks gives
    // no criterion at all, even when top people are on hand. In the case with a, a flagged token
    // and b, the parts keep the order of the bar and just b is joined with the top people. The
    // flagged part is computed with shape(), so the test does not fix how that status is
    // expressed.
    const std::vector<Case> cases = {
        {"empty bar", {}, top, false, ""},
        {"blank strings only", {MFSearchBarItem::string("  \n")}, top, false, ""},
        // A wide keyboard's space, a no-break space, a line separator.
        {"blanks of other scripts only", {MFSearchBarItem::string("\u3000\u00a0\u2028")}, top, false, ""},
        {"text between blanks of other scripts", {MFSearchBarItem::string("\u3000\u6771\u4eac\u3000\u00a0")}, nullptr, false,
         "AND(32:\u6771\u4eac)"},
        {"text alone without top people", {MFSearchBarItem::string(" da ")}, nullptr, false, "AND(32:da)"},
        {"text OR top people", {MFSearchBarItem::string("da")}, top, false, "AND(OR(32:da OR(32:top)))"},
        {"people token keeps the text alone",
         {atomOf(dana, MFSearchScopeIdentifierPeopleFrom), MFSearchBarItem::string("lunch")},
         top,
         false,
         "AND(OR(34:dana@example.com) 32:lunch)"},
        {"only the last text is ORed",
         {MFSearchBarItem::string("a"), atomOf(flagged), MFSearchBarItem::string("b")},
         top,
         false,
         "AND(32:a " + shape(flagged->criterion()) + " OR(32:b OR(32:top)))"},
        {"current mailbox appended", {MFSearchBarItem::string("x")}, nullptr, true, "AND(32:x OR(32:local))"},
        {"others give nothing", {MFSearchBarItem::other("NSNumber")}, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        const auto criterion = MFSearchCriterionForBarItems(c.items, c.top, c.currentOnly, local);
        EXPECT_EQ(shape(criterion), c.expected) << c.name;
    }
    // Current-mailbox only without a presenting criterion adds nothing.
    EXPECT_EQ(shape(MFSearchCriterionForBarItems({MFSearchBarItem::string("x")}, nullptr, true, nullptr)), "AND(32:x)");
}

TEST(SearchRoadCriterion, TopPeopleTakesThreeRankedExactFirst) {
    const auto scope = Category::peopleCategory()->indexOfScopeWithIdentifier(MFSearchScopeIdentifierPeopleFrom);
    // The second entry belongs to the people category but is not a Seekwell suggestion and carries
    // no scores, so it is passed over and does not use up one of the three places.
    const std::vector<MFSearchSuggestionRef> people = {
        person("A", "a@x", false),
        std::make_shared<FixedSuggestion>(Category::peopleCategory(), text("unranked")),
        person("B", "b@x", false),
        person("C", "c@x", true),
        person("D", "d@x", true),
    };
    // The cut to three comes before the ordering. A, B and C are the first three with scores; C is
    // exact and moves to the front, while A and B keep their order. D is exact as well but comes
    // fourth, so it is left out.
    EXPECT_EQ(shape(MFSearchCriterionForTopSuggestedPeople(people, scope)), "OR(OR(34:c@x) OR(34:a@x) OR(34:b@x))");
    // No people gives null, not an empty compound, so a caller can tell that there is nothing to
    // join to the text.
    EXPECT_EQ(MFSearchCriterionForTopSuggestedPeople({}, scope), nullptr);
}

TEST(SearchRoadText, BasicTokensGiveTheirNamesOthersNothing) {
    // The mailbox category is not in this list, which is why the "Inbox" token below adds nothing
    // to the text.
    const std::vector<MFSearchSuggestionCategoryRef> basic = {Category::rawCategory(), Category::topHitsCategory(),
                                                             Category::peopleCategory(), Category::subjectCategory(),
                                                             Category::otherCategory(), Category::cannedCategory()};
    const auto dana = person("Dana Partner", "dana@example.com", false);
    // Has an empty title, so the text given with its bar item, "typed", is used in its place.
    const auto unnamed = std::make_shared<FixedSuggestion>(Category::otherCategory(), nullptr, "");
    const auto mailbox = std::make_shared<FixedSuggestion>(Category::mailboxCategory(), nullptr, "Inbox");
    std::vector<MFSearchBarItem> items = {MFSearchBarItem::string("hello"), atomOf(dana),
                                          MFSearchBarItem::atom(MFSearchScopedSuggestion::scopedSuggestion(unnamed), "typed"),
                                          atomOf(mailbox), MFSearchBarItem::string(" x ")};
    // Parts are joined by one space, and the skipped mailbox leaves no extra one. Strings are
    // taken untrimmed here, unlike in the criterion: " x " keeps its blanks, hence the two spaces
    // after "typed" and the one at the end.
    EXPECT_EQ(MFSearchBasicSearchText(items, basic), "hello Dana Partner typed  x ");
}

TEST(SearchRoadContext, SearchesAllMailUnlessCurrentMailboxAndSuppressesErrors) {
    const auto criterion = text("x");
    for (bool currentOnly : {false, true}) {
        auto context = MFSearchContextForCriterion(criterion, "x", currentOnly, {});
        EXPECT_EQ(context->criterion(), criterion);
        EXPECT_EQ(context->searchText(), "x");
        EXPECT_EQ(context->shouldSearchAllMail(), !currentOnly);
        EXPECT_TRUE(context->shouldSuppressErrors());
        EXPECT_FALSE(context->shouldSkipLocalSearch());
        EXPECT_FALSE(context->shouldSkipRemoteSearch());
        EXPECT_EQ(context->timeoutDelay(), 0);
        // Terms and offset are left unset, whereas the current mailboxes below are set even though
        // the list is empty.
        EXPECT_FALSE(context->searchTerms());
        EXPECT_FALSE(context->offset());
        ASSERT_TRUE(context->currentMailboxes());
        EXPECT_TRUE(context->currentMailboxes()->empty());
    }
}

TEST(SearchRoadEngagement, TypeCodesOfEveryKindOfItem) {
    using S = MFSearchMessageStatusSuggestion::Status;
    const auto dana = person("Dana Partner", "dana@example.com", false);
    const auto subject = MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        "Lunch", Category::subjectCategory(), {"subject"}, {"Lunch"}, "", 80, 0);
    const auto mailbox = std::make_shared<FixedSuggestion>(Category::mailboxCategory(), text("m"));
    const auto date = std::make_shared<FixedSuggestion>(Category::dateCategory(), text("d"));
    // In the "other" category like the statuses, but not a status suggestion, so it has no code.
    // The category alone does not decide.
    const auto other = std::make_shared<FixedSuggestion>(Category::otherCategory(), text("not canned"));
    const auto raw = _MFRawSuggestion::rawSuggestionForPhrase("raw");
    struct Case {
        MFSearchBarItem item;
        std::vector<int64_t> codes;
    };
    // For people and subjects the code depends on the selected scope: Dana gives 2 under To, 3
    // under From and 4 under Content. Without a scope she counts as From, so 3 again. The four
    // statuses have a code each, 10 to 13, and blank text gives none.
    const std::vector<Case> cases = {
        {MFSearchBarItem::string("hi"), {0}},
        {MFSearchBarItem::string("   "), {}},
        {atomOf(raw), {1}},
        {atomOf(dana, MFSearchScopeIdentifierPeopleTo), {2}},
        {atomOf(dana, MFSearchScopeIdentifierPeopleFrom), {3}},
        {atomOf(dana), {3}},
        {atomOf(dana, MFSearchScopeIdentifierContent), {4}},
        {atomOf(subject, MFSearchScopeIdentifierSubject), {5}},
        {atomOf(subject, MFSearchScopeIdentifierContent), {6}},
        {atomOf(mailbox), {7}},
        {atomOf(date), {9}},
        {atomOf(status(S::Flagged)), {10}},
        {atomOf(status(S::Unread)), {11}},
        {atomOf(status(S::VIP)), {12}},
        {atomOf(status(S::HasAttachments)), {13}},
        {atomOf(other), {}},
        {MFSearchBarItem::other("NSNumber"), {}},
    };
    std::vector<MFSearchBarItem> all;
    std::vector<int64_t> allCodes;
    // Each item is first checked alone, then collected, so that the whole bar can be compared with
    // the single results put end to end.
    for (const auto& c : cases) {
        // A string item has no token, so the failure message guards against null before asking for
        // the criterion.
        EXPECT_EQ(MFSearchEngagementAtomTypes({c.item}), c.codes) << shape(c.item.token ? c.item.token->criterion() : nullptr);
        all.push_back(c.item);
        allCodes.insert(allCodes.end(), c.codes.begin(), c.codes.end());
    }
    // In bar order, skipping what gives none.
    EXPECT_EQ(MFSearchEngagementAtomTypes(all), allCodes);
}

TEST(SearchRoadIndexedPercentage, HundredWithNothingPendingOrNothingCached) {
    // The share of cached messages no longer pending, rounded down: with 1 pending of 3 it is 200
    // / 3, so 66. Nothing cached counts as 100, which also avoids dividing by zero. With 200
    // pending of 100 the result is held at 0, since the unsigned difference would otherwise wrap
    // round to a huge number.
    const struct {
        uint64_t pending, cached, expected;
    } cases[] = {{0, 0, 100}, {0, 500, 100}, {5, 0, 100}, {1, 3, 66}, {25, 100, 75}, {100, 100, 0}, {200, 100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MFSearchPercentOfMessagesIndexed(c.pending, c.cached), c.expected) << c.pending << "/" << c.cached;
}

TEST(SearchRoadPeopleScope, SentMailboxesDefaultToRecipients) {
    auto inbox = std::make_shared<mail::MFMailboxUid>(1, "acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto sent = std::make_shared<mail::MFMailboxUid>(2, "acct", "Sent", mail::kMFMailboxTypeSent);
    // Has type 104 instead of the named Sent type, and must lead to the same default of
    // recipients.
    auto sent104 = std::make_shared<mail::MFMailboxUid>(3, "acct", "Sent2", 104);
    std::string alternative;
    EXPECT_EQ(MFSearchDefaultPersonScopeIdentifier({inbox}, &alternative), "people-from");
    EXPECT_EQ(alternative, "people-to");
    // One sent mailbox among several is enough to switch the default to recipients.
    EXPECT_EQ(MFSearchDefaultPersonScopeIdentifier({inbox, sent}, &alternative), "people-to");
    // The string still held "people-to" from the first call, so finding it empty shows that the
    // function clears it when there is no alternative to offer.
    EXPECT_EQ(alternative, "");
    EXPECT_EQ(MFSearchDefaultPersonScopeIdentifier({sent104}, &alternative), "people-to");

    const auto dana = person("Dana Partner", "dana@example.com", false);
    // The match goes by the category of the token's suggestion. Plain text has no token, so the
    // bar in the second check has no people atom.
    EXPECT_TRUE(MFSearchBarHasAtomFromCategory({atomOf(dana)}, Category::peopleCategory().get()));
    EXPECT_FALSE(MFSearchBarHasAtomFromCategory({MFSearchBarItem::string("x")}, Category::peopleCategory().get()));
}

} // namespace
} // namespace tessel::quillon
