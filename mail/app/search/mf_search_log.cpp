/*
 * Hands out one process-wide logger, built on the first call.
 */
#include "mail/app/search/mf_search_log.h"

namespace tessel::quillon {

const log::Logger& MFSearchSuggestionsLog() {
    static const log::Logger logger("com.corvex.quillon", "SearchSuggestions");
    return logger;
}

} // namespace tessel::quillon
