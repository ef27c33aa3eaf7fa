/*
 * Puts up the shell's menu sheet, exit confirmation, Wi-Fi picker, thermal warning and power-down
 * screen, and reports what the user chose. A show call first checks the visibility flags; when
 * refused, it gives its completion false and shows nothing. Otherwise it builds a controller,
 * raises the flag and hands the controller to the window manager, whose callback gives the
 * completion true. The user's choice comes back separately, through the response, after the flag
 * has been lowered. The modals also keep their window, so that they can be dismissed from here.
 */
#include "diagmode/shell/gnt_alert_manager.h"

#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_temperature_warning_view_controller.h"
#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_modal_transition_style.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {

namespace ts = tessel;
namespace tv = tessel::tv;

namespace {
const ts::log::Logger& alertsLog() {
    return ts::gantryservices::GantryLogHandleForCategory(ts::gantryservices::kGantryLogCategoryAlerts);
}

std::string localized(const std::string& key) { return GNTLocalizedString(key); }

// Alerts on the pad, action sheets elsewhere.
tv::TVAlertControllerStyle sheetStyle() {
    return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad ? tv::TVAlertControllerStyle::Alert
                                                                               : tv::TVAlertControllerStyle::ActionSheet;
}

// A 1 x 1 image filled with one colour, stretched over whatever it covers.
class PointImage final : public tv::TVImage {
public:
    explicit PointImage(const tv::TVColor& color) : tv::TVImage("point", {1, 1}), color_(color) {}
    // Fills the target rectangle with the image's own colour and ignores the colour passed in.
    // Returning true reports that it has painted, which the navigation bar below relies on to
    // leave out its usual drawing.
    bool drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor&) const override {
        graphics.fillRect(rect, color_);
        return true;
    }
    const tv::TVColor& color() const { return color_; }

private:
    tv::TVColor color_;
};

// The thermal warning's navigation bar shows its 1 x 1 background image
// over the whole bar, as a bar with a background image for the default
// metrics does.
class ImageBackedNavigationBar final : public tv::TVNavigationBar {
public:
    std::string className() const override { return "GNTImageBackedNavigationBar"; }
    void setBackgroundImage(tv::TVImagePtr image) { image_ = std::move(image); }
    const tv::TVImagePtr& backgroundImage() const { return image_; }
    void drawContent(tv::TVGraphics& graphics) const override {
        // Without an image, or when the image reports that it drew nothing, the bar falls back to
        // its normal content. The black passed here does not affect a PointImage.
        if (image_ && image_->drawInGraphics(graphics, bounds(), tv::TVColor::blackColor())) return;
        tv::TVNavigationBar::drawContent(graphics);
    }

private:
    tv::TVImagePtr image_;
};
} // namespace

// Created on first use and then shared. It has to be owned by a shared_ptr: the action handlers
// and the power-down delegate get their weak references from weak_from_this, which is empty for an
// object not owned that way.
std::shared_ptr<GNTAlertManager> GNTAlertManager::sharedInstance() {
    static const std::shared_ptr<GNTAlertManager> instance = std::make_shared<GNTAlertManager>();
    return instance;
}

GNTAlertManager::GNTAlertManager() {
    // The picker's Done button is heard from the manager's creation on.
    pickerDoneObserver_ = ts::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        GNTNetworkViewControllerWillDismissFromDoneButtonNotification, nullptr, nullptr,
        [this](const ts::gnd::GndNotification&) { _dismissWiFiPicker(); });
}

GNTAlertManager::~GNTAlertManager() {
    // The observer captured a bare `this`, so it has to go before the manager does; a later Done
    // notification would call into a destroyed object.
    if (pickerDoneObserver_) ts::gnd::GndNotificationCenter::defaultCenter().removeObserver(pickerDoneObserver_);
}

// The menu sheet and the exit confirmation share this one flag, so either of them blocks the
// other. The check logs the reason itself, and callers need not.
bool GNTAlertManager::_alertNotVisible() const {
    if (alertVisible_) alertsLog().notice("An alert is already visible.");
    return !alertVisible_;
}

// Picks the flag that belongs to the kind. A kind without a flag counts as not visible, so it does
// not block a caller.
bool GNTAlertManager::_modalNotVisible(int64_t kind) const {
    bool up = false;
    switch (kind) {
        case GNTModalKindWiFiPicker: up = wiFiPickerVisible_; break;
        case GNTModalKindThermalWarning: up = thermalWarningVisible_; break;
        case GNTModalKindPowerDown: up = powerDownVisible_; break;
        default: return true;
    }
    // The format asks for a long, and int64_t is a different type on some platforms, hence the
    // cast.
    if (up) alertsLog().notice("Modal (%ld) is already visible.", static_cast<long>(kind));
    return !up;
}

// Common last step of the show methods: presents on the alert layer, animated, with the status bar
// left to the caller (the Wi-Fi picker shows it, the others do not). The returned window is kept
// by the modals, which are dismissed from here, and dropped by the two alerts.
std::shared_ptr<GNTWindow> GNTAlertManager::present_(const std::shared_ptr<tv::TVViewController>& controller,
                                                     bool statusBar, const char* presentedLine, Completion completion) {
    // Copied so that the callback owns its text and does not depend on how long the caller's
    // pointer stays valid.
    std::string line = presentedLine;
    return GNTWindowManager::sharedInstance()->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        controller, GNTWindowManager::kAlertLayer, false, statusBar, true, [line, completion = std::move(completion)] {
            alertsLog().notice("%{public}s", line);
            if (completion) completion(true);
        });
}

tv::TVImagePtr GNTAlertManager::_pointImageOfColor(const tv::TVColor& color) { return std::make_shared<PointImage>(color); }

// A thermal warning or power-down screen blocks the menu too, while an open Wi-Fi picker merely
// removes the Wi-Fi row. On refusal the response is not called.
void GNTAlertManager::showMenuSheetWithOptionsCompletionResponse(uint64_t options, Completion completion,
                                                                 Response response) {
    // The checks stop at the first one that fails, so a refusal logs a single reason.
    if (!_alertNotVisible() || !_modalNotVisible(GNTModalKindThermalWarning) || !_modalNotVisible(GNTModalKindPowerDown)) {
        if (completion) completion(false);
        return;
    }
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "", sheetStyle());
    // The manager holds the sheet in `currentAlert_`, so the sheet's handlers hold the manager
    // weakly; a strong reference would make a cycle.
    std::weak_ptr<GNTAlertManager> weak = weak_from_this();
    auto add = [&](const std::string& key, tv::TVAlertActionStyle style, const char* logLine, uint64_t value) {
        std::string line = logLine;
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            localized(key), style, [weak, line, value, response](tv::TVAlertAction&) {
                alertsLog().notice("%{public}s", line);
                // Lowered before the response runs: a response to Exit that asks for the exit
                // confirmation then passes `_alertNotVisible`. In the other order the confirmation
                // would be refused.
                if (auto self = weak.lock()) self->alertVisible_ = false;
                if (response) response(value);
            }));
    };
    add("EXIT_DIAGNOSTICS", tv::TVAlertActionStyle::Destructive, "Triggered [Exit Diagnostics].", GNTMenuSheetResponseExit);
    // Rows depend on the options: with just GNTMenuSheetOptionShutDown set, the sheet offers exit,
    // shut down and cancel. The Wi-Fi row also needs the picker to be down, since showing a second
    // one would be refused. The trait changes the row's title, not its response.
    if ((options & GNTMenuSheetOptionWiFiSettings) && !wiFiPickerVisible_)
        add(ts::devicetraits::boolTrait("wapi") ? "WLAN_SETTINGS" : "WIFI_SETTINGS", tv::TVAlertActionStyle::Default,
            "Triggered [Wi-Fi Settings].", GNTMenuSheetResponseWiFiSettings);
    if (options & GNTMenuSheetOptionShutDown)
        add("SHUT_DOWN", tv::TVAlertActionStyle::Default, "Triggered [Shut Down].", GNTMenuSheetResponseShutDown);
    add("CANCEL", tv::TVAlertActionStyle::Cancel, "Triggered [Cancel].", GNTMenuSheetResponseCancel);

    alertsLog().notice("Presenting menu sheet…");
    // Raised before presenting and not in the completion, so a second call made while the sheet is
    // still coming up is refused.
    alertVisible_ = true;
    currentAlert_ = sheet;
    present_(sheet, false, "Menu sheet presented.", std::move(completion));
}

// Looks at the alert flag alone, so unlike the menu sheet it is not held back by a modal.
void GNTAlertManager::showExitConfirmationWithCompletionResponse(Completion completion, Response response) {
    if (!_alertNotVisible()) {
        if (completion) completion(false);
        return;
    }
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(localized("ARE_YOU_SURE"), "",
                                                                                    sheetStyle());
    std::weak_ptr<GNTAlertManager> weak = weak_from_this();
    // Same order as in the menu's rows: the flag is lowered first, then the response hears the
    // choice and may show another alert.
    auto add = [&](const std::string& key, tv::TVAlertActionStyle style, uint64_t value) {
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(localized(key), style,
                                                                         [weak, value, response](tv::TVAlertAction&) {
                                                                             if (auto self = weak.lock())
                                                                                 self->alertVisible_ = false;
                                                                             if (response) response(value);
                                                                         }));
    };
    add("EXIT_DIAGNOSTICS", tv::TVAlertActionStyle::Destructive, GNTExitConfirmationResponseExit);
    add("CANCEL", tv::TVAlertActionStyle::Cancel, GNTExitConfirmationResponseCancel);

    alertsLog().notice("Presenting exit Gantry confirmation alert…");
    alertVisible_ = true;
    currentAlert_ = alert;
    present_(alert, false, "Gantry confirmation alert presented.", std::move(completion));
}

// Takes no response, because the picker's end is heard through the Done notification that the
// constructor observes.
void GNTAlertManager::showWiFiPickerWithCompletion(Completion completion) {
    if (!_modalNotVisible(GNTModalKindWiFiPicker)) {
        if (completion) completion(false);
        return;
    }
    auto picker = GNTNetworkViewController::initWithNextButtonTheme(false);
    picker->view()->setBackgroundColor(tv::TVColor::whiteColor());
    auto navigation = tv::TVNavigationController::create(picker);
    alertsLog().notice("Presenting Wi-Fi picker…");
    // From here on a second picker is refused and the menu sheet leaves out its Wi-Fi row, until
    // `_dismissWiFiPicker` lowers the flag.
    wiFiPickerVisible_ = true;
    wiFiPickerWindow_ = present_(navigation, true, "Wi-Fi picker presented.", std::move(completion));
}

// Runs on the Done notification even when no window is kept here; the null check then leaves just
// the flag to clear.
void GNTAlertManager::_dismissWiFiPicker() {
    alertsLog().notice("Dismissing Wi-Fi picker.");
    wiFiPickerVisible_ = false;
    if (wiFiPickerWindow_) wiFiPickerWindow_->dismissViewControllerAnimated(true);
    wiFiPickerWindow_.reset();
}

void GNTAlertManager::showThermalWarningWithCompletion(Completion completion) {
    if (!_modalNotVisible(GNTModalKindThermalWarning)) {
        if (completion) completion(false);
        return;
    }
    auto warning = std::make_shared<GNTTemperatureWarningViewController>();
    warning->setModalPresentationStyle(tv::TVModalPresentationStyle::OverFullScreen);
    tv::TVSetModalTransitionStyle(*warning, tv::TVModalTransitionStyle::CrossDissolve);
    auto navigation = std::make_shared<tv::TVNavigationController>();
    // The factory makes the navigation controller build an ImageBackedNavigationBar in place of
    // the standard bar. Without it the cast further down would give null and the background would
    // not be set.
    navigation->initWithNavigationBarClassToolbarClass([] { return std::make_shared<ImageBackedNavigationBar>(); },
                                                       nullptr);
    navigation->setViewControllers({warning});
    // What the window presents is the navigation controller: it carries
    // the warning's styles.
    navigation->setModalPresentationStyle(tv::TVModalPresentationStyle::OverFullScreen);
    tv::TVSetModalTransitionStyle(*navigation, tv::TVModalTransitionStyle::CrossDissolve);
    // White 0 with alpha 1 is opaque black, which the point image spreads over the bar's whole
    // bounds.
    if (auto bar = std::dynamic_pointer_cast<ImageBackedNavigationBar>(navigation->navigationBar()))
        bar->setBackgroundImage(_pointImageOfColor(tv::TVColor::colorWithWhiteAlpha(0, 1)));
    alertsLog().notice("Presenting thermal warning UI…");
    thermalWarningVisible_ = true;
    thermalWarningWindow_ = present_(navigation, false, "Thermal warning UI presented.", std::move(completion));
}

// Calls the completion whether or not a warning was up, so a caller can chain its next step
// without asking first. The call comes before this method returns; nothing here waits for the
// dismissal's animation.
void GNTAlertManager::dismissThermalWarningWithCompletion(std::function<void()> completion) {
    if (thermalWarningVisible_) {
        alertsLog().notice("Dismissing thermal warning.");
        if (thermalWarningWindow_) thermalWarningWindow_->dismissViewControllerAnimated(true);
        thermalWarningVisible_ = false;
        thermalWarningWindow_.reset();
    }
    if (completion) completion();
}

void GNTAlertManager::showPowerDownWithCompletionResponse(Completion completion, Response response) {
    if (!_modalNotVisible(GNTModalKindPowerDown)) {
        if (completion) completion(false);
        return;
    }
    // Stored after the check, so a refused call does not replace the response of the screen
    // already up. It has to wait in a member because the screen answers through the delegate
    // methods below.
    powerDownResponse_ = std::move(response);
    auto screen = ts::homedeck::HDPowerDownViewControllerFactory::newPowerDownViewController();
    screen->view()->setBackgroundColor(tv::TVColor::lightGrayColor());
    screen->setPowerDownDelegate(weak_from_this());
    screen->setModalPresentationStyle(tv::TVModalPresentationStyle::OverFullScreen);
    tv::TVSetModalTransitionStyle(*screen, tv::TVModalTransitionStyle::CrossDissolve);
    alertsLog().notice("Presenting power down UI…");
    powerDownVisible_ = true;
    powerDownWindow_ = present_(screen, false, "Power Down UI presented.", std::move(completion));
}

// The flag and the window are cleared before the response runs, so a response may show the
// power-down screen again straight away.
void GNTAlertManager::powerDownViewRequestCancel(ts::homedeck::HDPowerDownViewController&) {
    alertsLog().notice("Power down request canceled - dismissing power down UI.");
    powerDownVisible_ = false;
    if (powerDownWindow_) powerDownWindow_->dismissViewControllerAnimated(true);
    powerDownWindow_.reset();
    if (powerDownResponse_) powerDownResponse_(GNTPowerDownResponseCancel);
}

// Passes the choice on and no more: powering off is left to whoever supplied the response.
void GNTAlertManager::powerDownViewRequestPowerDown(ts::homedeck::HDPowerDownViewController&) {
    alertsLog().notice("Power down requested.");
    powerDownVisible_ = false;
    // The screen stays: the device is about to power off.
    if (powerDownResponse_) powerDownResponse_(GNTPowerDownResponsePowerDown);
}

} // namespace gantry
