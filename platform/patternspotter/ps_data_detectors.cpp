#include "platform/patternspotter/ps_data_detectors.h"

#include <algorithm>

namespace tessel::patternspotter {

PSDataDetectorController& PSDataDetectorController::sharedController() {
    static PSDataDetectorController* controller = new PSDataDetectorController;
    return *controller;
}

PSDataDetectorController::Entry& PSDataDetectorController::entry_(const void* view) {
    for (auto& e : entries_)
        if (e.view == view) return e;
    entries_.push_back({view, {}, {}});
    return entries_.back();
}

const PSDataDetectorController::Entry* PSDataDetectorController::find_(const void* view) const {
    for (const auto& e : entries_)
        if (e.view == view) return &e;
    return nullptr;
}

PSDetectionResults PSDataDetectorController::resultsForView(const void* view) const {
    const auto* e = find_(view);
    return e ? e->results : PSDetectionResults{};
}

void PSDataDetectorController::setResultsForView(const void* view, PSDetectionResults results) {
    entry_(view).results = std::move(results);
}

PSDetectionContext PSDataDetectorController::detectionContextForView(const void* view) const {
    const auto* e = find_(view);
    return e ? e->context : PSDetectionContext{};
}

void PSDataDetectorController::setDetectionContextForView(const void* view, PSDetectionContext context) {
    entry_(view).context = std::move(context);
}

void PSDataDetectorController::forgetView(const void* view) {
    std::erase_if(entries_, [&](const Entry& e) { return e.view == view; });
}

prim::Ref<prim::Error> PSDataDetectorController::performDefaultActionForURLWithResultsInView(const std::string&,
                                                                                             const PSDetectionResults&,
                                                                                             const void*) {
    ++requests_;
    return prim::makeError(PSErrorDomain, PSErrorEngineNotAvailable, "The data detector engine is not available.");
}

} // namespace tessel::patternspotter
