// Power admission: the budget service's two handlers, the admission check
// of the first queued request and the handling of every availability the
// service reports. The handlers run on the service's queue and only read
// their arguments there; the queue of requests, the availability and the
// admitted value change on the manager's run loop alone.
#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

const char* __WiFiDeviceManagerVoltraRequestKindName(uint32_t kind) {
    switch (kind) {
    case 0: return "AutoJoin";
    case 1: return "Hosted Network";
    default: return "Unknown";
    }
}

void __WiFiDeviceManagerVoltraResourceUpdateHandler(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                                    const prim::Dictionary* info) {
    WiFiLoggingPrint(kWiFiLogNotice, "Voltra: resource update handler %@\n", info);
    if (!info) return;
    auto reason = info->getDict(thermalbudget::kRetryReasonKey);
    auto budget = reason ? prim::cast<prim::Number>(reason->get(thermalbudget::kWiFiBudgetKey)) : nullptr;
    if (!budget) return;
    const auto value = static_cast<int32_t>(budget->int64Value());
    __WiFiDeviceManagerPostBack(handle, [value](WiFiDeviceManager* m) {
        WiFiDeviceSetPowerBudget(m->device.get(), value);
        WiFiDeviceManagerHandleVoltraAdmissionResponse(m, static_cast<uint32_t>(value));
        int32_t index = -1;
        (void)WiFiDeviceGetCLTMIndex(m->device.get(), &index);
        WiFiMetricsOneStatsSubmitCTLMCountersAsync(index, value);
    });
}

void __WiFiDeviceManagerVoltraAdmissionResponseHandler(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                                       thermalbudget::Admission response, const prim::Dictionary* info) {
    WiFiLoggingPrint(kWiFiLogNotice, "Voltra: admission check response[%u] %@\n", unsigned(response), info);
    // Deferred is no answer: the request stays queued for the next update.
    if (response == thermalbudget::Admission::Deferred) return;
    const uint32_t availability = response == thermalbudget::Admission::Admitted ? 1 : 0;
    __WiFiDeviceManagerPostBack(handle, [availability](WiFiDeviceManager* m) {
        WiFiDeviceManagerHandleVoltraAdmissionResponse(m, availability);
    });
}

namespace {

thermalbudget::VoltraClient::AdmissionHandler responseHandler(std::shared_ptr<WiFiDeviceManagerHandle> handle) {
    return [handle = std::move(handle)](thermalbudget::Admission response, Ref<prim::Dictionary> info) {
        __WiFiDeviceManagerVoltraAdmissionResponseHandler(handle, response, info.get());
    };
}

} // namespace

int32_t WiFiDeviceManagerPerformVoltraAdmissionCheck(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return -3900;
    }
    if (!dm->voltraClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra not attached.\n", fn);
        return -3900;
    }
    auto handle = dm->handle;
    if (dm->voltraPendingRequests.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no pending request; admission check only.\n", fn);
        dm->voltraClient->admissionCheckWithLevel(std::nullopt, dm->serialQueue, responseHandler(handle));
        return 0;
    }
    const uint32_t kind = dm->voltraPendingRequests.front().kind;
    if (WiFiDeviceManagerIsVoltraResourceAvailable(dm, kind)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Voltra resource is already known and available for %s request type.\n", fn,
                         __WiFiDeviceManagerVoltraRequestKindName(kind));
        __WiFiDeviceManagerPostBack(handle, [availability = dm->voltraAvailability](WiFiDeviceManager* m) {
            WiFiDeviceManagerHandleVoltraAdmissionResponse(m, availability);
        });
        return 0;
    }
    const bool asked = dm->voltraClient->admissionCheckWithLevel(100, dm->serialQueue, responseHandler(handle));
    if (asked) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to perform admission check for resource type %s\n", fn,
                     __WiFiDeviceManagerVoltraRequestKindName(kind));
    return -3906;
}

namespace {

// The resource went away: leave the network, or stop auto-join, and take
// the peer-link hosted network down.
void withdraw(WiFiDeviceManager* dm, const char* fn) {
    dm->voltraAdmitted = 0;
    auto* device = dm->device.get();
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, WiFiDeviceManagerGetInterfaceName(dm)));
    if (current) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resource no longer available for connection. Disassociating...\n", fn);
        WiFiDeviceManagerDisassociate(dm, device, 12);
    } else if (dm->autoJoinEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resource no longer available for auto-join. Aborting...\n", fn);
        WiFiDeviceManagerAbortAutoJoin(dm);
        WiFiDeviceManagerReleaseVoltraResource(dm);
    }
    if (dm->hostingPairlaneSession != 0) dm->hostingPairlaneSession = 0;
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device);
    auto session = name ? Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name)) : nullptr;
    if (!session) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: resource no longer available for Pairlane hosted networks. Tearing down...\n",
                     fn);
    WiFiNetworkSetIntProperty(session.get(), "networkRole", 4);
    (void)__WiFiDeviceManagerRequestPairlaneTeardown(dm, name, session.get(), nullptr, nullptr);
}

} // namespace

void WiFiDeviceManagerHandleVoltraAdmissionResponse(WiFiDeviceManager* dm, uint32_t availability) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return;
    }
    if (availability == dm->voltraAvailability) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resource availability unchanged.\n", fn);
    } else {
        dm->voltraAvailability = availability;
        __WiFiDeviceManagerSetPairlaneLinkAvailability(dm);
        if (availability == 0) {
            withdraw(dm, fn);
        } else if (dm->autoJoinEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: resource has become available for auto-join.\n", fn);
            WiFiDeviceManagerRequestVoltraResource(dm, 0, nullptr);
        }
    }
    if (dm->voltraPendingRequests.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no pending admission request.\n", fn);
        return;
    }
    // The record stays first while it is served, so that a request queued
    // meanwhile waits behind it instead of starting a check of its own.
    const auto request = dm->voltraPendingRequests.front();
    dm->voltraAdmitted = availability;
    if (request.kind == 1) {
        __WiFiDeviceManagerContinuePairlaneStart(dm, request.context, availability != 0);
    } else if (request.kind == 0 && availability != 0 && dm->autoJoinEnabled) {
        dm->autoJoinTrigger = 9;
        WiFiDeviceManagerRestartAutoJoin(dm);
    }
    if (!dm->voltraPendingRequests.empty()) dm->voltraPendingRequests.erase(dm->voltraPendingRequests.begin());
    if (!dm->voltraPendingRequests.empty()) (void)WiFiDeviceManagerPerformVoltraAdmissionCheck(dm);
}
