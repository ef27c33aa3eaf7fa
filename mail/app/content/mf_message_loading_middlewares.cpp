/*
 * Builds both middlewares on the same context and moves the reload callback, which the retry
 * middleware calls on its own queue, over to the main queue.
 */
#include "mail/app/content/mf_message_loading_middlewares.h"

namespace tessel::quillon {

MFMessageLoadingMiddlewares MFAttachMessageLoadingMiddlewares(const compose::MFMessageLoadingContextRef& context,
                                                              std::function<void()> reloadContentView) {
    MFMessageLoadingMiddlewares middlewares;
    std::function<void()> handler;
    // Without a callback the handler stays empty, which the retry middleware tests before calling.
    if (reloadContentView)
        handler = [reload = std::move(reloadContentView)] { dispatch::Queue::main()->async(reload); };
    middlewares.retry = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(context, std::move(handler));
    middlewares.errorReporting = MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(context);
    return middlewares;
}

} // namespace tessel::quillon
