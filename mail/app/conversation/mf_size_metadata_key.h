// The keys under which a message's rendered height is kept in its
// metadata, "v%@-w%.1f-s%@-%@": the key version "1.0", the width of the
// conversation's visible bounds with one decimal, the text-size code and
// "single" or "conversation". The conversation view forms the current key
// (_currentSizeMetadataKey) and reads stored heights back with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::quillon {

inline constexpr const char* kMFSizeMetadataKeyVersion = "1.0";
// Longer keys and values are not stored heights.
inline constexpr size_t kMFSizeMetadataKeyMaxLength = 256;
inline constexpr size_t kMFStoredHeightMaxLength = 32;
// Heights above this are not a message's (a corrupt value).
inline constexpr double kMFStoredHeightMax = 1e6;

struct MFSizeMetadataKeyParts {
    std::string version;
    double width = 0;     // as the key writes it: one decimal
    std::string sizeCode; // any text but empty
    bool single = false;
    bool operator==(const MFSizeMetadataKeyParts&) const = default;
};

// The key for a width (rounded to one decimal), text-size code and mode.
std::string MFSizeMetadataKey(double width, std::string_view sizeCode, bool singleMessage);
// A key's parts; none for anything that is not such a key.
std::optional<MFSizeMetadataKeyParts> MFParseSizeMetadataKey(std::string_view key);

// A stored height: the decimal text of a positive finite number of
// points, as the conversation writes it. None for anything else.
std::vector<uint8_t> MFStoredHeightValue(double height);
std::optional<double> MFStoredHeightFromValue(const std::vector<uint8_t>& value);

} // namespace tessel::quillon
