// What the card stack's two gestures decide: a tap beside the active card
// withdraws it (when the user allows it) or, with no card in front, a tap
// in the shelf brings its cards back; a one-finger pan drags the active
// card down into the shelf, the primary card following as a scrubbed
// animation, and the release speed decides between withdrawing the card
// and springing it back. The scene controller owns the recognizers and
// the views; these are the rules it applies to them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/scenes/cards/mf_velocity_integrator.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

// User default: a tap outside the active card withdraws it (absent: no).
inline constexpr const char* kMFTapInGrayAreaToDismissComposeKey = "TapInGrayAreaToDismissCompose";
bool MFTapInGrayAreaToDismissCompose();

// An actor may narrow where the drag may start, and keep parts of itself
// out of it (a text view's own drag, for example).
class MFWithdrawalGestureActor {
public:
    virtual ~MFWithdrawalGestureActor() = default;
    // In the actor's view; none: the top 44 pt of the card.
    virtual std::optional<tv::TVRect> withdrawalGestureEngagementRect() const { return std::nullopt; }
    // In the actor controller's view; none when not answered.
    virtual std::optional<std::vector<tv::TVRect>> withdrawalGestureExclusionRects() const { return std::nullopt; }
};

struct MFWithdrawalGestureConstants {
    static constexpr double kEngagementStrip = 10;
    static constexpr double kDefaultEngagementHeight = 44;
    static constexpr double kAxisZoneWidth = 20;
    static constexpr double kAxisZoneHeight = 100;
    static constexpr double kProgressMinimum = 0.057;
    static constexpr double kAnimationDuration = 0.57;
    static constexpr double kDarkStatusBarOverlapRatio = 0.4;
    static constexpr double kKeyboardHideMargin = 50;
    static constexpr double kVelocityMinimum = 1;
    static constexpr double kVelocityMaximum = 20;
    static constexpr double kFlickVelocity = 2;
    static constexpr double kSettleDuration = 0.8;
    static constexpr double kSettleDamping = 0.9;
    static constexpr double kWithdrawDamping = 1.0;
};

// The rectangle, in `sceneView`, in which a drag of the card may begin:
// the actor's engagement rectangle (or the card's top 44 pt), from the
// top of the scene down to 10 pt below it.
tv::TVRect MFEngagementRectForActor(const tv::TVView& actorView, const tv::TVView& sceneView,
                                    const MFWithdrawalGestureActor* actor);

struct MFEngagePanContext {
    bool verticallyCompact = false;
    bool splitViewCollapsed = false;
    bool hasActiveCard = false;
    bool isEngagePan = true;
    bool exposeMode = false;
    tv::TVPoint location;      // in the scene controller's view
    tv::TVRect engagementRect; // from MFEngagementRectForActor
    // The actor's exclusion rectangles, already in the scene controller's view.
    std::vector<tv::TVRect> exclusionRects;
};
bool MFEngagePanShouldBegin(const MFEngagePanContext& context);

enum class MFEngageTapAction { None, WithdrawActiveCard, ActivateDraftsFromShelf };
struct MFEngageTapContext {
    bool hasActiveCard = false;
    bool tapInGrayAreaDismisses = false;
    // The scene's hit test at the tap found a view outside the active card.
    bool hitOutsideActiveCard = false;
    double locationY = 0;
    double viewHeight = 0;
    double shelfHeight = 0;
};
MFEngageTapAction MFEngageTapActionFor(const MFEngageTapContext& context);
// Whether `hit` (the hit test's answer) lies outside the active card's view.
bool MFHitIsOutsideActiveCard(const tv::TVView* hit, const tv::TVView& activeCardView);

enum class MFShelfActivation { None, ActivateOnlyCard, ShowOverview };
MFShelfActivation MFActivateDraftsFromShelf(size_t cardCount);

// Animation option: start from what is on screen now.
inline constexpr unsigned kMFAnimationOptionBeginFromCurrentState = 4;

// The spring a released card settles with.
struct MFSettleAnimation {
    double duration = MFWithdrawalGestureConstants::kSettleDuration;
    double delay = 0;
    double damping = MFWithdrawalGestureConstants::kSettleDamping;
    double initialVelocity = 1;
    unsigned options = 0;
};

struct MFPanRelease {
    double normalizedVelocity = 1; // |vy / L| in [1, 20]
    bool withdraw = false;         // a fast flick down
    bool upwardFlick = false;      // a fast flick up (a shelf card comes forward)
    // Not withdrawing: the card springs back to the active frame.
    MFSettleAnimation settle;
};

// The state of one drag of a card, from its start to its release.
class MFCardDragTracker {
public:
    enum Axis { AxisNone = 0, AxisHorizontal = 1, AxisVertical = 2 };

    explicit MFCardDragTracker(MFVelocityClock clock = MFVelocitySystemClock()) : integrator_(std::move(clock)) {}

    // The drag starts at `location` with the dragged card centred at `cardCenter`.
    void began(tv::TVPoint location, tv::TVPoint cardCenter, double screenScale);
    struct Change {
        tv::TVPoint cardCenter;   // where the dragged card goes
        double animationOffset;   // seconds into the primary card's animation
        bool directionChanged;
    };
    // `translationY`: the gesture's vertical translation in the scene's view.
    Change changed(tv::TVPoint location, double translationY, double viewHeight);
    // `cardFrameY`: the dragged card's frame origin; `vy`: the gesture's
    // vertical velocity.
    MFPanRelease ended(tv::TVPoint location, double cardFrameY, double viewHeight, double topPadding, double vy);
    void reset();

    int lockedAxis() const { return lockedAxis_; }
    const tv::TVRect& axisTransitionZone() const { return zone_; }
    tv::TVPoint activeActorStartCenter() const { return startCenter_; }
    tv::TVPoint lastTouchPosition() const { return lastTouch_; }
    tv::TVPoint lastDirectionChangePoint() const { return lastDirectionChange_; }
    double lastDirectionChangeTime() const { return lastDirectionChangeTime_; }
    const MFVelocityIntegrator& velocityIntegrator() const { return integrator_; }
    bool prefersSideLayout() const { return prefersSideLayout_; }

private:
    MFVelocityIntegrator integrator_;
    int lockedAxis_ = AxisNone;
    tv::TVRect zone_;
    tv::TVPoint startCenter_, lastTouch_, lastDirectionChange_;
    double lastDirectionChangeTime_ = 0;
    bool prefersSideLayout_ = false;
};

// The status bar while dragging: dark once the primary card covers more
// than 0.4 of it, else light (outside regular width). None: unchanged.
std::optional<int> MFDragStatusBarStyle(const tv::TVRect& statusBarFrame, const tv::TVRect& primaryPresentationFrame,
                                        bool regularWidth);
// The keyboard goes away once the finger comes within 50 pt of it.
bool MFDragShouldHideKeyboard(double touchY, double viewHeight, double inputViewHeight);
// The title a withdrawn card's header shows: its controller's, or for a
// navigation controller its top view controller's navigation title.
std::string MFWithdrawnCardTitle(const tv::TVViewControllerPtr& controller);
// The spring that lays a dragged card into the shelf.
MFSettleAnimation MFWithdrawalSettleAnimation(double initialVelocity);

} // namespace tessel::quillon
