// Touches on the conversation: the expansion recognizer reports every
// phase, and dragging a text selection near an edge scrolls, faster the
// longer it stays.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mail/app/conversation/mf_conversation_cell_expansion_gesture_recognizer.h"
#include "mail/app/conversation/mf_text_selection_scroll_handler.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

tv::TVTouchPtr touchAt(const std::shared_ptr<tv::TVWindow>& window, tv::TVPoint p,
                       tv::TVTouchPhase phase = tv::TVTouchPhase::Moved) {
    auto t = std::make_shared<tv::TVTouch>();
    t->window_ = window;
    t->windowLocation_ = p;
    t->phase_ = phase;
    return t;
}

TEST(ExpansionGestureRecognizer, ReportsEveryPhaseAndLeavesTouchesToTheCells) {
    std::vector<tv::TVGestureRecognizerState> states;
    auto recognizer = std::make_shared<MFConversationCellExpansionGestureRecognizer>(
        [&](tv::TVGestureRecognizer& r) { states.push_back(r.state()); });
    EXPECT_FALSE(recognizer->cancelsTouchesInView());
    tv::TVEvent event;
    recognizer->touchesBegan({}, event);
    recognizer->touchesMoved({}, event);
    recognizer->touchesEnded({}, event);
    recognizer->reset();
    recognizer->touchesBegan({}, event);
    recognizer->touchesCancelled({}, event);
    EXPECT_EQ(states, (std::vector<tv::TVGestureRecognizerState>{
                          tv::TVGestureRecognizerState::Began, tv::TVGestureRecognizerState::Changed,
                          tv::TVGestureRecognizerState::Ended, tv::TVGestureRecognizerState::Began,
                          tv::TVGestureRecognizerState::Cancelled}));
    recognizer->cancel();
    EXPECT_TRUE(recognizer->isEnabled());
}

class TextSelectionScrollTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<MFWindow>(tv::TVRect{0, 0, 375, 600});
        scroll = std::make_shared<tv::TVScrollView>(tv::TVRect{0, 0, 375, 600});
        window->addSubview(scroll);
        scroll->setContentSize({375, 3000});
        scroll->setContentOffset({0, 1000});
        handler = std::make_shared<MFTextSelectionScrollHandler>(scroll);
    }
    std::shared_ptr<MFWindow> window;
    std::shared_ptr<tv::TVScrollView> scroll;
    std::shared_ptr<MFTextSelectionScrollHandler> handler;
};

TEST_F(TextSelectionScrollTest, TheFirstSelectionListensTheNextDragsAndAnEmptyOneStops) {
    handler->handleTextSelectionChanged("a");
    EXPECT_TRUE(handler->isListeningForTouches());
    EXPECT_FALSE(handler->isMovingCursor());
    EXPECT_TRUE(window->touchEventListener());
    handler->handleTextSelectionChanged("ab");
    EXPECT_TRUE(handler->isMovingCursor());
    handler->handleTextSelectionChanged("");
    EXPECT_FALSE(handler->isListeningForTouches());
    EXPECT_FALSE(handler->isMovingCursor());
    EXPECT_FALSE(window->touchEventListener());
}

TEST_F(TextSelectionScrollTest, ATouchNearTheBottomScrollsByAGrowingStepAndTheMiddleResetsIt) {
    handler->handleTextSelectionChanged("a");
    handler->handleTextSelectionChanged("ab");
    // Two fingers start nothing.
    window->touchEventListener()({touchAt(window, {100, 560}), touchAt(window, {200, 560})});
    EXPECT_EQ(handler->textSelectionTouch(), nullptr);
    EXPECT_EQ(scroll->contentOffset().y, 1000);
    auto finger = touchAt(window, {100, 560});
    struct Step {
        double expectedOffset, expectedIncrement;
    } steps[] = {{1000.2, 0.2}, {1000.6, 0.4}, {1001.2, 0.6}};
    for (const auto& s : steps) {
        window->touchEventListener()({finger});
        EXPECT_NEAR(scroll->contentOffset().y, s.expectedOffset, 1e-9);
        EXPECT_NEAR(handler->scrollOffsetIncrement(), s.expectedIncrement, 1e-9);
    }
    finger->windowLocation_ = {100, 300};
    window->touchEventListener()({finger});
    EXPECT_EQ(handler->scrollOffsetIncrement(), 0);
    // Near the top it scrolls up, never above the top inset.
    scroll->setContentOffset({0, 0});
    finger->windowLocation_ = {100, 20};
    window->touchEventListener()({finger});
    EXPECT_EQ(scroll->contentOffset().y, 0);
    finger->phase_ = tv::TVTouchPhase::Ended;
    window->touchEventListener()({finger});
    EXPECT_EQ(handler->textSelectionTouch(), nullptr);
    EXPECT_FALSE(handler->isMovingCursor());
    EXPECT_TRUE(handler->isListeningForTouches());
}

} // namespace
} // namespace tessel::quillon
