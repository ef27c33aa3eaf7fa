// The row of scope buttons the token search bar shows under itself while a
// selected token has scopes (a person as sender or as recipient): one
// button per title, all of equal width, at most one selected. A tap on a
// button selects it and sends the control's value-changed actions; setting
// the selection from code sends them only when asked. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_range.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// A system button whose selected mark is a faint plate inside it.
class MFAtomScopeButton : public tv::TVButton {
public:
    static std::shared_ptr<MFAtomScopeButton> buttonWithType(tv::TVButtonType type) {
        auto b = std::make_shared<MFAtomScopeButton>();
        b->type_ = type;
        return b;
    }
    std::string className() const override { return "MFAtomScopeButton"; }
    tv::TVButtonType buttonType() const { return type_; }
    tv::TVEdgeInsets _selectedIndicatorInsets() const { return {9, 5, 7, 5}; }
    tv::TVRect _selectedIndicatorBounds() const;
    double _selectedIndicatorAlpha() const { return 0.07; }
    bool _textNeedsCompositingModeWhenSelected() const { return false; }
    // The selected mark in the tint colour at its alpha, under the title.
    void drawContent(tv::TVGraphics& graphics) const override;

private:
    tv::TVButtonType type_ = tv::TVButtonType::Custom;
};
using MFAtomScopeButtonRef = std::shared_ptr<MFAtomScopeButton>;

class MFAtomScopeControl : public tv::TVControl {
public:
    MFAtomScopeControl() : MFAtomScopeControl(tv::TVRect{}) {}
    explicit MFAtomScopeControl(const tv::TVRect& frame);
    static std::shared_ptr<MFAtomScopeControl> initWithFrame(const tv::TVRect& frame) {
        return std::make_shared<MFAtomScopeControl>(frame);
    }
    std::string className() const override { return "MFAtomScopeControl"; }

    // Subheadline (one step smaller), bold, from the shared font-metric
    // cache ("MFAtomScopeControl.buttonFont").
    static tv::TVFont defaultFont();
    // The owner's font, else defaultFont (read, not stored).
    tv::TVFont font() const { return font_.value_or(defaultFont()); }
    // A font other than the current one drops the buttons.
    void setFont(std::optional<tv::TVFont> font);
    const std::vector<std::string>& titles() const { return titles_; }
    // Titles other than the current ones drop the buttons.
    void setTitles(std::vector<std::string> titles);

    // gnd::kGndNotFound selects no button; 0 when created.
    int64_t selectedScopeIndex() const { return selectedScopeIndex_; }
    void setSelectedScopeIndex(int64_t index) { setSelectedScopeIndexNotify(index, false); }
    void setSelectedScopeIndexNotify(int64_t index, bool notify);

    // The control and the buttons built so far; later ones start enabled.
    void setEnabled(bool enabled);

    // Built on first use after a change of titles or font.
    const std::vector<MFAtomScopeButtonRef>& buttons();
    // Whether buttons are built now (no building).
    bool hasButtons() const { return buttonsBuilt_; }

    // The width asked for, 44 high.
    tv::TVSize sizeThatFits(tv::TVSize size) const override { return {size.width, 44}; }
    // Equal widths rounded to the pixel scale, side by side from the left;
    // in reverse order under a right-to-left layout.
    void layoutSubviews() override;
    bool _shouldReverseLayoutDirection() const;

    void _buttonTapped(tv::TVControl& sender);
    void _invalidateButtons();

private:
    std::optional<tv::TVFont> font_;
    std::vector<std::string> titles_;
    int64_t selectedScopeIndex_ = 0;
    std::vector<MFAtomScopeButtonRef> buttons_;
    bool buttonsBuilt_ = false;
};
using MFAtomScopeControlRef = std::shared_ptr<MFAtomScopeControl>;

} // namespace tessel::quillon
