// Library compression over a real library: deferred and resumed runs, the
// marks and the default, battery saver, a failing mailbox, damaged files,
// and every message reading the same afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/app/background/storage/mf_library_compression.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_extended_attributes.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

// Five mailboxes of three messages live in the shared library, and original keeps the bytes the
// library returned for them before compression. Progress is read from outside the compressor: the
// mark on a mailbox's directory, the .pdz files and the upgrade-state default.
class LibraryCompressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        mail::MailAccount::resetForTesting();
        library = mail::MFMailMessageLibrary::defaultInstance();
        // The library is shared by the process, so mailboxes of earlier tests go first; otherwise
        // the counts below could include theirs.
        for (const auto& mb : library->allMailboxes()) library->removeMailbox(*mb);
        auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                {mail::MailAccountUniqueIdKey, "compress"},
                                                                {mail::MailAccountHostname, "imap.invalid"}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        for (int m = 0; m < 5; ++m) {
            auto mailbox = library->mailboxUidForAccountPath("compress", "Box" + std::to_string(m), 0);
            std::vector<mail::MFMessageImport> imports;
            for (int i = 0; i < 3; ++i) {
                // m * 10 + i gives each message its own Message-ID, as c21 for message 1 of
                // mailbox 2. The body is 2000 equal letters.
                std::string text = "From: a@example.com\r\nSubject: " + std::to_string(m) + "/" + std::to_string(i) +
                                   "\r\nMessage-ID: <c" + std::to_string(m * 10 + i) + "@x>\r\n\r\n" + std::string(2000, 'a' + i) + "\r\n";
                imports.push_back({{text.begin(), text.end()}, "c" + std::to_string(i), 0, std::nullopt});
            }
            auto added = library->addMessages(imports, *mailbox);
            ASSERT_TRUE(added.ok());
            // Read back from the library rather than taken from text, so later comparisons are
            // between two reads of the same message.
            for (const auto& msg : *added) original[msg->libraryID()] = library->messageDataForLibraryID(msg->libraryID());
            mailboxes.push_back(mailbox);
        }
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kMFLibraryCompressorDefaultsUpgradeStateKey);
        mail::MFPowerController::sharedInstance().setBatterySaverModeEnabled(false);
    }
    // Battery saver, the default, the deferral and the registered activity outlast the test, so
    // they are put back by hand.
    void TearDown() override {
        mail::MFPowerController::sharedInstance().setBatterySaverModeEnabled(false);
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kMFLibraryCompressorDefaultsUpgradeStateKey);
        activityscheduler::setShouldDefer(kMFLibraryCompressionActivity, false);
        MFLibraryCompressionActivityManager::_unregisterHopwireActivity();
    }
    bool marked(const mail::MFMailboxUid& mailbox) {
        // A directory without the attribute counts as unmarked, and so does any value but the
        // single byte '1'.
        auto v = mail::mf_valueForExtendedAttributeOfItemAtPath(kMFMailboxDirectoryCompressedAttribute,
                                                                library->fullPathForMailbox(mailbox), nullptr);
        return v && *v == std::vector<uint8_t>{'1'};
    }
    size_t markedCount() {
        size_t n = 0;
        for (const auto& m : mailboxes) n += marked(*m);
        return n;
    }
    size_t compressedFiles() {
        size_t n = 0;
        // extension() gives the last suffix, so 12.eml.pdz counts and 12.eml does not.
        for (const auto& e : fs::directory_iterator(library->directory() / "Messages")) n += e.path().extension() == ".pdz";
        return n;
    }
    void expectEveryMessageReadsTheSame() {
        for (const auto& [id, bytes] : original) EXPECT_EQ(library->messageDataForLibraryID(id), bytes) << id;
    }

    mail::MFMailMessageLibraryRef library;
    std::vector<mail::MFMailboxUidRef> mailboxes;
    std::map<uint32_t, std::vector<uint8_t>> original;
};

TEST_F(LibraryCompressionTest, DeferredRunsResumeWhereTheyStopped) {
    // The second and third runs go on from the marks the earlier ones left on the mailbox
    // directories.
    MFLibraryCompressor compressor(mailboxes);
    struct Run {
        const char* what;
        size_t deferAfterMarked; // the should-defer block answers true once this many are marked
        std::optional<bool> completion;
        size_t markedAfter;
        int64_t defaultAfter;
    };
    // Completion gets true for a deferred run. In the first the block answers false at 0 and 1
    // marks and true at 2; in the second it is true from the start, so nothing is added. 99 is out
    // of reach with five mailboxes, so the third finishes, clears the marks and sets the default
    // to 1.
    const Run runs[] = {
        {"deferred after the second of five", 2, true, 2, 0},
        {"deferred before any more", 2, true, 2, 0},
        {"the remaining three, then done", 99, false, 0, 1},
    };
    for (const auto& run : runs) {
        std::optional<bool> completed;
        compressor.runLibraryCompressionShouldDeferCompletion([&] { return markedCount() >= run.deferAfterMarked; },
                                                             [&](bool deferred) { completed = deferred; });
        // Checked right after the call, so the completion has to run before the call returns.
        EXPECT_EQ(completed, run.completion) << run.what;
        EXPECT_EQ(markedCount(), run.markedAfter) << run.what;
        EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().integerForKey(kMFLibraryCompressorDefaultsUpgradeStateKey),
                  run.defaultAfter)
            << run.what;
        expectEveryMessageReadsTheSame();
    }
    EXPECT_EQ(compressedFiles(), 15u);
    EXPECT_TRUE(compressor.mailboxesNeedingCompression().size() == 5u); // the marks are gone
    // Done: a further run may not start.
    bool called = false;
    compressor.runLibraryCompressionShouldDeferCompletion(nullptr, [&](bool) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(LibraryCompressionTest, BatterySaverAndACompleteLibraryStartNothing) {
    mail::MFPowerController::sharedInstance().setBatterySaverModeEnabled(true);
    MFLibraryCompressor compressor(mailboxes);
    bool called = false;
    // Battery saver keeps the run from starting at all, which differs from deferring it: the
    // completion is not called.
    compressor.runLibraryCompressionShouldDeferCompletion(nullptr, [&](bool) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(compressedFiles(), 0u);
    mail::MFPowerController::sharedInstance().setBatterySaverModeEnabled(false);

    // With the state already 1 no activity may be registered, hence the missing criteria.
    gnd::GndUserDefaults::standardUserDefaults().setIntegerForKey(1, kMFLibraryCompressorDefaultsUpgradeStateKey);
    MFLibraryCompressionActivityManager::scheduleLibraryCompressionIfNeeded();
    EXPECT_FALSE(activityscheduler::copyCriteria(kMFLibraryCompressionActivity));
}

TEST_F(LibraryCompressionTest, TheActivityRunsUntilTheLibraryIsDoneAndDefersInBatterySaver) {
    MFLibraryCompressionActivityManager::scheduleLibraryCompressionIfNeeded();
    auto criteria = activityscheduler::copyCriteria(kMFLibraryCompressionActivity);
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->getInt(activityscheduler::kCriteriaInterval), 1800);
    EXPECT_EQ(criteria->getBool(activityscheduler::kCriteriaRepeating), true);
    EXPECT_EQ(criteria->getBool(activityscheduler::kCriteriaAllowBattery), true);
    // The scheduler wants the device back: the run is deferred, the
    // activity stays.
    activityscheduler::setShouldDefer(kMFLibraryCompressionActivity, true);
    // The activity is run by hand, so the test does not wait for the 1800-second interval.
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFLibraryCompressionActivity));
    EXPECT_EQ(markedCount(), 0u);
    EXPECT_TRUE(activityscheduler::copyCriteria(kMFLibraryCompressionActivity));
    activityscheduler::setShouldDefer(kMFLibraryCompressionActivity, false);
    ASSERT_TRUE(activityscheduler::runActivityNow(kMFLibraryCompressionActivity));
    EXPECT_TRUE(MFLibraryCompressor::libraryCompressionComplete());
    // Once the library is complete the repeating activity is taken off the scheduler; after the
    // deferred run above it had to stay.
    EXPECT_FALSE(activityscheduler::copyCriteria(kMFLibraryCompressionActivity));
    expectEveryMessageReadsTheSame();
}

TEST_F(LibraryCompressionTest, AFailingMailboxDoesNotBlockCompletionAndDamageFailsOneMessage) {
    // A message file that is no file cannot be compressed: its mailbox is
    // logged and left, the others go on.
    const uint32_t stuck = original.begin()->first;
    const fs::path file = library->directory() / "Messages" / (std::to_string(stuck) + ".eml");
    fs::remove(file);
    // A directory under the message's name makes reading it as a file fail.
    fs::create_directory(file);
    // Its content is gone with the file, so it leaves the comparison.
    original.erase(stuck);
    MFLibraryCompressor compressor(mailboxes);
    std::optional<bool> completed;
    // With a null block the run is not asked to defer.
    compressor.runLibraryCompressionShouldDeferCompletion(nullptr, [&](bool deferred) { completed = deferred; });
    // False says the run went through; one failed mailbox still lets the default be set to done.
    EXPECT_EQ(completed, false);
    EXPECT_TRUE(MFLibraryCompressor::libraryCompressionComplete());
    expectEveryMessageReadsTheSame();
    fs::remove(file);

    // One damaged compressed file: that message alone has no content and is
    // marked to be downloaded again.
    auto victim = original.rbegin()->first; // a mailbox that was compressed
    const fs::path packed = library->directory() / "Messages" / (std::to_string(victim) + ".eml.pdz");
    ASSERT_TRUE(fs::exists(packed));
    // Ten bytes are cut from the end. The size is unsigned, so the file has to be longer than that
    // or the subtraction would wrap.
    fs::resize_file(packed, fs::file_size(packed) - 10);
    // The read meets the damage, so it comes before the check of the availability flag. The result
    // is empty rather than part of the text.
    EXPECT_TRUE(library->messageDataForLibraryID(victim).empty());
    EXPECT_FALSE(library->messageWithLibraryID(victim)->isMessageContentsLocallyAvailable());
    original.erase(victim);
    expectEveryMessageReadsTheSame();
}

} // namespace
} // namespace tessel::quillon
