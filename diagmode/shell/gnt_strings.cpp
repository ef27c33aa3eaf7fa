#include "diagmode/shell/gnt_strings.h"

#include <mutex>

#include "platform/foundation/gnd_bundle.h"

namespace gantry {

std::string GNTStrings::localized(const std::string& key) {
    static std::once_flag once;
    std::call_once(once, [] { tessel::gnd::GndBundle::setMainBundleName(kBundleName); });
    return tessel::gnd::GndBundle::mainBundle().localizedStringForKey(key, kTable);
}

} // namespace gantry
