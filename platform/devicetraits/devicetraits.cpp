#include "platform/devicetraits/devicetraits.h"

#include <charconv>
#include <limits>

#include "platform/deviceports/deviceports.h"

namespace tessel::devicetraits {

namespace {

// Whole-word, case-insensitive comparison for the string forms of booleans.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

prim::Ref<prim::Value> copyTrait(std::string_view name) {
    // copyTraits() is already a private copy.
    return deviceports::copyTraits()->get(name);
}

bool boolTrait(std::string_view name, bool fallback) {
    auto v = copyTrait(name);
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
    if (auto s = prim::cast<prim::String>(v)) {
        for (const char* yes : {"true", "yes", "1"})
            if (equalsIgnoringCase(s->view(), yes)) return true;
        for (const char* no : {"false", "no", "0"})
            if (equalsIgnoringCase(s->view(), no)) return false;
    }
    return fallback;
}

std::optional<std::string> stringTrait(std::string_view name) {
    if (auto s = prim::cast<prim::String>(copyTrait(name))) return s->value();
    return std::nullopt;
}

std::optional<int64_t> intTrait(std::string_view name) {
    auto v = copyTrait(name);
    if (auto n = prim::cast<prim::Number>(v)) return n->exactInt64();
    if (auto s = prim::cast<prim::String>(v)) {
        int64_t out = 0;
        auto text = s->view();
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return out;
    }
    return std::nullopt;
}

int32_t int32Trait(std::string_view name, int32_t fallback) {
    auto v = intTrait(name);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return fallback;
    return static_cast<int32_t>(*v);
}

prim::Ref<prim::Data> dataTrait(std::string_view name) { return prim::cast<prim::Data>(copyTrait(name)); }

bool isInternalBuild() { return boolTrait(kInternalBuild, false); }
std::optional<std::string> productType() { return stringTrait(kProductType); }
std::optional<std::string> hardwareModel() { return stringTrait(kHardwareModel); }
std::optional<std::string> deviceClass() { return stringTrait(kDeviceClass); }

void reload() { deviceports::reload(); }

} // namespace tessel::devicetraits
