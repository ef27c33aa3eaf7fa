/*
 * Lays out a header's recipients as one summary line or, when expanded, as a column of address
 * lists and an optional date that starts on the same baseline. Participant data is kept in one
 * map; reloadData() feeds it to the summary label and, while open, rebuilds the column from it.
 * Opening builds the column before the state flips and closing drops it after the animations, so
 * it exists only around the open state. Measuring and placing share one routine, which works from
 * baselines and not from view edges. initWithFrame() must come before the other calls, as they use
 * the summary label unchecked.
 */
#include "mail/app/content/mf_expandable_caption_view.h"

#include <algorithm>
#include <cmath>

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_date_formatting.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

// The key finds the addresses in the participant map; label and title are string-table keys that
// go through MFLocalizedString() before the list maker gets them.
struct ListKind {
    const char* key;
    const char* label;
    const char* title;
};
// The open details, in this order.
constexpr ListKind kLists[] = {
    {kMFToAtomsKey, "TO_HEADER", "TO_TITLE"},
    {kMFCcAtomsKey, "CC_HEADER", "CC_TITLE"},
    {kMFBccAtomsKey, "BCC_HEADER", "BCC_TITLE"},
    {kMFOtherSignersAtomsKey, "OTHER_SIGNERS_HEADER", "OTHER_SIGNERS_TITLE"},
};

// The gap between the summary line and the toggle, or the caption's edge with large text.
constexpr double kCaptionLabelTrailingGap = 5;


// Zero lines means no limit, so with large text the date wraps instead of being cut. Runs when the
// date label is made and again when the text size changes.
void applyDateLabelLineSettings(tv::TVLabel& label) {
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    label.setNumberOfLines(large ? 0 : 1);
    label.setLineBreakMode(large ? tv::TVLineBreakMode::WordWrapping : tv::TVLineBreakMode::TruncatingTail);
}

} // namespace

bool MFHeaderPrefersRightToLeft(const tv::TVView& view) {
    if (auto window = view.window()) return mf_prefersRightToLeftInterfaceLayout(*window);
    return view.traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

// Works in device pixels: at scale 3, 10.4 points are 31.2 pixels, rounded to 31, which gives
// about 10.33 points. A scale of zero or less leaves the value as it is.
double MFHeaderRoundToPixels(double value) {
    const double scale = tv::TVScreen::mainScreen().scale();
    return scale > 0 ? std::round(value * scale) / scale : value;
}

// The descender is negative, so ascender minus descender is the glyph height, and what the line
// height has left over is split evenly above and below. With line height 20, ascender 15 and
// descender -4, the baseline lies 15.5 below the line's top; a single line in a label 30 high
// starts at 5, giving 20.5. A label shorter than its text counts from its top, and an empty one as
// one line.
double MFLabelFirstBaselineOffset(const tv::TVLabel& label) {
    const tv::TVFont font = label.font();
    const double lineHeight = font.lineHeight();
    const auto lines = label.linesToDraw();
    const double textHeight = lineHeight * double(std::max<size_t>(1, lines.size()));
    const double top = std::max(0.0, (label.bounds().size.height - textHeight) / 2);
    return top + (lineHeight - (font.ascender() - font.descender())) / 2 + font.ascender();
}

MFViewBaselines MFBaselinesOfView(const tv::TVView& view, double height) {
    if (auto* caption = dynamic_cast<const MFExpandableCaptionView*>(&view))
        return {caption->firstBaselineOffset(), caption->lastBaselineOffset()};
    if (auto* toggle = dynamic_cast<const _MFExpandableCaptionViewDetailToggleButton*>(&view)) {
        // The toggle's labels sit at its top edge, so the label's own offset is also the toggle's.
        // It counts as one line, hence the same value twice.
        const double b = MFLabelFirstBaselineOffset(*toggle->showDetailsLabel());
        return {b, b};
    }
    if (auto* label = dynamic_cast<const tv::TVLabel*>(&view)) {
        const double first = MFLabelFirstBaselineOffset(*label);
        const double lines = double(std::max<size_t>(1, label->linesToDraw().size()));
        return {first, first + (lines - 1) * label->font().lineHeight()};
    }
    if (auto* list = dynamic_cast<const MFHeaderAtomList*>(&view)) {
        const tv::TVFont f = list->labelFont();
        // The first baseline comes from the list's label font alone, as if one text line began at
        // the top. The last one is the bottom edge raised by the descender: height 60 and
        // descender -4 give 56.
        return {(f.lineHeight() - (f.ascender() - f.descender())) / 2 + f.ascender(), height + f.descender()};
    }
    // Any other view stands on its bottom edge, so both of its baselines are its height.
    return {height, height};
}

double MFHeaderViewHeight(const tv::TVView& view, double width) {
    if (auto* label = dynamic_cast<const tv::TVLabel*>(&view)) return label->sizeThatFits({width, 0}).height;
    const tv::TVSize s = view.intrinsicContentSize();
    // A negative height is taken as no intrinsic height, and the view is measured at the given
    // width instead.
    if (s.height >= 0) return s.height;
    return view.sizeThatFits({width, 0}).height;
}

// Carries the last baseline from view to view. With a first baseline of 15 and spacing 20, a view
// 40 high with baselines 15 and 35 gets top 0 and bottom 40; the next baseline is 55, so a view 20
// high with its baseline at 15 gets top 40 and bottom 60. Without `apply` no frame changes, which
// lets stackHeight() measure with the same arithmetic that layoutSubviews() places with. With no
// shown view the answer is 0.
double MFBaselineAlignedStackView::placeArrangedSubviews(double firstBaseline, double spacing, double width,
                                                         bool apply) const {
    double baseline = firstBaseline, last = firstBaseline, bottom = 0;
    bool first = true;
    for (const auto& view : arrangedSubviews()) {
        // A hidden view takes neither height nor spacing, and the next shown one can still be the
        // first.
        if (view->isHidden()) continue;
        const double height = MFHeaderViewHeight(*view, width);
        const MFViewBaselines b = MFBaselinesOfView(*view, height);
        if (!first) baseline = last + spacing;
        first = false;
        if (apply) view->setFrame({0, baseline - b.first, width, height});
        last = baseline - b.first + b.last;
        bottom = baseline - b.first + height;
    }
    return bottom;
}

std::shared_ptr<MFBaselineAlignedStackView> MFMakeBaselineAlignedStackView() {
    auto stack = std::make_shared<MFBaselineAlignedStackView>();
    stack->setAxis(tv::TVLayoutConstraintAxis::Vertical);
    stack->setAlignment(tv::TVStackViewAlignment::Leading);
    // These settings only describe the arrangement. The class's layoutSubviews() is empty, so the
    // frames come from placeArrangedSubviews().
    stack->setBaselineRelativeArrangement(true);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    return stack;
}

MFExpandableCaptionView::~MFExpandableCaptionView() {
    // Zero means that no observer was registered.
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

void MFExpandableCaptionView::initWithFrame(const tv::TVRect& frame, MFHeaderAtomListMaker listMaker) {
    setFrame(frame);
    if (!sizeObserver_) {
        // The observer holds the caption weakly, as a strong reference would keep it alive for as
        // long as it is registered, and the destructor that removes it would not run.
        // shared_from_this() needs the caption to be owned by a shared_ptr already.
        std::weak_ptr<MFExpandableCaptionView> weak =
            std::static_pointer_cast<MFExpandableCaptionView>(shared_from_this());
        sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
                if (auto self = weak.lock()) self->contentSizeCategoryDidChangeNotification();
            });
    }
    listMaker_ = std::move(listMaker);
    setBackgroundColor(tv::TVColor::whiteColor());
    captionLabel_ = std::make_shared<compose::MFCaptionLabel>();
    captionLabel_->setDataSource(this);
    captionLabel_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    captionLabel_->setFont(compose::MFCaptionLabel::defaultFont());
    addSubview(captionLabel_);
    lastBaseLineDeceptionLabel_ = std::make_shared<tv::TVLabel>();
    addSubview(lastBaseLineDeceptionLabel_);
}

void MFExpandableCaptionView::setParticipants(const Participants& participants) {
    participants_ = participants;
    reloadData();
}

void MFExpandableCaptionView::setOtherSigners(std::vector<std::string> signers) {
    // setParticipants() replaces the whole map, so signers set here last only until its next call,
    // unless that call's map brings them along.
    participants_[kMFOtherSignersAtomsKey] = std::move(signers);
    reloadData();
}

std::vector<std::string> MFExpandableCaptionView::addressesForKey(const std::string& key) const {
    auto it = participants_.find(key);
    return it == participants_.end() ? std::vector<std::string>{} : it->second;
}

void MFExpandableCaptionView::reloadData() {
    captionLabel_->setToRecipients(addressesForKey(kMFToAtomsKey));
    // The summary names recipients only, so the sender list is kept empty.
    captionLabel_->setFromSenders({});
    captionLabel_->setCcRecipients(addressesForKey(kMFCcAtomsKey));
    captionLabel_->setBccRecipients(addressesForKey(kMFBccAtomsKey));
    captionLabel_->setOtherSigners(addressesForKey(kMFOtherSignersAtomsKey));
    // Hiding first drops the old column, so the second call builds a new one from the current map.
    // expanded_ stays true throughout: the new column starts opaque and the delegate is not told
    // of a change.
    if (expanded_) {
        _setRecipientDetailsVisible(false);
        _setRecipientDetailsVisible(true);
        _reattachBottomConstraint();
    }
    setNeedsLayout();
}

void MFExpandableCaptionView::setFont(const tv::TVFont& font) {
    // font_ is empty until the first call, so that call always goes through.
    if (font_ && *font_ == font) return;
    font_ = font;
    captionLabel_->setFont(font);
    toggleButton()->setFont(font);
    if (timestampLabel_) timestampLabel_->setFont(font);
    iterateAtomListsWithBlock([&](MFHeaderAtomList& list) { list.setOverrideFont(font); });
    setNeedsLayout();
}

void MFExpandableCaptionView::setListSpacing(double spacing) {
    if (spacing == listSpacing_) return;
    // The lists themselves get the new spacing in the next layoutSubviews().
    listSpacing_ = spacing;
    setNeedsLayout();
}

void MFExpandableCaptionView::iterateAtomListsWithBlock(const std::function<void(MFHeaderAtomList&)>& block) const {
    if (!atomListStackView_) return;
    for (const auto& view : atomListStackView_->arrangedSubviews())
        if (auto* list = dynamic_cast<MFHeaderAtomList*>(view.get())) block(*list);
}

const MFExpandableCaptionViewDetailToggleButtonRef& MFExpandableCaptionView::toggleButton() {
    if (!toggle_) {
        toggle_ = std::make_shared<_MFExpandableCaptionViewDetailToggleButton>();
        toggle_->initWithFrame({});
        // The toggle is a member of the caption, so an action holding the caption strongly would
        // form a cycle and neither would be freed.
        std::weak_ptr<tv::TVView> weak = sharedView();
        toggle_->addTargetActionForControlEvents(
            [weak](tv::TVControl&, const tv::TVEvent*) {
                if (auto self = std::static_pointer_cast<MFExpandableCaptionView>(weak.lock())) self->_toggleButtonTapped();
            },
            tv::TVControlEventTouchUpInside);
        // The toggle reads 1 as left and any other value as right, so its text lies against the
        // trailing edge in both directions.
        toggle_->setContentHorizontalAlignment(MFHeaderPrefersRightToLeft(*this) ? 1 : 2);
        if (font_) toggle_->setFont(*font_);
        toggle_->sizeToFit();
    }
    return toggle_;
}

void MFExpandableCaptionView::_toggleButtonTapped() { setExpandedAnimatedForce(!expanded_, true, false); }

void MFExpandableCaptionView::_recipientAtomPressed(tv::TVView& atom) {
    if (delegate_) delegate_->expandableCaptionViewDidTapAtomForSender(*this, atom, false);
}

void MFExpandableCaptionView::_senderAtomPressed(tv::TVView& atom) {
    if (delegate_) delegate_->expandableCaptionViewDidTapAtomForSender(*this, atom, true);
}

void MFExpandableCaptionView::contentSizeCategoryDidChangeNotification() {
    if (timestampLabel_) applyDateLabelLineSettings(*timestampLabel_);
    setNeedsLayout();
}

std::string MFExpandableCaptionView::captionLabelDisplayNameForEmailAddressAbbreviated(compose::MFCaptionLabel&,
                                                                                       const std::string& address,
                                                                                       bool abbreviated) {
    // Without a delegate the summary shows the plain address.
    return delegate_ ? delegate_->expandableCaptionViewDisplayNameForEmailAddressAbbreviated(*this, address, abbreviated)
                     : address;
}

void MFExpandableCaptionView::_addAtomListForAddressesLabelTitleKey(const std::vector<std::string>& addresses,
                                                                    const std::string& label, const std::string& title,
                                                                    const std::string& key) {
    // With no maker installed, or one that answers null, the details open without that list; the
    // date can still appear.
    if (!listMaker_) return;
    auto list = listMaker_(MFLocalizedString(label), MFLocalizedString(title));
    if (!list) return;
    // In normal text sizes the toggle can share the lists' space, so the list is told to keep
    // clear of it.
    if (!compose::MFAccessibilityLargeTextEnabled()) list->setViewsToDodge({toggleButton()});
    list->setLineSpacing(listSpacing_);
    std::weak_ptr<tv::TVView> weak = sharedView();
    const bool sender = key == kMFFromAtomsKey;
    // The completion and the atom action can both outlive the caption, so each locks the weak
    // reference and does nothing once it is gone. The key is reduced to a flag here, which picks
    // the sender or recipient callback on a tap.
    list->setAddressesWithCompletion(addresses, [weak, sender](MFHeaderAtomList& made) {
        auto self = std::static_pointer_cast<MFExpandableCaptionView>(weak.lock());
        if (!self) return;
        made.setAtomAction([weak, sender](tv::TVView& atom) {
            auto caption = std::static_pointer_cast<MFExpandableCaptionView>(weak.lock());
            if (!caption) return;
            if (sender)
                caption->_senderAtomPressed(atom);
            else
                caption->_recipientAtomPressed(atom);
        });
        // setFont() reaches only the lists already in the stack; one made later picks up the font
        // here.
        if (self->font_) made.setOverrideFont(*self->font_);
        MFRegisterAtomListWithPopoverManager(std::static_pointer_cast<MFHeaderAtomList>(made.sharedView()));
    });
    atomListStackView_->addArrangedSubview(list);
}

void MFExpandableCaptionView::_setRecipientDetailsVisible(bool visible) {
    if (!visible) {
        if (atomListStackView_) atomListStackView_->removeFromSuperview();
        atomListStackView_.reset();
        setNeedsLayout();
        return;
    }
    if (!atomListStackView_) {
        atomListStackView_ = MFMakeBaselineAlignedStackView();
        // While opening, expanded_ is still false here, so the column starts transparent and
        // setExpandedAnimatedForce() reveals it. During a reload it is already true and the column
        // shows at once.
        atomListStackView_->setAlpha(expanded_ ? 1 : 0);
        insertSubviewBelowSubview(atomListStackView_, captionLabel_.get());
    } else {
        // A reload while open: every list (and the date) shows once.
        const auto arranged = atomListStackView_->arrangedSubviews();
        // Walks a copy, because removing a view changes the stack's own list.
        for (const auto& view : arranged) view->removeFromSuperview();
    }
    for (const auto& kind : kLists) {
        const auto addresses = addressesForKey(kind.key);
        if (!addresses.empty()) _addAtomListForAddressesLabelTitleKey(addresses, kind.label, kind.title, kind.key);
    }
    if (showsTimestampWhenExpanded_) {
        // The date label is kept when the column is dropped, so later openings reuse it and only
        // renew its text. The date is read at this point, so setDateSent() on an open caption
        // shows at the next rebuild.
        if (!timestampLabel_) {
            timestampLabel_ = std::make_shared<tv::TVLabel>();
            timestampLabel_->setFont(font_ ? *font_ : captionLabel_->font());
            timestampLabel_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
            applyDateLabelLineSettings(*timestampLabel_);
        }
        timestampLabel_->setText(compose::mf_formatDateShortStyle(dateSent_, false));
        atomListStackView_->addArrangedSubview(timestampLabel_);
    }
    atomListStackView_->setSpacing(listSpacing_);
    setNeedsLayout();
}

void MFExpandableCaptionView::_reattachBottomConstraint() {
    // The caption's height follows the open lists or the summary line (layoutSubviews, sizeThatFits).
    setNeedsLayout();
    // The caption's height has changed, so the parent has to place it and its neighbours again.
    if (auto parent = superview()) parent->setNeedsLayout();
}

// The order matters. When opening, the lists are built before the delegate hears, so it finds them
// in place, and expanded_ flips only afterwards. When closing, they stay until the coordinator's
// animations have run and go before its completions. `force` repeats all this for an unchanged
// state, which rebuilds the lists of an open caption.
void MFExpandableCaptionView::setExpandedAnimatedForce(bool expanded, bool animated, bool force) {
    if (expanded == expanded_ && !force) return;
    if (expanded) _setRecipientDetailsVisible(true);
    auto coordinator = compose::MFSimpleAnimationCoordinator::initCoordinatorAnimated(animated);
    if (delegate_) delegate_->expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(*this, expanded, *coordinator);
    // Gives the new lists their frames while still transparent, so the animated change starts from
    // placed views.
    if (expanded && animated) layoutIfNeeded();
    expanded_ = expanded;
    setNeedsLayout();
    auto& toggle = toggleButton();
    // Taps are off until the completions have run, so one change cannot start inside another.
    toggle->setUserInteractionEnabled(false);
    // The spring (kMFExpandableCaptionAnimationDuration) lands at once in TouchViews.
    _reattachBottomConstraint();
    captionLabel_->setAlpha(expanded ? 0 : 1);
    if (atomListStackView_) atomListStackView_->setAlpha(expanded ? 1 : 0);
    toggle->setDetailsVisible(expanded);
    toggle->setAlpha(hideDetailsButton_ ? 0 : 1);
    coordinator->performAnimations();
    if (!expanded) _setRecipientDetailsVisible(false);
    coordinator->performCompletionsFinished(true);
    toggle->setUserInteractionEnabled(true);
}

double MFExpandableCaptionView::stackHeight() const {
    if (!atomListStackView_) return 0;
    return atomListStackView_->placeArrangedSubviews(firstBaselineOffset(), listSpacing_, bounds().size.width, false);
}

// The summary line ends 5 points before the toggle. In a caption 320 wide with the toggle's left
// edge at 260 it gets 255; right to left, with the toggle's right edge at 60, it gets 320 - 65 =
// 255 as well. The clamp keeps a toggle outside the caption from giving a negative or too large
// width. toggle_ is read directly, so measuring does not create the toggle.
double MFExpandableCaptionView::captionLabelWidth() const {
    const double width = bounds().size.width;
    if (compose::MFAccessibilityLargeTextEnabled()) return std::max(0.0, width - kCaptionLabelTrailingGap);
    if (toggle_ && toggle_->superview()) {
        // The owner may have put the toggle in another view, so its bounds are converted to the
        // caption's coordinates.
        const tv::TVRect toggle = toggle_->convertRectToView(toggle_->bounds(), this);
        if (MFHeaderPrefersRightToLeft(*this)) return std::clamp(width - (toggle.maxX() + kCaptionLabelTrailingGap), 0.0, width);
        return std::clamp(toggle.minX() - kCaptionLabelTrailingGap, 0.0, width);
    }
    return width;
}

void MFExpandableCaptionView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const double width = bounds().size.width;
    const double labelWidth = captionLabelWidth();
    const double labelHeight = captionLabel_->sizeThatFits({labelWidth, 0}).height;
    // Right to left, the label moves against the right edge: width 320 and label width 255 give x
    // 65.
    const double labelX = MFHeaderPrefersRightToLeft(*this) ? width - labelWidth : 0;
    captionLabel_->setFrame({labelX, 0, labelWidth, labelHeight});
    if (atomListStackView_) {
        atomListStackView_->setSpacing(listSpacing_);
        for (const auto& view : atomListStackView_->arrangedSubviews())
            if (auto* list = dynamic_cast<MFHeaderAtomList*>(view.get())) list->setLineSpacing(listSpacing_);
        // The lists start on the summary line's baseline, in its place.
        const double height = atomListStackView_->placeArrangedSubviews(firstBaselineOffset(), listSpacing_, width, true);
        atomListStackView_->setFrame({0, 0, width, height});
    }
    // Comes last because lastBaselineOffset() reads the frames just set above. The empty label
    // marks that baseline.
    lastBaseLineDeceptionLabel_->setFrame({0, lastBaselineOffset(), 0, 0});
}

double MFExpandableCaptionView::firstBaselineOffset() const { return MFLabelFirstBaselineOffset(*captionLabel_); }

double MFExpandableCaptionView::lastBaselineOffset() const {
    if (expanded_ && atomListStackView_ && !atomListStackView_->arrangedSubviews().empty()) {
        const auto& last = atomListStackView_->arrangedSubviews().back();
        const tv::TVRect frame = last->frame();
        // The last view is the date: a frame top of 60, a first baseline of 15.5 and two lines of
        // 20 give 95.5.
        if (auto* label = dynamic_cast<const tv::TVLabel*>(last.get()))
            return frame.minY() + MFLabelFirstBaselineOffset(*label) +
                   label->font().lineHeight() * double(std::max<size_t>(1, label->linesToDraw().size()) - 1);
        if (auto* list = dynamic_cast<const MFHeaderAtomList*>(last.get())) return frame.maxY() + list->labelFont().descender();
        return frame.maxY();
    }
    return firstBaselineOffset();
}

tv::TVSize MFExpandableCaptionView::sizeThatFits(tv::TVSize size) const {
    // A width of zero or less means the caller has none to offer, so the present width is used.
    const double width = size.width > 0 ? size.width : bounds().size.width;
    const double line = captionLabel_->sizeThatFits({width, 0}).height;
    // An open caption is never shorter than its summary line, even when the column is empty.
    if (expanded_ && atomListStackView_) return {width, std::max(line, stackHeight())};
    return {width, line};
}

} // namespace tessel::quillon
