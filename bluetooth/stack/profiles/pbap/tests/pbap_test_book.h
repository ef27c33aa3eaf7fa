// The phone-book application's objects as the PBAP tests play them: a text
// read in chunks of the server's body size, the last marked end of file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "bluetooth/stack/profiles/pbap/pbap.h"

namespace pbap_test {

struct Object {
    std::string text;
    size_t at = 0;
};

// The object operations' read: `object` is an Object.
inline ZB_STATUS readChunk(void* object, uint16_t max, ZB_PBAP_READ_DONE_CB done, uint16_t) {
    auto* o = static_cast<Object*>(object);
    const size_t n = std::min<size_t>(max, o->text.size() - o->at);
    const auto* bytes = reinterpret_cast<const uint8_t*>(o->text.data() + o->at);
    o->at += n;
    done(object, bytes, uint16_t(n), o->at == o->text.size() ? ZB_STATUS_END_OF_FILE : ZB_OK);
    return ZB_OK;
}

} // namespace pbap_test
