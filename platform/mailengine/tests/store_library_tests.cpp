/*
 * Exercises the mail library end to end. Messages go in as raw RFC 822 text, become rows in the
 * SQLite file "Envelope Index" and ".eml" files under "Messages", and are read back through
 * criteria, mailbox stores, notifications or a second library object on the same directory. Small
 * builders make the raw text and the imports, and a fixture gives its cases an empty library with
 * two mailboxes and deletes the directory afterwards. Several cases plant files or edit the
 * database by hand and reopen the library to see what opening settles. The cases at the end test
 * mailbox, criterion and message values, one with a library it opens itself.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/indexfeed/if_searchable_index.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/library_support.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

// Copies the characters as they are, so CRLF pairs and header spelling reach the library unchanged
// and stored data can be compared byte for byte with the text it was made from.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The id is given without angle brackets, which are added here: mail("1@x", ...) is later found as
// "<1@x>". Lines in extra must each end with their own CRLF, because the blank line that closes
// the header block is appended straight after them.
std::string mail(const std::string& id, const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& extra = "", const std::string& body = "body\r\n") {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
           "\r\n" + body;
}

// Sets dateReceived on each import, so a message made here is dated by its caller and not by its
// Date header or the clock. The case about the order of dates fills an MFMessageImport by hand for
// that reason. Flags of 0 mean unread, unflagged and not deleted.
MFMessageImport imp(const std::string& raw, int64_t date, uint64_t flags = 0, std::string remote = {}) {
    MFMessageImport i;
    i.rfc822 = bytes(raw);
    i.dateReceived = date;
    i.flags = flags;
    i.remoteID = std::move(remote);
    return i;
}

// The seconds the library dates a message with when nothing else does
// (time() may lag this clock by a tick).
int64_t nowSeconds() {
    // The cast drops the fraction, so readings taken before and after an addition still bracket
    // the message's date with >= and <= when all three fall within the same second.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives its cases a library with INBOX and Archive under the account "acct". The inbox is made
// first in an empty database; the paging case that needs its ID to be the lower one checks that
// before relying on it.
class StoreLibrary : public ::testing::Test {
protected:
    // Each case has the mail directory to itself: it starts empty, and what
    // a case leaves (a newer schema, say) goes with it.
    void SetUp() override {
        lib = testing::openFreshLibrary();
        // A fatal failure in SetUp keeps the test body from running, so the cases use lib, inbox
        // and archive without checking them again.
        ASSERT_TRUE(lib);
        // The last argument is left at its default, which makes a mailbox that does not exist yet.
        // Cases that must find an existing mailbox and not make one pass false.
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
        archive = lib->mailboxUidForAccountPath("acct", "Archive", kMFMailboxTypeArchive);
        ASSERT_TRUE(inbox && archive);
    }
    // The references are dropped before the directory is deleted, so the fixture does not hold a
    // library over files that are going away. A case may have reset them already; resetting an
    // empty reference does nothing.
    void TearDown() override {
        inbox.reset();
        archive.reset();
        lib.reset();
        std::filesystem::remove_all(MFMailDirectory());
    }

    // Five messages in the inbox, one in the archive.
    std::vector<MFLibraryMessageRef> fixture() {
        // The user's address is registered with capitals while the messages write it in lower
        // case, so the To and Cc marks also show that case does not matter in the match.
        lib->setUserAddresses({"Me@Example.com"});
        lib->setVIPSenderAddresses({"boss@example.com"});
        // The result keeps the order of the batch with the archive's message last, so all[0] to
        // all[4] are "one" to "five" and all[5] is "six". Dates rise with the index, which makes
        // newest first the reverse of this order. The flags differ so that criteria can tell the
        // messages apart: "two" is read, "three" flagged, "four" both with an attachment, "five"
        // deleted. "one", "three", "five" and "six" are unread.
        auto a = lib->addMessages(
            {
                imp(mail("1@x", "boss@example.com", "me@example.com", "one"), 100),
                imp(mail("2@x", "b@example.com", "other@example.com", "two", "Cc: me@example.com\r\n"), 200, kMFMessageFlagRead),
                imp(mail("3@x", "c@example.com", "other@example.com", "three"), 300, kMFMessageFlagFlagged),
                imp(mail("4@x", "d@example.com", "me@example.com", "four",
                         "Content-Type: multipart/mixed; boundary=b\r\n",
                         "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: image/png\r\n"
                         "Content-Disposition: attachment; filename=a.png\r\n\r\nAAAA\r\n--b--\r\n"),
                     400, kMFMessageFlagRead | kMFMessageFlagFlagged),
                imp(mail("5@x", "e@example.com", "z@example.com", "five"), 500, kMFMessageFlagDeleted),
            },
            *inbox);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(a);
        auto b = lib->addMessages({imp(mail("6@x", "boss@example.com", "me@example.com", "six"), 600)}, *archive);
        EXPECT_TRUE(b);
        auto all = *a;
        all.insert(all.end(), b->begin(), b->end());
        return all;
    }

    // Keeps the order of the library's default listing, newest first, so expected results are
    // compared as sequences and not as sets. A null reference passes on a null pointer, which
    // lists all messages that are not deleted.
    std::vector<std::string> subjects(const MFMessageCriterionRef& c) {
        std::vector<std::string> out;
        for (const auto& m : lib->messagesMatchingCriterion(c.get())) out.push_back(m->subject());
        return out;
    }

    // Cases about reopening reset this, work on the files, and may put the newly opened library
    // here so that TearDown lets go of that one too.
    MFMailMessageLibraryRef lib;
    MFMailboxUidRef inbox, archive;
};

// To-me and Cc-me follow the user's addresses as they are when a message is
// read, as the VIP mark follows the VIP senders, and are never stored.
// Before the application suspends, the log goes into the database file; on
// a memory warning the connection lets its cached pages go, and what it
// held reads back the same afterwards.
TEST_F(StoreLibrary, SuspensionEmptiesTheLogAndAMemoryWarningFreesTheCache) {
    auto all = fixture();
    ASSERT_EQ(all.size(), 6u);
    // In write-ahead mode SQLite keeps committed pages in a file named after the database with
    // "-wal" added, until a checkpoint copies them over. It is measured while the library is open,
    // because SQLite normally deletes the file when the last connection closes.
    const auto wal = MFMailDirectory() / "Envelope Index-wal";
    std::error_code ec;
    ASSERT_GT(std::filesystem::file_size(wal, ec), 0u) << "the adds are in the log";
    lib->applicationWillSuspend();
    // The log must still be there with no bytes in it. file_size reports an error as the largest
    // possible value, so a log that had been deleted would fail this comparison as well.
    EXPECT_EQ(std::filesystem::file_size(wal, ec), 0u);
    EXPECT_FALSE(ec);

    // Listing reads pages into the connection's cache, so the amount measured next is above zero
    // and a drop can be seen.
    const size_t listed = lib->messagesMatchingCriterion(nullptr).size();
    ASSERT_GT(listed, 0u);
    const int64_t before = lib->databaseCacheBytesInUse();
    ASSERT_GT(before, 0);
    // Whatever the name suggests, the library object stays usable after this call: the listing and
    // the lookup below run on it without opening it again.
    lib->closeDatabaseConnections();
    EXPECT_LT(lib->databaseCacheBytesInUse(), before);
    ASSERT_EQ(lib->messagesMatchingCriterion(nullptr).size(), listed) << "the library works on after it";
    auto m = lib->messageWithLibraryID(all[0]->libraryID());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject(), "one");
    // The lookups above ran between the suspend and the resume, so reading the library does not
    // depend on this call having been made.
    lib->applicationWillResume();
}

TEST_F(StoreLibrary, ToAndCcOfTheUsersAddressesMarkTheMessage) {
    auto all = fixture();
    auto both = lib->addMessages({imp(mail("7@x", "f@example.com", "me@example.com", "seven",
                                          "Cc: Me Too <alias@example.com>\r\n"),
                                     700)},
                                 *inbox);
    ASSERT_TRUE(both);
    // Becomes all[6], after the fixture's six; the last row of the table and the checks on "seven"
    // use that index.
    all.push_back(both->front());
    lib->setUserAddresses({"Me@Example.com", "ALIAS@example.com"});
    // Only these two bits are compared, because the messages also differ in their read, flagged
    // and VIP bits, which are not the subject here.
    const uint64_t marks = kMFMessageFlagToMe | kMFMessageFlagCcMe;
    struct Case {
        size_t index;
        uint64_t expected;
    } cases[] = {
        {0, kMFMessageFlagToMe},                       // To me
        {1, kMFMessageFlagCcMe},                       // Cc me
        {2, 0},                                        // neither
        {6, kMFMessageFlagToMe | kMFMessageFlagCcMe},  // To one address, Cc another
    };
    for (const auto& c : cases) {
        auto m = lib->messageWithLibraryID(all[c.index]->libraryID());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->messageFlags() & marks, c.expected) << m->subject();
    }
    // A flag change keeps the marks on the message it hands back.
    auto seven = lib->messageWithLibraryID(all[6]->libraryID());
    // seven was read before the change and is not read again afterwards: setFlagsForMessages
    // updates the object it is given as well as the stored flags, and must not drop the derived
    // marks while doing so.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, {seven}));
    EXPECT_EQ(seven->messageFlags() & marks, kMFMessageFlagToMe | kMFMessageFlagCcMe);
    EXPECT_TRUE(seven->messageFlags() & kMFMessageFlagRead);
    // Without the addresses the marks go.
    lib->setUserAddresses({});
    // An empty list takes the place of the former one and does not merely add nothing. The message
    // is looked up anew, since its marks are worked out from the addresses known at reading time.
    EXPECT_EQ(lib->messageWithLibraryID(all[6]->libraryID())->messageFlags() & marks, 0u);
}

// Messages read together (a list, a search's deliveries) get each its own
// recipients, in their order, and its own marks, as when read one by one.
TEST_F(StoreLibrary, MessagesReadTogetherKeepTheirOwnRecipientsAndMarks) {
    fixture();
    ASSERT_TRUE(lib->addMessages(
        {imp(mail("7@x", "f@example.com", "Ann <ann@example.com>, me@example.com", "seven",
                  "Cc: Bob <bob@example.com>, Me Too <alias@example.com>, carl@example.com\r\n"),
             700),
         imp(mail("8@x", "boss@example.com", "alias@example.com", "eight", "Cc: dan@example.com\r\n"), 800)},
        *inbox));
    lib->setUserAddresses({"Me@Example.com", "ALIAS@example.com"});
    auto names = [](const std::vector<MFAddress>& people) {
        std::vector<std::string> out;
        for (const auto& a : people) out.push_back(a.displayName + " <" + a.address + ">");
        return out;
    };
    // Appends each page it is given, so the collected messages are the same whether the library
    // delivers them in one call or in several, and the order of delivery is kept.
    struct Consumer : MFMessageConsumer {
        std::vector<MFLibraryMessageRef> messages;
        void newMessagesAvailable(const std::vector<MFLibraryMessageRef>& page) override {
            messages.insert(messages.end(), page.begin(), page.end());
        }
    } delivered;
    // delivered is read right below without any waiting, so the test counts on the delivery being
    // finished when this call returns.
    lib->sendMessagesMatchingCriterionToOptions(nullptr, delivered, 0);
    auto listed = lib->messagesMatchingCriterion(nullptr);
    // The fixture's six and the two added here make eight; without the deleted "five" there are
    // seven.
    ASSERT_EQ(listed.size(), 7u); // the deleted one is in neither
    // Each message from the list and from the delivery is held against a separate read of the same
    // ID. Recipients or marks handed to the wrong row would pass a check on counts but not this
    // one.
    for (const auto* together : {&listed, &delivered.messages}) {
        ASSERT_EQ(together->size(), listed.size());
        for (const auto& m : *together) {
            SCOPED_TRACE(m->subject());
            auto alone = lib->messageWithLibraryID(m->libraryID());
            ASSERT_TRUE(alone);
            EXPECT_EQ(m->messageFlags(), alone->messageFlags());
            EXPECT_EQ(m->conversationFlags(), alone->conversationFlags());
            EXPECT_EQ(names(m->to()), names(alone->to()));
            EXPECT_EQ(names(m->cc()), names(alone->cc()));
        }
    }
    // Newest first puts "eight", dated 800, at index 0 and "seven", dated 700, at index 1.
    const auto& seven = listed[1];
    ASSERT_EQ(seven->subject(), "seven");
    EXPECT_EQ(names(seven->to()), (std::vector<std::string>{"Ann <ann@example.com>", " <me@example.com>"}));
    EXPECT_EQ(names(seven->cc()), (std::vector<std::string>{"Bob <bob@example.com>", "Me Too <alias@example.com>",
                                                            " <carl@example.com>"}));
    const uint64_t marks = kMFMessageFlagToMe | kMFMessageFlagCcMe | kMFMessageFlagSenderIsVIP;
    EXPECT_EQ(seven->messageFlags() & marks, kMFMessageFlagToMe | kMFMessageFlagCcMe);
    EXPECT_EQ(listed[0]->messageFlags() & marks, kMFMessageFlagToMe | kMFMessageFlagSenderIsVIP); // eight
}

// Follows one message by three routes that could drift apart: its record in the database, the
// compact info made from that record, and its file on disk.
TEST_F(StoreLibrary, AddedMessagesReadBackWithTheirFiles) {
    auto all = fixture();
    ASSERT_EQ(all.size(), 6u);
    auto m = lib->messageWithLibraryID(all[0]->libraryID());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject(), "one");
    // The angle brackets belong to the stored Message-ID, although mail() takes the id without
    // them.
    EXPECT_EQ(m->messageID(), "<1@x>");
    EXPECT_EQ(m->mailbox()->mailboxID(), inbox->mailboxID());
    ASSERT_TRUE(m->firstSender());
    EXPECT_EQ(m->firstSender()->address, "boss@example.com");
    EXPECT_TRUE(m->messageFlags() & kMFMessageFlagSenderIsVIP);
    EXPECT_EQ(m->dateReceived(), 100);
    // messageData gives the whole message, header block and line ends included, so it has to equal
    // the text the import was built from.
    auto data = m->messageData();
    EXPECT_EQ(std::string(data.begin(), data.end()),
              mail("1@x", "boss@example.com", "me@example.com", "one"));

    auto info = m->copyMessageInfo();
    EXPECT_TRUE(info->uidIsLibraryID());
    // The info's uid is the library ID itself. Other cases build on this when they compare
    // info->uid() with libraryID().
    EXPECT_EQ(info->uid(), m->libraryID());
    EXPECT_EQ(info->messageIDHash(), MFMessageIDHash("<1@x>"));
    EXPECT_NE(info->conversationHash(), 0);

    // The user's mail is readable by its owner only.
    struct stat st{};
    ASSERT_EQ(::stat((MFMailDirectory() / "Envelope Index").c_str(), &st), 0);
    // The mask keeps the nine permission bits, since st_mode also holds the file type. 0600 means
    // that the owner may read and write, and group and others may do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((MFMailDirectory() / "Messages" / (std::to_string(m->libraryID()) + ".eml")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A compressed file under the name a new message takes is not that
// message's: it goes as the message is written, whether it was made after
// the library opened or was there when it opened.
// A stored message's headers are its file's header block, body or not;
// none when there is no file to read them from.
TEST_F(StoreLibrary, AStoredMessageAnswersTheHeadersOfItsFile) {
    // References is folded over two lines, the second beginning with a space, which is how a
    // header value continues on the next line.
    auto added = lib->addMessages({imp(mail("r@x", "c@example.com", "a@example.com", "Re: plan",
                                           "In-Reply-To: <p@x>\r\nReferences: <o@x>\r\n <p@x>\r\n"),
                                      100)},
                                  *inbox);
    ASSERT_TRUE(added && added->size() == 1u);
    auto m = lib->messageWithLibraryID(added->front()->libraryID());
    ASSERT_TRUE(m);
    const auto* headers = m->headersIfAvailable();
    ASSERT_TRUE(headers);
    // Names are looked up in lower case whatever the message's own spelling: "In-Reply-To" in the
    // file is found as "in-reply-to".
    ASSERT_EQ(headers->count("in-reply-to"), 1u);
    EXPECT_EQ(headers->find("in-reply-to")->second, "<p@x>");
    ASSERT_EQ(headers->count("references"), 1u);
    EXPECT_NE(headers->find("references")->second.find("<o@x>"), std::string::npos);
    EXPECT_EQ(headers->count("subject"), 1u);
    // The pointers are compared and not the contents, so a second reading into a new map would
    // fail here.
    EXPECT_EQ(m->headersIfAvailable(), headers) << "read once and kept";

    // Only the header block is left once the body is purged.
    ASSERT_GT(lib->purgeBodyForMessage(*m), 0);
    // A fresh object is read after the purge, so what it says about its contents and headers comes
    // from what is stored now and not from headers that m has kept.
    auto purged = lib->messageWithLibraryID(m->libraryID());
    ASSERT_TRUE(purged && !purged->isMessageContentsLocallyAvailable());
    ASSERT_TRUE(purged->headersIfAvailable());
    EXPECT_EQ(purged->headersIfAvailable()->count("in-reply-to"), 1u);

    // Without its file, or once the library is gone, nothing to read.
    auto unread = lib->messageWithLibraryID(m->libraryID());
    // unread was looked up while the file was there, but its headers have not been asked for. They
    // are read at the first request and not at the lookup, so with the file gone there is nothing
    // to answer with.
    std::filesystem::remove(MFMailDirectory() / "Messages" / (std::to_string(m->libraryID()) + ".eml"));
    EXPECT_FALSE(unread->headersIfAvailable());
    EXPECT_TRUE(headers == m->headersIfAvailable()) << "headers read before stay";
    // This message outlives its library: fixture and test let go of the last library reference on
    // the next line. A message must notice that and answer null and not reach into an object that
    // is gone.
    auto orphan = lib->messageWithLibraryID(added->front()->libraryID());
    lib.reset();
    EXPECT_FALSE(orphan->headersIfAvailable());
}

// Works by predicting library IDs. Nothing is removed here, so the next messages take first + 1
// and first + 2, and a stale ".eml.pdz" file can be planted under each name before its message
// exists.
TEST_F(StoreLibrary, ACompressedFileUnderANewMessagesNameGoes) {
    const auto messages = MFMailDirectory() / "Messages";
    const auto compressed = [&](uint32_t id) { return messages / (std::to_string(id) + ".eml.pdz"); };
    const auto plant = [&](uint32_t id) { std::ofstream(compressed(id), std::ofstream::binary) << "stale"; };
    // Returns 0 when the addition fails. The first ID is checked to differ from 0, so a failure
    // cannot be taken for first + 1 or first + 2 in the comparisons below.
    const auto addOne = [&](const std::string& id) -> uint32_t {
        auto added = lib->addMessages({imp(mail(id, "a@example.com", "me@example.com", id), 100)}, *inbox);
        return added && added->size() == 1 ? (*added)[0]->libraryID() : 0;
    };
    const uint32_t first = addOne("1@x");
    ASSERT_NE(first, 0u);

    // Compresses the first message, so a genuine compressed file stands beside the planted ones.
    // It has to survive the clearing of stale files and the reopening, which the last line of the
    // case checks by reading it.
    auto done = lib->compressMessageFilesForMailbox(*inbox, nullptr);
    ASSERT_TRUE(done.ok() && *done);
    plant(first + 1);
    ASSERT_EQ(addOne("2@x"), first + 1);
    EXPECT_FALSE(std::filesystem::exists(compressed(first + 1))) << "made after the opening";

    // Planted while the library is open but claimed only after the reopening, so the new library
    // object meets the file as one that was there before it.
    plant(first + 2);
    inbox.reset();
    lib.reset();
    auto reopened = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(reopened);
    lib = *reopened;
    inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
    ASSERT_TRUE(inbox);
    // The ID goes on from the stored rows after the reopening, so the new message takes the name
    // the stale file was planted under.
    ASSERT_EQ(addOne("3@x"), first + 2);
    EXPECT_FALSE(std::filesystem::exists(compressed(first + 2))) << "there at the opening";
    EXPECT_EQ(lib->messageDataForLibraryID(first).empty(), false) << "the compressed message still reads";
}

// Runs each criterion twice, as a list and as a count. The two are separate requests to the
// library, so a criterion that means something else in one of them shows up as a mismatch.
TEST_F(StoreLibrary, CriteriaSelectTheRightMessages) {
    // In a new database the fixture's messages get the library IDs 1 to 6. The row "library ids
    // text" relies on this: it asks for 1, 3 and 5, skips "junk", and gets "three" and "one",
    // because 5 is the deleted message.
    auto all = fixture();
    using C = MFMessageCriterion;
    // Muted: "one" (inbox) and "six" (archive); notified: "three" and the
    // deleted "five". Lists test each row's conversation, counts take the
    // flagged conversations' messages as a set: both agree.
    for (size_t i : {0, 5}) ASSERT_TRUE(lib->setConversationFlags(kMFConversationFlagMute, all[i]->conversationID()));
    // No message of the fixture refers to another, so each is a conversation by itself and a flag
    // set on one conversation marks exactly one message.
    for (size_t i : {2, 4}) ASSERT_TRUE(lib->setConversationFlags(kMFConversationFlagNotify, all[i]->conversationID()));
    struct Case {
        const char* name;
        // A null reference means no criterion at all, which lists everything that is not deleted.
        MFMessageCriterionRef criterion;
        std::vector<std::string> expected; // newest first; "five" is deleted and never listed
    };
    // Rules to keep when changing how criteria become queries: the date range takes its start and
    // leaves out its end, so (200, 400) lists "two" at 200 but not "four" at 400; an empty "and"
    // matches everything and an empty "or" nothing; an unknown type matches nothing; "%" and
    // quotes in an expression are plain text, so they can neither act as a wildcard nor end the
    // string in the SQL.
    const Case cases[] = {
        {"everything", nullptr, {"six", "four", "three", "two", "one"}},
        {"mailbox", C::criterionForMailbox(*inbox), {"four", "three", "two", "one"}},
        {"flagged", C::flaggedMessageCriterion(), {"four", "three"}},
        {"unread", C::unreadMessageCriterion(), {"six", "three", "one"}},
        {"vip", C::VIPSenderMessageCriterion(), {"six", "one"}},
        {"attachments", C::hasAttachmentsCriterion(), {"four"}},
        {"to me", C::toMeCriterion(), {"six", "four", "one"}},
        {"cc me", C::ccMeCriterion(), {"two"}},
        {"includes me", C::includesMeCriterion(), {"six", "four", "two", "one"}},
        {"not includes me", C::notCriterionWithCriterion(C::includesMeCriterion()), {"three"}},
        {"muted", C::mutedConversationCriterion(), {"six", "one"}},
        {"notified", C::notifiedConversationCriterion(), {"three"}},
        {"not muted", C::notCriterionWithCriterion(C::mutedConversationCriterion()), {"four", "three", "two"}},
        {"muted in the inbox", C::andCompoundCriterionWithCriteria({C::criterionForMailbox(*inbox), C::mutedConversationCriterion()}),
         {"one"}},
        {"notified or cc me", C::orCompoundCriterionWithCriteria({C::notifiedConversationCriterion(), C::ccMeCriterion()}),
         {"three", "two"}},
        {"date range", C::dateReceivedCriterion(200, 400), {"three", "two"}},
        {"open date range", C::dateReceivedCriterion(400, std::nullopt), {"six", "four"}},
        {"and", C::andCompoundCriterionWithCriteria({C::criterionForMailbox(*inbox), C::unreadMessageCriterion()}),
         {"three", "one"}},
        {"or", C::orCompoundCriterionWithCriteria({C::hasAttachmentsCriterion(), C::ccMeCriterion()}), {"four", "two"}},
        {"not", C::notCriterionWithCriterion(C::flaggedMessageCriterion()), {"six", "two", "one"}},
        {"empty and", C::andCompoundCriterionWithCriteria({}), {"six", "four", "three", "two", "one"}},
        {"empty or", C::orCompoundCriterionWithCriteria({}), {}},
        {"message-id", std::make_shared<C>(1, 3, "<3@X>", H_MESSAGE_ID), {"three"}},
        {"not journaled", C::messageIsJournaledCriterion(false), {"six", "four", "three", "two", "one"}},
        {"subject contains", std::make_shared<C>(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "o"),
         {"four", "two", "one"}},
        {"like wildcards are literal", std::make_shared<C>(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "%"), {}},
        {"quote in expression", std::make_shared<C>(kMFCriterionTypeSubject, kMFCriterionQualifierIsEqualTo, "x' OR '1'='1"),
         {}},
        {"library ids text", C::criterionForLibraryID("1,3,junk,5"), {"three", "one"}},
        {"unknown type", std::make_shared<C>(999, 3, "x"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subjects(c.criterion), c.expected);
        // The count is compared with the size of the expected list, so a deleted message must be
        // left out of counts just as it is left out of lists.
        EXPECT_EQ(lib->countMatchingCriterion(c.criterion.get()), c.expected.size());
    }
    // "one" and "three" are the unread ones. "five" is unread too, but it is deleted and does not
    // count.
    EXPECT_EQ(lib->unreadCountForMailbox(*inbox), 2u);
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), 4u);
}

TEST_F(StoreLibrary, InMemoryTestAgreesWithTheQuery) {
    // The compound tells apart all kinds of near miss: "six" lies in the other mailbox, "one" and
    // "two" are not flagged, and only "three" and "four" satisfy both parts.
    auto all = fixture();
    auto c = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {MFMessageCriterion::flaggedMessageCriterion(), MFMessageCriterion::criterionForMailbox(*inbox)});
    std::set<uint32_t> listed;
    for (const auto& m : lib->messagesMatchingCriterion(c.get())) listed.insert(m->libraryID());
    // Tests the criterion on the message object alone and compares the answer with the query's.
    // The deleted "five" is never listed; it is not flagged either, so the test in memory turns it
    // down as well.
    for (const auto& m : all) EXPECT_EQ(c->doesMessageSatisfyCriterion(*m), listed.count(m->libraryID()) == 1) << m->subject();
}

TEST_F(StoreLibrary, SortedPagesAndConversationQueries) {
    std::vector<MFMessageImport> batch;
    // Thirty messages share the ten dates 1000 to 1009, three on each, so their order depends on
    // how ties are broken. A page can match the same stretch of the whole list only if ties fall
    // the same way in both queries.
    for (int i = 0; i < 30; ++i) batch.push_back(imp(mail(std::to_string(i) + "@p", "a@p", "b@p", "s" + std::to_string(i)), 1000 + i % 10));
    ASSERT_TRUE(lib->addMessages(batch, *inbox));
    auto page = lib->copyMessageInfosMatchingCriterion(nullptr, MFSortOrder::DateReceivedDescending, 5, 10);
    ASSERT_EQ(page.size(), 10u);
    // Asked for without order, offset or limit; comparing it with the page therefore also shows
    // that the default order is newest first.
    auto whole = lib->copyMessageInfosMatchingCriterion(nullptr);
    for (size_t i = 0; i < page.size(); ++i) EXPECT_TRUE(page[i]->isEqual(*whole[i + 5]));
    // The comparator returns a number below zero when its first argument is to come first, while
    // std::is_sorted wants a yes or no for "comes before", hence the comparison with 0.
    EXPECT_TRUE(std::is_sorted(whole.begin(), whole.end(),
                               [](const auto& a, const auto& b) { return MessageInfoComparator(*a, *b) < 0; }));
}

// A page of a mailbox skips the same rows as the whole list, with messages
// deleted when added, deleted later and undeleted again, and whether the
// criterion reads the flags or not.
TEST_F(StoreLibrary, MailboxPagesSkipDeletedMessagesAtEveryOffset) {
    std::vector<MFMessageImport> batch;
    for (int i = 0; i < 40; ++i)
        batch.push_back(imp(mail(std::to_string(i) + "@g", "a@g", "b@g", "g" + std::to_string(i)), 2000 + i % 13,
                            (i % 7 == 0 ? kMFMessageFlagDeleted : 0) | (i % 3 == 0 ? kMFMessageFlagRead : 0)));
    auto added = lib->addMessages(batch, *inbox);
    ASSERT_TRUE(added);
    // Its date lies within the inbox's range of 2000 to 2012, so a page query that lost the
    // mailbox condition would pick it up.
    ASSERT_TRUE(lib->addMessages({imp(mail("other@g", "a@g", "b@g", "elsewhere"), 2005)}, *archive));
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, true}}, {(*added)[4], (*added)[9], (*added)[10]}));
    // 14 was added as deleted and 10 was deleted on the line before; both are to be listed again.
    // 4 and 9 stay deleted.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, false}}, {(*added)[14], (*added)[10]}));

    std::set<uint32_t> expected;
    // Of the forty messages the six whose number divides by 7 were added deleted. With 14 brought
    // back and 4 and 9 taken out, 33 remain.
    for (int i = 0; i < 40; ++i)
        if ((i % 7 != 0 || i == 14) && i != 4 && i != 9) expected.insert((*added)[i]->libraryID());
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), expected.size());

    const auto mailbox = MFMessageCriterion::criterionForMailbox(*inbox);
    // The second criterion has to look at each message's flags, while the first needs only the
    // mailbox and whether the message is deleted, so the two may be answered in different ways and
    // have to page alike.
    const MFMessageCriterionRef criteria[] = {
        mailbox, MFMessageCriterion::andCompoundCriterionWithCriteria({mailbox, MFMessageCriterion::unreadMessageCriterion()})};
    for (const auto& c : criteria) {
        auto whole = lib->copyMessageInfosMatchingCriterion(c.get());
        for (const auto& info : whole) EXPECT_EQ(expected.count(info->uid()), 1u) << info->uid();
        // Only the mailbox criterion by itself lists all of them; the other leaves out read
        // messages. The comparison is between references, which works because the first element is
        // a copy of mailbox.
        if (c == mailbox) EXPECT_EQ(whole.size(), expected.size());
        for (uint64_t offset : {0u, 1u, 7u, 20u}) {
            auto page = lib->copyMessageInfosMatchingCriterion(c.get(), MFSortOrder::DateReceivedDescending, offset, 6);
            // The inner min keeps the unsigned subtraction from wrapping if an offset lies past
            // the end. The unread list has 22 rows, so offset 20 with a limit of 6 gives a short
            // page of 2.
            ASSERT_EQ(page.size(), std::min<size_t>(6, whole.size() - std::min<size_t>(offset, whole.size()))) << offset;
            for (size_t i = 0; i < page.size(); ++i)
                EXPECT_TRUE(page[i]->isEqual(*whole[offset + i])) << "offset " << offset << " row " << i;
        }
    }
}

// A page of one mailbox by itself, newest first, is the same stretch of its
// whole list whichever mailboxes hold messages before and after it in ID
// order, with deleted messages in each and dates that tie, for offsets up
// to and past its end; criteria naming the mailbox by ID, by URL and inside
// a compound agree.
TEST_F(StoreLibrary, PagesOfOneMailboxAmongOthersAreStretchesOfItsWholeList) {
    auto sent = lib->mailboxUidForAccountPath("acct", "Sent", kMFMailboxTypeSent);
    // Stops the case unless the IDs rise in this order, since the archive would otherwise not lie
    // between the two other mailboxes.
    ASSERT_TRUE(sent && inbox->mailboxID() < archive->mailboxID() && archive->mailboxID() < sent->mailboxID());
    int n = 0;
    // n runs on from call to call, so the inbox gets the numbers 0 to 11, the archive 12 to 34 and
    // the sent mailbox 35 to 51. Dates take only four values and tie often, and each number that
    // divides by 5 is added as deleted.
    auto fill = [&](const MFMailboxUid& mailbox, int count) {
        std::vector<MFMessageImport> batch;
        for (int i = 0; i < count; ++i, ++n)
            batch.push_back(imp(mail(std::to_string(n) + "@s", "a@s", "b@s", "s" + std::to_string(n)), 5000 + n % 4,
                                n % 5 == 0 ? kMFMessageFlagDeleted : 0));
        return lib->addMessages(batch, mailbox);
    };
    ASSERT_TRUE(fill(*inbox, 12));
    auto middle = fill(*archive, 23);
    ASSERT_TRUE(middle);
    ASSERT_TRUE(fill(*sent, 17));
    // Deleted later and undeleted again, as well as when added.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, true}}, {(*middle)[3], (*middle)[8]}));
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, false}}, {(*middle)[8], (*middle)[0]}));

    for (const auto& mailbox : {inbox, archive, sent}) {
        auto byID = MFMessageCriterion::criterionForMailbox(*mailbox);
        auto whole = lib->copyMessageInfosMatchingCriterion(byID.get());
        ASSERT_EQ(whole.size(), lib->nonDeletedCountForMailbox(*mailbox));
        for (const auto& info : whole) EXPECT_EQ(info->mailboxID(), mailbox->mailboxID());
        const MFMessageCriterionRef criteria[] = {
            byID,
            std::make_shared<MFMessageCriterion>(kMFCriterionTypeMailbox, kMFCriterionQualifierIsEqualTo, mailbox->URLString()),
            MFMessageCriterion::andCompoundCriterionWithCriteria({byID}),
        };
        // The whole lists hold 9, 20 and 13 messages, so the offsets counted back from the end
        // stay above zero and the unsigned subtractions below do not wrap.
        const size_t end = whole.size();
        const struct {
            uint64_t offset, limit;
        } pages[] = {{1, 5}, {3, 1}, {end - 4, 3}, {end - 2, 10}, {end - 1, 1}, {end, 4}, {end + 1, 4}, {end + 30, 100}};
        for (const auto& c : criteria)
            for (const auto& pg : pages) {
                auto page = lib->copyMessageInfosMatchingCriterion(c.get(), MFSortOrder::DateReceivedDescending, pg.offset,
                                                                  pg.limit);
                // What a page should hold: nothing at or past the end, otherwise the limit or what
                // is left, whichever is smaller. Offset end - 2 with a limit of 10 gives 2 rows.
                const size_t want = pg.offset >= end ? 0 : std::min<size_t>(pg.limit, end - pg.offset);
                ASSERT_EQ(page.size(), want) << mailbox->path() << " offset " << pg.offset << " limit " << pg.limit;
                for (size_t i = 0; i < page.size(); ++i)
                    EXPECT_TRUE(page[i]->isEqual(*whole[pg.offset + i])) << mailbox->path() << " offset " << pg.offset << " row " << i;
            }
        // Full records too, not only the list's.
        auto messages = lib->messagesMatchingCriterion(byID.get(), MFSortOrder::DateReceivedDescending, 2, 6);
        // Even the shortest list has 9 rows, so after skipping 2 the page is full with 6 in each
        // mailbox. The records are matched with the list by ID, since the two calls return
        // different types.
        ASSERT_EQ(messages.size(), std::min<size_t>(6, end - 2));
        for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i]->libraryID(), whole[2 + i]->uid());
    }
    // A mailbox URL that names no mailbox matches nothing at any offset.
    MFMessageCriterion unknown(kMFCriterionTypeMailbox, kMFCriterionQualifierIsEqualTo, "imap://nobody@nowhere/INBOX");
    // A URL that resolves to no mailbox must make the query empty. Dropping the condition instead
    // would list the messages of all mailboxes.
    EXPECT_TRUE(lib->copyMessageInfosMatchingCriterion(&unknown, MFSortOrder::DateReceivedDescending, 1, 10).empty());
}

// The same page asked for again sees every change made since, by this
// library object or by another on the same files (VIP senders, flags, new
// and removed messages), and more distinct queries than are kept prepared
// still answer.
TEST_F(StoreLibrary, APageAskedForAgainSeesEveryChangeSince) {
    std::vector<MFMessageImport> batch;
    for (int i = 0; i < 8; ++i) batch.push_back(imp(mail(std::to_string(i) + "@a", "s" + std::to_string(i) + "@a", "b@a", "a"), 100 + i));
    auto added = lib->addMessages(batch, *inbox);
    ASSERT_TRUE(added);
    // Writes made through this second object are not made by lib itself, so they test whether
    // lib's repeated page goes by the files and not by what lib remembers.
    auto other = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(other);
    // The second library gets a mailbox reference of its own, found by the ID that both share
    // through the database.
    auto otherInbox = (*other)->mailboxUidForMailboxID(inbox->mailboxID());
    ASSERT_TRUE(otherInbox);
    const auto criterion = MFMessageCriterion::criterionForMailbox(*inbox);
    // Asks with the same criterion, order, offset and limit each time, so a query prepared earlier
    // can be used again; it has to run afresh and not bring back its former rows.
    auto page = [&] { return lib->copyMessageInfosMatchingCriterion(criterion.get(), MFSortOrder::DateReceivedDescending, 2, 3); };
    auto uids = [](const std::vector<MFMessageInfoRef>& v) {
        std::vector<uint32_t> out;
        for (const auto& i : v) out.push_back(i->uid());
        return out;
    };
    auto id = [&](int i) { return (*added)[i]->libraryID(); };
    // Newest first the messages run 7, 6, 5, 4, 3 and so on; skipping two and taking three gives
    // 5, 4, 3.
    ASSERT_EQ(uids(page()), (std::vector<uint32_t>{id(5), id(4), id(3)}));

    // s4@a sent message 4, the middle row of this page, so the VIP mark has to appear at index 1
    // and not at index 0.
    lib->setVIPSenderAddresses({"s4@a"});
    auto p = page();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(p[1]->isVIP());
    EXPECT_FALSE(p[0]->isVIP());

    ASSERT_TRUE((*other)->setFlagsForMessages({{MessageIsRead, true}}, {(*other)->messageWithLibraryID(id(5))}));
    EXPECT_TRUE(page()[0]->read());

    // The new message shares the date 106 with message 6 and has the higher library ID. The rows
    // become 7, new, 6, 5, so offset 2 now begins with 6, which also shows that the higher ID
    // comes first in a tie.
    ASSERT_TRUE((*other)->addMessages({imp(mail("new@a", "n@a", "b@a", "a"), 106)}, *otherInbox));
    auto q = page();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0]->uid(), id(6)) << "a newer message moves the page by one";

    // With 6 and 5 gone the rows are 7, new, 4, 3, 2, and the same offset begins at 4.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, true}}, {(*added)[6], (*added)[5]}));
    EXPECT_EQ(uids(page()), (std::vector<uint32_t>{id(4), id(3), id(2)}));

    // Many other texts in between, then the first again.
    for (uint64_t limit = 1; limit <= 12; ++limit)
        EXPECT_EQ(lib->copyMessageInfosMatchingCriterion(criterion.get(), MFSortOrder::DateReceivedAscending, 0, limit).size(),
                  std::min<uint64_t>(limit, 7));
    // Seven messages are listed by now, the eight and the new one less the two deleted, which is
    // why the counts above stop rising at 7.
    EXPECT_EQ(uids(page()), (std::vector<uint32_t>{id(4), id(3), id(2)}));
}

// A library written before messages kept their deleted bit beside them
// opens, is moved on to the current version, and lists what it listed.
TEST_F(StoreLibrary, ALibraryOfTheFirstVersionIsMovedOnWhenOpened) {
    auto all = fixture();
    auto dir = MFMailDirectory();
    // The library is let go before the file is opened directly, so the tables are not changed
    // under a connection that still relies on them.
    lib.reset();
    inbox.reset();
    archive.reset();
    // Back to the first version's tables, then deleted the way that version
    // did it, in the flags alone.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "Envelope Index").c_str(), &db), SQLITE_OK);
    // The order matters: the index and triggers tied to the deleted bit go before the column,
    // because SQLite refuses to drop a column that an index or trigger still names. The UPDATE
    // comes when no trigger can react to it, so "three" is deleted in its flags alone. Lowering
    // user_version last makes the next opening treat the file as one of the first version.
    const std::string back = "DROP TABLE flag_journal; DROP TRIGGER messages_text_delete; DROP TABLE message_text;"
                             "DROP TRIGGER flags_deleted_insert; DROP TRIGGER flags_deleted_update;"
                             "DROP INDEX messages_mailbox_deleted_date; ALTER TABLE messages DROP COLUMN deleted;"
                             "CREATE INDEX messages_mailbox_date ON messages(mailbox, date_received DESC, ROWID DESC);"
                             "UPDATE flags SET flags = flags | 2 WHERE message = " +
                             std::to_string(all[2]->libraryID()) + "; PRAGMA user_version=1;";
    // sqlite3_exec runs the statements in turn and stops at the first that fails. A later schema
    // change that no longer fits this list therefore ends the case here with SQLite's own message.
    ASSERT_EQ(sqlite3_exec(db, back.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto again = MFMailMessageLibrary::open(dir);
    ASSERT_TRUE(again) << again.error()->message();
    lib = *again;
    // Passing false keeps the call from making a new inbox, so a mailbox lost in the move would
    // come back as null and not be hidden by an empty new one.
    inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox, false);
    ASSERT_TRUE(inbox);
    // "three" (deleted just now) and "five" (deleted when added) are gone.
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), 3u);
    // "four", "two" and "one" are left in the inbox. Offset 1 skips "four", the newest, and leaves
    // the two rows checked below.
    auto page = lib->copyMessageInfosMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get(),
                                                      MFSortOrder::DateReceivedDescending, 1, 10);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->uid(), all[1]->libraryID());
    EXPECT_EQ(page[1]->uid(), all[0]->libraryID());
    // And deleting goes on working after the move.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, true}}, {all[0]}));
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), 2u);

    // Let go once more, so the version is read from the file as the library left it and not next
    // to an open one.
    lib.reset();
    inbox.reset();
    ASSERT_EQ(sqlite3_open((dir / "Envelope Index").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* v = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &v, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(v), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(v, 0), MFMailMessageLibrary::kSchemaVersion);
    sqlite3_finalize(v);
    sqlite3_close(db);
}

TEST_F(StoreLibrary, RepliesJoinTheirThreadAndALateParentMergesThreads) {
    auto r = lib->addMessages({imp(mail("root@t", "a@t", "b@t", "root"), 1)}, *inbox);
    ASSERT_TRUE(r);
    // The reply names a stored message in In-Reply-To, which is enough to join its conversation;
    // the "Re:" in the subject is not what this case is about.
    auto reply = lib->addMessages({imp(mail("r1@t", "b@t", "a@t", "Re: root", "In-Reply-To: <root@t>\r\n"), 2)}, *inbox);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0]->conversationID(), (*r)[0]->conversationID());

    // A reply whose parent we do not have yet starts a thread of its own;
    // the parent, which names an older thread, joins the two.
    auto child = lib->addMessages({imp(mail("k1@u", "x@u", "y@u", "k1", "In-Reply-To: <p@u>\r\n"), 3)}, *inbox);
    // "k2" is unrelated to "k1", so there are two conversations until "p" arrives and links them.
    auto older = lib->addMessages({imp(mail("k2@u", "x@u", "y@u", "k2"), 4)}, *inbox);
    ASSERT_TRUE(child && older);
    int64_t childConv = (*child)[0]->conversationID();
    ASSERT_NE(childConv, (*older)[0]->conversationID());
    // The flag is set on the conversation that will be merged away. Finding it on the surviving
    // one later shows that flags are carried over and not just left where they were.
    ASSERT_TRUE(lib->setConversationFlags(kMFConversationFlagMute, childConv));
    std::vector<MFLibraryNotification> heard;
    // Registered after the earlier additions, so heard holds only what the arrival of the parent
    // sets off.
    lib->addObserver([&](const MFLibraryNotification& n) { heard.push_back(n); });
    // "p" touches both conversations: "k1" named it as its parent, and its own References name
    // "k2". The conversation of "k2" survives and takes in the one that "k1" had started.
    auto parent = lib->addMessages({imp(mail("p@u", "x@u", "z@u", "p", "References: <k2@u>\r\n"), 5)}, *inbox);
    ASSERT_TRUE(parent);
    int64_t conv = (*parent)[0]->conversationID();
    EXPECT_EQ(conv, (*older)[0]->conversationID());
    // Looked up again, because the object in child was handed out before the merge and the stored
    // conversation has changed since.
    EXPECT_EQ(lib->messageWithLibraryID((*child)[0]->libraryID())->conversationID(), conv);
    // The merged conversation keeps the flags of both.
    EXPECT_EQ(lib->conversationFlagsForConversation(conv), kMFConversationFlagMute);
    EXPECT_EQ(lib->conversationFlagsForConversation(childConv), 0u);
    auto infos = lib->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        MFMessageCriterion::criterionForConversationIDs({conv}).get());
    EXPECT_EQ(infos.size(), 3u);
    // All three messages come from x@u, yet two entries come back: the result is keyed by library
    // ID, so the limit counts messages and not different senders.
    EXPECT_EQ(lib->copySendersByLibraryIDForConversation(conv, 2).size(), 2u);
    // The addition itself may be announced too, so the merge is looked for anywhere among the
    // notifications. Both IDs are compared, since an observer needs the old one to find what it
    // holds for the conversation that is gone.
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const auto& n) {
        return n.name == MailMessageLibraryConversationHasMerged && n.conversationID == conv &&
               n.oldConversationID == childConv;
    }));
    // Exactly one conversation is listed: the merge must not leave the flag on the old ID as well.
    EXPECT_EQ(lib->conversationIDsWithFlag(kMFConversationFlagMute), std::vector<int64_t>{conv});
    EXPECT_EQ(lib->messagesMatchingCriterion(MFMessageCriterion::mutedConversationCriterion().get()).size(), 3u);
}

// Threading by the number of references a message names: none, one, or
// several; and a late parent whose replies already share one thread merges
// that thread once.
TEST_F(StoreLibrary, ThreadsFollowEveryNumberOfReferencesAndMergeEachThreadOnce) {
    auto a = lib->addMessages({imp(mail("a@v", "x@v", "y@v", "a"), 1)}, *inbox);
    auto b = lib->addMessages({imp(mail("b@v", "x@v", "y@v", "b"), 2)}, *inbox);
    ASSERT_TRUE(a && b);
    int64_t convA = (*a)[0]->conversationID(), convB = (*b)[0]->conversationID();
    ASSERT_NE(convA, convB);
    // Names two stored messages of different conversations. Whatever is done with the two, the
    // message must land in one of them and not open a third.
    auto both = lib->addMessages({imp(mail("ab@v", "x@v", "y@v", "ab", "References: <a@v> <b@v>\r\n"), 3)}, *inbox);
    ASSERT_TRUE(both);
    int64_t convBoth = (*both)[0]->conversationID();
    EXPECT_TRUE(convBoth == convA || convBoth == convB);
    // References to messages we do not have name the thread by the first.
    auto unknown = lib->addMessages({imp(mail("u@v", "x@v", "y@v", "u", "References: <n1@v> <n2@v>\r\n"), 4)}, *inbox);
    ASSERT_TRUE(unknown);
    // The ID of such a conversation is the hash of the first reference itself. Later replies that
    // name the same absent message therefore come to the same ID without any lookup.
    EXPECT_EQ((*unknown)[0]->conversationID(), MFMessageIDHash("<n1@v>"));

    // Two replies to a parent not yet here share the thread named after it.
    auto replies = lib->addMessages({imp(mail("c1@v", "x@v", "y@v", "c1", "In-Reply-To: <lp@v>\r\n"), 5),
                                     imp(mail("c2@v", "x@v", "y@v", "c2", "In-Reply-To: <lp@v>\r\n"), 6)},
                                    *inbox);
    ASSERT_TRUE(replies);
    int64_t convReplies = (*replies)[0]->conversationID();
    ASSERT_EQ((*replies)[1]->conversationID(), convReplies);
    std::vector<MFLibraryNotification> heard;
    lib->addObserver([&](const MFLibraryNotification& n) { heard.push_back(n); });
    auto parent = lib->addMessages({imp(mail("lp@v", "x@v", "y@v", "lp", "In-Reply-To: <a@v>\r\n"), 7)}, *inbox);
    ASSERT_TRUE(parent);
    // "lp" answers "a", so it joins the conversation of "a", and the two replies that were waiting
    // under the hash of "lp" follow it there.
    EXPECT_EQ((*parent)[0]->conversationID(), convA);
    for (const auto& r : *replies) EXPECT_EQ(lib->messageWithLibraryID(r->libraryID())->conversationID(), convA);
    // One notification although two messages changed conversation: it is sent for the merged
    // thread and not for each message moved.
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const auto& n) { return n.name == MailMessageLibraryConversationHasMerged; }),
              1);
}

TEST_F(StoreLibrary, FlagChangesWriteThroughAndNotifyOnlyRealChanges) {
    auto all = fixture();
    auto store = lib->storeForMailbox(*inbox);
    std::vector<MFLibraryNotification> heard;
    // Registered with the store and not with the library, so only changes in the inbox should
    // arrive here.
    store->addObserver([&](const MFLibraryNotification& n) { heard.push_back(n); });
    // "one" is unread, "two" already read.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, {all[0], all[1]}));
    // Two messages are passed in, but "two" is already read. The notification lists just the
    // message whose flag changed, and observers can take its messages as changed without
    // comparing.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, MailMessageStoreMessageFlagsChanged);
    ASSERT_EQ(heard[0].messages.size(), 1u);
    EXPECT_EQ(heard[0].messages[0]->libraryID(), all[0]->libraryID());
    EXPECT_EQ(heard[0].changedFlags, (MFFlagsDictionary{{MessageIsRead, true}}));
    EXPECT_FALSE(heard[0].fromServer);
    EXPECT_TRUE(all[0]->messageFlags() & kMFMessageFlagRead);
    EXPECT_TRUE(lib->messageWithLibraryID(all[0]->libraryID())->messageFlags() & kMFMessageFlagRead);
    // "three" is the one left: "five" is unread too, but deleted messages do not count.
    EXPECT_EQ(store->unreadCount(), 1u);
    EXPECT_EQ(store->nonDeletedCountIncludingServerSearchAndThreadSearch(true, true), 4u);
    ASSERT_TRUE(store->oldestKnownMessage());
    EXPECT_EQ(store->oldestKnownMessage()->subject(), "one");
    // Oldest goes by the date received, and "one" at 100 is the earliest, so its conversation is
    // the oldest as well.
    EXPECT_EQ(store->oldestKnownConversation(), all[0]->conversationID());
    EXPECT_EQ(store->copyOfMessageInfosMatchingCriterion(MFMessageCriterion::flaggedMessageCriterion().get()).size(), 2u);
    EXPECT_EQ(lib->storeForMailbox(*inbox), store); // one store per mailbox while held

    // A change in another mailbox is not this store's.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsFlagged, true}}, {all[5]}));
    EXPECT_EQ(heard.size(), 1u);

    // Server flags keep the derived and local bits and say where they came from.
    ASSERT_TRUE(lib->setServerFlagsForMessage(kMFMessageFlagFlagged, all[0]));
    // The flags given by the server are its whole state and not a change to be added. They hold
    // flagged without read, so "one" loses the read flag set above and gains flagged, and both
    // differences are reported together.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].fromServer);
    EXPECT_EQ(heard[1].changedFlags, (MFFlagsDictionary{{MessageIsRead, false}, {MessageIsFlagged, true}}));
    EXPECT_TRUE(all[0]->messageFlags() & kMFMessageFlagSenderIsVIP);

    // A change through a stale copy keeps what was set meanwhile.
    auto stale = lib->messageWithLibraryID(all[2]->libraryID());
    // stale was read before answered was set and does not know of it. Writing its flags back whole
    // would erase the bit, so the change that follows has to be applied to the stored flags and
    // not to the copy's.
    ASSERT_TRUE(lib->setServerFlagsForMessage(kMFMessageFlagFlagged | kMFMessageFlagAnswered, all[2]));
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, {stale}));
    EXPECT_EQ(lib->messageWithLibraryID(all[2]->libraryID())->messageFlags() &
                  (kMFMessageFlagRead | kMFMessageFlagFlagged | kMFMessageFlagAnswered),
              kMFMessageFlagRead | kMFMessageFlagFlagged | kMFMessageFlagAnswered);
}

// Local changes of server-known flags wait in the journal of an account
// with a replayer until it acknowledges them; the latest change of a bit
// wins; the server's own changes and local-only bits are never journaled.
TEST_F(StoreLibrary, LocalFlagChangesWaitInTheJournalUntilAcknowledged) {
    auto all = fixture();
    // Belongs to an account for which no replayer is set in this case, so a local change to its
    // message must not be journaled.
    auto other = lib->mailboxUidForAccountPath("no-server", "INBOX", kMFMailboxTypeInbox);
    ASSERT_TRUE(other);
    auto unjournaled = lib->addMessages({imp(mail("9@x", "a@example.com", "b@example.com", "nine"), 900)}, *other);
    ASSERT_TRUE(unjournaled.ok());
    using Change = MFMailMessageLibrary::JournaledFlagChange;
    std::vector<Change> handed;
    // handed is emptied first and read right after the call, so the replayer must have run by the
    // time reconcileJournalOnStartup returns. The entries are sorted by library ID because the
    // order in which they are handed over is not under test.
    auto reconcile = [&] {
        handed.clear();
        lib->reconcileJournalOnStartup();
        std::sort(handed.begin(), handed.end(), [](const Change& a, const Change& b) { return a.libraryID < b.libraryID; });
        return handed;
    };
    // Sizes are compared first, so the loop never reads past the end of want, and the sorted order
    // from reconcile lets entries be compared place by place.
    auto same = [](const std::vector<Change>& got, const std::vector<Change>& want) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].libraryID != want[i].libraryID || got[i].added != want[i].added || got[i].removed != want[i].removed)
                return false;
        return true;
    };
    // The replayer is registered on the class for an account name and not on lib, so it can
    // outlast both this library and this test. The lambda refers to local variables, which is why
    // the case ends by setting it to nullptr.
    MFMailMessageLibrary::setFlagJournalReplayerForAccount(
        "acct", [&](const std::vector<Change>& changes) { handed.insert(handed.end(), changes.begin(), changes.end()); });
    const uint32_t one = all[0]->libraryID(), two = all[1]->libraryID(), three = all[2]->libraryID();

    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, {all[0]}));
    // A second change to the same message adds to its journal entry: the read bit from the line
    // before and this one are expected together in one entry.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsFlagged, true}}, {all[0]}));
    // "three" is flagged: unflagged, flagged again, unflagged: one removal.
    for (bool flagged : {false, true, false}) ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsFlagged, flagged}}, {all[2]}));
    // Local-only bits, the server's changes and an account without a
    // replayer leave nothing.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsJournaled, true}}, {all[1]}));
    ASSERT_TRUE(lib->setServerFlagsForMessage(kMFMessageFlagAnswered | kMFMessageFlagRead, all[1]));
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsFlagged, true}}, unjournaled.value()));
    // "one" was changed in two calls and comes as a single entry with both bits added. "three" was
    // changed three times and comes as one removal, its last state.
    EXPECT_TRUE(same(reconcile(), {{one, kMFMessageFlagRead | kMFMessageFlagFlagged, 0}, {three, 0, kMFMessageFlagFlagged}}));
    EXPECT_TRUE(same(reconcile(), {{one, kMFMessageFlagRead | kMFMessageFlagFlagged, 0}, {three, 0, kMFMessageFlagFlagged}}))
        << "handed again until acknowledged";

    // "one" reached the server as read and flagged, then was unread here
    // before the acknowledgement: the unread stays.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, false}}, {all[0]}));
    // The acknowledgement reports read as added, but the journal now holds read as removed, so
    // that bit does not match and stays. Flagged on "one" and the entry for "three" do match and
    // are settled, which leaves the removal of read alone.
    lib->acknowledgeJournaledFlagChanges({{one, kMFMessageFlagRead | kMFMessageFlagFlagged, 0}, {three, 0, kMFMessageFlagFlagged}});
    EXPECT_TRUE(same(reconcile(), {{one, 0, kMFMessageFlagRead}}));
    lib->acknowledgeJournaledFlagChanges({{one, 0, kMFMessageFlagRead}});
    EXPECT_TRUE(reconcile().empty());

    // Without a replayer at start the changes stay for a later one.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsDeleted, true}}, {all[1]}));
    // The deletion above was journaled while the account still had a replayer. Taking the replayer
    // away afterwards stops the delivery but must not lose the entry, which the next replayer
    // receives.
    MFMailMessageLibrary::setFlagJournalReplayerForAccount("acct", nullptr);
    EXPECT_TRUE(reconcile().empty());
    MFMailMessageLibrary::setFlagJournalReplayerForAccount(
        "acct", [&](const std::vector<Change>& changes) { handed.insert(handed.end(), changes.begin(), changes.end()); });
    EXPECT_TRUE(same(reconcile(), {{two, kMFMessageFlagDeleted, 0}}));
    // A message that goes takes its journal with it.
    ASSERT_TRUE(lib->compactMessages({all[1]}));
    EXPECT_TRUE(reconcile().empty());
    MFMailMessageLibrary::setFlagJournalReplayerForAccount("acct", nullptr);
}

// A safe launch's fresh start: the database and the files it lists are set
// aside whole, an older set-aside library makes room, and the same library
// object goes on over an empty database.
TEST_F(StoreLibrary, RenamingTheDatabaseSetsTheLibraryAsideAndStartsEmpty) {
    // Beside the mail directory, which each case removes.
    auto index = indexfeed::IFSearchableIndex::indexAtPath(lib->directory().parent_path() / "rename-test-index.db");
    // Attached before any message is added, so the fixture's messages reach the index as they are
    // stored.
    auto indexer = MFLibraryIndexer::attachToLibrary(lib, index);
    auto all = fixture();
    // The index is filled behind the additions, so its count is worth checking only once the
    // indexer has nothing left to do.
    indexer->waitUntilIdle();
    ASSERT_GT(index->itemCount().value(), 0u);
    const auto aside = lib->directory() / kMFPreviousLibraryDirectoryName;
    // Stands for a library set aside by an earlier fresh start. Its stale file must not end up
    // among the files of the library set aside now.
    ASSERT_TRUE(std::filesystem::create_directories(aside / "Messages"));
    { std::ofstream(aside / "Messages" / "stale.eml") << "x"; }
    ASSERT_TRUE(lib->renameOrRemoveDatabase().ok());
    // The mailboxes went with the old database. inbox and archive still refer to rows that are no
    // longer here, so the inbox has to be made again before anything can be added.
    EXPECT_TRUE(lib->allMailboxes().empty());
    EXPECT_FALSE(std::filesystem::exists(aside / "Messages" / "stale.eml")) << "the older one made room";
    // Their library IDs are the new messages' to take: the index forgets them.
    EXPECT_EQ(index->itemCount().value(), 0u);
    // The directory set aside is opened as a library in its own right, which works only if the
    // database and its "Messages" directory were moved together.
    auto previous = MFMailMessageLibrary::open(aside);
    ASSERT_TRUE(previous.ok()) << previous.error()->description();
    auto box = previous.value()->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox, false);
    ASSERT_TRUE(box);
    auto criterion = MFMessageCriterion::criterionForMailbox(*box);
    EXPECT_EQ(previous.value()->messagesMatchingCriterion(criterion.get()).size(), 4u) << "one of the five is deleted";
    // The library ID from before the move still leads to the same bytes, so rows and files kept
    // their link.
    EXPECT_EQ(previous.value()->messageDataForLibraryID(all[0]->libraryID()), bytes(mail("1@x", "boss@example.com", "me@example.com", "one")));

    // The fresh one stores and reads as any library.
    inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
    ASSERT_TRUE(inbox);
    auto added = lib->addMessages({imp(mail("new@x", "a@example.com", "b@example.com", "new"), 10)}, *inbox);
    ASSERT_TRUE(added.ok());
    EXPECT_FALSE(lib->messageDataForLibraryID(added.value()[0]->libraryID()).empty());
    EXPECT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, added.value()));
}

// A mailbox's store answers for its own mailbox only: counts with and
// without server-search results, the count left on the server, a message's
// header and body, the newest message of a Message-ID, transfers of its own
// messages, and observers that go with the store.
TEST_F(StoreLibrary, AMailboxsStoreAnswersForItsMailboxOnly) {
    auto all = fixture();
    // Adds a second message with the Message-ID of "six" but a later date, and one that carries
    // the server-search flag. Both go to the archive, which then holds three messages.
    ASSERT_TRUE(lib->addMessages({imp(mail("6@x", "g@example.com", "me@example.com", "six again"), 700),
                                  imp(mail("7@x", "g@example.com", "me@example.com", "found"), 800,
                                      kMFMessageFlagServerSearchResult)},
                                 *archive));
    auto store = lib->storeForMailbox(*inbox);
    auto archived = lib->storeForMailbox(*archive);
    // The message found by a server search counts only when the first argument is true, which
    // turns 2 into 3.
    EXPECT_EQ(archived->nonDeletedCountIncludingServerSearchAndThreadSearch(false, false), 2u);
    EXPECT_EQ(archived->nonDeletedCountIncludingServerSearchAndThreadSearch(true, false), 3u);
    ASSERT_TRUE(archived->messageForMessageIDOptions("<6@x>", 0));
    // Two messages in the archive have this Message-ID; the one dated 700 is chosen over the one
    // dated 600.
    EXPECT_EQ(archived->messageForMessageIDOptions("<6@x>", 0)->subject(), "six again");
    EXPECT_FALSE(store->messageForMessageIDOptions("<6@x>", 0));

    // Unread on the server beyond what is stored; never below none.
    EXPECT_EQ(store->serverUnreadOnlyOnServerCount(), 0u);
    lib->setServerUnreadCountForMailbox(inbox->mailboxID(), 5);
    // Two messages are unread in the inbox, "one" and "three", so a server count of 5 leaves 3
    // that are only on the server. With a server count of 0 the difference would fall below zero
    // and is held at 0 instead.
    EXPECT_EQ(store->serverUnreadOnlyOnServerCount(), 5u - store->unreadCount());
    lib->setServerUnreadCountForMailbox(inbox->mailboxID(), 0);
    EXPECT_EQ(store->serverUnreadOnlyOnServerCount(), 0u);

    // With downloading turned off, the answer has to come from the stored file. It includes the
    // blank line that ends the header block.
    auto header = store->headerDataForMessageDownloadIfNecessary(*all[0], false);
    ASSERT_TRUE(header);
    EXPECT_EQ(std::string(header->begin(), header->end()),
              "From: boss@example.com\r\nTo: me@example.com\r\nSubject: one\r\nMessage-ID: <1@x>\r\n\r\n");
    std::optional<std::vector<uint8_t>> headerData;
    // Both variables start with the opposite of what is expected, so the checks below pass only if
    // the call writes to them.
    bool complete = false, didDownload = true;
    auto body = store->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
        *all[0], &headerData, &complete, false, &didDownload);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "body\r\n");
    EXPECT_EQ(headerData, header);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(didDownload);

    // Another mailbox's message is not moved by this store.
    auto other = lib->mailboxUidForAccountPath("acct", "Other", kMFMailboxTypeOrdinary);
    ASSERT_TRUE(other);
    // The three flags follow the order in the method's name: mark as read, delete the originals,
    // and not a deletion. all[5] lies in the archive, so this store reports it as failed and still
    // moves all[0].
    auto moved = store->copyMessagesToMailboxMarkAsReadDeleteOriginalsIsDeletion({all[0], all[5]}, *other, true,
                                                                                true, false);
    ASSERT_EQ(moved.transferedMessages.size(), 1u);
    EXPECT_TRUE(moved.transferedMessages[0]->messageFlags() & kMFMessageFlagRead);
    ASSERT_EQ(moved.failedMessages.size(), 1u);
    EXPECT_EQ(moved.failedMessages[0]->libraryID(), all[5]->libraryID());

    // Observers end when removed, and when their store goes.
    int heard = 0;
    const int token = store->addObserver([&](const MFLibraryNotification&) { ++heard; });
    archived->addObserver([&](const MFLibraryNotification&) { ++heard; });
    store->removeObserver(token);
    // No observer has this token. Removing it must do nothing, not even disturb another
    // registration.
    store->removeObserver(token + 100);
    // This is the only reference to the archive's store, so the store goes here and its observer
    // with it, although the observer was never removed by its token.
    archived.reset();
    // Changes one message in each mailbox, so either observer would raise the count if it were
    // still registered.
    ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsFlagged, true}}, {all[1], all[5]}));
    EXPECT_EQ(heard, 0);
}

TEST_F(StoreLibrary, CompactAndMoveKeepFilesAndNotifications) {
    auto all = fixture();
    std::vector<std::string> names;
    // Collects only the names, in the order of arrival, because this case checks which
    // notifications are sent and in which sequence.
    lib->addObserver([&](const MFLibraryNotification& n) { names.push_back(n.name); });
    auto file = MFMailDirectory() / "Messages" / (std::to_string(all[2]->libraryID()) + ".eml");
    ASSERT_TRUE(std::filesystem::exists(file));
    std::vector<uint8_t> record{1, 2, 3};
    // Metadata lives with the record and not in the message file, so the move below has to carry
    // it over separately.
    ASSERT_TRUE(all[3]->setMetadataValueForKey("deliveryInfo", &record));

    ASSERT_TRUE(lib->compactMessages({all[2]}));
    EXPECT_FALSE(lib->messageWithLibraryID(all[2]->libraryID()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(names, (std::vector<std::string>{MailMessageStoreMessagesWillBeCompacted, MailMessageStoreMessagesCompacted}));

    names.clear();
    // A move adds the message to the new mailbox and then compacts the original, as the
    // notifications below show. The moved message therefore has a new library ID and the old one
    // finds nothing, so callers must go on with the returned object.
    auto moved = lib->moveMessages({all[3]}, *archive);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]->mailboxID(), archive->mailboxID());
    EXPECT_EQ(moved[0]->subject(), "four");
    EXPECT_EQ(moved[0]->messageFlags() & (kMFMessageFlagRead | kMFMessageFlagFlagged), kMFMessageFlagRead | kMFMessageFlagFlagged);
    EXPECT_EQ(moved[0]->metadataValueForKey("deliveryInfo"), record);
    EXPECT_FALSE(lib->messageWithLibraryID(all[3]->libraryID()));
    EXPECT_EQ(names, (std::vector<std::string>{MailMessageStoreMessagesAdded, MailMessageStoreMessagesWillBeCompacted,
                                               MailMessageStoreMessagesCompacted}));
    // "six" was there already and "four" has just arrived.
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*archive), 2u);
}

// What callers keep with a message (its delivery record, its link state) is
// kept per message and key; a message that is gone takes none.
TEST_F(StoreLibrary, MetadataIsKeptPerMessageAndKey) {
    auto all = fixture();
    const std::vector<uint8_t> one{1}, two{2, 2}, three{3, 3, 3};
    ASSERT_TRUE(all[0]->setMetadataValueForKey("deliveryInfo", &one));
    ASSERT_TRUE(all[0]->setMetadataValueForKey("parcelinkDeliveryState", &two));
    ASSERT_TRUE(all[1]->setMetadataValueForKey("deliveryInfo", &three));
    ASSERT_TRUE(all[0]->setMetadataValueForKey("deliveryInfo", &three)) << "a new value replaces the old";
    struct Case {
        int message;
        const char* key;
        std::optional<std::vector<uint8_t>> value;
    } cases[] = {
        {0, "deliveryInfo", three},
        {0, "parcelinkDeliveryState", two},
        {1, "deliveryInfo", three},
        {1, "parcelinkDeliveryState", std::nullopt},
        {2, "deliveryInfo", std::nullopt},
    };
    for (const auto& c : cases) {
        // The value is read through a fresh object, so it has to come from the library and not
        // from the object it was set on.
        auto fresh = lib->messageWithLibraryID(all[c.message]->libraryID());
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->metadataValueForKey(c.key), c.value) << c.message << " " << c.key;
    }
    // Clearing one key leaves the others.
    ASSERT_TRUE(all[0]->setMetadataValueForKey("deliveryInfo", nullptr));
    // A null value pointer removes the key, and a key that is not set reads as no value, which is
    // not the same as an empty vector.
    EXPECT_FALSE(all[0]->metadataValueForKey("deliveryInfo"));
    EXPECT_EQ(all[0]->metadataValueForKey("parcelinkDeliveryState"), two);
    EXPECT_EQ(all[1]->metadataValueForKey("deliveryInfo"), three);

    // The object all[2] outlives its record. Setting a value through it must fail and not store
    // data for an ID that a later message could be given.
    ASSERT_TRUE(lib->compactMessages({all[2]}));
    EXPECT_FALSE(all[2]->setMetadataValueForKey("deliveryInfo", &one)) << "a compacted message keeps nothing";
    EXPECT_FALSE(all[2]->metadataValueForKey("deliveryInfo"));
}

TEST_F(StoreLibrary, RemoteIDsAndMessageIDsFindMessages) {
    ASSERT_TRUE(lib->addMessages({imp(mail("a@r", "a@r", "b@r", "a"), 1, 0, "101"), imp(mail("b@r", "a@r", "b@r", "b"), 2, 0, "102")},
                                 *inbox));
    ASSERT_TRUE(lib->messageWithRemoteID("102", *inbox));
    EXPECT_EQ(lib->messageWithRemoteID("102", *inbox)->subject(), "b");
    // A remote ID counts only within the mailbox it is asked for, so "102" of the inbox must not
    // be found through the archive.
    EXPECT_FALSE(lib->messageWithRemoteID("102", *archive));
    // The unknown "999" is left out of the result and does not make the whole lookup fail.
    EXPECT_EQ(lib->messagesWithRemoteIDs({"101", "102", "999"}, *inbox).size(), 2u);
    ASSERT_TRUE(lib->messageForMessageID("<a@R>"));
    EXPECT_EQ(lib->messageForMessageID("<a@R>")->subject(), "a"); // domain case does not matter
    EXPECT_FALSE(lib->messageForMessageID("<A@r>"));             // the local part's does
    auto c = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {MFMessageCriterion::criterionForLibraryID("1"), std::make_shared<MFMessageCriterion>(35, 3, "101")});
    EXPECT_EQ(lib->countMatchingCriterion(c.get()), 1u);
}

TEST_F(StoreLibrary, AMessageIsDatedByItsHeaderElseByWhenTheServerGotIt) {
    // 1 January 2024 begins at 1704067200 in UTC seconds; ten hours add 36000, which gives the
    // 1704103200 expected below.
    const std::string dated = mail("d@x", "a@x", "b@x", "dated", "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n");
    const std::string undated = mail("u@x", "a@x", "b@x", "undated");
    struct Case {
        const char* name;
        std::string raw;
        // The dates are optional, so that a date not given stays distinct from a date of 0 and the
        // library can move on to the next source.
        std::optional<int64_t> dateReceived, serverDate;
        std::optional<int64_t> expected; // nothing: the time of adding
    } cases[] = {
        {"the caller's date first", undated, 50, 60, 50},
        {"then the Date header", dated, std::nullopt, 60, 1704103200},
        {"then the server's date", undated, std::nullopt, 60, 60},
        {"an unreadable Date header counts as none",
         mail("b@x", "a@x", "b@x", "bad date", "Date: the day before yesterday\r\n"), std::nullopt, 60, 60},
        {"else now", undated, std::nullopt, std::nullopt, std::nullopt},
    };
    // Three of the cases add the same text with the same Message-ID, so each stored message is
    // looked up by its library ID.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFMessageImport i;
        i.rfc822 = bytes(c.raw);
        i.dateReceived = c.dateReceived;
        i.serverDate = c.serverDate;
        // Taken before the addition, so a message dated by the clock must lie between this reading
        // and the one taken after it.
        const int64_t before = nowSeconds();
        auto added = lib->addMessages({i}, *inbox);
        ASSERT_TRUE(added);
        auto m = lib->messageWithLibraryID(added->front()->libraryID());
        ASSERT_TRUE(m);
        if (c.expected) {
            EXPECT_EQ(m->dateReceived(), *c.expected);
        } else {
            EXPECT_GE(m->dateReceived(), before);
            EXPECT_LE(m->dateReceived(), nowSeconds());
        }
    }
}

TEST_F(StoreLibrary, ASenderWithTheNullAddressKeepsItsName) {
    auto added = lib->addMessages({imp("From: MAILER DAEMON <>\r\nSubject: bounce\r\n\r\nx\r\n", 1)}, *inbox);
    ASSERT_TRUE(added);
    auto stored = lib->messageWithLibraryID(added->front()->libraryID());
    ASSERT_TRUE(stored && stored->firstSender());
    EXPECT_EQ(stored->firstSender()->displayName, "MAILER DAEMON");
    // The empty address is kept as it is and not replaced by the name or by a null sender, since
    // the name is all there is to show.
    EXPECT_EQ(stored->firstSender()->address, "");
    auto senders = lib->copySendersByLibraryIDForConversation(stored->conversationID(), 10);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders.begin()->second.displayName, "MAILER DAEMON");
    // A recipient needs an address to be one.
    auto m = MFMailMessage::messageWithRFC822Data(bytes("From: a@x\r\nTo: Nobody <>, b@x\r\n\r\nx\r\n"));
    // "Nobody <>" is left out and b@x is the only entry: an empty address is kept for a sender but
    // not for a recipient.
    ASSERT_EQ(m->to().size(), 1u);
    EXPECT_EQ(m->to()[0].address, "b@x");
}

// What adding hands back is what the library reads back later: every field,
// the derived flags, and the recipients in their order, for messages with
// none, one kind or both kinds, names, repeats and a group.
TEST_F(StoreLibrary, AddedMessagesAreHandedBackAsTheyReadBack) {
    // Addresses and VIP senders are set before the batch is added, so the objects that addMessages
    // returns can already be expected to carry the derived marks.
    lib->setUserAddresses({"me@r"});
    lib->setVIPSenderAddresses({"boss@r"});
    // The rows cover, in turn, no recipients, To alone, Cc alone with a comma inside a quoted
    // name, both kinds with a repeated entry, and a group in To beside a Cc entry without an
    // address.
    const std::string heads[] = {
        "From: boss@r\r\n",
        "From: a@r\r\nTo: me@r\r\n",
        "From: a@r\r\nCc: \"Cee, One\" <c1@r>, c2@r\r\n",
        "From: a@r\r\nTo: Zed <z@r>, y@r, Zed <z@r>\r\nCc: me@r, x@r\r\n",
        "From: a@r\r\nTo: Team: t1@r, Tee Two <t2@r>;, me@r\r\nCc: Nobody <>, w@r\r\n",
    };
    std::vector<MFMessageImport> batch;
    int n = 0;
    for (const auto& h : heads) {
        batch.push_back(imp(h + "Subject: r" + std::to_string(n) + "\r\nMessage-ID: <r" + std::to_string(n) + "@r>\r\n\r\nx\r\n",
                            7000 + n, n % 2 ? kMFMessageFlagRead : 0));
        ++n;
    }
    auto added = lib->addMessages(batch, *inbox);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), batch.size());
    // This form of std::equal takes the ends of both ranges, so lists of different length are
    // unequal and neither is read past its end. Order counts as well.
    auto same = [](const std::vector<MFAddress>& a, const std::vector<MFAddress>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MFAddress& x, const MFAddress& y) {
            return x.displayName == y.displayName && x.address == y.address;
        });
    };
    for (const auto& m : *added) {
        auto stored = lib->messageWithLibraryID(m->libraryID());
        ASSERT_TRUE(stored);
        EXPECT_TRUE(same(m->to(), stored->to())) << m->subject();
        EXPECT_TRUE(same(m->cc(), stored->cc())) << m->subject();
        EXPECT_TRUE(same(m->senders(), stored->senders())) << m->subject();
        EXPECT_EQ(m->messageFlags(), stored->messageFlags()) << m->subject();
        EXPECT_EQ(m->conversationID(), stored->conversationID()) << m->subject();
        EXPECT_EQ(m->subject(), stored->subject());
        EXPECT_EQ(m->dateReceived(), stored->dateReceived());
    }
    // The repeated Zed <z@r> is kept, so the two entries for it and y@r make three.
    EXPECT_EQ((*added)[3]->to().size(), 3u);
    // The group opens into its two members and me@r is the third; the group's name is no
    // recipient.
    EXPECT_EQ((*added)[4]->to().size(), 3u);
    EXPECT_TRUE((*added)[1]->messageFlags() & kMFMessageFlagToMe);
    EXPECT_TRUE((*added)[3]->messageFlags() & kMFMessageFlagCcMe);
    EXPECT_TRUE((*added)[0]->messageFlags() & kMFMessageFlagSenderIsVIP);
}

// Files that no message lists (a batch killed before its commit, a removal
// killed before its files went) are taken away when the library is opened;
// the listed messages' files and files of other names stay.
TEST_F(StoreLibrary, FilesThatNoMessageListsGoWhenTheLibraryIsOpened) {
    auto all = fixture();
    ASSERT_EQ(all.size(), 6u);
    const auto dir = MFMailDirectory() / "Messages";
    // ASSERT inside a lambda leaves only the lambda, so a file that cannot be made is reported
    // while the rest of the case goes on. The text breaks off in the middle, as a write cut short
    // would leave it.
    auto put = [&](const std::string& name) {
        FILE* f = std::fopen((dir / name).c_str(), "w");
        ASSERT_TRUE(f) << name;
        std::fputs("From: a@b\r\n\r\npart of a messa", f);
        std::fclose(f);
    };
    // The highest ID in use. No row has last + 1 or last + 40, so files under these names belong
    // to no message.
    uint32_t last = 0;
    for (const auto& m : all) last = std::max(last, m->libraryID());
    const std::vector<std::string> orphans = {std::to_string(last + 1) + ".eml", std::to_string(last + 40) + ".eml"};
    // None of these is a name the library would give a message file: another extension, a leading
    // zero, a number too large for a 32-bit ID, no number at all, and a letter after the digits.
    // The clearing must take only exact names, or it would delete files it knows nothing about.
    const std::vector<std::string> others = {"notes.txt", "0" + std::to_string(all[0]->libraryID()) + ".eml",
                                             "99999999999.eml", ".eml", "12a.eml"};
    for (const auto& n : orphans) put(n);
    for (const auto& n : others) put(n);
    // A compacted message whose file outlived its row.
    ASSERT_TRUE(lib->compactMessages({all[5]}));
    // Compacting the message removed its file, so one is written again under the same name to
    // stand for a file left behind.
    put(std::to_string(all[5]->libraryID()) + ".eml");

    // Clearing happens on opening, so a second library object on the same directory is enough; lib
    // stays open meanwhile.
    auto reopened = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(reopened) << reopened.error()->message();
    for (const auto& n : orphans) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
    EXPECT_FALSE(std::filesystem::exists(dir / (std::to_string(all[5]->libraryID()) + ".eml")));
    for (const auto& n : others) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
    // A message flagged as deleted keeps its record until it is compacted, so its file still
    // belongs to a listed ID.
    EXPECT_TRUE(std::filesystem::exists(dir / (std::to_string(all[4]->libraryID()) + ".eml"))) << "a deleted message's";
    for (size_t i = 0; i < 4; ++i) {
        auto m = (*reopened)->messageWithLibraryID(all[i]->libraryID());
        ASSERT_TRUE(m) << i;
        EXPECT_FALSE(m->messageData().empty()) << i;
    }
}

// A removal's files go with its rows and no others: the next message added
// is given the highest removed ID at once (SQLite reuses it), so a file
// unlinked after the removal commits could be that message's. Each round
// another thread adds a message while the removal of a batch is under way;
// the batch's lowest ID, the one given again, is the removal's last.
TEST_F(StoreLibrary, AMessageGivenARemovedMessagesIDKeepsItsFile) {
    // Stays through all the rounds and has the lowest ID. SQLite gives a new row one more than the
    // highest ID in the table, so once a batch is gone its lowest ID is the next to be handed out.
    ASSERT_TRUE(lib->addMessages({imp(mail("keep@r", "a@r", "b@r", "keep"), 1)}, *inbox));
    std::thread adder;
    int round = 0;
    // This notification arrives while compactMessages is at work, which makes it the moment to
    // start a competing addition. It is made on another thread, because an addition inside the
    // observer would be finished before the removal went on.
    int token = lib->addObserver([&](const MFLibraryNotification& n) {
        if (n.name != MailMessageStoreMessagesWillBeCompacted) return;
        adder = std::thread([&, r = round] {
            auto id = "late-" + std::to_string(r) + "@r";
            EXPECT_TRUE(lib->addMessages({imp(mail(id, "a@r", "b@r", id), 2)}, *inbox));
        });
    });
    // Stops at the first round that fails, so a lost file is reported once and not buried under
    // those of later rounds.
    for (; round < 12 && !HasFailure(); ++round) {
        std::vector<MFMessageImport> batch;
        for (int i = 0; i < 200; ++i) {
            auto id = std::to_string(round) + "-" + std::to_string(i) + "@r";
            batch.push_back(imp(mail(id, "a@r", "b@r", id), 3));
        }
        auto added = lib->addMessages(batch, *inbox);
        ASSERT_TRUE(added);
        std::vector<MFLibraryMessageRef> gone(added->rbegin(), added->rend());
        ASSERT_TRUE(lib->compactMessages(gone));
        // Joined in each round, because assigning a new thread to one that is still joinable ends
        // the program. The files may also be checked only after the addition is finished.
        adder.join();
        for (const auto& m : lib->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get()))
            EXPECT_FALSE(m->messageData().empty()) << "round " << round << ": " << m->subject() << " lost its file";
    }
    lib->removeObserver(token);
    // "keep" and one late message for each round that ran; round holds that number even if the
    // loop ended early.
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), 1u + round);
}

// A removal killed between setting its files aside and committing leaves
// them for the next opening: a listed message's file goes back to its name;
// one whose message is gone, or whose ID now names another message's file,
// is removed; names of no removal stay.
TEST_F(StoreLibrary, FilesARemovalSetAsideAreSettledWhenTheLibraryIsOpened) {
    auto all = fixture();
    const auto dir = MFMailDirectory() / "Messages";
    auto put = [&](const std::string& name, const std::string& text) {
        FILE* f = std::fopen((dir / name).c_str(), "w");
        ASSERT_TRUE(f) << name;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    auto plain = [](const MFLibraryMessageRef& m) { return std::to_string(m->libraryID()) + ".eml"; };
    // Read before the stale copy is planted, so the message's data after the reopening can be
    // compared with what it was.
    const auto keptData = all[1]->messageData();
    // all[0]: its removal never committed, so its row stands and its file is
    // aside; all[1]: an older leftover aside beside the message's own file.
    std::filesystem::rename(dir / plain(all[0]), dir / (plain(all[0]) + ".77-1.removed"));
    // The message's own file is in place, so the copy set aside must be dropped and not moved back
    // over it. The text "stale" would show in the comparison with keptData.
    put(plain(all[1]) + ".77-2.removed", "stale");
    // all[5]: its removal committed before the kill.
    ASSERT_TRUE(lib->compactMessages({all[5]}));
    put(plain(all[5]) + ".77-3.removed", "removed");
    // Files set aside here are named by the message's file name, two numbers joined by a hyphen,
    // and ".removed". These names come close but lack the numbers, have no library ID in front, or
    // go on after ".removed", and must be left alone.
    const std::vector<std::string> others = {plain(all[2]) + ".removed", "x.eml.1-1.removed", "notes.removed",
                                             plain(all[2]) + ".1-1.removedx"};
    for (const auto& n : others) put(n, "other");
    struct Case {
        std::string name;
        bool exists;
    };
    const std::vector<Case> after = {
        {plain(all[0]), true},  {plain(all[0]) + ".77-1.removed", false}, {plain(all[1]), true},
        {plain(all[1]) + ".77-2.removed", false}, {plain(all[5]), false}, {plain(all[5]) + ".77-3.removed", false},
    };

    auto reopened = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(reopened) << reopened.error()->message();
    for (const auto& c : after) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.exists) << c.name;
    for (const auto& n : others) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
    auto first = (*reopened)->messageWithLibraryID(all[0]->libraryID());
    ASSERT_TRUE(first);
    // The file must be back with its own contents; its mere existence under the right name would
    // not show that.
    const auto firstData = first->messageData();
    EXPECT_EQ(std::string(firstData.begin(), firstData.end()), mail("1@x", "boss@example.com", "me@example.com", "one"));
    EXPECT_EQ((*reopened)->messageWithLibraryID(all[1]->libraryID())->messageData(), keptData);
}

// A mailbox's removal takes its messages' files with it.
TEST_F(StoreLibrary, ARemovedMailboxTakesItsMessagesFiles) {
    auto all = fixture();
    const auto dir = MFMailDirectory() / "Messages";
    ASSERT_TRUE(lib->removeMailbox(*archive));
    EXPECT_FALSE(lib->messageWithLibraryID(all[5]->libraryID()));
    // The archive object outlives the mailbox and still gives its ID, so the lookup can show that
    // the record is gone.
    EXPECT_FALSE(lib->mailboxUidForMailboxID(archive->mailboxID()));
    const auto gone = std::to_string(all[5]->libraryID()) + ".eml";
    // rfind with position 0 gives 0 only for names that begin with the message's file name. That
    // covers the file itself and names with something added, such as a compressed file or one set
    // aside.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(gone, 0), 0u) << e.path() << " outlived its mailbox";
    // Includes the deleted "five": its record stands and so must its file.
    for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(lib->messageWithLibraryID(all[i]->libraryID())->messageData().empty()) << i;
}

TEST_F(StoreLibrary, BadAdditionsAddNothing) {
    MFMessageImport empty;
    // The second import has no data. The first is in order, but a batch is stored whole or not at
    // all, so it must not appear either.
    auto r = lib->addMessages({imp(mail("ok@b", "a@b", "b@b", "ok"), 1), empty}, *inbox);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kMFLibraryErrorInvalid);
    EXPECT_EQ(lib->countMatchingCriterion(nullptr), 0u);
    // An object made by hand with an ID the database does not have. The library must check the
    // mailbox against its records and not take the object's word for it.
    MFMailboxUid stranger(9999, "acct", "Nope", 0);
    EXPECT_FALSE(lib->addMessages({imp(mail("ok@b", "a@b", "b@b", "ok"), 1)}, stranger));
}

// A message file that cannot be written fails the whole batch: no message
// is listed and the files already written for it are gone.
TEST_F(StoreLibrary, ABatchWhoseFileCannotBeWrittenLeavesNoFiles) {
    auto first = lib->addMessages({imp(mail("first@w", "a@w", "b@w", "first"), 1)}, *inbox);
    ASSERT_TRUE(first);
    // Nothing has been removed, so the batch will take the IDs from here on, and the name of its
    // third file can be blocked beforehand.
    const uint32_t next = first->front()->libraryID() + 1;
    const auto files = MFMailDirectory() / "Messages";
    // The batch's third file would take this name.
    const auto blocker = files / (std::to_string(next + 2) + ".eml");
    // A directory in the place of the file makes the write fail even for a user whom file
    // permissions do not stop.
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    std::vector<MFMessageImport> batch;
    for (int i = 0; i < 4; ++i) batch.push_back(imp(mail(std::to_string(i) + "@w", "a@w", "b@w", "w"), 2 + i));
    auto r = lib->addMessages(batch, *inbox);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kMFLibraryErrorFile);
    EXPECT_EQ(lib->countMatchingCriterion(nullptr), 1u);
    // The first two files of the batch could be written before the third failed, so these two
    // names are the ones that must have been cleared.
    for (uint32_t id = next; id < next + 2; ++id)
        EXPECT_FALSE(std::filesystem::exists(files / (std::to_string(id) + ".eml"))) << id;
    EXPECT_TRUE(std::filesystem::exists(files / (std::to_string(first->front()->libraryID()) + ".eml")));
    std::filesystem::remove(blocker);
    // The same batch succeeds once the directory is gone, so the failed attempt left nothing in
    // the database or on disk that stands in its way.
    auto again = lib->addMessages(batch, *inbox);
    ASSERT_TRUE(again);
    for (const auto& m : *again) EXPECT_FALSE(m->messageData().empty()) << m->libraryID();
}

TEST_F(StoreLibrary, MailboxesPersistAndANewerSchemaIsRefused) {
    EXPECT_EQ(inbox->URLString(), "x-corvex-mailbox://acct/INBOX");
    EXPECT_EQ(lib->mailboxUidForURL(inbox->URLString())->mailboxID(), inbox->mailboxID());
    // The type given here differs from the inbox's, yet the same mailbox comes back: account and
    // path identify a mailbox, and the type does not make a second one.
    EXPECT_EQ(lib->mailboxUidForAccountPath("acct", "INBOX", 0)->mailboxID(), inbox->mailboxID());
    EXPECT_FALSE(lib->mailboxUidForAccountPath("acct", "Missing", 0, false));
    {
        // A second library object on the same files sees mailboxes made by the first.
        auto other = *MFMailMessageLibrary::open(MFMailDirectory());
        auto made = other->mailboxUidForAccountPath("acct", "Later", 0);
        ASSERT_TRUE(made);
        // lib did not make this mailbox and may have read its list earlier, so an ID or path it
        // does not know must still be looked for in the database.
        ASSERT_TRUE(lib->mailboxUidForMailboxID(made->mailboxID()));
        EXPECT_EQ(lib->mailboxUidForAccountPath("acct", "Later", 0)->mailboxID(), made->mailboxID());
    }
    auto dir = MFMailDirectory();
    lib.reset();
    inbox.reset();
    {
        auto again = MFMailMessageLibrary::open(dir);
        ASSERT_TRUE(again);
        // INBOX, Archive and the "Later" made through the other library object.
        EXPECT_EQ((*again)->mailboxesForAccount("acct").size(), 3u);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "Envelope Index").c_str(), &db), SQLITE_OK);
    // Raises the stored schema number by hand, so the file looks as if newer code had written it.
    // Opening must refuse it and not work on tables it may not understand.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto refused = MFMailMessageLibrary::open(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()->code(), kMFLibraryErrorDatabase);
}

TEST_F(StoreLibrary, ThreadsShareTheLibraryAndObserversMayCallBack) {
    // Atomic, because the observer runs on whichever thread made the change and four threads make
    // changes at once.
    std::atomic<int> reentered{0};
    lib->addObserver([&](const MFLibraryNotification& n) {
        // Called with the library's lock released.
        if (!n.messages.empty() && lib->messageWithLibraryID(n.messages.front()->libraryID())) ++reentered;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto id = std::to_string(t) + "-" + std::to_string(i) + "@c";
                // Threads 1 and 3 add to the inbox, 0 and 2 to the archive, so each mailbox has
                // two writers and ends up with 50 messages.
                auto added = lib->addMessages({imp(mail(id, "a@c", "b@c", id), i)}, t % 2 ? *inbox : *archive);
                ASSERT_TRUE(added);
                ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, true}}, *added));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(lib->countMatchingCriterion(nullptr), 100u);
    EXPECT_EQ(lib->unreadCountMatchingCriterion(nullptr), 0u);
    EXPECT_EQ(lib->nonDeletedCountForMailbox(*inbox), 50u);
    // The 100 additions and 100 flag changes each reach the observer once with messages. A lookup
    // from inside the observer that found nothing would leave the number short, and one that
    // waited for a lock held by its own thread would never return.
    EXPECT_EQ(reentered.load(), 200);
}

// A mailbox's name and its path below another mailbox, as the pickers and
// moves show them: only a real ancestor of the same account shortens a
// path, and typed mailboxes show their special names.
TEST(StoreMailboxUid, NamesAndPathsBelowAnAncestor) {
    // Ancestry has to be judged by whole path parts and by account: "Workshop/Tools" begins with
    // the letters of "Work" without lying below it, and "Work/Q1" of another account keeps its
    // full path.
    const MFMailboxUid work(1, "acct", "Work", kMFMailboxTypeOrdinary);
    struct Case {
        const char* what;
        MFMailboxUid mailbox;
        // Null means that no ancestor is given, and the path then stays whole.
        const MFMailboxUid* ancestor;
        // relative is the plain remainder of the path, while forDisplay puts the special name of a
        // typed mailbox in place of its last part: "Work/Sent Items" below "Work" gives "Sent
        // Items" and "Sent". Relative to itself a mailbox has an empty path in both, though its
        // displayName remains.
        std::string relative, forDisplay, displayName;
    } cases[] = {
        {"child", {2, "acct", "Work/Q1", kMFMailboxTypeOrdinary}, &work, "Q1", "Q1", "Q1"},
        {"grandchild", {3, "acct", "Work/Q1/Jan", kMFMailboxTypeOrdinary}, &work, "Q1/Jan", "Q1/Jan", "Jan"},
        {"a sibling whose name starts alike", {4, "acct", "Workshop/Tools", kMFMailboxTypeOrdinary}, &work,
         "Workshop/Tools", "Workshop/Tools", "Tools"},
        {"the same path in another account", {5, "other", "Work/Q1", kMFMailboxTypeOrdinary}, &work, "Work/Q1",
         "Work/Q1", "Q1"},
        {"no ancestor", {6, "acct", "Work/Q1", kMFMailboxTypeOrdinary}, nullptr, "Work/Q1", "Work/Q1", "Q1"},
        {"itself", {1, "acct", "Work", kMFMailboxTypeOrdinary}, &work, "", "", "Work"},
        {"a typed child", {7, "acct", "Work/Sent Items", kMFMailboxTypeSent}, &work, "Sent Items", "Sent", "Sent"},
        {"the inbox", {8, "acct", "INBOX", kMFMailboxTypeInbox}, nullptr, "INBOX", "Inbox", "Inbox"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mailbox.pathRelativeToMailbox(c.ancestor), c.relative) << c.what;
        EXPECT_EQ(c.mailbox.pathRelativeToMailboxForDisplay(c.ancestor), c.forDisplay) << c.what;
        EXPECT_EQ(c.mailbox.displayName(), c.displayName) << c.what;
    }
}

TEST(StoreCriterion, StoredFormRoundTripsAndSkipsJunk) {
    using C = MFMessageCriterion;
    std::vector<MFMessageCriterionRef> criteria{
        C::andCompoundCriterionWithCriteria({C::flaggedMessageCriterion(), C::notCriterionWithCriterion(C::toMeCriterion())}),
        C::criterionForLibraryIDs({4, 7}),
        std::make_shared<C>(1, 3, "<m@x>", H_MESSAGE_ID),
    };
    auto stored = C::defaultsArrayFromCriteria(criteria);
    // Two entries that are no criteria follow the good ones: a string where a dictionary belongs,
    // and a dictionary with nothing but a qualifier.
    stored->append("not a criterion");
    stored->append(prim::dict({{"Qualifier", 3}}));
    auto back = C::criteriaFromDefaultsArray(*stored);
    // The count shows that both junk entries were skipped, and it keeps the loop below from
    // reading past the end of either list.
    ASSERT_EQ(back.size(), criteria.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i]->isEquivalentToCriterion(*criteria[i])) << i;
    // The "to me" part sits inside a "not" inside an "and", so the search has to go down through
    // nested criteria.
    EXPECT_TRUE(back[0]->hasCriterionOfType(kMFCriterionTypeToMe));
    EXPECT_FALSE(back[1]->hasCriterionOfType(kMFCriterionTypeToMe));
}

TEST(StoreCriterion, ConversationCriterionListsSortedHashes) {
    auto c = MFMessageCriterion::criterionForConversationIDs({5, -2, 3});
    EXPECT_EQ(c->criterionType(), 33);
    EXPECT_EQ(c->qualifier(), 3);
    // The IDs are signed and sorted as numbers, so -2 comes before 3 and 5. Sorting gives the same
    // text for the same set of conversations, whatever order they were passed in.
    EXPECT_EQ(c->expression(), "-2,3,5");
}

TEST(StoreCriterion, DeeplyNestedCriteriaMatchNothingInsteadOfFailing) {
    auto lib = *MFMailMessageLibrary::open(MFMailDirectory());
    auto inbox = lib->mailboxUidForAccountPath("a", "INBOX", kMFMailboxTypeInbox);
    ASSERT_TRUE(lib->addMessages({imp(mail("d@d", "a@d", "b@d", "d"), 1)}, *inbox));
    MFMessageCriterionRef c = MFMessageCriterion::flaggedMessageCriterion();
    // Each round wraps the former criterion in one more "not". SQLite limits how deep an
    // expression may nest, so criteria of any depth need an answer that does not hang on the
    // statement being accepted.
    for (int i = 0; i < 500; ++i) c = MFMessageCriterion::notCriterionWithCriterion(c);
    EXPECT_EQ(lib->countMatchingCriterion(c.get()), 0u);
}

TEST(StoreMessage, FlagsDictionaryAndComparators) {
    // Read is taken off, flagged is put on, and the unknown key "Bogus" is passed over without
    // touching any bit.
    EXPECT_EQ(MFMessageFlagsByApplyingDictionary(kMFMessageFlagRead, {{MessageIsRead, false}, {MessageIsFlagged, true}, {"Bogus", true}}),
              kMFMessageFlagFlagged);
    MFMessageInfo a, b;
    a.setDateReceivedInterval(10);
    b.setDateReceivedInterval(20);
    // A result of 1 puts the first argument after the second. a is dated 10 and b 20, so the newer
    // b comes first.
    EXPECT_EQ(MessageInfoComparator(a, b), 1);
    EXPECT_EQ(MessageInfoComparator(b, a), -1);
    EXPECT_EQ(MessageInfoComparator(a, a), 0);
    EXPECT_LT(MFMessageInfo::newGenerationNumber(), MFMessageInfo::newGenerationNumber());
    EXPECT_NE(MFMessageIDHash(""), 0);
    // Angle brackets and the case of the domain make no difference to the hash, while the case of
    // the part before the "@" does. Looking a message up by its Message-ID follows the same rule
    // for case.
    EXPECT_EQ(MFMessageIDHash("<x@EXAMPLE.com>"), MFMessageIDHash("x@example.com"));
    EXPECT_NE(MFMessageIDHash("<X@example.com>"), MFMessageIDHash("<x@example.com>"));
}

// No library is involved: the message is read from the bytes alone, so it has its subject, sender
// and headers but no mailbox.
TEST(StoreMessage, MessageFromRFC822Data) {
    // Empty data gives null and not a message without contents, so callers have to check the
    // result before using it.
    EXPECT_FALSE(MFMailMessage::messageWithRFC822Data({}));
    auto m = MFMailMessage::messageWithRFC822Data(bytes(mail("q@q", "\"Q\" <q@q>", "r@q", "hi")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject(), "hi");
    ASSERT_TRUE(m->headersIfAvailable());
    EXPECT_EQ(m->headersIfAvailable()->count("subject"), 1u);
    EXPECT_EQ(m->firstSender()->formatted(), "\"Q\" <q@q>");
    EXPECT_FALSE(m->mailbox());
}

} // namespace
} // namespace tessel::mail
