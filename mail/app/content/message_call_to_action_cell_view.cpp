/*
 * Builds a row from a title view and two buttons, fills it from a call to action and passes taps
 * to a weakly held delegate. Frames come from arithmetic on text baselines: framesForWidth_
 * computes them for both sizeThatFits and layoutSubviews, so measured height and actual placement
 * follow the same rules. The constraint records keep the constants, two of which that arithmetic
 * reads back. Instances have to come from initWithFrame, since the subviews and records used by
 * the other methods are made in setUp_, after construction.
 */
#include "mail/app/content/message_call_to_action_cell_view.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/message_call_to_action.h"
#include "mail/app/content/message_suggestion_utilities.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

constexpr const char* kPrefix = "MessageCallToActionCell.";
// Title view pinned to the top, left and right edges.
constexpr uint32_t kTitleViewEdges = MFRectEdgeTop | MFRectEdgeLeft | MFRectEdgeRight;

// Where a one-line label or button draws its baseline, from its top.
double baselineOffset(const tv::TVFont& font, double height) { return (height - font.lineHeight()) / 2 + font.ascender(); }

} // namespace

tv::TVFont _MessageCallToActionCellView::buttonLabelFont() {
    return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote);
}

// Scales with the user's text size: a body leading of 20 gives a distance of 25 between the
// subtitle's baseline and the buttons' baseline.
double _MessageCallToActionCellView::interTableButtonPaddingConstant() {
    return 1.25 * tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline)._bodyLeading();
}

_MessageCallToActionCellView::_MessageCallToActionCellView() = default;

// The token stays 0 when setUp_ has not run, in which case there is nothing to remove.
_MessageCallToActionCellView::~_MessageCallToActionCellView() {
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

std::shared_ptr<_MessageCallToActionCellView> _MessageCallToActionCellView::initWithFrame(tv::TVRect frame) {
    auto view = std::make_shared<_MessageCallToActionCellView>();
    view->setFrame(frame);
    view->setUp_();
    return view;
}

// Cannot be done in the constructor, because shared_from_this works only once a shared_ptr owns
// the view. The observer and both button actions capture a weak pointer: a strong one in a button
// that this view owns would form a cycle and keep the view alive for good.
void _MessageCallToActionCellView::setUp_() {
    std::weak_ptr<_MessageCallToActionCellView> weak =
        std::static_pointer_cast<_MessageCallToActionCellView>(shared_from_this());
    sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->contentSizeCategoryDidChangeNotification();
        });
    // Only the buttons take taps.
    titleView_ = MessageSuggestionTitleControl::initWithFrame({});
    titleView_->setEnabled(false);
    titleView_->setUserInteractionEnabled(false);
    primaryButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    secondaryButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    primaryButton_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->_primaryButtonTapped();
        },
        tv::TVControlEventTouchUpInside);
    secondaryButton_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->_secondaryButtonTapped();
        },
        tv::TVControlEventTouchUpInside);
    primaryButton_->setFont(buttonLabelFont());
    secondaryButton_->setFont(buttonLabelFont());
    addSubview(titleView_);
    addSubview(primaryButton_);
    addSubview(secondaryButton_);

    // The list and the returned pointer share one record, so changing a constant through a member
    // also changes what constraintWithIdentifier finds. Only the baseline distance and the bottom
    // padding are read back by framesForWidth_; button gap and trailing overhang are taken there
    // from the class constants.
    const auto add = [this](const std::string& item, double constant) {
        auto c = std::make_shared<MFLayoutConstraint>(MFLayoutConstraint{kPrefix + item, constant, 1000, true});
        constraints_.push_back(c);
        return c;
    };
    interTitleButtonPaddingConstraint_ = add("subtitleButtonBaselineDistance", interTableButtonPaddingConstant());
    titleViewConstraints_ = titleView_->constraintsForEdgesWithinViewUseLayoutMarginsGuide(kTitleViewEdges, *this, true);
    // "H:[_secondaryButton]-(>=buttonPadding)-[_primaryButton]", on first baselines.
    add("buttonPadding", kButtonPadding);
    bottomConstraint_ = add("bottom", bottomPaddingConstant());
    add("secondaryButton.leading-userContentGuide", 0);
    add("primaryButton.trailing-userContentGuide", kPrimaryButtonTrailing);
}

// The identifier must include the prefix, as in "MessageCallToActionCell.bottom"; a bare "bottom"
// gives null. The title view's edge constraints are kept apart and are not searched.
MFLayoutConstraintRef _MessageCallToActionCellView::constraintWithIdentifier(const std::string& identifier) const {
    for (const auto& c : constraints_)
        if (c->identifier == identifier) return c;
    return nullptr;
}

// The button fonts and the baseline distance both derive from the text size, so they have to
// change together before the next layout.
void _MessageCallToActionCellView::contentSizeCategoryDidChangeNotification() {
    primaryButton_->setFont(buttonLabelFont());
    secondaryButton_->setFont(buttonLabelFont());
    interTitleButtonPaddingConstraint_->constant = interTableButtonPaddingConstant();
    setNeedsLayout();
}

void _MessageCallToActionCellView::setCallToAction(const MessageCallToActionRef& action) {
    // Setting the same object again skips the texts and the icon but still refreshes the buttons
    // below, which is how a row shows that its action has since been completed.
    if (action != callToAction_) {
        callToAction_ = action;
        titleView_->setTitleText(action ? action->title().value_or(std::string()) : std::string());
        titleView_->setSubtitleText(action ? action->subtitle().value_or(std::string()) : std::string());
        titleView_->setIconImage(action ? MessageSuggestionUtilities::iconStackImageForCallsToActionMixedDisplay({action}, true)
                                        : nullptr);
    }
    // A reused row follows its new call to action's state every time.
    if (action && action->isPrimaryActionCompleted()) {
        // Without a supplementary title both buttons end up hidden. The other branch must show
        // both again, or a reused row would keep them hidden.
        const auto supplementary = action->supplementaryActionTitle();
        secondaryButton_->setHidden(true);
        primaryButton_->setHidden(!supplementary.has_value());
        primaryButton_->setTitleForState(supplementary.value_or(std::string()), tv::TVControlStateNormal);
    } else {
        secondaryButton_->setHidden(false);
        primaryButton_->setHidden(false);
        primaryButton_->setTitleForState(action ? action->primaryActionTitle().value_or(std::string()) : std::string(),
                                         tv::TVControlStateNormal);
        secondaryButton_->setTitleForState(action ? action->secondaryActionTitle().value_or(std::string()) : std::string(),
                                           tv::TVControlStateNormal);
    }
    setNeedsLayout();
}

// Nothing is confirmed here: the delegate gets the action together with the view to present from,
// which is the button if it can serve as a popover source and otherwise this whole view.
void _MessageCallToActionCellView::_primaryButtonTapped() {
    auto d = delegate();
    if (!d || !callToAction_) return;
    const std::shared_ptr<tv::TVView> source =
        std::dynamic_pointer_cast<MFPopoverPresentationSource>(primaryButton_) ? primaryButton_ : sharedView();
    d->showConfirmationForActionPresentationSource(callToAction_, source);
}

void _MessageCallToActionCellView::_secondaryButtonTapped() {
    if (auto d = delegate(); d && callToAction_) d->ignoreAction(callToAction_);
}

_MessageCallToActionCellView::Frames _MessageCallToActionCellView::framesForWidth_(double width) const {
    Frames f;
    const auto margins = layoutMargins();
    const double titleX = margins.left;
    const double titleWidth = std::max(0.0, width - margins.left - margins.right);
    // The title view is asked with a width of at least 1, even where the margins use up the row: a
    // width of 20 with margins of 16 on both sides leaves a title width of 0.
    const double titleHeight = titleView_->sizeThatFits({std::max(1.0, titleWidth), 0}).height;
    f.title = {titleX, 0, titleWidth, titleHeight};

    // The title view's last baseline is its subtitle's.
    const auto& subtitle = titleView_->subtitleLabel();
    // This is the frame from the title view's latest layout, not one worked out from the width
    // argument; layoutSubviews therefore lays out the title view before coming here.
    const tv::TVRect sub = subtitle->frame();
    const double lastBaseline = f.title.minY() + sub.minY() + baselineOffset(subtitle->font(), sub.height());
    const double buttonBaseline = lastBaseline + interTitleButtonPaddingConstraint_->constant;

    // The user content guide runs from the title's leading edge to the
    // title view's trailing edge.
    const MFLayoutGuide guide = titleView_->userContentGuide();
    // The guide is in the title view's coordinates, so the title's own x is added to bring it into
    // this view's.
    const double guideLeading = f.title.minX() + guide.frame.minX();
    const double guideTrailing = f.title.minX() + guide.frame.maxX();

    const auto font = buttonLabelFont();
    // Lines a button up by its text, not its top edge. With a height of 30, a line height of 16
    // and an ascender of 12, the text baseline lies (30 - 16) / 2 + 12 = 19 below the top, so a
    // shared baseline at 60 puts the top at 41.
    const auto place = [&](const tv::TVButton& button, double x, bool fromTrailing) {
        const auto size = button.sizeThatFits({0, 0});
        const double left = fromTrailing ? x - size.width : x;
        return tv::TVRect{left, buttonBaseline - baselineOffset(font, size.height), size.width, size.height};
    };
    f.primary = place(*primaryButton_, guideTrailing + kPrimaryButtonTrailing, true);
    f.secondary = place(*secondaryButton_, guideLeading, false);
    // The secondary button gives way before the buttons come closer than
    // the padding.
    const double limit = f.primary.minX() - kButtonPadding;
    // For example, a primary button starting at 225 sets the limit to 220; a secondary one at 16
    // with width 210 would end at 226 and is cut to 204. The width stops at 0 and never turns
    // negative.
    if (!primaryButton_->isHidden() && f.secondary.maxX() > limit)
        f.secondary.size.width = std::max(0.0, limit - f.secondary.minX());
    // Bottom = the primary button's last baseline + the bottom padding.
    f.height = std::ceil(buttonBaseline + bottomConstraint_->constant);
    return f;
}

tv::TVSize _MessageCallToActionCellView::sizeThatFits(tv::TVSize size) const {
    // A width of zero or less means the current width. The proposed height is ignored, since the
    // height follows from the content.
    const double width = size.width > 0 ? size.width : bounds().width();
    return {width, framesForWidth_(width).height};
}

void _MessageCallToActionCellView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    // The margins are the superview's (the cell's content view).
    if (auto parent = superview(); parent && parent->layoutMargins() != layoutMargins()) setLayoutMargins(parent->layoutMargins());
    // The title view first, so its labels' places are known.
    // (Placed directly: asking for a layout pass from inside a table's
    // pass would start the table's again.)
    titleView_->setFrame(titleView_->frameForEdgeConstraints(titleViewConstraints_, *this));
    // Run by hand so that the subtitle has its frame before framesForWidth_ reads it. The margins
    // were copied earlier because the title's position and width depend on them.
    titleView_->layoutSubviews();
    const auto f = framesForWidth_(bounds().width());
    titleView_->setFrame(f.title);
    primaryButton_->setFrame(f.primary);
    secondaryButton_->setFrame(f.secondary);
}

} // namespace tessel::quillon
