// The application object's share of error alerts: every error shown to the
// user enters here, from any thread, and is handed to the error handler on
// the main thread.
#pragma once

#include <memory>

#include "mail/app/shell/mail_error_handler.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MailAppController;

// delegate: none (no platform delegate callback). Wiring the object does:
// create `errorHandler` (std::make_shared<MailErrorHandler>()) and call its
// startObserving(); observe "MFDeliveryQueueDeliveryFailureNotification"
// with _handleDeliveryFailure.

class MailAppErrors {
public:
    // Any thread.
    void displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const MailErrorAccount& account, int mode);
    // The context record of the hop to the main thread: the mode
    // ("ErrorDisplayMode") and the account ("AccountKey"; absent: none).
    // Accounts are not values, so the record is a struct.
    struct ErrorContext {
        int mode = ErrorDisplayModeBackground;
        MailErrorAccount account;
    };
    // Main thread: unpacks the context record and asks the handler.
    void _displayErrorContext(const prim::Ref<prim::Error>& error, const ErrorContext& context);
    // Observer of "MFDeliveryQueueDeliveryFailureNotification": user info
    // "account" (unique id of the mail or delivery account) and "error" (a
    // MailErrorValue) are read from `userInfo`.
    void _handleDeliveryFailure(const prim::Ref<prim::Dictionary>& userInfo);
    // The same with the account and error already at hand.
    void _handleDeliveryFailureWithAccountError(const MailErrorAccount& account, const prim::Ref<prim::Error>& error);

private:
    MailAppController& app();
};

} // namespace tessel::quillon
