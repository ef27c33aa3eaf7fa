// WiFiDeviceEAP: drives the platform 802.1X supplicant for one device's
// interface, performs the inner association when the supplicant runs and
// reports one result per attempt through its callback.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/netstate/netstate.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiDevice;
struct WiFiNetwork;
struct WiFiDeviceEAP;

// Result statuses besides 0 and the library's codes.
inline constexpr int32_t kWiFiDeviceEAPStatusBase = static_cast<int32_t>(0xEA010000u);
inline constexpr int32_t kWiFiDeviceEAPUserInputRequired = static_cast<int32_t>(0xEA010003u);
inline constexpr int32_t kWiFiDeviceEAPUserInputUnobtainable = static_cast<int32_t>(0xEA01000Fu);

enum WiFiDeviceEAPState : int32_t {
    kWiFiDeviceEAPStateIdle = 0,
    kWiFiDeviceEAPStateRestarting = 1,
    kWiFiDeviceEAPStateStarting = 2,
    kWiFiDeviceEAPStateInnerAssociation = 3,
    kWiFiDeviceEAPStateAuthenticating = 4,
    kWiFiDeviceEAPStateUserInput = 5,
};

// (EAP object, status, report or null, context).
using WiFiDeviceEAPCallback = void (*)(WiFiDeviceEAP* eap, int32_t status, tessel::prim::Dictionary* report,
                                       void* context);

struct WiFiDeviceEAP final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiDeviceEAP() override; // __WiFiDeviceEAPRelease

    WiFiDevice* device = nullptr; // the owner, not retained
    char interfaceName[16] = {};
    std::shared_ptr<tessel::netstate::Session> store;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::prim::Ref<tessel::prim::String> mode;
    WiFiDeviceEAPCallback callback = nullptr;
    void* context = nullptr;
    tessel::prim::Ref<WiFiNetwork> network;
    tessel::prim::Ref<tessel::prim::Dictionary> configuration;
    tessel::prim::Ref<tessel::prim::Array> requiredProperties;
    int32_t state = 0;
    int32_t configurationGeneration = 0;
    int32_t supplicantControlState = 0;
    int32_t lastSupplicantState = 0;
};

tessel::prim::TypeID WiFiDeviceEAPGetTypeID();
WiFiDeviceEAP* WiFiDeviceEAPCreate(const void* allocator, WiFiDevice* device);
void WiFiDeviceEAPSetCallback(WiFiDeviceEAP* eap, WiFiDeviceEAPCallback callback, void* context);
void WiFiDeviceEAPScheduleWithRunLoop(WiFiDeviceEAP* eap, tessel::runloop::RunLoop* runLoop,
                                      const tessel::prim::String* mode);
void WiFiDeviceEAPUnscheduleFromRunLoop(WiFiDeviceEAP* eap);
int32_t WiFiDeviceEAPAssociate(WiFiDeviceEAP* eap, WiFiNetwork* network);
int32_t WiFiDeviceEAPUpdate(WiFiDeviceEAP* eap, WiFiNetwork* network);
void WiFiDeviceEAPCancel(WiFiDeviceEAP* eap, WiFiNetwork* network, bool disassociate);
void WiFiDeviceEAPStop(WiFiDeviceEAP* eap, WiFiNetwork* network, bool disassociate);
void WiFiDeviceEAPAbort(WiFiDeviceEAP* eap);
WiFiNetwork* WiFiDeviceEAPGetNetwork(const WiFiDeviceEAP* eap);
int32_t WiFiDeviceEAPGetState(const WiFiDeviceEAP* eap);
// Runs the state handler for the interface (the store notification path).
void __WiFiDeviceEAPProcessStateChange(WiFiDeviceEAP* eap, const char* interfaceName);
// "Disconnected" ... "No Authenticator", or "<unknown>".
const char* __WiFiDeviceEAPSupplicantStateName(int64_t state);
// The supplicant library's "EAPClientConfigurationCopyAndImport", resolved
// once; null when the library or the symbol is missing, or when the import
// refuses the argument. A Create.
tessel::prim::Value* __WiFiDeviceEAPResolveCopyAndImport(const tessel::prim::Value* argument);
// Whether the library and that entry point were found.
bool __WiFiDeviceEAPHasCopyAndImport();
// True when the network's shareable enterprise configuration was imported
// into it (the 802.1X library offers no import here: always false). The
// device managers' joins and the manager's adds both ask it.
bool WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(WiFiNetwork* network);

// Device entry points.
void WiFiDeviceCancelEAP(WiFiDevice* device, WiFiNetwork* network, int disassociate);
void WiFiDeviceAbortEAP(WiFiDevice* device);
// True when the device has no 802.1X client or it is in its idle state.
bool WiFiDeviceIsEAPClientIdle(WiFiDevice* device);
// The device's result callback: completes the queued association.
void __WiFiDeviceEAPCallback(WiFiDeviceEAP* eap, int32_t status, tessel::prim::Dictionary* report, void* device);
