// The log of the search suggestions (lines tagged "#SearchSuggestions").
#pragma once

#include "platform/log/log.h"

namespace tessel::quillon {

const log::Logger& MFSearchSuggestionsLog();

} // namespace tessel::quillon

namespace tessel::quillon {

// The log of the search screen's views and tokens (the token plates, the
// encoded tokens of the pasteboard and continuation).
const log::Logger& MFSearchViewsLog();

} // namespace tessel::quillon
