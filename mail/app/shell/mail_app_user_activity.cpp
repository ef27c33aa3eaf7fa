/*
 * Passes continued activities to the user activity router and carries out quick actions by
 * steering the mailbox list and the URL router. The state it works on, such as the router, the
 * picker and the navigation controller, belongs to MailAppController and is reached through app().
 * Announcing and continuing an activity both ask refusesContinuation_ first, so a refusal changes
 * nothing on screen. Failures reported as text are wrapped in an error object and then take the
 * same path as failures that arrive as one.
 */
#include "mail/app/shell/mail_app_user_activity.h"

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/background/message_url.h"
#include "mail/app/shell/mf_application_shortcut_provider.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {
namespace {

// The logger is built on the first call and then shared, so it does not depend on the
// initialization order of globals in other source files.
const log::Logger& activityLog() {
    static const log::Logger logger("com.corvex.mail", "UserActivity");
    return logger;
}

// The domain of failures the system reports as text.
constexpr const char* kContinuationFailureDomain = "TVUserActivityErrorDomain";

} // namespace

// The downcast holds only while this object is the base part of a MailAppController; on a
// standalone instance it would be undefined behaviour. It is defined here because static_cast
// needs the complete controller type, which the header only forward declares.
MailAppController& MailAppUserActivity::app() { return static_cast<MailAppController&>(*this); }

// Without a free space monitor the disk never causes a refusal, and only account setup is checked.
// That second check does not run when the disk has already decided.
bool MailAppUserActivity::refusesContinuation_() {
    auto& self = app();
    if (self.freeSpaceMonitor && !self.freeSpaceMonitor->canPerformDiskWritesUsingCachedDiskStatus(true)) return true;
    return self._isDisplayingAccountSetupAfterCheckingAccounts();
}

// The refusal is tested before the active card is withdrawn, so a refused activity leaves the
// user's cards alone. Once past that test the answer is true even when there is no router to tell.
bool MailAppUserActivity::applicationWillContinueUserActivityWithType(tv::TVApplication&, const std::string& activityType) {
    if (refusesContinuation_()) return false;
    auto& self = app();
    if (self.sceneController) self.sceneController->withdrawActiveViewControllerAnimated(true);
    if (self.userActivityRouter) self.userActivityRouter->willRelaytaskUserActivityWithType(activityType);
    return true;
}

bool MailAppUserActivity::applicationContinueUserActivityRestorationHandler(
    tv::TVApplication&, const prim::Ref<prim::Dictionary>& activity,
    std::function<void(const std::vector<std::shared_ptr<tv::TVResponder>>&)>) {
    // Asked again because disk space or account setup may have changed since the activity was
    // announced.
    if (refusesContinuation_()) return false;
    auto& self = app();
    // The null test on the activity must come before getDict below. The router receives the whole
    // activity as well as its user info dictionary, and its answer becomes the result.
    if (!self.userActivityRouter || !activity) return false;
    return self.userActivityRouter->relaytaskUserActivityWithPayload(activity,
                                                                     activity->getDict(MFUserActivityUserInfoKey));
}

void MailAppUserActivity::applicationDidFailToContinueUserActivityWithTypeError(tv::TVApplication&,
                                                                               const std::string& activityType,
                                                                               const std::string& error) {
    // The text serves both as the error's message and as its localized description. The code is 0
    // because the system's report carries no number.
    auto info = prim::Dictionary::make();
    info->set(kGndLocalizedDescriptionKey, error);
    applicationDidFailToContinueUserActivityWithTypeErrorObject(
        activityType, prim::makeError(kContinuationFailureDomain, 0, error, info));
}

// There is no refusal check here: a failure reaches the router even when the disk is full or
// account setup is shown. Without a router it is dropped.
void MailAppUserActivity::applicationDidFailToContinueUserActivityWithTypeErrorObject(
    const std::string& activityType, const prim::Ref<prim::Error>& error) {
    if (auto router = app().userActivityRouter) router->relaytaskUserActivityFailedWithTypeError(activityType, error);
}

// Chooses the action by the item's type string; an unknown type does nothing. Each known action
// first closes modal views and popovers without animation, so that the navigation after it does
// not happen beneath them.
void MailAppUserActivity::applicationPerformActionForShortcutItemCompletionHandler(
    tv::TVApplication&, const tv::TVApplicationShortcutItem& item, std::function<void(bool)>) {
    auto& self = app();
    const std::string& type = item.type();
    auto picker = self.mailboxPickerController;
    if (type == kMFNewMessageApplicationShortcutType) {
        self.dismissAnyModalViewControllerOrPopoverAnimated(false);
        // A reply URL without a message id opens an empty new message.
        auto url = gnd::GndURL::URLWithString(std::string(MFMailURLReplyScheme) + ":");
        (void)self.applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, true, true);
    } else if (type == kMFSearchApplicationShortcutType) {
        self.dismissAnyModalViewControllerOrPopoverAnimated(false);
        // The default mailbox is selected before the picker is asked for its top list, so the
        // search bar is looked up after that navigation.
        self.selectDefaultMailbox();
        if (picker)
            if (auto list = picker->topMailboxContentViewController()) list->focusSearchBarAnimated(false);
    } else if (type == kMFFavoriteItemApplicationShortcutType) {
        self.dismissAnyModalViewControllerOrPopoverAnimated(false);
        if (picker)
            if (auto list = picker->topMailboxContentViewController()) list->dismissSearchResultsAnimated(false);
        // Search results are dismissed and the stack popped to its root before the row is read, so
        // an item without a usable row still ends at the root.
        if (self.masterNavigationController) self.masterNavigationController->popToRootViewControllerAnimated(false);
        auto info = item.userInfo();
        // A missing user info dictionary, a missing key and a negative number all end in the same
        // logged error. Row 0 is valid: a stored 2 selects row 2 of section 0, while -1 selects
        // nothing.
        auto row = info ? info->getInt(kMFMailFavoriteItemAppShortcutFavoriteItemKey) : std::nullopt;
        if (!row || *row < 0) {
            activityLog().error("Favourite quick action without a row");
            return;
        }
        if (picker) (void)picker->selectFavoriteItemAtIndexPathAnimated(tv::TVIndexPath::indexPathForRowInSection(*row, 0), false);
    }
}

} // namespace tessel::quillon
