/*
 * Keeps three things for each view pointer: registered results, results found in the page's text,
 * and a detection context, and matches a link to one result of a given list. Page text passes
 * through the HTML reader if needed, then the pattern finder, and each pattern becomes a result.
 * Setters create a view's entry on first use, while getters answer empty for an unknown view.
 * Entries are keyed by address alone and last until forgetView, so a new view at a reused address
 * would inherit the old one's data.
 */
#include "platform/patternspotter/ps_data_detectors.h"

#include <algorithm>
#include <cctype>

#include "platform/log/log.h"
#include "platform/patternspotter/ps_pattern_finder.h"

namespace tessel::patternspotter {
namespace {

// A found pattern's kind is its result's category.
static_assert(PSPatternDate == PSCategoryCalendarEvent && PSPatternPhoneNumber == PSCategoryPhoneNumber &&
              PSPatternAddress == PSCategoryAddress && PSPatternTrackingNumber == PSCategoryTrackingNumber);

const log::Logger& detectorsLog() {
    static const log::Logger logger("com.corvex.PatternSpotter", "DataDetectors");
    return logger;
}

std::string digitsOf(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

} // namespace

PSDataDetectorController& PSDataDetectorController::sharedController() {
    // Never deleted, so it can still be used while other statics are destroyed at exit.
    static PSDataDetectorController* controller = new PSDataDetectorController;
    return *controller;
}

// The reference holds only until an entry is added or erased, as the vector may move its elements;
// callers use it at once.
PSDataDetectorController::Entry& PSDataDetectorController::entry_(const void* view) {
    for (auto& e : entries_)
        if (e.view == view) return e;
    entries_.push_back({view, {}, {}, {}});
    return entries_.back();
}

const PSDataDetectorController::Entry* PSDataDetectorController::find_(const void* view) const {
    for (const auto& e : entries_)
        if (e.view == view) return &e;
    return nullptr;
}

PSDetectionResults PSDataDetectorController::resultsForView(const void* view) const {
    const auto* e = find_(view);
    if (!e) return {};
    PSDetectionResults out = e->results;
    // An index link resolved against this list counts registered results first: with two
    // registered, index 2 is the first one found in the text.
    out.insert(out.end(), e->found.begin(), e->found.end());
    return out;
}

void PSDataDetectorController::setPageTextForView(const void* view, const std::string& text, bool isHTML) {
    const std::string plain = isHTML ? PSTextFromHTML(text) : text;
    PSDetectionResults found;
    for (auto& p : PSFindPatterns(plain)) {
        PSDetectionResult r;
        r.category = p.category; // the finder's kinds are our categories
        // Location and length count bytes of the plain text, not of the HTML passed in.
        r.text = plain.substr(p.location, p.length);
        r.startDate = p.date;
        r.location = p.location;
        r.length = p.length;
        r.value = std::move(p.value);
        found.push_back(std::move(r));
    }
    // The whole list is replaced, so a page without patterns clears the last page's finds;
    // registered results stay.
    entry_(view).found = std::move(found);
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

std::optional<std::string> PSDataDetectorController::defaultActionNameForResult(const PSDetectionResult& result) {
    switch (result.category) {
    case PSCategoryPhoneNumber: return "call";
    case PSCategoryAddress: return "show map";
    case PSCategoryCalendarEvent: return "add to calendar";
    case PSCategoryTrackingNumber: return "track parcel";
    default: return std::nullopt;
    }
}

std::optional<PSDetectionResult> PSDataDetectorController::resultForURL(const std::string& url,
                                                                        const PSDetectionResults& results) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string rest = url.substr(colon + 1);
    if (scheme == "x-corvex-data-detectors") {
        // Nine digits at most keep stoul within range, and the digits-only test refuses signs and
        // spaces, which stoul would accept.
        if (rest.empty() || rest.size() > 9 || digitsOf(rest) != rest) return std::nullopt;
        const size_t index = std::stoul(rest);
        if (index >= results.size()) return std::nullopt;
        return results[index];
    }
    if (scheme != "tel" && scheme != "vistacall") return std::nullopt;
    // A number the page's text shows, else the number of the link itself.
    const std::string wanted = digitsOf(rest);
    for (const auto& r : results)
        if (r.category == PSCategoryPhoneNumber && !wanted.empty()) {
            const std::string have = digitsOf(r.value);
            // The finder's values carry a country code that a link may lack: "tel:202-555-0143"
            // gives "2025550143", which matches a found "+12025550143" through the added "1".
            if (have == wanted || have == "1" + wanted) return r;
        }
    if (wanted.empty()) return std::nullopt;
    // This result stands nowhere in the page, so location and length stay 0. "tel:+44 20 7946
    // 0958" gives the value "+442079460958".
    PSDetectionResult r;
    r.category = PSCategoryPhoneNumber;
    r.text = rest;
    r.value = (rest.starts_with("+") ? "+" : "") + wanted;
    return r;
}

prim::Ref<prim::Error> PSDataDetectorController::performDefaultActionForURLWithResultsInView(
    const std::string& url, const PSDetectionResults& results, const void*) {
    // Counted before the link is resolved, so links that name no result count too.
    ++requests_;
    const auto result = resultForURL(url, results);
    if (!result) {
        detectorsLog().notice("data-detector link names no result of the page");
        return prim::makeError(PSErrorDomain, PSErrorNoSuchResult, "The link names no detected result.");
    }
    const auto action = defaultActionNameForResult(*result);
    detectorsLog().notice("no handler to %{public}s %{private}s: not done", action ? action->c_str() : "open",
                          result->value.c_str());
    return prim::makeError(PSErrorDomain, PSErrorEngineNotAvailable, "No application here handles this result.");
}

} // namespace tessel::patternspotter
