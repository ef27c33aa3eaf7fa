// Managed device settings: a device-management service may install a
// property list of driver overrides for the daemon; the manager hands it
// whole to every device manager ("IO80211InterfaceDeviceOverrides").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/primlib/values.h"

struct WiFiManager;

// "var/Managed Preferences/mobile/com.corvex.skeind.configure.plist" under TESSEL_ROOT.
std::filesystem::path WiFiManagerManagedDeviceSettingsPath();

// What a managed settings file holds: the dictionary (a Copy), or null for
// a file that does not parse or is not a dictionary (`notDictionary` tells
// which).
tessel::prim::Dictionary* WiFiManagerParseManagedDeviceSettings(const uint8_t* bytes, size_t size,
                                                                bool* notDictionary = nullptr);

// One load: a new dictionary is applied (command 39), an unchanged one
// sends nothing, a missing or unusable file withdraws applied overrides.
void __WiFiManagerLoadManagedProfiles(WiFiManager* manager);
