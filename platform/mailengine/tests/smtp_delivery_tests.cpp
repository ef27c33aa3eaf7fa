// The delivery objects: the envelope and reply readers, and real deliveries
// to a Postfix of the test's own that delivers into a Dovecot maildir.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include "platform/credstore/credstore.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_outgoing_message_delivery.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
using namespace tessel::mail::testing;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string lf(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

const std::string kMessage =
    "From: Sender <sender@example.org>\r\n"
    "To: Tester <tester@example.com>\r\n"
    "Bcc: Hidden One\r\n"
    " <tester@example.com>\r\n"
    "Subject: =?utf-8?q?caf=C3=A9?=\r\n"
    "Message-ID: <delivery-1@example.org>\r\n"
    "Date: Thu, 31 Dec 2026 22:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Caf\xC3\xA9 au lait.\r\n"
    ".a line that starts with a dot\r\n"
    "..and one with two\r\n"
    ".\r\n"
    "end\r\n";

std::string withoutBcc(const std::string& m) {
    std::string out = m;
    size_t at = out.find("Bcc: ");
    size_t end = out.find("Subject:");
    out.erase(at, end - at);
    return out;
}

std::vector<fs::path> newFiles(const DovecotServer& dovecot) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dovecot.maildir("INBOX") / "new", ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Deliveries through Postfix take their time on a loaded machine.
bool waitFor(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition, std::chrono::seconds(60)); }

} // namespace

TEST(OutgoingEnvelope, TakesRecipientsAndDropsBccHeader) {
    auto envelope = MFOutgoingEnvelopeForMessageData(bytes(kMessage));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->from, "sender@example.org");
    EXPECT_EQ(envelope->recipients, (std::vector<std::string>{"tester@example.com"}));
    std::string data(envelope->data.begin(), envelope->data.end());
    EXPECT_EQ(data, withoutBcc(kMessage));
}

TEST(OutgoingEnvelope, RefusesMessagesItCannotAddress) {
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"no recipients", "From: a@example.org\r\nSubject: x\r\n\r\nbody\r\n"},
        {"empty", ""},
        {"a line break in an address", "From: a@example.org\r\nTo: <x@exa\rmple.com>\r\n\r\nb\r\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(MFOutgoingEnvelopeForMessageData(bytes(c.message))) << c.what;
}

TEST(SMTPReply, ReadsCodesAndStatuses) {
    struct Case {
        const char* bytes;
        bool parses;
        int code;
        const char* enhanced;
        int64_t status;
    } cases[] = {
        {"250 2.0.0 Ok: queued\r\n", true, 250, "2.0.0", 0},
        {"250-first\r\n250-SIZE 10\r\n250 8BITMIME\r\n", true, 250, "", 0},
        {"550 5.1.1 <x@example.com>: User unknown\r\n", true, 550, "5.1.1", 7},
        {"450 4.2.0 Try again later\r\n", true, 450, "4.2.0", 2},
        {"421 closing\r\n", true, 421, "", 2},
        {"354 go ahead\r\n", true, 354, "", 0},
        {"250-first\r\n", false, 0, "", 2},          // no final line
        {"250-a\r\n550 b\r\n", false, 0, "", 2},     // codes differ
        {"2x0 nope\r\n", false, 0, "", 2},
        {"250 ok\r\ntrailing", false, 0, "", 2},
        {"199 too low\r\n", false, 0, "", 2},
        {"550 4.1.1 class differs\r\n", true, 550, "", 7},
    };
    for (const auto& c : cases) {
        auto reply = MFParseSMTPReply(c.bytes);
        EXPECT_EQ(bool(reply), c.parses) << c.bytes;
        if (!reply) continue;
        EXPECT_EQ(reply->code, c.code) << c.bytes;
        EXPECT_EQ(reply->enhancedCode, c.enhanced) << c.bytes;
        EXPECT_EQ(MFDeliveryStatusForSMTPReplyCode(reply->code), c.status) << c.bytes;
    }
    EXPECT_EQ(MFDeliveryStatusForSMTPReplyCode(0), kMFDeliveryStatusTransientFailure);
}

namespace {

// A scripted server on one end of a socket pair: one reply of the script
// per line read (the greeting first, the data's final dot counting as a
// line), then it hangs up, or with `silentAtEnd` stays quiet until the client
// hangs up. A reply runs on over lines whose code has a '-' after it.
std::thread scriptedServer(int fd, std::string script, bool silentAtEnd = false) {
    return std::thread([fd, script = std::move(script), silentAtEnd] {
        size_t at = 0;
        auto sendNext = [&] {
            size_t end = at;
            for (;;) {
                const size_t nl = script.find('\n', end);
                if (nl == std::string::npos) break;
                const bool more = nl - end > 3 && script[end + 3] == '-';
                end = nl + 1;
                if (!more) break;
            }
            if (end == at) return false;
            (void)!::write(fd, script.data() + at, end - at);
            at = end;
            return true;
        };
        sendNext();
        std::string in;
        char buf[4096];
        bool data = false, more = true;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            if (!more) continue; // silent: read on until the client hangs up
            in.append(buf, size_t(n));
            size_t nl;
            while (more && (nl = in.find('\n')) != std::string::npos) {
                std::string line = in.substr(0, nl);
                in.erase(0, nl + 1);
                if (data) {
                    if (line == ".\r") data = false, more = sendNext();
                    continue;
                }
                more = sendNext();
                if (line.rfind("DATA", 0) == 0) data = true;
            }
            if (!more && !silentAtEnd) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    });
}

MFDeliveryResult deliverToScript(const std::string& message, const std::string& script, bool silentAtEnd = false,
                                 int timeoutSeconds = 60) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
    std::thread server = scriptedServer(fds[1], script, silentAtEnd);
    auto delivery = MFOutgoingMessageDelivery::newWithMessage(MFMailMessage::messageWithRFC822Data(bytes(message)));
    auto result = delivery->deliverOverConnectedSocket(fds[0], timeoutSeconds);
    server.join();
    return result;
}

} // namespace

TEST(SMTPReply, ScriptedServerRepliesGiveStatuses) {
    struct Case {
        const char* what;
        std::string script;
        int64_t status;
    } cases[] = {
        {"rejected recipient", "220 hi\r\n250 ok\r\n250 ok\r\n550 5.1.1 no such user\r\n", 7},
        {"deferred recipient", "220 hi\r\n250 ok\r\n250 ok\r\n450 4.2.0 later\r\n", 2},
        {"dropped after greeting", "220 hi\r\n", 2},
        {"delivered", "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n221 bye\r\n", 0},
        // The extensions' reply is read here, also with a tab in its AUTH
        // line (where libetpan's reader never returned).
        {"extensions with a tab in the AUTH line",
         "220 hi\r\n250-mx.example\r\n250-AUTH PLAIN\tLOGIN\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n250 ok\r\n250 ok\r\n"
         "354 go\r\n250 queued\r\n221 bye\r\n",
         0},
        {"no EHLO: HELO instead", "220 hi\r\n502 5.5.1 no EHLO\r\n250 hello\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n221 bye\r\n",
         0},
        {"EHLO refused for good", "220 hi\r\n554 5.7.1 go away\r\n", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(deliverToScript(kMessage, c.script).status, c.status) << c.what;
}

// A session that never gets a greeting it can go on from is a failure,
// never a delivery: a server that hangs up at once or refuses service
// says so in the error, and only a 5xx refusal is permanent.
TEST(SMTPReply, ASessionWithoutAGreetingFailsTheDelivery) {
    struct Case {
        const char* what;
        std::string greeting; // empty: the server hangs up before greeting
        int64_t status;
        std::string words;
    } cases[] = {
        {"hung up before greeting", "", kMFDeliveryStatusTransientFailure, "no reply"},
        {"service refused", "554 5.3.2 no service here\r\n", kMFDeliveryStatusPermanentFailure, "554"},
        {"busy", "421 4.3.2 too busy\r\n", kMFDeliveryStatusTransientFailure, "421"},
        {"a 2xx that is not a greeting", "250 what\r\n", kMFDeliveryStatusTransientFailure, "250"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread server;
        if (c.greeting.empty()) {
            ::close(fds[1]);
        } else {
            server = scriptedServer(fds[1], c.greeting);
        }
        auto delivery = MFOutgoingMessageDelivery::newWithMessage(MFMailMessage::messageWithRFC822Data(bytes(kMessage)));
        auto result = delivery->deliverOverConnectedSocket(fds[0], 5);
        if (server.joinable()) server.join();
        EXPECT_EQ(result.status, c.status) << c.what;
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_NE(result.error->message().find("greet"), std::string::npos) << c.what << ": " << result.error->message();
        EXPECT_NE(result.error->message().find(c.words), std::string::npos) << c.what << ": " << result.error->message();
        EXPECT_EQ(result.bytesSent, 0u) << c.what;
    }
}

// The error of a failed delivery carries the server's reply (code and
// text), or says what happened when there was none; the log gets the same.
TEST(SMTPReply, ErrorsCarryTheServersReply) {
    const std::string ok = "220 hi\r\n250 ok\r\n250 ok\r\n";
    std::string two = kMessage;
    two.replace(two.find("To: Tester <tester@example.com>"), 31, "To: tester@example.com, second@example.com");
    struct Case {
        const char* what;
        std::string message, script;
        int64_t status;
        std::vector<std::string> words; // each in the error's text and in the log
        std::string recipient;          // in the error's text only (private in the log)
    } cases[] = {
        {"message refused after the dot", kMessage, ok + "250 ok\r\n354 go\r\n554 5.7.1 looks like spam\r\n", 7,
         {"554", "5.7.1 looks like spam"}, ""},
        {"message deferred after the dot", kMessage, ok + "250 ok\r\n354 go\r\n451 4.3.0 queue full\r\n", 2,
         {"451", "4.3.0 queue full"}, ""},
        {"connection lost after the dot", kMessage, ok + "250 ok\r\n354 go\r\n", 2, {"connection"}, ""},
        {"recipient refused", kMessage, ok + "550 5.1.1 no such user\r\n", 7, {"550", "5.1.1 no such user"},
         "tester@example.com"},
        // The other recipient is not blamed, and nothing is sent to it.
        {"one of two recipients refused", two, ok + "250 ok\r\n550 5.1.1 no such user\r\n250 reset\r\n221 bye\r\n", 7,
         {"550 5.1.1 no such user"}, "second@example.com: 550"},
        {"one refused for now", two, ok + "450 4.2.0 later\r\n250 ok\r\n250 reset\r\n221 bye\r\n", 2,
         {"450 4.2.0 later"}, "tester@example.com: 450"},
        {"data refused", kMessage, ok + "250 ok\r\n554 5.5.1 no valid recipients\r\n", 7,
         {"554", "5.5.1 no valid recipients"}, ""},
        {"sender refused", kMessage, "220 hi\r\n250 ok\r\n553 5.1.8 bad sender\r\n", 7, {"553", "5.1.8 bad sender"}, ""},
        {"connection lost after the greeting", kMessage, "220 hi\r\n", 2, {"connection"}, ""},
        // A reply that is not the one the step waits for is no delivery,
        // even when its code says success; the step it broke is named.
        {"data answered as if delivered", kMessage, ok + "250 ok\r\n250 2.0.0 queued\r\n", 2,
         {"DATA", "250 2.0.0 queued"}, ""},
        {"sender answered with another success", kMessage, "220 hi\r\n250 ok\r\n252 2.1.0 maybe\r\n", 2,
         {"MAIL", "252 2.1.0 maybe"}, ""},
        {"connection lost at the recipient", kMessage, ok, 2, {"RCPT", "connection"}, ""},
    };
    for (const auto& c : cases) {
        tessel::testing::FileMark mark(tessel::log::logFilePath());
        auto result = deliverToScript(c.message, c.script);
        EXPECT_EQ(result.status, c.status) << c.what;
        ASSERT_TRUE(result.error) << c.what;
        const std::string text = result.error->message();
        for (const auto& w : c.words) {
            EXPECT_NE(text.find(w), std::string::npos) << c.what << ": " << text;
            EXPECT_TRUE(mark.has(w)) << c.what << ": not logged: " << w;
        }
        if (!c.recipient.empty()) {
            EXPECT_NE(text.find(c.recipient), std::string::npos) << c.what << ": " << text;
            if (c.message == two) // the accepted one is not named
                EXPECT_EQ(text.find(c.recipient.rfind("second", 0) == 0 ? "tester@" : "second@"), std::string::npos)
                    << c.what << ": " << text;
        }
    }
}

// A server that goes silent after the data's final dot: the delivery gives
// up after its time-out, with a transient failure that says so.
TEST(SMTPReply, SilenceAfterTheDataEndsAfterTheTimeout) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread server =
        scriptedServer(fds[1], "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n", /*silentAtEnd=*/true);
    auto delivery = MFOutgoingMessageDelivery::newWithMessage(MFMailMessage::messageWithRFC822Data(bytes(kMessage)));
    std::promise<MFDeliveryResult> done;
    auto future = done.get_future();
    std::thread client([&] { done.set_value(delivery->deliverOverConnectedSocket(fds[0], 1)); });
    const bool ended = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) ::shutdown(fds[0], SHUT_RDWR); // free the client for the join
    client.join();
    server.join();
    ASSERT_TRUE(ended) << "the delivery waited on past its time-out";
    auto result = future.get();
    EXPECT_EQ(result.status, kMFDeliveryStatusTransientFailure);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->message().find("time"), std::string::npos) << result.error->message();
}

class PostfixDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        DovecotServer::Options o;
        o.loadFixtures = false;
        std::string error;
        dovecot = DovecotServer::start(o, &error);
        ASSERT_TRUE(dovecot) << error;
        postfix = PostfixServer::start(*dovecot, &error);
        ASSERT_TRUE(postfix) << error;
        account = DeliveryAccount::create({{MailAccountHostname, postfix->host()},
                                           {MailAccountPortNumber, std::to_string(postfix->port())},
                                           {MailAccountSSLEnabled, "0"}});
    }
    MFDeliveryResult send(const std::string& message) {
        auto delivery = MFOutgoingMessageDelivery::newWithMessage(MFMailMessage::messageWithRFC822Data(bytes(message)));
        delivery->setAccount(account);
        int64_t completed = -1;
        auto result = delivery->deliverSynchronouslyWithCompletion([&](int64_t s) { completed = s; });
        EXPECT_EQ(completed, result.status);
        return result;
    }
    std::unique_ptr<DovecotServer> dovecot;
    std::unique_ptr<PostfixServer> postfix;
    std::shared_ptr<DeliveryAccount> account;
};

TEST_F(PostfixDelivery, DeliversTheBytesSentWithoutBcc) {
    auto result = send(kMessage);
    ASSERT_EQ(result.status, kMFDeliveryStatusDelivered) << (result.error ? result.error->message() : "") << postfix->log();
    EXPECT_GT(result.bytesSent, 0u);
    ASSERT_TRUE(waitFor([&] { return newFiles(*dovecot).size() == 1; })) << postfix->log();
    std::string delivered = readDeliveredMessage(newFiles(*dovecot).front());
    // Dot-stuffing undone by the server, the Bcc field gone, 8-bit bytes kept.
    EXPECT_EQ(withoutTraceHeaders(delivered), lf(withoutBcc(kMessage)));
}

TEST_F(PostfixDelivery, RefusalsAndALostServerGiveTheirStatuses) {
    auto to = [](const std::string& rcpt) {
        return "From: sender@example.org\r\nTo: " + rcpt + "\r\nSubject: s\r\n\r\nbody\r\n";
    };
    EXPECT_EQ(send(to("reject@example.com")).status, kMFDeliveryStatusPermanentFailure);
    EXPECT_EQ(send(to("later@example.com")).status, kMFDeliveryStatusTransientFailure);
    postfix->stop();
    auto lost = send(to("tester@example.com"));
    EXPECT_EQ(lost.status, kMFDeliveryStatusTransientFailure);
    ASSERT_TRUE(lost.error);
    EXPECT_TRUE(newFiles(*dovecot).empty());
}

// STARTTLS with the server's certificate trusted through the account, and
// AUTH through Dovecot's authentication socket with the Credstore password.
TEST(PostfixTlsAndAuth, DeliversOnlyWithTheTrustedCertificateAndThePassword) {
    std::string error;
    auto servers = startPostfixWithTlsAndAuth(&error);
    ASSERT_TRUE(servers.postfix) << error;
    auto& dovecot = servers.dovecot;
    auto& postfix = servers.postfix;

    struct Case {
        const char* what;
        bool trustCertificate;
        const char* password;
        int64_t status;
    } cases[] = {
        {"trusted, right password", true, "secret", kMFDeliveryStatusDelivered},
        {"trusted, wrong password", true, "wrong", kMFDeliveryStatusPermanentFailure},
        {"certificate not trusted", false, "secret", kMFDeliveryStatusTransientFailure},
    };
    tessel::testing::FileMark mark(tessel::log::logFilePath());
    for (const auto& c : cases) {
        auto account = DeliveryAccount::create({{MailAccountHostname, "127.0.0.1"},
                                                {MailAccountPortNumber, std::to_string(postfix->port())},
                                                {MailAccountSSLEnabled, "1"},
                                                {MFMailAccountUsername, "tester"},
                                                {MailAccountTrustedCertificateFile,
                                                 c.trustCertificate ? postfix->certificate().string() : std::string()}});
        ASSERT_TRUE(account->setPassword(c.password).ok());
        auto delivery = MFOutgoingMessageDelivery::newWithMessage(MFMailMessage::messageWithRFC822Data(bytes(kMessage)));
        delivery->setAccount(account);
        auto result = delivery->deliverSynchronouslyWithCompletion(nullptr);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << (result.error ? result.error->message() : "") << postfix->log();
    }
    EXPECT_TRUE(waitFor([&] { return newFiles(*dovecot).size() == 1; })) << postfix->log();
    EXPECT_FALSE(mark.has("secret")) << "a password reached the log";
}

namespace {

// Processes alive (not zombies waiting for init) in any of these process
// groups or sessions.
std::vector<pid_t> processesIn(const std::vector<pid_t>& groups) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = tessel::testing::readFile(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        rest >> state >> parent >> group >> session;
        if (state == "Z" || state == "X") continue;
        for (pid_t g : groups)
            if (g > 0 && (group == g || session == g)) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

} // namespace

// A test killed before its destructors run (SIGKILL at its time-out) takes
// its Postfix, master and workers included, and its Dovecot along.
TEST(MailServerFixtures, AKilledTestLeavesNoServerRunning) {
    const std::string said = tessel::testing::lineOfKilledCopy(
        [] {
            DovecotServer::Options o;
            o.loadFixtures = false;
            std::string error;
            auto dovecot = DovecotServer::start(o, &error);
            auto postfix = dovecot ? PostfixServer::start(*dovecot, &error) : nullptr;
            if (!postfix) return "0 0 0 " + error;
            // Left running: the copy is killed with them, never stops them.
            const std::string pids = std::to_string(dovecot->pid()) + " " + std::to_string(postfix->pid()) + " " +
                                     std::to_string(postfix->masterPid());
            (void)postfix.release();
            (void)dovecot.release();
            return pids;
        },
        std::chrono::seconds(90));
    std::istringstream in(said);
    pid_t dovecot = 0, postfix = 0, master = 0;
    in >> dovecot >> postfix >> master;
    ASSERT_GT(dovecot, 0) << said;
    ASSERT_GT(postfix, 0) << said;
    ASSERT_GT(master, 0) << said;
    const std::vector<pid_t> groups = {dovecot, postfix, master};
    std::vector<pid_t> left;
    EXPECT_TRUE(waitFor([&] { return (left = processesIn(groups)).empty(); }))
        << left.size() << " processes left, the first " << (left.empty() ? 0 : left.front());
    for (pid_t p : left) ::kill(p, SIGKILL);
}
