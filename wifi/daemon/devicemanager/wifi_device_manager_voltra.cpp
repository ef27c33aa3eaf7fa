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
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

const char* kindName(uint32_t kind) { return __WiFiDeviceManagerVoltraRequestKindName(kind); }

// The output is written even when there is no network, in which case it becomes null. Callers that
// just need the answer leave it out.
bool isAssociated(WiFiDeviceManager* dm, Ref<WiFiNetwork>* current = nullptr) {
    auto network = Ref<WiFiNetwork>::adopt(
        WiFiDeviceCopyCurrentNetwork(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm)));
    if (current) *current = network;
    return network != nullptr;
}

// False as well when the device has no Pairlane interface. The schedule is required by the call
// but not used.
bool pairlaneSynchronised(WiFiDeviceManager* dm) {
    auto* device = dm->device.get();
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device);
    uint32_t schedule = 0;
    return name && WiFiDeviceGetPairlaneSyncState(device, name, &schedule) != 0;
}

} // namespace

void WiFiDeviceManagerAttachToVoltra(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    // A second attach must not get through: it would clear pending requests and the admission, and
    // register another handler.
    if (dm->voltraClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra session already initialized.\n", fn);
        return;
    }
    auto client = thermalbudget::VoltraClient::sharedInstanceWithClientRepresentation(kWiFiVoltraAttribute);
    if (!client) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: No Voltra support.\n", fn);
        return;
    }
    dm->voltraClient = client;
    // Starts with the resource available but nothing admitted, so auto-join has to wait for an
    // admission even right after attaching.
    dm->voltraAvailability = 1;
    dm->voltraAdmitted = 0;
    dm->voltraPendingRequests.clear();
    // The handler captures the handle instead of the raw manager pointer, since it may run later
    // and on another queue.
    auto handle = dm->handle;
    client->registerForNotificationsWithHandler(dm->serialQueue, [handle](Ref<prim::Dictionary> info) {
        __WiFiDeviceManagerVoltraResourceUpdateHandler(handle, info.get());
    });
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra: session created (%p, %p).\n", fn, static_cast<const void*>(client.get()),
                     static_cast<const void*>(&dm->voltraPendingRequests));
}

void WiFiDeviceManagerEnable(WiFiDeviceManager* dm) {
    if (!dm || dm->autoJoinEnabled) return;
    // Set before anything is triggered or requested. With a budget service this call merely asks
    // for the resource; without one auto-join is triggered straight away.
    dm->autoJoinEnabled = true;
    if (!dm->voltraClient) {
        dm->autoJoinTrigger = 0;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra attached - requesting resource for auto-join.\n", __func__);
    WiFiDeviceManagerRequestVoltraResource(dm, 0, nullptr);
}

void WiFiDeviceManagerDisable(WiFiDeviceManager* dm) {
    if (!dm || !dm->autoJoinEnabled) return;
    // Cleared first because the release below refuses to give up the resource while auto-join
    // counts as enabled.
    dm->autoJoinEnabled = false;
    WiFiDeviceManagerAbortAutoJoin(dm);
    if (dm->voltraClient) WiFiDeviceManagerReleaseVoltraResource(dm);
}

void WiFiDeviceManagerAbortAutoJoin(WiFiDeviceManager* dm) {
    if (!dm || dm->autoJoinState == 0) return;
    WiFiDeviceManagerSetOneShotAskToJoin(dm, false);
    WiFiDeviceManagerAbortAutoJoinSession(dm);
    // The state must still be read here, before it is reset to 0 below. The retry timer is parked
    // only if the session was waiting for it.
    if (dm->autoJoinState == kWiFiAutoJoinStateWaitingForRetry)
        WiFiDeviceArmTimer(dm->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    dm->autoJoinState = 0;
    dm->autoJoinCandidate = nullptr;
    // Its late answer is then dropped, and the next attempt may ask again.
    dm->aj.pendingUserPrompt = nullptr;
    __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinAborted", nullptr);
    WiFiLoggingPrint(kWiFiLogNotice, "Aborted current auto-join session.\n");
}

int32_t WiFiDeviceManagerRequestVoltraResource(WiFiDeviceManager* dm, uint32_t kind, void* context) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return 0;
    }
    dm->voltraPendingRequests.push_back({kind, context});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra resource request for %s added. Pending=%ld.\n", __func__, kindName(kind),
                     long(dm->voltraPendingRequests.size()));
    // Only the request that finds the queue empty starts a check. With one already pending, a
    // second makes the size 2 and simply waits. The 0 returned then means queued, not admitted.
    if (dm->voltraPendingRequests.size() == 1) return WiFiDeviceManagerPerformVoltraAdmissionCheck(dm);
    return 0;
}

// Without a budget service the answer is yes for every kind, even an unknown one. With one, kinds
// 0 and 1 share a single admission, and other kinds are refused.
bool WiFiDeviceManagerIsVoltraResourceAvailable(WiFiDeviceManager* dm, uint32_t kind) {
    bool available = false;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
    } else if (!dm->voltraClient) {
        available = true;
    } else if (kind == 0 || kind == 1) {
        available = dm->voltraAdmitted != 0;
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unknown resource type %s\n", __func__, kindName(kind));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: resource is %s for type %s\n", __func__,
                     available ? "available" : "unavailable", kindName(kind));
    return available;
}

// The admission is shared, so it is given back only when the last user is gone: no association, no
// synchronised Pairlane and auto-join disabled. Disabling auto-join on a connected device
// therefore keeps it.
void WiFiDeviceManagerReleaseVoltraResource(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return;
    }
    if (!dm->voltraClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra not attached.\n", fn);
        return;
    }
    Ref<WiFiNetwork> current;
    if (isAssociated(dm, &current)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra attached - still connected to %@.\n", fn,
                         WiFiNetworkGetSSID(current.get()));
        return;
    }
    if (pairlaneSynchronised(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra attached - Pairlane still enabled.\n", fn);
        return;
    }
    if (dm->autoJoinEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra attached - autojoin still enabled.\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Releasing Voltra resource and setting available resource to none.\n", fn);
    dm->voltraClient->activityStoppedWithLevel(0);
    // Later availability checks fail from here on, until a new admission is granted.
    dm->voltraAdmitted = 0;
}

bool __WiFiDeviceManagerAutoJoinAdmitted(WiFiDeviceManager* dm) {
    if (!dm->voltraClient || WiFiDeviceManagerIsVoltraResourceAvailable(dm, 0)) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "Auto association attempt canceled because Voltra resource is not available.\n");
    // Reported as not permitted only when no request is pending; otherwise an answer may still
    // come and the attempt is just dropped.
    if (dm->voltraPendingRequests.empty()) __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinNotPermitted", nullptr);
    return false;
}
