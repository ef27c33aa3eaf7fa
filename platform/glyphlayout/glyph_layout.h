// GlyphLayout: font metrics and text widths from the system's DejaVu Sans
// faces (regular and bold), read through FreeType. The UI framework's fonts
// take their line heights, cap heights and text widths from here.
#pragma once

#include <optional>
#include <string_view>

namespace tessel::glyph {

enum class GlyphWeight { Regular, Bold };

// Vertical metrics of a face at a size, in points; `descender` is negative
// (below the baseline), `lineHeight` the baseline-to-baseline distance.
struct GlyphMetrics {
    double ascender = 0;
    double descender = 0;
    double lineHeight = 0;
    double capHeight = 0;
};

// Nothing when the face cannot be loaded (logged once).
std::optional<GlyphMetrics> metricsForFace(GlyphWeight weight, double pointSize);

// Sum of the advances of the UTF-8 text's characters; bytes that are not
// UTF-8 count as U+FFFD. 0 when the face cannot be loaded.
double advanceWidth(std::string_view utf8, GlyphWeight weight, double pointSize);

} // namespace tessel::glyph
