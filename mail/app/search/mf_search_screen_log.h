// The log of the search screen (lines tagged "#SearchViewController" and
// "#Performance").
#pragma once

#include "platform/log/log.h"

namespace tessel::quillon {

const log::Logger& MFSearchScreenLog();

} // namespace tessel::quillon
