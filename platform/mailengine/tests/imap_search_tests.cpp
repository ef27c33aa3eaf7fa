// The server search of one mailbox against scripted servers: a malformed
// or refused SEARCH and UIDs the server then does not send fail the page, store
// nothing and leave the error on the thread's activity monitor; a sound
// reply comes back newest first with its continue offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

using namespace tessel::mail;
using tessel::mail::testing::FakeImapServer;

namespace {

// Nothing beyond IMAP4rev1 is announced, so a client may not count on extensions such as LITERAL+.
// The case with a line break in its text depends on this.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1] fake ready\r\n";
// {tag} holds the place of the tag of the client's own command, which a completion line must
// repeat for the client to match the two.
const std::string kLoginOk = "{tag} OK logged in\r\n";
const std::string kSelectOk = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n{tag} OK [READ-WRITE] done\r\n";
// The dates rise with the UIDs, one minute apart, so newest first means 9, 7, 5. UID 7 is at
// 1704067200 + 60 = 1704067260.
const std::string kDates =
    "* 1 FETCH (UID 5 INTERNALDATE \"01-Jan-2024 00:00:00 +0000\")\r\n"
    "* 2 FETCH (UID 7 INTERNALDATE \"01-Jan-2024 00:01:00 +0000\")\r\n"
    "* 3 FETCH (UID 9 INTERNALDATE \"01-Jan-2024 00:02:00 +0000\")\r\n{tag} OK done\r\n";

// The number in braces is an IMAP literal's length and must be the exact byte count of what
// follows, so it is taken from the finished text: body(9, "newest") makes 17 + 23 + 2 + 3 = 45
// bytes and announces {45}. The date is midnight for whatever UID is given, unlike the one in
// kDates, so a test can tell which reply a date was taken from.
std::string body(uint32_t uid, const std::string& subject) {
    std::string text = "Subject: " + subject + "\r\nMessage-ID: <s" + std::to_string(uid) + "@fake>\r\n\r\nx\r\n";
    return "* 1 FETCH (UID " + std::to_string(uid) + " INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" BODY[] {" +
           std::to_string(text.size()) + "}\r\n" + text + ")\r\n{tag} OK done\r\n";
}

// Joins one scripted server to one account that talks to it. The replies are listed in the order
// the client's commands will come: login, select, search, then the dates and the bodies if the
// search found something. A change in the commands the search sends means changing the scripts
// too.
struct Scripted {
    explicit Scripted(std::vector<std::string> replies) : server(kGreeting, std::move(replies)) {
        // The port comes from the running server, which the initializer list has already built.
        // SSL is off because the script is plain text from the greeting on.
        account = IMAPAccount::create({{MFMailAccountUsername, "u"},
                                       {MailAccountHostname, "127.0.0.1"},
                                       {MailAccountPortNumber, std::to_string(server.port())},
                                       {MailAccountSSLEnabled, "0"}});
        (void)account->setPassword("p");
        // The inbox handle is made straight from its path and type, with no mailbox listing, which
        // is why the scripts hold no LIST reply.
        inbox = account->library()->mailboxUidForAccountPath(account->uniqueId(), "INBOX", kMFMailboxTypeInbox);
    }
    // Counts what the library holds for the inbox, so a test can tell a page that was stored from
    // one that was merely received.
    size_t stored() {
        auto c = MFMessageCriterion::criterionForMailbox(*inbox);
        return account->library()->messagesMatchingCriterion(c.get()).size();
    }
    // Declared first so that it is built before the account needs its port and destroyed after the
    // account that is connected to it.
    FakeImapServer server;
    std::shared_ptr<IMAPAccount> account;
    MFMailboxUidRef inbox;
};

} // namespace

// The first three cases fail at the SEARCH itself. In the last one the search and the dates are
// sound and the body of UID 9 arrives, but the next body fetch is answered OK with no message. One
// good message is then already in hand, which is what makes the check on the stored count worth
// having.
TEST(ImapSearch, AMalformedReplyOrAnUnsentUIDFailsThePage) {
    struct Case {
        const char* what;
        std::vector<std::string> replies;
    } cases[] = {
        {"SEARCH with a word for a UID", {kLoginOk, kSelectOk, "* SEARCH 5 x7\r\n{tag} OK done\r\n"}},
        {"SEARCH answered BAD", {kLoginOk, kSelectOk, "{tag} BAD what\r\n"}},
        {"SEARCH refused", {kLoginOk, kSelectOk, "{tag} NO [BADCHARSET] no\r\n"}},
        {"a UID the server then does not send",
         {kLoginOk, kSelectOk, "* SEARCH 5 7 9\r\n{tag} OK done\r\n", kDates, body(9, "newest"), "{tag} OK done\r\n"}},
    };
    for (auto& k : cases) {
        Scripted s(k.replies);
        // The count is taken before the search and compared afterwards, so the check holds
        // whatever the library contained at the start.
        const size_t before = s.stored();
        auto criterion = std::make_shared<MFMessageCriterion>(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "x");
        auto found = s.account->searchMailboxOnServer(*s.inbox, "", criterion.get(), 500, std::nullopt);
        EXPECT_FALSE(found.ok()) << k.what;
        // A page is stored whole or not at all.
        EXPECT_EQ(s.stored(), before) << k.what;
        s.account->releaseAllConnections();
    }
}

TEST(ImapSearch, ASoundPageComesNewestFirstWithTheOldestDateToContinueFrom) {
    // The SEARCH reply is out of order on purpose, so the order of the result has to come from the
    // dates. Bodies are scripted for 9 and 7 alone: with a limit of 2, UID 5 must not be asked
    // for.
    Scripted s({kLoginOk, kSelectOk, "* SEARCH 9 5 7\r\n{tag} OK done\r\n", kDates, body(9, "newest"), body(7, "middle")});
    auto found = s.account->searchMailboxOnServer(*s.inbox, "fake", nullptr, 2, std::nullopt);
    ASSERT_TRUE(found.ok()) << found.error()->description();
    auto result = found.value();
    EXPECT_EQ(result->count(), 2u);
    ASSERT_TRUE(result->continueOffset());
    // The offset can be traced to the dates reply: 00:01:00 there is 1704067260, while the body of
    // UID 7 carries midnight, 1704067200.
    EXPECT_EQ(*result->continueOffset(), 1704067260) << "the date of UID 7, the oldest of the page";
    std::vector<std::string> ids;
    // Each call overwrites ids, which is enough here because the search covers a single mailbox.
    result->enumerateMailboxesAndRemoteIDsUsingBlock([&](const MFMailboxUidRef&, const std::vector<std::string>& r) { ids = r; });
    EXPECT_EQ(ids, (std::vector<std::string>{"9", "7"}));
    for (auto& m : s.account->library()->messagesWithRemoteIDs({"9", "7"}, *s.inbox))
        EXPECT_TRUE(m->messageFlags() & kMFMessageFlagServerSearchResult) << "stored as a server result";
    s.account->releaseAllConnections();
}

TEST(ImapSearch, TheStoreSetsAFailedPagesErrorOnTheThreadsMonitor) {
    Scripted s({kLoginOk, kSelectOk, "{tag} BAD what\r\n"});
    // The search below goes through the library's store instead of the account, so the account is
    // registered first.
    ASSERT_TRUE(MailAccount::setMailAccounts({s.account}).ok());
    auto monitor = MFActivityMonitor::create();
    // The scope makes this monitor the thread's current one and has to be open before the search
    // runs, or the error would have no monitor of ours to land on.
    MFActivityMonitor::Scope scope(monitor);
    auto store = s.account->library()->storeForMailbox(*s.inbox);
    EXPECT_TRUE(store->canFetchSearchResults());
    tessel::prim::Ref<tessel::prim::Error> error;
    // A failed search gives an empty result and fills in the error. The monitor must then hold
    // that same error.
    auto result = store->storeSearchResultMatchingSearchTextCriterionLimitOffsetError("x", nullptr, 500, std::nullopt, &error);
    EXPECT_FALSE(result);
    ASSERT_TRUE(error);
    EXPECT_EQ(monitor->error(), error);
    s.account->releaseAllConnections();
    // The list of accounts outlives this test, so it is emptied before the account's scripted
    // server goes away.
    ASSERT_TRUE(MailAccount::setMailAccounts({}).ok());
}

// What each kind of criterion asks the server: the search keys of the one
// UID SEARCH command the page sends.
TEST(ImapSearch, EachKindOfCriterionBecomesItsSearchKeys) {
    auto leaf = [](int type, int qualifier, const std::string& expression) {
        return std::make_shared<MFMessageCriterion>(type, qualifier, expression);
    };
    auto header = [](const char* name, const std::string& expression) {
        return std::make_shared<MFMessageCriterion>(kMFCriterionTypeHeader, kMFCriterionQualifierContains, expression, name);
    };
    // For a flag the expression is the wanted value and the last argument names the flag, so "0"
    // with MessageIsRead means unread.
    auto flag = [](const char* key, const std::string& expression) {
        return std::make_shared<MFMessageCriterion>(kMFCriterionTypeFlag, kMFCriterionQualifierIsEqualTo, expression, key);
    };
    // The date cases turn on the time of day. 1704067200 is midnight UTC on 1 January 2024, so
    // BEFORE 1-Jan-2024 is exact. 1704103200 is 10:00 that day, and since BEFORE leaves out the
    // day it names, the key must be 2-Jan-2024 to keep the messages of the first ten hours.
    struct Case {
        const char* what;
        MFMessageCriterionRef criterion;
        const char* keys; // found in the command (words go as atoms)
    } cases[] = {
        {"any recipient", leaf(kMFCriterionTypeAnyRecipient, kMFCriterionQualifierContains, "ann@x.org"),
         "OR TO \"ann@x.org\" CC \"ann@x.org\""},
        {"free text", leaf(kMFCriterionTypeFreeText, kMFCriterionQualifierContains, "budget"), "TEXT budget"},
        {"sender", leaf(kMFCriterionTypeFrom, kMFCriterionQualifierContains, "bob"), "FROM bob"},
        {"on or after a date written with a fraction",
         leaf(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsGreaterThanOrEqual, "1704067200.000000"),
         "SINCE 1-Jan-2024"},
        {"before a date", leaf(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsLessThan, "1704067200"),
         "BEFORE 1-Jan-2024"},
        {"a leaf the server cannot decide", leaf(kMFCriterionTypeConversationID, kMFCriterionQualifierIsEqualTo, "7"),
         "UID SEARCH ALL ALL"},
        // A flag written unset in any of the library's words is asked for unset.
        {"unread", flag(MessageIsRead, "0"), "UID SEARCH ALL UNSEEN"},
        {"unread, written NO", flag(MessageIsRead, "NO"), "UID SEARCH ALL UNSEEN"},
        {"not flagged, written false", flag(MessageIsFlagged, "false"), "UID SEARCH ALL UNFLAGGED"},
        {"flagged", flag(MessageIsFlagged, "1"), "UID SEARCH ALL FLAGGED"},
        // Days are whole: a time within a day keeps that day in.
        {"before a time within a day", leaf(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsLessThan, "1704103200"),
         "BEFORE 2-Jan-2024"},
        // The negation of a key wider than its criterion would be narrower.
        {"not of a part the server cannot decide",
         MFMessageCriterion::notCriterionWithCriterion(MFMessageCriterion::andCompoundCriterionWithCriteria(
             {flag(MessageIsFlagged, "1"), leaf(kMFCriterionTypeConversationID, kMFCriterionQualifierIsEqualTo, "7")})),
         "UID SEARCH ALL ALL"},
        {"not of what it decides", MFMessageCriterion::notCriterionWithCriterion(flag(MessageIsFlagged, "1")),
         "UID SEARCH ALL NOT FLAGGED"},
        {"on a day", leaf(kMFCriterionTypeDateReceived, kMFCriterionQualifierIsEqualTo, "1704103200"), "ON 1-Jan-2024"},
        {"the subject header", header("Subject", "hi"), "UID SEARCH ALL SUBJECT hi"},
        {"another header", header("X-Topic", "hi"), "UID SEARCH ALL HEADER X-Topic hi"},
        {"any of three senders",
         MFMessageCriterion::orCompoundCriterionWithCriteria({leaf(kMFCriterionTypeFrom, kMFCriterionQualifierContains, "a"),
                                                              leaf(kMFCriterionTypeFrom, kMFCriterionQualifierContains, "b"),
                                                              leaf(kMFCriterionTypeFrom, kMFCriterionQualifierContains, "c")}),
         "UID SEARCH ALL OR FROM a OR FROM b FROM c"},
        // Without LITERAL+ a line break cannot go in a quoted string.
        {"a line break in the text", leaf(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "two\r\nlines"),
         "SUBJECT \"two  lines\""},
        {"text that is not ASCII", leaf(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "caf\xC3\xA9"),
         "CHARSET UTF-8 ALL"},
    };
    for (auto& k : cases) {
        // A SEARCH line without numbers is a valid empty result. No fetch follows it, so three
        // replies are enough for each case.
        Scripted s({kLoginOk, kSelectOk, "* SEARCH\r\n{tag} OK done\r\n"});
        auto found = s.account->searchMailboxOnServer(*s.inbox, "", k.criterion.get(), 500, std::nullopt);
        EXPECT_TRUE(found.ok()) << k.what;
        s.account->releaseAllConnections();
        std::string command;
        for (const auto& line : s.server.received())
            if (line.find("UID SEARCH") != std::string::npos) command = line;
        const std::string keys = k.keys;
        // Keys that begin with UID SEARCH must be the very end of the command, so an extra key
        // after them fails the case: "UID SEARCH ALL FLAGGED" does not match a command ending in
        // "FLAGGED SEEN". Other keys may stand anywhere in the command.
        if (keys.rfind("UID SEARCH", 0) == 0)
            EXPECT_TRUE(command.size() >= keys.size() && command.compare(command.size() - keys.size(), keys.size(), keys) == 0)
                << k.what << ": " << command;
        else
            EXPECT_NE(command.find(keys), std::string::npos) << k.what << ": " << command;
    }

    // A page that goes on from a time keeps that time's whole day in.
    Scripted s({kLoginOk, kSelectOk, "* SEARCH\r\n{tag} OK done\r\n"});
    // The last argument is the time to continue from, here 10:00 UTC on 1 January 2024. BEFORE
    // 1-Jan-2024 would lose whatever arrived earlier that day.
    EXPECT_TRUE(s.account->searchMailboxOnServer(*s.inbox, "", nullptr, 500, 1704103200).ok());
    s.account->releaseAllConnections();
    std::string command;
    for (const auto& line : s.server.received())
        if (line.find("UID SEARCH") != std::string::npos) command = line;
    EXPECT_NE(command.find("BEFORE 2-Jan-2024"), std::string::npos) << command;
}
