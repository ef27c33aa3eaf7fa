/*
 * Goes through the registry's interface entries, reads each one's roam dictionary into a
 * RoamParams and hands it to the driver core when it differs from the set last accepted under that
 * BSD name.
 */
#include "platform/wifidriver/roam_params.h"

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace tessel::wifidriver {

namespace deviceports = tessel::deviceports;

namespace {

bool same(const RoamParams& a, const RoamParams& b) {
    return a.profile == b.profile && a.multiAP == b.multiAP && a.offset == b.offset;
}

// Missing or mistyped values read as the normal profile.
RoamParams fromProperty(const prim::Dictionary& d) {
    RoamParams p;
    const auto profile = d.getInt("IO80211InterfaceRoamProfile").value_or(0);
    // The range is tested before the cast to unsigned: 3 stays 3, while 4 and -1 both become 0.
    p.profile = profile >= 0 && profile <= 3 ? uint32_t(profile) : 0;
    p.multiAP = d.getBool("IO80211InterfaceRoamMultiAP").value_or(false);
    p.offset = d.getInt("IO80211InterfaceRoamProfileOffset").value_or(0) != 0;
    return p;
}

} // namespace

void RoamParamsWatcher::poll(Driver& driver, double now) {
    for (const auto& entry : deviceports::matchingServices(deviceports::Matching::byClass("IO80211Interface"))) {
        auto name = entry.stringProperty("BSD Name");
        auto value = entry.property("IO80211InterfaceRoamParams");
        auto* params = dynamic_cast<const prim::Dictionary*>(value.get());
        if (!name || !params) continue;
        const RoamParams p = fromProperty(*params);
        auto it = seen_.find(*name);
        if (it != seen_.end() && same(it->second, p)) continue;
        // Remembered only once the driver has taken it, so a refused set is offered again at the
        // next poll.
        if (driver.setRoamParams(*name, p, now)) seen_[*name] = p;
    }
}

} // namespace tessel::wifidriver
