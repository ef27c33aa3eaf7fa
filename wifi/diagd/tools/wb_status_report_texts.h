// The status and diagnostics reports of the log items: network, Wi-Fi and
// Bluetooth status, the scan-result list, and the diagnostics test and
// ping results. Each takes its model object (or none: the report of an
// object whose fields are all zero or absent) and returns the text; the
// collectors put their title line before it.
//
// Status lines are four spaces, the label padded to 21, ": " and the value;
// a missing text prints "(null)" unless the report names a replacement.
// The Wi-Fi status's byte blocks (transmit-chain power, coexistence
// configuration and profiles) are read only within the records their
// buffers hold.
#pragma once

#include <optional>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_bluetooth_status.h"
#include "wifi/diagd/engine/wb_network_status.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/tools/wb_description_texts.h"

namespace tessel::brisance {

// One line of 68 em dashes (U+2014) and a line feed: the separator of the
// sections of the text reports.
extern const std::string kWBReportSeparator;

std::string WBLogNetworkStatus(const WBNetworkStatus* status);
std::string WBLogWiFiStatus(const WBWiFiStatus* status);
// One 20-byte transmit-chain power record: its Current, Offset, Min and Max lines.
std::string WBLogTxPower(WBDriverRecord record);
// One 140-byte coexistence profile record.
std::string WBLogBTCProfile(WBDriverRecord record);
std::string WBLogBluetoothStatus(const WBBluetoothStatus* status);

// The scan results (WBWiFiScanResult entries) sorted by SSID text without
// regard to case, then by BSSID, after a line of counts. Results without
// SSID text sort first.
std::string WBLogScanResults(const prim::Array* results);
// One network on one line; none for none.
std::optional<std::string> WBDescriptionForNetwork(const WBWiFiScanResult* result);

// Diagnostics test results (WBDiagnosticsTestResult entries): the header,
// then each result, a concurrent test's own results in its place.
std::string WBLogDiagnosticsTestResults(const prim::Array* results);
// The ping results the test results carry: separator, start and end time
// ("HH:mm:ss.SSS" local time), command and output of each.
std::string WBLogDiagnosticsPingResults(const prim::Array* results);

} // namespace tessel::brisance
