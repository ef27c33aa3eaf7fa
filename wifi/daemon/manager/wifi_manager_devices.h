// Device discovery and attach: the 802.11 interfaces the dynamic store
// lists (or DevicePorts matching finds) become a WiFiDevice and its
// WiFiDeviceManager, wired to the manager and given its settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"

struct WiFiManager;

// Name of the manager's dynamic-store session and of the service created
// for a new interface.
inline constexpr const char* kWiFiManagerDynamicStoreName = "WiFiManager";
inline constexpr const char* kWiFiManagerServiceName80211 = "Wi-Fi by skeind";
inline constexpr const char* kWiFiManagerAutomaticSetName = "Automatic";
// IEEE 802.11 in the network-type bits of a media word.
inline constexpr int kWiFiMediaTypeMask = 0xE0;
inline constexpr int kWiFiMediaTypeIEEE80211 = 0x80;

// Callout of `dynamicStore`; `changedKeys` null at the first direct call.
void __WiFiManagerDynamicStoreCallback(tessel::netstate::Session& session,
                                       const std::vector<std::string>* changedKeys, WiFiManager* manager);
// The 802.11 interface names among the dynamic store's interface list.
tessel::prim::Array* __WiFiManagerCopyQuaysideInterfaces(tessel::netstate::Session& session);
void __WiFiManagerDynamicStoreSetNotificationKeys(WiFiManager* manager);
// Disconnect callback of `dynamicStore`.
void __WiFiManagerDynamicStoreReconnectCallback(tessel::netstate::Session& session, WiFiManager* manager);
// Creates the "WiFiManager" session with the callout and disconnect callback
// above and the notification keys set; null when it cannot be made.
tessel::netstate::SessionPtr WiFiManagerCreateDynamicStore(WiFiManager* manager);
// At least one device manager's device lists driver capability 29.
bool WiFiManagerHasCapability29(WiFiManager* manager);
bool __WiFiManagerIsDeviceAttached(WiFiManager* manager, const tessel::prim::String* interfaceName);
void __WiFiManagerDeviceAddedCallback(WiFiManager* manager, const tessel::prim::String* interfaceName);
// Gives the interface a "Wi-Fi by skeind" service in the set named
// "Automatic" and in every set "Custom network settings" names.
void __WiFiManagerHelperInsertWiFiServiceToNetworkSetsIfNotPresent(WiFiManager* manager,
                                                                    const tessel::prim::String* interfaceName,
                                                                    const tessel::deviceports::Entry& service);

// An interface name as the kernel takes it: Latin-1, cut to 15 bytes. Empty
// when the name holds a character outside Latin-1, a NUL or broken UTF-8.
std::string WiFiInterfaceCNameFromString(std::string_view utf8);

// ---- Socket media query (platform stand-in) ----------------------------------
// The media word of an interface, as the kernel's media request would
// report it; false when the interface cannot be queried. Here the word is
// the "IOMediaWord" number of the interface's DevicePorts service, else
// 0x80 (IEEE 802.11) for a service of class "IO80211Interface".
bool WiFiInterfaceCopyMediaWord(const char* interfaceName, int* mediaWord);
