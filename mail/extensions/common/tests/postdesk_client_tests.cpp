// PostDesk's client side against the mail application's own service server
// (in this process, on the application's service name) over a real Dovecot:
// searching for a message's bytes, reading and removing accounts, sending a
// model through Postfix into Dovecot, and the errors a client sees when the
// application refuses it.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/extensions/common/pd_mail_services.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::postdesk {
namespace {

namespace mt = mail::testing;
using namespace std::chrono_literals;

// Answers arrive through callbacks, so a condition given here reads them under a lock or through
// an atomic.
bool waitLong(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition, std::chrono::seconds(90)); }

// The programs allowed to use the services: this one, or nobody.
bool allowThisProgram(bool allowed) {
    auto policy = paths::resolve("System/Library/Security/entitlements.plist");
    if (!paths::ensureDirectory(policy.parent_path())) return false;
    auto entitlements = prim::Dictionary::make();
    if (allowed) entitlements->set(PDMailServicesEntitlement, true);
    auto file = prim::Dictionary::make();
    // The program keeps its entry either way; when it is not allowed, the entry's entitlements are
    // an empty dictionary.
    file->set(std::filesystem::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", entitlements}}));
    return prim::writePlistFile(policy, *file, prim::PlistFormat::XML, 0644).ok();
}

// The application's service name is held by a process for its life, so
// the cases of one process share one server.
quillon::MailHopwireServicesRef sharedServer() {
    // The static is built on the first call only. The services are registered before start, so a
    // client cannot reach a server that still lacks them.
    static quillon::MailHopwireServicesRef server = [] {
        auto s = quillon::MailHopwireServices::createWithServiceName(PDMailServicesMachServiceName);
        quillon::MFRegisterMailServices(s);
        s->start();
        return s;
    }();
    return server;
}

// The cases of one process share the library, so each case's message has
// a subject of its own.
std::string fixtureMessage(const std::string& tag) {
    // Tag "4242.1" gives the subject "Quarterly figures 4242.1". The lines end in CRLF because the
    // search test compares the whole message byte for byte.
    return "From: Ann <ann@example.org>\r\nTo: Tester <tester@example.com>\r\nSubject: Quarterly figures " + tag +
           "\r\nMessage-ID: <figures-" + tag + "@example.org>\r\nDate: Thu, 31 Dec 2026 09:00:00 +0000\r\n\r\n"
           "The figures.\r\n";
}

// Gathers what a search delivers. The search holds its delegate weakly, so a test must keep its
// own shared pointer to the collector until the search finishes.
struct Collector : PDSearchDelegate {
    std::mutex mu;
    std::vector<prim::Ref<prim::Dictionary>> results;
    int finishes = 0;
    prim::Ref<prim::Error> error;
    void searchDidFindResults(PDSearch&, const std::vector<prim::Ref<prim::Dictionary>>& r) override {
        std::lock_guard lock(mu);
        // Results may come in several groups, so each is appended rather than replacing the last.
        results.insert(results.end(), r.begin(), r.end());
    }
    void searchDidFinishWithError(PDSearch&, prim::Ref<prim::Error> e) override {
        std::lock_guard lock(mu);
        // A count instead of a flag lets a test notice a second finish. The error is stored under
        // the same lock, so whoever sees the count also sees the error.
        ++finishes;
        error = e;
    }
    bool finished() {
        // Takes the mutex itself, so calling this with mu already held would deadlock.
        std::lock_guard lock(mu);
        return finishes > 0;
    }
};

struct ErrorBox {
    std::mutex mu;
    std::vector<prim::Ref<prim::Error>> errors;
    PDRemoteProxy::ErrorHandler handler() {
        // The handler keeps a bare pointer to this box, so the box must be declared before the
        // proxy that uses it and thus be destroyed after it.
        return [this](prim::Ref<prim::Error> e) {
            std::lock_guard lock(mu);
            errors.push_back(e);
        };
    }
    size_t count() {
        std::lock_guard lock(mu);
        return errors.size();
    }
};

PDCriterion subjectContains(const std::string& text) {
    return PDCriterion(PDCriterionTypeSubject, PDCriterionQualifierContains, prim::String::make(text));
}

// Gives each case its own Dovecot with one message and an account already synced to it. The
// service server and the process-wide account lists outlive a case, so TearDown has to empty the
// lists.
class PostDeskClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        mt::DovecotServer::Options options;
        // Without the fixture mail the INBOX holds just the message added below, so a message
        // delivered later is number 2.
        options.loadFixtures = false;
        std::string error;
        dovecot = mt::DovecotServer::start(options, &error);
        ASSERT_TRUE(dovecot) << error;
        static int cases = 0;
        // The counter separates the cases of one process and the process id separates processes:
        // the second case of process 4242 has tag "4242.2".
        tag = std::to_string(::getpid()) + "." + std::to_string(++cases);
        fixture = fixtureMessage(tag);
        // The message must be on the server before the fetch below, or the library would not hold
        // it when a test searches.
        dovecot->addMessage("INBOX", fixture);
        account = mt::accountForServer(*dovecot, {{mail::MFMailAccountDescription, "Work"},
                                                  {mail::MailAccountEmailAddresses, "tester@example.com"}});
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        // The mailbox list comes first because the next line dereferences the INBOX's uid, which
        // has to be known by then.
        ASSERT_TRUE(account->fetchMailboxList().ok());
        ASSERT_TRUE(account->fetchMessagesInMailbox(*account->mailboxUidForPath("INBOX")).ok());
        // The policy file outlasts a case and one case withdraws the entitlement, so each setup
        // grants it again.
        ASSERT_TRUE(allowThisProgram(true));
    }
    void TearDown() override {
        // Deliveries and account work are drained before the lists are emptied and the server goes
        // away, so that nothing still running loses its account midway.
        quillon::MFDeliveryQueue::sharedDeliveryQueue()->waitUntilIdle();
        // TearDown also runs after a failed SetUp, when there may be no account yet.
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
        (void)mail::DeliveryAccount::setDeliveryAccounts({});
    }

    std::string tag, fixture;
    std::unique_ptr<mt::DovecotServer> dovecot;
    // Declared after the server, so the fixture releases its account before the server object is
    // destroyed.
    std::shared_ptr<mail::IMAPAccount> account;
};

TEST_F(PostDeskClientTest, ASearchGivesTheMessagesBytesThenFinishes) {
    ASSERT_TRUE(sharedServer()->isStarted());
    auto collector = std::make_shared<Collector>();
    auto search = PDSearch::findMessageData({_PDResultsKeyRFC822Data}, subjectContains("figures " + tag), 0, collector);
    ASSERT_TRUE(waitLong([&] { return collector->finished(); }));
    std::lock_guard lock(collector->mu);
    EXPECT_EQ(collector->finishes, 1);
    // The streamed text is evaluated only on failure, so a null error is not dereferenced here.
    EXPECT_FALSE(collector->error) << collector->error->message();
    ASSERT_EQ(collector->results.size(), 1u);
    auto bytes = prim::cast<prim::Data>(collector->results[0]->get(_PDResultsKeyRFC822Data));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->bytes().begin(), bytes->bytes().end()), fixture);
    EXPECT_TRUE(search->isFinished());
}

TEST_F(PostDeskClientTest, TheApplicationsErrorsAndAbsenceReachTheHandler) {
    ASSERT_TRUE(sharedServer()->isStarted());
    // A criterion the application cannot convert: its own code ends the search.
    auto bad = std::make_shared<Collector>();
    auto search = PDSearch::findMessageData({_PDResultsKeyRFC822Data},
                                            PDCriterion(PDCriterionTypeSubject, "NoSuchQualifier", prim::String::make("x")),
                                            0, bad);
    ASSERT_TRUE(waitLong([&] { return bad->finished(); }));
    {
        std::lock_guard lock(bad->mu);
        ASSERT_TRUE(bad->error);
        EXPECT_EQ(bad->error->domain(), PDMailSearchErrorDomain);
        EXPECT_EQ(bad->error->code(), 1503);
    }

    // A protocol nobody serves: the broker gives no endpoint.
    ErrorBox unknown;
    // No call is made on this proxy; creating it is enough for the handler to hear of the failure.
    auto proxy = PDHopwireService::remoteProxyForHopwireInterface(
        GndHopwireInterface::interfaceWithProtocol("PDDNoSuchProtocol", std::make_shared<hopwire::Interface>()),
        unknown.handler());
    ASSERT_TRUE(waitLong([&] { return unknown.count() == 1; }));
    EXPECT_NE(unknown.errors[0]->code(), 0);

    // Without the entitlement the application refuses the client.
    ASSERT_TRUE(allowThisProgram(false));
    auto refused = std::make_shared<Collector>();
    // "Quarterly" occurs in every fixture subject, this case's included, so an allowed search
    // would find something and empty results show the refusal.
    auto refusedSearch = PDSearch::findMessageData({_PDResultsKeyRFC822Data}, subjectContains("Quarterly"), 0, refused);
    ASSERT_TRUE(waitLong([&] { return refused->finished(); }));
    std::lock_guard lock(refused->mu);
    EXPECT_TRUE(refused->results.empty());
    EXPECT_TRUE(refused->error);
}

TEST_F(PostDeskClientTest, AccountsAreListedByKeyAndRemovedByIdentifier) {
    ASSERT_TRUE(sharedServer()->isStarted());
    std::atomic<bool> done{false};
    std::vector<prim::Ref<prim::Dictionary>> accounts;
    PDAccounts::accountValuesForKeys({PDAccountResultsKeyAccountReference, PDAccountResultsKeyPCStyle,
                                      PDAccountResultsKeyCanFetch},
                                     [&](std::vector<prim::Ref<prim::Dictionary>> a) {
                                         accounts = std::move(a);
                                         // Set after the list is stored: the test thread reads the
                                         // list only once it sees this atomic, which makes the
                                         // list visible without a mutex.
                                         done = true;
                                     });
    ASSERT_TRUE(waitLong([&] { return done.load(); }));
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0]->get(PDAccountResultsKeyAccountReference));
    EXPECT_TRUE(accounts[0]->get(PDAccountResultsKeyCanFetch));
    auto style = accounts[0]->getInt(PDAccountResultsKeyPCStyle);
    ASSERT_TRUE(style);
    // Which of the three styles the account has is left open; only the range is checked.
    EXPECT_TRUE(*style >= 0 && *style <= 2) << *style;

    prim::Ref<prim::Error> error;
    EXPECT_FALSE(PDAccounts::deleteAccountsWithUniqueIdentifiers({"no-such-account"}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), PDAccountsErrorDomain);
    // The failed removal must leave the real account in place.
    EXPECT_TRUE(mail::MailAccount::accountWithUniqueId(account->uniqueId()));
    // Cleared so that the check after the next call shows that success leaves no error behind.
    error = nullptr;
    EXPECT_TRUE(PDAccounts::deleteAccountsWithUniqueIdentifiers({account->uniqueId()}, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(mail::MailAccount::accountWithUniqueId(account->uniqueId()));
}

// Follows a model from the client through the application's delivery queue and Postfix back into
// the INBOX that the fixture account reads.
TEST_F(PostDeskClientTest, AModelIsSentThroughPostfixIntoDovecot) {
    ASSERT_TRUE(sharedServer()->isStarted());
    std::string error;
    auto postfix = mt::PostfixServer::start(*dovecot, &error);
    ASSERT_TRUE(postfix) << error;
    // The outgoing account is set before the wait for the queue, and nothing is sent until the
    // queue reports ready.
    ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({mt::deliveryAccountFor(*postfix)}).ok());
    ASSERT_TRUE(waitLong([&] { return quillon::MFDeliveryQueue::sharedDeliveryQueue()->isReady(); }));

    PDEmailModel model;
    model.sender = "Tester <tester@example.com>";
    model.subject = "From the widget";
    model.body = "Sent through PostDesk.";
    prim::Ref<prim::Error> e;
    // Without a recipient nothing is asked of the application.
    EXPECT_FALSE(PDSendEmail::sendEmail(model, false, 30, &e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain(), PDSendEmailErrorDomain);
    // The sender is set, so the missing recipients alone account for this code.
    EXPECT_EQ(e->code(), PDSendEmailErrorCannotSend);

    model.to = {"tester@example.com"};
    e = nullptr;
    auto sent = PDSendEmail::sendEmail(model, false, 30, &e);
    ASSERT_TRUE(sent) << (e ? e->message() : "");
    EXPECT_FALSE(sent->messageID.empty());
    std::string delivered;
    // A successful send means the application took the message, not that it has arrived, so the
    // mailbox is polled over a new connection each time.
    ASSERT_TRUE(waitLong([&] {
        auto client = mt::RawImapClient::connect(dovecot->port(), dovecot->options().user, dovecot->options().password);
        if (!client) return false;
        client->command("SELECT INBOX");
        // Number 1 is the fixture message. Until number 2 exists the answer lacks the subject and
        // the wait goes on; PEEK leaves the message unmarked as seen.
        delivered = client->command("FETCH 2 BODY.PEEK[]");
        return delivered.find("From the widget") != std::string::npos;
    })) << postfix->log();
    EXPECT_NE(delivered.find("Sent through PostDesk."), std::string::npos) << delivered;
}

} // namespace
} // namespace tessel::postdesk
