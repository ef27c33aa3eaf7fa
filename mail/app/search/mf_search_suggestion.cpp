/*
 * Builds the default description from the virtual className() and category(), printing "(null)"
 * when there is no category.
 */
#include "mail/app/search/mf_search_suggestion.h"

#include "mail/app/search/mf_search_suggestion_category.h"

namespace tessel::quillon {

std::string MFSearchSuggestion::description() const {
    auto c = category();
    return "<" + std::string(className()) + ": " + MFSearchPointerText(this) + "> " + (c ? c->displayName() : "(null)");
}

} // namespace tessel::quillon
