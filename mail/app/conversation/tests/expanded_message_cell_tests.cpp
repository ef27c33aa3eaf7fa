// The expanded message cell: hosting the message view, corners by display
// kind, what it forwards, and where a drag may start.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/conversation_test_support.h"

#include <memory>

#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Each test starts from a cell of 375 by 400 that already hosts a controller's view and has been
// laid out. The header is 88 tall and holds one address atom, so points can be chosen on the atom,
// beside it or below the header.
class ExpandedMessageCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        cell = std::make_shared<MFExpandedMessageCell>();
        cell->setFrame({0, 0, 375, 400});
        cell->layoutIfNeeded();
        controller = std::make_shared<MFMessageViewController>();
        cell->setMessageViewController(controller);
        cell->layoutIfNeeded();
        auto header = controller->messageContentView()->headerView();
        // The header is as tall as its blocks.
        header->setHeaderBlocks({MFMessageHeaderViewBlock::make({0, 0, 0, 88})});
        cell->layoutIfNeeded();
        atom = std::make_shared<compose::MFModernAddressAtom>("Ann <ann@example.com>");
        // The atom covers x 16 to 136 and y 10 to 34. Moving it, or changing the header's 88,
        // shifts which points the drag test below may use.
        atom->setFrame({16, 10, 120, 24});
        header->addSubview(atom);
    }
    std::shared_ptr<MFExpandedMessageCell> cell;
    MFMessageViewControllerRef controller;
    compose::MFModernAddressAtomRef atom;
};

TEST_F(ExpandedMessageCellTest, TheMessageViewFillsTheContentViewAndFollowsIt) {
    auto view = controller->messageContentView();
    EXPECT_EQ(view->superview(), cell->contentView());
    EXPECT_EQ(view->frame(), cell->contentView()->bounds());
    cell->setFrame({0, 0, 320, 600});
    cell->layoutIfNeeded();
    EXPECT_EQ(view->frame(), tv::TVRect(0, 0, 320, 600));
    auto other = std::make_shared<MFMessageViewController>();
    // No layout pass follows this call, so the setter itself has to take the old controller's view
    // out and put the new one in. A stale view left behind would keep its superview and fail the
    // next check.
    cell->setMessageViewController(other);
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(other->messageContentView()->superview(), cell->contentView());
}

TEST_F(ExpandedMessageCellTest, CornersAreSquareOnlyForASingleMessage) {
    EXPECT_TRUE(cell->roundsCellCorners());
    cell->setConfiguredForSingleMessageDisplay(true);
    EXPECT_FALSE(cell->roundsCellCorners());
    // The flag is read from the controller here, not the cell: setting it on the cell must pass it
    // on to the hosted controller as well as square the cell's own corners.
    EXPECT_TRUE(controller->configuredForSingleMessageDisplay());
    EXPECT_EQ(cell->contentView()->cornerRadius(), 0);
    cell->setConfiguredForSingleMessageDisplay(false);
    EXPECT_EQ(cell->contentView()->cornerRadius(), MFConversationViewCell::defaultCornerRadius());
}

TEST_F(ExpandedMessageCellTest, MetricsFlagsAndVisibleContentReachTheMessageView) {
    auto metrics = testing_support::phoneMetrics();
    cell->setDisplayMetrics(metrics);
    EXPECT_EQ(controller->messageContentView()->displayMetrics(), metrics);
    cell->setMessageFlagsConversationFlags(0x11, 0x2);
    EXPECT_EQ(controller->messageContentView()->headerView()->messageFlags(), 0x11u);
    EXPECT_EQ(controller->messageContentView()->headerView()->conversationFlags(), 0x2u);
    // Nothing has been reported visible yet, so an expanded cell alone is not enough for marking
    // as read. The answer changes as soon as the message view says it has visible content.
    EXPECT_FALSE(cell->isEligibleForAutomaticallyMarkingAsRead());
    controller->messageContentView()->setHasVisibleContent(true);
    EXPECT_TRUE(cell->isEligibleForAutomaticallyMarkingAsRead());
    EXPECT_TRUE(cell->isExpanded());
}

TEST_F(ExpandedMessageCellTest, ADragStartsOnlyInTheHeaderAwayFromAnAddressAtom) {
    struct Case {
        const char* where;
        tv::TVPoint point;
        bool allowed;
    } cases[] = {
        {"on the sender's atom", {40, 20}, false},
        {"elsewhere in the header", {300, 60}, true},
        {"in the body", {100, 300}, false},
    };
    // The header ends at y 88, so (300, 60) is inside it and right of the atom, while (100, 300)
    // is in the body. The point (40, 20) is in the header too, but the atom there wins and refuses
    // the drag.
    for (const auto& c : cases) EXPECT_EQ(cell->canBeginDragWithTouchAtPoint(c.point), c.allowed) << c.where;
}

} // namespace
} // namespace tessel::quillon
