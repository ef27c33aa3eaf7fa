// Pictures of a headless view tree: a text dump, an SVG and a PNG.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <filesystem>
#include <string>

namespace tessel::tv {

// One line per view, depth first, two spaces of indent per level:
//   TVLabel frame={{x, y}, {w, h}} [hidden] [alpha=0.5] text="..."
// Frames are in the superview's coordinates; hidden subtrees are listed.
std::string TVViewTreeDump(const TVView& root);

// An SVG of what the tree draws (tv_graphics.h) in the root's coordinates:
// backgrounds and borders as rectangles, texts as <text> (XML-escaped),
// icons as <image> of their icon file, tinted, with the image name as
// title. Hidden views and their subviews are left out; alpha becomes
// opacity.
std::string TVViewTreeSVG(const TVView& root);

// Writes the SVG to `relativePath` under TESSEL_ROOT; false on failure.
bool TVWriteViewTreeSVG(const TVView& root, const std::string& relativePath);

// What the tree draws, painted with cairo on a white page, as a PNG of
// `scale` pixels per point (2 for the phone's screen); empty when it cannot
// be drawn or a side would pass kMaxPictureSide pixels.
inline constexpr int kMaxPictureSide = 8192;
std::string TVViewTreePNG(const TVView& root, double scale = 2);

// Writes the PNG to `relativePath` under TESSEL_ROOT; false on failure.
bool TVWriteViewTreePNG(const TVView& root, const std::string& relativePath, double scale = 2);

// Writes `bytes` beside `path` and renames them over it, so a reader never
// sees half a file; the temporary file is opened without following a link
// and made with `mode`. False when anything fails (nothing is left behind).
bool TVWriteFileReplacing(const std::filesystem::path& path, const std::string& bytes, unsigned mode);

} // namespace tessel::tv
