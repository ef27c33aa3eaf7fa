/*
 * Drives a draft conversation view controller against the default message library: messages are
 * stored in a Drafts or Outbox mailbox, handed to the controller as its reference message, and
 * opened by calling its tap handler directly. The compose presenter is replaced by a callback that
 * records what would have been presented. SetUp has to run before add, which needs both the
 * library and the per-test tag. viewFor then ties a new controller to a vector that the calling
 * test owns and inspects.
 */
#include <gtest/gtest.h>

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/conversation/mf_draft_conversation_view_controller.h"
#include "mail/app/conversation/tests/conversation_fixture.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

class DraftTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // googletest builds a new fixture object for each test, so the counter must be static to
        // go on counting: the first test gets "d1", the next "d2", and their mailbox paths and
        // Message-IDs stay apart within the process.
        static int serial = 0;
        tag = "d" + std::to_string(++serial);
    }
    // A failed add is recorded and returned as null, because a fatal assertion cannot be used in a
    // function that returns a value. A caller that cannot go on with null has to assert on the
    // result itself.
    mail::MFLibraryMessageRef add(int type, const std::string& path) {
        auto mailbox = library->mailboxUidForAccountPath("acct-1", path + "/" + tag, type);
        std::string m = "From: Tester <tester@example.com>\r\nTo: Dana <dana@example.com>\r\nSubject: Offsite notes\r\n"
                        "Message-ID: <draft." + tag + ">\r\n\r\nStill writing.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *mailbox);
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    struct Shown {
        std::shared_ptr<compose::MFMailCompositionContext> context;
        std::optional<std::string> title;
    };
    // The presenter keeps a reference to shown, so the vector must live at least as long as taps
    // can reach the controller. The tests declare it before the controller for that reason.
    std::shared_ptr<MFDraftConversationViewController> viewFor(const mail::MFLibraryMessageRef& message,
                                                               std::vector<Shown>& shown) {
        auto vc = MFDraftConversationViewController::init();
        vc->setComposePresenter_([&shown](auto context, bool, std::optional<std::string> title) {
            shown.push_back({std::move(context), std::move(title)});
        });
        vc->loadViewIfNeeded();
        vc->setReferenceMessageShowingSingleMessage(message, true);
        return vc;
    }
    mail::MFMailMessageLibraryRef library;
    std::string tag;
};

} // namespace

TEST_F(DraftTest, ATapReopensTheMessageInComposeAfterEmptyingTheView) {
    struct Case {
        int mailboxType;
        const char* path;
        compose::MFMailComposeType composeType;
    } cases[] = {
        {mail::kMFMailboxTypeDrafts, "Drafts", compose::MFMailComposeTypeRestoreDraft},
        {mail::kMFMailboxTypeOutbox, "Outbox", compose::MFMailComposeTypeRestoreOutboxMessage},
    };
    for (const auto& c : cases) {
        std::vector<Shown> shown;
        auto message = add(c.mailboxType, c.path);
        ASSERT_TRUE(message);
        auto vc = viewFor(message, shown);
        ASSERT_EQ(vc->referenceMessage(), message);
        vc->_tapRecognized();
        ASSERT_EQ(shown.size(), 1u) << c.path;
        EXPECT_EQ(shown[0].context->composeType(), c.composeType) << c.path;
        EXPECT_EQ(shown[0].context->originalMessage(), message) << c.path;
        EXPECT_EQ(shown[0].title, "Offsite notes") << c.path;
        // The tap both presents and clears the reference message. That is why the second tap below
        // must leave the count at 1.
        EXPECT_EQ(vc->referenceMessage(), nullptr) << c.path;
        // Nothing left to reopen.
        vc->_tapRecognized();
        EXPECT_EQ(shown.size(), 1u) << c.path;
    }
}

TEST_F(DraftTest, ATapWaitsForPansAndCellsGetAFreshDraftHeader) {
    std::vector<Shown> shown;
    auto vc = viewFor(add(mail::kMFMailboxTypeDrafts, "Drafts"), shown);
    ASSERT_TRUE(vc->tapGesture());
    EXPECT_EQ(vc->tapGesture()->view(), vc->view());
    tv::TVPanGestureRecognizer pan;
    tv::TVTapGestureRecognizer tap;
    // The conversation view's own view carries the tap.
    EXPECT_TRUE(std::dynamic_pointer_cast<MFConversationViewController>(vc));
    EXPECT_TRUE(vc->gestureRecognizerShouldRequireFailureOfGestureRecognizer(*vc->tapGesture(), pan));
    EXPECT_FALSE(vc->gestureRecognizerShouldRequireFailureOfGestureRecognizer(*vc->tapGesture(), tap));
    EXPECT_TRUE(vc->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*vc->tapGesture(), pan));

    auto context = std::make_shared<compose::MFMessageLoadingContext>(vc->referenceMessage());
    auto cell = std::make_shared<MFExpandedMessageCell>();
    // One cell is configured twice with one context, so a difference between the two controllers
    // comes from the configuring and not from a different cell or message.
    vc->_configureCellAtIndexPathLoadingContextCollapseQuotedContent(cell, {}, context, true);
    auto first = cell->messageViewController();
    vc->_configureCellAtIndexPathLoadingContextCollapseQuotedContent(cell, {}, context, false);
    auto second = cell->messageViewController();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second); // never from the reuse queue
    EXPECT_EQ(second->messageLoadingContext(), context);
    const auto& blocks = second->messageContentView()->headerView()->headerBlocks();
    // Exactly one block is expected, so the draft block has to replace the other header blocks and
    // not just join them.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<MFMessageDraftHeaderBlock>(blocks[0]));
}
