// A stored classic device item, as the credential store hands it back: any
// bytes decode to the text values of known kinds, or to no item; each
// accessory key text then parses to exactly its bytes or to nothing, never
// writing past the key it was asked for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/pairing/key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::map<uint32_t, std::string> values;
    if (!kelp::BTCSParseClassicItem(bytes, size, &values)) {
        if (!values.empty()) std::abort();
        return 0;
    }
    for (const auto& [kind, text] : values) {
        if (kelp::BTCSClassicKeyName(kind) == nullptr) std::abort();
        const size_t length = kind == kelp::kBTCSWeaveAccRatchet ? 5 : 16;
        std::array<uint8_t, 24> out;
        out.fill(0xA5);
        const bool parsed = kelp::KeyStoreParseKeyText(text, out.data(), length);
        for (size_t i = parsed ? length : 0; i < out.size(); ++i)
            if (out[i] != 0xA5) std::abort(); // written past the key, or written on failure
    }
    return 0;
}
