// The cards of the scene: each actor (a compose sheet, or the mailbox UI
// as the primary card) is held by an actor item, which owns the card's
// container view, the identifiers under which the scene controller saves,
// purges and resurrects it, and lends the live content or the snapshot to
// the card overview. It also scrubs its card's animations for the scene
// controller's drag. Main thread only.
#pragma once

#include "mail/app/scenes/cards/mf_scene_view.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessel::tv {
class TVSpringLoadedInteraction;
}

namespace tessel::quillon {

class MFApplicationSceneController;
class _MFActorItem;

// What a card's view controller may tell the scene about itself.
class MFApplicationSceneActor {
public:
    virtual ~MFApplicationSceneActor() = default;
    // Optional: the card's title while it is purged.
    virtual std::optional<std::string> localizedIdentificationString() const { return std::nullopt; }
    // What the scene controller tells a card as it moves between the
    // front, the shelf and purging; every one may be left alone.
    virtual void prepareToBeWithdrawnAsActiveSceneActor() {}
    virtual void wasWithdrawnAsActiveSceneActor() {}
    virtual void willBecomeActiveSceneActor() {}
    virtual void didBecomeActiveSceneActor() {}
    virtual void prepareToBePurged() {}
    virtual void didResurrectWithResurrectionIdentifier(const std::string& identifier) { (void)identifier; }
};

// A programming error of a caller that the item survives: reported here
// (logged at fault level unless a test installs its own), then ignored.
using MFActorItemAssertionHandler = std::function<void(const std::string& message)>;
void MFSetActorItemAssertionHandler(MFActorItemAssertionHandler handler);

// The scene controller's application-wide facts the item view asks for.
struct MFActorItemEnvironment {
    // The view of the scene controller the application hands out (its
    // frame in its superview clips the header); null when none.
    std::function<tv::TVViewPtr()> applicationSceneControllerView;
    // The home-affordance allowance of the scene of a window (tablets).
    std::function<double(const tv::TVView&)> homeAffordanceOverlayAllowance;
};
MFActorItemEnvironment& MFActorItemEnvironmentShared();

class _MFActorSnapshotView : public tv::TVView {
public:
    explicit _MFActorSnapshotView(const tv::TVRect& frame) : tv::TVView(frame) {}
    std::string className() const override { return "_MFActorSnapshotView"; }
    virtual void initializeViews();
    void layoutSubviews() override;
    const std::shared_ptr<tv::TVImageView>& imageView() const { return imageView_; }
    void setImageView(std::shared_ptr<tv::TVImageView> v) { imageView_ = std::move(v); }
    tv::TVEdgeInsets snapshotInsets() const { return snapshotInsets_; }
    void setSnapshotInsets(tv::TVEdgeInsets insets) { snapshotInsets_ = insets; }

private:
    std::shared_ptr<tv::TVImageView> imageView_;
    tv::TVEdgeInsets snapshotInsets_{};
};
using _MFActorSnapshotViewPtr = std::shared_ptr<_MFActorSnapshotView>;

class _MFBorrowedActorView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "_MFBorrowedActorView"; }
    void borrowActorSnapshotView(const _MFActorSnapshotViewPtr& view);
    void borrowDimmingView(const tv::TVViewPtr& view);
    void borrowContentView(const tv::TVViewPtr& view);
    const _MFActorSnapshotViewPtr& actorSnapshotView() const { return actorSnapshotView_; }
    void setActorSnapshotView(_MFActorSnapshotViewPtr v) { actorSnapshotView_ = std::move(v); }
    const tv::TVViewPtr& dimmingView() const { return dimmingView_; }
    void setDimmingView(tv::TVViewPtr v) { dimmingView_ = std::move(v); }
    const tv::TVViewPtr& contentView() const { return contentView_; }
    void setContentView(tv::TVViewPtr v) { contentView_ = std::move(v); }

private:
    _MFActorSnapshotViewPtr actorSnapshotView_;
    tv::TVViewPtr dimmingView_;
    tv::TVViewPtr contentView_;
};
using _MFBorrowedActorViewPtr = std::shared_ptr<_MFBorrowedActorView>;

class _MFActorItemView : public MFSceneView {
public:
    explicit _MFActorItemView(const tv::TVRect& frame);
    std::string className() const override { return "_MFActorItemView"; }
    void initializeViews() override;

    std::shared_ptr<_MFActorItem> actorItem() const { return actorItem_.lock(); }
    void setActorItem(const std::shared_ptr<_MFActorItem>& item) { actorItem_ = item; }
    const tv::TVViewPtr& dimmingView() const { return dimmingView_; }
    const _MFActorSnapshotViewPtr& snapshotView() const { return snapshotView_; }
    // Anything but an _MFActorSnapshotView is refused (assertion).
    void setSnapshotView(const tv::TVViewPtr& view);
    bool hasTransparentBackground() const { return hasTransparentBackground_; }
    void setHasTransparentBackground(bool t) { hasTransparentBackground_ = t; }
    const tv::TVViewPtr& contentView() const { return contentView_; }
    void setContentView(tv::TVViewPtr v) { contentView_ = std::move(v); }
    const tv::TVViewPtr& backgroundView() const { return backgroundView_; }
    void setBackgroundView(tv::TVViewPtr v) { backgroundView_ = std::move(v); }
    tv::TVEdgeInsets contentInsets() const { return contentInsets_; }
    void setContentInsets(tv::TVEdgeInsets insets) { contentInsets_ = insets; }

    void layoutSubviews() override;
    void layoutHeaderView();
    double bottomInsetForHeaderView() const;
    void updateCornerRadii() override;

    // The view's layer and its dimming view's layer, whose animations the
    // scene controller runs and the item scrubs.
    const std::shared_ptr<layers::Layer>& layer() const { return layer_; }
    const std::shared_ptr<layers::Layer>& dimmingLayer() const { return dimmingLayer_; }

private:
    std::weak_ptr<_MFActorItem> actorItem_;
    tv::TVViewPtr dimmingView_;
    _MFActorSnapshotViewPtr snapshotView_;
    bool hasTransparentBackground_ = false;
    tv::TVViewPtr contentView_;
    tv::TVViewPtr backgroundView_;
    tv::TVEdgeInsets contentInsets_{};
    std::shared_ptr<layers::Layer> layer_;
    std::shared_ptr<layers::Layer> dimmingLayer_;
};
using _MFActorItemViewPtr = std::shared_ptr<_MFActorItemView>;

// The drag-scrubbed animation of a card.
class _MFInteractiveAnimating {
public:
    virtual ~_MFInteractiveAnimating() = default;
    virtual void startInteractiveAnimation() = 0;
    virtual void setAnimationProgress(double progress) = 0;
    virtual void cancelInteractiveAnimation() = 0;
    virtual void continueInteractiveAnimation() = 0;
    virtual void finishInteractiveAnimation() = 0;
};

// The key paths of a card's transform that the scene controller animates.
inline constexpr const char* kMFActorTransformKeyPaths[] = {"transform.translation.x", "transform.translation.y",
                                                            "transform.scale"};

class _MFActorItem : public std::enable_shared_from_this<_MFActorItem>, public _MFInteractiveAnimating {
public:
    // Made through create(): the item view knows its item weakly.
    static std::shared_ptr<_MFActorItem> initWithActorViewController(const tv::TVViewControllerPtr& controller);
    _MFActorItem() = default;

    std::shared_ptr<MFApplicationSceneController> hostSceneController() const { return host_.lock(); }
    void setHostSceneController(const std::shared_ptr<MFApplicationSceneController>& host) { host_ = host; }
    const tv::TVViewControllerPtr& viewController() const { return viewController_; }
    const std::optional<std::string>& resurrectionIdentifier() const { return resurrectionIdentifier_; }
    void setResurrectionIdentifier(std::optional<std::string> id) { resurrectionIdentifier_ = std::move(id); }
    const std::optional<std::string>& identificationString() const { return identificationString_; }
    void setIdentificationString(std::optional<std::string> s) { identificationString_ = std::move(s); }
    const _MFActorItemViewPtr& view() const { return view_; }
    bool isPurged() const { return purged_; }
    tv::TVViewPtr subviewToSnapshot() const;
    void setSubviewToSnapshot(const tv::TVViewPtr& view) { subviewToSnapshot_ = view; }
    const prim::Ref<prim::UUID>& snapshotIdentifier() const { return snapshotIdentifier_; }
    void setSnapshotIdentifier(prim::Ref<prim::UUID> id) { snapshotIdentifier_ = std::move(id); }
    const std::shared_ptr<tv::TVSpringLoadedInteraction>& springLoadedInteraction() const { return springLoaded_; }
    void setSpringLoadedInteraction(std::shared_ptr<tv::TVSpringLoadedInteraction> i) { springLoaded_ = std::move(i); }

    void _setViewController(const tv::TVViewControllerPtr& controller);
    void actorViewControllerWasPurged();
    void actorViewControllerWasResurrectedWithViewController(const tv::TVViewControllerPtr& controller);
    void populateIdentificationString();
    _MFActorSnapshotViewPtr snapshotView() const { return view_->snapshotView(); }
    void setSnapshotView(const tv::TVViewPtr& view) { view_->setSnapshotView(view); }

    double dimmingIntensity() const;
    void setDimmingIntensityAnimated(double intensity, bool animated);

    tv::TVViewPtr lendActorContentView();
    tv::TVViewPtr lendActorSnapshotView();
    void returnBorrowedActorContentView(const tv::TVViewPtr& view);
    void returnBorrowedActorSnapshotView(const tv::TVViewPtr& view);

    void startInteractiveAnimation() override;
    void setAnimationProgress(double progress) override;
    void cancelInteractiveAnimation() override;
    void continueInteractiveAnimation() override;
    void finishInteractiveAnimation() override;

    std::string description() const;

private:
    std::weak_ptr<MFApplicationSceneController> host_;
    tv::TVViewControllerPtr viewController_;
    std::optional<std::string> resurrectionIdentifier_;
    std::optional<std::string> identificationString_;
    _MFActorItemViewPtr view_;
    bool purged_ = false;
    std::weak_ptr<tv::TVView> subviewToSnapshot_;
    _MFBorrowedActorViewPtr lentSnapshotView_;
    _MFBorrowedActorViewPtr lentContentView_;
    prim::Ref<prim::UUID> snapshotIdentifier_;
    std::shared_ptr<tv::TVSpringLoadedInteraction> springLoaded_;
};
using _MFActorItemPtr = std::shared_ptr<_MFActorItem>;

} // namespace tessel::quillon
