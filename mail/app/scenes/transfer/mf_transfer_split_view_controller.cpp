/*
 * Runs the transfer screen as a split view, with mailbox picking in a multi-column primary side
 * and the stack of messages in the secondary one. The picker and the stack are created on first
 * demand and wired together in viewWillAppear(), which borrows column widths and mode from the
 * application's own split view, reached through a process-wide source. Later column changes go the
 * other way and resize the application's split view. Two animators slide the columns in from the
 * leading edge and out again. When the picker asks for a message to be flown to a mailbox, a
 * temporary view makes the trip and the caller's completion runs once it lands.
 */
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/scenes/transfer/mf_split_view_column_modes.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_snapshot_view.h"

#include <mutex>

namespace tessel::quillon {

namespace {

constexpr double kFlightRise = 450;
constexpr double kFlightSeconds = 0.5;
constexpr double kFlightEndScale = 0.08;
constexpr double kEnsureVisibleSeconds = 0.35;

// This mutex and the source below are function-local statics, so each is built on first use and
// the setter works even when called during static initialisation.
std::mutex& splitViewSourceMutex() {
    static std::mutex m;
    return m;
}
MFTransferSplitViewController::ApplicationSplitViewSource& splitViewSource() {
    static MFTransferSplitViewController::ApplicationSplitViewSource source;
    return source;
}

} // namespace

// The new source replaces the previous one. An empty function is allowed and makes
// applicationSplitView() return an empty result.
void MFTransferSplitViewController::setApplicationSplitViewSource(ApplicationSplitViewSource source) {
    std::lock_guard lock(splitViewSourceMutex());
    splitViewSource() = std::move(source);
}

MFTransferSplitViewController::ApplicationSplitView MFTransferSplitViewController::applicationSplitView() {
    ApplicationSplitViewSource source;
    {
        // The source is copied under the lock and called after it is released. The mutex is not
        // recursive, so a source that called setApplicationSplitViewSource() with the lock still
        // held would deadlock.
        std::lock_guard lock(splitViewSourceMutex());
        source = splitViewSource();
    }
    // Without a source the members are empty, so callers test each one before using it.
    return source ? source() : ApplicationSplitView{};
}

// Smaller y is higher on the screen, so subtracting the rise lifts the middle point. From (100,
// 600) to (300, 200) the plain midpoint is (200, 400) and the lifted one (200, -50).
TransferFlightPath transferFlightPath(tv::TVPoint start, tv::TVPoint end) {
    return {start, {(start.x + end.x) / 2, (start.y + end.y) / 2 - kFlightRise}, end};
}

// The start offset is relative to the resting frame. A width of 640 gives -640 with a shadow
// offset of 3, or 640 with -3 right to left. The presentation slides from this offset to rest, and
// the dismissal slides from rest to it.
TransferPushFromLeftGeometry transferPushFromLeftGeometry(double width, bool rightToLeft) {
    // The leading edge is the left one, the right one right to left.
    return {rightToLeft ? width : -width, rightToLeft ? -3.0 : 3.0};
}

std::shared_ptr<MFTransferSplitViewController> MFTransferSplitViewController::initWithMessagesOptions(
    std::vector<mail::MFMailMessageRef> messages, uint64_t options) {
    auto controller = std::shared_ptr<MFTransferSplitViewController>(new MFTransferSplitViewController());
    controller->messages_ = std::move(messages);
    controller->options_ = options;
    // The controller is its own delegate. The aliasing constructor shares the controller's
    // ownership count while pointing at its delegate base; a shared_ptr made from the raw pointer
    // would start a second count and delete the object twice.
    controller->setDelegate(std::shared_ptr<tv::TVSplitViewControllerDelegate>(
        controller, static_cast<tv::TVSplitViewControllerDelegate*>(controller.get())));
    return controller;
}

// Gives MFTransferStack and MFTransferScreen makers that build the classes used here, so code
// going through those two need not name them.
void MFTransferSplitViewController::installForTransferScreens() {
    MFTransferStack::setMaker([] { return std::make_shared<MFTransferStackViewController>(); });
    MFTransferScreen::setMaker([](std::vector<mail::MFMailMessageRef> messages, uint64_t options) -> std::shared_ptr<MFTransferScreen> {
        return initWithMessagesOptions(std::move(messages), options);
    });
}

// Built on the first call from messages_ and options_ as they stand then; later calls return the
// same object.
const std::shared_ptr<TransferNavigationController>& MFTransferSplitViewController::transferNavigationController() {
    if (!navigation_) navigation_ = TransferNavigationController::initWithMessagesOptions(messages_, options_);
    return navigation_;
}

// Kept after the first call, so viewWillAppear() and the flight methods work on the same stack.
const std::shared_ptr<MFTransferStackViewController>& MFTransferSplitViewController::stackViewController() {
    if (!stack_) stack_ = std::make_shared<MFTransferStackViewController>();
    return stack_;
}

// Passing false leaves services null and so clears the transitioning delegate. The same happens
// when there are no services or the scene controller is of another class.
void MFTransferSplitViewController::setUsePushFromLeftPresentation(bool push) {
    pushFromLeft_ = push;
    auto services = push ? MailAppServices::shared() : nullptr;
    setTransitioningDelegate(
        services ? std::dynamic_pointer_cast<MFApplicationSceneController>(services->sceneViewController()) : nullptr);
}

namespace {

constexpr double kPushFromLeftSeconds = 0.3;

// The edge shadow of the view that slides: black, half opaque, 3 points
// towards the trailing side, in the shape of its bounds.
void setEdgeShadow(tv::TVView& view, double offsetX) {
    view.setShadowColor(tv::TVColor::blackColor());
    view.setShadowOpacity(0.5);
    view.setShadowOffset({offsetX, 0});
    // The path is a copy of the bounds at this moment and does not follow a later resize. Both
    // animators only move the view and keep its size, so it stays right during the slide.
    view.setShadowPath(tv::TVView::ShadowPath{view.bounds(), 0});
    // The shadow falls outside the bounds and would be cut off with clipping on.
    view.setClipsToBounds(false);
}

bool isRightToLeft(const tv::TVView& view) {
    return view.traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

// A damping of 1 with no initial velocity makes the spring settle without overshooting, so the
// columns do not swing past their resting place.
void pushFromLeftSpring(const std::function<void()>& animations, const std::function<void(bool)>& completion) {
    tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(kPushFromLeftSeconds, 0, 1, 0, 0,
                                                                                          animations, completion);
}

// Null when the controller is not a transfer screen or has no column controller; both animators
// then finish without a slide.
tv::TVViewPtr multiColumnViewOf(const tv::TVViewControllerPtr& controller) {
    auto transfer = std::dynamic_pointer_cast<MFTransferSplitViewController>(controller);
    auto columns = transfer ? transfer->multiColumnController() : nullptr;
    return columns ? columns->view() : nullptr;
}

// What both animators read first: the context, kept for their
// completions, its container and the incoming side.
struct TransitionParts {
    // The completions run after animateTransition() has returned, when its reference alone would
    // not keep the context alive. They capture this pointer instead.
    std::shared_ptr<tv::TVViewControllerContextTransitioning> keep;
    tv::TVViewPtr container;
    tv::TVViewControllerPtr to;
    tv::TVViewPtr toView;
};
// shared_from_this() requires the context to be owned by a shared_ptr already.
TransitionParts transitionParts(tv::TVViewControllerContextTransitioning& context) {
    return {context.shared_from_this(), context.containerView(),
            context.viewControllerForKey(tv::TVTransitionContextViewControllerKey::To),
            context.viewForKey(tv::TVTransitionContextViewKey::To)};
}

} // namespace

void MFTransferSplitViewPresentationAnimationController::animateTransition(tv::TVViewControllerContextTransitioning& context) {
    auto [keep, container, presented, presentedView] = transitionParts(context);
    if (!container || !presented || !presentedView) {
        // Each early exit has to complete the transition too, since the toolkit waits for that
        // call before it treats the transition as over.
        context.completeTransition(false);
        return;
    }
    container->addSubview(presentedView);
    // Final frame and layout come before the columns are measured, because the frame read from
    // them further down is taken as their resting place.
    presentedView->setFrame(context.finalFrameForViewController(presented.get()));
    presentedView->layoutIfNeeded();
    auto columns = multiColumnViewOf(presented);
    auto parent = columns ? columns->superview() : nullptr;
    if (!parent) {
        // Nothing of ours to slide: the screen stands where it ends.
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    // The application's own columns, still, under the ones that slide in.
    const auto application = MFTransferSplitViewController::applicationSplitView();
    tv::TVViewPtr snapshot;
    if (application.multiColumnController) {
        auto source = application.multiColumnController->view();
        snapshot = tv::TVSnapshotView::snapshotOfViewAfterScreenUpdates(*source, false);
        // A view's frame is expressed in its superview's coordinates, hence the conversion from
        // the superview and not from the source itself.
        snapshot->setFrame(parent->convertRectFromView(source->frame(), source->superview().get()));
        parent->insertSubviewBelowSubview(snapshot, columns.get());
    }
    // The columns start outside their parent and have their own clipping turned off for the
    // shadow, so the parent must do the clipping.
    parent->setClipsToBounds(true);
    const auto frame = columns->frame();
    const auto geometry = transferPushFromLeftGeometry(frame.width(), isRightToLeft(*container));
    setEdgeShadow(*columns, geometry.shadowOffsetX);
    // Left to right, columns resting at x 0 with a width of 640 start at x -640.
    columns->setFrame({frame.origin.x + geometry.startOffsetX, frame.origin.y, frame.width(), frame.height()});
    // viewIfLoaded() avoids loading a detail view merely to hide it. The completion sets its alpha
    // back to 1 whether or not the animation finished.
    auto detail = application.detailNavigationController ? application.detailNavigationController->viewIfLoaded() : nullptr;
    if (detail) detail->setAlpha(0);
    auto scene = std::dynamic_pointer_cast<MFApplicationSceneController>(MFMailAppSceneViewController());
    if (scene) scene->setShowWallpaperBackground(true);
    // keep is a structured binding, which a C++17 lambda cannot capture by plain name, so it gets
    // an initialiser. completeTransition() comes last, once the snapshot and the shadow are gone.
    pushFromLeftSpring([columns, frame] { columns->setFrame(frame); }, [keep = keep, columns, snapshot, detail](bool) {
        if (snapshot) snapshot->removeFromSuperview();
        columns->setClipsToBounds(true);
        columns->setShadowPath(std::nullopt);
        if (detail) detail->setAlpha(1);
        keep->completeTransition(!keep->transitionWasCancelled());
    });
}

void MFTransferSplitViewDismissalAnimationController::animateTransition(tv::TVViewControllerContextTransitioning& context) {
    auto [keep, container, destination, destinationView] = transitionParts(context);
    // The incoming view may be absent, when the presenter's view was left in place. If there is
    // one, it is added before the early exit below, so it is in the container even when nothing
    // slides.
    if (destinationView && container) container->addSubview(destinationView);
    auto columns = multiColumnViewOf(context.viewControllerForKey(tv::TVTransitionContextViewControllerKey::From));
    if (!container || !columns || !columns->superview()) {
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    auto snapshot = tv::TVSnapshotView::snapshotOfViewAfterScreenUpdates(*columns, false);
    // The snapshot goes into the container and not beside the columns, so their frame is converted
    // to container coordinates first.
    const auto frame = container->convertRectFromView(columns->frame(), columns->superview().get());
    snapshot->setFrame(frame);
    // Added after the destination view, so it lies on top of it and uncovers it while sliding
    // away.
    container->addSubview(snapshot);
    const auto geometry = transferPushFromLeftGeometry(frame.width(), isRightToLeft(*container));
    setEdgeShadow(*snapshot, geometry.shadowOffsetX);
    // The presenter's view stays under the leaving screen here rather than
    // coming over it: the leaving view gives way to its snapshot meanwhile.
    auto leaving = destinationView ? nullptr : context.viewForKey(tv::TVTransitionContextViewKey::From);
    if (leaving) leaving->setHidden(true);
    const auto destinationFrame = destination ? context.finalFrameForViewController(destination.get()) : tv::TVRectZero;
    pushFromLeftSpring([snapshot, frame, geometry, destinationView = destinationView, destinationFrame] {
        // The slide ends one full width past the leading edge: left to right, a 640 wide snapshot
        // at x 0 ends at x -640.
        snapshot->setFrame({frame.origin.x + geometry.startOffsetX, frame.origin.y, frame.width(), frame.height()});
        if (destinationView) destinationView->setFrame(destinationFrame);
    }, [keep = keep, snapshot, leaving](bool) {
        snapshot->removeFromSuperview();
        // Shown again even after a cancelled transition, where the screen stays up and would
        // otherwise remain hidden.
        if (leaving) leaving->setHidden(false);
        keep->completeTransition(!keep->transitionWasCancelled());
    });
}

void MFTransferSplitViewController::viewWillAppear(bool animated) {
    tv::TVSplitViewController::viewWillAppear(animated);
    // The application shows through where the columns leave room.
    view()->setBackgroundColor(tv::TVColor::clearColor());
    view()->setOpaque(false);
    // The stack object is reused, so it is popped from the navigation controller it tops before it
    // becomes the root of a new one below. The pop is not animated, so no animation is running
    // when the stack moves.
    auto stack = stackViewController();
    // In edit mode the list pushed the stack into its detail column.
    if (auto owner = stack->navigationController(); owner && owner->topViewController() == stack) owner->popViewControllerAnimated(false);
    auto nav = transferNavigationController();
    auto self = std::static_pointer_cast<MFTransferSplitViewController>(sharedController());
    nav->mailboxPickerController()->setAnimationDelegate(std::shared_ptr<TransferMailboxPickerAnimationDelegate>(
        self, static_cast<TransferMailboxPickerAnimationDelegate*>(this)));
    stackNavigation_ = std::make_shared<tv::TVNavigationController>();
    stackNavigation_->initWithRootViewController(stack);
    // These defaults stand unless the application has a split view and at least two column widths.
    // Application widths of 280, 360 and 500 give 280 and 360 here.
    std::vector<double> widths{320, 320};
    const auto application = applicationSplitView();
    const auto& appSplit = application.splitView;
    const auto& appColumns = application.multiColumnController;
    if (appSplit && appColumns && appColumns->columnWidths().size() >= 2) {
        const auto& w = appColumns->columnWidths();
        widths = {w[0], w[1]};
    }
    auto multiColumn = std::make_shared<tv::TVMultiColumnViewController>();
    multiColumn->initWithNavigationControllerColumnWidths(nav, widths);
    multiColumn->setDelegate(std::shared_ptr<tv::TVMultiColumnViewControllerDelegate>(
        self, static_cast<tv::TVMultiColumnViewControllerDelegate*>(this)));
    multiColumn_ = multiColumn;
    setViewControllers({multiColumn_, stackNavigation_});
    // With two or more columns visible in the application, the primary side is made wide enough
    // for both columns here as well. forceTwoColumnMode() does its own layout, so the other branch
    // only has to lay out.
    if (appSplit && appSplit->visibleColumnCount() >= 2) forceTwoColumnMode(*this, *multiColumn_);
    else if (isViewLoaded()) view()->layoutIfNeeded();
    stack->setTransferOptions(options_);
    stack->displayStackedViewsForMessagesAnimated(messages_, true);
}

void MFTransferSplitViewController::viewDidAppear(bool animated) {
    tv::TVSplitViewController::viewDidAppear(animated);
    if (displayMode() == tv::TVSplitViewControllerDisplayMode::PrimaryHidden) ensurePrimaryViewControllerIsVisibleAnimated(true);
}

void MFTransferSplitViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    tv::TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) {
    tv::TVSplitViewController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    ensurePrimaryViewControllerIsVisibleAnimated(false);
}

// Asking for the overlay mode brings a hidden primary side into view; Automatic then hands the
// choice of mode back to the toolkit. Unanimated, both steps happen in this call.
void MFTransferSplitViewController::ensurePrimaryViewControllerIsVisibleAnimated(bool animated) {
    setPreferredDisplayMode(tv::TVSplitViewControllerDisplayMode::PrimaryOverlay);
    if (!animated) {
        setPreferredDisplayMode(tv::TVSplitViewControllerDisplayMode::Automatic);
        return;
    }
    // The animation block is empty and only the completion matters. It holds the controller
    // weakly, so a screen that goes away in the meantime is neither kept alive nor touched.
    std::weak_ptr<MFTransferSplitViewController> weak = std::static_pointer_cast<MFTransferSplitViewController>(sharedController());
    tv::TVView::animateWithDuration(kEnsureVisibleSeconds, {}, [weak](bool) {
        if (auto self = weak.lock()) self->setPreferredDisplayMode(tv::TVSplitViewControllerDisplayMode::Automatic);
    });
}

void MFTransferSplitViewController::splitViewControllerWillChangeToDisplayMode(tv::TVSplitViewController&,
                                                                             tv::TVSplitViewControllerDisplayMode) {
    // Tapping the dimmed area does not close the overlaid picker: the
    // toolkit's overlay has no dismissing tap of its own.
}

// The first report only sets the flag and leaves the application's split view alone. After that,
// one column selects the single-column width and any other count the two-column one, both computed
// from the application's own column widths.
void MFTransferSplitViewController::multiColumnViewControllerWillShowColumns(tv::TVMultiColumnViewController&, unsigned columns) {
    if (!receivedFirstNumColumnChange_) {
        receivedFirstNumColumnChange_ = true;
    } else if (auto application = applicationSplitView(); application.splitView && application.multiColumnController) {
        if (columns == 1) forceSingleColumnMode(*application.splitView, *application.multiColumnController);
        else forceTwoColumnMode(*application.splitView, *application.multiColumnController);
    }
    // The account list is told on the first report too. navigation_ is read directly because
    // transferNavigationController() would create the picker from inside this callback.
    if (navigation_ && navigation_->accountListController()) navigation_->accountListController()->setNumVisibleColumns(columns);
}

bool MFTransferSplitViewController::transferMailboxPickerControllerAnimateMessageToPointInView(
    TransferMailboxPickerController&, tv::TVPoint point, const tv::TVViewPtr& inView, std::function<void()> didFinish) {
    auto stack = stackViewController();
    auto container = stack->isViewLoaded() ? stack->stackContainerView() : nullptr;
    // False means that no flight started and didFinish will not be called. After true, it is
    // called when the animation completes.
    if (!container || !container->superview() || !isViewLoaded()) return false;
    // A null target view stands for the window. Without inView the point is taken to be in window
    // coordinates already.
    const auto windowPoint = inView ? inView->convertPointToView(point, nullptr) : point;
    // A stand-in for the stack flies; the real one stays hidden meanwhile.
    auto flying = std::make_shared<tv::TVView>(view()->convertRectFromView(container->frame(), container->superview().get()));
    flying->setBackgroundColor(stack->conversationColor());
    view()->addSubview(flying);
    container->setHidden(true);
    const auto path = transferFlightPath(flying->center(), view()->convertPointFromView(windowPoint, nullptr));
    // Follows the toolkit's slow-motion factor: at a coefficient of 2 the flight lasts 1 second.
    const double seconds = kFlightSeconds * tv::TVView::animationDragCoefficient();
    tv::TVView::animateWithDuration(seconds, [flying, path] {
        const auto f = flying->frame();
        // The view shrinks around the end point. A stack of 400 by 600 ends as 32 by 48, with its
        // origin 16 left of the target and 24 above it.
        const double w = f.size.width * kFlightEndScale, h = f.size.height * kFlightEndScale;
        flying->setFrame({path.end.x - w / 2, path.end.y - h / 2, w, h});
        flying->setAlpha(0);
    }, [flying, container, didFinish](bool) {
        flying->removeFromSuperview();
        // The real stack is visible again before didFinish runs, so the caller can change or lay
        // it out in its normal state.
        container->setHidden(false);
        if (didFinish) didFinish();
    });
    return true;
}

bool MFTransferSplitViewController::transferMailboxPickerControllerAnimateMessageToThumbnailFrameInView(
    TransferMailboxPickerController&, const tv::TVRect& frame, const tv::TVViewPtr&, std::function<void()> completion) {
    auto stack = stackViewController();
    auto delegate = stack->delegate();
    auto snapshot = delegate ? delegate->snapshotViewOfCurrentlySelectedMailMessageForStackViewController(*stack) : nullptr;
    auto app = tv::TVApplication::sharedApplication();
    auto window = app ? app->keyWindow() : nullptr;
    // Without a stack delegate, a snapshot or a key window nothing is animated, and completion is
    // not called.
    if (!snapshot || !window) return false;
    window->addSubview(snapshot);
    tv::TVView::animateWithDuration(0.2, [snapshot, frame] { snapshot->setFrame(frame); }, [snapshot, completion](bool) {
        snapshot->removeFromSuperview();
        if (completion) completion();
    });
    return true;
}

// The message itself is not consulted: the answer is whatever tops the application's detail
// navigation. It is null when there is none or its view has not been loaded, and asking does not
// load it.
tv::TVViewPtr MFTransferSplitViewController::transferMailboxPickerControllerViewForMessage(TransferMailboxPickerController&,
                                                                                          const mail::MFMailMessageRef&) {
    auto detail = applicationSplitView().detailNavigationController;
    auto top = detail ? detail->topViewController() : nullptr;
    return top && top->isViewLoaded() ? top->view() : nullptr;
}

} // namespace tessel::quillon
