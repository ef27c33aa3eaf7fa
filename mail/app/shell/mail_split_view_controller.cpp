/*
 * Drives the mail window's split view: a multi-column list side as primary and a message detail
 * navigation controller as secondary. The initialiser wires both and makes the controller its own
 * delegate, so it has to run before the other calls mean anything. Showing and hiding the primary
 * goes through the preferred display mode, which is handed back to automatic where that looks the
 * same. The first display mode change installs a pan and a tap recognizer, which share their state
 * with the dimming of panes. Collapse and separation are decided from that dimming, the focus flag
 * and whether a conversation is loaded.
 */
#include "mail/app/shell/mail_split_view_controller.h"

#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_browser_support.h"
#include "mail/app/shell/mail_navigation_controller.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

#include <algorithm>
#include <cmath>

namespace tessel::quillon {

using namespace tessel::tv;
using Mode = TVSplitViewControllerDisplayMode;

namespace {

const log::Logger& splitLog() {
    static const log::Logger logger("com.corvex.mail", "MailSplitViewController");
    return logger;
}

// Size transitions are told while the application was launched to run its
// tests: the rotation runs wait for them.
bool runningPerformanceTest() {
    // Without an application controller the answer is false, so the size notifications are simply
    // not posted.
    auto app = MailAppController::sharedController();
    return app && app->launchedToTest;
}

bool landscapeSwipeBack() { return gnd::GndUserDefaults::standardUserDefaults().boolForKey("LandscapeSwipeBack"); }

bool isPad() { return TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad; }

// Result is 0 to 90 degrees whichever way the finger moves, because both components are taken as
// absolute values. A translation of (-30, 30) gives 45; (30, 40) gives about 53. No movement
// counts as 0, so a caller that must refuse a still finger has to test for that itself.
double angleAboveHorizontal(TVPoint t) {
    if (t.x == 0 && t.y == 0) return 0;
    return std::atan2(std::fabs(t.y), std::fabs(t.x)) * 180.0 / M_PI;
}

// Unanimated calls take the same route with a duration of 0, so callers hand over their changes
// and completion in one way for both cases.
void springAnimate(bool animated, const std::function<void()>& animations, const std::function<void(bool)>& completion) {
    // Spring of 0.3 s, no delay, damping 1, initial velocity 0.
    TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(animated ? 0.3 : 0, 0, 1, 0, 0,
                                                                                       animations, completion);
}

} // namespace

// ---- MailSplitViewController ------------------------------------------------------------

MailSplitViewController::MailSplitViewController() : TVSplitViewController(TVSplitViewControllerStyle::DoubleColumn) {}
MailSplitViewController::~MailSplitViewController() = default;

tv::TVNavigationControllerPtr MailSplitViewController::messageListDetailNavigationController() const {
    return messageDetailNavController_;
}

// The cast is unchecked: it relies on sharedController() answering with this very object.
// Callbacks that may outlive the controller turn the result into a weak pointer.
std::shared_ptr<MailSplitViewController> MailSplitViewController::self_() {
    return std::static_pointer_cast<MailSplitViewController>(sharedController());
}

std::shared_ptr<MailSplitViewController>
MailSplitViewController::initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
    const tv::TVMultiColumnViewControllerPtr& multiColumnController,
    const std::shared_ptr<MailNavigationController>& mailNavigationController,
    const std::shared_ptr<MailDetailNavigationController>& mailDetailNavigationController, unsigned numVisibleColumns) {
    numVisibleColumns_ = numVisibleColumns;
    detailDimmingViews_.clear();
    multiColumnController_ = multiColumnController;
    messageListNavController_ = mailNavigationController;
    messageDetailNavController_ = mailDetailNavigationController;
    setViewControllers({multiColumnController_, messageDetailNavController_});
    auto self = self_();
    // The delegate pointer is built with the aliasing constructor: it shares ownership with self
    // but points at the delegate base inside this object.
    setDelegate(std::shared_ptr<TVSplitViewControllerDelegate>(self, static_cast<TVSplitViewControllerDelegate*>(this)));
    if (numVisibleColumns_ == 2) {
        // The column change is queued on the main queue, so it runs after this initialiser has
        // returned rather than in the middle of it. The weak capture means a controller released
        // before then is skipped instead of being kept alive by the queue.
        std::weak_ptr<MailSplitViewController> weak = self;
        dispatch::Queue::main()->async([weak] {
            if (auto s = weak.lock()) s->_forceTwoColumnMode();
        });
    }
    // Until something else reports focus, the list side counts as focused. The collapse decision
    // reads this flag last, after the conversation and dimming checks.
    primaryHasFocus_ = true;
    return self;
}

void MailSplitViewController::loadView() {
    TVSplitViewController::loadView();
    view()->setBackgroundColor(TVColor::clearColor());
    view()->setOpaque(false);
}

// The recognizers do not exist before the first display mode change, hence the null checks. A
// value set earlier is not lost, since _createAndAttachOverlayGestures reads the flag when it
// makes them. Turning the flag on also brings back a primary that is currently hidden; turning it
// off changes no display mode.
void MailSplitViewController::setPrimaryAlwaysVisible(bool v) {
    primaryAlwaysVisible_ = v;
    if (overlaySwipeRecognizer_) overlaySwipeRecognizer_->setEnabled(!v);
    if (overlayTapRecognizer_) overlayTapRecognizer_->setEnabled(!v);
    if (v && displayMode() == Mode::PrimaryHidden) setPrimaryVisibleAnimatedCompletion(true, true);
}

void MailSplitViewController::setMailDisplayModeButtonTitle(const std::string& title) {
    if (title == mailDisplayModeButtonTitle_) return;
    mailDisplayModeButtonTitle_ = title;
    _updateDisplayModeButtonItem();
}

void MailSplitViewController::setMailDisplayModeButtonImage(const TVImagePtr& image) {
    // Images are compared by pointer, so a different object with the same picture still updates
    // the button.
    if (image == mailDisplayModeButtonImage_) return;
    mailDisplayModeButtonImage_ = image;
    _updateDisplayModeButtonItem();
}

void MailSplitViewController::setPrimaryVisibleAnimatedCompletion(bool visible, bool animated,
                                                                  std::function<void(bool)> completion) {
    // Visible maps to the overlay mode, not to the side-by-side one. When animated, the completion
    // belongs to the spring; otherwise it is called here with true, before the preference is
    // released. The release below does not wait for an animation to end.
    Mode mode = visible ? Mode::PrimaryOverlay : Mode::PrimaryHidden;
    if (animated) {
        springAnimate(true, [this, mode] { setPreferredDisplayMode(mode); }, completion);
    } else {
        setPreferredDisplayMode(mode);
        if (completion) completion(true);
    }
    releasePreferredDisplayMode_();
}

void MailSplitViewController::releasePreferredDisplayMode_() {
    // Leave the platform free to change the mode afterwards. TouchViews has
    // no memory of an overlaid primary once the preference is automatic
    // again, so the preference is released only where automatic shows the
    // same thing; a size transition releases it otherwise.
    if (preferredDisplayMode() == Mode::Automatic) return;
    // Predicts what automatic would show from the shape alone: 1024 by 768 gives AllVisible, 768
    // by 1024 gives PrimaryHidden, and a square counts as tall. So hiding the primary in a tall
    // window can release the preference at once, while an overlay there keeps it, since the
    // current mode differs from the prediction. Before the view is loaded the screen's bounds
    // stand in, which avoids loading the view just to measure it.
    TVRect b = isViewLoaded() ? view()->bounds() : TVScreen::mainScreen().bounds();
    Mode automatic = b.width() > b.height() ? Mode::AllVisible : Mode::PrimaryHidden;
    if (isCollapsed() || displayMode() == automatic) setPreferredDisplayMode(Mode::Automatic);
}

bool MailSplitViewController::isDetailVisible() const {
    // Side by side, the detail pane counts as visible by definition. Collapsed, the detail
    // navigation controller is itself an entry in the list's stack, and it is visible just when it
    // is the last one.
    if (!isCollapsed()) return true;
    if (!messageListNavController_) return false;
    const auto& stack = messageListNavController_->viewControllers();
    return !stack.empty() && stack.back() == messageDetailNavController_;
}

void MailSplitViewController::setDetailDimmedAboveViewControllersAnimated(bool dimmed,
                                                                          const std::vector<TVViewControllerPtr>& vcs,
                                                                          bool animated) {
    // The flag changes at most once per switch: a second request to dim is ignored even if it
    // names other panes, so callers must undim before dimming a different set. The list of
    // controllers matters only when dimming; undimming works from the views remembered earlier.
    if (dimmed == detailDimmed_) return;
    detailDimmed_ = dimmed;
    if (dimmed) {
        for (const auto& vc : vcs) {
            if (!vc) continue;
            auto target = vc->view();
            auto dim = std::make_shared<TVView>(target->bounds());
            dim->setBackgroundColor(TVColorQuillon::mailDimmingColor());
            dim->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
            dim->setAlpha(0);
            // A view added while collapsed starts hidden and is revealed by the separation
            // callback. Hiding is kept apart from alpha, so the fade can run regardless.
            dim->setHidden(isCollapsed());
            target->addSubview(dim);
            detailDimmingViews_.push_back(dim);
        }
        if (detailDimmingViews_.empty()) return;
        auto views = detailDimmingViews_;
        springAnimate(animated, [views] { for (auto& v : views) v->setAlpha(1); }, {});
    } else {
        if (detailDimmingViews_.empty()) return;
        auto views = detailDimmingViews_;
        // A new dimming can begin while this fade is still running, and its views then join the
        // same list. The completion therefore erases just the views it captured: if A and B were
        // fading and C was added meanwhile, the list goes from A, B, C to C. The views are
        // detached from their panes even when the controller is gone.
        std::weak_ptr<MailSplitViewController> weak = self_();
        springAnimate(animated, [views] { for (auto& v : views) v->setAlpha(0); }, [weak, views](bool) {
            for (auto& v : views) v->removeFromSuperview();
            if (auto s = weak.lock()) {
                auto& list = s->detailDimmingViews_;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const TVViewPtr& v) {
                    return std::find(views.begin(), views.end(), v) != views.end();
                }), list.end());
            }
        });
    }
}

// Leaves detailDimmed_ and the list untouched, so dimming put out of sight by a collapse comes
// back on separation without being rebuilt.
void MailSplitViewController::setDimmingViewsHidden_(bool hidden) {
    for (auto& v : detailDimmingViews_) v->setHidden(hidden);
}

void MailSplitViewController::focusViewControllerSenderAnimated(const TVViewControllerPtr& viewController,
                                                                const TVViewControllerPtr& sender, bool animated) {
    // Reacts only to focus inside the multi-column controller. The kind of the sender picks the
    // panes to dim; a sender that is neither a mailbox list nor a message list changes nothing,
    // and a message list matters only with two visible columns.
    if (!multiColumnController_ || viewController != multiColumnController_) return;
    auto navs = multiColumnController_->navigationControllers();
    if (sender && browser::isMailboxList(sender.get())) {
        if (numVisibleColumns_ == 2 && !navs.empty())
            setDetailDimmedAboveViewControllersAnimated(true, {navs.front(), messageDetailNavController_}, animated);
        else
            setDetailDimmedAboveViewControllersAnimated(true, {messageDetailNavController_}, animated);
    } else if (sender && browser::isMessageList(sender.get()) && numVisibleColumns_ == 2) {
        // The mailbox column is found through the picker's parent first. Failing that, the first
        // navigation controller is taken, but only if there are at least two, because a lone one
        // would be the message list's own. With no column found, nothing is dimmed and
        // detailDimmed_ stays as it was.
        TVViewControllerPtr mailboxColumn;
        if (auto picker = browser::appMailboxPicker()) mailboxColumn = picker->parentViewController();
        if (!mailboxColumn && navs.size() >= 2) mailboxColumn = navs.front();
        if (mailboxColumn) setDetailDimmedAboveViewControllersAnimated(true, {mailboxColumn}, animated);
    }
}

void MailSplitViewController::unfocusViewControllerSenderAnimated(const TVViewControllerPtr& viewController,
                                                                  const TVViewControllerPtr& sender, bool animated) {
    (void)sender;
    // The sender plays no part here: focus leaving the multi-column controller lifts the dimming
    // whichever list caused it.
    if (!multiColumnController_ || viewController != multiColumnController_) return;
    setDetailDimmedAboveViewControllersAnimated(false, {}, animated);
}

void MailSplitViewController::setFocusedViewController(const TVViewControllerPtr& vc) {
    if (!messageListNavController_) return;
    const auto& stack = messageListNavController_->viewControllers();
    // A null controller, or one that is not directly on the list's stack, moves focus away from
    // the primary. A controller nested inside a stack entry does not count as being on it. The
    // result is used when the split view next collapses.
    primaryHasFocus_ = vc && std::find(stack.begin(), stack.end(), vc) != stack.end();
}

void MailSplitViewController::iterateNavigationControllersWithBlock(
    const std::function<void(const TVNavigationControllerPtr&)>& block) {
    if (!block) return;
    // List columns come first, in their own order, and the detail controller last. Either side may
    // be absent.
    if (multiColumnController_)
        for (const auto& nav : multiColumnController_->navigationControllers()) block(nav);
    if (messageDetailNavController_) block(messageDetailNavController_);
}

bool MailSplitViewController::usePadTransferStyle() const {
    // With the primary showing, the answer is true whatever the height; the vertical size class
    // decides only once the primary is hidden.
    if (isCollapsed()) return false;
    if (displayMode() != Mode::PrimaryHidden) return true;
    return traitCollection().verticalSizeClass != TVUserInterfaceSizeClass::Compact;
}

namespace {
bool primaryIsMultiColumn(const TVSplitViewController& svc, const tv::TVMultiColumnViewControllerPtr& mcvc) {
    // The null test matters: with no primary and no multi-column controller the comparison alone
    // would hold, and the callers would then dereference a null pointer. A mismatch is logged as a
    // fault and the column change is skipped.
    if (svc.primaryViewController() == mcvc && mcvc) return true;
    splitLog().fault("hp: self.multiColumnController is TVSplitViewController's primary viewController");
    return false;
}
} // namespace

void MailSplitViewController::_forceTwoColumnMode() {
    if (!primaryIsMultiColumn(*this, multiColumnController_)) return;
    forceTwoColumnMode(*this, *multiColumnController_);
}

void MailSplitViewController::_forceSingleColumnMode() {
    if (!primaryIsMultiColumn(*this, multiColumnController_)) return;
    forceSingleColumnMode(*this, *multiColumnController_);
}

void MailSplitViewController::didBecomeActiveSceneActor() {
    // Follows the last child at each level, starting from this controller, and calls viewDidAppear
    // on the deepest one alone. If there are no children, that is this controller itself.
    TVViewControllerPtr vc = sharedController();
    while (!vc->childViewControllers().empty()) vc = vc->childViewControllers().back();
    vc->viewDidAppear(true);
}

void MailSplitViewController::applicationSceneControllerWillTransitionToTraitCollectionWithTransitionCoordinator(
    TVViewController& sceneController, const TVTraitCollection& traits, TVViewControllerTransitionCoordinator& coordinator) {
    (void)sceneController;
    // The focus flag has to be settled before the base class call, because a change of traits can
    // collapse the split view and the collapse callback reads it. The flag survives only if a
    // conversation is on top of the detail stack with nothing presented over it.
    auto top = messageDetailNavController_ ? messageDetailNavController_->topViewController() : nullptr;
    if (!browser::isConversationView(top.get()) ||
        (messageDetailNavController_ && messageDetailNavController_->presentedViewController()))
        primaryHasFocus_ = false;
    TVSplitViewController::willTransitionToTraitCollectionWithTransitionCoordinator(traits, coordinator);
}

// Judged by display mode, not by the shape of the window: a wide window whose primary is hidden or
// overlaid also answers true. False means collapsed or side by side. The gesture code uses the
// answer as its overlay case.
bool MailSplitViewController::_isPortrait() const { return !isCollapsed() && displayMode() != Mode::AllVisible; }

TVViewControllerPtr MailSplitViewController::_mailboxContentViewController() const {
    // Only the top of the list's stack is considered, so the result is null when a mailbox list,
    // or the detail controller after a collapse, sits there.
    auto top = messageListNavController_ ? messageListNavController_->topViewController() : nullptr;
    return browser::isMessageList(top.get()) ? top : nullptr;
}

bool MailSplitViewController::_conversationViewControllerHasReferenceMessage() const {
    auto conv = messageDetailNavController_ ? messageDetailNavController_->bottomMostConversationViewController() : nullptr;
    return conv && browser::conversationHasReferenceMessage(*conv);
}

// ---- Split view delegate ------------------------------------------------------------

void MailSplitViewController::splitViewControllerWillChangeToDisplayMode(TVSplitViewController& svc, Mode displayMode) {
    (void)svc;
    // Recognizers are installed at the first mode change, and the flag set by that call keeps
    // later changes from installing them again.
    if (!overlayGesturesEnabled_) _createAndAttachOverlayGestures();
    // A popover would be left pointing at a column that is sliding away. It may have been
    // presented by a navigation controller or by one of the controllers on its stack, so both are
    // asked to dismiss.
    if (displayMode == Mode::PrimaryHidden && multiColumnController_) {
        for (const auto& nav : multiColumnController_->navigationControllers()) {
            mf_dismissPresentedViewControllerInPopover(*nav);
            for (const auto& vc : nav->viewControllers()) mf_dismissPresentedViewControllerInPopover(*vc);
        }
    }
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        MailSplitViewControllerWillTransitionToDisplayModeNotification, this,
        prim::dict({{MailSplitViewControllerNewDisplayModeKey, static_cast<int64_t>(displayMode)}}));
}

bool MailSplitViewController::splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
    TVSplitViewController& svc, const TVViewControllerPtr& secondary, const TVViewControllerPtr& primary) {
    (void)svc; (void)secondary; (void)primary;
    // True keeps the primary in front. The checks run in order: no conversation with a reference
    // message, or a primary that must stay visible, settles it at once; a dimmed detail comes
    // next, as it means a list is in use; the focus flag decides the rest.
    if (!_conversationViewControllerHasReferenceMessage() || primaryAlwaysVisible_) return true;
    if (detailDimmed_) {
        setDimmingViewsHidden_(true);
        return true;
    }
    return primaryHasFocus_;
}

TVViewControllerPtr MailSplitViewController::splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(
    TVSplitViewController& svc, const TVViewControllerPtr& primary) {
    (void)svc; (void)primary;
    // Comes before the early return so that dimming hidden by the collapse is shown again on both
    // paths. When the detail controller is on top of the list's stack, null leaves the separation
    // to the split view itself.
    setDimmingViewsHidden_(false);
    if (messageListNavController_ && messageListNavController_->topViewController() == messageDetailNavController_)
        return nullptr;
    // Without a conversation the detail pane would open empty, so the message list, if it is on
    // top, is asked to select a first message.
    if (messageDetailNavController_ && !messageDetailNavController_->topMostConversationViewController()) {
        if (auto list = _mailboxContentViewController()) browser::messageListSelectInitialMessageASAP(*list);
    }
    return messageDetailNavController_;
}

bool MailSplitViewController::_splitViewControllerIsPrimaryVisible(TVSplitViewController& svc) const {
    (void)svc;
    // Looks for the detail controller anywhere in the stack, whereas isDetailVisible tests only
    // the top. With no list controller the primary is reported as visible.
    if (!messageListNavController_) return true;
    const auto& stack = messageListNavController_->viewControllers();
    return std::find(stack.begin(), stack.end(), messageDetailNavController_) == stack.end();
}

bool MailSplitViewController::
    _splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewControllerForRestorationOfCollapsedWhileSuspendedWithPrimaryVisible(
        TVSplitViewController& svc, const TVViewControllerPtr& secondary, const TVViewControllerPtr& primary,
        bool primaryVisible) const {
    (void)svc; (void)secondary; (void)primary;
    // Unlike the live collapse, this ignores focus and dimming: the recorded visibility decides,
    // and the primary also wins if there is no conversation to return to.
    return primaryVisible || !_conversationViewControllerHasReferenceMessage();
}

void MailSplitViewController::_splitViewControllerWillBeginAnimatedTransitionToStateRequest(
    TVSplitViewController& svc, const TVSlidingBarStateRequest& request) {
    (void)svc;
    auto conv = messageDetailNavController_ ? messageDetailNavController_->topMostConversationViewController() : nullptr;
    // The resize is prepared only when the list and a conversation with at least one item are side
    // by side.
    if (!conv || browser::conversationFirstSectionItemCount(*conv) < 1 || displayMode() != Mode::AllVisible) return;
    auto coll = browser::conversationCollectionView(*conv);
    browser::conversationPrepareForResizing(*conv);
    if (coll) {
        // The collection view is laid out at its final width before the animation starts. In a
        // 1024 wide view with a leading width of 320 the new width is 704; around a centre of 512
        // the frame begins at 160. Flexible side margins then hold that width and keep it centred
        // while its superview changes size, so the text need not be wrapped again at every step.
        double newWidth = view()->bounds().width() - request.leadingWidth;
        TVPoint c = coll->center();
        double h = coll->bounds().height();
        coll->setAutoresizingMask(TVViewAutoresizingFlexibleLeftMargin | TVViewAutoresizingFlexibleRightMargin);
        coll->setFrame(TVRect(c.x - newWidth / 2, c.y - h / 2, newWidth, h));
        double side = browser::conversationFirstSectionItemCount(*conv) == 1 ? 20 : 40;
        coll->setLayoutMargins(browser::readableContentMargins(newWidth, TVEdgeInsets{0, side, 0, side},
                                                               view()->safeAreaInsets()));
        // The layout is forced now, between preparing and beginning the resize, so that it is not
        // left to happen during the animation.
        coll->setNeedsLayout();
        coll->layoutIfNeeded();
    }
    browser::conversationBeginResizing(*conv);
}

void MailSplitViewController::_splitViewControllerDidEndAnimatedTransitionToStateRequest(
    TVSplitViewController& svc, const TVSlidingBarStateRequest& request) {
    (void)svc; (void)request;
    // Runs for any conversation, including one for which the start of the transition prepared
    // nothing. It puts back the flexible size mask and the full bounds before the resize is
    // declared over.
    auto conv = messageDetailNavController_ ? messageDetailNavController_->topMostConversationViewController() : nullptr;
    if (!conv) return;
    if (auto coll = browser::conversationCollectionView(*conv)) {
        coll->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
        coll->setFrame(conv->view()->bounds());
    }
    browser::conversationEndResizing(*conv);
}

void MailSplitViewController::
    _splitViewControllerWillUpdateDisplayModeButtonItemForTargetModeWithHiddenImageTitleShowsBackButtonIndicator(
        TVSplitViewController& svc, Mode targetMode, bool* hidden, TVImagePtr* image, std::string* title,
        bool* showsBackButtonIndicator) {
    (void)svc; (void)targetMode; (void)hidden; (void)showsBackButtonIndicator;
    // The title is overwritten each time, even with an empty one, while the image is filled in
    // only if the caller brought none. Either output pointer may be null.
    if (title) *title = mailDisplayModeButtonTitle_;
    if (image && !*image) *image = mailDisplayModeButtonImage_;
}

// ---- Gestures -------------------------------------------------------------------------

bool MailSplitViewController::gestureRecognizerShouldBegin(TVGestureRecognizer& recognizer) {
    // Recognizers are told apart by address. Others are let through untouched; the two owned here
    // are refused while a pane is dimmed, and while the list's controller presents something or is
    // in transition.
    bool isOurs = &recognizer == overlaySwipeRecognizer_.get() || &recognizer == overlayTapRecognizer_.get();
    if (!isOurs) return true;
    if (!overlayGesturesEnabled_ || detailDimmed_) return false;
    if (messageListNavController_ &&
        (messageListNavController_->presentedViewController() || messageListNavController_->isInTransition()))
        return false;
    if (&recognizer == overlaySwipeRecognizer_.get()) return _swipeRecognizerShouldBegin(*overlaySwipeRecognizer_);
    return _tapRecognizerShouldBegin(recognizer);
}

bool MailSplitViewController::_gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(
    const TVGestureRecognizer& recognizer, const TVGestureRecognizer& other) const {
    // True makes the other recognizer wait until the overlay swipe has failed. This applies to
    // other pans of the same class; the swipe is of that class too, which is why it is excluded by
    // address.
    return &recognizer == overlaySwipeRecognizer_.get() && &other != &recognizer &&
           dynamic_cast<const MFPanGestureRecognizer*>(&other) != nullptr;
}

double MailSplitViewController::leadingDistance_(const TVView& view, double x) {
    // Converts between x and the distance from the leading edge, in either direction, since
    // applying it twice gives x back. Right to left in a view 1024 wide, x = 1000 is 24 from the
    // leading edge.
    bool rtl = view.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    return rtl ? view.bounds().width() - x : x;
}

namespace {
// Whether `p` (in `from`'s coordinates) lies in `pane`'s view.
bool pointInPane(const TVViewControllerPtr& pane, const TVView& from, TVPoint p) {
    // Asks for loading first so that a hit test never causes a pane's view to load. A hidden view,
    // or one outside a window, contains no point. The conversion goes through window coordinates
    // because the two views need not be related.
    if (!pane || !pane->isViewLoaded()) return false;
    auto v = pane->viewIfLoaded();
    if (v->isHidden() || !v->window()) return false;
    return v->bounds().containsPoint(v->convertPointFromView(from.convertPointToView(p, nullptr), nullptr));
}
} // namespace

bool MailSplitViewController::_tapRecognizerShouldBegin(TVGestureRecognizer& recognizer) {
    if (displayMode() != Mode::PrimaryOverlay) return false;
    auto v = view();
    TVPoint p = recognizer.locationInView(v.get());
    // The overlaid pane is the whole primary, both columns of it.
    return !pointInPane(multiColumnController_, *v, p);
}

bool MailSplitViewController::_swipeRecognizerShouldBegin(MFPanGestureRecognizer& pan) {
    auto v = view();
    bool overlay = _isPortrait();
    bool rtl = traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    TVPoint p = pan.locationInViewOverride(v.get());
    TVPoint t = pan.translationInView(v.get());
    TVPoint vel = pan.velocityInView(v.get());
    // Forward means away from the leading edge, so both signs are flipped for right-to-left
    // layouts and the tests below need no separate cases.
    double forwardDx = rtl ? -t.x : t.x;
    double forwardV = rtl ? -vel.x : vel.x;

    if (!overlay) {
        if (!landscapeSwipeBack()) return false;
        if (pointInPane(multiColumnController_, *v, p)) return false;
    }
    // With the primary showing, a swipe may go either way, so direction and angle are left to
    // _swipedBack. With it hidden, only a forward swipe makes sense: up to 60 degrees steep as an
    // overlay, or 20 when collapsed. A translation of (30, 40), about 53 degrees, passes the first
    // limit and fails the second.
    if (displayMode() != Mode::PrimaryHidden) {
        if (pointInPane(multiColumnController_, *v, p)) return false;
    } else {
        if (angleAboveHorizontal(t) > (overlay ? 60 : 20)) return false;
        if (!overlay && t.x == 0 && t.y == 0) return false;
        if (forwardDx <= 0) return false;
    }

    // A horizontally scrolled view under the touch keeps the swipe unless it
    // starts right at the leading edge with some speed.
    std::shared_ptr<TVView> hit = v->hitTest(p, nullptr);
    // Finds the nearest scroll view at or above the touched view; one further out is not
    // consulted.
    std::shared_ptr<TVScrollView> scroll;
    for (auto cur = hit; cur; cur = cur->superview()) {
        if ((scroll = std::dynamic_pointer_cast<TVScrollView>(cur))) break;
    }
    if (scroll) {
        if (scroll->isDecelerating() || scroll->isBouncingVertically() || scroll->isBouncingHorizontally()) return false;
        // A positive offset means there is content to scroll back to. The swipe wins only within
        // 80 points of the leading edge and at a speed above ten times that distance: 60 points
        // in, 700 points per second passes (60 < 70) and 500 does not (60 > 50).
        if (scroll->contentOffset().x > 0) {
            double lead = leadingDistance_(*v, p.x);
            if (!(forwardDx > 0 && lead < 80 && lead < forwardV / 10)) return false;
        }
    }

    // A conversation showing several messages gives up only its leading quarter to this swipe, 256
    // points of a 1024 wide view.
    auto top = messageDetailNavController_ ? messageDetailNavController_->topViewController() : nullptr;
    if (top && browser::isConversationView(top.get()) && !browser::conversationIsDisplayingSingleMessage(*top))
        return leadingDistance_(*v, p.x) < v->bounds().width() / 4;
    return true;
}

void MailSplitViewController::_swipedBack(MFPanGestureRecognizer& pan) {
    auto v = view();
    bool overlay = _isPortrait();
    bool rtl = traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    double x = pan.locationInViewOverride(v.get()).x;
    if (pan.state() == TVGestureRecognizerState::Began) {
        // Each gesture starts with the anchor under the finger and no direction acted on. Later
        // values are 1 for forward and 2 for backward.
        panHysteresisHorizontalLocation_ = x;
        lastGestureRecognized_ = 0;
    }
    if (pan.state() != TVGestureRecognizerState::Began && pan.state() != TVGestureRecognizerState::Changed) return;
    double velocity = pan.velocityInView(v.get()).x;
    if (velocity == 0) return;
    double forwardV = rtl ? -velocity : velocity;
    bool decisive = std::fabs(velocity) > 50 &&
                    angleAboveHorizontal(pan.translationInView(v.get())) <= (overlay ? 60 : 20);
    double lead = leadingDistance_(*v, x);
    double threshold = leadingDistance_(*v, panHysteresisHorizontalLocation_);
    auto fromLeading = [&](double d) { return rtl ? v->bounds().width() - d : d; };
    // The anchor trails the finger by 40 points, so small wobbles do not reverse the direction.
    // Moving forward at 300 sets it to 260, and a backward move counts only once the finger is at
    // 260 or less. The anchor moves even for an indecisive swipe, but each direction acts once
    // until the other has acted, so one long drag cannot pop several screens.
    if (forwardV > 0 && lead >= threshold) {
        panHysteresisHorizontalLocation_ = fromLeading(lead - 40);
        if (decisive && lastGestureRecognized_ != 1) {
            lastGestureRecognized_ = 1;
            _slideInOrNavigateBack(pan);
        }
    } else if (forwardV < 0 && lead <= threshold) {
        panHysteresisHorizontalLocation_ = fromLeading(lead + 40);
        if (decisive && lastGestureRecognized_ != 2) {
            lastGestureRecognized_ = 2;
            setPrimaryVisibleAnimatedCompletion(false, true);
        }
    }
}

void MailSplitViewController::_tappedDimmingView(TVGestureRecognizer& recognizer) {
    (void)recognizer;
    setPrimaryVisibleAnimatedCompletion(false, true);
}

void MailSplitViewController::_slideInOrNavigateBack(MFPanGestureRecognizer& pan) {
    (void)pan;
    bool overlay = _isPortrait();
    // In overlay, a forward swipe first slides the primary in; only with it already showing does
    // the swipe go back in the list. Side by side, it goes straight to going back, provided the
    // user default allows it.
    if (!overlay && !landscapeSwipeBack()) return;
    if (overlay && displayMode() != Mode::PrimaryOverlay) {
        setPrimaryVisibleAnimatedCompletion(true, true);
        return;
    }
    auto nav = messageListNavController_;
    if (!nav) return;
    auto top = nav->topViewController();
    // A screen that hides its back button cannot be left by swiping either. After that the top
    // controller may refuse, directly if it implements MFViewControllerAdditions or through the
    // message list helper if not.
    if (!top || top->navigationItem()->hidesBackButton()) return;
    bool allowed = true;
    if (auto* a = dynamic_cast<MFViewControllerAdditions*>(top.get())) allowed = a->allowBackNavigationForSplitViewController(*this);
    else allowed = browser::messageListAllowsBackNavigation(*top, *this);
    if (!allowed || nav->presentedViewController() || nav->isInTransition()) return;
    nav->popViewControllerAnimated(true);
}

void MailSplitViewController::_createAndAttachOverlayGestures() {
    overlayGesturesEnabled_ = true;
    // The controller owns the recognizers and their handlers refer back to it, so a strong capture
    // would form a cycle. The downcast in the swipe handler holds because that handler is given
    // only to an MFPanGestureRecognizer.
    std::weak_ptr<MailSplitViewController> weak = self_();
    overlaySwipeRecognizer_ = std::make_shared<MFPanGestureRecognizer>([weak](TVGestureRecognizer& g) {
        if (auto s = weak.lock()) s->_swipedBack(static_cast<MFPanGestureRecognizer&>(g));
    });
    overlayTapRecognizer_ = std::make_shared<TVTapGestureRecognizer>([weak](TVGestureRecognizer& g) {
        if (auto s = weak.lock()) s->_tappedDimmingView(g);
    });
    std::shared_ptr<TVGestureRecognizerDelegate> asDelegate(self_(), static_cast<TVGestureRecognizerDelegate*>(this));
    overlaySwipeRecognizer_->setDelegate(asDelegate);
    overlayTapRecognizer_->setDelegate(asDelegate);
    overlaySwipeRecognizer_->setEnabled(!primaryAlwaysVisible_);
    overlayTapRecognizer_->setEnabled(!primaryAlwaysVisible_);
    setPresentsWithGesture(false);
    auto v = view();
    // Every recognizer already on the view is removed, not just the split view's own, so anything
    // that adds one to this view has to do so after this point. The list is copied first because
    // removal changes it.
    auto existing = v->gestureRecognizers();
    for (const auto& g : existing) v->removeGestureRecognizer(g.get());
    v->addGestureRecognizer(overlaySwipeRecognizer_);
    v->addGestureRecognizer(overlayTapRecognizer_);
}

// ---- Sizes and traits ------------------------------------------------------------------

void MailSplitViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    TVSize size, TVViewControllerTransitionCoordinator& coordinator) {
    TVSplitViewController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    // A single-column primary that must stay visible is asked for as an overlay again; otherwise a
    // preference left from the old size is dropped so that automatic can choose for the new one.
    if (numVisibleColumns_ < 2 && primaryAlwaysVisible_) {
        setPreferredDisplayMode(Mode::PrimaryOverlay);
        releasePreferredDisplayMode_();
    } else if (preferredDisplayMode() != Mode::Automatic) {
        setPreferredDisplayMode(Mode::Automatic);
    }
    // The platform's own gesture is enabled just for the length of the transition; the completion
    // turns it off again in favour of the recognizers installed here.
    setPresentsWithGesture(true);
    std::weak_ptr<MailSplitViewController> weak = self_();
    coordinator.animateAlongsideTransition(
        [weak](TVViewControllerTransitionCoordinator&) {
            auto s = weak.lock();
            if (!s) return;
            if (runningPerformanceTest())
                gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                    MailSplitViewControllerWillTransitionToSizeNotification, s.get());
            if (auto picker = browser::appMailboxPicker(); picker && browser::mailboxListIsEditing(*picker))
                browser::mailboxListEndEditing(*picker);
        },
        [weak](TVViewControllerTransitionCoordinator&) {
            auto s = weak.lock();
            if (!s) return;
            s->setPresentsWithGesture(false);
            // Dimming means a list was in use. If the new size hides the primary, the user would
            // be left with a dimmed detail and no list, so on a pad the primary is slid back in.
            if (isPad() && !s->isCollapsed() && s->detailDimmed_ && s->displayMode() == Mode::PrimaryHidden)
                s->setPrimaryVisibleAnimatedCompletion(true, true);
            if (runningPerformanceTest())
                gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                    MailSplitViewControllerDidTransitionToSizeNotification, s.get());
        });
}

void MailSplitViewController::traitCollectionDidChange(const TVTraitCollection* previous) {
    TVSplitViewController::traitCollectionDidChange(previous);
    // The previous traits may be null, and then there is nothing to compare. A change of
    // horizontal size class ends editing in the message list, if that list is on top of its stack.
    if (previous && previous->horizontalSizeClass != traitCollection().horizontalSizeClass) {
        if (auto list = _mailboxContentViewController()) browser::messageListCancelEditMode(*list);
    }
}

} // namespace tessel::quillon
