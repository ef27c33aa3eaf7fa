// Scan result records as a driver answers them: the 152-byte record, then
// its element bytes. The first input byte picks the decoding flags; records
// follow one another so that merging is exercised too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wifi/driverapi/corvex80211_answers.h"

namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ++data, --size;
    auto results = prim::Array::make();
    while (size >= sizeof(Corvex80211ScanResultRecord)) {
        Corvex80211ScanResultRecord record;
        std::memcpy(&record, data, sizeof record);
        data += sizeof record, size -= sizeof record;
        // The record's own length field says how many element bytes follow.
        const size_t length = std::min<size_t>({record.elementsLength, size, kCorvex80211ElementBufferSize});
        std::vector<uint8_t> elements(data, data + length);
        data += length, size -= length;
        (void)_addScanResultWithElements(nullptr, &record, elements.empty() ? nullptr : elements.data(),
                                         elements.size(), results.get(), nullptr, flags & 1, flags & 2, flags & 4,
                                         flags & 8);
        auto target = prim::Dictionary::make();
        (void)_addScanResultWithElements(nullptr, &record, elements.empty() ? nullptr : elements.data(),
                                         elements.size(), nullptr, target.get(), false, false, false, false);
    }
    (void)results->description();
    return 0;
}
