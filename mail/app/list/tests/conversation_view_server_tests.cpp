// The conversation view opened from the inbox's list, against a real local
// IMAP server with the fixture inbox: picking a message of the fixture's
// thread shows the whole thread from the conversation view's own list
// model, with the picked message expanded and pinned; a message whose body
// has been on screen is read on the server; and a reply arriving while the
// conversation is shown joins it in one batch, the read message staying
// read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/search/conversation_source.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOffsite = "Team offsite planning";

class ConversationViewServerTest : public ListServerWindowTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(showInboxList());
    }
    bool waitFor(const std::function<bool()>& condition) { return waitForLaidOut(condition); }
    // The thread's messages in the library, oldest first.
    std::vector<mail::MFLibraryMessageRef> offsiteMessages() {
        std::vector<mail::MFLibraryMessageRef> out;
        for (const auto& m : messagesIn(inbox))
            if (m->subject().find(kOffsite) != std::string::npos) out.push_back(m);
        return out;
    }
    size_t serverIndex(const mail::MFLibraryMessageRef& m) { return std::stoul(m->remoteID()) - 1; }
    // Shows the message from the list and waits until every message of the
    // inbox's thread is a row of the conversation (the library the cases
    // share may also hold related messages that other cases left).
    MFConversationViewControllerRef show(const mail::MFLibraryMessageRef& message,
                                         const std::vector<mail::MFLibraryMessageRef>& thread) {
        list->displayMessageAnimated(message, false);
        auto conversation = list->conversationViewController();
        EXPECT_TRUE(waitFor([&] {
            if (!conversation->mall()->isLoaded() || conversation->mall()->messageCount() < thread.size()) return false;
            if (conversation->collectionView()->numberOfItemsInSection(0) !=
                static_cast<int64_t>(conversation->mall()->messageCount()))
                return false;
            for (const auto& m : thread) {
                auto shown = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
                    conversation->mall()->messageForMessageID(m->messageID()));
                if (!shown || shown->mailboxID() != m->mailboxID()) return false;
            }
            return true;
        })) << conversation->mall()->messageCount() << " rows";
        return conversation;
    }
};

TEST_F(ConversationViewServerTest, PickingAThreadMessageShowsTheThreadAndReadsTheShownMessageOnTheServer) {
    auto thread = offsiteMessages();
    ASSERT_EQ(thread.size(), 3u) << "the fixture's thread of three";
    auto picked = thread[1];
    auto conversation = show(picked, thread);
    ASSERT_TRUE(conversation->referenceMessage());
    EXPECT_EQ(conversation->referenceMessage()->remoteID(), picked->remoteID());
    ASSERT_EQ(conversation->mall()->sources().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ConversationSource>(conversation->mall()->sources().front()));
    EXPECT_FALSE(conversation->isDisplayingSingleMessage());

    // Expanded (every message is unread here), scrolled to and pinned.
    auto path = conversation->mall()->tableIndexPathOfMessage(conversation->referenceMailMessage());
    ASSERT_TRUE(path);
    ASSERT_TRUE(waitFor([&] { return conversation->pinnedIndexPath() == path; }));
    ASSERT_TRUE(waitFor([&] {
        auto cell = std::dynamic_pointer_cast<MFExpandedMessageCell>(conversation->collectionView()->cellForItemAtIndexPath(*path));
        return cell && cell->messageViewController() && cell->messageViewController()->contentDisplayCount() > 0;
    })) << "the picked message's body is shown";

    // Read on the server once its body has been on screen a moment.
    EXPECT_TRUE(serverFlag("INBOX", serverIndex(picked), 'S'));
    settle();
    size_t read = 0;
    for (const auto& m : thread) read += server->messageFlags("INBOX")[serverIndex(m)].find('S') != std::string::npos;
    EXPECT_GE(read, 1u);
}

TEST_F(ConversationViewServerTest, AReplyArrivingWhileShownJoinsTheConversationAndTheReadMessageStaysRead) {
    auto thread = offsiteMessages();
    ASSERT_EQ(thread.size(), 3u);
    auto conversation = show(thread.back(), thread);
    const int64_t before = conversation->collectionView()->numberOfItemsInSection(0);
    ASSERT_TRUE(serverFlag("INBOX", serverIndex(thread.back()), 'S'));
    settle();

    // A Message-ID of this case's own: no copy another case left stands for it.
    static int serial = 0;
    const std::string id = "<offsite-reply-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "@example.com>";
    server->addMessage("INBOX", "From: Ann <ann@example.com>\r\nTo: team@example.com\r\nSubject: Re: Team offsite planning\r\n"
                                "Date: Tue, 02 Jun 2026 09:00:00 +0000\r\nMessage-ID: " + id +
                                    "\r\nIn-Reply-To: <offsite-3@example.com>\r\n"
                                    "References: <offsite-1@example.com> <offsite-3@example.com>\r\n"
                                    "Content-Type: text/plain\r\n\r\nCount me in.\r\n");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    account->waitForPendingWork();
    ASSERT_TRUE(waitFor([&] { return conversation->collectionView()->numberOfItemsInSection(0) == before + 1; }))
        << conversation->collectionView()->numberOfItemsInSection(0) << " items, not " << before + 1;
    ASSERT_TRUE(conversation->referenceMessage()) << "the shown message stays the reference";
    EXPECT_EQ(conversation->referenceMessage()->remoteID(), thread.back()->remoteID());
    EXPECT_FALSE(conversation->currentUpdateContext());
    // The message read before the reply came is still read, here and there.
    auto path = conversation->mall()->tableIndexPathOfMessage(conversation->referenceMailMessage());
    ASSERT_TRUE(path);
    EXPECT_TRUE(waitFor([&] {
        bool unread = true, unflagged = true;
        conversation->mall()->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(*path, &unread, &unflagged);
        return !unread;
    })) << "the list model's row of the read message";
    EXPECT_TRUE(serverFlag("INBOX", serverIndex(thread.back()), 'S'));
}

} // namespace
} // namespace tessel::quillon
