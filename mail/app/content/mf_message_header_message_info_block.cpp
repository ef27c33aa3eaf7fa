/*
 * Shows a message's subject, its date and, if asked, its mailbox as lines spaced baseline to
 * baseline, with status indicators in a column by the trailing accessory. Display metrics set the
 * fonts and line spacing at once, while `updateConstraints` copies the other distances into
 * members that the layout and the height both read. Message and conversation flags become
 * indicator options, and `rebuildIndicators_` decides whether indicators show and asks for the
 * layout that places them. The views come from `createPrimaryViews`, which has to run before
 * metrics or a message are set.
 */
#include "mail/app/content/mf_message_header_message_info_block.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_baseline_stack_views.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/content/mf_interface_direction.h"
#include "mail/app/content/mf_subject_prefix.h"
#include "platform/composesheet/mf_date_formatting.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/patternspotter/ps_data_detectors.h"

namespace tessel::quillon {

namespace {

// Seconds from 1970 to the platform's reference date, 2001-01-01.
constexpr double kReferenceDateOffset = 978307200;

// The subject view draws its text (a plain text view draws nothing, and a
// message snapshot is the header's picture): the lines its frame holds, at
// most 13, the last one cut short at its tail.
class MFMessageInfoSubjectTextView : public tv::TVTextView {
public:
    using tv::TVTextView::TVTextView;

    void drawContent(tv::TVGraphics& graphics) const override {
        tv::TVLabel lines(bounds());
        lines.setText(text());
        lines.setFont(font());
        lines.setNumberOfLines(13);
        lines.drawContent(graphics);
    }
};

} // namespace

// ---- The block ----

MFMessageHeaderMessageInfoBlock::~MFMessageHeaderMessageInfoBlock() {
    // The controller is given the subject view as a plain pointer, so its entry has to go before
    // the view does; a later view could otherwise turn up at the same address and match it.
    if (subject_) patternspotter::PSDataDetectorController::sharedController().forgetView(subject_.get());
    if (flagStyleObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(flagStyleObserver_);
}

void MFMessageHeaderMessageInfoBlock::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    // Needs the block to be owned by a shared pointer already, so this can't run from a
    // constructor. The observer holds it weakly because only the destructor removes the observer:
    // a strong reference would keep the block alive for good.
    std::weak_ptr<MFMessageHeaderMessageInfoBlock> weak =
        std::static_pointer_cast<MFMessageHeaderMessageInfoBlock>(shared_from_this());
    flagStyleObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeFlagStyleNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->rebuildIndicators_();
        });
    labelStack_ = mf_baselineAlignedVerticalStackView();
    addSubview(labelStack_);
    subject_ = std::make_shared<MFMessageInfoSubjectTextView>();
    subject_->setBackgroundColor(tv::TVColor::clearColor());
    subject_->setClipsToBounds(false);
    // The order of the arranged list is the order of the lines, since `layoutSubviews` walks it:
    // subject, date, then the mailbox if shown.
    labelStack_->addArrangedSubview(subject_);
    timestamp_ = std::make_shared<tv::TVLabel>();
    timestamp_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    timestamp_->setNumberOfLines(usingLargeTextLayout() ? 0 : 1);
    timestamp_->setAccessibilityIdentifier("MessageDateLabel");
    labelStack_->addArrangedSubview(timestamp_);
    // Affects only which view draws on top; the date stays the second line.
    labelStack_->sendSubviewToBack(timestamp_.get());
    // The VIP state is still tracked and passed along in `indicatorOptions`; leaving it out of the
    // display is up to `indicators_`.
    indicators_.setHidesVIPIndicator(true);
}

void MFMessageHeaderMessageInfoBlock::initializePrimaryLayoutConstraints() {
    MFMessageHeaderViewBlock::initializePrimaryLayoutConstraints();
    subjectBaseline_ = 0;
    bottomPadding_ = 0;
    indicatorGuideExtra_ = 0;
}

void MFMessageHeaderMessageInfoBlock::updateConstraints() {
    MFMessageHeaderViewBlock::updateConstraints();
    // Without metrics the last distances stay, or the zeros set at the start. Layout reads these
    // copies, so new metrics move the subject's baseline only once this has run.
    if (!displayMetrics()) return;
    subjectBaseline_ = displayMetrics()->firstSeparatorToSubjectBaseline();
    bottomPadding_ = displayMetrics()->headerBottomPadding();
    indicatorGuideExtra_ = displayMetrics()->avatarDiameterForCurrentContentSize();
}

void MFMessageHeaderMessageInfoBlock::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    MFMessageHeaderViewBlock::setDisplayMetrics(std::move(metrics));
    // Read back through the getter because the parameter has been moved from. Clearing the metrics
    // leaves the fonts and spacing as they were.
    if (!displayMetrics()) return;
    updateFonts_();
    labelStack_->setSpacing(displayMetrics()->baselineToBaselineSpacing());
}

tv::TVFont MFMessageHeaderMessageInfoBlock::subjectFont_() const {
    // The two layouts need separate keys: under a shared one, whichever font was cached first
    // would serve both. Having no metrics counts as regular.
    auto& cache = compose::MFFontMetricCache::sharedFontMetricCache();
    if (displayMetrics() && displayMetrics()->hasCompactLayout())
        return cache.cachedFontForKey("MFMessageHeaderMessageInfoBlock.compactSubjectFont", [] {
            return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Headline1,
                                                                   tv::TVFontSymbolicTraitTightLeading);
        });
    return cache.cachedFontForKey("MFMessageHeaderMessageInfoBlock.regularSubjectFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Title2, tv::TVFontSymbolicTraitBold);
    });
}

void MFMessageHeaderMessageInfoBlock::updateFonts_() {
    subject_->setFont(subjectFont_());
    const auto small = compose::MFFontMetricCache::sharedFontMetricCache().cachedPreferredFontForStyle(
        tv::TVFontTextStyle::Subheadline);
    // The date and the mailbox have to share a font, because `layoutSubviews` measures both lines
    // with the date's.
    timestamp_->setFont(small);
    if (mailbox_) mailbox_->setFont(small);
    updateMailboxLabel_();
}

void MFMessageHeaderMessageInfoBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    MFMessageHeaderViewBlock::displayMessage(context);
    const auto message = context ? context->message() : nullptr;
    const std::string subject = message ? message->subject() : std::string();
    // The subject's reply and forward prefixes read in the reader's language, as in the list.
    subject_->setText(subject.empty() ? MFLocalizedString("NO_SUBJECT") : mf_stringByLocalizingReOrFwdPrefix(subject));
    // What the detectors find in the subject (an event) is named and dated
    // by the message; a reused block never keeps the last message's.
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    // Starts empty for each message and is filled only when there is a subject, so a message
    // without one clears the view's entry below.
    patternspotter::PSDetectionContext detection;
    if (!subject.empty()) {
        detection.eventTitle = subjectNotIncludingReAndFwdPrefix(subject);
        // A non-empty subject means there is a message, so no null check is needed. The date is
        // passed on in seconds from 1970, unlike the timestamp below.
        if (message->dateSent() != 0) detection.referenceDate = message->dateSent();
    }
    if (detection.empty()) detectors.forgetView(subject_.get());
    else detectors.setDetectionContextForView(subject_.get(), std::move(detection));
    updateMailboxLabel_();
    std::optional<double> sent;
    // The formatter gets seconds from 2001, so a date sent of 978307260 becomes 60. Zero means no
    // date; converted, it would show as the start of 1970.
    if (message && message->dateSent() != 0) sent = double(message->dateSent()) - kReferenceDateOffset;
    timestamp_->setText(compose::mf_formatDateShortStyle(sent, false));
    if (message) setMessageFlagsConversationFlags(message->messageFlags(), message->conversationFlags());
    setNeedsLayout();
}

MessageStatusIndicatorOptions MFMessageHeaderMessageInfoBlock::indicatorOptions() const {
    MessageStatusIndicatorOptions options = 0;
    if (unread_) options |= MessageStatusIndicatorOptionUnread;
    if (vip_) options |= MessageStatusIndicatorOptionVIP;
    if (flagged_) options |= MessageStatusIndicatorOptionFlagged;
    if (notify_) options |= MessageStatusIndicatorOptionNotify;
    if (mute_) options |= MessageStatusIndicatorOptionMute;
    return options;
}

void MFMessageHeaderMessageInfoBlock::setMessageFlagsConversationFlags(uint64_t messageFlags,
                                                                       uint64_t conversationFlags) {
    // Bit 0 of the message flags means read, so it is inverted: 0x11 is a read, flagged message,
    // and 0 is an unread one with no other mark.
    const bool unread = !(messageFlags & 0x1), flagged = (messageFlags >> 4) & 1, vip = (messageFlags >> 24) & 1;
    const bool notify = conversationFlags & 0x1, mute = (conversationFlags >> 1) & 1;
    // `haveFlags_` lets the first call through even when its flags equal the members' initial
    // values; after that, unchanged flags cost no rebuild.
    if (haveFlags_ && unread == unread_ && flagged == flagged_ && vip == vip_ && notify == notify_ && mute == mute_)
        return;
    haveFlags_ = true;
    unread_ = unread;
    flagged_ = flagged;
    vip_ = vip;
    notify_ = notify;
    mute_ = mute;
    rebuildIndicators_();
}

void MFMessageHeaderMessageInfoBlock::rebuildIndicators_() {
    // Has to be read before the new options go in. Only a change between none and some flips
    // `displayingIndicators_` and asks for new constraints; going from unread to unread and
    // flagged asks for layout alone.
    const bool before = indicators_.effectiveIndicatorOptions() != 0;
    indicators_.setIndicatorOptions(indicatorOptions());
    const bool now = indicators_.effectiveIndicatorOptions() != 0;
    if (before != now) {
        displayingIndicators_ = now;
        setNeedsUpdateConstraints();
    }
    if (displayingIndicators_) {
        setNeedsLayout();
    } else {
        // Done here because `layoutSubviews` returns early when no indicators show and would leave
        // the old images up. Once off their superview, they can be added again by a later pass.
        for (const auto& v : placed_) v->removeFromSuperview();
        placed_.clear();
    }
}

void MFMessageHeaderMessageInfoBlock::setShowsSourceMailbox(bool shows) {
    showsSourceMailbox_ = shows;
    if (shows) {
        // Made the first time it is shown and kept while hidden, so showing it again reuses the
        // same label.
        if (!mailbox_) {
            mailbox_ = std::make_shared<tv::TVLabel>();
            mailbox_->setFont(timestamp_->font());
            mailbox_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
            mailbox_->setAccessibilityIdentifier("MessageMailboxLabel");
        }
        labelStack_->addArrangedSubview(mailbox_);
        // Added only if the arranged call has not already made it a subview of the stack.
        if (mailbox_->superview() != labelStack_) labelStack_->addSubview(mailbox_);
    } else if (mailbox_) {
        labelStack_->removeArrangedSubview(mailbox_.get());
        mailbox_->removeFromSuperview();
    }
    updateMailboxLabel_();
}

void MFMessageHeaderMessageInfoBlock::setMailboxDescription(std::string description) {
    // Kept even while there is no label; `setShowsSourceMailbox` fills the label from it later.
    mailboxDescription_ = std::move(description);
    updateMailboxLabel_();
}

void MFMessageHeaderMessageInfoBlock::updateMailboxLabel_() {
    if (!mailbox_) return;
    // The icon and the blank runs before the text are attachments the
    // label draws; the text is what reads.
    mailbox_->setText(mailboxDescription_);
}

tv::TVRect MFMessageHeaderMessageInfoBlock::statusIndicatorLayoutGuide() const {
    const auto accessory = trailingAccessoryViewLayoutGuide();
    // Centred on the accessory and wider by the scaled avatar diameter. For an accessory from 300
    // to 320 and a diameter of 36, the guide is 56 wide, from 282 to 338, and ends at the
    // subject's baseline.
    const double width = accessory.width() + indicatorGuideExtra_;
    return {accessory.midX() - width / 2, 0, width, subjectBaseline_};
}

tv::TVSize MFMessageHeaderMessageInfoBlock::intrinsicContentSize() const {
    // The stack's last baseline plus the bottom padding.
    double last = subjectBaseline_;
    // Hidden lines take no room, matching the layout. With a first baseline at 30, a spacing of
    // 22, three lines shown and 20 of padding, the height is 30 + 44 + 20 = 94.
    size_t shown = 0;
    for (const auto& v : labelStack_->arrangedSubviews())
        if (!v->isHidden()) ++shown;
    if (shown > 1) last += double(shown - 1) * labelStack_->spacing();
    return {bounds().width(), last + bottomPadding_};
}

void MFMessageHeaderMessageInfoBlock::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    // Taken after the base class's layout, which may move the accessory the guide is built on.
    const auto guide = statusIndicatorLayoutGuide();
    // Baseline to baseline: the subject's first baseline sits at
    // `subjectBaseline_`, each later label one spacing lower.
    const double leading = layoutMargins().left;
    // The lines stop at the guide's left edge whether or not indicators show, so the text keeps
    // its width when they come and go.
    const double width = std::max(0.0, guide.minX() - leading);
    double baseline = subjectBaseline_;
    double top = baseline - subject_->font().ascender();
    labelStack_->setFrame({leading, top, width, intrinsicContentSize().height - top});
    for (const auto& v : labelStack_->arrangedSubviews()) {
        if (v->isHidden()) continue;
        const tv::TVFont font = v == subject_ ? subject_->font() : timestamp_->font();
        // Frames are relative to the stack, hence the `- top`. With the subject's baseline at 30
        // and an ascender of 20, `top` is 10 and the subject sits at 0; with a spacing of 22 and
        // an ascender of 14, the date sits at 52 - 14 - 10 = 28.
        v->setFrame({0, baseline - font.ascender() - top, width, font.lineHeight()});
        baseline += labelStack_->spacing();
    }
    if (!displayingIndicators_) return;
    // Has to come before the views are fetched and measured below.
    indicators_.updateImageViews();
    const double h = displayMetrics() ? displayMetrics()->statusIndicatorHorizontalSpacing() : 8;
    const double vSpacing = displayMetrics() ? displayMetrics()->statusIndicatorVerticalSpacing() : 0;
    const bool regular = displayMetrics() && !displayMetrics()->hasCompactLayout();
    const auto window = this->window();
    // Outside a window the direction is taken as left to right.
    const bool rtl = window && mf_prefersRightToLeftInterfaceLayout(*window);
    const auto views = indicators_.statusIndicatorImageViews();
    for (size_t i = 0; i < views.size(); ++i) {
        const auto& view = views[i];
        const double w = view->bounds().width(), ht = view->bounds().height();
        double py = guide.maxY() - ht;
        double px = guide.midX() - w / 2;
        if (i == 0 && regular) py -= 1;
        if (i == 1) py += vSpacing;
        // The first two images share a column and the rest form a second one beside it, starting
        // level with image 1. With 12-point images, a guide centred on 310 and ending at 30, and
        // spacings of 8 across and 20 down, the compact layout gives (304, 18), (304, 38), (284,
        // 38) and (284, 58). Right to left, the second column goes to the other side.
        if (i >= 2) {
            px += rtl ? h + w : -(h + w);
            py += vSpacing * double(i - 1);
        }
        // An image already in place is only moved, so `placed_` gets it once and
        // `rebuildIndicators_` can take down all that were added.
        if (!view->superview()) {
            addSubview(view);
            placed_.push_back(view);
        }
        // Centring can give half points, such as 303.5 for a 13-point image around 310. Only the
        // origin is rounded; the image keeps its size.
        view->setFrame({MFRoundToScreenPixels(px), MFRoundToScreenPixels(py), w, ht});
    }
}

} // namespace tessel::quillon
