// MFKeyboardAvoidance: tells registered views how far the on-screen
// keyboard overlaps them, so scrolling content can stay clear of it.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::tv {
class TVView;
class TVViewControllerTransitionCoordinator;
} // namespace tessel::tv

namespace tessel::quillon {

// Posted on the default notification centre by whoever shows a keyboard;
// TouchViews has no keyboard of its own yet, so the names live here.
inline constexpr const char* TVKeyboardWillShowNotification = "TVKeyboardWillShowNotification";
inline constexpr const char* TVKeyboardWillHideNotification = "TVKeyboardWillHideNotification";
inline constexpr const char* TVKeyboardWillChangeFrameNotification = "TVKeyboardWillChangeFrameNotification";
// User-info keys. The end frame (screen coordinates) is a dictionary
// {"x","y","width","height"} of numbers (see keyboardFrameValue below).
inline constexpr const char* TVKeyboardFrameEndUserInfoKey = "TVKeyboardFrameEndUserInfoKey";
inline constexpr const char* TVKeyboardAnimationDurationUserInfoKey = "TVKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* TVKeyboardAnimationCurveUserInfoKey = "TVKeyboardAnimationCurveUserInfoKey";

// The property-list form of a keyboard frame in a user info, and back
// (nullopt when the value is missing or malformed).
prim::Ref<prim::Dictionary> keyboardFrameValue(const tv::TVRect& rect);
std::optional<tv::TVRect> keyboardFrameFromValue(const prim::Ref<prim::Value>& value);

class MFKeyboardAvoidance;

class MFKeyboardAvoidable {
public:
    virtual ~MFKeyboardAvoidable() = default;
    virtual std::shared_ptr<tv::TVView> viewForKeyboardAvoidance(MFKeyboardAvoidance& controller) = 0;
    // Null when no transition is running.
    virtual std::shared_ptr<tv::TVViewControllerTransitionCoordinator> transitionCoordinatorForKeyboardAvoidance(
        MFKeyboardAvoidance& controller) = 0;
    virtual void keyboardAvoidanceAdjustForOverlap(MFKeyboardAvoidance& controller, double overlap) = 0;
};

class MFKeyboardAvoidance : public std::enable_shared_from_this<MFKeyboardAvoidance> {
public:
    static std::shared_ptr<MFKeyboardAvoidance> sharedController();
    // A private controller (tests); the shared one is made with it.
    static std::shared_ptr<MFKeyboardAvoidance> _init();
    ~MFKeyboardAvoidance();

    // Held weakly: an avoidable that goes away drops out by itself.
    void registerKeyboardAvoidable(const std::shared_ptr<MFKeyboardAvoidable>& avoidable);
    void unregisterKeyboardAvoidable(const std::shared_ptr<MFKeyboardAvoidable>& avoidable);

    bool isRegisteredForNotifications() const { return registeredForNotifications_; }
    const prim::Ref<prim::Dictionary>& currentKeyboardInfo() const { return currentKeyboardInfo_; }
    size_t numberOfAvoidables() const;

    double _keyboardVerticalOverlapForViewUsingKeyboardInfo(const tv::TVView& view,
                                                           const prim::Ref<prim::Dictionary>& info) const;
    void _adjustAvoidableForAutomaticKeyboardInfoAnimated(const std::shared_ptr<MFKeyboardAvoidable>& avoidable,
                                                          const prim::Ref<prim::Dictionary>& info, bool animated);
    void _adjustAvoidablesForKeyboardInfo(const prim::Ref<prim::Dictionary>& info);
    void _keyboardWillShow(const gnd::GndNotification& notification);
    void _keyboardWillHide(const gnd::GndNotification& notification);
    void _keyboardWillChangeFrame(const gnd::GndNotification& notification);
    void _registerForKeyboardNotifications();
    void _unregisterForKeyboardNotifications();

private:
    MFKeyboardAvoidance() = default;
    std::vector<std::shared_ptr<MFKeyboardAvoidable>> liveAvoidables_() const;

    // Created on the first registration.
    std::unique_ptr<std::vector<std::weak_ptr<MFKeyboardAvoidable>>> keyboardAvoidables_;
    prim::Ref<prim::Dictionary> currentKeyboardInfo_;
    bool registeredForNotifications_ = false;
    // Bumped by will-show / will-change-frame so that a deferred adjust-all
    // requested earlier (by will-hide) is dropped.
    uint64_t pendingAdjustGeneration_ = 0;
};

} // namespace tessel::quillon
