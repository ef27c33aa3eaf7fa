/*
 * Builds the power-down screen and turns its two controls into at most one delegate call per
 * showing. Both button actions end in report_, which accepts a choice only while the screen is
 * presented, is not being dismissed and has not reported yet. Its flag is cleared each time the
 * view is about to appear, so one controller can be shown again. Nothing here dismisses the
 * screen.
 */
#include "platform/homedeckui/hd_power_down_view_controller.h"

#include "platform/log/log.h"

namespace tessel::homedeck {

namespace {
const log::Logger kLog("com.corvex.homedeckui", "PowerDown");
constexpr double kTrackHeight = 76;
constexpr double kMargin = 24;
// Round, and wide enough for its title.
constexpr double kCancelSide = 88;
} // namespace

HDPowerDownViewControllerPtr HDPowerDownViewControllerFactory::newPowerDownViewController() {
    auto vc = std::make_shared<HDPowerDownViewController>();
    vc->setModalPresentationStyle(tv::TVModalPresentationStyle::OverFullScreen);
    return vc;
}

// The slider's track across the top and the cancel button at the bottom,
// as the screen looks, so that a dump or picture shows it.
void HDPowerDownViewController::loadView() {
    tv::TVRect screen = tv::TVScreen::mainScreen().bounds();
    auto root = std::make_shared<tv::TVView>(screen);
    // The controller owns the buttons, so actions holding it strongly would form a cycle and keep
    // it alive.
    std::weak_ptr<HDPowerDownViewController> weak =
        std::static_pointer_cast<HDPowerDownViewController>(sharedController());

    slider_ = tv::TVButton::buttonWithType(tv::TVButtonType::Custom);
    slider_->setTitleForState("slide to power off", 0);
    slider_->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(1, 0.85));
    slider_->setTintColor(tv::TVColor::blackColor());
    slider_->setCornerRadius(kTrackHeight / 2);
    // On a screen 400 wide the track is 400 - 48 = 352 wide.
    slider_->setFrame({kMargin, 120, screen.width() - 2 * kMargin, kTrackHeight});
    // A touch lifted inside the track counts as the slide; no distance is measured.
    slider_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->slideToPowerDown();
        },
        tv::TVControlEventTouchUpInside);
    root->addSubview(slider_);

    cancel_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    cancel_->setTitleForState("Cancel", 0);
    cancel_->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(1, 0.85));
    cancel_->setTintColor(tv::TVColor::blackColor());
    cancel_->setCornerRadius(kCancelSide / 2);
    // Centred: at a width of 400, x is (400 - 88) / 2 = 156. The button ends 180 - 88 = 92 above
    // the bottom edge.
    cancel_->setFrame({(screen.width() - kCancelSide) / 2, screen.height() - 180, kCancelSide, kCancelSide});
    cancel_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->tapCancel();
        },
        tv::TVControlEventTouchUpInside);
    root->addSubview(cancel_);
    setView(root);
}

void HDPowerDownViewController::viewWillAppear(bool animated) {
    tv::TVViewController::viewWillAppear(animated);
    // Each showing reports one choice.
    reported_ = false;
}

bool HDPowerDownViewController::slideToPowerDown() { return report_(true); }
bool HDPowerDownViewController::tapCancel() { return report_(false); }

bool HDPowerDownViewController::report_(bool powerDown) {
    if (reported_ || !presentingViewController() || isBeingDismissed()) return false;
    // Set before the delegate is called, so a delegate that calls back into the screen cannot
    // cause a second report.
    reported_ = true;
    kLog.notice("power down screen: %{public}s", powerDown ? "power down" : "cancel");
    // Locking keeps the delegate alive through the call. With no delegate the choice still counts
    // as reported.
    auto delegate = delegate_.lock();
    if (!delegate) return true;
    if (powerDown)
        delegate->powerDownViewRequestPowerDown(*this);
    else
        delegate->powerDownViewRequestCancel(*this);
    return true;
}

} // namespace tessel::homedeck
