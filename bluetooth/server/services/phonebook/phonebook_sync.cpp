/*
 * Combines the device's own synchronisation setting with a debug setting that, where present,
 * decides alone.
 */
#include "bluetooth/server/services/phonebook/phonebook_sync.h"

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/devices/device.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
// The hands-free gateway's category, where the override has always been logged.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");
} // namespace

bool PhonebookSyncAllowed(Device* device) {
    bool enabled = device != nullptr && device->isPhonebookSyncEnabled();
    bool overrideOn = false;
    // A true result means the setting was read. Its value then replaces the device's in both
    // directions, so it can also switch synchronisation off.
    if (DebugSettings::instance()->getBool("PBAP", "PhonebookSyncEnabled", &overrideOn)) {
        kLog.notice("Overriding fPhonebookSyncEnabled to be %s", overrideOn ? "true" : "false");
        enabled = overrideOn;
    }
    return enabled;
}

} // namespace kelp
