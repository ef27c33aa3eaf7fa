// The manager's known-network list: the cache loaded once from "List of
// known networks", the adjusted and priority lists the device managers are
// given, network expiry, and every operation that changes the list (add,
// replace, update, remove, enable, flush, merge). All of it runs on the
// manager's run loop and works on the WiFiManager's fields.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_network.h"

struct WiFiManager;

// Add reasons (stored as "WiFiManagerKnownNetworksEventType").
enum : int32_t {
    kWiFiKnownNetworkAddClient = 1,
    kWiFiKnownNetworkAddSync = 3,
    kWiFiKnownNetworkAddGuessed24GHz = 5,
    kWiFiKnownNetworkAddAskToJoin = 6,
    kWiFiKnownNetworkAddAsyncRequest = 8,
};
// Remove reasons.
enum : int32_t {
    kWiFiKnownNetworkRemoveExpired = 0,
    kWiFiKnownNetworkRemoveClient = 2,
    kWiFiKnownNetworkRemoveSync = 4,
    kWiFiKnownNetworkRemoveDashlinkSettings = 7,
    kWiFiKnownNetworkRemoveBundle = 9,
};
// Change types of the networks-changed event.
enum : int32_t { kWiFiNetworksChangedAdded = 0, kWiFiNetworksChangedRemoved = 1, kWiFiNetworksChangedModified = 2 };

// Threshold above which the daemon keeps its idle-exit transaction open.
inline constexpr long kWiFiKnownNetworksTransactionThreshold = 400;

// ---- cache, restriction and expiry -------------------------------------------
// The cache (a Get), loaded on first use; null when no list can be built.
tessel::prim::Array* WiFiManagerGetKnownNetworksCache(WiFiManager* manager);
// The idle-exit transaction around the process's first load of the cache is
// ended if still held and armed again for the next load. For tests, which
// load a first cache in every case.
void WiFiKnownNetworksResetTransactionForTesting();
void __WiFiManagerCreateRestrictedList(WiFiManager* manager, tessel::prim::Array* networks);
// Expiry timer callback; also called directly after adds and updates.
void __WiFiManagerCheckNetworkExpiry(tessel::runloop::Timer* timer, WiFiManager* manager);
void WiFiManagerResetOtaSystemInfoParams(WiFiManager* manager, const tessel::prim::String* storedVersion);

// ---- list operations --------------------------------------------------------
int WiFiManagerAddNetwork(WiFiManager* manager, WiFiNetwork* network, int32_t reason);
// Moves a plain-text "WiFiNetworkPasswordString" into Credstore and drops
// the property from the record, whatever the store answers.
void __WiFiManagerStoreNetworkPassword(WiFiNetwork* network);
int WiFiManagerUpdateNetwork(WiFiManager* manager, WiFiNetwork* network, bool merge);
int WiFiManagerRemoveNetwork(WiFiManager* manager, WiFiNetwork* network, int32_t reason);
void WiFiManagerRemoveNetworksWithBundleIdentifier(WiFiManager* manager, const tessel::prim::String* bundleId);
int WiFiManagerSetNetworkState(WiFiManager* manager, WiFiNetwork* network, bool enable, uint32_t flags);
int WiFiManagerGetNetworkState(WiFiManager* manager, WiFiNetwork* network);
int WiFiManagerIsNetworkAutoJoinDisabledUntilFirstUserJoin(WiFiManager* manager, WiFiNetwork* network);
int WiFiManagerSetNetworkProperty(WiFiManager* manager, WiFiNetwork* network, std::string_view key,
                                  const tessel::prim::Value* value);
int WiFiManagerSetKnownNetworksCache(WiFiManager* manager, tessel::prim::Array* list);
// recordKind 1: records without secrets (what every caller uses).
int WiFiManagerFlushKnownNetworksCache(WiFiManager* manager, int recordKind, bool force, bool locked);
int WiFiManagerMergeKnownNetworks(WiFiManager* manager, const tessel::prim::String* path);
int __WiFiManagerModifyExistingNetwork(WiFiManager* manager, WiFiNetwork* network, tessel::prim::Array* list);
void __WiFiManagerApplyHomeNetworkPolicy(WiFiManager* manager, WiFiNetwork* existing, WiFiNetwork* network);
void __WiFiManagerDispatchClientsNetworksChangedEvent(WiFiManager* manager, WiFiNetwork* network, int32_t type);
// 1 and a retained entry of the adjusted list with the same SSID and mode; 0 when none.
int __WiFiManagerCopyAdjustedNetworkWithSameSsid(WiFiManager* manager, WiFiNetwork* network, WiFiNetwork** out);
int WiFiManagerIsRestrictionPolicyActive(WiFiManager* manager);

// Hands the request to every device manager (commands 47-52 and 9).
void WiFiManagerStartAdvertisingService(WiFiManager* manager, tessel::prim::Value* service,
                                        tessel::prim::Value* parameters);
void WiFiManagerStopAdvertisingService(WiFiManager* manager, tessel::prim::Value* service,
                                       tessel::prim::Value* parameters);
void WiFiManagerStartResolvingService(WiFiManager* manager, tessel::prim::Value* service,
                                      tessel::prim::Value* parameters);
void WiFiManagerStopResolvingService(WiFiManager* manager, tessel::prim::Value* service,
                                     tessel::prim::Value* parameters);
void WiFiManagerStartBrowsingForService(WiFiManager* manager, tessel::prim::Value* service);
void WiFiManagerStopBrowsingForService(WiFiManager* manager, tessel::prim::Value* service);
void WiFiManagerSetLocale(WiFiManager* manager, tessel::prim::String* countryCode);
