// Threads opened in place in the inbox's list, against a real local IMAP
// server with the fixture inbox: the thread's messages appear under its row
// once they have loaded, and they are selected, read and trashed like any
// other row (as the server's maildir shows); a reply arriving in the open
// thread and new mail around it are mapped into the table's rows without
// closing the thread, and every row keeps showing its own message.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_swipe_action.h"
#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

constexpr const char* kOffsite = "Team offsite planning";

class ExpandedThreadServerTest : public ListServerWindowTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(showInboxList());
        window->layoutIfNeeded();
        ASSERT_TRUE(waitFor([&] { return offsiteRow() >= 0; })) << "the fixture's thread of three";
        helper = list->expandedCollectionHelper();
    }
    void TearDown() override {
        settle();
        if (window) window->setHidden(true);
    }
    bool waitFor(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 30s); }
    int64_t rows() { return list->tableView()->numberOfRowsInSection(0); }
    MFSwipableTableView& table() { return *std::dynamic_pointer_cast<MFSwipableTableView>(list->tableView()); }
    // The thread row of the offsite conversation, -1 when not listed.
    int64_t offsiteRow() {
        for (int64_t r = 0; r < rows(); ++r) {
            if (helper && helper->isExpandedIndexPath(row(r))) continue;
            auto message = list->mall()->messageAtTableIndexPath(row(r));
            if (message && message->subject().find(kOffsite) != std::string::npos &&
                list->mall()->messageCountAtTableIndexPath(row(r)) >= 2)
                return r;
        }
        return -1;
    }
    std::string idOf(const mail::MFMailMessageRef& message) {
        auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
        return library ? library->remoteID() : "none";
    }
    // Every table row shows a message of its own, found again at that row,
    // and every expanded row one of its root's thread.
    void expectRowsConsistent() {
        std::set<std::string> seen;
        for (int64_t r = 0; r < rows(); ++r) {
            auto message = helper->messageAtTableIndexPath(row(r));
            ASSERT_TRUE(message) << "row " << r;
            if (helper->isExpandedIndexPath(row(r))) {
                EXPECT_TRUE(seen.insert(idOf(message)).second) << "row " << r << " repeats a message";
                auto root = helper->rootOrUnexpandedIndexPathForIndexPath(row(r));
                ASSERT_TRUE(root);
                EXPECT_EQ(message->conversationID(), helper->messageAtTableIndexPath(*root)->conversationID()) << "row " << r;
                EXPECT_EQ(helper->tableIndexPathOfMessage(message), row(r)) << "row " << r;
            }
        }
    }
    // Opens the offsite thread and waits for its three rows.
    int64_t openOffsite() {
        const int64_t before = rows();
        const int64_t root = offsiteRow();
        EXPECT_TRUE(helper->toggleCollectionAtIndexPath(row(root)));
        EXPECT_EQ(rows(), before) << "the rows follow the thread's load";
        EXPECT_TRUE(waitFor([&] { return rows() == before + 3; }));
        return root;
    }
    // A message delivered to the server's inbox and fetched; waits for the
    // table to show `rowsAfter` rows.
    void deliver(const std::string& rfc822, int64_t rowsAfter) {
        server->addMessage("INBOX", rfc822);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        account->waitForPendingWork();
        ASSERT_TRUE(waitFor([&] { return rows() == rowsAfter; })) << rows() << " rows, not " << rowsAfter;
    }
    void runSwipe(uint64_t action, int64_t r) {
        auto swipe = list->_swipeActionForTriageActionInTableViewIndexPath(action, table(), row(r));
        ASSERT_TRUE(swipe);
        swipe->executePreHandler();
        swipe->executeHandler();
        list->setInteractivelyDeletedIndexPath(std::nullopt);
    }

    std::shared_ptr<MFFlatExpandedMessageCollectionStrategy> helper;
};

TEST_F(ExpandedThreadServerTest, AnOpenThreadsRowsAreSelectedReadAndTrashedLikeOthers) {
    const int64_t closedRows = rows();
    const int64_t root = offsiteRow();
    auto below = root + 1 < closedRows ? list->mall()->messageAtTableIndexPath(row(root + 1)) : nullptr;
    ASSERT_EQ(openOffsite(), root);
    EXPECT_TRUE(helper->isRootIndexPath(row(root)));
    for (int64_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(helper->isExpandedIndexPath(row(root + i)));
        EXPECT_NE(helper->messageAtTableIndexPath(row(root + i))->subject().find(kOffsite), std::string::npos);
        EXPECT_EQ(helper->messagesAtTableIndexPath(row(root + i)).size(), 1u);
    }
    EXPECT_EQ(helper->messagesAtTableIndexPath(row(root)).size(), 3u) << "the thread row is all its messages";
    if (below) EXPECT_EQ(idOf(helper->messageAtTableIndexPath(row(root + 4))), idOf(below)) << "the next row moved down";
    EXPECT_TRUE(helper->needsSeparatorForIndexPath(row(root + 3)));
    ASSERT_NO_FATAL_FAILURE(expectRowsConsistent());
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(list->tableViewCellForRowAtIndexPath(table(), row(root + 1)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->entryStyle(), MailboxContentEntryStyleExpanded);

    // Selected: the message shows alone.
    auto picked = helper->messageAtTableIndexPath(row(root + 2));
    list->tableViewDidSelectRowAtIndexPath(table(), row(root + 2));
    ASSERT_TRUE(list->conversationViewController()->referenceMessage());
    EXPECT_EQ(idOf(list->conversationViewController()->referenceMessage()), idOf(picked));
    EXPECT_TRUE(list->conversationViewController()->isDisplayingSingleMessage());
    nav->popToViewControllerAnimated(list, false);

    // Read, on the server, and that message alone.
    const size_t pickedIndex = std::stoul(idOf(picked)) - 1;
    ASSERT_NO_FATAL_FAILURE(runSwipe(MFTriageActionRead, root + 2));
    EXPECT_TRUE(serverFlag("INBOX", pickedIndex, 'S'));
    settle();
    size_t seen = 0;
    for (const auto& flags : server->messageFlags("INBOX")) seen += flags.find('S') != std::string::npos;
    EXPECT_EQ(seen, 1u);

    // Trashed: the thread shrinks in place, then closes at one message.
    const size_t inboxCount = server->messageCount("INBOX");
    ASSERT_NO_FATAL_FAILURE(runSwipe(MFTriageActionTrash, root + 3));
    EXPECT_TRUE(waitFor([&] { return rows() == closedRows + 2; })) << rows();
    EXPECT_TRUE(helper->isExpandedIndexPath(row(root + 2)));
    EXPECT_FALSE(helper->isExpandedIndexPath(row(root + 3)));
    ASSERT_NO_FATAL_FAILURE(expectRowsConsistent());
    ASSERT_NO_FATAL_FAILURE(runSwipe(MFTriageActionTrash, root + 2));
    EXPECT_TRUE(waitFor([&] { return rows() == closedRows && !helper->hasExpandedCollections(); })) << rows();
    ASSERT_NO_FATAL_FAILURE(expectRowsConsistent());
    settle();
    EXPECT_TRUE(waitFor([&] { return server->messageCount("INBOX") == inboxCount - 2; }));
}

TEST_F(ExpandedThreadServerTest, MailArrivingInAndAroundAnOpenThreadIsMappedIntoItsRows) {
    const int64_t closedRows = rows();
    openOffsite();
    // A reply in the open thread: it joins the thread's rows, which move
    // with the thread row wherever the list puts it.
    ASSERT_NO_FATAL_FAILURE(
        deliver("From: Ann <ann@example.com>\r\nTo: team@example.com\r\nSubject: Re: Team offsite planning\r\n"
                "Date: Tue, 02 Jun 2026 09:00:00 +0000\r\nMessage-ID: <offsite-4@example.com>\r\n"
                "In-Reply-To: <offsite-3@example.com>\r\nReferences: <offsite-1@example.com> <offsite-3@example.com>\r\n"
                "Content-Type: text/plain\r\n\r\nCount me in.\r\n",
                closedRows + 4));
    ASSERT_TRUE(helper->hasExpandedCollections());
    int64_t root = offsiteRow();
    ASSERT_GE(root, 0);
    EXPECT_TRUE(helper->isRootIndexPath(row(root)));
    EXPECT_EQ(helper->expandedIndexPathsForRootIndexPath(row(root)).size(), 4u);
    ASSERT_NO_FATAL_FAILURE(expectRowsConsistent());

    // New mail of its own: one more plain row, the thread stays open.
    ASSERT_NO_FATAL_FAILURE(deliver("From: Bo <bo@example.com>\r\nTo: tester@example.com\r\nSubject: Parking\r\n"
                                    "Date: Wed, 03 Jun 2026 09:00:00 +0000\r\nMessage-ID: <parking@example.com>\r\n"
                                    "Content-Type: text/plain\r\n\r\nMoved to level 2.\r\n",
                                    closedRows + 5));
    root = offsiteRow();
    EXPECT_EQ(helper->expandedIndexPathsForRootIndexPath(row(root)).size(), 4u);
    ASSERT_NO_FATAL_FAILURE(expectRowsConsistent());
    bool found = false;
    for (int64_t r = 0; r < rows(); ++r) {
        auto m = helper->messageAtTableIndexPath(row(r));
        if (m && m->subject() == "Parking") {
            found = true;
            EXPECT_FALSE(helper->isExpandedIndexPath(row(r)));
        }
    }
    EXPECT_TRUE(found);

    // Closing it leaves the list's own rows.
    EXPECT_FALSE(helper->toggleCollectionAtIndexPath(row(root)));
    EXPECT_EQ(rows(), closedRows + 1);
    EXPECT_FALSE(helper->hasExpandedCollections());
}

} // namespace
} // namespace tessel::quillon
