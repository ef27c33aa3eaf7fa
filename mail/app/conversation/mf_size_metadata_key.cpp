/*
 * Writes and reads back the text forms of a height's storage key and of the height itself. Reading
 * checks the whole text and gives no value rather than a partial one, so a caller can treat a
 * damaged entry like an absent one.
 */
#include "mail/app/conversation/mf_size_metadata_key.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessel::quillon {
namespace {

// An empty text does not count, so a version "1." or a width ".5" is refused.
bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::string MFSizeMetadataKey(double width, std::string_view sizeCode, bool singleMessage) {
    // NaN, infinite and negative widths are written as 0.0. A width of 375 with code L and a
    // single message gives v1.0-w375.0-sL-single.
    if (!std::isfinite(width) || width < 0) width = 0;
    char w[64];
    std::snprintf(w, sizeof w, "%.1f", width);
    return std::string("v") + kMFSizeMetadataKeyVersion + "-w" + w + "-s" + std::string(sizeCode) + "-" +
           (singleMessage ? "single" : "conversation");
}

std::optional<MFSizeMetadataKeyParts> MFParseSizeMetadataKey(std::string_view key) {
    if (key.size() > kMFSizeMetadataKeyMaxLength || key.size() < 2 || key.front() != 'v') return std::nullopt;
    const size_t w = key.find("-w");
    if (w == std::string_view::npos) return std::nullopt;
    MFSizeMetadataKeyParts parts;
    parts.version = std::string(key.substr(1, w - 1));
    // The version is dotted decimal: "1.0".
    const size_t dot = parts.version.find('.');
    if (dot == std::string::npos || !digits(std::string_view(parts.version).substr(0, dot)) ||
        !digits(std::string_view(parts.version).substr(dot + 1)))
        return std::nullopt;
    // The first "-s" after the width ends it; a later one stays in the size code. In
    // v1.0-w375.0-single it matches the start of the mode, the rest "ingle" has no hyphen, and the
    // key is refused below.
    const size_t s = key.find("-s", w + 2);
    if (s == std::string_view::npos) return std::nullopt;
    // Exactly one decimal, as %.1f writes it.
    const std::string_view width = key.substr(w + 2, s - w - 2);
    const size_t point = width.find('.');
    // At most nine digits may stand before the point, and a leading zero only alone: 0.5 passes,
    // 00.5 does not.
    if (point == std::string_view::npos || !digits(width.substr(0, point)) || width.size() != point + 2 ||
        !digits(width.substr(point + 1)) || point > 9 || (point > 1 && width.front() == '0'))
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(width.data(), width.data() + width.size(), value);
    if (ec != std::errc() || end != width.data() + width.size()) return std::nullopt;
    parts.width = value;
    // The size code may hold hyphens; the mode is the last word.
    const std::string_view rest = key.substr(s + 2);
    // A rest of "a-b-single" gives the code "a-b"; a hyphen at 0 would mean an empty code.
    const size_t hyphen = rest.rfind('-');
    if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
    const std::string_view mode = rest.substr(hyphen + 1);
    if (mode == "single") parts.single = true;
    else if (mode != "conversation") return std::nullopt;
    parts.sizeCode = std::string(rest.substr(0, hyphen));
    return parts;
}

std::vector<uint8_t> MFStoredHeightValue(double height) {
    char text[64];
    // Seventeen significant digits bring back the same double. The bytes carry no terminating
    // null, so the reader goes by their count.
    const int n = std::snprintf(text, sizeof text, "%.17g", height);
    return std::vector<uint8_t>(text, text + (n > 0 ? n : 0));
}

std::optional<double> MFStoredHeightFromValue(const std::vector<uint8_t>& value) {
    if (value.empty() || value.size() > kMFStoredHeightMaxLength) return std::nullopt;
    const char* begin = reinterpret_cast<const char*>(value.data());
    double height = 0;
    auto [end, ec] = std::from_chars(begin, begin + value.size(), height);
    if (ec != std::errc() || end != begin + value.size()) return std::nullopt;
    // from_chars also accepts "inf" and "nan", so a successful parse alone does not make a height.
    if (!std::isfinite(height) || height <= 0 || height > kMFStoredHeightMax) return std::nullopt;
    return height;
}

} // namespace tessel::quillon
