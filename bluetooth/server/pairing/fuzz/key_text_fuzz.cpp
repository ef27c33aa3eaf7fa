// A key text as a credential item holds it ("LinkKey", the Weave keys) and
// a key type name: a text parses to exactly the bytes asked for or to
// nothing, never writing past them; what parses formats back to a text that
// parses to the same bytes; a type name is one of the nine or none.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bluetooth/server/pairing/key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    for (size_t length : {size_t(16), size_t(5)}) {
        std::array<uint8_t, 24> out;
        out.fill(0xA5);
        const bool parsed = kelp::KeyStoreParseKeyText(text, out.data(), length);
        for (size_t i = parsed ? length : 0; i < out.size(); ++i)
            if (out[i] != 0xA5) std::abort(); // written past the key, or written on failure
        if (!parsed) continue;
        const std::string again = kelp::KeyStoreFormatKeyText(out.data(), length);
        if (again.size() != length * 3 - 1) std::abort();
        std::array<uint8_t, 16> back{};
        if (!kelp::KeyStoreParseKeyText(again, back.data(), length)) std::abort();
        if (std::memcmp(back.data(), out.data(), length) != 0) std::abort();
    }
    uint32_t type = 99;
    if (kelp::LinkKeyTypeFromName(text, &type)) {
        if (type > 8 || text != kelp::LinkKeyTypeName(type)) std::abort();
    }
    return 0;
}
