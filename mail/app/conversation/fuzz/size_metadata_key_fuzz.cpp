// Stored height keys and values as a message's metadata holds them (the
// metadata is shared with other versions of the application and may hold
// anything): any bytes give parts that write back to the same key, or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mail/app/conversation/mf_size_metadata_key.h"

using namespace tessel::quillon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view key(reinterpret_cast<const char*>(data), size);
    if (auto parts = MFParseSizeMetadataKey(key)) {
        if (parts->sizeCode.empty() || parts->width < 0) std::abort();
        // A key of the current version is exactly what the writer makes.
        if (parts->version == kMFSizeMetadataKeyVersion &&
            MFSizeMetadataKey(parts->width, parts->sizeCode, parts->single) != key)
            std::abort();
    }
    const std::vector<uint8_t> value(data, data + size);
    if (auto height = MFStoredHeightFromValue(value)) {
        if (!(*height > 0 && *height <= kMFStoredHeightMax)) std::abort();
        if (MFStoredHeightFromValue(MFStoredHeightValue(*height)) != height) std::abort();
    }
    return 0;
}
