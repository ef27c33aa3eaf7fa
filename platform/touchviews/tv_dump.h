// Pictures of a headless view tree: a text dump and an SVG.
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

} // namespace tessel::tv
