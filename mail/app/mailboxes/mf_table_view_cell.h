// A table cell with the editing state and the disabled look TouchViews
// cells lack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFTableViewCell : public tv::TVTableViewCell {
public:
    using tv::TVTableViewCell::TVTableViewCell;
    std::string className() const override { return "MFTableViewCell"; }
    static double defaultAccessoryWidth() { return 25; }
    static double reorderingAccessoryWidth() { return 35; }
    // While editing, the editing accessory replaces the ordinary one in the sum, and only then can
    // the reorder control count.
    double accessoryWidth() const;
    void prepareForReuse() override;
    // Cell states: bit 0 editing, bit 1 showing the delete confirmation.
    void willTransitionToState(uint32_t state);
    // Read from the interaction flag, not from a field of its own, so a cell whose interaction was
    // switched off by other means reports disabled too.
    bool disabled() const { return !isUserInteractionEnabled(); }
    void setDisabled(bool disabled);
    bool shouldDisableWhileEditing() const { return shouldDisableWhileEditing_; }
    // While this is off, willTransitionToState does nothing; while it is on, state 0 enables the
    // cell and every other state disables it.
    void setShouldDisableWhileEditing(bool s) { shouldDisableWhileEditing_ = s; }
    std::optional<tv::TVColor> savedTextColor() const { return savedTextColor_; }

    // Editing state TouchViews cells lack.
    bool isEditing() const { return editing_; }
    void setEditing(bool e) { editing_ = e; }
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool s) { showsReorderControl_ = s; }
    tv::TVTableViewCellAccessoryType editingAccessoryType() const { return editingAccessoryType_; }
    void setEditingAccessoryType(tv::TVTableViewCellAccessoryType t) { editingAccessoryType_ = t; }

private:
    // Empty means there is no colour to put back, so enabling a cell that was never disabled
    // leaves its text colour alone.
    std::optional<tv::TVColor> savedTextColor_;
    bool shouldDisableWhileEditing_ = false;
    bool editing_ = false;
    bool showsReorderControl_ = false;
    tv::TVTableViewCellAccessoryType editingAccessoryType_ = tv::TVTableViewCellAccessoryType::None;
};

} // namespace tessel::quillon
