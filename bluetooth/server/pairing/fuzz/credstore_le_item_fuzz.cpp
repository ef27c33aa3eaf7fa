// A stored LE key item's data, as the credential store hands it back: any
// bytes decode to key types the store knows, each with its bytes, or to no
// item at all; never to anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "bluetooth/server/le/credstore_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::map<int32_t, std::vector<uint8_t>> keys;
    if (!kelp::BTCSParseLEItem(bytes, size, &keys)) {
        if (!keys.empty()) std::abort();
        return 0;
    }
    for (const auto& entry : keys)
        if (kelp::BTCSCopyLEKeyName(entry.first) == nullptr) std::abort();
    return 0;
}
