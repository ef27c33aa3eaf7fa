// The views every card is drawn with: the scene view (corner radius, title
// header, a real or a painted one-edge shadow), its header, the cutout that
// rounds and dims the primary card's corners, and the gradients of the card
// overview. Main thread only.
#pragma once

#include "mail/app/content/mf_gradient_view.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_shape_layer.h"
#include "platform/touchviews/tv_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessel::quillon {

// The single-precision epsilon: geometry closer than this is unchanged.
inline constexpr double kMFSceneEpsilon = 1.0 / 8388608.0;

enum MFSceneShadowEdge : uint64_t {
    MFSceneShadowEdgeNone = 0,
    MFSceneShadowEdgeTop = 1,
    MFSceneShadowEdgeLeft = 2,
    MFSceneShadowEdgeBottom = 4,
    MFSceneShadowEdgeRight = 8,
};

// Views of this area build their subviews once they are shared (a view
// cannot be a superview while it is being constructed): make them with
// MFMakeView, which runs their initializeViews.
template <class T>
std::shared_ptr<T> MFMakeView(const tv::TVRect& frame) {
    auto view = std::make_shared<T>(frame);
    view->initializeViews();
    return view;
}

// An MFGradientView that paints its gradient.
class MFPaintedGradientView : public MFGradientView {
public:
    using MFGradientView::MFGradientView;
    void drawContent(tv::TVGraphics& graphics) const override;
};

class MFActorItemHeaderView : public tv::TVView {
public:
    explicit MFActorItemHeaderView(const tv::TVRect& frame);
    std::string className() const override { return "MFActorItemHeaderView"; }
    virtual void initializeViews();
    void layoutSubviews() override;

    const tv::TVViewPtr& backgroundView() const { return backgroundView_; }
    void setBackgroundView(tv::TVViewPtr v) { backgroundView_ = std::move(v); }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double bottomInset() const { return bottomInset_; }
    void setBottomInset(double inset) { bottomInset_ = inset; }
    const std::shared_ptr<MFGradientView>& bottomExtensionView() const { return bottomExtensionView_; }
    void setBottomExtensionView(std::shared_ptr<MFGradientView> v) { bottomExtensionView_ = std::move(v); }
    const tv::TVViewPtr& contentView() const { return contentView_; }
    void setContentView(tv::TVViewPtr v) { contentView_ = std::move(v); }
    const tv::TVLabelPtr& titleLabel() const { return titleLabel_; }
    void setTitleLabel(tv::TVLabelPtr l) { titleLabel_ = std::move(l); }
    const tv::TVViewPtr& _safeAreaView() const { return safeAreaView_; }
    void set_safeAreaView(tv::TVViewPtr v) { safeAreaView_ = std::move(v); }

    void _createPrimaryViews();

private:
    tv::TVViewPtr backgroundView_;
    std::string title_;
    double cornerRadius_ = 0;
    double bottomInset_ = 0;
    std::shared_ptr<MFGradientView> bottomExtensionView_;
    tv::TVViewPtr contentView_;
    tv::TVLabelPtr titleLabel_;
    tv::TVViewPtr safeAreaView_;
};

class MFSceneView : public tv::TVView {
public:
    explicit MFSceneView(const tv::TVRect& frame);
    std::string className() const override { return "MFSceneView"; }
    // The header and the default radius; subclasses add theirs after it.
    virtual void initializeViews();
    static double defaultCornerRadius() { return 10; }

    const std::shared_ptr<MFActorItemHeaderView>& headerView() const { return headerView_; }
    void setHeaderView(std::shared_ptr<MFActorItemHeaderView> v) { headerView_ = std::move(v); }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    uint64_t falseShadowEdge() const { return falseShadowEdge_; }
    void setFalseShadowEdge(uint64_t edge);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    const std::shared_ptr<MFGradientView>& falseEdgeShadowView() const { return falseEdgeShadowView_; }
    void setFalseEdgeShadowView(std::shared_ptr<MFGradientView> v) { falseEdgeShadowView_ = std::move(v); }

    virtual void updateCornerRadii();
    void setFrame(const tv::TVRect& frame) override;
    // The toolkit's setBounds is not virtual: callers holding a scene view
    // (the scene controller resizes its cards so) get this one, which keeps
    // the shadow path on the new bounds.
    void setBounds(const tv::TVRect& bounds);
    void _updateShadowPathIfNeededForChangeFromRectToRect(const tv::TVRect& from, const tv::TVRect& to);
    void _updateShadow();
    void layoutSubviews() override;
    virtual void installMaskCutoutView(const tv::TVViewPtr& cutout);
    virtual void uninstallMaskCutoutView() {}

    // Times the shadow was worked out (tests of the setters' no-op rule).
    unsigned shadowUpdateCount() const { return shadowUpdates_; }

private:
    std::shared_ptr<MFActorItemHeaderView> headerView_;
    double shadowRadius_ = 0;
    double shadowOpacity_ = 0;
    uint64_t falseShadowEdge_ = 0;
    double cornerRadius_ = 0;
    std::shared_ptr<MFGradientView> falseEdgeShadowView_;
    unsigned shadowUpdates_ = 0;
};

struct MFCornerRadii {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    bool operator==(const MFCornerRadii&) const = default;
};

class MFRoundedCornerCutoutView : public tv::TVView {
public:
    explicit MFRoundedCornerCutoutView(const tv::TVRect& frame);
    std::string className() const override { return "MFRoundedCornerCutoutView"; }
    virtual void initializeViews() {}
    void drawContent(tv::TVGraphics& graphics) const override;

    // The view's layer is a shape layer.
    tv::TVShapeLayerFill& _shapeLayer() { return shape_; }
    const tv::TVShapeLayerFill& _shapeLayer() const { return shape_; }

    const tv::TVColor& fillColor() const { return fillColor_; }
    void setFillColor(const tv::TVColor& color);
    void setFillColorAnimated(const tv::TVColor& color, bool animated);
    double dimmingFactor() const { return dimmingFactor_; }
    void setDimmingFactor(double f) { dimmingFactor_ = f; }
    tv::TVEdgeInsets extensionInsets() const { return extensionInsets_; }
    void setExtensionInsets(tv::TVEdgeInsets insets);
    const MFCornerRadii& radii() const { return radii_; }
    void setRadii(const MFCornerRadii& radii) { radii_ = radii; }
    void setRadiiDurationCompletion(const MFCornerRadii& radii, double duration, std::function<void(bool)> completion);
    void setRadiusDurationCompletion(double radius, double duration, std::function<void(bool)> completion);
    void setFrame(const tv::TVRect& frame) override;
    void layoutSubviews() override;
    void _setPathNeedsUpdate();
    void _updatePathIfNeeded();
    static bool _shouldAnimatePropertyWithKey(const std::string& key) { return key == "path"; }
    std::string debugDescription() const;
    bool pathNeedsUpdate() const { return pathNeedsUpdate_; }
    // Keys of the animations added to the shape layer, in the order added.
    const std::vector<std::string>& animationKeys() const { return animationKeys_; }
    bool isAnimatingRadii() const { return radiusAnimation_ != nullptr; }

private:
    bool pathNeedsUpdate_ = false;
    double dimmingFactor_ = 0;
    tv::TVColor fillColor_ = tv::TVColor::blackColor();
    tv::TVEdgeInsets extensionInsets_{};
    MFCornerRadii radii_;
    tv::TVShapeLayerFill shape_;
    std::vector<std::string> animationKeys_;
    std::shared_ptr<compose::MFSpringAnimation> radiusAnimation_;
};

struct MFWayfarerTabsClassConstants {
    static void configureTabContentGradientLayer(tv::TVGradientLayer& layer);
    static void configureStatusBarGradientLayer(tv::TVGradientLayer& layer);
};

} // namespace tessel::quillon
