// The conversation view over a thread in a local library, in a phone-sized
// window: the fixture the controller's tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/tests/conversation_test_support.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon::testing_support {

using namespace std::chrono_literals;

// Section is fixed at 0, the same section in which open() counts the items.
inline tv::TVIndexPath item(int64_t r) { return tv::TVIndexPath::indexPathForItemInSection(r, 0); }

// SetUp puts the controller in a visible key window; a test then stores mail with add() or
// addThread(), shows it with open(), and looks at rows and cells through the remaining helpers.
// Each Message-ID ends in `tag`, so replies have to be built with the same tag to thread.
class ConversationViewControllerTest : public LocalMailboxTest {
protected:
    void SetUp() override {
        // A fatal failure inside a helper returns only from that helper, so the macro is what
        // stops SetUp before `library` is used.
        ASSERT_NO_FATAL_FAILURE(setUpMailbox("cv"));
        archive = library->mailboxUidForAccountPath("acct-1", "Archive/" + tag, mail::kMFMailboxTypeArchive);
        controller = MFConversationViewController::init();
        controller->setIsPrimary(true);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early, and the window may then still be null.
        if (window) window->setHidden(true);
    }

    // A message of this test; `replyTo` threads it under another one.
    mail::MFLibraryMessageRef add(const std::string& id, const std::string& subject, int hour,
                                  const std::string& replyTo = "", const mail::MFMailboxUidRef& box = nullptr,
                                  const std::string& body = "Hello.") {
        // The hour is added to 10, so 1 gives 11:00:00. Keep it between 0 and 13 for a valid
        // two-digit time.
        std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + subject +
                        "\r\nDate: 02 Feb 2026 " + std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: <" + id +
                        "." + tag + ">\r\n";
        // Names the direct parent only, in the same form as its Message-ID: in addThread() the
        // third message refers to the second, and the second to the first.
        if (!replyTo.empty()) m += "References: <" + replyTo + "." + tag + ">\r\n";
        m += "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}},
                                          *(box ? box : inbox));
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failure
        // yields null, which addThread() checks for.
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // A thread of three, oldest first; only the middle one is read.
    void addThread() {
        first = add("a", "Plans", 1, "", nullptr, "The first message.");
        second = add("b", "Re: Plans", 2, "a", nullptr, "The second message.");
        third = add("c", "Re: Plans", 3, "b", nullptr, "The third message.");
        ASSERT_TRUE(first && second && third);
        ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {second}));
        // Sets the bit on the object held here too, so that `second` agrees with the library.
        second->setMessageFlags(second->messageFlags() | mail::kMFMessageFlagRead);
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
        // Runs the main loop while waiting, so work queued on it can proceed; a plain sleep would
        // block it. The result is false if the limit passes first.
        return runloop::RunLoop::main().runUntil(condition, limit);
    }
    // Shows the message's conversation and waits for its rows and cells.
    void open(const mail::MFLibraryMessageRef& message, uint64_t rows) {
        controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(message, true, {}, false);
        // The count must match exactly, so surplus rows fail just as missing ones do. A failed
        // ASSERT leaves only open(); the calling test goes on unless it checks for fatal failures.
        ASSERT_TRUE(waitFor([&] { return controller->mall()->isLoaded() && controller->mall()->messageCount() == rows; }))
            << controller->mall()->messageCount() << " rows, not " << rows;
        ASSERT_TRUE(waitFor([&] {
            // Layout is forced on every poll, so the item count is read after pending layout has
            // been done.
            window->layoutIfNeeded();
            return controller->collectionView()->numberOfItemsInSection(0) == static_cast<int64_t>(rows);
        }));
    }
    int64_t rowOf(const mail::MFMailMessageRef& m) {
        auto path = controller->mall()->tableIndexPathOfMessage(m);
        // -1 stands for a message that has no row.
        return path ? path->row() : -1;
    }
    std::shared_ptr<MFExpandedMessageCell> expandedCellAt(int64_t row) {
        // Null if the cell at that row is of another class, so check the result before use.
        return std::dynamic_pointer_cast<MFExpandedMessageCell>(controller->collectionView()->cellForItemAtIndexPath(item(row)));
    }
    bool isRead(const mail::MFLibraryMessageRef& m) {
        // Fetches the message again by ID, so the answer comes from the library and not from flags
        // on the caller's object. A message that is not found counts as unread.
        auto fresh = library->messageWithLibraryID(m->libraryID());
        return fresh && (fresh->messageFlags() & mail::kMFMessageFlagRead);
    }

    mail::MFMailboxUidRef archive;
    mail::MFLibraryMessageRef first, second, third;
    MFConversationViewControllerRef controller;
    std::shared_ptr<tv::TVWindow> window;
};

} // namespace tessel::quillon::testing_support
