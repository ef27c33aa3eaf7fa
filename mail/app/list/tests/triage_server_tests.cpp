// Triage against a real local IMAP server: marking read and flagging, a
// move through the predicted mailbox, and a new message of a muted
// conversation marked read, each as the server's maildir shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/list/mf_message_rule_manager.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Gives an interaction a fixed controller to present its sheet from.
struct Presenter : MFTriageInteractionDelegate {
    tv::TVViewControllerPtr controller = std::make_shared<tv::TVViewController>();
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override { return controller; }
};

// Adds usage report accounting to the list server fixture. A test sets reportsExpected to the
// number of actions it performs, and teardown waits until at least that many reports have been
// counted.
class TriageServerTest : public ListServerTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        // The counter is shared by the process, so the starting value is remembered and only the
        // growth during this test matters.
        reportsBefore = MFDiagnostic::sharedManager()->submittedReportCount();
    }
    void TearDown() override {
        settle();
        auto diagnostics = MFDiagnostic::sharedManager();
        // The comparison is a lower bound: extra reports pass, and a test that expects 0 passes at
        // once. With 3 expected and 10 counted before, the wait ends at 13.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return diagnostics->submittedReportCount() >= reportsBefore + reportsExpected; }, 5s));
        if (window) window->setHidden(true);
        // The default outlives the test object, so it is removed here and the next test starts
        // without a muted conversation action.
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(MutedThreadActionKey);
    }
    // Looks the message up anew on each call, so a test can fetch it again after an action and see
    // the flags the library holds by then.
    mail::MFLibraryMessageRef byRemoteID(const std::string& id) { return library->messageWithRemoteID(id, *inbox); }

    std::shared_ptr<tv::TVWindow> window;
    uint64_t reportsBefore = 0, reportsExpected = 0;
};

TEST_F(TriageServerTest, ReadAndFlagReachTheServer) {
    // One report for each performed interaction: read, flag and unflag. The two messages marked
    // read together count as one.
    reportsExpected = 3;
    auto first = byRemoteID("1"), second = byRemoteID("2");
    ASSERT_TRUE(first && second);
    MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>({first, second}, nullptr)->performInteraction();
    // The server helper counts messages from 0 while remote IDs start at 1, so message "1" is
    // index 0. 'S' and 'F' are the maildir letters for seen and flagged.
    EXPECT_TRUE(serverFlag("INBOX", 0, 'S'));
    EXPECT_TRUE(serverFlag("INBOX", 1, 'S'));
    // The message is looked up again after the read change, and flagState() must be false, or the
    // action would take a flag off instead of setting it.
    auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({byRemoteID("2")}, nullptr);
    ASSERT_FALSE(flag->flagState());
    flag->performInteraction();
    EXPECT_TRUE(serverFlag("INBOX", 1, 'F'));
    settle();
    // Flagged now: the same action takes the flag off again.
    auto unflag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({byRemoteID("2")}, nullptr);
    ASSERT_TRUE(unflag->flagState());
    unflag->performInteraction();
    // The last argument turns the check round: the flag has to be gone.
    EXPECT_TRUE(serverFlag("INBOX", 1, 'F', false));
    EXPECT_EQ(server->messageFlags("INBOX")[2].find('S'), std::string::npos) << "the third was never touched";
}

TEST_F(TriageServerTest, AMoveThroughThePredictionReachesTheServer) {
    reportsExpected = 1;
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    auto presenter = std::make_shared<Presenter>();
    window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
    window->setRootViewController(presenter->controller);
    window->makeKeyAndVisible();
    // The prediction holds Archive as its single candidate, so the sheet has a known mailbox to
    // offer.
    auto prediction = std::make_shared<MFMailboxPrediction>(std::vector<mail::MFMailboxUidRef>{archive}, 1);
    auto move = MFMoveToPredictionTriageInteraction::
        interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
            {byRemoteID("3")}, nullptr, 1, prediction, std::make_shared<tv::TVView>(), presenter, presenter->controller);
    // This only brings up the sheet. The move starts when its button is pressed below.
    move->performInteraction();
    std::shared_ptr<tv::TVAlertController> sheet;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            // The sheet must have finished coming up before a button is pressed. Null covers both
            // no presentation and one of another type.
            sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presenter->controller->presentedViewController());
            return sheet && !sheet->isBeingPresented();
        },
        5s));
    // The button is found by its title, so the title is built from the same localized format and
    // the mailbox's display name rather than written out.
    ASSERT_TRUE(sheet->pressActionWithTitle(
        gnd::GndStringWithFormat(MFLocalizedString("MOVE_FORMAT %@"), {archive->displayName()})));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            // Both counts must hold at the same moment. An IMAP move can be a copy followed by a
            // removal, so a message present in both mailboxes isn't a finished move.
            return server->messageCount("Archive") == 1 &&
                   server->messageCount("INBOX") == mail::testing::kFixtureInboxMessageCount - 1;
        },
        30s));
    settle();
    // The local library has to agree with the server once work has settled.
    EXPECT_EQ(messagesIn(archive).size(), 1u);
}

TEST_F(TriageServerTest, ANewMessageOfAMutedConversationIsMarkedReadOnTheServer) {
    // Muting depends on a feature list in the preferences domain, so the feature is switched on
    // and synchronized before the rules are installed.
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({kMFFeatureConversationMuting})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    // The rules are installed before the mailbox source below is created, and the factory is reset
    // to null at the end of the test.
    MFMessageRuleManager::installForMailboxSources();
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(std::string(MutedThreadActionMarkAsRead), MutedThreadActionKey);

    auto first = byRemoteID("1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(library->setConversationFlags(kMFConversationMute, first->conversationID()));
    // The source isn't used again by name, but the local keeps it alive while the new message
    // arrives.
    auto source = MailboxSource::initWithMailbox(inbox, library);
    ASSERT_TRUE(source);
    // The reply names this ID in both In-Reply-To and References, which is what ties it to the
    // muted conversation.
    const std::string parent = first->messageID();
    server->addMessage("INBOX",
                       "From: Ann <ann@example.com>\r\nTo: tester@example.com\r\nSubject: Re: muted\r\n"
                       "Date: Tue, 02 Jun 2026 09:00:00 +0000\r\nMessage-ID: <muted-reply@example.com>\r\n"
                       "In-Reply-To: " + parent + "\r\nReferences: " + parent +
                           "\r\nContent-Type: text/plain\r\n\r\nStill here.\r\n");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    account->waitForPendingWork();
    // The fixture's messages hold the UIDs from 1 up to the message count and none has been
    // removed here, so the new message gets the next one.
    const std::string replyUID = std::to_string(mail::testing::kFixtureInboxMessageCount + 1);
    ASSERT_EQ(server->messageCount("INBOX"), mail::testing::kFixtureInboxMessageCount + 1);
    auto reply = library->messageWithRemoteID(replyUID, *inbox);
    ASSERT_TRUE(reply);
    // Checked first because a reply filed under another conversation would not be muted, and the
    // wait below would then fail for the wrong reason.
    EXPECT_EQ(reply->conversationID(), first->conversationID());
    // Exactly one message is seen on the server: the reply (the others stay unread).
    auto seen = [&] {
        size_t n = 0;
        for (const auto& flags : server->messageFlags("INBOX")) n += flags.find('S') != std::string::npos;
        return n;
    };
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return seen() == 1; }, 30s));
    settle();
    // Counted again after settling, so a late change that marked another message read would be
    // noticed.
    EXPECT_EQ(seen(), 1u);
    // A fresh lookup shows that the flag was stored in the library as well as sent to the server.
    auto stored = library->messageWithRemoteID(replyUID, *inbox);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->messageFlags() & mail::kMFMessageFlagRead);
    MailboxSourceSetMessageRulesFactory(nullptr);
    // The preference outlives the test, so the feature list is emptied and synchronized again.
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

} // namespace
} // namespace tessel::quillon
