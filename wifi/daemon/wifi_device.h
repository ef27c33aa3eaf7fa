// WiFiDevice: the object of one 802.11 interface, created over its
// DevicePorts interface service. This is the thin form the manager needs
// now (BSD name, virtual interfaces, property writes, EAP cancel, pending
// command flush); the driver session, command queue and event intake
// replace these bodies when the device side is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiNetwork;

// Result codes of device requests.
inline constexpr int32_t kWiFiDeviceErrorBadArgument = -3900;
inline constexpr size_t kWiFiDeviceOtaSystemInfoSize = 1028;

struct WiFiDevice final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    tessel::deviceports::Entry service;              // the interface's DevicePorts service
    tessel::prim::Ref<tessel::prim::String> bsdName; // null for none
    tessel::prim::Ref<tessel::prim::Dictionary> controllerProperties;
    // One dictionary per virtual interface ("VIRT_IF_NAME", "VIRT_IF_ROLE").
    tessel::prim::Ref<tessel::prim::Array> virtualInterfaces;
    uint32_t power = 0;
    bool opened = false;
    // Scan requests waiting in the command queue.
    uint32_t pendingScanRequests = 0;
    // Access-point system information as the driver would answer request
    // 267; null while the driver has none.
    tessel::prim::Ref<tessel::prim::Data> otaSystemInfo;
    // 802.1X sessions cancelled (diagnostics).
    uint32_t eapCancelCount = 0;
};

tessel::prim::TypeID WiFiDeviceGetTypeID();
// Null when the service is invalid or has no BSD name.
WiFiDevice* WiFiDeviceCreate(const void* allocator, const tessel::deviceports::Entry& service);
tessel::prim::String* WiFiDeviceGetBSDName(const WiFiDevice* device);
// New array, or null when the device has no virtual interface.
tessel::prim::Array* WiFiDeviceCopyVirtualInterfaces(const WiFiDevice* device);
// Writes an interface property to the driver (the interface's registry
// entry). An unknown interface logs "Unknown interface %@\n".
void WiFiDeviceSetProperty(WiFiDevice* device, const tessel::prim::String* interfaceName, std::string_view key,
                           tessel::prim::ValueArg value);
// The property as the driver holds it; null when absent or unknown interface.
tessel::prim::Value* WiFiDeviceCopyProperty(const WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            std::string_view key);
void WiFiDeviceCancelEAP(WiFiDevice* device, WiFiNetwork* network, int flag);
void WiFiDeviceClearPendingCommand(WiFiDevice* device);
// 0 with `buffer` filled; -3900 without device, interface or buffer; the
// driver's error otherwise.
int32_t WiFiDeviceCopyOtaSystemInfo(WiFiDevice* device, uint8_t* buffer, size_t size);
uint32_t WiFiDeviceGetPower(const WiFiDevice* device);
int32_t WiFiDeviceSetPower(WiFiDevice* device, uint32_t power);
// 1 when the device is open (or was already).
int WiFiDeviceOpen(WiFiDevice* device);
void WiFiDeviceClose(WiFiDevice* device, int32_t mode);
