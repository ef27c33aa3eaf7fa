// The suggestion model: the criteria of scoped suggestions through their
// scopes, categories and grouping, search terms' sort-key prefixes, and
// stored tokens (scopes kept by identifier; undecodable suggestions give
// tokens without a suggestion, damaged archives give none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/list/mf_search_term.h"
#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "platform/foundation/gnd_keyed_archiver.h"

namespace tessel::quillon {
namespace {

using Category = MFSearchSuggestionCategory;

TEST(SearchSuggestionModel, ScopedRawSuggestionCriterionFollowsTheSelectedScope) {
    // The quotes in the phrase matter: the criterion must carry the text exactly as typed, with no
    // escaping or trimming.
    auto raw = _MFRawSuggestion::rawSuggestionForPhrase("budget 'q3'");
    struct Case {
        int64_t index;
        bool hasCriterion;
        int type;
        const char* identifier;
    };
    // The raw category has scopes at 0 and 1, so 2 is the first index past the end. It must act
    // like kMFSearchNotFound and give no criterion, not fall back to a neighbouring scope.
    for (const auto& c : {Case{kMFSearchNotFound, false, 0, ""}, Case{0, true, 32, ""}, Case{1, true, 1, "subject"},
                          Case{2, false, 0, ""}}) {
        SCOPED_TRACE(c.index);
        auto scoped = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(raw, c.index);
        auto criterion = scoped->criterion();
        // Stops the test on a mismatch, because the lines below dereference the criterion whenever
        // one is expected.
        ASSERT_EQ(bool(criterion), c.hasCriterion);
        if (!criterion) continue;
        EXPECT_EQ(criterion->criterionType(), c.type);
        EXPECT_EQ(criterion->qualifier(), 0);
        EXPECT_EQ(criterion->expression(), "budget 'q3'");
        EXPECT_EQ(criterion->criterionIdentifier(), c.identifier);
        // Asked through the wrapper with a scope, the applier still reads
        // the wrapped suggestion.
        auto again = scoped->criterionWithSelectedScope(scoped->selectedScope().get());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->isEquivalentToCriterion(*criterion));
    }
    EXPECT_EQ(raw->atomTitle(), "budget 'q3'");
    EXPECT_EQ(raw->category(), Category::rawCategory());
    // A raw suggestion depends wholly on a scope for its criterion; asked with none, it returns
    // null.
    EXPECT_FALSE(raw->criterionWithSelectedScope(nullptr));
}

TEST(SearchSuggestionModel, SuggestionsOfCategoriesWithoutScopesUseTheirOwnCriterion) {
    auto unread = MFSearchMessageUnreadStatusSuggestion::suggestion();
    // Without scopes in the category the index has no effect: none, 0 and the out-of-range 3 all
    // leave the selected scope null and yield the suggestion's own criterion.
    for (int64_t index : {kMFSearchNotFound, int64_t(0), int64_t(3)}) {
        auto scoped = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(unread, index);
        EXPECT_FALSE(scoped->selectedScope());
        ASSERT_TRUE(scoped->criterion());
        EXPECT_TRUE(scoped->criterion()->isEquivalentToCriterion(*mail::MFMessageCriterion::unreadMessageCriterion()));
    }
}

TEST(SearchSuggestionModel, MailboxScopesLimitToTheMailboxesOrSearchTheirName) {
    // The path has two parts so that the content scope can be seen to search for the last one
    // only.
    auto a = std::make_shared<mail::MFMailboxUid>(7, "acct", "Projects/Budget", mail::kMFMailboxTypeOrdinary);
    auto b = std::make_shared<mail::MFMailboxUid>(8, "acct", "Receipts", mail::kMFMailboxTypeOrdinary);
    auto suggestion = MFSearchMailboxSuggestion::suggestionForMailboxes({a, b});
    // The scope is looked up by identifier, so this test does not depend on the order of the
    // mailbox scopes.
    auto mailboxScope = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        suggestion, Category::mailboxCategory()->indexOfScopeWithIdentifier("mailbox"));
    auto criterion = mailboxScope->criterion();
    ASSERT_TRUE(criterion);
    // Matching one of the mailboxes is enough. If all had to match, a message would need to be in
    // both at once.
    EXPECT_FALSE(criterion->allCriteriaMustBeSatisfied());
    ASSERT_EQ(criterion->criteria().size(), 2u);
    EXPECT_TRUE(criterion->criteria()[0]->isEquivalentToCriterion(*mail::MFMessageCriterion::criterionForMailbox(*a)));
    EXPECT_TRUE(criterion->criteria()[1]->isEquivalentToCriterion(*mail::MFMessageCriterion::criterionForMailbox(*b)));
    auto content = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        suggestion, Category::mailboxCategory()->indexOfScopeWithIdentifier("content"));
    ASSERT_TRUE(content->criterion());
    EXPECT_EQ(content->criterion()->criterionType(), 32);
    // With two mailboxes given, the text searched for is the name of the first, without its parent
    // folder: "Projects/Budget" gives "Budget".
    EXPECT_EQ(content->criterion()->expression(), "Budget");
    // Without a scope a mailbox suggestion has no criterion of its own.
    EXPECT_FALSE(MFSearchScopedSuggestion::scopedSuggestion(suggestion)->criterion());
}

TEST(SearchSuggestionModel, CategoriesGroupingAndScopeLookup) {
    // Each built-in category is one shared object, which is why categories can be compared by
    // pointer here and in the tests below.
    EXPECT_EQ(Category::mailboxCategory(), Category::mailboxCategory());
    auto date = Category::dateCategory();
    // A category made without a grouping category is its own group, so callers never need to
    // handle a null one here.
    EXPECT_TRUE(date->isGroupedInCategory(date.get()));
    EXPECT_EQ(date->groupingCategory(), date);
    EXPECT_FALSE(date->isGroupedInCategory(Category::otherCategory().get()));
    EXPECT_EQ(date->indexOfScopeWithIdentifier("content"), kMFSearchNotFound);

    // Both get the same display name, so the checks show that grouping follows the link between
    // the objects and not the name. The link also runs one way: the child is grouped in the
    // parent, not the reverse.
    auto parent = Category::initWithDisplayName("People");
    auto contains = Category::initWithDisplayNameGroupingCategory("People", parent);
    EXPECT_TRUE(contains->isGroupedInCategory(parent.get()));
    EXPECT_TRUE(contains->isGroupedInCategory(contains.get()));
    EXPECT_FALSE(parent->isGroupedInCategory(contains.get()));
    EXPECT_EQ(contains->groupingCategory(), parent);

    struct Case {
        MFSearchSuggestionCategoryRef category;
        const char* identifier;
        int64_t index;
    };
    // An index has meaning only within one category: "content" is 0 for raw suggestions but 1 for
    // mailboxes. An unknown identifier gives kMFSearchNotFound.
    for (const auto& c : {Case{Category::rawCategory(), "content", 0}, Case{Category::rawCategory(), "subject", 1},
                          Case{Category::mailboxCategory(), "mailbox", 0}, Case{Category::mailboxCategory(), "content", 1},
                          Case{Category::mailboxCategory(), "people-to", kMFSearchNotFound}})
        EXPECT_EQ(c.category->indexOfScopeWithIdentifier(c.identifier), c.index) << c.identifier;
    EXPECT_NE(Category::mailboxCategory()->description().find("(2 scopes)"), std::string::npos);
    EXPECT_EQ(Category::otherCategory()->description().find("scopes"), std::string::npos);
}

TEST(SearchSuggestionModel, SearchTermSortKeyPrefix) {
    // The term's key must match the start of the given key byte for byte. An equal key and a
    // longer one such as 10 22 31 05 pass; 10 22 is too short, and 10 23 31 05 differs in its
    // second byte.
    const MFSearchTerm term("new", {0x10, 0x22, 0x31});
    struct Case {
        std::vector<uint8_t> key;
        bool prefix;
    };
    for (const auto& c : {Case{{0x10, 0x22, 0x31}, true}, Case{{0x10, 0x22, 0x31, 0x05}, true}, Case{{0x10, 0x22}, false},
                          Case{{0x10, 0x23, 0x31, 0x05}, false}, Case{{}, false}})
        EXPECT_EQ(term.isPrefixOfSortKey(c.key), c.prefix);
    // A term with an empty key is a prefix even of an empty key, so it filters nothing out.
    EXPECT_TRUE(MFSearchTerm("", {}).isPrefixOfSortKey({}));
    EXPECT_NE(term.description().find("token=\u00abnew\u00bb"), std::string::npos);
}

TEST(SearchSuggestionModel, StoredTokensKeepTheScopeByIdentifier) {
    auto suggestion = _MFRawSuggestion::rawSuggestionForPhrase("invoice");
    auto token = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(suggestion, 1); // subject
    auto bytes = MFSearchArchivedSuggestion(token);
    ASSERT_TRUE(bytes);
    // The scopes in another order when the token is read back: it keeps
    // the subject scope, now at index 0.
    auto raw = Category::rawCategory();
    const auto scopes = raw->scopes();
    // The category is shared, so this swap is seen by all code that uses it, including the decoder
    // called next.
    raw->setScopes({scopes[1], scopes[0]});
    auto back = MFSearchUnarchivedScopedSuggestion(bytes.value());
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // hand the swapped order to later tests.
    raw->setScopes(scopes);
    ASSERT_TRUE(back && back->suggestion());
    // Had the token stored its index, it would come back as 1, which is now the other scope.
    EXPECT_EQ(back->selectedScopeIndex(), 0);
    EXPECT_EQ(back->title(), suggestion->title());

    // No scope selected stays none.
    auto plain = MFSearchUnarchivedScopedSuggestion(MFSearchArchivedSuggestion(MFSearchScopedSuggestion::scopedSuggestion(suggestion)).value());
    ASSERT_TRUE(plain);
    // The missing scope must not turn into index 0 on reading, or the token would gain a criterion
    // it never had.
    EXPECT_EQ(plain->selectedScopeIndex(), kMFSearchNotFound);
    EXPECT_FALSE(plain->criterion());
}

TEST(SearchSuggestionModel, StoredStatusSuggestionsStayOfTheirClass) {
    // Both are held by their common base type, so the class name checked below has to come from
    // the object that was decoded.
    for (MFSearchMessageStatusSuggestionRef s : {MFSearchMessageStatusSuggestionRef(MFSearchMessageFlaggedStatusSuggestion::suggestion()),
                                                MFSearchMessageStatusSuggestionRef(MFSearchMessageVIPCannedStatusSuggestion::suggestion())}) {
        auto back = MFSearchUnarchivedScopedSuggestion(MFSearchArchivedSuggestion(MFSearchScopedSuggestion::scopedSuggestion(s)).value());
        ASSERT_TRUE(back && back->suggestion());
        // Class names are C strings, so their text is compared and not their addresses.
        EXPECT_STREQ(back->suggestion()->className(), s->className());
        // Compared by pointer: decoding has to find the shared category object, not build an equal
        // one.
        EXPECT_EQ(back->category(), s->category());
        EXPECT_EQ(back->title(), s->title());
        ASSERT_TRUE(back->criterion());
        EXPECT_TRUE(back->criterion()->isEquivalentToCriterion(*s->criterion()));
    }
}

TEST(SearchSuggestionModel, UndecodableSuggestionsLeaveTokensWithoutOne) {
    // A status suggestion without a title, and a mailbox suggestion of no
    // mailboxes, are written but cannot be read back.
    auto untitled = MFSearchMessageStatusSuggestion::suggestionWithTitleAtomTitleWordsCriterion<
        MFSearchMessageUnreadStatusSuggestion>("", "", {"unread"}, mail::MFMessageCriterion::unreadMessageCriterion());
    auto noMailboxes = MFSearchMailboxSuggestion::suggestionForMailboxes({});
    // The conversions to the base reference give the list one element type, as the two suggestions
    // are of different classes.
    for (MFSearchAtomSuggestionRef s : {MFSearchAtomSuggestionRef(untitled), MFSearchAtomSuggestionRef(noMailboxes)}) {
        // A scope index of 0 is passed on purpose: once the suggestion is lost there is no
        // category to look a scope up in, so the selected scope must still come back null.
        auto bytes = MFSearchArchivedSuggestion(MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(s, 0));
        ASSERT_TRUE(bytes);
        auto back = MFSearchUnarchivedScopedSuggestion(bytes.value());
        // The token itself exists; only its suggestion is null. Code that reads stored tokens must
        // therefore check suggestion() as well as the token, while the other accessors answer with
        // null or an empty title.
        ASSERT_TRUE(back) << s->className();
        EXPECT_FALSE(back->suggestion());
        EXPECT_FALSE(back->category());
        EXPECT_FALSE(back->selectedScope());
        EXPECT_FALSE(back->criterion());
        EXPECT_EQ(back->title(), "");
    }
}

TEST(SearchSuggestionModel, DamagedOrForeignArchivesGiveNoToken) {
    auto bytes = MFSearchArchivedSuggestion(
        MFSearchScopedSuggestion::scopedSuggestion(_MFRawSuggestion::rawSuggestionForPhrase("x"))).value();
    // Three broken inputs: no bytes at all, six bytes with nothing after them, and the first half
    // of a valid archive.
    std::vector<std::vector<uint8_t>> inputs = {{}, {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74}, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2))};
    // A plain archive of a string, and one whose root is a raw suggestion
    // rather than a token.
    inputs.push_back(gnd::GndKeyedArchiver::archivedData(*prim::String::make("token")).value());
    // This archive is well formed and holds a suggestion that decodes elsewhere, so it can be
    // refused only for the type of its root.
    inputs.push_back(gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(
                         *MFSearchSuggestionCodingValue::make(_MFRawSuggestion::rawSuggestionForPhrase("x")))
                         .value());
    // The result is null here, unlike the undecodable suggestions above, where a token without a
    // suggestion is returned.
    for (const auto& in : inputs) EXPECT_FALSE(MFSearchUnarchivedScopedSuggestion(in));
}

} // namespace
} // namespace tessel::quillon
