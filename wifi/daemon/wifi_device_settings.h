// Settings, diagnostics, debug and test commands of a WiFiDevice: small
// operations over driver requests (sent with the device's busy retry) and
// registry properties of the interface, plus the thin entry points that
// queue scan, GAS and ranging commands. Everything runs on the manager thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_vif_state.h"

struct WiFiDevice;

// Size of the beacon-information answer (request 267).
inline constexpr size_t kWiFiDeviceBeaconInfoSize = 1028;

// Generic property write: a number key is a driver set request of that
// number, a string key a registry property of the interface; a virtual
// interface's name hands both to the virtual interface.
void WiFiDeviceSetProperty(WiFiDevice* device, const tessel::prim::String* interfaceName,
                           const tessel::prim::Value* key, tessel::prim::ValueArg value);
void WiFiDeviceSetProperty(WiFiDevice* device, const tessel::prim::String* interfaceName, std::string_view key,
                           tessel::prim::ValueArg value);
// A driver set request of that number.
void WiFiDeviceSetProperty(WiFiDevice* device, const tessel::prim::String* interfaceName, uint32_t request,
                           tessel::prim::ValueArg value);
void WiFiDeviceSetRoamParams(WiFiDevice* device, const tessel::prim::String* interfaceName, int32_t roamType,
                             int32_t offsetFlag);
int32_t WiFiDeviceSetWiFiDirectMode(WiFiDevice* device, const tessel::prim::String* interfaceName, uint8_t mode);
int32_t WiFiDeviceSetBackgroundScan(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                    const tessel::prim::Dictionary* configuration);
int32_t WiFiDeviceSetScanBackoffReport(WiFiDevice* device, const tessel::prim::String* interfaceName, int32_t state);
// `code`: an ISO country code string.
int32_t WiFiDeviceSetLocale(WiFiDevice* device, const tessel::prim::Value* code);
int32_t WiFiDeviceSetThermalIndex(WiFiDevice* device, int32_t index);
int32_t WiFiDeviceSetPowerBudget(WiFiDevice* device, int32_t budget);
int32_t WiFiDeviceSetLeakyAPLearningMode(WiFiDevice* device, const tessel::prim::String* interfaceName, bool enable);
int32_t WiFiDeviceSetLeakyAPInfo(WiFiDevice* device, const tessel::prim::Dictionary* ssidStats);
int32_t WiFiDeviceSetRoam(WiFiDevice* device, const tessel::prim::Dictionary* bssidInfo);
int32_t WiFiDeviceChipReset(WiFiDevice* device, const tessel::prim::Dictionary* triggerReasonInfo);
void WiFiDeviceSetWapiEnabled(WiFiDevice* device, bool enable);

// Reads.
// A Get: the device keeps the string. Null on failure.
tessel::prim::String* WiFiDeviceGetHardwareVersion(WiFiDevice* device);
int32_t WiFiDeviceGetCLTMIndex(WiFiDevice* device, int32_t* index);
// `buffer` holds kWiFiDeviceBeaconInfoSize bytes.
int32_t WiFiDeviceGetBeaconInfo(WiFiDevice* device, uint8_t* buffer);
int32_t WiFiDeviceReadPowerBudget(WiFiDevice* device, int32_t* budget);
// The last budget set (100 before any); -1 without a device.
int32_t WiFiDeviceGetPowerBudget(const WiFiDevice* device);
tessel::prim::String* WiFiDeviceCopyAssociationHistory(WiFiDevice* device);
tessel::prim::Dictionary* WiFiDeviceCopyInterfaceStats(WiFiDevice* device, const tessel::prim::String* interfaceName);
tessel::prim::Dictionary* WiFiDeviceCopyInterfaceStateInfo(WiFiDevice* device,
                                                           const tessel::prim::String* interfaceName);
// lastSSIDInfo[0] gets a copy of the last attempted SSID, [1] of the last
// joined one (new references); an output whose source is empty is untouched.
void WiFiDeviceCopyLastSSIDInfo(WiFiDevice* device, tessel::prim::Data** lastSSIDInfo);

// Debug, test and reports.
int32_t WiFiDeviceDebugCommand(WiFiDevice* device, const tessel::prim::String* interfaceName,
                               const tessel::prim::Dictionary* command);
void WiFiDeviceCollectActiveProbeStats(WiFiDevice* device);
// Removes WiFiTestCommandType from `testParams`.
void WiFiDeviceSetTestParams(WiFiDevice* device, tessel::prim::Dictionary* testParams);
void WiFiDeviceReportMalaiseEvent(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                  uint64_t failureCode);

// Command entry points: each queues one command and answers the enqueue
// result (82 while the radio is off); on failure it gives back the references
// it took for the record. `commandId` may be null.
// (The scan entry points, WiFiDeviceScanAsync and WiFiDeviceScanAsyncWithId,
// are declared with the scan code in wifi_device_scan.h.)
int32_t WiFiDeviceGasStartAsyncWithId(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                      const tessel::prim::Dictionary* gasParameters, WiFiDeviceGasCallback callback,
                                      void* context, uint64_t* commandId);
int32_t WiFiDeviceGasStartAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                const tessel::prim::Dictionary* gasParameters, WiFiDeviceGasCallback callback,
                                void* context);
// -3900 without device or interface name; -3907 without the ranging
// capability (58).
int32_t WiFiDeviceRangingStartAsyncWithId(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                          const tessel::prim::Value* rangingParameters,
                                          WiFiDeviceRangingCallback callback, void* context, uint64_t* commandId);
int32_t WiFiDeviceRangingStartAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                    const tessel::prim::Value* rangingParameters, WiFiDeviceRangingCallback callback,
                                    void* context);
// Kind 7: the interface name is the record's state object; `request` and
// `value` are the driver's.
int32_t WiFiDeviceSetBTState(WiFiDevice* device, const tessel::prim::String* interfaceName, int32_t request,
                             int32_t value);

// The three request forms, each with the device's busy retry
// (WiFiDeviceRetryWhileBusy); -3900 without a device or driver session.
int32_t __WiFiDeviceSetWithRetry(WiFiDevice* device, uint32_t request, int32_t value, const void* argument,
                                 size_t size);
int32_t __WiFiDeviceGetWithRetry(WiFiDevice* device, uint32_t request, uint32_t index, void* container, size_t size);
int32_t __WiFiDeviceGetValueCopyWithRetry(WiFiDevice* device, uint32_t request,
                                          const tessel::prim::Dictionary* argument, tessel::prim::Value** value);
