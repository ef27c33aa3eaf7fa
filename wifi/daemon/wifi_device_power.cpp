#include "wifi/daemon/wifi_device_power.h"

#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_values.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;

namespace {

WiFiVirtualInterface* asVirtual(prim::Object* target) { return dynamic_cast<WiFiVirtualInterface*>(target); }

// The driver's answer to a get request, with the busy retry; null on failure.
prim::Ref<prim::Value> copyValue(WiFiDevice* device, uint32_t request, int32_t* error = nullptr) {
    prim::Value* raw = nullptr;
    int32_t err = WiFiDeviceRetryWhileBusy([&] {
        if (raw) {
            raw->release();
            raw = nullptr;
        }
        return Corvex80211GetValueCopy(device->session, request, nullptr, &raw);
    });
    if (error) *error = err;
    auto value = prim::Ref<prim::Value>::adopt(raw);
    return err == 0 ? value : nullptr;
}

bool readSigned(const prim::Dictionary& dict, std::string_view key, int64_t* out) {
    auto* number = dynamic_cast<const prim::Number*>(dict.get(key).get());
    if (!number) return false;
    *out = number->int64Value();
    return true;
}

} // namespace

int WiFiDeviceOpen(WiFiDevice* device) {
    if (!device) return 0;
    if (device->opened) return 1;
    CorvexSession* session = nullptr;
    if (Corvex80211Open(&session) != 0 || !session) return 0;
    if (Corvex80211BindToInterface(session, device->bsdName.get()) != 0) {
        Corvex80211Close(session);
        return 0;
    }
    device->session = session;
    device->opened = true;

    int32_t power = 0;
    if (WiFiDeviceRetryWhileBusy([&] { return Corvex80211GetPower(session, &power); }) == 0)
        device->power = static_cast<uint32_t>(power);
    WiFiLoggingPrint(kWiFiLogNotice, "Device power state = %s\n", WiFiGetPowerStateName(device->power));

    if (auto bounds = prim::cast<prim::Dictionary>(copyValue(device, 106))) {
        readSigned(*bounds, "RSSI_MIN", &device->rssiMin);
        readSigned(*bounds, "RSSI_MAX", &device->rssiMax);
        if (readSigned(*bounds, "RSSI_THRESHOLD", &device->rssiThreshold))
            device->controllerProperties->set("SignalStrengthThreshold", device->rssiThreshold);
        WiFiLoggingPrint(kWiFiLogNotice, "Device RSSI bounds (%ld, %ld) with treshold (%ld)\n", device->rssiMin,
                         device->rssiMax, device->rssiThreshold);
    }

    if (auto capabilities = copyValue(device, 12)) {
        device->controllerProperties->set("deviceCapabilities", capabilities);
        device->controllerProperties->set("deviceSupportsWoW", WiFiDeviceIsWoWCapable(device));
    }

    if (!device->supportedChannels) device->supportedChannels = prim::Array::make();
    WiFiDeviceCopySupportedChannels(device, device->bsdName.get(), device->supportedChannels.get());

    if (device->runLoop && device->runLoopMode)
        WiFiDeviceScheduleWithRunLoop(device, device->runLoop, device->runLoopMode.get());
    return 1;
}

uint32_t WiFiDeviceGetPower(WiFiDevice* device, const prim::String* interfaceName) {
    if (!device) return 0;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        WiFiDeviceLogMirrored(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return device->power;
    }
    int32_t power = 0;
    if (auto* vif = asVirtual(target))
        return WiFiVirtualInterfaceGetPower(vif, &power) == 0 ? static_cast<uint32_t>(power) : device->power;
    if (!device->session) return device->power;
    if (WiFiDeviceRetryWhileBusy([&] { return Corvex80211GetPower(device->session, &power); }) == 0)
        device->power = static_cast<uint32_t>(power);
    return device->power;
}

int32_t WiFiDeviceSetPower(WiFiDevice* device, const prim::String* interfaceName, uint32_t power) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting power to %s on interface %@\n", __func__,
                     WiFiGetPowerStateName(power), interfaceName);
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        WiFiDeviceLogMirrored(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    if (auto* vif = asVirtual(target)) return WiFiVirtualInterfaceSetPower(vif, static_cast<int32_t>(power));
    if (power == device->power) return 0;

    // Whatever waits on the radio fails now, before the driver is asked.
    __WiFiDeviceFlushCommandQueue(device);
    if (!device->session) return kWiFiDeviceErrorBadArgument;
    int32_t err = WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211SetPower(device->session, static_cast<int32_t>(power)); });
    if (err) return err;
    device->power = power;
    WiFiMetrics().submitPowerState(device, power);
    if (power == 0) {
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, interfaceName));
        const int32_t reason = device->lastDisassociationReason != 0 ? device->lastDisassociationReason : 5;
        WiFiNotifyAssociationChange(false, network.get(), static_cast<uint32_t>(reason));
    }
    return 0;
}

prim::Value* WiFiDeviceCopyProperty(WiFiDevice* device, const prim::String* interfaceName,
                                    std::string_view key) {
    return WiFiDeviceCopyProperty(device, interfaceName, prim::str(std::string(key)).get());
}

prim::Value* WiFiDeviceCopyProperty(WiFiDevice* device, const prim::String* interfaceName, const prim::Value* key) {
    if (!device || !key) return nullptr;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        WiFiDeviceLogMirrored(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return nullptr;
    }
    auto* vif = asVirtual(target);

    if (auto* number = dynamic_cast<const prim::Number*>(key)) {
        const int64_t wide = number->int64Value();
        if (wide < INT32_MIN || wide > INT32_MAX) return nullptr;
        const auto request = static_cast<uint32_t>(static_cast<int32_t>(wide));
        if (vif) {
            prim::Value* value = nullptr;
            WiFiVirtualInterfaceCopyValue(vif, request, &value);
            return value;
        }
        if (!device->session) return nullptr;
        auto answer = copyValue(device, request);
        auto& metrics = device->callbacks.autoJoinMetrics;
        if (request == 115 && metrics)
            if (auto dict = prim::cast<prim::Dictionary>(answer)) {
                prim::Value* diag = nullptr;
                metrics.function(device, device->bsdName.get(), metrics.context, &diag);
                if (diag) dict->set("AutoJoinPowerDiag", prim::Ref<prim::Value>::adopt(diag));
            }
        return answer.detach();
    }

    auto* keyString = dynamic_cast<const prim::String*>(key);
    if (!keyString) return nullptr;
    const std::string& k = keyString->value();

    if (device->controllerProperties)
        if (auto value = device->controllerProperties->get(k)) return value.detach();
    if (k == "RSSI")
        return prim::dict({{"RSSI_CTL_AGR", prim::num(device->lastRssi)}, {"RSSI_UNIT", prim::num(int32_t{-1})}})
            .detach();
    if (k == "ScaledRSSI" || k == "Strength") return prim::num(static_cast<double>(device->lastScaledRssi)).detach();
    if (device->controller.valid()) {
        // A fresh read: the registry may have changed since creation.
        auto controller = deviceports::entryFromPath(device->controller.path());
        if (auto value = (controller.valid() ? controller : device->controller).property(k)) return value.detach();
    }

    prim::Ref<prim::Dictionary> summary;
    {
        prim::Dictionary* raw = nullptr;
        if (vif) {
            WiFiVirtualInterfaceCopyLinkSummary(vif, &raw);
        } else if (device->session) {
            WiFiDeviceRetryWhileBusy([&] {
                if (raw) {
                    raw->release();
                    raw = nullptr;
                }
                return Corvex80211CopyLinkSummary(device->session, &raw);
            });
        }
        summary = prim::Ref<prim::Dictionary>::adopt(raw);
    }
    if (summary)
        if (auto value = summary->get(k)) return value.detach();

    if (k == "ScaledRate") {
        float scaled = 1.0f;
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, interfaceName));
        if (network) {
            int32_t low = 0, high = 0;
            WiFiNetworkGetRates(network.get(), nullptr, &high);
            if (low != high) {
                auto* rate = summary ? dynamic_cast<const prim::Number*>(summary->get("RATE").get()) : nullptr;
                scaled = WiFiGetNormalizedValue(rate ? rate->doubleValue() : 0.0, low, high);
            }
        }
        return prim::num(static_cast<double>(scaled)).detach();
    }
    return nullptr;
}

int32_t WiFiDeviceCopySupportedChannels(WiFiDevice* device, const prim::String* interfaceName,
                                        prim::Array* channels) {
    if (!device || !channels) return kWiFiDeviceErrorBadArgument;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        WiFiDeviceLogMirrored(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return 0;
    }
    prim::Ref<prim::Value> answer;
    int32_t err = 0;
    if (auto* vif = asVirtual(target)) {
        prim::Value* raw = nullptr;
        err = WiFiVirtualInterfaceCopyValue(vif, 254, &raw);
        answer = prim::Ref<prim::Value>::adopt(raw);
    } else if (device->session) {
        answer = copyValue(device, 254, &err);
    } else {
        err = kWiFiDeviceErrorBadArgument;
    }
    if (err) {
        WiFiDeviceLogMirrored(kWiFiLogError, "Could not read CORVEX80211_IOC_HW_SUPPORTED_CHANNELS err=%d\n", err);
        return err;
    }
    if (auto list = prim::cast<prim::Array>(answer))
        for (const auto& entry : *list)
            if (auto* dict = dynamic_cast<const prim::Dictionary*>(entry.get()); dict && dict->get("SUP_CHANNEL"))
                channels->append(entry);
    return 0;
}

void __WiFiDeviceReportPairlaneInterfaceState(WiFiDevice* device) {
    if (!device) return;
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device);
    auto info = prim::Ref<prim::Dictionary>::adopt(WiFiDeviceCopyInterfaceStateInfo(device, name));
    if (auto& slot = device->callbacks.pairlaneAddress) slot.function(device, name, info.get(), 0, slot.context);
}

const char* WiFiGetPowerStateName(int64_t powerState) {
    switch (powerState) {
    case 0: return "OFF";
    case 1: return "ON";
    case 2: return "TX ONLY";
    case 3: return "RX ONLY";
    case 4: return "RESTRICTED";
    default: return "UNKNOWN";
    }
}
