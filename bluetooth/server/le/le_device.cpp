#include "bluetooth/server/le/le_device.h"

#include <cstdio>
#include <string_view>

#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/stack/support/support.h"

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

namespace {

// Six colon-separated hexadecimal fields from `p`, each counting by its low
// 8 bits; what follows the sixth is not read.
bool parseAddressFields(const char* p, const char* end, uint64_t* value) {
    uint64_t out = 0;
    for (int field = 0; field < 6; ++field) {
        if (field > 0) {
            if (p == end || *p != ':') return false;
            ++p;
        }
        uint32_t number = 0;
        const char* first = p;
        for (; p != end; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) break;
            number = ((number << 4) | uint32_t(digit)) & 0xFFFu; // only the low byte counts
        }
        if (p == first) return false;
        out = (out << 8) | (number & 0xFF);
    }
    *value = out;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

bool ParseLeAddressText(const std::string& text, uint64_t* out) {
    if (text.size() > 24) return false;
    const char* p = text.data();
    const char* end = p + text.size();
    uint64_t value = 0;
    uint64_t type = 0;
    if (!parseAddressFields(p, end, &value)) {
        // A type word, blanks, then the fields: "Public" alone is type 0.
        const char* word = p;
        while (p != end && !isBlank(*p)) ++p;
        if (p == word || p == end) return false;
        type = std::string_view(word, size_t(p - word)) == "Public" ? 0 : 1;
        while (p != end && isBlank(*p)) ++p;
        if (!parseAddressFields(p, end, &value)) return false;
    }
    if (out) *out = value | (type << 48);
    return true;
}

void LeAddressToStackBytes(uint64_t address, uint8_t out[7]) {
    out[0] = LeAddressType(address);
    LeAddressToBytes(address, out + 1);
}

void LeAddressToBytes(uint64_t address, uint8_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = uint8_t(address >> (8 * (5 - i)));
}

uint64_t LeAddressFromBytes(const uint8_t address[6], uint8_t type) {
    uint64_t typed = uint64_t(type) << 48;
    for (int i = 0; i < 6; ++i) typed |= uint64_t(address[i]) << (8 * (5 - i));
    return typed;
}

std::string LeDeviceUuidString(const LeDeviceUuid& uuid) { return UUIDToString(uuid.data()); }

bool LeDevice::updateName(const std::string& text, int32_t origin) {
    const std::string valid = SanitizeUtf8String(text);
    if (nameOrigin > origin) return false;
    if (nameOrigin == origin && name == valid) return false;
    name = valid;
    nameOrigin = origin;
    return true;
}

namespace {
// The seen and connected fields are positions of the manager's counters,
// not times: they are shown as they are.
std::string positionText(int32_t position) { return position == 0 ? "none" : std::to_string(position); }
} // namespace

std::string LeDevice::description() const {
    std::string text = LeAddressToString(address);
    if (hasResolvedAddress) text += " (" + LeAddressToString(resolvedAddress) + ")";
    if (!name.empty()) text += std::string(", ") + (nameOrigin == kLeNameOriginGap ? "GAP" : "Adv.") + " name: \"" + name + "\"";
    text += ", Last seen position: " + positionText(lastSeen);
    text += ", Last connected position: " + positionText(lastConnection);
    if (dualMode) text += ", dual-mode";
    if (paired) text += ", paired";
    if (!cloudIdentifier.empty()) text += ", Nimbra: " + cloudIdentifier;
    return text;
}

} // namespace kelp
