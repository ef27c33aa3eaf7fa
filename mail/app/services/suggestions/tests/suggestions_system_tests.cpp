// The suggestions data provider against a real Dovecot: bodies fetched
// without their messages' bodies are downloaded when the service asks,
// and the lost-message search finds a message moved on the server and
// reports one deleted there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"
#include "mail/app/services/suggestions/tests/suggestions_test_support.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_suggestions_search.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace suggestionstest;

class SuggestionsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        service().resetHarvestingForTesting();
        mail::resetSuggestionsLostMessageSearchResultsForTesting();
        MessageBodyLoader::resetForTesting();
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        std::string error;
        made = mail::testing::startEmptyServerWithAccount(&error);
        ASSERT_TRUE(made.server) << error;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({made.account}).ok());
        inbox = made.account->mailboxUidForPath("INBOX");
        archive = made.account->mailboxUidForPath("Archive");
        ASSERT_TRUE(inbox && archive);
        library = made.account->library();
    }
    void TearDown() override {
        provider.reset();
        MFSuggestionsDataProvider::setTimeoutsForTesting(std::nullopt, std::nullopt);
        MessageBodyLoader::resetForTesting();
        if (made.account) made.account->waitForPendingWork();
        service().resetHarvestingForTesting();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        mail::MailAccount::resetForTesting();
    }
    // The server's messages of INBOX, fetched with their headers only.
    std::vector<mail::MFLibraryMessageRef> fetchHeadersOnly(const std::vector<std::string>& messageIds) {
        for (const auto& id : messageIds) made.server->addMessage("INBOX", messageBytes(id, "Body of " + id + "."));
        auto added = made.account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true);
        EXPECT_TRUE(added.ok());
        std::vector<mail::MFLibraryMessageRef> out;
        for (const auto& id : messageIds) {
            auto m = library->storeForMailbox(*inbox)->messageForMessageIDOptions(id, 0);
            EXPECT_TRUE(m) << id;
            if (m) EXPECT_FALSE(m->isMessageContentsLocallyAvailable());
            out.push_back(m);
        }
        return out;
    }
    bool hasBody(const mail::MFLibraryMessageRef& m) {
        auto fresh = library->messageWithLibraryID(m->libraryID());
        return fresh && fresh->isMessageContentsLocallyAvailable();
    }

    mail::testing::EmptyServerAndAccount made;
    mail::MFMailboxUidRef inbox, archive;
    mail::MFMailMessageLibraryRef library;
    MFSuggestionsDataProviderRef provider;
};

TEST_F(SuggestionsServerTest, RequestedBodiesAreDownloadedFromTheServer) {
    auto messages = fetchHeadersOnly({"one@example.net", "two@example.net", "left@example.net"});
    provider = MFSuggestionsDataProvider::initWithLibrary(library);
    const std::string source = made.account->uniqueId();
    auto one = HMMailMessageRecord::make("<one@example.net>", source);
    auto two = HMMailMessageRecord::make("two@example.net", source);
    auto missing = HMMailMessageRecord::make("nowhere@example.net", source);
    service().requestFullDownloadsForTesting({one, missing, two});
    ASSERT_TRUE(testing::waitFor([&] { return service().pendingFullDownloadRequestCount() == 0; },
                                 std::chrono::seconds(60)));
    EXPECT_TRUE(hasBody(messages[0]));
    EXPECT_TRUE(hasBody(messages[1]));
    EXPECT_FALSE(hasBody(messages[2])) << "only what was asked for";
    auto resolves = callsOf(Kind::Resolve);
    ASSERT_EQ(resolves.size(), 3u);
    EXPECT_EQ(resolves[0].records, std::vector<Record>{missing});
    EXPECT_EQ(resolves[1].records, std::vector<Record>{one});
    EXPECT_EQ(resolves[2].records, std::vector<Record>{two});
    auto body = library->messageWithLibraryID(messages[0]->libraryID())->messageData();
    EXPECT_NE(std::string(body.begin(), body.end()).find("Body of one@example.net."), std::string::npos);
}

// A download that does not end in time is resolved all the same, and still
// happens once the loader can go on.
TEST_F(SuggestionsServerTest, ADownloadThatTakesTooLongIsResolvedAndStillHappens) {
    auto messages = fetchHeadersOnly({"slow@example.net"});
    MFSuggestionsDataProvider::setTimeoutsForTesting(std::nullopt, std::chrono::milliseconds(300));
    auto loader = MessageBodyLoader::loaderForAccount(made.account);
    ASSERT_TRUE(loader);
    loader->disableNetworkFetching();
    provider = MFSuggestionsDataProvider::initWithLibrary(library);
    auto key = HMMailMessageRecord::make("slow@example.net", made.account->uniqueId());
    service().requestFullDownloadsForTesting({key});
    ASSERT_TRUE(testing::waitFor([&] { return service().pendingFullDownloadRequestCount() == 0; }));
    EXPECT_FALSE(hasBody(messages[0]));
    loader->enableNetworkFetching();
    ASSERT_TRUE(testing::waitFor([&] { return hasBody(messages[0]); }, std::chrono::seconds(60)));
}

TEST_F(SuggestionsServerTest, TheLostMessageSearchFindsAMovedMessageAndReportsADeletedOne) {
    auto messages = fetchHeadersOnly({"moved@example.net", "deleted@example.net", "stays@example.net"});
    auto moved = made.account->moveMessagesToMailbox({messages[0]}, *archive);
    ASSERT_TRUE(moved.ok());
    ASSERT_TRUE(made.account->deleteMessages({messages[1]}).ok());
    ASSERT_EQ(made.server->messageCount("Archive"), 1u);

    const std::string source = made.account->uniqueId();
    auto movedRecord = HMMailMessageRecord::make("moved@example.net", source);
    auto deletedRecord = HMMailMessageRecord::make("deleted@example.net", source);
    auto staysRecord = HMMailMessageRecord::make("stays@example.net", source);
    service().loseMessagesForTesting({movedRecord, deletedRecord, staysRecord});
    provider = MFSuggestionsDataProvider::initWithLibrary(library);
    provider->refreshLostMessagesUntilDeferred(nullptr);
    auto reports = callsOf(Kind::Report);
    ASSERT_EQ(reports.size(), 1u);
    auto found = reports[0].records;
    std::sort(found.begin(), found.end(), [](const Record& a, const Record& b) { return a.get() < b.get(); });
    std::vector<Record> expected = {movedRecord, staysRecord};
    std::sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return a.get() < b.get(); });
    EXPECT_EQ(found, expected);
    EXPECT_EQ(reports[0].lost, std::vector<Record>{deletedRecord});
    auto inArchive = mail::suggestionsLostMessageSearchResult(*archive);
    ASSERT_TRUE(inArchive);
    EXPECT_EQ(inArchive->count, 1u);
    EXPECT_TRUE(provider->unconfirmedLostMessages().empty());
}

} // namespace
} // namespace tessel::quillon
