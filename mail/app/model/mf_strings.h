// Texts shared by every area: the application's localized strings (table
// "Main" of its bundle) and the address form objects take in descriptions.
#pragma once

#include <cstdio>
#include <string>

#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

// A key missing from the table answers itself.
inline std::string MFLocalizedString(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main");
}

inline std::string MFPointerDescription(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

} // namespace tessel::quillon
