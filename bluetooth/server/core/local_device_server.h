// The handles and records of the client-session interface, and the
// local-device server: what the session interface (clients/bt_session_api.h,
// above the core) asks of the core's local device, which installs itself as
// it is made. Until it does (and in programs without it), the session
// interface's local-device calls keep their least bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kelpclient/bt_result.h"

using BTSession = uint64_t;
using BTLocalDevice = uint64_t;
using BTDevice = uint64_t;
using BTDiscoveryAgent = uint64_t;
using BTPairingAgent = uint64_t;
using BTAccessoryManager = uint64_t;
// A function or context of the client's own address space: the daemon only
// hands it back in callback messages (or, for its own session, calls it).
using BTClientAddress = uint64_t;

// Largest text a routine hands back (its terminating zero included).
inline constexpr size_t BT_MAX_TEXT = 512;

#pragma pack(push, 4)
struct BTDeviceAddress {
    uint8_t bytes[6];
};
// Callback tables as the client sends them: addresses of its functions.
struct BTLocalDeviceCallbacks {
    BTClientAddress slots[3];
};
struct BTDiscoveryAgentCallbacks {
    BTClientAddress slots[2];
};
struct BTPairingAgentCallbacks {
    BTClientAddress slots[5];
};
struct BTPowerProfileStatistics {
    uint32_t values[4];
};
struct BTTransportSwitchStatistics {
    uint32_t values[4];
};
struct BTDetailedPowerProfileStatistics {
    uint32_t values[14];
};
struct BTEnhancedPowerProfileStatistics {
    uint8_t bytes[156];
};
struct BTBlacklistName {
    uint8_t bytes[248];
};
#pragma pack(pop)
static_assert(sizeof(BTLocalDeviceCallbacks) == 24 && sizeof(BTDiscoveryAgentCallbacks) == 16 &&
              sizeof(BTPairingAgentCallbacks) == 40);

// The "yes" of a yes/no answer ("no" is 0).
inline constexpr uint32_t BT_FLAG_YES = 0xFFFFFFFF;

// Module power values of the local-device power query.
inline constexpr uint32_t BT_MODULE_BLUETOOTH = 1;
inline constexpr uint32_t BT_MODULE_POWER_OFF = 0;
inline constexpr uint32_t BT_MODULE_POWER_ON = 0xFFFFFFFF;
inline constexpr uint32_t BT_MODULE_POWER_TRANSITIONING = 0xCAFEBABE;
inline constexpr uint32_t BT_MODULE_POWER_UNKNOWN = 0xDEADBEEF;
inline constexpr uint32_t BT_MODULE_POWER_TERMINATED = 0xBD15DEAD;

namespace kelp {

class LocalDeviceServer {
public:
    virtual ~LocalDeviceServer() = default;
    // The session's local-device handle (made on first use); 0 when none.
    virtual uint64_t serverHandleForSession(BTSession session) = 0;
    virtual bool serverIsValidHandle(uint64_t handle) = 0;
    virtual BTResult serverAddCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks& callbacks,
                                        BTClientAddress context) = 0;
    virtual BTResult serverRemoveCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks& callbacks) = 0;
    virtual BTResult serverSetPower(BTLocalDevice device, bool on, bool force) = 0;
    // The module power value.
    virtual BTResult serverGetModulePower(BTLocalDevice device, uint32_t* value) = 0;
    virtual BTResult serverPowerDown(BTLocalDevice device) = 0;
    virtual BTResult serverReset(BTLocalDevice device) = 0;
    virtual BTResult serverGetAirplaneMode(BTLocalDevice device, uint32_t* flag) = 0;
    virtual BTResult serverGetAddress(BTLocalDevice device, uint8_t address[6]) = 0;
    // 0 and the name (at most BT_MAX_TEXT - 1 bytes are handed back).
    virtual BTResult serverGetName(BTLocalDevice device, char* text, size_t capacity) = 0;
    virtual BTResult serverSetDiscoverable(BTLocalDevice device, bool on) = 0;
    virtual BTResult serverGetDiscoverable(BTLocalDevice device, uint32_t* flag) = 0;
    virtual BTResult serverSetConnectable(BTLocalDevice device, bool on) = 0;
    virtual BTResult serverGetConnectable(BTLocalDevice device, uint32_t* flag) = 0;
    virtual BTResult serverSetBlacklistMode(BTLocalDevice device, bool on) = 0;
    virtual BTResult serverGetBlacklistMode(BTLocalDevice device, uint32_t* flag) = 0;

    // Test modes. The LE tests take the frequency in MHz.
    virtual BTResult serverEnterDeviceUnderTestMode(BTLocalDevice device) = 0;
    virtual BTResult serverGetTestMode(BTLocalDevice device, uint32_t* flag) = 0;
    virtual BTResult serverStartLETxTest(BTLocalDevice device, uint16_t frequency, uint8_t length,
                                         uint8_t payload) = 0;
    virtual BTResult serverStartLERxTest(BTLocalDevice device, uint16_t frequency) = 0;
    virtual BTResult serverStopLETest(BTLocalDevice device) = 0;
    // Registered services: the service's key bytes and its value bytes.
    virtual BTResult serverRegisterService(BTLocalDevice device, const uint8_t* key, size_t keyLength,
                                           const uint8_t* value, size_t valueLength) = 0;
    virtual BTResult serverUnregisterService(BTLocalDevice device, const uint8_t* key, size_t keyLength,
                                             const uint8_t* value, size_t valueLength) = 0;
    // AFH: the host channel classification, and a device's channel map
    // (answered through the AFH callback).
    virtual BTResult serverSetAFHMap(BTLocalDevice device, const uint8_t map[10]) = 0;
    virtual BTResult serverReadAFHMap(BTLocalDevice device, const BTDeviceAddress& remote) = 0;
    // HCI trace files; the stop writes the saved trace's path to `out`.
    virtual BTResult serverStartHCITraces(BTLocalDevice device) = 0;
    virtual BTResult serverStopHCITraces(BTLocalDevice device, const char* path, const char* token, uint32_t sizeLimit,
                                         char* out, size_t capacity) = 0;
    // Power statistics: one registration at a time.
    virtual BTResult serverRegisterForPowerUpdates(BTLocalDevice device, BTClientAddress callback,
                                                   BTClientAddress context) = 0;
    virtual BTResult serverRegisterForPowerProfileStatistics(BTLocalDevice device, BTClientAddress callback,
                                                             BTClientAddress context) = 0;
    virtual BTResult serverUnregisterForPowerUpdates(BTLocalDevice device) = 0;
    virtual BTResult serverUnregisterForPowerProfileStatistics(BTLocalDevice device) = 0;
    virtual BTResult serverReadPowerConsumption(BTLocalDevice device, uint32_t* value) = 0;
    virtual BTResult serverReadPowerProfileStatistics(BTLocalDevice device, bool reset,
                                                      BTPowerProfileStatistics* out) = 0;
    virtual BTResult serverReadEnhancedPowerProfileStatistics(BTLocalDevice device, bool reset,
                                                              BTEnhancedPowerProfileStatistics* record) = 0;
    virtual BTResult serverReadTransportSwitchStatistics(BTLocalDevice device, bool reset,
                                                         BTTransportSwitchStatistics* out) = 0;
    virtual BTResult serverReadDetailedPowerProfileStatistics(BTLocalDevice device, bool reset,
                                                              BTDetailedPowerProfileStatistics* out) = 0;
    // Other managers.
    virtual BTResult serverGetConnectedDeviceNames(BTLocalDevice device, BTBlacklistName* names, size_t* count,
                                                   size_t capacity) = 0;
    virtual BTResult serverShowPowerPrompt(BTLocalDevice device, const char* application) = 0;
    virtual BTResult serverIsPairing(BTLocalDevice device, uint32_t* flag) = 0;
    // Whether a classic or an LE device is paired.
    virtual BTResult serverHasPairedDevices(BTLocalDevice device, uint32_t* flag) = 0;
    virtual BTResult serverHasConnections(BTLocalDevice, uint32_t* flag) {
        if (flag) *flag = 0;
        return BT_SUCCESS;
    }
    virtual BTResult serverIsAdvertising(BTLocalDevice, uint32_t* flag) {
        if (flag) *flag = 0;
        return BT_SUCCESS;
    }
    virtual BTResult serverIsScanning(BTLocalDevice, uint32_t* flag) {
        if (flag) *flag = 0;
        return BT_SUCCESS;
    }
    // The platform's answer for a service mask.
    virtual bool serverIsServiceSupported(uint32_t) { return false; }
    // The controller's status of the delayed host wake command (1 without one).
    virtual BTResult serverSetDelayedHostWake(uint16_t) { return BT_ERROR_BAD_ARGUMENT; }
    enum class DeviceList { Connected, Connecting, Paired };
    // The devices' addresses; the bodies hand out the session's handles.
    virtual BTResult serverGetDevices(BTLocalDevice device, DeviceList which,
                                      std::vector<BTDeviceAddress>* out) = 0;
};

void SetLocalDeviceServer(LocalDeviceServer* server);
// Null until the local device installs itself.
LocalDeviceServer* GetLocalDeviceServer();

} // namespace kelp
