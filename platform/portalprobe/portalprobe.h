// PortalProbe stand-in: the captive-portal service's memory of networks.
// The service remembers what it learnt of each network (captive or not,
// whitelisted); the Wi-Fi daemon asks it to forget a network the user
// removed, so a network added again later is probed afresh.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessel::portalprobe {

// Forgets what the service knows of the network with these SSID bytes
// (0 to 32 of any value). False when it knew nothing of it, or when the
// SSID is longer than 32 bytes or the store cannot be written.
bool forgetSSID(std::string_view ssid);

// For tests and tools: what the service learnt of a network, and whether it
// still remembers one.
bool rememberNetwork(std::string_view ssid, bool captive);
bool remembersNetwork(std::string_view ssid);

// <runDir>/portalprobe/networks.plist: {"<hex SSID>": {"captive": bool}}.
std::filesystem::path storePath();

} // namespace tessel::portalprobe
