#include "platform/devicetraits/devicetraits_boot.h"

#include <cstring>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"

namespace tessel::devicetraits {

bool isDiagnosticsBoot() { return boolTrait(kDiagnosticsBootKeyHashed, false); }

std::optional<std::string> bootArgsFromProperty(const prim::Ref<prim::Value>& value) {
    if (!value) return std::nullopt;
    if (auto s = prim::cast<prim::String>(value)) {
        if (s->view().size() > kMaxBootArgsLength) return std::nullopt;
        return std::string(s->view());
    }
    if (auto d = prim::cast<prim::Data>(value)) {
        const auto* bytes = reinterpret_cast<const char*>(d->bytes().data());
        size_t n = d->size();
        const void* nul = n ? std::memchr(bytes, '\0', n) : nullptr;
        size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : n;
        if (len > kMaxBootArgsLength) return std::nullopt;
        return std::string(bytes, len);
    }
    return std::nullopt;
}

std::optional<std::string> copyBootArgs() {
    auto entry = deviceports::entryFromPath(kOptionsEntryPath);
    if (!entry) return std::nullopt;
    return bootArgsFromProperty(entry.property(kBootArgsProperty));
}

bool bootArgsContain(std::string_view bootArgs, std::string_view argument) {
    return !argument.empty() && bootArgs.find(argument) != std::string_view::npos;
}

} // namespace tessel::devicetraits
