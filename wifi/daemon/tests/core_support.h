// Shared by the manager-core tests: device traits and a manager made in the
// test's own TESSEL_ROOT.
#pragma once

#include <string>

#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager.h"

namespace wifi_core_test {

// Writes the device description's "Traits" (DeviceClassNumber, ReleaseType...).
void writeTraits(const tessel::prim::Ref<tessel::prim::Dictionary>& traits);

// Describes no traits again when it goes, as a fresh root has none: a case
// that writes some would otherwise choose the device class of every
// manager made after it.
struct TraitsReset {
    TraitsReset() = default;
    TraitsReset(const TraitsReset&) = delete;
    TraitsReset& operator=(const TraitsReset&) = delete;
    ~TraitsReset() { writeTraits(tessel::prim::Dictionary::make()); }
};

// A created manager, or null; released by the Ref.
tessel::prim::Ref<WiFiManager> createManager();

// The ring text logged since the last reset.
std::string logText();

// How often `text` stands in the process's platform log file, where the
// daemon's system-log copies of failure lines go.
size_t systemLogCount(const std::string& text);

// Empties the Wi-Fi and radio preference files, the network configuration
// and the network preference domain: one process runs every case, and what one case stores there is
// what the next one's manager would read.
void clearWiFiPreferences();

// Deletes every network password item, in the system and the default
// store and under the old service name: a case that stores one for an
// SSID would otherwise hand it to a later case's network of that name.
void clearWiFiPasswords();

// The process's shared location service as a fresh process finds it: not
// authorised, no fix, no high-accuracy request.
void forgetSharedLocation();

// Private log values are shown while it lives (cases that check log lines
// with their values), and the setting is put back after.
class ShownPrivateValues {
public:
    ShownPrivateValues() : was_(tessel::log::showPrivateValues()) { tessel::log::setShowPrivateValues(true); }
    ~ShownPrivateValues() { tessel::log::setShowPrivateValues(was_); }
    ShownPrivateValues(const ShownPrivateValues&) = delete;
    ShownPrivateValues& operator=(const ShownPrivateValues&) = delete;

private:
    bool was_;
};

} // namespace wifi_core_test
