// Views, windows, screens, colours and images. Headless: there is no screen;
// a view tree is seen as a text dump or drawn as a picture (tv_dump.h,
// tv_graphics.h). Main thread only.
//
// Objects are std::shared_ptr; a view owns its subviews and knows its
// superview weakly. Make views with TVView::create<T>(...) (or
// std::make_shared) so that shared_from_this works.
#pragma once

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_responder.h"
#include "platform/touchviews/tv_trait_collection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {

class TVViewController;
class TVWindow;
class TVGestureRecognizer;
class TVGraphics;

// Components 0...1.
struct TVColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const TVColor&) const = default;

    static TVColor colorWithRedGreenBlueAlpha(double r, double g, double b, double a) { return {r, g, b, a}; }
    static TVColor colorWithWhiteAlpha(double w, double a) { return {w, w, w, a}; }
    static TVColor blackColor() { return {0, 0, 0, 1}; }
    static TVColor whiteColor() { return {1, 1, 1, 1}; }
    static TVColor clearColor() { return {0, 0, 0, 0}; }
    static TVColor redColor() { return {1, 0, 0, 1}; }
    static TVColor grayColor() { return {0.5, 0.5, 0.5, 1}; }
    static TVColor lightGrayColor() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static TVColor systemBlueColor() { return {0, 122.0 / 255, 1, 1}; }
    static TVColor systemRedColor() { return {1, 59.0 / 255, 48.0 / 255, 1}; }
    TVColor colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }
    // "#rrggbb" (alpha is separate in SVG).
    std::string hexString() const;
};

// An image is a name and a size; its pixels are the icon its name stands
// for (tv_icons.h), tinted: a flat image in its one colour, any other in the
// tint colour of the view that shows it. A composed image is its parts
// drawn one over another, each in its own rectangle; a subclass may draw
// itself instead (drawInGraphics).
class TVImage;
struct TVImagePart {
    std::shared_ptr<TVImage> image;
    TVRect rect;
};

class TVImage {
public:
    using Part = TVImagePart;
    static std::shared_ptr<TVImage> imageNamed(const std::string& name, TVSize size = {20, 20});
    static std::shared_ptr<TVImage> systemImageNamed(const std::string& name) { return imageNamed(name); }
    // A transparent canvas of `size` with the parts drawn in order.
    static std::shared_ptr<TVImage> imageWithParts(const std::string& name, TVSize size, std::vector<Part> parts);
    const std::string& name() const { return name_; }
    TVSize size() const { return size_; }
    // Drawn mirrored left to right (for right-to-left layouts).
    bool isFlippedHorizontally() const { return flipped_; }
    std::shared_ptr<TVImage> imageWithHorizontallyFlippedOrientation() const {
        auto image = std::make_shared<TVImage>(*this);
        image->flipped_ = !flipped_;
        return image;
    }
    // The same shape in one colour.
    std::shared_ptr<TVImage> _flatImageWithColor(const TVColor& color) const {
        auto image = std::make_shared<TVImage>(*this);
        image->tint_ = color;
        return image;
    }
    const std::optional<TVColor>& tintColor() const { return tint_; }
    const std::vector<Part>& parts() const { return parts_; }
    // The same symbol at a stroke weight (regular unless asked).
    std::shared_ptr<TVImage> imageWithSymbolWeight(TVFontWeight weight) const {
        auto image = std::make_shared<TVImage>(*this);
        image->weight_ = weight;
        return image;
    }
    TVFontWeight symbolWeight() const { return weight_; }
    // Draws the image in `rect` (in the coordinates the graphics is drawing
    // in) and answers true, or answers false to be drawn as its parts or
    // its icon.
    virtual bool drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const {
        (void)graphics; (void)rect; (void)tint;
        return false;
    }
    TVImage(std::string name, TVSize size) : name_(std::move(name)), size_(size) {}
    TVImage(const TVImage&) = default;
    virtual ~TVImage() = default;

private:
    std::string name_;
    TVSize size_;
    bool flipped_ = false;
    std::optional<TVColor> tint_;
    std::vector<Part> parts_;
    TVFontWeight weight_ = TVFontWeight::Regular;
};

using TVImagePtr = std::shared_ptr<TVImage>;

enum TVViewAutoresizing : uint32_t {
    TVViewAutoresizingNone = 0,
    TVViewAutoresizingFlexibleLeftMargin = 1u << 0,
    TVViewAutoresizingFlexibleWidth = 1u << 1,
    TVViewAutoresizingFlexibleRightMargin = 1u << 2,
    TVViewAutoresizingFlexibleTopMargin = 1u << 3,
    TVViewAutoresizingFlexibleHeight = 1u << 4,
    TVViewAutoresizingFlexibleBottomMargin = 1u << 5,
};

// Options of the views' animations.
enum TVViewAnimationOptions : uint32_t {
    TVViewAnimationOptionNone = 0,
    // The animating views take touches meanwhile (they ignore them otherwise).
    TVViewAnimationOptionAllowUserInteraction = 1u << 1,
    // Starts from what is on screen rather than from the model value.
    TVViewAnimationOptionBeginFromCurrentState = 1u << 2,
    TVViewAnimationOptionCurveEaseInOut = 0u << 16,
    TVViewAnimationOptionCurveEaseIn = 1u << 16,
    TVViewAnimationOptionCurveEaseOut = 2u << 16,
    TVViewAnimationOptionCurveLinear = 3u << 16,
    TVViewAnimationOptionCurveMask = 3u << 16,
};

struct TVViewAnimations_;

// ---- Layer values a view has no property of its own for (tv_view_layer.cpp).
// `zPosition` orders a view among its siblings in pictures and hit-testing
// (higher in front; equal ones keep their subview order). With
// `allowsGroupOpacity` (the default) an alpha below 1 composes the view and
// its subviews as one picture at that alpha; without it each of them is drawn
// at the alpha by itself, so overlapping parts show through one another.
// `compositingFilter` names how the view's picture blends onto what lies
// behind it (the kTVFilter… below; empty: laid over it).
struct TVLayerValues {
    double zPosition = 0;
    bool allowsGroupOpacity = true;
    std::string compositingFilter;
    // Whether the screen gives the view's window the touches that land on
    // clear parts of it too (touchviews_screen_touches.h).
    bool hitTestsAsOpaque = false;
};
// Linear dodge adds the colours (behind + front); plus-darker adds them less
// white (behind + front - 1 where the front is opaque): what lies behind
// shows through a translucent front either way.
inline constexpr const char* kTVFilterLinearDodgeBlendMode = "linearDodgeBlendMode";
inline constexpr const char* kTVFilterPlusD = "plusD";

// How a view's drawn content sits in its bounds when their sizes differ
// (TVContentModeRect of tv_graphics.h places it).
enum class TVViewContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// How a view's tint shows: automatic takes the superview's mode (normal
// at the top); dimmed draws the tint desaturated to grey.
enum class TVViewTintAdjustmentMode { Automatic, Normal, Dimmed };

class TVView : public TVResponder, public TVTraitEnvironment {
public:
    TVView();
    explicit TVView(const TVRect& frame);
    ~TVView() override;

    template <class T = TVView, class... A>
    static std::shared_ptr<T> create(A&&... args) { return std::make_shared<T>(std::forward<A>(args)...); }
    std::shared_ptr<TVView> sharedView() { return std::static_pointer_cast<TVView>(shared_from_this()); }

    // The class name the dump prints; every subclass answers its own.
    virtual std::string className() const { return "TVView"; }
    // What the dump shows as the view's text (labels, buttons).
    virtual std::string dumpText() const { return {}; }
    // Draws what the view shows over its background, in its bounds'
    // coordinates (the picture draws the background, the border and the
    // subviews around it). Nothing by default.
    virtual void drawContent(TVGraphics& graphics) const { (void)graphics; }
    // Draws over the subviews, in the same coordinates (a table's
    // separators). Nothing by default.
    virtual void drawAboveSubviews(TVGraphics& graphics) const { (void)graphics; }
    // The colour the picture fills the view with: its background colour
    // unless the view gives way (a cell's content while the cell shows
    // its selection).
    virtual std::optional<TVColor> drawnBackgroundColor() const { return backgroundColor(); }

    // Geometry. `frame` is in the superview's coordinates, `bounds` in the
    // view's own; setting either keeps `center` and the other consistent.
    TVRect frame() const;
    virtual void setFrame(const TVRect& frame);
    TVRect bounds() const { return bounds_; }
    void setBounds(const TVRect& bounds);
    TVPoint center() const { return center_; }
    void setCenter(TVPoint center);
    TVPoint convertPointToView(TVPoint p, const TVView* to) const;   // to null: the window
    TVPoint convertPointFromView(TVPoint p, const TVView* from) const;
    TVRect convertRectToView(const TVRect& r, const TVView* to) const;
    TVRect convertRectFromView(const TVRect& r, const TVView* from) const;
    virtual TVSize sizeThatFits(TVSize size) const { (void)size; return bounds_.size; }
    void sizeToFit();
    virtual TVSize intrinsicContentSize() const { return {-1, -1}; }

    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    // What is on screen now: the model values above unless an animation
    // of them runs (tv_view_animation.h), then where it has got to.
    TVRect presentationFrame() const;
    TVRect presentationBounds() const;
    double presentationAlpha() const;
    TVTransform3D presentationTransform3D() const;
    std::optional<TVColor> presentationBackgroundColor() const;
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    std::optional<TVColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<TVColor> c);
    // The tint colour: own, else the superview's, else system blue; in
    // grey while the view is dimmed.
    TVColor tintColor() const;
    void setTintColor(std::optional<TVColor> c);
    virtual void tintColorDidChange() {}
    // The mode in effect (never Automatic); setting it tells the view and
    // its subviews that their tint changed.
    TVViewTintAdjustmentMode tintAdjustmentMode() const;
    void setTintAdjustmentMode(TVViewTintAdjustmentMode mode);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool c) { clipsToBounds_ = c; }
    // Of the view's layer: the background, the border and, when the view
    // clips, its subviews are rounded by it.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    // The layer's border, drawn inside the bounds when wider than 0.
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    TVColor borderColor() const { return borderColor_; }
    void setBorderColor(TVColor c) { borderColor_ = c; }
    // The layer's transform, about the view's centre; `frame` is the
    // untransformed rectangle. Drawn (tv_graphics.h) as the affine map that
    // best fits where it puts the view's corners: exact for 2-D transforms,
    // the mean of the near and far edges under perspective.
    const TVTransform3D& transform3D() const { return transform3D_; }
    void setTransform3D(const TVTransform3D& t);
    // The layer's sublayer transform: applied to every subview about this
    // view's centre, after the subview's own (a perspective for them all).
    const TVTransform3D& sublayerTransform() const { return sublayerTransform_; }
    void setSublayerTransform(const TVTransform3D& t) { sublayerTransform_ = t; }
    // Which corners the radius rounds (TVRectCorner bits of tv_shape_layer.h;
    // all four unless set).
    uint32_t maskedCorners() const { return maskedCorners_; }
    void setMaskedCorners(uint32_t corners) { maskedCorners_ = corners & 0xF; }
    // The layer's shadow: drawn under the view when its opacity is above 0,
    // blurred over `shadowRadius`, moved by `shadowOffset`, in the shape of
    // `shadowPath` (a rounded rectangle in the view's bounds' coordinates)
    // or else of the bounds with the corner radius.
    struct ShadowPath {
        TVRect rect;
        double cornerRadius = 0;
        bool operator==(const ShadowPath&) const = default;
    };
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o) { shadowOpacity_ = o; }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; }
    TVSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(TVSize o) { shadowOffset_ = o; }
    TVColor shadowColor() const { return shadowColor_; }
    void setShadowColor(TVColor c) { shadowColor_ = c; }
    const std::optional<ShadowPath>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<ShadowPath> p) { shadowPath_ = p; }
    bool allowsEdgeAntialiasing() const { return allowsEdgeAntialiasing_; }
    void setAllowsEdgeAntialiasing(bool a) { allowsEdgeAntialiasing_ = a; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    TVViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(TVViewContentMode m) { contentMode_ = m; }
    int64_t tag() const { return tag_; }
    void setTag(int64_t t) { tag_ = t; }
    std::shared_ptr<TVView> viewWithTag(int64_t tag);
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    // The view's own margins; while it preserves its superview's margins,
    // its side margins are raised to where the superview's side margins
    // reach into it (its own top and bottom stand: content scrolls past
    // them).
    TVEdgeInsets layoutMargins() const;
    virtual void setLayoutMargins(TVEdgeInsets m);
    bool preservesSuperviewLayoutMargins() const { return preservesSuperviewMargins_; }
    void setPreservesSuperviewLayoutMargins(bool preserves);
    // After the margins changed.
    virtual void layoutMarginsDidChange() {}
    // The window's safe area is a test setting (TVWindow::setSafeAreaInsets);
    // a view's is the part of it that overlaps the view.
    TVEdgeInsets safeAreaInsets() const;

    // Hierarchy.
    std::shared_ptr<TVView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<TVView>>& subviews() const { return subviews_; }
    virtual std::shared_ptr<TVWindow> window() const;
    void addSubview(const std::shared_ptr<TVView>& view);
    void insertSubviewAtIndex(const std::shared_ptr<TVView>& view, size_t index);
    void insertSubviewBelowSubview(const std::shared_ptr<TVView>& view, const TVView* sibling);
    void insertSubviewAboveSubview(const std::shared_ptr<TVView>& view, const TVView* sibling);
    void bringSubviewToFront(const TVView* view);
    void sendSubviewToBack(const TVView* view);
    void removeFromSuperview();
    bool isDescendantOfView(const TVView* view) const;
    // Hooks, called after the change.
    virtual void didAddSubview(TVView* subview) { (void)subview; }
    virtual void willRemoveSubview(TVView* subview) { (void)subview; }
    virtual void willMoveToSuperview(TVView* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(TVWindow* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}

    // Layout. setNeedsLayout marks the view and schedules one layout pass
    // of its window on the main run loop; layoutIfNeeded lays out at once,
    // from the topmost superview that needs it down.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews();
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(uint32_t m) { autoresizingMask_ = m; }
    // Times layoutSubviews ran on this view; for tests of layout passes.
    unsigned layoutCount() const { return layoutCount_; }

    // The deepest visible, interaction-enabled view containing `p` (in this
    // view's coordinates), front to back; null when none.
    virtual std::shared_ptr<TVView> hitTest(TVPoint p, const TVEvent* event);
    virtual bool pointInside(TVPoint p, const TVEvent* event) const;

    // Gesture recognizers see the touches of this view and its subviews.
    void addGestureRecognizer(const std::shared_ptr<TVGestureRecognizer>& g);
    void removeGestureRecognizer(const TVGestureRecognizer* g);
    const std::vector<std::shared_ptr<TVGestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }

    // The view controller whose view this is, if any.
    std::shared_ptr<TVViewController> viewController() const { return viewController_.lock(); }

    // Traits: the view controller's for its view, otherwise the superview's,
    // otherwise the window's.
    TVTraitCollection traitCollection() const override;

    // The block sets the model values at once; frame, bounds, centre,
    // alpha, transform and background colour then move on screen over the
    // duration, frame by frame on the render loop (tv_view_animation.h).
    // The completion runs on the main queue: true when the time is up,
    // false when a new animation of the same value or a removal ended it.
    // Disabled animations, duration 0 or less and performWithoutAnimation
    // apply and complete at once.
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    const std::function<void(bool)>& completion = {});
    static void animateWithDurationDelayOptions(double duration, double delay, uint32_t options,
                                                const std::function<void()>& animations,
                                                const std::function<void(bool)>& completion = {});
    // A damped spring (ratio 1: no overshoot); the velocity is a share of
    // the distance per second.
    static void animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        double duration, double delay, double dampingRatio, double velocity, uint32_t options,
        const std::function<void()>& animations, const std::function<void(bool)>& completion = {});
    static void performWithoutAnimation(const std::function<void()>& actions);
    // Ends the running animations of this view (completions false).
    void removeAllAnimations();
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    static void disableAnimation() { setAnimationsEnabled(false); }
    // What animation-length delays are scaled by (1 unless slowed or sped up).
    static double animationDragCoefficient();
    static void setAnimationDragCoefficient(double coefficient);
    static void enableAnimation() { setAnimationsEnabled(true); }

    // ---- The layer's own values (TVLayerValues above).
    TVLayerValues& layer() { return layer_; }
    const TVLayerValues& layer() const { return layer_; }
    // The subviews front to back for touches, back to front for pictures.
    std::vector<std::shared_ptr<TVView>> subviewsInDrawingOrder() const;

    // Responder: a view controller's view answers to its controller, other
    // views to their superview.
    std::shared_ptr<TVResponder> nextResponder() const override;

    // Toolkit internals.
    void setViewController_(const std::shared_ptr<TVViewController>& vc) { viewController_ = vc; }
    void notifyTraitChange_();      // compares with the last traits seen
    void notifyWindowChange_(TVWindow* oldWindow, TVWindow* newWindow, bool will);
    void layoutBelow_();            // lays out this subtree where needed

protected:
    std::shared_ptr<TVWindow> responderWindow() const override { return window(); }
    virtual void boundsSizeDidChange_(TVSize oldSize);

private:
    void insertAt_(const std::shared_ptr<TVView>& view, size_t index);
    // A preserving view whose margins in force changed hears of it; so do
    // its preserving subviews, in turn.
    void refreshPreservedMargins_();
    void refreshPreservingSubviews_();
    void detach_(bool notifyWindow);
    void autoresizeSubviews_(TVSize oldSize);

    TVRect bounds_;
    TVPoint center_;
    bool hidden_ = false;
    double alpha_ = 1;
    bool opaque_ = true;
    std::optional<TVColor> backgroundColor_;
    std::optional<TVColor> tintColor_;
    TVViewTintAdjustmentMode tintAdjustmentMode_ = TVViewTintAdjustmentMode::Automatic;
    bool clipsToBounds_ = false;
    double cornerRadius_ = 0;
    uint32_t maskedCorners_ = 0xF;
    TVTransform3D transform3D_;
    TVTransform3D sublayerTransform_;
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    TVSize shadowOffset_{0, -3};
    TVColor shadowColor_ = TVColor::blackColor();
    std::optional<ShadowPath> shadowPath_;
    double borderWidth_ = 0;
    TVColor borderColor_ = TVColor::blackColor();
    bool allowsEdgeAntialiasing_ = false;
    bool userInteractionEnabled_ = true;
    TVViewContentMode contentMode_ = TVViewContentMode::ScaleToFill;
    int64_t tag_ = 0;
    std::string accessibilityIdentifier_;
    TVEdgeInsets layoutMargins_{8, 8, 8, 8};
    bool preservesSuperviewMargins_ = false;
    TVEdgeInsets preservedMargins_{8, 8, 8, 8}; // the margins in force last heard of
    std::weak_ptr<TVView> superview_;
    std::vector<std::shared_ptr<TVView>> subviews_;
    std::vector<std::shared_ptr<TVGestureRecognizer>> gestureRecognizers_;
    std::weak_ptr<TVViewController> viewController_;
    bool needsLayout_ = true;
    bool autoresizesSubviews_ = true;
    uint32_t autoresizingMask_ = TVViewAutoresizingNone;
    unsigned layoutCount_ = 0;
    std::optional<TVTraitCollection> lastTraits_;
    std::unique_ptr<TVViewAnimations_> animations_;
    TVLayerValues layer_;

public:
    TVViewAnimations_* animations_internal_() const { return animations_.get(); }
    TVViewAnimations_& ensureAnimations_();
};
using TVViewPtr = std::shared_ptr<TVView>;

class TVScreen {
public:
    static TVScreen& mainScreen();
    TVRect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    // For tests and start-up: the device the process pretends to be.
    void setBounds(const TVRect& b) { bounds_ = b; }
    void setScale(double s) { scale_ = s; }
    // The traits a full-screen window on this screen has.
    TVTraitCollection traitCollection() const;
    TVUserInterfaceIdiom idiom() const { return idiom_; }
    void setIdiom(TVUserInterfaceIdiom i) { idiom_ = i; }
    // What a full-screen window leaves to the status bar (top) and the home
    // indicator (bottom); a window takes it when its owner says so.
    TVEdgeInsets safeAreaInsets() const { return safeArea_; }
    void setSafeAreaInsets(TVEdgeInsets insets) { safeArea_ = insets; }

private:
    TVRect bounds_{0, 0, 390, 844};
    TVEdgeInsets safeArea_{47, 0, 34, 0};
    double scale_ = 3;
    TVUserInterfaceIdiom idiom_ = TVUserInterfaceIdiom::Phone;
};

class TVDevice {
public:
    static TVDevice& currentDevice();
    TVUserInterfaceIdiom userInterfaceIdiom() const { return TVScreen::mainScreen().idiom(); }
    bool isBatteryMonitoringEnabled() const { return batteryMonitoring_; }
    void setBatteryMonitoringEnabled(bool e) { batteryMonitoring_ = e; }
    // The key itself with "_PAD" or "_PHONE" added by idiom.
    std::string modelSpecificLocalizedStringKeyForKey(const std::string& key) const;

private:
    bool batteryMonitoring_ = false;
};

// A window is the root of a view tree. It starts hidden; makeKeyAndVisible
// shows it, makes it the application's key window and lets its root view
// controller appear.
class TVWindow : public TVView {
public:
    TVWindow();
    explicit TVWindow(const TVRect& frame);
    ~TVWindow() override;
    std::string className() const override { return "TVWindow"; }

    std::shared_ptr<TVWindow> window() const override;
    std::shared_ptr<TVWindow> sharedWindow() { return std::static_pointer_cast<TVWindow>(shared_from_this()); }

    std::shared_ptr<TVViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(const std::shared_ptr<TVViewController>& vc);
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}
    // Whether the window is shown (not hidden) and views in it count as on
    // screen for appearance.
    bool isVisible() const { return !isHidden(); }
    void setHidden(bool hidden) override;

    // Delivers an event: touches to their hit-tested views' gesture
    // recognizers and responders. Subclasses that override it call this.
    virtual void sendEvent(const TVEvent& event);

    // The traits of the window; set by tests to change size classes. The
    // change reaches every view controller and view whose traits change.
    TVTraitCollection traitCollection() const override;
    void setTraitCollection(const TVTraitCollection& traits);
    // A rotation or resize: the root view controller hears
    // viewWillTransitionToSizeWithTransitionCoordinator, then the frame
    // changes, then the traits (when given).
    void transitionToSize(TVSize size, const std::optional<TVTraitCollection>& traits = std::nullopt);
    void setSafeAreaInsets(TVEdgeInsets insets);
    TVEdgeInsets windowSafeAreaInsets() const { return safeArea_; }

    std::shared_ptr<TVResponder> firstResponder() const { return firstResponder_.lock(); }
    std::shared_ptr<TVResponder> nextResponder() const override;

    // The layout pass setNeedsLayout schedules; public for tests that want
    // to run one now.
    void layoutPass();
    void scheduleLayoutPass_();

    // Toolkit internals.
    void setFirstResponder_(const std::shared_ptr<TVResponder>& r) { firstResponder_ = r; }
    void propagateTraits_();

private:
    std::shared_ptr<TVViewController> rootViewController_;
    std::optional<TVTraitCollection> traits_;
    TVEdgeInsets safeArea_;
    std::weak_ptr<TVResponder> firstResponder_;
    bool layoutScheduled_ = false;
};
using TVWindowPtr = std::shared_ptr<TVWindow>;

} // namespace tessel::tv
