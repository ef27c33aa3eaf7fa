// Messages written on the watch: the compose delegate's Bcc, the failures a
// send reports, and a reply and a forward sent through the delivery queue
// and a Postfix of the test's own into Dovecot, read back over IMAP.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/watch/mf_bangle_message_sender.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/postdesk/postdesk.h"
#include "platform/prefs/prefs.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace mt = mail::testing;
using namespace std::chrono_literals;

// Name of the effective user, or the numeric user id as text when the user has no passwd entry.
std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    return std::to_string(::geteuid());
}

// Three states: true and false are written to the user's preferences domain, while nullopt removes
// the key so that the default applies. The value outlives the test, so whoever sets it must remove
// it again.
void setBccSelf(std::optional<bool> on) {
    auto domain = prefs::Domain::open(kMFQuillonBundleIdentifier, userName());
    ASSERT_TRUE(domain.ok());
    if (on) ASSERT_TRUE((*domain)->setValue(postdesk::BCCSelfKey, prim::boolean(*on)).ok());
    else ASSERT_TRUE((*domain)->removeValue(postdesk::BCCSelfKey).ok());
}

TEST(WatchSenderComposeDelegate, BccSelfAddsTheSendersOwnAddressOnce) {
    auto account = watchtest::imapAccount("B1");
    // The name appears in the Bcc entry, which is expected as "name <address>" and not as the bare
    // address.
    account->setValueForKey("FullUserName", "Pat Sender");
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    // Accounts keep their addresses in lower case.
    const std::string self = "Pat Sender <me@b1.example>";
    struct Case {
        const char* what;
        std::optional<bool> preference;
        std::vector<std::string> bcc;
        std::vector<std::string> expected;
    } cases[] = {
        {"no preference", std::nullopt, {"x@example.net"}, {"x@example.net"}},
        {"preference off", false, {}, {}},
        {"preference on", true, {"x@example.net"}, {"x@example.net", self}},
        {"already there", true, {self}, {self}},
    };
    for (const auto& c : cases) {
        // Set before the delegate is created, and on each pass, so that no case inherits the
        // preference of the one before.
        setBccSelf(c.preference);
        MFBangleServerMessageSenderComposeDelegate delegate;
        // The address differs in case from the account's. It must still find the account, whose
        // lower-case form goes into Bcc, while sendingEmailAddress returns the text exactly as
        // given.
        delegate.setSendingEmailAddressAddIfNotPresent("me@B1.example", true);
        delegate.setBccRecipients(c.bcc);
        // In the last case the sender is already listed and must not appear a second time.
        EXPECT_EQ(delegate.bccRecipients(), c.expected) << c.what;
        EXPECT_EQ(delegate.sendingEmailAddress(), "me@B1.example");
    }
    setBccSelf(std::nullopt);
    watchtest::forgetAccounts();
}

// Progress values as a handler hears them.
struct Progress {
    // Guards `values`, which the handler fills while the test thread polls it.
    std::mutex mutex;
    std::vector<int64_t> values;
    // The handler keeps a bare pointer to this object, so the object must outlive every report
    // that can still arrive.
    MFBangleSendProgressHandler handler() {
        return [this](int64_t v) {
            std::lock_guard lock(mutex);
            values.push_back(v);
        };
    }
    // Returns a copy, so callers can look through the values without holding the lock.
    std::vector<int64_t> get() {
        std::lock_guard lock(mutex);
        return values;
    }
    // True once the latest value is one of the two final ones, failed or sent. It locks through
    // get(), so it must not be called with the mutex held.
    bool ended() {
        auto v = get();
        return !v.empty() && (v.back() == kMFBangleSendProgressFailed || v.back() == kMFBangleSendProgressSent);
    }
};

// Spins the main run loop (the sender builds messages there) until `done`.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 90s) {
    return runloop::RunLoop::main().runUntil(done, timeout);
}

// A library of the queue's own, a queue over its outbox, and accounts.
class WatchSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        // The counter gives each test a directory of its own, so the outbox starts empty.
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::testRoot() / ("sender-" + std::to_string(counter++)));
        ASSERT_TRUE(opened);
        outboxLibrary = *opened;
        monitor = MFDiskFreeSpaceMonitor::create();
        // Reports 1 TiB free whatever the real disk holds, so the outcome does not depend on the
        // machine. The cast comes before the shift because an int cannot be shifted by 40.
        monitor->setFreeBytesOverride(uint64_t(1) << 40);
        mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    }
    void TearDown() override {
        // The sender goes first so that it hands over no more messages while the queue drains. The
        // null checks cover tests that ended before makeQueue().
        sender.reset();
        if (queue) queue->waitUntilIdle();
        // A test's own transport is the process's: it must not outlive the test.
        if (queue) queue->setTransport(nullptr);
        queue.reset();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        EXPECT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({}).ok());
    }
    // Kept apart from SetUp so that a test can register its accounts first. The queue is ready
    // only after some work of its own, so the sender is attached after that wait.
    void makeQueue() {
        queue = MFDeliveryQueue::create(outboxLibrary, monitor);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return queue->isReady(); }, 60s));
        sender = std::make_unique<MFBangleServerMessageSender>();
        sender->setDeliveryQueue(queue);
    }
    // Sends one message and returns all its progress values in order, which lets a test compare
    // the complete sequence and not just the end.
    std::vector<int64_t> send(const banglemail::BGMKComposedMessage& m) {
        // Lives on this stack frame while the handler points to it. Syncing with the sender's
        // queue before returning makes sure that no report is still on its way.
        Progress progress;
        sender->sendMessageProgressHandler(m, progress.handler());
        const bool ended = runUntil([&] { return progress.ended(); });
        EXPECT_TRUE(ended) << "no final report";
        // Only once ended: a send may still wait for the main thread.
        if (ended) sender->queue()->sync([] {});
        return progress.get();
    }
    // Counts only messages not marked deleted, so one that has left the outbox no longer shows. It
    // needs the queue from makeQueue().
    size_t outboxCount() { return outboxLibrary->nonDeletedCountForMailbox(*queue->outboxMailbox()); }

    // Static because the test framework builds a new fixture object for each test.
    static inline int counter = 0;
    // Members are destroyed in reverse order, so the sender goes before its queue, and the queue
    // before the monitor and library it was created with.
    mail::MFMailMessageLibraryRef outboxLibrary;
    std::shared_ptr<MFDiskFreeSpaceMonitor> monitor;
    MFDeliveryQueueRef queue;
    std::unique_ptr<MFBangleServerMessageSender> sender;
};

TEST_F(WatchSenderTest, MessagesThatCannotGoReportFailureAndAppendNothing) {
    watchtest::setAccounts({"F1"});
    auto inbox = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("F1", "INBOX",
                                                                                          mail::kMFMailboxTypeInbox);
    // Stored in the default library and not in the fixture's own, so it does not affect the outbox
    // count.
    auto source = watchtest::addMessage(inbox, "f-source");
    ASSERT_TRUE(source);
    makeQueue();
    using M = banglemail::BGMKComposedMessage;
    // Short names for the table below. F alone means the send failed before a source was reported
    // as loaded; L then F means the source was found and the failure came later.
    const int64_t F = kMFBangleSendProgressFailed, L = kMFBangleSendProgressSourceLoaded;
    // The unknown type 9 has a valid source and still yields only F, so the type is turned down
    // before loading is reported. The reply without recipients gets as far as L, which shows that
    // recipients are checked after the source.
    struct Case {
        const char* what;
        M message;
        std::vector<int64_t> progress;
    } cases[] = {
        {"reply to a message that is not there", M{"1", 2, "x-corvex-message://gone", {"a@example.net"}, {}, "Re", "b"},
         {F}},
        {"reply to an id that is no URL", M{"2", 2, "%%%", {"a@example.net"}, {}, "Re", "b"}, {F}},
        {"unknown sending type", M{"3", 9, bangleMessageId(*source), {"a@example.net"}, {}, "?", "b"}, {F}},
        {"new message without recipients", M{"4", 1, "", {}, {}, "Hi", "b"}, {F}},
        {"reply without recipients", M{"5", 2, bangleMessageId(*source), {}, {}, "Re", "b"}, {L, F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(c.message), c.progress) << c.what;
        EXPECT_EQ(outboxCount(), 0u) << c.what;
    }

    // An account that may not send outside: nothing reaches the outbox.
    auto restricted = watchtest::imapAccount("F2");
    // The message sent next has a recipient and needs no source, so this restriction is the only
    // thing left that can stop it.
    restricted->setValueForKey(compose::kMFAccountRestrictedFromSendingExternallyKey, "1");
    // Replaces the account list, so F2 is the only account the sender can choose.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({restricted}).ok());
    EXPECT_EQ(send(M{"6", 1, "", {"a@example.net"}, {}, "Hi", "b"}), std::vector<int64_t>{F});
    EXPECT_EQ(outboxCount(), 0u);
    watchtest::forgetAccounts();
}

// A run that finishes other messages first does not end the wait: the
// sender waits for its own message's outcome.
TEST_F(WatchSenderTest, OutcomesOfOtherMessagesDoNotEndTheWait) {
    watchtest::setAccounts({"W1"});
    makeQueue();
    // Set from inside the transport and read by the test, hence atomic. It proves at the end that
    // the transport really ran.
    std::atomic<bool> othersReported{false};
    // Stands in for real delivery, so no mail server is needed. Before returning it posts two
    // finished notifications, one with empty lists and one naming only other messages. A sender
    // that took either as its own outcome would report too early, possibly as failed.
    queue->setTransport([&](const mail::MFLibraryMessageRef&) {
        // Another run's outcome arrives while this message is on its way.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMFDeliveryQueueProcessingFinishedNotification, nullptr,
            prim::dict({{kMFDeliveryQueueSentKey, prim::Array::make()},
                        {kMFDeliveryQueueFailedKey, prim::Array::make()}}));
        auto sent = prim::Array::make(), failed = prim::Array::make();
        sent->append(prim::str("<someone-else@example.net>"));
        failed->append(prim::str("<another@example.net>"));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMFDeliveryQueueProcessingFinishedNotification, nullptr,
            prim::dict({{kMFDeliveryQueueSentKey, sent}, {kMFDeliveryQueueFailedKey, failed}}));
        othersReported = true;
        // Only this result concerns the message being sent, and it is what leads to the single
        // Sent report expected below.
        mail::MFDeliveryResult result;
        result.status = mail::kMFDeliveryStatusDelivered;
        return result;
    });
    EXPECT_EQ(send(banglemail::BGMKComposedMessage{"w", 1, "", {"a@example.net"}, {}, "Hi", "b"}),
              (std::vector<int64_t>{kMFBangleSendProgressQueued, kMFBangleSendProgressSent}));
    EXPECT_TRUE(othersReported);
    watchtest::forgetAccounts();
}

// ---- Through Postfix into Dovecot ----

class WatchSenderDeliveryTest : public WatchSenderTest {
protected:
    // The order matters: Postfix delivers into the running Dovecot, the delivery account needs the
    // Postfix port, and the mailbox list must be fetched before INBOX can be looked up by path.
    void SetUp() override {
        WatchSenderTest::SetUp();
        std::string error;
        dovecot = mt::DovecotServer::start(mt::DovecotServer::Options{}, &error);
        ASSERT_TRUE(dovecot) << error;
        postfix = mt::PostfixServer::start(*dovecot, &error);
        ASSERT_TRUE(postfix) << error;
        account = mt::accountForServer(*dovecot);
        ASSERT_TRUE(account);
        // The tests also send to this address, so what Postfix accepts ends up in the INBOX they
        // read back.
        account->setValueForKey(mail::MailAccountEmailAddresses, "tester@example.com");
        account->setValueForKey("FullUserName", "Test Er");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts(
                        {mail::DeliveryAccount::create({{mail::MailAccountHostname, "127.0.0.1"},
                                                        {mail::MailAccountPortNumber, std::to_string(postfix->port())},
                                                        {mail::MailAccountSSLEnabled, "0"}})})
                        .ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        library = account->library();
        auto c = mail::MFMessageCriterion::criterionForMailbox(*inbox);
        messages = library->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
        // Confirms that the fixture mail is complete before tests search it by subject or
        // attachment.
        ASSERT_EQ(messages.size(), mt::kFixtureInboxMessageCount);
        // The server's own count serves as the baseline: the first message delivered by a test has
        // the number initialCount + 1.
        initialCount = dovecot->messageCount("INBOX");
        makeQueue();
    }
    // The base class stops the sender and the queue first, since they can still give the account
    // work; only then is that work waited for. The account is null when SetUp failed early.
    void TearDown() override {
        WatchSenderTest::TearDown();
        if (account) account->waitForPendingWork();
    }
    // Returns the first match, or null when no fixture message has that subject.
    mail::MFLibraryMessageRef bySubject(const std::string& subject) {
        for (const auto& m : messages)
            if (m->subject() == subject) return m;
        return nullptr;
    }
    // The index-th message of the server's INBOX (1-based) over IMAP, and
    // its flags.
    std::string fetch(size_t index, const std::string& item) {
        // Opens a new raw connection on each call, apart from the account under test, so it shows
        // what the server holds and not what the library has cached. Returns an empty string when
        // it cannot connect.
        auto client = mt::RawImapClient::connect(dovecot->port(), "tester", "secret");
        if (!client) return {};
        client->command("SELECT INBOX");
        return client->command("FETCH " + std::to_string(index) + " " + item);
    }
    std::string messageAt(size_t index) {
        // PEEK matters: a plain BODY[] fetch would set \Seen on the server and disturb the flags
        // that a test checks.
        std::string reply = fetch(index, "BODY.PEEK[]");
        // An IMAP literal is announced by its length: in "{5}\r\nhello)" the 5 is read from
        // between the braces, the text starts three characters after "}", and five characters are
        // taken, which leaves out the closing parenthesis.
        size_t open = reply.find('{'), close = reply.find("}\r\n", open);
        if (open == std::string::npos || close == std::string::npos) return {};
        return reply.substr(close + 3, std::stoul(reply.substr(open + 1, close - open - 1)));
    }
    // The message Postfix delivered, as it was sent.
    std::string delivered() {
        std::string got;
        // Waits for the count to rise and also for a non-empty fetch. It always reads number
        // initialCount + 1, so a test that sends twice has to raise initialCount in between.
        EXPECT_TRUE(tessel::testing::waitFor(
            [&] { return dovecot->messageCount("INBOX") > initialCount && !(got = messageAt(initialCount + 1)).empty(); },
            90s))
            << postfix->log();
        return mt::withoutTraceHeaders(got);
    }
    // Keeps the line end of the last header, which headerLine() needs to find where that line
    // stops.
    static std::string headerBlock(const std::string& m) { return m.substr(0, m.find("\r\n\r\n") + 2); }
    static std::string body(const std::string& m) { return m.substr(m.find("\r\n\r\n") + 4); }
    // Returns the whole line including the name, or an empty string when the header is absent.
    // Looking for the name after a line end keeps it from matching inside a value: in "From:
    // a\r\nTo: b\r\n", "To" is found at 7, moved to 9 and gives "To: b". Only the first physical
    // line of a folded header is returned.
    static std::string headerLine(const std::string& m, const std::string& name) {
        auto h = headerBlock(m);
        auto at = h.find("\r\n" + name + ": ");
        // The first header has no line end before it, so it is tested separately.
        if (h.rfind(name + ": ", 0) == 0) at = 0;
        else if (at != std::string::npos) at += 2;
        else return {};
        return h.substr(at, h.find("\r\n", at) - at);
    }

    // Declared before Postfix, so it is destroyed after it and is still there while Postfix shuts
    // down.
    std::unique_ptr<mt::DovecotServer> dovecot;
    std::unique_ptr<mt::PostfixServer> postfix;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFLibraryMessageRef> messages;
    size_t initialCount = 0;
};

TEST_F(WatchSenderDeliveryTest, AReplyFromTheWatchReachesDovecot) {
    auto source = bySubject("Lunch on Friday");
    ASSERT_TRUE(source);
    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    ASSERT_TRUE(settings);
    // Must not be empty, because the expected body contains it and a message without a signature
    // can go out as plain text instead of HTML.
    const std::string signature = settings->signature();
    ASSERT_FALSE(signature.empty());

    // The text holds angle brackets, an ampersand and a line break, the characters that need
    // converting when it becomes HTML.
    banglemail::BGMKComposedMessage reply{"c-1", banglemail::BGMKSendingTypeReply, bangleMessageId(*source),
                                          {"tester@example.com"}, {}, "Re: Lunch on Friday",
                                          "Noon works <fine> & me.\nSee you", false};
    EXPECT_EQ(send(reply), (std::vector<int64_t>{kMFBangleSendProgressSourceLoaded, kMFBangleSendProgressQueued,
                                                 kMFBangleSendProgressSent}))
        << postfix->log();
    EXPECT_EQ(outboxCount(), 0u);

    const std::string sent = delivered();
    EXPECT_EQ(headerLine(sent, "From"), "From: Test Er <tester@example.com>");
    EXPECT_EQ(headerLine(sent, "To"), "To: tester@example.com");
    EXPECT_EQ(headerLine(sent, "Subject"), "Subject: Re: Lunch on Friday");
    // Both threading headers name the source's Message-ID, which is what lets mail clients place
    // the reply in its conversation.
    EXPECT_EQ(headerLine(sent, "In-Reply-To"), "In-Reply-To: <lunch-1@example.com>");
    EXPECT_EQ(headerLine(sent, "References"), "References: <lunch-1@example.com>");
    EXPECT_EQ(headerLine(sent, "Content-Type"), "Content-Type: text/html; charset=utf-8");
    // headerLine() returns an empty string for a missing header, so this checks that no Bcc line
    // was sent.
    EXPECT_EQ(headerLine(sent, "Bcc"), "");
    EXPECT_NE(headerLine(sent, "Message-ID"), "");
    // The watch's plain text stays text inside the HTML, the signature
    // after two line breaks, then the quoted original.
    const std::string expectedStart = "Noon works &lt;fine&gt; &amp; me.<br/>See you<br/><br/>" + signature;
    // Compares only the start, because the quoted original follows the signature.
    EXPECT_EQ(body(sent).substr(0, expectedStart.size()), expectedStart) << sent;
    // The quote mark is part of the HTML text, so it arrives as an entity.
    EXPECT_NE(body(sent).find("&gt; Shall we meet at noon?"), std::string::npos) << sent;
    // The first line feed must directly follow the first carriage return, so a bare line feed
    // before it would fail the check.
    EXPECT_EQ(sent.find("\n"), sent.find("\r\n") + 1) << "CRLF line ends";

    // The source is marked read and answered, on the server too.
    std::string flags;
    // The flags reach the server after the send has been reported, so each attempt finishes the
    // account's work and fetches again. The source is message 1 in the server's INBOX, and both
    // flags must be in the same reply.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            account->waitForPendingWork();
            flags = fetch(1, "FLAGS");
            return flags.find("\\Answered") != std::string::npos && flags.find("\\Seen") != std::string::npos;
        },
        60s))
        << flags;
}

TEST_F(WatchSenderDeliveryTest, ANewMessageWithoutSignatureIsPlainTextAndAForwardCarriesAttachments) {
    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    ASSERT_TRUE(settings);
    // The settings object is shared, so the signature is put back at the end of the test.
    const std::string previous = settings->signature();
    settings->setSignature("");
    banglemail::BGMKComposedMessage fresh{"c-2", banglemail::BGMKSendingTypeNew, "", {"tester@example.com"},
                                          {}, "From the wrist", "Short\nnote", false};
    EXPECT_EQ(send(fresh), (std::vector<int64_t>{kMFBangleSendProgressQueued, kMFBangleSendProgressSent}))
        << postfix->log();
    std::string sent = delivered();
    EXPECT_EQ(headerLine(sent, "Content-Type"), "Content-Type: text/plain; charset=utf-8");
    // Line feeds become CRLF and a final line end is added.
    EXPECT_EQ(body(sent), "Short\r\nnote\r\n");
    // A new message has no source it could refer to.
    EXPECT_EQ(headerLine(sent, "In-Reply-To"), "");

    // A forward with its attachments: the original's attachment goes along.
    mail::MFLibraryMessageRef source;
    mail::MFMimePart attachment;
    for (const auto& m : messages) {
        auto parsed = mail::MFParseMimeMessage(m->messageData());
        // Searches the parts depth first and stops at the first match, which it copies into
        // `attachment`. It is a std::function because a lambda has to have a name to call itself.
        std::function<bool(const mail::MFMimePart&)> find = [&](const mail::MFMimePart& p) {
            // Only leaves can match. One without a filename is passed over, since the check after
            // sending compares filenames.
            if (p.subparts.empty()) {
                if (!p.isAttachment() || p.filename.empty()) return false;
                attachment = p;
                return true;
            }
            for (const auto& s : p.subparts)
                if (find(s)) return true;
            return false;
        };
        // Sets the source in the same step as the attachment, so the two belong to the same
        // message.
        if (find(parsed.body)) {
            source = m;
            break;
        }
    }
    ASSERT_TRUE(source) << "a fixture message with an attachment";
    // The plain message sent above now occupies the old initialCount + 1, so without this
    // delivered() would return it again at once.
    ++initialCount;
    banglemail::BGMKComposedMessage forward{"c-3", banglemail::BGMKSendingTypeForward, bangleMessageId(*source),
                                            {"tester@example.com"}, {}, "Fwd: " + source->subject(), "FYI", true};
    EXPECT_EQ(send(forward), (std::vector<int64_t>{kMFBangleSendProgressSourceLoaded, kMFBangleSendProgressQueued,
                                                   kMFBangleSendProgressSent}))
        << postfix->log();
    sent = delivered();
    auto parsed = mail::MFParseMimeMessage(std::vector<uint8_t>(sent.begin(), sent.end()));
    bool carried = false;
    std::function<void(const mail::MFMimePart&)> look = [&](const mail::MFMimePart& p) {
        // Name and content must both match within one part; a part that has the right name but
        // other bytes does not count.
        if (p.filename == attachment.filename && p.body == attachment.body) carried = true;
        for (const auto& s : p.subparts) look(s);
    };
    look(parsed.body);
    EXPECT_TRUE(carried) << sent;
    // rfind with position 0 tests for a prefix: the text typed on the watch must come before the
    // forwarded original.
    EXPECT_EQ(parsed.textBody().rfind("FYI", 0), 0u) << parsed.textBody();
    settings->setSignature(previous);
}

TEST_F(WatchSenderDeliveryTest, AMessageTheServerRefusesIsReportedFailed) {
    // The test's Postfix refuses this recipient, so the failure comes from the server and not from
    // the sender's own checks.
    banglemail::BGMKComposedMessage refused{"c-4", banglemail::BGMKSendingTypeNew, "", {"reject@example.com"},
                                            {}, "Nobody", "home", false};
    // Queued comes before Failed: the message did enter the outbox, unlike those the sender turns
    // down itself, which report no Queued.
    EXPECT_EQ(send(refused), (std::vector<int64_t>{kMFBangleSendProgressQueued, kMFBangleSendProgressFailed}))
        << postfix->log();
    // Unchanged from the baseline, so nothing was delivered despite the attempt.
    EXPECT_EQ(dovecot->messageCount("INBOX"), initialCount);
}

} // namespace
} // namespace tessel::quillon
