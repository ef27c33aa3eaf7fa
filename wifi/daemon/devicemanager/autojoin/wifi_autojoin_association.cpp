// The association an attempt starts for its candidate, and the device's
// completion that brings the outcome back to the machine.
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

// Starts the device's asynchronous association for one candidate and later takes in its
// completion. The two methods are tied by the command id: the first stores the id of the started
// command, and the second lets a result through only while the device's current command still has
// that id. An accepted outcome is parked in dm->aj.assoc just for the length of one state machine
// run. An error on starting is returned to the caller instead, and no id is stored for it.
int32_t __WiFiDeviceManagerAssociateCandidate(WiFiDeviceManager* dm, WiFiNetwork* network, int32_t flag) {
    WiFiNetworkSetIntProperty(network, "ASSOC_FLAGS", 1);
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting auto join association of %@\n", WiFiNetworkGetSSID(network));
    // Sent before the request is made, so listeners hear of the attempt even if starting it then
    // fails.
    __WiFiDeviceManagerNotify<WiFiDeviceManagerCallbackKind::WillAssociate>(dm, dm->device.get(), network);
    if (dm->noiManager) dm->noiManager->asyncTrackNetworksOfInterest(true);
    WiFiLoggingPrint(kWiFiLogNotice, "Calling OneStats function [AssocStart] here: %s\n", __func__);
    WiFiMetricsOneStatsRecordAssocStats(dm->device.get(), 1);
    uint64_t id = 0;
    // The completion finds its manager through the context, as the scans do.
    const int32_t error =
        WiFiDeviceAssociateAsyncWithCommand(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), network,
                                            uint32_t(flag), __WiFiDeviceManagerAutoJoinAssociationCallback, dm, &id);
    if (error) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error initiating association request: %d\n", error);
        return error;
    }
    // The completion compares the device's current command with this id, so without it the result
    // of this association would be taken for an old one.
    dm->aj.pendingCommandId = id;
    return 0;
}

void __WiFiDeviceManagerAutoJoinAssociationCallback(WiFiDevice* device, prim::String*,
                                                    WiFiNetwork* network, prim::Dictionary* info, int32_t error,
                                                    void* context) {
    auto* dm = static_cast<WiFiDeviceManager*>(context);
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join association completed (%d) with current state: %s, network: %@\n",
                     error, WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState),
                     network ? WiFiNetworkGetSSID(network) : nullptr);
    const uint64_t current = WiFiDeviceGetCurrentCommandId(device);
    // With 7 pending and 8 current, the result is dropped: neither dm->aj.assoc nor the state
    // machine is touched.
    if (current != dm->aj.pendingCommandId) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignorning old request.  CurrentCommand=%lld PendingCommand=%lld\n",
                         (long long)current, (long long)dm->aj.pendingCommandId);
        // What the stale command joined stays only when it is known, and
        // for 802.1X when its client is done with it.
        if (network && dm->broadcastNetworks) {
            const bool known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network) != nullptr;
            if (!known || (WiFiNetworkIsEAP(network) && !WiFiDeviceIsEAPClientIdle(device)))
                WiFiDeviceManagerDisassociate(dm, device, 18);
        }
        return;
    }
    // The run takes only the manager, so the outcome has to be in place before it starts.
    dm->aj.assoc.network = Ref<WiFiNetwork>::retain(network);
    dm->aj.assoc.info = Ref<prim::Dictionary>::retain(info);
    dm->aj.assoc.error = error;
    // In any other state the outcome is discarded without a run.
    if (dm->autoJoinState == kWiFiAutoJoinAssociating || dm->autoJoinState == kWiFiAutoJoinGuessing2ghz)
        __WiFiDeviceManagerStateMachineRun(dm);
    // Cleared after the run, so that a later one does not meet this outcome again.
    dm->aj.assoc.network = nullptr;
    dm->aj.assoc.info = nullptr;
    dm->aj.assoc.error = 0;
}
