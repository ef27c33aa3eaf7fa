#include "wifi/daemon/wifi_user_notification.h"

#include <atomic>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {
std::atomic<uint32_t> gNextIdentifier{0};
}

prim::TypeID WiFiUserNotification::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiUserNotification");
    return id;
}

WiFiUserNotification::~WiFiUserNotification() = default;

WiFiUserNotification* WiFiUserNotificationCreate(const void*, uint32_t type, WiFiDeviceManager* deviceManager,
                                                 WiFiNetwork* network, const prim::Ref<prim::Dictionary>& info) {
    auto* prompt = new WiFiUserNotification;
    prompt->type = type;
    prompt->identifier = gNextIdentifier.fetch_add(1, std::memory_order_relaxed) + 1;
    prompt->deviceManager = deviceManager;
    prompt->network = prim::Ref<WiFiNetwork>::retain(network);
    prompt->info = info;
    return prompt;
}

WiFiDeviceManager* WiFiUserNotificationGetDeviceManager(const WiFiUserNotification* p) {
    return p ? p->deviceManager : nullptr;
}
WiFiNetwork* WiFiUserNotificationGetNetwork(const WiFiUserNotification* p) { return p ? p->network.get() : nullptr; }
uint32_t WiFiUserNotificationGetType(const WiFiUserNotification* p) { return p ? p->type : 0; }
uint32_t WiFiUserNotificationGetIdentifier(const WiFiUserNotification* p) { return p ? p->identifier : 0; }
uint32_t WiFiUserNotificationGetResponse(const WiFiUserNotification* p) { return p ? p->response : 0; }
prim::Dictionary* WiFiUserNotificationGetInfo(const WiFiUserNotification* p) { return p ? p->info.get() : nullptr; }

void WiFiUserNotificationSetResponseCallback(WiFiUserNotification* p, WiFiUserNotificationResponseCallback callback,
                                             void* context) {
    if (!p) return;
    p->responseCallback = callback;
    p->responseContext = context;
}

void WiFiUserNotificationDispatchResponse(WiFiUserNotification* p, uint32_t response,
                                          const prim::Ref<prim::Dictionary>& extra) {
    if (!p || p->cancelled) return;
    if (extra) p->info = extra;
    p->response = response;
    prim::Ref<WiFiUserNotification> hold = prim::Ref<WiFiUserNotification>::retain(p);
    if (p->responseCallback) p->responseCallback(p, response, p->responseContext);
}

void WiFiUserNotificationCancel(WiFiUserNotification* p) {
    if (!p || p->cancelled) return;
    p->cancelled = true;
    switch (p->type) {
    case kWiFiUserNotificationPasswordPanel:
        WiFiLoggingPrint(kWiFiLogNotice, "Canceling pending password panel\n");
        break;
    case kWiFiUserNotificationAskToJoin:
        WiFiLoggingPrint(kWiFiLogNotice, "Canceling Ask To Join panel\n");
        break;
    case kWiFiUserNotificationTrustPanel:
        WiFiLoggingPrint(kWiFiLogNotice, "Canceling EAP Trust panel\n");
        break;
    default: break;
    }
}
