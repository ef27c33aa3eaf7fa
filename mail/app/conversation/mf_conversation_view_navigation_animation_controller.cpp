/*
 * Animates between the conversation and a single message by growing a wrapper view out of the
 * conversation cell, or shrinking it back onto the cell. Both directions share a setup step that
 * collects the views, blocks touches on the navigation bar and adds a white cover the size of the
 * bar. The wrapper carries the moving message view together with a snapshot of the cell, and the
 * completion blocks remove the temporary views, finish the transition and give the bar its touches
 * back. Without a cell or a container there is no animation.
 */
#include "mail/app/conversation/mf_conversation_view_navigation_animation_controller.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::quillon {

using tv::TVTransitionContextViewControllerKey;

namespace {

// Widths closer than this (2^-23) count as the same.
constexpr double kSameWidth = 1.1920928955078125e-07;
constexpr uint32_t kFlexibleWidthAndHeight = tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight;

// What both directions start from.
struct Setting {
    tv::TVViewPtr container, fromView, toView;
    tv::TVViewControllerPtr from, to;
    tv::TVNavigationBarPtr navBar;
    tv::TVRect navFrame;
    tv::TVViewPtr cover;
    double offset = 0;        // h
    double containerHeight = 0; // H
    tv::TVRect strip;         // of the cell's content view
};

// Has side effects on the screen: it disables the bar and adds the cover, so each caller must undo
// both in its completion block. The context must supply both view controllers.
Setting prepare(tv::TVViewControllerContextTransitioning& context, const MFExpandedMessageCell& cell, double offsetY) {
    Setting s;
    s.container = context.containerView();
    s.from = context.viewControllerForKey(TVTransitionContextViewControllerKey::From);
    s.to = context.viewControllerForKey(TVTransitionContextViewControllerKey::To);
    s.fromView = s.from->view();
    s.toView = s.to->view();
    s.navBar = MFConversationTransitionNavigationBar(*s.from);
    if (s.navBar) {
        s.navFrame = s.navBar->frame();
        s.navBar->setUserInteractionEnabled(false);
    }
    // Without a navigation bar navFrame stays at its default, and the cover takes that frame.
    s.cover = std::make_shared<tv::TVView>(s.navFrame);
    s.cover->setBackgroundColor(tv::TVColor::whiteColor());
    s.container->addSubview(s.cover);
    s.offset = offsetY;
    // Takes the bar's height off larger offsets: with a bar 44 high, 300 becomes 256, while 40
    // stays 40.
    if (s.offset > s.navFrame.height()) s.offset -= s.navFrame.height();
    s.containerHeight = s.container->bounds().height();
    // Two container heights of cell content, starting one container height above the offset but
    // not above the cell's top. With a container 600 high, an offset of 256 gives 0 to 1200, and
    // an offset of 900 gives 300 to 1500.
    s.strip = {cell.frame().minX(), std::max(s.offset - s.containerHeight, 0.0), cell.frame().width(),
               2 * s.containerHeight};
    return s;
}

void takeTouchesAgain(const tv::TVNavigationBarPtr& bar) {
    if (bar) bar->setUserInteractionEnabled(true);
}

} // namespace

tv::TVNavigationBarPtr MFConversationTransitionNavigationBar(const tv::TVViewController& from) {
    auto nav = from.navigationController();
    if (!nav) return nullptr;
    // When navigation controllers are nested, the outer one's bar is used. Just one level is
    // climbed.
    if (auto outer = nav->navigationController()) return outer->navigationBar();
    return nav->navigationBar();
}

void MFConversationTransitionMatchWidths(tv::TVViewControllerContextTransitioning& context) {
    auto from = context.viewControllerForKey(TVTransitionContextViewControllerKey::From);
    auto to = context.viewControllerForKey(TVTransitionContextViewControllerKey::To);
    if (!from || !to) return;
    auto fromView = from->view(), toView = to->view();
    // Lays the destination out at once, so that cell frames read afterwards belong to the new
    // width.
    if (std::abs(fromView->frame().width() - toView->frame().width()) >= kSameWidth) {
        toView->setFrame(fromView->frame());
        toView->layoutIfNeeded();
    }
}

const std::shared_ptr<MFInteractiveMessageDismissalTransition>&
MFConversationViewNavigationAnimationController::interactiveTransition() {
    // Made on first request and then kept; it receives the cell that is set at that moment.
    if (!transition_) {
        transition_ = std::make_shared<MFInteractiveMessageDismissalTransition>();
        transition_->setConversationCell(conversationCell_);
    }
    return transition_;
}

double MFConversationViewNavigationAnimationController::transitionDuration(tv::TVViewControllerContextTransitioning*) {
    // The context is not used, so null is fine. Both animations run for this same constant, which
    // keeps the reported time in step with them.
    return kTransitionDuration;
}

void MFConversationViewNavigationAnimationController::animateTransition(tv::TVViewControllerContextTransitioning& context) {
    if (!conversationCell_ || !context.containerView()) {
        // Nothing to grow out of: the views change places at once.
        auto to = context.viewControllerForKey(TVTransitionContextViewControllerKey::To);
        if (auto container = context.containerView(); container && to) {
            to->view()->setFrame(context.finalFrameForViewController(to.get()));
            container->addSubview(to->view());
        }
        // The context has to be completed on this path too, or the transition would stay pending.
        context.completeTransition(true);
        return;
    }
    if (transitioningBack_) animatePop_(context);
    else animatePush_(context);
}

void MFConversationViewNavigationAnimationController::animatePush_(tv::TVViewControllerContextTransitioning& context) {
    auto& cell = *conversationCell_;
    Setting s = prepare(context, cell, animationOffset_.y);
    const double navBottom = s.navFrame.maxY();

    auto wrapper = std::make_shared<_MFConversationTransitionWrapperView>();
    // The wrapper starts exactly over the cell, in the container's coordinates.
    wrapper->initWithFrame(cell.convertRectToView(cell.bounds(), s.container.get()));
    const tv::TVRect finalFrame = context.finalFrameForViewController(s.to.get());
    // The wrapper reaches above the visible area by the offset. With an offset of 256, a final
    // height of 667 and a bar ending at 64, it is 859 high, or 815 after taking off a visible
    // toolbar of 44.
    double height = s.offset + finalFrame.height() - navBottom;
    if (auto nav = s.to->navigationController(); nav && !nav->isToolbarHidden()) height -= nav->toolbar()->frame().height();
    const tv::TVRect toFrame = s.toView->frame();
    // For a view at y 0, a bar ending at 64 and an offset of 256, this gives y 192 inside the
    // wrapper. The wrapper ends at y -192, so the two cancel out and the view arrives at 0.
    s.toView->setFrame({toFrame.minX(), toFrame.minY() - navBottom + s.offset, finalFrame.width(), height});
    wrapper->addContentSubview(s.toView);

    auto single = std::dynamic_pointer_cast<MFConversationViewController>(s.to);
    auto collection = single ? single->collectionView() : nullptr;
    // Visible cells and the initial scroll offset are read below and need a finished layout.
    if (collection) collection->layoutIfNeeded();
    // Uses the pixels already on screen (false: no wait for updates), and is taken before the cell
    // is made transparent.
    auto stripSnapshot = tv::TVSnapshotView::resizableSnapshotViewFromRectAfterScreenUpdates(*cell.contentView(), s.strip, false);
    wrapper->contentView()->addSubview(stripSnapshot);
    stripSnapshot->setFrame(s.strip);

    // The new message view shows the old pixels until it has drawn.
    auto messageView = cell.messageViewController() ? cell.messageViewController()->messageContentView() : nullptr;
    if (messageView && collection) {
        // The part of the old content above the offset that is carried along, at most one
        // container height. With a container 600 high and an offset of 900, shown is 600 and the
        // part starts at 300 plus the header height and is 1800 high.
        const double shown = std::max(std::min(s.containerHeight, s.offset), 0.0);
        const double margin = messageView->layoutMargins().left;
        const tv::TVRect part{margin, std::max(s.offset, 0.0) + messageView->headerHeight() - shown, cell.frame().width(),
                              shown + 2 * s.containerHeight};
        auto previous = tv::TVSnapshotView::resizableSnapshotViewFromRectAfterScreenUpdates(*cell.contentView(), part, false);
        previous->setFrame({{margin, std::max(single->initialScrollOffset().y - shown, 0.0)}, part.size});
        auto visible = collection->visibleCells();
        // The first visible cell stands for the opened message. If it is not an expanded cell with
        // a content view, the snapshot goes unused.
        auto first = visible.empty() ? nullptr : std::dynamic_pointer_cast<MFExpandedMessageCell>(visible.front());
        if (first && first->messageViewController())
            if (auto target = first->messageViewController()->messageContentView())
                target->setPreviousContentSnapshot(previous);
    }

    s.container->addSubview(wrapper);
    s.cover->setAlpha(0);
    // Hides the original while the wrapper stands in for it; the completion block makes it opaque
    // again.
    cell.setAlpha(0);

    const tv::TVRect wrapperEnd{finalFrame.minX(), std::min(navBottom, navBottom - s.offset), finalFrame.width(), height};
    // The completion block outlives this call, so it holds the context and the cell by shared
    // pointer. The animation block captures locals by reference and must run before this function
    // returns.
    auto ctx = context.shared_from_this();
    auto cellRef = conversationCell_;
    tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        kTransitionDuration, 0, kPushDamping, 0, 0,
        [&] {
            wrapper->setFrame(wrapperEnd);
            wrapper->shadowView()->setAlpha(1);
            stripSnapshot->setAlpha(0);
            s.cover->setAlpha(1);
        },
        [ctx, s, wrapper, finalFrame, cellRef](bool finished) {
            s.toView->setAutoresizingMask(kFlexibleWidthAndHeight);
            s.toView->setFrame(finalFrame);
            // Moves the view out of the wrapper into the container. This has to precede the
            // wrapper's removal, which would otherwise take the view off screen with it.
            s.container->addSubview(s.toView);
            s.cover->removeFromSuperview();
            wrapper->removeFromSuperview();
            ctx->completeTransition(finished);
            takeTouchesAgain(s.navBar);
            cellRef->setAlpha(1);
        });
}

void MFConversationViewNavigationAnimationController::animatePop_(tv::TVViewControllerContextTransitioning& context) {
    // Must come before the setup and the frame conversion below, because both read the cell's
    // frame, which a new width can change.
    MFConversationTransitionMatchWidths(context);
    auto& cell = *conversationCell_;
    Setting s = prepare(context, cell, animationOffset_.y);
    const double navBottom = s.navFrame.maxY();

    s.container->addSubview(s.toView);
    const tv::TVRect cellFrame = cell.convertRectToView(cell.bounds(), s.toView.get());
    const tv::TVRect initial = context.initialFrameForViewController(s.from.get());
    auto wrapper = std::make_shared<_MFConversationTransitionWrapperView>();
    // Starts as the area below the navigation bar, which the message occupies now.
    wrapper->initWithFrame({initial.minX(), navBottom, initial.width(), initial.height() - navBottom});
    wrapper->shadowView()->setAlpha(1);

    // Waits for screen updates (true), unlike the push, because the conversation's view has just
    // been put back into the container and may not have been drawn yet.
    auto stripSnapshot = tv::TVSnapshotView::resizableSnapshotViewFromRectAfterScreenUpdates(*cell.contentView(), s.strip, true);
    wrapper->contentView()->addSubview(stripSnapshot);
    stripSnapshot->setFrame(s.strip);
    const tv::TVRect fromFrame = s.fromView->frame();
    // Makes up for the wrapper's own position: with a bar ending at 64, the view sits at -64
    // inside a wrapper at 64, so nothing jumps when the animation starts.
    s.fromView->setFrame(fromFrame.offsetBy(0, -navBottom));
    s.fromView->setAlpha(1);
    wrapper->addContentSubview(s.fromView);
    s.container->addSubview(wrapper);

    auto ctx = context.shared_from_this();
    tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        kTransitionDuration, 0, kPopDamping, 0, 0,
        [&] {
            // The wrapper shrinks onto the cell while the message fades out, which leaves the
            // cell's snapshot showing at the end.
            wrapper->setFrame(cellFrame);
            wrapper->shadowView()->setAlpha(0);
            s.fromView->setAlpha(0);
            s.cover->setAlpha(0);
        },
        [ctx, s, wrapper](bool finished) {
            s.cover->removeFromSuperview();
            // The message's view is still inside the wrapper and leaves the screen with it.
            wrapper->removeFromSuperview();
            ctx->completeTransition(finished);
            takeTouchesAgain(s.navBar);
        });
}

} // namespace tessel::quillon
