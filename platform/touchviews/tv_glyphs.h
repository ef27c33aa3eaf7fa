// Internal to TouchViews: the GlyphLayout face a font is measured and drawn with.
#pragma once

#include "platform/glyphlayout/glyph_layout.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::tv {

glyph::GlyphWeight TVFontGlyphWeight(const TVFont& font);

} // namespace tessel::tv
