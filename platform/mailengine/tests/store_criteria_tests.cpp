// Message criteria by the codes callers write, criteria stored with the
// earlier codes, the free-text index (and the library moving on to it), and
// text that looks like query syntax searched as plain text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_testing.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"

namespace tessel::mail {
namespace {

using C = MFMessageCriterion;

// Copies the string byte by byte, so UTF-8 sequences and embedded zero bytes reach the import
// unchanged.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Builds a raw message from its parts. The id is passed bare and gets its angle brackets here, so
// a search by Message-ID has to write "<2@x>". Lines end in CRLF.
std::string mail(const std::string& id, const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body, const std::string& extra = "") {
    // `extra` must hold whole header lines, each with its own CRLF, because the CRLF that follows
    // it is the blank line that ends the headers. Without its own line end, the last extra header
    // would use up that CRLF and the body would be read as more header.
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
           "\r\n" + body;
}

// Wraps raw text for addMessages. The date given here, not a Date header, sets the message's place
// in the newest-first results. Flags of 0 leave the message unflagged and unread.
MFMessageImport imp(const std::string& raw, int64_t date, uint64_t flags = 0) {
    MFMessageImport i;
    i.rfc822 = bytes(raw);
    i.dateReceived = date;
    i.flags = flags;
    return i;
}

// Takes the type and qualifier as plain numbers, so the tables below can pin the numeric codes
// themselves and not just the names of constants. The identifier names the header for type 1 and
// the flag for type 26, and stays empty elsewhere.
MFMessageCriterionRef leaf(int type, int qualifier, std::string expression, std::string identifier = {}) {
    return std::make_shared<C>(type, qualifier, std::move(expression), std::move(identifier));
}

// Gives each test a new library of four messages in two accounts, dated 1000 to 4000 in the order
// they are added. Newest first they read Elsewhere, Report, Lunch, Quarterly numbers, and the
// expected lists below depend on that order. A change to a subject, address, body or date here
// changes the expectations of many cases.
class StoreCriteria : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test may have opened the default library on the files
        // removed here; the criteria read back resolve mailboxes through it.
        resetDefaultMailLibraryForTesting();
        // Removing a directory that does not exist is no error, so the first run on a machine
        // passes here too. It has to come before open(), which would otherwise find the mail of
        // the test before.
        std::filesystem::remove_all(MFMailDirectory());
        open();
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
        other = lib->mailboxUidForAccountPath("other", "INBOX", kMFMailboxTypeInbox);
        // This is the sender address of message 1 alone, which is why the VIP cases expect exactly
        // "Quarterly numbers".
        lib->setVIPSenderAddresses({"boss@example.com"});
        // The messages differ on purpose: the first is the only flagged one and has a sender with
        // a display name, the second is the only one with a Cc, and the third is HTML with a
        // hidden part that a search must not find.
        auto added = lib->addMessages(
            {
                imp(mail("1@x", "Big Boss <boss@example.com>", "me@example.com", "Quarterly numbers",
                         "The totals are attached.\r\n"),
                    1000, kMFMessageFlagFlagged),
                imp(mail("2@x", "ann@example.com", "team@example.com", "Lunch", "Pizza on Friday?\r\n",
                         "Cc: Carol <carol@example.com>\r\n"),
                    2000),
                imp(mail("3@x", "bob@example.com", "me@example.com", "Report",
                         "<html><body><p>Visible wording</p><div style=\"display:none\">secretword</div></body></html>",
                         "Content-Type: text/html; charset=utf-8\r\n"),
                    3000),
            },
            *inbox);
        ASSERT_TRUE(added);
        // The fourth message sits in another account, also in a mailbox with the path INBOX, so
        // that the mailbox and account criteria have something to tell apart.
        ASSERT_TRUE(lib->addMessages({imp(mail("4@x", "zed@example.com", "me@example.com", "Elsewhere", "Other account\r\n"), 4000)},
                                     *other));
    }
    // The fixture lets go of its mailbox and library references before the files under them are
    // deleted.
    void TearDown() override {
        inbox.reset();
        other.reset();
        lib.reset();
        std::filesystem::remove_all(MFMailDirectory());
    }
    // Opens the library on whatever the mail directory holds, so a test can also call it again to
    // reopen the same files. It returns void because ASSERT_TRUE leaves the function with a bare
    // return.
    void open() {
        auto r = MFMailMessageLibrary::open(MFMailDirectory());
        ASSERT_TRUE(r) << r.error()->message();
        lib = *r;
    }
    // The subjects matching, newest first.
    std::vector<std::string> subjects(const MFMessageCriterionRef& c) {
        // Keeps the order the library gives, so each comparison with an expected list checks the
        // sorting as well as the matches.
        std::vector<std::string> out;
        for (const auto& m : lib->messagesMatchingCriterion(c.get())) out.push_back(m->subject());
        return out;
    }

    // A test may replace `lib` with a second instance on the same files. The mailbox references
    // below stay in use across that change, as after the schema move.
    MFMailMessageLibraryRef lib;
    MFMailboxUidRef inbox, other;
};

using Subjects = std::vector<std::string>;

// Pins the numbers the builders give, since criteria are also written and stored by number and a
// renumbering would change what those mean. It needs no library, so it does not use the fixture.
TEST(StoreCriterionCodes, BuildersUseTheCodesCallersWrite) {
    MFMailboxUid box(7, "acct", "INBOX", kMFMailboxTypeInbox);
    // A period is a compound of two tests, the lower bound first. With 100 and 200 it gives 11/6
    // "100" (on or after) and 11/5 "200" (before), so a message dated 200 falls outside.
    auto period = C::dateReceivedCriterion(100, 200);
    struct Case {
        const char* name;
        MFMessageCriterionRef criterion;
        int type, qualifier;
        std::string expression;
    } cases[] = {
        {"free text", C::freeTextCriterion("hello"), 32, 0, "hello"},
        {"mailbox", C::criterionForMailbox(box), 22, 3, box.URLString()},
        {"library ids", C::criterionForLibraryIDs({1, 2}), 23, 3, ""},
        {"and", C::andCompoundCriterionWithCriteria({}), 24, 0, ""},
        {"or", C::orCompoundCriterionWithCriteria({}), 24, 0, ""},
        {"flagged", C::flaggedMessageCriterion(), 26, 3, "1"},
        {"unread", C::unreadMessageCriterion(), 26, 3, "0"},
        {"from date", period->criteria().at(0), 11, 6, "100"},
        {"to date", period->criteria().at(1), 11, 5, "200"},
        {"conversation", C::criterionForConversationIDs({3}), 33, 3, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.criterion->criterionType(), c.type);
        EXPECT_EQ(c.criterion->qualifier(), c.qualifier);
        EXPECT_EQ(c.criterion->expression(), c.expression);
    }
    // The "and" and "or" builders both give type 24 with qualifier 0, so the table above cannot
    // tell them apart; only this flag does.
    EXPECT_TRUE(C::andCompoundCriterionWithCriteria({})->allCriteriaMustBeSatisfied());
    EXPECT_FALSE(C::orCompoundCriterionWithCriteria({})->allCriteriaMustBeSatisfied());
    // Canned criteria compare equal to ones built again later.
    EXPECT_TRUE(C::VIPSenderMessageCriterion()->isEqual(*C::VIPSenderMessageCriterion()));
    EXPECT_TRUE(C::hasAttachmentsCriterion()->isEqual(*C::hasAttachmentsCriterion()));
    // These two share type 26 and qualifier 3, so equality has to look further than the codes.
    EXPECT_FALSE(C::flaggedMessageCriterion()->isEqual(*C::unreadMessageCriterion()));
    EXPECT_TRUE(C::VIPSenderMessageCriterion()->isVIPCriterion());
    EXPECT_FALSE(C::flaggedMessageCriterion()->isVIPCriterion());
}

// The rows show what the numbers mean. Qualifiers: 0 contains, 2 does not contain, 3 equals, 4
// begins with, 8 ends with, and for dates 5 before, 6 on or after, 7 after. Types: 1 a named
// header, 3 any address, 9 any recipient, 11 date received, 22 mailbox, 26 flag, 34 sender, 38 To,
// 39 Cc.
TEST_F(StoreCriteria, CriteriaWrittenByNumberMatchWhatTheyMean) {
    auto subject = [](int qualifier, const char* text) { return leaf(1, qualifier, text, H_SUBJECT); };
    // Message dates are whole seconds but the bound may be a fraction. "Before 2000.5" therefore
    // takes in the message of 2000, which "before 2000" leaves out, and "after 1999.5" takes it in
    // as well. Cutting the fraction off would turn "before 2000.5" into "before 2000" and lose
    // Lunch.
    struct Case {
        const char* name;
        // A bound that cannot be used matches nothing. Were "soon" read as 0, "on or after" would
        // return all four messages; and "before 1e300" returns none, although each date is
        // smaller.
        MFMessageCriterionRef criterion;
        Subjects expected;
    } cases[] = {
        {"header equals", subject(3, "lunch"), {"Lunch"}},
        {"header contains", subject(0, "numb"), {"Quarterly numbers"}},
        {"message-id", leaf(1, 3, "<2@x>", H_MESSAGE_ID), {"Lunch"}},
        {"sender equals", leaf(34, 3, "boss@example.com"), {"Quarterly numbers"}},
        {"sender contains", leaf(34, 0, "Boss"), {"Quarterly numbers"}},
        {"any recipient", leaf(9, 3, "carol@example.com"), {"Lunch"}},
        {"to only", leaf(38, 3, "carol@example.com"), {}},
        {"cc only", leaf(39, 0, "carol"), {"Lunch"}},
        {"on or after", leaf(11, 6, "2000.000000"), {"Elsewhere", "Report", "Lunch"}},
        {"before", leaf(11, 5, "2000.000000"), {"Quarterly numbers"}},
        {"before a fraction", leaf(11, 5, "2000.5"), {"Lunch", "Quarterly numbers"}},
        {"after a fraction", leaf(11, 7, "1999.5"), {"Elsewhere", "Report", "Lunch"}},
        {"on a fraction: no whole second is", leaf(11, 3, "2000.5"), {}},
        {"a date that is no number", leaf(11, 6, "soon"), {}},
        {"an underscore is no wildcard", subject(4, "L_nch"), {}},
        {"nor a percent sign", subject(8, "%ch"), {}},
        {"does not contain", subject(2, "u"), {"Elsewhere", "Report"}},
        // Neither the address nor the name, no recipient at all: a message
        // without a Cc has none that holds the text.
        {"sender does not contain, by the name", leaf(34, 2, "big"), {"Elsewhere", "Report", "Lunch"}},
        {"from header does not contain", leaf(1, 2, "big", "From"), {"Elsewhere", "Report", "Lunch"}},
        {"cc does not contain", leaf(39, 2, "carol"), {"Elsewhere", "Report", "Quarterly numbers"}},
        {"no recipient contains", leaf(9, 2, "team"), {"Elsewhere", "Report", "Quarterly numbers"}},
        {"no address contains", leaf(3, 2, "boss"), {"Elsewhere", "Report", "Lunch"}},
        {"a period", C::andCompoundCriterionWithCriteria({leaf(11, 6, "1500"), leaf(11, 5, "3000")}), {"Lunch"}},
        {"mailbox by url", leaf(22, 3, other->URLString()), {"Elsewhere"}},
        {"account", C::criterionForAccount("other"), {"Elsewhere"}},
        {"flag", C::flaggedMessageCriterion(), {"Quarterly numbers"}},
        {"vip", C::VIPSenderMessageCriterion(), {"Quarterly numbers"}},
        {"or", C::orCompoundCriterionWithCriteria({subject(3, "lunch"), subject(3, "report")}), {"Report", "Lunch"}},
        {"empty and: all", C::andCompoundCriterionWithCriteria({}), {"Elsewhere", "Report", "Lunch", "Quarterly numbers"}},
        {"empty or: none", C::orCompoundCriterionWithCriteria({}), {}},
        {"begins with", subject(4, "quart"), {"Quarterly numbers"}},
        {"begins with: not inside", subject(4, "numb"), {}},
        {"ends with", subject(8, "BERS"), {"Quarterly numbers"}},
        {"ends with: not inside", subject(8, "quart"), {}},
        {"after a whole second", leaf(11, 7, "2000"), {"Elsewhere", "Report"}},
        {"before a fraction written with spaces", leaf(11, 5, " 2000.5 "), {"Lunch", "Quarterly numbers"}},
        {"a date past any clock", leaf(11, 5, "1e300"), {}},
        // The To and Cc headers and criteria each read their own recipients.
        {"to header: not a Cc", leaf(1, 0, "carol", "To"), {}},
        {"cc header: not a To", leaf(1, 0, "team", "Cc"), {}},
        {"cc only: not a To", leaf(39, 0, "team"), {}},
        {"any address: a Cc", leaf(3, 0, "carol"), {"Lunch"}},
        {"flag unset, written NO", leaf(26, 3, "NO", MessageIsFlagged), {"Elsewhere", "Report", "Lunch"}},
        {"flag unset, written false", leaf(26, 3, "false", MessageIsFlagged), {"Elsewhere", "Report", "Lunch"}},
        {"not a server search result", leaf(26, 3, "0", MessageIsServerSearchResult),
         {"Elsewhere", "Report", "Lunch", "Quarterly numbers"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subjects(c.criterion), c.expected);
        // The count is asked for separately and has to agree with the list, for the wildcard,
        // fraction and negated cases too.
        EXPECT_EQ(lib->countMessagesMatchingCriterion(c.criterion.get()), c.expected.size());
    }
}

// Library IDs can come as a list of numbers or as text in the expression, and both forms must
// select the same messages.
TEST_F(StoreCriteria, LibraryIDsByListAndByWrittenList) {
    // Looks a message up by its Message-ID, brackets included. at(0) throws when nothing is found,
    // so a missing message fails the test instead of giving a wrong ID.
    auto id = [&](const char* messageID) {
        return lib->messagesMatchingCriterion(leaf(1, 3, messageID, H_MESSAGE_ID).get()).at(0)->libraryID();
    };
    const uint32_t lunch = id("<2@x>"), report = id("<3@x>");
    EXPECT_EQ(subjects(C::criterionForLibraryIDs({lunch, report})), (Subjects{"Report", "Lunch"}));
    // With IDs 2 and 3 the text would be "2, 3,junk": the space after a comma is skipped, and the
    // part that is no number is passed over without spoiling the rest.
    EXPECT_EQ(subjects(leaf(23, 3, std::to_string(lunch) + ", " + std::to_string(report) + ",junk")),
              (Subjects{"Report", "Lunch"}));
}

// A backslash in the text is a character to match, not LIKE's escape.
TEST_F(StoreCriteria, ABackslashIsMatchedAsWritten) {
    // The doubled backslash is C++ spelling; the subject holds a single one. The body is only "x",
    // so a match must come from the subject.
    ASSERT_TRUE(lib->addMessages({imp(mail("p@x", "h@example.com", "me@example.com", "Path C:\\temp", "x\r\n"), 10)}, *inbox));
    EXPECT_EQ(subjects(leaf(7, 0, "C:\\t")), Subjects{"Path C:\\temp"});
    EXPECT_EQ(subjects(leaf(7, 8, "\\temp")), Subjects{"Path C:\\temp"});
    // Without the backslash it is another text. A match here would mean that the backslash was
    // being ignored.
    EXPECT_EQ(subjects(leaf(7, 0, "C:t")), Subjects{});
}

// A message without a From has no sender text: it does not contain any.
TEST_F(StoreCriteria, AMessageWithoutASenderContainsNoSenderText) {
    // Written out by hand because mail() always adds a From header. The date of 5000 puts this
    // message first in the lists below.
    ASSERT_TRUE(lib->addMessages(
        {imp("To: me@example.com\r\nSubject: Anonymous\r\nMessage-ID: <5@x>\r\n\r\nhi\r\n", 5000)}, *inbox));
    // In SQL a comparison with NULL is neither true nor false, so a plain NOT LIKE on a missing
    // sender would drop the row. The message has to be listed here and absent from the "contains"
    // result that follows.
    EXPECT_EQ(subjects(leaf(34, 2, "boss")), (Subjects{"Anonymous", "Elsewhere", "Report", "Lunch"}));
    EXPECT_EQ(subjects(leaf(34, 0, "boss")), (Subjects{"Quarterly numbers"}));
    EXPECT_EQ(subjects(leaf(3, 2, "ann")), (Subjects{"Anonymous", "Elsewhere", "Report", "Quarterly numbers"}));
}

TEST_F(StoreCriteria, FreeTextFindsSubjectAddressesAndBody) {
    // Matching is by substring and may stop inside a word: "pizza on fri" ends within "Friday" and
    // "visible word" within "wording". A trigram index holds runs of three characters, so "qj" and
    // "zz" cannot be looked up in it and take the other path. Empty text matches each message.
    struct Case {
        const char* text;
        Subjects expected;
    } cases[] = {
        {"quarterly", {"Quarterly numbers"}},   // subject, another case
        {"Big Boss", {"Quarterly numbers"}},    // sender's name
        {"carol@exa", {"Lunch"}},               // a Cc address
        {"pizza on fri", {"Lunch"}},            // plain body
        {"visible word", {"Report"}},           // an HTML body's text
        {"secretword", {}},                     // not what the HTML shows
        {"<p>", {}},                            // nor its markup
        {"qj", {}},                             // two characters: a scan
        {"zz", {"Lunch"}},                      // "Pizza"
        {"", {"Elsewhere", "Report", "Lunch", "Quarterly numbers"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(subjects(C::freeTextCriterion(c.text)), c.expected);
    }
    // A message's own test says the same.
    auto lunch = lib->messagesMatchingCriterion(leaf(1, 3, "<2@x>", H_MESSAGE_ID).get()).at(0);
    // Tests one message by its ID without building a list. The text is in lower case while the
    // body has "Friday", so case must be folded on this path too.
    EXPECT_TRUE(lib->messageSatisfiesCriterion(lunch->libraryID(), *C::freeTextCriterion("friday")));
    // "totals" does occur in the library, but in message 1. The answer has to be about the message
    // named, not about whether anything matches.
    EXPECT_FALSE(lib->messageSatisfiesCriterion(lunch->libraryID(), *C::freeTextCriterion("totals")));
}

// Text too short for the trigram index is scanned for with Unicode case
// folded, as the index folds longer text.
TEST_F(StoreCriteria, ShortFreeTextFoldsUnicodeCase) {
    // The bytes are UTF-8 written as hex escapes. Such an escape takes in any hex digits that
    // follow it, so a letter from a to f directly after one would change the byte. The second
    // message has Greek in its body only, so its match cannot come from the subject.
    ASSERT_TRUE(lib->addMessages({imp(mail("u1@x", "h@example.com", "me@example.com", "CAF\xC3\x89", "x\r\n"), 10),
                                  imp(mail("u2@x", "h@example.com", "me@example.com", "sofia", "\xCE\xA3\xCE\x9F\r\n"), 11)},
                                 *inbox));
    // Short means short in characters, not in bytes. The second case is two characters but three
    // bytes; measured in bytes it would go to the trigram index, which has no entry for two
    // characters, and find nothing.
    struct Case {
        const char* text;
        Subjects expected;
    } cases[] = {
        {"\xC3\xA9", {"CAF\xC3\x89"}},             // é finds É
        {"f\xC3\xA9", {"CAF\xC3\x89"}},            // two characters
        {"\xCF\x83\xCE\xBF", {"sofia"}},           // σο finds ΣΟ in a body
        {"\xCE\xA3", {"sofia"}},                    // and Σ itself
        {"\xC3\xA8", {}},                           // è is not é
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(subjects(C::freeTextCriterion(c.text)), c.expected);
        EXPECT_EQ(lib->countMessagesMatchingCriterion(C::freeTextCriterion(c.text).get()), c.expected.size());
    }
}

// Each text is placed in the body of its own message and searched for as it stands. The subjects
// only carry a number, so a correct result names exactly one message.
TEST_F(StoreCriteria, TextThatLooksLikeQuerySyntaxIsSearchedLiterally) {
    // Between them these hold quotes, full-text operators, a column prefix, an anchor, prefix
    // stars, LIKE wildcards, backslashes and pieces of SQL. A new text must not be contained in
    // another, or the search for it would return two messages.
    const std::vector<std::string> hostile = {
        "say \"hi\" now", "it's mine", "AND OR NOT", "NEAR(alpha beta)", "col:value", "^start", "a*b*c",
        "100% _done_ \\path", "x' OR '1'='1", "\"unbalanced", "');DROP TABLE messages;--", "{subject} : x",
    };
    std::vector<MFMessageImport> imports;
    // The index ties text, Message-ID, subject and date together: text 3 is in the message
    // "hostile 3", dated 13. These dates lie below those of the fixture's messages.
    for (size_t i = 0; i < hostile.size(); ++i)
        imports.push_back(imp(mail("h" + std::to_string(i) + "@x", "h@example.com", "me@example.com", "hostile " + std::to_string(i),
                                   "before " + hostile[i] + " after\r\n"),
                              10 + static_cast<int64_t>(i)));
    ASSERT_TRUE(lib->addMessages(imports, *inbox));
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i]);
        EXPECT_EQ(subjects(C::freeTextCriterion(hostile[i])), Subjects{"hostile " + std::to_string(i)});
    }
    // Operators alone are words to look for, not everything or an error.
    for (const char* text : {"OR", "NOT", "*", "\"", "'", "%", "_"}) {
        SCOPED_TRACE(text);
        auto found = subjects(C::freeTextCriterion(text));
        // There are 4 + 12 = 16 messages, so each of these must find fewer than 16. The bound is
        // loose because some of the characters do occur in several bodies; it only rules out a
        // wildcard or operator that matches everything.
        EXPECT_LT(found.size(), 4u + hostile.size());
    }
    // As an operator NEAR does not care about word order, so this would find the message that
    // holds "NEAR(alpha beta)". As plain text the reversed words occur nowhere.
    EXPECT_EQ(subjects(C::freeTextCriterion("NEAR(beta alpha)")), Subjects{});
    EXPECT_EQ(lib->countMatchingCriterion(nullptr), 4u + hostile.size()); // nothing was dropped
}

// A subject, sender or recipient test is answered from the free-text
// index's rows and then by the field itself: nothing the field holds is
// lost, and nothing the index finds elsewhere (another field, an accent,
// text a qualifier anchors) is added. Lists, counts, the test of one
// message and a list named by IDs (which tests the fields in place) agree.
TEST_F(StoreCriteria, FieldTextThroughTheIndexMatchesAsTheFieldReads) {
    // The new message has accents in its subject and in the sender's name, and a recipient whose
    // name and address differ from the sender's. This lets the cases below tell one field's text
    // from another's.
    ASSERT_TRUE(lib->addMessages(
        {imp(mail("c@x", "Zo\xC3\xAB No\xC3\xABl <zoe@example.com>", "Ann Other <ann.other@example.net>",
                  "Caf\xC3\xA9 cr\xC3\xA8me", "x\r\n"),
             5000)},
        *inbox));
    // Uses the subject type itself, where the earlier table reached the subject as a named header
    // of type 1. The case "subject header begins with" covers that other form here.
    auto subject = [](int qualifier, const char* text) { return leaf(kMFCriterionTypeSubject, qualifier, text); };
    struct Case {
        const char* name;
        MFMessageCriterionRef criterion;
        Subjects expected;
    } cases[] = {
        {"inside a word", subject(0, "arterl"), {"Quarterly numbers"}},
        {"another ASCII case", subject(0, "QUARTERLY NUM"), {"Quarterly numbers"}},
        {"three characters", subject(0, "unc"), {"Lunch"}},
        {"two characters", subject(0, "un"), {"Lunch"}},
        {"across a space", subject(0, "ly nu"), {"Quarterly numbers"}},
        {"an accented letter as written", subject(0, "\xC3\xA9 cr\xC3\xA8"), {"Caf\xC3\xA9 cr\xC3\xA8me"}},
        {"a letter without its accent is another", subject(0, "cafe"), {}},
        {"an accent is no letter without it", subject(0, "cr\xC3\xA9me"), {}},
        {"the whole subject", subject(3, "quarterly NUMBERS"), {"Quarterly numbers"}},
        {"equal: not a part of it", subject(3, "quarterly"), {}},
        {"does not contain", subject(2, "lunch"), {"Caf\xC3\xA9 cr\xC3\xA8me", "Elsewhere", "Report", "Quarterly numbers"}},
        {"sender inside the address", leaf(34, 0, "oss@exam"), {"Quarterly numbers"}},
        {"sender: a recipient's text is not the sender's", leaf(34, 0, "team@exa"), {}},
        {"sender's name with accents", leaf(34, 0, "o\xC3\xAB No"), {"Caf\xC3\xA9 cr\xC3\xA8me"}},
        {"sender: name and address are apart", leaf(34, 0, "Boss boss"), {}},
        {"sender equal, another case", leaf(34, 3, "BOSS@example.com"), {"Quarterly numbers"}},
        {"sender equal: not a part", leaf(34, 3, "boss@example"), {}},
        {"sender does not contain", leaf(34, 2, "example.com"), {}},
        {"a recipient's name", leaf(38, 0, "ann oth"), {"Caf\xC3\xA9 cr\xC3\xA8me"}},
        {"to: the sender's text is not a recipient's", leaf(38, 0, "zoe@ex"), {}},
        {"cc: a To is not a Cc", leaf(39, 0, "ann.other"), {}},
        {"any address: a recipient", leaf(3, 0, "other@example.n"), {"Caf\xC3\xA9 cr\xC3\xA8me"}},
        {"from header", leaf(1, 0, "big bo", "From"), {"Quarterly numbers"}},
        {"subject header begins with", leaf(1, 4, "Caf\xC3\xA9", H_SUBJECT), {"Caf\xC3\xA9 cr\xC3\xA8me"}},
        {"in an or with another test", C::orCompoundCriterionWithCriteria({subject(0, "lunch"), C::flaggedMessageCriterion()}),
         {"Lunch", "Quarterly numbers"}},
    };
    // A null criterion matches the whole library. The list is newest first, so the subjects
    // collected from it one by one below come out in the same order as the expected ones.
    auto all = lib->messagesMatchingCriterion(nullptr);
    std::vector<uint32_t> ids;
    for (const auto& m : all) ids.push_back(m->libraryID());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subjects(c.criterion), c.expected);
        EXPECT_EQ(lib->countMessagesMatchingCriterion(c.criterion.get()), c.expected.size());
        // The list names the ID of each message in the library, so joining it to the criterion
        // must not change the result.
        EXPECT_EQ(subjects(C::andCompoundCriterionWithCriteria({C::criterionForLibraryIDs(ids), c.criterion})), c.expected);
        // Gathers the matches by asking about one message at a time, which has to give the same
        // list as the search.
        Subjects one;
        for (const auto& m : all)
            if (lib->messageSatisfiesCriterion(m->libraryID(), *c.criterion)) one.push_back(m->subject());
        EXPECT_EQ(one, c.expected);
    }
}

// Quotes, operators and LIKE's wildcards in a field's text are characters
// to look for, never query syntax.
TEST_F(StoreCriteria, FieldTextThatLooksLikeQuerySyntaxIsSearchedLiterally) {
    // The last text names a column and the subject of a fixture message. Read as a query it would
    // find "Lunch"; read as text it finds only the message added here.
    const std::vector<std::string> hostile = {
        "say \"hi\" now", "it's mine", "AND OR NOT", "NEAR(alpha beta)", "col:value", "^start", "a*b*c",
        "100% _done_ \\path", "x' OR '1'='1", "\"unbalanced", "');DROP TABLE messages;--", "{subject} : x",
        "subject : \"Lunch\"",
    };
    std::vector<MFMessageImport> imports;
    // This time the text goes into the subject, and the body is only "x". Each message has its own
    // sender, h0 to h12, which the sender check further down relies on.
    for (size_t i = 0; i < hostile.size(); ++i)
        imports.push_back(imp(mail("q" + std::to_string(i) + "@x", "h" + std::to_string(i) + "@example.com", "me@example.com",
                                   "before " + hostile[i] + " after", "x\r\n"),
                              10 + static_cast<int64_t>(i)));
    ASSERT_TRUE(lib->addMessages(imports, *inbox));
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i]);
        // The same text is tried as a part of the subject and then, with the words around it, as
        // the whole of it, since the two qualifiers compare in different ways.
        EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 0, hostile[i])), Subjects{"before " + hostile[i] + " after"});
        EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 3, "before " + hostile[i] + " after")),
                  Subjects{"before " + hostile[i] + " after"});
    }
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 0, "NEAR(beta alpha)")), Subjects{});
    // Both words occur in one subject, but in the other order. A search for separate words would
    // find it; a search for this text must not.
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 0, "beta alpha")), Subjects{});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeFrom, 0, "OR h1@")), Subjects{});
    EXPECT_EQ(lib->countMatchingCriterion(nullptr), 4u + hostile.size()); // nothing was dropped
}

// Messages leave the library in two ways here, one by compacting and one with its whole mailbox.
// The index has to follow both, and also a move, which keeps the message.
TEST_F(StoreCriteria, FreeTextRowsGoWithTheirMessages) {
    EXPECT_EQ(subjects(C::freeTextCriterion("other account")), Subjects{"Elsewhere"});
    auto lunch = lib->messagesMatchingCriterion(C::freeTextCriterion("pizza").get());
    ASSERT_EQ(lunch.size(), 1u);
    ASSERT_TRUE(lib->compactMessages(lunch));
    ASSERT_TRUE(lib->removeMailbox(*other));
    // Counted in the index itself: no row outlives its message.
    sqlite3* db = nullptr;
    // A second, read-only connection looks at the table directly. A search alone would not show a
    // leftover row if its results were matched against the messages that still exist.
    ASSERT_EQ(sqlite3_open_v2((MFMailDirectory() / "Envelope Index").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM message_text", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Four messages less Lunch, compacted, and Elsewhere, gone with its mailbox, leaves Quarterly
    // numbers and Report.
    EXPECT_EQ(sqlite3_column_int64(s, 0), 2);
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(subjects(C::freeTextCriterion("pizza")), Subjects{});
    EXPECT_EQ(subjects(C::freeTextCriterion("other account")), Subjects{});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 0, "lunch")), Subjects{});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeFrom, 0, "zed@example")), Subjects{});
    // A moved message is found in its new mailbox.
    auto report = lib->messagesMatchingCriterion(C::freeTextCriterion("visible").get());
    auto archive = lib->mailboxUidForAccountPath("acct", "Archive", kMFMailboxTypeArchive);
    ASSERT_EQ(lib->moveMessages(report, *archive).size(), 1u);
    // Searches again rather than reusing `report`, so the mailbox checked is the one the library
    // gives after the move. The size of one also shows that the message is not found a second time
    // in its old mailbox.
    auto found = lib->messagesMatchingCriterion(C::freeTextCriterion("visible").get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->mailboxID(), archive->mailboxID());
    auto bySender = lib->messagesMatchingCriterion(leaf(kMFCriterionTypeFrom, 0, "bob@exam").get());
    ASSERT_EQ(bySender.size(), 1u);
    EXPECT_EQ(bySender[0]->mailboxID(), archive->mailboxID());
}

// A library of schema 2: what this one was before the free-text index.
void downgradeToSchema2(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    // Without the CREATE flag a wrong path fails here instead of leaving a new, empty database
    // behind.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* err = nullptr;
    // The trigger goes along with the table it belongs to; left behind, it would still fire on
    // deletes and name a table that is gone. sqlite3_exec stops at the first error, so the version
    // is lowered to 2 only after the drops have worked.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE flag_journal; DROP TRIGGER messages_text_delete; DROP TABLE message_text; "
                               "PRAGMA user_version=2;",
                           nullptr, nullptr, &err),
              SQLITE_OK)
        << (err ? err : "");
    sqlite3_close(db);
}

TEST_F(StoreCriteria, MovingOnFromSchema2KeepsTheMailAndFillsTheIndex) {
    // Marks Lunch as read, so the comparison after the move covers a flag that was set after
    // import as well as the one set by it.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, lib->messagesMatchingCriterion(C::freeTextCriterion("pizza").get())));
    auto before = lib->copyMessageInfosMatchingCriterion(nullptr);
    // The library is let go before another connection changes its tables, and opened again
    // afterwards; that second open is what brings the schema forward.
    lib.reset();
    downgradeToSchema2(MFMailDirectory() / "Envelope Index");
    open();
    auto after = lib->copyMessageInfosMatchingCriterion(nullptr);
    ASSERT_EQ(after.size(), before.size());
    // Both lists come in the same order, so they can be compared by position. Flags and
    // conversation are compared one by one, so the check does not depend on which fields isEqual
    // looks at.
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_TRUE(after[i]->isEqual(*before[i]));
        EXPECT_EQ(after[i]->read(), before[i]->read());
        EXPECT_EQ(after[i]->flagged(), before[i]->flagged());
        EXPECT_EQ(after[i]->conversationHash(), before[i]->conversationHash());
    }
    // These four searches cover different sources the index is filled from: a plain body, a Cc
    // address, the text of an HTML body and a sender's name.
    EXPECT_EQ(subjects(C::freeTextCriterion("pizza on fri")), Subjects{"Lunch"});
    EXPECT_EQ(subjects(C::freeTextCriterion("carol@example")), Subjects{"Lunch"});
    EXPECT_EQ(subjects(C::freeTextCriterion("visible wording")), Subjects{"Report"});
    EXPECT_EQ(subjects(C::freeTextCriterion("Big Boss")), Subjects{"Quarterly numbers"});
    // Subjects, senders and recipients are found through the filled index.
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeSubject, 0, "arterl")), Subjects{"Quarterly numbers"});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeFrom, 0, "big bo")), Subjects{"Quarterly numbers"});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeCc, 0, "carol@")), Subjects{"Lunch"});
    EXPECT_EQ(lib->messageDataForLibraryID(after[0]->uid()).empty(), false);
    // And the index goes on following new mail.
    ASSERT_TRUE(lib->addMessages({imp(mail("9@x", "n@example.com", "me@example.com", "New", "fresh words\r\n"), 9000)}, *inbox));
    EXPECT_EQ(subjects(C::freeTextCriterion("fresh word")), Subjects{"New"});
    EXPECT_EQ(subjects(leaf(kMFCriterionTypeFrom, 3, "n@example.com")), Subjects{"New"});
}

// A consumer is handed every match once, newest first, in deliveries of at
// most kConsumerDeliverySize, also when it changes the library between
// them: one that deletes what it was handed still gets every other match.
TEST_F(StoreCriteria, DeliveriesHandEveryMatchOverOnceNewestFirst) {
    std::vector<MFMessageImport> bulk;
    // Each message is one second newer than the one before, so "Bulk 299" comes first and "Bulk 0"
    // last. The number has to stay above kConsumerDeliverySize, or there would be nothing left for
    // the second run.
    for (int i = 0; i < 300; ++i)
        bulk.push_back(imp(mail("b" + std::to_string(i) + "@x", "bulk@example.com", "me@example.com",
                                "Bulk " + std::to_string(i), "x\r\n"),
                           10000 + i));
    ASSERT_TRUE(lib->addMessages(bulk, *inbox));
    // Records what it is handed and then deletes it while the library is still delivering. Paging
    // by offset would fail with this: once the first page is deleted, the remaining matches move
    // up and the next offset skips over some.
    struct Deleting : MFMessageConsumer {
        // Not owned, and must be set before the consumer is used, as the callback calls through
        // it.
        MFMailMessageLibrary* lib = nullptr;
        // Counted in deliveries, not messages. The default is never reached, so a consumer that
        // leaves it alone gets everything.
        size_t stopAfter = SIZE_MAX;
        std::vector<size_t> sizes;
        std::vector<std::string> subjects;
        void newMessagesAvailable(const std::vector<MFLibraryMessageRef>& messages) override {
            sizes.push_back(messages.size());
            for (const auto& m : messages) subjects.push_back(m->subject());
            lib->setFlagsForMessages({{MessageIsDeleted, true}}, messages);
        }
        // Turns true once enough deliveries have been recorded. With stopAfter at 1 it is false
        // before the first delivery and true after it.
        bool shouldCancel() const override { return sizes.size() >= stopAfter; }
    };
    auto criterion = leaf(kMFCriterionTypeSubject, 0, "bulk");
    Deleting stopping;
    stopping.lib = lib.get();
    stopping.stopAfter = 1;
    lib->sendMessagesMatchingCriterionToOptions(criterion.get(), stopping, 0);
    // Exactly one entry, and a full one: the cancel takes effect between deliveries, and the first
    // is not cut short.
    EXPECT_EQ(stopping.sizes, (std::vector<size_t>{MFMailMessageLibrary::kConsumerDeliverySize}));
    EXPECT_EQ(stopping.subjects.front(), "Bulk 299");

    // Carries on with what the stopped run left, since that run deleted the messages it was
    // handed.
    Deleting all;
    all.lib = lib.get();
    lib->sendMessagesMatchingCriterionToOptions(criterion.get(), all, 0);
    Subjects expected;
    // Starts below the messages already deleted: with a delivery size of 100, for instance, it
    // would run from 199 down to 0. The cast keeps the arithmetic signed, as the loop ends only
    // when i reaches -1.
    for (int i = 299 - static_cast<int>(MFMailMessageLibrary::kConsumerDeliverySize); i >= 0; --i)
        expected.push_back("Bulk " + std::to_string(i));
    EXPECT_EQ(all.subjects, expected);
    for (size_t n : all.sizes) EXPECT_LE(n, MFMailMessageLibrary::kConsumerDeliverySize);
    // Messages marked as deleted no longer match, so after both runs nothing is left to count.
    EXPECT_EQ(lib->countMatchingCriterion(criterion.get()), 0u);
}

TEST_F(StoreCriteria, CriteriaStoredWithTheEarlierCodesReadBackAsTheyMeant) {
    // What the stored filters of an earlier version hold: sender 4, To 5,
    // Cc 6, dates 8, mailbox 9 (URL) and 36 (number), flag 10, VIP 11,
    // compound 20; qualifiers 1 contains, 6 less than, 7 greater than.
    auto old = prim::array({
        prim::dict({{"CriterionType", 20},
                    {"Qualifier", 0},
                    {"AllCriteriaMustBeSatisfied", true},
                    {"Criteria", prim::array({
                                     prim::dict({{"CriterionType", 8}, {"Qualifier", 7}, {"Expression", "999"}}),
                                     prim::dict({{"CriterionType", 8}, {"Qualifier", 6}, {"Expression", "2500"}}),
                                     prim::dict({{"CriterionType", 9}, {"Qualifier", 3}, {"Expression", inbox->URLString()}}),
                                 })}}),
        prim::dict({{"CriterionType", 4}, {"Qualifier", 1}, {"Expression", "ann@"}}),
        prim::dict({{"CriterionType", 5}, {"Qualifier", 1}, {"Expression", "team"}}),
        prim::dict({{"CriterionType", 6}, {"Qualifier", 3}, {"Expression", "carol@example.com"}}),
        prim::dict({{"CriterionType", 10}, {"Qualifier", 3}, {"Expression", "1"}, {"CriterionIdentifier", MessageIsFlagged}}),
        prim::dict({{"CriterionType", 11}, {"Qualifier", 3}, {"Expression", "1"}}),
        prim::dict({{"CriterionType", 36}, {"Qualifier", 3}, {"Expression", std::to_string(other->mailboxID())}}),
        prim::dict({{"CriterionType", 32}, {"Qualifier", 0}, {"Expression", "pizza"}}), // no such code then
        prim::dict({{"CriterionType", 4}, {"Qualifier", 5}, {"Expression", "nn@example.com"}}), // 5: ends with
        prim::dict({{"CriterionType", 17}, {"Qualifier", 3}, {"Expression", "1"}}),             // 17: no VIP then
    });
    // The library of the mail data directory, as the filter store's is.
    lib.reset();
    // Opens the default library on the same directory, so it holds the fixture's messages. Stored
    // mailbox criteria are resolved through this instance when they are read back below.
    lib = MFMailMessageLibrary::defaultInstance();
    ASSERT_TRUE(lib);
    auto back = C::criteriaFromDefaultsArray(*old);
    // Ten entries in, ten out. One with an unknown type is kept with type -1 and not dropped, so
    // positions still line up with the table below.
    ASSERT_EQ(back.size(), 10u);
    // The rows follow the stored array in order. The first traces as dates after 999 and before
    // 2500 within the inbox, which leaves 1000 and 2000: Quarterly numbers and Lunch. Type -1
    // matches nothing, so an unknown filter does not turn into one that takes in all mail.
    struct Case {
        int type, qualifier;
        Subjects expected;
    } cases[] = {
        {24, 0, {"Lunch", "Quarterly numbers"}},
        {34, 0, {"Lunch"}},
        {38, 0, {"Lunch"}},
        {39, 3, {"Lunch"}},
        {26, 3, {"Quarterly numbers"}},
        {17, 3, {"Quarterly numbers"}},
        {22, 3, {"Elsewhere"}},
        {-1, 0, {}},
        {34, 8, {"Lunch"}},
        {-1, 3, {}},
    };
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i]->criterionType(), cases[i].type);
        EXPECT_EQ(back[i]->qualifier(), cases[i].qualifier);
        EXPECT_EQ(subjects(back[i]), cases[i].expected);
    }
    // The criteria inside a compound are converted as well: date 8 becomes 11, less-than 6 becomes
    // 5, and mailbox 9 becomes 22, while greater-than keeps its 7.
    EXPECT_EQ(back[0]->criteria().at(0)->criterionType(), 11);
    EXPECT_EQ(back[0]->criteria().at(0)->qualifier(), 7);
    EXPECT_EQ(back[0]->criteria().at(1)->qualifier(), 5);
    EXPECT_EQ(back[0]->criteria().at(2)->criterionType(), 22);
    // A qualifier of the first codes that today's lack keeps no meaning.
    auto oldQualifier = C::criteriaFromDefaultsArray(
        *prim::array({prim::dict({{"CriterionType", 4}, {"Qualifier", 8}, {"Expression", "ann"}})}));
    ASSERT_EQ(oldQualifier.size(), 1u);
    // Passing the 8 through would be wrong, because today it means "ends with", which the first
    // codes wrote as 5.
    EXPECT_EQ(oldQualifier[0]->qualifier(), -1);
    // A stored mailbox compares equal to the one built again.
    EXPECT_TRUE(back[6]->isEqual(*C::criterionForMailbox(*other)));

    // Written again, they carry today's codes and read back the same.
    auto again = C::defaultsArrayFromCriteria(back);
    auto rewritten = C::criteriaFromDefaultsArray(*again);
    ASSERT_EQ(rewritten.size(), back.size());
    // The written form has to say which codes it uses. Type 11 is a date today and was VIP
    // earlier, so a date read again as an earlier code would come back as a VIP test. The entries
    // of type -1 survive the round trip too.
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(rewritten[i]->isEqual(*back[i])) << i;
    // Through a property list file too, as the filters are kept.
    auto plist = prim::writePlist(*again, prim::PlistFormat::XML);
    ASSERT_TRUE(plist.ok());
    auto read = prim::readPlist(std::span<const uint8_t>(plist.value()));
    ASSERT_TRUE(read.ok());
    auto array = prim::cast<prim::Array>(read.value());
    ASSERT_TRUE(array);
    EXPECT_EQ(C::criteriaFromDefaultsArray(*array).size(), back.size());
    // Codes of a later version than this one are not guessed at.
    auto later = prim::array({prim::dict({{"CriterionType", 32}, {"Qualifier", 0}, {"Expression", "x"}, {"CriterionCodes", 3}})});
    // A too recent CriterionCodes value drops the whole entry, unlike an unknown type under the
    // earlier codes, which is kept as -1.
    EXPECT_TRUE(C::criteriaFromDefaultsArray(*later).empty());
}

// Each case changes one field of an otherwise equal criterion, so a failure names the field that
// the comparison leaves out. A field added to the criterion needs a row here.
TEST(StoreCriterionForms, EquivalenceTakesEveryField) {
    // Builds a new object on each call, because the cases modify theirs and compare it with an
    // untouched one.
    auto base = [] {
        auto c = std::make_shared<C>(kMFCriterionTypeLibraryID, 3, "7", "id");
        c->setLibraryIdentifiers({1, 2});
        return c;
    };
    EXPECT_TRUE(base()->isEquivalentToCriterion(*base()));
    struct Case {
        const char* name;
        std::function<void(C&)> change;
    } cases[] = {
        {"type", [](C& c) { c.setCriterionType(kMFCriterionTypeSubject); }},
        {"qualifier", [](C& c) { c.setQualifier(0); }},
        {"expression", [](C& c) { c.setExpression("8"); }},
        {"identifier", [](C& c) { c.setCriterionIdentifier("other"); }},
        {"library ids", [](C& c) { c.setLibraryIdentifiers({1, 3}); }},
        {"related messages", [](C& c) { c.setIncludesRelatedMessages(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = base();
        c.change(*changed);
        EXPECT_FALSE(changed->isEquivalentToCriterion(*base()));
    }
    auto a = C::freeTextCriterion("a"), b = C::freeTextCriterion("b");
    auto all = C::andCompoundCriterionWithCriteria({a, b}), any = C::orCompoundCriterionWithCriteria({a, b});
    // Three near misses: the same criteria under "or", one criterion fewer, and the same number
    // with a different second one. Comparing only the children, only the shared prefix or only the
    // count would let one of them pass.
    EXPECT_FALSE(all->isEquivalentToCriterion(*any));
    EXPECT_FALSE(all->isEquivalentToCriterion(*C::andCompoundCriterionWithCriteria({a})));
    EXPECT_FALSE(all->isEquivalentToCriterion(*C::andCompoundCriterionWithCriteria({a, a})));
    // rfind from position 0 can only match at the very start, so this asks whether the text begins
    // with "AND(" without scanning the rest.
    EXPECT_EQ(all->description().rfind("AND(", 0), 0u) << all->description();
    EXPECT_EQ(any->description().rfind("OR(", 0), 0u) << any->description();
    // A missing criterion is left out of a compound.
    EXPECT_EQ(C::andCompoundCriterionWithCriteria({a, nullptr})->criteria().size(), 1u);
    EXPECT_EQ(C::orCompoundCriterionWithCriteria({nullptr, b})->criteria().size(), 1u);
}

TEST(StoreCriterionForms, StoredFieldsAndBoundsReadBack) {
    auto named = C::freeTextCriterion("x");
    // The builder returns a pointer to const, so the constness has to be cast away before a name
    // can be set.
    std::const_pointer_cast<C>(named)->setName("Receipts");
    auto back = C::criteriaFromDefaultsArray(*C::defaultsArrayFromCriteria({named}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->name(), "Receipts");

    // Writes a compound in today's codes, version 2, and leaves out AllCriteriaMustBeSatisfied, so
    // that reading it shows the default.
    auto compound = [](prim::Ref<prim::Array> subs) {
        return prim::dict({{"CriterionType", 24}, {"Qualifier", 0}, {"CriterionCodes", 2}, {"Criteria", subs}});
    };
    // Returns a new dictionary each time, so setting a key on one below does not affect the
    // others.
    auto leafDict = [] { return prim::dict({{"CriterionType", 32}, {"Expression", "x"}}); };
    // Without the key, a compound needs all of its criteria.
    auto read = C::criteriaFromDefaultsArray(*prim::array({compound(prim::array({leafDict(), leafDict()}))}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0]->allCriteriaMustBeSatisfied());
    // A negation of two criteria is none; codes of no version are not read.
    auto twoNot = prim::dict({{"CriterionType", 21}, {"CriterionCodes", 2},
                              {"Criteria", prim::array({leafDict(), leafDict()})}});
    EXPECT_TRUE(C::criteriaFromDefaultsArray(*prim::array({twoNot})).empty());
    auto unversioned = leafDict();
    // A version of 0 is not the same as no version: an entry without the key is read with the
    // earlier codes, while this one is refused.
    unversioned->set("CriterionCodes", 0);
    EXPECT_TRUE(C::criteriaFromDefaultsArray(*prim::array({unversioned})).empty());
    // Library IDs outside 32 bits are dropped.
    auto ids = prim::dict({{"CriterionType", 23}, {"Qualifier", 3}, {"CriterionCodes", 2},
                           {"LibraryIdentifiers", prim::array({int64_t(-1), int64_t(5), int64_t(1) << 32})}});
    read = C::criteriaFromDefaultsArray(*prim::array({ids}));
    ASSERT_EQ(read.size(), 1u);
    // -1 lies just below the range and 2 to the power of 32 just above it. Narrowed to 32 bits
    // they would become 4294967295 and 0, IDs that nobody stored, so only 5 may remain.
    EXPECT_EQ(read[0]->libraryIdentifiers(), std::vector<uint32_t>{5});
    // Nesting deeper than the stored bound is cut there.
    auto deep = leafDict();
    // Each turn wraps the last result in one more compound, giving 40 levels around the innermost
    // leaf, which is more than the reader keeps.
    for (int i = 0; i < 40; ++i) deep = compound(prim::array({deep}));
    read = C::criteriaFromDefaultsArray(*prim::array({deep}));
    ASSERT_EQ(read.size(), 1u);
    int depth = 0;
    // Follows the first child down and counts the criteria that have children. Of the 40 levels 32
    // are counted, and the one below them comes back without any.
    for (const MFMessageCriterion* c = read[0].get(); !c->criteria().empty(); c = c->criteria().front().get()) ++depth;
    EXPECT_EQ(depth, 32);
}

// Pins the query text itself. "Contains" and free text give a prefix match, with a trailing star
// and the modifiers cdw, while "equals" gives the text without a star and only cd. A sender is
// looked up as address or name, and for "equals" the name part still uses the prefix form.
TEST(StoreCriterionIndexQuery, FullTextSearchableCriteriaGiveQuotedIndexQueries) {
    MFMailboxUid box(7, "acct", "INBOX", kMFMailboxTypeInbox);
    struct Case {
        const char* name;
        MFMessageCriterionRef criterion;
        // A compound is searchable only if its parts are: an "or" of free text and a flag is not,
        // since the index query could not express the flag half. An empty "and" and an empty text
        // are not searchable either, although an empty "and" matches each message in a library
        // search.
        bool searchable;
        // Quotes and stars in the text get a backslash, so that they cannot end the string or act
        // as wildcards. In the first case the last escaped star belongs to the text, and the bare
        // one after it is the added prefix star.
        std::string query;
    } cases[] = {
        {"free text", C::freeTextCriterion("it's \"so\" *big*"), true, "(* = 'it\\'s \\\"so\\\" \\*big\\**'cdw)"},
        {"subject", leaf(1, 3, "Hello", H_SUBJECT), true, "(subject = 'Hello'cd)"},
        {"sender", leaf(34, 0, "ann"), true, "((authorEmailAddresses = 'ann*'cdw) || (authorNames = 'ann*'cdw))"},
        {"mailbox", C::criterionForMailbox(box), true, "(mailboxIdentifiers = '" + box.URLString() + "'cd)"},
        {"and", C::andCompoundCriterionWithCriteria({C::freeTextCriterion("a"), C::criterionForMailbox(box)}), true,
         "((* = 'a*'cdw) && (mailboxIdentifiers = '" + box.URLString() + "'cd))"},
        {"flag", C::flaggedMessageCriterion(), false, ""},
        {"mixed", C::orCompoundCriterionWithCriteria({C::freeTextCriterion("a"), C::flaggedMessageCriterion()}), false, ""},
        {"message-id", leaf(1, 3, "<a@b>", H_MESSAGE_ID), false, ""},
        {"or", C::orCompoundCriterionWithCriteria({C::freeTextCriterion("a"), C::freeTextCriterion("b")}), true,
         "((* = 'a*'cdw) || (* = 'b*'cdw))"},
        {"empty and", C::andCompoundCriterionWithCriteria({}), false, ""},
        {"sender equals", leaf(34, 3, "ann@x.y"), true, "((authorEmailAddresses = 'ann@x.y'cd) || (authorNames = 'ann@x.y*'cdw))"},
        {"from header", leaf(1, 0, "ann", "From"), true, "((authorEmailAddresses = 'ann*'cdw) || (authorNames = 'ann*'cdw))"},
        {"cc header", leaf(1, 0, "bo", "Cc"), true, "((recipientEmailAddresses = 'bo*'cdw) || (recipientNames = 'bo*'cdw))"},
        {"any address", leaf(3, 0, "c"), true,
         "(((authorEmailAddresses = 'c*'cdw) || (authorNames = 'c*'cdw)) || "
         "((recipientEmailAddresses = 'c*'cdw) || (recipientNames = 'c*'cdw)))"},
        {"no text", leaf(7, 0, ""), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.criterion->isFullTextSearchableCriterion(), c.searchable);
        // value_or makes a missing query compare as an empty one, so the rows that are not
        // searchable expect "" here.
        EXPECT_EQ(c.criterion->seekwellQueryString().value_or(""), c.query);
    }
}

} // namespace
} // namespace tessel::mail
