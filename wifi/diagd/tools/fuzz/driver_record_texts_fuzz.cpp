// The driver-record texts against arbitrary bytes. The first byte picks
// the record: 0 power, 1 chain-ack, 2 desense (the rest split in two: the
// desense record, then the level record), 3 and up the leaky access-point
// statistics; the rest is the record as the driver would hand it over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "wifi/diagd/tools/wb_description_texts.h"

using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> record(data + 1, size - 1);
    std::string text;
    switch (data[0]) {
    case 0:
        text = WBDescriptionForChainPowerStates(record);
        break;
    case 1:
        text = WBDescriptionForChainAckStates(record);
        break;
    case 2: {
        const size_t half = record.size() / 2;
        text = WBDescriptionForDesense(record.first(half), record.subspan(half));
        break;
    }
    default:
        text = WBDescriptionForLeakyAPStats(record);
        break;
    }
    volatile size_t sink = text.size();
    (void)sink;
    return 0;
}
