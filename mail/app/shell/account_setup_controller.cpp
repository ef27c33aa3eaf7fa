/*
 * Runs the navigation stack of account setup and passes its progress to a delegate. Everything
 * reported goes through _accountSetupDidChange: the finish notification arrives there as true, a
 * dismissed form sheet or a reappearance in the middle of setup as false. How far setup has come
 * is not stored but read by comparing the visible controller with the first screen that loadView
 * makes. Instances have to come from initWithTitleIdentifier, which alone subscribes to the
 * notification.
 */
#include "mail/app/shell/account_setup_controller.h"

#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

AccountSetupController::AccountSetupController() = default;

AccountSetupController::~AccountSetupController() {
    // Zero means nothing was registered, as after plain construction.
    if (observer_) gnd::GndNotificationCenter::defaultCenter().removeObserver(observer_);
}

std::shared_ptr<AccountSetupController> AccountSetupController::initWithTitleIdentifier(const std::string& title,
                                                                                        const std::string& identifier) {
    auto controller = std::make_shared<AccountSetupController>();
    controller->identifier_ = identifier;
    if (!title.empty()) controller->setTitle(title);
    // The observer block holds the controller weakly. A strong reference would keep it alive as
    // long as the registration, and the destructor that ends the registration would never run.
    std::weak_ptr<AccountSetupController> weak = controller;
    controller->observer_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kAccountSetupDidFinishNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->_accountSetupDidFinish();
        });
    return controller;
}

void AccountSetupController::loadView() {
    tv::TVNavigationController::loadView();
    // The add-account screens belong to the platform's account panels,
    // which this platform does not have yet: the first screen is a plain
    // one titled for adding an account.
    if (!addTypeController_) {
        addTypeController_ = std::make_shared<tv::TVViewController>();
        addTypeController_->setTitle(
            gnd::GndBundle::mainBundle().localizedStringForKey(kNewAccountSetupIdentifier, "Main"));
    }
    // A stack that already has controllers is left as it is.
    if (viewControllers().empty()) setViewControllers({addTypeController_});
}

void AccountSetupController::viewDidUnload() { addTypeController_ = nullptr; }

// Compares identity, not type or title. With nothing visible it is false.
bool AccountSetupController::accountSetupInProgress() const {
    auto visible = visibleViewController();
    return visible && visible != addTypeController_;
}

void AccountSetupController::viewWillAppear(bool animated) {
    tv::TVNavigationController::viewWillAppear(animated);
    // Remembered here for viewDidAppear, which reports it once the screen is up.
    setupWasInProgress_ = accountSetupInProgress();
}

void AccountSetupController::viewDidAppear(bool animated) {
    tv::TVNavigationController::viewDidAppear(animated);
    if (setupWasInProgress_) {
        // Cleared before the delegate hears of it, so one appearance gives one report even if the
        // delegate causes another.
        setupWasInProgress_ = false;
        _accountSetupDidChange(false);
    }
}

void AccountSetupController::didDismissFormSheetView() { _accountSetupDidChange(false); }

void AccountSetupController::_accountSetupDidFinish() { _accountSetupDidChange(true); }

void AccountSetupController::_accountSetupDidChange(bool finished) {
    if (delegate_) delegate_->accountSetupControllerDidChangeFinished(*this, finished);
}

// Not the opposite of accountSetupInProgress: with nothing visible both are false.
bool AccountSetupController::shouldSnapshot() const {
    auto visible = visibleViewController();
    return visible && visible == addTypeController_;
}

std::string AccountSetupController::customDefaultPNGName() const {
    // A pad gets the setup image whatever is visible; elsewhere the first screen alone gives
    // "Default".
    if (tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad) return "Default-AccountSetup";
    return shouldSnapshot() ? "Default" : "Default-AccountSetup";
}

} // namespace tessel::quillon
