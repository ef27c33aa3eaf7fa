// Start-up steps whose effect lies outside the hierarchy: the window's
// touches and the status bar, a safe launch's fresh library, the journal of
// flag changes handed back at start, the attachment manager.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/tests/app_fixture.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/touchviews_screen_touches.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

// Each case gets a new application over the process's default library and calls launch() itself,
// so it can first prepare what the launch must act on: stored messages, the safe-launch flag, a
// journal replayer. The library is shared by the process, so cases use account names of their own,
// and those that leave the library in place remove their mailbox at the end.
class StartupStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The launch without accounts; an earlier case's application had
        // the process's one back end.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        MailAppController::resetBackEndInitializationForTesting();
        app = MailAppController::create();
        app->setDelegate(app);
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
    }
    void TearDown() override { releaseApplication(app); }
    void launch() {
        // Launching returns before finishedLaunching is set; the rest runs on the main run loop,
        // which has to be turned here until the flag shows.
        app->launchWithOptions(prim::Dictionary::make());
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->finishedLaunching; }, std::chrono::seconds(10)));
    }
    // The id serves as subject, Message-ID and remote ID, so different ids give distinct messages.
    // On a failed import it records a failure and returns null, so callers check the result before
    // using it.
    mail::MFLibraryMessageRef addMessage(const mail::MFMailboxUid& mailbox, const std::string& id) {
        mail::MFMessageImport import;
        const std::string raw = "From: a@example.com\r\nSubject: " + id + "\r\nMessage-ID: <" + id + "@x>\r\n\r\nbody\r\n";
        import.rfc822.assign(raw.begin(), raw.end());
        import.remoteID = id;
        auto added = library->addMessages({import}, mailbox);
        EXPECT_TRUE(added.ok() && added.value().size() == 1);
        return added.ok() && !added.value().empty() ? added.value()[0] : nullptr;
    }
    size_t messagesIn(const mail::MFMailboxUid& mailbox) {
        auto criterion = mail::MFMessageCriterion::criterionForMailbox(mailbox);
        return library->messagesMatchingCriterion(criterion.get()).size();
    }

    std::shared_ptr<MailAppController> app;
    mail::MFMailMessageLibraryRef library;
};

TEST_F(StartupStepsTest, TheWindowTakesTouchesOnItsClearPartsAndTheStatusBarStartsDefault) {
    // A non-default value beforehand makes the 0 expected below proof that the launch reset the
    // style.
    app->setStatusBarStyle(1); // what a former launch of the process left
    launch();
    ASSERT_TRUE(app->window);
    // Over the undimmed first screen the bar has its default style.
    EXPECT_EQ(app->statusBarStyle(), 0);
    EXPECT_TRUE(app->window->layer().hitTestsAsOpaque);
    // The window paints no colour of its own: where none of its views lies,
    // only its layer keeps the touch from what is behind the application.
    const auto color = app->window->backgroundColor();
    EXPECT_FALSE(color && color->alpha >= 1);
    // With every subview hidden, a touch at the middle of the frame can only be taken by the
    // window itself.
    for (const auto& view : app->window->subviews()) view->setHidden(true);
    const tv::TVRect frame = app->window->frame();
    EXPECT_EQ(tv::TVWindowTakingTouchAtScreenPoint({frame.midX(), frame.midY()}), app->window);
}

TEST_F(StartupStepsTest, ASafeLaunchSetsTheLibraryAsideAndStartsEmpty) {
    auto mailbox = library->mailboxUidForAccountPath("safe-launch-account", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(mailbox);
    ASSERT_TRUE(addMessage(*mailbox, "kept-aside"));
    // Set before launch(), and after the message is stored, so that there is something to set
    // aside.
    app->shouldLaunchSafe = true;
    launch();
    // The same library object, now over an empty database.
    EXPECT_EQ(mail::MFMailMessageLibrary::defaultInstance(), library);
    EXPECT_TRUE(library->mailboxesForAccount("safe-launch-account").empty());
    const fs::path aside = library->directory() / mail::kMFPreviousLibraryDirectoryName;
    // Checked before open(), so the file found here cannot be one that opening the directory made.
    ASSERT_TRUE(fs::exists(aside / "Envelope Index"));
    auto previous = mail::MFMailMessageLibrary::open(aside);
    ASSERT_TRUE(previous.ok());
    // The mailbox is looked up again in the reopened library, and the query below uses that
    // library's own mailbox object.
    auto old = previous.value()->mailboxesForAccount("safe-launch-account");
    ASSERT_EQ(old.size(), 1u);
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*old[0]);
    auto kept = previous.value()->messagesMatchingCriterion(criterion.get());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(previous.value()->messageDataForLibraryID(kept[0]->libraryID()).empty()) << "its file went with it";
    // The fresh library stores as before.
    auto fresh = library->mailboxUidForAccountPath("safe-launch-account", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(addMessage(*fresh, "after"));
    // One message, not two: "kept-aside" has not come back under the same account and path.
    EXPECT_EQ(messagesIn(*fresh), 1u);
}

TEST_F(StartupStepsTest, AnOrdinaryLaunchKeepsTheLibrary) {
    auto mailbox = library->mailboxUidForAccountPath("ordinary-launch-account", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(mailbox);
    ASSERT_TRUE(addMessage(*mailbox, "stays"));
    launch();
    EXPECT_EQ(messagesIn(*mailbox), 1u);
    library->removeMailbox(*mailbox);
}

TEST_F(StartupStepsTest, FlagChangesNoServerAcknowledgedAreHandedBackAtStart) {
    const std::string account = "journal-start-account";
    std::vector<mail::MFMailMessageLibrary::JournaledFlagChange> handed;
    // The replayer is registered per account for the whole process and has to be in place before
    // launch(). It captures the local vector by reference, so it must be cleared before this case
    // returns.
    mail::MFMailMessageLibrary::setFlagJournalReplayerForAccount(
        account, [&](const std::vector<mail::MFMailMessageLibrary::JournaledFlagChange>& changes) {
            // Appending rather than assigning lets a second hand-back of the same change show up
            // as a size of 2 below.
            handed.insert(handed.end(), changes.begin(), changes.end());
        });
    auto mailbox = library->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(mailbox);
    auto message = addMessage(*mailbox, "flag-me");
    ASSERT_TRUE(message);
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {message}));
    ASSERT_TRUE(handed.empty()) << "handed back only at start";
    launch();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].libraryID, message->libraryID());
    // Setting the flagged state to true comes back as one change: the flagged bit in added,
    // nothing in removed.
    EXPECT_EQ(handed[0].added, mail::kMFMessageFlagFlagged);
    EXPECT_EQ(handed[0].removed, 0u);
    mail::MFMailMessageLibrary::setFlagJournalReplayerForAccount(account, nullptr);
    library->removeMailbox(*mailbox);
}

TEST_F(StartupStepsTest, TheApplicationsAttachmentManagerIsTheProcesssOverTheDefaultLibrary) {
    ASSERT_TRUE(app->defaultAttachmentManager);
    EXPECT_EQ(app->defaultAttachmentManager->primaryLibrary(), library);
    EXPECT_EQ(mail::MFAttachmentManager::defaultManager(), app->defaultAttachmentManager);
    // This extra reference keeps the old manager alive, so a new one cannot be allocated at its
    // address and the inequality below stays meaningful.
    auto manager = app->defaultAttachmentManager;
    // The shared application and the fixture's pointer are both given up here, so TearDown later
    // receives a null app.
    tv::TVApplication::setSharedApplication(nullptr);
    app.reset();
    EXPECT_NE(mail::MFAttachmentManager::defaultManager(), manager) << "it goes with the application";
    EXPECT_TRUE(mail::MFAttachmentManager::defaultManager());
}

} // namespace
} // namespace tessel::quillon
