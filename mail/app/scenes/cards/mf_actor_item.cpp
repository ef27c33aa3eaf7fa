#include "mail/app/scenes/cards/mf_actor_item.h"

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_spring_loaded_interaction.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tessel::quillon {

using tv::TVRect;

namespace {

const log::Logger& itemLog() {
    static const log::Logger logger("com.corvex.quillon", "ActorItem");
    return logger;
}

MFActorItemAssertionHandler& assertionHandler() {
    static MFActorItemAssertionHandler* handler = new MFActorItemAssertionHandler();
    return *handler;
}

void reportAssertion(const std::string& message) {
    if (auto& h = assertionHandler()) h(message);
    else itemLog().fault("%{public}s", message);
}

constexpr double kEpsilon = FLT_EPSILON;
// All six flexible flags.
constexpr uint32_t kFlexibleEverything = 63;

} // namespace

void MFSetActorItemAssertionHandler(MFActorItemAssertionHandler handler) { assertionHandler() = std::move(handler); }

MFActorItemEnvironment& MFActorItemEnvironmentShared() {
    static MFActorItemEnvironment* environment = new MFActorItemEnvironment();
    return *environment;
}

// ---- _MFActorSnapshotView ----

void _MFActorSnapshotView::initializeViews() {
    imageView_ = tv::TVView::create<tv::TVImageView>(TVRect{});
    addSubview(imageView_);
}

void _MFActorSnapshotView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    imageView_->setFrame(bounds());
}

// ---- _MFBorrowedActorView ----

void _MFBorrowedActorView::borrowActorSnapshotView(const _MFActorSnapshotViewPtr& view) {
    view->setHidden(false);
    actorSnapshotView_ = view;
    addSubview(view);
    if (dimmingView_) bringSubviewToFront(dimmingView_.get());
}

void _MFBorrowedActorView::borrowDimmingView(const tv::TVViewPtr& view) {
    dimmingView_ = view;
    addSubview(view);
}

void _MFBorrowedActorView::borrowContentView(const tv::TVViewPtr& view) {
    contentView_ = view;
    addSubview(view);
    if (dimmingView_) bringSubviewToFront(dimmingView_.get());
}

// ---- _MFActorItemView ----

_MFActorItemView::_MFActorItemView(const TVRect& frame)
    : MFSceneView(frame), layer_(layers::LayerAnimator::shared().makeLayer()),
      dimmingLayer_(layers::LayerAnimator::shared().makeLayer()) {}

void _MFActorItemView::initializeViews() {
    MFSceneView::initializeViews();
    auto snapshot = MFMakeView<_MFActorSnapshotView>(bounds());
    snapshot->setBackgroundColor(tv::TVColor::clearColor());
    snapshot->setOpaque(false);
    snapshotView_ = snapshot;
    addSubview(snapshot);
    dimmingView_ = tv::TVView::create(bounds());
    dimmingView_->setAutoresizingMask(kFlexibleEverything);
    dimmingView_->setUserInteractionEnabled(false);
    dimmingView_->setBackgroundColor(tv::TVColor::blackColor());
    dimmingView_->setAlpha(0);
    dimmingLayer_->setModelValue(layers::kOpacity, 0);
    addSubview(dimmingView_);
}

void _MFActorItemView::setSnapshotView(const tv::TVViewPtr& view) {
    auto snapshot = std::dynamic_pointer_cast<_MFActorSnapshotView>(view);
    if (view && !snapshot) {
        reportAssertion("[snapshotView isKindOfClass:[_MFActorSnapshotView class]]");
        return;
    }
    if (view.get() != snapshotView_.get()) {
        if (snapshotView_) snapshotView_->removeFromSuperview();
        snapshotView_ = snapshot;
    }
    if (!snapshot) return;
    // Also the same view coming back from a wrapper goes home, at the bottom.
    if (snapshot->superview().get() != this) insertSubviewAtIndex(snapshot, 0);
    setNeedsLayout();
}

void _MFActorItemView::layoutSubviews() {
    MFSceneView::layoutSubviews();
    const TVRect b = bounds();
    if (snapshotView_) {
        const tv::TVEdgeInsets in = snapshotView_->snapshotInsets();
        // Pinned to the top-left corner: the right and bottom insets only.
        snapshotView_->setBounds({0, 0, b.width() - in.right, b.height() - in.bottom});
        snapshotView_->setCenter({b.midX() - in.right / 2, b.midY() - in.bottom / 2});
    }
    if (contentView_) {
        contentView_->setClipsToBounds(true);
        contentView_->setFrame(b);
    }
    dimmingView_->setFrame(b);
    if (hasTransparentBackground_) {
        if (backgroundView_) backgroundView_->removeFromSuperview();
    } else if (!backgroundView_) {
        backgroundView_ = tv::TVView::create(b);
        backgroundView_->setBackgroundColor(tv::TVColor::whiteColor());
        insertSubviewAtIndex(backgroundView_, 0);
    }
    layoutHeaderView();
    updateCornerRadii();
    if (backgroundView_) {
        const tv::TVEdgeInsets in = contentInsets_;
        backgroundView_->setFrame(
            {b.minX() - in.left, b.minY() - in.top, b.width() + in.left + in.right, b.height() + in.top + in.bottom});
    }
}

void _MFActorItemView::updateCornerRadii() {
    MFSceneView::updateCornerRadii();
    const double r = cornerRadius();
    for (const tv::TVViewPtr& v : {contentView_, tv::TVViewPtr(snapshotView_)}) {
        if (!v) continue;
        v->setCornerRadius(r);
        v->setClipsToBounds(true);
    }
    if (!hasTransparentBackground_) {
        // The background reaches one radius below the bottom edge, so its
        // lower rounded corners fall outside the card.
        contentInsets_ = {0, 0, r, 0};
        if (backgroundView_) {
            backgroundView_->setCornerRadius(r);
            backgroundView_->setClipsToBounds(true);
        }
    }
}

void _MFActorItemView::layoutHeaderView() {
    auto header = headerView();
    bringSubviewToFront(header.get());
    TVRect visible = bounds();
    auto& environment = MFActorItemEnvironmentShared();
    if (auto sceneView = environment.applicationSceneControllerView ? environment.applicationSceneControllerView()
                                                                    : nullptr) {
        const TVRect inItem = convertRectFromView(sceneView->frame(), sceneView->superview().get());
        visible = inItem.intersection(bounds());
    }
    header->setBottomInset(bottomInsetForHeaderView());
    header->setFrame({0, 0, header->frame().width(), visible.height()});
}

double _MFActorItemView::bottomInsetForHeaderView() const {
    if (tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad) {
        auto& environment = MFActorItemEnvironmentShared();
        return environment.homeAffordanceOverlayAllowance ? environment.homeAffordanceOverlayAllowance(*this) : 0;
    }
    auto item = actorItem();
    auto host = item ? item->hostSceneController() : nullptr;
    return host && host->isViewLoaded() ? host->view()->safeAreaInsets().bottom : 0;
}

// ---- _MFActorItem ----

std::shared_ptr<_MFActorItem> _MFActorItem::initWithActorViewController(const tv::TVViewControllerPtr& controller) {
    auto item = std::make_shared<_MFActorItem>();
    const TVRect frame = controller ? controller->view()->bounds() : TVRect{};
    item->view_ = MFMakeView<_MFActorItemView>(frame);
    item->view_->setClipsToBounds(false);
    item->view_->setActorItem(item);
    item->_setViewController(controller);
    item->snapshotIdentifier_ = prim::UUID::random();
    return item;
}

void _MFActorItem::_setViewController(const tv::TVViewControllerPtr& controller) {
    if (!controller) {
        purged_ = true;
        return;
    }
    purged_ = false;
    viewController_ = controller;
    // At creation the host is not yet set: the scene controller adds the
    // child itself before it makes the item.
    if (auto host = hostSceneController()) host->addChildViewController(controller);
    const tv::TVViewPtr view = controller->view();
    view_->setContentView(view);
    view_->insertSubviewBelowSubview(view, view_->dimmingView().get());
    view->setFrame(view_->bounds());
    view->setAutoresizingMask(kFlexibleEverything);
}

void _MFActorItem::actorViewControllerWasPurged() {
    purged_ = true;
    if (viewController_ && viewController_->isViewLoaded()) viewController_->view()->removeFromSuperview();
    viewController_ = nullptr;
    if (auto snapshot = view_->snapshotView()) snapshot->setHidden(false);
}

void _MFActorItem::actorViewControllerWasResurrectedWithViewController(const tv::TVViewControllerPtr& controller) {
    if (!controller) return;
    controller->view()->setFrame(view_->bounds());
    _setViewController(controller);
}

void _MFActorItem::populateIdentificationString() {
    if (purged_ || !viewController_) return;
    auto* actor = dynamic_cast<const MFApplicationSceneActor*>(viewController_.get());
    if (!actor) return;
    if (auto s = actor->localizedIdentificationString()) identificationString_ = *s;
}

tv::TVViewPtr _MFActorItem::subviewToSnapshot() const {
    if (auto v = subviewToSnapshot_.lock()) return v;
    return viewController_ ? viewController_->view() : nullptr;
}

double _MFActorItem::dimmingIntensity() const { return view_->dimmingView()->alpha(); }

void _MFActorItem::setDimmingIntensityAnimated(double intensity, bool animated) {
    const auto& dimming = view_->dimmingView();
    if (intensity > kEpsilon) {
        view_->bringSubviewToFront(dimming.get());
        dimming->setFrame(view_->bounds());
    }
    if (std::abs(intensity - dimmingIntensity()) <= kEpsilon) return;
    if (animated) {
        auto layer = view_->dimmingLayer();
        layer->setModelValue(layers::kOpacity, intensity);
        layer->addAnimationForKey(
            std::make_shared<layers::BasicAnimation>(layers::kOpacity, dimmingIntensity(), intensity, 0.33), "opacity");
        tv::TVView::animateWithDuration(0.33, [&] { dimming->setAlpha(intensity); });
    } else {
        view_->dimmingLayer()->setModelValue(layers::kOpacity, intensity);
        dimming->setAlpha(intensity);
    }
}

tv::TVViewPtr _MFActorItem::lendActorContentView() {
    if (lentContentView_) return lentContentView_;
    if (!viewController_) return nullptr;
    const tv::TVViewPtr content = viewController_->view();
    lentContentView_ = tv::TVView::create<_MFBorrowedActorView>(content->bounds());
    lentContentView_->borrowContentView(content);
    if (auto snapshot = view_->snapshotView()) snapshot->setHidden(false);
    return lentContentView_;
}

tv::TVViewPtr _MFActorItem::lendActorSnapshotView() {
    if (lentSnapshotView_) return lentSnapshotView_;
    auto snapshot = view_->snapshotView();
    lentSnapshotView_ = tv::TVView::create<_MFBorrowedActorView>(snapshot ? snapshot->bounds() : TVRect{});
    lentSnapshotView_->setClipsToBounds(true);
    if (snapshot) lentSnapshotView_->borrowActorSnapshotView(snapshot);
    setDimmingIntensityAnimated(0, false);
    lentSnapshotView_->borrowDimmingView(view_->dimmingView());
    return lentSnapshotView_;
}

void _MFActorItem::returnBorrowedActorContentView(const tv::TVViewPtr& view) {
    if (!lentContentView_ || view.get() != lentContentView_.get()) {
        reportAssertion("Scene controller attempted to return a borrowed content view to the wrong actor item.");
        return;
    }
    if (auto content = lentContentView_->contentView())
        view_->insertSubviewBelowSubview(content, view_->dimmingView().get());
    lentContentView_ = nullptr;
}

void _MFActorItem::returnBorrowedActorSnapshotView(const tv::TVViewPtr& view) {
    if (!lentSnapshotView_ || view.get() != lentSnapshotView_.get()) {
        reportAssertion("Scene controller attempted to return a borrowed snapshot view to the wrong actor item.");
        return;
    }
    if (auto snapshot = lentSnapshotView_->actorSnapshotView()) view_->setSnapshotView(snapshot);
    if (auto dimming = lentSnapshotView_->dimmingView()) view_->addSubview(dimming);
    lentSnapshotView_ = nullptr;
}

void _MFActorItem::startInteractiveAnimation() {
    auto layer = view_->layer();
    layer->setSpeed(0);
    layer->setTimeOffset(0);
    layer->setBeginTime(0);
}

void _MFActorItem::setAnimationProgress(double progress) { view_->layer()->setTimeOffset(progress); }

void _MFActorItem::cancelInteractiveAnimation() {
    // The card stays where the scrub left it once the animations go.
    auto layer = view_->layer();
    for (const char* keyPath : kMFActorTransformKeyPaths)
        layer->setModelValue(keyPath, layer->presentationValue(keyPath));
    auto dimming = view_->dimmingLayer();
    const double opacity = dimming->presentationValue(layers::kOpacity);
    dimming->setModelValue(layers::kOpacity, opacity);
    view_->dimmingView()->setAlpha(opacity);
}

void _MFActorItem::continueInteractiveAnimation() {
    auto layer = view_->layer();
    layer->setDuration(std::numeric_limits<double>::max());
    layer->setSpeed(1);
    layer->setBeginTime(layer->convertTimeFromGlobal(layers::LayerAnimator::shared().now()) - layer->timeOffset());
    layer->setFillMode("removed");
}

void _MFActorItem::finishInteractiveAnimation() { view_->layer()->setBeginTime(0); }

std::string _MFActorItem::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    std::string rez = resurrectionIdentifier_.value_or("");
    if (rez.size() > 35) rez.resize(35);
    return "<_MFActorItem: " + std::string(address) + "; \"" + identificationString_.value_or("?") + "\"; rezid: \"" +
           rez + "...\"; purged: " + (purged_ ? "YES" : "NO") + ">";
}

} // namespace tessel::quillon
