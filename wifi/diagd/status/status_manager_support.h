// Daemon-wide pieces beside the status manager: the event identifiers,
// the debug-log switch and the daemon's diagnostic log line, the
// reference servers, and the sharing preference read into snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_event.h"

namespace brisance::status {

// The event identifiers clients subscribe to.
enum WBEventID : int64_t {
    kWBEventNone = 0,
    kWBEventWiFiStatus = 1,
    kWBEventPairlaneStatus = 2,
    kWBEventBluetoothStatus = 3,
    kWBEventNetworkStatus = 4,
    kWBEventPowerStatus = 5,
    kWBEventPeer = 6,
    kWBEventPerfUpdate = 7,
    kWBEventNetworkService = 8,
    kWBEventNetworkInterface = 9,
    kWBEventGlobalNetwork = 10,
    kWBEventReachability = 11,
    kWBEventBluetoothPagingStart = 12,
    kWBEventBluetoothPagingEnd = 13,
    kWBEventEAP8021X = 14,
    kWBEventPowerSource = 15,
    kWBEventPowerState = 16,
    kWBEventLowBattery = 17,
    kWBEventWiFiPower = 18,
    kWBEventWiFiSSID = 19,
    kWBEventWiFiBSSID = 20,
    kWBEventWiFiRSNHandshake = 21,
    kWBEventWiFiLink = 22,
    kWBEventWiFiMode = 23,
    kWBEventWiFiCountryCode = 24,
    kWBEventWiFiLinkQuality = 25,
    kWBEventWiFiDeauthentication = 26,
    kWBEventWiFiReset = 27,
    kWBEventWiFiAvailable = 28,
    kWBEventWiFiChannelSwitch = 29,
    kWBEventWiFiRoamStart = 30,
    kWBEventWiFiRoamEnd = 31,
    kWBEventPairlaneRealTimeStart = 32,
    kWBEventPairlaneRealTimeEnd = 33,
    kWBEventPingResult = 34,
    kWBEventWiFiDropped = 35,
};
using tessel::brisance::kWBEventFirst;
using tessel::brisance::kWBEventLast;

// ---- Debug-log switch and log lines ----

// The boot-argument words ("boot-args" of "IODeviceTree:/options", split on
// white space and line ends); none when the entry or property cannot be read.
std::optional<std::vector<std::string>> WBBootArguments();
// The words of one boot-argument text.
std::vector<std::string> WBSplitBootArguments(std::string_view text);
// The words of the property's value: text, or bytes up to the first NUL;
// none for anything else.
std::optional<std::vector<std::string>> WBBootArgumentWords(const tessel::prim::Ref<tessel::prim::Value>& value);
// Whether the words hold "wifibrisance-debug" as a whole word.
bool WBBootArgumentsEnableDebugLog(const std::optional<std::vector<std::string>>& words);

// Daemon-wide; off until set. The entry point sets it once from the boot
// arguments (WBReadDebugLogSwitch, queued on the main queue).
bool WBDebugLogSwitch();
void WBSetDebugLogSwitch(bool on);
void WBReadDebugLogSwitch();

// Writes "### (<file base name>:<line>) <message>" to the daemon's log from
// the main queue (the engine's log line, so every manager's lines follow the
// one switch); the caller has formatted the message.
void WBLogLine(std::string_view file, int line, std::string message);
#define WB_STATUS_LOG(message) ::brisance::status::WBLogLine(__FILE__, __LINE__, (message))

// ---- Reference servers ----

// The reachability monitor's reference web host.
const std::string& WBReferenceWebHostName();
// Four IPv4 addresses in a fixed order: the WAN ping targets.
const std::vector<std::string>& WBReferenceServerAddresses();
// One of them, a 32-bit random value modulo their count.
std::string WBRandomReferenceServerAddress();

// ---- Sharing preference ----

// The sharing daemon's discoverable mode: 1 "Contacts Only", 2 "Everyone",
// 0 for anything else, no value or no readable file.
int64_t WBFlingDiscoverableMode();

} // namespace brisance::status
