#include "platform/prefs/contents.h"

#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace tessel::prefs::detail {

using prim::Ref;
using prim::Value;

prim::Result<Ref<prim::Dictionary>> parseContents(std::span<const uint8_t> bytes) {
    auto parsed = prim::readPlist(bytes);
    if (!parsed) return parsed.error();
    auto dict = prim::cast<prim::Dictionary>(parsed.value());
    if (!dict)
        return prim::makeError(prim::kPlistErrorDomain, prim::kPlistCorrupt,
                               std::string("the top level is a ") + parsed.value()->typeName() +
                                   ", not a dictionary");
    return dict;
}

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}
} // namespace

std::optional<bool> boolValue(const Ref<Value>& value) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    // Settings written by hand or by older code hold booleans as numbers
    // or as words.
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0.0;
    if (auto s = prim::cast<prim::String>(value)) {
        if (equalsIgnoringCase(s->view(), "YES") || equalsIgnoringCase(s->view(), "TRUE")) return true;
        if (equalsIgnoringCase(s->view(), "NO") || equalsIgnoringCase(s->view(), "FALSE")) return false;
    }
    return std::nullopt;
}

std::optional<int64_t> intValue(const Ref<Value>& value) {
    if (auto n = prim::cast<prim::Number>(value)) return n->exactInt64();
    return std::nullopt;
}

std::optional<double> doubleValue(const Ref<Value>& value) {
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue();
    return std::nullopt;
}

prim::Result<void> checkWritable(std::string_view key, const Ref<Value>& value) {
    // Encoding the entry as it would sit in the file finds every value the
    // writer refuses, so one bad value can never block later writes.
    auto probe = prim::Dictionary::make();
    probe->set(key, value ? prim::ValueArg(value) : prim::ValueArg(false));
    auto encoded = prim::writePlist(*probe, prim::PlistFormat::Binary);
    if (!encoded)
        return prim::makeError(kPrefsErrorDomain, kPrefsInvalidValue,
                               "cannot store this key or value in preferences: " + encoded.error()->message());
    return {};
}

std::vector<std::string> changedKeys(const prim::Dictionary& before, const prim::Dictionary& after) {
    std::vector<std::string> keys;
    for (const auto& e : after) {
        auto k = prim::cast<prim::String>(e.key);
        if (!k) continue;
        if (!prim::equal(before.get(*e.key), e.value)) keys.push_back(k->value());
    }
    for (const auto& e : before) {
        auto k = prim::cast<prim::String>(e.key);
        if (k && !after.contains(*e.key)) keys.push_back(k->value());
    }
    return keys;
}

std::string boundedNotificationName(std::string name) {
    if (name.size() <= notify::kMaxNameLength) return name;
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string suffix = "#";
    for (int shift = 60; shift >= 0; shift -= 4) suffix.push_back(kHex[(h >> shift) & 0xf]);
    name.resize(notify::kMaxNameLength - suffix.size());
    return name + suffix;
}

} // namespace tessel::prefs::detail
