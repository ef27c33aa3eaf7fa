// The push-from-left animators when a hand sends the transition back: the
// presentation completes as not done, the move screen is not presented and
// the application's detail column shows again.
#include <gtest/gtest.h>

#include <memory>

#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_transition.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

// Runs the animator and sends the transition back at once, as a pan let go
// early would.
class SendBack : public tv::TVViewControllerInteractiveTransitioning {
public:
    explicit SendBack(std::shared_ptr<tv::TVViewControllerAnimatedTransitioning> animator) : animator_(std::move(animator)) {}
    // The order matters: the animator has to start its animations first, so that the cancel finds
    // a running transition to send back.
    void startInteractiveTransition(tv::TVViewControllerContextTransitioning& context) override {
        animator_->animateTransition(context);
        context.cancelInteractiveTransition();
    }

private:
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning> animator_;
};

class PushFromLeftDelegate : public tv::TVViewControllerTransitioningDelegate {
public:
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>
    animationControllerForPresentedControllerPresentingControllerSourceController(const tv::TVViewControllerPtr&,
                                                                                  const tv::TVViewControllerPtr&,
                                                                                  const tv::TVViewControllerPtr&) override {
        return animator;
    }
    // Returning an interaction controller makes the presentation interactive; the wrapper receives
    // the same animator that was handed out above.
    std::shared_ptr<tv::TVViewControllerInteractiveTransitioning> interactionControllerForPresentation(
        const std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>& a) override {
        return std::make_shared<SendBack>(a);
    }
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning> animator =
        std::make_shared<MFTransferSplitViewPresentationAnimationController>();
};

// The cancel comes during the present call itself, yet the way back takes animation time. The test
// therefore looks twice: right after the call, with the detail column still hidden, and again once
// the clock has been moved on.
TEST(TransferPushFromLeftTest, ACancelledPresentationCompletesAsNotDoneAndLeavesTheDetailColumnVisible) {
    runloop::RunLoop::setMainThread();
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 1024, 768});
    auto root = std::make_shared<tv::TVViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto detail = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
    root->view()->addSubview(detail->view());
    // The split view source is static and would outlast this test. A destructor resets it even
    // when an ASSERT returns early.
    struct Uninstall {
        ~Uninstall() { MFTransferSplitViewController::setApplicationSplitViewSource(nullptr); }
    } uninstall;
    // The lambda holds the detail controller by value, so it stays alive for as long as the source
    // is installed. Only the detail column is given; the other two fields are null.
    MFTransferSplitViewController::setApplicationSplitViewSource(
        [detail] { return MFTransferSplitViewController::ApplicationSplitView{nullptr, nullptr, detail}; });

    // Under the manual clock animations move on only when the test advances it, so the hidden
    // state below can be checked without a race.
    tv::TVManualClockScope clock;
    auto delegate = std::make_shared<PushFromLeftDelegate>();
    auto transfer = MFTransferSplitViewController::initWithMessages({});
    transfer->setTransitioningDelegate(delegate);
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(transfer, true, [&] { presented = true; });
    EXPECT_EQ(detail->view()->alpha(), 0) << "hidden while the screen slides in";
    // Runs the way back to its end along with its completions; every check below depends on that,
    // hence ASSERT.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(1));
    EXPECT_FALSE(presented) << "sent back: no presentation to complete";
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(transfer->view()->window());
    EXPECT_EQ(detail->view()->alpha(), 1);
    // The columns must not keep the look of the slide: they clip to their bounds again and carry
    // no shadow path.
    auto columns = transfer->multiColumnController()->view();
    EXPECT_TRUE(columns->clipsToBounds());
    EXPECT_FALSE(columns->shadowPath());
    // Nothing is left in transition: the presenter presents again.
    root->presentViewControllerAnimatedCompletion(transfer, false, [&] { presented = true; });
    EXPECT_TRUE(presented);
}

} // namespace
} // namespace tessel::quillon
