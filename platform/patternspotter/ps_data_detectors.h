// PatternSpotter stand-in: the data detectors' results of a page (phone
// numbers, addresses, events found in its text), the context a page's
// detection runs in, and the controller that runs a detector link's
// default action. There is no detector engine on this system: pages have
// the results someone registered for them (none unless a test does), and
// a default action is refused as not available. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::patternspotter {

inline constexpr const char* PSErrorDomain = "com.corvex.PatternSpotter";
// The detector engine is not there: nothing was done.
inline constexpr int64_t PSErrorEngineNotAvailable = 1;

// Categories of a result.
inline constexpr int64_t PSCategoryUnknown = 0;
inline constexpr int64_t PSCategoryLink = 1;
inline constexpr int64_t PSCategoryPhoneNumber = 2;
inline constexpr int64_t PSCategoryAddress = 3;
inline constexpr int64_t PSCategoryCalendarEvent = 4;

struct PSDetectionResult {
    int64_t category = PSCategoryUnknown;
    std::string text;
    // An event's start, seconds since 1970 (none: no date properties).
    std::optional<int64_t> startDate;
};
using PSDetectionResults = std::vector<PSDetectionResult>;

// What a page's detection knows of the message around it.
struct PSDetectionContext {
    std::string eventTitle;
    std::optional<int64_t> referenceDate;
    std::string specialURL;
    bool empty() const { return eventTitle.empty() && !referenceDate && specialURL.empty(); }
};

class PSDataDetectorController {
public:
    static PSDataDetectorController& sharedController();
    // The results of the page shown by `view` (an engine's web view).
    PSDetectionResults resultsForView(const void* view) const;
    void setResultsForView(const void* view, PSDetectionResults results);
    PSDetectionContext detectionContextForView(const void* view) const;
    void setDetectionContextForView(const void* view, PSDetectionContext context);
    void forgetView(const void* view);
    // The default action of a detector link in `view` with the page's
    // results: refused with PSErrorEngineNotAvailable.
    prim::Ref<prim::Error> performDefaultActionForURLWithResultsInView(const std::string& url,
                                                                      const PSDetectionResults& results, const void* view);
    uint64_t defaultActionRequestCount() const { return requests_; }

private:
    struct Entry {
        const void* view;
        PSDetectionResults results;
        PSDetectionContext context;
    };
    Entry& entry_(const void* view);
    const Entry* find_(const void* view) const;
    std::vector<Entry> entries_;
    uint64_t requests_ = 0;
};

} // namespace tessel::patternspotter
