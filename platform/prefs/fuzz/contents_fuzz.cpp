// Domain files as another process or a person may leave them: the reader
// must turn any bytes into a dictionary or an error, and what it accepts
// must go through the getters' conversions and back to a file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/prefs/contents.h"
#include "platform/primlib/plist.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prefs::detail::parseContents(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    const auto& dict = parsed.value();
    for (const auto& e : *dict) {
        (void)prefs::detail::boolValue(e.value);
        (void)prefs::detail::intValue(e.value);
        (void)prefs::detail::doubleValue(e.value);
        if (auto key = prim::cast<prim::String>(e.key)) (void)prefs::detail::checkWritable(key->view(), e.value);
    }
    (void)prefs::detail::changedKeys(*dict, *prim::Dictionary::make());
    (void)prim::writePlist(*dict, prim::PlistFormat::Binary);
    return 0;
}
