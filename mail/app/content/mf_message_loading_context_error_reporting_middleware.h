// MFMessageLoadingContextErrorReportingMiddleware: logs every failed load
// of a loading context and reports it to the metrics service as a message
// display error, from creation until it is destroyed. Its events run on the
// global background queue.
#pragma once

#include "mail/app/content/mf_message_loading_context_middleware.h"
#include <memory>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/mailengine/support/mf_cancelation_token.h"

namespace tessel::quillon {

class MFMessageLoadingContextErrorReportingMiddleware : public MFMessageLoadingContextMiddleware,
                                                        public std::enable_shared_from_this<MFMessageLoadingContextErrorReportingMiddleware> {
public:
    // With the shared diagnostics reporter. Both must be given.
    static std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware> initWithLoadingContext(
        compose::MFMessageLoadingContextRef context);
    static std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware> initWithLoadingContextDiagnosticManager(
        compose::MFMessageLoadingContextRef context, MFDiagnosticRef diagnosticManager);
    ~MFMessageLoadingContextErrorReportingMiddleware();

    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }
    const MFDiagnosticRef& diagnosticManager() const { return diagnosticManager_; }

private:
    MFMessageLoadingContextErrorReportingMiddleware(compose::MFMessageLoadingContextRef context,
                                                    MFDiagnosticRef diagnosticManager);
    void observeLoadingContext_();
    void handleLoadEventError_(const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error);
    const std::shared_ptr<mail::MFCancelationToken>& cancellationToken_();

    compose::MFMessageLoadingContextRef loadingContext_;
    MFDiagnosticRef diagnosticManager_;
    std::shared_ptr<mail::MFCancelationToken> token_;
};
using MFMessageLoadingContextErrorReportingMiddlewareRef = std::shared_ptr<MFMessageLoadingContextErrorReportingMiddleware>;

} // namespace tessel::quillon
