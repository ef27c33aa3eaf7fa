// What the conversation view asks of the application object and its split
// view, which the shell makes above it: the shell installs the answers when
// it makes the application object (installConversationApplicationHooks,
// shell/mail_app_model_services.h). While nothing is installed each answers
// as beside no application object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::compose {
class MFMailCompositionContext;
}

namespace tessel::quillon {

// Posted by the application's split view before its display mode changes;
// the new mode (a number) under the key.
inline constexpr const char* MailSplitViewControllerWillTransitionToDisplayModeNotification =
    "MailSplitViewControllerWillTransitionToDisplayModeNotification";
inline constexpr const char* MailSplitViewControllerNewDisplayModeKey = "MailSplitViewControllerNewDisplayModeKey";

struct MFConversationApplicationHooks {
    // The application object's split view; none without one.
    std::function<std::shared_ptr<tv::TVSplitViewController>()> applicationSplitView;
    // The split view's display-mode button; none without one.
    std::function<tv::TVBarButtonItemPtr()> displayModeButtonItem;
    // Gives `focused` the keyboard's focus when `splitView` is the
    // application's kind of split view; nothing otherwise.
    std::function<void(const tv::TVViewControllerPtr& splitView, const tv::TVViewControllerPtr& focused)>
        focusInSplitView;
    // Shows the compose screen for the context, with its initial title.
    std::function<void(std::shared_ptr<compose::MFMailCompositionContext> context, bool animated,
                       std::optional<std::string> initialTitle)>
        showCompose;
    // Whether the application's network rule lets the account use the
    // network (yes while nothing is installed, as there is no rule).
    std::function<prim::Future<bool>(const mail::MailAccountRef& account)> accountCanPerformNetworkOperations;

    // Replaces the installed answers. Main thread, as are the answers.
    static void install(MFConversationApplicationHooks hooks);
    static MFConversationApplicationHooks installed();

    // The installed answers, or those beside no application object.
    static std::shared_ptr<tv::TVSplitViewController> splitView();
    static tv::TVBarButtonItemPtr splitViewDisplayModeButtonItem();
    static void focusViewControllerInSplitView(const tv::TVViewControllerPtr& splitView,
                                               const tv::TVViewControllerPtr& focused);
    static void showComposeWithContext(std::shared_ptr<compose::MFMailCompositionContext> context, bool animated,
                                       std::optional<std::string> initialTitle);
    static prim::Future<bool> canPerformNetworkOperations(const mail::MailAccountRef& account);
};

} // namespace tessel::quillon
