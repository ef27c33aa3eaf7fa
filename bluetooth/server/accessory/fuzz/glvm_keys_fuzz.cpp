// The keys of an accessory's key update as they reach the service queue:
// a count byte, then the copy of that many entries (type, length, bytes).
// Whatever the bytes, nothing is read outside the input; a copy that reads
// gives back the same bytes when copied again, and each entry gets one
// verdict that fits its type and length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/server/accessory/glvm_keys.h"
#include "bluetooth/stack/accessory/accessory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t count = data[0];
    // An exact-size copy, so that a read past the end is caught.
    const size_t n = size - 1;
    auto* copy = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(copy, data + 1, n);
    std::vector<kelp::GlvmReceivedKey> keys;
    const bool ok = kelp::GlvmReadKeys(copy, n, count, &keys);
    if (!ok && !keys.empty()) std::abort();
    if (ok) {
        if (keys.size() != count) std::abort();
        std::vector<GLVM_KEY> entries;
        for (const auto& k : keys) entries.push_back({k.type, uint16_t(k.bytes.size()), k.bytes.data()});
        const kelp::GlvmKeyBytes again = kelp::GlvmCopyKeys(count, entries.data());
        if (again.size() != n || (n && std::memcmp(again.data(), copy, n) != 0)) std::abort();
        for (const auto& k : keys) {
            const kelp::GlvmKeyVerdict v = kelp::GlvmClassifyKey(k);
            const size_t len = k.bytes.size();
            if ((v == kelp::GlvmKeyVerdict::kIrk || v == kelp::GlvmKeyVerdict::kEncryptionKey ||
                 v == kelp::GlvmKeyVerdict::kInvalid) &&
                len != kelp::kGlvmKeySize)
                std::abort();
            if (v == kelp::GlvmKeyVerdict::kRatchet && len != kelp::kGlvmRatchetSize) std::abort();
            (void)kelp::GlvmRatchetValue(k);
        }
    }
    std::free(copy);
    return 0;
}
