#include "mail/app/shell/mail_app_columns.h"

#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_browser_support.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_screen_answers.h"

#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

MailAppController& MailAppColumns::app() { return static_cast<MailAppController&>(*this); }

std::shared_ptr<MailSplitViewController> MailAppColumns::splitViewController() { return app().mailSplitViewController; }

bool MailAppColumns::isMasterViewShownOnTop() {
    auto svc = splitViewController();
    return svc && svc->displayMode() == tv::TVSplitViewControllerDisplayMode::PrimaryOverlay;
}

tv::TVViewControllerPtr MailAppColumns::topMailBoxContentViewController() {
    auto nav = app().masterNavigationController;
    if (!nav) return nullptr;
    const auto& stack = nav->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (browser::isMessageList(it->get())) return *it;
    return nullptr;
}

tv::TVViewControllerPtr MailAppColumns::pickerTopMailboxContentViewController() {
    auto picker = app().mailboxPickerController;
    return picker ? picker->topMailboxContentViewController() : nullptr;
}

tv::TVBarButtonItemPtr MailAppColumns::svcDisplayModeButtonItem() {
    auto svc = splitViewController();
    return svc ? svc->displayModeButtonItem() : nullptr;
}

void MailAppColumns::_setMasterViewScrollsToTop(bool scrollsToTop) {
    if (auto list = topMailBoxContentViewController()) browser::messageListSetScrollsToTop(*list, scrollsToTop);
}

unsigned MailAppColumns::defaultNumVisibleColumns() {
    auto value = gnd::GndUserDefaults::standardUserDefaults().objectForKey(kMFMailApplicationNumVisibleColumnsUserDefaultsKey);
    if (auto number = prim::cast<prim::Number>(value)) {
        // Only the two layouts the pane has; anything else falls back to the device's.
        auto n = number->exactUInt64();
        if (n && (*n == 1 || *n == 2)) return static_cast<unsigned>(*n);
    }
    return mf_isLargeFormatPad() ? 2 : 1;
}

unsigned MailAppColumns::numVisibleColumns() {
    if (!app().numVisibleColumns) setNumVisibleColumns(defaultNumVisibleColumns());
    return static_cast<unsigned>(*app().numVisibleColumns);
}

void MailAppColumns::setNumVisibleColumns(unsigned n) {
    auto& stored = app().numVisibleColumns;
    if (stored && *stored == n) return;
    stored = n;
    if (auto picker = browser::appMailboxPicker()) browser::mailboxListSetNumVisibleColumns(*picker, n);
    if (auto svc = splitViewController()) svc->setNumVisibleColumns(n);
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(static_cast<uint64_t>(n),
                                                                 kMFMailApplicationNumVisibleColumnsUserDefaultsKey);
}

void MailAppColumns::multiColumnViewControllerWillShowColumns(tv::TVMultiColumnViewController& controller, unsigned columns) {
    (void)controller;
    setNumVisibleColumns(columns);
}

} // namespace tessel::quillon
