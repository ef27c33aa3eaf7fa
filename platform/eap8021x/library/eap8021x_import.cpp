// The part of the supplicant library that the Wi-Fi daemon loads by name at
// run time: importing the shareable enterprise configuration another device
// handed over during setup.
//
// A program and this module may each carry their own copy of the value
// library, so values cross as binary property lists (eap8021x.h).
#include <cstdlib>
#include <cstring>

#include "platform/eap8021x/eap8021x.h"
#include "platform/primlib/plist.h"

using namespace tessel;

extern "C" __attribute__((visibility("default"))) int
EAPClientConfigurationCopyAndImport(const uint8_t* shareable, size_t size, uint8_t** profile, size_t* profileSize) {
    if (!shareable || !profile || !profileSize) return 22;
    *profile = nullptr;
    *profileSize = 0;
    auto parsed = prim::readPlist(std::span<const uint8_t>(shareable, size));
    if (!parsed) return 22;
    // Only what a shareable form may hold is imported.
    auto imported = prim::Ref<prim::Dictionary>::adopt(
        EAPClientConfigurationCopyShareable(dynamic_cast<const prim::Dictionary*>(parsed.value().get())));
    if (!imported) return 22;
    auto bytes = prim::writePlist(*prim::dict({{"EAPClientConfiguration", imported}}), prim::PlistFormat::Binary);
    if (!bytes) return 22;
    auto* out = static_cast<uint8_t*>(std::malloc(bytes.value().size()));
    if (!out) return 12;
    std::memcpy(out, bytes.value().data(), bytes.value().size());
    *profile = out;
    *profileSize = bytes.value().size();
    return 0;
}
