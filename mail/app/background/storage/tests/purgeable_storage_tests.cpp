// Purgeable storage over a real library: which messages lose their bodies,
// the purge limit and its steps, the batch counts and counters, the
// periodic conditions, the broker's amount and guidance.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/app/background/storage/mf_disk_cache_utilities.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "mail/app/background/storage/tests/storage_test_support.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/counterlog/counterlog.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The number goes into both Subject and Message-ID, so two messages made with the same n would
// share an ID. The empty line after Content-Type divides the headers from the body, the part a
// purge removes.
std::string message(int n, const std::string& body) {
    return "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: m" + std::to_string(n) +
           "\r\nMessage-ID: <m" + std::to_string(n) + "@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
}

// A counter that has no value yet reads as 0. Counters keep adding up over the process, so tests
// compare differences.
int64_t counter(const char* key) { return counterlog::valueForScalarKey(key).value_or(0); }

// Two accounts stand against each other: messages of the IMAP account may lose their bodies, those
// of the local account keep them. Tests fill the mailboxes with add, run the storage directly or
// through the broker, and count the result with withoutBody.
class PurgeableStorageTest : public ::testing::Test {
protected:
    // Two of the table tests call this again for each row, so it has to put everything back:
    // accounts, mailboxes, both directories, the device state and a new storage object.
    void SetUp() override {
        mail::MailAccount::resetForTesting();
        library = mail::MFMailMessageLibrary::defaultInstance();
        // Every case starts from an empty library.
        for (const auto& mb : library->allMailboxes()) library->removeMailbox(*mb);
        imap = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                        {mail::MailAccountUniqueIdKey, "purge-imap"},
                                                        {mail::MailAccountIsActive, "1"},
                                                        {mail::MailAccountHostname, "imap.invalid"}});
        local = mail::MailAccount::accountWithProperties(
            {{mail::MailAccountTypeKey, "LocalAccount"}, {mail::MailAccountUniqueIdKey, "purge-local"}});
        ASSERT_TRUE(imap && local);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({imap, local}).ok());
        inbox = library->mailboxUidForAccountPath("purge-imap", "INBOX", mail::kMFMailboxTypeInbox);
        drafts = library->mailboxUidForAccountPath("purge-local", "Drafts", mail::kMFMailboxTypeDrafts);
        std::error_code ec;
        fs::remove_all(mail::MFTemporaryDirectory(), ec);
        fs::remove_all(mail::MFAttachmentPlaceholderDirectory(), ec);
        mail::MFActivityCondition::setDeviceState({});
        storage = std::make_shared<MFMailPurgeableStorage>(nullptr);
    }
    // The device state is shared by the process; one left set would decide whether later periodic
    // purges run.
    void TearDown() override { mail::MFActivityCondition::setDeviceState({}); }

    // `count` messages of `bodyBytes` each, received `age` ago.
    std::vector<mail::MFLibraryMessageRef> add(const mail::MFMailboxUid& mailbox, int count, size_t bodyBytes,
                                               std::chrono::hours age, int first = 0) {
        std::vector<mail::MFMessageImport> imports;
        const int64_t when = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - age).time_since_epoch()).count();
        for (int i = 0; i < count; ++i) {
            // first shifts the numbering, so two calls on one library can avoid equal Message-IDs:
            // 10 with a count of 2 makes m10 and m11.
            auto text = message(first + i, std::string(bodyBytes, 'b'));
            imports.push_back({{text.begin(), text.end()}, "r" + std::to_string(first + i), 0, when});
        }
        auto added = library->addMessages(imports, mailbox);
        EXPECT_TRUE(added.ok());
        // An ASSERT cannot be used in a function that returns a value, so a failed import is
        // recorded and an empty list returned.
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }
    static size_t withoutBody(const std::vector<mail::MFLibraryMessageRef>& messages) {
        size_t n = 0;
        for (const auto& m : messages) n += !m->isMessageContentsLocallyAvailable();
        return n;
    }

    mail::MFMailMessageLibraryRef library;
    mail::MailAccountRef imap, local;
    mail::MFMailboxUidRef inbox, drafts;
    std::shared_ptr<MFMailPurgeableStorage> storage;
};

TEST_F(PurgeableStorageTest, PurgesOldBodiesOfPurgingAccountsOnlyAndKeepsTheirHeaders) {
    // At a cutoff of 30 days the 40-day messages are old and the one-hour ones are not. The starts
    // 0, 10 and 20 keep the Message-IDs apart.
    auto old = add(*inbox, 3, 1000, 40 * 24h);
    auto recent = add(*inbox, 2, 1000, 1h, 10);
    auto localOld = add(*drafts, 2, 1000, 40 * 24h, 20);
    const auto before = library->messageDataSizeForMailbox(*inbox);
    // Purgeable space is the size of the whole inbox, recent messages included, and leaves out the
    // local drafts; age comes in with the purge's cutoff.
    EXPECT_EQ(storage->purgeableSpace(), static_cast<int64_t>(before));

    int posted = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFMailPurgeableStorageDidPurgeSpace, nullptr, nullptr, [&](const gnd::GndNotification&) { ++posted; });
    // The 0 sets no limit, and false asks for the urgent kind, which is not held back by the
    // device conditions.
    const int64_t purged = storage->purgeSpaceOlderThan(Clock::now() - 30 * 24h, 0, false);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(purged, 3 * 1000);
    // The returned amount has to match the drop in mailbox size, not just the 3,000 body bytes
    // that set the lower bound.
    EXPECT_EQ(purged, static_cast<int64_t>(before - library->messageDataSizeForMailbox(*inbox)));
    EXPECT_EQ(withoutBody(old), 3u);
    EXPECT_EQ(withoutBody(recent), 0u);
    EXPECT_EQ(withoutBody(localOld), 0u);
    // The headers stay: the message is still listed with its subject.
    auto again = library->messageWithLibraryID(old[0]->libraryID());
    ASSERT_TRUE(again);
    auto data = library->messageDataForLibraryID(old[0]->libraryID());
    const std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("Subject: m0"), std::string::npos);
    // Four letters are searched for because the To header holds bob, which has single ones.
    EXPECT_EQ(text.find("bbbb"), std::string::npos);
    // Nothing is left to take.
    EXPECT_EQ(storage->purgeSpaceOlderThan(Clock::now() - 30 * 24h, 0, false), 0);
}

TEST_F(PurgeableStorageTest, TheLimitMustBeExceededAndEachStepRunsWhileItIsNot) {
    struct Case {
        const char* what;
        int64_t target;
        size_t temporaryBytes;
        bool placeholderRemoved;
        size_t bodiesPurged;
    };
    // Steps run in the order temporary files, placeholders, bodies, and the total is compared with
    // the target between them. In the third row 1,000 exceeds 500 after the first step, so the
    // placeholder stays. Targets of 0 and -5 switch the comparison off and all three steps run.
    const Case cases[] = {
        // 1,000 reclaimed equals the target of 1,000: the placeholder step
        // still runs, and its 50 bytes exceed it.
        {"reached, not exceeded", 1000, 1000, true, 0},
        // Neither sweep exceeds 1,100: the bodies do, a mailbox's group of
        // a batch going whole.
        {"bodies until exceeded", 1100, 1000, true, 4},
        {"exceeded by the temporary files", 500, 1000, false, 0},
        {"no limit", 0, 1000, true, 4},
        {"negative target is no limit", -5, 10, true, 4},
    };
    for (const auto& c : cases) {
        SetUp();
        auto old = add(*inbox, 4, 2000, 40 * 24h);
        testing::writeFile(mail::MFTemporaryDirectory() / "t", c.temporaryBytes);
        // Two hours puts the file past the 30 minutes within which a temporary file counts as in
        // use; the placeholder's 31 days lie beyond the 30-day cutoff.
        testing::age(mail::MFTemporaryDirectory() / "t", 2h);
        testing::writeFile(mail::MFAttachmentPlaceholderDirectory() / "p", 50);
        testing::age(mail::MFAttachmentPlaceholderDirectory() / "p", 31 * 24h);
        const int64_t purged = storage->purgeSpaceOlderThan(Clock::now() - 30 * 24h, c.target, false);
        EXPECT_EQ(!fs::exists(mail::MFAttachmentPlaceholderDirectory() / "p"), c.placeholderRemoved) << c.what;
        EXPECT_EQ(withoutBody(old), c.bodiesPurged) << c.what;
        EXPECT_GE(purged, static_cast<int64_t>(c.temporaryBytes)) << c.what;
        // A purge may overshoot: in the second row 1,050 is not above 1,100, so the four bodies of
        // 2,000 bytes or more go together.
        if (c.target > 0) EXPECT_GT(purged, c.target) << c.what;
    }
}

TEST_F(PurgeableStorageTest, CopiesOfOpenedAttachmentsAreTemporaryFilesThePurgeTakesOnceTheyAreOld) {
    // Copies written to be opened, as the attachment showcase writes them.
    auto copy = [](const std::string& url, const std::string& name, size_t size) {
        mail::MFMimePart part;
        part.contentType = "application/pdf";
        part.disposition = "attachment";
        part.filename = name;
        auto attachment = std::make_shared<mail::MFAttachment>(url, "2", part);
        EXPECT_TRUE(attachment->writeToDiskWithData(std::vector<uint8_t>(size, 'a')));
        return attachment->path();
    };
    // Taken before the copies exist: the figure must be the same once they do.
    const int64_t before = storage->purgeableSpace();
    // Of the 4,200 bytes written by these three calls 3,000 count: the 500 are too recent and the
    // 700 get a second link.
    const auto old = copy("x-attach://7/2", "report.pdf", 3000);
    const auto open = copy("x-attach://8/2", "slides.pdf", 500);
    const auto linked = copy("x-attach://9/2", "shared.pdf", 700);
    fs::create_hard_link(linked, mail::MFTemporaryDirectory() / "other-link");
    testing::age(old, 2h);
    testing::age(linked, 2h);
    testing::age(mail::MFTemporaryDirectory() / "other-link", 2h);
    // Old single-link copies count; one written a moment ago is still in
    // use, and one another link keeps frees nothing.
    EXPECT_EQ(MFDiskCacheUtilities::sizeForPurgeableTemporaryDirectoryContent(), 3000u);
    EXPECT_EQ(storage->purgeableSpace(), before) << "temporary files count toward the mail size only";

    // The broker's urgent request, as the cache purge relays it.
    auto monitor = MFMailPurgableStorageMonitor::init();
    const int64_t cutoff = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - 30 * 24h).time_since_epoch()).count();
    auto reclaimed = purgebroker::PurgeBrokerSendPurgeRequest({kMFPurgeBrokerServiceName, cutoff, 100, false});
    ASSERT_TRUE(reclaimed);
    EXPECT_GE(*reclaimed, 3000);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(linked)) << "removed, though it freed nothing";
    EXPECT_TRUE(fs::exists(open)) << "written within the last 30 minutes";
}

TEST_F(PurgeableStorageTest, IterationCountsAndCounters) {
    struct Case {
        const char* what;
        int messages;
        bool periodic;
        mail::MFDeviceActivityState device;
        uint64_t iterations;
        int64_t urgent, periodicBatches, notSatisfied;
        size_t purged;
    };
    // Wi-Fi, external power, screen locked, battery level, thermal pressure.
    const mail::MFDeviceActivityState idle{true, true, true, 1.0, 0}, onBattery{true, false, true, 1.0, 0},
        hot{true, true, true, 1.0, 2};
    // The counts fit batches of 500: a full batch says nothing about what follows, so 500 messages
    // take a second pass that finds none, and 501 leave one for it. An empty library still counts
    // one pass. When a periodic condition fails, the pass counts as an iteration and as not
    // satisfied, but not as a periodic batch.
    const Case cases[] = {
        {"urgent, nothing", 0, false, onBattery, 1, 1, 0, 0, 0},
        {"urgent, 500 messages", 500, false, onBattery, 2, 2, 0, 0, 500},
        {"periodic, idle", 501, true, idle, 2, 0, 2, 0, 501},
        {"periodic on battery stops at the first group", 3, true, onBattery, 1, 0, 0, 1, 0},
        {"periodic while hot", 3, true, hot, 1, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        auto messages = add(*inbox, c.messages, 10, 40 * 24h);
        mail::MFActivityCondition::setDeviceState(c.device);
        // Read before the run, because the rows add to the same counters.
        const int64_t urgent = counter(kMFUrgentPurgeBatchesCounter), periodic = counter(kMFPeriodicPurgeBatchesCounter),
                      notSatisfied = counter(kMFPeriodicPurgeNotSatisfiedCounter);
        uint64_t seen = 0;
        const uint64_t iterations = storage->_batchEnumeratePurgeableMessageWithCutoffDate(
            Clock::now() - 30 * 24h, c.periodic, [&](const MFPurgeGrouping& grouping) {
                for (const auto& [url, group] : grouping) {
                    EXPECT_EQ(url, library->fullPathForMailbox(*inbox));
                    seen += group.size();
                    storage->deleteBodiesForMessages(group, url);
                }
                // False lets the enumeration go on; the row with 501 messages relies on it to
                // reach the second batch.
                return false;
            });
        EXPECT_EQ(iterations, c.iterations) << c.what;
        // seen counts what was handed to the block and withoutBody asks the messages; both must
        // give the expected number, so a message passed twice or skipped would show.
        EXPECT_EQ(seen, c.purged) << c.what;
        EXPECT_EQ(withoutBody(messages), c.purged) << c.what;
        EXPECT_EQ(counter(kMFUrgentPurgeBatchesCounter) - urgent, c.urgent) << c.what;
        EXPECT_EQ(counter(kMFPeriodicPurgeBatchesCounter) - periodic, c.periodicBatches) << c.what;
        EXPECT_EQ(counter(kMFPeriodicPurgeNotSatisfiedCounter) - notSatisfied, c.notSatisfied) << c.what;
    }
}

// Each group's line names the kind of purge as a private value. (A few
// messages only: the index files grow with every message and the case of
// the large mail directory reads their size.)
TEST_F(PurgeableStorageTest, EachGroupsLineNamesTheKindOfPurgeAsAPrivateValue) {
    add(*inbox, 3, 10, 40 * 24h);
    mail::MFActivityCondition::setDeviceState({true, true, true, 1.0, 0});
    log::setShowPrivateValues(false);
    tessel::testing::FileMark mark(log::logFilePath());
    // The block deletes nothing, so the same three messages are found by the urgent run below.
    storage->_batchEnumeratePurgeableMessageWithCutoffDate(Clock::now() - 30 * 24h, true, [](const MFPurgeGrouping&) { return false; });
    EXPECT_TRUE(mark.has("#PurgeBroker <private> Purge processing 1 batch.")) << mark.text();
    log::setShowPrivateValues(true);
    // Moves the mark on, so that the second check reads just the lines of the urgent run.
    mark.reset();
    storage->_batchEnumeratePurgeableMessageWithCutoffDate(Clock::now() - 30 * 24h, false, [](const MFPurgeGrouping&) { return false; });
    log::setShowPrivateValues(false);
    EXPECT_TRUE(mark.has("#PurgeBroker Urgent Purge processing 1 batch.")) << mark.text();
}

TEST_F(PurgeableStorageTest, AMailDirectoryOfAGibibyteIsReportedAsAHighMailCountCondition) {
    // A sparse file: its size counts, no disk is used.
    fs::create_directories(mail::MFTemporaryDirectory());
    {
        // The inner block closes the stream before the time is set below; a write at closing would
        // make the file recent again.
        std::ofstream out(mail::MFTemporaryDirectory() / "large.part", std::ofstream::binary);
        // One byte at offset 1,073,741,823 gives a size of exactly 1,073,741,824.
        out.seekp(1073741824 - 1);
        out.put('\0');
    }
    // Old enough to be counted as the temporary directory's purgeable content.
    fs::last_write_time(mail::MFTemporaryDirectory() / "large.part", fs::file_time_type::clock::now() - 1h);
    tessel::testing::FileMark mark(log::logFilePath());
    // Called for its side effect, the event in the log; the mark before it keeps older lines out.
    storage->purgeableSpace();
    const std::string text = mark.text();
    // The byte count follows the trailing space, so std::stoll can read it from where this string
    // ends.
    const std::string event = "[com.corvex.mail:MFHighMailCountCondition] LargeMailDirectory enableTelemetry=YES ";
    const auto at = text.find(event);
    ASSERT_NE(at, std::string::npos) << text;
    // The whole directory: the file plus the index files, whose size
    // depends on what earlier cases stored.
    EXPECT_GE(std::stoll(text.substr(at + event.size())), 1073741824LL) << text;
    std::error_code ec;
    fs::remove(mail::MFTemporaryDirectory() / "large.part", ec);
}

TEST_F(PurgeableStorageTest, WithoutAPurgingAccountNothingMatches) {
    // Replaces both accounts, so none whose messages may be purged is left.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({local}).ok());
    auto localOld = add(*drafts, 2, 1000, 40 * 24h);
    // No criterion means that nothing matches. Read as no restriction, it would take the drafts'
    // bodies.
    EXPECT_FALSE(storage->_purgeableAccountsCriterion());
    EXPECT_FALSE(storage->_criterionForPurgeableMessagesOlderThan(Clock::now()));
    // The cutoff is now, so the messages' age cannot be what saves them.
    storage->purgeSpaceOlderThan(Clock::now(), 0, false);
    EXPECT_EQ(withoutBody(localOld), 0u);
    EXPECT_EQ(storage->purgeableSpace(), 0);
}

TEST_F(PurgeableStorageTest, TheHourlyAmountAndTheBrokersRequests) {
    add(*inbox, 5, 4000, 40 * 24h);
    // Creating the monitor registers the service and the activity; both must be gone once it is
    // released at the end.
    auto monitor = MFMailPurgableStorageMonitor::init();
    EXPECT_EQ(monitor->serviceName(), kMFPurgeBrokerServiceName);
    auto criteria = activityscheduler::copyCriteria(kMFPushPurgeableSpaceUpdateActivity);
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->getInt(activityscheduler::kCriteriaInterval), 3600);
    EXPECT_FALSE(criteria->getBool(activityscheduler::kCriteriaRepeating).value_or(false));
    EXPECT_EQ(criteria->getBool(activityscheduler::kCriteriaRequireScreenSleep), true) << "under the scheduler's own key";
    EXPECT_EQ(criteria->getString(activityscheduler::kCriteriaPriority), activityscheduler::kPriorityMaintenance);
    // The broker learns the amount when the activity runs, so it is run by hand before asking.
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFPushPurgeableSpaceUpdateActivity));
    auto first = purgebroker::PurgeBrokerPurgeableAmount(kMFPurgeBrokerServiceName);
    ASSERT_TRUE(first);
    EXPECT_GE(*first, 5u * 4000);
    auto info = purgebroker::PurgeBrokerCopyPurgeableInfo(kMFPurgeBrokerServiceName);
    EXPECT_EQ(info->getInt(purgebroker::kPurgeBrokerUrgency), 3);
    EXPECT_TRUE(info->getString(purgebroker::kPurgeBrokerVolume).has_value());

    // An urgent request to reclaim a little: the oldest bodies go until
    // the target is exceeded, and the next push is smaller.
    const int64_t cutoff = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - 30 * 24h).time_since_epoch()).count();
    auto reclaimed = purgebroker::PurgeBrokerSendPurgeRequest({kMFPurgeBrokerServiceName, cutoff, 4000, false});
    ASSERT_TRUE(reclaimed);
    EXPECT_GT(*reclaimed, 4000);
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFPushPurgeableSpaceUpdateActivity));
    // Holds because nothing was added in between: the new amount is the first less what the
    // request returned.
    EXPECT_EQ(*purgebroker::PurgeBrokerPurgeableAmount(kMFPurgeBrokerServiceName), *first - uint64_t(*reclaimed));
    monitor.reset();
    EXPECT_FALSE(activityscheduler::copyCriteria(kMFPushPurgeableSpaceUpdateActivity));
    EXPECT_FALSE(purgebroker::PurgeBrokerSendPurgeRequest({kMFPurgeBrokerServiceName, cutoff, 4000, false}));
}

TEST_F(PurgeableStorageTest, GuidanceMapsTheBrokersAnswerAndUrgency) {
    MFMailDeviceStorage device;
    struct Answer {
        std::optional<std::string> guidance;
        int64_t result;
    };
    // The three known answers map to 0, 1 and 2, an unknown one to -1.
    const Answer answers[] = {{purgebroker::kPurgeBrokerGuidanceCanExpandCache, 0},
                              {purgebroker::kPurgeBrokerGuidanceWillEvictLowerPriority, 1},
                              {purgebroker::kPurgeBrokerGuidanceDoNotExpandCache, 2},
                              {std::string("SOMETHING_ELSE"), -1}};
    for (const auto& a : answers) {
        purgebroker::PurgeBrokerSetGuidanceForTesting(a.guidance);
        EXPECT_EQ(device.freeSpaceGuidanceForSpaceIncreaseUrgency(1000, 2), a.result) << *a.guidance;
    }
    // Urgencies 1 to 3 reach the broker unchanged, and values outside, here 0, 4 and -7, are sent
    // as -1. The result of the call is ignored, since the last urgency sent is what counts.
    const std::pair<int64_t, int64_t> urgencies[] = {{0, -1}, {1, 1}, {2, 2}, {3, 3}, {4, -1}, {-7, -1}};
    for (const auto& [given, sent] : urgencies) {
        device.freeSpaceGuidanceForSpaceIncreaseUrgency(1, given);
        EXPECT_EQ(purgebroker::PurgeBrokerLastGuidanceUrgency(), sent) << given;
    }
    // Clears the answer set above, which the broker would otherwise keep for later tests.
    purgebroker::PurgeBrokerSetGuidanceForTesting(std::nullopt);
}

} // namespace
} // namespace tessel::quillon
