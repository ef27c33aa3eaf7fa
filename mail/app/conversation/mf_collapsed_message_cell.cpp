/*
 * Shows one message as a compact row and fetches its summary when the message does not have one
 * yet. A new loading context cancels the running load, refills the labels and avatar, and
 * registers the cell with the account's body loader if needed; the loader's answers then update
 * the summary or start another attempt. Work on the loader and its answers goes through one helper
 * that runs it on the main thread. Layout places the avatar first, then the labels measured from
 * it, then the status icons measured from the sender label.
 */
#include "mail/app/conversation/mf_collapsed_message_cell.h"

#include <algorithm>
#include <cmath>

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/content/mf_interface_direction.h"
#include "mail/app/content/mf_view_debugging.h"
#include "mail/app/model/mail_app_services.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

// Seconds from 1970 to the platform's reference date (2001).
constexpr double kReferenceDateOffset = 978307200;
// Labels drawn in the vibrant look (placeholders, the date).
constexpr int64_t kVibrantTag = 0x5642;

void applyVibrancy(bool on, tv::TVLabel& label) {
    label.setTextColor(on ? TVColorQuillon::mailVibrantDarkColor() : tv::TVColor::blackColor());
    // The tag records the look, so labelIsVibrant can read it back without comparing colors.
    label.setTag(on ? kVibrantTag : 0);
    // Vibrant text darkens the card under it (plus-darker) instead of covering it.
    label.layer().compositingFilter = on ? tv::kTVFilterPlusD : "";
}

// Whether the text's first strong character reads right to left (Hebrew,
// Arabic and the scripts around them).
bool readsRightToLeft(const std::string& text) {
    // Decodes UTF-8 by hand up to the first character that settles the direction. The bytes D7 90
    // give 0x17 << 6 | 0x10 = 0x5D0, a Hebrew letter, so the answer is true. The length checks
    // keep a sequence cut off at the end of the text from being read past it; its lead byte is
    // then taken alone.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xf0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3fu) << 12) | ((text[i + 2] & 0x3fu) << 6) | (text[i + 3] & 0x3fu);
            n = 4;
        } else if (c >= 0xe0 && i + 2 < text.size()) {
            cp = ((c & 0x0fu) << 12) | ((text[i + 1] & 0x3fu) << 6) | (text[i + 2] & 0x3fu);
            n = 3;
        } else if (c >= 0xc0 && i + 1 < text.size()) {
            cp = ((c & 0x1fu) << 6) | (text[i + 1] & 0x3fu);
            n = 2;
        }
        i += n;
        if ((cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfefc)) return true;
        // Latin, Greek and Cyrillic letters settle on left to right. Digits, spaces, ASCII
        // punctuation and characters outside both sets are passed over, so a text that starts with
        // a number is judged by what follows. A text with no deciding character counts as left to
        // right.
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xc0 && cp < 0x0590)) return false;
    }
    return false;
}

bool hasAttachments(const mail::MFMailMessage& message) {
    // Only library messages can report attachments; for other kinds the cast gives null and the
    // answer is false.
    auto* stored = dynamic_cast<const mail::MFLibraryMessage*>(&message);
    return stored && stored->hasAttachments();
}

MessageBodyLoaderRef bodyLoaderFor(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    // A message without a mailbox passes a null account on, and the caller checks the loader it
    // gets back before using it.
    auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    return MessageBodyLoader::loaderForAccount(account);
}

} // namespace

MFCollapsedMessageCell::MFCollapsedMessageCell(std::string reuseIdentifier)
    : MFConversationViewCell(std::move(reuseIdentifier)) {
    _createPrimaryViews();
    // The callback captures a raw this, which is why the destructor has to remove the observer.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, compose::MFFontMetricCacheInvalidationNotification, nullptr,
        [this](const gnd::GndNotification&) { _fontMetricCacheDidInvalidate(); });
    setRoundsCellCorners(true);
}

MFCollapsedMessageCell::~MFCollapsedMessageCell() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (loader_) loader_->removeSingleMessageClient(this);
}

double MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(const MFMessageDisplayMetrics& metrics) {
    const double B = metrics.baselineToBaselineSpacingInConversation();
    double height = metrics.topToSenderBaselineInConversation() + B + metrics.messageBottomPaddingInConversation();
    // Large text needs two more lines: the date moves to a line of its own and the summary may
    // take two. With 24 to the sender baseline, a spacing of 20 and 12 at the bottom, the height
    // is 56, or 96 with large text. Keep this in step with layoutSubviews and
    // _updateSummaryNumberOfLines.
    if (compose::MFAccessibilityLargeTextEnabled()) height += 2 * B;
    return height;
}

MessageStatusIndicatorOptions MFCollapsedMessageCell::statusIndicatorOptionsForMessage(uint64_t messageFlags,
                                                                                       uint64_t conversationFlags,
                                                                                       bool attachments) {
    auto options = MessageStatusIndicatorManager::statusIndicatorOptionsForMessageFlagsConversationFlags(messageFlags,
                                                                                                       conversationFlags);
    // These three are added on top of the list's options, independently of each other: flags of
    // 0x104 with an attachment add all of them.
    if (attachments) options |= MessageStatusIndicatorOptionAttachment;
    if (messageFlags & 0x4) options |= MessageStatusIndicatorOptionReplied;
    if (messageFlags & 0x100) options |= MessageStatusIndicatorOptionForwarded;
    return options;
}

bool MFCollapsedMessageCell::labelIsVibrant(const tv::TVLabel& label) { return label.tag() == kVibrantTag; }

void MFCollapsedMessageCell::_createPrimaryViews() {
    card_ = std::make_shared<MFVibrantCardView>(bounds());
    // Added before the labels and the avatar so that it lies behind them.
    contentView()->addSubview(card_);
    sender_ = std::make_shared<tv::TVLabel>();
    sender_->setNumberOfLines(1);
    summary_ = std::make_shared<tv::TVLabel>();
    timestamp_ = std::make_shared<tv::TVDateLabel>();
    applyVibrancy(true, *timestamp_);
    avatar_ = std::make_shared<MFAvatarView>();
    // A provisional size until layout sets the real diameter; the avatar draws its monogram from
    // its height, and a contact may arrive before the first layout.
    avatar_->setFrame({0, 0, 32, 32});
    avatar_->setShowsContactOnTap(true);
    for (const std::shared_ptr<tv::TVView>& v : {std::static_pointer_cast<tv::TVView>(sender_),
                                                 std::static_pointer_cast<tv::TVView>(summary_),
                                                 std::static_pointer_cast<tv::TVView>(timestamp_),
                                                 std::static_pointer_cast<tv::TVView>(avatar_)})
        contentView()->addSubview(v);
    indicators_.setHidesVIPIndicator(true);
    _updateSummaryNumberOfLines();
    _updateFonts();
}

void MFCollapsedMessageCell::_updateFonts() {
    sender_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Headline));
    summary_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote));
    timestamp_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote));
}

void MFCollapsedMessageCell::_updateSummaryNumberOfLines() {
    summary_->setNumberOfLines(compose::MFAccessibilityLargeTextEnabled() ? 2 : 1);
}

void MFCollapsedMessageCell::_fontMetricCacheDidInvalidate() {
    _updateFonts();
    _updateSummaryNumberOfLines();
    // Label positions derive from font ascenders, so new fonts make the current frames out of
    // date.
    setNeedsLayout();
}

void MFCollapsedMessageCell::setHighlighted(bool highlighted) {
    MFConversationViewCell::setHighlighted(highlighted);
    card_->setBackgroundColor(highlighted ? _highlightedBackgroundColor() : TVColorQuillon::mailVibrantLightColor());
}

void MFCollapsedMessageCell::setMessageLoadingContext(compose::MFMessageLoadingContextRef context) {
    // The base class replaces the message along with the context, so the old one must be read
    // first. When both are the same, a running load and its attempt count are left alone.
    auto before = MFConversationViewCell::message();
    MFConversationViewCell::setMessageLoadingContext(std::move(context));
    auto now = MFConversationViewCell::message();
    if (now == before) return;
    // Cancelling must come before the update: the update may start a load for the new message, and
    // a later cancel would drop it and reset its count.
    _cancelBodyLoad();
    _updateForMessageLoadingContextChange();
}

void MFCollapsedMessageCell::setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
    // These values hold until the next change of message, which reads the flags from the message
    // again.
    messageFlags_ = messageFlags;
    conversationFlags_ = conversationFlags;
    _updateStatusIndicators();
}

void MFCollapsedMessageCell::_updateForMessageLoadingContextChange() {
    auto m = MFConversationViewCell::message();
    // Kept for ordering(), which the body loader uses as its client's sort value.
    shownMessage_ = m;
    std::optional<std::string> sender;
    if (m)
        if (auto first = m->firstSender()) sender = first->formatted();
    auto store = contactStore();
    // The avatar gets the formatted sender, not the shown name, because it looks up the contact by
    // address. Without a store it still receives a contact made from the address alone.
    avatar_->displayPersonForEmailAddressUsingContactStore(sender, store ? store->cnStore() : nullptr);
    std::string name;
    if (store && sender) name = store->displayNameForEmailAddress(sender).value_or("");
    else if (m && m->firstSender()) name = m->firstSender()->displayName.empty() ? m->firstSender()->address
                                                                                 : m->firstSender()->displayName;
    sender_->setText(name);
    // A summary without headers does not count as loaded, so the body is requested in that case
    // too.
    if (m && m->summary() && m->headersIfAvailable()) {
        _updateSummaryDidCompleteLoad(true);
    } else {
        _requestMessageBody();
        _updateSummaryDidCompleteLoad(false);
    }
    // 0 is the engine's "no Date header": such a row shows no date rather than 1 January 1970.
    if (m && m->dateSent() > 0)
        timestamp_->setTimeInterval(static_cast<double>(m->dateSent()) - kReferenceDateOffset);
    else
        timestamp_->setText({});
    // The icons are not refreshed here; the layout requested below does it, once the sender label
    // has its new frame.
    messageFlags_ = m ? m->messageFlags() : 0;
    conversationFlags_ = m ? m->conversationFlags() : 0;
    setNeedsLayout();
}

void MFCollapsedMessageCell::_updateSummaryDidCompleteLoad(bool didComplete) {
    auto m = MFConversationViewCell::message();
    const std::string summary = m && m->summary() ? *m->summary() : std::string();
    // didComplete matters only without a summary: it chooses between the text for a message with
    // no body and the one for a load still running. An existing summary is shown either way.
    if (summary.empty()) {
        summary_->setText(MFLocalizedString(didComplete ? "NO_BODY" : "LOADING"));
        applyVibrancy(true, *summary_);
    } else {
        summary_->setText(summary);
        applyVibrancy(false, *summary_);
    }
    setNeedsLayout();
}

void MFCollapsedMessageCell::onMainThread_(std::function<void(MFCollapsedMessageCell&)> work) {
    // On the main thread the work runs at once, before the call returns. setMessageLoadingContext
    // depends on this to have the old load cancelled before the new one starts.
    if (gnd::GndThread::isMainThread()) {
        work(*this);
        return;
    }
    // Queued work holds the cell weakly and is dropped if the cell is gone by the time it runs.
    std::weak_ptr<tv::TVResponder> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, work = std::move(work)] {
        if (auto self = std::dynamic_pointer_cast<MFCollapsedMessageCell>(weak.lock())) work(*self);
    });
}

void MFCollapsedMessageCell::_requestMessageBody() {
    onMainThread_([](MFCollapsedMessageCell& cell) {
        auto m = cell.MFConversationViewCell::message();
        // Counts requests, not failures; notifyContentsUnavailableForMessageError uses the count
        // to end its retries.
        ++cell.loadAttempts_;
        if (!m) return;
        // shared_from_this needs a cell owned by a shared_ptr, so a load must not be started from
        // the constructor.
        auto self = std::dynamic_pointer_cast<MFCollapsedMessageCell>(cell.shared_from_this());
        cell.loader_ = bodyLoaderFor(*m);
        if (cell.loader_ && self) cell.loader_->addSingleMessageClient(self);
    });
}

void MFCollapsedMessageCell::_cancelBodyLoad() {
    onMainThread_([](MFCollapsedMessageCell& cell) {
        // Each new message starts with its full number of attempts.
        cell.loadAttempts_ = 0;
        if (cell.loader_) cell.loader_->removeSingleMessageClient(&cell);
        cell.loader_.reset();
    });
}

int64_t MFCollapsedMessageCell::priority() {
    auto services = MailAppServices::shared();
    // In the background, or without app services, the cell's loads fall to priority 0.
    return services && services->isApplicationForeground() ? 200 : 0;
}

double MFCollapsedMessageCell::ordering() {
    auto m = shownMessage_;
    // The value grows with the date received, and is 0 without a message.
    return m ? static_cast<double>(m->dateReceived()) : 0;
}

void MFCollapsedMessageCell::notifyContentsAvailableForMessage(const std::string& summary,
                                                              const mail::MFMailMessageRef& message) {
    onMainThread_([summary, message](MFCollapsedMessageCell& cell) {
        // Checked on the main thread when the work runs, since the cell may have moved on to
        // another message while the answer was queued.
        if (!message || message != cell.MFConversationViewCell::message()) return;
        // A summary the message already has is kept. If the delivered one is empty, the row ends
        // up showing the text for a message with no body.
        if (!message->summary()) message->setSummary(summary);
        cell._updateSummaryDidCompleteLoad(true);
    });
}

void MFCollapsedMessageCell::notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) {
    onMainThread_([message, error](MFCollapsedMessageCell& cell) {
        if (!message || message != cell.MFConversationViewCell::message()) return;
        // An error ends the load at once. Otherwise the request is repeated: the first makes the
        // count 1, three repeats bring it to 4, and the fourth failure passes the limit and shows
        // the final state.
        if (error || cell.loadAttempts_ > 3)
            cell._updateSummaryDidCompleteLoad(true);
        else
            cell._requestMessageBody();
    });
}

// ---- Layout ----

void MFCollapsedMessageCell::layoutSubviews() {
    MFConversationViewCell::layoutSubviews();
    card_->setFrame(contentView()->bounds());
    auto metrics = displayMetrics();
    // Without metrics the labels, avatar and icons keep their present frames.
    if (!metrics) return;
    const double T = metrics->topToSenderBaselineInConversation();
    const double B = metrics->baselineToBaselineSpacingInConversation();
    const double S = metrics->minHorizontalSpacing();
    const double D = metrics->avatarDiameterForCurrentContentSize();
    const auto margins = contentView()->layoutMargins();
    const bool rtl = MFListPrefersRightToLeft();
    const double leadingMargin = rtl ? margins.right : margins.left;
    const double trailingMargin = rtl ? margins.left : margins.right;
    // The edge inset is 10 less than the trailing margin but not below the minimum spacing: with a
    // spacing of 8, a margin of 20 gives 10 and a margin of 16 gives 8.
    const double A = std::max(S, trailingMargin - 10);
    const double W = contentView()->bounds().width();
    const double L = leadingMargin;
    const bool large = compose::MFAccessibilityLargeTextEnabled();

    // The avatar's bottom edge sits on the summary baseline, or on the sender baseline with large
    // text. With T = 24, B = 20 and D = 32 the top is at 12 and the bottom at 44.
    avatar_->setFrame({rtl ? A : W - A - D, large ? T - D : T + B - D, D, D});
    // The alignment follows the text's own direction, so a Hebrew summary is set right even in a
    // left-to-right interface.
    summary_->setTextAlignment(readsRightToLeft(summary_->text()) ? tv::TVTextAlignment::Right : tv::TVTextAlignment::Left);

    // Places a label between two neighbors, where a null neighbor stands for the margin on that
    // side. Callers think in leading and trailing, and the swap below turns that into left and
    // right. A stretched label fills the gap; any other keeps its fitted width and stays next to
    // its trailing neighbor.
    auto place = [&](tv::TVLabel& label, tv::TVView* leading, tv::TVView* trailing, bool stretch, double baseline) {
        tv::TVView* left = rtl ? trailing : leading;
        tv::TVView* right = rtl ? leading : trailing;
        const double leftEdge = left ? left->frame().maxX() + S : (rtl ? A : L);
        const double rightEdge = right ? right->frame().minX() - S : (rtl ? W - L : W - A);
        const tv::TVSize fitted = label.sizeThatFits({std::max(0.0, rightEdge - leftEdge), 0});
        // With the avatar's left edge at 278 and a spacing of 8, the right edge is 270, so a date
        // 50 wide starts at 220. Right to left, the avatar is the left neighbor and the date
        // starts just after it.
        const double x = (left || stretch) ? leftEdge : rightEdge - fitted.width;
        const double width = stretch ? rightEdge - leftEdge : fitted.width;
        // Subtracting the ascender puts the text's baseline, not its top, at the given height,
        // which lines up labels in different fonts.
        const double y = MFRoundToScreenPixels(baseline - label.font().ascender());
        label.setFrame({x, y, std::max(0.0, width), fitted.height});
    };
    if (!large) {
        // The order matters: the date is measured from the avatar's frame, and the sender then
        // fills what the date leaves.
        place(*timestamp_, nullptr, avatar_.get(), false, T);
        place(*sender_, nullptr, timestamp_.get(), true, T);
        place(*summary_, nullptr, avatar_.get(), true, T + B);
    } else {
        place(*sender_, nullptr, avatar_.get(), true, T);
        // Below the sender line the avatar no longer takes up room, so the date and the summary
        // run from margin to margin.
        place(*timestamp_, nullptr, nullptr, true, T + B);
        place(*summary_, nullptr, nullptr, true, T + 2 * B);
    }
    // Must follow the labels, since the icon column is derived from the sender's frame.
    _updateStatusIndicators();
    mf_activateDebugModeIfEnabled(*this);
}

void MFCollapsedMessageCell::_updateStatusIndicators() {
    auto m = MFConversationViewCell::message();
    indicators_.setIndicatorOptions(statusIndicatorOptionsForMessage(messageFlags_, conversationFlags_, m && hasAttachments(*m)));
    // Tests the effective options, not the word just set. With nothing to show, icons left from an
    // earlier state have to be taken down here.
    if (indicators_.effectiveIndicatorOptions() == 0) {
        for (auto& view : indicators_.statusIndicatorImageViews()) view->removeFromSuperview();
        return;
    }
    auto metrics = displayMetrics();
    const double B = metrics ? metrics->baselineToBaselineSpacingInConversation() : 20;
    const bool rtl = MFListPrefersRightToLeft();
    const tv::TVRect senderFrame = sender_->frame();
    // The icons stand in the space between the cell's leading edge and the sender label, which is
    // on the right when the interface reads right to left.
    const double columnMinX = rtl ? senderFrame.maxX() : 0;
    const double columnMaxX = rtl ? bounds().width() : senderFrame.minX();
    indicators_.setUseMiniIcons(columnMaxX - columnMinX < 24);
    indicators_.updateImageViews();
    // Left to right, a column from 0 to 40 has its middle at 20, but 40 - 14 = 26 wins, and the
    // shift makes 27. In a column of 20 the middle, 10, wins over 6 and gives 11.
    double centerX = std::max((columnMinX + columnMaxX) / 2, columnMaxX - 14) + (rtl ? -1 : 1);
    const auto font = sender_->font();
    const double senderBaseline = senderFrame.minY() + font.ascender();
    // Half the capital height above the baseline is the middle of the sender's capitals, so the
    // first icon is centered on the name. Further icons follow below it, one pitch apart.
    const double firstCenterY = senderBaseline - font.capHeight() / 2;
    const double pitch = B + 1;
    auto views = indicators_.statusIndicatorImageViews();
    for (size_t i = 0; i < views.size(); ++i) {
        auto& view = views[i];
        const tv::TVSize size = view->frame().size;
        view->setFrame({MFRoundToScreenPixels(centerX - size.width / 2),
                        MFRoundToScreenPixels(firstCenterY - size.height / 2 + pitch * static_cast<double>(i)), size.width, size.height});
        // The views persist between updates, so one that is already in place only gets its new
        // frame.
        if (!view->superview()) contentView()->addSubview(view);
    }
}

} // namespace tessel::quillon
