// Alerts and action sheets: a view controller with actions, presented
// modally; tests press an action by title.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

enum class TVAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };
enum class TVAlertControllerStyle { ActionSheet = 0, Alert = 1 };

class TVAlertAction {
public:
    using Handler = std::function<void(TVAlertAction&)>;
    static std::shared_ptr<TVAlertAction> actionWithTitleStyleHandler(std::string title, TVAlertActionStyle style,
                                                                      Handler handler = {});
    const std::string& title() const { return title_; }
    TVAlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    const Handler& handler() const { return handler_; }

    TVAlertAction(std::string title, TVAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

private:
    std::string title_;
    TVAlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};
using TVAlertActionPtr = std::shared_ptr<TVAlertAction>;

class TVAlertController : public TVViewController {
public:
    static std::shared_ptr<TVAlertController> alertControllerWithTitleMessagePreferredStyle(
        std::string title, std::string message, TVAlertControllerStyle style);
    TVAlertController(std::string title, std::string message, TVAlertControllerStyle style);
    std::string className() const override { return "TVAlertController"; }

    const std::string& message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); }
    TVAlertControllerStyle preferredStyle() const { return style_; }
    // At most one cancel action; a second is refused (logged), as adding
    // it would leave two ways to cancel.
    bool addAction(const TVAlertActionPtr& action);
    const std::vector<TVAlertActionPtr>& actions() const { return actions_; }
    TVAlertActionPtr preferredAction() const { return preferred_; }
    void setPreferredAction(const TVAlertActionPtr& a) { preferred_ = a; }
    // Text fields (alerts only); each is a label-like value holder.
    void addTextFieldWithConfigurationHandler(std::function<void(TVLabel&)> configure);
    const std::vector<TVLabelPtr>& textFields() const { return textFields_; }

    // As a tap on the action's button: dismisses the alert, then runs the
    // handler. Answers false (nothing happens) when no enabled action has
    // that title or the alert is not presented.
    bool pressActionWithTitle(const std::string& title);
    bool pressAction(const TVAlertActionPtr& action);
    // The cancel action, as a tap outside an action sheet or escape.
    bool cancel();

    void loadView() override;

private:
    std::string message_;
    TVAlertControllerStyle style_;
    std::vector<TVAlertActionPtr> actions_;
    TVAlertActionPtr preferred_;
    std::vector<TVLabelPtr> textFields_;
    bool handled_ = false;
};
using TVAlertControllerPtr = std::shared_ptr<TVAlertController>;

} // namespace tessel::tv
