// Auto-join and hosted sessions ask the platform's power budget for
// admission first; without a budget service every request is admitted at
// once. The service answers on its own queue: each answer comes back to
// the manager's run loop before any field here is touched.
#include <string>

#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

const char* kindName(uint32_t kind) { return __WiFiDeviceManagerPpmRequestKindName(kind); }

bool isAssociated(WiFiDeviceManager* dm, Ref<WiFiNetwork>* current = nullptr) {
    auto network = Ref<WiFiNetwork>::adopt(
        WiFiDeviceCopyCurrentNetwork(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm)));
    if (current) *current = network;
    return network != nullptr;
}

bool pairlaneSynchronised(WiFiDeviceManager* dm) {
    auto* device = dm->device.get();
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device);
    uint32_t schedule = 0;
    return name && WiFiDeviceGetPairlaneSyncState(device, name, &schedule) != 0;
}

} // namespace

void __WiFiDeviceManagerAttachToPpm(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (dm->ppmClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM session already initialized.\n", fn);
        return;
    }
    auto client = thermalbudget::PPMClient::sharedInstanceWithClientRepresentation(kWiFiPpmAttribute);
    if (!client) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: No PPM support.\n", fn);
        return;
    }
    dm->ppmClient = client;
    dm->ppmLevel = 1;
    dm->ppmResourceGranted = 0;
    dm->ppmPendingRequests.clear();
    auto handle = dm->handle;
    client->registerForNotificationsWithHandler(dm->serialQueue, [handle](Ref<prim::Dictionary> info) {
        __WiFiDeviceManagerPpmResourceUpdateHandler(handle, info.get());
    });
    WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM: session created (%p, %p).\n", fn, static_cast<const void*>(client.get()),
                     static_cast<const void*>(&dm->ppmPendingRequests));
}

void WiFiDeviceManagerEnable(WiFiDeviceManager* dm) {
    if (!dm || dm->autoJoinEnabled) return;
    dm->autoJoinEnabled = true;
    if (!dm->ppmClient) {
        dm->autoJoinTrigger = 0;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM attached - requesting resource for auto-join.\n", __func__);
    __WiFiDeviceManagerRequestPpmResource(dm, 0, nullptr);
}

void WiFiDeviceManagerDisable(WiFiDeviceManager* dm) {
    if (!dm || !dm->autoJoinEnabled) return;
    dm->autoJoinEnabled = false;
    WiFiDeviceManagerAbortAutoJoin(dm);
    if (dm->ppmClient) __WiFiDeviceManagerReleasePpmResource(dm);
}

void WiFiDeviceManagerAbortAutoJoin(WiFiDeviceManager* dm) {
    if (!dm || dm->autoJoinState == 0) return;
    WiFiDeviceManagerSetOneShotAskToJoin(dm, false);
    WiFiDeviceManagerAbortAutoJoinSession(dm);
    if (dm->autoJoinState == kWiFiAutoJoinStateWaitingForRetry)
        WiFiDeviceArmTimer(dm->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    dm->autoJoinState = 0;
    dm->autoJoinCandidate = nullptr;
    // Its late answer is then dropped, and the next attempt may ask again.
    dm->aj.pendingUserPrompt = nullptr;
    __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinAborted", nullptr);
    WiFiLoggingPrint(kWiFiLogNotice, "Aborted current auto-join session.\n");
}

int32_t __WiFiDeviceManagerRequestPpmResource(WiFiDeviceManager* dm, uint32_t kind, void* context) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return 0;
    }
    dm->ppmPendingRequests.push_back({kind, context});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM resource request for %s added. Pending=%ld.\n", __func__, kindName(kind),
                     long(dm->ppmPendingRequests.size()));
    if (dm->ppmPendingRequests.size() == 1) return __WiFiDeviceManagerPerformPpmAdmissionCheck(dm);
    return 0;
}

bool __WiFiDeviceManagerIsPpmResourceAvailable(WiFiDeviceManager* dm, uint32_t kind) {
    bool available = false;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
    } else if (!dm->ppmClient) {
        available = true;
    } else if (kind == 0 || kind == 1) {
        available = dm->ppmResourceGranted != 0;
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unknown resource type %s\n", __func__, kindName(kind));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: resource is %s for type %s\n", __func__,
                     available ? "available" : "unavailable", kindName(kind));
    return available;
}

void __WiFiDeviceManagerReleasePpmResource(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return;
    }
    if (!dm->ppmClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM not attached.\n", fn);
        return;
    }
    Ref<WiFiNetwork> current;
    if (isAssociated(dm, &current)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM attached - still connected to %@.\n", fn,
                         WiFiNetworkGetSSID(current.get()));
        return;
    }
    if (pairlaneSynchronised(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM attached - Pairlane still enabled.\n", fn);
        return;
    }
    if (dm->autoJoinEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: PPM attached - autojoin still enabled.\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Releasing PPM resource and setting available resource to none.\n", fn);
    dm->ppmClient->activityStoppedWithLevel(0);
    dm->ppmResourceGranted = 0;
}

bool __WiFiDeviceManagerAutoJoinAdmitted(WiFiDeviceManager* dm) {
    if (!dm->ppmClient || __WiFiDeviceManagerIsPpmResourceAvailable(dm, 0)) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "Auto association attempt canceled because PPM resource is not available.\n");
    if (dm->ppmPendingRequests.empty()) __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinNotPermitted", nullptr);
    return false;
}
