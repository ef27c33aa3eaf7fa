// An advertising report's AD data as the controller hands it over: any bytes
// parse into a record or drop the report, never reading past the data, and
// a record merges and prints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/stack/le/le_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    // First byte: report kind and channel; second: RSSI; then the AD data
    // (at most 31 bytes, as an LE advertising report carries).
    const std::vector<uint8_t> data(bytes + 2, bytes + (size - 2 > 31 ? 33 : size));
    LE_AdvertisingReport report{};
    report.eventType = uint8_t(bytes[0] % 5);
    report.address[0] = 1;
    report.dataLength = uint8_t(data.size());
    report.data = data.data();
    report.rssi = int8_t(bytes[1]);
    LE_GAP_DiscoveredDevice device;
    if (LE_GAP_ParseAdvertisingData(&report, &device) != 0) return 0;
    auto record = kelp::LeAdvertisementData::fromStackReport(device, uint8_t(bytes[0] >> 5));
    auto merged = kelp::LeAdvertisementData::create();
    merged->merge(*record);
    merged->merge(*record);
    if (!(*record == *record)) std::abort();
    (void)merged->description();
    return 0;
}
