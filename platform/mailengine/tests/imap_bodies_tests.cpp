// Messages stored without their bodies, against a real Dovecot: the header
// block is stored at once, the body downloaded when first asked for and kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::RawImapClient;

namespace {

// Checks that a message can be stored as headers alone and its body fetched later over IMAP. The
// fixture puts one message on a live server through a raw client, has the account list it without
// bodies, and keeps the resulting library message for the cases. From there a body arrives through
// a viewing context, the mailbox's store or the account itself, and the library is then asked what
// it holds. The cases stop, kill or restart the server in the middle, so the order of their steps
// matters.
const std::string kHtmlMessage =
    "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: Quarterly plans\r\n"
    "Message-ID: <plans@example.com>\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p>Zanzibar rollout starts Monday.</p></body></html>\r\n--b1\r\n"
    "Content-Type: application/pdf; name=plan.pdf\r\nContent-Disposition: attachment; filename=plan.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";

// Byte search that also works on data with NULs in it. An empty text is found in non-empty data
// but not in empty data, where begin and end are the same.
bool contains(const std::vector<uint8_t>& data, const std::string& text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

class ImapBodiesTest : public tessel::mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        EmptyServerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a server or account that was never set up.
        if (HasFatalFailure()) return;
        auto other = RawImapClient::connect(server->port(), server->options().user, server->options().password);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->append("INBOX", kHtmlMessage));
        // The listing must report one new message, the one just appended; a count of 0 or 2 would
        // make storedMessage() useless to the cases.
        auto added = account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true);
        ASSERT_TRUE(added.ok()) << added.error()->description();
        ASSERT_EQ(added.value(), 1u);
        message = storedMessage();
        ASSERT_TRUE(message);
    }

    // Returns null for an empty mailbox and also for one with several messages, so a duplicate row
    // fails a case just as a lost message does.
    MFLibraryMessageRef storedMessage() {
        auto all = account->library()->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get());
        return all.size() == 1 ? all.front() : nullptr;
    }
    size_t freeTextMatches(const std::string& text) {
        // The library outlives the case: only this case's mailbox counts.
        auto criterion = MFMessageCriterion::andCompoundCriterionWithCriteria(
            {MFMessageCriterion::criterionForMailbox(*inbox), MFMessageCriterion::freeTextCriterion(text)});
        return account->library()->messagesMatchingCriterion(criterion.get()).size();
    }
    static std::string documentsText(const MFMessageViewingContext& context) {
        std::string text;
        for (const auto& d : context.contentParts()) text.append(d.htmlData.begin(), d.htmlData.end());
        return text;
    }

    // Held from SetUp on. The cases watch this same object go from header-only to complete, and
    // call storedMessage() when they want the library asked again.
    MFLibraryMessageRef message;
};

} // namespace

TEST_F(ImapBodiesTest, HeaderOnlyUntilAskedThenDownloadedOnceAndKept) {
    // The envelope is there at once; the body is not.
    EXPECT_EQ(message->subject(), "Quarterly plans");
    EXPECT_FALSE(message->isMessageContentsLocallyAvailable());
    // The word stands in the HTML part and in no header, so finding it, here or by search, proves
    // that the body is present.
    EXPECT_FALSE(contains(message->messageData(), "Zanzibar"));
    EXPECT_EQ(freeTextMatches("Zanzibar"), 0u);

    // Not allowed to download: no content, no body.
    MFMessageViewingContext offline(message, nullptr);
    offline.loadAsHTML(false);
    EXPECT_TRUE(offline.hasNoContent());
    auto store = account->library()->storeForMailbox(*inbox);
    // Both flags start out true, so the false values expected below must have been written by the
    // call.
    bool complete = true, didDownload = true;
    std::optional<std::vector<uint8_t>> header;
    auto body = store->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
        *message, &header, &complete, false, &didDownload);
    EXPECT_FALSE(body);
    EXPECT_FALSE(complete);
    EXPECT_FALSE(didDownload);
    ASSERT_TRUE(header);
    EXPECT_TRUE(contains(*header, "Subject: Quarterly plans"));

    // Allowed: downloaded, shown, searchable, and the server's copy stays unread.
    MFMessageViewingContext online(message, nullptr);
    online.loadAsHTML(true);
    ASSERT_FALSE(online.hasNoContent());
    EXPECT_NE(documentsText(online).find("Zanzibar rollout"), std::string::npos);
    EXPECT_TRUE(message->isMessageContentsLocallyAvailable());
    EXPECT_TRUE(contains(message->messageData(), "Zanzibar"));
    EXPECT_EQ(freeTextMatches("Zanzibar"), 1u);
    // The PDF part is known only from the body's structure, so the library's record has to be
    // brought up to date by the download.
    EXPECT_TRUE(storedMessage()->hasAttachments());
    ASSERT_EQ(server->messageFlags("INBOX").size(), 1u);
    EXPECT_EQ(server->messageFlags("INBOX")[0].find('S'), std::string::npos) << "the download marked it read";

    // Kept: with the server gone the body is still there, and asking again
    // downloads nothing.
    server->stop();
    // Downloading is allowed this time, so a false didDownload means the stored copy was used, not
    // that permission was missing.
    body = store->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
        *message, &header, &complete, true, &didDownload);
    ASSERT_TRUE(body);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(didDownload);
    EXPECT_TRUE(contains(*body, "Zanzibar"));
    MFMessageViewingContext again(storedMessage(), nullptr);
    again.loadAsHTML(true);
    EXPECT_FALSE(again.hasNoContent());
}

TEST_F(ImapBodiesTest, FailedDownloadLeavesTheMessageWaitingAndSaysWhy) {
    // The kill comes first, then the account lets go of its connections, so the download below
    // cannot lean on a session opened during SetUp.
    server->kill();
    account->releaseAllConnections();
    auto monitor = std::make_shared<MFActivityMonitor>();
    bool complete = true, didDownload = true;
    {
        // The monitor is shared and outlives the scope, which lets its error be read once the load
        // is over.
        MFActivityMonitor::Scope scope(monitor);
        MFMessageViewingContext context(message, nullptr);
        context.loadAsHTML(true);
        EXPECT_TRUE(context.hasNoContent());
    }
    EXPECT_TRUE(monitor->error()) << "a failed download was not reported";
    EXPECT_FALSE(message->isMessageContentsLocallyAvailable());

    // The server back: the next ask downloads it.
    std::string error;
    ASSERT_TRUE(server->restart(&error)) << error;
    auto store = account->library()->storeForMailbox(*inbox);
    // The header is optional: a caller who wants only the body passes null.
    auto body = store->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
        *message, nullptr, &complete, true, &didDownload);
    ASSERT_TRUE(body);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(didDownload);
    EXPECT_TRUE(message->isMessageContentsLocallyAvailable());
}

TEST_F(ImapBodiesTest, ABodyIsNeverReplacedOnceStored) {
    ASSERT_TRUE(account->downloadBodyForMessage(*message).ok());
    // A copy taken before the second write, so the comparison below is against the downloaded
    // bytes.
    const auto stored = message->messageData();
    // A late second download (or a confused caller) changes nothing.
    ASSERT_TRUE(account->library()->setFullDataForMessage(*message, {'X', '\r', '\n', '\r', '\n'}).ok());
    EXPECT_EQ(message->messageData(), stored);
    // The library refuses empty bytes outright.
    EXPECT_FALSE(account->library()->setFullDataForMessage(*message, {}).ok());
}
