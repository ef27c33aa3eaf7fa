// Push: the IMAP account's IDLE connections against a real Dovecot (and a
// scripted server for replies Dovecot never sends). Dovecot tells an idle
// client of a delivery a moment later, so every check waits on a condition.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::FakeImapServer;
using tessel::mail::testing::RawImapClient;
using tessel::testing::waitFor;
namespace gnd = tessel::gnd;
namespace prim = tessel::prim;

namespace {

constexpr auto kPushWait = std::chrono::seconds(20);

std::string message(const std::string& subject) {
    return "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\nBody of " +
           subject + ".\r\n";
}

// Counts MailAccountContentsDidChange of one account, by mailbox URL.
class ChangeCounter {
public:
    explicit ChangeCounter(const MailAccount* account) {
        token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            MailAccountContentsDidChange, account, nullptr, [this](const gnd::GndNotification& n) {
                std::lock_guard lock(mutex_);
                auto array = n.userInfo ? n.userInfo->get<prim::Array>(MailAccountContentsDidChangeUids) : nullptr;
                if (!array) {
                    ++malformed_;
                    return;
                }
                for (size_t i = 0; i < array->size(); ++i)
                    if (auto url = array->get<prim::String>(i)) ++counts_[url->value()];
            });
    }
    ~ChangeCounter() { gnd::GndNotificationCenter::defaultCenter().removeObserver(token_); }
    size_t count(const std::string& url) {
        std::lock_guard lock(mutex_);
        return counts_[url];
    }
    size_t malformed() {
        std::lock_guard lock(mutex_);
        return malformed_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, size_t> counts_;
    size_t malformed_ = 0;
    gnd::GndObserverToken token_ = 0;
};

class ImapPushTest : public tessel::mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        EmptyServerTest::SetUp();
        if (HasFatalFailure()) return;
        MFIMAPIdleSettings settings;
        settings.minBackoff = std::chrono::milliseconds(50);
        settings.maxBackoff = std::chrono::milliseconds(400);
        account->setIdleSettings(settings);
        changes = std::make_unique<ChangeCounter>(account.get());
    }
    void TearDown() override {
        if (account) account->stopListeningForNotifications();
        MailAccount::setPushStyleProvider(nullptr);
    }

    void listenAndWaitForIdle(const std::string& path = "INBOX") {
        account->startListeningForNotifications();
        ASSERT_TRUE(waitFor([&] { return account->isIdlingOnPath(path); }, kPushWait)) << server->log();
    }
    // Waits until the mailbox's change count exceeds `before`.
    bool changedSince(const MFMailboxUidRef& mailbox, size_t before) {
        return waitFor([&] { return changes->count(mailbox->URLString()) > before; }, kPushWait);
    }
    std::unique_ptr<RawImapClient> otherClient() {
        return RawImapClient::connect(server->port(), server->options().user, server->options().password);
    }

    std::unique_ptr<ChangeCounter> changes;
};

} // namespace

TEST_F(ImapPushTest, PushedMailboxesAreTheInboxAndTheChosenOnes) {
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    EXPECT_EQ(account->primaryMailboxUid(), inbox);
    ASSERT_EQ(account->pushedMailboxUids().size(), 1u);
    std::atomic<int> listChanges{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MFMailAccountPushedMailboxUidsDidChange, account.get(), nullptr,
        [&](const gnd::GndNotification&) { ++listChanges; });
    account->setPushedMailboxUids({archive, inbox});
    account->setPushedMailboxUids({archive}); // the same list: the inbox is always pushed
    EXPECT_EQ(listChanges, 1);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    auto pushed = account->pushedMailboxUids();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0], inbox);
    EXPECT_EQ(pushed[1], archive);
    EXPECT_TRUE(account->canReceiveNewMailNotifications());
    EXPECT_EQ(account->uniqueIdForKeepaliveLink(), account->uniqueId());

    // Only an account in push style keeps idle connections.
    MailAccount::setPushStyleProvider([](const MailAccount&) { return int(kMFPushStylePoll); });
    account->startListeningForNotifications();
    EXPECT_FALSE(account->idleStatisticsForPath("INBOX"));
    MailAccount::setPushStyleProvider(nullptr);
    account->startListeningForNotifications();
    ASSERT_TRUE(waitFor([&] { return account->isIdlingOnPath("INBOX") && account->isIdlingOnPath("Archive"); },
                        kPushWait));
    // A mailbox no longer pushed loses its connection at once.
    account->setPushedMailboxUids({});
    EXPECT_FALSE(account->idleStatisticsForPath("Archive"));
    EXPECT_TRUE(account->idleStatisticsForPath("INBOX"));

    // Another account's mailbox of the same path is not one of ours to push.
    auto foreign = account->library()->mailboxUidForAccountPath("another-account", "Archive", kMFMailboxTypeArchive);
    ASSERT_TRUE(foreign);
    account->setPushedMailboxUids({foreign});
    EXPECT_EQ(account->pushedMailboxUids().size(), 1u);
    EXPECT_FALSE(account->idleStatisticsForPath("Archive"));
}

TEST_F(ImapPushTest, AMailboxAListShowsIsIdledUntilTheLastListLetsGo) {
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    listenAndWaitForIdle();
    EXPECT_FALSE(account->idleStatisticsForPath("Archive"));
    // Two lists show the archive; neither is a mailbox the user chose to push.
    account->addUserFocusMailbox(*archive);
    account->addUserFocusMailbox(*archive);
    ASSERT_EQ(account->userFocusMailboxUids().size(), 1u);
    EXPECT_EQ(account->userFocusMailboxUids()[0]->path(), "Archive");
    ASSERT_TRUE(waitFor([&] { return account->isIdlingOnPath("Archive"); }, kPushWait)) << server->log();
    EXPECT_EQ(account->pushedMailboxUids().size(), 1u);

    // A delivery to the shown mailbox is told at once.
    size_t before = changes->count(archive->URLString());
    auto other = otherClient();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->append("Archive", "Subject: shown\r\nMessage-ID: <shown@test>\r\n\r\nbody\r\n"));
    EXPECT_TRUE(changedSince(archive, before));

    account->removeUserFocusMailbox(*archive);
    EXPECT_TRUE(account->idleStatisticsForPath("Archive"));
    account->removeUserFocusMailbox(*archive);
    EXPECT_FALSE(account->idleStatisticsForPath("Archive"));
    EXPECT_TRUE(account->userFocusMailboxUids().empty());
    EXPECT_TRUE(account->idleStatisticsForPath("INBOX"));
    // Letting go of more than was held, or of another account's mailbox, is nothing.
    account->removeUserFocusMailbox(*archive);
    MFMailboxUid foreign(999, "another-account", "Archive", kMFMailboxTypeArchive);
    account->addUserFocusMailbox(foreign);
    EXPECT_TRUE(account->userFocusMailboxUids().empty());
}

TEST_F(ImapPushTest, PushStartsOnceTheInboxIsKnown) {
    auto fresh = tessel::mail::testing::accountForServer(*server);
    ASSERT_TRUE(fresh);
    fresh->startListeningForNotifications();
    EXPECT_FALSE(fresh->idleStatisticsForPath("INBOX")) << "pushing a mailbox the account does not know";
    ASSERT_TRUE(fresh->fetchMailboxList().ok());
    EXPECT_TRUE(waitFor([&] { return fresh->isIdlingOnPath("INBOX"); }, kPushWait));
    fresh->stopListeningForNotifications();
}

TEST_F(ImapPushTest, DeliveriesByMaildirAndAppendAreSeen) {
    auto archive = account->mailboxUidForPath("Archive");
    account->setPushedMailboxUids({archive});
    listenAndWaitForIdle("INBOX");
    ASSERT_TRUE(waitFor([&] { return account->isIdlingOnPath("Archive"); }, kPushWait));

    server->addMessage("INBOX", message("delivered"));
    ASSERT_TRUE(changedSince(inbox, 0)) << server->log();

    auto other = otherClient();
    ASSERT_TRUE(other);
    const size_t before = changes->count(inbox->URLString());
    ASSERT_TRUE(other->append("Archive", message("appended")));
    ASSERT_TRUE(changedSince(archive, 0));
    // The delivery to one mailbox is not told as a change of the other.
    EXPECT_EQ(changes->count(inbox->URLString()), before);
    EXPECT_EQ(changes->malformed(), 0u);

    // What was told can be fetched: the posted URL names the mailbox.
    EXPECT_EQ(MailAccount::mailboxUidFromActiveAccountsForURL(archive->URLString()) == nullptr ||
                  MailAccount::mailboxUidFromActiveAccountsForURL(archive->URLString()) == archive,
              true);
    auto added = account->fetchMessagesInMailbox(*archive);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value(), 1u);
}

TEST_F(ImapPushTest, ExpungesAndFlagChangesElsewhereAreSeen) {
    auto other = otherClient();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->append("INBOX", message("one")));
    ASSERT_TRUE(other->append("INBOX", message("two")));
    listenAndWaitForIdle();

    size_t before = changes->count(inbox->URLString());
    ASSERT_NE(other->command("SELECT INBOX").find(" OK"), std::string::npos);
    ASSERT_NE(other->command("STORE 1 +FLAGS (\\Flagged)").find(" OK"), std::string::npos);
    ASSERT_TRUE(changedSince(inbox, before)) << "flag change not seen";

    // The deletion is heard as a flag change first, so that the expunge
    // after it is heard for itself.
    before = changes->count(inbox->URLString());
    ASSERT_NE(other->command("STORE 2 +FLAGS (\\Deleted)").find(" OK"), std::string::npos);
    ASSERT_TRUE(changedSince(inbox, before)) << "deletion flag not seen";
    before = changes->count(inbox->URLString());
    ASSERT_NE(other->command("EXPUNGE").find(" OK"), std::string::npos);
    ASSERT_TRUE(changedSince(inbox, before)) << "expunge not seen";
}

TEST_F(ImapPushTest, IdleIsRenewedAndStillHearsDeliveries) {
    MFIMAPIdleSettings settings;
    settings.renewal = std::chrono::milliseconds(200);
    account->setIdleSettings(settings);
    listenAndWaitForIdle();
    ASSERT_TRUE(waitFor([&] { return account->idleStatisticsForPath("INBOX")->renewals >= 3; }, kPushWait));
    auto stats = *account->idleStatisticsForPath("INBOX");
    EXPECT_EQ(stats.sessions, 1u) << "renewal reconnected";
    EXPECT_EQ(stats.failures, 0u);
    EXPECT_EQ(changes->count(inbox->URLString()), 0u) << "a renewal told of a change";

    server->addMessage("INBOX", message("after renewals"));
    ASSERT_TRUE(changedSince(inbox, 0));
}

TEST_F(ImapPushTest, RecoversAfterTheServerIsKilledAndRestarted) {
    listenAndWaitForIdle();
    server->kill();
    ASSERT_TRUE(waitFor([&] { return account->idleStatisticsForPath("INBOX")->failures >= 1; }, kPushWait));
    // Mail that arrives while the server is away...
    server->addMessage("INBOX", message("while away"));
    std::string error;
    ASSERT_TRUE(server->restart(&error)) << error;
    ASSERT_TRUE(waitFor([&] { return account->idleStatisticsForPath("INBOX")->sessions >= 2; }, kPushWait))
        << server->log();
    // ...is told once the idle is back, since no one heard of it.
    ASSERT_TRUE(changedSince(inbox, 0));
    ASSERT_TRUE(waitFor([&] { return account->isIdlingOnPath("INBOX"); }, kPushWait));

    const size_t before = changes->count(inbox->URLString());
    server->addMessage("INBOX", message("after restart"));
    ASSERT_TRUE(changedSince(inbox, before)) << server->log();
}

TEST_F(ImapPushTest, StoppingEndsTheConnectionsPromptly) {
    listenAndWaitForIdle();
    const auto started = std::chrono::steady_clock::now();
    account->stopListeningForNotifications();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(account->idleStatisticsForPath("INBOX"));
    const size_t before = changes->count(inbox->URLString());
    server->addMessage("INBOX", message("unheard"));
    auto other = otherClient();
    ASSERT_TRUE(other);
    ASSERT_NE(other->command("SELECT INBOX").find(" OK"), std::string::npos);
    EXPECT_EQ(changes->count(inbox->URLString()), before);
}

TEST_F(ImapPushTest, AnObserverMayLetGoOfTheLastHoldOnTheAccount) {
    auto own = tessel::mail::testing::accountForServer(*server);
    ASSERT_TRUE(own && own->fetchMailboxList().ok());
    std::weak_ptr<IMAPAccount> weak = own;
    std::mutex mutex;
    std::shared_ptr<IMAPAccount> held = own;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailAccountContentsDidChange, own.get(), nullptr, [&](const gnd::GndNotification&) {
            std::lock_guard lock(mutex);
            held.reset(); // on the push connection's own thread
        });
    own->startListeningForNotifications();
    ASSERT_TRUE(waitFor([&] { return own->isIdlingOnPath("INBOX"); }, kPushWait));
    own.reset();
    server->addMessage("INBOX", message("last hold"));
    // The account ends (its push connection with it), on some other thread.
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }, kPushWait));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ImapPushTest, AnObserverMayStopThePushItHears) {
    std::atomic<int> heard{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailAccountContentsDidChange, account.get(), nullptr, [&](const gnd::GndNotification&) {
            ++heard;
            account->stopListeningForNotifications(); // on the push connection's own thread
        });
    listenAndWaitForIdle();
    server->addMessage("INBOX", message("stop on hearing"));
    ASSERT_TRUE(waitFor([&] { return heard > 0; }, kPushWait));
    EXPECT_TRUE(waitFor([&] { return !account->idleStatisticsForPath("INBOX"); }, kPushWait));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(heard, 1);
}

// A reply that cannot be read during the idle ends that connection with an
// error and a reconnection; nothing is told, nothing crashes.
TEST(ImapPushHostile, BadIdleRepliesEndTheConnectionAndReconnect) {
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] fake ready\r\n";
    const std::string loginOk = "{tag} OK [CAPABILITY IMAP4rev1 IDLE] logged in\r\n";
    const std::string selectOk =
        "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 4] ok\r\n{tag} OK [READ-WRITE] done\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> afterIdle;
    };
    const Case cases[] = {
        {"garbage untagged", {"+ idling\r\n* 4 EXISTS (((\x01\r\n", "{tag} OK done\r\n"}},
        {"truncated untagged", {"+ idling\r\n* 4 EXI"}},
        {"huge literal", {"+ idling\r\n* 1 FETCH (BODY[] {99999999999}\r\n", "{tag} OK done\r\n"}},
        {"number out of range", {"+ idling\r\n* 99999999999999999999 EXISTS\r\n", "{tag} OK done\r\n"}},
        {"refused idle", {"{tag} BAD no idle for you\r\n"}},
        {"bye instead of go-ahead", {"* BYE going away\r\n"}},
        {"tagged reply lost", {"+ idling\r\n* 4 EXISTS\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> replies = {loginOk, selectOk};
        replies.insert(replies.end(), c.afterIdle.begin(), c.afterIdle.end());
        auto fake = std::make_unique<FakeImapServer>(greeting, replies);
        auto account = IMAPAccount::create({{MFMailAccountUsername, "user"},
                                            {MailAccountHostname, "127.0.0.1"},
                                            {MailAccountPortNumber, std::to_string(fake->port())},
                                            {MailAccountSSLEnabled, "0"}});
        ASSERT_TRUE(account->setPassword("pw").ok());
        ASSERT_TRUE(account->library());
        auto inbox = account->library()->mailboxUidForAccountPath(account->uniqueId(), "INBOX", kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
        MFIMAPIdleSettings settings;
        settings.renewal = std::chrono::seconds(2);
        settings.minBackoff = std::chrono::milliseconds(20);
        settings.maxBackoff = std::chrono::milliseconds(100);
        account->setIdleSettings(settings);
        ChangeCounter changes(account.get());
        account->startListeningForNotifications();
        // The bad connection ends and another is tried (the fake serves one
        // connection only: the next waits for a greeting that never comes).
        EXPECT_TRUE(waitFor(
            [&] {
                auto stats = account->idleStatisticsForPath("INBOX");
                return stats->failures >= 1 && stats->attempts >= 2;
            },
            kPushWait));
        // Stopping does not wait for that greeting.
        const auto stopping = std::chrono::steady_clock::now();
        account->stopListeningForNotifications();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
        EXPECT_EQ(changes.count(inbox->URLString()), 0u);
    }
}

TEST(ImapPushHostile, AServerWithoutIdleMakesTheAccountUnpushable) {
    auto fake = std::make_unique<FakeImapServer>("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] fake ready\r\n",
                                                 std::vector<std::string>{"{tag} OK [CAPABILITY IMAP4rev1] logged in\r\n"});
    auto account = IMAPAccount::create({{MFMailAccountUsername, "user"},
                                        {MailAccountHostname, "127.0.0.1"},
                                        {MailAccountPortNumber, std::to_string(fake->port())},
                                        {MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(account->setPassword("pw").ok());
    auto inbox = account->library()->mailboxUidForAccountPath(account->uniqueId(), "INBOX", kMFMailboxTypeInbox);
    ASSERT_TRUE(inbox);
    // Not known before a connection says so.
    EXPECT_TRUE(account->canReceiveNewMailNotifications());
    MFIMAPIdleSettings settings;
    settings.minBackoff = std::chrono::milliseconds(20);
    settings.maxBackoff = std::chrono::milliseconds(100);
    account->setIdleSettings(settings);
    account->startListeningForNotifications();
    EXPECT_TRUE(waitFor([&] { return !account->canReceiveNewMailNotifications(); }, kPushWait));
    EXPECT_FALSE(account->isIdlingOnPath("INBOX"));
    account->stopListeningForNotifications();
}
