// Driver event intake of a WiFiDevice: the pending-command filter, the
// per-event actions, link-quality processing and the interface-state entity
// published in the dynamic store.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct CorvexSession;
struct WiFiDevice;

// The handler installed with event monitoring: (status, session, event
// number, data, data length, device). Dictionary and array events hand a
// tessel::prim::Value*; raw events their payload bytes.
void __WiFiDeviceEventCallback(int32_t status, CorvexSession* session, uint32_t event, void* data, uint32_t length,
                               void* device);
// 1 when the event may be processed, 0 when it belongs to a command that is
// not the executing one (or to no command at all).
int __WiFiDeviceIsEventExpected(WiFiDevice* device, uint32_t event);
// Whether the library hands the event over as a decoded value (else raw
// payload bytes).
bool __WiFiDeviceEventCarriesValue(uint32_t event);
// "CORVEX80211_M_..." or "Unknown".
const char* __WiFiDeviceGetEventName(uint32_t event);
// "ShutdownPending" ... "WDFailed", or "Unknown".
const char* __WiFiDeviceGetDriverStateString(uint32_t code);
// "Deauth", "Beacon Lost", "Internal Error" or "Unknown".
const char* __WiFiDeviceGetLinkDownReasonString(int64_t reason);
// The driver's text for a code; new string or null.
tessel::prim::String* __WiFiDeviceCopyLinkChangedSubReasonString(CorvexSession* session, int32_t code);
// Link-quality processing of a report (events 39 and 4).
void __WiFiDeviceProcessRSSIEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                  tessel::prim::Dictionary* report);
// Publishes the driver's link summary as the interface's Quayside entity.
void __WiFiDeviceUpdateQuaysideEntity(WiFiDevice* device);
// The 64-byte roam status record filled from an event-80 dictionary.
inline constexpr size_t kWiFiDeviceRoamStatusRecordSize = 64;
void __WiFiDeviceFillRoamStatusRecord(const tessel::prim::Dictionary* event, int32_t securityFlags,
                                      uint8_t record[kWiFiDeviceRoamStatusRecordSize]);
// Relays the peer-link interface's service event to the device's slot.
void __WiFiDevicePairlaneEventRelay(WiFiDevice* device, tessel::prim::String* interfaceName,
                                    tessel::prim::Value* data, int32_t status);
// Daemon-wide flags word the device manager sets bit by bit during a join;
// read and cleared at link up.
uint32_t* WiFiDeviceLinkUpFlagsWord();
