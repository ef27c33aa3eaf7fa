// The shell's user-visible texts: localization keys of the bundle's default
// string table ("Localizable", <bin>/Gantry.app/Localizable.d/*.plist). A
// key the table lacks shows as itself.
#pragma once

#include <string>

namespace gantry {

class GNTStrings {
public:
    static constexpr const char* kBundleName = "Gantry";
    static constexpr const char* kTable = "Localizable";
    static std::string localized(const std::string& key);
};

} // namespace gantry
