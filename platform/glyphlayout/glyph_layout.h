// GlyphLayout: font metrics, text widths and glyph runs from the system's
// interface faces, read through FreeType: Inter (regular, medium, semibold
// and bold), else DejaVu Sans (regular and bold) where Inter is missing.
// The UI framework's fonts take their line heights, cap heights and text
// widths from here, and its pictures draw the glyphs placed here, so what
// is measured is what is drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::glyph {

enum class GlyphWeight { Regular, Medium, Semibold, Bold };

// Vertical metrics of a face at a size, in points; `descender` is negative
// (below the baseline), `lineHeight` the baseline-to-baseline distance.
struct GlyphMetrics {
    double ascender = 0;
    double descender = 0;
    double lineHeight = 0;
    double capHeight = 0;
};

// Nothing when no face can be loaded (logged once).
std::optional<GlyphMetrics> metricsForFace(GlyphWeight weight, double pointSize);

// Sum of the advances of the UTF-8 text's characters; bytes that are not
// UTF-8 count as U+FFFD, and characters that are never drawn (direction
// isolates and marks, joiners, variation selectors) count for nothing. 0
// when no face can be loaded.
double advanceWidth(std::string_view utf8, GlyphWeight weight, double pointSize);

// The file of the face a weight is measured and drawn with; empty when
// none loads.
std::string facePath(GlyphWeight weight);

// One glyph of a run: its index in the face of facePath(weight) and its
// pen position from the start of the run, in points.
struct PlacedGlyph {
    uint32_t index = 0;
    double x = 0;
};

// The text's glyphs, each at the sum of the advances before it (the same
// advances advanceWidth adds up); empty when no face can be loaded.
std::vector<PlacedGlyph> placeGlyphs(std::string_view utf8, GlyphWeight weight, double pointSize);

} // namespace tessel::glyph
