/*
 * Carries a view controller through its life: it loads the view on first use, steps through four
 * appearance states, and keeps the tree of children and presented controllers. A parent owns its
 * children and a presenter owns what it presents, while the links back up are weak. Window moves,
 * containers and presentations all drive appearance through beginAppearanceTransition and
 * endAppearanceTransition, which ignore calls that do not fit the current state. A presentation or
 * dismissal sets flags on both sides first, runs a slide, a custom animator or nothing, and clears
 * the flags in one finishing step; until then the presenter refuses another. Traits flow down the
 * same tree.
 */
#include "platform/touchviews/tv_view_controller.h"

#include "platform/touchviews/tv_transition.h"

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"

#include <algorithm>
#include <cstdio>

namespace tessel::tv {

namespace {
const log::Logger kLog("com.corvex.touchviews", "viewcontroller");

std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Full screen covers the presenter, so only then does the presenter get disappear and appear calls
// of its own. The begin and end steps both ask this, which keeps those calls paired.
bool isFullScreen(TVModalPresentationStyle s) { return s == TVModalPresentationStyle::FullScreen; }
} // namespace

TVViewController::TVViewController() = default;
TVViewController::~TVViewController() = default;

// An override of loadView must not call this before it has set a view: view_ is still null then,
// and loading would start again without end.
std::shared_ptr<TVView> TVViewController::view() {
    if (!view_) {
        loadView();
        // Catches a loadView override that set nothing, so callers get a view in that case too.
        if (!view_) setView(std::make_shared<TVView>(TVScreen::mainScreen().bounds()));
        // Has to follow the loading, because setView clears it. viewDidLoad comes last and can
        // call view() without loading a second time.
        viewLoadedHere_ = true;
        viewDidLoad();
    }
    return view_;
}

void TVViewController::setView(const std::shared_ptr<TVView>& view) {
    // Setting the same view again keeps viewLoadedHere_ as it is.
    if (view_ == view) return;
    viewLoadedHere_ = false;
    // The old view lets go of this controller before the new one is tied to it, so two views never
    // point here at once.
    if (view_) view_->setViewController_(nullptr);
    view_ = view;
    if (view_) view_->setViewController_(sharedController());
}

void TVViewController::loadView() { setView(std::make_shared<TVView>(TVScreen::mainScreen().bounds())); }

// ---- appearance ----

void TVViewController::setEdgesForExtendedLayout(uint32_t edges) {
    if (edges == edgesForExtendedLayout_) return;
    edgesForExtendedLayout_ = edges;
    // Its navigation controller places the view again.
    if (auto parent = parentViewController(); parent && parent->isViewLoaded()) parent->viewIfLoaded()->setNeedsLayout();
}

// A repeated request in the same direction does nothing, but a reversal is taken: a controller
// that is Disappearing can go straight to Appearing, without viewDidDisappear in between. The
// state changes before the callback, so a nested call from viewWillAppear finds the work already
// begun.
void TVViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    if (isAppearing) {
        if (appearance_ == TVAppearanceState::Appearing || appearance_ == TVAppearanceState::Appeared) return;
        loadViewIfNeeded();
        appearanceAnimated_ = animated;
        appearance_ = TVAppearanceState::Appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == TVAppearanceState::Disappearing || appearance_ == TVAppearanceState::Disappeared) return;
        appearanceAnimated_ = animated;
        appearance_ = TVAppearanceState::Disappearing;
        viewWillDisappear(animated);
    }
    // Children are told after this controller's own callback, in both directions.
    if (shouldAutomaticallyForwardAppearanceMethods()) forwardAppearance_(isAppearing, animated, true);
}

void TVViewController::endAppearanceTransition() {
    // Copied first, because viewDidAppear or viewDidDisappear may begin another transition and
    // overwrite the member. With no transition begun, the whole call does nothing.
    bool animated = appearanceAnimated_;
    if (appearance_ == TVAppearanceState::Appearing) {
        appearance_ = TVAppearanceState::Appeared;
        viewDidAppear(animated);
        // Cleared only after viewDidAppear, so that callback can still see that the controller
        // came in as a new child.
        movingToParent_ = false;
        if (shouldAutomaticallyForwardAppearanceMethods()) forwardAppearance_(true, animated, false);
    } else if (appearance_ == TVAppearanceState::Disappearing) {
        appearance_ = TVAppearanceState::Disappeared;
        viewDidDisappear(animated);
        if (shouldAutomaticallyForwardAppearanceMethods()) forwardAppearance_(false, animated, false);
    }
}

// Children whose views are inside ours follow our appearance; at the end
// every child still in a transition finishes it.
void TVViewController::forwardAppearance_(bool appearing, bool animated, bool begin) {
    // A copy, since the appearance callbacks may add or remove children.
    auto children = children_;
    for (auto& c : children) {
        if (begin) {
            auto cv = c->viewIfLoaded();
            // A child whose view is not loaded or not inside ours is left out when appearing.
            // Disappearing goes to every child, and those already gone ignore it.
            if (appearing && !(cv && view_ && cv->isDescendantOfView(view_.get()))) continue;
            c->beginAppearanceTransition(appearing, animated);
        } else if (c->appearance_ == (appearing ? TVAppearanceState::Appearing : TVAppearanceState::Disappearing)) {
            c->endAppearanceTransition();
        }
    }
}

void TVViewController::viewDidMoveToWindow_(TVWindow* window, bool visible) {
    // The view's own window is compared as well, so a report about a window the view is not in
    // counts as off screen.
    bool onScreen = window && visible && view_ && view_->window().get() == window;
    if (window) notifyTraitChange_();
    if (beingPresented_ || beingDismissed_ || inTransition_) return; // the transition drives it
    if (auto p = parent_.lock()) {
        if (!p->shouldAutomaticallyForwardAppearanceMethods()) return; // the container forwards by hand
        if (onScreen) {
            // A parent already on screen will not forward again, so the child runs the whole pass
            // here. While the parent is still Appearing, the child only begins, and the parent's
            // endAppearanceTransition finishes it through forwardAppearance_. With the parent in
            // any other state nothing is done yet; its next appearance brings the child along.
            if (p->appearance_ == TVAppearanceState::Appeared) {
                beginAppearanceTransition(true, false);
                endAppearanceTransition();
            } else if (p->appearance_ == TVAppearanceState::Appearing) {
                beginAppearanceTransition(true, p->appearanceAnimated_);
            }
        } else if (p->appearance_ == TVAppearanceState::Appeared) {
            // Only for a parent that stays on screen; one that is itself leaving takes its
            // children with it by forwarding.
            beginAppearanceTransition(false, false);
            endAppearanceTransition();
        }
        return;
    }
    // A controller without a parent has nobody to follow, so the window alone decides and both
    // halves run at once.
    if (onScreen) {
        beginAppearanceTransition(true, false);
        endAppearanceTransition();
    } else if (appearance_ != TVAppearanceState::Disappeared) {
        beginAppearanceTransition(false, false);
        endAppearanceTransition();
    }
}

// ---- containment ----

void TVViewController::addChildViewController(const std::shared_ptr<TVViewController>& child) {
    if (!child || child.get() == this) return;
    // Walks up from this controller to the root. With A holding B and B holding C, adding A to C
    // is refused: the loop of parents would make each upward walk in this class endless.
    for (auto a = parent_.lock(); a; a = a->parent_.lock()) {
        if (a == child) {
            kLog.fault("refusing to add %{public}s as a child of its own descendant", child->className());
            return;
        }
    }
    // Already a child here: leave it, or it would stand in the list twice.
    if (child->parent_.lock().get() == this) return;
    // The old parent gives the child up first, including its
    // didMoveToParentViewController(nullptr), so a child is never in two lists.
    if (child->parent_.lock()) child->removeFromParentViewController();
    child->movingToParent_ = true;
    // Called before the child is in the list and before its parent link is set, so the callback
    // still sees the old state.
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = sharedController();
}

// The first half of a removal: it cuts the links but sends no callback. detachedFromParent_
// remembers that removeFromParentViewController still has to do the second half.
void TVViewController::_detachFromParentViewController() {
    auto p = parent_.lock();
    if (!p) return;
    // The parent's list may hold the last strong reference; this keeps the object alive while its
    // own member runs.
    auto keep = sharedController();
    movingFromParent_ = true;
    detachedFromParent_ = true;
    auto& list = p->children_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; }), list.end());
    // Overrides are keyed by raw pointer. An entry left behind could apply to another controller
    // later created at the same address.
    auto& o = p->childTraitOverrides_;
    o.erase(std::remove_if(o.begin(), o.end(), [this](const auto& e) { return e.first == this; }), o.end());
    parent_.reset();
}

void TVViewController::removeFromParentViewController() {
    // Works in one go for an attached child, or picks up after _detachFromParentViewController,
    // when parent_ is already empty.
    if (!detachedFromParent_) {
        if (!parent_.lock()) return;
        _detachFromParentViewController();
    }
    auto keep = sharedController();
    // Cleared before the callback, so a nested removal finds neither flag nor parent and returns.
    // movingFromParent_ stays set until the callback is over, for it to read.
    detachedFromParent_ = false;
    didMoveToParentViewController(nullptr);
    movingFromParent_ = false;
}

// The search begins at the parent, so a navigation controller does not find itself, and the
// nearest one wins.
std::shared_ptr<TVNavigationController> TVViewController::navigationController() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto n = p->asNavigationController()) return n;
    return nullptr;
}

std::shared_ptr<TVSplitViewController> TVViewController::splitViewController() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto s = p->asSplitViewController()) return s;
    return nullptr;
}

// ---- presentation ----

std::shared_ptr<TVWindow> TVViewController::hostWindow_() const {
    // Tries this controller's view, then goes up by parent, or by presenter where there is no
    // parent. No view is loaded on the way, and a controller just being presented finds its
    // presenter's window.
    for (const TVViewController* vc = this; vc;) {
        if (vc->view_)
            if (auto w = vc->view_->window()) return w;
        if (auto p = vc->parent_.lock()) vc = p.get();
        else if (auto pr = vc->presenting_.lock()) vc = pr.get();
        else break;
    }
    return nullptr;
}

std::shared_ptr<TVWindow> TVViewController::responderWindow() const { return hostWindow_(); }

void TVViewController::presentViewControllerAnimatedCompletion(const std::shared_ptr<TVViewController>& vc,
                                                                bool animated, std::function<void()> completion) {
    if (!vc) return;
    // All refusals come before anything is changed, so a refused call leaves both controllers as
    // they were. The completion is not run then.
    if (presented_) {
        kLog.error("Attempt to present %{public}s on %{public}s which is already presenting %{public}s",
                   vc->className(), className(), presented_->className());
        return;
    }
    if (inTransition_ || vc->presenting_.lock() || vc->parent_.lock() || vc.get() == this) {
        kLog.error("Attempt to present %{public}s on %{public}s while a presentation is in progress "
                   "or which is already presented",
                   vc->className(), className());
        return;
    }
    auto window = hostWindow_();
    if (!window) {
        kLog.error("Attempt to present %{public}s on %{public}s whose view is not in the window hierarchy",
                   vc->className(), className());
        return;
    }
    auto self = sharedController();
    // Links and flags come before vc->view(), so a viewDidLoad run by that call can already reach
    // the presenter, and traits resolve through it.
    presented_ = vc;
    vc->presenting_ = self;
    vc->beingPresented_ = true;
    inTransition_ = true;
    bool full = isFullScreen(vc->modalStyle_);
    auto v = vc->view();
    v->setFrame(window->bounds());
    v->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
    // Both sides see the coordinator from their will-callbacks on.
    auto coordinator = std::make_shared<TVViewControllerTransitionCoordinator>(animated);
    transitionCoordinator_ = coordinator;
    vc->transitionCoordinator_ = coordinator;
    // The presenter's will-callback comes before the presented controller's. In a window that is
    // not visible the presented one never begins, and the later end call then does nothing.
    if (full) beginAppearanceTransition(false, animated);
    if (window->isVisible()) vc->beginAppearanceTransition(true, animated);
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animator;
    // The delegate is asked only for an animated presentation; without one, or when it gives no
    // animator, the built-in path below is used.
    auto delegate = animated ? vc->transitioningDelegate() : nullptr;
    if (delegate) animator = delegate->animationControllerForPresentedControllerPresentingControllerSourceController(vc, self, self);
    if (animator) {
        presentCustom_(vc, window, animator, delegate->interactionControllerForPresentation(animator), std::move(completion));
        return;
    }
    // beingPresented_ is set by now, so viewDidMoveToWindow_ leaves appearance to this transition
    // when the view enters the window.
    window->addSubview(v);
    vc->notifyTraitChange_();
    if (animated) {
        std::weak_ptr<TVViewController> weakVC = vc;
        // Holds the presented controller weakly, so a running slide does not keep it alive after
        // it has been dropped.
        TVSlideModalView_(v, window->bounds(), true, [self, weakVC, animated, completion = std::move(completion)](bool) mutable {
            // Taken down before the slide got there: nothing to finish.
            auto vc = weakVC.lock();
            if (vc && self->presented_ == vc && vc->beingPresented_)
                self->finishPresentation_(vc, animated, std::move(completion));
        });
    } else {
        // Without animation the completion runs before this call returns.
        finishPresentation_(vc, animated, std::move(completion));
    }
}

// The animator puts the presented view in a container over the window;
// the presentation ends when it completes the transition. Sent back, it
// undoes the presentation: the presenter stays as it was and the
// completion does not run.
void TVViewController::presentCustom_(const std::shared_ptr<TVViewController>& vc, const std::shared_ptr<TVWindow>& window,
                                      const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                                      const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction,
                                      std::function<void()> completion) {
    auto self = sharedController();
    auto container = std::make_shared<TVTransitionView>(window->bounds());
    container->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
    window->addSubview(container);
    // Kept for the way back: dismissal uses a custom animator only if this container exists, and
    // removes it at the end.
    vc->presentationContainer_ = container;
    TVPresentationTransitionSetup_ setup;
    setup.container = container;
    setup.from = self;
    setup.to = vc;
    setup.toView = vc->view();
    // The presenter does not move, so both of its rectangles are its present frame, converted to
    // the container's coordinates.
    if (view_) setup.fromInitialFrame = setup.fromFinalFrame = container->convertRectFromView(view_->frame(), view_->superview().get());
    setup.toFinalFrame = container->bounds();
    const bool full = isFullScreen(vc->modalStyle_);
    setup.complete = [self, vc, full, completion = std::move(completion)](bool didComplete) mutable {
        // Lets only the first report through: finishing and undoing both clear beingPresented_, so
        // a second one returns here.
        if (self->presented_ != vc || !vc->beingPresented_) return;
        auto container = vc->presentationContainer_;
        if (didComplete) {
            // An animator may complete without having put the view in; the presentation still has
            // to end with it on screen.
            if (auto v = vc->viewIfLoaded(); v && container && !v->superview()) container->addSubview(v);
            vc->notifyTraitChange_();
            self->finishPresentation_(vc, true, std::move(completion));
            return;
        }
        // The way back. beingPresented_ stays set until the views are out, which keeps
        // viewDidMoveToWindow_ from running a second pass of appearance calls.
        if (auto v = vc->viewIfLoaded()) v->removeFromSuperview();
        if (container) container->removeFromSuperview();
        vc->presentationContainer_.reset();
        vc->transitionCoordinator_.reset();
        self->transitionCoordinator_.reset();
        vc->beginAppearanceTransition(false, true);
        vc->endAppearanceTransition();
        // The presenter was already told that it will disappear; this pass takes it back to
        // Appeared.
        if (full) {
            self->beginAppearanceTransition(true, true);
            self->endAppearanceTransition();
        }
        vc->beingPresented_ = false;
        vc->presenting_.reset();
        self->presented_.reset();
        self->inTransition_ = false;
    };
    TVRunPresentationTransition_(std::move(setup), animator, interaction);
}

void TVViewController::finishPresentation_(std::shared_ptr<TVViewController> vc, bool, std::function<void()> completion) {
    // Taken out before finish(), so whatever finish() calls no longer finds a transition on either
    // controller.
    auto coordinator = std::move(vc->transitionCoordinator_);
    vc->transitionCoordinator_.reset();
    transitionCoordinator_.reset();
    if (coordinator) coordinator->finish();
    // The presented controller hears viewDidAppear before a covered presenter hears
    // viewDidDisappear.
    vc->endAppearanceTransition();
    if (isFullScreen(vc->modalStyle_)) endAppearanceTransition();
    vc->beingPresented_ = false;
    // Must be cleared before the completion, which may present or dismiss again at once and would
    // otherwise be refused.
    inTransition_ = false;
    if (completion) completion();
}

// When A presents B and B presents C, a call on A takes down both, while a call on B or on C takes
// down only C.
void TVViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
    // The receiver dismisses what it presents; a controller that presents
    // nothing asks its presenter.
    if (!presented_) {
        if (auto presenter = presenting_.lock(); presenter && presenter->presented_) {
            presenter->dismissViewControllerAnimatedCompletion(animated, std::move(completion));
            return;
        }
    }
    auto presenter = presented_ ? sharedController() : presenting_.lock();
    if (!presenter || !presenter->presented_) {
        // Nothing to dismiss counts as done, so the completion still runs; the refusal during a
        // transition below does not run it.
        if (completion) completion();
        return;
    }
    if (presenter->inTransition_) {
        kLog.error("Attempt to dismiss from %{public}s while a transition is in progress", presenter->className());
        return;
    }
    std::vector<TVViewControllerPtr> chain;
    // Collected from the nearest outward, so the front is the one the presenter holds and the back
    // is the topmost. The vector also keeps them alive while their links are cut.
    for (auto c = presenter->presented_; c; c = c->presented_) chain.push_back(c);
    presenter->inTransition_ = true;
    bool full = isFullScreen(chain.front()->modalStyle_);
    auto coordinator = std::make_shared<TVViewControllerTransitionCoordinator>(animated);
    presenter->transitionCoordinator_ = coordinator;
    for (auto& c : chain) c->transitionCoordinator_ = coordinator;
    // Topmost first, so each controller is told after the ones lying over it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->beingDismissed_ = true;
        (*it)->beginAppearanceTransition(false, animated);
    }
    if (full) presenter->beginAppearanceTransition(true, animated);
    auto finish = [presenter, chain, full, coordinator, completion = std::move(completion)]() {
        // The flag makes this run once, even if the animation reports its end twice.
        if (!presenter->inTransition_) return;
        presenter->transitionCoordinator_.reset();
        for (auto& c : chain) c->transitionCoordinator_.reset();
        coordinator->finish();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto& c = *it;
            // The view goes while beingDismissed_ is still set, so leaving the window does not
            // start an appearance pass of its own.
            if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
            c->endAppearanceTransition();
            c->beingDismissed_ = false;
            if (auto p = c->presenting_.lock()) p->presented_.reset();
            c->presenting_.reset();
        }
        if (full) presenter->endAppearanceTransition();
        // As in finishPresentation_, the presenter is free again before the completion runs.
        presenter->inTransition_ = false;
        if (auto container = std::move(chain.front()->presentationContainer_)) container->removeFromSuperview();
        if (completion) completion();
    };
    const auto& leaving = chain.front();
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animator;
    auto delegate = animated ? leaving->transitioningDelegate() : nullptr;
    if (delegate) animator = delegate->animationControllerForDismissedController(leaving);
    // Without a container the controller was not presented by an animator, so there is nothing for
    // one to take apart and the slide is used.
    if (animator && leaving->presentationContainer_) {
        presenter->dismissCustom_(chain, full, animator, delegate->interactionControllerForDismissal(animator), std::move(finish));
        return;
    }
    auto v = leaving->viewIfLoaded();
    auto window = v ? v->window() : nullptr;
    // An animated dismissal with no view in a window has nothing to slide. It still finishes
    // through the run loop, so the caller does not get an animated completion inside the call.
    if (animated && v && window) TVSlideModalView_(v, v->frame(), false, [finish](bool) { finish(); });
    else if (animated) runloop::RunLoop::main().perform(finish);
    else finish();
}

// The animator takes the presented view out of its container; the
// dismissal ends when it completes the transition. Sent back, the
// presented controllers stay and appear again, and the completion does not
// run.
void TVViewController::dismissCustom_(std::vector<std::shared_ptr<TVViewController>> chain, bool full,
                                      const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                                      const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction,
                                      std::function<void()> finish) {
    // The callback below holds the presenter strongly, so it lives until the animator reports.
    auto self = sharedController();
    const auto& leaving = chain.front();
    auto container = leaving->presentationContainer_;
    TVPresentationTransitionSetup_ setup;
    setup.container = container;
    setup.from = leaving;
    setup.to = self;
    setup.fromView = leaving->viewIfLoaded();
    // Converted from wherever the view sits now, which may be deeper than the container itself.
    if (setup.fromView) setup.fromInitialFrame = container->convertRectFromView(setup.fromView->frame(), setup.fromView->superview().get());
    if (view_) setup.toInitialFrame = setup.toFinalFrame = container->convertRectFromView(view_->frame(), view_->superview().get());
    setup.complete = [self, chain, full, finish = std::move(finish)](bool didComplete) {
        // Both outcomes clear inTransition_, so a late second report is dropped.
        if (!self->inTransition_) return;
        if (didComplete) {
            finish();
            return;
        }
        // Sent back: the links between the controllers were never cut, so only coordinators, flags
        // and appearance need restoring. Each controller was Disappearing and goes through
        // Appearing to Appeared again.
        self->transitionCoordinator_.reset();
        for (auto& c : chain) c->transitionCoordinator_.reset();
        for (auto& c : chain) {
            c->beingDismissed_ = false;
            c->beginAppearanceTransition(true, true);
            c->endAppearanceTransition();
        }
        // The presenter had begun to appear from behind a full-screen controller and is covered
        // again.
        if (full) {
            self->beginAppearanceTransition(false, true);
            self->endAppearanceTransition();
        }
        self->inTransition_ = false;
    };
    TVRunPresentationTransition_(std::move(setup), animator, interaction);
}

// A child without a coordinator of its own answers with the nearest ancestor's, so it can join a
// transition its container is in.
std::shared_ptr<TVViewControllerTransitionCoordinator> TVViewController::transitionCoordinator() const {
    if (transitionCoordinator_) return transitionCoordinator_;
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (p->transitionCoordinator_) return p->transitionCoordinator_;
    return nullptr;
}

// ---- traits and sizes ----

TVEdgeInsets TVViewController::systemMinimumLayoutMargins() const {
    // Only the sides have a minimum; top and bottom are 0.
    const double side = traitCollection().horizontalSizeClass == TVUserInterfaceSizeClass::Regular ? 20 : 16;
    return {0, side, 0, side};
}

TVTraitCollection TVViewController::traitCollection() const {
    // The parent comes first, then the presenter, then the window, then the screen. Each level
    // merges the override its parent holds for it, so overrides add up on the way down, and a
    // presented controller inherits those of its presenter.
    if (auto p = parent_.lock()) {
        TVTraitCollection base = p->traitCollection();
        if (auto o = p->overrideTraitCollectionForChildViewController(this))
            return TVTraitCollection::traitCollectionWithTraitsFromCollections(base, *o);
        return base;
    }
    if (auto pr = presenting_.lock()) return pr->traitCollection();
    if (view_)
        if (auto w = view_->window()) return w->traitCollection();
    return TVScreen::mainScreen().traitCollection();
}

void TVViewController::setOverrideTraitCollectionForChildViewController(const std::optional<TVTraitCollection>& traits,
                                                                        const TVViewController* child) {
    auto& o = childTraitOverrides_;
    // Dropping the old entry first keeps at most one per child; passing no traits just clears it.
    // For a controller that is not a child yet the entry is stored, but nobody is notified.
    o.erase(std::remove_if(o.begin(), o.end(), [child](const auto& e) { return e.first == child; }), o.end());
    if (traits) o.emplace_back(child, *traits);
    for (auto& c : children_) {
        if (c.get() != child) continue;
        c->notifyTraitChange_();
        if (auto v = c->viewIfLoaded()) v->notifyTraitChange_();
    }
}

std::optional<TVTraitCollection> TVViewController::overrideTraitCollectionForChildViewController(
    const TVViewController* child) const {
    for (auto& [c, t] : childTraitOverrides_)
        if (c == child) return t;
    return std::nullopt;
}

void TVViewController::willTransitionToTraitCollectionWithTransitionCoordinator(
    const TVTraitCollection& newCollection, TVViewControllerTransitionCoordinator& coordinator) {
    // The temporary copy lives for the whole loop, so a callback may change children_. Each child
    // starts afresh from the new collection, so one child's override does not reach its siblings.
    for (auto& c : std::vector<TVViewControllerPtr>(children_)) {
        TVTraitCollection t = newCollection;
        if (auto o = overrideTraitCollectionForChildViewController(c.get()))
            t = TVTraitCollection::traitCollectionWithTraitsFromCollections(t, *o);
        c->willTransitionToTraitCollectionWithTransitionCoordinator(t, coordinator);
    }
    if (presented_) presented_->willTransitionToTraitCollectionWithTransitionCoordinator(newCollection, coordinator);
}

void TVViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    TVSize size, TVViewControllerTransitionCoordinator& coordinator) {
    // Children are told the same size as this controller, whatever part of it they fill.
    for (auto& c : std::vector<TVViewControllerPtr>(children_))
        c->viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    if (presented_) presented_->viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
}

void TVViewController::notifyTraitChange_() {
    // Traits are compared only while a window can be reached. The first time there is no earlier
    // value and the callback gets nullptr.
    if (hostWindow_()) {
        TVTraitCollection now = traitCollection();
        if (!lastTraits_) {
            lastTraits_ = now;
            traitCollectionDidChange(nullptr);
        } else if (!(*lastTraits_ == now)) {
            // The callback gets a pointer to this local copy, valid only during the call.
            // lastTraits_ is updated before it, so a nested notification sees no change and does
            // not repeat the callback.
            TVTraitCollection prev = *lastTraits_;
            lastTraits_ = now;
            traitCollectionDidChange(&prev);
        }
    }
    // Goes on down even when nothing changed here, since a child may have received an override of
    // its own.
    for (auto& c : std::vector<TVViewControllerPtr>(children_)) c->notifyTraitChange_();
    if (presented_) presented_->notifyTraitChange_();
}

// ---- misc ----

std::shared_ptr<TVResponder> TVViewController::nextResponder() const {
    // Goes to the view's superview when there is one, else to the presenter. An unloaded view is
    // not loaded for this.
    if (view_)
        if (auto s = view_->superview()) return s;
    if (auto p = presenting_.lock()) return p;
    return nullptr;
}

static const char* stateName(TVAppearanceState s) {
    switch (s) {
    case TVAppearanceState::Appearing: return "appearing";
    case TVAppearanceState::Appeared: return "appeared";
    case TVAppearanceState::Disappearing: return "disappearing";
    default: return "disappeared";
    }
}

// Each level is indented by three spaces, and a presented controller stands one level deeper,
// under its own "+ presented:" line. It reads view_ directly, so printing never loads a view.
void TVViewController::printInto_(std::string& out, int depth) const {
    out.append(size_t(depth) * 3, ' ');
    out += "<" + className() + " " + pointerText(this) + ">, state: " + stateName(appearance_) + ", view: ";
    out += view_ ? "<" + view_->className() + " " + pointerText(view_.get()) + ">" : std::string("(view not loaded)");
    out += "\n";
    for (auto& c : children_) c->printInto_(out, depth + 1);
    if (presented_) {
        out.append(size_t(depth + 1) * 3, ' ');
        out += "+ presented:\n";
        presented_->printInto_(out, depth + 1);
    }
}

std::string TVViewController::printHierarchy() const {
    std::string out;
    printInto_(out, 0);
    return out;
}

} // namespace tessel::tv
