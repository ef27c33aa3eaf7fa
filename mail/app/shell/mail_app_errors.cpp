/*
 * Brings errors to the error handler on the main thread. A delivery failure's user info is
 * unpacked into an account and an error, which go on to displayErrorForAccountMode; that runs
 * _displayErrorContext at once on the main thread, or queues it there from another thread. Mode
 * and account make the hop together in one ErrorContext. A static initializer also installs the
 * source from which the handler learns the selected accounts.
 */
#include "mail/app/shell/mail_app_errors.h"

#include "mail/app/shell/mail_app_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {

namespace {
// The error handler's view of the selection: the application object's.
const bool kSelectedAccountsSourceInstalled = [] {
    // The source looks the application object up at every call instead of capturing it, so it can
    // be installed during static initialization. With no application or no selection it answers an
    // empty list.
    MailErrorHandler::setDefaultSelectedAccountsSource([] {
        std::vector<mail::MailAccountRef> out;
        auto app = MailAppController::sharedController();
        if (app && app->selectedAccounts) out.assign(app->selectedAccounts->begin(), app->selectedAccounts->end());
        return out;
    });
    return true;
}();
} // namespace

MailAppController& MailAppErrors::app() { return static_cast<MailAppController&>(*this); }

void MailAppErrors::displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account,
                                               int mode) {
    ErrorContext context{mode, account};
    if (gnd::GndThread::isMainThread()) {
        _displayErrorContext(error, context);
        return;
    }
    // The application object lives as long as the process; hold it anyway
    // so a late hop never reaches a destroyed one.
    auto self = MailAppController::sharedController();
    if (!self) return;
    dispatch::Queue::main()->async([self, error, context] { self->_displayErrorContext(error, context); });
}

void MailAppErrors::_displayErrorContext(const prim::Ref<prim::Error>& error, const ErrorContext& context) {
    auto handler = app().errorHandler;
    // The handler is optional: while errorHandler is unset, the error is dropped here.
    if (handler) handler->displayErrorForAccountMode(error, context.account, context.mode);
}

void MailAppErrors::_handleDeliveryFailure(const prim::Ref<prim::Dictionary>& userInfo) {
    if (!userInfo) return;
    auto error = errorFromUserInfoValue(userInfo->get("error"));
    auto account = accountFromUserInfoValue(userInfo->get("account"));
    _handleDeliveryFailureWithAccountError(account, error);
}

void MailAppErrors::_handleDeliveryFailureWithAccountError(const MailErrorAccount& account,
                                                           const prim::Ref<prim::Error>& error) {
    // A failure that carries no error shows nothing, even when its account is known.
    if (error) displayErrorForAccountMode(error, account, ErrorDisplayModeOnce);
}

} // namespace tessel::quillon
