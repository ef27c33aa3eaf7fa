// The index: query strings (grammar, escaping, hostile text kept literal),
// folded word-prefix and whole-value matches with and/or/not, ranking-query
// bits, batches and cancellation, top hits with filters and engagement.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_search_query.h"
#include "platform/indexfeed/if_searchable_index.h"

namespace tessel::indexfeed {
namespace {

// Plain test data for one item. A list left empty leaves its attribute out of the item altogether,
// because setting an empty list removes the attribute.
struct Mail {
    std::string id;
    std::vector<std::string> authors, authorAddresses, recipients;
    std::string subject;
    double date = 0;
};

IFSearchableItemRef item(const Mail& m) {
    auto set = IFSearchableItemAttributeSet::initWithItemContentType(IFContentTypeEmailMessage);
    set->setStringsForAttribute(m.authors, IFAttributeAuthorNames);
    set->setStringsForAttribute(m.authorAddresses, IFAttributeAuthorEmailAddresses);
    set->setStringsForAttribute(m.recipients, IFAttributeRecipientNames);
    // The subject is stored as a lone string while names and addresses are arrays, so the fixture
    // covers both stored forms. An empty subject leaves the attribute unset.
    if (!m.subject.empty()) set->setValueForAttribute(prim::String::make(m.subject), IFAttributeSubject);
    // Search results come newest first by this attribute, so the dates given to the fixture's
    // items decide the order the tests expect.
    set->setValueForAttribute(prim::Number::fromDouble(m.date), IFAttributeContentCreationDate);
    return std::make_shared<IFSearchableItem>(m.id, "mail", set);
}

// Gives each test a database file named after the test, so tests with different names do not share
// rows. The four items have rising dates from 100 to 400, which makes 4, 3, 2, 1 the newest-first
// order. Several expectations hang on small overlaps: "Ann" is an author of 1 and a recipient of
// 2, while "Annette" in 4 matches only as a prefix.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        index_ = IFSearchableIndex::indexAtPath(paths::resolve("index-tests/" +
                                                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db"));
        // The file may still hold rows from an earlier run, so it is emptied before the items go
        // in.
        ASSERT_TRUE(index_->deleteAllSearchableItems());
        ASSERT_TRUE(index_->indexSearchableItems({
            item({"1", {"Ann Lee"}, {"ann@example.com"}, {"Bob"}, "Quarterly report", 100}),
            item({"2", {"Åsa Öberg"}, {"asa@example.org"}, {"Ann Lee"}, "Lunch on Friday", 200}),
            item({"3", {"Bob Stone"}, {"bob@example.net"}, {"Åsa"}, "He said \"hi\" || x* \\ it's", 300}),
            item({"4", {"Annette Ｗide"}, {"annette@example.com"}, {}, "Report draft", 400}),
        }));
    }

    // Runs a search and returns the identifiers in the order they were handed out, joined across
    // batches, so comparing the result checks order as well as membership. A failing search is
    // recorded as a test failure with its description, and the test goes on with whatever was
    // collected.
    std::vector<std::string> ids(const std::string& query, std::vector<std::string> filters = {}) {
        IFSearchableIndex::Search s;
        s.queryString = query;
        s.filterQueries = std::move(filters);
        std::vector<std::string> out;
        auto r = index_->search(s, [&](std::vector<IFSearchableItemRef> items) {
            for (auto& i : items) out.push_back(i->uniqueIdentifier());
        });
        EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error()->description());
        return out;
    }

    IFSearchableIndexRef index_;
};

TEST(IndexQueryStringTest, GrammarAcceptsAndRefuses) {
    struct Case {
        const char* query;
        bool ok;
    };
    // The refused cases cover text left over after a full comparison, an unclosed quote or
    // parenthesis, a value without quotes, a missing operator, a modifier letter outside the
    // accepted ones, empty input and an operator with no left side.
    const Case cases[] = {
        {"subject == \"a\"", true},
        {"subject = 'a'cdw", true},
        {"(a == \"x\" || b != 'y'c) && !(c == \"*\")", true},
        {"* == \"ann*\"cdwt", true},
        {"true && false", true},
        {"subject == \"a\" extra", false},
        {"subject == \"a", false},
        {"subject == a", false},
        {"subject \"a\"", false},
        {"(subject == \"a\"", false},
        {"subject == \"a\"cq", false},
        {"", false},
        {"&& subject == \"a\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IFParseQueryString(c.query).ok(), c.ok) << c.query;
}

TEST(IndexQueryStringTest, DeepNestingAndHugeStringsAreRefusedNotOverflowed) {
    std::string deep(10000, '(');
    // The parentheses are also never closed, so getting the too-complex code rather than a syntax
    // error shows that the depth limit is met before the end of the input.
    auto r = IFParseQueryString(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kIFQueryErrorTooComplex);
    std::string bangs(10000, '!');
    // Here a valid comparison follows the bangs, so nesting is the only reason to refuse it.
    EXPECT_FALSE(IFParseQueryString(bangs + "a == \"b\""));
    // The value alone has the maximum length; the attribute, operator and quotes add 7 more
    // characters and push the query over it.
    EXPECT_FALSE(IFParseQueryString("a == \"" + std::string(kIFQueryMaxLength, 'x') + "\""));
}

TEST(IndexQueryStringTest, EscapedTextParsesBackToItself) {
    // One escaping has to work inside both kinds of quote, so each text is tried in both. An
    // escaped star must come back as a plain character: "star*" may set neither the prefix flag
    // nor the exists flag.
    for (std::string text : {"plain", "quo\"te", "apo'strophe", "star*", "back\\slash", "|| && ! ( )", "\"*\\'"}) {
        for (const char* quote : {"\"", "'"}) {
            auto r = IFParseQueryString("subject == " + std::string(quote) + IFQueryEscapedString(text) + quote + "c");
            ASSERT_TRUE(r) << text << " in " << quote;
            EXPECT_EQ((*r)->value, text);
            EXPECT_FALSE((*r)->prefix);
            EXPECT_FALSE((*r)->exists);
        }
    }
}

TEST(IndexQueryStringTest, EachComparisonReadsAsWritten) {
    struct Case {
        const char* query;
        IFQueryNode::Kind kind;
        const char* attribute;
        const char* value;
        bool notEqual, prefix, exists, fold, words;
    };
    using K = IFQueryNode::Kind;
    // The table pins how syntax maps to node fields. A trailing star is removed from the value and
    // sets prefix, while a lone star sets exists and leaves value empty and prefix false. Either c
    // or d is enough to set fold, w sets words, and t is accepted but changes none of these flags.
    const Case cases[] = {
        {"true", K::True, "", "", false, false, false, false, false},
        {"false", K::False, "", "", false, false, false, false, false},
        {"subject == \"ann\"", K::Compare, "subject", "ann", false, false, false, false, false},
        {"subject != 'ann'", K::Compare, "subject", "ann", true, false, false, false, false},
        {"* = \"ann*\"w", K::Compare, "*", "ann", false, true, false, false, true},
        {"subject == \"*\"", K::Compare, "subject", "", false, false, true, false, false},
        {"subject == \"a\"c", K::Compare, "subject", "a", false, false, false, true, false},
        {"subject == \"a\"d", K::Compare, "subject", "a", false, false, false, true, false},
        {"subject == \"a\"t", K::Compare, "subject", "a", false, false, false, false, false},
        {"\t\r\n subject\n==\t\"a\"\r\n", K::Compare, "subject", "a", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = IFParseQueryString(c.query);
        ASSERT_TRUE(r) << r.error()->description();
        const IFQueryNode& n = **r;
        EXPECT_EQ(n.kind, c.kind);
        // The constants true and false have no attribute or value to compare, so only their kind
        // is checked.
        if (c.kind != K::Compare) continue;
        EXPECT_EQ(n.attribute, c.attribute);
        EXPECT_EQ(n.value, c.value);
        EXPECT_EQ(n.notEqual, c.notEqual);
        EXPECT_EQ(n.prefix, c.prefix);
        EXPECT_EQ(n.exists, c.exists);
        EXPECT_EQ(n.fold, c.fold);
        EXPECT_EQ(n.words, c.words);
    }
    // Checks precedence and shape: the bang applies to the parenthesised group alone and not to
    // the && after it, and the three or-ed comparisons become one node with three children rather
    // than nested pairs.
    auto tree = IFParseQueryString("!(a == \"1\" || b == \"2\" || c == \"3\") && d == \"4\"");
    ASSERT_TRUE(tree);
    ASSERT_EQ((*tree)->kind, K::And);
    ASSERT_EQ((*tree)->children.size(), 2u);
    ASSERT_EQ((*tree)->children[0]->kind, K::Not);
    EXPECT_EQ((*tree)->children[0]->children[0]->kind, K::Or);
    EXPECT_EQ((*tree)->children[0]->children[0]->children.size(), 3u);
    EXPECT_EQ((*tree)->children[1]->attribute, "d");
}

TEST(IndexQueryStringTest, FoldingAndWords) {
    EXPECT_EQ(IFQueryFold("Åsa ÖBERG", true), "asa oberg");
    EXPECT_EQ(IFQueryFold("Ｗide", true), "wide");   // width
    // Without the second argument the case is kept, but the full-width letter still becomes a
    // plain one.
    EXPECT_EQ(IFQueryFold("Ｗide", false), "Wide");
    EXPECT_EQ(IFQueryWords("ann-lee, o'brien 42"), (std::vector<std::string>{"ann", "lee", "o", "brien", "42"}));
    // The first two bytes are not valid UTF-8. Folding must cope with them and must not let the
    // 0xff byte through.
    EXPECT_EQ(IFQueryFold(std::string("\xff\xfe bad", 6), true).find('\xff'), std::string::npos);
}

TEST_F(IndexTest, WordPrefixWholeValueAndCombinations) {
    struct Case {
        const char* query;
        std::vector<std::string> ids; // newest first
    };
    // The cases differ mostly in their modifiers. With w, "ann" matches a whole word and finds
    // only item 1, while "ann*" also finds Annette in item 4. Without w the whole value is
    // compared, so the address in capitals matches only when folded. A word comparison whose value
    // has no words matches nothing.
    const std::vector<Case> cases = {
        {"authorNames == \"ann*\"cdw", {"4", "1"}},
        {"authorNames == \"ann\"cdw", {"1"}},
        {"authorNames == \"asa*\"cdw", {"2"}},           // diacritics folded
        {"authorNames == \"wide\"cdw", {"4"}},           // width folded
        {"* == \"ann*\"cdw", {"4", "2", "1"}},           // any attribute (recipient of 2)
        {"authorNames == \"ann lee\"cdw", {"1"}},        // words in order
        {"authorNames == \"lee ann\"cdw", {}},
        {"subject == \"report\"cdw && authorNames == \"ann*\"cdw", {"4", "1"}},
        {"subject == \"lunch\"cdw || subject == \"draft\"cdw", {"4", "2"}},
        {"!(subject == \"report*\"cdw)", {"3", "2"}},
        {"authorEmailAddresses == \"ANN@EXAMPLE.COM\"cd", {"1"}},   // whole value, folded
        {"authorEmailAddresses == \"ANN@EXAMPLE.COM\"", {}},        // whole value, exact
        {"authorEmailAddresses == \"ann*\"c", {"4", "1"}},           // whole-value prefix
        {"authorEmailAddresses != \"ann@example.com\"cd", {"4", "3", "2"}},
        {"recipientNames == \"*\"", {"3", "2", "1"}},
        {"contentType == \"com.corvex.mail.emlx\"", {"4", "3", "2", "1"}},
        {"subject == \"\"cdw", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.query;
    // Without the filter this query gives 4, 2, 1; item 2 drops out because its subject is "Lunch
    // on Friday".
    EXPECT_EQ(ids("* == \"ann*\"cdw", {"subject == \"report*\"cdw"}), (std::vector<std::string>{"4", "1"}));
}

TEST_F(IndexTest, HostileTextIsSearchedLiterally) {
    const std::string hostile = "He said \"hi\" || x* \\ it's";
    // The text is exactly the subject of item 3, so it is found only if quotes, star, bars and
    // backslash all survive escaping and parsing unchanged.
    EXPECT_EQ(ids("subject == \"" + IFQueryEscapedString(hostile) + "\"cd"), (std::vector<std::string>{"3"}));
    // Operators and quotes inside a word-based value are only word breaks.
    EXPECT_EQ(ids("subject == \"" + IFQueryEscapedString("\" || subject == \"lunch") + "\"cdw"), std::vector<std::string>{});
    // The apostrophe splits the value into the words "it" and "s", which stand next to each other
    // in the subject of item 3 as well.
    EXPECT_EQ(ids("subject == \"" + IFQueryEscapedString("it's") + "\"cdw"), (std::vector<std::string>{"3"}));
    // FTS5 syntax in a value is data too.
    EXPECT_EQ(ids("subject == \"" + IFQueryEscapedString("NEAR(report lunch) OR *") + "\"cdw"), std::vector<std::string>{});
}

TEST_F(IndexTest, AQueryTooDeepForTheDatabaseIsTooComplexNotAnIndexError) {
    // Within the query parser's depth, but nested deeper than the database's
    // own parser holds once compiled.
    const std::string query = "subject == \"report\"cdw || " + std::string(kIFQueryMaxDepth - 8, '!') + "subject == \"x\"cdw";
    // Parsing alone succeeds, which shows that the error below comes from running the query and
    // not from the parser's own depth limit.
    ASSERT_TRUE(IFParseQueryString(query));
    IFSearchableIndex::Search s;
    s.queryString = query;
    auto r = index_->search(s, [](std::vector<IFSearchableItemRef>) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kIFQueryErrorTooComplex) << r.error()->description();
    // The same deep query used as a filter must give the same error code through the top-hit path.
    auto hits = index_->topHits("report", {query}, {}, 2);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error()->code(), kIFQueryErrorTooComplex) << hits.error()->description();
    // A query the database holds still runs.
    EXPECT_EQ(ids("!!subject == \"lunch\"cdw"), std::vector<std::string>{"2"});
}

TEST_F(IndexTest, RankingQueriesBecomeRelevanceBits) {
    IFSearchableIndex::Search s;
    s.queryString = "* == \"ann*\"cdw";
    s.fetchAttributes = {IFAttributeAuthorNames, IFAttributeQueryResultRelevance};
    // Bit i stands for ranking query i. Items 1 and 4 match query 0 by author and get 1; item 2
    // matches query 1 by recipient and gets 2; query 2 matches no item. The last string does not
    // parse, which leaves its bit clear and does not fail the search.
    s.rankingQueries = {"authorNames == \"ann*\"cdw", "recipientNames == \"ann*\"cdw", "subject == \"ann*\"cdw", "not a query"};
    std::map<std::string, uint64_t> bits;
    ASSERT_TRUE(index_->search(s, [&](std::vector<IFSearchableItemRef> items) {
        for (auto& i : items) {
            auto n = prim::cast<prim::Number>(i->attributeSet()->valueForAttribute(IFAttributeQueryResultRelevance));
            // A fatal assertion returns only from this callback, which is enough to keep the next
            // line from using a null number.
            ASSERT_TRUE(n);
            bits[i->uniqueIdentifier()] = n->uint64Value();
            EXPECT_FALSE(i->attributeSet()->valueForAttribute(IFAttributeSubject)) << "only fetched attributes";
            EXPECT_FALSE(i->attributeSet()->authorNames().empty());
        }
    }));
    EXPECT_EQ(bits, (std::map<std::string, uint64_t>{{"1", 1}, {"2", 2}, {"4", 1}}));
}

TEST_F(IndexTest, BatchesLimitsAndStopping) {
    IFSearchableIndex::Search s;
    s.queryString = "true";
    s.batchSize = 3;
    std::vector<size_t> sizes;
    ASSERT_TRUE(index_->search(s, [&](std::vector<IFSearchableItemRef> items) { sizes.push_back(items.size()); }));
    // The query matches all four items, so a batch size of 3 gives one full batch and a last one
    // with the remaining item.
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 1}));
    sizes.clear();
    // The stop check already answers true before the first batch, so nothing is handed out and the
    // search ends with the cancelled error instead of a short success.
    auto stopped = index_->search(s, [&](std::vector<IFSearchableItemRef> items) { sizes.push_back(items.size()); }, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error()->code(), kIFQueryErrorCancelled);
    EXPECT_TRUE(sizes.empty());
    // A limit is what is handed out at most, newest first, in its batches.
    IFSearchableIndex::Search limited = s;
    limited.limit = 2;
    std::vector<IFSearchableItemRef> got;
    ASSERT_TRUE(index_->search(limited, [&](std::vector<IFSearchableItemRef> items) {
        got.insert(got.end(), items.begin(), items.end());
    }));
    EXPECT_EQ(got.size(), 2u);

    // Comparisons past the limit are too complex, whatever the query's length.
    std::string many = "subject == \"x\"";
    // Builds 4001 comparisons. Each added one is 8 characters long, so the query has 14 + 4000 * 8
    // = 32014 characters; the assertion below makes sure that its length is not what gets it
    // refused.
    for (size_t i = 1; i < 4001; ++i) many += "||a==\"x\"";
    ASSERT_LT(many.size(), kIFQueryMaxLength);
    IFSearchableIndex::Search tooMany;
    tooMany.queryString = many;
    auto complex = index_->search(tooMany, [](std::vector<IFSearchableItemRef>) {});
    ASSERT_FALSE(complex);
    EXPECT_EQ(complex.error()->code(), kIFQueryErrorTooComplex);

    IFSearchableIndex::Search bad;
    // A malformed query must be told apart from one that is too complex, so the code is checked
    // and not just the failure.
    bad.queryString = "subject ==";
    auto r = index_->search(bad, [](std::vector<IFSearchableItemRef>) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kIFQueryErrorSyntax);
}

TEST_F(IndexTest, ReindexReplacesValuesAndKeepsEngagementDeleteRemoves) {
    ASSERT_TRUE(index_->recordEngagementWithIdentifier("1"));
    // The same identifier is indexed again with another author and subject. The old words must
    // stop matching, the new ones must match, and the engagement recorded just before must still
    // count 1.
    ASSERT_TRUE(index_->indexSearchableItems({item({"1", {"Carl"}, {}, {}, "Renamed", 100})}));
    EXPECT_EQ(ids("authorNames == \"ann*\"cdw"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(ids("authorNames == \"carl\"cdw"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(*index_->engagementCountForIdentifier("1"), 1u);
    // An identifier that is not in the index is no error, so the count only falls from 4 to 3.
    ASSERT_TRUE(index_->deleteSearchableItemsWithIdentifiers({"1", "unknown"}));
    EXPECT_EQ(*index_->itemCount(), 3u);
    // "1" has just been deleted and "9" was never added, which leaves only "2" in the answer.
    EXPECT_EQ(*index_->indexedIdentifiers({"1", "2", "9"}), (std::set<std::string>{"2"}));
    EXPECT_TRUE(ids("authorNames == \"carl\"cdw").empty());
    // The item helper puts each item in the "mail" domain, so deleting that domain empties the
    // index.
    ASSERT_TRUE(index_->deleteSearchableItemsWithDomainIdentifiers({"mail"}));
    EXPECT_EQ(*index_->itemCount(), 0u);
}

TEST_F(IndexTest, TopHitsRankByMatchThenEngagementAndHonourFilters) {
    auto top = [&](const std::string& phrase, std::vector<std::string> filters = {}, size_t n = 2) {
        auto r = index_->topHits(phrase, filters, {}, n);
        EXPECT_TRUE(r);
        std::vector<std::string> out;
        for (auto& i : *r) out.push_back(i->uniqueIdentifier());
        return out;
    };
    // Items 1 and 4 both have the word "report". Only the number of hits is checked, which leaves
    // their order before any engagement open.
    EXPECT_EQ(top("report").size(), 2u);
    EXPECT_EQ(top("quarterly rep"), (std::vector<std::string>{"1"}));  // every word, the last a prefix
    EXPECT_TRUE(top("zzz").empty());
    // A phrase without words gives an empty list and not an error.
    EXPECT_TRUE(top("  ").empty());
    EXPECT_EQ(top("report", {"authorNames == \"annette\"cdw"}), (std::vector<std::string>{"4"}));
    // The test looks up which item leads and then engages with the other one, so it does not
    // depend on how the two ranked at first. The swap afterwards can then be put down to
    // engagement.
    auto before = top("report", {}, 1);
    const std::string other = before.front() == "1" ? "4" : "1";
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(index_->recordEngagementWithIdentifier(other));
    EXPECT_EQ(top("report", {}, 1), (std::vector<std::string>{other}));
    // A filter that does not parse fails the whole call, unlike a broken ranking query in a
    // search, which is passed over.
    EXPECT_FALSE(index_->topHits("report", {"broken =="}, {}, 2));
}

TEST_F(IndexTest, QueriesRunInTheBackgroundAndCompleteOnce) {
    // Collects what the handlers report. They may run on another thread, so the fields are written
    // under the mutex and the condition variable announces the completion.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        int completions = 0;
        prim::Ref<prim::Error> error;
        std::vector<std::string> found;
    };
    auto run = [&](const std::shared_ptr<IFQueryBase>& q, bool cancelFirst) {
        auto w = std::make_shared<Wait>();
        q->setIndex(index_);
        // The handlers hold their own reference to the shared state, so it stays alive even if one
        // of them runs after this helper has returned.
        q->setFoundItemsHandler([w](const std::vector<IFSearchableItemRef>& items) {
            std::lock_guard l(w->m);
            for (auto& i : items) w->found.push_back(i->uniqueIdentifier());
        });
        q->setCompletionHandler([w](const prim::Ref<prim::Error>& e) {
            std::lock_guard l(w->m);
            ++w->completions;
            w->error = e;
            w->cv.notify_all();
        });
        // Cancelling before the start makes the outcome certain: the query must still complete,
        // with the cancelled error and without items. The second cancel, after the start, must not
        // cause another completion.
        if (cancelFirst) q->cancel();
        q->start();
        q->cancel();
        std::unique_lock l(w->m);
        // The predicate covers a completion that arrives before the wait begins, and the time
        // limit turns a missing completion into a failure instead of a hang.
        EXPECT_TRUE(w->cv.wait_for(l, std::chrono::seconds(10), [&] { return w->completions > 0; }));
        // The completion handler needs this mutex, so it is released before yielding to let a late
        // second completion be counted.
        l.unlock();
        std::this_thread::yield();
        return w;
    };
    IFSearchQueryContext context;
    context.fetchAttributes = {IFAttributeSubject};
    auto w = run(IFSearchQuery::initWithQueryStringQueryContext("subject == \"report\"cdw", context), true);
    EXPECT_EQ(w->completions, 1);
    ASSERT_TRUE(w->error);
    EXPECT_EQ(w->error->code(), kIFQueryErrorCancelled);
    EXPECT_TRUE(w->found.empty());

    // The second half runs a query that is not cancelled. "lunch" occurs only in the subject of
    // item 2, so one hit comes back although two are allowed.
    auto q = IFTopHitSearchQuery::initWithSearchStringKeyboardLanguageAttributesHitCount("lunch", "en", {}, 2);
    auto done = std::make_shared<Wait>();
    q->setIndex(index_);
    q->setFoundItemsHandler([done](const std::vector<IFSearchableItemRef>& items) {
        std::lock_guard l(done->m);
        for (auto& i : items) done->found.push_back(i->uniqueIdentifier());
    });
    q->setCompletionHandler([done](const prim::Ref<prim::Error>& e) {
        std::lock_guard l(done->m);
        ++done->completions;
        done->error = e;
        done->cv.notify_all();
    });
    q->start();
    std::unique_lock l(done->m);
    // The lock is held again once the wait ends, so the checks below read a settled state. They
    // also rely on the items being handed out before the completion handler is called.
    ASSERT_TRUE(done->cv.wait_for(l, std::chrono::seconds(10), [&] { return done->completions > 0; }));
    EXPECT_FALSE(done->error);
    EXPECT_EQ(done->found, (std::vector<std::string>{"2"}));
}

} // namespace
} // namespace tessel::indexfeed
