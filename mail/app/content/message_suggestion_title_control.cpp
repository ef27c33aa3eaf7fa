/*
 * Lays out an icon, a title, a subtitle and an action text in one of two arrangements: subtitle
 * and action side by side, or all labels stacked and wrapping when large text is enabled. The
 * constraints are plain records: setupConstraints_ builds them, the setters and the text size
 * notification change their constants, priorities or active flags, and framesForWidth_ turns them
 * into frames. Sizing and layout both go through framesForWidth_, so the reported height matches
 * the frames. Setters read constraints that exist only after setUp_, so a control has to come from
 * initWithFrame.
 */
#include "mail/app/content/message_suggestion_title_control.h"

#include <algorithm>
#include <cmath>

#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/content/mf_view_debugging.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/touchviews/tv_font.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

namespace {

constexpr const char* kPrefix = "MessageSuggestionTitleControl.";

std::string id(const char* item) { return std::string(kPrefix) + item; }

// Distance from a label's top to the baseline of its last line, with the line count estimated from
// the height. With a line height of 16, an ascender of 12 and a height of 48 there are 3 lines,
// giving 12 + 2 * 16 = 44. The count is at least 1, so an empty label still yields the ascender.
double lastBaselineOffset(const tv::TVLabel& label, double height) {
    const auto font = label.font();
    const double lines = std::max(1.0, std::round(height / font.lineHeight()));
    return font.ascender() + (lines - 1) * font.lineHeight();
}

} // namespace

tv::TVFont MessageSuggestionTitleControl::titleFont() {
    return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Footnote, tv::TVFontSymbolicTraitBold);
}

tv::TVFont MessageSuggestionTitleControl::subtitleFont() {
    return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Caption1);
}

// Measured from the control's top to the title's baseline, not to the top of its text. Like the
// other metrics here it scales with the font, so it has to be computed again when the text size
// changes.
double MessageSuggestionTitleControl::topMarginConstant() { return titleFont()._scaledValueForValue(20); }
// Gap between the edges of stacked labels, used in the large text layout; the baseline delta below
// serves the side by side layout instead.
double MessageSuggestionTitleControl::interLabelPaddingConstant() { return subtitleFont()._scaledValueForValue(2); }
double MessageSuggestionTitleControl::interLabelBaselineDeltaConstant() {
    return subtitleFont()._scaledValueForValue(16);
}
// Measured from the last baseline down to the control's bottom edge, so descenders lie inside this
// margin.
double MessageSuggestionTitleControl::bottomMarginConstant() { return titleFont()._scaledValueForValue(12); }

// Only creates the subviews. Everything that needs shared_from_this, such as the observer, waits
// for setUp_.
MessageSuggestionTitleControl::MessageSuggestionTitleControl()
    : iconStack_(std::make_shared<tv::TVImageView>()),
      titleLabel_(std::make_shared<tv::TVLabel>()),
      subtitleLabel_(std::make_shared<tv::TVLabel>()),
      actionLabel_(std::make_shared<tv::TVLabel>()) {}

MessageSuggestionTitleControl::~MessageSuggestionTitleControl() {
    // The observer is set only by setUp_, so a control that never went through it has nothing to
    // remove.
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

std::shared_ptr<MessageSuggestionTitleControl> MessageSuggestionTitleControl::initWithFrame(tv::TVRect frame) {
    auto control = std::make_shared<MessageSuggestionTitleControl>();
    control->setFrame(frame);
    control->setUp_();
    return control;
}

void MessageSuggestionTitleControl::setUp_() {
    std::weak_ptr<MessageSuggestionTitleControl> weak =
        std::static_pointer_cast<MessageSuggestionTitleControl>(shared_from_this());
    // The block holds a weak pointer, so the registration does not keep the control alive, and a
    // notification that finds it gone does nothing.
    sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->contentSizeCategoryDidChangeNotification();
        });
    setBackgroundColor(tv::TVColor::clearColor());
    setOpaque(false);
    for (const auto& label : {titleLabel_, subtitleLabel_, actionLabel_}) label->setTextAlignment(tv::TVTextAlignment::Natural);
    titleLabel_->setTextColor(tv::TVColor::blackColor());
    subtitleLabel_->setTextColor(TVColorQuillon::mailDarkGrayColor());
    actionLabel_->setTextColor(tintColor());
    // Fonts come before setupConstraints_, which reads the title font's cap height to place the
    // icon in the large text layout.
    applyFonts_();
    if (mf_debugModeEnabled(*this)) {
        titleLabel_->setBackgroundColor(tv::TVColor::redColor().colorWithAlphaComponent(0.2));
        subtitleLabel_->setBackgroundColor(tv::TVColor{0, 0, 1, 1}.colorWithAlphaComponent(0.2));
        actionLabel_->setBackgroundColor(tv::TVColor{0, 1, 0, 1}.colorWithAlphaComponent(0.2));
        iconStack_->setBackgroundColor(tv::TVColor{1, 0, 1, 1}.colorWithAlphaComponent(0.2));
        setBackgroundColor(tv::TVColor{1, 1, 0, 1}.colorWithAlphaComponent(0.2));
    }
    addSubview(titleLabel_);
    addSubview(subtitleLabel_);
    addSubview(actionLabel_);
    addSubview(iconStack_);
    setupConstraints_();
}

void MessageSuggestionTitleControl::applyFonts_() {
    titleLabel_->setFont(titleFont());
    subtitleLabel_->setFont(subtitleFont());
    actionLabel_->setFont(subtitleFont());
}

MFLayoutConstraintRef MessageSuggestionTitleControl::add_(const std::string& identifier, double constant,
                                                          float priority) {
    // The list and the named members share the same object, so changing a constant through a
    // member also changes what constraintWithIdentifier returns.
    auto c = std::make_shared<MFLayoutConstraint>(MFLayoutConstraint{identifier, constant, priority, true});
    constraints_.push_back(c);
    return c;
}

MFLayoutConstraintRef MessageSuggestionTitleControl::constraintWithIdentifier(const std::string& identifier) const {
    // Where two constraints share an identifier, the one installed first is returned.
    for (const auto& c : constraints_)
        if (c->identifier == identifier) return c;
    return nullptr;
}

void MessageSuggestionTitleControl::setupConstraints_() {
    ++buildCount_;
    usingLargeTextLayout_ = compose::MFAccessibilityLargeTextEnabled();
    // Every constraint held is dropped and the new set installed in one step.
    constraints_.clear();
    interLabelPadding_.clear();
    bottomMargin_.clear();
    // These exist in only one of the two layouts. Clearing them keeps code from changing a
    // constraint of the layout just dropped, and updateSubtitleGap_ relies on the null to do
    // nothing for large text.
    subtitleTrailingPaddingConstraint_ = actionLabelTopSubtitleConstraint_ = actionLabelTopTitleConstraint_ =
        subtitleBottomMarginConstraint_ = nullptr;
    haveUserContentGuide_ = false;
    const bool hasSubtitle = !subtitleLabel_->text().empty();
    for (const auto& label : {titleLabel_, subtitleLabel_}) {
        label->setNumberOfLines(usingLargeTextLayout_ ? 0 : 1);
        label->setLineBreakMode(usingLargeTextLayout_ ? tv::TVLineBreakMode::WordWrapping
                                                      : tv::TVLineBreakMode::TruncatingTail);
    }
    actionLabel_->setNumberOfLines(usingLargeTextLayout_ ? 0 : 1);
    if (!usingLargeTextLayout_) {
        const double delta = interLabelBaselineDeltaConstant();
        // The order of these two lists matters, as framesForWidth_ reads them by index: padding 0
        // leads to the subtitle and 1 to the action, bottom margin 0 belongs to the subtitle and 1
        // to the action. In the large text layout bottom margin 0 is the action's.
        interLabelPadding_.push_back(add_(id("title-subtitle.baseline"), delta));
        interLabelPadding_.push_back(add_(id("title-action.baseline"), delta));
        subtitleBottomMarginConstraint_ = add_("subtitle.bottom", bottomMarginConstant());
        // Without a subtitle this margin must not count towards the height.
        subtitleBottomMarginConstraint_->active = hasSubtitle;
        bottomMargin_.push_back(subtitleBottomMarginConstraint_);
        bottomMargin_.push_back(add_(id("action.bottom"), bottomMarginConstant()));
        subtitleTrailingPaddingConstraint_ = add_(id("subtitle-action"), 0);
        iconStackVerticalConstraint_ = add_(id("iconStack.top"), kIconTop);
        add_(id("title.trailing"), 0);
    } else {
        const double pad = interLabelPaddingConstant();
        // Both tops for the action label are installed and the priorities pick one: below the
        // subtitle if it has text, otherwise below the title. setSubtitleText swaps them when that
        // changes.
        actionLabelTopSubtitleConstraint_ = add_(id("actionLabel-subtitle.top"), pad, hasSubtitle ? 1000 : 250);
        actionLabelTopTitleConstraint_ = add_(id("actionLabel-title.top"), pad, hasSubtitle ? 250 : 1000);
        auto subtitleTop = add_(id("title-subtitle.baseline"), pad);
        // The action label's bottom at the bottom of the layout margins.
        auto actionBottom = add_(id("title-subtitle.baseline"), 0);
        interLabelPadding_ = {subtitleTop, actionBottom, actionLabelTopTitleConstraint_, actionLabelTopSubtitleConstraint_};
        bottomMargin_.push_back(add_(id("action.bottom"), bottomMarginConstant()));
        // Here the constant runs from the title's baseline to the icon's centre, placing the icon
        // at half the height of the first line's capitals. In the other layout the same member
        // holds the icon's top edge.
        iconStackVerticalConstraint_ = add_(id("iconStack.top"), -titleLabel_->font().capHeight() / 2);
        add_(id("actionLabel.leading"), 0);
        add_(id("subtitle.trailing"), 0);
        add_(id("title.trailing"), 0);
    }
    topMarginConstraint_ = add_(id("title.top"), topMarginConstant());
    add_(id("subtitle-title.leading"), 0);
    add_(id("iconStack.leading"), 0);
    add_(id("action.trailing"), 0);
    add_(id("height"), kMinimumHeight);
    const auto image = iconStack_->image();
    // Without an image both gap and width are 0, so the title starts at the leading edge.
    iconStackTrailingConstraint_ = add_(id("iconStack-title"), image ? kIconToTitle : 0);
    iconStackWidthConstraint_ = add_(id("iconStack.width"), image ? image->size().width : 0);
    updateSubtitleGap_();
    setNeedsLayout();
}

void MessageSuggestionTitleControl::updateSubtitleGap_() {
    // With no subtitle the gap closes and the action text starts where the subtitle would have.
    if (subtitleTrailingPaddingConstraint_)
        subtitleTrailingPaddingConstraint_->constant = subtitleLabel_->text().empty() ? 0 : kSubtitleToAction;
}

void MessageSuggestionTitleControl::setIconImage(tv::TVImagePtr image) {
    // The image is read for both constants before it is moved into the view; after the move the
    // pointer would be empty.
    iconStackTrailingConstraint_->constant = image ? kIconToTitle : 0;
    iconStackWidthConstraint_->constant = image ? image->size().width : 0;
    iconStack_->setImage(std::move(image));
    setNeedsLayout();
}

void MessageSuggestionTitleControl::setTitleText(const std::string& text) {
    titleLabel_->setText(text);
    setNeedsLayout();
}

void MessageSuggestionTitleControl::setSubtitleText(const std::string& text) {
    subtitleLabel_->setText(text);
    subtitleAttributed_ = tv::TVAttributedString(text, {});
    updateSubtitleGap_();
    const bool hasText = !text.empty();
    if (usingLargeTextLayout_) {
        // The action label follows whichever label is last.
        actionLabelTopSubtitleConstraint_->priority = hasText ? 1000 : 250;
        actionLabelTopTitleConstraint_->priority = hasText ? 250 : 1000;
    } else {
        subtitleBottomMarginConstraint_->active = hasText;
    }
    setNeedsLayout();
}

void MessageSuggestionTitleControl::setSubtitleAttributedText(const tv::TVAttributedString& text) {
    subtitleAttributed_ = text;
    subtitleLabel_->setText(text.string());
    updateSubtitleGap_();
    setNeedsLayout();
}

void MessageSuggestionTitleControl::setActionText(const std::string& text) {
    actionLabel_->setText(text);
    setNeedsLayout();
}

void MessageSuggestionTitleControl::setTintAdjustmentMode(int64_t mode) {
    tintAdjustmentMode_ = mode;
    tintColorDidChange();
}

void MessageSuggestionTitleControl::tintColorDidChange() {
    // Mode 2 greys the action text; other modes use the current tint. setTintAdjustmentMode calls
    // this itself so that a mode change shows without a change of tint.
    actionLabel_->setTextColor(tintAdjustmentMode_ == 2 ? tv::TVColor::grayColor() : tintColor());
}

void MessageSuggestionTitleControl::contentSizeCategoryDidChangeNotification() {
    applyFonts_();
    // Crossing the large text threshold needs a different set of constraints. The rebuild computes
    // its constants afresh, so nothing is left to update and the method returns.
    if (compose::MFAccessibilityLargeTextEnabled() != usingLargeTextLayout_) {
        setupConstraints_();
        return;
    }
    topMarginConstraint_->constant = topMarginConstant();
    const double pad = interLabelPaddingConstant();
    if (usingLargeTextLayout_) {
        // The cap height comes from the label's font, so this depends on applyFonts_ having run
        // above.
        iconStackVerticalConstraint_->constant = -titleLabel_->font().capHeight() / 2;
        actionLabelTopSubtitleConstraint_->constant = pad;
        actionLabelTopTitleConstraint_->constant = pad;
    }
    const double between = usingLargeTextLayout_ ? pad : interLabelBaselineDeltaConstant();
    for (const auto& c : interLabelPadding_) c->constant = between;
    for (const auto& c : bottomMargin_) c->constant = bottomMarginConstant();
    setNeedsLayout();
}

// Computes the frames and total height for a width without touching the views, so it can serve
// measuring as well as layout. The width may differ from the current bounds.
MessageSuggestionTitleControl::Frames MessageSuggestionTitleControl::framesForWidth_(double width) const {
    Frames f;
    const double iconWidth = iconStackWidthConstraint_->constant;
    const double titleX = iconWidth + iconStackTrailingConstraint_->constant;
    // With an icon 30 wide and a gap of 10, titleX is 40 and a width of 320 leaves 280 for text. A
    // width smaller than titleX gives 0, never a negative value.
    const double available = std::max(0.0, width - titleX);
    const auto titleFontNow = titleLabel_->font();
    const double titleBaseline = topMarginConstraint_->constant;
    const auto image = iconStack_->image();
    const double iconHeight = image ? image->size().height : 0;
    if (!usingLargeTextLayout_) {
        const double titleWidth = std::min(titleLabel_->intrinsicContentSize().width, available);
        // The top margin points at the baseline, so the ascender is subtracted to find the frame's
        // top: baseline 20 and ascender 13 put it at 7.
        f.title = {titleX, titleBaseline - titleFontNow.ascender(), titleWidth, titleFontNow.lineHeight()};
        const auto subFont = subtitleLabel_->font();
        const double subBaseline = titleBaseline + interLabelPadding_[0]->constant;
        // The subtitle resists compression; the action text gives way.
        const double subWidth = subtitleLabel_->text().empty()
                                    ? 0
                                    : std::min(subtitleLabel_->intrinsicContentSize().width, available);
        f.subtitle = {titleX, subBaseline - subFont.ascender(), subWidth, subFont.lineHeight()};
        const double actionX = titleX + subWidth + subtitleTrailingPaddingConstraint_->constant;
        const auto actionFont = actionLabel_->font();
        const double actionBaseline = titleBaseline + interLabelPadding_[1]->constant;
        // The action gets what the subtitle leaves: with titleX 40, a subtitle of 100 and a gap of
        // 8 it starts at 148 and has 172 of 320. If the subtitle takes all the space, this becomes
        // 0.
        const double actionWidth =
            std::min(actionLabel_->intrinsicContentSize().width, std::max(0.0, width - actionX));
        f.action = {actionX, actionBaseline - actionFont.ascender(), actionWidth, actionFont.lineHeight()};
        // With unscaled constants the title's baseline is at 20, the action's at 20 + 16 = 36, and
        // the height comes to 36 + 12 = 48 before the minimum is applied.
        f.height = actionBaseline + bottomMargin_[1]->constant;
        if (subtitleBottomMarginConstraint_->active)
            f.height = std::max(f.height, subBaseline + subtitleBottomMarginConstraint_->constant);
        f.icon = {0, iconStackVerticalConstraint_->constant, iconWidth, iconHeight};
    } else {
        const double titleHeight = titleLabel_->sizeThatFits({available, 0}).height;
        f.title = {titleX, titleBaseline - titleFontNow.ascender(), available, titleHeight};
        const double pad = interLabelPadding_[0]->constant;
        const bool hasSubtitle = !subtitleLabel_->text().empty();
        // An empty subtitle gets height 0, and the action then skips it along with its padding.
        const double subHeight = hasSubtitle ? subtitleLabel_->sizeThatFits({available, 0}).height : 0;
        f.subtitle = {titleX, f.title.maxY() + pad, available, subHeight};
        // The stronger of the two action-label tops wins.
        const bool followSubtitle = actionLabelTopSubtitleConstraint_->priority > actionLabelTopTitleConstraint_->priority;
        // For a title ending at 60 and a padding of 2, a subtitle 30 high spans 62 to 92 and the
        // action starts at 94; without a subtitle it starts at 62.
        const double actionTop = followSubtitle ? f.subtitle.maxY() + actionLabelTopSubtitleConstraint_->constant
                                                : f.title.maxY() + actionLabelTopTitleConstraint_->constant;
        const auto actionSize = actionLabel_->sizeThatFits({available, 0});
        f.action = {titleX, actionTop, std::min(actionSize.width, available), actionSize.height};
        // The bottom margin counts from a baseline here too, so the action's wrapped lines are
        // measured down to the last baseline, not to the label's bottom edge.
        f.height = actionTop + lastBaselineOffset(*actionLabel_, actionSize.height) + bottomMargin_[0]->constant;
        // The constant gives the icon's centre, hence the half height: baseline 20, cap height 10
        // and an icon 24 high give a top of 20 - 5 - 12 = 3.
        f.icon = {0, titleBaseline + iconStackVerticalConstraint_->constant - iconHeight / 2, iconWidth, iconHeight};
    }
    // Rounded up so that a fractional height does not cut off the content, and never below the
    // minimum.
    f.height = std::max(kMinimumHeight, std::ceil(f.height));
    return f;
}

tv::TVSize MessageSuggestionTitleControl::sizeThatFits(tv::TVSize size) const {
    // A width of zero or less means the current bounds width. The proposed height is ignored,
    // since the height follows from the width.
    const double width = size.width > 0 ? size.width : bounds().width();
    return {width, framesForWidth_(width).height};
}

tv::TVSize MessageSuggestionTitleControl::intrinsicContentSize() const {
    // The height holds for the current bounds width only, as wrapped text changes it when the
    // width changes.
    return {-1, framesForWidth_(bounds().width()).height};
}

void MessageSuggestionTitleControl::layoutSubviews() {
    TVControl::layoutSubviews();
    const auto f = framesForWidth_(bounds().width());
    iconStack_->setFrame(f.icon);
    titleLabel_->setFrame(f.title);
    subtitleLabel_->setFrame(f.subtitle);
    actionLabel_->setFrame(f.action);
}

MFEdgeConstraints MessageSuggestionTitleControl::constraintsForEdgesWithinViewUseLayoutMarginsGuide(
    uint32_t edges, const tv::TVView&, bool useLayoutMarginsGuide) {
    setAutoresizingMask(tv::TVViewAutoresizingNone);
    MFEdgeConstraints out;
    out.edges = edges;
    out.useLayoutMarginsGuide = useLayoutMarginsGuide;
    // The leading inset applies only when pinning to the view's own edge, because the margins
    // already provide the spacing. frameForEdgeConstraints works out the same inset from the flags
    // instead of reading these constants, so both places must change together.
    if (edges & MFRectEdgeLeft) out.constraints.push_back({"leading", useLayoutMarginsGuide ? 0 : kViewLeadingInset});
    if (edges & MFRectEdgeRight) out.constraints.push_back({"trailing", 0});
    if (edges & MFRectEdgeTop) out.constraints.push_back({"top", 0});
    if (edges & MFRectEdgeBottom) out.constraints.push_back({"bottom", 0});
    return out;
}

tv::TVRect MessageSuggestionTitleControl::frameForEdgeConstraints(const MFEdgeConstraints& c, const tv::TVView& view) const {
    const tv::TVRect b = view.bounds();
    const auto margins = view.layoutMargins();
    // Side edges against the margins when asked, top and bottom against the view.
    const double refLeading = c.useLayoutMarginsGuide ? b.minX() + margins.left : b.minX();
    const double refTrailing = c.useLayoutMarginsGuide ? b.maxX() - margins.right : b.maxX();
    const double leadingInset = c.useLayoutMarginsGuide ? 0 : kViewLeadingInset;
    const tv::TVRect now = frame();
    // An edge that was not asked for keeps its present value: no left edge keeps the current x, no
    // right edge the current width. With both edges, margins of 16 and a view 320 wide, x is 16,
    // the right side 304 and the width 288.
    const double x = (c.edges & MFRectEdgeLeft) ? refLeading + leadingInset : now.minX();
    const double right = (c.edges & MFRectEdgeRight) ? refTrailing : x + now.width();
    const double width = std::max(0.0, right - x);
    // The width has to be settled first, as the height depends on it.
    const double height = framesForWidth_(width).height;
    double y = (c.edges & MFRectEdgeTop) ? b.minY() : now.minY();
    // Pinning the bottom stretches the control down to it but never below the height its content
    // needs, so in a short view it can exceed the view.
    double h = (c.edges & MFRectEdgeBottom) ? std::max(height, b.maxY() - y) : height;
    // With only the bottom pinned, the excess goes upwards: a bottom at 100, a current top of 60
    // and a needed height of 48 give a top of 52.
    if (!(c.edges & MFRectEdgeTop) && (c.edges & MFRectEdgeBottom)) y = b.maxY() - h;
    return {x, y, width, h};
}

// The area beside the icon, beginning where the title does and as high as the control. The
// rectangle is computed at the call and does not follow later changes of icon or bounds, so it has
// to be asked for again.
MFLayoutGuide MessageSuggestionTitleControl::userContentGuide() {
    haveUserContentGuide_ = true;
    const double titleX = iconStackWidthConstraint_->constant + iconStackTrailingConstraint_->constant;
    const tv::TVRect b = bounds();
    return {id("userContentGuide"), {titleX, 0, std::max(0.0, b.width() - titleX), b.height()}};
}

void MessageSuggestionTitleControl::mf_setAsSourceForPopoverPresentationController(
    tv::TVPopoverPresentationController& controller) {
    // Setters only mark the layout as needed, so without this the label's bounds could still
    // belong to the previous text.
    layoutIfNeeded();
    controller.setSourceView(actionLabel_);
    const tv::TVRect b = actionLabel_->bounds();
    // The source rectangle is in the label's own coordinates: a label 16 high gives a strip from 8
    // to 16.
    const double middle = b.height() / 2;
    // The lower half of the action text.
    controller.setSourceRect({b.minX(), b.minY() + middle, b.width(), middle});
}

} // namespace tessel::quillon
