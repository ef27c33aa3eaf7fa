// The service server in a test model of the application (an IMAP account
// on a real Dovecot) against satellite processes over real Hopwire: the
// account and mailbox services, refusals without the entitlement, the
// endpoint broker, and two clients of one protocol.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Starts a mail server, an account on it and the service server inside the test process, then
// drives them with satellite programs run as separate processes. SetUp() registers the account and
// writes the entitlement policy before the server starts, so the first request already finds both.
// Tests pass commands as the satellite's input and compare its printed lines by position. The
// account list, the policy file and the shared endpoint broker belong to the whole process or its
// run directory, not to one fixture.
class SatelliteSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        std::string error;
        dovecot = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &error);
        ASSERT_TRUE(dovecot) << error;
        account = mail::testing::accountForServer(*dovecot, {{mail::MFMailAccountDescription, "Work"},
                                                        {mail::MailAccountEmailAddresses, "tester@example.com"}});
        ASSERT_TRUE(account);
        // Makes the account known to the whole process, which is where the tests later look it up
        // by its identifier.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        // The push state test needs this mailbox, and it can be found only after the list has been
        // fetched above.
        ASSERT_TRUE(account->mailboxUidForPath("Archive"));

        // Both programs are listed, one with the entitlement and one with an empty set, so the
        // refusal test covers a known program that lacks the key. The writer resolves each path
        // with canonical(), which throws if the program does not exist.
        ASSERT_TRUE(writeEntitlementPolicy(
            {{paths::program("quillon_services_satellite"), prim::dict({{postdesk::PDMailServicesEntitlement, true}})},
             {paths::program("quillon_services_satellite_plain"), prim::Dictionary::make()}}));
        name = uniqueServiceName();
        server = MailHopwireServices::createWithServiceName(name);
        MFRegisterMailServices(server);
        server->start();
        ASSERT_TRUE(server->isStarted());
    }
    void TearDown() override {
        // A fatal failure in SetUp() skips the test body but still runs TearDown(), so either
        // member may be unset. The server stops first, so that no new request gives the account
        // more work while it is waited for.
        if (server) server->stop();
        if (account) account->waitForPendingWork();
    }

    // Runs a satellite over `commands` and gives its answers, one a command.
    std::vector<std::string> runSatellite(const char* program, const std::vector<std::string>& commands) {
        std::string input;
        for (const auto& c : commands) input += c + "\n";
        testing::HelperProcess satellite(program, {name}, std::nullopt, testing::HelperProcess::Output::Standard, input);
        std::vector<std::string> lines;
        // Reading stops at the first empty line, which is also what the end of the output gives.
        for (std::string line; !(line = satellite.readLine()).empty();) lines.push_back(line);
        EXPECT_EQ(satellite.wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(lines.size(), commands.size());
        // The count check above does not end the test, so the list is brought to the expected size
        // and a caller's out[i] stays in range when answers are missing.
        lines.resize(commands.size());
        return lines;
    }
    static bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }
    // Builds the text as the satellite prints it, key, "=" and number, for a search within the
    // line.
    static std::string codeIs(int64_t code) { return std::string(postdesk::_PDMailServiceKeyErrorCode) + "=" + std::to_string(code); }

    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    std::shared_ptr<mail::IMAPAccount> account;
    std::string name;
    MailHopwireServicesRef server;
};

TEST_F(SatelliteSystemTest, AnEntitledSatelliteUsesTheAccountAndMailboxServices) {
    const std::string id = account->uniqueId();
    // The "@" makes the satellite send a list, so one identifier goes out as a list of one, and
    // "id,other" as a list of two.
    const std::string ids = "PDAccountsArgumentAccountUniqueIdentifiers@=";
    // The first two literals have no comma between them and join into one command. The list
    // therefore holds thirteen commands, and out[0] to out[12] follow their order.
    auto out = runSatellite("quillon_services_satellite", {
        "PDAccountsListAccounts PDAccountsArgumentKeys@=PDAccountResultsKeyName,NotAKey,"
        "PDAccountResultsKeyRestrictedFromParcelink,PDAccountResultsKeySupportsParcelink",
        "PDAccountsListMailboxes " + ids + id + " PDAccountsArgumentKeys@=PDMailboxResultsRelativePath",
        "PDAccountsListMailboxes " + ids + "no-such-account",
        "PDAccountsListMailboxes PDAccountsArgumentKeys@=PDMailboxResultsRelativePath",
        "PDAccountsMailboxPushState " + ids + id + " PDAccountsArgumentMailboxRelativePath=NoSuchBox PDAccountsArgumentMailboxPushState?=true",
        "PDAccountsMailboxPushState " + ids + id + " PDAccountsArgumentMailboxRelativePath=Archive PDAccountsArgumentMailboxPushState?=true",
        "PDKeyValueStoreValueForKey PDKeyValueStoreArgumentKey=UseAccountSignatures",
        "PDKeyValueStoreValueForKey PDKeyValueStoreArgumentKey=NotASetting",
        "PDAccountsListAccounts !noargs",
        "-",
        "NoSuchService",
        "PDSendEmailComposeSheetCommand",
        "endpoint PDDStorageProtocol reclaimableSpaceWithCompletion:",
    });
    // Records hold only the keys of the table, with their types.
    EXPECT_TRUE(has(out[0], "PDAccountResultsKeyName")) << out[0];
    // The records arrive as a list, which the satellite prints through its description. That is
    // why the checks search for parts of the line instead of comparing all of it.
    EXPECT_TRUE(has(out[0], "Work")) << out[0];
    EXPECT_FALSE(has(out[0], "NotAKey")) << out[0];
    EXPECT_TRUE(has(out[0], "\"PDAccountResultsKeyRestrictedFromParcelink\": 1")) << out[0];
    EXPECT_TRUE(has(out[0], "\"PDAccountResultsKeySupportsParcelink\": false")) << out[0];
    EXPECT_FALSE(has(out[0], "_PDMailServiceKeyErrorCode")) << out[0];

    EXPECT_TRUE(has(out[1], "INBOX") && has(out[1], "Archive")) << out[1];
    // An unknown account and a request that names no account get the same code and domain.
    for (int i : {2, 3}) {
        EXPECT_TRUE(has(out[i], codeIs(1001))) << out[i];
        EXPECT_TRUE(has(out[i], "=PDAccountsErrorDomain")) << out[i];
    }
    EXPECT_TRUE(has(out[4], codeIs(1003))) << out[4];
    // The failed request must not have created the mailbox it named.
    EXPECT_FALSE(account->mailboxUidForPath("NoSuchBox"));
    EXPECT_TRUE(has(out[5], "PDAccountsResultSuccess=true")) << out[5];
    bool archivePushed = false;
    // The comparison binds tighter than |=, so the flag stays true once one pushed mailbox
    // matches.
    for (const auto& m : account->pushedMailboxUids()) archivePushed |= m->path() == "Archive";
    EXPECT_TRUE(archivePushed);

    EXPECT_TRUE(has(out[6], "PDKeyValueStoreResultValue=false")) << out[6];
    // An unknown setting is not an error: the reply has neither a value nor an error code.
    EXPECT_EQ(out[7], "reply");
    EXPECT_TRUE(has(out[8], codeIs(1500))) << out[8];
    EXPECT_TRUE(has(out[9], codeIs(1502))) << out[9];
    EXPECT_TRUE(has(out[10], codeIs(1503))) << out[10];
    // A send without the message's bytes is answered "not sent".
    EXPECT_TRUE(has(out[11], "PDSendEmailResultKeySuccess=false")) << out[11];
    // The storage protocol's own answer: the purgeable figure of the store.
    EXPECT_EQ(out[12], "object " + std::to_string(MFMailPurgeableStorage(nullptr).purgeableSpace()));

    // Removal deletes what it finds, its mailboxes with it, and reports what
    // it did not find.
    ASSERT_FALSE(account->allMailboxUids().empty());
    // Comes last because it removes the account that the checks above depend on. One known and one
    // unknown identifier go in a single request, so a partial failure is seen: the reply has an
    // error and the known account is gone all the same.
    auto removal = runSatellite("quillon_services_satellite", {"PDAccountsRemoveAccounts " + ids + id + ",no-such-account"});
    EXPECT_TRUE(has(removal[0], codeIs(1001))) << removal[0];
    EXPECT_FALSE(mail::MailAccount::accountWithUniqueId(id));
    EXPECT_TRUE(account->allMailboxUids().empty());
}

TEST_F(SatelliteSystemTest, ASatelliteWithoutTheEntitlementIsRefused) {
    auto out = runSatellite("quillon_services_satellite_plain", {
        "PDAccountsListAccounts PDAccountsArgumentKeys@=PDAccountResultsKeyName",
        "PDKeyValueStoreValueForKey PDKeyValueStoreArgumentKey=UseAccountSignatures",
        "PDAccountsAttachmentCapabilities",
        "endpoint PDDStorageProtocol reclaimableSpaceWithCompletion:",
    });
    EXPECT_TRUE(has(out[0], codeIs(1504))) << out[0];
    EXPECT_TRUE(has(out[0], "=PDMailServiceErrorDomain")) << out[0];
    EXPECT_TRUE(has(out[1], codeIs(1504))) << out[1];
    // Served without the entitlement: its own answer (the engine offers no
    // capabilities), not a refusal.
    EXPECT_TRUE(has(out[2], codeIs(1001))) << out[2];
    EXPECT_TRUE(has(out[2], "=PDAccountsErrorDomain")) << out[2];
    // The endpoint is given, the connection to it is not accepted.
    EXPECT_EQ(out[3], "object-error " + std::to_string(hopwire::kInterfaceConnectionInvalid));
    // The refused requests leave the account list as SetUp() made it.
    ASSERT_EQ(mail::MailAccount::mailAccounts().size(), 1u);
}

TEST_F(SatelliteSystemTest, TwoSatellitesOfOneProtocolAreServedApart) {
    const fs::path go = paths::runDir() / ("go." + name);
    // waitfile ends as soon as the file exists, so a leftover one would let the satellites go
    // before they are counted.
    fs::remove(go);
    // waitfile prints nothing but keeps the process running after its answer, so both clients are
    // still connected when the listener is examined.
    const std::string input = "endpoint PDDStorageProtocol reclaimableSpaceWithCompletion:\nwaitfile " + go.string() + "\n";
    testing::HelperProcess first("quillon_services_satellite", {name}, std::nullopt,
                                 testing::HelperProcess::Output::Standard, input);
    // Started before the first one's answer is read, so the two run side by side.
    testing::HelperProcess second("quillon_services_satellite", {name}, std::nullopt,
                                  testing::HelperProcess::Output::Standard, input);
    const std::string a = first.readLine(), b = second.readLine();
    // Both answered, each over a connection of its own to the one listener.
    const std::string figure = "object " + std::to_string(MFMailPurgeableStorage(nullptr).purgeableSpace());
    EXPECT_EQ(a, figure);
    EXPECT_EQ(b, figure);
    auto listener = MFHopwireEndpointService::sharedInstance().listenerForProtocolNamed(postdesk::PDDStorageProtocol);
    ASSERT_TRUE(listener);
    // Counts by process, because the listener belongs to the shared broker and may have clients
    // from elsewhere. A client whose connection is gone counts as pid 0, which matches neither
    // satellite; each match adds 1.
    auto fromSatellites = [&] {
        size_t n = 0;
        for (const auto& c : listener->clients()) {
            auto ic = c->connection();
            pid_t pid = ic && ic->connection() ? ic->connection()->peerPid() : 0;
            n += pid == first.pid() || pid == second.pid();
        }
        return n;
    };
    EXPECT_EQ(fromSatellites(), 2u);
    // The temporary stream creates the file and closes it at the end of the statement, which
    // releases both satellites.
    std::ofstream(go.string()).put('\n');
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);
    // Both clients are forgotten once their processes are gone.
    EXPECT_TRUE(testing::waitFor([&] { return fromSatellites() == 0; }));
}

} // namespace
} // namespace tessel::quillon
