// The daemon's description texts: numbers, flag sets, driver records and
// model objects turned into the words its reports and log lines show.
//
// Every function is a pure function of its input: no state, no failure,
// safe from any thread. A value outside a table gives that table's
// fallback, which shows the number. Functions that may give no text at
// all answer std::nullopt.
//
// The engine's own texts (request types, peer message types, reachability
// flags, traffic classes, speed-test sizes and directions, log items and
// test names) live below in the engine, which uses them itself; this
// header brings them in so that callers reach the whole family here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_peer_message.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"

namespace tessel::brisance {

// A driver record passed by address: its bytes, little-endian. An empty
// span is an absent record.
using WBDriverRecord = std::span<const uint8_t>;

// ---- Lookup tables -------------------------------------------------------------
std::string WBDescriptionForFlingDiscoverableMode(int64_t mode);
std::string WBDescriptionForPairlaneScheduleState(uint32_t state);
std::string WBDescriptionForIPv4ConfigMethod(int64_t method);
std::string WBDescriptionForIPv6ConfigMethod(int64_t method);
std::string WBDescriptionForSecurityType(int64_t type);
std::string WBDescriptionForEAPOLControlMode(int32_t mode);
std::string WBDescriptionForEAPOLControlState(int32_t state);
std::string WBDescriptionForSupplicantState(int32_t state);
// One PHY mode value; a set of several bits has no name.
std::string WBDescriptionForPHYMode(uint32_t mode);
std::string WBDescriptionForTxPowerState(uint32_t state);
std::string WBDescriptionForCoexMode(int32_t mode);
std::string WBDescriptionForPowerSourceType(int64_t type);
std::string WBDescriptionForBatteryWarningLevel(uint32_t level);
std::string WBDescriptionForWPACipher(int32_t cipher);
std::string WBDescriptionForWPAAuthSelector(int32_t selector);
std::string WBDescriptionForRSNCipher(int32_t cipher);
std::string WBDescriptionForRSNAuthSelector(int32_t selector);
std::string WBDescriptionForBluetoothRole(int64_t role);
std::string WBDescriptionForBluetoothLinkMode(int64_t mode);
std::string WBDescriptionForWiFiDropReason(int64_t reason);
// Short company names of the assigned identifiers 0 to 90, and 65535.
std::string WBDescriptionForBluetoothManufacturer(int64_t identifier);

// ---- Bit sets and channels ----------------------------------------------------------
std::string WBDescriptionForInterfaceOpMode(uint32_t mode);
std::string WBDescriptionForBands(uint32_t bands);
// "80 MHz", "40 MHz" or "20 MHz" from the channel's flags; none otherwise.
std::optional<std::string> WBDescriptionForChannelWidth(const WBWiFiChannel* channel);
// "<number> (<width>, DFS|Active)"; none for no channel.
std::optional<std::string> WBDescriptionForChannel(const WBWiFiChannel* channel);

// The power-management library's text for the low 8 bits of system
// power-state capability bits; none when it gives none.
std::optional<std::string> WBDescriptionForPowerCapabilities(uint32_t capabilities);

// ---- Driver records ---------------------------------------------------------------------
// The Wi-Fi power record's per-chain states joined by ","; "" for none.
std::string WBDescriptionForChainPowerStates(WBDriverRecord record);
// The chain-ack record's per-chain states joined by ","; "" for none.
std::string WBDescriptionForChainAckStates(WBDriverRecord record);
// "2GHz[a,b] 5GHz[c,d] lvl n" and its one-band forms, "None" without a
// band; "" when either record is absent.
std::string WBDescriptionForDesense(WBDriverRecord desense, WBDriverRecord level);
// The multi-line report of a leaky access point's statistics record;
// "" for an absent or short record.
std::string WBDescriptionForLeakyAPStats(WBDriverRecord record);
// Size of the leaky access-point statistics record.
inline constexpr size_t kWBLeakyAPStatsSize = 9048;

// ---- Scan-result elements ---------------------------------------------------------------
// "[mcast=..., ucast={ ... }, auths={ ... }]" of the scan record's
// "WPA_IE" / "RSN_IE"; none without the element.
std::optional<std::string> WBDescriptionForWPAIE(const WBWiFiScanResult* result);
std::optional<std::string> WBDescriptionForRSNIE(const WBWiFiScanResult* result);

// ---- Bluetooth -----------------------------------------------------------------------------
// "<major> - <minor>" of a class of device.
std::string WBDescriptionForBluetoothDeviceClass(uint32_t majorClass, uint32_t minorClass);

} // namespace tessel::brisance
