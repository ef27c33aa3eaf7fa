/*
 * Builds each palette colour on demand from constants; nothing is stored, so no call depends on an
 * earlier one. Components run from 0 to 1, and most roles give 0 to 255 values that rgb255 scales.
 * Some roles answer through another one, so a change to systemOrangeColor, systemRedColor,
 * groupTableViewBackgroundColor or mailSelectedCellColor also reaches the role that returns it.
 */
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

using tv::TVColor;

namespace {
// Divides by 255 without clamping and fixes alpha at 1: (255, 149, 0) becomes 1.0, about 0.584 and
// 0.
TVColor rgb255(double r, double g, double b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }
float single(double v) { return static_cast<float>(v); }
} // namespace

TVColor TVColorQuillon::systemOrangeColor() { return rgb255(255, 149, 0); }
TVColor TVColorQuillon::systemRedColor() { return rgb255(255, 59, 48); }
TVColor TVColorQuillon::systemGrayColor() { return rgb255(142, 142, 147); }
TVColor TVColorQuillon::groupTableViewBackgroundColor() { return rgb255(242, 242, 247); }
TVColor TVColorQuillon::tableBackgroundColor() { return TVColor::whiteColor(); }

TVColor TVColorQuillon::mailInteractiveColor() { return TVColor::systemBlueColor(); }
TVColor TVColorQuillon::mailFlaggedColor() { return systemOrangeColor(); }
TVColor TVColorQuillon::mailDestructiveActionColor() { return systemRedColor(); }
TVColor TVColorQuillon::mailArchiveActionColor() { return {0.243, 0.439, 0.655, 1}; }
// Blue is written already scaled, so this equals rgb255(120, 122, 255).
TVColor TVColorQuillon::mailMoveMessageColor() { return {120 / 255.0, 122 / 255.0, 1.0, 1}; }
TVColor TVColorQuillon::mailTransparentLightGrayColor() { return TVColor::colorWithWhiteAlpha(0, 0.2); }
TVColor TVColorQuillon::mailLightGrayColor() { return rgb255(243, 243, 248); }
TVColor TVColorQuillon::mailDarkGrayColor() { return rgb255(128, 128, 128); }
TVColor TVColorQuillon::mailSubtitleGrayColor() { return TVColor::colorWithWhiteAlpha(0.584, 1); }
TVColor TVColorQuillon::mailMoreButtonGrayColor() { return {0.78, 0.78, 0.8, 1}; }
TVColor TVColorQuillon::mailAppBackgroundColor() { return groupTableViewBackgroundColor(); }
TVColor TVColorQuillon::mailVesperInteractiveColor() { return rgb255(42, 115, 213); }
TVColor TVColorQuillon::mailVesperFlaggedColor() { return rgb255(253, 130, 36); }
// Opaque, unlike mailTransparentLightGrayColor: alpha is 1, so mf_isTranslucent answers false for
// it.
TVColor TVColorQuillon::mailVesperTransparentLightGrayColor() { return {0.79, 0.79, 0.79, 1}; }
TVColor TVColorQuillon::mailSystemLightGrayColor() { return rgb255(229, 229, 234); }
TVColor TVColorQuillon::mailSystemUltraLightGrayColor() { return rgb255(249, 249, 254); }
TVColor TVColorQuillon::mailSelectedCellColor() { return rgb255(239, 239, 244); }
TVColor TVColorQuillon::mailSelectedCellSystemLightGrayColor() { return rgb255(215, 215, 225); }
TVColor TVColorQuillon::mailSelectedCellSystemUltraLightGrayColor() { return rgb255(233, 233, 243); }
TVColor TVColorQuillon::mailChevronBoxColor() { return rgb255(236, 236, 243); }
TVColor TVColorQuillon::mailExpandedChevronBoxColor() { return mailSelectedCellColor(); }
TVColor TVColorQuillon::mailHighlightedChevronBoxColor() { return rgb255(221, 221, 232); }
TVColor TVColorQuillon::mailSortOfNavBarBackgroundColor() { return rgb255(248, 248, 248); }
TVColor TVColorQuillon::mailVibrantDarkColor() { return TVColor::colorWithWhiteAlpha(0.6, 1); }
TVColor TVColorQuillon::mailVibrantLightColor() { return TVColor::colorWithWhiteAlpha(0.564, 0.145); }

TVColor TVColorQuillon::mailDimmingColor() {
    // 7/255, 11/255 and 17/255 have no exact binary form, so rounding to float makes them differ
    // slightly from what rgb255 would give. 0.5 is exact and stays the same.
    return {single(7 / 255.0), single(11 / 255.0), single(17 / 255.0), single(0.5)};
}

// An exact comparison with no tolerance: 0.999 already counts as translucent.
bool mf_isTranslucent(const TVColor& color) { return color.alpha != 1.0; }

} // namespace tessel::quillon
