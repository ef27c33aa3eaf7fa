/*
 * Works out how much width a cell's accessories take and switches the cell between its normal and
 * greyed look. Editing transitions and reuse both go through the same switch, which keeps the
 * label's colour aside while the cell is disabled and puts it back on enabling.
 */
#include "mail/app/mailboxes/mf_table_view_cell.h"


namespace tessel::quillon {

using namespace tessel::tv;


double MFTableViewCell::accessoryWidth() const {
    auto type = editing_ ? editingAccessoryType_ : accessoryType();
    double w = type != TVTableViewCellAccessoryType::None ? defaultAccessoryWidth() : 0;
    // With an editing accessory and the reorder control the width is 25 + 35 = 60.
    if (editing_ && showsReorderControl_) w += reorderingAccessoryWidth();
    return w;
}

void MFTableViewCell::setDisabled(bool disabled) {
    auto label = const_cast<MFTableViewCell*>(this)->textLabel();
    if (disabled) {
        savedTextColor_ = label->textColor();
        setUserInteractionEnabled(false);
        setSelectionStyle(TVTableViewCellSelectionStyle::None);
        label->setTextColor(TVColor::grayColor());
    } else {
        setUserInteractionEnabled(true);
        setSelectionStyle(TVTableViewCellSelectionStyle::Blue);
        if (savedTextColor_) label->setTextColor(*savedTextColor_);
        savedTextColor_.reset();
    }
}

void MFTableViewCell::prepareForReuse() {
    TVTableViewCell::prepareForReuse();
    setDisabled(false);
}

void MFTableViewCell::willTransitionToState(uint32_t state) {
    if (!shouldDisableWhileEditing_) return;
    setDisabled(state != 0);
}

} // namespace tessel::quillon
