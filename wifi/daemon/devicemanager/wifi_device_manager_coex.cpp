// Small settings and forwards: the auto-join scan throttle, the channels the
// wireless coexistence parameters forbid, three of the manager's callback
// slots, and the Pairlane peer-service requests passed on to the device.
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

namespace {

const prim::Data* asData(const prim::Value* value) { return dynamic_cast<const prim::Data*>(value); }

} // namespace

void WiFiDeviceManagerSetScanThrottle(WiFiDeviceManager* dm, int64_t count, double interval) {
    if (!dm || (count == dm->scanThrottleCount && interval == dm->scanThrottleInterval)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:scan throttle set to %ld over %f seconds\n", __func__, long(count), interval);
    dm->scanThrottleCount = count;
    dm->scanThrottleInterval = interval;
}

void WiFiDeviceManagerSetCoexBlacklistedChannels(WiFiDeviceManager* dm, const prim::Value* value) {
    if (dm) dm->mwsBlacklistedChannels = prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(value));
}

bool WiFiDeviceManagerIsChannelCoexBlacklisted(WiFiDeviceManager* dm, uint32_t channel) {
    const char* fn = __func__;
    if (channel == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid channel %d\n", fn, int(channel));
        return false;
    }
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager\n", fn);
        return false;
    }
    auto* channels = dynamic_cast<prim::Array*>(dm->mwsBlacklistedChannels.get());
    if (!channels) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null blacklistedChannels\n", fn);
        return false;
    }
    for (const auto& item : *channels) {
        auto* entry = dynamic_cast<prim::Dictionary*>(item.get());
        auto number = entry ? entry->getInt("MWS_Channel_Number") : std::nullopt;
        if (number && *number == int64_t(channel)) return true;
    }
    return false;
}

void WiFiDeviceManagerSetPairlaneEventCallback(WiFiDeviceManager* dm, void (*function)(), void* context) {
    if (dm) dm->pairlaneEventSlot = {function, context};
}

void WiFiDeviceManagerSetPairlaneInterfaceCallback(WiFiDeviceManager* dm, WiFiDeviceManagerPeerLinkEventCallback function,
                                                   void* context) {
    WiFiDeviceManagerRegisterCallback<WiFiDeviceManagerCallbackKind::PeerLinkEvent>(dm, function, context);
}

void WiFiDeviceManagerSetRangingCallback(WiFiDeviceManager* dm, WiFiDeviceManagerEventCallback function, void* context) {
    WiFiDeviceManagerRegisterCallback<WiFiDeviceManagerCallbackKind::RangingReport>(dm, function, context);
}

int32_t WiFiDeviceManagerStartAdvertisingService(WiFiDeviceManager* dm, const prim::Value* service,
                                                 const prim::Value* options) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStartAdvertisingService(dm->device.get(), asData(service), asData(options));
}

int32_t WiFiDeviceManagerStopAdvertisingService(WiFiDeviceManager* dm, const prim::Value* service,
                                                const prim::Value* options) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStopAdvertisingService(dm->device.get(), asData(service), asData(options));
}

int32_t WiFiDeviceManagerStartBrowsingForService(WiFiDeviceManager* dm, const prim::Value* request) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStartBrowsingForService(dm->device.get(), asData(request));
}

int32_t WiFiDeviceManagerStopBrowsingForService(WiFiDeviceManager* dm, const prim::Value* request) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStopBrowsingForService(dm->device.get(), asData(request));
}

int32_t WiFiDeviceManagerStartResolvingService(WiFiDeviceManager* dm, const prim::Value* service,
                                               const prim::Value* options) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStartResolvingService(dm->device.get(), asData(service), asData(options));
}

int32_t WiFiDeviceManagerStopResolvingService(WiFiDeviceManager* dm, const prim::Value* service,
                                              const prim::Value* options) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceStopResolvingService(dm->device.get(), asData(service), asData(options));
}
