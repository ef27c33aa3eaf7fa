// Scan result records as a driver answers them: the 152-byte record, then
// its element bytes. The first input byte picks the decoding flags; records
// follow one another so that merging is exercised too, once through one
// merge index carried over the whole scan and once looking at the array
// afresh for every record: both must give the same list.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifi/driverapi/corvex80211_answers.h"

namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ++data, --size;
    auto results = prim::Array::make();
    auto alone = prim::Array::make();
    Corvex80211ScanIndex index;
    while (size >= sizeof(Corvex80211ScanResultRecord)) {
        Corvex80211ScanResultRecord record;
        std::memcpy(&record, data, sizeof record);
        data += sizeof record, size -= sizeof record;
        // The record's own length field says how many element bytes follow.
        const size_t length = std::min<size_t>({record.elementsLength, size, kCorvex80211ElementBufferSize});
        std::vector<uint8_t> elements(data, data + length);
        data += length, size -= length;
        const uint8_t* bytes = elements.empty() ? nullptr : elements.data();
        const int32_t indexed = _addScanResultWithElements(nullptr, &record, bytes, elements.size(), results.get(),
                                                           nullptr, flags & 1, flags & 2, flags & 4, flags & 8, &index);
        const int32_t afresh = _addScanResultWithElements(nullptr, &record, bytes, elements.size(), alone.get(),
                                                          nullptr, flags & 1, flags & 2, flags & 4, flags & 8);
        if (indexed != afresh) std::abort();
        auto target = prim::Dictionary::make();
        (void)_addScanResultWithElements(nullptr, &record, bytes, elements.size(), nullptr, target.get(), false,
                                         false, false, false);
    }
    if (!results->isEqual(*alone) || results->description() != alone->description()) {
        std::fprintf(stderr, "merging through the index differs from merging afresh\n");
        std::abort();
    }
    return 0;
}
