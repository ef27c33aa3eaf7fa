// The suggestions data provider against the HintMiner stand-in: which
// library messages answer full-download keys, batches of five with one
// download at a time, suspension while the library is unavailable, and
// the lost-message search with its carried-over records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"
#include "mail/app/services/suggestions/tests/suggestions_test_support.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_suggestions_search.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace suggestionstest;

mail::MailAccountRef account(const std::string& id) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, id},
                                                     {mail::MailAccountIsActive, "1"},
                                                     {mail::MailAccountHostname, "mail." + id + ".invalid"},
                                                     {mail::MFMailAccountUsername, "me"},
                                                     {mail::MailAccountTypeKey, "IMAPAccount"}});
}

std::vector<std::string> ids(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        auto text = prim::cast<prim::String>(r->messageId());
        out.push_back(text ? text->value() : "?");
    }
    std::sort(out.begin(), out.end());
    return out;
}

class SuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        HMSuggestionsService::setHarvestingSupportedForTesting(true);
        service().resetHarvestingForTesting();
        mail::resetSuggestionsLostMessageSearchResultsForTesting();
        mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        MessageBodyLoader::resetForTesting();
        ++serial;
        accountIds = {"A1", "A2"};
        setAccounts();
        library = mail::MFMailMessageLibrary::defaultInstance();
    }
    void setAccounts() {
        std::vector<mail::MailAccountRef> accounts;
        for (const auto& id : accountIds) accounts.push_back(account(id));
        ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    }
    // An account of its own, so that its mailboxes are only those made here.
    std::string freshAccount(const std::string& tag) {
        accountIds.push_back(tag + std::to_string(serial));
        setAccounts();
        return accountIds.back();
    }
    void TearDown() override {
        provider.reset();
        MFSuggestionsDataProvider::setTimeoutsForTesting(std::nullopt, std::nullopt);
        activityscheduler::setShouldDefer(kMFSuggestionsLostMessageActivity, false);
        service().resetHarvestingForTesting();
        mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        MessageBodyLoader::resetForTesting();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        mail::MailAccount::resetForTesting();
        (void)lockvault::setLockState(lockvault::kLockStateUnlocked);
    }

    // A Message-ID unique to this test.
    std::string mid(const std::string& tag) const { return tag + "." + std::to_string(serial) + "@example.net"; }
    mail::MFMailboxUidRef mailbox(const std::string& acct, const std::string& path) {
        return library->mailboxUidForAccountPath(acct, path + "-" + std::to_string(serial),
                                                 path == "INBOX" ? mail::kMFMailboxTypeInbox : mail::kMFMailboxTypeOrdinary);
    }
    mail::MFLibraryMessageRef store(const mail::MFMailboxUidRef& into, const std::string& messageId, uint64_t flags = 0) {
        auto bytes = messageBytes(messageId);
        auto added = library->addMessages({{{bytes.begin(), bytes.end()}, messageId, flags, std::nullopt}}, *into);
        EXPECT_TRUE(added.ok() && added.value().size() == 1u);
        return added.ok() && !added.value().empty() ? added.value().front() : nullptr;
    }
    void makeProvider() { provider = MFSuggestionsDataProvider::initWithLibrary(library); }
    bool waitForBatches(size_t batches) {
        return testing::waitFor([&] { return callsOf(Kind::Batch).size() >= batches; });
    }

    static inline int serial = 0;
    std::vector<std::string> accountIds;
    mail::MFMailMessageLibraryRef library;
    MFSuggestionsDataProviderRef provider;
};

// ---- Which message answers a key ----------------------------------------------

TEST_F(SuggestionsTest, KeysAreAnsweredOnlyByAStoredMessageOfTheirOwnAccount) {
    auto inbox1 = mailbox("A1", "INBOX"), inbox2 = mailbox("A2", "INBOX");
    auto plain = store(inbox1, mid("plain"));
    store(inbox1, mid("deleted"), mail::kMFMessageFlagDeleted);
    store(inbox2, mid("elsewhere"));
    auto shared1 = store(inbox1, mid("shared")), shared2 = store(inbox2, mid("shared"));
    makeProvider();
    struct Case {
        const char* name;
        Record key;
        mail::MFLibraryMessageRef expected; // none: the key is not answered
    };
    const std::vector<Case> cases = {
        {"a stored message", HMMailMessageRecord::make("<" + mid("plain") + ">", "A1"), plain},
        {"brackets or none, the same Message-ID", HMMailMessageRecord::make(mid("plain"), "A1"), plain},
        {"a deleted message", HMMailMessageRecord::make(mid("deleted"), "A1"), nullptr},
        {"another account's message", HMMailMessageRecord::make(mid("elsewhere"), "A1"), nullptr},
        {"an account no message is of", HMMailMessageRecord::make(mid("plain"), "A9"), nullptr},
        {"no such message", HMMailMessageRecord::make(mid("never"), "A1"), nullptr},
        {"one Message-ID in two accounts: the first's copy", HMMailMessageRecord::make(mid("shared"), "A1"), shared1},
        {"one Message-ID in two accounts: the second's copy", HMMailMessageRecord::make(mid("shared"), "A2"), shared2},
        {"an empty Message-ID", HMMailMessageRecord::make("", "A1"), nullptr},
        {"brackets only", HMMailMessageRecord::make(" <> ", "A1"), nullptr},
        {"a Message-ID that is no string", HMMailMessageRecord::make(prim::num(7), "A1"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = provider->messagesForKeys({c.key});
        if (!c.expected) {
            EXPECT_TRUE(answer.empty());
            continue;
        }
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].first, c.key);
        EXPECT_EQ(answer[0].second->libraryID(), c.expected->libraryID());
    }
    // All at once: each key with its own message, in the keys' order.
    std::vector<Record> keys;
    for (const auto& c : cases) keys.push_back(c.key);
    auto answer = provider->messagesForKeys(keys);
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[0].first, cases[0].key);
    EXPECT_EQ(answer[3].second->libraryID(), shared2->libraryID());
}

// ---- Full-download batches ---------------------------------------------------------

TEST_F(SuggestionsTest, BatchesOfFiveResolveMissingKeysAtOnceAndTheOthersAfterTheirDownloads) {
    auto inbox = mailbox("A1", "INBOX");
    std::vector<Record> keys;
    for (int i = 0; i < 7; ++i) {
        const bool stored = i != 1 && i != 3; // two of the first five are not in the library
        auto id = mid("k" + std::to_string(i));
        if (stored) store(inbox, id);
        keys.push_back(HMMailMessageRecord::make(id, "A1"));
    }
    makeProvider();
    service().requestFullDownloadsForTesting(keys);
    ASSERT_TRUE(testing::waitFor([&] {
        auto batches = callsOf(Kind::Batch);
        return batches.size() >= 3 && batches.back().records.empty();
    }));
    provider->drainFullDownloadsForTesting();
    auto batches = callsOf(Kind::Batch);
    ASSERT_EQ(batches.size(), 3u) << "five, the two left, then none";
    EXPECT_EQ(batches[0].records.size(), 5u);
    EXPECT_EQ(batches[1].records.size(), 2u);
    auto resolves = callsOf(Kind::Resolve);
    ASSERT_EQ(resolves.size(), 6u);
    EXPECT_EQ(resolves[0].records, (std::vector<Record>{keys[1], keys[3]})) << "the keys without a message first";
    // Then each found key after its download, one at a time.
    for (size_t i = 1; int k : {0, 2, 4, 5, 6}) EXPECT_EQ(resolves[i++].records, std::vector<Record>{keys[k]}) << k;
    EXPECT_EQ(service().pendingFullDownloadRequestCount(), 0u);
    for (const auto& key : {keys[0], keys[6]}) {
        auto found = provider->messagesForKeys({key});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].second->isMessageContentsLocallyAvailable());
    }
}

TEST_F(SuggestionsTest, RequestsBeforeTheScheduledBatchStartsScheduleItOnce) {
    auto inbox = mailbox("A1", "INBOX");
    store(inbox, mid("once"));
    makeProvider();
    provider->suspend();
    ASSERT_TRUE(provider->isSuspended());
    service().requestFullDownloadsForTesting({HMMailMessageRecord::make(mid("once"), "A1")});
    service().requestFullDownloadsForTesting({});
    provider->resumeFullDownloadProcessing();
    EXPECT_TRUE(provider->isSuspended());
    EXPECT_TRUE(callsOf(Kind::Batch).empty()) << "nothing runs while suspended";
    provider->resume();
    ASSERT_TRUE(waitForBatches(2));
    provider->drainFullDownloadsForTesting();
    auto batches = callsOf(Kind::Batch);
    ASSERT_EQ(batches.size(), 2u) << "one scheduled batch, then the one its keys asked for";
    EXPECT_EQ(batches[0].records.size(), 1u);
    EXPECT_TRUE(batches[1].records.empty());
}

TEST_F(SuggestionsTest, BatchesWaitFromWillBecomeUnavailableToReconciliation) {
    auto inbox = mailbox("A1", "INBOX");
    store(inbox, mid("wait"));
    makeProvider();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Twice in a row: one reconciliation still lets batches run.
    center.postNotificationName(mail::MailMessageLibraryWillBecomeUnavailable, library.get());
    center.postNotificationName(mail::MailMessageLibraryWillBecomeUnavailable, library.get());
    // Another library's notifications change nothing.
    int other = 0;
    center.postNotificationName(mail::MailMessageLibraryDidFinishReconciliation, &other);
    EXPECT_TRUE(provider->isSuspended());
    service().requestFullDownloadsForTesting({HMMailMessageRecord::make(mid("wait"), "A1")});
    EXPECT_TRUE(provider->isSuspended());
    EXPECT_TRUE(callsOf(Kind::Batch).empty());
    center.postNotificationName(mail::MailMessageLibraryDidFinishReconciliation, library.get());
    EXPECT_FALSE(provider->isSuspended());
    ASSERT_TRUE(testing::waitFor([&] { return service().pendingFullDownloadRequestCount() == 0; }));
}

TEST_F(SuggestionsTest, StartsSuspendedWhileProtectedDataIsLocked) {
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    makeProvider();
    EXPECT_TRUE(provider->isSuspended());
    provider->resume();
    EXPECT_FALSE(provider->isSuspended());
}

TEST_F(SuggestionsTest, AServiceThatDoesNotAnswerInTimeCountsAsEmpty) {
    MFSuggestionsDataProvider::setTimeoutsForTesting(std::chrono::milliseconds(100), std::nullopt);
    service().setAnswerDelayForTesting(std::chrono::seconds(2));
    makeProvider();
    service().requestFullDownloadsForTesting({HMMailMessageRecord::make(mid("late"), "A1")});
    ASSERT_TRUE(waitForBatches(1));
    provider->drainFullDownloadsForTesting();
    EXPECT_EQ(callsOf(Kind::Batch).size(), 1u) << "an empty batch asks for no other";
    EXPECT_TRUE(callsOf(Kind::Resolve).empty());
    EXPECT_EQ(service().pendingFullDownloadRequestCount(), 1u);
}

// ---- Lost-message search -------------------------------------------------------------

TEST_F(SuggestionsTest, TheLostMessageSearch) {
    struct Case {
        const char* name;
        bool fastLink;
        size_t mailboxes;           // of account A1
        std::vector<size_t> holding; // where the found messages are (one each)
        bool withGone;              // a record of a message that is nowhere
        bool deferAt0 = false;       // the activity defers before the first mailbox
        // After the first run:
        bool carried;               // records kept for the next run
        size_t searched;            // mailboxes looked in
        // After the second run (only when carried):
        size_t searchedAgain = 0;
    };
    const std::vector<Case> cases = {
        {"fast link: every mailbox", true, 30, {27}, true, false, false, 30},
        {"slow link: 20 mailboxes, then the rest next time", false, 30, {25}, true, false, true, 20, 10},
        {"all found before the last mailbox: the search stops there", false, 30, {1, 3}, false, false, false, 4},
        {"deferred at once", true, 5, {2}, true, true, true, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++serial;
        service().resetHarvestingForTesting();
        mail::resetSuggestionsLostMessageSearchResultsForTesting();
        mail::MFNetworkController::sharedInstance().setIsFatPipe(c.fastLink);
        const auto acct = freshAccount("L");
        std::vector<mail::MFMailboxUidRef> boxes;
        for (size_t i = 0; i < c.mailboxes; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "F%02zu", i);
            boxes.push_back(mailbox(acct, name));
        }
        std::vector<Record> present, gone;
        for (size_t at : c.holding) {
            auto id = mid("lost-in-" + std::to_string(at));
            store(boxes[at], id);
            present.push_back(HMMailMessageRecord::make(id, acct));
        }
        if (c.withGone) gone.push_back(HMMailMessageRecord::make(mid("really-gone"), acct));
        std::vector<Record> all = present;
        all.insert(all.end(), gone.begin(), gone.end());
        service().loseMessagesForTesting(all);
        auto countSearched = [&] {
            size_t n = 0;
            for (auto& b : boxes) n += mail::suggestionsLostMessageSearchResult(*b).has_value();
            return n;
        };
        makeProvider();
        const double before = prim::Date::now()->secondsSinceReferenceDate();
        provider->refreshLostMessagesUntilDeferred([&] { return c.deferAt0; });
        auto reports = callsOf(Kind::Report);
        ASSERT_EQ(reports.size(), 1u);
        if (c.carried) {
            EXPECT_TRUE(reports[0].records.empty());
            EXPECT_TRUE(reports[0].lost.empty());
            EXPECT_EQ(ids(provider->unconfirmedLostMessages()), ids(all));
            EXPECT_GE(provider->lastUnconfirmedLostMessagesSearchTime(), before);
            EXPECT_EQ(countSearched(), c.searched);
            provider->refreshLostMessagesUntilDeferred(nullptr);
            reports = callsOf(Kind::Report);
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(callsOf(Kind::MessagesToRefresh).size(), 1u) << "the carried records, not the service's";
            EXPECT_EQ(countSearched(), c.searched + c.searchedAgain) << "each mailbox once over both runs";
        } else {
            EXPECT_EQ(countSearched(), c.searched);
        }
        EXPECT_EQ(ids(reports.back().records), ids(present));
        EXPECT_EQ(ids(reports.back().lost), ids(gone));
        EXPECT_TRUE(provider->unconfirmedLostMessages().empty());
        EXPECT_EQ(provider->lastUnconfirmedLostMessagesSearchTime(), 0);
        provider.reset();
    }
}

TEST_F(SuggestionsTest, EveryInterruptedAccountKeepsItsRecords) {
    mail::MFNetworkController::sharedInstance().setIsFatPipe(false);
    std::vector<Record> all;
    std::map<std::string, Record> farAway;
    for (const auto& acct : {freshAccount("M"), freshAccount("N")}) {
        std::vector<mail::MFMailboxUidRef> boxes;
        for (int i = 0; i < 22; ++i) boxes.push_back(mailbox(acct, "G" + std::to_string(i)));
        auto id = mid("far-" + acct);
        store(boxes.back(), id);
        farAway[acct] = HMMailMessageRecord::make(id, acct);
        all.push_back(farAway[acct]);
        all.push_back(HMMailMessageRecord::make(mid("gone-" + acct), acct));
    }
    service().loseMessagesForTesting(all);
    makeProvider();
    provider->refreshLostMessagesUntilDeferred(nullptr);
    EXPECT_EQ(ids(provider->unconfirmedLostMessages()), ids(all)) << "both accounts stopped after 20 mailboxes";
    provider->refreshLostMessagesUntilDeferred(nullptr);
    auto reports = callsOf(Kind::Report);
    ASSERT_EQ(reports.size(), 2u);
    std::vector<Record> far;
    for (auto& [acct, record] : farAway) far.push_back(record);
    EXPECT_EQ(ids(reports[1].records), ids(far));
    EXPECT_EQ(reports[1].lost.size(), 2u);
    EXPECT_TRUE(provider->unconfirmedLostMessages().empty());
}

TEST_F(SuggestionsTest, BadLostMessageRecordsAreNeitherFoundNorLost) {
    auto inbox = mailbox("A1", "INBOX");
    store(inbox, mid("here"));
    auto here = HMMailMessageRecord::make(mid("here"), "A1");
    auto notAString = HMMailMessageRecord::make(prim::num(42), "A1");
    auto noAccount = HMMailMessageRecord::make(mid("here"), "nobody");
    service().loseMessagesForTesting({here, notAString, noAccount});
    const auto reports = crashreporter::reportDir();
    auto stackshots = [&] {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(reports, ec))
            n += e.path().filename().string().rfind("stackshot-", 0) == 0;
        return n;
    };
    const size_t shotsBefore = stackshots();
    makeProvider();
    provider->refreshLostMessagesUntilDeferred(nullptr);
    auto report = callsOf(Kind::Report);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].records, std::vector<Record>{here});
    EXPECT_EQ(report[0].lost, std::vector<Record>{noAccount}) << "an account that is not here has no mailbox to hold it";
    EXPECT_EQ(stackshots(), shotsBefore + 1);
    bool named = false;
    for (auto& e : std::filesystem::directory_iterator(reports))
        named = named || testing::readFile(e.path()).find("should be a string, not Number") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(SuggestionsTest, NothingLostNothingReported) {
    makeProvider();
    provider->refreshLostMessagesUntilDeferred(nullptr);
    EXPECT_EQ(callsOf(Kind::MessagesToRefresh).size(), 1u);
    EXPECT_TRUE(callsOf(Kind::Report).empty());
}

TEST_F(SuggestionsTest, TheDailyActivityRunsTheSearchAndStopsWhenAskedToDefer) {
    makeProvider();
    auto criteria = activityscheduler::copyCriteria(kMFSuggestionsLostMessageActivity);
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->getInt(activityscheduler::kCriteriaInterval), 86400);
    EXPECT_EQ(criteria->getBool(activityscheduler::kCriteriaRepeating), true);
    EXPECT_EQ(criteria->getBool(activityscheduler::kCriteriaRequireScreenSleep), true);
    EXPECT_EQ(criteria->getString(activityscheduler::kCriteriaPriority), std::string(activityscheduler::kPriorityMaintenance));

    auto inbox = mailbox("A1", "INBOX");
    store(inbox, mid("daily"));
    auto record = HMMailMessageRecord::make(mid("daily"), "A1");
    service().loseMessagesForTesting({record});
    activityscheduler::setShouldDefer(kMFSuggestionsLostMessageActivity, true);
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFSuggestionsLostMessageActivity));
    EXPECT_EQ(provider->unconfirmedLostMessages(), std::vector<Record>{record});
    activityscheduler::setShouldDefer(kMFSuggestionsLostMessageActivity, false);
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFSuggestionsLostMessageActivity));
    auto reports = callsOf(Kind::Report);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].records, std::vector<Record>{record});

    // A provider that is replaced leaves its successor's activity in place.
    auto successor = MFSuggestionsDataProvider::initWithLibrary(library);
    provider.reset();
    EXPECT_TRUE(activityscheduler::copyCriteria(kMFSuggestionsLostMessageActivity));
    successor.reset();
    EXPECT_FALSE(activityscheduler::copyCriteria(kMFSuggestionsLostMessageActivity));
}

// ---- The library's side ---------------------------------------------------------------------

TEST_F(SuggestionsTest, RollCallAnswersTheIdsAMailboxHolds) {
    auto inbox = mailbox("A1", "INBOX");
    store(inbox, mid("r1"));
    store(inbox, mid("r2"), mail::kMFMessageFlagDeleted);
    store(mailbox("A1", "Other"), mid("r3"));
    std::set<std::string> asked = {"<" + mid("r1") + ">", mid("r2"), mid("r3"), mid("r4"), "", "<>"};
    // More IDs than one query takes.
    for (int i = 0; i < 450; ++i) asked.insert(mid("filler" + std::to_string(i)));
    store(inbox, mid("filler449"));
    auto present = mail::messageIdRollCall(*library->storeForMailbox(*inbox), asked);
    EXPECT_EQ(present, (std::set<std::string>{"<" + mid("r1") + ">", mid("filler449")}));
}

} // namespace
} // namespace tessel::quillon
