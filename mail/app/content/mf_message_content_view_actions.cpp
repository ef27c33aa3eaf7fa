// The message content view's edit actions and data detectors: select-all
// goes to the page when the reader's focus is in it; a detector link
// ("tel", "vistacall", "x-corvex-data-detectors") runs the detectors'
// default action with the page's results, which the detectors answer
// (here: not available, so the link is only refused); the detectors read
// the page each load event makes; events they showed are counted once the
// page has loaded; the page's detection context comes from the message.
#include <ctime>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_message_references.h"
#include "platform/hintminer/hm_suggestions_metrics.h"
#include "platform/log/log.h"
#include "platform/patternspotter/ps_data_detectors.h"

namespace tessel::quillon {
namespace {

const log::Logger& actionsLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentView");
    return logger;
}

} // namespace

bool MFMessageContentView::_firstResponderIsInsideWebView() const {
    auto window = this->window();
    auto responder = window ? window->firstResponder() : nullptr;
    if (!responder || !webView()) return false;
    // The page's place in the view tree is its picture.
    for (auto view = std::dynamic_pointer_cast<tv::TVView>(responder); view; view = view->superview())
        if (view.get() == bodyPicture_.get()) return true;
    return false;
}

bool MFMessageContentView::canPerformActionWithSender(std::string_view action, const void* sender) {
    if (action == "selectAll:") return _firstResponderIsInsideWebView();
    return tv::TVView::canPerformActionWithSender(action, sender);
}

bool MFMessageContentView::selectAll() {
    if (!_firstResponderIsInsideWebView()) return false;
    // The page reports the new selection ("TextSelected").
    webView()->evaluateJavaScript("window.getSelection().selectAllChildren(document.body), true",
                                  [](std::optional<std::string>, std::string) {});
    return true;
}

bool MFMessageContentView::_performDataDetectorDefaultActionForURL(const std::string& url) {
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    const void* view = webView() ? webView().get() : nullptr;
    const auto error =
        detectors.performDefaultActionForURLWithResultsInView(url, detectors.resultsForView(view), view);
    if (!error) return true;
    actionsLog().notice("#Warning data-detector link not handled: %{public}s %lld", error->domain(),
                        static_cast<long long>(error->code()));
    return false;
}

void MFMessageContentView::_updateDataDetectionContext() {
    if (!webView()) return;
    patternspotter::PSDetectionContext context;
    const auto message = loadingContext_ ? loadingContext_->message() : nullptr;
    if (message && message->headersIfAvailable()) {
        context.eventTitle = subjectNotIncludingReAndFwdPrefix(message->subject());
        if (message->dateSent() > 0) context.referenceDate = message->dateSent();
        if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message))
            if (auto url = mf_externalReference(*library)) context.specialURL = url->absoluteString();
    }
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    detectors.setDetectionContextForView(webView().get(), context);
    // The last message's page is gone; the new one is read when it loads.
    detectors.setPageTextForView(webView().get(), std::string(), false);
}

void MFMessageContentView::_updateDataDetectionResults(const compose::MFMessageLoadingContextEvent& event) {
    if (!webView()) return;
    // The body the content URL puts on the page for this event; its
    // attachments' elements carry no text of the message.
    std::string page;
    if (event.content)
        for (const auto& part : *event.content)
            if (auto markup = MFMessageContentURLProtocol::bodyMarkupOfPart(part)) page += *markup;
    patternspotter::PSDataDetectorController::sharedController().setPageTextForView(webView().get(), page, true);
}

uint64_t MFMessageContentView::upcomingEventCount(const patternspotter::PSDetectionResults& results, int64_t now) {
    uint64_t count = 0;
    for (const auto& r : results)
        if (r.category == patternspotter::PSCategoryCalendarEvent && r.startDate && *r.startDate >= now) ++count;
    return count;
}

uint64_t MFMessageContentView::_reportShownDataDetectorEvents() {
    if (!webView() || webView()->finishedLoadCount() == shownEventsReportedForLoad_) return 0;
    shownEventsReportedForLoad_ = webView()->finishedLoadCount();
    const auto results = patternspotter::PSDataDetectorController::sharedController().resultsForView(webView().get());
    const uint64_t shown = std::min<uint64_t>(upcomingEventCount(results, static_cast<int64_t>(std::time(nullptr))),
                                              kMaximumShownEventReports);
    for (uint64_t i = 0; i < shown; ++i)
        hintminer::HMSuggestionsMetrics::shared().recordEventShownThroughDataDetectorLinkInApplication();
    return shown;
}

} // namespace tessel::quillon
