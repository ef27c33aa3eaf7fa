// The plain records that callers of WiFiQRMManagerSubmitMetric pass as
// payloads, one per metric identifier. Fields are in the order the builders
// fill them, at their natural alignment unless a record says it is packed.
// Text fields marked "taken over" hold one reference the submission releases
// (and clears); every other pointer stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"

using WiFiQRMOUI = uint8_t[3];

// ---- Device, power and usage ------------------------------------------------
struct WiFiQRMPowerStateRecord { uint8_t powerState; };                        // 0x90001
// 0x90002: the power byte, then the version as NUL-terminated text right
// after it.
struct WiFiQRMHardwareVersionRecord { uint8_t powerState; char version[1]; };
struct WiFiQRMHotspotTransportRecord { uint8_t wifi, bt, usb; };              // 0x90005
struct WiFiQRMTetheredOUIRecord { WiFiQRMOUI oui; };                           // 0x90006
struct WiFiQRMInterfaceStatsRecord {                                           // 0x90008
    uint32_t wifiA2dpRxBytes, wifiScoRxBytes, wifiRxBytes, wifiHidRxBytes, cellularDataRxBytes;
    uint32_t wifiA2dpTxBytes, wifiScoTxBytes, wifiTxBytes, wifiHidTxBytes, cellularDataTxBytes;
    uint32_t statsCollectionMinutes, wifiAssocMinutes, a2dpAssocMinutes, scoAssocMinutes, hidAssocMinutes;
};
struct WiFiQRMWowStateRecord { uint8_t isWowEnabled; };                        // 0x9000B
struct WiFiQRMDeviceCountRecord {                                              // 0x9000D
    uint32_t deviceCount;
    double timeSinceBoot;
    uint8_t deviceIdentifierMap;
    uint32_t deviceInitFailureReason;
};
struct WiFiQRMSkeindAvailabilityRecord { double bootTimeDiff; int32_t pid; };  // 0x9000F
struct WiFiQRMPowerStatsRecord {                                               // 0x90010
    uint32_t type, unassociatedSleepDur, associatedSleepDur, roamDur, totalDur;
};
struct WiFiQRMPairlaneStateEntry { uint32_t count; uint64_t duration; };
struct WiFiQRMPairlaneServiceEntry {
    uint8_t opcode, type;
    uint32_t serviceId;
    uint64_t duration;
    uint8_t serviceKey[32];
};
struct WiFiQRMPairlaneHistogramBin { double binStart, binEnd, value; };
struct WiFiQRMPairlaneMigrationStats { uint64_t sessionDuration; uint8_t channel; };
struct WiFiQRMPairlaneUsageRecord {                                            // 0x90013
    uint8_t selfInfraChannel, peerInfraChannel, numOfPeers, numOfCachedPeers;
    uint8_t cachedPeersOn24G, cachedPeersOn5G, cachedPeersOnDFS, cachedPeersNotAssociated;
    uint8_t cachedPeersDifferentInfra, cachedPeersSameInfra;
    uint32_t flags, ifPacketFailures, ifRxBytes, ifTxBytes, appRxBytes, appTxBytes, periodInMinutes;
    uint64_t noServiceIdleTime;
    uint32_t stateCount;
    const WiFiQRMPairlaneStateEntry* states;
    uint32_t serviceCount;
    const WiFiQRMPairlaneServiceEntry* services;
    uint32_t dfspCSAReceivedFromPeer, dfspCSAReceivedFromAP, dfspSuspect, dfspResume;
    uint32_t dfspBeamcastConnected, dfspBeamcastFailed;
    uint64_t syncChangesCount;
    const WiFiQRMPairlaneHistogramBin* hopCountHistogram;
    uint32_t hopCountHistogramCount;
    const WiFiQRMPairlaneHistogramBin* parentRssiHistogram;
    uint32_t parentRssiHistogramCount;
    const WiFiQRMPairlaneMigrationStats* d2dMigrationStats; // always present
};
struct WiFiQRMTxInhibitRecord { uint8_t state; };                              // 0x9004C
struct WiFiQRMSoftAPRecord {                                                   // 0x90056
    uint32_t bringUpMethod, reasonCode;
    double thqToSoftAPActiveTime; // divided by 1000 for the message
};

// ---- Association and link ---------------------------------------------------
struct __attribute__((packed)) WiFiQRMAssociationFailureRecord {               // 0x90003
    int32_t error, deauthReason;
    WiFiQRMOUI deauthSourceOui;
    int32_t channel, signal;
    WiFiQRMOUI bssidOui;
    char security[1]; // NUL-terminated text from here
};
struct WiFiQRMDHCPLatencyRecord { uint32_t latencyMilliSecs, securityType, leaseMins; }; // 0x90007
inline constexpr size_t kWiFiQRMLqmHistoryLength = 30;
struct WiFiQRMLqmHistoryBlock {                                                // 0x9000A
    uint32_t rssi[kWiFiQRMLqmHistoryLength], txPer[kWiFiQRMLqmHistoryLength], txFrms[kWiFiQRMLqmHistoryLength];
    uint32_t fwTxPer[kWiFiQRMLqmHistoryLength], fwTxFrms[kWiFiQRMLqmHistoryLength];
    uint32_t bcnFrms[kWiFiQRMLqmHistoryLength], bcnPer[kWiFiQRMLqmHistoryLength];
    uint32_t gatewayARPHistory;
};
// The access point's WPS texts, taken over.
struct WiFiQRMWpsTexts {
    tessel::prim::String* wpsResponseType;
    tessel::prim::String* wpsManufacturerElement;
    tessel::prim::String* wpsModelName;
    tessel::prim::String* wpsModelNumber;
    tessel::prim::String* wpsPrimaryDeviceTypeCategory;
    tessel::prim::String* wpsPrimaryDeviceTypeSubCategory;
    tessel::prim::String* wpsDeviceNameElement;
    tessel::prim::String* wpsDeviceNameData;
    tessel::prim::String* wpsConfigMethods;
};
struct WiFiQRMLinkChangeRecord {                                               // 0x90009
    WiFiQRMLqmHistoryBlock history;
    uint8_t isLinkUp, isInVol;
    uint32_t reason, subreason, channel, channelWidth, phyMode;
    uint8_t pairlaneSyncState; // bits 16-23 of the flags
    uint16_t flags;            // bits 0-15
    WiFiQRMOUI oui;
    uint8_t securityType;
    uint16_t wpaProtocol, mcastCipher, ucastCipher;
    uint32_t akmSuites, capabilities;
    uint16_t htInfo, htExtended;
    uint32_t htTxBf;
    uint8_t htASel, htAmpduParams;
    uint8_t htSupportedMcsSet[16];
    uint32_t vhtInfo;
    uint8_t vhtSupportedMcsSet[8];
    // Texts taken over.
    tessel::prim::String* locale;
    tessel::prim::String* countryCode;
    double associationDuration;
    WiFiQRMWpsTexts wps;
};
struct WiFiQRMLinkQualityRecord {
    uint32_t txFrames, txFail, txRetrans, bcnSched, bcnRcvs, fwTxFrames, fwTxFail, fwTxRetrans, rxFrames;
    int8_t rssi;
    uint8_t trgDisc, gwArpExpiry, usrInput, txPerSign, fwTxPerSign;
    uint8_t bcnPerSign, sympSign;
    uint32_t netScore, usrImpact;
    uint8_t sympQrmCode;
    uint32_t arpFailureCount, dnsServersImpacted, dnsServersTotal;
    double gateOpenTime;
    uint32_t trafficWatchRx;
    double trafficWatchDuration, trafficWatchTime;
    uint32_t validState;
};
inline constexpr size_t kWiFiQRMLinkQualityRecordsMax = 10;
struct WiFiQRMLinkQualityStatsRecord {                                         // 0x90012
    uint8_t count; // at most 10
    WiFiQRMLinkQualityRecord records[kWiFiQRMLinkQualityRecordsMax];
};
struct WiFiQRMLeakyAPRecord {                                                  // 0x90021
    WiFiQRMOUI oui;
    uint32_t version;
    const tessel::prim::Value* leakyApStats; // a data object, the caller's
    uint32_t decision;
    uint64_t hashCode;
};
struct WiFiQRMActiveProbeRecord {                                              // 0x90023
    uint32_t avgRTTLarge, avgRTTMedium, avgRTTSmall, maxRTTLarge, maxRTTMedium, maxRTTSmall;
    uint32_t minRTTLarge, minRTTMedium, minRTTSmall, perLarge, perMedium, perSmall;
};
struct WiFiQRMLastSSIDRecord {                                                 // 0x90027
    const tessel::prim::Data* lastSSIDAttempted;   // may be null
    const tessel::prim::Data* lastSSIDConnectedTo; // may be null
};
struct WiFiQRMRoamStatusRecord {                                               // 0x90046
    uint64_t startTime, endTime;
    uint32_t securityType, flags, status, reason, profileType;
    int32_t originRssi, targetRssi;
    uint32_t originChannel, targetChannel;
    WiFiQRMOUI originOui, targetOui;
};
// A u32 length, then that many bytes of beacon content.
struct WiFiQRMBeaconBlock { uint32_t length; uint8_t bytes[1]; };
struct WiFiQRMOtaSystemInfoRecord {                                            // 0x9005A
    const WiFiQRMBeaconBlock* beacon; // always present
    // Texts taken over.
    tessel::prim::String* bssid;
    tessel::prim::String* ssid;
    WiFiQRMWpsTexts wps;
};
struct WiFiQRMActionFrameRecord {                                              // 0x9005B
    WiFiQRMOUI oui;
    uint32_t environmentType;
    uint8_t categoryCode, actionCode, dialogToken, status, frameType;
    uint16_t btmDisassociationTimeout;
    int8_t btmValidityInterval;
    uint8_t btmTerminationDuration, btmHasPreferredCandidateList, btmAbridged, btmDisassociationImminent;
    uint8_t btmBssTerminationIncluded, btmEssTerminationIncluded;
};

// ---- Networks, auto-join and transitions ------------------------------------
struct WiFiQRMMostUsedNetworkEntry {
    WiFiQRMOUI apOUI;
    uint8_t security[3];
    uint8_t securityFlag; // bit 0 becomes bit 24 of the security type
    double timeUsed;
    uint32_t networkScoreBitMap, switchedAwayFromCount, switchToCount, networkScore;
    tessel::prim::String* bundleID; // taken over
};
inline constexpr size_t kWiFiQRMMostUsedNetworksMax = 5;
struct WiFiQRMNetworkPrefsRecord {                                             // 0x90004
    uint32_t atjEnabled, atjCanceledCount, atjUsedCount;
    uint8_t adhoc, preferred, captive, personalHotspot, wapi, hidden, wep, wpa, eap, openNonCaptive, mostUsed;
    WiFiQRMMostUsedNetworkEntry mostUsedNetworks[kWiFiQRMMostUsedNetworksMax];
};
struct WiFiQRMCustomNetworkSettingRecord {                                     // 0x9000C
    uint32_t customNetworkCount, totalNetworkCount, dhcpSetCount, bootpSetCount, staticSetCount;
    uint32_t manualProxySetCount, autoProxySetCount;
};
struct WiFiQRMKnownNetworksEventRecord {                                       // 0x90011
    uint32_t eventType, networkTypeBitMap, networkSecurity;
    WiFiQRMOUI oui;
};
struct WiFiQRMUserBlacklistRecord {                                            // 0x90047
    const tessel::prim::String* ssid; // the caller's; hashed
    uint32_t securityType, eventType;
    uint64_t trigger, blacklistDuration, dstChange;
    uint32_t locState;
};
struct WiFiQRMBGScanBlacklistRecord {                                          // 0x90055
    const tessel::prim::String* interfaceName;
    const tessel::prim::Array* networks; // per-network dictionaries
};
inline constexpr size_t kWiFiQRMBlacklistReasons = 8;
struct WiFiQRMAutoJoinSessionEntry {
    double began, ended, wake, enteredKnownNetworkGeotagLocation;
    uint16_t state, retryIndex;
    uint16_t excludedDueToBlacklistReason[kWiFiQRMBlacklistReasons];
    uint16_t scanTypes, lastScanType, resetTypes, resetReason, lastScanError, scanResultFound;
    uint16_t knownNetworksFoundInScans;
    uint32_t rssiBitmap, ccaBitmap;
    uint16_t bandScanCount24, bandScanCount5;
};
struct WiFiQRMAutoJoinSessionRecord {                                          // 0x9004D
    const WiFiQRMAutoJoinSessionEntry* records;
    uint16_t count;
};
inline constexpr size_t kWiFiQRMScanTypes = 13;
struct WiFiQRMAutoJoinCumulativeRecord {                                       // 0x9004E
    uint16_t scanTypesCount[kWiFiQRMScanTypes];
    uint16_t excludedDueToAJBlacklist[kWiFiQRMBlacklistReasons];
    uint16_t userChoseToAssociateToAJBlacklisted, scansWithLocation, scansWithoutLocation;
    uint32_t didAssocTo5GHzAfterBroadcastPeriodicAllBandScan, rssiBitmap, ccaBitmap;
    uint16_t bandScanCount24, bandScanCount5;
};
inline constexpr size_t kWiFiQRMChannels = 166;
struct WiFiQRMNetworkTransitionEntry {
    double began, ended;
    uint16_t state;
    uint32_t errors;
    uint16_t trigger;
    uint16_t channelScanCount[kWiFiQRMChannels];
};
struct WiFiQRMNetworkTransitionSessionRecord {                                 // 0x9004F
    const WiFiQRMNetworkTransitionEntry* records;
    uint16_t count;
};
struct WiFiQRMNetworkTransitionCumulativeRecord {                              // 0x90050
    uint16_t colocatedNetworksFound;
    uint16_t channelScanCount[kWiFiQRMChannels];
};

// ---- Watchdog and soft errors -----------------------------------------------
inline constexpr size_t kWiFiQRMWatchdogArrayLength = 80;
struct WiFiQRMWatchdogArray {
    uint32_t values[kWiFiQRMWatchdogArrayLength];
    uint32_t count; // at most 80
};
inline constexpr size_t kWiFiQRMTrapArrays = 14;
inline constexpr size_t kWiFiQRMJoinTimeoutArrays = 5;
struct WiFiQRMWatchdogRecord {                                                 // 0x9000E
    uint32_t version, flags, available, reason, subreason;
    uint8_t deviceIdentifierMap;
    uint32_t minorReason;
    char reasonString[64]; // its last byte is set to NUL by the submission
    uint64_t programCounter, linkRegister;
    char fileName[32];
    uint32_t lineNumber;
    char function[32];
    uint8_t trapInfoPresent;
    uint32_t sequence;
    // signatures, stack traces, memory dumps, (unread), deep sleeps, PSM
    // watchdogs, PHY, bus, MAC, backplane, PCIe queue, WLC, MAC enables,
    // PHY transmit error thresholds.
    WiFiQRMWatchdogArray trap[kWiFiQRMTrapArrays];
    uint8_t joinTimeoutPresent;
    // classification, target classification, association states, channels,
    // join attempts.
    WiFiQRMWatchdogArray joinTimeout[kWiFiQRMJoinTimeoutArrays];
};
inline constexpr size_t kWiFiQRMSoftErrorCounters = 7;
struct WiFiQRMSoftErrorUserFeedbackRecord {                                    // 0x90054
    uint32_t instanceCounters[kWiFiQRMSoftErrorCounters];
    uint32_t userConfirmationCounters[kWiFiQRMSoftErrorCounters];
};
