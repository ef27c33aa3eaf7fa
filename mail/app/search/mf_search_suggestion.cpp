#include "mail/app/search/mf_search_suggestion.h"

#include <cstdio>

#include "mail/app/search/mf_search_suggestion_category.h"

namespace tessel::quillon {

std::string MFSearchPointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

std::string MFSearchSuggestion::description() const {
    auto c = category();
    return "<" + std::string(className()) + ": " + MFSearchPointerText(this) + "> " + (c ? c->displayName() : "(null)");
}

} // namespace tessel::quillon
