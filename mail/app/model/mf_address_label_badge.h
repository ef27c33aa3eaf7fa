#pragma once

// The To, Cc and From badges of the mail lists, and the list's text colours.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/gnd_bundle.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

enum MailboxContentViewCellLabelType : int64_t {
    kMailboxContentViewCellLabelNone = 0,
    kMailboxContentViewCellLabelFrom = 1,
    kMailboxContentViewCellLabelTo = 2,
    kMailboxContentViewCellLabelCc = 3,
};

// Bold 7.5 points at the category's text size.
tv::TVFont MFAddressLabelBadgeFont(tv::TVContentSizeCategory category);
// The localized label; empty for an unknown type. From has no short form.
std::string MFAddressLabelBadgeText(int64_t labelType, bool shortText, const gnd::GndBundle& bundle);
// The size of the label text; the short label when the full one is wider
// than `maxWidth` allows (0: no limit). `outText` gets the text chosen.
tv::TVSize MFAddressLabelBadgeTextSize(int64_t labelType, const tv::TVFont& font, std::string* outText,
                                       const gnd::GndBundle& bundle, double maxWidth);
tv::TVRect MFAddressLabelBadgeRect(const tv::TVFont& font, double textWidth);

// The badge, or none for an unknown type. Badges without a width limit are
// kept per type and text size for the whole process (the first fill colour
// made for a key is the one kept).
tv::TVImagePtr MFAddressLabelBadgeImage(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                        const gnd::GndBundle& bundle, tv::TVColor fill, double maxWidth);
tv::TVImagePtr MFDefaultAddressLabelBadgeImage(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                               double maxWidth);
double MFAddressLabelBadgeWidthInBundle(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                        const gnd::GndBundle& bundle, double maxWidth);
double MFAddressLabelBadgeWidth(int64_t labelType, std::optional<tv::TVContentSizeCategory> category, double maxWidth);

// A badge image: the cut-out text on its rounded fill (the fill colour, or
// the tint of the view showing it). Named "MFAddressLabelBadge <text>"
// unless named otherwise.
class MFAddressLabelBadge : public tv::TVImage {
public:
    MFAddressLabelBadge(std::string text, tv::TVSize size, tv::TVPoint textOrigin, double cornerRadius,
                        tv::TVColor fill, tv::TVFont font, std::string name = {}, bool fillsWithTint = false);
    const std::string& text() const { return text_; }
    // The rounded fill with the letters cut out of it, scaled to `rect`.
    bool drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor& tint) const override;
    tv::TVPoint textOrigin() const { return textOrigin_; }
    double cornerRadius() const { return cornerRadius_; }
    tv::TVColor fillColor() const { return fill_; }

private:
    std::string text_;
    tv::TVPoint textOrigin_;
    double cornerRadius_;
    tv::TVColor fill_;
    tv::TVFont font_;
    bool fillsWithTint_;
};

// Components 0 to 255; `fraction` of the way from the colour to white.
tv::TVColor MFColorTowardWhite(float fraction, float red, float green, float blue);
tv::TVColor MFBlackColorTowardWhite(float fraction);
tv::TVColor MFGrayColorTowardWhite(float fraction);
tv::TVColor MFDefaultGrayTextColor();

} // namespace tessel::quillon
