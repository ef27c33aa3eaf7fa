/*
 * Turns each load event that carries an error into one log line and one display error report. A
 * factory checks its arguments, builds the object and only then subscribes it to the loading
 * context. The subscription is tied to a cancellation token, which the destructor cancels. Events
 * arrive on a background queue and hold the object only while one is being handled.
 */
#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"

#include "mail/app/model/mf_programming_error.h"
#include "mail/app/background/upkeep/qrm_mail_message_display_error_report_factory.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& loadingLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageLoading");
    return logger;
}

// What may be logged in the clear of an error: where it comes from, never
// its text (it can quote the message).
std::string publicDescription(const prim::Ref<prim::Error>& error) {
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code());
}

// A message with library ID 42 reads "<library ID 42> " and then its message ID; one not from the
// library has the message ID alone.
std::string messageDescription(const mail::MFMailMessageRef& message) {
    if (!message) return "(none)";
    if (auto stored = std::dynamic_pointer_cast<const mail::MFLibraryMessage>(message))
        return "<library ID " + std::to_string(stored->libraryID()) + "> " + message->messageID();
    return message->messageID();
}

} // namespace

std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware>
MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(compose::MFMessageLoadingContextRef context) {
    return initWithLoadingContextDiagnosticManager(std::move(context), MFDiagnostic::sharedManager());
}

std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware>
MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContextDiagnosticManager(
    compose::MFMessageLoadingContextRef context, MFDiagnosticRef diagnosticManager) {
    if (!context) MFInvalidParameter("context");
    if (!diagnosticManager) MFInvalidParameter("diagnosticManager");
    // The constructor is private, so `std::make_shared` cannot be used here.
    std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware> middleware(
        new MFMessageLoadingContextErrorReportingMiddleware(std::move(context), std::move(diagnosticManager)));
    // Must wait until the shared pointer owns the object: `weak_from_this` is still empty inside
    // the constructor, and the observer would never find its target.
    middleware->observeLoadingContext_();
    return middleware;
}

MFMessageLoadingContextErrorReportingMiddleware::MFMessageLoadingContextErrorReportingMiddleware(
    compose::MFMessageLoadingContextRef context, MFDiagnosticRef diagnosticManager)
    : loadingContext_(std::move(context)), diagnosticManager_(std::move(diagnosticManager)) {}

MFMessageLoadingContextErrorReportingMiddleware::~MFMessageLoadingContextErrorReportingMiddleware() {
    if (token_) token_->cancel();
}

const std::shared_ptr<mail::MFCancelationToken>& MFMessageLoadingContextErrorReportingMiddleware::cancellationToken_() {
    if (!token_) token_ = std::make_shared<mail::MFCancelationToken>();
    return token_;
}

void MFMessageLoadingContextErrorReportingMiddleware::observeLoadingContext_() {
    if (!loadingContext_) MFProgrammingError("Can't observe a nil loading context");
    // A strong capture would keep the object alive through its own subscription, and the
    // destructor that ends it would not run. While an event is handled the locked pointer may
    // become the last owner, so destruction can also happen on the background queue.
    std::weak_ptr<MFMessageLoadingContextErrorReportingMiddleware> weak = weak_from_this();
    auto loads = compose::MFOnSchedulerAddLoadObserver(
        loadingContext_, dispatch::Queue::global(dispatch::QoS::Background),
        [weak](const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error) {
            if (auto self = weak.lock()) self->handleLoadEventError_(event, error);
        });
    cancellationToken_()->addCancelable(mail::MFBlockCancelable::cancelableWithBlock([loads] { loads->cancel(); }));
}

void MFMessageLoadingContextErrorReportingMiddleware::handleLoadEventError_(const compose::MFMessageLoadingContextEvent&,
                                                                           const prim::Ref<prim::Error>& error) {
    // Events without an error are not failures and leave no trace.
    if (!error) return;
    const auto& message = loadingContext_->message();
    // Only the error's domain and code are marked public in the format; the message description is
    // not.
    loadingLog().error("#MessageLoading message: %s failed to load with error: %{public}s", messageDescription(message),
                       publicDescription(error));
    diagnosticManager_->submitMailMessageDisplayErrorReport(
        QRMMailMessageDisplayErrorReport::initWithMessageError(message.get(), error));
}

} // namespace tessel::quillon
