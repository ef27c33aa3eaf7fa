// The driver watchdog metric (0x9000E): the driver-available report of a
// firmware recovery, with the extended trap and join-timeout information
// asked of the driver and merged into the report first.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"

struct WiFiDevice;
struct CorvexSession;

// Extended information the report's flags can announce.
inline constexpr int32_t kWiFiMetricsWatchdogExtTrapInfo = 1;
inline constexpr int32_t kWiFiMetricsWatchdogJoinTimeoutInfo = 2;

// Asks the driver for one type of extended information and adds what it
// answers to the report (keys already there are kept). 0, or the driver
// request's error; a busy driver is asked again up to 6 times 0.5 s apart.
int32_t WiFiMetricsManagerCheckQueryableWatchdogInfo(int32_t type, tessel::prim::Dictionary* report,
                                                     CorvexSession* session);
// The step after a successful request: with equal sequence numbers in the
// report and the driver's answer, adds the answer's arrays of the type to
// the report (logged and nothing added otherwise).
void __WiFiMetricsManagerMergeWatchdogInfo(int32_t type, tessel::prim::Dictionary* report,
                                           const tessel::prim::Dictionary* answer);
void WiFiMetricsManagerSubmitWatchdogEvent(WiFiDevice* device, const tessel::prim::Dictionary* report);
// The first 80 values of the array under `key` (0 for an element that is
// not a number); nothing when the key is absent.
void __WiFiMetricsManagerCopyWatchdogValues(WiFiQRMWatchdogArray* values, const tessel::prim::Dictionary* report,
                                            const char* key);
// The payload of a report, as the submission fills it; false (logged) when
// a required key is missing.
bool __WiFiMetricsManagerFillWatchdogRecord(const tessel::prim::Dictionary* report, WiFiQRMWatchdogRecord* record);
