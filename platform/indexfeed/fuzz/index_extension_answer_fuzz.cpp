// The index's reading of an extension's answer: any bytes give data, an
// error or a bad-answer error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/indexfeed/if_index_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)tessel::indexfeed::IFDecodeAcknowledgement(bytes);
    auto item = tessel::indexfeed::IFDecodeItemData(bytes);
    if (item && item->size() > size) std::abort();
    return 0;
}
