// Two pictures compared pixel by pixel, for tests that keep a golden PNG of
// a screen: how many pixels differ by more than a tolerance in a channel,
// and a picture of where; and how much is drawn in a band of a picture.
#pragma once

#include <cstdint>
#include <string>

namespace tessel::tv {

struct TVPictureComparison {
    bool readable = false;   // both are PNGs cairo can read
    bool sameSize = false;
    int width = 0, height = 0; // of the actual picture
    int64_t differing = 0;   // pixels with a channel farther apart than the tolerance
    double differingFraction = 1;
    // The expected picture faded, with the differing pixels in red (empty
    // when the sizes differ or a picture is unreadable).
    std::string diffPng;
};

// Compares PNG bytes; `channelTolerance` is in 0...255 steps of a channel.
TVPictureComparison TVComparePNG(const std::string& actual, const std::string& expected, int channelTolerance);

// The pixels of a band of rows (y from `top` up to `bottom`, pixels) whose
// colour differs from the band's most common colour (its background) by
// more than the tolerance in a channel: what is drawn there. -1 when the
// PNG is unreadable or the band lies outside it.
int64_t TVPNGInkInRows(const std::string& png, int top, int bottom, int channelTolerance);

} // namespace tessel::tv
