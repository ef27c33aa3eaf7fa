// Version data an accessory sends for one of its sessions: the session
// index, the match action and eleven texts ended by zero bytes, the last
// possibly a build number. Whatever the bytes, no read leaves the input,
// every text is valid UTF-8 of at most 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bluetooth/server/accessory/glvm_client.h"
#include "platform/primlib/plist_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelp::GLVMEaSession session;
    std::string build;
    // An exact-size copy, so that a read past the end is caught.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    kelp::GlvmReadVersionTexts(copy, size, &session, &build);
    std::free(copy);
    for (const std::string& text : session.texts)
        if (text.size() > 255 || !tessel::prim::detail::isValidUtf8(text)) std::abort();
    return 0;
}
