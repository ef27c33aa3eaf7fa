/*
 * Turns device-manager callbacks, whose `context` is the manager, into changes of manager state
 * and into numbered events for the clients. Most events go straight to a snapshot of `clients`;
 * scan-cache events are queued on the manager's run loop once one is set up. Prompts take a longer
 * path: the request callback decides whether a prompt may be shown and keeps it in
 * `userNotification`, a client's answer is matched against that prompt, and the response callback
 * updates the counters and adds the accepted network. The prompt statistics are shared by the
 * whole process rather than kept per manager.
 */
#include "wifi/daemon/manager/wifi_manager_device_events.h"

#include <atomic>

#include "platform/kdebug/kdebug.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_soft_errors.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"
#include "wifi/daemon/wifi_soft_error_events.h"

using namespace tessel;

namespace {

// Ask-to-join statistics; the manager thread is the only writer.
std::atomic<bool> gPromptOffered{false};
// Raised for a declined or a cancelled prompt, and then only while `gPromptOffered` is set.
std::atomic<uint32_t> gDeclinedCount{0};
// Raised for an accepted prompt whatever `gPromptOffered` says.
std::atomic<uint32_t> gAcceptedCount{0};

constexpr uint32_t kPromptTypeAskToJoin = 0;
constexpr uint32_t kTraceIPv4 = 0x2B980010;

WiFiManager* asManager(void* context) { return static_cast<WiFiManager*>(context); }

// One device event with one payload to every client.
void dispatchToClients(WiFiManager* manager, WiFiDeviceManager* dm, int32_t type, const WiFiCallbackArg& payload) {
    // Callbacks that pass `asManager(context)` straight in rely on this check for a null context.
    if (!manager) return;
    for (const auto& client : manager->clients.snapshot())
        WiFiClientDispatchDeviceEvent(client.get(), dm, type, payload);
}

// Takes a reference of its own, so the caller keeps its reference to `value`.
WiFiCallbackArg objectArg(prim::Value* value) { return WiFiCallbackArg::obj(prim::Ref<prim::Value>::retain(value)); }

// An event whose data is its whole content: without the data there is no
// event to tell.
void dispatchDataToClients(WiFiManager* manager, WiFiDeviceManager* dm, int32_t type, prim::Value* data) {
    // Events that carry no data, such as 0, 3 and 11, must call `dispatchToClients` directly with
    // a null object, because this path drops them.
    if (data) dispatchToClients(manager, dm, type, objectArg(data));
}

// Serialised once; the same bytes go to every client.
bool serialise(prim::Value* value, WiFiCallbackArg* out) {
    // A null value counts as success and gives a null payload, so an absent dictionary does not
    // stop its event. False is left to mean that a value was there but could not be encoded.
    if (!value) {
        *out = WiFiCallbackArg::obj(nullptr);
        return true;
    }
    // The create call hands over its reference, so it is adopted; retaining it here would leak the
    // data.
    auto data = prim::Ref<prim::Data>::adopt(_PlbPropertyListCreateBinaryData(nullptr, value));
    // On failure `*out` keeps what the caller put there, so callers must test the result before
    // sending.
    if (!data) return false;
    // The bytes are copied into a vector because `data` is released when this function returns,
    // while the payload may wait in a queued block.
    auto span = data->bytes();
    *out = WiFiCallbackArg::data(std::vector<uint8_t>(span.begin(), span.end()));
    return true;
}

} // namespace

uint32_t WiFiManagerGetAskToJoinDeclinedCount() { return gDeclinedCount.load(); }
uint32_t WiFiManagerGetAskToJoinAcceptedCount() { return gAcceptedCount.load(); }

// Clients hear event 3 while `dm` is still listed in `deviceManagers`; both lists are changed
// after that.
void __WiFiManagerDeviceDetachedCallback(WiFiDeviceManager* dm, WiFiDevice* device, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    // Keep both alive while clients hear of the removal.
    auto keepDm = prim::Ref<WiFiDeviceManager>::retain(dm);
    dispatchToClients(manager, dm, 3, WiFiCallbackArg::obj(nullptr));
    // A caller may leave `device` null; it is then looked up through `dm`, which has to happen
    // before `dm` leaves the list.
    if (!device && dm) device = WiFiDeviceManagerGetDevice(dm);
    manager->devices.remove(device);
    manager->deviceManagers.remove(dm);
}

// The reported power value is ignored. The state is asked of the device managers again, so
// `powerState` reflects the whole set and not just the one that called.
void __WiFiManagerDevicePowerCallback(WiFiDeviceManager* dm, uint32_t /*power*/, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    // Kind 40 is a query whose record starts with result 0, so with no device manager attached
    // `powerState` becomes 0.
    manager->powerState = static_cast<uint32_t>(WiFiManagerSendDeviceManagerCommand(manager, 40));
    if (manager->powerState == kWiFiPowerStateOn) WiFiManagerSetUserAutoJoinState(manager, 1, 1);
    // Sent last, so `powerState` is already up to date when clients learn of the change.
    dispatchToClients(manager, dm, 0, WiFiCallbackArg::obj(nullptr));
}

// Returns the prompt, or null when it is suppressed or no client takes it. The pointer is
// borrowed: `userNotification` holds the reference, so a caller that needs the prompt beyond the
// next request must retain it.
WiFiNotification* __WiFiManagerRequestCallback(WiFiDeviceManager* dm, int32_t type, prim::Dictionary* content,
                                               WiFiNetwork* network, void* context) {
    auto* manager = asManager(context);
    if (!manager) return nullptr;
    // Cleared first, so a request that ends without a prompt cannot leave the flag of an earlier
    // one behind.
    gPromptOffered = false;
    prim::Ref<WiFiNotification> result;
    // The checks run in order: display, foreground application, earlier dismissal. For the second,
    // an `appState` of 0x0A (background bits only) gives 0x0A & 0x11 = 0 and suppresses the
    // prompt, while 0x18 gives 0x10 and lets it through.
    if (manager->displayState == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d, display is off\n", __func__, type);
    } else if ((manager->appState & kWiFiAppStateForegroundMask) == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d, no FG wifi app\n", __func__, type);
    } else if (!(type == static_cast<int32_t>(kPromptTypeAskToJoin) && manager->askToJoinDismissed)) {
        // Type 0 gets here only while `askToJoinDismissed` is zero; other types ignore that flag.
        auto ifName = prim::Ref<prim::String>::retain(WiFiDeviceManagerGetInterfaceName(dm));
        result = prim::Ref<WiFiNotification>::adopt(
            WiFiNotificationCreate(nullptr, static_cast<uint32_t>(type), dm, ifName.get(), network, content));
        if (result) {
            // Installed before any client sees the prompt, so an answer finds its handler in
            // place. The manager becomes the handler's context.
            WiFiNotificationInstallResponseCallback(result.get(), __WiFiManagerAskToJoinResponseCallback, manager);
            if (WiFiNotificationIsClientPanel(result.get())) {
                bool taken = false;
                // The loop does not stop at the first taker: every client in the snapshot is
                // offered the prompt, and a single return of 0 is enough to keep it.
                for (const auto& client : manager->clients.snapshot())
                    if (WiFiClientDispatchUserNotification(client.get(), ifName, WiFiNotificationGetID(result.get()),
                                                           static_cast<uint32_t>(type), network,
                                                           prim::Ref<prim::Dictionary>::retain(content)) == 0)
                        taken = true;
                if (!taken) {
                    WiFiLoggingPrint(kWiFiLogNotice, "Notification %d not supported\n",
                                     WiFiNotificationGetID(result.get()));
                    // Dropping the result makes both `userNotification` and the return value null,
                    // as if the prompt had been suppressed.
                    result = nullptr;
                } else {
                    // Set only for a client panel that some client took. A prompt of the other
                    // sort leaves the flag false, so declining it does not raise the declined
                    // count.
                    gPromptOffered = true;
                }
            }
        }
    }
    // Also runs when `result` is null, so a suppressed request clears the previous prompt. A late
    // answer carrying the old identifier is then logged as an older request.
    manager->userNotification = result;
    return result.get();
}

void __WiFiManagerAskToJoinResponseCallback(WiFiNotification* prompt, void* context) {
    auto* manager = asManager(context);
    // Answers to other prompt types leave before the counters, the flag and the dismissal are
    // touched.
    if (!prompt || WiFiNotificationGetType(prompt) != kPromptTypeAskToJoin) return;
    const uint32_t response = WiFiNotificationGetResponse(prompt);
    if ((response == kWiFiNotificationResponseDeclined || response == kWiFiNotificationResponseCancelled) &&
        gPromptOffered)
        ++gDeclinedCount;
    if (response == kWiFiNotificationResponseAccepted) ++gAcceptedCount;
    // Cleared after the counting, so a second answer to the same prompt cannot count as another
    // decline.
    gPromptOffered = false;
    // Tested only here so that the statistics are kept even without a manager.
    if (!manager) return;
    // A cancelled prompt does not set this. Once set, it makes the request callback suppress
    // further type 0 prompts.
    if (response == kWiFiNotificationResponseDeclined) manager->askToJoinDismissed = 1;
    if (response == kWiFiNotificationResponseAccepted) {
        auto* network = WiFiNotificationGetNetwork(prompt);
        // The accepted count has already been raised at this point, even though no network will be
        // added.
        if (!network) {
            WiFiLoggingPrint(kWiFiLogNotice, "Received Ask to join response accepted but network object is NULL");
            return;
        }
        // The date is set before the network object is handed to `WiFiManagerAddNetwork`.
        WiFiNetworkSetLastAssociationDate(network, false, prim::Date::now().get());
        WiFiLoggingPrint(kWiFiLogNotice, "Attempting addition of %@.", WiFiNetworkGetSSID(network));
        WiFiManagerAddNetwork(manager, network, 6);
    }
}

// Passes a client's answer to the current prompt. An identifier of -1 matches whatever prompt is
// current; another value must equal its ID, and with no prompt or a different ID the answer is
// only logged.
void WiFiManagerDispatchNotificationResponse(WiFiManager* manager, int32_t identifier, int32_t response,
                                             prim::Dictionary* dictionary) {
    if (!manager) return;
    WiFiNotification* current = manager->userNotification.get();
    if (current && (identifier == -1 || static_cast<uint32_t>(identifier) == WiFiNotificationGetID(current))) {
        // `current` is a bare pointer into `userNotification`. The extra reference keeps the
        // prompt alive should that field be replaced while the answer is handled.
        auto hold = prim::Ref<WiFiNotification>::retain(current);
        WiFiNotificationAnswer(current, static_cast<uint32_t>(response), dictionary);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Homedeck has responded to older request(%d). Ignoring.\n", identifier);
}

void WiFiManagerCancelCurrentPrompt(WiFiManager* manager) {
    if (!manager || !manager->userNotification) return;
    // Ownership moves to the local first, so the manager no longer holds the prompt while it is
    // being cancelled, and the prompt lives until this function ends.
    auto prompt = std::move(manager->userNotification);
    WiFiNotificationCancel(prompt.get());
}

void __WiFiManagerDispatchClientScanCacheUpdateEvent(WiFiDeviceManager* dm, prim::Dictionary* scanData,
                                                     prim::Dictionary* trimmedScanData, int32_t /*unused*/,
                                                     void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    WiFiCallbackArg scan = WiFiCallbackArg::obj(nullptr), trimmed = WiFiCallbackArg::obj(nullptr);
    // Both dictionaries are encoded before anything is sent. If either fails, no client gets any
    // of the three events, so none sees a partial set.
    if (!serialise(scanData, &scan)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: serialization failed for scan data: %@", __func__, scanData);
        return;
    }
    if (!serialise(trimmedScanData, &trimmed)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: serialization failed for trimmed scan data: %@", __func__,
                         trimmedScanData);
        return;
    }
    // The client that asked for the scan is left out. With `ScanReqClientPid` 412, a client whose
    // pid is 412 is skipped and the others are served; if the scan data, the request or the key is
    // missing, this stays empty and nobody is skipped.
    std::optional<int64_t> requester;
    if (scanData)
        if (auto request = scanData->getDict("scanRequest")) requester = request->getInt("ScanReqClientPid");

    // Events 6 and 7 carry the same full scan bytes; event 8 carries the trimmed ones.
    auto send = [](const prim::Ref<WiFiClient>& client, const prim::Ref<WiFiDeviceManager>& deviceManager,
                   const WiFiCallbackArg& scanArg, const WiFiCallbackArg& trimmedArg) {
        WiFiClientDispatchDeviceEvent(client.get(), deviceManager.get(), 6, scanArg);
        WiFiClientDispatchDeviceEvent(client.get(), deviceManager.get(), 7, scanArg);
        WiFiClientDispatchDeviceEvent(client.get(), deviceManager.get(), 8, trimmedArg);
    };
    // Queued blocks can run after this function has returned, so they need their own reference to
    // the device manager.
    auto keepDm = prim::Ref<WiFiDeviceManager>::retain(dm);
    for (const auto& client : manager->clients.snapshot()) {
        if (requester && static_cast<int64_t>(WiFiClientGetPid(client.get())) == *requester) continue;
        if (manager->runLoop && !manager->runLoopMode.empty()) {
            // Everything is captured by value for that reason; capturing by reference would leave
            // the block with dead locals.
            manager->runLoop->perform([send, client, keepDm, scan, trimmed] { send(client, keepDm, scan, trimmed); },
                                      manager->runLoopMode);
            // Queuing a block need not rouse a sleeping loop, so it is woken explicitly.
            manager->runLoop->wakeUp();
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: runloop not yet setup. Invoking callback directly.", __func__);
            send(client, keepDm, scan, trimmed);
        }
    }
}

// An event of another type than a dictionary, or one without the key, counts as not available. It
// skips the push below but still reaches the clients as event 20.
void __WiFiManagerDispatchDeviceAvailable(WiFiDeviceManager* dm, prim::Value* event, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    auto dict = prim::cast<prim::Dictionary>(prim::Ref<prim::Value>::retain(event));
    auto available = dict ? dict->get("DRIVER_AVAILABLE") : nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: driver availability %@\n\n", __func__, available.get());
    // A key that is present but false is logged and passed to clients without the push.
    if (available && dict->getBool("DRIVER_AVAILABLE").value_or(false)) {
        // Device managers are served on the manager's run loop only.
        auto push = [manager] {
            __WiFiManagerNotifyBatterySaverModeConfiguration(manager, manager->batterySaverToken);
            // The Wi-Fi manager is the subject; the soft-error manager needs no data.
            if (manager->softErrorManager)
                WiFiManagerSoftErrorEvent(manager, manager->softErrorManager.get(), kWiFiSoftErrorEventDriverAvailable,
                                          nullptr);
        };
        if (manager->runLoop && !manager->runLoopMode.empty()) {
            // The block holds a bare manager pointer, so the manager must outlive it.
            manager->runLoop->perform(push, manager->runLoopMode);
            manager->runLoop->wakeUp();
        } else {
            push();
        }
    }
    // When the push was queued, clients may receive this event before the push has run.
    dispatchDataToClients(manager, dm, 20, event);
}

void __WiFiManagerIPv4Callback(WiFiDeviceManager* /*dm*/, prim::String* interfaceName, WiFiNetwork* currentNetwork,
                               bool isMainInterface, bool isRoutable, void* context) {
    auto* manager = asManager(context);
    kdebug::trace(kTraceIPv4);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%@> [%@] isMainIf? %d, isRoutable? %d", __func__, interfaceName,
                     currentNetwork ? WiFiNetworkGetSSID(currentNetwork) : nullptr, isMainInterface ? 1 : 0,
                     isRoutable ? 1 : 0);
    // Only a routable address on the main interface reaches the sync engine. `currentNetwork` may
    // be null and is passed on as it is.
    if (manager && isMainInterface && isRoutable)
        WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(manager->companionSyncEngine.get(), currentNetwork);
}

// Each missing piece has its own log line, so the log tells which of the three stopped the event.
void __WiFiManagerSoftErrorManagerCallback(WiFiDeviceManager* dm, int32_t kind, prim::Value* data, void* context) {
    auto* manager = asManager(context);
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL!", __func__);
        return;
    }
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL!", __func__);
        return;
    }
    if (!manager->softErrorManager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: softErrorManager is NULL!", __func__);
        return;
    }
    // The device manager is the subject here, whereas the driver-available and link-quality events
    // pass the manager.
    WiFiManagerSoftErrorEvent(dm, manager->softErrorManager.get(), kind, data);
}

void __WiFiManagerLinkQualityCallback(WiFiDeviceManager* dm, prim::Value* data, void* context) {
    auto* manager = asManager(context);
    if (!manager || !data) return;
    WiFiCallbackArg payload = WiFiCallbackArg::obj(nullptr);
    // An encoding failure costs only the client event; the soft-error manager below still gets the
    // original object.
    if (serialise(data, &payload)) dispatchToClients(manager, dm, 14, payload);
    if (manager->softErrorManager) WiFiManagerSoftErrorEvent(manager, manager->softErrorManager.get(), 12, data);
}

void __WiFiManagerHostApStateCallback(WiFiDeviceManager* dm, prim::Value* data, void* context) {
    dispatchDataToClients(asManager(context), dm, 19, data);
}

void __WiFiManagerBackgroundScanNetworkDiscoveredCallback(WiFiDeviceManager* dm, prim::Value* data, void* context) {
    dispatchDataToClients(asManager(context), dm, 9, data);
}

void __WiFiManagerResumeScanCallback(WiFiDeviceManager* dm, void* context) {
    dispatchToClients(asManager(context), dm, 11, WiFiCallbackArg::obj(nullptr));
}

void __WiFiManagerBackgroundScanStateCallback(WiFiDeviceManager* dm, bool suspended, void* context) {
    // The flag travels as a number object, 1 for suspended and 0 for resumed.
    dispatchToClients(asManager(context), dm, 12, WiFiCallbackArg::obj(prim::num(suspended ? 1 : 0)));
}

void __WiFiManagerVirtualInterfaceCallback(WiFiDeviceManager* dm, prim::Value* data, bool created, void* context) {
    // Creation and removal share one callback and differ only in the event number, 16 when
    // `created` is true and 17 otherwise.
    dispatchDataToClients(asManager(context), dm, created ? 16 : 17, data);
}

// On link down, a client's list of started networks is corrected before that client hears of the
// event, so the list no longer holds the lost network by then.
void __WiFiManagerVirtualInterfaceStateCallback(WiFiDeviceManager* dm, prim::String* interfaceName,
                                                prim::Dictionary* event, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    // A null event or a missing key counts as link up, so a null event makes the loop below do
    // nothing.
    bool linkDown = event && event->getBool("LINK_CHANGED_IS_LINKDOWN").value_or(false);
    auto ifName = prim::Ref<prim::String>::retain(interfaceName);
    for (const auto& client : manager->clients.snapshot()) {
        if (linkDown) {
            const auto* started = WiFiClientGetStartedNetworks(client.get());
            if (started && !started->empty()) {
                for (size_t i = 0; i < started->size(); ++i) {
                    auto network = started->get<WiFiNetwork>(i);
                    if (network && WiFiNetworkGetIntProperty(network.get(), "networkRole") == 4) {
                        // Builds a new array without entry `i` instead of editing the client's
                        // list. With three entries and a match at index 1, entries 0 and 2 remain,
                        // in their order.
                        auto remaining = prim::Array::make();
                        for (size_t j = 0; j < started->size(); ++j)
                            if (j != i) remaining->append(started->at(j));
                        WiFiClientSetStartedNetworks(client.get(), remaining.get());
                        // Only the first match is removed. Leaving the loop also matters because
                        // `started` may no longer be valid once the client's list has been
                        // replaced.
                        break;
                    }
                }
            }
        }
        if (event)
            WiFiClientDispatchVirtInterfaceStateChangeEvent(client.get(), dm, ifName,
                                                            prim::Ref<prim::Value>::retain(event));
    }
}

void __WiFiManagerPeerLinkEventCallback(WiFiDeviceManager* /*dm*/, prim::Value* first, prim::Value* second,
                                        int32_t value, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    for (const auto& client : manager->clients.snapshot())
        WiFiClientDispatchPeerLinkEvent(client.get(), prim::Ref<prim::Value>::retain(first),
                                        prim::Ref<prim::Value>::retain(second), value);
}

void __WiFiManagerPairlaneEventCallback(WiFiDeviceManager* dm, prim::String* interfaceName, void* context,
                                        prim::Dictionary* event) {
    // Reuses the peer-link event: the interface name goes as the first value, the event dictionary
    // as the second, with 0 as the number.
    __WiFiManagerPeerLinkEventCallback(dm, interfaceName, event, 0, context);
}

void __WiFiManagerCachedNetworkAvailableCallback(WiFiDeviceManager* dm, prim::Value* data, void* context) {
    dispatchDataToClients(asManager(context), dm, 21, data);
}

void __WiFiManagerScanBackoffReportCallback(WiFiDeviceManager* dm, prim::Value* data, void* context) {
    dispatchDataToClients(asManager(context), dm, 25, data);
}

void __WiFiManagerRangingReportCallback(WiFiDeviceManager* dm, prim::Value* report, void* context) {
    auto* manager = asManager(context);
    if (!manager || !report) return;
    // Fetched once, before the loop, since the name depends on `dm` and not on the client.
    auto ifName = prim::Ref<prim::String>::retain(WiFiDeviceManagerGetInterfaceName(dm));
    for (const auto& client : manager->clients.snapshot())
        WiFiClientDispatchRangingReportEvent(client.get(), dm, ifName, prim::Ref<prim::Value>::retain(report));
}

void __WiFiManagerLeakyApCallback(WiFiDeviceManager* /*dm*/, prim::Value* data, void* context) {
    // Null `data` is passed on; only a null manager stops the call.
    if (auto* manager = asManager(context)) WiFiManagerStoreLeakyAPData(manager, data);
}

// Answers a device manager's question through its out-pointers, either of which may be null.
// Without a manager or `dm` nothing is written, so the caller should set defaults beforehand.
void __WiFiManagerBatteryInfoCallback(WiFiDeviceManager* dm, int32_t* batteryLevel, uint8_t* externalPowerConnected,
                                      void* context) {
    auto* manager = asManager(context);
    if (!manager || !dm) return;
    if (batteryLevel) *batteryLevel = manager->batteryLevel;
    if (externalPowerConnected) *externalPowerConnected = manager->externalPowerConnected;
}
