// Opening a device's driver session and reading what the rest of the device
// needs once; the radio power; reading one property of an interface; the
// peer-link interface state. Each interface-addressed operation resolves the
// name in the device's virtual-interface table first.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/primlib/values.h"

struct WiFiDevice;

// 1 when the device is open (or was already), 0 when the driver session
// could not be opened or bound.
int WiFiDeviceOpen(WiFiDevice* device);
// The power state (1 = on); the stored one when the driver cannot tell.
uint32_t WiFiDeviceGetPower(WiFiDevice* device, const tessel::prim::String* interfaceName);
// 0, -3900 (unknown interface) or the driver's error (state unchanged). A
// change fails every queued command with 82 first.
int32_t WiFiDeviceSetPower(WiFiDevice* device, const tessel::prim::String* interfaceName, uint32_t power);
// A Copy: a number key is a driver request number, a string key a property
// (controller properties, "RSSI", "ScaledRSSI"/"Strength", the controller's
// registry, the link summary, "ScaledRate"); null when there is no answer.
tessel::prim::Value* WiFiDeviceCopyProperty(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            const tessel::prim::Value* key);
tessel::prim::Value* WiFiDeviceCopyProperty(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            std::string_view key);
// Appends the hardware-supported channels (request 254) to `channels`: 0 or
// the driver's error; -3900 without an array; 0 with nothing appended for an
// unknown interface.
int32_t WiFiDeviceCopySupportedChannels(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                        tessel::prim::Array* channels);
// Hands the peer-link interface's state information to the peer-link address
// callback.
void __WiFiDeviceReportPairlaneInterfaceState(WiFiDevice* device);

// "OFF", "ON", "TX ONLY", "RX ONLY", "RESTRICTED", else "UNKNOWN".
const char* WiFiGetPowerStateName(int64_t powerState);
