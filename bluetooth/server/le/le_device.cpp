#include "bluetooth/server/le/le_device.h"

#include <cstdio>

#include "bluetooth/server/le/uuid_value.h"

namespace kelp {

bool LeAddressIsIdentityStable(uint64_t address) {
    const uint8_t type = LeAddressType(address);
    return type == 0 || (type == 1 && ((address >> 46) & 3) == 3);
}

bool LeAddressIsValidRemote(uint64_t address) {
    if ((address & 0xFFFF'FFFF'FFFFull) == 0) return false;
    const uint8_t type = LeAddressType(address);
    if (address >> 56 != 0) return false;
    return type == 0 || (type == 1 && ((address >> 46) & 3) != 2);
}

std::string LeAddressToString(uint64_t a) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %02X:%02X:%02X:%02X:%02X:%02X", LeAddressType(a) == 0 ? "Public" : "Random",
                  unsigned(a >> 40) & 0xFF, unsigned(a >> 32) & 0xFF, unsigned(a >> 24) & 0xFF,
                  unsigned(a >> 16) & 0xFF, unsigned(a >> 8) & 0xFF, unsigned(a) & 0xFF);
    return text;
}

uint64_t LeAddressFromText(const std::string& text) {
    uint64_t address = 0;
    return ParseLeAddressText(text, &address) ? address : 0;
}

bool ParseLeAddressText(const std::string& text, uint64_t* out) {
    if (text.size() > 24) return false;
    std::string rest = text;
    uint64_t type = 0;
    if (rest.rfind("Public ", 0) == 0) rest = rest.substr(7);
    else if (rest.rfind("Random ", 0) == 0) rest = rest.substr(7), type = 1;
    if (rest.size() != 17) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && rest[i * 3 - 1] != ':') return false;
        for (size_t j = 0; j < 2; ++j) {
            const char c = rest[i * 3 + j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + uint64_t(digit);
        }
    }
    if (out) *out = value | (type << 48);
    return true;
}

void LeAddressToStackBytes(uint64_t address, uint8_t out[7]) {
    out[0] = LeAddressType(address);
    for (int i = 0; i < 6; ++i) out[1 + i] = uint8_t(address >> (8 * (5 - i)));
}

std::string LeDeviceUuidString(const LeDeviceUuid& uuid) { return UUIDToString(uuid.data()); }

std::string MakeValidUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = uint8_t(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; ok && k < n; ++k) {
            const auto d = uint8_t(s[i + k]);
            if ((d >> 6) != 2) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool LeDevice::updateName(const std::string& text, int32_t origin) {
    const std::string valid = MakeValidUtf8(text);
    if (nameOrigin > origin) return false;
    if (nameOrigin == origin && name == valid) return false;
    name = valid;
    nameOrigin = origin;
    return true;
}

std::string LeDevice::description() const {
    std::string text = LeAddressToString(address);
    if (hasResolvedAddress) text += " (" + LeAddressToString(resolvedAddress) + ")";
    if (!name.empty()) text += std::string(", ") + (nameOrigin == kLeNameOriginGap ? "GAP" : "Adv.") + " name: \"" + name + "\"";
    text += ", last seen " + std::to_string(lastSeen) + ", last connected " + std::to_string(lastConnection);
    if (dualMode) text += ", dual-mode";
    if (paired) text += ", paired";
    if (!cloudIdentifier.empty()) text += ", Nimbra: " + cloudIdentifier;
    return text;
}

} // namespace kelp
