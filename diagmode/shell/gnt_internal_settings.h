// Internal-build utilities shared by the shell and its launcher (both build
// this one source): whether this is an internal build, and the user's
// preferences of a domain.
#pragma once

#include <string>

#include "platform/primlib/values.h"

namespace gantry {

class GNTInternalSettings {
public:
    // The device property "corvex-internal-install". A YES, once seen, is
    // remembered for the life of the process.
    static bool isInternalBuild();
    // Stores `value` (null removes the key) under `key` in `domain` for the
    // current user, then writes the domain out.
    static void setPreferencesValueKeyDomain(tessel::prim::ValueArg value, const std::string& key,
                                             const std::string& domain);
    // The stored value, read fresh from the domain; null when the key is absent.
    static tessel::prim::Ref<tessel::prim::Value> preferencesValueforKeyDomain(const std::string& key,
                                                                             const std::string& domain);

    // The user whose preferences these are.
    static constexpr const char* kPreferencesUser = "mobile";
    // The device property asked by isInternalBuild.
    static constexpr const char* kInternalInstallProperty = "corvex-internal-install";

    // Forgets the remembered YES (tests only).
    static void resetForTesting();
};

} // namespace gantry
