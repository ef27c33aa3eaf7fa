// What the message list asks of the application object above it. The list
// sits below the shell and never reaches into it: the shell installs an
// answer at start-up (registerMailModelServices) that looks the application
// object up at each call. Until one is installed the list runs as beside no
// application object: not launched for a test, launching finished, in the
// background, protected data available, 2 preview lines, no tint, no chosen
// accounts, no compose screen, no detail column, no fetch dates. The shell's
// answer reads the fetch dates from the metadata store even while there is
// no application object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::compose {
class MFMailCompositionContext;
}

namespace tessel::quillon {


class MailListAppHooks {
public:
    virtual ~MailListAppHooks() = default;

    // The installed answer; one that answers as beside no application object
    // before the shell has installed its own. Any thread.
    static std::shared_ptr<MailListAppHooks> installed();
    // Replaces the installed answer (null: the default one again).
    static void install(std::shared_ptr<MailListAppHooks> hooks);

    // ---- The application object's state. Main thread unless said.
    // Launched for a performance test.
    virtual bool launchedToTest() { return false; }
    // The performance run under way, if any.
    virtual std::optional<std::string> currentTestName() { return std::nullopt; }
    // The factor by which the application slows its animations.
    virtual double animationDragCoefficient() { return 1.0; }
    // Whether launching has finished (true without an application object).
    virtual bool finishedLaunching() { return true; }
    virtual bool isForeground() { return false; }
    // Whether protected data was last reported available. Any thread.
    virtual bool isProtectedDataAvailable() { return true; }
    // The preview lines the user chose for the message list.
    virtual int64_t linesOfText() { return 2; }
    // The colour of the sidebar's background.
    virtual std::optional<tv::TVColor> sidebarTintColor() { return std::nullopt; }
    // The accounts the user last chose to view, in the application's order;
    // none before any choice.
    virtual std::vector<mail::MailAccountRef> selectedAccounts() { return {}; }

    // ---- Screens the application object owns. Main thread.
    // The navigation controller of the reading column.
    virtual tv::TVNavigationControllerPtr detailNavigationController() { return nullptr; }
    // The message list at the top of the mailbox picker's stack.
    virtual tv::TVViewControllerPtr pickerTopMailboxContentViewController() { return nullptr; }
    // Shows the compose screen for the context, animated, with its own title.
    virtual void showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context) {
        (void)context;
    }
    // A tap of the list's compose item.
    virtual void composeButtonClicked(const tv::TVBarButtonItemPtr& sender) { (void)sender; }

    // ---- The application's metadata store. Any thread.
    // When the source (a mailbox URL) was last fetched; none when unknown.
    virtual prim::Ref<prim::Date> fetchDateForSource(const std::string& sourceIdentifier) {
        (void)sourceIdentifier;
        return nullptr;
    }
};

// What the list asks of the application's split view and of its reading
// column, which the shell's split view and detail navigation controller
// implement. The list finds them as its own split view controller and as the
// reading column's navigation controller.
class MFMessageListSplitView {
public:
    virtual ~MFMessageListSplitView() = default;
    // The navigation controller of the reading column, none before it has one.
    virtual tv::TVNavigationControllerPtr messageListDetailNavigationController() const = 0;
    // Keeps the list's column shown (edit mode) or lets it hide again.
    virtual void setPrimaryAlwaysVisible(bool visible) = 0;
    virtual bool overlayGesturesEnabled() const = 0;
    virtual void setMailDisplayModeButtonImage(const tv::TVImagePtr& image) = 0;
    virtual void setPrimaryVisibleAnimatedCompletion(bool visible, bool animated,
                                                     std::function<void(bool)> completion = {}) = 0;
    virtual void setFocusedViewController(const tv::TVViewControllerPtr& viewController) = 0;
};

class MFMessageListDetailColumn {
public:
    virtual ~MFMessageListDetailColumn() = default;
    // The conversation view lowest in the column's stack, if any.
    virtual tv::TVViewControllerPtr bottomMostConversationViewController() const = 0;
    // Whether the transfer stack is in the column's stack.
    virtual bool containsTransferStackViewController() const = 0;
};

} // namespace tessel::quillon
