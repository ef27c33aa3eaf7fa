// The known-network lists (visible, hidden, Hotspot 2.0 accounts and their
// ANQP queries, switched off), whether a list change ends the current link,
// the background scan the chip runs on its own, and the small setters the
// manager's preferences reach the device manager through.
#include <algorithm>
#include <string>
#include <vector>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr size_t kMaxBgScanKnownNetworks = 16;
constexpr size_t kMaxBgScanExtraNetworks = 180;
constexpr int32_t kHotspot20Capability = 45;

// Element ids of the ANQP queries (IEEE 802.11u): roaming consortium, NAI
// realm, 3GPP cellular network, domain name list; 3 closes the list.
constexpr int64_t kAnqpRoamingConsortium = 261;
constexpr int64_t kAnqpNaiRealm = 263;
constexpr int64_t kAnqp3gpp = 264;
constexpr int64_t kAnqpDomainName = 268;

bool arraysEqual(const prim::Array* a, const prim::Array* b) {
    const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i) {
        auto x = a->at(i), y = b->at(i);
        if (!x || !y || !x->isEqual(*y)) return false;
    }
    return true;
}

void replaceContents(prim::Array* stored, const prim::Array* with) {
    if (!stored) return;
    while (!stored->empty()) stored->removeAt(stored->size() - 1);
    if (with)
        for (const auto& v : *with) stored->append(v);
}

Ref<prim::Array> hs20Queries(const prim::Array* accounts) {
    auto ids = prim::Array::make();
    auto add = [&](int64_t id) {
        for (const auto& v : *ids)
            if (auto n = prim::cast<prim::Number>(v); n && n->int64Value() == id) return;
        ids->append(id);
    };
    for (const auto& item : *accounts) {
        auto* account = dynamic_cast<WiFiNetwork*>(item.get());
        if (!account) continue;
        if (WiFiNetworkGetProperty(account, "DomainName")) add(kAnqpDomainName);
        if (WiFiNetworkGetProperty(account, "NaiRealmName")) add(kAnqpNaiRealm);
        if (WiFiNetworkGetProperty(account, "MCCandMNC")) add(kAnqp3gpp);
        if (WiFiNetworkGetProperty(account, "RoamingConsortiumOIs")) add(kAnqpRoamingConsortium);
    }
    if (ids->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Nothing to query about\n", "__WiFiDeviceManagerPrepareHS20Queries");
        return ids;
    }
    ids->append(3);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: created queries %@\n", "__WiFiDeviceManagerPrepareHS20Queries", ids.get());
    return ids;
}

bool sameBSSID(WiFiNetwork* a, WiFiNetwork* b) {
    auto x = WiFiNetworkGetProperty(a, "BSSID"), y = WiFiNetworkGetProperty(b, "BSSID");
    return x && y && x->isEqual(*y);
}

bool sameSSIDBytes(WiFiNetwork* a, WiFiNetwork* b) {
    auto* x = WiFiNetworkGetSSIDData(a);
    auto* y = WiFiNetworkGetSSIDData(b);
    if (x && y) return x->isEqual(*y);
    auto* s = WiFiNetworkGetSSID(a);
    auto* t = WiFiNetworkGetSSID(b);
    return s && t && s->isEqual(*t);
}

double lastAssociation(const WiFiNetwork* network) {
    auto* date = WiFiNetworkGetLastAssociationDate(network);
    return date ? date->secondsSinceReferenceDate() : -1e300;
}

} // namespace


void WiFiDeviceManagerSetNetworks(WiFiDeviceManager* dm, const prim::Array* networks) {
    const char* fn = __func__;
    if (!dm) return;
    auto* device = dm->device.get();
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, WiFiDeviceManagerGetInterfaceName(dm)));
    auto broadcast = prim::Array::make(), directed = prim::Array::make(), hs20 = prim::Array::make(),
         hs20Disabled = prim::Array::make(), disabled = prim::Array::make(), all = prim::Array::make();
    bool shouldDisassociate = true;
    auto* currentSSID = current ? WiFiNetworkGetSSID(current.get()) : nullptr;
    if (currentSSID && dm->removedCurrentNetworkSSID && currentSSID->isEqual(*dm->removedCurrentNetworkSSID)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: '%@' removed via Nimbra, shouldDisassociate = FALSE\n", fn, currentSSID);
        shouldDisassociate = false;
    }
    if (current) {
        auto known = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm, current.get()));
        if (!known) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: '%@' not previously known, shouldDisassociate = FALSE\n", fn,
                             currentSSID);
            shouldDisassociate = false;
        }
    }
    if (!networks) WiFiLoggingPrint(kWiFiLogNotice, "%s: null networks\n", fn);
    const bool hs20Capable = WiFiDeviceHasCapability(device, kHotspot20Capability);
    if (networks)
        for (const auto& item : *networks) {
            all->append(item); // the list as handed over
            auto* entry = dynamic_cast<WiFiNetwork*>(item.get());
            if (!entry) continue;
            if (shouldDisassociate && (!current || WiFiNetworkIsEqual(entry, current.get()))) shouldDisassociate = false;
            if (current) {
                if (WiFiNetworkIsHotspot20(current.get()) && WiFiNetworkIsHotspot20(entry) &&
                    sameBSSID(current.get(), entry)) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: connected to the same HS2.0 BSSID, shouldDisassociate = FALSE\n",
                                     fn);
                    shouldDisassociate = false;
                }
                if (WiFiNetworkHasCommonSSID(current.get()) && sameSSIDBytes(current.get(), entry)) {
                    WiFiLoggingPrint(kWiFiLogNotice,
                                     "%s: connected to the same ambiguous SSID network %@, shouldDisassociate = FALSE\n",
                                     fn, currentSSID);
                    shouldDisassociate = false;
                }
            }
            if (WiFiNetworkGetProperty(entry, "DomainName")) {
                if (!hs20Capable) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: device does not support HS2.0. Will not program HS2.0 account\n",
                                     fn);
                    continue;
                }
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Adding HS20 Account: %@\n", fn, entry);
                (WiFiNetworkIsEnabled(entry) ? hs20 : hs20Disabled)->append(item);
            } else if (WiFiNetworkIsEnabled(entry)) {
                if (WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(entry)) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ is disabled until first user join\n", fn,
                                     WiFiNetworkGetSSID(entry));
                    continue;
                }
                broadcast->append(item);
                if (WiFiNetworkIsDirected(entry)) directed->append(item);
            } else {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: skipping disabled network %@\n", fn, WiFiNetworkGetSSID(entry));
                disabled->append(item);
            }
        }
    const bool unchanged = arraysEqual(broadcast.get(), dm->broadcastNetworks.get()) &&
                           arraysEqual(directed.get(), dm->directedNetworks.get()) &&
                           arraysEqual(hs20.get(), dm->hs20EnabledAccounts.get());
    dm->networks = all;
    replaceContents(dm->broadcastNetworks.get(), broadcast.get());
    replaceContents(dm->directedNetworks.get(), directed.get());
    replaceContents(dm->hs20EnabledAccounts.get(), hs20.get());
    replaceContents(dm->hs20DisabledAccounts.get(), hs20Disabled.get());
    replaceContents(dm->disabledNetworks.get(), disabled.get());
    replaceContents(dm->hs20QueryIds.get(), nullptr);
    if (!hs20->empty()) replaceContents(dm->hs20QueryIds.get(), hs20Queries(hs20.get()).get());
    if (unchanged && current && WiFiNetworkSupportsDashlink(current.get())) {
        __WiFiDeviceManagerSetInterfaceRank(dm, current.get());
        __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(dm, current.get());
    }
    if (!unchanged) {
        if (!current || shouldDisassociate) WiFiDeviceManagerAbortAutoJoin(dm);
        dm->mStageAutoJoinAttempts = 0;
        __WiFiDeviceManagerResetRetryIntervals(dm, 2);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: currentNetwork: %@, shouldDisassociate %d\n", fn,
                         currentSSID ? static_cast<prim::Value*>(currentSSID) : prim::str("None").get(),
                         shouldDisassociate ? 1 : 0);
        if (shouldDisassociate && current) WiFiDeviceManagerDisassociate(dm, device, 9);
    }
    current = nullptr;
    dm->autoJoinTrigger = 14;
    WiFiDeviceManagerTriggerAutoJoin(dm, 0);
    __WiFiDeviceManagerSetBackgroundScan(dm);
}

prim::Array* __WiFiDeviceManagerCopyBackgroundScanList(WiFiDeviceManager* dm, bool* forceOut) {
    auto list = prim::Array::make();
    bool force = false;
    if (dm->userInteractionMode == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Device is inactive since boot. Skip programming SSID into background scan\n");
    } else if (!dm->userAutoJoinState) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: User disabled auto join. Skip programming SSID into background scan\n",
                         "__WiFiDeviceManagerSetBackgroundScan");
    } else {
        std::vector<Ref<WiFiNetwork>> known;
        for (const auto& item : *dm->broadcastNetworks) {
            auto* n = dynamic_cast<WiFiNetwork*>(item.get());
            if (!n || __WiFiDeviceManagerSetContainsNetwork(dm->bgScanBlacklist.get(), n) || WiFiNetworkIsAdHoc(n) ||
                !WiFiNetworkIsWoWAllowed(n))
                continue;
            if (__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), n) &&
                !__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, n))
                continue;
            known.push_back(Ref<WiFiNetwork>::retain(n));
        }
        auto current = Ref<WiFiNetwork>::adopt(
            WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
        if (current && WiFiNetworkIsHotspot20(current.get()) &&
            !__WiFiDeviceManagerSetContainsNetwork(dm->bgScanBlacklist.get(), current.get()) &&
            std::none_of(known.begin(), known.end(), [&](const auto& n) { return WiFiNetworkIsEqual(n.get(), current.get()); }))
            known.push_back(current);
        std::stable_sort(known.begin(), known.end(),
                         [](const auto& a, const auto& b) { return lastAssociation(a.get()) > lastAssociation(b.get()); });
        if (known.size() > kMaxBgScanKnownNetworks) known.resize(kMaxBgScanKnownNetworks);
        // A change of hotspot treatment ends the walk; one of the triggered
        // disconnect treatment only forces.
        bool walking = true;
        for (const auto& n : known) {
            list->append(n);
            if (!walking) continue;
            const bool trgDisc = __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, n.get());
            if (trgDisc != __WiFiDeviceManagerSetContainsNetwork(dm->bgScanTrgDiscNetworks.get(), n.get())) force = true;
            const bool wasHotspot = __WiFiDeviceManagerSetContainsNetwork(dm->bgScanHotspotNetworks.get(), n.get());
            const bool hotspot = __WiFiDeviceManagerIsBGScanOffloadBarred(dm, n.get());
            if (hotspot && !wasHotspot) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s Force reprogram Bgscan list for hotspot %@\n",
                                 "__WiFiDeviceManagerSetBackgroundScan", WiFiNetworkGetSSID(n.get()));
                force = true;
                walking = false;
            } else if (!hotspot && wasHotspot) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s Force reprogram Bgscan list for clear hotspot %@\n",
                                 "__WiFiDeviceManagerSetBackgroundScan", WiFiNetworkGetSSID(n.get()));
                force = true;
                walking = false;
            }
        }
    }
    size_t extra = 0;
    for (const auto& item : *dm->bgScanExtraNetworks) {
        if (extra++ == kMaxBgScanExtraNetworks) break;
        list->append(item);
    }
    if (forceOut) *forceOut = force;
    return list.detach();
}

void __WiFiDeviceManagerSetBackgroundScan(WiFiDeviceManager* dm) {
    if (!dm) return;
    auto* device = dm->device.get();
    if (!WiFiDeviceIsWoWCapable(device)) return;
    if (dm->power != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "Device NOT POWERED. Skip programming Background Scan\n");
        return;
    }
    bool force = false;
    auto list = Ref<prim::Array>::adopt(__WiFiDeviceManagerCopyBackgroundScanList(dm, &force));
    auto* name = WiFiDeviceManagerGetInterfaceName(dm);
    if (force || !arraysEqual(list.get(), dm->backgroundScanNetworks.get())) {
        auto request = Ref<prim::Dictionary>::adopt(CreateBGScanRequest(dm, list.get()));
        if (int32_t err = WiFiDeviceSetBackgroundScan(device, name, request.get())) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "__WiFiDeviceSetBackgroundScan returned err=%d\n", err);
            return;
        }
        replaceContents(dm->backgroundScanNetworks.get(), list.get());
        // Whether the link may stay up in sleep depends on what the chip now looks for.
        WiFiDeviceManagerUpdateAssociatedSleep(dm);
        return;
    }
    if (dm->bgScanCacheEnabled == dm->programmedBGScanCacheState) {
        WiFiLoggingPrint(kWiFiLogNotice, "No Change in Background Scan Networks, Skip Re-Programming Background Scan\n");
        return;
    }
    auto request = Ref<prim::Dictionary>::adopt(CreateBGScanRequest(dm, list.get()));
    (void)WiFiDeviceSetBackgroundScan(device, name, request.get());
}

void WiFiDeviceManagerSetRemovedCurrentNetwork(WiFiDeviceManager* dm, const prim::String* ssid) {
    if (!dm) return;
    if (!ssid) {
        dm->removedCurrentNetworkSSID = nullptr;
        return;
    }
    auto* currentSSID = dm->currentNetwork ? WiFiNetworkGetSSID(dm->currentNetwork.get()) : nullptr;
    if (currentSSID && currentSSID->isEqual(*ssid))
        dm->removedCurrentNetworkSSID = Ref<prim::String>::retain(const_cast<prim::String*>(ssid));
}

void WiFiDeviceManagerSetJoinMode(WiFiDeviceManager* dm, int32_t joinMode) {
    if (!dm) return;
    // Mode 5 asks for one ask-to-join attempt now and is not kept.
    if (joinMode == 5) {
        WiFiDeviceManagerSetOneShotAskToJoin(dm, true);
        return;
    }
    dm->joinMode = joinMode;
    dm->askToJoinEnabled = joinMode == 0;
    WiFiATJMgrSetEnabled(dm->askToJoinManager.get(), joinMode == 0);
}

void WiFiDeviceManagerSetUserInteractionMode(WiFiDeviceManager* dm, int32_t mode) {
    if (!dm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %d\n", __func__, mode);
    const int32_t previous = dm->userInteractionMode;
    dm->userInteractionMode = mode;
    WiFiATJMgrSetUserInteractionMode(dm->askToJoinManager.get(), mode);
    if (mode == 3) __WiFiDeviceManagerAttemptNetworkTransition(dm, 0);
    if (mode != 0 && previous == 0) __WiFiDeviceManagerSetBackgroundScan(dm);
}

void WiFiDeviceManagerSetBlacklistingDisabled(WiFiDeviceManager* dm, bool disabled) {
    if (!dm) return;
    if (disabled) {
        __WiFiDeviceManagerClearProblematicState(dm, 0);
        replaceContents(dm->userCanceledNetworks.get(), nullptr);
        replaceContents(dm->bgScanBlacklist.get(), nullptr);
    }
    dm->blacklistingDisabled = disabled;
}

void WiFiDeviceManagerSetBGScanNetworks(WiFiDeviceManager* dm, const prim::Value* networks) {
    if (!dm) return;
    replaceContents(dm->bgScanExtraNetworks.get(), dynamic_cast<const prim::Array*>(networks));
    __WiFiDeviceManagerSetBackgroundScan(dm);
}

void WiFiDeviceManagerSetBluetoothState(WiFiDeviceManager* dm, int32_t state, int64_t flags) {
    if (!dm) return;
    dm->bluetoothState = static_cast<uint32_t>(state);
    dm->bluetoothFlags = static_cast<uint32_t>(flags);
    dm->autoJoinTrigger = 2;
    WiFiDeviceManagerTriggerAutoJoin(dm, 1);
}

bool WiFiDeviceManagerIsBluetoothHandsfreeConnected(const WiFiDeviceManager* dm) {
    return dm && dm->bluetoothState == 102 && (dm->bluetoothFlags & 1u) != 0;
}

void WiFiDeviceManagerSetWAPIEnabled(WiFiDeviceManager* dm, uint8_t flag) {
    if (!dm) return;
    dm->wapiEnabled = flag;
    WiFiDeviceSetWapiEnabled(dm->device.get(), flag != 0);
}

WiFiNetwork* WiFiDeviceManagerGetPreviousNetwork(const WiFiDeviceManager* dm) {
    return dm ? dm->currentNetwork.get() : nullptr;
}

WiFiNetwork* WiFiDeviceManagerCopyMergedKnownNetwork(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network) return nullptr;
    WiFiNetwork* known = nullptr;
    for (auto* list : {dm->broadcastNetworks.get(), dm->directedNetworks.get(), dm->networks.get()})
        if (!known && list) known = __WiFiDeviceManagerSetMemberOf(list, network);
    if (!known) return nullptr;
    WiFiNetwork* merged = WiFiNetworkCreateCopy(nullptr, known);
    WiFiNetworkMerge(merged, network);
    return merged;
}

void WiFiDeviceManagerSetHomeNetwork(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network || !dm->noiManager) return;
    WiFiNetwork* known = dm->broadcastNetworks ? __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network)
                                               : nullptr;
    if (!known && dm->directedNetworks) known = __WiFiDeviceManagerSetMemberOf(dm->directedNetworks.get(), network);
    if (known) dm->noiManager->setHomeNetwork(known);
}

void WiFiDeviceManagerSetPreviousNetwork(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (dm) dm->currentNetwork = Ref<WiFiNetwork>::retain(network);
}

int32_t WiFiDeviceManagerClearPendingScan(WiFiDeviceManager* dm) {
    if (!dm) return 0;
    WiFiDeviceClearPendingCommand(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm));
    return 0;
}
