// Pictures of a headless view tree: a text dump, an SVG and a PNG.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <string>

namespace tessel::tv {

// One line per view, depth first, two spaces of indent per level:
//   TVLabel frame={{x, y}, {w, h}} [hidden] [alpha=0.5] text="..."
// Frames are in the superview's coordinates; hidden subtrees are listed.
std::string TVViewTreeDump(const TVView& root);

// An SVG of the tree in the root's coordinates: every visible view a
// rectangle (its background colour or none, a grey outline), texts as
// <text>, images as boxes with a cross and the image name. Hidden views
// and their subviews are left out; alpha becomes opacity. Texts are
// XML-escaped.
std::string TVViewTreeSVG(const TVView& root);

// Writes the SVG to `relativePath` under TESSEL_ROOT; false on failure.
bool TVWriteViewTreeSVG(const TVView& root, const std::string& relativePath);

// The SVG drawn as a PNG on a white page, `scale` pixels per point (2 for
// the phone's screen); empty when it cannot be drawn or a side would pass
// kMaxPictureSide pixels.
inline constexpr int kMaxPictureSide = 8192;
std::string TVViewTreePNG(const TVView& root, double scale = 2);

// Writes the PNG to `relativePath` under TESSEL_ROOT; false on failure.
bool TVWriteViewTreePNG(const TVView& root, const std::string& relativePath, double scale = 2);

} // namespace tessel::tv
