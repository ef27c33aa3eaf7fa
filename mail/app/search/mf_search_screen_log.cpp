/*
 * Gives its callers one shared logger, built on the first call.
 */
#include "mail/app/search/mf_search_screen_log.h"

namespace tessel::quillon {

const log::Logger& MFSearchScreenLog() {
    static const log::Logger logger("com.corvex.quillon", "SearchViewController");
    return logger;
}

} // namespace tessel::quillon
