// What one auto-join attempt keeps in its device manager between the runs
// of the machine: the stage last started, the device command it waits for,
// the completed scan, association or GAS query handed to the next run, the
// candidates, the channels already scanned and the location-chosen network.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

struct WiFiAutoJoinFields {
    int32_t multiStageLastState = 0;                     // 6..11, the multi-stage stage last started
    tessel::prim::Ref<WiFiNotification> pendingUserPrompt; // what state 14 waits for
    uint64_t pendingCommandId = 0;                        // device command whose completion the machine waits for
    struct {
        int32_t error = 0;
        tessel::prim::Ref<tessel::prim::Array> results; // only during the run the scan triggers
        struct {
            tessel::prim::Ref<tessel::prim::Array> networks; // in the order they will be tried
            int64_t index = 0;
            int64_t assocRetryCount = 0;
        } candidates;
        // Channel number -> channel dictionary of the channels where the
        // last processed band scan saw results without an SSID.
        tessel::prim::Ref<tessel::prim::Dictionary> hiddenChannels;
        tessel::prim::Ref<tessel::prim::Array> directedHiddenNetworks;
        // The known hidden network (of the filtered hidden ones) the next
        // directed scan is for, 0 between candidates, and the channel of
        // the hidden candidate being resolved.
        int64_t hiddenIndex = 0;
        tessel::prim::Ref<tessel::prim::Value> hiddenChannelKey;
    } scan;
    struct {
        tessel::prim::Ref<WiFiNetwork> network;
        tessel::prim::Ref<tessel::prim::Dictionary> info;
        int32_t error = 0;
    } assoc;
    struct {
        tessel::prim::Ref<tessel::prim::Array> responses;
        int32_t error = 0;
    } gas;
    // Channel dictionaries ("CHANNEL", "CHANNEL_FLAGS") the stages of this
    // attempt scanned.
    tessel::prim::Ref<tessel::prim::Array> scannedChannels = tessel::prim::Array::make();
    tessel::prim::Ref<WiFiNetwork> topNetwork;               // chosen from location scores
    tessel::prim::Ref<tessel::prim::Array> scoreSortedNetworks; // of this attempt's location
    tessel::prim::Ref<WiFiLocation> scanLocation;
    tessel::prim::Ref<tessel::prim::Array> hs20Candidates = tessel::prim::Array::make();
    tessel::prim::Ref<tessel::prim::Array> deferredNetworks = tessel::prim::Array::make();
    // Auto-join scan counters: the scan kind the next scan is counted as
    // (13 after every scan), per kind 0..12 a 16-bit and a 32-bit count,
    // attempts per reset type 0..2 and per trigger 0..14, scans with and
    // without a location, band scans, and the last scan's location.
    struct {
        int32_t scanKind = 13;
        int32_t lastScanKind = -1;
        uint16_t kindCount16[13] = {};
        uint32_t kindCount32[13] = {};
        uint32_t resetAttempts[3] = {};
        uint32_t triggerAttempts[15] = {};
        uint16_t scansWithLocation = 0, scansWithoutLocation = 0;
        uint16_t band24Scans = 0, band5Scans = 0;
        double latitude = 0, longitude = 0, accuracy = 0, age = 0;
        // Band statistics of the band scans: networks seen on 5 GHz only,
        // on both bands and on 2.4 GHz only; why a 5 GHz scan followed a
        // 2.4 GHz one (hidden, visible, deferred hotspots, Hotspot 2.0, a
        // busy channel); the attempt tallies (hidden, Hotspot 2.0,
        // deferred, visible) and the 2.4 GHz summary word.
        uint32_t num5GhzOnly = 0, numDualBand = 0, num24GhzOnly = 0;
        uint32_t trigger5Ghz[5] = {};
        uint32_t tallies[4] = {};
        uint32_t band24Summary = 0;
        // Expected networks here (visible, hidden, Hotspot 2.0, hotspots),
        // filled by the geotag check.
        int32_t expected[4] = {};
        // Known networks the suitability check refused while blacklisted:
        // per reason 1..7 (index 0 is reason 1), and the RSSI bands of those
        // barred by a triggered disconnect (bit 0 -96 dBm and below, then
        // 5 dB bands, bit 6 -70 and above).
        uint16_t excludedPerReason[7] = {};
        uint32_t triggeredDisconnectRssiBuckets = 0;
        // Age in milliseconds of the location the last geotag check used
        // (0 when it found no geotagged higher-band network).
        double leechedLocationAgeMs = 0;
        // The retry index and the delay (whole seconds) of the last retry
        // armed.
        uint32_t retryIndex = 0, lastRetryDelay = 0;
    } metrics;
    // The 5 GHz network a 2.4 GHz network (state 15) was guessed from, and
    // the BSSID index of the guess; reported when its association fails.
    tessel::prim::Ref<WiFiNetwork> corresponding5GhzNetwork;
    int64_t guessedBssidIndex = 0;
    // Device class 7 ranks candidates by networks of interest first.
    bool rankByNetworksOfInterest = false;
};
