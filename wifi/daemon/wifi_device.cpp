#include "wifi/daemon/wifi_device.h"

#include <algorithm>
#include <cstring>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

prim::TypeID WiFiDevice::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiDevice");
    return id;
}

prim::TypeID WiFiDeviceGetTypeID() { return WiFiDevice::staticTypeID(); }

WiFiDevice* WiFiDeviceCreate(const void* /*allocator*/, const deviceports::Entry& service) {
    if (!service.valid()) return nullptr;
    auto name = service.stringProperty("BSD Name");
    if (!name || name->empty()) return nullptr;
    auto device = prim::make<WiFiDevice>();
    device->service = service;
    device->bsdName = prim::str(*name);
    // The controller is the service the interface hangs off.
    auto controller = service.parent();
    device->controllerProperties = controller.valid() ? controller.copyProperties() : prim::Dictionary::make();
    return device.detach();
}

prim::String* WiFiDeviceGetBSDName(const WiFiDevice* device) { return device ? device->bsdName.get() : nullptr; }

prim::Array* WiFiDeviceCopyVirtualInterfaces(const WiFiDevice* device) {
    if (!device || !device->virtualInterfaces || device->virtualInterfaces->empty()) return nullptr;
    auto copy = prim::cast<prim::Array>(device->virtualInterfaces->deepCopy());
    return copy.detach();
}

// The device's own interface only, until virtual interfaces have a table
// of their own.
static bool knowsInterface(const WiFiDevice* device, const prim::String* interfaceName) {
    if (!device || !interfaceName || !device->bsdName) return false;
    return device->bsdName->isEqual(*interfaceName);
}

void WiFiDeviceSetProperty(WiFiDevice* device, const prim::String* interfaceName, std::string_view key,
                           prim::ValueArg value) {
    if (!device) return;
    if (!knowsInterface(device, interfaceName)) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return;
    }
    auto rc = device->service.setProperty(key, std::move(value));
    if (rc != deviceports::kReturnSuccess)
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to set %s on %@ (%s)\n", __func__, std::string(key),
                         interfaceName, deviceports::returnName(rc));
}

prim::Value* WiFiDeviceCopyProperty(const WiFiDevice* device, const prim::String* interfaceName,
                                    std::string_view key) {
    if (!device) return nullptr;
    if (!knowsInterface(device, interfaceName)) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return nullptr;
    }
    // A fresh snapshot: properties written since creation are merged in.
    auto fresh = deviceports::matchingService(deviceports::Matching::byBSDName(device->bsdName->value()));
    auto value = (fresh.valid() ? fresh : device->service).property(key);
    return value.detach();
}

void WiFiDeviceCancelEAP(WiFiDevice* device, WiFiNetwork* network, int flag) {
    if (!device) return;
    ++device->eapCancelCount;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ flag %d\n", __func__, network, flag);
}

void WiFiDeviceClearPendingCommand(WiFiDevice* device) {
    if (!device) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Flushing out pending scan request...\n", __func__);
    device->pendingScanRequests = 0;
}

int32_t WiFiDeviceCopyOtaSystemInfo(WiFiDevice* device, uint8_t* buffer, size_t size) {
    if (!device || !device->bsdName || !buffer || size < kWiFiDeviceOtaSystemInfoSize)
        return kWiFiDeviceErrorBadArgument;
    // No driver session yet: only what the driver was given to answer.
    if (!device->otaSystemInfo) return 82; // radio off: nothing to ask
    const auto& bytes = device->otaSystemInfo->bytes();
    std::memset(buffer, 0, kWiFiDeviceOtaSystemInfoSize);
    std::memcpy(buffer, bytes.data(), std::min(bytes.size(), kWiFiDeviceOtaSystemInfoSize));
    return 0;
}

uint32_t WiFiDeviceGetPower(const WiFiDevice* device) { return device ? device->power : 0; }

int32_t WiFiDeviceSetPower(WiFiDevice* device, uint32_t power) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    device->power = power;
    return 0;
}

int WiFiDeviceOpen(WiFiDevice* device) {
    if (!device) return 0;
    device->opened = true;
    return 1;
}

void WiFiDeviceClose(WiFiDevice* device, int32_t /*mode*/) {
    if (device) device->opened = false;
}
