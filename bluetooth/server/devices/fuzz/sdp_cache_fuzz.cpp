// The stored SDP record cache of a device's settings: any bytes decode to a
// whole record table or to nothing, and what decodes writes back to bytes
// that decode to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/fuzz/settings_fuzz_support.h"

namespace {
const auto encode = kelp::fuzz::EncodeSdpCacheOrAbort;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > kelp::kSdpCacheCapacity) return 0;
    std::vector<kelp::SdpCacheRecord> records;
    if (!kelp::DecodeSdpCache(bytes, static_cast<uint32_t>(size), &records)) {
        if (!records.empty()) std::abort(); // nothing half-loaded
        return 0;
    }
    // Booleans read back as 0 or 1, so compare the second round with the first.
    const std::vector<uint8_t> once = encode(records);
    if (once.size() > size) std::abort();
    std::vector<kelp::SdpCacheRecord> again;
    if (!kelp::DecodeSdpCache(once.data(), static_cast<uint32_t>(once.size()), &again)) std::abort();
    if (encode(again) != once) std::abort();

    // Copies of every element write the same bytes.
    std::vector<kelp::SdpCacheRecord> copies(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (!BT_DataElement_Copy(&copies[i].serviceClass, &records[i].serviceClass)) std::abort();
        for (const auto& [id, element] : records[i].attributes) {
            ZB_DataElement copy{};
            if (!BT_DataElement_Copy(&copy, &element)) std::abort();
            copies[i].attributes.emplace(id, copy);
        }
    }
    if (encode(copies) != once) std::abort();
    kelp::ReleaseSdpRecords(&copies);
    kelp::ReleaseSdpRecords(&again);
    kelp::ReleaseSdpRecords(&records);
    return 0;
}
