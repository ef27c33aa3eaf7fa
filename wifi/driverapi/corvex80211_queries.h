// Ranging, GAS (ANQP) and peer-link queries: request records whose answers
// arrive later as driver events (83 ranging done, 57 GAS done, 63 cached
// networks; decoded in corvex80211_queries.cpp for the event handling), the
// ranging flag text, and the interface's highest PHY rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/driverapi/corvex80211.h"

enum : uint32_t {
    kCorvex80211GasRecordSize = 1300,    // set request 197
    kCorvex80211GasMaxNetworks = 63,
    kCorvex80211GasAnswerRecordSize = 24, // get request 200
    kCorvex80211CachedNetworkSize = 20,   // get request 215, per network
    kCorvex80211RangingCapsSize = 24,     // get request 266
    kCorvex80211PairlaneInfoSize = 12,    // get request 244
};

// Starts ranging to the peers (dictionaries with `STATION_MAC`, or address
// texts or data) with a timeout in seconds; results arrive with event 83.
int32_t Corvex80211RangingStart(CorvexSessionRef session, const tessel::prim::Array* peers, double timeout);
// Text of ranging error flags ("no error", or "(correlation/lo,...)"), cut
// at `size`. -3900 for a null buffer or size 0.
int32_t Corvex80211RangingFlagsToString(uint32_t flags, char* buffer, size_t size);
// New dictionary `RANGING_SUPP_CHANNELS`, `RANGING_FEATURES`.
int32_t Corvex80211CopyRangingCapabilities(CorvexSessionRef session, tessel::prim::Dictionary** capabilities);
// New dictionary `PAIRLANE_INFO_PREFERRED_CHANNEL`,
// `PAIRLANE_INFO_PEER_MASTER_CHANNEL`, `PAIRLANE_INFO_EXT`.
int32_t Corvex80211CopyPairlaneInfo(CorvexSessionRef session, tessel::prim::Dictionary** info);
// Starts a GAS query (`GAS_PROTOCOL` 0, `GAS_QUERY`, `GAS_NETWORKS`);
// results arrive with event 57.
int32_t Corvex80211GasRequest(CorvexSessionRef session, const tessel::prim::Dictionary* query);
// Highest PHY rate of the interface in Mbit/s.
int32_t Corvex80211GetMaxRate(CorvexSessionRef session, int32_t* rate);

// --- Decoders of driver answers, shared with the done events ---------------------

// The ANQP elements of one network's answer (element id, length, body;
// little-endian) into its dictionary. Unknown ids, and the key of an
// element whose text is no valid UTF-8, are left out; an element that runs
// past the data ends the walk.
void _parseAnqpElements(const uint8_t* data, size_t length, tessel::prim::Dictionary* network);
// The entries of a ranging result record (get request 242) into `results`;
// `status` is the ranging-done event's status (4: partial results). The
// result of the event: 0 when an entry has valid measurements, -3933 when
// an entry lacks a valid first sample, else -3906.
int32_t _decodeRangingResults(const uint8_t* record, size_t length, uint32_t status, tessel::prim::Array* results);
