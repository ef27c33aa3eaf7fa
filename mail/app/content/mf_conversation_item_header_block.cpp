/*
 * Shows a message's sender, recipients, date and, on request, subject. Once the block is created,
 * displayMessage fills the views from a loading context and makes the block the provider of that
 * context's atom manager, which reaches the address lists through it. Option bits, the large-text
 * setting and the caption's expansion together decide which views are in arranged_, the ordered
 * list layoutContent stacks by baselines, and which are placed by hand beside the avatar. A change
 * to one of these has to be followed by the matching update methods, or order, spacing and
 * superviews drift apart.
 */
#include "mail/app/content/mf_conversation_item_header_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mail/app/content/mf_subject_prefix.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_string_folding.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

namespace {

// The details preference as last read or written in this process, shared by the blocks. It is
// empty until the first block is initialised, and processShowDetailsValue() reads that as false.
std::optional<bool>& processShowDetails() {
    static std::optional<bool> value;
    return value;
}

constexpr double kDefaultAvatarDiameter = 32;

std::vector<std::string> displayList(const std::vector<mail::MFAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.formatted());
    return out;
}

double widthOf(const tv::TVView& view) {
    const tv::TVSize s = view.intrinsicContentSize();
    // A negative intrinsic width means the view has none, and it is measured instead.
    if (s.width >= 0) return s.width;
    return view.sizeThatFits({0, 0}).width;
}

} // namespace

bool MFConversationItemHeaderBlock::processShowDetailsValue() { return processShowDetails().value_or(false); }

std::shared_ptr<MFConversationItemHeaderBlock> MFConversationItemHeaderBlock::create(const tv::TVRect& frame,
                                                                                    MFConversationItemHeaderParts parts) {
    // Building the views needs sharedView(), so the block must already be owned by a shared
    // pointer when it is initialised.
    auto block = std::make_shared<MFConversationItemHeaderBlock>();
    block->initWithFrameContactStore(frame, std::move(parts));
    return block;
}

void MFConversationItemHeaderBlock::initWithFrameContactStore(const tv::TVRect& frame, MFConversationItemHeaderParts parts) {
    if (isInitialized()) return;
    // Set before initWithFrame because createPrimaryViews takes its makers from here. The updates
    // further down use the views without a null check, so they must come after it.
    parts_ = std::move(parts);
    initWithFrame(frame);
    showDetails_ = gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMFShowMessageHeaderDetailsKey);
    processShowDetails() = showDetails_;
    _updateStyle();
    _updateFonts();
    _updateSubviewConstraints();
}

void MFConversationItemHeaderBlock::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    largeText_ = compose::MFAccessibilityLargeTextEnabled();

    primaryStackView_ = MFMakeBaselineAlignedStackView();
    addSubview(primaryStackView_);

    timestampLabel_ = std::make_shared<tv::TVDateLabel>();
    timestampLabel_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    timestampLabel_->setAccessibilityIdentifier("MessageDateLabel");

    // Without a maker there is no sender list, so code that calls into primaryAtomList_ has to
    // test it first.
    if (parts_.atomListMaker) primaryAtomList_ = parts_.atomListMaker(MFLocalizedString("FROM_HEADER"), MFLocalizedString("FROM_TITLE"));
    if (primaryAtomList_) {
        primaryAtomList_->setAtomsPrimary(true);
        primaryAtomList_->setLabelHidden(true);
        insertArranged(primaryAtomList_, 0);
    }

    captionView_ = std::make_shared<MFExpandableCaptionView>();
    captionView_->initWithFrame({}, parts_.atomListMaker);
    captionView_->setDelegate(this);
    captionView_->setShowsTimestampWhenExpanded(true);
    insertArranged(captionView_, arranged_.size());

    avatarView_ = parts_.makeAvatarView ? parts_.makeAvatarView() : std::make_shared<tv::TVView>();
    avatarView_->setFrame({0, 0, kDefaultAvatarDiameter, kDefaultAvatarDiameter});
    addSubview(avatarView_);

    // With large text the date and the details button are lines of the stack. Otherwise they are
    // direct subviews, which layoutContent places next to the avatar.
    if (largeText_) {
        insertArranged(timestampLabel_, arranged_.size());
        insertArranged(captionView_->toggleButton(), arranged_.size());
    } else {
        addSubview(timestampLabel_);
        addSubview(captionView_->toggleButton());
    }
    setSenderDodgesAvatar(largeText_);

    indicators_.setHidesVIPIndicator(true);
    // The recognizer belongs to this view, so a strong pointer in its action would keep the two
    // alive together.
    std::weak_ptr<tv::TVView> weak = sharedView();
    tapRecognizer_ = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer&) {
        if (auto self = std::static_pointer_cast<MFConversationItemHeaderBlock>(weak.lock())) self->_tappedHeader();
    });
    tapRecognizer_->setDelegate(std::weak_ptr<tv::TVGestureRecognizerDelegate>(
        std::static_pointer_cast<MFConversationItemHeaderBlock>(sharedView())));
    addGestureRecognizer(tapRecognizer_);
    // The sender stays usable while a popover is shown on the tablet.
    MFRegisterAtomListWithPopoverManager(primaryAtomList_);
}

void MFConversationItemHeaderBlock::insertArranged(const tv::TVViewPtr& view, size_t index) {
    // Taking the view out first turns a second insert into a move and rules out duplicates. The
    // index counts after the removal: moving the first of three views to index 3 is clamped to 2,
    // the end of the remaining two.
    removeArranged(view.get());
    index = std::min(index, arranged_.size());
    arranged_.insert(arranged_.begin() + std::ptrdiff_t(index), view);
    primaryStackView_->addSubview(view);
    setNeedsLayout();
}

// Changes the stack order alone. The view keeps its superview, so a caller that wants it off the
// screen also calls removeFromSuperview; the collapse animation relies on the difference to fade
// the subject out.
void MFConversationItemHeaderBlock::removeArranged(const tv::TVView* view) {
    arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(), [&](const tv::TVViewPtr& v) { return v.get() == view; }),
                    arranged_.end());
    setNeedsLayout();
}

// The sender's names make way for one view at a time. That is the date when it stands on the
// sender's line (conversation layout, normal text, details closed), otherwise the avatar.
void MFConversationItemHeaderBlock::setSenderDodgesAvatar(bool avatar) {
    if (primaryAtomList_)
        primaryAtomList_->setViewsToDodge({avatar ? avatarView_ : std::static_pointer_cast<tv::TVView>(timestampLabel_)});
}

void MFConversationItemHeaderBlock::setDisplayOptions(int64_t options) {
    if (options == displayOptions_) return;
    if (!(options & MFConversationItemHeaderBlockOptionConversationLayout)) {
        // A caller error no caller makes: stop rather than show a wrong header.
        if (options & MFConversationItemHeaderBlockOptionShowSubject) {
            std::fprintf(stderr, ".ShowSubject requires .ConversationLayout\n");
            std::abort();
        }
        if (options & MFConversationItemHeaderBlockOptionSupressSubjectPrefix) {
            std::fprintf(stderr, ".SupressSubjectPrefix requires .ConversationLayout\n");
            std::abort();
        }
    }
    // Stored before the updates, since each of them reads the options. A rejected combination
    // stops above and is not stored.
    displayOptions_ = options;
    _updateStyle();
    _updateSubviewConstraints();
    _updateSubjectVisibility();
}

MFConversationItemHeaderMetrics MFConversationItemHeaderBlock::headerMetricsFromDisplayMetrics(
    const MFMessageDisplayMetrics& m) {
    MFConversationItemHeaderMetrics out;
    out.topToSenderBaseline = m.topToSenderBaseline();
    out.topToSenderBaselineInConversation = m.topToSenderBaselineInConversation();
    out.baselineToBaselineSpacing = m.baselineToBaselineSpacing();
    out.baselineToBaselineSpacingInConversation = m.baselineToBaselineSpacingInConversation();
    out.recipientBaselineToFirstSeparator = m.recipientBaselineToFirstSeparator();
    out.recipientBaselineToFirstSeparatorInConversation = m.recipientBaselineToFirstSeparatorInConversation();
    out.minHorizontalSpacing = m.minHorizontalSpacing();
    out.avatarDiameter = m.avatarDiameterForCurrentContentSize();
    return out;
}

void MFConversationItemHeaderBlock::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    MFMessageHeaderViewBlock::setDisplayMetrics(metrics);
    // Reads back what the base class holds after the call, so the distances used here match the
    // base's.
    const auto& current = MFMessageHeaderViewBlock::displayMetrics();
    setDisplayMetrics(current ? std::optional(headerMetricsFromDisplayMetrics(*current)) : std::nullopt);
}

void MFConversationItemHeaderBlock::setDisplayMetrics(const std::optional<MFConversationItemHeaderMetrics>& metrics) {
    metrics_ = metrics;
    // Clearing the metrics leaves the fonts alone; layoutContent then works with zero distances
    // and the default avatar size.
    if (metrics_) {
        _updateFonts();
        _updateStackViewSpacing();
    }
    setNeedsLayout();
}

void MFConversationItemHeaderBlock::traitCollectionDidChange(const tv::TVTraitCollection* previous) {
    MFMessageHeaderViewBlock::traitCollectionDidChange(previous);
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    // Crossing the large-text threshold is what changes the arrangement; other trait changes stop
    // here.
    if (large == largeText_) return;
    largeText_ = large;
    _updateStyle();
    _updateSubviewConstraints();
    setNeedsLayout();
    if (auto parent = superview()) parent->layoutIfNeeded();
}

// The argument is ignored: a request to hide the separator still leaves it visible.
void MFConversationItemHeaderBlock::setSeparatorIsHidden(bool) { MFMessageHeaderViewBlock::setSeparatorIsHidden(false); }

void MFConversationItemHeaderBlock::setSeparatorDrawsFlushWithTrailingEdge(bool flush) {
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithTrailingEdge(flush || conversationLayout());
}

void MFConversationItemHeaderBlock::_updateStyle() {
    const bool conversation = conversationLayout();
    tapRecognizer_->setEnabled(conversation);
    captionView_->setShowsTimestampWhenExpanded(conversation);
    setSenderDodgesAvatar(!conversation || largeText_);
    _updateFonts();
}

void MFConversationItemHeaderBlock::_updateFonts() {
    const auto footnote = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote);
    timestampLabel_->setFont(footnote);
    if (subjectTextView_) subjectTextView_->setFont(footnote);
    captionView_->setFont(conversationLayout() ? footnote : tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline));
    if (primaryAtomList_) primaryAtomList_->setOverrideFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Headline));
    setNeedsLayout();
}

double MFConversationItemHeaderBlock::stackSpacing() const {
    if (!metrics_) return 0;
    if (conversationLayout()) return metrics_->baselineToBaselineSpacingInConversation;
    double s = metrics_->baselineToBaselineSpacing;
    // Outside conversation layout, open details or large text get more air: a metric of 20 becomes
    // 26 on a tablet and 28 elsewhere. Conversation layout keeps its metric unchanged.
    if (captionView_->expanded() || largeText_)
        s += traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad ? 6 : 8;
    return s;
}

void MFConversationItemHeaderBlock::_updateStackViewSpacing() {
    // The stack, the caption's lists and the sender's wrapped lines share one value, so that lines
    // inside a view are spaced like the views themselves.
    const double s = stackSpacing();
    primaryStackView_->setSpacing(s);
    captionView_->setListSpacing(s);
    if (primaryAtomList_) primaryAtomList_->setLineSpacing(s);
    setNeedsLayout();
}

// Takes the date and the details button out completely before placing them again, so the result
// does not depend on the arrangement before. Outside conversation layout the date ends up with no
// superview. With normal text in conversation layout an expanded header keeps the date at alpha 0
// instead of removing it, which lets the expansion animate the alpha.
void MFConversationItemHeaderBlock::_updateSubviewConstraints() {
    auto toggle = captionView_->toggleButton();
    removeArranged(toggle.get());
    removeArranged(timestampLabel_.get());
    toggle->removeFromSuperview();
    timestampLabel_->removeFromSuperview();
    timestampLabel_->setAlpha(1);
    if (largeText_) {
        if (subjectTextView_) subjectTextView_->setNumberOfLines(0);
        if (conversationLayout() && !captionView_->expanded()) insertArranged(timestampLabel_, arranged_.size());
        insertArranged(toggle, arranged_.size());
    } else {
        addSubview(toggle);
        if (subjectTextView_) subjectTextView_->setNumberOfLines(1);
        if (conversationLayout()) {
            addSubview(timestampLabel_);
            timestampLabel_->setAlpha(captionView_->expanded() ? 0 : 1);
        }
    }
    setNeedsLayout();
}

std::string MFConversationItemHeaderBlock::subjectText() const {
    const auto& context = messageLoadingContext();
    if (!context || !context->message()) return {};
    const std::string& subject = context->message()->subject();
    // If the prefix of "Re: Lunch" is 4 long, "Lunch" remains. The length must not exceed the
    // subject's size, because substr throws beyond the end.
    if (displayOptions_ & MFConversationItemHeaderBlockOptionSupressSubjectPrefix)
        return subject.substr(mf_subjectPrefixLength(subject));
    return subject;
}

void MFConversationItemHeaderBlock::_setUpSubjectTextView() {
    if (!subjectTextView_) {
        subjectTextView_ = std::make_shared<tv::TVLabel>();
        subjectTextView_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote));
        subjectTextView_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
        subjectTextView_->setNumberOfLines(largeText_ ? 0 : 1);
    }
    // The label is kept once made, and a collapse may have left it at alpha 0.
    subjectTextView_->setAlpha(1);
    _updateSubjectText();
}

void MFConversationItemHeaderBlock::_updateSubjectText() {
    if (subjectTextView_) subjectTextView_->setText(subjectText());
}

void MFConversationItemHeaderBlock::_updateSubjectVisibility() {
    if (displayOptions_ & MFConversationItemHeaderBlockOptionShowSubject) {
        _setUpSubjectTextView();
        // Index 1 puts the subject right below the sender, which stands at 0.
        insertArranged(subjectTextView_, 1);
    } else if (subjectTextView_) {
        removeArranged(subjectTextView_.get());
        subjectTextView_->removeFromSuperview();
    }
}

bool MFConversationItemHeaderBlock::_shouldDisplaySubjectWhenExpanded() const {
    return conversationLayout() && !(displayOptions_ & MFConversationItemHeaderBlockOptionShowSubject) &&
           !subjectText().empty();
}

void MFConversationItemHeaderBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    // Another message's S/MIME or VIP changes must not reach these lists.
    if (messageLoadingContext() && messageLoadingContext() != context)
        if (auto manager = atomManager(); manager && manager->atomProvider().get() == this) manager->setAtomProvider(nullptr);
    MFMessageHeaderViewBlock::displayMessage(context);
    const mail::MFMailMessageRef message = context ? context->message() : nullptr;
    const auto senders = message ? displayList(message->senders()) : std::vector<std::string>{};
    if (parts_.showAvatarForAddress)
        parts_.showAvatarForAddress(*avatarView_, senders.empty() ? std::nullopt : std::optional(senders.front()));
    if (primaryAtomList_) {
        std::weak_ptr<tv::TVView> weak = sharedView();
        // The completion and the atom action hold the block weakly, since both can be called after
        // it has gone. The separator styles are those a collapse restores: 0 for several senders,
        // 2 otherwise.
        primaryAtomList_->setAddressesWithCompletion(senders, [weak](MFHeaderAtomList& list) {
            auto self = std::static_pointer_cast<MFConversationItemHeaderBlock>(weak.lock());
            if (!self) return;
            list.setAtomAction([weak](tv::TVView& atom) {
                if (auto block = std::static_pointer_cast<MFConversationItemHeaderBlock>(weak.lock()))
                    block->_primaryAddressAtomWasTapped(atom);
            });
            list.setAtomSeparatorStyle(list.atomCount() > 1 ? 0 : 2);
            list.setAtomsPrimary(true);
        });
    }
    // A message without a date shows none (0 is the engine's "no Date header").
    std::optional<double> sent;
    // The engine counts from 1970, the label from the reference date. With an offset of D between
    // them, D + 60 becomes 60 and D - 60 becomes -60. A negative value is thus a real date, which
    // is why a missing one is an empty optional and not a number.
    if (message && message->dateSent() > 0) sent = double(message->dateSent()) - tv::TVTimeIntervalSince1970OfReferenceDate;
    if (sent)
        timestampLabel_->setTimeInterval(*sent);
    else
        timestampLabel_->setText({});
    captionView_->setDateSent(sent);
    setMessageFlagsConversationFlags(message ? message->messageFlags() : 0, message ? message->conversationFlags() : 0);
    captionView_->setParticipants({
        {kMFFromAtomsKey, senders},
        {kMFToAtomsKey, message ? displayList(message->to()) : std::vector<std::string>{}},
        {kMFCcAtomsKey, message ? displayList(message->cc()) : std::vector<std::string>{}},
        // The engine keeps no Bcc of received mail.
        {kMFBccAtomsKey, {}},
    });
    // A null context empties the views above, but leaves expansion and manager as they were.
    if (context) {
        if (displayOptions_ & MFConversationItemHeaderBlockOptionShowSubject) _updateSubjectText();
        captionView_->setHideDetailsButton(displayOptions_ & MFConversationItemHeaderBlockOptionHideDetailsButton);
        // Details open by themselves outside conversation layout, when the preference says so and
        // no option forbids it. This comes before the manager gets the block, so the opened lists
        // are there to be decorated.
        const bool open = !conversationLayout() && showDetails_ &&
                          !(displayOptions_ & MFConversationItemHeaderBlockOptionNeverExpandDetails);
        captionView_->setExpandedAnimatedForce(open, false, true);
        // The manager decorates the lists at once and again at every change.
        if (auto manager = atomManager())
            manager->setAtomProvider(std::dynamic_pointer_cast<MFAddressAtomProvider>(sharedView()));
    }
    setNeedsLayout();
}

void MFConversationItemHeaderBlock::prepareForReuse() {
    if (messageLoadingContext())
        if (auto manager = atomManager()) manager->setAtomProvider(nullptr);
    MFMessageHeaderViewBlock::prepareForReuse();
}

void MFConversationItemHeaderBlock::setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
    // flagsShown_ lets the first call through even when its flags equal the fields' starting
    // values.
    if (flagsShown_ && messageFlags == displayedMessageFlags_ && conversationFlags == displayedConversationFlags_) return;
    flagsShown_ = true;
    displayedMessageFlags_ = messageFlags;
    displayedConversationFlags_ = conversationFlags;
    _updateStatusIndicators();
}

void MFConversationItemHeaderBlock::_updateStatusIndicators() {
    const auto& context = messageLoadingContext();
    const auto* message = context ? context->message().get() : nullptr;
    // Attachments are known for library messages; a null message or one of another type counts as
    // having none.
    const auto* library = dynamic_cast<const mail::MFLibraryMessage*>(message);
    const bool attachments = library && library->hasAttachments();
    MessageStatusIndicatorOptions options =
        parts_.statusIndicatorOptions
            ? parts_.statusIndicatorOptions(displayedMessageFlags_, displayedConversationFlags_, attachments)
            : MessageStatusIndicatorManager::statusIndicatorOptionsForMessageFlagsConversationFlags(displayedMessageFlags_,
                                                                                                   displayedConversationFlags_);
    indicators_.setIndicatorOptions(options);
    if (indicators_.effectiveIndicatorOptions() == 0) {
        // layoutSubviews skips the indicators when there are none, so views left from the last
        // message have to go here.
        for (auto& view : indicators_.statusIndicatorImageViews()) view->removeFromSuperview();
        return;
    }
    setNeedsLayout();
}

double MFConversationItemHeaderBlock::senderFirstBaseline() const {
    if (!metrics_) return 0;
    return conversationLayout() ? metrics_->topToSenderBaselineInConversation : metrics_->topToSenderBaseline;
}

tv::TVRect MFConversationItemHeaderBlock::statusIndicatorLayoutGuideFrame() const {
    return {0, 0, layoutMargins().left, senderFirstBaseline()};
}

void MFConversationItemHeaderBlock::_layoutStatusIndicatorsInRect(const tv::TVRect& rect) {
    auto views = indicators_.statusIndicatorImageViews();
    if (!conversationLayout()) {
        for (auto& view : views) view->removeFromSuperview();
        return;
    }
    // A left margin under 24 wide gets the small icons. The choice precedes updateImageViews, and
    // the list is fetched again after it because the update can change the views.
    indicators_.setUseMiniIcons(rect.size.width < 24);
    indicators_.updateImageViews();
    views = indicators_.statusIndicatorImageViews();
    const double pitch = (metrics_ ? metrics_->baselineToBaselineSpacing : 0) + 1;
    const bool rtl = MFHeaderPrefersRightToLeft(*this);
    // Keeps the icons 14 from the margin's inner edge, but not left of its middle, then shifts
    // them by one. A margin of 32 gives max(16, 18) + 1 = 19, one of 20 gives max(10, 6) + 1 = 11.
    const double centerX = std::max(rect.midX(), rect.maxX() - 14) + (rtl ? -1 : 1);
    const tv::TVFont senderFont = primaryAtomList_ ? primaryAtomList_->labelFont() : tv::TVFont{};
    // Centres the first icon on the sender's capitals: baseline 30 and cap height 12 give 24. With
    // a line spacing of 20 the next icon is centred 21 lower, at 45.
    double centerY = rect.maxY() - senderFont.capHeight() / 2;
    for (auto& view : views) {
        const tv::TVSize size = view->intrinsicContentSize();
        const double x = MFHeaderRoundToPixels(centerX - size.width / 2);
        const double y = MFHeaderRoundToPixels(centerY - size.height / 2);
        view->setFrame({x, y, size.width, size.height});
        if (!view->superview()) addSubview(view);
        centerY += pitch;
    }
}

// Measures and places with the same arithmetic, so that sizeThatFits and layoutSubviews agree for
// the same width. With apply false it sets no frame and returns the height.
double MFConversationItemHeaderBlock::layoutContent(double width, bool apply) {
    const tv::TVEdgeInsets margins = layoutMargins();
    const double inner = std::max(0.0, width - margins.left - margins.right);
    const double diameter = metrics_ && metrics_->avatarDiameter > 0 ? metrics_->avatarDiameter : kDefaultAvatarDiameter;
    const double minSpacing = metrics_ ? metrics_->minHorizontalSpacing : 0;
    const double avatarX = width - margins.right - diameter;
    const bool conversation = conversationLayout();
    const double firstBaseline = senderFirstBaseline();
    const double spacing = stackSpacing();
    auto toggle = captionView_->toggleButton();
    const tv::TVSize toggleSize = toggle->intrinsicContentSize();
    // The right side is worked out from the edge inwards: width 320, margin 16 and avatar 32 give
    // avatarX 272; spacing 8 and a details button of 40 then give 224.
    const double toggleX = avatarX - minSpacing - toggleSize.width;

    // The stack: each view's first baseline `spacing` below the last one of the view above.
    double baseline = firstBaseline, lastBaseline = firstBaseline, captionFirstBaseline = firstBaseline;
    bool first = true;
    for (const auto& view : arranged_) {
        double viewWidth = inner;
        // The sender ends at the avatar and a one-line subject before the details button. The
        // caption takes the full inner width; other views, a large-text subject included, take
        // their own width up to that.
        if (view == primaryAtomList_) viewWidth = std::max(0.0, avatarX - margins.left);
        else if (view == subjectTextView_ && !largeText_) viewWidth = std::max(0.0, toggleX - minSpacing - margins.left);
        else if (view != captionView_) viewWidth = std::min(inner, widthOf(*view));
        const double height = MFHeaderViewHeight(*view, viewWidth);
        const MFViewBaselines b = MFBaselinesOfView(*view, height);
        // Works from baselines, not edges. With the first baseline at 30 and spacing 20, a
        // two-line sender with baselines 15 and 35 in its own frame starts at y 15 and ends on
        // baseline 50, so the next view's first baseline is 70.
        if (!first) baseline = lastBaseline + spacing;
        first = false;
        if (view == captionView_) captionFirstBaseline = baseline;
        if (apply) view->setFrame({margins.left, baseline - b.first, viewWidth, height});
        lastBaseline = baseline - b.first + b.last;
    }
    const double bottom = metrics_ ? (conversation ? metrics_->recipientBaselineToFirstSeparatorInConversation
                                                   : metrics_->recipientBaselineToFirstSeparator)
                                   : 0;
    const double height = lastBaseline + bottom;
    if (!apply) return height;

    primaryStackView_->setFrame({0, 0, width, height});
    double avatarY;
    if (largeText_) {
        const double cap = primaryAtomList_ ? primaryAtomList_->labelFont().capHeight() : 0;
        // With large text the avatar is centred on the capitals of the sender's first line:
        // baseline 30, cap height 12 and diameter 32 give y = 30 - 6 - 16 = 8.
        avatarY = firstBaseline - cap / 2 - diameter / 2;
    } else {
        const double b2b = metrics_ ? (conversation ? metrics_->baselineToBaselineSpacingInConversation
                                                    : metrics_->baselineToBaselineSpacing)
                                    : 0;
        // Otherwise the avatar's lower edge rests on the second line's baseline: 30 + 20 - 32 =
        // 18, ending at 50.
        avatarY = firstBaseline + b2b - diameter;
    }
    avatarView_->setFrame({avatarX, avatarY, diameter, diameter});
    if (!largeText_) {
        // In conversation layout the details button's text stands on the avatar's lower edge,
        // elsewhere on the caption's first line.
        const double toggleBaseline = conversation ? avatarY + diameter : captionFirstBaseline;
        const double toggleFirst = MFLabelFirstBaselineOffset(*toggle->showDetailsLabel());
        toggle->setFrame({toggleX, toggleBaseline - toggleFirst, toggleSize.width, toggleSize.height});
        // The date is placed here when it is a direct subview. It then shares the sender's
        // baseline and ends minSpacing before the avatar.
        if (timestampLabel_->superview().get() == this) {
            const double dateWidth = widthOf(*timestampLabel_);
            const double dateHeight = MFHeaderViewHeight(*timestampLabel_, dateWidth);
            timestampLabel_->setFrame({avatarX - minSpacing - dateWidth,
                                       firstBaseline - MFBaselinesOfView(*timestampLabel_, dateHeight).first, dateWidth, dateHeight});
        }
    }
    return height;
}

void MFConversationItemHeaderBlock::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    layoutContent(bounds().size.width, true);
    if (indicators_.effectiveIndicatorOptions() != 0) _layoutStatusIndicatorsInRect(statusIndicatorLayoutGuideFrame());
    for (const auto& view : arranged_) view->layoutIfNeeded();
}

tv::TVSize MFConversationItemHeaderBlock::sizeThatFits(tv::TVSize size) const {
    const double width = size.width > 0 ? size.width : bounds().size.width;
    // The const_cast holds as long as layoutContent changes nothing when apply is false. A width
    // of zero or less is measured with the current bounds.
    return {width, const_cast<MFConversationItemHeaderBlock*>(this)->layoutContent(width, false)};
}

void MFConversationItemHeaderBlock::iterateDisplayedAtomListsWithBlock(
    const std::function<void(MFHeaderAtomList&)>& block) const {
    if (primaryAtomList_) block(*primaryAtomList_);
    captionView_->iterateAtomListsWithBlock(block);
}

void MFConversationItemHeaderBlock::iterateDisplayedAtomListsWithBlock(
    const std::function<void(const compose::MFModernLabelledAtomListRef&)>& block) {
    iterateDisplayedAtomListsWithBlock([&](MFHeaderAtomList& list) {
        // Lists with no modern atom list behind them are passed over.
        if (auto modern = list.atomStatusList()) block(modern);
    });
}

bool MFConversationItemHeaderBlock::shouldDecorateAtomListWithSMIMEStatus(const compose::MFModernLabelledAtomList& list) {
    // Compared by identity: the sender's list gets the S/MIME status, the caption's lists do not.
    return primaryAtomList_ && primaryAtomList_->atomStatusList().get() == &list;
}

void MFConversationItemHeaderBlock::setOtherSigners(const std::vector<std::string>& addresses) {
    captionView_->setOtherSigners(addresses);
}

namespace {
// Its address is the key, not its value.
const char kAtomManagerKey = 0;
} // namespace

MFAddressAtomStatusManagerRef MFMessageLoadingContextAtomManager(const compose::MFMessageLoadingContextRef& context) {
    if (!context) return nullptr;
    // Kept on the context, so that blocks showing the same context share one manager. The cast is
    // sound because the key is private to these sources and nothing else is stored under it.
    if (auto kept = context->associatedObject(&kAtomManagerKey))
        return std::static_pointer_cast<MFAddressAtomStatusManager>(kept);
    auto manager = MFAddressAtomStatusManager::initWithLoadingContext(context);
    context->setAssociatedObject(&kAtomManagerKey, manager);
    return manager;
}

MFAddressAtomStatusManagerRef MFConversationItemHeaderBlock::atomManager() const {
    return MFMessageLoadingContextAtomManager(messageLoadingContext());
}

std::string MFConversationItemHeaderBlock::expandableCaptionViewDisplayNameForEmailAddressAbbreviated(
    MFExpandableCaptionView&, const std::string& address, bool abbreviated) {
    return delegate_ ? delegate_->conversationItemHeaderDisplayNameForEmailAddressAbbreviated(*this, address, abbreviated)
                     : address;
}

void MFConversationItemHeaderBlock::expandableCaptionViewDidTapAtomForSender(MFExpandableCaptionView&, tv::TVView& atom,
                                                                             bool forSender) {
    if (delegate_) delegate_->conversationItemHeaderDidSelectAddressAtomForSender(*this, atom, forSender);
}

void MFConversationItemHeaderBlock::_primaryAddressAtomWasTapped(tv::TVView& atom) {
    if (delegate_) delegate_->conversationItemHeaderDidSelectAddressAtomForSender(*this, atom, true);
}

tv::TVViewControllerPtr MFConversationItemHeaderBlock::presentingViewControllerForAvatarView() {
    return delegate_ ? delegate_->viewControllerForPresentationsFromConversationItemHeader(*this) : nullptr;
}

bool MFConversationItemHeaderBlock::gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) {
    if (!captionView_->expanded()) return true;
    // Open details: taps on address atoms belong to the atoms.
    const auto hit = hitTest(recognizer.locationInView(this), nullptr);
    if (!hit) return true;
    bool onAtom = false;
    iterateDisplayedAtomListsWithBlock([&](MFHeaderAtomList& list) { onAtom = onAtom || list.isAtomView(*hit); });
    return !onAtom;
}

void MFConversationItemHeaderBlock::_tappedHeader() {
    if (delegate_) delegate_->conversationItemHeaderWasTapped(*this);
}

bool MFConversationItemHeaderBlock::savesDetailsPreference() const {
    // A choice made in conversation layout, or while the details button is hidden, does not become
    // the preference.
    return !conversationLayout() && !(displayOptions_ & MFConversationItemHeaderBlockOptionHideDetailsButton);
}

void MFConversationItemHeaderBlock::expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(
    MFExpandableCaptionView&, bool expanded, compose::MFSimpleAnimationCoordinator& coordinator) {
    // The opened lists are new: the manager decorates them too.
    if (expanded)
        if (auto manager = atomManager()) manager->updateTrustForDisplayedAtoms();
    const size_t senders = primaryAtomList_ ? primaryAtomList_->atomCount() : 0;
    // Style 1 goes with open details. A closed header uses 0 between several senders and 2 for one
    // or none, as displayMessage does.
    const int64_t separatorStyle = expanded ? 1 : (senders > 1 ? 0 : 2);
    setSenderDodgesAvatar(expanded || largeText_);
    if (subjectTextView_ && !largeText_) subjectTextView_->setNumberOfLines(expanded ? 3 : 1);
    if (primaryAtomList_) {
        if (coordinator.isAnimated()) {
            primaryAtomList_->crossFadeLabelVisibilityAtomSeparatorStyleWithAnimationCoordinator(expanded, separatorStyle,
                                                                                                coordinator);
        } else {
            primaryAtomList_->setLabelHidden(!expanded);
            primaryAtomList_->setAtomSeparatorStyle(separatorStyle);
        }
    }
    const bool subjectWithDetails = _shouldDisplaySubjectWhenExpanded();
    if (expanded && subjectWithDetails) {
        // The order matters: _setUpSubjectTextView sets alpha to 1, so 0 has to follow it, and the
        // layout call settles pending changes before the animation starts.
        _setUpSubjectTextView();
        subjectTextView_->setAlpha(0);
        layoutIfNeeded();
    }
    // Cuts off lines that reach beyond the header while it grows or shrinks.
    setClipsToBounds(true);
    // The subject travels behind the other lines while they move, its text
    // held at the corner it starts from (the right one for text that reads
    // from the right) while its frame grows or shrinks.
    if (subjectTextView_) {
        const bool rightToLeft = gnd::GndStringNaturalWritingDirection(subjectTextView_->text()) ==
                                 gnd::GndWritingDirection::RightToLeft;
        subjectTextView_->setContentMode(rightToLeft ? tv::TVViewContentMode::TopRight : tv::TVViewContentMode::TopLeft);
        if (auto parent = subjectTextView_->superview()) parent->sendSubviewToBack(subjectTextView_.get());
    }
    // The coordinator may run its blocks after the header has gone, so they hold it weakly and
    // return if it is.
    std::weak_ptr<tv::TVView> weak = sharedView();
    coordinator.addAnimations([weak, expanded, subjectWithDetails] {
        auto self = std::static_pointer_cast<MFConversationItemHeaderBlock>(weak.lock());
        if (!self) return;
        if (self->conversationLayout() && subjectWithDetails && self->subjectTextView_) {
            if (expanded) {
                self->insertArranged(self->subjectTextView_, 1);
                self->subjectTextView_->setAlpha(1);
            } else {
                // Taken out of the order but left in its superview, so that it fades while the
                // other lines close the gap; the completion removes it.
                self->removeArranged(self->subjectTextView_.get());
                self->subjectTextView_->setAlpha(0);
            }
        }
        if (self->largeText_) {
            if (expanded) {
                self->removeArranged(self->timestampLabel_.get());
                self->timestampLabel_->removeFromSuperview();
            } else if (self->conversationLayout()) {
                // With the subject taken out above, the sender is at 0 and the caption at 1, so
                // the date lands between the caption and the details button.
                self->insertArranged(self->timestampLabel_, 2);
            }
        } else {
            self->timestampLabel_->setAlpha(expanded ? 0 : 1);
        }
        // stackSpacing() depends on the expansion, so the spacing is renewed inside the animation,
        // and the parent's layout moves with it.
        self->_updateStackViewSpacing();
        if (auto parent = self->superview()) parent->layoutIfNeeded();
    });
    coordinator.addCompletion([weak, expanded](bool) {
        auto self = std::static_pointer_cast<MFConversationItemHeaderBlock>(weak.lock());
        if (!self) return;
        // Clipping ends with the move whether or not there is a subject.
        self->setClipsToBounds(false);
        auto& subject = self->subjectTextView_;
        if (!subject) return;
        // The subject stays in conversation layout if the details are open or the option shows it
        // permanently. After a collapse without that option it leaves both the stack order and the
        // view tree.
        const bool keep = self->conversationLayout() &&
                          (expanded || (self->displayOptions_ & MFConversationItemHeaderBlockOptionShowSubject));
        if (!keep) {
            self->removeArranged(subject.get());
            subject->removeFromSuperview();
        } else if (auto parent = subject->superview()) {
            parent->bringSubviewToFront(subject.get());
        }
        subject->setContentMode(tv::TVViewContentMode::Redraw);
    });
    if (expanded != showDetails_ && savesDetailsPreference()) {
        showDetails_ = expanded;
        // Another block may have stored the same choice already. If two headers are opened one
        // after the other, the first writes the default and the second just updates its own
        // showDetails_.
        if (processShowDetails() != expanded) {
            gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(expanded, kMFShowMessageHeaderDetailsKey);
            processShowDetails() = expanded;
        }
    }
}

} // namespace tessel::quillon
