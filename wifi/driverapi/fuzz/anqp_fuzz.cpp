// ANQP answers as an access point may send them (the driver copies them
// through unchanged): any element ids, lengths and bodies.
#include <cstddef>
#include <cstdint>

#include "wifi/driverapi/corvex80211_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto network = tessel::prim::Dictionary::make();
    _parseAnqpElements(data, size, network.get());
    (void)network->description();
    return 0;
}
