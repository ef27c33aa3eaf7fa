// Painting what a view tree draws (tv_graphics.h) with cairo, and writing
// it as SVG. Text is set in GlyphLayout's faces at the positions GlyphLayout
// measured; icons are the icon set's SVGs drawn through librsvg, tinted.
// Main thread only (the faces and icons are kept for the process).
#pragma once

#include "platform/touchviews/tv_graphics.h"

#include <cairo.h>

#include <functional>
#include <string>

namespace tessel::tv {

// Paints the ops onto `cr`, whose user space is the picture's points.
void TVPaintGraphics(const TVGraphics& graphics, cairo_t* cr);

// The cairo face of a GlyphLayout face file (kept for the process); null
// when it cannot be loaded.
cairo_font_face_t* TVCairoFontFace(const std::string& path);

// The icon file drawn `pixelWidth` x `pixelHeight` in `color`, kept for the
// process per size, colour, mirroring and stroke weight; null when it
// cannot be drawn.
cairo_surface_t* TVTintedIconSurface(const std::string& path, int pixelWidth, int pixelHeight, const TVColor& color,
                                     bool flipped, int emboldenSteps);

// What lies behind a clear window when the application shows the home
// screen's wallpaper (background style 2): paints `size` points from the
// top left of `cr`. Installed by whoever stands in for the home screen
// (TouchViews does not know it); none leaves the page white.
using TVBehindClearWindowsPainter = std::function<void(cairo_t* cr, TVSize size)>;
void TVSetBehindClearWindowsPainter(TVBehindClearWindowsPainter painter);

// The ops as an SVG document of `size` points.
std::string TVGraphicsSVG(const TVGraphics& graphics, TVSize size);

} // namespace tessel::tv
