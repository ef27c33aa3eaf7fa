// Arrays of network records: made from scan results with the signal scale,
// turned back into property records, filtered to the enabled ones.
// Create/Copy results are owned by the caller (release them).
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

// Records from scan-result dictionaries (null entries and invalid ones are
// skipped; always an array). When `a` != `b` each record gets "ScaledRSSI",
// "ScaledRate" = 1.0 and "Strength" from its "RSSI".
tessel::prim::Array* WiFiNetworkCreateArrayFromRecordsWithScaling(const tessel::prim::Array* records, int32_t a,
                                                                  int32_t b);
// e = rssi + 77.5; e / (2 * sqrt(e*e + 450)) + 0.5, in single precision.
float WiFiGetScaledRSSI(int32_t rssi);
// Kind 0: each record's property copy; kind 1: the copy without secrets;
// other kinds: an empty array.
tessel::prim::Array* WiFiCopyRecordsFromNetworks(const tessel::prim::Array* networks, int32_t kind);
tessel::prim::Array* WiFiCopyRecordArray(const tessel::prim::Array* networks);
// The enabled records, or null when there are none.
tessel::prim::Array* WiFiCopyEnabledNetworks(const tessel::prim::Array* networks);
