// The registry of power sources that processes publish: the batteries of
// remote accessories (earphone buds, their case, a headset) shown beside
// the device's own. A publisher creates a source, hands it its whole
// details dictionary at every change, and releases it to withdraw it:
//
//   PowerSourceID id = 0;
//   createPowerSource(&id);
//   setPowerSourceDetails(id, *prim::dict({{"Type", "Accessory Source"}, {"Current Capacity", 80}}));
//   releasePowerSource(id);
//
// Every process of this TESSEL_ROOT sees the same registry (a state file
// under <runDir>/power); a source goes with the process that created it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace tessel::deviceports {

using PowerSourceID = uint32_t; // 0 is never an id

// A new source owned by this process, without details until the first
// setPowerSourceDetails. kReturnBadArgument for a null `out`;
// kReturnIOError when the state file could not be written.
Return createPowerSource(PowerSourceID* out);
// Replaces the source's details with a copy of `details`.
// kReturnNotFound: no such source; kReturnNotPermitted: another process's.
Return setPowerSourceDetails(PowerSourceID id, const prim::Dictionary& details);
// Withdraws the source. kReturnNotFound, kReturnNotPermitted as above.
Return releasePowerSource(PowerSourceID id);

struct PublishedPowerSource {
    PowerSourceID id = 0;
    pid_t pid = 0;
    prim::Ref<prim::Dictionary> details; // never null; empty before the first details
};
// Every source of a live process, in the order they were created.
std::vector<PublishedPowerSource> copyPublishedPowerSources();

// <runDir>/power/sources.plist: {"nextId": n, "sources": [{id, pid,
// startTime, details}]}.
std::filesystem::path powerSourcesStatePath();
// Posted whenever a source is created, changes or goes.
inline constexpr const char* kPowerSourcesChangedNotification = "com.tessel.deviceports.power.sources";

} // namespace tessel::deviceports
