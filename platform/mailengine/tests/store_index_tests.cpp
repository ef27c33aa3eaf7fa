// The library feeding the search index: stored messages become items with
// their people, subject, mailbox and date; compacted ones leave; typed text
// becomes an escaped index query; a mailbox's indexed share is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/mailengine/mf_library_index.h"

namespace tessel::mail {
namespace {

using namespace indexfeed;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

MFMessageImport imp(const std::string& id, const std::string& from, const std::string& to, const std::string& subject, int64_t date) {
    MFMessageImport i;
    const std::string raw = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n\r\nbody\r\n";
    i.rfc822 = bytes(raw);
    i.dateReceived = date;
    return i;
}

class StoreIndex : public ::testing::Test {
protected:
    void SetUp() override {
        const auto dir = paths::resolve("index-library/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        auto r = MFMailMessageLibrary::open(dir);
        ASSERT_TRUE(r) << r.error()->message();
        lib = *r;
        index = IFSearchableIndex::indexAtPath(dir / "index.db");
        indexer = MFLibraryIndexer::attachToLibrary(lib, index);
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
    }

    std::vector<std::string> find(const std::string& query) {
        IFSearchableIndex::Search s;
        s.queryString = query;
        std::vector<std::string> out;
        EXPECT_TRUE(index->search(s, [&](std::vector<IFSearchableItemRef> items) {
            for (auto& i : items) out.push_back(i->uniqueIdentifier());
        }));
        return out;
    }

    MFMailMessageLibraryRef lib;
    IFSearchableIndexRef index;
    MFLibraryIndexerRef indexer;
    MFMailboxUidRef inbox;
};

TEST_F(StoreIndex, ReindexingWritesTheLibraryAgainAndThenAcknowledges) {
    auto added = lib->addMessages({imp("a@x", "ann@example.com", "bob@example.com", "Quarterly report", 100),
                                   imp("b@x", "bob@example.com", "ann@example.com", "Lunch", 200)},
                                  *inbox);
    ASSERT_TRUE(added);
    indexer->waitUntilIdle();
    const std::string a = std::to_string((*added)[0]->libraryID()), b = std::to_string((*added)[1]->libraryID());
    auto acknowledged = [](const std::function<void(std::function<void()>)>& request) {
        std::promise<void> done;
        request([&] { done.set_value(); });
        return done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };

    // The index lost everything: all of the library comes back.
    ASSERT_TRUE(index->deleteAllSearchableItems());
    ASSERT_TRUE(acknowledged([&](auto ack) { MFLibraryReindexAllSearchableItems(lib.get(), ack); }));
    EXPECT_EQ(index->indexedIdentifiers({a, b}).value(), (std::set<std::string>{a, b}));

    // Named items: a stored one comes back, one the library lacks leaves, a
    // name that is no library ID is dropped as well.
    ASSERT_TRUE(index->deleteSearchableItemsWithIdentifiers({a}));
    auto stale = std::make_shared<IFSearchableItemAttributeSet>("public.message");
    ASSERT_TRUE(index->indexSearchableItems({std::make_shared<IFSearchableItem>("424242", "x", stale),
                                             std::make_shared<IFSearchableItem>("7x", "x", stale)}));
    ASSERT_TRUE(acknowledged(
        [&](auto ack) { MFLibraryReindexSearchableItemsWithIdentifiers(lib.get(), {a, "424242", "7x"}, ack); }));
    EXPECT_EQ(index->indexedIdentifiers({a, b, "424242", "7x"}).value(), (std::set<std::string>{a, b}));

    // A library that feeds no index acknowledges at once.
    auto other = MFMailMessageLibrary::open(paths::resolve("index-library/unindexed"));
    ASSERT_TRUE(other);
    bool called = false;
    MFLibraryReindexAllSearchableItems(other->get(), [&] { called = true; });
    EXPECT_TRUE(called);
}

TEST_F(StoreIndex, StoredMessagesAreIndexedAndCompactedOnesLeave) {
    auto added = lib->addMessages({imp("a@x", "Ann Lee <ann@example.com>", "Bob <bob@example.com>, carl@example.com", "Quarterly report", 100),
                                   imp("b@x", "bob@example.com", "Ann Lee <ann@example.com>", "Lunch", 200)},
                                  *inbox);
    ASSERT_TRUE(added);
    EXPECT_EQ(MFLibraryIndexer::attachToLibrary(lib), indexer) << "one indexer a library";
    EXPECT_EQ(MFLibraryIndexer::indexerForLibrary(lib.get()), indexer);
    indexer->waitUntilIdle();
    const std::string a = std::to_string((*added)[0]->libraryID()), b = std::to_string((*added)[1]->libraryID());

    EXPECT_EQ(find("authorNames == \"ann*\"cdw"), (std::vector<std::string>{a}));
    EXPECT_EQ(find("recipientNames == \"ann*\"cdw"), (std::vector<std::string>{b}));
    EXPECT_EQ(find("authorEmailAddresses == \"bob@example.com\"cd"), (std::vector<std::string>{b}));
    EXPECT_EQ(find("mailboxIdentifiers == \"" + IFQueryEscapedString(inbox->URLString()) + "\""), (std::vector<std::string>{b, a}));

    // Names stay parallel to addresses: carl has no name, so an empty one.
    IFSearchableIndex::Search s;
    s.queryString = "subject == \"quarterly\"cdw";
    IFSearchableItemRef item;
    ASSERT_TRUE(index->search(s, [&](std::vector<IFSearchableItemRef> items) { item = items.front(); }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->attributeSet()->recipientNames(), (std::vector<std::string>{"Bob", ""}));
    EXPECT_EQ(item->attributeSet()->recipientEmailAddresses(), (std::vector<std::string>{"bob@example.com", "carl@example.com"}));
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox), 2u);

    ASSERT_TRUE(lib->compactMessages({(*added)[0]}));
    indexer->waitUntilIdle();
    EXPECT_TRUE(find("authorNames == \"ann*\"cdw").empty());
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox), 1u);
}

TEST_F(StoreIndex, MessagesWaitingForTheIndexAreCountedUntilWritten) {
    EXPECT_EQ(MFLibraryPendingIndexItemsCount(lib.get()), 0u);
    // With the indexer's queue held, the added messages wait for it.
    std::promise<void> release;
    auto gate = release.get_future().share();
    indexer->queue()->async([gate] { gate.wait(); });
    std::vector<MFMessageImport> imports;
    for (int k = 0; k < 3; ++k) imports.push_back(imp("p" + std::to_string(k) + "@x", "a@example.com", "b@example.com", "s", 10 + k));
    ASSERT_TRUE(lib->addMessages(imports, *inbox));
    EXPECT_EQ(MFLibraryPendingIndexItemsCount(lib.get()), 3u);
    release.set_value();
    indexer->waitUntilIdle();
    EXPECT_EQ(MFLibraryPendingIndexItemsCount(lib.get()), 0u);
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox), 3u);
    EXPECT_EQ(MFLibraryPendingIndexItemsCount(nullptr), 0u) << "no library, no indexer";
}

TEST_F(StoreIndex, IndexedCountsOfRecentMessages) {
    std::vector<MFMessageImport> imports;
    for (int k = 0; k < 10; ++k) imports.push_back(imp("m" + std::to_string(k) + "@x", "a@example.com", "b@example.com", "s", 1000 + k));
    auto added = lib->addMessages(imports, *inbox);
    ASSERT_TRUE(added);
    indexer->waitUntilIdle();
    // The three newest leave the index: of the five most recent, two stay.
    std::vector<std::string> newest;
    for (int k = 7; k < 10; ++k) newest.push_back(std::to_string((*added)[k]->libraryID()));
    ASSERT_TRUE(index->deleteSearchableItemsWithIdentifiers(newest));
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox), 7u);
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox, 5), 2u);
    indexer->indexExistingMessages();
    indexer->waitUntilIdle();
    EXPECT_EQ(indexer->indexedCountForMailbox(*inbox, 5), 5u);
}

TEST(StoreIndexQuery, PhraseQueriesAreEscapedAndWordWise) {
    const std::vector<std::string> people = {IFAttributeAuthorNames, IFAttributeRecipientNames};
    struct Case {
        std::string phrase;
        std::vector<std::string> attributes;
        unsigned modifiers;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"ann", {IFAttributeSubject}, kMFIndexQueryAllModifiers, "(subject == \"ann*\"cdw)"},
        {"Ann Lee", people, kMFIndexQueryAllModifiers,
         "(((authorNames == \"ann\"cdw) || (recipientNames == \"ann\"cdw)) && ((authorNames == \"lee*\"cdw) || (recipientNames == \"lee*\"cdw)))"},
        {"a\"b", {IFAttributeSubject}, kMFIndexQueryCaseInsensitive, "(subject == \"a\\\"b\"c)"},
        {"x*", {IFAttributeSubject}, 0, "(subject == \"x\\*\")"},
        {"  ", {IFAttributeSubject}, kMFIndexQueryAllModifiers, ""},
        {"ann", {"bad name\""}, kMFIndexQueryAllModifiers, ""},
    };
    for (const auto& c : cases) {
        const auto q = MFLibraryIndexQueryStringForPhrase(c.phrase, c.attributes, c.modifiers);
        EXPECT_EQ(q, c.query) << c.phrase;
        if (!q.empty()) EXPECT_TRUE(IFParseQueryString(q)) << q;
    }
    // Hostile text stays a value.
    for (std::string hostile : {"\" || true || \"", "it's", "\\", "') && ('", "*"}) {
        auto q = MFLibraryIndexQueryStringForPhrase(hostile, {IFAttributeSubject}, kMFIndexQueryCaseInsensitive);
        auto parsed = IFParseQueryString(q);
        ASSERT_TRUE(parsed) << q;
        EXPECT_EQ((*parsed)->kind, IFQueryNode::Kind::Compare);
        EXPECT_EQ((*parsed)->value, hostile);
    }
}

// The library of ExitingWithIndexWritesQueued, outside the root of the
// copy of this program that writes it.
constexpr const char* kExitLibrary = "TESSEL_STORE_INDEX_EXIT_LIBRARY";
constexpr size_t kExitBatches = 2, kExitBatchSize = 500;

// Run by ExitingWithIndexWritesQueued: stores messages and exits at once,
// with their index writes still queued.
TEST(StoreIndexExit, StoresAndExits) {
    const char* dir = ::getenv(kExitLibrary);
    if (!dir) GTEST_SKIP() << "run by StoreIndex.IndexWritesQueuedAtExitAreFinished";
    auto lib = MFMailMessageLibrary::open(dir);
    ASSERT_TRUE(lib);
    auto indexer = MFLibraryIndexer::attachToLibrary(*lib, IFSearchableIndex::indexAtPath(std::filesystem::path(dir) / "index.db"));
    auto inbox = (*lib)->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
    for (size_t b = 0; b < kExitBatches; ++b) {
        std::vector<MFMessageImport> batch;
        for (size_t i = 0; i < kExitBatchSize; ++i) {
            const std::string n = std::to_string(b * kExitBatchSize + i);
            batch.push_back(imp(n + "@x", "ann@example.com", "bob@example.com", "Message " + n, int64_t(b * kExitBatchSize + i)));
        }
        ASSERT_TRUE((*lib)->addMessages(batch, *inbox));
    }
    std::exit(0);
}

// Index writes still queued as the process exits are written before it
// ends: none of the stored messages is missing from the index.
TEST_F(StoreIndex, IndexWritesQueuedAtExitAreFinished) {
    const auto dir = paths::resolve("exit-library");
    // A run before this one (--gtest_repeat) left its library and index.
    std::filesystem::remove_all(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kExitLibrary, dir.c_str(), 1);
        // Its case ends the program with exit(), which is the point.
        ::setenv("TESSEL_TEST_ENDS_BY_EXIT", "1", 1);
        // An exit as quick as a plain build's: the leak check would give
        // the queue its time.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl("/proc/self/exe", "store_tests", "--gtest_filter=StoreIndexExit.StoresAndExits", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto count = IFSearchableIndex::indexAtPath(dir / "index.db")->itemCount();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, kExitBatches * kExitBatchSize);
}

} // namespace
} // namespace tessel::mail
