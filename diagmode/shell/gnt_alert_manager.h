// The shell's own alerts and modal screens, above everything else on the
// window manager's alert layer: the menu sheet, the exit confirmation, the
// Wi-Fi picker, the thermal warning and the power-down screen. One flag per
// kind keeps each from being shown twice and the menu sheet from covering
// a modal screen. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/homedeckui/hd_power_down_view_controller.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_view.h"

namespace gantry {

class GNTWindow;

// Options of the menu sheet, as bits.
enum GNTMenuSheetOption : uint64_t {
    GNTMenuSheetOptionWiFiSettings = 1,
    GNTMenuSheetOptionShutDown = 2,
};

// Responses of the menu sheet.
enum GNTMenuSheetResponse : uint64_t {
    GNTMenuSheetResponseExit = 0,
    GNTMenuSheetResponseWiFiSettings = 1,
    GNTMenuSheetResponseShutDown = 2,
    GNTMenuSheetResponseCancel = 3,
};

// Responses of the exit confirmation and of the power-down screen.
enum GNTExitConfirmationResponse : uint64_t { GNTExitConfirmationResponseExit = 0, GNTExitConfirmationResponseCancel = 1 };
enum GNTPowerDownResponse : uint64_t { GNTPowerDownResponsePowerDown = 0, GNTPowerDownResponseCancel = 1 };

// The modal kinds.
enum GNTModalKind : int64_t { GNTModalKindWiFiPicker = 0, GNTModalKindThermalWarning = 1, GNTModalKindPowerDown = 2 };

class GNTAlertManager : public tessel::homedeck::HDPowerDownViewDelegate,
                        public std::enable_shared_from_this<GNTAlertManager> {
public:
    // YES: the screen is now on; NO: it was not shown.
    using Completion = std::function<void(bool)>;
    using Response = std::function<void(uint64_t)>;

    static std::shared_ptr<GNTAlertManager> sharedInstance();

    void showMenuSheetWithOptionsCompletionResponse(uint64_t options, Completion completion = {}, Response response = {});
    void showExitConfirmationWithCompletionResponse(Completion completion = {}, Response response = {});
    void showWiFiPickerWithCompletion(Completion completion = {});
    void showThermalWarningWithCompletion(Completion completion = {});
    void showPowerDownWithCompletionResponse(Completion completion = {}, Response response = {});
    void dismissThermalWarningWithCompletion(std::function<void()> completion = {});

    void powerDownViewRequestCancel(tessel::homedeck::HDPowerDownViewController& view) override;
    void powerDownViewRequestPowerDown(tessel::homedeck::HDPowerDownViewController& view) override;

    bool alertVisible() const { return alertVisible_; }
    bool wiFiPickerVisible() const { return wiFiPickerVisible_; }
    bool thermalWarningVisible() const { return thermalWarningVisible_; }
    bool powerDownVisible() const { return powerDownVisible_; }
    const std::shared_ptr<GNTWindow>& wiFiPickerWindow() const { return wiFiPickerWindow_; }
    const std::shared_ptr<GNTWindow>& thermalWarningWindow() const { return thermalWarningWindow_; }
    const std::shared_ptr<GNTWindow>& powerDownWindow() const { return powerDownWindow_; }
    // The alert controller of the menu sheet or exit confirmation last
    // shown (for the control tool and tests).
    std::shared_ptr<tessel::tv::TVAlertController> currentAlertController() const { return currentAlert_.lock(); }

    bool _alertNotVisible() const;
    bool _modalNotVisible(int64_t kind) const;
    void _dismissWiFiPicker();
    static tessel::tv::TVImagePtr _pointImageOfColor(const tessel::tv::TVColor& color);

    GNTAlertManager();
    ~GNTAlertManager() override;

private:
    // Presents on the alert layer; the completion logs `presentedLine` and
    // answers YES.
    std::shared_ptr<GNTWindow> present_(const std::shared_ptr<tessel::tv::TVViewController>& controller,
                                        bool statusBar, const char* presentedLine, Completion completion);
    void dismissPowerDown_();

    bool alertVisible_ = false;
    bool wiFiPickerVisible_ = false;
    bool thermalWarningVisible_ = false;
    bool powerDownVisible_ = false;
    std::shared_ptr<GNTWindow> wiFiPickerWindow_;
    std::shared_ptr<GNTWindow> thermalWarningWindow_;
    std::shared_ptr<GNTWindow> powerDownWindow_;
    Response powerDownResponse_;
    std::weak_ptr<tessel::tv::TVAlertController> currentAlert_;
    tessel::gnd::GndObserverToken pickerDoneObserver_ = 0;
};

} // namespace gantry
