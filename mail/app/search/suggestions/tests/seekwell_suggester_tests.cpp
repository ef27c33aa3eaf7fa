// The index suggester over the real index and recents store: people and
// subjects of index items, recents merged in, the user's own addresses for
// "me", the query string of phrase and tokens, and the empty cases.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester.h"
#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_searchable_index.h"
#include "platform/latelyused/latelyused.h"
#include "platform/latelyused/latelyused_testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
namespace ifa = indexfeed;

// Puts the built recents store where the suggester loads it from.
bool installLatelyUsed() { return latelyused::installForTesting(kMFSeekwellLatelyUsedPath); }

// Installs the recents store once for the whole test program, before the first test runs, because
// the suggester loads it from a fixed path. If this fails, the tests have no store to load.
class LatelyUsedInstalled : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(installLatelyUsed()); }
};
// The initialiser does the work: it registers the environment before main() starts the tests.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const kLatelyUsedInstalled = ::testing::AddGlobalTestEnvironment(new LatelyUsedInstalled);

// Records one use of an address in the mail domain, through the store as
// the suggester loads it.
bool recordRecent(const char* address, const char* name) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they have to be fetched
    // through this handle. It stays open because the function pointers and constants below point
    // into the library.
    void* handle = dlopen(paths::resolve(kMFSeekwellLatelyUsedPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    // decltype only reads the type from the header and does not refer to the function itself, so
    // the test takes the signature without linking against the store.
    auto instance = reinterpret_cast<decltype(&LURecentContactsLibraryDefaultInstance)>(dlsym(handle, "LURecentContactsLibraryDefaultInstance"));
    auto record = reinterpret_cast<decltype(&LURecentContactsLibraryRecordContactEvents)>(dlsym(handle, "LURecentContactsLibraryRecordContactEvents"));
    // dlsym returns the address of the symbol. Casting it straight to const char* is right only
    // while the constant is a character array; for a pointer variable it would need one more
    // dereference.
    auto kind = static_cast<const char*>(dlsym(handle, "LUAddressKindEmail"));
    auto domain = static_cast<const char*>(dlsym(handle, "LURecentsDomainMail"));
    if (!instance || !record || !kind || !domain) return false;
    LURecentEvent e{address, name, kind, prim::Date::now()->secondsSinceUnixEpoch(), 0, 0, 0};
    // The call reports success as 0, which is turned into true here. One event is passed, under
    // the mail domain.
    return record(instance(), &e, 1, domain, nullptr) == 0;
}

// Gives the user an identity for "me": an account address at work and a contact named Pat Doe with
// a home address. The remaining overrides do nothing or return a fixed answer.
class CardServices final : public MailAppServices {
public:
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::set<std::string> accountsEmailAddresses() override { return {"me@work.example"}; }
    std::optional<MailUserContact> userContact() override { return MailUserContact{"Pat Doe", {"pat@home.example"}}; }
};

// Collects each handler call in order, with its final flag. `m` guards `calls`, since the handler
// may run on another thread than the test.
struct Deliveries {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<bool, MFSearchSuggestionList>> calls;
};

std::shared_ptr<Deliveries> run(MFSeekwellSuggester& suggester, const MFSearchSuggestionPhraseManagerRef& manager) {
    // The handler captures this shared pointer by value, so a delivery that arrives after the wait
    // has timed out still writes to a live object.
    auto d = std::make_shared<Deliveries>();
    suggester.generateSuggestionsUsingPhraseManagerHandler(manager, [d](bool done, const MFSearchSuggestionList& list) {
        std::lock_guard l(d->m);
        d->calls.emplace_back(done, list);
        d->cv.notify_all();
    });
    std::unique_lock l(d->m);
    // The predicate is tested under the lock before sleeping, so a final delivery made before the
    // wait began is not missed. Partial deliveries wake the thread, but it goes on waiting until
    // the newest one is marked as final.
    EXPECT_TRUE(d->cv.wait_for(l, 20s, [&] { return !d->calls.empty() && d->calls.back().first; }));
    return d;
}

// A null list gives no titles, and suggestions of other classes are skipped, so a position in the
// result is not a position in the list.
std::vector<std::string> titles(const MFSearchSuggestionList& list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const auto& s : *list)
        if (auto w = std::dynamic_pointer_cast<MFSearchSeekwellSuggestion>(s)) out.push_back(w->title());
    return out;
}

// The author's name and address are stored as one-entry lists, so they match up by position, as
// the people look-up needs.
ifa::IFSearchableItemRef mailItem(const std::string& id, const std::string& author, const std::string& address, const std::string& subject) {
    auto set = ifa::IFSearchableItemAttributeSet::initWithItemContentType(ifa::IFContentTypeEmailMessage);
    set->setStringsForAttribute({author}, ifa::IFAttributeAuthorNames);
    set->setStringsForAttribute({address}, ifa::IFAttributeAuthorEmailAddresses);
    set->setValueForAttribute(prim::String::make(subject), ifa::IFAttributeSubject);
    return std::make_shared<ifa::IFSearchableItem>(id, "mail", set);
}

class SeekwellSuggesterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default index is shared by the tests, so it is emptied before the three known items
        // go in. For "ann", item 1 matches by author and item 2 by subject ("Annual"), while item
        // 3 matches nothing.
        auto index = ifa::IFSearchableIndex::defaultSearchableIndex();
        ASSERT_TRUE(index->deleteAllSearchableItems());
        ASSERT_TRUE(index->indexSearchableItems({mailItem("1", "Annika Berg", "annika@example.com", "Quarterly report"),
                                                 mailItem("2", "Bob Stone", "bob@example.com", "Annual review"),
                                                 mailItem("3", "Carl", "carl@example.com", "Lunch")}));
    }
};

TEST_F(SeekwellSuggesterTest, PeopleAndSubjectsOfTheIndexWithRecentsFirst) {
    auto suggester = MFSeekwellSuggester::suggester();
    // Leaves the index as the only source, so uses recorded in the recents store cannot change the
    // titles or their order.
    suggester->setDisableLatelyUsed(true);
    auto d = run(*suggester, MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("ann", {}));
    std::lock_guard l(d->m);
    const auto& final = d->calls.back().second;
    ASSERT_TRUE(final);
    auto found = titles(final);
    EXPECT_NE(std::find(found.begin(), found.end(), "Annika Berg"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), "Annual review"), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), "Carl"), found.end());
    // Subjects come before people in the final list, so the first entry is a subject and the last
    // a person.
    EXPECT_TRUE(std::dynamic_pointer_cast<_MFSubjectContainsSuggestion>(final->front()));
    EXPECT_TRUE(std::dynamic_pointer_cast<_MFPeopleContainsSuggestion>(final->back()));
    // Writing k + 1 < size() avoids subtracting from an unsigned size, which would wrap round for
    // an empty list. The last call is left out because run() already waited for it to be final.
    for (size_t k = 0; k + 1 < d->calls.size(); ++k) EXPECT_FALSE(d->calls[k].first) << "one final delivery";

    // A recent address of the phrase ranks first.
    ASSERT_TRUE(recordRecent("anna@recent.example", "Anna Recent"));
    // A new suggester is needed, since the one above has recents switched off.
    auto withRecents = run(*MFSeekwellSuggester::suggester(), MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("ann", {}));
    std::lock_guard l2(withRecents->m);
    auto recentTitles = titles(withRecents->calls.back().second);
    ASSERT_FALSE(recentTitles.empty());
    EXPECT_EQ(recentTitles.front(), "Anna Recent");
}

TEST_F(SeekwellSuggesterTest, MeBringsTheUsersOwnAddresses) {
    MailAppServices::setShared(std::make_shared<CardServices>());
    auto suggester = MFSeekwellSuggester::suggester();
    // Case is ignored and the whole phrase must match, so "ME" works and "mex" does not. The
    // contact's address precedes the account's, and both carry the contact's name.
    EXPECT_EQ(suggester->myAddressesForPhrase("ME"), (std::vector<std::string>{"Pat Doe <pat@home.example>", "Pat Doe <me@work.example>"}));
    EXPECT_TRUE(suggester->myAddressesForPhrase("mex").empty());
    suggester->setDisableLatelyUsed(true);
    auto d = run(*suggester, MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("me", {}));
    // Reset before the first ASSERT, because a failed one returns at once and would leave these
    // services in place for later tests.
    MailAppServices::setShared(nullptr);
    std::lock_guard l(d->m);
    const auto& final = d->calls.back().second;
    ASSERT_TRUE(final);
    MFSearchSeekwellSuggestionRef me;
    // Keeps the last match, which is enough because people end the list.
    for (const auto& s : *final)
        if (auto w = std::dynamic_pointer_cast<MFSearchSeekwellSuggestion>(s)) me = w;
    ASSERT_TRUE(me);
    EXPECT_EQ(me->title(), "Pat Doe");
    EXPECT_DOUBLE_EQ(me->alignmentScore(), 150);
    auto values = me->attributeValues();
    // The order of the values is not part of the check, so a copy is sorted before comparing.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"me@work.example", "pat@home.example"}));
}

TEST_F(SeekwellSuggesterTest, NothingToSuggestAndQueryStrings) {
    auto suggester = MFSeekwellSuggester::suggester();
    auto d = std::make_shared<Deliveries>();
    auto progress = suggester->generateSuggestionsUsingPhraseManagerHandler(
        MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("", {}), [d](bool done, const MFSearchSuggestionList& list) {
            std::lock_guard l(d->m);
            d->calls.emplace_back(done, list);
        });
    // Checked without waiting: for an empty phrase the handler has to run before the method
    // returns, once, as final and with a null list.
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_TRUE(d->calls[0].first);
    EXPECT_FALSE(d->calls[0].second);
    EXPECT_TRUE(progress->isFinished());

    // The apostrophe and the double quotes would break the query text if they went in raw; that
    // the parser accepts the result shows they were quoted properly.
    auto manager = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("o'neil \"x\"", {});
    const auto q = suggester->queryStringUsingPhraseManagerAttributesBaseQuery(*manager, {ifa::IFAttributeSubject}, suggester->basePredicate());
    EXPECT_TRUE(ifa::IFParseQueryString(q)) << q;
    EXPECT_NE(q.find("contentType = \"com.corvex.mail.emlx\""), std::string::npos) << q;
    // Without words or tokens the query is empty even though a base query is given, so the base
    // alone never becomes a search for everything.
    EXPECT_TRUE(suggester->queryStringUsingPhraseManagerAttributesBaseQuery(
                             *MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("", {}), {ifa::IFAttributeSubject}, "x")
                    .empty());
    // There is one ranking query for each of five fields, and the subject comes last. The phrase
    // is turned into a prefix, "ann*".
    auto ranking = MFSeekwellSuggester::matchedFieldsQueryStringsForPhraseAttributes("ann", MFSeekwellSuggester::defaultAttributeNames());
    ASSERT_EQ(ranking.size(), 5u);
    EXPECT_EQ(ranking[4], "(subject == \"ann*\"cdw)");
    // copy() returns a more general type, hence the cast. The copy must be a separate object that
    // keeps the base predicate.
    auto copy = std::dynamic_pointer_cast<MFSeekwellSuggester>(suggester->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), suggester.get());
    EXPECT_EQ(copy->basePredicate(), suggester->basePredicate());
}

} // namespace
} // namespace tessel::quillon
