// The message list over a library: rows newest first, following added
// messages, and a selected row shown in the conversation view; and the
// Message-ID of message-scheme URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_message_url.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

std::vector<uint8_t> rfc822(const std::string& from, const std::string& subject, const std::string& date,
                            const std::string& id, const std::string& body = "Hello.") {
    std::string m = "From: " + from + "\r\nTo: me@example.com\r\nSubject: " + subject + "\r\nDate: " + date +
                    "\r\nMessage-ID: <" + id + ">\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
    return {m.begin(), m.end()};
}

// Works with two mailboxes of one account: the list shows the inbox, and the other one shows that
// messages stored elsewhere stay out. Each test creates its own list controller, because they
// attach the source at different points.
class MessageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox);
        other = library->mailboxUidForAccountPath("acct-1", "Archive", mail::kMFMailboxTypeArchive);
    }

    // Stores one message and takes over its bytes. It is also called from a second thread, so it
    // touches only the library and never the list.
    void add(const mail::MFMailboxUidRef& mailbox, std::vector<uint8_t> bytes) {
        auto added = library->addMessages({mail::MFMessageImport{std::move(bytes), {}, 0, std::nullopt}}, *mailbox);
        ASSERT_TRUE(added.ok());
    }

    // Joins sender and subject, as in "Bob Newer | Second", so that one comparison covers both. A
    // row with another kind of cell gives a text instead of a null pointer, which then shows up in
    // the failure message.
    std::string rowText(MailboxContentViewController& list, int64_t row) {
        auto table = list.tableView();
        auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(
            list.tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(row, 0)));
        if (!cell) return "not a message cell";
        return cell->address() + " | " + cell->subject();
    }

    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, other;
};

TEST_F(MessageListTest, ShowsTheSourceMessagesNewestFirstAndFollowsAnAddedMessage) {
    add(inbox, rfc822("Ann Older <ann@example.com>", "First", "Mon, 01 Jun 2026 09:00:00 +0000", "1@x"));
    add(inbox, rfc822("Bob Newer <bob@example.com>", "Second", "Tue, 02 Jun 2026 09:00:00 +0000", "2@x"));
    // This message is newer than both inbox messages, so if the list took in other mailboxes it
    // would be the top row.
    add(other, rfc822("Elsewhere <e@example.com>", "Not here", "Wed, 03 Jun 2026 09:00:00 +0000", "3@x"));

    auto list = MailboxContentViewController::init();
    list->loadViewIfNeeded();
    list->mall()->addSource(std::make_shared<MailboxSource>(library, inbox));

    // The model loads its rows on its next turn of the main queue.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 2; },
                                                  std::chrono::seconds(5)));
    // Finding the text at position 0 with rfind(..., 0) is a test for a prefix: the row has to
    // start with it but may go on.
    EXPECT_EQ(rowText(*list, 0).rfind("Bob Newer | Second", 0), 0u) << rowText(*list, 0);
    EXPECT_EQ(rowText(*list, 1).rfind("Ann Older | First", 0), 0u) << rowText(*list, 1);

    int loads = 0;
    // The observer is added after the first load, so only later loads are counted. Its block holds
    // the local counter by reference, so it has to be removed before the test ends.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailboxContentViewControllerDidFinishLoadDataNotification, list.get(), nullptr,
        [&](const gnd::GndNotification&) { ++loads; });

    // A message arriving in the mailbox (from another thread, as a fetch
    // stores it) shows up at the top; one in another mailbox does not.
    std::thread writer([&] {
        add(inbox, rfc822("Cat Newest <cat@example.com>", "Third", "Thu, 04 Jun 2026 09:00:00 +0000", "4@x"));
        add(other, rfc822("Elsewhere <e@example.com>", "Still not", "Fri, 05 Jun 2026 09:00:00 +0000", "5@x"));
    });
    // The main thread waits here without running its loop, so storing a message must not depend on
    // the main queue. The list gets to react only once both messages are stored.
    writer.join();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 3; },
                                                  std::chrono::seconds(5)));
    // The wait above stops as soon as there are three rows. These 50 ms give a wrongly accepted
    // fourth message time to appear before the count is checked again.
    runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(50));
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 3);
    EXPECT_EQ(rowText(*list, 0).rfind("Cat Newest | Third", 0), 0u) << rowText(*list, 0);
    // Only a lower bound is checked, since the number of loads for one arrival is not fixed.
    EXPECT_GE(loads, 1);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MessageListTest, SelectingARowShowsItsHeadersAndTextInTheConversationView) {
    add(inbox, rfc822("Ann <ann@example.com>", "Lunch", "Mon, 01 Jun 2026 09:00:00 +0000", "1@x", "See you at noon."));
    auto list = MailboxContentViewController::init();
    list->mall()->addSource(std::make_shared<MailboxSource>(library, inbox));

    // The main loop has not run since the source was added, so selecting a row has to work without
    // waiting for the model's first turn.
    list->selectMessageAtIndex(0);
    auto conversation = list->conversationViewController();
    ASSERT_TRUE(conversation->referenceMessage());
    EXPECT_EQ(conversation->referenceMessage()->subject(), "Lunch");
    EXPECT_EQ(list->mall()->currentMessage(), conversation->referenceMessage());

    // The conversation's own list model loads its row on a later turn of
    // the main queue; its one message then shows in a message view.
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
    // The conversation view is put in a window of phone size so that it is laid out and can create
    // its message views.
    window->setRootViewController(conversation);
    window->makeKeyAndVisible();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return conversation->mall()->isLoaded() && conversation->mall()->messageCount() == 1; },
        std::chrono::seconds(10)))
        << conversation->mall()->messageCount() << " rows";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            // Layout is forced on every try, so that a row loaded since the last try can get its
            // message view before the children are counted.
            window->layoutIfNeeded();
            auto children = conversation->childViewControllers();
            if (children.size() != 1) return false;
            auto shown = std::dynamic_pointer_cast<MFMessageViewController>(children.front());
            return shown && shown->displayedBodyText().find("See you at noon.") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << conversation->childViewControllers().size() << " message views";
    window->setHidden(true);
    auto lines = MFMessageViewController::headerLinesForMessage(*conversation->referenceMessage());
    // The order of the header lines is left open: the address and the subject may each be in any
    // line.
    bool hasFrom = false, hasSubject = false;
    for (const auto& l : lines) {
        hasFrom |= l.find("ann@example.com") != std::string::npos;
        hasSubject |= l.find("Lunch") != std::string::npos;
    }
    EXPECT_TRUE(hasFrom && hasSubject);
    EXPECT_NE(MFMessageViewController::plainTextForMessage(*conversation->referenceMessage()).find("See you at noon."),
              std::string::npos);

    // Past the last row nothing is selected and nothing breaks.
    list->selectMessageAtIndex(5);
    // The mailbox has one message, so index 5 is out of range. The message selected before stays
    // in the conversation view and is not cleared.
    EXPECT_EQ(conversation->referenceMessage()->subject(), "Lunch");
}

TEST(MessageIDFromMessageURL, Table) {
    struct Case {
        const char* url;
        std::optional<std::string> id;
    } cases[] = {
        {"message:%3Cabc@example.com%3E", "<abc@example.com>"},
        {"message://%3Cabc@example.com%3E", "<abc@example.com>"},
        {"message://host/path/%3Cabc@example.com%3E?mailbox=x", "<abc@example.com>"},
        {"message:<a@b>", "<a@b>"},
        {"message:%3C%3E", std::nullopt},        // two characters only
        {"message:abc@example.com", std::nullopt}, // no angle brackets
        {"message:", std::nullopt},
        {"message", std::nullopt},
        {"", std::nullopt},
        {"m:?<a@b>", std::nullopt},               // all in the query
        {"message:%3Cbad%ZZ%3E", std::nullopt},   // a broken escape names nothing
    };
    for (const auto& c : cases) EXPECT_EQ(MFMessageIDHeaderFromMessageURL(c.url), c.id) << c.url;
}

} // namespace
} // namespace tessel::quillon
