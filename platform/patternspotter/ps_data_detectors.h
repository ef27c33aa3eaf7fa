// PatternSpotter stand-in: the data detectors' results of a page (phone
// numbers, addresses, dates and tracking numbers found in its text by the
// pattern finder), the context a page's detection runs in, and the
// controller that runs a detector link's default action. Nothing on this
// system calls, shows a map, adds an event or follows a parcel for a
// detector link: a default action names what it would open and is refused
// as not available. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::patternspotter {

inline constexpr const char* PSErrorDomain = "com.corvex.PatternSpotter";
// No application here does what the result's action asks: nothing was done.
inline constexpr int64_t PSErrorEngineNotAvailable = 1;
// The link names no result of the page.
inline constexpr int64_t PSErrorNoSuchResult = 2;

// Categories of a result.
inline constexpr int64_t PSCategoryUnknown = 0;
inline constexpr int64_t PSCategoryLink = 1;
inline constexpr int64_t PSCategoryPhoneNumber = 2;
inline constexpr int64_t PSCategoryAddress = 3;
inline constexpr int64_t PSCategoryCalendarEvent = 4;
inline constexpr int64_t PSCategoryTrackingNumber = 5;

struct PSDetectionResult {
    int64_t category = PSCategoryUnknown;
    std::string text;
    // An event's start, seconds since 1970 (none: no date properties).
    std::optional<int64_t> startDate;
    // Where it stands in the page's text (bytes), and its value as the
    // pattern finder gives it (ps_pattern_finder.h).
    size_t location = 0;
    size_t length = 0;
    std::string value = {};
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
    // The results of the page shown by `view` (an engine's web view): those
    // registered for it, then those found in its text.
    PSDetectionResults resultsForView(const void* view) const;
    void setResultsForView(const void* view, PSDetectionResults results);
    // The page `view` shows now: its text (an HTML text, given as such, is
    // read as a reader sees it) is scanned, its results replacing the
    // results found in the page before.
    void setPageTextForView(const void* view, const std::string& text, bool isHTML);
    PSDetectionContext detectionContextForView(const void* view) const;
    void setDetectionContextForView(const void* view, PSDetectionContext context);
    void forgetView(const void* view);
    // The default action of a detector link in `view` with the page's
    // results ("tel:" and "vistacall:" a number; "x-corvex-data-detectors:"
    // the index of a result): the result it names, and the action it would
    // open, is logged; no handler exists here, so it is refused with
    // PSErrorEngineNotAvailable (PSErrorNoSuchResult when it names none).
    prim::Ref<prim::Error> performDefaultActionForURLWithResultsInView(const std::string& url,
                                                                      const PSDetectionResults& results, const void* view);
    uint64_t defaultActionRequestCount() const { return requests_; }
    // What a result's default action opens: "call", "show map", "add to
    // calendar", "track parcel", or none for other kinds.
    static std::optional<std::string> defaultActionNameForResult(const PSDetectionResult& result);
    // The result a detector link names among `results`, or none.
    static std::optional<PSDetectionResult> resultForURL(const std::string& url, const PSDetectionResults& results);

private:
    struct Entry {
        const void* view;
        PSDetectionResults results;
        PSDetectionResults found;
        PSDetectionContext context;
    };
    Entry& entry_(const void* view);
    const Entry* find_(const void* view) const;
    std::vector<Entry> entries_;
    uint64_t requests_ = 0;
};

} // namespace tessel::patternspotter
