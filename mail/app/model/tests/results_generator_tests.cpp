// The results generators: exactly the keys asked that have a value, in the
// order asked, over mailboxes of a message library and over messages of
// the fixture inbox on a local Dovecot and a few hand-made bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/model/mf_results_generator.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "platform/cardfile/cardfile.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// Puts a type mark before the value, so the number 0 (n:0) and the string 0 (s:0) can't be taken
// for each other. A missing value gives null, and a type not handled here, such as an array or a
// date, gives a question mark.
std::string text(const prim::Ref<prim::Value>& v) {
    if (auto s = prim::cast<prim::String>(v)) return "s:" + s->value();
    if (auto n = prim::cast<prim::Number>(v)) return "n:" + std::to_string(n->int64Value());
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? "b:yes" : "b:no";
    return v ? "?" : "null";
}

// A library in the case's own directory with two mailboxes: the inbox at the top and one nested
// two levels down. The tests with hand-made messages build on it too.
class MailboxResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        nested = lib->mailboxUidForAccountPath("acct", "Projects/2026/Tessel", mail::kMFMailboxTypeOrdinary);
        ASSERT_TRUE(inbox && nested);
    }
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox, nested;
};

TEST_F(MailboxResultsTest, GivesExactlyTheKnownKeysAskedInTheirOrder) {
    // The comparison below is by position, so a generator that returned the keys in an order of
    // its own would fail.
    const std::vector<std::string> all = {PDMailboxResultsKeyPushState, PDMailboxResultsKeyLevel,
                                          PDMailboxResultsKeyDisplayName, PDMailboxResultsKeyType,
                                          PDMailboxResultsRelativePath};
    struct Case {
        const char* name;
        mail::MFMailboxUidRef* mailbox;
        std::vector<std::string> keys;
        std::vector<std::string> expectedKeys;
        std::vector<std::string> expectedValues;
    };
    // The level counts the parents in the path: INBOX has none and gives 0, Projects/2026/Tessel
    // has two and gives 2. The display name is the last path component, with INBOX shown as Inbox,
    // while the relative path stays as it is stored.
    const std::vector<Case> cases = {
        {"inbox, every key", &inbox, all, all, {"b:yes", "n:0", "s:Inbox", "n:7", "s:INBOX"}},
        {"nested, every key", &nested, all, all, {"b:no", "n:2", "s:Tessel", "n:0", "s:Projects/2026/Tessel"}},
        {"unknown keys are left out", &inbox, {"PDResultsKeySubject", PDMailboxResultsKeyLevel, ""},
         {PDMailboxResultsKeyLevel}, {"n:0"}},
        {"no keys", &inbox, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the list of pushed mailboxes. Only the inbox is in it, which is why
        // the nested mailbox answers no for its push state.
        MFMailboxResultsGenerator generator(c.keys, *c.mailbox, {inbox});
        EXPECT_EQ(generator.resultKeys(), c.expectedKeys);
        auto record = generator.results();
        ASSERT_TRUE(record);
        // The loop below looks up expected keys alone, so this size check is what would reveal an
        // extra key in the record.
        EXPECT_EQ(record->keys().size(), c.expectedKeys.size());
        std::vector<std::string> values;
        for (const auto& key : c.expectedKeys) values.push_back(text(record->get(key)));
        EXPECT_EQ(values, c.expectedValues);
    }
}

// The class operation takes no list of pushed mailboxes. The inbox therefore answers no here,
// although it answers yes in the test above, where it is listed as pushed.
TEST_F(MailboxResultsTest, TheClassOperationGivesOneMailboxsRecordWithPushOff) {
    auto record = MFMailboxResultsGenerator::resultsDictionaryFromMailboxUidForKeys(
        inbox, {PDMailboxResultsKeyPushState, "PDResultsKeySubject", PDMailboxResultsKeyDisplayName});
    // Three keys are asked and two come back, because the subject key belongs to messages and has
    // no value for a mailbox.
    EXPECT_EQ(record->keys().size(), 2u);
    EXPECT_EQ(text(record->get(PDMailboxResultsKeyPushState)), "b:no");
    EXPECT_EQ(text(record->get(PDMailboxResultsKeyDisplayName)), "s:Inbox");
    // One generator, each mailbox in turn, as the listing service uses it.
    MFMailboxResultsGenerator generator({PDMailboxResultsKeyLevel, PDMailboxResultsKeyPushState}, nullptr);
    // The pushed list is set once and must survive the changes of mailbox: the inbox, which is not
    // in it, gives no, and then the nested mailbox gives yes.
    generator.setPushedMailboxUids({nested});
    generator.setMailboxUid(inbox);
    EXPECT_EQ(text(generator.results()->get(PDMailboxResultsKeyPushState)), "b:no");
    generator.setMailboxUid(nested);
    EXPECT_EQ(text(generator.results()->get(PDMailboxResultsKeyPushState)), "b:yes");
    EXPECT_EQ(text(generator.results()->get(PDMailboxResultsKeyLevel)), "n:2");
}

// A null mailbox is allowed. The generator still returns a record, but an empty one, and known
// keys have no value.
TEST_F(MailboxResultsTest, NoMailboxGivesNothing) {
    MFMailboxResultsGenerator generator({PDMailboxResultsKeyDisplayName, PDMailboxResultsKeyType}, nullptr);
    EXPECT_TRUE(generator.resultKeys().empty());
    EXPECT_FALSE(generator.valueForKey(PDMailboxResultsKeyType));
    EXPECT_EQ(generator.results()->keys().size(), 0u);
}

// ---------------------------------------------------------------------------
// Messages.

std::vector<std::string> strings(const prim::Ref<prim::Value>& v) {
    // A value that is not an array gives an empty list, so a missing value and an empty array look
    // the same to the caller.
    std::vector<std::string> out;
    if (auto a = prim::cast<prim::Array>(v))
        for (const auto& item : *a) out.push_back(text(item));
    return out;
}

// The marker for a missing value keeps it apart from data that is present but has no bytes.
std::string bytes(const prim::Ref<prim::Value>& v) {
    auto d = prim::cast<prim::Data>(v);
    return d ? std::string(d->bytes().begin(), d->bytes().end()) : std::string("(none)");
}

// Used both as the keys to ask for and as the base of the expected answer, so a key added here is
// also expected to have a value for the report message.
const std::vector<std::string> kAllMessageKeys = {
    PDResultsKeyMessageReference,  _PDResultsKeyLocalMessageReference, _PDResultsKeyPublisherBulletinID,
    PDResultsKeyAccountReference,  PDResultsKeyMailboxURL,             PDResultsKeyMessageIDHash,
    PDResultsKeyConversationReference, PDResultsKeySubject,            PDResultsKeyBodySummary,
    PDResultsKeySender,            PDResultsKeyRecipientBcc,           PDResultsKeyRecipientCc,
    PDResultsKeyRecipientTo,       PDResultsKeyDateSent,               PDResultsKeyDateReceived,
    PDResultsKeyStatus,            PDResultsKeyOutgoing,               PDResultsKeyReceivingAddresses,
    _PDResultsKeyIsLocalDraft,     _PDResultsKeyRFC822Data,            _PDResultsKeySuppressionContexts,
    _PDResultsKeyBestAlternativePart, _PDResultsKeyHeaderData,         _PDResultsKeyPredictiveModelSummary,
    _PDResultsKeyLibraryID,        _PDResultsKeyMailboxType,
};

// Fetches the fixture inbox over IMAP from a Dovecot server started for the case, so values that
// depend on an account and a server UID are real ones.
class FixtureMessageResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &error);
        ASSERT_TRUE(server) << error;
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, server->options().user},
                                             {mail::MailAccountHostname, server->host()},
                                             {mail::MailAccountPortNumber, std::to_string(server->port())},
                                             {mail::MailAccountSSLEnabled, "0"},
                                             {mail::MailAccountEmailAddresses, "tester@example.com"}});
        ASSERT_TRUE(account->setPassword(server->options().password).ok());
        // The account is registered, and its mailbox list fetched, before INBOX is looked up by
        // path and its mail is read.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        // The senders library the application always has reads new mail
        // against the user's addresses; made here whatever ran before.
        ASSERT_TRUE(MFVIPSendersLibrary::defaultInstance());
        auto added = account->fetchMessagesInMailbox(*inbox);
        ASSERT_TRUE(added.ok());
        // Checking the full count first makes an incomplete fetch fail here and not later as a
        // puzzling missing value.
        ASSERT_EQ(added.value(), mail::testing::kFixtureInboxMessageCount);
        // The fixture's first three messages (the rest is older mail).
        for (const char* uid : {"1", "2", "3"}) {
            // The remote ID is the message's UID on the server as text, so messages[1] is UID 2,
            // the report.
            messages.push_back(account->library()->messageWithRemoteID(uid, *inbox));
            ASSERT_TRUE(messages.back()) << uid;
        }
    }
    // Lets the account's background work end while the server is still running. The account is
    // null if SetUp stopped before creating it, and TearDown runs in that case as well.
    void TearDown() override {
        if (account) account->waitForPendingWork();
    }

    // Declared first, so it is destroyed last: the account and the messages go away before the
    // server they came from.
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFLibraryMessageRef> messages; // lunch, report, lunch reply
};

// One message is asked for the whole table of keys, so that the order and the form of each value
// are checked together.
TEST_F(FixtureMessageResultsTest, EveryTableKeyInOrderWithTheFixturesValues) {
    MFMessageResultsGenerator generator(kAllMessageKeys, false);
    generator.setMessage(messages[1]); // the report, with its PDF
    // Bcc is the one key the report has no value for.
    auto expected = kAllMessageKeys;
    // The key is in the copied list, so find gives a valid position and the erase takes out just
    // that entry.
    expected.erase(std::find(expected.begin(), expected.end(), PDResultsKeyRecipientBcc));
    EXPECT_EQ(generator.resultKeys(), expected);

    auto r = generator.results();
    const auto& report = *messages[1];
    // The local reference joins the library ID with the server's UID. The same string must appear
    // again as the first suppression context.
    const std::string external = "x-corvex-mail://message/" + std::to_string(report.libraryID()) + "?uuid=2";
    // The message ID keeps its angle brackets, percent-encoded as %3C and %3E.
    EXPECT_EQ(text(r->get(PDResultsKeyMessageReference)), "s:x-corvex-message:%3Creport-2@example.com%3E");
    EXPECT_EQ(text(r->get(_PDResultsKeyLocalMessageReference)), "s:" + external);
    auto bulletin = text(r->get(_PDResultsKeyPublisherBulletinID));
    // Comparing rfind from position 0 with 0 is a prefix test. The server chooses the UIDVALIDITY
    // number, so the text before it and the UID after it are checked and the number itself is not.
    EXPECT_EQ(bulletin.rfind("s:" + account->uniqueId() + "/INBOX;UIDVALIDITY=", 0), 0u) << bulletin;
    EXPECT_NE(bulletin.find("/;UID=2"), std::string::npos) << bulletin;
    EXPECT_EQ(text(r->get(PDResultsKeyAccountReference)), "s:" + account->uniqueId());
    EXPECT_EQ(text(r->get(PDResultsKeyMailboxURL)), "s:" + inbox->URLString());
    // The hash is returned as a decimal string and not as a number, unlike the library ID further
    // down.
    EXPECT_EQ(text(r->get(PDResultsKeyMessageIDHash)), "s:" + std::to_string(report.messageIDHash()));
    EXPECT_EQ(text(r->get(PDResultsKeyConversationReference)),
              "s:x-corvex-mail://conversation/" + std::to_string(report.conversationID()));
    EXPECT_EQ(text(r->get(PDResultsKeySubject)), "s:Quarterly report");
    EXPECT_EQ(text(r->get(PDResultsKeyBodySummary)), "s:The report is attached.");
    EXPECT_EQ(text(r->get(PDResultsKeySender)), "s:\"Bob Example\" <bob@example.com>");
    EXPECT_EQ(strings(r->get(PDResultsKeyRecipientTo)), std::vector<std::string>{"s:tester@example.com"});
    EXPECT_EQ(strings(r->get(PDResultsKeyRecipientCc)), std::vector<std::string>{"s:carol@example.com"});
    EXPECT_EQ(prim::cast<prim::Date>(r->get(PDResultsKeyDateSent))->description(), "2024-01-02T09:30:00Z");
    // Unread, with one known attachment, to the account's own address.
    EXPECT_EQ(text(r->get(PDResultsKeyStatus)), "n:273");
    EXPECT_EQ(text(r->get(PDResultsKeyOutgoing)), "b:no");
    EXPECT_EQ(strings(r->get(PDResultsKeyReceivingAddresses)), std::vector<std::string>{"s:tester@example.com"});
    // This key answers with the string NO, whereas the outgoing key above gives a real Boolean.
    EXPECT_EQ(text(r->get(_PDResultsKeyIsLocalDraft)), "s:NO");
    const std::string file = testing::readFile(mail::testing::fixturesDir() / "INBOX" / "2-report.eml");
    EXPECT_EQ(bytes(r->get(_PDResultsKeyRFC822Data)), file);
    // The header data includes the blank line that ends the headers, hence the 4 added for the two
    // line ends.
    EXPECT_EQ(bytes(r->get(_PDResultsKeyHeaderData)), file.substr(0, file.find("\r\n\r\n") + 4));
    // The order counts: message, conversation and mailbox come first, followed by the contexts
    // that depend on flags. The report is not flagged, so that context is missing between the
    // mailbox and toMe.
    EXPECT_EQ(strings(r->get(_PDResultsKeySuppressionContexts)),
              (std::vector<std::string>{"s:" + external,
                                        "s:x-corvex-mail://conversation/" + std::to_string(report.conversationID()),
                                        "s:" + inbox->URLString(), "s:com.corvex.quillon.context.toMe",
                                        "s:com.corvex.quillon.context.hasAttachments"}));
    // For a message with an attachment the best part is the whole multipart/mixed body, not the
    // text part inside it.
    auto best = prim::cast<prim::Dictionary>(r->get(_PDResultsKeyBestAlternativePart));
    ASSERT_TRUE(best);
    EXPECT_EQ(text(best->get(PDPartResultsKeyMimeType)), "s:multipart/mixed");
    EXPECT_EQ(text(r->get(_PDResultsKeyPredictiveModelSummary)), "s:The report is attached.");
    EXPECT_EQ(text(r->get(_PDResultsKeyLibraryID)), "n:" + std::to_string(report.libraryID()));
    EXPECT_EQ(text(r->get(_PDResultsKeyMailboxType)), "n:7");
}

// Keys outside the fixed table are taken as header names or, with the attachments prefix, as a
// filter on attachments. Both kinds drop out of the result keys when nothing matches.
TEST_F(FixtureMessageResultsTest, HeaderAndAttachmentKeysOverTheFixture) {
    // The type is asked for in capitals, and the result must carry the key exactly as it was
    // asked.
    const std::string pdfKey = std::string(_PDResultsKeyAttachmentsPrefix) + "[mimeType=APPLICATION/PDF]";
    const std::string dataKey = std::string(_PDResultsKeyAttachmentsPrefix) + "[utiType=public.data]";
    const std::string imageKey = std::string(_PDResultsKeyAttachmentsPrefix) + "[utiType=public.image]";
    MFMessageResultsGenerator generator({"subject", "References", "X-Not-There", pdfKey, dataKey, imageKey}, false);
    generator.setAttachmentManager(std::make_shared<mail::MFAttachmentManager>(account->library()));

    generator.setMessage(messages[2]); // the reply: headers, no attachment
    // The reply has no attachments, so all three attachment keys disappear together with the
    // header it lacks.
    EXPECT_EQ(generator.resultKeys(), (std::vector<std::string>{"subject", "References"}));
    // A header's value is a list of strings even when the header occurs once.
    EXPECT_EQ(strings(generator.valueForKey("subject")), std::vector<std::string>{"s:Re: Lunch on Friday"});
    EXPECT_EQ(strings(generator.valueForKey("References")), std::vector<std::string>{"s:<lunch-1@example.com>"});

    generator.setMessage(messages[1]); // the report: its PDF is part 2
    // The PDF satisfies its own type and the general public.data, but not public.image. The report
    // has no References header, so that key goes as well.
    EXPECT_EQ(generator.resultKeys(), (std::vector<std::string>{"subject", pdfKey, dataKey}));
    auto pdfs = prim::cast<prim::Dictionary>(generator.valueForKey(pdfKey));
    ASSERT_TRUE(pdfs);
    EXPECT_EQ(pdfs->keys().size(), 1u);
    // Attachments are keyed by their part number in the message, not by file name. The text body
    // is part 1, so the PDF is part 2.
    auto entry = prim::cast<prim::Dictionary>(pdfs->get("2"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(text(entry->get(PDAttachmentResultsKeyFilename)), "s:report.pdf");
    EXPECT_EQ(bytes(entry->get(PDAttachmentResultsKeyData)).rfind("%PDF-1.4", 0), 0u);

    // Without an attachment manager attachment keys have no value.
    MFMessageResultsGenerator bare({pdfKey}, false);
    // This is the same message and key that gave a value above; the missing manager is the one
    // difference.
    bare.setMessage(messages[1]);
    EXPECT_TRUE(bare.resultKeys().empty());
}

// Hand-made bodies in a library of the test's own.
class HandMadeMessageResultsTest : public MailboxResultsTest {
protected:
    // Stores a raw message in the inbox and returns it, or null after a failed import, so callers
    // assert the result before using it. The raw flags go in unchanged.
    mail::MFLibraryMessageRef add(const std::string& rfc822, uint64_t flags = 0) {
        mail::MFMessageImport import;
        import.rfc822.assign(rfc822.begin(), rfc822.end());
        import.remoteID = "r" + std::to_string(++next);
        import.flags = flags;
        auto added = lib->addMessages({import}, *inbox);
        EXPECT_TRUE(added.ok());
        return added.ok() && !added.value().empty() ? added.value().front() : nullptr;
    }
    // Starts again for each test because gtest makes a new fixture object, so the first message a
    // test adds has the remote ID r1.
    int next = 0;
};

// The message ID is derived from the body, so different bodies in one library don't pass for the
// same message, while the same body gives the same ID within a run.
std::string htmlMessage(const std::string& html) {
    return "From: a@example.com\r\nSubject: s\r\nMessage-ID: <h" + std::to_string(std::hash<std::string>()(html)) +
           "@example.com>\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
}

TEST_F(HandMadeMessageResultsTest, PredictionSummaryIsTheMessagesOwnTextUpToItsLimit) {
    // Longer than the limit of 1000, so the long case shows the text being cut and not merely
    // copied.
    const std::string longText(1500, 'x');
    struct Case {
        const char* name;
        std::string rfc822;
        std::string expected;
    };
    // Quoted text is dropped, and a block boundary leaves one space: See you there, then the
    // removed blockquote, then Bob. Inline tags leave none, so bold and both run together in the
    // broken markup, whose unfinished last tag is dropped. In plain text, lines starting with a
    // greater-than sign go and the remaining lines are joined with spaces.
    const std::vector<Case> cases = {
        {"quoted reply leaves a space",
         htmlMessage("<p>See you there.</p><blockquote type=\"cite\"><p>Lunch at noon?</p></blockquote><p>Bob</p>"),
         "See you there. Bob"},
        {"gmail quote container", htmlMessage("Yes<div class=\"x gmail_quote\">On Monday Alice wrote: hi</div>"), "Yes"},
        {"hidden text", htmlMessage("<head><title>T</title><style>p{}</style></head><body><span style=\"DISPLAY: none\">"
                                    "preheader</span><script>x()</script>Visible &amp; kept&nbsp;here</body>"),
         "Visible & kept here"},
        {"broken markup", htmlMessage("<div><b>bold<i>both</div></b> after <p"), "boldboth after"},
        {"long body stops at 1000 characters", htmlMessage("<p>" + longText + "</p>"), std::string(1000, 'x')},
        {"plain text quotes",
         "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nThanks!\r\n> earlier\r\n>> older\r\nAlice\r\n",
         "Thanks! Alice"},
        {"alternative: the HTML part",
         "From: a@example.com\r\nSubject: s\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nplain\r\n--b\r\nContent-Type: text/html\r\n\r\n<b>rich</b>\r\n--b--\r\n",
         "rich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = add(c.rfc822);
        ASSERT_TRUE(message);
        // A new generator for each case, so no text can carry over from the message before.
        MFMessageResultsGenerator generator({_PDResultsKeyPredictiveModelSummary}, false);
        generator.setMessage(message);
        EXPECT_EQ(text(generator.valueForKey(_PDResultsKeyPredictiveModelSummary)), "s:" + c.expected);
    }
}

// The body summary is the one stored on the message when there is one; the
// body loader makes one only for a message without.
TEST_F(HandMadeMessageResultsTest, BodySummaryPrefersTheStoredSummaryToTheBodyLoaders) {
    auto message = add(htmlMessage("<p>What the body says.</p>"));
    ASSERT_TRUE(message);
    MFMessageResultsGenerator generator({PDResultsKeyBodySummary}, false);
    generator.setMessage(message);
    // Nothing has been stored on the message yet, so this answer comes from the body loader.
    EXPECT_EQ(text(generator.valueForKey(PDResultsKeyBodySummary)), "s:What the body says.");
    for (const std::string stored : {"What the list shows.", ""}) {
        SCOPED_TRACE(stored);
        // The generator and its message object stay the same, so the new summary must be read at
        // each request and not kept from the first answer.
        message->setSummary(stored);
        EXPECT_EQ(text(generator.valueForKey(PDResultsKeyBodySummary)), "s:" + stored);
    }
}

// The parts are numbered as they nest: text is 1, the PNG is 2, and the inner multipart is 3, with
// the JPEG as 3.1 and the spreadsheet as 3.2.
TEST_F(HandMadeMessageResultsTest, AttachmentKeysMatchTheirTypeAndValueForm) {
    auto message = add("From: a@example.com\r\nSubject: pictures\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nhere\r\n"
                       "--b\r\nContent-Type: image/png; name=a.png\r\nContent-Disposition: attachment\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
                       "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
                       "--c\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename=b.jpg\r\n\r\nJPEG\r\n"
                       "--c\r\nContent-Type: application/vnd.ms-excel\r\nContent-Disposition: attachment; filename=c.xls\r\n\r\nXLS\r\n"
                       "--c--\r\n--b--\r\n");
    ASSERT_TRUE(message);
    const std::string prefix = _PDResultsKeyAttachmentsPrefix;
    struct Case {
        std::string key;
        std::vector<std::string> parts; // empty: no value
    };
    // A broader type gathers more parts: public.image matches 2 and 3.1, and public.data adds 3.2.
    // Text after the closing bracket is ignored. An unknown filter name, an empty value or a
    // missing opening bracket gives no value, as does a well-formed type that no attachment has.
    const std::vector<Case> cases = {
        {prefix + "[mimeType=image/png]", {"2"}},
        {prefix + "[utiType=public.image]", {"2", "3.1"}},
        {prefix + "[utiType=public.data]trailing text", {"2", "3.1", "3.2"}},
        // A hyphen is not in the value form: no match, no value.
        {prefix + "[mimeType=application/vnd.ms-excel]", {}},
        {prefix + "[sizeType=big]", {}},
        {prefix + "[mimeType=]", {}},
        {prefix + "mimeType=image/png", {}},
        {prefix + "[mimeType=text/html]", {}},
    };
    // The constructor's key list is empty, yet valueForKey answers for a key outside it; the list
    // governs resultKeys and results.
    MFMessageResultsGenerator generator({}, false);
    generator.setAttachmentManager(std::make_shared<mail::MFAttachmentManager>(lib));
    generator.setMessage(message);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto value = prim::cast<prim::Dictionary>(generator.valueForKey(c.key));
        std::vector<std::string> parts;
        // Cuts off the two-character type mark that text() puts in front of a string.
        if (value)
            for (const auto& k : value->keys()) parts.push_back(text(k).substr(2));
        // Sorted because the order of a dictionary's keys is not what this test checks.
        std::sort(parts.begin(), parts.end());
        EXPECT_EQ(parts, c.parts);
    }
    auto png = prim::cast<prim::Dictionary>(generator.valueForKey(prefix + "[mimeType=image/png]"));
    ASSERT_TRUE(png);
    auto entry = prim::cast<prim::Dictionary>(png->get("2"));
    EXPECT_EQ(text(entry->get(PDAttachmentResultsKeyFilename)), "s:a.png");
    // The data is the decoded content and not the base64 text of the message: the eight bytes a
    // PNG file starts with.
    EXPECT_EQ(bytes(entry->get(PDAttachmentResultsKeyData)), "\x89PNG\r\n\x1a\n");
}

TEST_F(HandMadeMessageResultsTest, WarningsOfAttachmentsThatCannotBeReadAndOfAnUnloadedAlternative) {
    // The sender ranks a calendar first, which cannot be shown: the headers
    // still answer, with the warning.
    auto message = add("From: a@example.com\r\nSubject: invite\r\nX-Room: 4\r\n"
                       "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                       "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
                       "--c\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n"
                       "--c\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=map.png\r\n\r\nPNG\r\n"
                       "--c--\r\n--b--\r\n");
    ASSERT_TRUE(message);
    // The map image inside the message would fit this type, so the missing value below is due to
    // the manager and not to the filter.
    const std::string key = std::string(_PDResultsKeyAttachmentsPrefix) + "[utiType=public.data]";
    MFMessageResultsGenerator generator({"x-room", key}, false);
    generator.setMessage(message);
    // A manager over another library knows none of this message's parts.
    auto other = mail::MFMailMessageLibrary::open(testing::caseDirectory("other"));
    ASSERT_TRUE(other.ok());
    generator.setAttachmentManager(std::make_shared<mail::MFAttachmentManager>(*other));
    // Only the attachment key is lost; a failed attachment lookup must not take the header answer
    // with it. The header X-Room is found although it is asked for in lower case.
    EXPECT_EQ(generator.resultKeys(), std::vector<std::string>{"x-room"});
    EXPECT_EQ(strings(generator.valueForKey("x-room")), std::vector<std::string>{"s:4"});
    // Read after the keys have been asked for, since the warnings are written while the values are
    // worked out. The search covers the whole log, so it shows that each warning was written, not
    // how often.
    const std::string logged = testing::readFile(log::logFilePath());
    EXPECT_NE(logged.find("#Warning Exchange message was not fully loaded.  We won't be able to get custom headers"),
              std::string::npos);
    EXPECT_NE(logged.find("#Warning couldn't convert attachment URLs to attachment objects"), std::string::npos);
}

// Checks the translation on its own, without a library or a message, as statusForFlags is a static
// function of the two flag words.
TEST(MessageResultsStatusTest, StatusBitsFromMessageAndConversationFlags) {
    struct Case {
        // The message's flags, the conversation's flags and the expected status, in that order in
        // each row.
        uint64_t flags, conversationFlags, status;
    };
    // Bit 0 of the flags means read, so status 1 appears when it is clear. The attachment count is
    // a six-bit number starting at bit 10: 1 to 62 set status 16, while 63 stands for unknown and
    // sets nothing. Bits 39 and 40 both lead to 256, and the conversation's mute flag adds
    // nothing. The shifts use 1ULL because bit 39 does not fit in an int.
    const Case cases[] = {
        {0, 0, 1},                                   // unread
        {1, 0, 0},                                   // read
        {1 | 4 | 256 | 16, 0, 2 | 4 | 8},            // replied, forwarded, flagged
        {1 | (1ULL << 10), 0, 16},                   // one attachment
        {1 | (62ULL << 10), 0, 16},
        {1 | (63ULL << 10), 0, 0},                   // count not determined
        {1 | (1ULL << 24) | (1ULL << 21), 0, 32 | 64},
        {1, mail::kMFConversationFlagNotify, 128},
        {1 | (1ULL << 39), 0, 256},
        {1 | (1ULL << 40), mail::kMFConversationFlagMute, 256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFMessageResultsGenerator::statusForFlags(c.flags, c.conversationFlags), c.status)
            << std::hex << c.flags << " " << c.conversationFlags;
}

TEST_F(HandMadeMessageResultsTest, ContextsFollowTheFlagsInTheirOrder) {
    // Read, addressed to the user (bit 39) and flagged (bit 4).
    auto message = add(htmlMessage("<p>a</p>"), 1 | (1ULL << 39) | (1ULL << 4));
    ASSERT_TRUE(message);
    ASSERT_TRUE(lib->setConversationFlags(mail::kMFConversationFlagNotify, message->conversationID()));
    // The conversation flag was set after this message object was made, so the message is fetched
    // again for the generator to work from current flags.
    message = lib->messageWithLibraryID(message->libraryID());
    MFMessageResultsGenerator generator({PDResultsKeyStatus, _PDResultsKeySuppressionContexts}, false);
    generator.setMessage(message);
    // 392 is 256 + 128 + 8.
    EXPECT_EQ(text(generator.valueForKey(PDResultsKeyStatus)), "n:392"); // flagged, notify, to me
    const std::string conversation = "s:x-corvex-mail://conversation/" + std::to_string(message->conversationID());
    // The fixed contexts come first, then flagged, toMe and the conversation's notify entry. The
    // uuid is r1 because this is the first message the test adds.
    EXPECT_EQ(strings(generator.valueForKey(_PDResultsKeySuppressionContexts)),
              (std::vector<std::string>{"s:x-corvex-mail://message/" + std::to_string(message->libraryID()) + "?uuid=r1",
                                        conversation, "s:" + inbox->URLString(), "s:com.corvex.quillon.context.flagged",
                                        "s:com.corvex.quillon.context.toMe",
                                        "s:com.corvex.quillon.bulletin-subsection.ThreadNotify"}));
}

// With the platform's address-book feature on, senders and recipients carry
// the names the address book gives them; without it, or for an address
// nobody has, they stay as the message has them.
TEST_F(HandMadeMessageResultsTest, AddressesTakeTheAddressBooksNamesOnlyWithTheFeatureOn) {
    using namespace cardfile;
    auto book = CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(book);
    // The book lasts the run: only this case's people are in it.
    removeEveryPerson(book);
    // An empty last name is left unset instead of being stored as an empty value. The record is
    // added to the book in memory and is kept by the save further down.
    auto person = [&](const std::string& first, const std::string& last, const std::string& email) {
        auto p = CrdPersonCreate();
        CrdRecordSetValue(p, kCrdPersonFirstNameProperty, {first});
        if (!last.empty()) CrdRecordSetValue(p, kCrdPersonLastNameProperty, {last});
        CrdRecordSetValue(p, kCrdPersonEmailProperty, {email});
        CrdCardfileAddRecord(book, p);
    };
    // Three different situations: Ann's name differs from the one in the message, Bea's is the
    // same, and Cy has no name in the message and one with quotes in the book. Dee, the fourth
    // address, is left out of the book.
    person("Ann", "Example", "ann@example.com");
    person("Bea", "", "bea@example.com");
    person("Dr. \"Cy\"", "", "cy@example.com");
    // The generator is not handed this book object, so the people are saved before it is asked.
    ASSERT_TRUE(CrdCardfileSave(book));
    auto message = add("From: \"A. E.\" <ann@example.com>\r\n"
                       "To: Bea <bea@example.com>, cy@example.com, Dee <dee@example.com>\r\n"
                       "Subject: names\r\nMessage-ID: <names@example.com>\r\n\r\nhello\r\n");
    ASSERT_TRUE(message);
    const std::vector<std::string> keys = {PDResultsKeySender, PDResultsKeyRecipientTo};
    // Makes a new generator for every call, so the second answer can't come from values worked out
    // while the feature was off.
    auto ask = [&] {
        MFMessageResultsGenerator generator(keys, false);
        generator.setMessage(message);
        return std::make_pair(text(generator.valueForKey(PDResultsKeySender)),
                              strings(generator.valueForKey(PDResultsKeyRecipientTo)));
    };
    // Asked before the setting is written below, with the people already in the book, so it is the
    // feature alone that keeps their names out.
    auto stored = ask();
    EXPECT_EQ(stored.first, "s:\"A. E.\" <ann@example.com>") << "the feature is off";
    EXPECT_EQ(stored.second, (std::vector<std::string>{"s:\"Bea\" <bea@example.com>", "s:cy@example.com",
                                                       "s:\"Dee\" <dee@example.com>"}));

    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    // Turns the feature on through the preferences domain and synchronizes it before asking again.
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({2})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    auto named = ask();
    // The book's name replaces the one in the message and is written without quotes, as it needs
    // none.
    EXPECT_EQ(named.first, "s:Ann Example <ann@example.com>");
    // Bea keeps the quotes of the stored form because her name did not change. Cy gains a name
    // whose inner quotes are escaped with backslashes, and Dee stays as the message has her.
    EXPECT_EQ(named.second,
              (std::vector<std::string>{"s:\"Bea\" <bea@example.com>",         // the same name: as stored
                                        "s:\"Dr. \\\"Cy\\\"\" <cy@example.com>", // quoted where needed
                                        "s:\"Dee\" <dee@example.com>"}));      // nobody has the address
}

} // namespace
} // namespace tessel::quillon
