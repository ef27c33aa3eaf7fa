// Ranges of text in UTF-16 code units (location, length), as the string
// services hand them out; the not-found location is the largest signed
// 64-bit number.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tessel::gnd {

inline constexpr int64_t kGndNotFound = std::numeric_limits<int64_t>::max();

struct GndRange {
    int64_t location = kGndNotFound;
    int64_t length = 0;
    int64_t end() const { return location + length; }
    bool found() const { return location != kGndNotFound; }
    bool operator==(const GndRange&) const = default;
};

// The union of two ranges: from the smaller start to the larger end.
inline GndRange GndUnionRange(GndRange a, GndRange b) {
    const int64_t start = a.location < b.location ? a.location : b.location;
    const int64_t end = a.end() > b.end() ? a.end() : b.end();
    return {start, end - start};
}

// UTF-8 and UTF-16 forms of one text; invalid UTF-8 and lone surrogates
// become U+FFFD.
std::u16string GndUTF16FromUTF8(std::string_view text);
std::string GndUTF8FromUTF16(std::u16string_view text);

// A range of UTF-16 units of `text16` as the byte range of the same
// characters in its UTF-8 form (what the drawing code measures in). A
// range past the end is cut to it; a not-found range stays not found.
GndRange GndUTF8RangeFromUTF16Range(std::u16string_view text16, GndRange range);

} // namespace tessel::gnd
