/*
 * Turns a list of swipe actions and a horizontal offset into placed, coloured buttons. New actions
 * are stored and flagged; the next layout pass clears the cached thresholds, builds or reuses the
 * buttons and fills them, and a move forces that pass if it is still due. Each move then sets the
 * pull view's width and every button's position from the offset, the insets and the two
 * thresholds. The state set from outside asks for the collapsed form, while isCollapsed_ records
 * what the last move placed, and a difference between them starts a fresh spring. Buttons and
 * actions are paired by index, and taps go back to the delegate through that pairing.
 */
#include "mail/app/conversation/mf_swipe_action_pull_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mail/app/content/mf_animations.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_layer_springs.h"

namespace tessel::quillon {

namespace {

// The empty-handed grey of a lone action that brings no colour.
const tv::TVColor kPlainPullViewColor{0.859, 0.867, 0.871, 1};

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    // A blank title has no character to keep. Without this return, npos would reach substr as a
    // start position and throw.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

} // namespace

// Rounds to the nearest pixel: at scale 3, 10.4 becomes 31 pixels, or 10.333 points. A scale of
// zero or less falls back to whole points, which also avoids dividing by zero.
double MFRoundToScreenScale(double value) {
    const double scale = tv::TVScreen::mainScreen().scale();
    return scale > 0 ? std::round(value * scale) / scale : std::round(value);
}

double MFLayerPositionX(const tv::TVView& view, double anchorX) {
    const auto f = view.frame();
    return f.minX() + anchorX * f.width();
}

double MFPresentationLayerPositionX(const tv::TVView& view, double anchorX) {
    const auto f = view.presentationFrame();
    return f.minX() + anchorX * f.width();
}

// The inverse of MFLayerPositionX: the width stays and only the origin moves. With a width of 74,
// anchor 1 and x 148, the frame starts at 74 and its right edge lies on 148.
void MFSetLayerPositionX(tv::TVView& view, double anchorX, double x) {
    auto f = view.frame();
    f.origin.x = x - anchorX * f.width();
    view.setFrame(f);
}

tv::TVColor mf_highlightedColor(const tv::TVColor& color) {
    // Brightness is the largest component: scaling it keeps hue and
    // saturation and scales every component alike.
    return {color.red * 0.9, color.green * 0.9, color.blue * 0.9, color.alpha};
}

// ---- Buttons ----

MFSwipeActionButton::MFSwipeActionButton(const tv::TVRect& frame) : tv::TVButton(frame) {
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setTintColor(tv::TVColor::whiteColor());
    setClipsToBounds(true);
    titleLabel_ = std::make_shared<tv::TVLabel>();
    // This picks the base class's static font even while a circular button is being built, which
    // is why that constructor sets its own font afterwards.
    titleLabel_->setFont(titleFont());
    titleLabel_->setAdjustsFontSizeToFitWidth(true);
    // A 15-point title may shrink to 11 points before its tail is cut.
    titleLabel_->setMinimumScaleFactor(11.0 / 15.0);
    titleLabel_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    titleLabel_->setTextColor(tv::TVColor::whiteColor());
    titleLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    imageView_ = std::make_shared<tv::TVImageView>();
    imageView_->setContentMode(tv::TVViewContentMode::Center);
}

// Runs on every layout pass, so each view is added only while it has no superview. The background
// goes in at index 0 to lie under the icon and title; the base class itself creates none.
void MFSwipeActionButton::attachSubviews() {
    if (backgroundView_ && !backgroundView_->superview()) insertSubviewAtIndex(backgroundView_, 0);
    if (!imageView_->superview()) addSubview(imageView_);
    if (!titleLabel_->superview()) addSubview(titleLabel_);
}

void MFSwipeActionButton::layoutSubviews() {
    attachSubviews();
    tv::TVButton::layoutSubviews();
}

// Both limits belong to the larger layout: 90 still stacks icon and title, 89 shows the icon only,
// and 49 gets the small icon.
int MFSwipeActionButton::_defaultLayoutForHeight(double height) {
    if (height >= 90) return LayoutIconOverTitle;
    if (height >= 50) return LayoutIconOnly;
    return LayoutSmallIcon;
}

void MFSwipeActionButton::setTitleForState(std::string title, uint32_t state) {
    const std::string text = trimmed(title);
    // Counted before the early return below, because the frame may have changed even when the
    // title has not.
    titleLabel_->setNumberOfLines(std::min<int64_t>(_numberOfLinesForTitle(text), 2));
    const std::string current = tv::TVButton::titleForState(state);
    // An empty title never stops here, so clearing always reaches the label.
    if (!text.empty() && !current.empty() && text == current) return;
    tv::TVButton::setTitleForState(text, state);
    // The label has one text, so titles for other states are stored by the base button but not
    // shown through it.
    if (state == tv::TVControlStateNormal) titleLabel_->setText(text);
}

int64_t MFSwipeActionButton::_numberOfLinesForTitle(const std::string& title) const {
    if (title.empty()) return 1;
    const tv::TVFont font = classTitleFont();
    // The width that counts is the frame's less 8, so 66 points for a 74-point button. The frame
    // must be set before the title for the line count to be right.
    const auto allowed = _allowableContentRectForContentRect(frame());
    tv::TVStringDrawingContext context;
    tv::TVTextAttributes attributes;
    attributes.font = font;
    const auto rect = context.boundingRectWithSize(tv::TVAttributedString(title, attributes),
                                                   {allowed.width(), allowed.height()},
                                                   tv::TVStringDrawingUsesLineFragmentOrigin);
    // With a line height of 18, two lines measured as 37 points give ceil(36 / 18) = 2, where the
    // full 37 would give 3. A font without height counts as one line instead of dividing by zero.
    const double line = font.lineHeight();
    if (line <= 0) return 1;
    // The measured height is rounded up to whole points: take that point off.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((rect.height() - 1) / line)));
}

// Leaves 4 points at each side and caps the height at 95.5, centred. At scale 2, a 74 by 120
// button gives x 4, y 12.5, width 66 and height 95.5. The origin of the rectangle passed in is not
// added, so the result suits bounds that start at zero.
tv::TVRect MFSwipeActionButton::_allowableContentRectForContentRect(const tv::TVRect& rect) const {
    const double w = rect.width(), h = rect.height();
    const double height = MFRoundToScreenScale(std::min(h, 95.5));
    return tv::TVRect(MFRoundToScreenScale(4), MFRoundToScreenScale((h - height) * 0.5), w - 8, height);
}

void MFSwipeActionButton::setButtonBackgroundColor(const tv::TVColor& color) {
    // Because clear changes nothing, a new button whose action has no colour keeps the grey set by
    // its constructor.
    if (color == tv::TVColor::clearColor()) return;
    if (backgroundView_) backgroundView_->setBackgroundColor(color);
}

void MFSwipeActionButton::setDefaultBackgroundColor(const tv::TVColor& color) {
    defaultBackgroundColor_ = color;
    setButtonBackgroundColor(color);
}

void MFSwipeActionButton::setHighlighted(bool highlighted) {
    tv::TVControl::setHighlighted(highlighted);
    // The call is virtual, so a circular button recolours its label here as well.
    setButtonBackgroundColor(highlighted ? highlightedBackgroundColor_ : defaultBackgroundColor_);
}

MFStandardSwipeActionButton::MFStandardSwipeActionButton(const tv::TVRect& frame) : MFSwipeActionButton(frame) {
    backgroundView_ = std::make_shared<tv::TVView>(bounds());
    backgroundView_->setBackgroundColor(tv::TVColor::lightGrayColor());
    // The background may reach beyond the button.
    setClipsToBounds(false);
}

void MFStandardSwipeActionButton::setTitleForState(std::string title, uint32_t state) {
    // The layout is judged by the height at this moment, so a title dropped here does not return
    // when the button grows; it has to be set again.
    if (_defaultLayoutForCurrentFrameHeight() == LayoutIconOnly) title.clear();
    MFSwipeActionButton::setTitleForState(std::move(title), state);
}

void MFStandardSwipeActionButton::layoutSubviews() {
    MFSwipeActionButton::layoutSubviews();
    const tv::TVRect b = bounds();
    const tv::TVRect r = _allowableContentRectForContentRect(b);
    const int layout = _defaultLayoutForCurrentFrameHeight();
    auto image = currentImage();
    imageView_->setImage(image);
    if (!image) {
        // Without an icon the title gets the whole content area, whatever the layout.
        titleLabel_->setFrame(r);
    } else {
        const double s = image->size().width;
        // An empty title falls to the other branch, which centres the icon instead of leaving room
        // below it.
        if (layout == LayoutIconOverTitle && !titleLabel_->text().empty()) {
            const tv::TVRect icon(MFRoundToScreenScale(r.midX() - s / 2), MFRoundToScreenScale(r.minY() + 14), s, s);
            imageView_->setFrame(icon);
            const auto fit = titleLabel_->sizeThatFits({r.width(), 0});
            // The gap runs from the icon's bottom to the first baseline, so the ascender is taken
            // off to find the label's top. An icon ending at 46.5 with an ascender of 14 puts a
            // one-line label at 52.5; two lines start 6 points higher.
            const double gap = titleLabel_->numberOfLines() >= 2 ? 14 : 20;
            const double firstBaseline = titleLabel_->font().ascender();
            titleLabel_->setFrame(tv::TVRect(r.minX(), icon.maxY() + gap - firstBaseline, r.width(), fit.height));
        } else {
            double side = s;
            if (layout == LayoutSmallIcon) {
                side = 0.8 * s;
                // The frame is now smaller than the image, 24 points for a 30-point icon, and
                // centring alone would not scale it down.
                imageView_->setContentMode(tv::TVViewContentMode::ScaleAspectFill);
                tv::TVButton::setTitleForState("", tv::TVControlStateNormal);
                // The label is this class's own member, so clearing the base button's title is not
                // enough.
                titleLabel_->setText("");
            }
            // On whole pixels of the main screen.
            imageView_->setFrame(tv::TVRect(MFRoundToScreenScale(r.midX() - side / 2),
                                            MFRoundToScreenScale(r.midY() - side / 2), side, side));
        }
    }
    if (backgroundView_) {
        // The surplus goes to one side, opposite to the alignment. With a button width of 74 and
        // an extension of 600, right alignment starts the background at -526, and otherwise it
        // starts at 0 and runs on to the right.
        const double width = std::max(b.width(), extensionLength_);
        const double x = contentHorizontalAlignment() == MFContentHorizontalAlignment::Right ? b.width() - width : b.minX();
        backgroundView_->setFrame(tv::TVRect(x, b.minY(), width, b.height()));
        sendSubviewToBack(backgroundView_.get());
    }
}

MFCircularSwipeActionButton::MFCircularSwipeActionButton(const tv::TVRect& frame) : MFSwipeActionButton(frame) {
    titleLabel_->setFont(titleFont());
    backgroundView_ = std::make_shared<tv::TVView>(tv::TVRect(0, 0, backgroundDiameter, backgroundDiameter));
    backgroundView_->setBackgroundColor(tv::TVColor::lightGrayColor());
    // Half the diameter as radius makes the square a circle.
    backgroundView_->setCornerRadius(backgroundDiameter / 2);
    backgroundView_->setAllowsEdgeAntialiasing(true);
}

void MFCircularSwipeActionButton::setButtonBackgroundColor(const tv::TVColor& color) {
    MFSwipeActionButton::setButtonBackgroundColor(color);
    // The base method's return for clear does not end this one, so the test is repeated to keep
    // the label's colour.
    if (color == tv::TVColor::clearColor()) return;
    titleLabel_->setTextColor(color);
}

void MFCircularSwipeActionButton::layoutSubviews() {
    MFSwipeActionButton::layoutSubviews();
    const tv::TVRect r = _allowableContentRectForContentRect(bounds());
    // The circle keeps its diameter whatever the button's size. In a 69 by 80 button at scale 2 it
    // sits at x 10.5, y 16.
    backgroundView_->setFrame(tv::TVRect(MFRoundToScreenScale(r.midX() - backgroundDiameter / 2),
                                         MFRoundToScreenScale(r.midY() - backgroundDiameter / 2), backgroundDiameter,
                                         backgroundDiameter));
    sendSubviewToBack(backgroundView_.get());
    auto image = currentImage();
    imageView_->setImage(image);
    const auto size = image ? image->size() : tv::TVSize{0, 0};
    imageView_->setFrame(tv::TVRect(r.midX() - size.width / 2, r.midY() - size.height / 2, size.width, size.height));
}

// ---- Pull view ----

MFSwipeActionPullView::MFSwipeActionPullView(uint64_t cellEdge, uint64_t style)
    : tv::TVView(tv::TVRect()), style_(style), cellEdge_(cellEdge) {
    // Lets the buttons' flexible height follow this view's height.
    setAutoresizesSubviews(true);
    // On the right edge it keeps its distance to the superview's right side.
    if (cellEdge_ == MFRectEdgeRight) setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin);
}

bool MFSwipeActionPullView::primaryActionIsDestructive() const {
    auto primary = primarySwipeAction();
    return primary && primary->isDestructive();
}

std::optional<tv::TVColor> MFSwipeActionPullView::primaryActionColor() const {
    auto primary = primarySwipeAction();
    // Having no action and having an action without a colour both give none, so the caller can
    // choose its own fallback.
    if (!primary || !primary->hasColor()) return std::nullopt;
    return primary->color();
}

void MFSwipeActionPullView::configureWithSwipeActions(std::vector<MFSwipeActionRef> actions) {
    actions_ = std::move(actions);
    // New actions start uncollapsed. The buttons still belong to the old actions until the layout
    // pass requested below.
    state_ = 0;
    swipeActionsDidChange_ = true;
    setNeedsLayout();
}

void MFSwipeActionPullView::setContentInsets(const tv::TVEdgeInsets& insets) {
    // Equal insets keep the cached thresholds. Changed ones only clear them; the buttons take up
    // the new insets at the next move.
    if (insets == contentInsets_) return;
    contentInsets_ = insets;
    resetThresholds();
}

double MFSwipeActionPullView::buttonWidth() const {
    switch (style_) {
    case MFSwipeActionPullViewStyleStandard: return MFStandardSwipeActionButton::buttonWidth;
    case MFSwipeActionPullViewStyleCircular: return MFCircularSwipeActionButton::buttonWidth;
    default: return 0;
    }
}

void MFSwipeActionPullView::setButtonsUnderlapSwipedView(bool underlap) {
    buttonsUnderlap_ = underlap;
    // The minimum keeps buttons at least one width out from the edge. With no insets, a standard
    // button on the right edge at offset -20 goes to x = 20 - 74 = -54, so just its last 20 points
    // show, and clipping hides the rest.
    minimumOffset_ = underlap ? buttonWidth() : 0;
    setClipsToBounds(underlap);
}

double MFSwipeActionPullView::openThreshold() {
    // Zero stands for not yet computed. The result carries the sign of the opening direction: two
    // standard buttons without insets on the right edge give -148.
    if (openThreshold_ == 0 && hasActions()) {
        openThreshold_ = _directionalMultiplier() * (contentInsets_.left + buttonWidth() * static_cast<double>(actions_.size()) +
                                                     contentInsets_.right);
    }
    return openThreshold_;
}

double MFSwipeActionPullView::confirmationThreshold() {
    // Without a delegate the threshold stays 0 and is asked for again next time. The delegate is a
    // raw pointer, so it must be cleared before its object goes away.
    if (confirmationThreshold_ == 0 && hasActions() && delegate_) {
        confirmationThreshold_ =
            _directionalMultiplier() * MFRoundToScreenScale(delegate_->confirmationDistanceForPrimaryActionInSwipeActionPullView(*this));
    }
    return confirmationThreshold_;
}

std::shared_ptr<MFSwipeActionButton> MFSwipeActionPullView::makeButton(const tv::TVRect& frame) const {
    switch (style_) {
    case MFSwipeActionPullViewStyleStandard: return std::make_shared<MFStandardSwipeActionButton>(frame);
    case MFSwipeActionPullViewStyleCircular: return std::make_shared<MFCircularSwipeActionButton>(frame);
    // An unknown style makes no button, and _rebuildButtons stops at the null.
    default: return nullptr;
    }
}

void MFSwipeActionPullView::_rebuildButtons() {
    const size_t n = actions_.size();
    // With an unchanged count the buttons stay, and layoutSubviews hands them the new image, title
    // and colours.
    if (!buttons_.empty() && buttons_.size() == n) return;
    for (const auto& button : buttons_) button->removeFromSuperview();
    buttons_.clear();
    // A lone standard button stays one width wide, so the pull view takes the action's colour to
    // fill the space beyond it.
    if (n == 1 && style_ == MFSwipeActionPullViewStyleStandard) setBackgroundColor(primaryActionColor().value_or(kPlainPullViewColor));
    else setBackgroundColor(std::nullopt);
    if (n == 0) return;
    const double width = buttonWidth();
    for (size_t i = 0; i < n; ++i) {
        auto button = makeButton(tv::TVRect(minimumOffset_, 0, width, bounds().height()));
        if (!button) return;
        if (auto standard = std::dynamic_pointer_cast<MFStandardSwipeActionButton>(button))
            standard->setExtensionLength(3 * std::abs(confirmationThreshold()));
        // The button is owned by this view and keeps the closure, so a strong reference here would
        // form a cycle and neither would be freed.
        std::weak_ptr<MFSwipeActionPullView> weakSelf = std::static_pointer_cast<MFSwipeActionPullView>(sharedView());
        button->addTargetActionForControlEvents(
            [weakSelf](tv::TVControl& sender, const tv::TVEvent*) {
                if (auto self = weakSelf.lock()) self->_tappedButton(static_cast<MFSwipeActionButton&>(sender));
            },
            tv::TVControlEventTouchUpInside);
        const bool right = cellEdge_ == MFRectEdgeRight;
        button->setContentHorizontalAlignment(right ? MFContentHorizontalAlignment::Left : MFContentHorizontalAlignment::Right);
        button->titleLabel()->setTextAlignment(tv::TVTextAlignment::Center);
        // The anchor is the button edge that faces the swiped content: its left edge on the right
        // side, its right edge on the left side. The move method places that edge.
        button->setAnchorX(right ? 0 : 1);
        // Buttons keep their width as the pull view grows, so that each
        // icon stays centred in its own 74 points.
        button->setAutoresizingMask(tv::TVViewAutoresizingFlexibleHeight);
        buttons_.push_back(button);
        addSubview(button);
    }
}

void MFSwipeActionPullView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    if (!swipeActionsDidChange_) return;
    swipeActionsDidChange_ = false;
    // The thresholds depend on the actions and must be cleared before the rebuild, which already
    // reads the confirmation threshold for new buttons.
    resetThresholds();
    _rebuildButtons();
    for (size_t i = 0; i < buttons_.size() && i < actions_.size(); ++i) {
        const auto& button = buttons_[i];
        const auto& action = actions_[i];
        // The action passes this button to its handlers as the source view.
        action->_setSourceView(button);
        button->setImageForState(action->icon() ? action->icon()->_flatImageWithColor(tv::TVColor::whiteColor()) : nullptr,
                                 tv::TVControlStateNormal);
        button->setTitleForState(action->title(), tv::TVControlStateNormal);
        button->setDefaultBackgroundColor(action->color());
        button->setHighlightedBackgroundColor(mf_highlightedColor(action->color()));
        button->setNeedsLayout();
    }
}

void MFSwipeActionPullView::moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(double offset, bool animated,
                                                                                        double stiffness, double velocity) {
    // The buttons must exist before they are placed (or animated).
    if (swipeActionsDidChange_) layoutIfNeeded();
    const bool right = cellEdge_ == MFRectEdgeRight;
    // It only opens towards its own side.
    const double a = right ? std::min(offset, 0.0) : std::max(offset, 0.0);
    const size_t n = actions_.size();
    const double L = contentInsets_.left, T = contentInsets_.right;
    // The length the buttons share: what is uncovered, capped at three confirmation distances,
    // less both insets. It can be negative near offset 0, where the minimum below takes over.
    const double l = std::min(std::abs(a), 3 * std::abs(confirmationThreshold())) - (L + T);
    // A lone button stops at its own width, while several share the length evenly and spread apart
    // past the open point.
    const double m = n == 1 ? std::min(l, buttonWidth()) : (n ? l / static_cast<double>(n) : 0);
    const double open = openThreshold();
    const bool nonNormal = state_ != 0;
    // The bounds grow around the anchor (the layer position stays); set
    // before the buttons, which are placed in the new bounds.
    const double position = MFLayerPositionX(*this, anchorX());
    // From what shows to the width set next.
    if (animated)
        mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
            *this, tv::kTVBounds, std::nullopt, std::nullopt, stiffness, velocity, nullptr);
    auto f = frame();
    // The width is the uncovered distance, and recomputing the origin from the saved position pins
    // the outer edge. On the right edge the view therefore grows to the left.
    f.size.width = std::abs(a);
    f.origin.x = position - anchorX() * f.size.width;
    setFrame(f);
    for (size_t i = 0; i < n && i < buttons_.size(); ++i) {
        auto& button = *buttons_[i];
        // The first button lies farthest out and the primary nearest the edge. For two buttons at
        // -148 without insets the distances are 148 and 74, which on the right edge become x 0 and
        // 74.
        double E = m * static_cast<double>(n - i);
        // True for the whole loop when the form has changed since the last move, because
        // isCollapsed_ is written only at the primary, the last button.
        const bool mismatch = isCollapsed_ != nonNormal;
        const bool primary = i == n - 1;
        bool collapsed = false, freshSpring = false;
        if (style_ == MFSwipeActionPullViewStyleStandard) {
            if (primary && nonNormal) {
                // The primary takes the full length and so covers the others, which keep their
                // spread places.
                E = l;
                collapsed = true;
            }
            freshSpring = primary && mismatch;
        } else if (style_ == MFSwipeActionPullViewStyleCircular) {
            if (nonNormal) {
                E = l;
                collapsed = true;
                // With two or more buttons the first already stands at the full length, m times n,
                // so collapsing does not move it. A lone button was capped at its width and does
                // need the spring.
                freshSpring = mismatch && (n < 2 || i != 0);
            } else {
                freshSpring = mismatch;
            }
        } else {
            if (nonNormal) {
                E = l;
                collapsed = true;
            }
            freshSpring = mismatch;
        }
        // Each spring runs from what shows to the position set below.
        if (freshSpring) {
            button.removeAllAnimations();
            // A change of form springs even in an unanimated move, such as one that follows the
            // finger, at double stiffness and without the swipe's velocity.
            mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(button, 2 * stiffness, 0, nullptr);
        } else if (animated) {
            button.removeAllAnimations();
            mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(button, stiffness, velocity, nullptr);
        }
        // The left inset comes in with the opening: at half the open threshold half of it is
        // added, and past the threshold no more than all of it. A zero threshold would divide by
        // zero.
        const double insetShare = open != 0 ? std::min(L, L * a / open) : 0;
        double x = _directionalMultiplier() * (std::max(E, minimumOffset_ - L) + insetShare);
        // Until here x counts from the outer edge; subtracting the negative offset moves it into
        // this view's coordinates, which start at the left.
        if (right) x -= a;
        MFSetLayerPositionX(button, button.anchorX(), x);
        if (primary) isCollapsed_ = collapsed;
    }
    currentOffset_ = a;
}

void MFSwipeActionPullView::resetView() {
    tv::TVView::performWithoutAnimation([this] {
        // Cleared before the move, so that the buttons are placed in their spread form.
        state_ = 0;
        moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(0, false, 0, 0);
    });
}

void MFSwipeActionPullView::freeze() {
    // Each stays where it shows: the shown value becomes the model value.
    for (const auto& button : buttons_) {
        // The shown position has to be read before the animations are removed, since removing them
        // ends the difference between shown and model values.
        MFSetLayerPositionX(*button, button->anchorX(), MFPresentationLayerPositionX(*button, button->anchorX()));
        button->removeAllAnimations();
    }
    auto f = frame();
    const double position = MFLayerPositionX(*this, anchorX());
    // The width on screen is likewise read before its spring is removed. The offset and state keep
    // the values of the last move.
    f.size.width = presentationBounds().width();
    f.origin.x = position - anchorX() * f.size.width;
    tv::TVViewRemoveLayerSpring(*this, std::string(tv::kTVBounds) + "SpringAnimation");
    setFrame(f);
}

std::shared_ptr<tv::TVView> MFSwipeActionPullView::hitTest(tv::TVPoint p, const tv::TVEvent* event) {
    const double width = buttonWidth();
    for (const auto& button : buttons_) {
        // Each button is tested in its own coordinates. The right and lower borders are excluded,
        // so a point on the line between two neighbours belongs to one of them, and a point
        // outside every strip goes to the ordinary hit test.
        const tv::TVPoint q = button->convertPointFromView(p, this);
        const tv::TVRect b = button->bounds();
        const double x0 = cellEdge_ == MFRectEdgeRight ? 0 : button->frame().width() - 74;
        const tv::TVRect hit(x0, b.minY(), width, b.height());
        if (q.x >= hit.minX() && q.x < hit.maxX() && q.y >= hit.minY() && q.y < hit.maxY()) return button;
    }
    return tv::TVView::hitTest(p, event);
}

void MFSwipeActionPullView::_tappedButton(const MFSwipeActionButton& button) {
    // Both lengths are checked because new actions can be in place before the layout pass has
    // rebuilt the buttons.
    for (size_t i = 0; i < buttons_.size() && i < actions_.size(); ++i) {
        if (buttons_[i].get() == &button) {
            if (delegate_) delegate_->swipeActionPullViewTappedAction(*this, actions_[i]);
            return;
        }
    }
}

std::string MFSwipeActionPullView::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<MFSwipeActionPullView: %p; cellEdge = ", static_cast<const void*>(this));
    std::string text = head;
    text += cellEdge_ == MFRectEdgeRight ? "TVRectEdgeRight" : "TVRectEdgeLeft";
    text += ", actions = ";
    if (!actions_.empty()) {
        char list[48];
        // Prints the address of the member list, not its contents, so the text stays the same when
        // one set of actions replaces another.
        std::snprintf(list, sizeof list, "<GndArray: %p>", static_cast<const void*>(&actions_));
        text += list;
    }
    return text + ">";
}

} // namespace tessel::quillon
