/*
 * Builds a table row with a lock image and a signal bars image near its trailing edge. The methods
 * that show, hide or rate something only record the new state and ask for layout; the layout pass
 * then picks the images and works out both frames. The bars are placed first because the lock's
 * position is measured from them. Both are mirrored for right-to-left languages.
 */
#include "diagmode/shell/gnt_wifi_table_view_cell.h"

#include <algorithm>
#include <cmath>

#include "platform/gantryservices/gantry_services.h"
#include "platform/preferencesui/ps_editable_table_cell.h"
#include "platform/touchviews/tv_view.h"

namespace gantry {

namespace tv = tessel::tv;

GNTWiFiTableViewCell::GNTWiFiTableViewCell(std::string reuseIdentifier)
    : tv::TVTableViewCell(tv::TVTableViewCellStyle::Value1, std::move(reuseIdentifier)) {
    lockView_ = std::make_shared<tv::TVImageView>();
    lockView_->setFrame({0, 0, 14, 11});
    lockView_->setContentMode(tv::TVViewContentMode::Center);
    rssiBarsView_ = std::make_shared<tv::TVImageView>();
    rssiBarsView_->setFrame({0, 0, 20, 12});
    rssiBarsView_->setContentMode(tv::TVViewContentMode::Center);
    // The order matters: an image's position in this list is the index that
    // barsImageIndexForStrength answers, so there must be one for each value from 0 to 3.
    for (const char* name : {"WiFiBars0", "WiFiBars1", "WiFiBars2", "WiFiBars3"})
        rssiBarImages_.push_back(tv::TVImage::imageNamed(name, {20, 12}));
    contentView()->addSubview(lockView_);
    contentView()->addSubview(rssiBarsView_);
}

GNTWiFiTableViewCell::~GNTWiFiTableViewCell() {
    tessel::gantryservices::GantryLogHandleForCategory(tessel::gantryservices::kGantryLogCategoryWiFi)
        .notice("Dealloc was called by table view cell");
    lockView_->removeFromSuperview();
    rssiBarsView_->removeFromSuperview();
}

size_t GNTWiFiTableViewCell::barsImageIndexForStrength(double strength) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(strength)) return 0;
    // Rounding up gives the weakest positive signal one bar: 0.2 becomes 0.6, then 1, and 0.5
    // becomes 1.5, then 2. A strength of 1.4 gives 5, which is cut to 3, and a negative one ends
    // at 0.
    const double index = std::ceil(3 * strength);
    return static_cast<size_t>(std::clamp(index, 0.0, 3.0));
}

double GNTWiFiTableViewCell::roundToScreenScale(double value) {
    const double scale = tv::TVScreen::mainScreen().scale();
    // At scale 2, a value of 10.3 becomes 20.6, then 21, then 10.5. A scale of zero would divide
    // by zero, so the value is then left as it is.
    return scale > 0 ? std::round(value * scale) / scale : value;
}

void GNTWiFiTableViewCell::showPasswordLock(bool show) {
    lockView_->setHidden(!show);
    // Layout skips a hidden lock, so one just shown gets its image and place from the pass
    // requested here.
    setNeedsLayout();
}

void GNTWiFiTableViewCell::hideRSSIStrength(bool hide) {
    rssiBarsView_->setHidden(hide);
    setNeedsLayout();
}

void GNTWiFiTableViewCell::layoutSubviews() {
    tv::TVTableViewCell::layoutSubviews();
    const tv::TVRect content = contentView()->bounds();
    const bool rightToLeft =
        traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
    const double pad = tessel::ps::PreferencesTableViewCellRightPad();
    tv::TVRect bars = rssiBarsView_->frame();
    if (!rssiBarsView_->isHidden()) {
        rssiBarsView_->setImage(rssiBarImages_[barsImageIndexForStrength(networkScaledRSSIStrength_)]);
        const double x = rightToLeft ? pad : content.width() - bars.width() - pad;
        // The bars stand on the row's middle line and grow downwards, as
        // the image keeps to the bottom of its view.
        bars = {roundToScreenScale(x), roundToScreenScale(content.height() / 2), bars.width(), bars.height()};
        rssiBarsView_->setFrame(bars);
    }
    if (!lockView_->isHidden()) {
        lockView_->setImage(tv::TVImage::imageNamed("Lock", {14, 11}));
        const tv::TVSize size = lockView_->sizeThatFits({0, 0});
        const double gap = tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad ? 22 : 17;
        // Left to right, the gap runs from the lock's left edge to the bars' left edge; right to
        // left, from the bars' right edge to the lock's right edge, hence the subtracted width.
        // With bars at 285 and a gap of 17, the lock starts at 268.
        const double x = rightToLeft ? gap + bars.maxX() - size.width : bars.minX() - gap;
        lockView_->setFrame({roundToScreenScale(x), roundToScreenScale(content.height() / 2 - size.height / 2), size.width,
                             size.height});
    }
}

} // namespace gantry
