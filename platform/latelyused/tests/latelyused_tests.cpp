// The recents store: its frecency order, and the library as its users load
// it (by path, binding the C entry points by name): recording, searching by
// domain and kind, and removing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/latelyused/latelyused_order.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::latelyused {
namespace {

constexpr double kDay = 24 * 3600.0;

TEST(FrecencyOrderTest, FrequencyAndRecencyWeighAsDocumented) {
    const double now = 1'800'000'000;
    struct Case {
        const char* name;
        std::vector<Use> uses;
        std::vector<std::string> order;
    };
    // The sums behind some orders: three uses aged 28 days give 3 * 1/4 = 0.75, less than the 1 of
    // a use made now. In the tie case "a" and "b" both come to about 0.952 with the same date, so
    // the address decides, while the two halves of "c", a day older, reach about 0.906. Without
    // the cap on future dates, a use 100 days ahead would count about 141 and beat two uses of
    // today.
    const std::vector<Case> cases = {
        {"nothing used", {}, {}},
        {"more uses win", {{"a", now, 1}, {"b", now, 1}, {"b", now, 1}}, {"b", "a"}},
        {"a use halves every 14 days: three uses four weeks ago lose to one today",
         {{"old", now - 28 * kDay, 1}, {"old", now - 28 * kDay, 1}, {"old", now - 28 * kDay, 1}, {"new", now, 1}},
         {"new", "old"}},
        {"weights count", {{"light", now, 1}, {"heavy", now, 3}}, {"heavy", "light"}},
        {"a tie goes to the latest use, then the address",
         {{"b", now - kDay, 1}, {"c", now - 2 * kDay, 0.5}, {"c", now - 2 * kDay, 0.5}, {"a", now - kDay, 1}},
         {"a", "b", "c"}},
        {"a future date counts as now", {{"future", now + 100 * kDay, 1}, {"today", now, 1}, {"today", now - 1, 1}},
         {"today", "future"}},
        {"equal sums go to the latest use before the address",
         {{"a-soon", now + kDay, 1}, {"b-later", now + 2 * kDay, 1}}, {"b-later", "a-soon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frecencyOrder(c.uses, now), c.order);
    }
    // The repeated "x" keeps its first place and is not moved to the end.
    EXPECT_EQ(distinctAddresses({{"x", 0, 1}, {"y", 0, 1}, {"x", 0, 1}}), (std::vector<std::string>{"x", "y"}));
}

TEST(ContactsMatchTest, TokenAndPrefixSearches) {
    struct Case {
        const char* name;
        const char* text;
        bool token;
    };
    // Word order and punctuation in the name do not matter, and a match has to start at a word:
    // "nn" lies inside "Ann" and fails. Text made only of spaces, commas or hyphens has no words,
    // so it fails even where the name contains the same characters.
    const Case tokens[] = {
        {"Ann Lee", "ann", true},        {"Ann Lee", "lee a", true},   {"Lee, Ann", "ann le", true},
        {"Åsa Öberg", "asa OBE", true},  {"Ann Lee", "nn", false},     {"Ann Lee", "ann x", false},
        {"Ann Lee", "", false},          {"Ann Lee", " , ", false},    {"", "ann", false},
        {"Lee, Ann", ", ", false},       {"Ann-Lee", "-", false},
    };
    for (const auto& c : tokens) EXPECT_EQ(tokenSearchMatches(c.name, c.text), c.token) << c.name << " / " << c.text;
    EXPECT_TRUE(prefixSearchMatches("Ann@Example.com", "ann@ex"));
    EXPECT_FALSE(prefixSearchMatches("ann@example.com", "example"));
    EXPECT_FALSE(prefixSearchMatches("ann@example.com", ""));
}

// What a search's completion hands over, on the search's thread.
template <class T>
struct Answer {
    // Guards `done` and `found`, which the completion writes and the test's thread reads.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<T> found;

    // `item` turns an index into a T. It runs inside the completion, so what it builds has to own
    // its data, as the strings and pairs used here do; the test looks at the results only after
    // the completion has handed them over.
    template <class F>
    void take(const char* error, size_t count, F item) {
        std::lock_guard lock(m);
        // On an error nothing is added but `done` is still set, so the waiter wakes with an empty
        // list instead of running into the timeout.
        if (!error)
            for (size_t i = 0; i < count; ++i) found.push_back(item(i));
        done = true;
        // Notified with the lock held: the waiter can't return from wait(), and so destroy this
        // Answer on its stack, before take() lets go of the mutex.
        cv.notify_all();
    }
    std::vector<T> wait() {
        std::unique_lock lock(m);
        // The predicate covers a completion that ran before the wait began; a bare wait would miss
        // that notification and sit out the 30 seconds.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
        return found;
    }
};

// The library, bound as its users bind it.
struct Library {
    // Has to stay the first member: members are initialized in the order of their declaration, and
    // those below copy their pointers out of it.
    latelyused::Link link = latelyused::link(paths::binDir() / "LatelyUsed.dylib");
    decltype(link.defaultInstance) defaultInstance = link.defaultInstance;
    decltype(link.recordContactEvents) record = link.recordContactEvents;
    decltype(link.recordContactEventsFromSource) recordFromSource = link.recordContactEventsFromSource;
    decltype(link.performRecentsSearch) search = link.performRecentsSearch;
    decltype(link.removeRecentContacts) remove = link.removeRecentContacts;
    decltype(link.performContactsSearch) contacts = link.performContactsSearch;
    const char* urlKind = link.addressKindURL;
    const char* emailKind = link.addressKindEmail;
    const char* mailDomain = link.recentsDomainMail;
    decltype(link.recordContactEventsWithMetadata) recordWithMetadata = link.recordContactEventsWithMetadata;
    decltype(link.performRecentEventsSearch) searchEvents = link.performRecentEventsSearch;
    decltype(link.removeRecents) removeEvents = link.removeRecents;
    // Kept loaded, as its users keep it: its process-wide state stays reachable.
    bool ok() const {
        // A library that failed to open leaves each of these null, as does a single name it lacks.
        // The helpers below call through the pointers unchecked, so a test asserts ok() before it
        // uses them.
        return defaultInstance && record && recordFromSource && search && remove && urlKind && contacts && emailKind && mailDomain &&
               recordWithMetadata && searchEvents && removeEvents;
    }

    // An event search's answer, waited for: (identifier, address, kind,
    // metadata or "(none)").
    struct Found {
        long long identifier;
        std::string address, kind, metadata;
    };
    // With `kinds` left empty the query carries a count of 0, which asks for events of every kind.
    std::vector<Found> findEvents(std::vector<const char*> domains, std::vector<const char*> kinds = {}) {
        Answer<Found> answer;
        // The query borrows the vectors' storage. They are parameters of this function, so they
        // last until the answer has been waited for.
        LUSearchQuery q{kinds.data(), kinds.size(), domains.data(), domains.size(), 0};
        // The completion is a plain C function pointer, so the lambda can't capture; the Answer
        // travels through `context` instead, and the cast inside has to name exactly the type
        // whose address is passed.
        searchEvents(defaultInstance(), &q,
                     [](void* context, const LURecent* found, size_t count, const char* error) {
                         static_cast<Answer<Found>*>(context)->take(error, count, [&](size_t i) {
                             const auto& r = found[i];
                             // The metadata string is built from pointer and length, so zero bytes
                             // inside it survive. A null pointer has to be caught first, and gets
                             // a text that tests can compare with.
                             return Found{r.identifier, r.address, r.kind,
                                          r.metadata ? std::string(static_cast<const char*>(r.metadata), r.metadataLength)
                                                     : std::string("(none)")};
                         });
                     },
                     &answer);
        return answer.wait();
    }

    // A contacts search's (address, name) pairs, waited for.
    std::vector<std::pair<std::string, std::string>> findContacts(const char* token, const char* prefix) {
        Answer<std::pair<std::string, std::string>> answer;
        const char* kinds[] = {emailKind};
        const char* domains[] = {mailDomain};
        // `token` and `prefix` may each be null. With both given, a contact that fits either one
        // is found.
        LUContactsSearchQuery q{kinds, 1, domains, 1, token, prefix};
        contacts(defaultInstance(), &q,
                 [](void* context, const LURecentContact* found, size_t count, const char* error) {
                     static_cast<Answer<std::pair<std::string, std::string>>*>(context)->take(error, count, [&](size_t i) {
                         // A contact recorded without a name comes back with a null displayName,
                         // from which a std::string must not be built.
                         return std::pair<std::string, std::string>(found[i].address, found[i].displayName ? found[i].displayName : "(none)");
                     });
                 },
                 &answer);
        return answer.wait();
    }

    // Returns void because ASSERT_EQ needs it: a failed assertion leaves this function only, and
    // the calling test carries on with the failure noted.
    void use(const char* domain, const std::string& address, double date) {
        LURecentEvent e{address.c_str(), nullptr, urlKind, date, 0, 0, 1};
        ASSERT_EQ(record(defaultInstance(), &e, 1, domain, nullptr), 0);
    }
    // The search's answer, waited for.
    std::vector<std::string> find(std::vector<const char*> domains, bool frecency = true) {
        Answer<std::string> answer;
        const char* kinds[] = {urlKind};
        // The kind is fixed to URLs, matching what use() records; events of another kind don't
        // show up here.
        LUSearchQuery q{kinds, 1, domains.data(), domains.size(), frecency ? 1 : 0};
        search(defaultInstance(), &q,
               [](void* context, const char* const* addresses, size_t count, const char* error) {
                   static_cast<Answer<std::string>*>(context)->take(error, count, [&](size_t i) { return std::string(addresses[i]); });
               },
               &answer);
        return answer.wait();
    }
};

// The store is a file below the root and outlives a case: each case gets a
// root of its own, empty as a fresh process finds it.
class LatelyUsedLibraryTest : public ::testing::Test {
protected:
    // The root changes before the test's body runs, so the first call into the library already
    // works below the case's own directory.
    void SetUp() override {
        const auto root = tessel::testing::caseDirectory("latelyused");
        std::filesystem::create_directories(root);
        paths::setRootForTesting(root);
    }
    // Puts the shared test root back, so that a later test without this fixture does not resolve
    // paths in this case's directory.
    void TearDown() override { paths::setRootForTesting(tessel::testing::testRoot()); }
};

TEST_F(LatelyUsedLibraryTest, RecordsSearchesByDomainAndRemoves) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    // The search is not told a time, so the dates are set relative to the real clock. A fixed date
    // would age differently with each run.
    const double now = double(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    const char* mail = "com.corvex.quillon.mailboxes";
    // An address with quotes and a semicolon is only ever data.
    const std::string odd = "x-corvex-mailbox://work/It's; DROP TABLE events";
    lib.use(mail, "x-corvex-mailbox://work/INBOX", now);
    lib.use(mail, "x-corvex-mailbox://work/Projects", now - kDay);
    lib.use(mail, "x-corvex-mailbox://work/Projects", now - kDay);
    lib.use(mail, odd, now - 60 * kDay);
    lib.use("other.domain", "x-corvex-mailbox://work/Elsewhere", now);
    // With each use counting 1, the two uses of Projects a day ago sum to about 1.9, INBOX has 1,
    // and the use 60 days old is down to about 0.05.
    EXPECT_EQ(lib.find({mail}), (std::vector<std::string>{"x-corvex-mailbox://work/Projects", "x-corvex-mailbox://work/INBOX", odd}));
    EXPECT_EQ(lib.find({"other.domain"}), (std::vector<std::string>{"x-corvex-mailbox://work/Elsewhere"}));
    EXPECT_TRUE(lib.find({"never.used"}).empty());

    // An event without an address is not kept.
    LURecentEvent empty{"", nullptr, lib.urlKind, now, 0, 0, 1};
    // Dropping the event is no error: the call still returns 0, and the count below shows that
    // nothing was added.
    EXPECT_EQ(lib.record(lib.defaultInstance(), &empty, 1, mail, nullptr), 0);
    EXPECT_EQ(lib.find({mail}).size(), 3u);

    const char* gone[] = {"x-corvex-mailbox://work/Projects", odd.c_str()};
    const char* domains[] = {mail};
    // Starts out empty so that the failure message prints cleanly even if nothing was written to
    // it.
    char error[128] = "";
    EXPECT_EQ(lib.remove(lib.defaultInstance(), gone, 2, domains, 1, error, sizeof error), 0) << error;
    // INBOX was not named in the removal and remains, while the address with the quote went with
    // Projects.
    EXPECT_EQ(lib.find({mail}), (std::vector<std::string>{"x-corvex-mailbox://work/INBOX"}));
    EXPECT_EQ(lib.find({"other.domain"}).size(), 1u) << "another domain keeps its uses";
}

// A removal names its domains: the same address used elsewhere stays.
TEST_F(LatelyUsedLibraryTest, ARemovalKeepsTheAddressInOtherDomains) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const char* kept = "com.corvex.removal.kept";
    const char* cleared = "com.corvex.removal.cleared";
    const std::string address = "x-corvex-mailbox://work/Shared";
    // Both records have the same address and date, so the domain alone tells them apart.
    lib.use(kept, address, 1000);
    lib.use(cleared, address, 1000);
    const char* addresses[] = {address.c_str()};
    const char* domains[] = {cleared};
    char error[128] = "";
    ASSERT_EQ(lib.remove(lib.defaultInstance(), addresses, 1, domains, 1, error, sizeof error), 0) << error;
    EXPECT_TRUE(lib.find({cleared}).empty());
    EXPECT_EQ(lib.find({kept}), std::vector<std::string>{address});
}

// A contact's last use is its latest in any domain searched, whatever order
// the domains are named in.
TEST_F(LatelyUsedLibraryTest, AContactsLastUseIsItsLatestInAnyDomain) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const char* newer = "com.corvex.lastuse.newer";
    const char* older = "com.corvex.lastuse.older";
    LURecentEvent late{"dora@example.com", "Dora", lib.emailKind, 2000, 0, 0, 0};
    LURecentEvent early{"dora@example.com", "Dora", lib.emailKind, 1000, 0, 0, 0};
    // The later use is recorded first. An answer that simply took the last record written would
    // report 1000 rather than 2000.
    ASSERT_EQ(lib.record(lib.defaultInstance(), &late, 1, newer, nullptr), 0);
    ASSERT_EQ(lib.record(lib.defaultInstance(), &early, 1, older, nullptr), 0);
    for (const auto& order : {std::vector<const char*>{newer, older}, std::vector<const char*>{older, newer}}) {
        Answer<std::pair<std::string, double>> answer;
        const char* kinds[] = {lib.emailKind};
        // Null token and prefix leave the contacts unfiltered; only the kind and the domains
        // narrow the search.
        LUContactsSearchQuery q{kinds, 1, order.data(), order.size(), nullptr, nullptr};
        lib.contacts(lib.defaultInstance(), &q,
                     [](void* context, const LURecentContact* found, size_t count, const char* error) {
                         static_cast<Answer<std::pair<std::string, double>>*>(context)->take(error, count, [&](size_t i) {
                             return std::pair<std::string, double>(found[i].address, found[i].lastUsed);
                         });
                     },
                     &answer);
        // One pair, not two: the uses of an address in several domains are merged into a single
        // contact.
        EXPECT_EQ(answer.wait(), (std::vector<std::pair<std::string, double>>{{"dora@example.com", 2000}})) << order[0];
    }
}

// The store's file removed while the process runs (a reset, a restore) is
// made again by the next call, which records into it, not into the file
// that is gone; removals reach the new file too.
TEST_F(LatelyUsedLibraryTest, AStoreRemovedBetweenCallsIsMadeAgain) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const char* domain = "com.corvex.removed.store";
    // Has to name the file the library itself uses. If the two paths drift apart, the removals
    // below miss it and the search after them still finds the old address.
    const auto store = paths::resolve("var/mobile/Library/LatelyUsed/recents.db");
    lib.use(domain, "x-corvex-mailbox://before", 1000);
    ASSERT_EQ(lib.find({domain}), std::vector<std::string>{"x-corvex-mailbox://before"});
    // The second round removes the store that the first one caused to be made, so making it again
    // has to work more than once in a process.
    for (int round = 0; round < 2; ++round) {
        std::error_code ec;
        // The suffixes cover the side files SQLite keeps next to a database in write-ahead mode.
        // They may not exist, so errors go to `ec`, which is not looked at.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store.string() + suffix, ec);
        // Here the first call after the removal is a search; it has to cope with the missing file
        // and answer with nothing.
        EXPECT_TRUE(lib.find({domain}).empty()) << round;
        lib.use(domain, "x-corvex-mailbox://after", 2000);
        lib.use(domain, "x-corvex-mailbox://gone", 3000);
        const char* addresses[] = {"x-corvex-mailbox://gone"};
        const char* domains[] = {domain};
        char error[128] = "";
        ASSERT_EQ(lib.remove(lib.defaultInstance(), addresses, 1, domains, 1, error, sizeof error), 0) << error;
        // Shows both halves at once: the use recorded after the removal is there, and the removed
        // address is gone from the same new file.
        EXPECT_EQ(lib.find({domain}), std::vector<std::string>{"x-corvex-mailbox://after"}) << round;
        EXPECT_TRUE(std::filesystem::exists(store)) << round;
    }
}

TEST_F(LatelyUsedLibraryTest, ASourceRecordsAnEventOnce) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    auto fromSource = lib.recordFromSource;
    // All events below share this one moment. The same source giving the same event again is what
    // makes it a repeat, and equal dates leave the ranking to the counts and then to the address.
    const double now = double(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    const char* domain = "com.corvex.sources.test";
    // "a" would win a tie by address: only a count of 1 against 2 puts it
    // behind "b", whose events carry no source and are always added.
    LURecentEvent a{"x-corvex-mailbox://a", nullptr, lib.urlKind, now, 0, 0, 0};
    LURecentEvent b{"x-corvex-mailbox://b", nullptr, lib.urlKind, now, 0, 0, 0};
    // Two passes record each event twice. The repeat of "a" from its named source is dropped,
    // leaving 1, while "b" without a source reaches 2.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fromSource(lib.defaultInstance(), &a, 1, domain, nullptr, "com.corvex.importer", 0), 0);
        ASSERT_EQ(fromSource(lib.defaultInstance(), &b, 1, domain, nullptr, nullptr, 1), 0);
    }
    EXPECT_EQ(lib.find({domain}), (std::vector<std::string>{"x-corvex-mailbox://b", "x-corvex-mailbox://a"}));
    // Another source's use of the same moment is its own event.
    ASSERT_EQ(fromSource(lib.defaultInstance(), &a, 1, domain, nullptr, "com.corvex.other", 0), 0);
    ASSERT_EQ(fromSource(lib.defaultInstance(), &a, 1, domain, nullptr, "com.corvex.other", 0), 0);
    // "a" now has one use from each of two sources, 2 against the 2 of "b". Sums and dates are
    // equal, so the address puts "a" first.
    EXPECT_EQ(lib.find({domain}), (std::vector<std::string>{"x-corvex-mailbox://a", "x-corvex-mailbox://b"}));
}

TEST_F(LatelyUsedLibraryTest, ContactsSearchByNameWordsOrAddressPrefixInFrecencyOrder) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const double now = double(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    // Here an assertion that fails leaves only the lambda, not the test around it.
    auto use = [&](const char* address, const char* name, double date) {
        LURecentEvent e{address, name, lib.emailKind, date, 0, 0, 0};
        ASSERT_EQ(lib.record(lib.defaultInstance(), &e, 1, lib.mailDomain, nullptr), 0);
    };
    // The same address is used under two names. The search is to give it once, under the name of
    // its latest use.
    use("ann@example.com", "Ann Lee", now - kDay);
    use("ann@example.com", "Ann B. Lee", now);
    // Without a name there are no words to match, so this contact can be found only through its
    // address.
    use("anders@example.com", nullptr, now);
    use("anders@example.com", nullptr, now);
    use("bob@example.com", "Åsa Annersson", now - 30 * kDay);
    use("carl@example.com", "Carl", now);
    using Found = std::vector<std::pair<std::string, std::string>>;
    // Ann fits by name and address, bob only by the word "Annersson". Ann leads with about 1.95
    // against bob's 0.23, his one use being 30 days old. "anders" does not begin with "ann".
    EXPECT_EQ(lib.findContacts("ann", "ann"), (Found{{"ann@example.com", "Ann B. Lee"}, {"bob@example.com", "Åsa Annersson"}}));
    EXPECT_EQ(lib.findContacts("and", "and"), (Found{{"anders@example.com", "(none)"}}));
    EXPECT_EQ(lib.findContacts("asa", nullptr), (Found{{"bob@example.com", "Åsa Annersson"}}));
    // Quotes and operators in the text are matched like other characters, and no contact has a
    // word beginning with "x".
    EXPECT_EQ(lib.findContacts("x' OR 1=1 --", "x' OR 1=1 --"), Found{});
    // Without any text each contact is returned: four addresses from six recorded uses.
    EXPECT_EQ(lib.findContacts(nullptr, nullptr).size(), 4u);
}

} // namespace
} // namespace tessel::latelyused

namespace tessel::latelyused {
namespace {

// Events with metadata come back from an event search as recorded, bytes
// and all, and each can be removed alone by the identifier it came with.
TEST_F(LatelyUsedLibraryTest, EventsKeepTheirMetadataAndAreRemovedOneByOne) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const char* maps = "com.corvex.events.maps";
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // only "meta"; 4 + 1 + 4 makes 9.
    const std::string binary("meta\0data", 9); // bytes, not text
    // Listed out of date order (2000, 1000, 3000), so the order checked below can't come from the
    // order of recording.
    LURecentEvent events[] = {{"1 Main Street", nullptr, "mapLocation", 2000, 30, 1, 0},
                              {"9 Harbour Road", nullptr, "mapLocation", 1000, 10, 1, 0},
                              {"2 Hill Lane", nullptr, lib.urlKind, 3000, 10, 1, 0}};
    // Runs parallel to `events`, entry by entry; a null pointer with length 0 stands for an event
    // without metadata.
    LURecentMetadata metadata[] = {{binary.data(), binary.size()}, {"second", 6}, {nullptr, 0}};
    ASSERT_EQ(lib.recordWithMetadata(lib.defaultInstance(), events, metadata, 3, maps, nullptr), 0);
    // The whole metadata array may be null as well. The count of 1 records just the first event,
    // giving "1 Main Street" a second life in another domain.
    ASSERT_EQ(lib.recordWithMetadata(lib.defaultInstance(), events, nullptr, 1, "com.corvex.events.other", nullptr), 0);

    auto found = lib.findEvents({maps});
    ASSERT_EQ(found.size(), 3u) << "every kind when the query names none";
    EXPECT_EQ(found[0].address, "9 Harbour Road") << "oldest first";
    EXPECT_EQ(found[0].metadata, "second");
    // std::string compares by length, so this also checks the bytes after the zero.
    EXPECT_EQ(found[1].metadata, binary);
    EXPECT_EQ(found[2].metadata, "(none)");
    EXPECT_EQ(lib.findEvents({maps, maps}, {"mapLocation"}).size(), 2u) << "a domain twice gives its events once";

    char error[128] = "";
    // The first identifier is that of "1 Main Street", second by date. The other lies far beyond
    // those just recorded: an identifier that matches no event does not make the call fail.
    const long long gone[] = {found[1].identifier, found[1].identifier + 1000};
    ASSERT_EQ(lib.removeEvents(lib.defaultInstance(), gone, 2, error, sizeof error), 0) << error;
    found = lib.findEvents({maps});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address, "9 Harbour Road");
    EXPECT_EQ(found[1].address, "2 Hill Lane");
    EXPECT_EQ(lib.findEvents({"com.corvex.events.other"}).size(), 1u) << "the same address elsewhere stays";
}

} // namespace
} // namespace tessel::latelyused
