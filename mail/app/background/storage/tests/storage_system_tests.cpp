// Against a real Dovecot: a purge request from the broker drops old bodies,
// which download again when the message is opened; a low-disk period that
// recovers through the 150-156 MiB band stops and restarts fetching;
// library compression interrupted and resumed with a new library object
// (a restart), every message reading the same.
#include <gtest/gtest.h>

#include <ctime>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/fetch/tests/single_account_environment.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/storage/mf_library_compression.h"
#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
constexpr uint64_t MiB = 1024 * 1024;

// Dated `daysAgo` days before now (the library dates a message by its Date header).
std::string message(const std::string& subject, int daysAgo = 0) {
    // Days are taken as 86400 seconds, so a `daysAgo` of 14 gives a Date 1,209,600 seconds back.
    const std::time_t when = std::time(nullptr) - daysAgo * 86400;
    char date[64];
    // The "+0000" is fixed text, so the time must come from gmtime; local time would shift the
    // date by the zone's offset.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&when));
    // The subject also forms the Message-ID, so a test needs distinct subjects without spaces. The
    // 3000 filler bytes give the purge test a known least size for each body.
    return "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: " + date + "\r\n\r\nBody of " + subject + ".\r\n" +
           std::string(3000, 'z') + "\r\n";
}

class StorageSystemTest : public mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        EmptyServerTest::SetUp();
        // A fatal assert in the base SetUp only returns from that function; without this check the
        // fixture would go on with an account that may not exist.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    void TearDown() override {
        // The monitor and the user defaults are shared by the whole process, so a simulated byte
        // count or a stored compression state would carry over into the next test.
        MFDiskFreeSpaceMonitor::defaultMonitor()->setFreeBytesOverride(std::nullopt);
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kMFLibraryCompressorDefaultsUpgradeStateKey);
    }
    mail::MFMailMessageLibraryRef library() { return mail::MFMailMessageLibrary::defaultInstance(); }
    std::vector<mail::MFLibraryMessageRef> inboxMessages() {
        return library()->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox).get());
    }
};

TEST_F(StorageSystemTest, APurgedMessageDownloadsAgainWhenOpened) {
    // Two of them 14 days old, two from today.
    for (int i = 0; i < 4; ++i) server->addMessage("INBOX", message("purge" + std::to_string(i), i < 2 ? 14 : 0));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    auto messages = inboxMessages();
    ASSERT_EQ(messages.size(), 4u);
    // Taken while no body has been purged yet. Kept and downloaded messages alike are compared
    // with these bytes, by library ID.
    std::map<uint32_t, std::vector<uint8_t>> before;
    for (const auto& m : messages) before[m->libraryID()] = library()->messageDataForLibraryID(m->libraryID());

    auto monitor = MFMailPurgableStorageMonitor::init();
    // Run on demand, here and after the purge, so that each amount read from the broker is current
    // when the two are compared.
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFPushPurgeableSpaceUpdateActivity));
    const uint64_t first = *purgebroker::PurgeBrokerPurgeableAmount(kMFPurgeBrokerServiceName);
    // Seven days back falls between the two ages: purge0 and purge1 (14 days) lie before the
    // cutoff, purge2 and purge3 (today) after it.
    const int64_t cutoff = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - 7 * 24h).time_since_epoch()).count();
    auto reclaimed = purgebroker::PurgeBrokerSendPurgeRequest({kMFPurgeBrokerServiceName, cutoff, 0, false});
    ASSERT_TRUE(reclaimed);
    // Two bodies with 3000 filler bytes each, plus their text, must come to more than 6000.
    EXPECT_GT(*reclaimed, 2 * 3000);
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFPushPurgeableSpaceUpdateActivity));
    EXPECT_LT(*purgebroker::PurgeBrokerPurgeableAmount(kMFPurgeBrokerServiceName), first);

    size_t purged = 0;
    for (const auto& m : inboxMessages()) {
        // A message that kept its body must read as before; it needs no download and isn't
        // counted.
        if (m->isMessageContentsLocallyAvailable()) {
            EXPECT_EQ(library()->messageDataForLibraryID(m->libraryID()), before[m->libraryID()]);
            continue;
        }
        // The final count of 2 rests on this; without it the loop would also pass if nothing had
        // been purged.
        ++purged;
        // Opened: downloaded again, whole, from the server.
        ASSERT_TRUE(library()->downloadBodyForMessage(*m).ok()) << server->log();
        // Looked up again by ID, because `m` was made before the download.
        EXPECT_TRUE(library()->messageWithLibraryID(m->libraryID())->isMessageContentsLocallyAvailable());
        EXPECT_EQ(library()->messageDataForLibraryID(m->libraryID()), before[m->libraryID()]);
    }
    EXPECT_EQ(purged, 2u);
}

TEST_F(StorageSystemTest, FetchingResumesAfterARecoveryThroughTheBand) {
    auto env = testing::singleAccountEnvironment(account);
    // A polled account: the automatic fetch (not push) brings its mail.
    env.style = [](const mail::MailAccount&) { return int64_t(1); };
    // The provider is static, so it is set before the controller is created and cleared at the end
    // of the test.
    mail::MailAccount::setPushStyleProvider([](const mail::MailAccount&) { return int(mail::kMFPushStylePoll); });
    auto controller = AutoFetchController::create(env);
    auto monitor = MFDiskFreeSpaceMonitor::defaultMonitor();
    auto count = [&] { return library()->nonDeletedCountForMailbox(*inbox); };
    // Waiting turns the main run loop, for up to 30 seconds; a plain sleep would hold up work that
    // has to run on this thread.
    auto spinUntil = [](const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(30));
    };

    monitor->setFreeBytesOverride(1 * MiB); // critical
    // The next step is a recovery, so refusal must hold first; if it doesn't, the rest of the test
    // shows nothing.
    ASSERT_FALSE(monitor->canPerformDiskWritesUsingCachedDiskStatus(true));
    server->addMessage("INBOX", message("while-full"));
    // Inside the band: normal again, but still refused.
    monitor->setFreeBytesOverride(152 * MiB);
    // 152 MiB lies between 150 and 156: the status is already normal while writes are still
    // refused, so the status alone doesn't tell whether fetching may go on.
    EXPECT_EQ(monitor->freeSpaceStatus(), uint64_t(MFDiskFreeSpaceMonitorStatusNormal));
    EXPECT_FALSE(monitor->canPerformDiskWritesUsingCachedDiskStatus(true));
    EXPECT_EQ(count(), 0u);
    // Out of the band with no change of status: the controller hears of
    // it and fetches what waited.
    monitor->setFreeBytesOverride(160 * MiB);
    ASSERT_TRUE(monitor->canPerformDiskWritesUsingCachedDiskStatus(true));
    // The test itself never asks for a fetch, so the message can arrive only through the
    // controller.
    ASSERT_TRUE(spinUntil([&] { return count() == 1; })) << server->log();
    // Lets running fetches end before the push style provider they may consult is taken away.
    ASSERT_TRUE(controller->waitUntilIdle(30));
    mail::MailAccount::setPushStyleProvider(nullptr);
}

TEST_F(StorageSystemTest, CompressionInterruptedAndResumedAcrossARestart) {
    for (int i = 0; i < 3; ++i) server->addMessage("INBOX", message("in" + std::to_string(i)));
    for (int i = 0; i < 2; ++i) server->addMessage("Archive", message("ar" + std::to_string(i)));
    ASSERT_TRUE(account->fetchMailboxList().ok());
    std::vector<mail::MFMailboxUidRef> boxes;
    for (const char* path : {"INBOX", "Archive"}) {
        auto mb = account->mailboxUidForPath(path);
        ASSERT_TRUE(mb) << path;
        ASSERT_TRUE(account->fetchMessagesInMailbox(*mb).ok());
        // The order matters: `boxes[0]` is INBOX, the mailbox the interruption below watches.
        boxes.push_back(mb);
    }
    std::map<uint32_t, std::vector<uint8_t>> before;
    for (const auto& mb : boxes)
        for (const auto& m : library()->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*mb).get()))
            before[m->libraryID()] = library()->messageDataForLibraryID(m->libraryID());
    // Three messages and two make five entries only if library IDs are distinct across the
    // mailboxes, as the map would merge equal ones.
    ASSERT_EQ(before.size(), 5u);

    {
        MFLibraryCompressor first(boxes);
        // Starts empty, so a completion that never ran differs from one that reported false.
        std::optional<bool> deferred;
        // Interrupted once the first mailbox is done.
        first.runLibraryCompressionShouldDeferCompletion([&] { return !first._mailboxNeedsCompression(*boxes[0]); },
                                                        [&](bool d) { deferred = d; });
        EXPECT_EQ(deferred, true);
        EXPECT_FALSE(MFLibraryCompressor::libraryCompressionComplete());
    }
    // The process starts again: a library opened anew on the same files.
    auto reopened = mail::MFMailMessageLibrary::open(library()->directory());
    ASSERT_TRUE(reopened.ok());
    MFLibraryCompressor second(boxes, *reopened);
    // INBOX was finished by the first compressor, so fewer than two mailboxes may be left. The
    // second object shares no memory of that run and must find the progress in what was stored.
    EXPECT_LT(second.mailboxesNeedingCompression().size(), boxes.size());
    std::optional<bool> deferred;
    // With no condition to defer on, the run goes to the end and reports false.
    second.runLibraryCompressionShouldDeferCompletion(nullptr, [&](bool d) { deferred = d; });
    EXPECT_EQ(deferred, false);
    EXPECT_TRUE(MFLibraryCompressor::libraryCompressionComplete());
    for (const auto& [id, bytes] : before) {
        // Both the reopened library and the one open throughout must read the compressed messages,
        // including those compressed behind the latter's back.
        EXPECT_EQ((*reopened)->messageDataForLibraryID(id), bytes) << id;
        EXPECT_EQ(library()->messageDataForLibraryID(id), bytes) << id;
    }
}

} // namespace
} // namespace tessel::quillon
