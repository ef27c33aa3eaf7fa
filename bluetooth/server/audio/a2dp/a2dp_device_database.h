// What the A2DP client reads of a sink's device-database entry: the AVDTP
// start workaround and the 48 kHz AAC lists. A device without an entry has
// the all-clear one.
#pragma once

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/pairing/device_database.h"

namespace kelp {

struct A2DPDeviceQuirks {
    bool avdtpStartWorkaround = false;
    bool aac48KHzWhitelisted = false;
    bool aac48KHzBlacklisted = false;
};

inline A2DPDeviceQuirks DeviceDatabaseEntryFor(Device* device) {
    A2DPDeviceQuirks quirks;
    DeviceDatabaseEntry entry;
    if (device == nullptr || !device->getDeviceDatabaseEntry(&entry)) return quirks;
    quirks.avdtpStartWorkaround = entry.quirk14;
    quirks.aac48KHzBlacklisted = entry.quirk23;
    quirks.aac48KHzWhitelisted = entry.quirk24;
    return quirks;
}

} // namespace kelp
