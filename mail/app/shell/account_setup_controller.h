// AccountSetupController: the screen that adds the first mail account. It
// shows the add-account screen first and tells its delegate when setup
// moved on or finished.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class AccountSetupController;

// Posted when the user finished adding an account.
inline constexpr const char* kAccountSetupDidFinishNotification = "AccountSetupDidFinishNotification";
// The identifier the application gives its setup screen.
inline constexpr const char* kNewAccountSetupIdentifier = "NEW_ACCOUNT";

class AccountSetupControllerDelegate {
public:
    virtual ~AccountSetupControllerDelegate() = default;
    // Optional; the default does nothing.
    virtual void accountSetupControllerDidChangeFinished(AccountSetupController& controller, bool finished) {
        (void)controller;
        (void)finished;
    }
};

class AccountSetupController : public tv::TVNavigationController {
public:
    // Use initWithTitleIdentifier.
    AccountSetupController();
    ~AccountSetupController() override;
    static std::shared_ptr<AccountSetupController> initWithTitleIdentifier(const std::string& title,
                                                                           const std::string& identifier);
    std::string className() const override { return "AccountSetupController"; }
    const std::string& identifier() const { return identifier_; }

    // Not owned.
    AccountSetupControllerDelegate* accountSetupDelegate() const { return delegate_; }
    void setAccountSetupDelegate(AccountSetupControllerDelegate* delegate) { delegate_ = delegate; }

    void loadView() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didDismissFormSheetView();

    // The user moved past the first screen.
    bool accountSetupInProgress() const;
    bool shouldSnapshot() const;
    std::string customDefaultPNGName() const;

    void _accountSetupDidFinish();
    void _accountSetupDidChange(bool finished);

    // The first screen (the add-account screen).
    std::shared_ptr<tv::TVViewController> addTypeController() const { return addTypeController_; }

private:
    std::shared_ptr<tv::TVViewController> addTypeController_;
    bool setupWasInProgress_ = false;
    AccountSetupControllerDelegate* delegate_ = nullptr;
    std::string identifier_;
    uint64_t observer_ = 0;
};

} // namespace tessel::quillon
