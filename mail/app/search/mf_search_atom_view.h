// One search token drawn in the token search bar: a small rounded plate
// with the category's token image at the leading edge and the token's
// title. The token text view enables it and sets its selection style; the
// plate rounds only the corners the style leaves open (a selection that
// runs on into the next token keeps that side square). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "platform/composesheet/mf_atom_text_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_shape_layer.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// One rule of the token's layout, as it is installed or not.
struct MFSearchAtomConstraint {
    std::string identifier;
    double constant = 0;
    bool active = false;
};

// Selection styles (compose::MFAtomSelectionStyle): a token joined to a
// selected one before it rounds only its right corners, one joined after
// only its left, one joined on both sides none.
class _MFSearchAtomBackgroundView : public tv::TVView, public compose::MFAtomTextViewAtomLayout {
public:
    explicit _MFSearchAtomBackgroundView(const tv::TVRect& frame);
    // With its corner mask in place.
    static std::shared_ptr<_MFSearchAtomBackgroundView> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "_MFSearchAtomBackgroundView"; }

    tv::TVColor defaultColor() const { return defaultColor_; }
    // While not selected the plate takes the colour, whatever the enabled state.
    void setDefaultColor(const tv::TVColor& color);
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) { setEnabledAnimated(enabled, false); }
    void setEnabledAnimated(bool enabled, bool animated) override;
    int64_t selectionStyle() const override { return selectionStyle_; }
    void setSelectionStyle(int64_t style) { setSelectionStyleAnimated(style, false); }
    // The animated flag is not used: the plate changes at once.
    void setSelectionStyleAnimated(int64_t style, bool animated) override;
    tv::TVRect selectionBounds() const override { return bounds(); }
    void tintColorDidChange() override;
    void layoutSubviews() override;

    void _updateBackgroundColor();
    void _updateSelectionStyleMask();
    tv::TVShapeLayerPtr layerMask() const { return tv::TVViewLayerMask(*this); }
    // The corners a style rounds; none for styles that round none.
    static uint32_t roundedCornersForSelectionStyle(int64_t style, bool* known = nullptr);

    // The plate's layer is drawn once at the main screen's scale and reused.
    bool shouldRasterize() const { return true; }
    double rasterizationScale() const { return tv::TVScreen::mainScreen().scale(); }

    // The plate paints itself, so the open corners stay square.
    std::optional<tv::TVColor> drawnBackgroundColor() const override { return std::nullopt; }
    void drawContent(tv::TVGraphics& graphics) const override;

private:
    int64_t selectionStyle_ = compose::MFAtomSelectionStyleNone;
    bool enabled_ = false;
    tv::TVColor defaultColor_ = tv::TVColor::colorWithWhiteAlpha(142.0 / 255, 1);
};

class MFSearchAtomView : public tv::TVView, public compose::MFAtomTextViewAtomLayout {
public:
    // Make token views with initWithFrame, which adds the subviews.
    explicit MFSearchAtomView(const tv::TVRect& frame);
    static std::shared_ptr<MFSearchAtomView> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFSearchAtomView"; }
    static bool requiresConstraintBasedLayout() { return true; }

    const MFSearchAtomSuggestionRef& suggestion() const { return suggestion_; }
    void setSuggestion(MFSearchAtomSuggestionRef suggestion);

    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) { setEnabledAnimated(enabled, false); }
    void setEnabledAnimated(bool enabled, bool animated) override;
    int64_t selectionStyle() const override { return backgroundView_->selectionStyle(); }
    void setSelectionStyle(int64_t style) { backgroundView_->setSelectionStyle(style); }
    void setSelectionStyleAnimated(int64_t style, bool animated) override {
        backgroundView_->setSelectionStyleAnimated(style, animated);
    }
    tv::TVRect selectionBounds() const override { return bounds(); }
    // The view's last baseline is its title's.
    const tv::TVLabelPtr& viewForLastBaselineLayout() const { return textLabel_; }

    const std::shared_ptr<_MFSearchAtomBackgroundView>& backgroundView() const { return backgroundView_; }
    const tv::TVImageViewPtr& leadingImage() const { return leadingImage_; }
    const tv::TVLabelPtr& textLabel() const { return textLabel_; }

    const std::vector<MFSearchAtomConstraint>& defaultConstraints() const { return defaultConstraints_; }
    const std::vector<MFSearchAtomConstraint>& withImageConstraints() const { return withImageConstraints_; }
    const std::vector<MFSearchAtomConstraint>& withoutImageConstraints() const { return withoutImageConstraints_; }
    // Switches the image-dependent set to what the leading image holds.
    void updateConstraints();
    void setNeedsUpdateConstraints();

    // The metrics, shared by every token through the font-metric cache.
    static tv::TVFont _font();
    static double _topToBaselineDelta();
    static double _bottomMargin();

    // The size the installed rules give: the title's width between its
    // insets, at most 157 points, and the baseline distances' height.
    tv::TVSize intrinsicContentSize() const override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override { (void)size; return intrinsicContentSize(); }
    void layoutSubviews() override;

private:
    void updateColors_();
    double constant_(const std::vector<MFSearchAtomConstraint>& set, const std::string& identifier) const;
    double labelLeading_() const;

    bool enabled_ = false;
    bool needsUpdateConstraints_ = true;
    MFSearchAtomSuggestionRef suggestion_;
    std::shared_ptr<_MFSearchAtomBackgroundView> backgroundView_;
    tv::TVImageViewPtr leadingImage_;
    tv::TVLabelPtr textLabel_;
    std::vector<MFSearchAtomConstraint> defaultConstraints_;
    std::vector<MFSearchAtomConstraint> withImageConstraints_;
    std::vector<MFSearchAtomConstraint> withoutImageConstraints_;
};
using MFSearchAtomViewRef = std::shared_ptr<MFSearchAtomView>;

} // namespace tessel::quillon
