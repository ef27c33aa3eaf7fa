// The objects behind the client framework's functions (wifi_manager_client.h),
// for its own sources, its tests and its fuzz target.
#pragma once

#include <string>

#include "wifi/client/skein_client.h"
#include "wifi/client/wifi_manager_client.h"

namespace skein {

// Device event types skeind sends in callback 96965, and the bit of each
// in a device's event mask.
inline constexpr int32_t kDeviceEventPower = 0;
inline constexpr int32_t kDeviceEventLink = 1;
inline constexpr int32_t kDeviceEventAttached = 2;
inline constexpr int32_t kDeviceEventLinkQuality = 14;
// Association status: the join waits for 802.1X input; its outcome follows.
inline constexpr int32_t kWiFiAssociationEapPending = int32_t(0xEA010003u);

// A manager client without a session, for tests: its calls answer
// kWiFiClientErrorNoSession and callbacks reach it only through
// WiFiManagerClientHandleCallback.
tessel::prim::Ref<WiFiManagerClient> WiFiManagerClientCreateWithoutSession(int32_t clientType);
// The device client of `interfaceName`, made on first use.
WiFiDeviceClient* WiFiManagerClientDeviceNamed(WiFiManagerClient* client, const std::string& interfaceName);
// The device events the device client's registrations ask skeind for.
uint32_t WiFiDeviceClientGetEventMask(const WiFiDeviceClient* device);
// Hands one decoded callback message to the client's registrations, as its
// session does on the scheduled run loop. Messages whose arguments are not
// what skeind sends are dropped.
void WiFiManagerClientHandleCallback(WiFiManagerClient* client, const Callback& callback);

} // namespace skein
