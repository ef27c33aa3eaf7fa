// The client interface's calls as the daemon runs them: one function per
// routine of the session interface, plus the few calls the daemon makes on
// its own session. Handles are 64-bit values handed out by SessionManager;
// results are the client result codes of platform/kelpclient/bt_result.h
// (0 success, 1 bad argument or count, 3 invalid argument, 5 buffer too
// small, 7 invalid handle, ...), the same the client framework answers.
//
// Local-device calls reach the core's local-device server; the other calls
// check their handles and answer from the session's records, or as
// unavailable where their manager is not here yet. Yes/no answers are 0
// and -1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/local_device_server.h"
#include "platform/kelpclient/bt_result.h"
#include "platform/log/log.h"

// The handles, the records, the flag and module power values and the
// local-device server are the core's (core/local_device_server.h).

// Where local-device events go: the session server installs its sender of
// the first-slot callback (a direct call for the daemon's own sessions, a
// callback message for remote ones).
using BTLocalDeviceEventSink = void (*)(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                        uint32_t event, uint32_t result, BTClientAddress context);
void BTLocalDeviceSetEventSink(BTLocalDeviceEventSink sink);

// Where service events go: the session server installs its sender of the
// service-event callback (a direct call for the daemon's own sessions, a
// callback message for remote ones).
using BTServiceEventSink = void (*)(BTSession session, BTClientAddress callback, BTDevice device,
                                    uint32_t serviceMask, uint32_t eventType, uint32_t eventCode, uint32_t result,
                                    BTClientAddress context);
void BTServiceSetEventSink(BTServiceEventSink sink);

// Where discovery agents' events go: the session server installs its
// senders (slot 0 scan events, slot 1 device events).
using BTDiscoveryAgentEventSink = void (*)(BTSession session, uint32_t slot, BTClientAddress callback,
                                           BTDiscoveryAgent agent, uint32_t event, BTDevice device, uint32_t value,
                                           BTClientAddress context);
void BTDiscoveryAgentSetEventSink(BTDiscoveryAgentEventSink sink);

// Where pairing agents' events go: the session server installs its four
// senders (callback messages 0xfa307, 0xfa308, 0xfa30a, 0xfa30b, or direct
// calls for the daemon's own sessions).
struct BTPairingAgentSenders {
    void (*status)(BTSession, BTClientAddress, BTPairingAgent, uint32_t event, BTDevice, uint32_t result,
                   BTClientAddress context) = nullptr;
    void (*pinCode)(BTSession, BTClientAddress, BTPairingAgent, BTDevice, uint8_t value,
                    BTClientAddress context) = nullptr;
    void (*confirmation)(BTSession, BTClientAddress, BTPairingAgent, BTDevice, uint32_t value, uint32_t numeric,
                         BTClientAddress context) = nullptr;
    void (*passkey)(BTSession, BTClientAddress, BTPairingAgent, BTDevice, uint32_t passkey,
                    BTClientAddress context) = nullptr;
};
void BTPairingAgentSetEventSink(const BTPairingAgentSenders& senders);

// ---- Sessions -------------------------------------------------------------------
BTResult BTSessionAttach(const char* name, BTSession* session);
BTResult BTSessionDetach(BTSession* session);
// The daemon's settings re-read and state dump by session are
// BTReloadDebugSettings and BTDumpServerState (services/control).

// ---- Local device -----------------------------------------------------------------
BTResult BTLocalDeviceGetDefault(BTSession session, BTLocalDevice* device);
BTResult BTLocalDeviceAddCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks* callbacks,
                                   BTClientAddress context);
BTResult BTLocalDeviceRemoveCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks* callbacks);
BTResult BTLocalDeviceSetModulePower(BTLocalDevice device, uint32_t module, uint32_t power);
BTResult BTLocalDeviceGetModulePower(BTLocalDevice device, uint32_t module, uint32_t* value);
BTResult BTLocalDevicePowerDown(BTLocalDevice device);
BTResult BTLocalDeviceReset(BTLocalDevice device);
BTResult BTLocalDeviceGetAirplaneMode(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceGetAddressString(BTLocalDevice device, char* text, size_t capacity);
BTResult BTLocalDeviceGetName(BTLocalDevice device, char* text, size_t capacity);
BTResult BTLocalDeviceSetDiscoverable(BTLocalDevice device, uint32_t on);
BTResult BTLocalDeviceGetDiscoverable(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceSetConnectable(BTLocalDevice device, uint32_t on);
BTResult BTLocalDeviceGetConnectable(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceHasPairedDevices(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceGetPairedDevices(BTLocalDevice device, BTDevice* devices, size_t* count, size_t capacity);
BTResult BTLocalDeviceGetConnectionState(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceGetConnectedDevices(BTLocalDevice device, BTDevice* devices, size_t* count, size_t capacity);
BTResult BTLocalDeviceGetConnectionList(BTLocalDevice device, BTDevice* devices, size_t* count, size_t capacity);
BTResult BTLocalDeviceIsAdvertising(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceIsScanning(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceEnableDeviceUnderTestMode(BTLocalDevice device);
BTResult BTLocalDeviceGetTestMode(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceStartLETxTest(BTLocalDevice device, uint16_t channel, uint8_t length, uint8_t payload);
BTResult BTLocalDeviceStartLERxTest(BTLocalDevice device, uint16_t channel);
BTResult BTLocalDeviceStopLETest(BTLocalDevice device);
// `device` may be 0 (no device).
BTResult BTLocalDeviceGetCapability(BTLocalDevice device, uint32_t key, uint32_t* value);
BTResult BTLocalDeviceRegisterService(BTLocalDevice device, const void* service, size_t serviceSize,
                                      const void* attributes, size_t attributesSize);
BTResult BTLocalDeviceUnregisterService(BTLocalDevice device, const void* service, size_t serviceSize,
                                        const void* attributes, size_t attributesSize);
BTResult BTLocalDeviceRegisterForPowerUpdates(BTLocalDevice device, BTClientAddress callback,
                                              BTClientAddress context);
BTResult BTLocalDeviceUnregisterForPowerUpdates(BTLocalDevice device);
BTResult BTLocalDeviceReadPowerConsumption(BTLocalDevice device, uint32_t* value);
BTResult BTLocalDeviceRegisterForPowerProfileStatistics(BTLocalDevice device, BTClientAddress callback,
                                                        BTClientAddress context);
BTResult BTLocalDeviceUnregisterForPowerProfileStatistics(BTLocalDevice device);
BTResult BTLocalDeviceReadPowerProfileStatistics(BTLocalDevice device, uint16_t kind, BTPowerProfileStatistics* out);
// `record` comes filled in by the client and is filled in further.
BTResult BTLocalDeviceReadEnhancedPowerProfileStatistics(BTLocalDevice device, uint16_t kind,
                                                         BTEnhancedPowerProfileStatistics* record);
BTResult BTLocalDeviceReadTransportSwitchStatistics(BTLocalDevice device, uint32_t kind,
                                                    BTTransportSwitchStatistics* out);
BTResult BTLocalDeviceReadDetailedPowerProfileStatistics(BTLocalDevice device, uint32_t kind,
                                                         BTDetailedPowerProfileStatistics* out);
BTResult BTStartHCITraces(BTLocalDevice device);
BTResult BTStopHCITraces(BTLocalDevice device, const char* first, const char* second, char* out, size_t capacity,
                         uint32_t value);
BTResult BTLocalDeviceShowPowerPrompt(BTLocalDevice device, const char* application);
BTResult BTLocalDeviceSetAFHMap(BTLocalDevice device, const uint8_t map[10]);
BTResult BTLocalDeviceReadAFHMap(BTLocalDevice device, BTDevice remote, uint8_t map[10]);
// The request of this routine carries only the capability's number.
// The delayed host wake vendor command with `value` (no handle).
BTResult BTLocalDeviceSetDelayedHostWake(uint16_t value);
BTResult BTLocalDeviceSetBlacklistMode(BTLocalDevice device, uint32_t on);
BTResult BTLocalDeviceGetBlacklistMode(BTLocalDevice device, uint32_t* flag);
BTResult BTLocalDeviceGetBlacklistNames(BTLocalDevice device, BTBlacklistName* names, size_t* count, size_t capacity);

// ---- Discovery agents ----------------------------------------------------------------
BTResult BTDiscoveryAgentCreate(BTSession session, const BTDiscoveryAgentCallbacks* callbacks,
                                BTClientAddress context, BTDiscoveryAgent* agent);
// Clears `*agent` once destroyed.
BTResult BTDiscoveryAgentDestroy(BTDiscoveryAgent* agent);
BTResult BTDiscoveryAgentStartScan(BTDiscoveryAgent agent, uint32_t mode, uint32_t duration);
BTResult BTDiscoveryAgentStartScanForAdvertizedData(BTDiscoveryAgent agent);
BTResult BTDiscoveryAgentStopScan(BTDiscoveryAgent agent);
BTResult BTDiscoveryAgentGetDevices(BTDiscoveryAgent agent, BTDevice* devices, size_t* count, size_t capacity);
BTResult BTDiscoveryAgentAddKey(BTDiscoveryAgent agent, const void* key, size_t size);
BTResult BTDiscoveryAgentRemoveKey(BTDiscoveryAgent agent, const void* key, size_t size);

// ---- Devices --------------------------------------------------------------------------
BTResult BTDeviceAddressToString(const BTDeviceAddress* address, char* text, size_t size);
BTResult BTDeviceAddressFromString(const char* text, BTDeviceAddress* address);
BTResult BTDeviceFromAddress(BTSession session, const BTDeviceAddress* address, BTDevice* device);
BTResult BTDeviceFromIdentifier(BTSession session, const uint8_t identifier[16], BTDevice* device);
BTResult BTDeviceGetAddressString(BTDevice device, char* text, size_t size);
BTResult BTDeviceGetDeviceClass(BTDevice device, uint32_t* value);
BTResult BTDeviceGetClassOfDevice(BTDevice device, uint32_t* value);
BTResult BTDeviceGetDefaultName(BTDevice device, char* text, size_t size);
BTResult BTDeviceGetName(BTDevice device, char* text, size_t size);
BTResult BTDeviceSetUserName(BTDevice device, const char* name);
BTResult BTDeviceGetPhonebookSyncSettings(BTDevice device, uint32_t* flags);
BTResult BTDeviceSetPhonebookSyncSettings(BTDevice device, uint32_t flags);
// Fills at most capacity / 4 entries and sets `*count` to the entries copied.
BTResult BTDeviceGetSyncSettings(BTDevice device, uint32_t* entries, size_t* count, size_t capacity);
BTResult BTDeviceSetSyncSettings(BTDevice device, uint32_t value, uint32_t flag);
BTResult BTDeviceIsPaired(BTDevice device, uint32_t* flag);
BTResult BTDeviceGetReservedFlag(BTDevice device, uint32_t* value);
BTResult BTDeviceCheckAccessoryLink(BTDevice device, uint32_t* flag);
BTResult BTDeviceIsConnected(BTDevice device, uint32_t* flag);
BTResult BTDeviceSupportsFeature12(BTDevice device, uint32_t* flag);
BTResult BTDeviceSupportsFeature22(BTDevice device, uint32_t* flag);
BTResult BTDeviceConnectServices(BTDevice device, uint32_t services);
BTResult BTDeviceDisconnect(BTDevice device, uint32_t services);
BTResult BTDeviceGetConnectedServices(BTDevice device, uint32_t* services);
BTResult BTDeviceGetSupportedServices(BTDevice device, uint32_t* services);
BTResult BTDeviceSetServiceValue(BTDevice device, uint32_t value);
BTResult BTDeviceGetReservedValue(BTDevice device, uint32_t* value);
BTResult BTDeviceWriteData(BTDevice device, const void* data, size_t length, uint32_t* result);
BTResult BTDeviceWriteDataWithReply(BTDevice device, const void* data, size_t length, void* reply, size_t size);
BTResult BTDeviceGetDeviceId(BTDevice device, uint32_t* source, uint32_t* vendor, uint32_t* product,
                             uint32_t* version);
BTResult BTDeviceForwardSetting(BTDevice device, uint32_t flag, uint8_t value);
BTResult BTDeviceDisconnectPhysicalLink(BTDevice device);
BTResult BTDeviceGetLowSecurityStatus(BTDevice device, uint32_t* status);

// ---- Services ----------------------------------------------------------------------------
BTResult BTServiceAddCallbacksWithFilter(BTSession session, BTClientAddress callback, BTClientAddress context,
                                         uint32_t serviceMask, uint32_t filter);
BTResult BTServiceRemoveCallbacks(BTSession session, BTClientAddress callback);
BTResult BTServiceNotifyByMask(BTDevice device, uint32_t serviceMask, const char* first, const char* second);
BTResult BTServiceCallById(BTDevice device, uint32_t serviceId, const char* in, char* out, size_t capacity);
BTResult BTServiceGetPortPath(BTDevice device, uint32_t serviceId, uint32_t option, char* path, size_t capacity);
BTResult BTServiceGetPortPathWithSandboxExtension(BTDevice device, uint32_t serviceId, uint32_t option, char* path,
                                                  size_t capacity);

// ---- Pairing agents -------------------------------------------------------------------------
BTResult BTPairingAgentCreate(BTSession session, const BTPairingAgentCallbacks* callbacks, BTClientAddress context,
                              BTPairingAgent* agent);
BTResult BTPairingAgentDestroy(BTPairingAgent* agent);
BTResult BTPairingAgentStart(BTPairingAgent agent);
BTResult BTPairingAgentStop(BTPairingAgent agent);
BTResult BTPairingAgentQueryState(BTPairingAgent agent);
BTResult BTPairingAgentSetPinCode(BTPairingAgent agent, BTDevice device, const char* pin, size_t length);
BTResult BTPairingAgentReply(BTPairingAgent agent, BTDevice device, uint32_t value);
BTResult BTPairingAgentDeletePairing(BTPairingAgent agent, BTDevice device);
BTResult BTPairingAgentSetOption(BTPairingAgent agent, uint32_t value);

// The address of a classic device handle, the identifier of an LE one;
// false for a handle that names no such device.
bool DeviceHandleAddress(uint64_t handle, BTDeviceAddress* address);
bool DeviceHandleIdentifier(uint64_t handle, uint8_t identifier[16]);
// The consent log's line of a pairing deletion (nothing without a logger).
void ConsentLogDeletePairing(const std::string& session, const std::string& device);

// ---- Accessory manager -----------------------------------------------------------------------
// Routines 104 to 137. Their bodies are the accessory layer's (AccessoryServer
// below); each call here hands its arguments on unchanged.
BTResult BTAccessoryManagerGetDefault(BTSession session, BTAccessoryManager* manager);
BTResult BTAccessoryManagerAddCallbacks(BTAccessoryManager manager, BTClientAddress callback, BTClientAddress userData);
BTResult BTAccessoryManagerRemoveCallbacks(BTAccessoryManager manager, BTClientAddress callback);
BTResult BTAccessoryManagerRegisterDevice(BTAccessoryManager manager, const BTDeviceAddress* address, const char* name,
                                          uint32_t deviceClass, const char* pin, BTDevice* device);
BTResult BTAccessoryManagerPlugInDevice(BTAccessoryManager manager, BTDevice device);
BTResult BTAccessoryManagerUnplugDevice(BTAccessoryManager manager, BTDevice device);
BTResult BTAccessoryManagerGetDeviceState(BTAccessoryManager manager, BTDevice device, uint32_t* state);
BTResult BTAccessoryManagerGetDevices(BTAccessoryManager manager, BTDevice* devices, size_t* count, size_t capacity);
BTResult BTAccessoryManagerGetDeviceBatteryLevel(BTAccessoryManager manager, BTDevice device, uint32_t* level);
BTResult BTAccessoryManagerIsAccessory(BTAccessoryManager manager, BTDevice device, uint32_t* flag);
BTResult BTAccessoryManagerGetLinkKey(BTAccessoryManager manager, BTDevice device, uint8_t* key);
BTResult BTAccessoryManagerAddPairedDevice(BTAccessoryManager manager, const BTDeviceAddress* address,
                                           const char* name, uint32_t deviceClass, uint32_t services,
                                           const uint8_t* key, BTDevice* device);
BTResult BTAccessoryManagerSetMicMode(BTAccessoryManager manager, BTDevice device, uint32_t mode);
BTResult BTAccessoryManagerSetInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t enabled);
BTResult BTAccessoryManagerGetMicMode(BTAccessoryManager manager, BTDevice device, uint32_t* mode);
BTResult BTAccessoryManagerGetInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t* enabled);
// The bytes go to `buffer` (of `capacity`), their count to `*length`.
BTResult BTAccessoryManagerGetDiagnosticsInfo(BTAccessoryManager manager, BTDevice device, void* buffer,
                                              size_t capacity, size_t* length);
BTResult BTAccessoryManagerSendCustomMessage(BTAccessoryManager manager, uint32_t type, BTDevice device,
                                             const void* data, size_t length);
BTResult BTAccessoryManagerRegisterCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback,
                                                       uint32_t type, BTClientAddress userData);
BTResult BTAccessoryManagerUnregisterCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback);
BTResult BTAccessoryManagerRequestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                               uint32_t interval);
BTResult BTAccessoryManagerCancelRequestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type);
BTResult BTAccessoryManagerSendControlCommand(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                              uint32_t value);
BTResult BTAccessoryManagerGetControlValue(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                           uint32_t argument, uint32_t* value);
BTResult BTAccessoryManagerGetDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t* action);
BTResult BTAccessoryManagerGetDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t* left,
                                                uint32_t* right);
BTResult BTAccessoryManagerSetDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t action);
BTResult BTAccessoryManagerSetDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t left,
                                                uint32_t right);
BTResult BTAccessoryManagerGetDoubleTapCapability(BTAccessoryManager manager, BTDevice device, uint32_t* flag);
BTResult BTAccessoryManagerGetInEarStatus(BTAccessoryManager manager, BTDevice device, uint32_t* primary,
                                          uint32_t* secondary);
BTResult BTAccessoryManagerGetFeatureCapability(BTAccessoryManager manager, BTDevice device, uint32_t feature,
                                                uint32_t* flag);
BTResult BTAccessoryManagerGetSettingFeatureBitMask(BTAccessoryManager manager, BTDevice device, uint32_t* mask);
// Seven texts of the charging case: firmware, names, model, maker and two more.
inline constexpr size_t BT_DEVICE_INFO_TEXTS = 7;
BTResult BTAccessoryManagerGetCaseFirmwareInfo(const BTDeviceAddress* address,
                                               char* const texts[BT_DEVICE_INFO_TEXTS],
                                               const size_t capacities[BT_DEVICE_INFO_TEXTS]);
BTResult BTAccessoryManagerGetDeviceColor(BTAccessoryManager manager, BTDevice device, uint32_t* colour);

// ---- The local device's client objects ------------------------------------------------
namespace kelp {
class ClientObject;

// A new client object of kind LocalDevice for the session's handle (the
// object the other local-device bodies expect behind such a handle).
std::shared_ptr<ClientObject> NewLocalDeviceObject(BTSession session);

// The session's existing handle of the classic device with `address` (most
// significant byte first); 0 when the session has none.
uint64_t FindDeviceHandle(BTSession session, const uint8_t address[6]);

// A new client object of kind Device for a classic device (the object the
// device bodies expect behind such a handle).
std::shared_ptr<ClientObject> NewClassicDeviceObject(const BTDeviceAddress& address);
// The device manager, above this module, hands out the handles of classic
// devices named by address (BTDeviceFromAddress and the device lists) once
// it installs its source; a handle it releases then answers 7 at every
// device call. Null gives the bodies' own handles back.
using DeviceHandleSource = std::function<uint64_t(BTSession session, const BTDeviceAddress& address)>;
void SetDeviceHandleSource(DeviceHandleSource source);

// The device model's side of a classic device, keyed by its address (most
// significant byte first). The device manager installs it when it starts;
// until then, and for an address it keeps no device for (false), the name
// calls answer from the session's own handle records and the others as
// nothing known (no class, no Device ID, no SDP key).
class ClassicDeviceServer {
public:
    virtual ~ClassicDeviceServer() = default;
    // The user name when set, else the remote name.
    virtual bool serverGetName(const BTDeviceAddress& device, std::string* name) = 0;
    virtual bool serverGetDefaultName(const BTDeviceAddress& device, std::string* name) = 0;
    virtual bool serverSetUserName(const BTDeviceAddress& device, const std::string& name) = 0;
    // The phone-book sync bits of the device (0 supported, 1 enabled, 2
    // recents, 3 favourites, 4 the user's permission); setting takes bits 1
    // to 4 and keeps them with the device's settings.
    virtual bool serverGetPhonebookSyncSettings(const BTDeviceAddress&, uint32_t*) { return false; }
    virtual bool serverSetPhonebookSyncSettings(const BTDeviceAddress&, uint32_t) { return false; }
    // The device type the class of device gives (with the maker's audio
    // correction).
    virtual bool serverGetClassOfDevice(const BTDeviceAddress&, uint32_t*) { return false; }
    // The raw class of device; false also when none is cached.
    virtual bool serverGetCachedClassOfDevice(const BTDeviceAddress&, uint32_t*) { return false; }
    // The Device ID record's four values; false also when none was ever set.
    virtual bool serverGetDeviceId(const BTDeviceAddress&, uint32_t* /*vendorIdSource*/, uint32_t* /*vendorId*/,
                                   uint32_t* /*productId*/, uint32_t* /*version*/) {
        return false;
    }
    // The values of `key` in the device's cached key/value SDP record, each
    // as a 2-byte length in host order and its bytes, from `*offset` on
    // while they fit in `capacity`; the offset advances by what every
    // match needs. Without a buffer or offset: whether the key is there.
    // False also when the record is missing or malformed.
    virtual bool serverFindSdpKeyValues(const BTDeviceAddress&, const uint8_t* /*key*/, uint16_t /*keyLength*/,
                                        uint8_t* /*buffer*/, uint32_t* /*offset*/, uint32_t /*capacity*/) {
        return false;
    }
    // The device's phone-book sync groups, in order; adding appends one and
    // keeps the list with the device's settings.
    virtual bool serverGetPhonebookSyncGroups(const BTDeviceAddress&, std::vector<int32_t>*) { return false; }
    virtual bool serverAddPhonebookSyncGroup(const BTDeviceAddress&, int32_t /*group*/) { return false; }
    // Whether the device announces the feature of that index.
    virtual bool serverIsFeatureSupported(const BTDeviceAddress&, int /*index*/, bool*) { return false; }
    virtual bool serverGetLowSecurityStatus(const BTDeviceAddress&, uint32_t*) { return false; }
    virtual bool serverSetStateValue(const BTDeviceAddress&, uint32_t) { return false; }
};
void SetClassicDeviceServer(ClassicDeviceServer* server);
ClassicDeviceServer* GetClassicDeviceServer();
// Whether a classic device is among the user's cloud-paired accessories:
// the accessory layer's answer, installed when it starts. Without it no
// device is.
using WeaveDeviceQuery = bool (*)(const BTDeviceAddress& device);
void SetWeaveDeviceQuery(WeaveDeviceQuery query);

// The accessory layer's bodies of the accessory calls, one per routine with
// the arguments of its BTAccessoryManager call; the accessory manager
// installs them when it starts. Without them no accessory-manager handle
// exists: 104 answers the stack's not-ready status, a call naming a reserved
// device handle 3, every other call 7.
class AccessoryServer {
public:
    virtual ~AccessoryServer() = default;
    virtual BTResult getDefault(BTSession session, BTAccessoryManager* manager) = 0;
    virtual BTResult addCallbacks(BTAccessoryManager manager, BTClientAddress callback, BTClientAddress userData) = 0;
    virtual BTResult removeCallbacks(BTAccessoryManager manager, BTClientAddress callback) = 0;
    virtual BTResult registerDevice(BTAccessoryManager manager, const BTDeviceAddress* address, const char* name,
                                    uint32_t deviceClass, const char* pin, BTDevice* device) = 0;
    virtual BTResult plugInDevice(BTAccessoryManager manager, BTDevice device) = 0;
    virtual BTResult unplugDevice(BTAccessoryManager manager, BTDevice device) = 0;
    virtual BTResult getDeviceState(BTAccessoryManager manager, BTDevice device, uint32_t* state) = 0;
    virtual BTResult getDevices(BTAccessoryManager manager, BTDevice* devices, size_t* count, size_t capacity) = 0;
    virtual BTResult getDeviceBatteryLevel(BTAccessoryManager manager, BTDevice device, uint32_t* level) = 0;
    virtual BTResult isAccessory(BTAccessoryManager manager, BTDevice device, uint32_t* flag) = 0;
    virtual BTResult getLinkKey(BTAccessoryManager manager, BTDevice device, uint8_t* key) = 0;
    virtual BTResult addPairedDevice(BTAccessoryManager manager, const BTDeviceAddress* address, const char* name,
                                     uint32_t deviceClass, uint32_t services, const uint8_t* key,
                                     BTDevice* device) = 0;
    virtual BTResult setMicMode(BTAccessoryManager manager, BTDevice device, uint32_t mode) = 0;
    virtual BTResult setInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t enabled) = 0;
    virtual BTResult getMicMode(BTAccessoryManager manager, BTDevice device, uint32_t* mode) = 0;
    virtual BTResult getInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t* enabled) = 0;
    virtual BTResult getDiagnosticsInfo(BTAccessoryManager manager, BTDevice device, void* buffer, size_t capacity,
                                        size_t* length) = 0;
    virtual BTResult sendCustomMessage(BTAccessoryManager manager, uint32_t type, BTDevice device, const void* data,
                                       size_t length) = 0;
    virtual BTResult registerCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback, uint32_t type,
                                                 BTClientAddress userData) = 0;
    virtual BTResult unregisterCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback) = 0;
    virtual BTResult requestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                         uint32_t interval) = 0;
    virtual BTResult cancelRequestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type) = 0;
    virtual BTResult sendControlCommand(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                        uint32_t value) = 0;
    virtual BTResult getControlValue(BTAccessoryManager manager, BTDevice device, uint32_t type, uint32_t argument,
                                     uint32_t* value) = 0;
    virtual BTResult getDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t* action) = 0;
    virtual BTResult getDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t* left,
                                          uint32_t* right) = 0;
    virtual BTResult setDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t action) = 0;
    virtual BTResult setDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t left,
                                          uint32_t right) = 0;
    virtual BTResult getDoubleTapCapability(BTAccessoryManager manager, BTDevice device, uint32_t* flag) = 0;
    virtual BTResult getInEarStatus(BTAccessoryManager manager, BTDevice device, uint32_t* primary,
                                    uint32_t* secondary) = 0;
    virtual BTResult getFeatureCapability(BTAccessoryManager manager, BTDevice device, uint32_t feature,
                                          uint32_t* flag) = 0;
    virtual BTResult getSettingFeatureBitMask(BTAccessoryManager manager, BTDevice device, uint32_t* mask) = 0;
    virtual BTResult getCaseFirmwareInfo(const BTDeviceAddress* address, char* const texts[BT_DEVICE_INFO_TEXTS],
                                         const size_t capacities[BT_DEVICE_INFO_TEXTS]) = 0;
    virtual BTResult getDeviceColor(BTAccessoryManager manager, BTDevice device, uint32_t* colour) = 0;
};
void SetAccessoryServer(AccessoryServer* server);

// The session's handle of an LE device (made on first use), as the LE
// device manager hands its devices out; 0 for an unknown session.
uint64_t NewLeDeviceHandle(BTSession session, const std::array<uint8_t, 16>& peer);

// The log handle of the platform's consent logger, where the requests that
// change the radio's state are also recorded (at info level); none until
// the daemon installs one, and then only the server's log has them (or,
// for reset, discoverability, connectability and power down, nothing).
void SetConsentLogger(const tessel::log::Logger* logger);

// Hands a first-slot local-device callback to the installed event sink.
void SendLocalDeviceEvent(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                          uint32_t result, BTClientAddress context);
// Hands a service event to the installed service-event sink (nothing is
// sent without one).
void SendServiceEvent(BTSession session, BTClientAddress callback, BTDevice device, uint32_t serviceMask,
                      uint32_t eventType, uint32_t eventCode, uint32_t result, BTClientAddress context);

// The service manager's side of the device and service calls, keyed by the
// classic device's address (most significant byte first). The service
// manager installs itself when it initialises; until then connecting and
// disconnecting answer the stack's "not ready" and no service is connected
// or supported. Statuses are the service layer's (202: not started or
// power not on).
class DeviceServiceServer {
public:
    virtual ~DeviceServiceServer() = default;
    virtual BTResult serverConnectServices(const BTDeviceAddress& device, uint32_t serviceMask) = 0;
    virtual BTResult serverDisconnectServices(const BTDeviceAddress& device, uint32_t serviceMask) = 0;
    virtual BTResult serverForceDisconnect(const BTDeviceAddress& device) = 0;
    virtual uint32_t serverGetConnectedServices(const BTDeviceAddress& device) = 0;
    virtual uint32_t serverGetSupportedServices(const BTDeviceAddress& device) = 0;
    virtual bool serverIsDeviceConnected(const BTDeviceAddress& device) = 0;
    virtual BTResult serverAddServiceCallbacks(BTSession session, BTClientAddress callback, uint32_t serviceMask,
                                               BTClientAddress context) = 0;
    virtual BTResult serverRemoveServiceCallbacks(BTSession session, BTClientAddress callback) = 0;
    // A key and value for the services of the mask, for a device or none
    // (the reserved handles).
    virtual BTResult serverSetServiceValue(const BTDeviceAddress* /*device*/, uint32_t /*serviceMask*/,
                                           const std::string& /*key*/, const std::string& /*value*/) {
        return BT_ERROR_STACK_NOT_READY;
    }
    // The text (a port path) of the service whose mask is the given one:
    // 800 without such a service or text, 5 when it does not fit.
    virtual BTResult serverCopyServiceString(const BTDeviceAddress* /*device*/, uint32_t /*serviceMask*/,
                                             char* /*text*/, size_t /*capacity*/) {
        return BT_ERROR_STACK_NOT_READY;
    }
    // The answer, as text, of the service whose mask is the given one to a
    // key: 1 without such a service.
    virtual BTResult serverGetServiceValue(const BTDeviceAddress* /*device*/, uint32_t /*serviceMask*/,
                                           const std::string& /*key*/, char* /*text*/, size_t /*capacity*/) {
        return BT_ERROR_STACK_NOT_READY;
    }
    // The HID host's low-security override for the device.
    virtual BTResult serverSetHidLowSecurityOverride(const BTDeviceAddress& /*device*/, uint32_t /*flag*/,
                                                     uint8_t /*value*/) {
        return BT_ERROR_STACK_NOT_READY;
    }
};
void SetDeviceServiceServer(DeviceServiceServer* server);
DeviceServiceServer* GetDeviceServiceServer();

// The discovery manager's side of the discovery-agent routines. It installs
// itself when the server starts; until then agents are made and destroyed
// here but no scan starts (the stack's "not ready", 111). Statuses: 0, 3
// and 4 (keys), 7 (unknown or released agent handle), 111 (stack not
// started), 211 (device-under-test mode), 400 (a running scan was told to
// stop), 411 (scan queue full), 412 (unknown scan mode).
class DiscoveryServer {
public:
    virtual ~DiscoveryServer() = default;
    virtual BTResult serverCreateAgent(BTSession session, BTClientAddress scanCallback, BTClientAddress deviceCallback,
                                       BTClientAddress context, BTDiscoveryAgent* agent) = 0;
    virtual BTResult serverDestroyAgent(BTDiscoveryAgent agent) = 0;
    virtual BTResult serverStartScan(BTDiscoveryAgent agent, uint32_t mode, uint32_t filter) = 0;
    virtual BTResult serverStartScanForAdvertizedData(BTDiscoveryAgent agent) = 0;
    virtual BTResult serverStopScan(BTDiscoveryAgent agent) = 0;
    // Up to `capacity` of the agent's found devices, as the session's handles.
    virtual BTResult serverGetDevices(BTDiscoveryAgent agent, BTDevice* devices, size_t* count, size_t capacity) = 0;
    virtual BTResult serverAddKey(BTDiscoveryAgent agent, const void* key, size_t size) = 0;
    virtual BTResult serverRemoveKey(BTDiscoveryAgent agent, const void* key, size_t size) = 0;
};
void SetDiscoveryServer(DiscoveryServer* server);
DiscoveryServer* GetDiscoveryServer();

// Hands a discovery agent's event to the installed sink: slot 0 the scan
// events (callback message 0xFA305), slot 1 the device events (0xFA306).
void SendDiscoveryAgentEvent(BTSession session, uint32_t slot, BTClientAddress callback, BTDiscoveryAgent agent,
                             uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
} // namespace kelp
