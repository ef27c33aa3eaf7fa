// Shared by the manager-core tests: device traits and a manager made in the
// test's own TESSEL_ROOT.
#pragma once

#include <string>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_manager.h"

namespace wifi_core_test {

// Writes the device description's "Traits" (DeviceClassNumber, ReleaseType...).
void writeTraits(const tessel::prim::Ref<tessel::prim::Dictionary>& traits);

// A created manager, or null; released by the Ref.
tessel::prim::Ref<WiFiManager> createManager();

// The ring text logged since the last reset.
std::string logText();

// Empties the Wi-Fi and radio preference files and the network preference
// domain: one process runs every case, and what one case stores there is
// what the next one's manager would read.
void clearWiFiPreferences();

} // namespace wifi_core_test
