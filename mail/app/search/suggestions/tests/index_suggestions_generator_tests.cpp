// The index suggesters as the suggestions generator runs them: a phrase
// brings people and subjects from the index suggester and the top hit from
// the top-hits suggester to the delegate on the main thread, tagged with the
// generation's identifier, over a library that feeds the default index.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_generator.h"
#include "mail/app/search/suggestions/mf_search_top_hits_suggester.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Checks the thread of each callback and records what arrives. The fields have no lock; callbacks
// are expected on the main thread, where the test also reads them.
class Delegate final : public MFSearchSuggestionsGeneratorDelegate {
public:
    void suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(MFSearchSuggestionsGenerator&, const MFSearchSuggestionList& suggestions,
                                                                   const std::vector<MFSearchSuggestionCategoryRef>& categories,
                                                                   int64_t identifier) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        identifiers.push_back(identifier);
        // Stores the whole list under each category of the call, replacing what an earlier call
        // left there. A list may therefore hold suggestions of other categories, and readers must
        // filter. A null list is stored as an empty one.
        for (const auto& c : categories) shown[c.get()] = suggestions ? *suggestions : std::vector<MFSearchSuggestionRef>{};
    }
    void suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator&, int64_t identifier) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        finished = identifier;
    }
    // Taken when the object is built, so the delegate has to be made on the thread the test
    // declares as main.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int64_t> identifiers;
    std::map<const MFSearchSuggestionCategory*, std::vector<MFSearchSuggestionRef>> shown;
    // Zero until the generator reports its end; the test waits for this to equal the generation's
    // identifier.
    int64_t finished = 0;
};

TEST(IndexSuggestionsGeneratorTest, PeopleSubjectsAndTopHitsReachTheDelegateOnTheMainThread) {
    // Comes first, so that this thread counts as the main one before the library, the indexer and
    // the generator start their work.
    runloop::RunLoop::setMainThread();
    const auto dir = paths::resolve("generator-road");
    // Removed before the library is opened, or messages from an earlier run would still be in it.
    std::filesystem::remove_all(dir);
    auto opened = mail::MFMailMessageLibrary::open(dir);
    ASSERT_TRUE(opened);
    auto library = *opened;
    auto index = indexfeed::IFSearchableIndex::defaultSearchableIndex();
    // The default index is shared within the process. Items left by other tests could add titles
    // to the exact lists compared below.
    ASSERT_TRUE(index->deleteAllSearchableItems());
    auto indexer = mail::MFLibraryIndexer::attachToLibrary(library, index);
    auto inbox = library->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    mail::MFMessageImport m;
    const std::string raw = "From: Quentin Quarry <quentin@example.com>\r\nTo: bob@example.com\r\nSubject: Quarterly numbers\r\n"
                            "Message-ID: <road@x>\r\n\r\nbody\r\n";
    m.rfc822.assign(raw.begin(), raw.end());
    m.dateReceived = 5'000'000;
    ASSERT_TRUE(library->addMessages({m}, *inbox));
    // The message must have reached the index before the search starts; without this wait the
    // result would depend on timing.
    indexer->waitUntilIdle();

    auto seekwell = MFSeekwellSuggester::suggester();
    // Keeps lately used contacts out, so that the people list compared below comes from the
    // indexed message.
    seekwell->setDisableLatelyUsed(true);
    auto topHits = MFSearchTopHitsSuggester::suggester();
    topHits->setMessageLibrary(library);
    auto delegate = std::make_shared<Delegate>();
    auto generator = MFSearchSuggestionsGenerator::initWithDelegate(delegate);
    generator->setSuggesters({seekwell, topHits});
    const int64_t id =
        generator->startGeneratingSuggestionsUsingPhraseManager(MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("quar", {}));
    // Runs the main loop while waiting, since the callbacks are delivered there; a plain blocking
    // wait would hold them up. It gives up after 30 seconds.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return delegate->finished == id; }, 30s));

    for (auto i : delegate->identifiers) EXPECT_EQ(i, id);
    // Keeps only index suggestions whose own category is the one asked for, because a stored list
    // can mix categories. Contains suggestions fail the cast. A category that was not reported
    // gives an empty list, as operator[] creates the entry.
    auto titles = [&](const MFSearchSuggestionCategoryRef& category) {
        std::vector<std::string> out;
        for (const auto& s : delegate->shown[category.get()])
            if (auto w = std::dynamic_pointer_cast<MFSearchSeekwellSuggestion>(s); w && w->category() == category) out.push_back(w->title());
        return out;
    };
    // "quar" begins the second word of the sender's name and the first of the subject, so one
    // message yields a person, a subject and a top hit. The recipient has no such word and must
    // not appear.
    EXPECT_EQ(titles(MFSearchSuggestionCategory::peopleCategory()), (std::vector<std::string>{"Quentin Quarry"}));
    const auto& top = delegate->shown[MFSearchSuggestionCategory::topHitsCategory().get()];
    // Has to hold before front() is called, which is undefined on an empty vector.
    ASSERT_EQ(top.size(), 1u);
    auto hit = std::dynamic_pointer_cast<MFSearchTopHitsSuggestion>(top.front());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->message()->subject(), "Quarterly numbers");
    EXPECT_EQ(titles(MFSearchSuggestionCategory::subjectCategory()), (std::vector<std::string>{"Quarterly numbers"}));
}

} // namespace
} // namespace tessel::quillon
