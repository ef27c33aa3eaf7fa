// Compose delivery: which compositions need it, that typed fields cannot
// add header lines, and the outcomes of a send through the queue's
// synchronous delivery against a Postfix of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_mail_compose_delivery_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/latelyused/latelyused_testing.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace mt = mail::testing;
using namespace std::chrono_literals;

// The recents store is bound at its first use: it is in place before any case.
class LatelyUsedInstalled : public ::testing::Environment {
public:
    // A fatal failure in an environment's SetUp makes googletest skip the tests, so no case binds
    // a store that was not installed.
    void SetUp() override { ASSERT_TRUE(latelyused::installForTesting(kLatelyUsedLibraryPath)); }
};
// Registered during static initialization, ahead of RUN_ALL_TESTS. Googletest owns the object from
// here on, so nothing in this file deletes it.
const auto* const kLatelyUsedInstalled = ::testing::AddGlobalTestEnvironment(new LatelyUsedInstalled);

// The addresses the application's recents hold that begin with `prefix`.
std::vector<std::string> recentAddressesBeginning(const std::string& prefix) {
    // Linked through the same path as the code under test, so the search reads the store that the
    // sends write to. A link without these entry points answers an empty list.
    static const auto link = latelyused::link(paths::resolve(kLatelyUsedLibraryPath));
    if (!link.defaultInstance || !link.performContactsSearch) return {};
    const char* kinds[] = {"email"};
    const char* domains[] = {kMFQuillonBundleIdentifier};
    // One kind and one domain: "email" and the bundle identifier are also what the sends are
    // recorded with. The query points into the two arrays and prefix, so they have to stay alive
    // while it is used.
    LUContactsSearchQuery query{kinds, 1, domains, 1, nullptr, prefix.c_str()};
    // Turns the callback search into a return value. The semaphore starts at 0, so the wait below
    // blocks until the callback signals, for at most 30 seconds.
    struct Answer {
        std::vector<std::string> addresses;
        dispatch::SemaphorePtr done = dispatch::Semaphore::create(0);
    } answer;
    link.performContactsSearch(
        link.defaultInstance(), &query,
        [](void* context, const LURecentContact* contacts, size_t count, const char*) {
            // The lambda captures nothing, so the answer comes in through context. Addresses are
            // copied into strings before the signal, and contacts is not needed after it.
            auto* a = static_cast<Answer*>(context);
            for (size_t i = 0; i < count; ++i) a->addresses.push_back(contacts[i].address);
            a->done->signal();
        },
        &answer);
    answer.done->wait(dispatch::timeFromNow(std::chrono::seconds(30)));
    return answer.addresses;
}

std::shared_ptr<compose::MFMailComposeController> composition(const std::string& subject,
                                                              std::vector<std::string> to = {"tester@example.com"}) {
    auto context = std::make_shared<compose::MFMailCompositionContext>();
    context->subject = subject;
    context->toRecipients = std::move(to);
    context->setSendingAddress("sender@example.org");
    context->messageBody = "line one\nline two";
    return compose::MFMailComposeController::initWithCompositionOptions(context);
}

// Three inputs give no controller: a composition still open, a cancelled one and a null pointer. A
// saved draft gives one that already knows it is saving; the sending side is covered by the cases
// below.
TEST(ComposeDelivery, OnlySentOrSavedCompositionsNeedDelivery) {
    auto open = composition("Open");
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(open));
    auto cancelled = composition("Cancelled");
    cancelled->cancel();
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(cancelled));
    auto draft = composition("Draft");
    draft->saveDraft();
    auto drafting = MFMailComposeDeliveryController::initWithComposeController(draft);
    ASSERT_TRUE(drafting);
    EXPECT_TRUE(drafting->isSavingAsDraft());
    EXPECT_FALSE(MFMailComposeDeliveryController::initWithComposeController(nullptr));
}

// The subject and a recipient each carry a CRLF followed by a Bcc line. The check parses the
// finished bytes, so it sees the headers as a receiver would.
TEST(ComposeDelivery, LineBreaksInFieldsDoNotMakeHeaders) {
    auto sent = composition("Hello\r\nBcc: evil@example.com", {"you@example.com\r\nBcc: hidden@example.com"});
    sent->send();
    auto delivery = MFMailComposeDeliveryController::initWithComposeController(sent);
    ASSERT_TRUE(delivery);
    auto parsed = mail::MFParseMimeMessage(delivery->messageData());
    EXPECT_FALSE(parsed.header("bcc").has_value());
    // CR and LF each became a space, hence two spaces after "Hello". The typed text survives as
    // part of the subject; only the line structure is lost.
    EXPECT_EQ(parsed.subject, "Hello  Bcc: evil@example.com");
}

// The composition's own identifier, the same however often its bytes are
// made (a failed send and its retry are one message), another for the next.
TEST(ComposeDelivery, EachCompositionCarriesOneMessageIDOfItsOwn) {
    // Makes the bytes twice from one controller and answers the identifier of each, so a caller
    // can tell a stable identifier from one made anew per call.
    auto idsOf = [](const std::shared_ptr<compose::MFMailComposeController>& compose) {
        auto delivery = MFMailComposeDeliveryController::initWithComposeController(compose);
        EXPECT_TRUE(delivery);
        // ASSERT needs a function returning void, so the lambda records the failure with EXPECT
        // and leaves by hand before the null pointer is used.
        if (!delivery) return std::pair<std::string, std::string>();
        auto data = delivery->messageData();
        std::string text(data.begin(), data.end());
        // The first and last match are the same position when there is one field. With no field
        // both are npos and this passes too; the checks on a and b below rule that out.
        EXPECT_EQ(text.find("Message-ID: "), text.rfind("Message-ID: ")) << text;
        return std::pair(mail::MFParseMimeMessage(data).messageID, mail::MFParseMimeMessage(delivery->messageData()).messageID);
    };
    auto first = composition("First"), second = composition("Second");
    first->send();
    // One is sent and the other saved, so both kinds of delivery are shown to carry an identifier.
    second->saveDraft();
    auto [a, again] = idsOf(first);
    auto b = idsOf(second).first;
    EXPECT_TRUE(a.ends_with("@example.org>")) << a;
    EXPECT_EQ(a, again);
    EXPECT_FALSE(b.empty());
    EXPECT_NE(a, b);
}

// Records what the application object is told.
class Recorder : public MFMailComposeDeliveryControllerDelegate {
public:
    void mailComposeDeliveryControllerWillAttemptToSend(MFMailComposeDeliveryController&) override { ++willSend; }
    void mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(
        MFMailComposeDeliveryController&, const mail::MFOutgoingMessageDeliveryRef& d) override {
        ++didSend;
        delivery = d;
    }
    void mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(MFMailComposeDeliveryController&,
                                                                          const std::string& account, bool ok) override {
        savedAccount = account;
        saved = ok;
    }
    // The callbacks run on the worker thread that deliver starts. Cases read the fields after its
    // join, which makes the plain ones below readable as well.
    std::atomic<int> willSend{0}, didSend{0};
    mail::MFOutgoingMessageDeliveryRef delivery;
    std::string savedAccount;
    bool saved = false;
};

// Gives each case a library and delivery queue of its own, plus a Dovecot and a Postfix started
// for it. The account lists are process-wide, so SetUp fills them and TearDown empties them for
// the next case.
class ComposeSends : public ::testing::Test {
protected:
    void SetUp() override {
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                             {mail::MailAccountHostname, "127.0.0.1"},
                                             {mail::MailAccountEmailAddresses, "sender@example.org"}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        // The counter gives each case its own directory, so outboxCount starts from 0 and "exactly
        // one" means this case's message.
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::testRoot() / ("compose-" + std::to_string(counter++)));
        ASSERT_TRUE(opened);
        library = *opened;
        auto monitor = MFDiskFreeSpaceMonitor::create();
        // 1 << 40 bytes is 1 TiB, so the queue's behaviour does not depend on how full the test
        // machine's disk is.
        monitor->setFreeBytesOverride(uint64_t(1) << 40);
        queue = MFDeliveryQueue::create(library, monitor);
        mt::DovecotServer::Options o;
        o.loadFixtures = false;
        std::string error;
        dovecot = mt::DovecotServer::start(o, &error);
        ASSERT_TRUE(dovecot) << error;
        // Postfix is started with a reference to the Dovecot server, so Dovecot has to be up
        // first.
        postfix = mt::PostfixServer::start(*dovecot, &error);
        ASSERT_TRUE(postfix) << error;
        // Comes last because the port is read from the running Postfix.
        ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts(
                        {mail::DeliveryAccount::create({{mail::MailAccountHostname, "127.0.0.1"},
                                                        {mail::MailAccountPortNumber, std::to_string(postfix->port())},
                                                        {mail::MailAccountSSLEnabled, "0"}})})
                        .ok());
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that failed early, when queue may still be null.
        // Waiting comes before the accounts are cleared, so that queued work does not lose them
        // halfway.
        if (queue) queue->waitUntilIdle();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        EXPECT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({}).ok());
    }
    // The attempt on a worker, as the shared job queue runs it.
    bool deliver(const std::shared_ptr<MFMailComposeDeliveryController>& controller) {
        // The join makes the worker's writes visible here, so a case can read ok, the controller
        // and its recorder without a lock.
        bool ok = false;
        std::thread worker([&] { ok = controller->deliverMessage(); });
        worker.join();
        return ok;
    }
    size_t outboxCount() { return library->nonDeletedCountForMailbox(*queue->outboxMailbox()); }

    // Static because googletest makes a new fixture object for each test, and a plain member would
    // start at 0 every time.
    static inline int counter = 0;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    MFDeliveryQueueRef queue;
    // Members are destroyed in reverse order, so postfix goes before the dovecot it was started
    // with.
    std::unique_ptr<mt::DovecotServer> dovecot;
    std::unique_ptr<mt::PostfixServer> postfix;
};

// The good path, seen from every side: one notification, one call of each send callback, the
// delivered status, no error and an empty outbox.
TEST_F(ComposeSends, ASuccessfulSendPostsDidSendOnce) {
    auto compose = composition("Sent");
    compose->send();
    auto controller = MFMailComposeDeliveryController::initWithComposeController(compose);
    ASSERT_TRUE(controller);
    controller->setDeliveryQueue(queue);
    auto recorder = std::make_shared<Recorder>();
    controller->setDelegate(recorder);
    std::atomic<int> posted{0};
    const void* object = nullptr;
    // The address of posted identifies the observer for removeObserver. The callback refers to
    // locals, so it must be removed before they go away; the delivery is checked with EXPECT,
    // which keeps the removal reachable when the send fails.
    gnd::GndNotificationCenter::defaultCenter().addObserver(&posted, kMailComposeControllerDidSendMail, nullptr,
                                                            [&](const gnd::GndNotification& n) {
                                                                ++posted;
                                                                object = n.object;
                                                            });
    EXPECT_TRUE(deliver(controller)) << postfix->log();
    gnd::GndNotificationCenter::defaultCenter().removeObserver(&posted);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(object, controller.get());
    EXPECT_EQ(recorder->willSend, 1);
    EXPECT_EQ(recorder->didSend, 1);
    EXPECT_EQ(controller->lastDeliveryStatus(), mail::kMFDeliveryStatusDelivered);
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(outboxCount(), 0u);
}

// The test's Postfix refuses this recipient. The attempt answers false, yet the message is not
// lost: the status says it was kept, and the library's mailbox and the queue's own count both show
// one message.
TEST_F(ComposeSends, AFailedSendStaysInTheOutboxSavedToOutbox) {
    auto compose = composition("Refused", {"reject@example.com"});
    compose->send();
    auto controller = MFMailComposeDeliveryController::initWithComposeController(compose);
    ASSERT_TRUE(controller);
    controller->setDeliveryQueue(queue);
    EXPECT_FALSE(deliver(controller));
    EXPECT_EQ(controller->lastDeliveryStatus(), mail::kMFDeliveryStatusQueuedInOutbox);
    auto error = controller->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1030);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the localized text, a space, then any further detail.
    EXPECT_EQ(error->message().rfind(MFLocalizedString("SAVED_TO_OUTBOX") + " ", 0), 0u) << error->message();
    EXPECT_EQ(outboxCount(), 1u);
    EXPECT_EQ(queue->numberOfPendingMessages(), 1u);
}

TEST_F(ComposeSends, EverySendAttemptRecordsItsRecipientsAsRecents) {
    // One that goes out and one the server refuses (and the outbox keeps):
    // the user wrote to both.
    const auto prefix = "recent-" + std::to_string(counter) + "-";
    const std::vector<std::vector<std::string>> sends = {{prefix + "sent@example.com"},
                                                         {"reject@example.com", prefix + "kept@example.com"}};
    for (const auto& to : sends) {
        auto compose = composition("To recents", to);
        compose->send();
        auto controller = MFMailComposeDeliveryController::initWithComposeController(compose);
        ASSERT_TRUE(controller);
        controller->setDeliveryQueue(queue);
        // The answer is left unchecked: the second send is refused, and its recipients are
        // expected in the recents all the same.
        deliver(controller);
    }
    auto recents = recentAddressesBeginning(prefix);
    // Sorting takes the search's own ranking out of the comparison; "kept" comes before "sent".
    std::sort(recents.begin(), recents.end());
    EXPECT_EQ(recents, (std::vector<std::string>{prefix + "kept@example.com", prefix + "sent@example.com"}));
}

TEST_F(ComposeSends, ADraftOfAnAccountThatIsGoneGoesToTheLocalDrafts) {
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    auto compose = composition("Draft");
    compose->saveDraft();
    auto controller = MFMailComposeDeliveryController::initWithComposeController(compose);
    ASSERT_TRUE(controller);
    auto recorder = std::make_shared<Recorder>();
    controller->setDelegate(recorder);
    EXPECT_TRUE(deliver(controller));
    EXPECT_TRUE(recorder->saved);
    // The delegate hears which account took the draft, not the one the sending address used to
    // belong to.
    EXPECT_EQ(recorder->savedAccount, mail::LocalAccount::localAccount()->uniqueId());
}

// A draft opened again from its mailbox is replaced by the next save and
// by the send: the mailbox keeps one version of the composition.
TEST_F(ComposeSends, AReopenedDraftIsReplacedWhenSavedAgainAndWhenSent) {
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    // With no mail accounts the drafts land in the local account, so its library is searched below
    // and not the fixture's.
    auto drafts = mail::LocalAccount::localAccount()->library();
    // Saves or sends `compose` and answers the saved message's identifier.
    auto deliverComposition = [&](const std::shared_ptr<compose::MFMailComposeController>& compose) {
        auto controller = MFMailComposeDeliveryController::initWithComposeController(compose);
        EXPECT_TRUE(controller);
        if (!controller) return std::string();
        controller->setDeliveryQueue(queue);
        EXPECT_TRUE(deliver(controller)) << (controller->error() ? controller->error()->message() : "");
        // The identifier is fixed per composition, so bytes made after the delivery still name the
        // message that was stored.
        return mail::MFParseMimeMessage(controller->messageData()).messageID;
    };
    // Restores a composition from the stored message. It has to remember that message's
    // identifier, because the next save or send replaces the version it names.
    auto reopened = [&](const std::string& messageID) {
        auto draft = drafts->messageForMessageID(messageID);
        EXPECT_TRUE(draft) << messageID;
        auto compose = compose::MFMailComposeController::initWithCompositionOptions(
            compose::MFMailCompositionContext::initDraftRestoreOfMessage(draft));
        EXPECT_EQ(compose->lastDraftMessageID(), messageID);
        return compose;
    };

    auto first = composition("Draft");
    first->saveDraft();
    const auto firstID = deliverComposition(first);
    ASSERT_TRUE(drafts->messageForMessageID(firstID));
    EXPECT_FALSE(first->lastDraftMailboxUid()) << "a new composition replaces nothing";

    // The edited draft is stored under an identifier of its own, so both lookups are needed: the
    // second must be found and the first must not.
    auto again = reopened(firstID);
    again->setSubject("Draft, edited");
    again->saveDraft();
    const auto secondID = deliverComposition(again);
    EXPECT_TRUE(drafts->messageForMessageID(secondID));
    EXPECT_FALSE(drafts->messageForMessageID(firstID)) << "the earlier version is gone";

    // The account is back for the send, while the draft still lies in the local account's library.
    // The send therefore has to remove it from a different account than the one it sends from.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    auto sent = reopened(secondID);
    sent->compositionContext()->setSendingAddress("sender@example.org");
    sent->setToRecipients({"tester@example.com"});
    sent->send();
    // The returned identifier is not needed; the helper itself checks that the send succeeded.
    deliverComposition(sent);
    EXPECT_FALSE(drafts->messageForMessageID(secondID)) << "sent, the draft is gone";
}

} // namespace
} // namespace tessel::quillon
