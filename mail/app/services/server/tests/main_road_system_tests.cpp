// The services' main road, as a satellite of the application uses them: it
// sends a composed message's bytes with the compose sheet's send command to
// the application's service, the outbox delivery queue hands it to a real
// Postfix, which delivers it into a real Dovecot; read back over IMAP, it is
// the message sent. Then the satellite finds it with a search through the
// endpoint broker's search protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/helper_process.h"
#include "platform/netstate/netstate.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;
namespace mt = mail::testing;
namespace fs = std::filesystem;

// Waits as the application's main thread does, serving its main queue (the
// queue posts its counts there, the automatic fetch starts there).
// Deliveries through Postfix take their time on a loaded machine.
bool waitLong(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(90));
}

// What a compose sheet hands over: 8-bit text and a line that starts with
// a dot, which must cross SMTP stuffed and arrive as it was.
const std::string kMessage =
    "From: Tester <tester@example.com>\r\nTo: Tester <tester@example.com>\r\n"
    "Subject: Main road \xc3\xbc" "ber Postfix\r\nMessage-ID: <main-road-1@example.com>\r\n"
    "Date: Fri, 1 Jan 2027 02:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "Gr\xc3\xbc\xc3\x9f" "e aus dem Satelliten.\r\n.a line with a dot\r\n";

class MainRoadSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        std::string error;
        mt::DovecotServer::Options options;
        options.loadFixtures = false;
        dovecot = mt::DovecotServer::start(options, &error);
        ASSERT_TRUE(dovecot) << error;
        postfix = mt::PostfixServer::start(*dovecot, &error);
        ASSERT_TRUE(postfix) << error;
        account = mt::accountForServer(*dovecot, {{mail::MFMailAccountDescription, "Work"},
                                                  {mail::MailAccountEmailAddresses, "tester@example.com"}});
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({mt::deliveryAccountFor(*postfix)}).ok());

        // The machine's network is up, so the automatic fetch goes out.
        network = netstate::Session::create("quillon.services.mainroad");
        ASSERT_TRUE(network);
        ASSERT_TRUE(network->setValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"),
                                      prim::dict({{"PrimaryInterface", "en0"}})));

        ASSERT_TRUE(writeEntitlementPolicy(
            {{paths::program("quillon_services_satellite"), prim::dict({{postdesk::PDMailServicesEntitlement, true}})}}));
        name = uniqueServiceName();
        server = MailHopwireServices::createWithServiceName(name);
        MFRegisterMailServices(server);
        server->start();
        ASSERT_TRUE(server->isStarted());
    }
    void TearDown() override {
        if (server) server->stop();
        if (network) (void)network->removeValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"));
        MFDeliveryQueue::sharedDeliveryQueue()->waitUntilIdle();
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
        (void)mail::DeliveryAccount::setDeliveryAccounts({});
    }

    // Runs the satellite over `commands`; one answer a command. The main
    // loop runs meanwhile, as it does in the application.
    std::vector<std::string> runSatellite(const std::vector<std::string>& commands) {
        std::string input;
        for (const auto& c : commands) input += c + "\n";
        std::vector<std::string> lines;
        int status = -1;
        std::atomic<bool> done{false};
        std::thread talk([&] {
            testing::HelperProcess satellite("quillon_services_satellite", {name}, std::nullopt,
                                             testing::HelperProcess::Output::Standard, input);
            for (std::string line; !(line = satellite.readLine()).empty();) lines.push_back(line);
            status = satellite.wait(std::chrono::seconds(120));
            done = true;
        });
        runloop::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(240));
        talk.join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines.size(), commands.size());
        lines.resize(commands.size());
        return lines;
    }

    // The first INBOX message as Dovecot holds it, once there is one.
    std::string inboxMessage() {
        std::string body;
        waitLong([&] {
            auto client = mt::RawImapClient::connect(dovecot->port(), dovecot->options().user, dovecot->options().password);
            if (!client) return false;
            client->command("SELECT INBOX");
            std::string reply = client->command("FETCH 1 BODY.PEEK[]");
            size_t open = reply.find('{'), close = reply.find("}\r\n", open);
            if (open == std::string::npos || close == std::string::npos) return false;
            body = reply.substr(close + 3, std::stoul(reply.substr(open + 1, close - open - 1)));
            return true;
        });
        return body;
    }

    std::unique_ptr<mt::DovecotServer> dovecot;
    std::unique_ptr<mt::PostfixServer> postfix;
    std::shared_ptr<mail::IMAPAccount> account;
    netstate::SessionPtr network;
    std::string name;
    MailHopwireServicesRef server;
};

TEST_F(MainRoadSystemTest, ASatelliteSendsThroughPostfixIntoDovecotThenFindsItBySearch) {
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    ASSERT_TRUE(waitLong([&] { return queue->isReady(); }));
    std::atomic<int> started{0}, finished{0}, unsentZero{0};
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(&started, kMFDeliveryQueueProcessingStartedNotification, nullptr,
                       [&](const gnd::GndNotification&) { ++started; });
    center.addObserver(&finished, kMFDeliveryQueueProcessingFinishedNotification, nullptr,
                       [&](const gnd::GndNotification&) { ++finished; });
    center.addObserver(&unsentZero, kMFDeliveryQueueUnsentCountChangedNotification, nullptr,
                       [&](const gnd::GndNotification&) {
                           if (queue->numberOfPendingMessages() == 0) ++unsentZero;
                       });

    fs::path file = paths::resolve("main-road.eml");
    {
        std::ofstream out(file, std::ofstream::binary);
        out << kMessage;
    }
    auto sent = runSatellite({"send " + file.string()});
    EXPECT_NE(sent[0].find(std::string(postdesk::PDSendEmailResultKeySuccess) + "=true"), std::string::npos) << sent[0];

    ASSERT_TRUE(waitLong([&] { return finished >= 1; })) << postfix->log();
    queue->waitUntilIdle();
    EXPECT_GE(started, 1);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
    EXPECT_EQ(mail::MFMailMessageLibrary::defaultInstance()->nonDeletedCountForMailbox(*queue->outboxMailbox()), 0u);
    EXPECT_TRUE(waitLong([&] { return unsentZero >= 1; }));
    center.removeObserver(&started);
    center.removeObserver(&finished);
    center.removeObserver(&unsentZero);

    // Byte for byte what was sent, but for Postfix's trace headers.
    std::string delivered = inboxMessage();
    ASSERT_FALSE(delivered.empty()) << postfix->log();
    EXPECT_EQ(mt::withoutTraceHeaders(delivered), kMessage);

    // Option bit 1: the search first has the automatic fetch bring the
    // library up to date, so it finds what Postfix just delivered.
    auto found = runSatellite({"search 1 ber Postfix"});
    EXPECT_EQ(found[0], "found 1 Main road \xc3\xbc" "ber Postfix end 0") << found[0];
}

} // namespace
} // namespace tessel::quillon
