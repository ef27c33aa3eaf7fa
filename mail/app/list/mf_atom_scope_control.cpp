/*
 * Keeps a row of equal-width title buttons with at most one selected. Titles, font and selected
 * index are the stored state, and the buttons are derived from them: buttons() builds them on
 * demand, usually from layoutSubviews, and a change of titles or font drops them and asks for a
 * new layout. A tap runs through _buttonTapped into setSelectedScopeIndexNotify, which moves the
 * mark and sends the value-changed actions.
 */
#include "mail/app/list/mf_atom_scope_control.h"

#include <algorithm>

#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_pixel_scale.h"

namespace tessel::quillon {

tv::TVRect MFAtomScopeButton::_selectedIndicatorBounds() const {
    return tv::TVEdgeInsetsInsetRect(bounds(), _selectedIndicatorInsets());
}

void MFAtomScopeButton::drawContent(tv::TVGraphics& graphics) const {
    if (isSelected()) {
        // The plate's alpha is scaled by the tint's own, so a tint at 0.5 gives 0.5 * 0.07 =
        // 0.035.
        const tv::TVColor tint = tintColor();
        graphics.fillRect(_selectedIndicatorBounds(), tint.colorWithAlphaComponent(tint.alpha * _selectedIndicatorAlpha()),
                          4);
    }
    tv::TVButton::drawContent(graphics);
}

MFAtomScopeControl::MFAtomScopeControl(const tv::TVRect& frame) : tv::TVControl(frame) {
    setAutoresizesSubviews(true);
    setTintColor(tv::TVColor::blackColor());
}

tv::TVFont MFAtomScopeControl::defaultFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey("MFAtomScopeControl.buttonFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Subheadline2,
                                                               tv::TVFontSymbolicTraitBold);
    });
}

void MFAtomScopeControl::setFont(std::optional<tv::TVFont> font) {
    // Compares the stored optional, not the font in effect: passing a font equal to defaultFont()
    // while none is stored still rebuilds the buttons.
    if (font == font_) return;
    font_ = font;
    _invalidateButtons();
}

void MFAtomScopeControl::setTitles(std::vector<std::string> titles) {
    if (titles == titles_) return;
    titles_ = std::move(titles);
    _invalidateButtons();
}

void MFAtomScopeControl::setSelectedScopeIndexNotify(int64_t index, bool notify) {
    // A tap on the button already selected ends here and sends no actions.
    if (index == selectedScopeIndex_) return;
    // Only buttons built now are touched; a later list reads the stored index.
    auto mark = [this](int64_t i, bool selected) {
        // An index past the end marks nothing but is still stored below.
        if (i != gnd::kGndNotFound && i >= 0 && size_t(i) < buttons_.size()) buttons_[size_t(i)]->setSelected(selected);
    };
    mark(selectedScopeIndex_, false);
    mark(index, true);
    // Stored before the actions go out, so a handler reading selectedScopeIndex() gets the new
    // value.
    selectedScopeIndex_ = index;
    if (notify) sendActionsForControlEvents(tv::TVControlEventValueChanged);
}

void MFAtomScopeControl::setEnabled(bool enabled) {
    tv::TVControl::setEnabled(enabled);
    setUserInteractionEnabled(enabled);
    for (const auto& b : buttons_) b->setEnabled(enabled);
}

const std::vector<MFAtomScopeButtonRef>& MFAtomScopeControl::buttons() {
    if (buttonsBuilt_) return buttons_;
    // A flag rather than a test for an empty list, so that having no titles also counts as built.
    buttonsBuilt_ = true;
    const tv::TVFont titleFont = font();
    for (size_t i = 0; i < titles_.size(); ++i) {
        auto button = MFAtomScopeButton::buttonWithType(tv::TVButtonType::System);
        button->setTitleForState(titles_[i], tv::TVControlStateNormal);
        button->setSelected(int64_t(i) == selectedScopeIndex_);
        button->setFont(titleFont);
        // The control owns its buttons; a strong pointer in the closure would keep both alive in a
        // cycle.
        std::weak_ptr<MFAtomScopeControl> weak = std::static_pointer_cast<MFAtomScopeControl>(sharedView());
        button->addTargetActionForControlEvents(
            [weak](tv::TVControl& sender, const tv::TVEvent*) {
                if (auto self = weak.lock()) self->_buttonTapped(sender);
            },
            tv::TVControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(std::move(button));
    }
    return buttons_;
}

void MFAtomScopeControl::_invalidateButtons() {
    // The view tree holds the buttons too, so clearing the list alone would leave the old ones on
    // screen.
    for (const auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    buttonsBuilt_ = false;
    setNeedsLayout();
}

void MFAtomScopeControl::_buttonTapped(tv::TVControl& sender) {
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].get() == &sender) return setSelectedScopeIndexNotify(int64_t(i), true);
}

bool MFAtomScopeControl::_shouldReverseLayoutDirection() const {
    return traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

void MFAtomScopeControl::layoutSubviews() {
    tv::TVControl::layoutSubviews();
    const auto& list = buttons();
    if (list.empty()) return;
    const tv::TVRect b = bounds();
    // With three titles in 320 points at two pixels per point, 106.67 becomes 106.5.
    const double width = tv::TVRoundToScreenScale(b.width() / double(list.size()));
    std::vector<MFAtomScopeButtonRef> ordered(list.begin(), list.end());
    // Reverses a copy: buttons_ must stay in title order, because _buttonTapped takes the position
    // in it as the scope index.
    if (_shouldReverseLayoutDirection()) std::reverse(ordered.begin(), ordered.end());
    double x = b.minX();
    for (const auto& button : ordered) {
        button->setFrame({x, b.minY(), width, b.height()});
        x += width;
    }
}

} // namespace tessel::quillon
