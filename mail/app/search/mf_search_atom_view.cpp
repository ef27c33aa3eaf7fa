/*
 * Draws a search token: a coloured plate with an optional icon and one line of text over it.
 * _MFSearchAtomBackgroundView turns enabled state, selection style and colours into a background
 * colour and a corner mask, which drawContent reads back to paint the plate. MFSearchAtomView
 * fills the icon and label from the suggestion and computes their frames by hand, using named
 * constraints as a table of constants. A new suggestion marks the constraints stale, and sizing or
 * layout refreshes them first. Both views are to be made through initWithFrame, which does the
 * steps that need a shared view.
 */
#include "mail/app/search/mf_search_atom_view.h"

#include <algorithm>
#include <cmath>

#include "mail/app/list/mf_search_log.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {
constexpr double kPlateCornerRadius = 4;
constexpr double kAnimationDuration = 0.35;
constexpr double kMaximumWidth = 157;
constexpr double kImageLeading = 4;
constexpr double kImageToLabel = 4;
constexpr double kLabelLeadingWithoutImage = 4;
constexpr double kLabelTrailing = 6;

// Runs the change inside an animation of the token's length, or at once.
void animateIf(bool animated, const std::function<void()>& change) {
    if (animated) tv::TVView::animateWithDuration(kAnimationDuration, change);
    else change();
}
} // namespace

// ---- _MFSearchAtomBackgroundView ---------------------------------------------------------

_MFSearchAtomBackgroundView::_MFSearchAtomBackgroundView(const tv::TVRect& frame) : tv::TVView(frame) {
    _updateBackgroundColor();
}

std::shared_ptr<_MFSearchAtomBackgroundView> _MFSearchAtomBackgroundView::initWithFrame(const tv::TVRect& frame) {
    auto plate = std::make_shared<_MFSearchAtomBackgroundView>(frame);
    // The mask is kept by the shared view.
    plate->_updateSelectionStyleMask();
    return plate;
}

// A result of 0 has two meanings, told apart by *known, which may be null: JoinedBoth wants no
// rounding, and an unknown style falls back to none. A joined side loses its rounding, so
// JoinedBefore keeps the right corners.
uint32_t _MFSearchAtomBackgroundView::roundedCornersForSelectionStyle(int64_t style, bool* known) {
    if (known) *known = true;
    switch (style) {
    case compose::MFAtomSelectionStyleNone:
    case compose::MFAtomSelectionStyleSelected: return tv::TVRectCornerAllCorners;
    case compose::MFAtomSelectionStyleJoinedBefore: return tv::TVRectCornerTopRight | tv::TVRectCornerBottomRight;
    case compose::MFAtomSelectionStyleJoinedAfter: return tv::TVRectCornerTopLeft | tv::TVRectCornerBottomLeft;
    case compose::MFAtomSelectionStyleJoinedBoth: return 0;
    default:
        if (known) *known = false;
        return 0;
    }
}

void _MFSearchAtomBackgroundView::setDefaultColor(const tv::TVColor& color) {
    if (color == defaultColor_) return;
    defaultColor_ = color;
    if (selectionStyle_ == compose::MFAtomSelectionStyleNone) setBackgroundColor(defaultColor_);
}

void _MFSearchAtomBackgroundView::setEnabledAnimated(bool enabled, bool animated) {
    if (enabled == enabled_) return;
    // Stored before the change runs, because _updateBackgroundColor reads it.
    enabled_ = enabled;
    animateIf(animated, [this] {
        _updateBackgroundColor();
        setNeedsLayout();
    });
}

void _MFSearchAtomBackgroundView::setSelectionStyleAnimated(int64_t style, bool) {
    if (style == selectionStyle_) return;
    selectionStyle_ = style;
    _updateBackgroundColor();
    _updateSelectionStyleMask();
    setNeedsLayout();
}

void _MFSearchAtomBackgroundView::tintColorDidChange() {
    if (selectionStyle_ != compose::MFAtomSelectionStyleNone) setBackgroundColor(tintColor());
}

void _MFSearchAtomBackgroundView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    // The mask's path is built from the bounds, so a new size needs a new mask.
    _updateSelectionStyleMask();
}

void _MFSearchAtomBackgroundView::_updateBackgroundColor() {
    // Tested first so that a disabled plate gets the default colour at half alpha even while it is
    // selected.
    if (!enabled_) setBackgroundColor(defaultColor_.colorWithAlphaComponent(0.5));
    else if (selectionStyle_ != compose::MFAtomSelectionStyleNone) setBackgroundColor(tintColor());
    else setBackgroundColor(defaultColor_);
}

void _MFSearchAtomBackgroundView::_updateSelectionStyleMask() {
    bool known = true;
    const uint32_t corners = roundedCornersForSelectionStyle(selectionStyle_, &known);
    if (!known)
        MFSearchViewsLog().error("#Warning unexpected selection style: %lx", static_cast<unsigned long>(selectionStyle_));
    // Without a mask, drawContent finds no rounded corners and paints a plain rectangle.
    if (!corners) {
        tv::TVViewSetLayerMask(*this, nullptr);
        return;
    }
    auto mask = tv::TVShapeLayer::layer();
    mask->anchorPoint = {0, 0};
    mask->bounds = bounds();
    mask->path = tv::TVBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
        bounds(), corners, {kPlateCornerRadius, kPlateCornerRadius});
    tv::TVViewSetLayerMask(*this, mask);
}

void _MFSearchAtomBackgroundView::drawContent(tv::TVGraphics& graphics) const {
    const auto color = backgroundColor();
    if (!color || color->alpha <= 0) return;
    const tv::TVRect b = bounds();
    const auto mask = tv::TVViewLayerMask(*this);
    // The corners come from the mask's path, not from selectionStyle_, so the painting follows the
    // last mask that was set.
    const uint32_t corners = mask && mask->path ? mask->path->roundedCorners : 0;
    // None or all four corners rounded fit a single fill with one radius, 0 or 4; a mix needs the
    // group below.
    if (corners == 0 || corners == tv::TVRectCornerAllCorners) {
        graphics.fillRect(b, *color, corners ? kPlateCornerRadius : 0);
        return;
    }
    // Some corners round: a rounded plate with the others squared off,
    // composed as one so the overlaps do not darken.
    const tv::TVColor opaque = color->colorWithAlphaComponent(1);
    // Keeps the corner squares from reaching past the middle of a small plate: one 6 points wide
    // gets a radius of 3.
    const double r = std::min({kPlateCornerRadius, b.width() / 2, b.height() / 2});
    graphics.beginGroup(color->alpha);
    graphics.fillRect(b, opaque, r);
    const struct {
        uint32_t corner;
        double x, y;
    } squares[] = {{tv::TVRectCornerTopLeft, b.minX(), b.minY()},
                   {tv::TVRectCornerTopRight, b.maxX() - r, b.minY()},
                   {tv::TVRectCornerBottomLeft, b.minX(), b.maxY() - r},
                   {tv::TVRectCornerBottomRight, b.maxX() - r, b.maxY() - r}};
    // Each square fills in a corner that should stay sharp. For JoinedBefore on a 40 by 24 plate
    // at the origin, r is 4 and the squares land at (0, 0) and (0, 20), leaving the right side
    // round.
    for (const auto& s : squares)
        if (!(corners & s.corner)) graphics.fillRect({s.x, s.y, r, r}, opaque);
    graphics.endGroup();
}

// ---- MFSearchAtomView ---------------------------------------------------------------------

tv::TVFont MFSearchAtomView::_font() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey("MFAtomView.font", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body,
                                                               tv::TVFontSymbolicTraitTightLeading);
    });
}

double MFSearchAtomView::_topToBaselineDelta() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFloatForKey(
        "MFAtomView.topToBaselineDelta", [] { return _font()._scaledValueForValue(18); });
}

double MFSearchAtomView::_bottomMargin() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFloatForKey(
        "MFAtomView.bottomMargin", [] { return _font()._scaledValueForValue(6); });
}

MFSearchAtomView::MFSearchAtomView(const tv::TVRect& frame) : tv::TVView(frame) {
    backgroundView_ = _MFSearchAtomBackgroundView::initWithFrame(tv::TVRect{});
    backgroundView_->setDefaultColor(tv::TVColor::colorWithWhiteAlpha(142.0 / 255, 1));
    leadingImage_ = std::make_shared<tv::TVImageView>();
    leadingImage_->setContentMode(tv::TVViewContentMode::Center);
    textLabel_ = std::make_shared<tv::TVLabel>();
    textLabel_->setFont(_font());
    textLabel_->setNumberOfLines(1);
    textLabel_->setTextAlignment(tv::TVTextAlignment::Natural);
    textLabel_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    updateColors_();

    // Copied into the constraints once, so this table does not follow later changes in what the
    // two metric methods return.
    const double top = _topToBaselineDelta(), bottom = _bottomMargin();
    // The identifiers are lookup keys that constant_ compares character by character, down to the
    // trailing space in "view.width <= ". Renaming one here but not where it is read gives a
    // constant of 0 and no error.
    defaultConstraints_ = {
        {"image.centerY = label.centerY", 0},
        {"view.trailing = label.trailing", kLabelTrailing},
        {"label.firstBaseline = view.top", top},
        {"view.bottom = label.lastBaseline", bottom},
        {"plate.leading = view.leading", 0},
        {"plate.trailing = view.trailing", 0},
        {"plate.top = view.top", 0},
        {"plate.bottom = view.bottom", 0},
        {"view.width <= ", kMaximumWidth},
    };
    withImageConstraints_ = {{"image.leading = view.leading", kImageLeading},
                             {"label.leading = image.trailing", kImageToLabel}};
    withoutImageConstraints_ = {{"label.leading = view.leading", kLabelLeadingWithoutImage},
                                {"image.leading = view.leading", 0}};
}

std::shared_ptr<MFSearchAtomView> MFSearchAtomView::initWithFrame(const tv::TVRect& frame) {
    auto view = std::make_shared<MFSearchAtomView>(frame);
    // Views take subviews once they are shared: plate, image, label.
    view->addSubview(view->backgroundView_);
    view->addSubview(view->leadingImage_);
    view->addSubview(view->textLabel_);
    return view;
}

void MFSearchAtomView::setSuggestion(MFSearchAtomSuggestionRef suggestion) {
    // Compares pointers, not contents: setting the same object again does not re-read its title or
    // icon.
    if (suggestion == suggestion_) return;
    suggestion_ = std::move(suggestion);
    leadingImage_->setImage(suggestion_ ? suggestion_->atomImage() : nullptr);
    textLabel_->setText(suggestion_ ? suggestion_->atomTitle() : std::string());
    // Tokens with and without an icon use different constraint sets, so the choice has to be made
    // again.
    setNeedsUpdateConstraints();
}

void MFSearchAtomView::setEnabledAnimated(bool enabled, bool animated) {
    // Passed on before the early return, since the plate keeps its own enabled flag and makes its
    // own test for a change.
    backgroundView_->setEnabledAnimated(enabled, animated);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    animateIf(animated, [this] {
        updateColors_();
        setNeedsLayout();
    });
}

void MFSearchAtomView::updateColors_() {
    const tv::TVColor ink = enabled_ ? tv::TVColor::whiteColor() : tv::TVColor::colorWithWhiteAlpha(1, 0.5);
    leadingImage_->setTintColor(ink);
    textLabel_->setTextColor(ink);
}

void MFSearchAtomView::setNeedsUpdateConstraints() {
    needsUpdateConstraints_ = true;
    setNeedsLayout();
}

void MFSearchAtomView::updateConstraints() {
    needsUpdateConstraints_ = false;
    const bool withImage = leadingImage_->image() != nullptr;
    // labelLeading_ picks its formula by the image set's active flag, so the set that does not
    // apply has to be switched off, not just left unread.
    for (auto& c : withImage ? withoutImageConstraints_ : withImageConstraints_) c.active = false;
    for (auto& c : defaultConstraints_) c.active = true;
    for (auto& c : withImage ? withImageConstraints_ : withoutImageConstraints_) c.active = true;
}

// An inactive rule counts as missing and yields 0, so the flags must be up to date before a
// constant is read.
double MFSearchAtomView::constant_(const std::vector<MFSearchAtomConstraint>& set, const std::string& identifier) const {
    for (const auto& c : set)
        if (c.identifier == identifier && c.active) return c.constant;
    return 0;
}

// With an icon 16 points wide the label starts at 4 + 16 + 4 = 24, without one at 4. Callers
// refresh stale constraints first, because the active flag decides the branch.
double MFSearchAtomView::labelLeading_() const {
    if (withImageConstraints_.front().active) {
        const auto image = leadingImage_->image();
        return constant_(withImageConstraints_, "image.leading = view.leading") + (image ? image->size().width : 0) +
               constant_(withImageConstraints_, "label.leading = image.trailing");
    }
    return constant_(withoutImageConstraints_, "label.leading = view.leading");
}

tv::TVSize MFSearchAtomView::intrinsicContentSize() const {
    // Stale constraints would size the token for the previous suggestion's icon state; the cast
    // lets this const method refresh them.
    if (needsUpdateConstraints_) const_cast<MFSearchAtomView*>(this)->updateConstraints();
    // Rounded up to whole points: the label gets what is left of the width
    // after the margins, and a hair less than the text would truncate it.
    const double text = textLabel_->text().empty() ? 0 : std::ceil(textLabel_->font().widthOfText(textLabel_->text()));
    const double width = labelLeading_() + text + constant_(defaultConstraints_, "view.trailing = label.trailing");
    // A 16-point icon and text 50.2 wide give 24 + 51 + 6 = 81. Text 200 wide would make 230,
    // which is capped at 157, and the label truncates its tail. The height comes from the two font
    // metrics alone and does not depend on the icon.
    return {std::min(width, constant_(defaultConstraints_, "view.width <= ")),
            constant_(defaultConstraints_, "label.firstBaseline = view.top") +
                constant_(defaultConstraints_, "view.bottom = label.lastBaseline")};
}

void MFSearchAtomView::layoutSubviews() {
    if (needsUpdateConstraints_) updateConstraints();
    tv::TVView::layoutSubviews();
    const tv::TVRect b = bounds();
    backgroundView_->setFrame(b);
    const tv::TVFont font = textLabel_->font();
    const double leading = labelLeading_();
    const double trailing = constant_(defaultConstraints_, "view.trailing = label.trailing");
    // The label hangs from this line: with a baseline at 18 and an ascender of 15, its top is at
    // 3. In a view 81 wide with a leading of 24, the label gets 81 - 24 - 6 = 51; a view narrower
    // than its margins gives it width 0.
    const double baseline = b.minY() + constant_(defaultConstraints_, "label.firstBaseline = view.top");
    // The label's one line is set with its baseline on the rule's.
    const tv::TVRect label{b.minX() + leading, baseline - font.ascender(), std::max(0.0, b.width() - leading - trailing),
                           font.lineHeight()};
    textLabel_->setFrame(label);
    const auto image = leadingImage_->image();
    const tv::TVSize is = image ? image->size() : tv::TVSize{0, 0};
    const double imageX = image ? constant_(withImageConstraints_, "image.leading = view.leading")
                                : constant_(withoutImageConstraints_, "image.leading = view.leading");
    // Centred on the label's line, not on the view, so the icon stays level with the text when the
    // space above and below it differs. Without an image the frame has no size.
    leadingImage_->setFrame({b.minX() + imageX, label.midY() - is.height / 2, is.width, is.height});
}

} // namespace tessel::quillon
