// Scans, associations, disassociation, hosted networks and the ranging peer
// record: how the daemon's scan and network dictionaries become driver
// requests. Records are little-endian and cleared before they are filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/driverapi/corvex80211.h"

// Record sizes exchanged with the driver.
enum : uint32_t {
    kCorvex80211ScanRecordSize = 2516,        // set request 10
    kCorvex80211ScanSSIDEntrySize = 56,       // also the background scan's entries
    kCorvex80211ScanMaxChannels = 128,
    kCorvex80211ScanMaxSSIDs = 16,
    kCorvex80211AssocRecordSize = 468,        // set request 20
    kCorvex80211KeyRecordSize = 148,          // also set request 3
    kCorvex80211HostNetworkRecordSize = 488,  // set requests 24 and 25
    kCorvex80211RangingPeerRecordSize = 2312, // set requests 241 and 242
    kCorvex80211RangingMaxPeers = 8,
};

// Called by Corvex80211ScanWithCallback each time a read adds a network:
// (0, session, the running array (not retained; retain or copy what you
// keep), context).
using Corvex80211ScanCallback = void (*)(int32_t status, CorvexSessionRef session, tessel::prim::Array* results,
                                         void* context);

// --- Scans -------------------------------------------------------------------

// Synchronous scan: *results is a new array of network dictionaries (empty
// for `SCAN_NUM_SCANS` 0). A null scan dictionary is a broadcast scan.
int32_t Corvex80211Scan(CorvexSessionRef session, tessel::prim::Array** results, const tessel::prim::Dictionary* scan);
// Starts a scan; the results arrive with the scan-done event (event 10).
int32_t Corvex80211ScanAsync(CorvexSessionRef session, const tessel::prim::Dictionary* scan);
// Scans the channels of `SCAN_CHANNELS` one by one, calling back as results
// grow. -3900 without a callback, channels, or with an SSID/BSSID list.
int32_t Corvex80211ScanWithCallback(CorvexSessionRef session, const tessel::prim::Dictionary* scan,
                                    Corvex80211ScanCallback callback, void* context);

// --- Associations ------------------------------------------------------------

// Associates and waits for the result. `password` is the passphrase, WEP key
// text or (WAPI certificate networks) certificate text, or null.
int32_t Corvex80211Associate(CorvexSessionRef session, const tessel::prim::Dictionary* network,
                             const tessel::prim::String* password);
// Starts the association; the result arrives with the association-done
// event (event 9).
int32_t Corvex80211AssociateAsync(CorvexSessionRef session, const tessel::prim::Dictionary* network,
                                  const tessel::prim::String* password);
// Set request 22 without a reason.
int32_t Corvex80211Disassociate(CorvexSessionRef session);
// Set request 22 with `DISASSOC_REASON` of the dictionary, or none for null.
int32_t Corvex80211DisassociateExt(CorvexSessionRef session, const tessel::prim::Dictionary* reason);

// --- Steps shared with the rest of the library --------------------------------

// Fills a kCorvex80211ScanRecordSize-byte scan record from a scan dictionary
// (or defaults for null). The out flags are written only when non-null;
// `*merge`, `*qbss` and `*trim` keep the caller's defaults unless the
// dictionary names them. 0 or -3900.
int32_t _buildScanParameters(const tessel::prim::Dictionary* scan, uint8_t* record, bool* merge, int32_t* rssiThreshold,
                             uint32_t* numberOfScans, bool* qbss, bool* trim);
// Builds and sends the association (see Corvex80211Associate{,Async}).
int32_t _performAssociation(CorvexSessionRef session, const tessel::prim::Dictionary* network,
                            const tessel::prim::String* password, bool async);
// The next attempt of an asynchronous WEP fallback (_startWEPAttemptAsync)
// is declared with the event handling in corvex80211_events.h.

// Starts an ad hoc (24) or host access-point (25) network from an `AP_MODE`
// dictionary. Called by Corvex80211Set for requests 24 and 25 with an
// argument. WPA-PSK and WPA2-PSK hosts also get the host access-point
// daemon's configuration ("var/run/hostapd.conf" under TESSEL_ROOT, owner
// only) and a message to its service "com.corvex.wifi.hostapd".
int32_t _startHostedNetwork(CorvexSessionRef session, const tessel::prim::Dictionary* apMode, uint32_t request);
// 8 to 63 bytes: the passphrase hash with the SSID (*hashed true); exactly
// 64 hexadecimal digits: those 32 bytes (*hashed false). Else -100.
int32_t _derivePresharedKey(const char* text, uint8_t* out32, bool* hashed, const uint8_t* ssid, size_t ssidLength);
// Hexadecimal pairs after leading white space; stores at most `maxBytes`
// bytes into `out` (may be null) and their count into *count. False for an
// odd digit count or another character.
bool _parseHexBytes(const char* text, size_t length, size_t maxBytes, uint8_t* out, size_t* count);
// Fills a kCorvex80211RangingPeerRecordSize-byte ranging peer record from
// an array of peers (dictionaries, address strings or address data).
// 0, or -3900 for a null record. Peers past the eighth are ignored.
int32_t _buildRangingPeerList(const tessel::prim::Array* peers, uint8_t* record);
// A number becomes the boolean true (non-zero) or false; any other object
// (or null) is returned unchanged. Not retained.
const tessel::prim::Value* _booleanFromNumber(const tessel::prim::Value* object);
