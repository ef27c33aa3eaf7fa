// Advertising data of one report into GAP discovery's parser: every AD
// element type it knows, elements running past the report, UUID lists and
// service data of bad lengths.
//
// Input: the report's data (at most 31 bytes; longer reports never reach
// the parser).
#include <cstdint>
#include <vector>

#include "bluetooth/stack/le/le_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 31) return 0;
    // A copy of exactly the input's bytes, so a read past them shows.
    std::vector<uint8_t> bytes(data, data + size);
    LE_AdvertisingReport report{};
    report.eventType = 0x00;
    report.address[0] = 1;
    report.dataLength = uint8_t(size);
    report.data = bytes.data();
    LE_GAP_DiscoveredDevice device;
    (void)LE_GAP_ParseAdvertisingData(&report, &device);
    return 0;
}
