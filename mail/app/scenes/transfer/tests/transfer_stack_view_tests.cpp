// The message stack over the card engine, in a split view: cards are
// message previews, the default card is the delegate's snapshot, a message
// given again keeps its preview, a collapsed split view shows no pile, and
// the removal completion runs once, when stacking has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mail/app/conversation/transfer_options.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Builds a complete small message with CRLF line ends and an empty line before the body. Each call
// returns a new object, so a test that wants to give the same message twice has to keep the
// pointer.
mail::MFMailMessageRef message(const std::string& subject) {
    const std::string bytes = "From: Ann <ann@x.example>\r\nTo: Bob <bob@x.example>\r\nSubject: " + subject +
                              "\r\nDate: Thu, 28 Dec 2023 09:00:00 +0000\r\n\r\nbody of " + subject + "\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The fixture is itself the stack's delegate: it supplies the snapshot and the shown message, and
// counts how often the snapshot is asked for.
class TransferStackViewTest : public ::testing::Test, public MFTransferStackControllerDelegate {
protected:
    void SetUp() override { runloop::RunLoop::setMainThread(); }
    void TearDown() override {
        if (window) window->setHidden(true);
    }
    // Puts the stack in the second column of a split view and shows it in a real window. The width
    // decides the mode: from 700 up the window gets Pad and Regular traits, below that Phone and
    // Compact. So 1024 leaves the split view open and 390 collapses it.
    std::shared_ptr<MFTransferStackViewController> showStackInWindowOfWidth(double width) {
        auto stack = std::make_shared<MFTransferStackViewController>();
        stack->setDelegate(this);
        split = std::make_shared<tv::TVSplitViewController>();
        split->setViewControllers({std::make_shared<tv::TVViewController>(), tv::TVNavigationController::create(stack)});
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, width, 768));
        auto traits = window->traitCollection();
        const bool wide = width >= 700;
        traits.userInterfaceIdiom = wide ? tv::TVUserInterfaceIdiom::Pad : tv::TVUserInterfaceIdiom::Phone;
        traits.horizontalSizeClass = wide ? tv::TVUserInterfaceSizeClass::Regular : tv::TVUserInterfaceSizeClass::Compact;
        // The traits are in place before the split view becomes the root, so it appears in the
        // right mode from the start and does not change over afterwards.
        window->setTraitCollection(traits);
        window->setRootViewController(split);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        return stack;
    }
    tv::TVViewPtr snapshotViewOfCurrentlySelectedMailMessageForStackViewController(MFTransferStack&) override {
        ++snapshots;
        return std::make_shared<tv::TVView>(tv::TVRect(0, 0, 600, 768));
    }
    mail::MFMailMessageRef currentlySelectedMailMessageForStackViewController(MFTransferStack&) override {
        return displayed;
    }
    std::shared_ptr<MFStackWrapperView> cardOf(MFTransferStackViewController& stack, const mail::MFMailMessageRef& m) {
        auto element = stack.stackController()->stackElementForItem(m);
        // Passing false keeps this a pure lookup: it returns a card that exists and does not
        // create one, which would hide a missing card from the test.
        return element ? std::dynamic_pointer_cast<MFStackWrapperView>(element->itemViewCreateIfNeeded(false)) : nullptr;
    }

    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<tv::TVSplitViewController> split;
    mail::MFMailMessageRef displayed = message("Shown");
    int snapshots = 0;
};

TEST_F(TransferStackViewTest, MessagesBecomeCardsOverTheSnapshotOfTheShownMessage) {
    auto stack = showStackInWindowOfWidth(1024);
    ASSERT_FALSE(split->isCollapsed());
    stack->setTransferOptions(kTransferOptionMove);
    auto first = message("First"), second = message("Second");
    stack->displayStackedViewsForMessagesAnimated(std::vector<mail::MFMailMessageRef>{first, second}, false);
    // Stacking started when the view appeared: a later request comes on the next turn.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return stack->stackController()->stackedItems().size() == 2; }, 10s));
    EXPECT_EQ(snapshots, 1) << "the default card is the snapshot of the shown message";
    ASSERT_TRUE(stack->defaultItemSnapshotView());
    EXPECT_TRUE(stack->defaultItemSnapshotView()->clipsToBounds());
    auto card = cardOf(*stack, first);
    ASSERT_TRUE(card) << "each message is a preview card";
    ASSERT_TRUE(card->loadingContext());
    EXPECT_EQ(card->loadingContext()->message(), first);
    EXPECT_EQ(card->superview(), stack->stackContainerView());

    // Given again, a message keeps its preview.
    const auto context = card->loadingContext();
    stack->displayStackedViewsForMessagesAnimated(std::vector<mail::MFMailMessageRef>{first, second}, false);
    // The result of the wait is not checked here; the assertions that follow decide whether the
    // card survived the update.
    runloop::RunLoop::main().runUntil([&] { return !stack->stackController()->hasPendingDisplayUpdate(); }, 10s);
    ASSERT_TRUE(cardOf(*stack, first));
    EXPECT_EQ(cardOf(*stack, first)->loadingContext(), context);

    // Called directly so that the title is brought up to date. Move is set and two messages are
    // stacked, so the plural move title is expected.
    stack->viewWillAppear(false);
    EXPECT_EQ(stack->title(), MFLocalizedString("MULTIPE_MESSAGES_MOVE_TITLE"));

    int completions = 0;
    stack->removeStackedViewsAnimatedCompletion(true, [&] { ++completions; });
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return completions == 1 && !stack->defaultItemSnapshotView(); }, 10s));
    // A condition that is never true keeps the loop turning for the full 50 ms, which gives a
    // wrongly repeated completion time to show up before the count is checked again.
    runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(completions, 1);
    // Nothing stacked: the completion runs at once.
    stack->removeStackedViewsAnimatedCompletion(true, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
}

TEST_F(TransferStackViewTest, ACollapsedSplitViewKeepsTheMessagesButShowsNoPile) {
    auto stack = showStackInWindowOfWidth(390);
    ASSERT_TRUE(split->isCollapsed());
    stack->displayStackedViewsForMessagesAnimated(std::vector<mail::MFMailMessageRef>{message("One")}, false);
    // The message is remembered although no card is made for it, and the delegate is not asked for
    // a snapshot that nobody would see.
    EXPECT_EQ(stack->stackedMessages().size(), 1u);
    EXPECT_FALSE(stack->stackController()->hasStackedItems());
    EXPECT_EQ(snapshots, 0);
}

} // namespace
} // namespace tessel::quillon
