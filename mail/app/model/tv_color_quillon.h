// The mail application's colour palette, one answer per role.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// Holds static functions only, so no instance is needed and there is no state to share. Each
// colour is returned by value, and a caller may alter its copy without touching the palette.
struct TVColorQuillon {
    static tv::TVColor mailInteractiveColor();
    static tv::TVColor mailFlaggedColor();
    static tv::TVColor mailDestructiveActionColor();
    static tv::TVColor mailArchiveActionColor();
    static tv::TVColor mailMoveMessageColor();
    // Black at alpha 0.2, so the result on screen depends on what lies behind it.
    static tv::TVColor mailTransparentLightGrayColor();
    static tv::TVColor mailLightGrayColor();
    static tv::TVColor mailDarkGrayColor();
    static tv::TVColor mailSubtitleGrayColor();
    static tv::TVColor mailMoreButtonGrayColor();
    // Same value as groupTableViewBackgroundColor, which it returns.
    static tv::TVColor mailAppBackgroundColor();
    static tv::TVColor mailVesperInteractiveColor();
    static tv::TVColor mailVesperFlaggedColor();
    static tv::TVColor mailVesperTransparentLightGrayColor();
    static tv::TVColor mailSystemLightGrayColor();
    static tv::TVColor mailSystemUltraLightGrayColor();
    static tv::TVColor mailSelectedCellColor();
    static tv::TVColor mailSelectedCellSystemLightGrayColor();
    static tv::TVColor mailSelectedCellSystemUltraLightGrayColor();
    static tv::TVColor mailChevronBoxColor();
    // Follows mailSelectedCellColor, so an expanded chevron box matches a selected cell.
    static tv::TVColor mailExpandedChevronBoxColor();
    static tv::TVColor mailHighlightedChevronBoxColor();
    static tv::TVColor mailSortOfNavBarBackgroundColor();
    static tv::TVColor mailVibrantDarkColor();
    // Mostly see-through, with alpha 0.145; mailVibrantDarkColor is opaque.
    static tv::TVColor mailVibrantLightColor();

    // Platform colours TouchViews does not name.
    static tv::TVColor systemOrangeColor();
    static tv::TVColor systemRedColor();
    static tv::TVColor systemGrayColor();
    static tv::TVColor groupTableViewBackgroundColor();
    // Plain white, while groupTableViewBackgroundColor is a light gray.
    static tv::TVColor tableBackgroundColor();
    // The dimming colour, each component rounded to single precision.
    static tv::TVColor mailDimmingColor();
};

// Whether the alpha component is not exactly 1.
bool mf_isTranslucent(const tv::TVColor& color);

} // namespace tessel::quillon
