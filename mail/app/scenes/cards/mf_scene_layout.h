// Where the card stack puts its cards: the active card's frame, the
// primary card (the mailbox UI) and how it is pushed back ("prostrated")
// behind an active card, the shelf of withdrawn cards hanging below it,
// the rounded cutout's corner radii and the dimming of the primary card.
// Plain calculations over the scene's measurements, so the scene
// controller applies them in and out of its coordinated animations and
// tests can check the geometry without a window.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "mail/app/scenes/cards/mf_scene_view.h"
#include "platform/homedeck/hds_wallpaper.h"
#include "platform/touchviews/tv_additive_animation.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::quillon {

// What the layout needs to know of the scene.
struct MFSceneMetrics {
    double width = 0;  // W: the scene controller's view bounds
    double height = 0; // H
    tv::TVPoint boundsOrigin;
    // Height of the status bar's frame inside the view, 0 when apart.
    double statusBarOverlap = 0;
    bool verticallyCompact = false;
    bool tabletIdiom = false;
    // The horizontal size class is regular.
    bool regularWidth = false;
    // The delegate's preferred width for the active card; none: W.
    std::optional<double> preferredActiveWidth;
    // The primary card's bottom header inset plus the message list's toolbar.
    double shelfHeight = 0;
    // The controller's system minimum layout margins.
    double leadingMargin = 0, trailingMargin = 0;
    // The trait collection's display corner radius (negative counts as 0).
    double displayCornerRadius = 0;
};

// Where one withdrawn card sits on the shelf.
struct MFShelfCardPlacement {
    size_t depth = 0;  // 0 for the newest card
    double scale = 1;  // uniform
    tv::TVPoint center;
    bool hidden = false;
    // Above the primary card's view within their superview (only the
    // newest card); the others hang behind it.
    bool abovePrimary = false;
};

// Status bar styles the scene asks for.
inline constexpr int kMFStatusBarStyleDefault = 0;
inline constexpr int kMFStatusBarStyleLight = 1;

// The application's background behind the cards: its own, or the
// home-screen wallpaper.
inline constexpr int kMFApplicationBackgroundStyleOpaque = 0;
inline constexpr int kMFApplicationBackgroundStyleWallpaper = 2;

class MFSceneLayout {
public:
    static constexpr double kShelfShrinkWide = 42;    // per level, on views wider than 700 pt
    static constexpr double kShelfShrinkNarrow = 22;
    static constexpr double kShelfWideThreshold = 700;
    static constexpr size_t kShelfVisibleCards = 3;
    static constexpr double kShelfVerticalStep = 4;
    static constexpr double kShelfTopOffset = 2.5;
    static constexpr double kDimmedIntensity = 0.2;
    static constexpr double kShadowRadius = 3;
    static constexpr double kShadowOpacity = 0.2;
    static constexpr double kCornerRadiusAnimationDuration = 0.57;
    static constexpr double kCornerRadiusAnimationDelay = 0.010;
    // The primary card's false shadow sits on its bottom edge.
    static constexpr uint64_t kPrimaryFalseShadowEdge = 4;

    explicit MFSceneLayout(const MFSceneMetrics& metrics) : m_(metrics) {}
    const MFSceneMetrics& metrics() const { return m_; }

    static double activeActorTopPaddingForOverlap(double statusBarOverlap);
    double activeActorTopPadding() const { return activeActorTopPaddingForOverlap(m_.statusBarOverlap); }
    double preferredWidthForActiveActorItem() const;
    // F: centred, from the top padding to the bottom of the view.
    tv::TVRect activeViewControllerFrame() const;
    double bottomShelfHeight() const { return m_.shelfHeight; }

    // The primary card's bounds and centre; shorter by the shelf while
    // cards wait there.
    void getPrimaryViewBounds(bool constricted, tv::TVRect& bounds, tv::TVPoint& center) const;

    // Card `index` of `count` (oldest first) as a withdrawn shelf card.
    MFShelfCardPlacement shelfPlacement(size_t index, size_t count, bool isActive, bool exposeMode) const;
    // The bounds every shelf card keeps: the active frame's size.
    tv::TVRect shelfCardBounds() const;

    // The transform of the primary card's layer: identity at rest or in
    // regular width, else scaled into the margins and moved under the
    // status bar (translation first).
    tv::TVTransform3D prostrationTransform(bool prostrated) const;

    struct RadiiState {
        bool exposeMode = false;
        bool hasActiveCard = false;
        bool hasCards = false;
    };
    MFCornerRadii primaryRadii(bool prostrated, bool atRest, const RadiiState& state) const;
    // Black, except in regular width, where it is light grey unless the
    // overview shows the primary card alone.
    bool cutoutFillIsBlack(bool prostrated, const RadiiState& state) const;

    static double dimmingIntensity(bool dimmed) { return dimmed ? kDimmedIntensity : 0; }
    // The status bar behind a dimmed primary card; none in expose mode.
    std::optional<int> statusBarStyleForDimming(bool dimmed, bool exposeMode) const;
    static int statusBarStyleForProstration(bool prostrated) {
        return prostrated ? kMFStatusBarStyleLight : kMFStatusBarStyleDefault;
    }

private:
    MFSceneMetrics m_;
};

// Puts a withdrawn card where its placement says: scaled uniformly about
// its centre, hung below the primary card, hidden when too deep.
void MFApplyShelfPlacement(tv::TVView& cardView, const MFShelfCardPlacement& placement);

// The primary card's own look in the stack: shadow on all sides plus a
// false one on its bottom edge, no header, touchable only alone.
void MFApplyPrimaryCardAppearance(MFSceneView& primaryView, bool hasActiveCard);

// Fills the cutout behind the primary card and moves its corners to the
// pushed-back or resting shape. Pushing back with animation first squares
// the corners to the display's, then rounds them 10 ms later over 0.57 s;
// once restored, the top corners settle square.
void MFUpdatePrimaryActorMask(const std::shared_ptr<MFRoundedCornerCutoutView>& cutout, const MFSceneLayout& layout,
                              bool prostrated, bool animated, const MFSceneLayout::RadiiState& state);

// The springs of the card stack's additive animations: the platform
// spring factory's, whatever the animated value.
tv::TVAdditiveTiming MFSceneAdditiveSpring();
inline constexpr const char* kMFProstrationAnimationKey = "ProstrationAnimation";
inline constexpr const char* kMFDebugTransformAnimationKey = "debugTransformAnimation";
// A basic layer animation's length when none is given.
inline constexpr double kMFBasicAnimationDefaultDuration = 0.25;

// Whether the primary card is pushed back, and the pushing itself: its
// view's transform, then the cutout's fill and corners.
class MFPrimaryProstration {
public:
    bool isProstrated() const { return prostrated_; }
    // Without `force` an unchanged state does nothing (a trait change
    // re-applies with force). Answers whether anything was applied.
    bool setProstrated(bool prostrated, bool animated, bool force, tv::TVView& primaryView,
                       const std::shared_ptr<MFRoundedCornerCutoutView>& cutout, const MFSceneLayout& layout,
                       const MFSceneLayout::RadiiState& state);

private:
    bool prostrated_ = false;
};

// Keeps the home screen's wallpaper animation suspended while the
// application is in front, and gives the suspension up when it leaves.
class MFWallpaperSuspension : public std::enable_shared_from_this<MFWallpaperSuspension> {
public:
    static constexpr const char* kReason = "Mail in Foreground";
    static std::shared_ptr<MFWallpaperSuspension> create() {
        return std::shared_ptr<MFWallpaperSuspension>(new MFWallpaperSuspension);
    }
    // Run after activation changes, size transitions, and on entering the
    // background or becoming active.
    void suspendWallpaperAnimationIfNecessary(bool applicationSuspended);
    const homedeck::HDSAssertionPtr& wallpaperSuspensionAssertion() const { return assertion_; }

private:
    MFWallpaperSuspension() = default;
    homedeck::HDSAssertionPtr assertion_;
    bool requested_ = false;
};

} // namespace tessel::quillon
