// The pull view a swipe uncovers and its buttons: thresholds, the buttons
// spread as the row moves and the primary one collapsing over the others,
// rebuilding only when the count changes, the button layouts by row height,
// titles, highlight colours, taps and hit testing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mail/app/content/mf_animations.h"
#include "mail/app/conversation/mf_swipe_action_pull_view.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

using tv::TVColor;
using tv::TVRect;

// Keeps the tapped actions instead of running them, and supplies the confirmation distance. The
// pull views point at the fixture's single instance.
class RecordingDelegate : public MFSwipeActionPullViewDelegate {
public:
    void swipeActionPullViewTappedAction(MFSwipeActionPullView&, const MFSwipeActionRef& action) override {
        tapped.push_back(action);
    }
    double confirmationDistanceForPrimaryActionInSwipeActionPullView(MFSwipeActionPullView&) override { return distance; }
    // Not a multiple of half a point, so the thresholds show the rounding: 196.875 * 2 = 393.75,
    // rounded to 394, gives 197.
    double distance = 196.875;
    std::vector<MFSwipeActionRef> tapped;
};

// The colour is optional so that an action without one can be made. The factory takes a plain
// colour, hence the placeholder that setColor replaces right after.
MFSwipeActionRef action(const std::string& title, std::optional<TVColor> color = TVColor::redColor()) {
    auto a = MFSwipeAction::swipeActionWithTitleColorIconHandler(title, TVColor{}, tv::TVImage::imageNamed("icon-" + title),
                                                                 nullptr);
    a->setColor(color);
    return a;
}

class PullViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(2);
        item = std::make_shared<tv::TVView>(TVRect(0, 0, 375, 90));
    }
    // Makes a closed pull view on one edge of a 375-point row: zero width, at x 375 for the right
    // edge and x 0 for the left. The actions are titled A0, A1 and so on, and the last one is the
    // primary.
    std::shared_ptr<MFSwipeActionPullView> make(uint64_t edge, size_t count, double height = 90,
                                                uint64_t style = MFSwipeActionPullViewStyleStandard) {
        auto view = std::make_shared<MFSwipeActionPullView>(edge, style);
        view->setDelegate(&delegate);
        view->setFrame(TVRect(edge == MFRectEdgeRight ? 375 : 0, 0, 0, height));
        item->addSubview(view);
        std::vector<MFSwipeActionRef> actions;
        for (size_t i = 0; i < count; ++i) actions.push_back(action("A" + std::to_string(i)));
        view->configureWithSwipeActions(actions);
        // The buttons are brought in line with the actions during layout, so tests lay out after
        // configuring and before they look at the buttons.
        view->layoutIfNeeded();
        return view;
    }
    // Reads the layer position at the button's anchor and not its frame origin. For a trailing
    // view that is the left side, for a leading one the right.
    static double positionX(const MFSwipeActionButton& b) { return MFLayerPositionX(b, b.anchorX()); }
    // The position on screen in the middle of an animation, while positionX gives the value the
    // animation is heading for.
    static double shownX(const MFSwipeActionButton& b) { return MFPresentationLayerPositionX(b, b.anchorX()); }
    // The springs running on a button and on the pull view, by their keys.
    static MFAnimationPtr xSpring(const tv::TVView& v) { return mf_animationForKey(v, "position.xSpringAnimation"); }
    static MFAnimationPtr boundsSpring(const tv::TVView& v) { return mf_animationForKey(v, "boundsSpringAnimation"); }

    RecordingDelegate delegate;
    std::shared_ptr<tv::TVView> item;
};

TEST_F(PullViewTest, ThresholdsOfATrailingViewWithThreeActions) {
    auto view = make(MFRectEdgeRight, 3);
    // Three buttons of 74 points. Offsets of a trailing view are negative because the row moves
    // left, and a leading view has the same sizes with a positive sign.
    EXPECT_DOUBLE_EQ(view->openThreshold(), -222);
    // 196.875 rounded to half points on a 2x screen.
    EXPECT_DOUBLE_EQ(view->confirmationThreshold(), -197);
    ASSERT_EQ(view->buttons().size(), 3u);
    for (const auto& b : view->buttons()) {
        auto standard = std::dynamic_pointer_cast<MFStandardSwipeActionButton>(b);
        ASSERT_TRUE(standard);
        // Three times the rounded distance of 197, so 591 points. The background needs this reach
        // to cover the row when the button is pulled far out.
        EXPECT_DOUBLE_EQ(standard->extensionLength(), 3 * 197);
        EXPECT_EQ(standard->contentHorizontalAlignment(), MFContentHorizontalAlignment::Left);
    }
    // Insets count into the open threshold once recomputed.
    view->setContentInsets({0, 10, 0, 6});
    // The horizontal insets add to the three buttons: 222 + 10 + 6 = 238.
    EXPECT_DOUBLE_EQ(view->openThreshold(), -238);
    auto leading = make(MFRectEdgeLeft, 2);
    EXPECT_DOUBLE_EQ(leading->openThreshold(), 148);
    EXPECT_DOUBLE_EQ(leading->confirmationThreshold(), 197);
}

TEST_F(PullViewTest, ButtonsSpreadWithTheOffsetAndThePrimaryCollapsesOnConfirmation) {
    auto view = make(MFRectEdgeRight, 3);
    // While open, button i stands at i times a third of the width: at 111 points that is 0, 37 and
    // 74. The confirmed row keeps button 1 at 100, but button 2 goes to 0 instead of 200 and so
    // covers the others.
    struct Case {
        double offset;
        uint64_t state;
        double x0, x1, x2; // layer positions of the buttons, first action first
        double width;
    } cases[] = {
        {-222, 0, 0, 74, 148, 222}, // open: the first action beside the row, the primary at the screen edge
        {-111, 0, 0, 37, 74, 111},
        {40, 0, 0, 0, 0, 0},        // the wrong sign: closed
        {-300, 1, 0, 100, 0, 300},  // confirmed: only the primary moves to the row's edge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // The state has to be set before the move, since the move decides from it whether the
        // primary button collapses.
        view->setState(c.state);
        view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(c.offset, false, 0, 0);
        EXPECT_DOUBLE_EQ(positionX(*view->buttons()[0]), c.x0);
        EXPECT_DOUBLE_EQ(positionX(*view->buttons()[1]), c.x1);
        EXPECT_DOUBLE_EQ(positionX(*view->buttons()[2]), c.x2);
        EXPECT_DOUBLE_EQ(view->frame().width(), c.width);
        EXPECT_DOUBLE_EQ(view->frame().maxX(), 375) << "anchored at the right edge";
        EXPECT_DOUBLE_EQ(view->currentOffset(), c.offset > 0 ? 0 : c.offset);
    }
    EXPECT_TRUE(view->isCollapsed());
}

TEST_F(PullViewTest, TheCollapseChangeStartsAStifferSpringWithoutVelocity) {
    auto view = make(MFRectEdgeRight, 2);
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-148, true, 300, 1.5);
    const auto& primary = *view->buttons()[1];
    // Each row names a view and the function that fetches its spring, so button positions and the
    // pull view's bounds go through the same checks.
    struct Expected {
        const tv::TVView* view;
        MFAnimationPtr (*spring)(const tv::TVView&);
        double stiffness, velocity;
    };
    auto check = [](const std::vector<Expected>& table) {
        for (const auto& e : table) {
            auto spring = e.spring(*e.view);
            ASSERT_TRUE(spring);
            EXPECT_EQ(spring->kind, MFAnimation::Kind::MailSpring);
            EXPECT_DOUBLE_EQ(spring->stiffness, e.stiffness);
            EXPECT_DOUBLE_EQ(spring->velocity, e.velocity);
            EXPECT_DOUBLE_EQ(spring->damping, 100);
        }
    };
    check({{&primary, xSpring, 300, 1.5}, {view.get(), boundsSpring, 300, 1.5}});

    view->setState(MFSwipeStateMetConfirmationThreshold);
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-320, true, 300, 1.5);
    // Only the primary changes its collapse state, so it alone gets twice the stiffness and no
    // starting velocity. The other button goes on with the values passed in.
    check({{&primary, xSpring, 600, 0}, {view->buttons()[0].get(), xSpring, 300, 1.5}});
    EXPECT_TRUE(view->isCollapsed());
    // Not animated and no collapse change: no spring at all.
    const auto running = xSpring(primary);
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-330, false, 0, 0);
    // The same animation object is still there, so the move without animation neither replaced the
    // running spring nor removed it. Only the freeze below does that.
    EXPECT_EQ(xSpring(primary), running);
    view->freeze();
    EXPECT_FALSE(xSpring(primary));
    EXPECT_FALSE(boundsSpring(*view));
    view->resetView();
    EXPECT_EQ(view->state(), 0u);
    EXPECT_DOUBLE_EQ(view->frame().width(), 0);
}

TEST_F(PullViewTest, ButtonsAndBoundsSpringOnTheirLayersAndFreezingKeepsWhatShows) {
    // With a manual clock the animations advance only when the test says so, which makes the
    // halfway positions repeatable. It has to be in place before the first move starts a spring.
    tv::TVManualClockScope stepped;
    auto view = make(MFRectEdgeRight, 2);
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-148, true, 300, 0);
    auto& primary = *view->buttons()[1];
    ASSERT_TRUE(xSpring(primary));
    // The real position jumps to the target at once, half of 148, and only the shown one travels
    // there. Code that needs what the user sees has to read the presentation values.
    EXPECT_DOUBLE_EQ(positionX(primary), 74);
    EXPECT_DOUBLE_EQ(shownX(primary), 0) << "from where it showed, closed";
    EXPECT_DOUBLE_EQ(view->presentationBounds().width(), 0);

    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.05));
    const double midX = shownX(primary);
    const auto shownFrame = view->presentationFrame();
    // Strictly between start and end, so the spring is really under way. Freezing a settled button
    // would prove nothing.
    EXPECT_GT(midX, 0);
    EXPECT_LT(midX, 74);
    EXPECT_GT(shownFrame.width(), 0);
    EXPECT_LT(shownFrame.width(), 148);
    EXPECT_NEAR(shownFrame.maxX(), 375, 1e-9) << "it shows growing from the screen edge";
    // A new swipe catches them where they show.
    view->freeze();
    // Freezing writes the shown values back as the real ones and then drops the springs, so
    // nothing jumps under the finger.
    EXPECT_DOUBLE_EQ(positionX(primary), midX);
    EXPECT_DOUBLE_EQ(view->frame().width(), shownFrame.width());
    EXPECT_DOUBLE_EQ(view->frame().maxX(), 375);
    EXPECT_FALSE(xSpring(primary));
    EXPECT_EQ(view->presentationFrame(), view->frame());

    // Closing springs them back from there and they settle as the clock runs.
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(0, true, 300, 0);
    ASSERT_TRUE(xSpring(primary));
    // The closing spring starts from the frozen spot and not from the open position of 74.
    EXPECT_DOUBLE_EQ(shownX(primary), midX);
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(tv::TVRenderLoop::kLongestSettle));
    EXPECT_FALSE(xSpring(primary));
    EXPECT_FALSE(boundsSpring(*view));
    EXPECT_DOUBLE_EQ(shownX(primary), positionX(primary));
    EXPECT_DOUBLE_EQ(view->frame().width(), 0);
    EXPECT_EQ(view->presentationFrame(), view->frame());
}

TEST_F(PullViewTest, ALeadingViewOpensRightwardsFromTheLeftEdge) {
    auto view = make(MFRectEdgeLeft, 2);
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(148, false, 0, 0);
    EXPECT_DOUBLE_EQ(view->frame().minX(), 0);
    EXPECT_DOUBLE_EQ(view->frame().width(), 148);
    // Anchored at their right sides: the first action ends at the row's edge.
    EXPECT_DOUBLE_EQ(view->buttons()[0]->frame().maxX(), 148);
    // The second action is the primary and lies at the screen edge, its right side at 148 / 2 =
    // 74.
    EXPECT_DOUBLE_EQ(view->buttons()[1]->frame().maxX(), 74);
    // A negative offset is the wrong direction for a leading view and counts as closed.
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-30, false, 0, 0);
    EXPECT_DOUBLE_EQ(view->frame().width(), 0);
}

TEST_F(PullViewTest, ButtonsAreRebuiltOnlyWhenTheCountChanges) {
    auto view = make(MFRectEdgeRight, 2);
    // A copy of the button list. It allows comparing the instances later and keeps the first
    // buttons alive after the view has let them go.
    auto first = view->buttons();
    view->configureWithSwipeActions({action("X"), action("Y")});
    view->layoutIfNeeded();
    EXPECT_EQ(view->buttons(), first);
    EXPECT_EQ(view->buttons()[0]->titleLabel()->text(), "X");
    // A reused button still has to be tied to its new action, or the action would not know the
    // view it came from.
    EXPECT_EQ(view->actions()[1]->_sourceView(), view->buttons()[1]);
    view->configureWithSwipeActions({action("Z")});
    view->layoutIfNeeded();
    ASSERT_EQ(view->buttons().size(), 1u);
    // Going from two to one does not keep the first button; the whole set is made anew and the old
    // ones leave the view.
    EXPECT_NE(view->buttons()[0], first[0]);
    EXPECT_EQ(first[0]->superview(), nullptr);
}

TEST_F(PullViewTest, ALoneStandardActionPaintsTheViewInItsColourOrGrey) {
    struct Case {
        std::optional<TVColor> color;
        TVColor painted;
    } cases[] = {{std::nullopt, TVColor{0.859, 0.867, 0.871, 1}}, {TVColor{0.2, 0.4, 0.6, 1}, TVColor{0.2, 0.4, 0.6, 1}}};
    for (const auto& c : cases) {
        // The view starts without actions and gets its only one afterwards, so the colour comes
        // from the configuring below. An action with no colour is painted grey.
        auto view = make(MFRectEdgeRight, 0);
        view->configureWithSwipeActions({action("Only", c.color)});
        view->layoutIfNeeded();
        ASSERT_TRUE(view->backgroundColor());
        EXPECT_EQ(*view->backgroundColor(), c.painted);
    }
    // With more than one action no single colour fits, so the view's own background stays unset.
    auto two = make(MFRectEdgeRight, 2);
    EXPECT_FALSE(two->backgroundColor());
}

TEST_F(PullViewTest, ButtonLayoutsByRowHeight) {
    // Both limits belong to the larger layout: 90 and up puts the title under the icon, 50 up to
    // just under 90 shows the icon alone, and anything lower shrinks the icon.
    EXPECT_EQ(MFSwipeActionButton::_defaultLayoutForHeight(90), MFSwipeActionButton::LayoutIconOverTitle);
    EXPECT_EQ(MFSwipeActionButton::_defaultLayoutForHeight(89.5), MFSwipeActionButton::LayoutIconOnly);
    EXPECT_EQ(MFSwipeActionButton::_defaultLayoutForHeight(50), MFSwipeActionButton::LayoutIconOnly);
    EXPECT_EQ(MFSwipeActionButton::_defaultLayoutForHeight(49), MFSwipeActionButton::LayoutSmallIcon);

    auto tall = make(MFRectEdgeRight, 1, 90);
    auto& t = *tall->buttons()[0];
    t.layoutIfNeeded();
    EXPECT_EQ(t.titleLabel()->text(), "A0");
    EXPECT_DOUBLE_EQ(t.imageView()->frame().width(), 20);
    EXPECT_GT(t.titleLabel()->frame().minY(), t.imageView()->frame().maxY()) << "the title under the icon";

    auto mid = make(MFRectEdgeRight, 1, 60);
    auto& m = *mid->buttons()[0];
    m.layoutIfNeeded();
    // The title is left out by being empty, so the icon can be centred at half of the 60 points.
    EXPECT_EQ(m.titleForState(tv::TVControlStateNormal), "") << "icon only";
    EXPECT_DOUBLE_EQ(m.imageView()->frame().width(), 20);
    EXPECT_DOUBLE_EQ(m.imageView()->frame().midY(), 30);

    auto low = make(MFRectEdgeRight, 1, 45);
    auto& l = *low->buttons()[0];
    l.layoutIfNeeded();
    EXPECT_DOUBLE_EQ(l.imageView()->frame().width(), 16) << "0.8 of the icon";
    EXPECT_EQ(l.titleLabel()->text(), "");
    // The standard background reaches out beyond the button towards the row.
    auto* standard = static_cast<MFStandardSwipeActionButton*>(&l);
    EXPECT_DOUBLE_EQ(l.backgroundView()->frame().width(), standard->extensionLength());
}

TEST_F(PullViewTest, TitlesAreTrimmedAndHeldToTwoLines) {
    MFStandardSwipeActionButton button(TVRect(0, 0, 74, 90));
    button.setTitleForState("  Flag \n", tv::TVControlStateNormal);
    EXPECT_EQ(button.titleForState(tv::TVControlStateNormal), "Flag");
    EXPECT_EQ(button.titleLabel()->numberOfLines(), 1);
    button.setTitleForState("Move this message somewhere else entirely", tv::TVControlStateNormal);
    // The text would need at least three lines at this width, which shows that the two below are a
    // limit and not its natural length.
    EXPECT_GE(button._numberOfLinesForTitle("Move this message somewhere else entirely"), 3);
    EXPECT_EQ(button.titleLabel()->numberOfLines(), 2);
    // Four points come off each side, 74 - 8 = 66. In height 12.5 go at the top and 12 at the
    // bottom, which leaves 95.5 of 120.
    const auto r = button._allowableContentRectForContentRect(TVRect(0, 0, 74, 120));
    EXPECT_EQ(r, TVRect(4, 12.5, 66, 95.5));
}

// Titles are set in medium weight and shrink to fit, down to 11 points of
// 15, before they are cut at their end; the circular kind sits on a round,
// smoothed background.
TEST_F(PullViewTest, TitlesShrinkInMediumWeightAndTheCircularBackgroundIsRound) {
    MFStandardSwipeActionButton standard(TVRect(0, 0, 74, 90));
    MFCircularSwipeActionButton circular(TVRect(0, 0, 69, 90));
    struct Case {
        const char* name;
        MFSwipeActionButton* button;
        double size;
    };
    const Case cases[] = {{"standard", &standard, 15}, {"circular", &circular, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& label = *c.button->titleLabel();
        EXPECT_EQ(label.font().pointSize, c.size);
        EXPECT_EQ(label.font().fontWeight(), tv::TVFontWeight::Medium);
        EXPECT_TRUE(label.adjustsFontSizeToFitWidth());
        // The factor is the same for both kinds, so the circular title of 13 points may shrink to
        // about 9.5.
        EXPECT_DOUBLE_EQ(label.minimumScaleFactor(), 11.0 / 15.0);
        EXPECT_EQ(label.lineBreakMode(), tv::TVLineBreakMode::TruncatingTail);
    }
    ASSERT_TRUE(circular.backgroundView());
    // Half of the 48-point background, which makes it a full circle.
    EXPECT_EQ(circular.backgroundView()->cornerRadius(), 24);
    EXPECT_TRUE(circular.backgroundView()->allowsEdgeAntialiasing());
}

TEST_F(PullViewTest, HighlightDarkensTheColourAndClearIsIgnored) {
    // The colour parts are multiplied by 0.9 and the alpha is kept.
    EXPECT_EQ(mf_highlightedColor(TVColor::redColor()), (TVColor{0.9, 0, 0, 1}));
    auto view = make(MFRectEdgeRight, 1);
    auto& b = *view->buttons()[0];
    b.setHighlighted(true);
    EXPECT_EQ(*b.backgroundView()->backgroundColor(), (TVColor{0.9, 0, 0, 1}));
    b.setHighlighted(false);
    EXPECT_EQ(*b.backgroundView()->backgroundColor(), TVColor::redColor());
    // A finger on the button highlights it the same way.
    b.touchesBegan({}, tv::TVEvent{});
    EXPECT_EQ(*b.backgroundView()->backgroundColor(), (TVColor{0.9, 0, 0, 1}));
    b.touchesCancelled({}, tv::TVEvent{});
    EXPECT_EQ(*b.backgroundView()->backgroundColor(), TVColor::redColor());
    // Clear is ignored and the red stays, so a button cannot lose its visible background this way.
    b.setButtonBackgroundColor(TVColor::clearColor());
    EXPECT_EQ(*b.backgroundView()->backgroundColor(), TVColor::redColor());
    EXPECT_FALSE(b.backgroundColor()) << "the button's own background stays untouched";
}

TEST_F(PullViewTest, TapsAndHitsReachTheAction) {
    auto view = make(MFRectEdgeRight, 2);
    // A closed view has no width and would catch no touches, so it is opened first. Each button
    // then covers 74 points: x 10 lies in the first and x 100 in the second.
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-148, false, 0, 0);
    auto hit = view->hitTest({100, 45}, nullptr);
    ASSERT_EQ(hit, view->buttons()[1]);
    view->buttons()[1]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    ASSERT_EQ(delegate.tapped.size(), 1u);
    EXPECT_EQ(delegate.tapped[0], view->actions()[1]);
    EXPECT_EQ(view->hitTest({10, 45}, nullptr), view->buttons()[0]);
}

TEST_F(PullViewTest, CircularButtonsShowNoTitleAndColourTheirCircle) {
    auto view = make(MFRectEdgeRight, 2, 120, MFSwipeActionPullViewStyleCircular);
    // Circular buttons are 69 points wide, so two of them open to 138.
    EXPECT_DOUBLE_EQ(view->openThreshold(), -138);
    auto& b = *view->buttons()[0];
    EXPECT_EQ(b.className(), "MFCircularSwipeActionButton");
    b.layoutIfNeeded();
    EXPECT_EQ(b.titleForState(tv::TVControlStateNormal), "");
    EXPECT_EQ(b.backgroundView()->frame().size, (tv::TVSize{48, 48}));
    EXPECT_NEAR(b.backgroundView()->frame().midY(), 60, 0.5) << "centred, on half points";
    EXPECT_EQ(b.titleLabel()->textColor(), TVColor::redColor());
    // On confirmation every circular button takes the whole length.
    view->setState(MFSwipeStateMetConfirmationThreshold);
    // Here both buttons go to 0, while in the standard style only the primary does and the others
    // keep their places.
    view->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(-200, false, 0, 0);
    EXPECT_DOUBLE_EQ(positionX(*view->buttons()[0]), 0);
    EXPECT_DOUBLE_EQ(positionX(*view->buttons()[1]), 0);
}

TEST(SwipeActionTest, PreHandlerHandlerAndOneShotDismissal) {
    // The callbacks write into one list, so the final comparison checks their order as well as how
    // often each ran.
    std::vector<std::string> calls;
    auto a = MFSwipeAction::swipeActionWithTitleColorIconHandler(
        "Reply", TVColor::redColor(), nullptr, [&](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) { calls.push_back("handler"); });
    EXPECT_FALSE(a->isDestructive());
    EXPECT_TRUE(a->canBeTriggeredBySwipe());
    EXPECT_TRUE(a->dismissesSwipedRow());
    // No pre-handler is set yet, so this call does nothing and leaves no entry in the list.
    a->executePreHandler();
    a->setPreHandler([&](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) { calls.push_back("pre"); });
    a->executePreHandler();
    a->executeHandler();
    a->_setSwipeDismissal([&] { calls.push_back("dismiss"); });
    EXPECT_NE(a->description().find("swipeDismissal = <block>"), std::string::npos);
    a->performSwipeDismissal();
    // The dismissal is given up when it runs, so the second call finds none and "dismiss" appears
    // once. The description shows the same change, from a block to null.
    a->performSwipeDismissal();
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "handler", "dismiss"}));
    EXPECT_NE(a->description().find("title = \"Reply\"; color = #ff0000; icon = (null); isDestructive = NO; preHandler = "
                                    "<block>; handler = <block>; swipeDismissal = (null)>"),
              std::string::npos)
        << a->description();
}

TEST_F(PullViewTest, Description) {
    auto view = make(MFRectEdgeRight, 1);
    // The text is matched only up to the array's class name, because what follows differs from run
    // to run. An empty view prints nothing after "actions =".
    EXPECT_NE(view->description().find("cellEdge = TVRectEdgeRight, actions = <GndArray: "), std::string::npos);
    auto empty = make(MFRectEdgeLeft, 0);
    EXPECT_NE(empty->description().find("cellEdge = TVRectEdgeLeft, actions = >"), std::string::npos);
}

} // namespace
} // namespace tessel::quillon
