// WiFiVirtualInterface: one virtual 802.11 interface the driver created
// beside a device's own interface (the Pairlane peer-link interface, role 4,
// or an interface of a client-chosen role). It owns its own driver-access
// session bound to the interface, watches that interface's driver events and
// serves the operations the device forwards to it.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_device_vif_state.h"

struct CorvexSession;
struct WiFiDevice;
struct WiFiNetwork;

// Role of the Pairlane (peer-to-peer link) interface.
inline constexpr int32_t kWiFiVirtualInterfaceRolePairlane = 4;

// ---- Callbacks (contexts are passed back unchanged, never retained) ----------
// Event 9: (device, name, network record or null, null, status, context).
using WiFiVirtualInterfaceAssociationCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                         WiFiNetwork* network, tessel::prim::Dictionary* unused,
                                                         int32_t status, void* context);
// Scan completion: (device, name, network records or null, status, context).
using WiFiVirtualInterfaceScanCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                  tessel::prim::Array* networks, int32_t status, void* context);
// Event 52: (device, name, event data, status, context).
using WiFiVirtualInterfaceServiceEventCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                          tessel::prim::Value* eventData, int32_t status,
                                                          void* context);
// Events 46 and 47: (device, name, link-state summary, result of the summary, context).
using WiFiVirtualInterfaceLinkEventCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                       tessel::prim::Dictionary* summary, int32_t result,
                                                       void* context);
// Events 67 and 68: (device, didStart, context).
using WiFiVirtualInterfaceRealTimeModeCallback = void (*)(WiFiDevice* device, bool didStart, void* context);
// Peer-link start reports success at once: (device, name, 0).
using WiFiVirtualInterfacePairlaneStartedCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                             int32_t status);

template <class Fn>
using WiFiVirtualInterfaceSlot = WiFiDeviceCallbackPair<Fn>;

// A value so that the device's virtual-interface table (a dictionary) can
// hold it; it is never copied (deepCopy gives the object itself).
struct WiFiVirtualInterface final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiVirtualInterface() override; // __WiFiVirtualInterfaceRelease
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;

    bool isEqual(const tessel::prim::Object& other) const override;
    size_t hash() const override;
    std::string description() const override; // "%-40s: ROLE: %d"

    CorvexSession* session = nullptr; // owned; carries the event monitoring
    WiFiDevice* device = nullptr;     // not owned
    // "VIRT_IF_NAME" (string), "VIRT_IF_ROLE" (number), as the driver filled them.
    tessel::prim::Ref<tessel::prim::Dictionary> parameters;
    tessel::prim::String* name = nullptr; // borrowed from parameters

    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceAssociationCallback> associationCompletion;
    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceScanCallback> scanCompletion;
    WiFiVirtualInterfaceSlot<WiFiDeviceStatusCallback> hostedNetworkCompletion;
    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceServiceEventCallback> serviceEventCallback;
    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceLinkEventCallback> linkEventCallback;
    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceLinkEventCallback> peerPresenceCallback;
    WiFiVirtualInterfaceSlot<WiFiVirtualInterfaceRealTimeModeCallback> realTimeModeCallback;

    // The last preferred-channel information read for the link-state summary.
    tessel::prim::Ref<tessel::prim::Dictionary> pairlaneInfo;
    bool servicesAttached = false;
};

tessel::prim::TypeID WiFiVirtualInterfaceGetTypeID();

// A Create: the creation dictionary already holds "VIRT_IF_ROLE" and the
// driver's "VIRT_IF_NAME". Null on any failure.
WiFiVirtualInterface* WiFiVirtualInterfaceCreate(WiFiDevice* device, const void* allocator,
                                                 const tessel::prim::Dictionary* interfaceDictionary,
                                                 tessel::runloop::RunLoop* runLoop);

// Borrowed values (null when absent).
tessel::prim::String* WiFiVirtualInterfaceGetName(const WiFiVirtualInterface* vif);
tessel::prim::Number* WiFiVirtualInterfaceGetRole(const WiFiVirtualInterface* vif);
WiFiDevice* WiFiVirtualInterfaceGetDevice(const WiFiVirtualInterface* vif);
tessel::prim::Dictionary* WiFiVirtualInterfaceGetParameters(const WiFiVirtualInterface* vif);
// A Copy: 6-byte data, or null when the kernel has no link-level address.
tessel::prim::Data* WiFiVirtualInterfaceCopyMACAddress(const WiFiVirtualInterface* vif);

// Generic requests.
int32_t WiFiVirtualInterfaceSetProperty(WiFiVirtualInterface* vif, const tessel::prim::Value* key,
                                        const tessel::prim::Value* value);
int32_t WiFiVirtualInterfaceCopyValue(WiFiVirtualInterface* vif, uint32_t request, tessel::prim::Value** value);
int32_t WiFiVirtualInterfaceCopyLinkSummary(WiFiVirtualInterface* vif, tessel::prim::Dictionary** summary);
int32_t WiFiVirtualInterfaceGetPower(WiFiVirtualInterface* vif, int32_t* power);
int32_t WiFiVirtualInterfaceSetPower(WiFiVirtualInterface* vif, int32_t power);
int32_t WiFiVirtualInterfaceCopyCurrentNetwork(WiFiVirtualInterface* vif, tessel::prim::Dictionary** network);

// Station operations.
int32_t WiFiVirtualInterfaceScanAsync(WiFiVirtualInterface* vif, const tessel::prim::Dictionary* scanParameters,
                                      WiFiVirtualInterfaceScanCallback completion, void* context);
int32_t WiFiVirtualInterfaceScan(WiFiVirtualInterface* vif, tessel::prim::Array** results,
                                 const tessel::prim::Dictionary* scanParameters);
int32_t WiFiVirtualInterfaceAssociateAsync(WiFiVirtualInterface* vif, const tessel::prim::String* interfaceName,
                                           const tessel::prim::Dictionary* network,
                                           const tessel::prim::Value* passwordOrProfile, bool async,
                                           WiFiVirtualInterfaceAssociationCallback completion, void* context);
int32_t WiFiVirtualInterfaceDisassociate(WiFiVirtualInterface* vif);
int32_t WiFiVirtualInterfaceStartHostedNetwork(WiFiVirtualInterface* vif, const tessel::prim::String* interfaceName,
                                               const tessel::prim::Dictionary* hostedNetwork,
                                               WiFiDeviceStatusCallback completion, void* context);
int32_t WiFiVirtualInterfaceSendRequest92(WiFiVirtualInterface* vif, const tessel::prim::Dictionary* dictionary);

// Event receivers.
void WiFiVirtualInterfaceSetServiceEventCallback(WiFiVirtualInterface* vif,
                                                 WiFiVirtualInterfaceServiceEventCallback callback, void* context);
void WiFiVirtualInterfaceSetLinkEventCallback(WiFiVirtualInterface* vif, WiFiVirtualInterfaceLinkEventCallback callback,
                                              void* context);
void WiFiVirtualInterfaceSetPeerPresenceCallback(WiFiVirtualInterface* vif,
                                                 WiFiVirtualInterfaceLinkEventCallback callback, void* context);
void WiFiVirtualInterfaceSetRealTimeModeCallback(WiFiVirtualInterface* vif,
                                                 WiFiVirtualInterfaceRealTimeModeCallback callback, void* context);

// Peer link.
int32_t WiFiVirtualInterfaceCopyLinkChangedInfo(WiFiVirtualInterface* vif, tessel::prim::Dictionary** info);
uint8_t WiFiVirtualInterfaceGetPairlaneSyncState(WiFiVirtualInterface* vif, uint32_t* scheduleState);
int32_t WiFiVirtualInterfaceSetPairlaneSyncState(WiFiVirtualInterface* vif, bool enabled);
tessel::prim::Value* WiFiVirtualInterfaceCopyPeerList(WiFiVirtualInterface* vif);
int32_t WiFiVirtualInterfaceCopyPairlanePreferredChannels(WiFiVirtualInterface* vif, tessel::prim::Dictionary** info);
uint32_t WiFiVirtualInterfaceGetSupportedChannelFlags(WiFiVirtualInterface* vif);

int32_t WiFiVirtualInterfaceStartAdvertisingService(WiFiVirtualInterface* vif, const tessel::prim::Data* key,
                                                    const tessel::prim::Data* value);
int32_t WiFiVirtualInterfaceStopAdvertisingService(WiFiVirtualInterface* vif, const tessel::prim::Data* key,
                                                   const tessel::prim::Data* value);
int32_t WiFiVirtualInterfaceStartBrowsingForService(WiFiVirtualInterface* vif, const tessel::prim::Data* key);
int32_t WiFiVirtualInterfaceStopBrowsingForService(WiFiVirtualInterface* vif, const tessel::prim::Data* key);
int32_t WiFiVirtualInterfaceStartResolvingService(WiFiVirtualInterface* vif, const tessel::prim::Data* key,
                                                  const tessel::prim::Data* value);
int32_t WiFiVirtualInterfaceStopResolvingService(WiFiVirtualInterface* vif, const tessel::prim::Data* key,
                                                 const tessel::prim::Data* value);
int32_t WiFiVirtualInterfaceTrafficRegistration(WiFiVirtualInterface* vif,
                                                const tessel::prim::Dictionary* registration);
int32_t WiFiVirtualInterfaceSetAppTrafficPolicy(WiFiVirtualInterface* vif, const tessel::prim::String* serviceIdentifier,
                                                bool active);
int32_t WiFiVirtualInterfaceStartPairlane(WiFiVirtualInterface* vif, const tessel::prim::String* interfaceName,
                                          const tessel::prim::Dictionary* request,
                                          WiFiVirtualInterfacePairlaneStartedCallback started, WiFiDevice* device);
int32_t WiFiVirtualInterfaceStopPairlane(WiFiVirtualInterface* vif, const tessel::prim::String* interfaceName);

// ---- For tests -----------------------------------------------------------------
// The assisted-discovery traffic policy built from a peer-link request (null
// request: the withdrawing form). A Create.
tessel::prim::Dictionary* WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(
    WiFiVirtualInterface* vif, const tessel::prim::String* interfaceName, const tessel::prim::Dictionary* request,
    bool active);
// The band bits of a supported-channel list (dictionaries with "SUP_CHANNEL").
uint32_t WiFiVirtualInterfaceChannelFlagsForTesting(const tessel::prim::Array* supportedChannels);
// Replaces the kernel's link-level address look-up (null: the real one).
using WiFiVirtualInterfaceMACLookup = tessel::prim::Data* (*)(const char* interfaceName);
void WiFiVirtualInterfaceSetMACLookupForTesting(WiFiVirtualInterfaceMACLookup lookup);
