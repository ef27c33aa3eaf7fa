// Driver events that change the association: link up and down (with the
// deauthentication analysis), roams, radio power, the primary-interface
// check, decryption failures, background-scan discoveries, the driver's
// blacklist request, driver availability and the router's IPv4 address.
#include <string>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }



prim::Value* bssidOf(WiFiNetwork* network) { return network ? WiFiNetworkGetProperty(network, "BSSID") : nullptr; }

void restartAutoJoin(WiFiDeviceManager* dm) { WiFiDeviceManagerTriggerAutoJoin(dm, 2); }

void processDeauth(WiFiDeviceManager* dm, WiFiDevice* device, prim::String* name) {
    auto info = Ref<prim::Dictionary>::adopt(WiFiDeviceCopyDeauthInfo(device, name));
    auto* current = dm->currentNetwork.get();
    if (!info || !current) return;
    auto ea = info->getString("DEAUTH_EA");
    auto* bssid = dynamic_cast<prim::String*>(bssidOf(current));
    auto reason = info->getInt("DEAUTH_REASON");
    if (!ea || !bssid || *ea != bssid->value() || !reason) return;
    const int32_t r = static_cast<int32_t>(*reason);
    if (r == 15) {
        if (!__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), current) && dm->autoJoinState == 0) {
            // A managed 802.1X network is left to its policy; others ask for
            // the password again. The link's record is the driver's: the
            // known record tells whether a profile installed the network.
            const bool enterprise = __WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(dm, current);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: hasEnterprisePolicy: %s\n", "__WiFiDeviceManagerProcessDeauth",
                             enterprise ? "YES" : "NO");
            if (enterprise)
                WiFiDeviceCancelEAP(device, current, 1);
            else
                dm->autoJoinState = __WiFiDeviceManagerDispatchNotification(dm, 1, current);
        }
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, current, true, 4, 0, bssid);
    } else if (r == 23) {
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, current, true, 4, 0, bssid);
    }
    __WiFiDeviceManagerManageProblematicNetworks(dm, current, true, 4, r);
}

// Whether `network`'s access point is at the edge of what `known` knows of
// its network, logged when it is.
bool isEdgeBss(WiFiNetwork* known, WiFiNetwork* network) {
    auto* bssid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"));
    const bool edge = bssid && WiFiNetworkIsEdgeBss(known, bssid);
    if (edge) WiFiLoggingPrint(kWiFiLogNotice, "Edge BSS detected - %@\n", bssid);
    return edge;
}

void logMultiAP(WiFiNetwork* known) {
    if (WiFiNetworkIsMultiAP(known))
        WiFiLoggingPrint(kWiFiLogNotice, "Detected multiAP environment for %@\n", WiFiNetworkGetSSID(known));
}

void linkUp(WiFiDeviceManager* dm, WiFiDevice* device, prim::String* name, WiFiNetwork* network) {
    dm->linkUp = true;
    dm->linkUpTime = now();
    // Media on a moving network (a train's, a bus's) says nothing of the user staying.
    dm->currentNetworkIsMoving = dm->networkStore && dm->networkStore->isMovingNetwork(network);
    if (!dm->currentNetworkIsMoving) __WiFiDeviceManagerAddMediaPlaybackStateObserver(dm);
    dm->currentNetwork = Ref<WiFiNetwork>::retain(network);
    if (dm->thqEnabled) WiFiDeviceManagerDisassociate(dm, device, 13);
    __WiFiDeviceManagerSetInterfaceRank(dm, network);
    __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(dm, network);
    bool edge = false;
    if (dm->broadcastNetworks) {
        // The roam profile follows what is known of this network's access points.
        auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network);
        if (known) {
            edge = isEdgeBss(known, network);
            logMultiAP(known);
        }
        WiFiDeviceSetRoamParams(device, name, known ? __WiFiDeviceManagerEvaluateAPEnvironment(dm, known) : 1, 0);
    }
    WiFiLQAMgrLinkStateNotify(dm->lqaManager.get(), network, 0, edge);
    if (WiFiNetworkIsHotspot20(network)) __WiFiDeviceManagerSetBackgroundScan(dm);
    dm->learnHiddenProperty = false;
    if (auto* hidden = __WiFiDeviceManagerSetMemberOf(dm->directedNetworks.get(), network)) {
        auto* type = dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(hidden, "WiFiManagerKnownNetworksEventType"));
        if (!WiFiNetworkIsProfileBased(hidden) && (!type || type->int64Value() != 3)) {
            dm->learnHiddenProperty = true;
            WiFiLoggingPrint(kWiFiLogNotice, "Enabling learning logic for Hidden property of the network\n");
        }
    }
    dm->currentRssi = 0;
    WiFiDeviceRequestAssociatedSleep(device, __WiFiDeviceManagerIsAssociatedSleepAllowed(dm, network));
}

void linkDown(WiFiDeviceManager* dm, WiFiDevice* device, prim::String* name, prim::Dictionary* event) {
    __WiFiDeviceManagerRemoveMediaPlaybackStateObserver(dm);
    dm->linkUp = false;
    dm->linkUpTime = 0;
    dm->userForced = false;
    processDeauth(dm, device, name);
    const int32_t state = dm->autoJoinState;
    if (auto code = event->getInt("LINKDOWN_REASON_CODE")) {
        // A triggered disconnect (3) or a beacon loss at a weak signal (4)
        // counts against the access point in the known record.
        const int32_t bssReason = *code == 6 ? 3 : (*code == 2 && dm->currentRssi <= -81) ? 4 : 0;
        auto* known =
            bssReason ? __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), dm->currentNetwork.get()) : nullptr;
        if (known) WiFiNetworkSetBssDisconnectReason(known, dynamic_cast<prim::String*>(bssidOf(known)), bssReason);
        if (known && WiFiDeviceManagerGetCallback<K::NetworkChanged>(dm))
            __WiFiDeviceManagerPerformLater(dm, [dm = Ref<WiFiDeviceManager>::retain(dm), k = Ref<WiFiNetwork>::retain(known)] {
                __WiFiDeviceManagerNotify<K::NetworkChanged>(dm.get(), k.get());
            });
    }
    WiFiLQAMgrLinkStateNotify(dm->lqaManager.get(), nullptr, 1, false);
    if (dm->currentNetwork && WiFiNetworkIsEAP(dm->currentNetwork.get()))
        WiFiDeviceCancelEAP(device, dm->currentNetwork.get(), 0);
    while (!dm->roamEvents->empty()) dm->roamEvents->removeAt(dm->roamEvents->size() - 1);
    if (state != 14) {
        dm->autoJoinTrigger = 4;
        restartAutoJoin(dm);
    }
    if (dm->voltraClient && !dm->autoJoinEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: disassociated and auto-join disabled. Releasing Voltra resource.\n",
                         "__WiFiDeviceManagerLinkEventCallback");
        WiFiDeviceManagerReleaseVoltraResource(dm);
    }
    __WiFiDeviceManagerSetInterfaceRank(dm, nullptr);
    dm->currentRssi = 0;
    __WiFiDeviceManagerIgnorePendingActiveProbe(dm);
    WiFiDeviceRequestAssociatedSleep(device, false);
}

} // namespace

void __WiFiDeviceManagerLinkEventCallback(WiFiDevice* device, prim::String* name, void* context,
                                          prim::Dictionary* event) {
    auto* dm = asManager(context);
    if (!dm || !event) return;
    auto record = event->get("LINK_CHANGED_NETWORK");
    dm->transitionAttempts = 0;
    if (dm->noiManager) dm->noiManager->disarmHomeNetworkTransitionTimer();
    if (WiFiDeviceManagerGetCallback<K::DeviceLink>(dm))
        __WiFiDeviceManagerPerformLater(dm, [dm = Ref<WiFiDeviceManager>::retain(dm), device = Ref<WiFiDevice>::retain(device),
                   e = Ref<prim::Dictionary>::retain(event)] {
            __WiFiDeviceManagerNotify<K::DeviceLink>(dm.get(), device.get(), e.get());
        });
    if (record) {
        auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
        if (network) linkUp(dm, device, name, network.get());
    } else {
        linkDown(dm, device, name, event);
    }
}

void __WiFiDeviceManagerRoamEventCallback(WiFiDevice* device, prim::String* name, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    dm->currentRssi = 0;
    __WiFiDeviceManagerIgnorePendingActiveProbe(dm);
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) return;
    bool edge = false;
    if (auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network.get())) {
        // The access point roamed to joins the network's known ones: the roam
        // profile counts it, and the record the owner hears of below carries
        // it into the stored network.
        WiFiNetworkSetKnownBssUsageData(known, network.get());
        WiFiNetworkSetProperty(network.get(), "networkKnownBSSListKey", WiFiNetworkGetKnownBssList(known));
        edge = isEdgeBss(network.get(), network.get());
        logMultiAP(known);
        WiFiDeviceSetRoamParams(device, name, __WiFiDeviceManagerEvaluateAPEnvironment(dm, network.get()), 0);
        auto* from = dm->currentNetwork.get();
        auto originBSSID = bssidOf(from), originChannel = from ? WiFiNetworkGetProperty(from, "CHANNEL") : nullptr;
        auto destBSSID = bssidOf(network.get()), destChannel = WiFiNetworkGetProperty(network.get(), "CHANNEL");
        if (originBSSID && originChannel && destBSSID && destChannel && dm->roamEvents->size() < 100)
            dm->roamEvents->append(prim::dict({{"RoamOriginBSSID", Ref<prim::Value>::retain(originBSSID)},
                                               {"RoamOriginChannel", Ref<prim::Value>::retain(originChannel)},
                                               {"RoamDestBSSID", Ref<prim::Value>::retain(destBSSID)},
                                               {"RoamDestChannel", Ref<prim::Value>::retain(destChannel)},
                                               {"RoamTimestamp", prim::Date::now()}}));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: transition attempts# %d\n",
                     "__WiFiDeviceManagerUpdateNetworkTransitionStateOnBssidChanged", dm->transitionAttempts);
    dm->transitionAttempts = -1;
    __WiFiDeviceManagerAttemptNetworkTransition(dm, 4);
    dm->currentNetwork = network;
    WiFiLQAMgrLinkStateNotify(dm->lqaManager.get(), network.get(), 2, edge);
    __WiFiDeviceManagerNotify<K::BssidChanged>(dm, device, network.get());
}

void __WiFiDeviceManagerPowerChangedCallback(WiFiDevice* device, prim::String* name, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    const uint32_t power = WiFiDeviceGetPower(device, name);
    if (power != 1) __WiFiDeviceManagerStopTHQ(dm);
    if (power == dm->power) {
        if (power != 1) return;
        dm->autoJoinTrigger = 3;
        restartAutoJoin(dm);
        __WiFiDeviceManagerSetBackgroundScan(dm);
    } else {
        // The radio changed under the manager: the manager's state wins.
        if (WiFiDeviceSetPower(device, name, dm->power) != 0) return;
        __WiFiDeviceManagerUpdatePower(dm);
        if (power != 1) return;
    }
    if (WiFiDeviceIsPairlaneCapable(device) && !WiFiDeviceGetPairlaneInterfaceName(device))
        __WiFiDeviceCreatePairlaneInterface(device);
}

void __WiFiDeviceManagerPrimaryCheckCallback(WiFiDevice* device, prim::String* name, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) return;
    auto* ssid = WiFiNetworkGetSSID(network.get());
    const bool routable = WiFiDeviceIsInterfaceRoutable(device);
    if (routable) {
        const bool primary = __WiFiDeviceCheckPrimaryInterface(device);
        WiFiDeviceSetProperty(device, name, "IO80211InterfaceWiFiPrimary", prim::boolean(primary));
        WiFiLoggingPrint(kWiFiLogNotice,
                         primary ? "WiFi(%@) has valid IP Address and primary interface for network: %@, Preventing "
                                   "Disassociation\n"
                                 : "WiFi(%@) has valid IP Address but not the primary interface for network: %@, "
                                   "Preventing Disassociation\n",
                         name, ssid);
        return;
    }
    if (WiFiNetworkIsAdHoc(network.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ad-Hoc Network. Preventing disassociation\n");
        return;
    }
    if (dm->autoJoinState == 14) return;
    WiFiLoggingPrint(kWiFiLogNotice, "WiFi(%@) failed to become %s interface for network: %@\n", name,
                     WiFiDeviceIsInterfaceRoutable(device) ? "primary" : "routable", ssid);
    if (WiFiNetworkIsEAP(network.get())) {
        WiFiDeviceCancelEAP(device, network.get(), 0);
    } else {
        auto* autoJoined = dynamic_cast<prim::Date*>(WiFiNetworkGetProperty(network.get(), "lastAutoJoined"));
        auto* joined = dynamic_cast<prim::Date*>(WiFiNetworkGetProperty(network.get(), "lastJoined"));
        if (!autoJoined || (joined && joined->secondsSinceReferenceDate() > autoJoined->secondsSinceReferenceDate())) {
            WiFiLoggingPrint(kWiFiLogNotice, "Network was intentionally joined.  Preventing disassociation.\n");
            return;
        }
    }
    WiFiDeviceManagerDisassociate(dm, device, 11);
    auto* flags = dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(network.get(), "WEP_AUTH_Flags"));
    if (WiFiNetworkIsWEP(network.get()) && !WiFiNetworkIsEAP(network.get()) && flags && (flags->int64Value() & 4)) {
        if (!__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), network.get())) {
            __WiFiDeviceManagerManageProblematicNetworks(dm, network.get(), true, 1, 0);
            dm->autoJoinState = __WiFiDeviceManagerDispatchNotification(dm, 1, network.get());
            if (dm->autoJoinState == 14)
                WiFiLoggingPrint(kWiFiLogNotice, "Dispatched password panel for open auth WEP network: %@\n", ssid);
        }
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network.get(), true, 1, 0, bssidOf(network.get()));
    }
}

void __WiFiDeviceManagerDecryptionEventCallback(WiFiDevice* device, prim::String* name, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) return;
    auto* current = dm->currentNetwork.get();
    if (!current || !WiFiNetworkIsEqual(current, network.get()) || WiFiNetworkIsWPA(network.get()) ||
        WiFiNetworkIsEAP(network.get())) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s:CORVEX80211_M_DECRYPTION_FAILURE! omitting disassociate because this is a WPA network\n",
                         "void __WiFiDeviceManagerDecryptionEventCallback(WiFiDeviceRef, PlbStringRef, void *)");
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Received a decryption failure from the device.  Disassociating. \n");
    auto keep = Ref<WiFiNetwork>::retain(current);
    WiFiDeviceManagerDisassociate(dm, device, 10);
    if (!__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), keep.get())) {
        __WiFiDeviceManagerManageProblematicNetworks(dm, keep.get(), true, 3, 0);
        dm->autoJoinState = __WiFiDeviceManagerDispatchNotification(dm, 1, keep.get());
    }
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, keep.get(), true, 3, 0, bssidOf(keep.get()));
}

void __WiFiDeviceManagerBackgroundScanNetworkCallback(WiFiDevice* device, prim::String* name, prim::Array* found,
                                                      void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    dm->forceFullScan = true;
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
    if (found && WiFiDeviceIsWoWCapable(device) && WiFiDeviceIsWoWEnabled(device) && !current) {
        auto heard = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecords(found));
        if (heard && !heard->empty() && !dm->backgroundScanNetworks->empty()) {
            long best = -1;
            for (const auto& item : *heard) {
                auto* n = dynamic_cast<WiFiNetwork*>(item.get());
                auto* ssid = n ? WiFiNetworkGetSSID(n) : nullptr;
                if (!ssid) continue;
                for (size_t i = 0; i < dm->backgroundScanNetworks->size(); ++i) {
                    auto* c = dynamic_cast<WiFiNetwork*>(dm->backgroundScanNetworks->at(i).get());
                    auto* cs = c ? WiFiNetworkGetSSID(c) : nullptr;
                    if (cs && cs->isEqual(*ssid)) {
                        if (best < 0 || long(i) < best) best = long(i);
                        break;
                    }
                }
            }
            if (best < 0) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "PNO networks not from background scan candidates (known networks). Nothing to do.\n");
            } else {
                auto* candidate = dynamic_cast<WiFiNetwork*>(dm->backgroundScanNetworks->at(size_t(best)).get());
                if (!dm->currentNetwork || !WiFiNetworkIsEqual(dm->currentNetwork.get(), candidate)) {
                    WiFiLoggingPrint(kWiFiLogNotice, "Previous network is different from PNO network. Promoting %@.\n",
                                     WiFiNetworkGetSSID(candidate));
                    dm->currentNetwork = Ref<WiFiNetwork>::retain(candidate);
                    dm->autoJoinTrigger = 5;
                    WiFiDeviceManagerAbortAutoJoin(dm);
                    restartAutoJoin(dm);
                } else {
                    WiFiLoggingPrint(kWiFiLogNotice, "Previous network is the same as PNO network. Nothing to do.\n");
                }
            }
        }
    }
    // The owner never hears the names of the networks found.
    if (found)
        for (const auto& item : *found)
            if (auto d = prim::cast<prim::Dictionary>(item)) {
                d->remove("SSID_STR");
                d->remove("SSID");
            }
    __WiFiDeviceManagerNotify<K::BackgroundScanNetworkDiscovered>(dm, static_cast<prim::Value*>(found));
}

void __WiFiDeviceManagerBlackListNetworkCallback(WiFiDevice*, prim::String* name, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    const char* fn = __func__;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Processing BlackList Network Event\n", fn);
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Received blackList event, but we are not associated\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Blacklisting %@ for Background Scan\n", fn, WiFiNetworkGetSSID(network.get()));
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network.get(), true, 2, 0, bssidOf(network.get()));
}

void __WiFiDeviceManagerAvailableCallback(WiFiDevice*, prim::String*, prim::Value* event, void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    __WiFiDeviceManagerNotify<K::DeviceAvailable>(dm, event);
    auto* dict = dynamic_cast<prim::Dictionary*>(event);
    auto available = dict ? prim::cast<prim::Boolean>(dict->get("DRIVER_AVAILABLE")) : nullptr;
    if (!available) return;
    if (available->value()) {
        if (dm->thqSession && dm->thqInRecovery) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: THQ is in recovery. Driver is available. Restarting THQ network!\n",
                             __func__);
            // On the channel chosen before the reset, with the session still
            // held (the start reuses it rather than attaching a second one).
            __WiFiDeviceManagerStartTHQ(dm);
        }
        restartAutoJoin(dm);
        return;
    }
    if (dm->thqSession) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: THQ is in session. Driver is unavailable. Starting recovery timer!\n",
                         __func__);
        dm->thqInRecovery = true;
        WiFiDeviceArmTimer(dm->thqTimer, 90);
    }
    WiFiDeviceManagerAbortAutoJoin(dm);
}

void __WiFiDeviceManagerRouterIpv4Callback(WiFiDevice* device, prim::String* name, prim::Dictionary* ipv4,
                                           void* context) {
    auto* dm = asManager(context);
    if (!dm) return;
    dm->inCriticalPhase = false;
    WiFiDeviceArmTimer(dm->fastLinkSetupPhaseTimer, kWiFiDeviceTimerNever);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Disabling critical phase\n", __func__);
    auto* own = WiFiDeviceGetInterfaceName(device);
    const bool same = own && name && own->isEqual(*name);
    const bool routable = WiFiDeviceIsInterfaceRoutable(device);
    auto network = routable ? Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name)) : nullptr;
    // The daily home-network check runs while the link has a router.
    if (same && network && dm->noiManager) dm->noiManager->armHomeNetworkTransitionTimer(dm);
    __WiFiDeviceManagerNotify<K::IPv4>(dm, name, network.get(), same, routable);
    // The router the link-quality manager probes.
    WiFiLQAMgrSetRouterIpv4Addr(dm->lqaManager.get(), name, ipv4);
}


