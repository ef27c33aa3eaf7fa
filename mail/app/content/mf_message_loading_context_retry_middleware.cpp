/*
 * Turns load failures of one message into a bounded series of reloads. observe_ registers a load
 * observer and a network observer; both paths end on one serial queue, where handleLoadEventError_
 * or the network block decides whether retry_ may run. The retry count lives in the registry,
 * keyed by message, while the flag that lets network changes trigger a retry lives in the
 * middleware. The cancelation token owns the undoing of every registration, so a successful load
 * and the destructor tear down in the same way.
 */
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"

#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& retryLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageLoading");
    return logger;
}

} // namespace

std::shared_ptr<MFMessageLoadingContextRetryMiddleware> MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(
    compose::MFMessageLoadingContextRef context, std::function<void()> handler) {
    return initWithLoadingContextRegistryHandler(std::move(context), _MFMessageLoadingContextRetryRegistry::sharedRegistry(),
                                                 std::move(handler));
}

// Both parameters are checked up front because the later steps dereference them without a test.
// Observation starts only after the shared_ptr owns the object: inside the constructor
// weak_from_this() would still be empty, and no event would reach the middleware.
std::shared_ptr<MFMessageLoadingContextRetryMiddleware>
MFMessageLoadingContextRetryMiddleware::initWithLoadingContextRegistryHandler(compose::MFMessageLoadingContextRef context,
                                                                              MFMessageLoadingContextRetryRegistryRef registry,
                                                                              std::function<void()> handler) {
    if (!context) MFInvalidParameter("context");
    if (!registry) MFInvalidParameter("registry");
    std::shared_ptr<MFMessageLoadingContextRetryMiddleware> middleware(
        new MFMessageLoadingContextRetryMiddleware(std::move(context), std::move(registry), std::move(handler)));
    middleware->observe_();
    return middleware;
}

MFMessageLoadingContextRetryMiddleware::MFMessageLoadingContextRetryMiddleware(
    compose::MFMessageLoadingContextRef context, MFMessageLoadingContextRetryRegistryRef registry,
    std::function<void()> handler)
    : loadingContext_(std::move(context)),
      registry_(std::move(registry)),
      handler_(std::move(handler)),
      cancellationToken_(std::make_shared<mail::MFCancelationToken>()),
      retryScheduler_(dispatch::Queue::create("com.corvex.quillon.MessageLoadingContextRetryScheduler",
                                              dispatch::QueueKind::Serial,
                                              dispatch::Queue::global(dispatch::QoS::UserInitiated))) {}

// The cancelation blocks capture copies of what they need, not the middleware, so they can run
// while it is being destroyed.
MFMessageLoadingContextRetryMiddleware::~MFMessageLoadingContextRetryMiddleware() { cancellationToken_->cancel(); }

bool MFMessageLoadingContextRetryMiddleware::isRetryableError(const prim::Ref<prim::Error>& error) {
    if (!error) return false;
    if (error->is(compose::MFMIMEErrorDomain, 2000000)) return true;
    return error->domain() == compose::MFMessageLoadingContextErrorDomain && (error->code() == 0 || error->code() == 1);
}

// The observers hold the middleware weakly, so being registered does not keep it alive; an event
// that arrives after it is gone does nothing.
void MFMessageLoadingContextRetryMiddleware::observe_() {
    std::weak_ptr<MFMessageLoadingContextRetryMiddleware> weak = weak_from_this();
    auto loads = compose::MFOnSchedulerAddLoadObserver(
        loadingContext_, retryScheduler_,
        [weak](const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error) {
            if (auto self = weak.lock()) self->handleLoadEventError_(event, error);
        });
    cancellationToken_->addCancelable(mail::MFBlockCancelable::cancelableWithBlock([loads] { loads->cancel(); }));

    // Changes are heard on the thread that reports them and handled on the
    // retry scheduler, where the filter reads the state.
    auto& network = mail::MFNetworkController::sharedInstance();
    // Captured on its own so that the network callback can queue its work without first locking
    // the middleware.
    auto scheduler = retryScheduler_;
    const uint64_t networkToken = network.addObserver([weak, scheduler](bool) {
        scheduler->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // Availability is asked again here instead of using the callback's argument, since it
            // may have changed while the block was queued. The flag keeps a network change from
            // reloading a message that has had no retryable failure.
            if (!mail::MFNetworkController::sharedInstance().isDataAvailable() || !self->shouldRetryOnNetworkChange())
                return;
            self->retry_();
        });
    });
    cancellationToken_->addCancelable(mail::MFBlockCancelable::cancelableWithBlock(
        [networkToken] { mail::MFNetworkController::sharedInstance().removeObserver(networkToken); }));

    cancellationToken_->addCancelationBlock(
        [registry = registry_, context = loadingContext_] { registry->removeContext(context); });
}

void MFMessageLoadingContextRetryMiddleware::handleLoadEventError_(const compose::MFMessageLoadingContextEvent& event,
                                                                  const prim::Ref<prim::Error>& error) {
    // An error that is not retryable leaves the observers and the count as they are. A retryable
    // one sets the flag before trying, so when the network is down and retry_ does nothing, the
    // next network change can still start the reload.
    if (error) {
        if (!isRetryableError(error)) return;
        shouldRetryOnNetworkChange_ = true;
        retry_();
        return;
    }
    if (!event.context) return;
    // Read before the cancel below, whose cancelation block removes the count; read afterwards it
    // would be 0 and the reload would go unannounced.
    const uint64_t attempts = registry_->numberOfRetryForContext(event.context);
    // Done: both observations end and the message's count is forgotten.
    cancellationToken_->cancel();
    // A load that succeeded without a retry ends silently. kNotFound means there was no message to
    // count, not a real number of retries.
    if (attempts == 0 || attempts == _MFMessageLoadingContextRetryRegistry::kNotFound) return;
    retryLog().info("#Warning #MessageLoading reloading message after %llu retries",
                    static_cast<unsigned long long>(attempts));
    if (handler_) handler_();
    auto userInfo = prim::Dictionary::make();
    userInfo->set(MFMessageLoadingContextRetryAttemptsKey, prim::Number::fromUInt(attempts));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification, this, userInfo);
}

// Counts 0, 1 and 2 pass and 3 stops, so a message that keeps failing is reloaded three times and
// its fourth failure is left alone. A context without a message yields kNotFound, which also fails
// the test, so retry_ does not reach its message() call with null.
bool MFMessageLoadingContextRetryMiddleware::shouldRetry_() const {
    return registry_->numberOfRetryForContext(loadingContext_) < kMaximumRetries &&
           mail::MFNetworkController::sharedInstance().isDataAvailable();
}

void MFMessageLoadingContextRetryMiddleware::retry_() {
    if (!shouldRetry_()) return;
    // Counted before the load starts, so the attempt is already on record when its result arrives,
    // and the log line below shows 1 of 3 for the first retry.
    registry_->logRetryForContext(loadingContext_);
    retryLog().info("#Warning #MessageLoading retrying message load (%llu of %llu)",
                    static_cast<unsigned long long>(registry_->numberOfRetryForContext(loadingContext_)),
                    static_cast<unsigned long long>(kMaximumRetries));
    loadingContext_->message()->deleteBodyData();
    loadingContext_->load(false);
}

} // namespace tessel::quillon
