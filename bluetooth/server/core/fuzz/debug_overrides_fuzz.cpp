// Values of the debug domain come from a preference file anyone with access
// can edit: a property list read from the bytes drives the readers of the
// enumerated keys, the general-debug lists, the map strings, the strict
// booleans and the auto-disable date. None may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bluetooth/server/core/controller_debug_overrides.h"
#include "bluetooth/server/core/debug_settings.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

using namespace tessel;

namespace {

void exercise(const prim::Ref<prim::Value>& value) {
    (void)kelp::ParseEnumValue(value, 7, kelp::kFirmwareTraceModeNames, 7);
    (void)kelp::ParseEnumValue(value, 0x100000000LL, nullptr, 0);
    (void)kelp::DebugBoolValue(value);
    std::vector<kelp::GeneralDebugEntry> entries;
    (void)kelp::ParseGeneralDebugList(value, "fw.GeneralDebug", &entries);
    if (auto s = prim::cast<prim::String>(value)) {
        uint8_t map[10];
        (void)kelp::ParseHexMap(s->value(), map);
        (void)kelp::ParseAutoDisableTime(s->value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Raw text is what a string value may hold.
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t map[10];
    (void)kelp::ParseHexMap(text, map);
    (void)kelp::ParseAutoDisableTime(text);
    exercise(prim::str(text));

    auto parsed = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    const prim::Ref<prim::Value>& root = parsed.value();
    exercise(root);
    if (auto dict = prim::cast<prim::Dictionary>(root))
        for (const auto& [key, value] : *dict) exercise(value);
    if (auto array = prim::cast<prim::Array>(root))
        for (const auto& value : *array) exercise(value);
    return 0;
}
