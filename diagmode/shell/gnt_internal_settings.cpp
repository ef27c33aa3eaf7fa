#include "diagmode/shell/gnt_internal_settings.h"

#include <atomic>

#include "platform/devicetraits/devicetraits.h"
#include "platform/prefs/prefs.h"

namespace gantry {

namespace {
std::atomic<bool> gSawInternalBuild{false};
} // namespace

bool GNTInternalSettings::isInternalBuild() {
    if (tessel::devicetraits::boolTrait(kInternalInstallProperty, false)) {
        gSawInternalBuild = true;
        return true;
    }
    return gSawInternalBuild;
}

void GNTInternalSettings::setPreferencesValueKeyDomain(tessel::prim::ValueArg value, const std::string& key,
                                                       const std::string& domain) {
    auto d = tessel::prefs::Domain::open(domain, kPreferencesUser);
    if (!d) return;
    if (!(*d)->setValue(key, std::move(value))) return;
    (void)(*d)->synchronize();
}

tessel::prim::Ref<tessel::prim::Value> GNTInternalSettings::preferencesValueforKeyDomain(const std::string& key,
                                                                                       const std::string& domain) {
    auto d = tessel::prefs::Domain::open(domain, kPreferencesUser);
    if (!d) return nullptr;
    (void)(*d)->synchronize();
    return (*d)->copyValue(key);
}

void GNTInternalSettings::resetForTesting() { gSawInternalBuild = false; }

} // namespace gantry
