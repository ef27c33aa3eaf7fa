// Text from messages (subjects, senders, summaries) is measured as it
// comes: any bytes give a finite, non-negative width, and no byte adds
// more than the faces' widest glyph (Inter's is 2.68 ems).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/glyphlayout/glyph_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::glyph;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const GlyphWeight weight = size > 0 ? static_cast<GlyphWeight>(data[0] & 3) : GlyphWeight::Regular;
    double width = advanceWidth(text, weight, 15);
    if (!std::isfinite(width) || width < 0 || width > 2.7 * 15 * static_cast<double>(size) + 1e-6) __builtin_trap();
    const auto run = placeGlyphs(text, weight, 15);
    if (run.size() > size || (!run.empty() && !(run.back().x <= width))) __builtin_trap();
    return 0;
}
