// Replies no honest server sends, from a scripted fake server.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_imap_connection.h"
#include "platform/mailengine/mf_imap_line_repair.h"
#include "platform/mailengine/tests/dovecot_support.h"

using namespace tessel::mail;
using tessel::mail::testing::FakeImapServer;

namespace {

// Plays scripted replies to the IMAP client and checks that broken or misleading ones end in a
// clear error, or are left out, and do not reach the library. A fake server gets a greeting and a
// list of replies, used up in order as the client sends commands, with {tag} standing for the
// command's own tag. The cases therefore depend on the exact sequence of commands: login first,
// then select or list, then the command under test. Most drive the connection directly; one goes
// through an account to see what gets stored.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] fake ready\r\n";
// Capabilities come with the greeting and again here, which can spare the client a CAPABILITY
// command. An extra command would take the next scripted reply and shift the rest.
const std::string kLoginOk = "{tag} OK [CAPABILITY IMAP4rev1] logged in\r\n";
// Three messages with the next UID at 4, so UID 1, which the fetch cases ask for, is a plausible
// message.
const std::string kSelectOk = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 4] ok\r\n{tag} OK [READ-WRITE] done\r\n";

MFIMAPServerConfig plain(uint16_t port) {
    MFIMAPServerConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.tls = false;
    // Bounds the wait for bytes that never come; the silence case lowers it to 1.
    c.timeoutSeconds = 5;
    return c;
}

} // namespace

TEST(ImapHostile, MalformedGreetingOrLoginReplyIsRejected) {
    struct Case {
        const char* name;
        // The binary greeting is given its length, 5, because it begins with a NUL and would
        // otherwise be read as an empty C string.
        std::string greeting;
        std::vector<std::string> replies;
        // Separates the cases that must already fail on the greeting from those that get a good
        // greeting and fail at the login.
        bool connects;
    } cases[] = {
        {"garbage greeting", "HELLO THERE\r\n", {}, false},
        {"greeting without end", "* OK ", {}, false},
        {"binary greeting", std::string("\0\xff\x01\r\n", 5), {}, false},
        {"malformed login reply", kGreeting, {"{tag} MAYBE (((\r\n"}, true},
        {"login reply cut short", kGreeting, {"{tag} OK [CAPABILITY IMAP4rev1"}, true},
    };
    for (const auto& c : cases) {
        FakeImapServer fake(c.greeting, c.replies);
        MFIMAPConnection conn;
        auto connected = conn.connect(plain(fake.port()));
        ASSERT_EQ(connected.ok(), c.connects) << c.name;
        if (!connected.ok()) {
            EXPECT_EQ(connected.error()->domain(), kMFAccountErrorDomain) << c.name;
            EXPECT_FALSE(conn.isConnected()) << c.name;
            continue;
        }
        auto login = conn.login("tester", "pw");
        EXPECT_FALSE(login.ok()) << c.name;
        EXPECT_FALSE(conn.isConnected()) << c.name << ": the session is dropped after a reply it cannot read";
    }
}

TEST(ImapHostile, BadFetchRepliesStoreNothing) {
    struct Case {
        const char* name;
        std::string fetchReply;
        // The reply carrying UID 9 is well formed and its literal has the promised 5 bytes; it
        // fails only because UID 1 was asked for. The cut literal promises 500 bytes and delivers
        // 11, and the absurd size does not fit in 64 bits.
        int64_t code; // 0: a lost stream or an unreadable reply, whichever libetpan sees first
    } cases[] = {
        {"unparsable fetch", "* 1 FETCH (((((\r\n{tag} OK done\r\n", kMFAccountErrorProtocol},
        {"another message's body", "* 1 FETCH (UID 9 BODY[] {5}\r\nhello)\r\n{tag} OK done\r\n",
         kMFAccountErrorProtocol},
        {"literal cut short", "* 1 FETCH (UID 1 BODY[] {500}\r\nFrom: a@b\r\n", 0},
        {"absurd literal size", "* 1 FETCH (UID 1 BODY[] {99999999999999999999}\r\n", 0},
        // Over the engine's limit: the stream ends before libetpan sets
        // aside room for it, though the server would send it all.
        {"literal over the limit", "* 1 FETCH (UID 1 BODY[] {2147483648}\r\nFrom: a@b\r\n", 0},
        {"server says no", "{tag} NO [SERVERBUG] cannot\r\n", kMFAccountErrorProtocol},
    };
    for (const auto& c : cases) {
        FakeImapServer fake(kGreeting, {kLoginOk, kSelectOk, c.fetchReply});
        MFIMAPConnection conn;
        ASSERT_TRUE(conn.connect(plain(fake.port())).ok()) << c.name;
        ASSERT_TRUE(conn.login("tester", "pw").ok()) << c.name;
        ASSERT_TRUE(conn.select("INBOX").ok()) << c.name;
        auto body = conn.fetchMessage(1);
        ASSERT_FALSE(body.ok()) << c.name;
        // Requires a dropped connection only where the code is 0, since the stream can no longer
        // be followed there. For the other cases it leaves the connection's state open.
        EXPECT_FALSE(conn.isConnected() && c.code == 0) << c.name;
        if (c.code == 0)
            EXPECT_TRUE(body.error()->code() == kMFAccountErrorConnectionFailed ||
                        body.error()->code() == kMFAccountErrorProtocol)
                << c.name;
        else
            EXPECT_EQ(body.error()->code(), c.code) << c.name << ": " << body.error()->description();
    }
}

TEST(ImapHostile, ArrivalDatesThatAreNoDatesAreLeftOut) {
    struct Case {
        const char* internalDate;
        // The zone offset is subtracted to reach UTC: 10:00 at +0230 is 07:30 UTC, 9000 seconds
        // earlier, and 10:00 at -0500 is 15:00 UTC, 18000 later. Nothing is expected for a day the
        // month lacks, hour 29, minute 61 or a zone with 99 minutes; such values are not rolled
        // over into a neighbouring date.
        std::optional<int64_t> seconds;
    } cases[] = {
        {"01-Jan-2024 10:00:00 +0000", 1704103200},
        {"01-Jan-2024 10:00:00 +0230", 1704103200 - 9000},
        {"01-Jan-2024 10:00:00 -0500", 1704103200 + 18000},
        {"29-Feb-2024 23:59:59 +0000", 1709251199},
        {"31-Feb-2024 10:00:00 +0000", std::nullopt},
        {"01-Jan-2024 29:00:00 +0000", std::nullopt},
        {"01-Jan-2024 10:61:00 +0000", std::nullopt},
        {"01-Jan-2024 10:00:00 +0099", std::nullopt},
        {"01-Jan-2024 10:00:00 -9999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.internalDate);
        FakeImapServer fake(kGreeting, {kLoginOk, kSelectOk,
                                        std::string("* 1 FETCH (UID 1 INTERNALDATE \"") + c.internalDate +
                                            "\" BODY[] {5}\r\nhello)\r\n{tag} OK done\r\n"});
        MFIMAPConnection conn;
        ASSERT_TRUE(conn.connect(plain(fake.port())).ok());
        ASSERT_TRUE(conn.login("tester", "pw").ok());
        ASSERT_TRUE(conn.select("INBOX").ok());
        // Starts with a value no case expects, so an empty result shows that the fetch cleared it.
        std::optional<int64_t> date = 1;
        auto body = conn.fetchMessage(1, &date);
        ASSERT_TRUE(body.ok()) << body.error()->description();
        // A bad date costs only the date: the fetch still succeeds and the body comes through
        // whole.
        EXPECT_EQ(std::string(body.value().begin(), body.value().end()), "hello");
        EXPECT_EQ(date, c.seconds);
    }
}

TEST(ImapHostile, AccountKeepsLibraryCleanWhenTheServerLies) {
    // A listing with a summary that cannot be parsed: nothing is stored and
    // the account reports the error.
    FakeImapServer fake(kGreeting, {kLoginOk, kSelectOk,
                                    "* 1 FETCH (UID 1 FLAGS (\\Seen RFC822.SIZE x)\r\n{tag} OK done\r\n"});
    // Created after the fake, whose port is known only once it exists. SSL is off because the fake
    // speaks plain text.
    auto account = IMAPAccount::create({{MFMailAccountUsername, "tester"},
                                        {MailAccountHostname, "127.0.0.1"},
                                        {MailAccountPortNumber, std::to_string(fake.port())},
                                        {MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(account->setPassword("pw").ok());
    // The mailbox is looked up in the library instead of being listed from the server, as the
    // script holds replies for login, select and fetch only.
    auto inbox = account->library()->mailboxUidForAccountPath(account->uniqueId(), "INBOX", kMFMailboxTypeInbox, true);
    ASSERT_TRUE(inbox);
    auto added = account->fetchMessagesInMailbox(*inbox);
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(added.error()->is(kMFAccountErrorDomain, kMFAccountErrorProtocol)) << added.error()->description();
    // The error is kept on the account as well as returned, so it can still be seen after the
    // call.
    EXPECT_TRUE(account->connectionError());
    EXPECT_EQ(account->library()->nonDeletedCountForMailbox(*inbox), 0u);
}

TEST(ImapHostile, MailboxNamesThatWouldMisfileAreSkipped) {
    FakeImapServer fake(kGreeting, {kLoginOk,
                                    "* LIST () \".\" INBOX\r\n"
                                    "* LIST () \".\" \"Work.Reports\"\r\n"
                                    "* LIST () \".\" \"evil/../name\"\r\n"
                                    "* LIST (\\Noselect) \".\" \"Folder\"\r\n"
                                    "{tag} OK done\r\n"});
    MFIMAPConnection conn;
    ASSERT_TRUE(conn.connect(plain(fake.port())).ok());
    ASSERT_TRUE(conn.login("tester", "pw").ok());
    auto list = conn.listMailboxes();
    ASSERT_TRUE(list.ok()) << list.error()->description();
    std::vector<std::string> paths;
    // The server's separator is a dot, so Work.Reports becomes Work/Reports. The name with slashes
    // of its own would read as levels the server does not have, and Folder is marked \Noselect;
    // neither may turn up among the selectable paths.
    for (const auto& m : list.value())
        if (m.selectable) paths.push_back(m.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Work/Reports"}));
}

TEST(ImapHostile, FailuresSayWhatHappened) {
    // 30000 parentheses opened and then closed: balanced, so it is the depth that has to be
    // refused, not a syntax error.
    const std::string deep = "* 1 FETCH (BODYSTRUCTURE " + std::string(30000, '(') + std::string(30000, ')') + ")\r\n";
    struct Case {
        const char* name;
        // With no replies left the fake hangs up, which is the hang-up case. The silence case has
        // a further entry waiting, so the connection stays open and the client has to time out.
        std::vector<std::string> replies; // after the login
        int timeoutSeconds;
        int64_t code;
        // A part of the description that must appear, so failures sharing one code can still be
        // told apart. The overlong line holds kMaxLine characters in the name alone, and the text
        // around it takes it past the bound.
        const char* says;
    } cases[] = {
        {"silence", {"", "never sent"}, 1, kMFAccountErrorConnectionFailed, "timed out"},
        {"hang-up", {}, 5, kMFAccountErrorConnectionFailed, "closed the connection"},
        {"unreadable", {"{tag} MAYBE (((\r\n"}, 5, kMFAccountErrorProtocol, "cannot be read"},
        {"literal over the limit", {"* 1 FETCH (UID 1 BODY[] {2147483648}\r\nFrom: a@b\r\n"}, 5,
         kMFAccountErrorProtocol, "more than the engine accepts"},
        // libetpan's parser would descend once for each parenthesis and
        // overflow its stack.
        {"unsolicited nesting past the bound", {deep + "{tag} OK done\r\n"}, 5, kMFAccountErrorProtocol, "nested"},
        {"line past the bound",
         {"* LIST () \"/\" \"" + std::string(MFIMAPLineRepair::kMaxLine, 'x') + "\"\r\n{tag} OK done\r\n"}, 5,
         kMFAccountErrorProtocol, "line of more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> replies{kLoginOk};
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        FakeImapServer fake(kGreeting, replies);
        MFIMAPConnection conn;
        auto config = plain(fake.port());
        config.timeoutSeconds = c.timeoutSeconds;
        ASSERT_TRUE(conn.connect(config).ok());
        ASSERT_TRUE(conn.login("tester", "pw").ok());
        // A server may send untagged data in answer to any command, so a NOOP is enough to bring
        // these replies before the reader.
        auto noop = conn.noop();
        ASSERT_FALSE(noop.ok());
        EXPECT_TRUE(noop.error()->is(kMFAccountErrorDomain, c.code)) << noop.error()->description();
        EXPECT_NE(noop.error()->description().find(c.says), std::string::npos) << noop.error()->description();
        // Holds for the timeout too: a late reply could otherwise turn up in the middle of the
        // next exchange.
        EXPECT_FALSE(conn.isConnected());
    }
}

TEST(ImapHostile, EveryMailboxNameHasAPathOfItsOwn) {
    // 10 MiB, sent as a literal with its true length, so size is the only thing wrong with this
    // name.
    const std::string huge(10u << 20, 'n');
    FakeImapServer fake(kGreeting, {kLoginOk,
                                    "* LIST () \"/\" \"&-\"\r\n"
                                    "* LIST () \"/\" \"&\"\r\n"
                                    "* LIST () \"/\" \"&\xff-\"\r\n"
                                    "* LIST () \"/\" \"Entw&APw-rfe\"\r\n"
                                    "* LIST () \"/\" {" + std::to_string(huge.size()) + "}\r\n" + huge + "\r\n"
                                    "{tag} OK done\r\n",
                                    kSelectOk});
    MFIMAPConnection conn;
    ASSERT_TRUE(conn.connect(plain(fake.port())).ok());
    ASSERT_TRUE(conn.login("tester", "pw").ok());
    auto list = conn.listMailboxes();
    ASSERT_TRUE(list.ok()) << list.error()->description();
    std::vector<std::string> paths;
    // In IMAP's modified UTF-7 "&-" stands for "&", and "&APw-" for U+00FC. A bare "&" is not
    // valid there; taken as it is, it would share the path "&" with the first name, and the mark
    // keeps the two apart.
    for (const auto& m : list.value()) paths.push_back(m.path);
    // Names that decode keep their decoded paths; the others are escaped
    // and marked with U+FFFF. The overlong name is left out.
    EXPECT_EQ(paths, (std::vector<std::string>{"&", "&\xEF\xBF\xBF", "&%FF-\xEF\xBF\xBF", "Entw\xC3\xBCrfe"}));
    // An escaped path names the server's mailbox as it spelled it.
    ASSERT_TRUE(conn.select(paths[1]).ok());
    conn.logout();
    auto sent = fake.received();
    // Login, list and select are entries 0, 1 and 2. The logout may add another, hence at least 3.
    ASSERT_GE(sent.size(), 3u);
    // Cuts off the tag, which the client chooses: "x SELECT &" becomes "SELECT &". IMAP lets the
    // name be quoted or not, so both forms pass, but the U+FFFF mark must not reach the server.
    const std::string select = sent[2].substr(sent[2].find(' ') + 1);
    EXPECT_TRUE(select == "SELECT &" || select == "SELECT \"&\"") << select;
}
