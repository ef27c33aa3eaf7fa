// The shell's user-visible texts: localization keys of its bundle's default
// string table ("Localizable"), read from <bin>/Gantry.app/Localizable.d/.
// A key without a text shows as itself, so a screen is never blank.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/gnd_bundle.h"

namespace gantry {

inline constexpr const char* kGantryBundleName = "Gantry";
inline constexpr const char* kGantryStringTable = "Localizable";

inline std::string GNTLocalizedString(const std::string& key) {
    // The shell's bundle is the process's main bundle.
    static std::once_flag once;
    std::call_once(once, [] { tessel::gnd::GndBundle::setMainBundleName(kGantryBundleName); });
    return tessel::gnd::GndBundle::mainBundle().localizedStringForKey(key, kGantryStringTable);
}

// The key's text used as a printf-style format ("%@", "%s") with `arguments`.
inline std::string GNTLocalizedFormat(const std::string& key, const std::vector<std::string>& arguments) {
    return tessel::gnd::GndStringWithFormat(GNTLocalizedString(key), arguments);
}

} // namespace gantry
