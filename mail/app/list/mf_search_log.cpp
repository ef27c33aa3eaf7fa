/*
 * Creates each logger on the first call as a function-local static, so later calls share one
 * instance and the returned references stay valid.
 */
#include "mail/app/list/mf_search_log.h"

namespace tessel::quillon {

const log::Logger& MFSearchSuggestionsLog() {
    static const log::Logger logger("com.corvex.quillon", "SearchSuggestions");
    return logger;
}

} // namespace tessel::quillon

namespace tessel::quillon {

const log::Logger& MFSearchViewsLog() {
    static const log::Logger logger("com.corvex.quillon", "SearchViewController");
    return logger;
}

} // namespace tessel::quillon
