// The two observers a message view controller attaches to the loading
// context of the message it shows: the retry middleware, whose successful
// retry reloads the content view on the main thread, and the error-reporting
// middleware. The controller keeps the pair while it shows that context and
// drops it (which ends both and forgets the message's retry count) when it
// takes another.
#pragma once

#include <functional>

#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"

namespace tessel::quillon {

struct MFMessageLoadingMiddlewares {
    MFMessageLoadingContextRetryMiddlewareRef retry;
    MFMessageLoadingContextErrorReportingMiddlewareRef errorReporting;
};

// `reloadContentView` runs on the main queue after a retried load succeeded.
MFMessageLoadingMiddlewares MFAttachMessageLoadingMiddlewares(const compose::MFMessageLoadingContextRef& context,
                                                              std::function<void()> reloadContentView);

} // namespace tessel::quillon
