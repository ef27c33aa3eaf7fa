// Ranging result records as the driver may fill them: any counts, flags and
// samples, and records shorter than the full 2312 bytes. The first byte
// chooses the event status.
#include <cstddef>
#include <cstdint>

#include "wifi/driverapi/corvex80211_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto results = tessel::prim::Array::make();
    (void)_decodeRangingResults(data + 1, size - 1, data[0] % 6, results.get());
    (void)results->description();
    return 0;
}
