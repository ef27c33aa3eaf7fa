// The auto-join machine of a device manager. One attempt scans in stages,
// turns results into candidates, joins them one after another, may ask the
// user, and otherwise arms the next retry. Handlers never wait: a step that
// needs the device starts a command and returns the state that waits for
// its completion; `__WiFiDeviceManagerStateMachineRun` (declared with the
// device manager) runs whenever that completion, the retry timer or a
// prompt answer arrives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/primlib/values.h"

struct WiFiATJMgr;
struct WiFiDevice;
struct WiFiDeviceManager;
struct WiFiNetwork;
struct WiFiNotification;

// The states (`autoJoinState`); WiFiDeviceManagerGetAutoJoinStateName gives
// their labels, "Bogus" for anything else.
enum : int32_t {
    kWiFiAutoJoinIdle = 0,
    kWiFiAutoJoinWaitingForRetry = 1,
    kWiFiAutoJoinScanning2Ghz = 2,
    kWiFiAutoJoinScanning5Ghz = 3,
    kWiFiAutoJoinScanningBroadcast = 4,
    kWiFiAutoJoinScanningHidden = 5,
    kWiFiAutoJoinScanningPreviousChannel = 6,
    kWiFiAutoJoinScanningLocationPreviousChannels = 7,
    kWiFiAutoJoinScanningMRUChannels = 8,
    kWiFiAutoJoinScanningLocationMRUChannels = 9,
    kWiFiAutoJoinScanningRemainingChannels = 10,
    kWiFiAutoJoinScanningLocationRemainingChannels = 11,
    kWiFiAutoJoinAssociating = 12,
    kWiFiAutoJoinWaitingForGAS = 13,
    kWiFiAutoJoinWaitingForUserInput = 14,
    kWiFiAutoJoinGuessing2ghz = 15,
    kWiFiAutoJoinStateCount = 16,
};

// Ends an attempt that found nothing to join: offers ask-to-join, aborts on
// 82 (no interface), otherwise arms the next retry. The new state.
int32_t WiFiDeviceManagerDetermineNextAction(WiFiDeviceManager* deviceManager, int32_t error);
// Starts the multi-stage stage after `aj.multiStageLastState`. The new state.
int32_t WiFiDeviceManagerContinueMultiStageAutoJoin(WiFiDeviceManager* deviceManager, int32_t error);
// The first multi-stage stage: the previous (or location-chosen) network's
// channel. The new state.
int32_t __WiFiDeviceManagerScanPreviousNetworkChannel(WiFiDeviceManager* deviceManager);
// Hands back the problematic networks whose temporary disabling is over
// (each logged) and drops them from the set.
void __WiFiDeviceManagerResetTemporarilyDisabledNetworks(WiFiDeviceManager* deviceManager);

// ---- Scans --------------------------------------------------------------------------------
// Each starter returns the state that waits for its scan, or where the
// attempt goes when the scan could not start.
// The single-stage band choice: 2.4 GHz, then 5 GHz, or all channels.
int32_t __WiFiDeviceManagerScanNextBand(WiFiDeviceManager* deviceManager);
// band: 0 all, 1 2.4 GHz, 2 5 GHz.
int32_t __WiFiDeviceManagerScanSupportedChannels(WiFiDeviceManager* deviceManager, int32_t band, int32_t dwellMs);
// Multi-stage stage 2 (at most four channels of recently joined networks)
// and stage 3 (every supported channel not yet scanned).
int32_t __WiFiDeviceManagerScanMRUNetworkChannels(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerScanRemainingChannels(WiFiDeviceManager* deviceManager);
// Starts one auto-join scan: `targets` none, one network or a list of
// them; `channels` none or channel dictionaries. 0 when it started, -3900
// when no request could be made, else the device's error.
int32_t __WiFiDeviceManagerScan(WiFiDeviceManager* deviceManager, const tessel::prim::Value* targets,
                                const tessel::prim::Array* channels, int32_t dwellMs);
// The device's completion of every auto-join scan.
void __WiFiDeviceManagerAutoJoinScanCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                             tessel::prim::Array* results, int32_t error, void* context);
// Records one delivered scan for the scan throttle.
void __WiFiDeviceManagerUpdateScanThrottleCounter(WiFiDeviceManager* deviceManager);
// "<state> found: ssid, ssid".
void __WiFiDeviceManagerLogScanResults(WiFiDeviceManager* deviceManager, const tessel::prim::Array* results);
// A channel dictionary: exactly "CHANNEL" and "CHANNEL_FLAGS".
tessel::prim::Ref<tessel::prim::Dictionary> WiFiAutoJoinChannelEntry(tessel::prim::Value* channel,
                                                                     tessel::prim::Value* flags);
// From the device's supported channels ("SUP_CHANNEL", "SUP_CHANNEL_FLAGS"):
// the channel dictionaries of a band (1 2.4 GHz, 2 5 GHz), and those not in
// `scanned` (appended to both lists); malformed entries are skipped.
void WiFiAutoJoinSelectBandChannels(const tessel::prim::Array* supported, int32_t band, tessel::prim::Array* out);
void WiFiAutoJoinAppendUnscannedChannels(const tessel::prim::Array* supported, tessel::prim::Array* scanned,
                                         tessel::prim::Array* out);
bool WiFiChannelListContainsChannel(const tessel::prim::Array* channels, const tessel::prim::Value* channel);
// Words of the scan metrics line (empty for values without one).
const char* WiFiAutoJoinScanKindWord(int32_t kind);
const char* WiFiAutoJoinTriggerWord(uint32_t trigger);

// ---- Scan results into candidates (wifi_autojoin_results.cpp) -------------------------------
// The band scan's results into the attempt's candidates and Hotspot 2.0
// networks; `channelCounts` (13, or null) counts the 2.4 GHz results per
// channel, unmatched hidden results go to `skipped`. The number of hidden
// candidates taken.
int64_t __WiFiDeviceManagerCollectBandScanCandidates(WiFiDeviceManager* deviceManager,
                                                     const tessel::prim::Array* results, bool missed,
                                                     int64_t* channelCounts, std::string* skipped);
// The GAS query's completion (through the device manager's Hotspot 2.0
// responder): stores the answers and runs the machine.
void __WiFiDeviceManagerAutoJoinGasQueryCallback(WiFiDeviceManager* deviceManager, tessel::prim::String* interfaceName,
                                                 tessel::prim::Array* responses, int32_t error, void* context);
// Replaces `responses` by its enabled, provisioned members (each once);
// false when none is left.
bool __WiFiDeviceManagerFilterProvisionedHS20Networks(tessel::prim::Array* responses);
// Logs the SSIDs of `list`; with `collect`, the channels of its members
// without an SSID go into a new dictionary (channel number -> channel
// dictionary) stored at `out` (null when there is none).
void __WiFiDeviceManagerLogScanFound(const tessel::prim::Array* list, bool collect,
                                     tessel::prim::Ref<tessel::prim::Dictionary>* out);
// Short ("SSID(E), ") and detailed ("SSID-BSSID-( C:6, R:-50, A:0, HS ... )")
// descriptions for the logs; nothing when an argument is missing.
void __WiFiDeviceManagerAppendNetworkSummary(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                             std::string* text);
void __WiFiDeviceManagerAppendNetworkDetails(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                             std::string* text);

// ---- Candidates and ranking (wifi_autojoin_candidates.cpp) -----------------------------------
// Removes the members whose "RSSI" is below `threshold` (one at it stays).
void __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(WiFiDeviceManager* deviceManager, tessel::prim::Array* list,
                                                          int32_t threshold);
// Moves the known public hotspots among the candidates to the deferred
// networks, each once.
void __WiFiDeviceManagerPrepareDeferredNetworkList(WiFiDeviceManager* deviceManager);
// Ranks the candidates and rewinds their index; false with nothing to try.
bool __WiFiDeviceManagerPrepareCandidates(WiFiDeviceManager* deviceManager);
// -1: a first, 1: b first, 0: either.
int __WiFiDeviceManagerNetworkCompareAutoJoinPriority(WiFiNetwork* a, WiFiNetwork* b,
                                                      WiFiDeviceManager* deviceManager);
// Tries the candidate at the index. The new state.
int32_t __WiFiDeviceManagerProcessCandidates(WiFiDeviceManager* deviceManager);
bool __WiFiDeviceManagerIsKnownPublicHotspot(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
bool __WiFiDeviceManagerIsKnownCaptive(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// "EAP", "WPA", "WEP" or "OPEN".
const char* __WiFiDeviceManagerGetSecurityName(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// Whether this attempt scans in stages.
bool __WiFiDeviceManagerIsMultiStageAttempt(WiFiDeviceManager* deviceManager);
// Directed scan for a hidden candidate of a single-stage attempt. The new
// state.
int32_t __WiFiDeviceManagerScanNextHiddenNetwork(WiFiDeviceManager* deviceManager, tessel::prim::Value* channel);

// ---- Association (wifi_autojoin_association.cpp) --------------------------------------------
// 0 when the association command was queued, else the device's error.
int32_t __WiFiDeviceManagerAssociateCandidate(WiFiDeviceManager* deviceManager, WiFiNetwork* network, int32_t flag);
void __WiFiDeviceManagerAutoJoinAssociationCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                    WiFiNetwork* network, tessel::prim::Dictionary* info,
                                                    int32_t error, void* context);
// The outcome of an association (wifi_autojoin_association_results.cpp):
// __WiFiDeviceManagerProcessAssociationResult below.

// ---- Network rules the ranking uses (wifi_autojoin_network_rules.cpp) ------------------------
// Base order of two networks for auto-join: -1 a first, 1 b first, 0 equal.
int WiFiNetworkCompareForAutoJoin(const WiFiNetwork* a, const WiFiNetwork* b);
bool WiFiNetworkIsPublicHotspot(const WiFiNetwork* network);
// Both open, or their security flags share a bit.
bool WiFiNetworkHasMatchingSecurity(const WiFiNetwork* a, const WiFiNetwork* b);
// 1 for channels 1 to 14, 2 for a 5 GHz channel, else 0.
int WiFiNetworkGetBand(const WiFiNetwork* network);

// ---- The steps of the other states ----------------------------------------------------------
// Each returns the state the machine moves to.
int32_t __WiFiDeviceManagerProcessBandScanResults(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerProcessMultiStageScanResults(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerProcessHiddenScanResults(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerProcessGasResponses(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerProcessDeferredNetworks(WiFiDeviceManager* deviceManager);
int32_t __WiFiDeviceManagerProcessAssociationResult(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                    tessel::prim::Dictionary* info, int32_t error);
int32_t __WiFiDeviceManagerHandlePasswordPromptResponse(WiFiDeviceManager* deviceManager,
                                                        WiFiNotification* prompt);
int32_t __WiFiDeviceManagerHandleEAPTrustPromptResponse(WiFiDeviceManager* deviceManager, WiFiNotification* prompt);
// Hands the network the user chose from an ask-to-join prompt to the Wi-Fi
// manager.
void __WiFiDeviceManagerReportAskToJoinChoice(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// Whether a known 5 GHz network is geotagged here; `considered` tells
// whether the geotags could be consulted at all (true, with false
// `considered`, when they could not). The expected-network counters and
// the location's age land in `aj.metrics`.
bool __WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(WiFiDeviceManager* deviceManager, bool* considered);
// Counts a known network passed over because it is blacklisted, given the
// suitability check's verdict on it (the check is not run again).
void __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(WiFiDeviceManager* deviceManager,
                                                                     WiFiNetwork* network, int32_t suitable);
// ---- Problematic networks and background-scan blacklisting ------------------------------------
// A network's problematic state ("problematicState", at most 16 entries)
// and its background-scan blacklisting records ("bgScanBlackListingHistory",
// at most 5), shared reason codes 0..7 (WiFiBGScanBlacklistTriggerReasonName).
// Appending an entry and the hourly expiry of temporary disabling are
// declared with the device manager (__WiFiDeviceManagerUpdateNetworkProblematicState,
// __WiFiDeviceManagerResetDisabledNetworkApplier).
// The member of the problematic set equal to `network` has a reason-0 entry
// at most an hour old.
bool __WiFiDeviceManagerIsNetworkTemporarilyDisabled(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
// The newest entry of any reason is more than 300 s old.
bool __WiFiDeviceManagerIsNetworkDueForAutoJoinUnblacklisting(WiFiNetwork* network);
// For a member of the problematic set: whether unblacklisting `mode` (0
// everything, 1 not after triggered disconnects, 2 also only when due)
// releases it.
bool __WiFiDeviceManagerUnblacklistApplier(WiFiDeviceManager* deviceManager, WiFiNetwork* network, int32_t mode);
// `count` reaches the threshold of `reason` in the per-BSSID (kind 1) or
// per-SSID (kind 0) row; a threshold of 0 is reached by any count.
bool __WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(WiFiDeviceManager* deviceManager, uint32_t reason,
                                                             uint32_t count, int32_t kind);
// Appends one blacklisting record at absolute time `time` (0 records
// nothing): a full history drops its oldest record, a shorter one its
// records more than a day older than `time`.
void __WiFiDeviceManagerRecordBGScanBlacklistingInstance(WiFiNetwork* network, int32_t reason, double time);
// The newest record's time; 0 without a readable one.
double __WiFiDeviceManagerNetworksLastBGScanBlacklistingTime(const WiFiNetwork* network);
// For a member of the background-scan blacklist: the unblacklisting
// interval has passed since its last blacklisting and no excess-power
// entry of the last hour holds it.
bool __WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier(WiFiDeviceManager* deviceManager,
                                                                   WiFiNetwork* network);

// ---- Suitability of known networks ------------------------------------------------------------
// Whether a known network may be auto-joined now: 1 yes, 0 no. Refused:
// no network; one the user cancelled in a prompt; one switched off, not to
// be auto-joined before the user joins it once, or (when judging one found
// network, `filteringCandidates` false) fully loaded; one that failed for a
// missing password within the last day; a problematic network, except one
// barred only by a triggered disconnect (filtering: always; judging: when
// the link-quality manager allows it) or whose signal improved (judging) or
// whose disabling is due (filtering, wake mode 2). `filteringCandidates` is
// true while the known lists are turned into scan lists.
int32_t __WiFiDeviceManagerKnownNetworkSuitabilityCheck(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                        bool filteringCandidates);
// The missing-password list (SSID -> time of the first failure): add
// keeps the first time; remove logs it.
void __WiFiDeviceManagerManageMissingPasswordList(WiFiDeviceManager* deviceManager, WiFiNetwork* network, bool add);
// Listed at most a day ago; an older entry is removed.
bool __WiFiDeviceManagerIsNetworkInMissingPasswordList(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// Wake mode 2 only: the scanned problematic network is due and at or above
// the auto-join RSSI threshold, with no RSSI when blacklisted or 10 dB more
// now, or (RSSI gating) both at -75 dBm or above while temporarily disabled.
bool __WiFiDeviceManagerHasNetworkRssiImproved(WiFiDeviceManager* deviceManager, WiFiNetwork* scanned);
// True unless an RSSI-gating device holds the network temporarily disabled
// for less than 3600 s (blacklisted at -75 dBm or above) or 300 s (below,
// or no RSSI) since its newest disabling.
bool __WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(WiFiDeviceManager* deviceManager,
                                                                     WiFiNetwork* network);

// ---- Access-point environment -----------------------------------------------------------------
// __WiFiDeviceManagerEvaluateAPEnvironment (declared with the device
// manager) answers one of these from the network's known-BSS list and its
// use; WiFiDeviceSetRoamParams turns it into the driver's roam profile.
enum : int32_t {
    kWiFiAPEnvironmentLearning = 1, // too little history, or nothing else fits
    kWiFiAPEnvironmentSingleBSS = 2,
    kWiFiAPEnvironmentDualBand = 3, // one 2.4 GHz and one 5 GHz BSS
    kWiFiAPEnvironmentMultiAP = 4,  // several BSS in a band, or more than two
};
// The network is in the background-scan list of a device that wakes for
// its results (wake on wireless, or low-power association).
bool __WiFiDeviceManagerIsNetworkInWakeScanList(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
// After a join: asks the location-of-interest service for the type of
// this place and stores a non-zero answer on the network (from the main
// queue).
void __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// The ask-to-join history (WiFiATJMgrATJHistTblAddEntry and the rest).
#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h"
