// The log of the search suggestions (lines tagged "#SearchSuggestions").
#pragma once

#include "platform/log/log.h"

namespace tessel::quillon {

const log::Logger& MFSearchSuggestionsLog();

} // namespace tessel::quillon
