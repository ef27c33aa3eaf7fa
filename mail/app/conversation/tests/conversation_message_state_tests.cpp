// What the conversation view tells each message's view about it: the
// message a reply quotes from (whose sender the quoted text is attributed
// to), the read and flagged state its header shows, and the automatic
// mark-as-read of a message that leaves the screen or of a conversation
// opened anew.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing_support::item;

class ConversationMessageStateTest : public testing_support::ConversationViewControllerTest {
protected:
    // A message of this test with its own sender, recipient and threading
    // headers ("extra", each line ending in CRLF).
    mail::MFLibraryMessageRef message(const std::string& id, const std::string& from, const std::string& to,
                                      const std::string& subject, int hour, const std::string& extra) {
        std::string m = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: 02 Feb 2026 " +
                        std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: " + ref(id) + "\r\n" + extra +
                        "Content-Type: text/plain\r\n\r\nText of " + id + ".\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        EXPECT_TRUE(added.ok() && !added->empty()) << id;
        bytes[id] = std::vector<uint8_t>(m.begin(), m.end());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // The message as its view has it once its body is read: with its headers.
    mail::MFMailMessageRef withHeaders(const std::string& id) { return mail::MFMailMessage::messageWithRFC822Data(bytes[id]); }
    std::string ref(const std::string& id) const { return "<" + id + "." + tag + ">"; }
    // Shows the conversation of `shown` once all `rows` are in the list model.
    bool show(const mail::MFLibraryMessageRef& shown, uint64_t rows) {
        controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(shown, true, {}, false);
        return waitFor([&] { return controller->mall()->isLoaded() && controller->mall()->messageCount() == rows; });
    }
    // The message ID of the message a reply quotes from; "" for none.
    std::string ancestorOf(const mail::MFMailMessageRef& m) {
        auto ancestor = controller->_mostRecentAncestorMessageForMessage(m);
        return ancestor ? ancestor->messageID() : std::string();
    }

    std::map<std::string, std::vector<uint8_t>> bytes;
};

TEST_F(ConversationMessageStateTest, AReplyQuotesTheMessageItAnswersElseItsNewestReferenceStillThere) {
    auto root = message("r", "Ann <ann@example.com>", "bob@example.com", "Plans", 1, "");
    auto bob = message("b", "Bob <bob@example.com>", "ann@example.com", "Re: Plans", 2, "References: " + ref("r") + "\r\n");
    auto gone = message("g", "Gus <gus@example.com>", "ann@example.com", "Re: Plans", 3, "References: " + ref("r") + "\r\n");
    auto carl = message("c", "Carl <carl@example.com>", "dan@example.com", "Re: Plans", 4,
                        "References: " + ref("r") + " " + ref("b") + "\r\n");
    auto dan = message("d", "Dan <dan@example.com>", "ann@example.com", "Re: Plans", 5,
                       "In-Reply-To: " + ref("r") + "\r\nReferences: " + ref("r") + " " + ref("c") + "\r\n");
    auto eve = message("e", "Eve <eve@example.com>", "ann@example.com", "Re: Plans", 6,
                       "References: " + ref("r") + " " + ref("b") + " " + ref("never-here") + "\r\n");
    auto fay = message("f", "Fay <fay@example.com>", "ann@example.com", "Re: Plans", 7,
                       "References: " + ref("r") + " " + ref("g") + "\r\n");
    auto plain = message("p", "Pat <pat@example.com>", "bob@example.com", "Plans", 8, "References: " + ref("b") + "\r\n");
    ASSERT_TRUE(root && bob && gone && carl && dan && eve && fay && plain);
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {gone}));
    ASSERT_TRUE(waitFor([&] {
        controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(bob, true, {}, false);
        return controller->mall()->isLoaded() && controller->mall()->messageForMessageID(ref("p"));
    })) << "the conversation's messages in the list model";

    struct Case {
        const char* what;
        std::string reply;
        std::string ancestor; // "" for none
    } cases[] = {
        {"the root is no reply", "r", ""},
        {"a subject without a reply prefix is no reply", "p", ""},
        {"the one reference", "b", ref("r")},
        {"the newest of the references", "c", ref("b")},
        {"the message answered, not the newest reference", "d", ref("r")},
        {"a reference not in the conversation is passed over", "e", ref("b")},
        {"a deleted reference is passed over", "f", ref("r")},
    };
    for (const auto& c : cases) EXPECT_EQ(ancestorOf(withHeaders(c.reply)), c.ancestor) << c.what;
}

// Without a reference still there, the nearest older message the sender
// wrote to, or wrote, is the one quoted. (A message read from the library
// carries no headers of its own, so only this walk applies to it.)
TEST_F(ConversationMessageStateTest, WithoutItsReferencesAReplyQuotesTheNearestOlderMessageOfItsSender) {
    auto root = message("w0", "Kim <kim@example.com>", "lee@example.com", "Trip", 1, "");
    const std::string refs = "References: " + ref("w0") + "\r\n";
    auto kim = message("w1", "Kim <kim@example.com>", "lee@example.com", "Re: Trip", 2, refs);
    auto lee = message("w2", "Lee <lee@example.com>", "max@example.com", "Re: Trip", 3, refs);
    auto kimAgain = message("w3", "Kim <kim@example.com>", "lee@example.com", "Re: Trip", 4, refs);
    auto max = message("w4", "Max <max@example.com>", "kim@example.com", "Re: Trip", 5, refs);
    auto nia = message("w5", "Nia <nia@example.com>", "oli@example.com", "Re: Trip", 6, refs);
    ASSERT_TRUE(root && kim && lee && kimAgain && max && nia);
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {root}));
    ASSERT_TRUE(waitFor([&] {
        controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(kim, true, {}, false);
        return controller->mall()->isLoaded() && controller->mall()->messageForMessageID(ref("w5"));
    })) << "the conversation's messages in the list model";

    EXPECT_EQ(ancestorOf(kimAgain), ref("w1")) << "the sender's own older message, not a newer one written to them";
    EXPECT_EQ(ancestorOf(max), ref("w2")) << "an older message written to the sender";
    EXPECT_EQ(ancestorOf(nia), "") << "nobody wrote to or as the sender before";
}

// The header shows the row's read and flagged state.
TEST_F(ConversationMessageStateTest, EachHeaderShowsItsRowsReadAndFlaggedState) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {first}));
    first->setMessageFlags(first->messageFlags() | mail::kMFMessageFlagFlagged);
    controller->setIsBeingPreviewed(true); // nothing marked read while the checks run
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    struct Case {
        const char* what;
        mail::MFLibraryMessageRef message;
        bool read, flagged;
    } cases[] = {
        {"unread and flagged", first, false, true},
        {"read", second, true, false},
        {"unread", third, false, false},
    };
    for (const auto& c : cases) {
        uint64_t flags = 0, conversationFlags = 0;
        ASSERT_TRUE(waitFor([&] {
            controller->_flagsForMessageAtIndexPath(c.message, item(rowOf(c.message)), &flags, &conversationFlags);
            return ((flags & mail::kMFMessageFlagFlagged) != 0) == c.flagged;
        })) << c.what << ": the flag reaches the row";
        EXPECT_EQ((flags & mail::kMFMessageFlagRead) != 0, c.read) << c.what;
    }
}

TEST_F(ConversationMessageStateTest, AMessageLeavingTheScreenIsNotMarkedReadAndANewConversationForgetsTheTurnedOffOnes) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    controller->setIsBeingPreviewed(true);
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        cell = expandedCellAt(rowOf(third));
        controller->setIsBeingPreviewed(false);
        const bool counts = cell && cell->messageViewController() && controller->_shouldAutomaticallyMarkAsReadMessage(third);
        controller->setIsBeingPreviewed(true);
        return counts;
    })) << "the unread message's body on screen";
    controller->setIsBeingPreviewed(false);
    // The message as the cell shows it, which its view reports.
    auto shown = cell->message();
    ASSERT_TRUE(shown);

    // Turned off for the message, then the marks start afresh.
    controller->disableAutomaticMarkAsReadForMessages({shown});
    controller->scheduleAutomaticMarkAsReadForMessage(shown);
    EXPECT_FALSE(controller->hasPendingAutomaticMarkAsReadForMessage(shown));
    controller->invalidateAutomaticMarkAsReadForAllMessages();
    controller->scheduleAutomaticMarkAsReadForMessage(shown);
    ASSERT_TRUE(controller->hasPendingAutomaticMarkAsReadForMessage(shown)) << "turned-off messages are forgotten";

    // Its cell leaves the screen before the moment has passed.
    controller->collectionViewDidEndDisplayingCellForItemAtIndexPath(*controller->collectionView(), *cell, item(rowOf(third)));
    EXPECT_FALSE(controller->hasPendingAutomaticMarkAsReadForMessage(shown));
    EXPECT_FALSE(isRead(third));
}

// A message already read is not marked again, though its body shows.
TEST_F(ConversationMessageStateTest, AReadMessageOnScreenIsNotMarkedReadAgain) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    controller->setIsBeingPreviewed(true);
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    std::shared_ptr<MFExpandedMessageCell> cell;
    auto counts = [&] {
        controller->setIsBeingPreviewed(false);
        const bool answer = controller->_shouldAutomaticallyMarkAsReadMessage(cell->message());
        controller->setIsBeingPreviewed(true);
        return answer;
    };
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        cell = expandedCellAt(rowOf(third));
        return cell && cell->messageViewController() && cell->message() && counts();
    })) << "the unread message's body on screen";
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {third}));
    ASSERT_TRUE(waitFor([&] {
        bool unread = true, unflagged = false;
        controller->mall()->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(item(rowOf(third)), &unread, &unflagged);
        window->layoutIfNeeded();
        cell = expandedCellAt(rowOf(third));
        return !unread && cell && cell->messageViewController() && cell->message();
    })) << "the row read, its body still shown";
    EXPECT_FALSE(counts());
}

} // namespace
} // namespace tessel::quillon
