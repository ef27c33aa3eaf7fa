// MFMessageLoadingContextRetryMiddleware: reloads a message whose body
// failed to load for a reason a new download can cure, at most three times
// per message (counted in the shared registry), at once when the network
// is up and again whenever it comes back. When a retried load succeeds it
// calls its handler and posts
// "MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification".
// Every event is handled on the middleware's serial retry scheduler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "mail/app/content/mf_message_loading_context_retry_registry.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/support/mf_cancelation_token.h"

namespace tessel::quillon {

inline constexpr const char* MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification =
    "MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification";
// User info of the notification: the number of retries made. The message
// and its loading context are the object's (`loadingContext()`); the
// notification's values are property-list values and cannot hold them.
inline constexpr const char* MFMessageLoadingContextRetryAttemptsKey = "retryAttempts";

class MFMessageLoadingContextRetryMiddleware
    : public std::enable_shared_from_this<MFMessageLoadingContextRetryMiddleware> {
public:
    static constexpr uint64_t kMaximumRetries = 3;

    // Context and registry must be given.
    static std::shared_ptr<MFMessageLoadingContextRetryMiddleware> initWithLoadingContextHandler(
        compose::MFMessageLoadingContextRef context, std::function<void()> handler);
    static std::shared_ptr<MFMessageLoadingContextRetryMiddleware> initWithLoadingContextRegistryHandler(
        compose::MFMessageLoadingContextRef context, MFMessageLoadingContextRetryRegistryRef registry,
        std::function<void()> handler);
    // Stops observing; the message's count is forgotten.
    ~MFMessageLoadingContextRetryMiddleware();

    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }
    const MFMessageLoadingContextRetryRegistryRef& registry() const { return registry_; }
    bool shouldRetryOnNetworkChange() const { return shouldRetryOnNetworkChange_.load(); }
    // Where every event of the middleware runs (tests wait on it).
    const dispatch::QueuePtr& retryScheduler() const { return retryScheduler_; }

    // Domain MFMIMEErrorDomain code 2000000, MFMessageLoadingContextErrorDomain 0 and 1.
    static bool isRetryableError(const prim::Ref<prim::Error>& error);

private:
    MFMessageLoadingContextRetryMiddleware(compose::MFMessageLoadingContextRef context,
                                           MFMessageLoadingContextRetryRegistryRef registry,
                                           std::function<void()> handler);
    void observe_();
    void handleLoadEventError_(const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error);
    bool shouldRetry_() const;
    void retry_();

    compose::MFMessageLoadingContextRef loadingContext_;
    MFMessageLoadingContextRetryRegistryRef registry_;
    std::function<void()> handler_;
    std::shared_ptr<mail::MFCancelationToken> cancellationToken_;
    dispatch::QueuePtr retryScheduler_;
    std::atomic<bool> shouldRetryOnNetworkChange_{false};
};
using MFMessageLoadingContextRetryMiddlewareRef = std::shared_ptr<MFMessageLoadingContextRetryMiddleware>;

} // namespace tessel::quillon
