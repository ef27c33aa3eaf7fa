/*
 * Arranges up to three child controllers in one container view and switches between a side-by-side
 * layout and a collapsed one. Layout passes and trait changes both enter through
 * updateCollapse_(), which collapses or expands when the width's size class calls for it and then
 * has layoutColumns_() set the frames. The three column slots stay filled while collapsed,
 * although their controllers may then sit on the primary's navigation stack or have no parent at
 * all. For that reason install_(), uninstall_() and the layout look at a controller's actual
 * parent or superview, not just at its slot. The display mode is worked out afresh when asked for,
 * and shownMode_ only remembers the last one announced.
 */
#include "platform/touchviews/tv_split_view_controller.h"

#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/foundation/gnd_notification_center.h"

#include <algorithm>

namespace tessel::tv {

namespace {
using Mode = TVSplitViewControllerDisplayMode;

// The split view's own view lays the columns out whenever it is laid out.
class SplitContainerView : public TVView {
public:
    // The reference is weak because the controller keeps this view; a strong one would close a
    // cycle and neither would be freed.
    explicit SplitContainerView(std::weak_ptr<TVSplitViewController> svc) : svc_(std::move(svc)) {}
    std::string className() const override { return "TVSplitViewControllerView"; }
    void layoutSubviews() override {
        TVView::layoutSubviews();
        // A layout pass also rechecks the collapse, so a view that has come into a window since
        // the last pass gets its collapse here.
        if (auto svc = svc_.lock()) svc->updateCollapse_();
    }

private:
    std::weak_ptr<TVSplitViewController> svc_;
};
} // namespace

TVSplitViewController::TVSplitViewController(TVSplitViewControllerStyle style) : style_(style) {}
TVSplitViewController::~TVSplitViewController() = default;

std::shared_ptr<TVSplitViewController> TVSplitViewController::asSplitViewController() {
    return std::static_pointer_cast<TVSplitViewController>(shared_from_this());
}

std::vector<TVViewControllerPtr> TVSplitViewController::viewControllers() const {
    std::vector<TVViewControllerPtr> out;
    if (primary_) out.push_back(primary_);
    // The other slots are still filled at this point, but their controllers are not children of
    // the split view while it is collapsed.
    if (collapsed_) return out;
    if (supplementary_) out.push_back(supplementary_);
    if (secondary_) out.push_back(secondary_);
    return out;
}

// Before the view is loaded only the parent link is made; loadView() adds the child views later.
// The did-move call comes last, when the child is already in both hierarchies.
void TVSplitViewController::install_(const TVViewControllerPtr& vc) {
    if (!vc) return;
    addChildViewController(vc);
    if (auto v = viewIfLoaded()) v->addSubview(vc->view());
    vc->didMoveToParentViewController(this);
}

void TVSplitViewController::uninstall_(const TVViewControllerPtr& vc) {
    // A controller that sits on the primary's navigation stack has another parent, so it is left
    // alone here and is not torn out of that stack.
    if (!vc || vc->parentViewController().get() != this) return;
    vc->willMoveToParentViewController(nullptr);
    if (auto v = vc->viewIfLoaded()) v->removeFromSuperview();
    vc->removeFromParentViewController();
}

void TVSplitViewController::setViewControllers(const std::vector<TVViewControllerPtr>& vcs) {
    for (auto* slot : {&primary_, &supplementary_, &secondary_}) {
        uninstall_(*slot);
        slot->reset();
    }
    pushedOnCollapse_.clear();
    keptAside_.reset();
    if (!vcs.empty()) primary_ = vcs[0];
    // A triple column given only two controllers treats the second as the secondary and leaves the
    // supplementary slot empty. Controllers beyond those the style has room for are ignored.
    if (style_ == TVSplitViewControllerStyle::TripleColumn && vcs.size() >= 3) {
        supplementary_ = vcs[1];
        secondary_ = vcs[2];
    } else if (vcs.size() >= 2) {
        secondary_ = vcs[1];
    }
    const bool wasCollapsed = collapsed_;
    // Starting again from the separated state lets updateCollapse_() run a full collapse on the
    // new controllers, with the delegate asked and the stack pushed as for a first collapse.
    collapsed_ = false;
    for (const auto& vc : {primary_, supplementary_, secondary_}) install_(vc);
    if (wasCollapsed) updateCollapse_();
    if (auto v = viewIfLoaded()) v->setNeedsLayout();
}

void TVSplitViewController::loadView() {
    auto v = std::make_shared<SplitContainerView>(asSplitViewController());
    v->setFrame(TVScreen::mainScreen().bounds());
    setView(v);
    // Picks up the children installed before there was a view. The parent check skips any slot
    // whose controller belongs elsewhere by now.
    for (const auto& vc : {primary_, supplementary_, secondary_})
        if (vc && vc->parentViewController().get() == this) v->addSubview(vc->view());
}

void TVSplitViewController::traitCollectionDidChange(const TVTraitCollection* previous) {
    TVViewController::traitCollectionDidChange(previous);
    if (isViewLoaded()) updateCollapse_();
}

void TVSplitViewController::updateCollapse_() {
    // Until the view is in a window the traits are not the ones it will
    // live with, so nothing collapses yet.
    auto v = viewIfLoaded();
    if (!v || !v->window()) {
        layoutColumns_();
        return;
    }
    const bool compact = traitCollection().horizontalSizeClass == TVUserInterfaceSizeClass::Compact;
    const bool wasCollapsed = collapsed_;
    // Each transition runs only when the size class and collapsed_ disagree, so repeated layout
    // passes neither push the columns twice nor post the notification again.
    if (compact && !collapsed_) collapse_();
    else if (!compact && collapsed_) expand_();
    // The columns get their frames before the notification goes out, so observers that look at the
    // split view find it in its new arrangement.
    layoutColumns_();
    if (collapsed_ != wasCollapsed)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVViewControllerShowDetailTargetDidChangeNotification,
                                                                         this);
}

void TVSplitViewController::collapse_() {
    // Set even when there is nothing to push: a split view with only a primary still counts as
    // collapsed and shows that column at full size.
    collapsed_ = true;
    pushedOnCollapse_.clear();
    keptAside_.reset();
    std::vector<TVViewControllerPtr> chain;
    if (supplementary_) chain.push_back(supplementary_);
    if (secondary_) chain.push_back(secondary_);
    if (chain.empty() || !primary_) return;
    bool handled = false;
    if (auto d = delegate())
        handled = d->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(*this, secondary_,
                                                                                                 primary_);
    // Detached whether or not the delegate handled the collapse, because a controller needs to
    // leave this parent before the navigation controller can adopt it.
    for (const auto& vc : chain) uninstall_(vc);
    auto nav = primary_->asNavigationController();
    if (!handled && nav) {
        // The supplementary goes first, so the secondary ends on top. With a stack of [A],
        // supplementary B and secondary C, the stack becomes [A, B, C] and pushedOnCollapse_ holds
        // [B, C].
        for (const auto& vc : chain) nav->pushViewControllerAnimated(vc, false);
        pushedOnCollapse_ = chain;
    } else {
        keptAside_ = secondary_;
    }
}

void TVSplitViewController::expand_() {
    collapsed_ = false;
    TVViewControllerPtr given;
    if (auto d = delegate()) given = d->splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(*this, primary_);
    auto nav = primary_ ? primary_->asNavigationController() : nullptr;
    if (!given && nav && !pushedOnCollapse_.empty()) {
        // Take back what the collapse pushed, when it is still there.
        const auto& stack = nav->viewControllers();
        auto it = std::find(stack.begin(), stack.end(), pushedOnCollapse_.front());
        // Finding the pushed controller at the very bottom takes nothing back, since that would
        // leave the primary's stack empty.
        if (it != stack.end() && it != stack.begin()) {
            // Everything from the first pushed controller upward is taken, including what was
            // pushed while collapsed. If [A] grew to [A, B, D] in a double column, taken is [B,
            // D], the stack returns to [A] and D becomes the secondary. Both parts are copied
            // before the stack is replaced.
            std::vector<TVViewControllerPtr> taken(it, stack.end());
            std::vector<TVViewControllerPtr> rest(stack.begin(), it);
            nav->setViewControllersAnimated(std::move(rest), false);
            if (style_ == TVSplitViewControllerStyle::TripleColumn && taken.size() >= 2) {
                supplementary_ = taken.front();
                secondary_ = taken.back();
            } else {
                secondary_ = taken.back();
            }
        }
    } else if (given) {
        secondary_ = given;
    }
    pushedOnCollapse_.clear();
    keptAside_.reset();
    // Slots that nothing above replaced still name their old controllers, so a secondary that was
    // detached but never pushed comes back here. One that still has a parent is skipped.
    for (const auto& vc : {supplementary_, secondary_})
        if (vc && !vc->parentViewController()) install_(vc);
}

Mode TVSplitViewController::resolve_() const {
    if (collapsed_) return Mode::AllVisible;
    if (preferredDisplayMode_ != Mode::Automatic) return preferredDisplayMode_;
    const TVRect b = isViewLoaded() ? viewIfLoaded()->bounds() : TVScreen::mainScreen().bounds();
    // The comparison is strict: 1024 by 768 shows all columns, while 768 by 1024 and a square both
    // hide the primary.
    return b.width() > b.height() ? Mode::AllVisible : Mode::PrimaryHidden;
}

Mode TVSplitViewController::displayMode() const { return resolve_(); }

void TVSplitViewController::setDisplayMode_(Mode mode) {
    if (mode == shownMode_) return;
    // Automatic serves as "nothing announced yet", which works because resolve_() never returns
    // it. The first resolved mode is therefore recorded without telling the delegate.
    const bool first = shownMode_ == Mode::Automatic;
    if (!first)
        if (auto d = delegate()) d->splitViewControllerWillChangeToDisplayMode(*this, mode);
    shownMode_ = mode;
    if (displayModeButton_) _updateDisplayModeButtonItem();
}

void TVSplitViewController::setPreferredDisplayMode(Mode mode) {
    preferredDisplayMode_ = mode;
    // While collapsed the wish is only stored; the layout after the next expansion resolves and
    // announces it.
    if (!collapsed_) setDisplayMode_(resolve_());
    layoutColumns_();
}

int TVSplitViewController::visibleColumnCount() const {
    if (collapsed_ || !secondary_) return primary_ ? 1 : 0;
    if (displayMode() != Mode::AllVisible) return 1;
    return supplementary_ ? 3 : 2;
}

void TVSplitViewController::setPreferredPrimaryColumnWidth(double w) {
    preferredPrimaryWidth_ = w;
    layoutColumns_();
}

void TVSplitViewController::setPreferredSupplementaryColumnWidth(double w) {
    preferredSupplementaryWidth_ = w;
    layoutColumns_();
}

double TVSplitViewController::primaryColumnWidth() const {
    const double width = isViewLoaded() ? viewIfLoaded()->bounds().width() : TVScreen::mainScreen().bounds().width();
    if (collapsed_) return width;
    // The wish is limited to the view: 320 stays 320 in a view 1024 wide but gives 300 in one 300
    // wide.
    return std::clamp(preferredPrimaryWidth_, 0.0, width);
}

double TVSplitViewController::supplementaryColumnWidth() const {
    if (!supplementary_ || collapsed_) return 0;
    const double width = isViewLoaded() ? viewIfLoaded()->bounds().width() : TVScreen::mainScreen().bounds().width();
    // The primary is served first. In a view 500 wide with both wishes at 320, the primary takes
    // 320, the supplementary the remaining 180 and the secondary nothing.
    return std::clamp(preferredSupplementaryWidth_, 0.0, std::max(0.0, width - primaryColumnWidth()));
}

void TVSplitViewController::setStateRequest(const TVSlidingBarStateRequest& request) {
    // A width of zero or less is dropped before the private delegate hears of it, so its begin and
    // end calls come in pairs.
    if (request.leadingWidth <= 0) return;
    auto priv = std::dynamic_pointer_cast<TVSplitViewControllerDelegatePrivate>(delegate());
    if (priv) priv->_splitViewControllerWillBeginAnimatedTransitionToStateRequest(*this, request);
    setPreferredPrimaryColumnWidth(request.leadingWidth);
    if (priv) priv->_splitViewControllerDidEndAnimatedTransitionToStateRequest(*this, request);
}

void TVSplitViewController::layoutColumns_() {
    auto v = viewIfLoaded();
    if (!v) return;
    const TVRect b = v->bounds();
    auto place = [&](const TVViewControllerPtr& vc, const TVRect& frame, bool hidden) {
        if (!vc || !vc->isViewLoaded()) return;
        auto cv = vc->viewIfLoaded();
        // A column whose view hangs under another superview, such as the navigation controller's,
        // has its frame managed there and must not be moved from here.
        if (cv->superview().get() != v.get()) return;
        cv->setFrame(frame);
        cv->setHidden(hidden);
    };
    if (collapsed_) {
        place(primary_, b, false);
        return;
    }
    const Mode mode = resolve_();
    setDisplayMode_(mode);
    const double pw = primaryColumnWidth();
    const double sw = supplementaryColumnWidth();
    switch (mode) {
    case Mode::AllVisible: {
        place(primary_, {b.minX(), b.minY(), pw, b.height()}, false);
        place(supplementary_, {b.minX() + pw, b.minY(), sw, b.height()}, false);
        const double used = pw + sw;
        // With a width of 1024 and both leading columns at 320, the secondary starts at 640 and
        // gets 384. The lower limit of zero keeps its width from turning negative.
        place(secondary_, {b.minX() + used, b.minY(), std::max(0.0, b.width() - used), b.height()}, false);
        break;
    }
    case Mode::PrimaryOverlay:
        place(secondary_, b, false);
        place(primary_, {b.minX(), b.minY(), pw, b.height()}, false);
        place(supplementary_, {b.minX() + pw, b.minY(), sw, b.height()}, false);
        // The overlaid columns lie above the secondary.
        if (primary_ && primary_->isViewLoaded()) v->bringSubviewToFront(primary_->viewIfLoaded().get());
        if (supplementary_ && supplementary_->isViewLoaded())
            v->bringSubviewToFront(supplementary_->viewIfLoaded().get());
        break;
    case Mode::PrimaryHidden:
    case Mode::Automatic:
        place(secondary_, b, false);
        // Besides being hidden, the leading columns are parked left of the bounds: at widths of
        // 320 the primary starts at -320 and the supplementary at -640.
        place(primary_, {b.minX() - pw, b.minY(), pw, b.height()}, true);
        place(supplementary_, {b.minX() - pw - sw, b.minY(), sw, b.height()}, true);
        break;
    }
}

TVBarButtonItemPtr TVSplitViewController::displayModeButtonItem() {
    if (!displayModeButton_) {
        // The controller owns the button and the button owns this handler, so a strong capture
        // would keep all of them alive for good.
        std::weak_ptr<TVSplitViewController> weak = asSplitViewController();
        displayModeButton_ = TVBarButtonItem::itemWithImage(
            TVImage::systemImageNamed("sidebar.leading"), TVBarButtonItemStyle::Plain, [weak](TVBarButtonItem&) {
                auto svc = weak.lock();
                if (!svc || svc->isCollapsed()) return;
                const Mode now = svc->displayMode();
                svc->setPreferredDisplayMode(now == Mode::PrimaryHidden ? Mode::PrimaryOverlay : Mode::PrimaryHidden);
            });
        // Needs displayModeButton_ to be assigned already, because the update returns at once when
        // there is no button.
        _updateDisplayModeButtonItem();
    }
    return displayModeButton_;
}

void TVSplitViewController::_updateDisplayModeButtonItem() {
    if (!displayModeButton_) return;
    // This is the mode a tap would lead to, not the present one, and it must match the choice made
    // in the button's handler.
    const Mode target = displayMode() == Mode::PrimaryHidden ? Mode::PrimaryOverlay : Mode::PrimaryHidden;
    bool hidden = collapsed_;
    TVImagePtr image = TVImage::systemImageNamed("sidebar.leading");
    std::string title;
    bool showsBack = false;
    // The private delegate gets pointers to the defaults and may overwrite them, so the button is
    // filled in only after this call.
    if (auto priv = std::dynamic_pointer_cast<TVSplitViewControllerDelegatePrivate>(delegate()))
        priv->_splitViewControllerWillUpdateDisplayModeButtonItemForTargetModeWithHiddenImageTitleShowsBackButtonIndicator(
            *this, target, &hidden, &image, &title, &showsBack);
    displayModeButton_->setTitle(title);
    displayModeButton_->setImage(image);
    displayModeButton_->setEnabled(!hidden);
}

void TVSplitViewController::showDetailViewControllerSender(const TVViewControllerPtr& vc) {
    if (!vc) return;
    if (collapsed_) {
        // Without a navigation controller as primary there is nowhere to push, and the call has no
        // effect.
        if (auto nav = primary_ ? primary_->asNavigationController() : nullptr) nav->pushViewControllerAnimated(vc, true);
        return;
    }
    if (vc == secondary_) return;
    uninstall_(secondary_);
    secondary_ = vc;
    install_(vc);
    layoutColumns_();
}

} // namespace tessel::tv
