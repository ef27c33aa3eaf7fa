#include "wifi/diagd/status/wifi_records.h"

#include <iconv.h>
#include <net/ethernet.h>
#include <netinet/ether.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace brisance::status {

namespace {

// Converts the whole input to UTF-8 from `from`; none when any byte fails.
std::optional<std::string> convertToUTF8(std::span<const uint8_t> bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::vector<char> in(bytes.begin(), bytes.end());
    std::string out(bytes.size() * 4 + 4, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

uint32_t readU32(std::span<const uint8_t> data, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, data.data() + offset, sizeof(v));
    return v;
}

} // namespace

bool pairlaneQueriesDisabled(int32_t role, int32_t syncResult, const PairlaneSyncEnabled& sync) {
    if (role != kWiFiRolePairlane) return false;
    return syncResult != 0 || sync.enabled == 0;
}

std::optional<std::string> ssidText(std::span<const uint8_t> ssid) {
    if (ssid.empty()) return std::nullopt;
    if (auto utf8 = convertToUTF8(ssid, "UTF-8")) return utf8;
    return convertToUTF8(ssid, "CP1252");
}

std::optional<std::string> bssidText(std::string_view text) {
    // ether_aton_r wants a NUL-terminated string; one with an embedded NUL
    // is not an address.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string owned(text);
    ether_addr address{};
    if (!ether_aton_r(owned.c_str(), &address)) return std::nullopt;
    char out[18];
    const uint8_t* b = address.ether_addr_octet;
    std::snprintf(out, sizeof(out), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return std::string(out);
}

int64_t securityType(const SecurityInputs& in) {
    if (in.authLower == 2) return kWiFiSecurityWEP;
    if (in.authLower != 1) return kWiFiSecurityUnknown;
    switch (in.authUpper) {
    case 1: return kWiFiSecurityWPAEnterprise;
    case 2: return kWiFiSecurityWPAPersonal;
    case 4: return in.groupCipher == 2 ? kWiFiSecurityWPAWPA2Enterprise : kWiFiSecurityWPA2Enterprise;
    case 8:
    case 256: return in.groupCipher == 2 ? kWiFiSecurityWPAWPA2Personal : kWiFiSecurityWPA2Personal;
    default: break;
    }
    if (in.supplicantState == 4 && in.supportsDynamicWEP) return kWiFiSecurityDynamicWEP;
    return in.supportsWEP ? kWiFiSecurityWEP : kWiFiSecurityNone;
}

int64_t spatialStreamsForMCS(int64_t mcs) {
    if (mcs >= 1 && mcs <= 7) return 1;
    if (mcs >= 8 && mcs <= 15) return 2;
    if (mcs >= 16 && mcs <= 23) return 3;
    if (mcs >= 24 && mcs <= 31) return 4;
    return 0;
}

std::optional<LinkChange> decodeLinkChange(std::span<const uint8_t> data) {
    LinkChange change;
    if (data.size() == 28) {
        change.up = data[0] == 0;
        change.involuntary = data[16] != 0;
        change.reason = readU32(data, 20);
        change.subreason = readU32(data, 24);
        return change;
    }
    if (data.size() == 8) {
        change.up = readU32(data, 0) != 0;
        change.reason = readU32(data, 4);
        change.subreason = 0;
        change.involuntary = change.reason != 8;
        return change;
    }
    return std::nullopt;
}

std::optional<ChannelSwitch> decodeChannelSwitch(std::span<const uint8_t> data) {
    if (data.size() < 20) return std::nullopt;
    return ChannelSwitch{readU32(data, 12), readU32(data, 16)};
}

} // namespace brisance::status
