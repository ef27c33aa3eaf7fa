// Malformed messages from a real server: each fixture of
// tests/fixtures/Malformed is fetched into the library and shows what it
// holds, with its bytes stored as they came.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/mime_support.h"

using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::textBodies;

namespace {

struct Expected {
    const char* file;
    const char* subject;
    std::optional<MFAddress> sender; // name, address
    std::vector<std::string> texts;  // the text parts' bodies, in order
    bool attachments;
    int64_t dateReceived;
};

// When the server received each fixture (its INTERNALDATE): all in 2021, so
// that a dated message shows its Date header instead.
constexpr std::time_t kReceivedBase = 1609459200; // 2021-01-01 00:00:00 UTC
constexpr std::time_t kReceivedStep = 86400;

const Expected kExpected[] = {
    {"1-type-without-subtype.eml", "Type without a subtype", MFAddress{"Ann Example", "ann@example.com"},
     {"The minutes of Monday's meeting.\r\n"}, false, 1704704400},
    {"2-body-without-blank-line.eml", "Body without a blank line", MFAddress{"Ben Example", "ben@example.com"},
     {"The parcel arrived this morning\r\nand it is on your desk.\r\n"}, false, 1704790800},
    {"3-no-header-section.eml", "", std::nullopt, {"Nothing but text in this message\r\nand no header above it.\r\n"},
     false, kReceivedBase + 2 * kReceivedStep},
    {"4-null-sender.eml", "Undelivered mail returned to sender", MFAddress{"MAILER DAEMON", ""},
     {"Your message could not be delivered.\r\n"}, false, 1704877200},
    {"5-boundary-padding.eml", "Padded boundary delimiters", MFAddress{"Cleo Example", "cleo@example.com"},
     {"First part.", "Agreed."}, false, 1704963600},
    {"6-no-date.eml", "No date", MFAddress{"Dan Example", "dan@example.com"}, {"Sent without a Date header.\r\n"},
     false, kReceivedBase + 5 * kReceivedStep},
    // Kept as they were: a nested multipart reusing the outer boundary keeps
    // its attachment; a comment after a bare address names it.
    {"7-reused-boundary.eml", "Inner multipart reuses the boundary", MFAddress{"Eve Example", "eve@example.com"},
     {"The report is attached."}, true, 1705050000},
    {"8-commented-address.eml", "Name in a comment", MFAddress{"Fay Example", "fay@example.com"},
     {"The name is in a comment.\r\n"}, false, 1705136400},
};

} // namespace

TEST(ImapMalformed, FetchedMessagesShowWhatTheyHold) {
    DovecotServer::Options options;
    options.loadFixtures = false;
    options.extraMailboxes = {"Malformed"};
    std::string error;
    auto server = DovecotServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    const auto fixtures = server->addFixtureMessages("Malformed", "Malformed");
    ASSERT_EQ(fixtures.size(), std::size(kExpected));
    for (size_t i = 0; i < fixtures.size(); ++i)
        ASSERT_TRUE(server->setReceivedDate("Malformed", i, kReceivedBase + static_cast<std::time_t>(i) * kReceivedStep));

    auto account = IMAPAccount::create({{MFMailAccountUsername, options.user},
                                        {MailAccountHostname, server->host()},
                                        {MailAccountPortNumber, std::to_string(server->port())},
                                        {MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(account->setPassword(options.password).ok());
    ASSERT_TRUE(account->fetchMailboxList().ok());
    auto mailbox = account->mailboxUidForPath("Malformed");
    ASSERT_TRUE(mailbox);
    auto fetched = account->fetchMessagesInMailbox(*mailbox);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description() << "\n" << server->log();
    ASSERT_EQ(fetched.value(), std::size(kExpected));

    auto library = account->library();
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Expected& e = kExpected[i];
        SCOPED_TRACE(e.file);
        ASSERT_EQ(fixtures[i].first, e.file);
        auto m = library->messageWithRemoteID(std::to_string(i + 1), *mailbox);
        ASSERT_TRUE(m);
        const auto data = m->messageData();
        EXPECT_EQ(std::string(data.begin(), data.end()), fixtures[i].second) << "stored as received";
        EXPECT_EQ(m->subject(), e.subject);
        auto sender = m->firstSender();
        EXPECT_EQ(sender.has_value(), e.sender.has_value());
        if (sender && e.sender) {
            EXPECT_EQ(sender->displayName, e.sender->displayName);
            EXPECT_EQ(sender->address, e.sender->address);
        }
        EXPECT_EQ(m->hasAttachments(), e.attachments);
        EXPECT_EQ(m->dateReceived(), e.dateReceived);
        EXPECT_EQ(textBodies(MFParseMimeMessage(data).body), e.texts);
    }

    // Undated messages sort by when the server got them, below the dated
    // ones, instead of all at the top under the time of fetching.
    auto all = MFMessageCriterion::criterionForMailbox(*mailbox);
    auto newestFirst = library->messagesMatchingCriterion(all.get(), MFSortOrder::DateReceivedDescending);
    ASSERT_EQ(newestFirst.size(), std::size(kExpected));
    EXPECT_EQ(newestFirst[newestFirst.size() - 2]->remoteID(), "6");
    EXPECT_EQ(newestFirst.back()->remoteID(), "3");
}
