/*
 * Turns a list of calls to action into a laid-out banner and sends taps on it to a delegate.
 * reloadData takes the list from the data source, and updateBanner_ passes it through a formatter
 * into the title control and picks the accessory button. A new accessory clears
 * didSetAccessoryViewConstraints_, so updateConstraints rebuilds the constraint records, and
 * layoutSubviews then computes frames from those records. The records' identifiers select the
 * placement, so the code that writes them and the code that compares them must agree.
 * createPrimaryViews has to run before reloadData, because updateBanner_ uses the title control
 * without a null check.
 */
#include "mail/app/content/message_suggestion_banner_view.h"

#include <algorithm>
#include <array>

#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"
#include "mail/app/content/message_suggestion_utilities.h"
#include "mail/app/content/separator_layer.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/content/mf_view_debugging.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {

// Starts the identifier of each record made by addConstraint_. layoutSubviews joins it to an item
// name to recognise two of them, so a renamed item must be changed in both places.
constexpr const char* kPrefix = "MessageSuggestionBannerView.";
// The title control's edges within the banner: top, leading and bottom.
constexpr uint32_t kTitleControlEdges = MFRectEdgeTop | MFRectEdgeLeft | MFRectEdgeBottom;

// Without shared services the layout counts as left to right.
bool isRightToLeft() {
    auto services = MailAppServices::shared();
    return services && services->prefersRightToLeftInterfaceLayout();
}

// The table-row chevron, made once per layout direction for every banner.
tv::TVImagePtr disclosureChevron() {
    // Slot 0 holds the plain image and slot 1 the flipped one. The direction is read on each call,
    // so a change picks the other slot, but a button already made keeps its image until the
    // accessory is made again.
    static std::array<tv::TVImagePtr, 2> images;
    const size_t slot = isRightToLeft() ? 1 : 0;
    if (!images[slot]) {
        auto image = tv::TVImage::imageNamed("TVTableNext", {8, 13})->imageWithSymbolWeight(tv::TVFontWeight::Semibold);
        images[slot] = slot ? image->imageWithHorizontallyFlippedOrientation() : image;
    }
    return images[slot];
}

} // namespace

MessageSuggestionBannerView::MessageSuggestionBannerView() = default;

MessageSuggestionBannerView::~MessageSuggestionBannerView() {
    // A zero token means createPrimaryViews never registered an observer, so there is nothing to
    // remove.
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

std::shared_ptr<MessageSuggestionBannerView> MessageSuggestionBannerView::initWithFrame(tv::TVRect frame) {
    return MFMessageHeaderViewBlock::make<MessageSuggestionBannerView>(frame);
}

void MessageSuggestionBannerView::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    // shared_from_this needs a shared_ptr that already owns the banner, so this setup cannot move
    // into the constructor. The closures below hold only this weak pointer: the notification
    // centre does not keep the banner alive, and a late call after its destruction does nothing.
    std::weak_ptr<MessageSuggestionBannerView> weak =
        std::static_pointer_cast<MessageSuggestionBannerView>(shared_from_this());
    sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->contentSizeCategoryDidChangeNotification();
        });
    // Makes the next updateConstraints build the trailing-side records, even if no accessory is
    // ever chosen.
    didSetAccessoryViewConstraints_ = false;
    titleControlLeadingConstraint_.reset();
    setBackgroundColor(TVColorQuillon::mailLightGrayColor());
    titleControl_ = MessageSuggestionTitleControl::initWithFrame({});
    titleControl_->addTargetActionForControlEvents(
        [weak](tv::TVControl& sender, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->_actionControlTapped(sender.sharedView());
        },
        tv::TVControlEventTouchUpInside);
    addSubview(titleControl_);
    if (mf_debugModeEnabled(*this))
        titleControl_->setBackgroundColor(tv::TVColor{0.5, 0, 0.5, 1}.colorWithAlphaComponent(0.2));
}

// Searches in the order of installation and returns null when nothing matches.
MFLayoutConstraintRef MessageSuggestionBannerView::constraintWithIdentifier(const std::string& identifier) const {
    for (const auto& c : constraints_)
        if (c->identifier == identifier) return c;
    return nullptr;
}

MFLayoutConstraintRef MessageSuggestionBannerView::addConstraint_(const std::string& item, double constant) {
    auto c = std::make_shared<MFLayoutConstraint>(MFLayoutConstraint{kPrefix + item, constant, 1000, true});
    constraints_.push_back(c);
    return c;
}

// Matches by pointer, not by identifier, and accepts null. The caller's own member still points to
// the record afterwards, so callers must reset or replace it. Do not pass an element of
// constraints_ by reference, since std::remove moves elements while it still compares against the
// argument.
void MessageSuggestionBannerView::removeConstraint_(const MFLayoutConstraintRef& constraint) {
    if (!constraint) return;
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
}

// Missing display metrics count as no flush separator.
bool MessageSuggestionBannerView::prefersFlushSeparator_() const {
    return displayMetrics() && displayMetrics()->prefersFlushSeparator();
}

void MessageSuggestionBannerView::updateConstraints() {
    // The filled optional itself marks this step as done, so the edges are asked for once the
    // title control exists and then kept.
    if (!titleControlConstraints_ && titleControl_)
        titleControlConstraints_ =
            titleControl_->constraintsForEdgesWithinViewUseLayoutMarginsGuide(kTitleControlEdges, *this, prefersFlushSeparator_());
    // Rebuilds everything that depends on the accessory. The old records must leave constraints_
    // before the members are cleared, because the members are the only handles used to find them;
    // clearing first would leave stale entries that constraintWithIdentifier could return.
    if (!didSetAccessoryViewConstraints_) {
        removeConstraint_(titleControlLeadingConstraint_);
        removeConstraint_(titleToAccessoryConstraint_);
        removeConstraint_(accessoryWidthConstraint_);
        removeConstraint_(accessoryHorizontalConstraint_);
        removeConstraint_(accessoryViewVerticalConstraint_);
        titleControlLeadingConstraint_ = titleToAccessoryConstraint_ = accessoryWidthConstraint_ =
            accessoryHorizontalConstraint_ = accessoryViewVerticalConstraint_ = nullptr;
        if (accessoryView_) {
            titleToAccessoryConstraint_ = addConstraint_("titleControl-accessory.trailing", 0);
            // The width is measured here and stays fixed until the accessory is chosen again. A
            // fitting width of 14 gives 14 + 32 = 46.
            accessoryWidthConstraint_ =
                addConstraint_("accessory.width", accessoryView_->sizeThatFits({0, 0}).width + kAccessoryExtraWidth);
            // Only the identifier tells the two placements apart, as both constants are 0.
            // layoutSubviews tests for the centerX name and otherwise puts the button at the
            // trailing edge.
            accessoryHorizontalConstraint_ = prefersFlushSeparator_()
                                                 ? addConstraint_("accessory.centerX-trailingAccessoryGuide", 0)
                                                 : addConstraint_("accessory.trailing", 0);
            setupAccessoryViewVerticalConstraint_();
        } else {
            // With no accessory, titleControlFrame_ lets the title run to the banner's far edge.
            titleControlLeadingConstraint_ = addConstraint_("titleControl.trailing", 0);
        }
        didSetAccessoryViewConstraints_ = true;
    }
    MFMessageHeaderViewBlock::updateConstraints();
}

// Chooses between two centre lines for the button. The large-text constant is negative because y
// grows downwards: a cap height of 12 gives -6, which lifts the centre from the baseline to the
// middle of the capitals.
void MessageSuggestionBannerView::setupAccessoryViewVerticalConstraint_() {
    if (!accessoryView_) return;
    // With large text the accessory sits on the title's first line.
    accessoryViewVerticalConstraint_ =
        compose::MFAccessibilityLargeTextEnabled()
            ? addConstraint_("accessory.centerY-titleFirstBaseline",
                             -MessageSuggestionTitleControl::titleFont().capHeight() / 2)
            : addConstraint_("accessory.centerY", 0);
}

void MessageSuggestionBannerView::contentSizeCategoryDidChangeNotification() {
    // Only the vertical record depends on the text size setting here, so the others stay. The
    // reset matters when there is no accessory: the setup call then returns early and would
    // otherwise leave the member on a record no longer installed.
    removeConstraint_(accessoryViewVerticalConstraint_);
    accessoryViewVerticalConstraint_.reset();
    setupAccessoryViewVerticalConstraint_();
    setNeedsLayout();
}

void MessageSuggestionBannerView::updateAccessoryViewWithType(int64_t type) {
    // The old button is taken out first, so at most one accessory is in the view tree. A new
    // button is made even when the type is unchanged.
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_.reset();
    if (type == kMessageCallToActionAccessoryDisclosure)
        accessoryView_ = makeDisclosureButton_();
    else if (type == kMessageCallToActionAccessoryDismiss)
        accessoryView_ = makeDismissButton_();
    if (accessoryView_) {
        addSubview(accessoryView_);
        if (mf_debugModeEnabled(*this))
            accessoryView_->setBackgroundColor(tv::TVColor{0, 1, 0, 1}.colorWithAlphaComponent(0.2));
    }
    // The previous accessory's records stay installed until updateConstraints next runs; this flag
    // is what makes it replace them.
    didSetAccessoryViewConstraints_ = false;
    setNeedsUpdateConstraints();
}

std::shared_ptr<tv::TVButton> MessageSuggestionBannerView::makeAccessoryButton_(tv::TVImagePtr image, tv::TVColor tint,
                                                                              void (MessageSuggestionBannerView::*tapped)()) {
    auto button = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    button->setImageForState(std::move(image), tv::TVControlStateNormal);
    button->setTintColor(tint);
    std::weak_ptr<MessageSuggestionBannerView> weak =
        std::static_pointer_cast<MessageSuggestionBannerView>(shared_from_this());
    // The banner owns the button and the button owns this closure, so a strong capture would form
    // a cycle and neither would be freed.
    button->addTargetActionForControlEvents(
        [weak, tapped](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) ((*self).*tapped)();
        },
        tv::TVControlEventTouchUpInside);
    return button;
}

std::shared_ptr<tv::TVButton> MessageSuggestionBannerView::makeDismissButton_() {
    return makeAccessoryButton_(tv::TVImage::imageNamed("message-banner-cancel", {14, 14}),
                                tv::TVColor{167.0 / 255, 167.0 / 255, 171.0 / 255, 1},
                                &MessageSuggestionBannerView::_dismissButtonTapped);
}

std::shared_ptr<tv::TVButton> MessageSuggestionBannerView::makeDisclosureButton_() {
    return makeAccessoryButton_(disclosureChevron(), tv::TVColor::colorWithWhiteAlpha(0.8, 1),
                                &MessageSuggestionBannerView::_disclousureButtonTapped);
}

// The data source is held weakly. If it is gone, the list becomes empty and the banner is cleared
// instead of keeping old texts.
void MessageSuggestionBannerView::reloadData() {
    auto source = dataSource();
    callsToAction_ = source ? source->callsToAction() : std::vector<MessageCallToActionRef>{};
    updateBanner_();
}

void MessageSuggestionBannerView::updateBanner_() {
    // No formatter fits a list of errors alone: the banner shows no texts.
    const auto formatter = MessageCallToActionFormatter::formatterWithCallsToAction(callsToAction_);
    const auto text = [](const std::optional<std::string>& s) { return s.value_or(std::string()); };
    titleControl_->setTitleText(formatter ? text(formatter->title()) : std::string());
    titleControl_->setActionText(formatter ? text(formatter->actionTitle()) : std::string());

    const std::string subtitle = formatter ? text(formatter->subtitle()) : std::string();
    std::shared_ptr<MessageCallToActionRealtimeEvent> single;
    // Only a list of exactly one can be struck through. The cast gives null for any other kind of
    // action, which leaves the flag false.
    if (callsToAction_.size() == 1) single = std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(callsToAction_[0]);
    subtitleStruckThrough_ =
        single && single->realtimeEvent() && single->realtimeEvent()->state() == hintminer::kHMRealtimeEventCancelled;
    if (subtitleStruckThrough_) {
        // The whole subtitle struck once; the toolkit's attributed strings
        // carry no strikethrough, so the banner draws the line itself. The
        // plain text goes first: only it moves the control's bottom margin.
        titleControl_->setSubtitleText(subtitle);
        titleControl_->setSubtitleAttributedText(tv::TVAttributedString(
            subtitle, {MessageSuggestionTitleControl::subtitleFont(), TVColorQuillon::mailDarkGrayColor()}));
    } else {
        titleControl_->setSubtitleText(subtitle);
    }

    titleControl_->setIconImage(MessageSuggestionUtilities::iconStackImageForCallsToActionMixedDisplay(
        callsToAction_, callsToAction_.size() > 1));
    // Comes after the texts and icon, and without a formatter removes the accessory.
    updateAccessoryViewWithType(formatter ? formatter->accessoryType() : kMessageCallToActionAccessoryNone);

    // Geocoding starts now, so the event editor rarely has to wait for it.
    for (const auto& action : callsToAction_) {
        auto eventAction = std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(action);
        if (!eventAction || !eventAction->realtimeEvent()) continue;
        const auto found = eventAction->realtimeEvent()->event();
        // The empty callback drops the result, and nothing here waits for it. Each reload asks
        // again for events that are still candidates.
        if (found && found->isGeocodeCandidate()) found->geocodeWithCallback([](hintminer::HMEventRef) {});
    }
    setNeedsLayout();
}

// The sender becomes the presentation source only if it implements MFPopoverPresentationSource; a
// null or other sender falls back to the banner itself.
void MessageSuggestionBannerView::_actionControlTapped(const std::shared_ptr<tv::TVView>& sender) {
    auto handler = suggestionHandlingDelegate();
    if (!handler) return;
    const std::shared_ptr<tv::TVView> source =
        std::dynamic_pointer_cast<MFPopoverPresentationSource>(sender) ? sender : sharedView();
    // Exactly one action goes to confirmation; any other count takes the list path with the whole
    // vector.
    if (callsToAction_.size() == 1)
        handler->showConfirmationForActionPresentationSource(callsToAction_.front(), source);
    else
        handler->displayMultipleCallsToActionPresentationSource(callsToAction_, source);
}

void MessageSuggestionBannerView::_dismissButtonTapped() {
    auto handler = suggestionHandlingDelegate();
    // The empty check protects front(), which is undefined on an empty vector.
    if (handler && !callsToAction_.empty()) handler->ignoreAction(callsToAction_.front());
}

// Passes the title control as the sender, so the chevron behaves like a tap on the title and
// presents from the same place.
void MessageSuggestionBannerView::_disclousureButtonTapped() { _actionControlTapped(titleControl_); }

void MessageSuggestionBannerView::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    MFMessageHeaderViewBlock::setDisplayMetrics(metrics);
    // The base class has already received the null metrics; the margins in force are kept.
    if (!metrics) return;
    const auto m = metrics->layoutMargins();
    // Only the top and bottom margins are taken over, and the side margins become 0.
    setLayoutMargins({m.top, 0, m.bottom, 0});
}

// The argument is ignored here and in the trailing variant: the base class is told true whatever
// the caller asks for.
void MessageSuggestionBannerView::setSeparatorDrawsFlushWithLeadingEdge(bool) {
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithLeadingEdge(true);
}

void MessageSuggestionBannerView::setSeparatorDrawsFlushWithTrailingEdge(bool) {
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithTrailingEdge(true);
}

// Reads the accessory's frame for its right edge, so layoutSubviews must place the accessory
// horizontally first. With margins in use, a left margin of 0 and an accessory starting at 274,
// the title is 274 wide.
tv::TVRect MessageSuggestionBannerView::titleControlFrame_() const {
    const tv::TVRect b = bounds();
    const auto margins = layoutMargins();
    const bool useMargins = titleControlConstraints_ && titleControlConstraints_->useLayoutMarginsGuide;
    const double x = useMargins ? b.minX() + margins.left : b.minX() + MessageSuggestionTitleControl::kViewLeadingInset;
    double right = b.maxX();
    if (accessoryView_ && titleToAccessoryConstraint_) right = accessoryView_->frame().minX() + titleToAccessoryConstraint_->constant;
    const double width = std::max(0.0, right - x);
    const double height = titleControl_->sizeThatFits({std::max(1.0, width), 0}).height;
    // The title fills the banner's height, or exceeds it when its text needs more: 60 needed in a
    // banner of 44 gives 60.
    return {x, b.minY(), width, std::max(height, b.height())};
}

void MessageSuggestionBannerView::layoutSubviews() {
    updateConstraintsIfNeeded();
    // Builds the records directly if the pass above left them missing, since the placement below
    // reads them.
    if (!didSetAccessoryViewConstraints_ || !titleControlConstraints_) updateConstraints();
    MFMessageHeaderViewBlock::layoutSubviews();
    if (!titleControl_) return;
    const tv::TVRect b = bounds();
    // The accessory is placed in two steps. Its x and width come first because the title's width
    // depends on them; its y waits until the title has been laid out, as it may follow the title's
    // first line.
    if (accessoryView_) {
        const auto fitting = accessoryView_->sizeThatFits({0, 0});
        const double width = accessoryWidthConstraint_ ? accessoryWidthConstraint_->constant : fitting.width;
        // Keeps the button at least 44 high, even for a much smaller image.
        const double height = std::max(fitting.height, 44.0);
        double x = b.maxX() - width;
        if (accessoryHorizontalConstraint_ &&
            accessoryHorizontalConstraint_->identifier == std::string(kPrefix) + "accessory.centerX-trailingAccessoryGuide") {
            const tv::TVRect guide = trailingAccessoryViewLayoutGuide();
            // Centres the button on the guide: a guide from 280 to 310 has its middle at 295, so a
            // width of 46 starts at 272.
            x = guide.minX() + guide.width() / 2 - width / 2;
        }
        accessoryView_->setFrame({x, 0, width, height});
    }
    titleControl_->setFrame(titleControlFrame_());
    titleControl_->layoutIfNeeded();
    if (accessoryView_) {
        tv::TVRect f = accessoryView_->frame();
        double centerY = b.midY();
        if (accessoryViewVerticalConstraint_ &&
            accessoryViewVerticalConstraint_->identifier == std::string(kPrefix) + "accessory.centerY-titleFirstBaseline") {
            const auto& title = titleControl_->titleLabel();
            // Adds up offsets in the banner's coordinates. A control at 0, a label at 10 and an
            // ascender of 20 put the baseline at 30; a constant of -6 makes the centre 24, and a
            // button 44 high then starts at y = 2.
            const double firstBaseline = titleControl_->frame().minY() + title->frame().minY() + title->font().ascender();
            centerY = firstBaseline + accessoryViewVerticalConstraint_->constant;
        }
        f.origin.y = centerY - f.height() / 2;
        accessoryView_->setFrame(f);
    }
    // Raised last, so that the title and accessory do not cover the separator.
    if (auto s = separator()) bringSubviewToFront(s.get());
}

void MessageSuggestionBannerView::drawAboveSubviews(tv::TVGraphics& graphics) const {
    MFMessageHeaderViewBlock::drawAboveSubviews(graphics);
    if (!subtitleStruckThrough_ || !titleControl_) return;
    const auto& label = titleControl_->subtitleLabel();
    if (label->text().empty() || label->isHidden()) return;
    // The label lies inside the title control, so its bounds are converted to the banner's
    // coordinates, in which this method draws.
    const tv::TVRect f = label->convertRectToView(label->bounds(), this);
    const auto font = label->font();
    // The line is as long as the text, but stops at the label's edge when the text is wider than
    // the label.
    const double width = std::min(f.width(), font.widthOfText(label->text()));
    // Through the middle of the lower-case letters (about 0.36 of the cap
    // height above the baseline) of the one line.
    const double top = f.minY() + (f.height() - font.lineHeight()) / 2;
    // For a label at 50 that is 20 high, with a line height of 16, top is 52; an ascender of 12
    // and a cap height of 10 give 52 + 12 - 3.6 = 60.4.
    const double y = top + font.ascender() - font.capHeight() * 0.36;
    graphics.line({f.minX(), y}, {f.minX() + width, y}, label->textColor(), 1);
}

tv::TVSize MessageSuggestionBannerView::sizeThatFits(tv::TVSize size) const {
    // A width of zero or less means the current width, which is how intrinsicContentSize asks.
    const double width = size.width > 0 ? size.width : bounds().width();
    if (!titleControl_) return {width, 0};
    // Comes from the record, not from the button, so an accessory whose constraints are not built
    // yet takes no room here.
    const double accessory = accessoryWidthConstraint_ ? accessoryWidthConstraint_->constant : 0;
    const double inner = prefersFlushSeparator_() ? width - layoutMargins().left - accessory
                                                  : width - MessageSuggestionTitleControl::kViewLeadingInset - accessory;
    // The title alone decides the height. The lower limit of 1 keeps a banner narrower than its
    // inset and accessory from passing on a zero or negative width.
    return {width, titleControl_->sizeThatFits({std::max(1.0, inner), 0}).height};
}

// The height follows the banner's present width, so it can differ after a resize.
tv::TVSize MessageSuggestionBannerView::intrinsicContentSize() const { return {-1, sizeThatFits({0, 0}).height}; }

} // namespace tessel::quillon
