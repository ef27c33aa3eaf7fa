// What a swiped row uncovers: a pull view holding one button per swipe
// action, spread as the row moves, with the primary (last) button growing
// over the others once a full swipe reaches its confirmation point.
// Standard buttons (icon over title) serve the message list, circular
// ones the conversation view. Main thread only.
//
// A view's layer position along x is the frame's x plus the anchor's
// share of its width; the application's layer springs run on each view's
// layer (the model value is set at once, the view shows the way there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_swipe_action.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// The platform's rectangle-edge values.
enum MFRectEdge : uint64_t { MFRectEdgeLeft = 2, MFRectEdgeRight = 8 };

enum MFSwipeActionPullViewStyle : uint64_t { MFSwipeActionPullViewStyleStandard = 0, MFSwipeActionPullViewStyleCircular = 1 };

// Rounded to the main screen's pixels.
double MFRoundToScreenScale(double value);

// A view's layer position along x with an anchor (0 left, 1 right).
double MFLayerPositionX(const tv::TVView& view, double anchorX);
void MFSetLayerPositionX(tv::TVView& view, double anchorX, double x);
// The same of what shows while the view springs.
double MFPresentationLayerPositionX(const tv::TVView& view, double anchorX);

// The colour a little darker (brightness × 0.9) for a highlighted button.
tv::TVColor mf_highlightedColor(const tv::TVColor& color);

enum class MFContentHorizontalAlignment { Center = 0, Left = 1, Right = 2 };

class MFSwipeActionButton : public tv::TVButton {
public:
    enum Layout { LayoutIconOverTitle = 0, LayoutIconOnly = 1, LayoutSmallIcon = 2 };

    explicit MFSwipeActionButton(const tv::TVRect& frame);
    std::string className() const override { return "MFSwipeActionButton"; }
    // The label and image view draw themselves.
    std::string dumpText() const override { return {}; }
    void drawContent(tv::TVGraphics&) const override {}

    static tv::TVFont titleFont() { return tv::TVFont::systemFontOfSizeWeight(15, tv::TVFontWeight::Medium); }
    static constexpr double buttonWidth = 74;
    virtual tv::TVFont classTitleFont() const { return titleFont(); }

    static int _defaultLayoutForHeight(double height);
    int _defaultLayoutForCurrentFrameHeight() const { return _defaultLayoutForHeight(frame().height()); }

    // Trimmed; at most two lines.
    virtual void setTitleForState(std::string title, uint32_t state);
    int64_t _numberOfLinesForTitle(const std::string& title) const;
    tv::TVRect _allowableContentRectForContentRect(const tv::TVRect& rect) const;

    // The colour goes to the background view; clear is ignored.
    virtual void setButtonBackgroundColor(const tv::TVColor& color);
    void setDefaultBackgroundColor(const tv::TVColor& color);
    const tv::TVColor& defaultBackgroundColor() const { return defaultBackgroundColor_; }
    void setHighlightedBackgroundColor(const tv::TVColor& color) { highlightedBackgroundColor_ = color; }
    const tv::TVColor& highlightedBackgroundColor() const { return highlightedBackgroundColor_; }
    void setHighlighted(bool highlighted) override;

    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<tv::TVImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<tv::TVView>& backgroundView() const { return backgroundView_; }
    MFContentHorizontalAlignment contentHorizontalAlignment() const { return alignment_; }
    void setContentHorizontalAlignment(MFContentHorizontalAlignment a) { alignment_ = a; }
    double anchorX() const { return anchorX_; }
    void setAnchorX(double anchor) { anchorX_ = anchor; }
    double titleMinimumScaleFactor() const { return 11.0 / 15.0; }

    // Subviews join once the button is held by a shared pointer.
    void layoutSubviews() override;

protected:
    void attachSubviews();
    std::shared_ptr<tv::TVLabel> titleLabel_;
    std::shared_ptr<tv::TVImageView> imageView_;
    std::shared_ptr<tv::TVView> backgroundView_;

private:
    tv::TVColor defaultBackgroundColor_ = tv::TVColor::clearColor();
    tv::TVColor highlightedBackgroundColor_ = tv::TVColor::clearColor();
    MFContentHorizontalAlignment alignment_ = MFContentHorizontalAlignment::Center;
    double anchorX_ = 0.5;
};

class MFStandardSwipeActionButton : public MFSwipeActionButton {
public:
    explicit MFStandardSwipeActionButton(const tv::TVRect& frame);
    std::string className() const override { return "MFStandardSwipeActionButton"; }
    // How far the background may reach beyond the frame.
    double extensionLength() const { return extensionLength_; }
    void setExtensionLength(double length) { extensionLength_ = length; }
    void setTitleForState(std::string title, uint32_t state) override;
    void layoutSubviews() override;

private:
    double extensionLength_ = 0;
};

class MFCircularSwipeActionButton : public MFSwipeActionButton {
public:
    explicit MFCircularSwipeActionButton(const tv::TVRect& frame);
    std::string className() const override { return "MFCircularSwipeActionButton"; }
    static tv::TVFont titleFont() { return tv::TVFont::systemFontOfSizeWeight(13, tv::TVFontWeight::Medium); }
    tv::TVFont classTitleFont() const override { return titleFont(); }
    static constexpr double buttonWidth = 69;
    static constexpr double maximumButtonHeight = 100;
    static constexpr double backgroundDiameter = 48;
    // Circular buttons show no title.
    void setTitleForState(std::string, uint32_t) override {}
    void setButtonBackgroundColor(const tv::TVColor& color) override;
    void layoutSubviews() override;
};

class MFSwipeActionPullView;

class MFSwipeActionPullViewDelegate {
public:
    virtual ~MFSwipeActionPullViewDelegate() = default;
    virtual void swipeActionPullViewTappedAction(MFSwipeActionPullView& pullView, const MFSwipeActionRef& action) = 0;
    // A positive distance.
    virtual double confirmationDistanceForPrimaryActionInSwipeActionPullView(MFSwipeActionPullView& pullView) = 0;
};

class MFSwipeActionPullView : public tv::TVView {
public:
    // The only way to make one.
    MFSwipeActionPullView(uint64_t cellEdge, uint64_t style);
    std::string className() const override { return "MFSwipeActionPullView"; }

    void configureWithSwipeActions(std::vector<MFSwipeActionRef> actions);
    const std::vector<MFSwipeActionRef>& actions() const { return actions_; }
    const std::vector<std::shared_ptr<MFSwipeActionButton>>& buttons() const { return buttons_; }
    MFSwipeActionRef primarySwipeAction() const { return actions_.empty() ? nullptr : actions_.back(); }
    bool primaryActionIsDestructive() const;
    std::optional<tv::TVColor> primaryActionColor() const;
    bool hasActions() const { return !actions_.empty(); }

    const tv::TVEdgeInsets& contentInsets() const { return contentInsets_; }
    // Directional: left is leading, right trailing.
    void setContentInsets(const tv::TVEdgeInsets& insets);
    bool buttonsUnderlapSwipedView() const { return buttonsUnderlap_; }
    void setButtonsUnderlapSwipedView(bool underlap);
    double minimumOffset() const { return minimumOffset_; }

    double openThreshold();
    double confirmationThreshold();
    void resetThresholds() { openThreshold_ = confirmationThreshold_ = 0; }

    void moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(double offset, bool animated, double stiffness,
                                                                    double velocity);
    void resetView();
    void freeze();

    uint64_t cellEdge() const { return cellEdge_; }
    uint64_t style() const { return style_; }
    double currentOffset() const { return currentOffset_; }
    bool isCollapsed() const { return isCollapsed_; }
    uint64_t state() const { return state_; }
    void setState(uint64_t state) { state_ = state; }
    MFSwipeActionPullViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MFSwipeActionPullViewDelegate* delegate) { delegate_ = delegate; }
    double anchorX() const { return cellEdge_ == MFRectEdgeLeft ? 0 : 1; }

    std::shared_ptr<tv::TVView> hitTest(tv::TVPoint p, const tv::TVEvent* event) override;
    void layoutSubviews() override;
    void _tappedButton(const MFSwipeActionButton& button);
    std::string description() const;
    // The button class's width for the style; 0 for an unknown style.
    double buttonWidth() const;

private:
    double _directionalMultiplier() const { return cellEdge_ == MFRectEdgeRight ? -1 : 1; }
    std::shared_ptr<MFSwipeActionButton> makeButton(const tv::TVRect& frame) const;
    void _rebuildButtons();

    std::vector<std::shared_ptr<MFSwipeActionButton>> buttons_;
    std::vector<MFSwipeActionRef> actions_;
    bool swipeActionsDidChange_ = false;
    bool isCollapsed_ = false;
    double openThreshold_ = 0;
    double confirmationThreshold_ = 0;
    double minimumOffset_ = 0;
    uint64_t style_;
    bool buttonsUnderlap_ = false;
    uint64_t cellEdge_;
    double currentOffset_ = 0;
    MFSwipeActionPullViewDelegate* delegate_ = nullptr;
    uint64_t state_ = 0;
    tv::TVEdgeInsets contentInsets_;
};
using MFSwipeActionPullViewRef = std::shared_ptr<MFSwipeActionPullView>;

} // namespace tessel::quillon
