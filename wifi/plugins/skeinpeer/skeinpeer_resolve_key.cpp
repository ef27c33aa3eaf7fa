#include "wifi/plugins/skeinpeer/skeinpeer_resolve_key.h"

#include <algorithm>

namespace skeinpeer {

ResolveKeyRewrite rewriteResolveKey(std::span<const uint8_t> key, std::vector<uint8_t>* out) {
    out->clear();
    if (key.empty()) return ResolveKeyRewrite::InvalidNameLength;
    const size_t nameLength = key[0];
    if (nameLength == 0) return ResolveKeyRewrite::NoNameLength;
    if (nameLength >= key.size()) return ResolveKeyRewrite::InvalidNameLength;
    constexpr size_t kMaxLength = 255;
    constexpr size_t kSuffix = sizeof kResolveKeySuffix;
    const size_t copied = std::min(nameLength, kMaxLength - kSuffix);
    const auto name = key.subspan(1, nameLength);
    const auto rest = key.subspan(1 + nameLength);
    out->reserve(1 + copied + kSuffix + rest.size());
    out->push_back(uint8_t(copied + kSuffix));
    out->insert(out->end(), name.begin(), name.begin() + copied);
    out->insert(out->end(), std::begin(kResolveKeySuffix), std::end(kResolveKeySuffix));
    out->insert(out->end(), rest.begin(), rest.end());
    return ResolveKeyRewrite::Rewritten;
}

} // namespace skeinpeer
