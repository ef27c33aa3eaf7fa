// The resolve-key rewrite over arbitrary keys: the result is empty or laid
// out as the rewrite promises, and never reads past the key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifi/plugins/skeinpeer/skeinpeer_resolve_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> key(data, data + size);
    std::vector<uint8_t> out;
    const auto result = skeinpeer::rewriteResolveKey(key, &out);
    if (result != skeinpeer::ResolveKeyRewrite::Rewritten) {
        if (!out.empty()) std::abort();
        return 0;
    }
    const size_t nameLength = key[0];
    const size_t copied = nameLength > 249 ? 249 : nameLength;
    if (out.empty() || out[0] != copied + 6) std::abort();
    if (out.size() != 1 + copied + 6 + (key.size() - 1 - nameLength)) std::abort();
    if (std::memcmp(out.data() + 1, key.data() + 1, copied) != 0) std::abort();
    if (std::memcmp(out.data() + 1 + copied, skeinpeer::kResolveKeySuffix, 6) != 0) std::abort();
    if (std::memcmp(out.data() + 7 + copied, key.data() + 1 + nameLength, key.size() - 1 - nameLength) != 0)
        std::abort();
    return 0;
}
