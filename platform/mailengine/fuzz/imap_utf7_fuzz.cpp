// Mailbox names as a server sends them: whatever decodes must encode to a
// name that decodes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mailengine/mf_imap_utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    auto decoded = tessel::mail::decodeModifiedUTF7(name);
    (void)tessel::mail::displayNameFromModifiedUTF7(name);
    if (!decoded) return 0;
    const std::string wire = tessel::mail::encodeModifiedUTF7(*decoded);
    auto again = tessel::mail::decodeModifiedUTF7(wire);
    if (!again || *again != *decoded) std::abort();
    // A well-formed name is the one encoding of its text.
    if (wire != name) std::abort();
    // Any bytes as text encode to something that decodes.
    (void)tessel::mail::encodeModifiedUTF7(name);
    return 0;
}
