// Quillon's start gives the message address scanner its pieces: the pattern
// finder reads a new message's summary, the cardfile says whether its
// sender is known, and the postal address becomes a maps recent in
// LatelyUsed, gone again once the message is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/shell/tests/app_fixture.h"
#include "platform/base/paths.h"
#include "platform/cardfile/cardfile.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/latelyused/latelyused_testing.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Holds copies of what the search callback is shown, with the metadata already parsed, so the
// values stay usable after the callback has returned.
struct MapsRecent {
    std::string address;
    double weight = 0;
    prim::Ref<prim::Dictionary> metadata;
};

// The maps recents in the store that link back to `url`, read as another
// user of the store reads them.
std::vector<MapsRecent> mapsRecentsLinkingTo(const std::string& url) {
    // Resolved once, on the first call, and kept for every later one, polling included. SetUp
    // installs the library at this path before a case can get here.
    static const auto link = latelyused::link(paths::resolve(kLatelyUsedLibraryPath));
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::vector<MapsRecent> found;
    } answer;
    // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a value.
    // The failure has to be recorded because the empty result alone would satisfy a caller waiting
    // for the recents to go.
    if (!link.performRecentEventsSearch || !link.defaultInstance) {
        ADD_FAILURE() << "the recents store is not there";
        return {};
    }
    const char* domains[] = {LTURecentsDomainMaps};
    LUSearchQuery query{nullptr, 0, domains, 1, 0};
    link.performRecentEventsSearch(
        link.defaultInstance(), &query,
        [](void* context, const LURecent* recents, size_t count, const char* error) {
            auto& a = *static_cast<Answer*>(context);
            std::lock_guard lock(a.m);
            // With an error the loop takes nothing, yet `done` is still set below, so the wait
            // ends at once with an empty list.
            for (size_t i = 0; !error && i < count; ++i) {
                if (!recents[i].metadata) continue;
                auto value = prim::readPlist(
                    std::span<const uint8_t>(static_cast<const uint8_t*>(recents[i].metadata), recents[i].metadataLength));
                // Metadata that does not parse, or whose root is not a dictionary, becomes null
                // and its recent is skipped.
                auto metadata = value.ok() ? prim::cast<prim::Dictionary>(*value) : nullptr;
                if (metadata) a.found.push_back({recents[i].address, recents[i].weight, metadata});
            }
            // Set and notified under the lock: the waiter cannot return and destroy `answer`,
            // which lives on its stack, until this callback lets go of the mutex.
            a.done = true;
            a.cv.notify_all();
        },
        &answer);
    // Locked only after the search call has returned, so a callback run inside that call does not
    // deadlock. If it has already answered, the predicate holds and there is no wait.
    std::unique_lock lock(answer.m);
    EXPECT_TRUE(answer.cv.wait_for(lock, 30s, [&] { return answer.done; }));
    std::vector<MapsRecent> linking;
    for (auto& recent : answer.found)
        if (recent.metadata->getString(LTURecentContactMetadataReferenceURL) == url) linking.push_back(recent);
    return linking;
}

// Unique per case and repetition: the store and the cardfile outlive a case.
std::string uniqueTag() {
    // The counter separates calls within one process, the pid separates processes running
    // together, and the clock reading separates a later run that is given the same pid.
    static int n = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Writes through a handle of its own, so for the scanner's address book this is a change made
// elsewhere. A failed ASSERT leaves only this function; the calling case goes on.
void addPerson(const std::string& first, const std::string& address) {
    std::string error;
    auto handle = cardfile::CrdCardfileCreateWithOptions(0, &error);
    ASSERT_TRUE(handle) << error;
    auto person = cardfile::CrdPersonCreate();
    ASSERT_TRUE(cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonFirstNameProperty, {first}));
    ASSERT_TRUE(cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, {address}));
    ASSERT_TRUE(cardfile::CrdCardfileAddRecord(handle, person));
    ASSERT_TRUE(cardfile::CrdCardfileSave(handle, &error)) << error;
}

class AddressScannerPlatformTest : public MailAppFixture {
protected:
    // The store is installed and the old scanner dropped before the base SetUp creates the
    // application.
    void SetUp() override {
        ASSERT_TRUE(latelyused::installForTesting(kLatelyUsedLibraryPath));
        // The scanner of an earlier case has none of this start's pieces.
        MessageAddressScanner::resetForTesting();
        MailAppFixture::SetUp();
    }
    // The base goes first: it waits for background work and releases the application while the
    // scanner still exists.
    void TearDown() override {
        MailAppFixture::TearDown();
        MessageAddressScanner::resetForTesting();
    }
};

TEST_F(AddressScannerPlatformTest, ASummarysPostalAddressBecomesAMapsRecentUntilTheMessageIsDeleted) {
    const std::string tag = uniqueTag();
    const std::string sender = "ann-" + tag + "@example.com";
    // Saved before the scan, so the sender is already known when the recent gets its weight.
    addPerson("Ann", sender);
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto inbox = library->mailboxUidForAccountPath("scan-" + tag, "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(inbox);
    const std::string text = "From: Ann Example <" + sender + ">\r\nTo: me@example.org\r\nSubject: Re: Dinner\r\n"
                             "Message-ID: <dinner-" + tag + "@example.com>\r\n\r\nbody\r\n";
    auto added = library->addMessages({{std::vector<uint8_t>(text.begin(), text.end()), "1", 0, std::nullopt}}, *inbox);
    ASSERT_TRUE(added.ok() && !added->empty());
    auto message = added->front();
    const auto url = MessageAddressScanner::globalMessageURL(*message);
    ASSERT_TRUE(url);

    // The stored body is just "body", so the address can only come from the summary text given
    // here.
    MessageAddressScanner::sharedInstance()->scanSummaryForMessage(
        "Dinner at 1 Main Street, Springfield, IL 62701 on Friday. Call (202) 555-0143 if you are late.", message);
    std::vector<MapsRecent> recents;
    // The condition assigns `recents` on each poll, so the checks below look at the very reading
    // that ended the wait.
    ASSERT_TRUE(mainLoopRunsUntil([&] { return !(recents = mapsRecentsLinkingTo(*url)).empty(); }, 20s))
        << "the address reaches the recents store";
    ASSERT_EQ(recents.size(), 1u) << "the phone number is no map location";
    EXPECT_EQ(recents[0].address, "1 Main Street, Springfield, IL 62701");
    EXPECT_EQ(recents[0].weight, LTURecentWeightMailReceivedTrustedAddress) << "the sender is in the cardfile";
    auto from = recents[0].metadata->getDict(LTURecentContactMetadataFrom);
    ASSERT_TRUE(from);
    EXPECT_EQ(from->getString(LTURecentContactMetadataFromAddress), sender);
    EXPECT_EQ(from->getString(LTURecentContactMetadataFromDisplayName), "Ann Example");
    // The message's subject is "Re: Dinner"; the recent carries it without the reply prefix.
    EXPECT_EQ(recents[0].metadata->getString(LTURecentContactMetadataSubject), "Dinner");

    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {message}));
    EXPECT_TRUE(mainLoopRunsUntil([&] { return mapsRecentsLinkingTo(*url).empty(); }, 20s))
        << "a deleted message's recents go after the batch delay";
}

TEST_F(AddressScannerPlatformTest, ACardfileChangeElsewhereIsSeenAfterTheRevert) {
    auto book = MessageAddressScanner::sharedInstance()->cardfile();
    ASSERT_TRUE(book) << "the scanner's address book is the cardfile";
    const std::string address = "new-" + uniqueTag() + "@example.com";
    // The miss comes first, so the later hit on the same `book` object can only be due to the
    // person added in between.
    EXPECT_FALSE(book->findPersonMatchingEmailAddress(address));
    addPerson("New", address);
    EXPECT_TRUE(mainLoopRunsUntil([&] { return book->findPersonMatchingEmailAddress(address); }, 20s));
}

} // namespace
} // namespace tessel::quillon
