#include "mail/app/list/mailbox_content_view_cell.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "mail/app/content/mf_subject_prefix.h"
#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/list/mf_search_term_matching.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/conversation/mf_ui_state_captor.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_range.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

using tv::TVPoint;
using tv::TVRect;
using tv::TVSize;
using Values = MailboxContentViewCellLayoutValues;

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "MessageListCell");
    return kLog;
}

constexpr double kChevronBoxSide = 19;
constexpr double kChevronBoxHalf = 9.5;

double pr(double v) { return Values::pixelRounded(v); }

TVRect integral(const TVRect& r) {
    double scale = tv::TVScreen::mainScreen().scale();
    if (!(scale > 0)) scale = 1;
    double x0 = std::floor(r.minX() * scale + 1e-9) / scale, y0 = std::floor(r.minY() * scale + 1e-9) / scale;
    double x1 = std::ceil(r.maxX() * scale - 1e-9) / scale, y1 = std::ceil(r.maxY() * scale - 1e-9) / scale;
    return TVRect(x0, y0, x1 - x0, y1 - y0);
}

// The frame origin that puts a line of `font` with its first baseline at `p`,
// and back.
TVPoint originForBaseline(const tv::TVFont& font, TVPoint p) { return {p.x, p.y - font.ascender()}; }
TVPoint baselineForOrigin(const tv::TVFont& font, TVPoint p) { return {p.x, p.y + font.ascender()}; }

tv::TVImagePtr chevronImage(int64_t type, bool rtl) {
    struct Images {
        tv::TVImagePtr single, doubled;
    };
    static const Images ltrImages{
        tv::TVImage::imageNamed("MFSingleChevron", {8, 13})->_flatImageWithColor(TVColorQuillon::systemGrayColor()),
        tv::TVImage::imageNamed("MFDoubleChevron", {13, 13})->_flatImageWithColor(tv::TVColor::systemBlueColor())};
    static const Images rtlImages{ltrImages.single->imageWithHorizontallyFlippedOrientation(),
                                  ltrImages.doubled->imageWithHorizontallyFlippedOrientation()};
    const Images& images = rtl ? rtlImages : ltrImages;
    if (type == kMailboxContentChevronSingle) return images.single;
    if (type == kMailboxContentChevronDisclosure) return images.doubled;
    return nullptr;
}

// Whether the text's first strong character is right to left (Hebrew and
// Arabic blocks).
bool isNaturallyRTL(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (std::isalpha(c)) return false;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        cp = n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if ((cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff)) return true;
        if (cp >= 0x00c0) return false;
        i += n;
    }
    return false;
}


std::shared_ptr<tv::TVAttributedString> attributed(const std::string& text, const tv::TVFont& font, tv::TVColor color,
                                                   tv::TVLineBreakMode mode, double hyphenation = 0) {
    tv::TVTextAttributes attributes;
    attributes.font = font;
    attributes.color = color;
    attributes.lineBreakMode = mode;
    attributes.hyphenationFactor = hyphenation;
    return std::make_shared<tv::TVAttributedString>(text, attributes);
}

std::shared_ptr<const tv::TVAttributedString> highlighted(std::shared_ptr<tv::TVAttributedString> base,
                                                          const std::vector<tv::TVTextRange>& ranges) {
    if (!base || base->length() == 0) return nullptr;
    for (const auto& r : ranges) base->addColorInRange(MFBlackColorTowardWhite(0), r);
    return base;
}

// The body loader of the account the message's mailbox belongs to.
std::shared_ptr<MessageBodyLoader> bodyLoaderForMessage(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    return MessageBodyLoader::loaderForAccount(account);
}

} // namespace

// ---- Search term ranges ----

namespace {

// The matcher's ranges count UTF-16 units; the drawing code counts bytes.
std::vector<tv::TVTextRange> byteRanges(const std::string& text, const std::optional<quillon::MFSearchTermRanges>& ranges) {
    std::vector<tv::TVTextRange> out;
    if (!ranges) return out;
    const std::u16string text16 = gnd::GndUTF16FromUTF8(text);
    for (const gnd::GndRange& r : *ranges) {
        const gnd::GndRange bytes = gnd::GndUTF8RangeFromUTF16Range(text16, r);
        if (bytes.found() && bytes.location >= 0 && bytes.length > 0)
            out.push_back({size_t(bytes.location), size_t(bytes.length)});
    }
    return out;
}

} // namespace

std::vector<tv::TVTextRange> MFCopyRangesOfSearchTermsInString(const std::vector<std::string>& terms,
                                                              const std::string& text, uint64_t options) {
    if (terms.empty() || text.empty()) return {};
    const auto searchTerms = quillon::MFSearchTermsForStrings(terms);
    return byteRanges(text, quillon::MFCopyRangesOfSearchTermsInString(text, searchTerms, options, nullptr));
}

std::string MFCopyAddressListStringWithSearchTermRanges(const std::vector<mail::MFAddress>& addresses,
                                                        const std::vector<std::string>& terms, uint64_t options,
                                                        std::vector<tv::TVTextRange>* ranges) {
    if (ranges) ranges->clear();
    std::vector<std::string> formatted;
    formatted.reserve(addresses.size());
    for (const auto& a : addresses) formatted.push_back(a.displayName.empty() ? a.address : a.formatted());
    std::optional<quillon::MFSearchTermRanges> found;
    const std::string line =
        quillon::MFCopyAddressListStringWithSearchTermRanges(formatted, quillon::MFSearchTermsForStrings(terms), options, &found)
            .value_or(std::string());
    if (ranges) *ranges = byteRanges(line, found);
    return line;
}

// ---- Creation ----

MailboxContentViewCell::MailboxContentViewCell(std::string reuseIdentifier)
    : MFSwipableTableViewCell(tv::TVTableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setClipsToBounds(true);
    setAutoresizesSubviews(true);
    selectedBackgroundView_ = std::make_shared<tv::TVView>();
    multipleSelectionBackgroundView_ = std::make_shared<tv::TVView>();
    setSelectedBackgroundView(selectedBackgroundView_);
    setMultipleSelectionBackgroundView(multipleSelectionBackgroundView_);
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    // Handlers reach the cell only through its address, which the
    // destructor withdraws first; work off the main thread is posted with a
    // weak hold taken on the main thread.
    nc.addObserver(this, tv::TVApplicationSignificantTimeChangeNotification, nullptr,
                   [this](const gnd::GndNotification&) { _significantTimeChange(); });
    nc.addObserver(this, kMailboxContentViewCellLayoutValuesDidChange, nullptr,
                   [this](const gnd::GndNotification& n) { _layoutValuesDidChange(n.object); });
}

MailboxContentViewCell::~MailboxContentViewCell() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (removeFromMBL_ && message_)
        if (auto loader = bodyLoaderForMessage(*message_)) loader->removeSingleMessageClient(this);
}

std::string MailboxContentViewCell::description() const {
    char buffer[160];
    TVRect f = frame();
    std::snprintf(buffer, sizeof buffer, "<%s: %p; frame = (%g %g; %g %g); subject = '", className().c_str(),
                  static_cast<const void*>(this), f.minX(), f.minY(), f.width(), f.height());
    return std::string(buffer) + MFUIStateCaptor::sharedCaptor().redactedStringForString(subject_) + "'>";
}

std::map<std::string, std::string> MailboxContentViewCell::_scriptingInfo() const {
    return {{"ID", address_ + " (" + subject_ + ")"}};
}

// ---- Class methods ----

double MailboxContentViewCell::defaultRowHeight() { return Values::sharedDefaultInstance().defaultRowHeight(); }
double MailboxContentViewCell::compactRowHeight() { return Values::sharedDefaultInstance().compactRowHeight(); }
double MailboxContentViewCell::expandedRowHeight() { return Values::sharedExpandedInstance().defaultRowHeight(); }
double MailboxContentViewCell::topHitsRowHeight() { return Values::sharedTopHitsInstance().defaultRowHeight(); }
void MailboxContentViewCell::invalidateCachedLayoutInformation() { Values::invalidateSharedInstances(); }

double MailboxContentViewCell::dynamicRowHeightWithSummaryBounds(const std::string& summary, const TVRect& bounds) {
    return Values::sharedDefaultInstance().heightWithNumberOfSummaryLines(actualLineCountForSummaryBounds(summary, bounds));
}

int64_t MailboxContentViewCell::actualLineCountForSummaryBounds(const std::string& summary, const TVRect& bounds) {
    auto& values = Values::sharedDefaultInstance();
    const double L = values.leading();
    const int64_t M = values.linesOfSummaryForCompact(false);
    auto font = values.summaryFont();
    MFSimpleLabel scratch;
    scratch.setFrame(TVRect(bounds.minX() + L, bounds.minY(), bounds.width() - L, bounds.height()));
    tv::TVStringDrawingContext context;
    auto text = attributed(summary, font, tv::TVColor::blackColor(), tv::TVLineBreakMode::WordWrapping);
    double H = context
                   .boundingRectWithSize(*text, TVSize{scratch.frame().width(), 0}, tv::TVStringDrawingUsesLineFragmentOrigin)
                   .height();
    double per = font._bodyLeading() - font.descender();
    int64_t lines = per > 0 ? static_cast<int64_t>(std::ceil(H / per - 1e-9)) : 0;
    return std::min(lines, M);
}

// ---- Layout values and backgrounds ----

MailboxContentViewCellLayoutValues& MailboxContentViewCell::layoutValues() {
    if (!layoutValues_) {
        if (entryStyle_ == MailboxContentEntryStyleExpanded) layoutValues_ = &Values::sharedExpandedInstance();
        else if (entryStyle_ == MailboxContentEntryStyleTopHit) layoutValues_ = &Values::sharedTopHitsInstance();
        else layoutValues_ = &Values::sharedDefaultInstance();
        _updateCellBackgroundColors();
    }
    return *layoutValues_;
}

void MailboxContentViewCell::setEntryStyle(uint64_t style) {
    if (style == entryStyle_) return;
    entryStyle_ = style;
    layoutValues_ = nullptr;
}

void MailboxContentViewCell::_updateCellBackgroundColors() {
    auto& v = layoutValues();
    auto normal = v.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateNormal, disclosureEnabled_);
    setBackgroundColor(normal);
    contentView()->setBackgroundColor(normal);
    selectedBackgroundView_->setBackgroundColor(
        v.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateSelected, disclosureEnabled_));
    multipleSelectionBackgroundView_->setBackgroundColor(
        v.backgroundColorForSelectedStateDisclosureEnabled(kMailboxContentCellStateMultiSelected, disclosureEnabled_));
}

// ---- Filled by the list model ----

void MailboxContentViewCell::setMessageEntryStyle(const mail::MFMailMessageRef& message, uint64_t entryStyle) {
    if (entryStyle == MailboxContentEntryStyleAutomatic) MFProgrammingError("Only the mall should handle automatic styles");
    threaded_ = entryStyle == MailboxContentEntryStyleThreaded;
    setEntryStyle(entryStyle);
    if (message != message_) {
        if (removeFromMBL_) _cancelMessageBodyLoad();
        _invalidateCachedValues();
        message_ = message;
        std::string subject = message ? message->subject() : std::string();
        if (threaded_) subject = subject.substr(mf_subjectPrefixLength(subject));
        else subject = mf_stringByLocalizingReOrFwdPrefix(subject);
        if (subject.empty()) {
            if (message) logger().notice("Message has no subject: %{public}@", std::to_string(message->messageIDHash()));
            subject_ = MFLocalizedString("NO_SUBJECT");
            subjectIsPresent_ = false;
        } else {
            subject_ = subject;
            subjectIsPresent_ = true;
        }
        if (!threaded_ && message) setTimeInterval(static_cast<double>(message->dateReceived()));
        needsSummary_ = false;
        updateFlagsFromMessageIsUnreadIsFlagged(nullptr, false, false);
    }
    const uint64_t flags = message_ ? message_->messageFlags() : 0;
    replied_ = (flags & mail::kMFMessageFlagAnswered) != 0;
    forwarded_ = (flags & mail::kMFMessageFlagForwarded) != 0;
    _updateSummary();
}

void MailboxContentViewCell::setTimeInterval(double secondsSince1970) {
    interval_ = secondsSince1970 - tv::TVTimeIntervalSince1970OfReferenceDate;
}

void MailboxContentViewCell::updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread,
                                                                    bool isFlagged) {
    if (message && message != message_ && message_) message_->setMutableInfoFromMessage(*message);
    if (threaded_) {
        replied_ = forwarded_ = false;
    } else {
        unread_ = isUnread;
        flagged_ = isFlagged;
        const uint64_t flags = message_ ? message_->messageFlags() : 0;
        const uint64_t conversation = message_ ? message_->conversationFlags() : 0;
        replied_ = (flags & mail::kMFMessageFlagAnswered) != 0;
        forwarded_ = (flags & mail::kMFMessageFlagForwarded) != 0;
        vip_ = (flags & mail::kMFMessageFlagSenderIsVIP) != 0;
        const uint64_t attachments = (flags >> 10) & 0x3f;
        hasAttachments_ = attachments >= 1 && attachments <= 62;
        notify_ = (conversation & 1) != 0;
        mute_ = (conversation & 2) != 0;
        if (message) setTimeInterval(static_cast<double>(message->dateReceived()));
    }
    setNeedsLayout();
}

void MailboxContentViewCell::setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
    bool hasUnread, bool hasAttachments, bool hasFlagged, bool hasVIP, bool hasNotify, bool hasMute, double received) {
    const double interval = received - tv::TVTimeIntervalSince1970OfReferenceDate;
    bool changed = false;
    auto store = [&changed](auto& field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    store(unread_, hasUnread);
    store(hasAttachments_, hasAttachments);
    store(flagged_, hasFlagged);
    store(vip_, hasVIP);
    store(notify_, hasNotify);
    store(mute_, hasMute);
    store(interval_, interval);
    if (changed) setNeedsLayout();
}

void MailboxContentViewCell::setHighlightedTerms(const std::vector<std::string>& terms) {
    if (terms == highlightedTerms_) return;
    highlightedTerms_ = terms;
    _invalidateCachedValues();
    setNeedsLayout();
}

void MailboxContentViewCell::setShowsBestMatchedAddress(bool shows) {
    if (shows == showsBestMatchedAddress_) return;
    showsBestMatchedAddress_ = shows;
    _invalidateCachedValues();
    setNeedsLayout();
}

void MailboxContentViewCell::setPrefersToOverFrom(bool prefers) {
    if (prefers == preferToOverFrom_) return;
    preferToOverFrom_ = prefers;
    _invalidateCachedValues();
    setNeedsLayout();
}

void MailboxContentViewCell::setMailboxName(const std::string& name) {
    if (name == mailboxName_) return;
    mailboxName_ = name;
    setNeedsLayout();
}

void MailboxContentViewCell::setAddress(const std::string& address) {
    if (address == address_) return;
    address_ = address;
    attributedAddress_.reset();
    setNeedsLayout();
}

void MailboxContentViewCell::setAddressIsPresent(bool present) {
    if (present == addressIsPresent_) return;
    addressIsPresent_ = present;
    attributedAddress_.reset();
    setNeedsLayout();
}

void MailboxContentViewCell::setShouldHighlightDate(bool highlight) {
    if (highlight == shouldHighlightDate_) return;
    shouldHighlightDate_ = highlight;
    if (dateLabel_) dateLabel_->setTextColor(_dateLabelTextColor());
    setNeedsLayout();
}

void MailboxContentViewCell::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    _updateSummary();
}

void MailboxContentViewCell::setDisplayUnreadDot(bool display) { statusIndicatorLayoutManager()->setHidesUnreadIndicator(!display); }
void MailboxContentViewCell::setDisplayVIP(bool display) { statusIndicatorLayoutManager()->setHidesVIPIndicator(!display); }

void MailboxContentViewCell::updateRecipientToCc(bool show) {
    int64_t type = kMailboxContentViewCellLabelNone;
    const uint64_t flags = message_ ? message_->messageFlags() : 0;
    if (show) {
        if (flags & mail::kMFMessageFlagToMe) type = kMailboxContentViewCellLabelTo;
        else if (flags & mail::kMFMessageFlagCcMe) type = kMailboxContentViewCellLabelCc;
    }
    if (type != recipientLabelType_) {
        recipientLabelType_ = type;
        setNeedsLayout();
    }
}

void MailboxContentViewCell::setShowsAccessorySvcIsShowingDetail(bool shows, bool detailVisible) {
    setAccessoryType(tv::TVTableViewCellAccessoryType::None);
    int64_t type = kMailboxContentChevronNone;
    if (entryStyle_ == MailboxContentEntryStyleExpanded) type = kMailboxContentChevronSpace;
    else if (shows) type = threaded_ ? kMailboxContentChevronDisclosure : (detailVisible ? kMailboxContentChevronNone : kMailboxContentChevronSingle);
    if (type != chevronType_) {
        chevronType_ = type;
        setNeedsLayout();
    }
}

// Its only caller passes NO.
void MailboxContentViewCell::setShowsAccessory(bool) { setShowsAccessorySvcIsShowingDetail(false, false); }

void MailboxContentViewCell::setShouldAnnotateReplyOrForward(bool annotate) {
    if (annotate == shouldAnnotateReplyOrForward_) return;
    shouldAnnotateReplyOrForward_ = annotate;
    attributedAddress_.reset();
    setNeedsLayout();
}

void MailboxContentViewCell::setAnnotatedRelationshipType(uint64_t type) {
    if (type == annotatedRelationshipType_) return;
    annotatedRelationshipType_ = type;
    attributedAddress_.reset();
    setNeedsLayout();
}

void MailboxContentViewCell::_invalidateCachedValues() {
    bestRecipientString_.reset();
    recipientRangeMatches_.reset();
    attributedAddress_.reset();
    attributedSubject_.reset();
    attributedSummary_.reset();
    bestMatchLabelType_ = 0;
    annotatedRelationshipType_ = 0;
}

// ---- Summary and body loading ----

void MailboxContentViewCell::_updateSummary() {
    const int64_t L = layoutValues().linesOfSummaryForCompact(compact_);
    if ((L > 0) == needsSummary_) return;
    summary_.reset();
    attributedSummary_.reset();
    if (L > 0) {
        if (message_) summary_ = message_->summary();
        auto app = MailAppController::sharedController();
        const bool launchedToTest = app && app->launchedToTest;
        if ((summary_ && message_->headersIfAvailable()) || !message_ || launchedToTest) {
            if (!summary_ || summary_->empty()) summary_ = MFLocalizedString("NO_BODY");
        } else {
            _requestMessageBodyLoadForMessage(message_);
        }
    }
    needsSummary_ = L > 0;
    setNeedsLayout();
}

void MailboxContentViewCell::forceSummaryUpdate() {
    needsSummary_ = false;
    if (message_) message_->setSummary(std::nullopt);
    _updateSummary();
}

void MailboxContentViewCell::onMainThread(std::function<void(MailboxContentViewCell&)> work) {
    if (gnd::GndThread::isMainThread()) {
        work(*this);
        return;
    }
    // A cell that is not held by a shared pointer is not reached from other
    // threads (tests make plain ones on the main thread only).
    std::weak_ptr<tv::TVResponder> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, work = std::move(work)] {
        if (auto self = std::dynamic_pointer_cast<MailboxContentViewCell>(weak.lock())) work(*self);
    });
}

void MailboxContentViewCell::_requestMessageBodyLoadForMessage(const mail::MFMailMessageRef& message) {
    onMainThread([message](MailboxContentViewCell& cell) {
        if (!message || message != cell.message_) return;
        auto loader = bodyLoaderForMessage(*message);
        auto self = std::dynamic_pointer_cast<MailboxContentViewCell>(cell.shared_from_this());
        if (!loader || !self) return;
        loader->addSingleMessageClient(self);
        cell.removeFromMBL_ = true;
    });
}

void MailboxContentViewCell::_cancelMessageBodyLoad() {
    MF_MAIN_THREAD_ASSERT();
    if (message_)
        if (auto loader = bodyLoaderForMessage(*message_)) loader->removeSingleMessageClient(this);
    removeFromMBL_ = false;
}

int64_t MailboxContentViewCell::priority() {
    auto app = MailAppController::sharedController();
    return app && app->isForeground() ? 200 : 0;
}

double MailboxContentViewCell::ordering() { return message_ ? static_cast<double>(message_->dateReceived()) : 0; }

void MailboxContentViewCell::notifyContentsAvailableForMessage(const std::string& summary,
                                                               const mail::MFMailMessageRef& message) {
    onMainThread([summary, message](MailboxContentViewCell& cell) {
        if (!message || message != cell.message_) return;
        if (cell.summary_ && *cell.summary_ == summary) return;
        cell.attributedSummary_.reset();
        message->setSummary(summary);
        cell.summary_ = summary.empty() ? MFLocalizedString("NO_BODY") : summary;
        cell.setNeedsLayout();
    });
}

void MailboxContentViewCell::notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) {
    if (!error) _requestMessageBodyLoadForMessage(message);
}

void MailboxContentViewCell::notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef& message,
                                                                                bool error) {
    if (!error) _requestMessageBodyLoadForMessage(message);
}

// ---- Texts ----

std::optional<std::string> MailboxContentViewCell::bestRecipientStringWithMatchedRangesLabelType(
    std::vector<tv::TVTextRange>* ranges, int64_t* labelType) {
    if (highlightedTerms_.empty()) return std::nullopt;
    if (!bestRecipientString_) {
        if (bestMatchLabelType_ != kMailboxContentViewCellLabelNone) MFProgrammingError("kMailboxContentViewCellLabelNone == _bestMatchLabelType");
        if (recipientRangeMatches_) MFProgrammingError("nil == _recipientRangeMatches");
        static const std::vector<mail::MFAddress> kNone;
        struct Candidate {
            const std::vector<mail::MFAddress>* list;
            int64_t type;
        };
        std::vector<Candidate> order{{message_ ? &message_->senders() : &kNone, kMailboxContentViewCellLabelFrom},
                                     {message_ ? &message_->to() : &kNone, kMailboxContentViewCellLabelTo},
                                     {message_ ? &message_->cc() : &kNone, kMailboxContentViewCellLabelCc}};
        if (preferToOverFrom_) std::rotate(order.begin(), order.begin() + 1, order.end());
        for (const auto& c : order) {
            std::vector<tv::TVTextRange> found;
            std::string joined = MFCopyAddressListStringWithSearchTermRanges(*c.list, highlightedTerms_, 3, &found);
            if (!found.empty() || !showsBestMatchedAddress_) {
                bestRecipientString_ = joined;
                recipientRangeMatches_ = found;
                if (showsBestMatchedAddress_) bestMatchLabelType_ = c.type;
                break;
            }
        }
        if (!bestRecipientString_) return std::nullopt;
    }
    if (ranges) *ranges = recipientRangeMatches_.value_or(std::vector<tv::TVTextRange>{});
    if (labelType) *labelType = bestMatchLabelType_;
    return bestRecipientString_;
}

void MailboxContentViewCell::_recalculateAttributedStrings() {
    auto& v = layoutValues();
    const tv::TVColor black = MFBlackColorTowardWhite(0);
    const tv::TVColor grey = MFDefaultGrayTextColor();
    const bool searching = !highlightedTerms_.empty();
    if (!attributedAddress_ && !address_.empty()) {
        auto font = v.addressFont();
        const auto mode = tv::TVLineBreakMode::TruncatingTail;
        std::vector<tv::TVTextRange> ranges;
        int64_t type = 0;
        if (searching) {
            if (auto best = bestRecipientStringWithMatchedRangesLabelType(&ranges, &type))
                attributedAddress_ = highlighted(attributed(*best, font, grey, mode), ranges);
            else
                attributedAddress_ = highlighted(attributed(address_, font, grey, mode), {});
        } else if (shouldAnnotateReplyOrForward_ && annotatedRelationshipType_ != 0) {
            const char* key = annotatedRelationshipType_ == kMFRelationshipAnnotationReply     ? "REPLY_ANNOTATION_FORMAT"
                              : annotatedRelationshipType_ == kMFRelationshipAnnotationDraft   ? "DRAFT_ANNOTATION_FORMAT"
                              : annotatedRelationshipType_ == kMFRelationshipAnnotationForward ? "FORWARD_ANNOTATION_FORMAT"
                                                                                               : nullptr;
            std::string format = key ? MFLocalizedString(key) : std::string();
            size_t at = format.find("%@");
            if (key && format != key && at != std::string::npos) {
                std::string text = format.substr(0, at) + address_ + format.substr(at + 2);
                size_t found = text.find(address_);
                attributedAddress_ = highlighted(attributed(text, font, grey, mode),
                                                 {tv::TVTextRange{found == std::string::npos ? 0 : found,
                                                                  found == std::string::npos ? 0 : address_.size()}});
            }
        } else {
            attributedAddress_ = highlighted(attributed(address_, font, addressIsPresent_ ? black : grey, mode), {});
        }
    }
    if (!attributedSubject_ && !subject_.empty()) {
        auto font = v.subjectFont();
        const auto mode = tv::TVLineBreakMode::TruncatingTail;
        if (searching)
            attributedSubject_ =
                highlighted(attributed(subject_, font, grey, mode), MFCopyRangesOfSearchTermsInString(highlightedTerms_, subject_, 2));
        else
            attributedSubject_ = highlighted(attributed(subject_, font, subjectIsPresent_ ? v.subjectColor() : grey, mode), {});
    }
    if (!attributedSummary_ && summary_ && !summary_->empty()) {
        auto font = v.summaryFont();
        const double hyphenation = compose::MFAccessibilityLargeTextEnabled() ? 1 : 0;
        const auto mode = tv::TVLineBreakMode::WordWrapping;
        if (searching)
            attributedSummary_ = highlighted(attributed(*summary_, font, v.summaryColor(), mode, hyphenation),
                                             MFCopyRangesOfSearchTermsInString(highlightedTerms_, *summary_, 2));
        else
            attributedSummary_ = highlighted(attributed(*summary_, font, grey, mode, hyphenation), {});
    }
}

// ---- Subviews made on demand ----

tv::TVColor MailboxContentViewCell::_dateLabelTextColor() {
    if ((!highlightedTerms_.empty() && shouldHighlightDate_) || compose::MFAccessibilityLargeTextEnabled())
        return MFBlackColorTowardWhite(0);
    return layoutValues().summaryColor();
}

tv::TVDateLabel& MailboxContentViewCell::_dateLabel() {
    if (!dateLabel_) {
        dateLabel_ = std::make_shared<tv::TVDateLabel>();
        dateLabel_->setBackgroundColor(tv::TVColor::clearColor());
        dateLabel_->setTextAlignment(tv::TVTextAlignment::Right);
        dateLabel_->setFont(layoutValues().dateFont());
        contentView()->addSubview(dateLabel_);
    }
    dateLabel_->setTextColor(_dateLabelTextColor());
    return *dateLabel_;
}

tv::TVLabel& MailboxContentViewCell::_mailboxNameLabel() {
    if (!mailboxNameLabel_) {
        mailboxNameLabel_ = std::make_shared<tv::TVLabel>();
        mailboxNameLabel_->setBackgroundColor(tv::TVColor::clearColor());
        mailboxNameLabel_->setTextColor(MFGrayColorTowardWhite(0));
        mailboxNameLabel_->setTextAlignment(tv::TVTextAlignment::Right);
        mailboxNameLabel_->setFont(layoutValues().mailboxFont());
        contentView()->addSubview(mailboxNameLabel_);
    }
    return *mailboxNameLabel_;
}

const std::shared_ptr<MFSimpleLabel>& MailboxContentViewCell::addressLabel() {
    if (!addressLabel_) {
        addressLabel_ = std::make_shared<MFSimpleLabel>();
        addressLabel_->setBackgroundColor(tv::TVColor::clearColor());
        contentView()->addSubview(addressLabel_);
    }
    return addressLabel_;
}

const std::shared_ptr<MFSimpleLabel>& MailboxContentViewCell::subjectLabel() {
    if (!subjectLabel_) {
        subjectLabel_ = std::make_shared<MFSimpleLabel>();
        subjectLabel_->setBackgroundColor(tv::TVColor::clearColor());
        subjectLabel_->setNumberOfLines(layoutValues().subjectNumberOfLines());
        contentView()->addSubview(subjectLabel_);
    }
    return subjectLabel_;
}

std::shared_ptr<tv::TVButton> MailboxContentViewCell::disclosureButton() {
    if (!disclosureButton_) {
        disclosureButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::Custom);
        disclosureButton_->setImageForState(chevronImage(kMailboxContentChevronDisclosure, rtl()), tv::TVControlStateNormal);
        disclosureButton_->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0, 0));
        disclosureButton_->addTargetActionForControlEvents(
            [this](tv::TVControl&, const tv::TVEvent*) { _didTapDisclosureButton(); }, tv::TVControlEventTouchUpInside);
    }
    return disclosureButton_;
}

std::shared_ptr<MessageListStatusIndicatorManager> MailboxContentViewCell::statusIndicatorLayoutManager() {
    if (!statusIndicatorLayoutManager_) statusIndicatorLayoutManager_ = std::make_shared<MessageListStatusIndicatorManager>();
    return statusIndicatorLayoutManager_;
}

bool MailboxContentViewCell::rtl() const { return MFListPrefersRightToLeft(); }

bool MailboxContentViewCell::tableIsEditing() const {
    auto table = tableView();
    return table && table->isEditing();
}

// ---- Disclosure ----

void MailboxContentViewCell::_didTapDisclosureButton() {
    auto table = tableView();
    if (!table) return;
    auto delegate = std::dynamic_pointer_cast<MFDisclosureSelectionTableViewDelegate>(table->delegate());
    auto path = table->indexPathForCell(*this);
    if (!delegate || !path) return;
    bool enabled = delegate->tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *this, *path);
    setDisclosureEnabledAnimated(enabled, true);
}

void MailboxContentViewCell::setDisclosureEnabledAnimated(bool enabled, bool animated) {
    if (enabled == disclosureEnabled_) return;
    disclosureEnabled_ = enabled;
    disclosureButton()->setSelected(enabled);
    setNeedsLayout();
    _layoutChevronForDisclosureStateAnimated(animated);
    _updateCellBackgroundColors();
}

void MailboxContentViewCell::_layoutChevronForDisclosureStateAnimated(bool animated) {
    (void)animated; // the rotation is a value the chevron is drawn with: it does not animate.
    chevronRotation_ = disclosureEnabled_ ? (rtl() ? -M_PI / 2 : M_PI / 2) : 0;
    if (disclosureButton_ && chevronBoxView_)
        disclosureButton_->setFrame(rectForDisclosureButtonWithFrameBoxFrame(contentView()->bounds(), chevronBoxView_->frame()));
}

// ---- Triage preview ----

void MailboxContentViewCell::previewNewIndicatorAfterTriageAction(int64_t action) {
    uint64_t indicator = 0;
    bool shown = false;
    if (action == 2) {
        unread_ = !unread_;
        indicator = MessageStatusIndicatorOptionUnread;
        shown = unread_;
    } else if (action == 3) {
        flagged_ = !flagged_;
        indicator = MessageStatusIndicatorOptionFlagged;
        shown = flagged_;
    }
    _animateIndicatorToState(indicator, shown);
}

void MailboxContentViewCell::_animateIndicatorToState(uint64_t indicator, bool shown) {
    auto manager = statusIndicatorLayoutManager();
    const uint64_t tier = manager->tierForIndicator(indicator);
    if (tier == MessageListStatusIndicatorManager::kNotFound) return;
    // Slowed animations (the drag setting) stretch every spring alike.
    const double d = tv::TVView::animationDragCoefficient();
    auto views = manager->statusIndicatorViews();
    for (size_t i = 0; i < views.size(); ++i) {
        contentView()->addSubview(views[i]);
        if (i != tier) continue;
        for (const char* keyPath : {"opacity", "transform.scale.xy"}) {
            if (shown) _animateIndicatorKeyPathFromValueToValueWithDurationDamping(*views[i], keyPath, 0, 1, d * 3, 14);
            else _animateIndicatorKeyPathFromValueToValueWithDurationDamping(*views[i], keyPath, 1, 0, d, 25);
        }
    }
    std::vector<double> before;
    for (auto& v : views) before.push_back(v->center().y);
    layoutStatusIndicatorViews();
    for (size_t i = 0; i < views.size(); ++i)
        if (i != tier)
            _animateIndicatorKeyPathFromValueToValueWithDurationDamping(*views[i], layers::kPositionY, before[i],
                                                                        views[i]->center().y, d, 25);
    if (compose::MFAccessibilityLargeTextEnabled()) setNeedsLayout();
}

void MailboxContentViewCell::_animateIndicatorKeyPathFromValueToValueWithDurationDamping(const tv::TVView& view,
                                                                                       const std::string& keyPath,
                                                                                       double from, double to,
                                                                                       double duration,
                                                                                       double damping) {
    auto animation = compose::MFSpringAnimation::springAnimationWithKeyPathFromValueToValue(keyPath, from, to);
    animation->setDuration(duration);
    animation->stiffness = 300;
    animation->damping = damping;
    animation->mass = 1;
    animation->additive = false;
    auto& layer = indicatorLayers_[&view];
    if (!layer) layer = layers::LayerAnimator::shared().makeLayer();
    layer->setModelValue(keyPath, to);
    layer->addAnimationForKey(animation, keyPath);
}

std::shared_ptr<layers::Layer> MailboxContentViewCell::indicatorLayerForView(const tv::TVView& view) const {
    auto it = indicatorLayers_.find(&view);
    return it == indicatorLayers_.end() ? nullptr : it->second;
}

// ---- Notifications ----

void MailboxContentViewCell::_significantTimeChange() {
    // The date label is made again with fresh formatting.
    onMainThread([](MailboxContentViewCell& cell) {
        if (cell.dateLabel_) cell.dateLabel_->removeFromSuperview();
        cell.dateLabel_.reset();
        cell.setNeedsLayout();
    });
}

void MailboxContentViewCell::_layoutValuesDidChange(const void* object) {
    onMainThread([object](MailboxContentViewCell& cell) {
        if (!cell.layoutValues_ || object != cell.layoutValues_) return;
        if (cell.dateLabel_) cell.dateLabel_->removeFromSuperview();
        cell.dateLabel_.reset();
        if (cell.mailboxNameLabel_) cell.mailboxNameLabel_->removeFromSuperview();
        cell.mailboxNameLabel_.reset();
        cell._invalidateCachedValues();
        cell.setNeedsLayout();
    });
}

// ---- Geometry ----

void MailboxContentViewCell::setLayoutMargins(tv::TVEdgeInsets margins) {
    const TVRect screen = tv::TVScreen::mainScreen().bounds();
    const bool largePad = tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad &&
                          std::max(screen.width(), screen.height()) > 1200;
    margins.top = margins.bottom = largePad ? 4 : 0;
    MFSwipableTableViewCell::setLayoutMargins(margins);
}

void MailboxContentViewCell::layoutMarginsDidChange() {
    MFSwipableTableViewCell::layoutMarginsDidChange();
    layoutValues().layoutMarginsDidChange(layoutMargins());
}

double MailboxContentViewCell::leadingInset() {
    auto m = contentView()->layoutMargins();
    double inset = rtl() ? m.right : m.left;
    if (tableIsEditing()) inset += 18;
    return inset - 1;
}

double MailboxContentViewCell::_trailingInset() {
    auto m = contentView()->layoutMargins();
    double inset = rtl() ? m.left : m.right;
    if (chevronType_ == kMailboxContentChevronNone) inset -= 1;
    return pr(inset);
}

tv::TVEdgeInsets MailboxContentViewCell::edgeInsets() {
    auto& v = layoutValues();
    const double leading = leadingInset(), trailing = _trailingInset();
    return rtl() ? tv::TVEdgeInsets{v.topPadding(), trailing, v.bottomPadding(), leading}
                 : tv::TVEdgeInsets{v.topPadding(), leading, v.bottomPadding(), trailing};
}

void MailboxContentViewCell::layoutSubviews() {
    if (frame().height() < 1) return;
    MFSwipableTableViewCell::layoutSubviews();
    auto content = contentView();
    const TVRect C = content->bounds();
    auto& v = layoutValues();
    layoutStatusIndicatorViews();
    if (tableIsEditing())
        for (auto& view : statusIndicatorLayoutManager()->statusIndicatorViews()) content->addSubview(view);
    _recalculateAttributedStrings();

    auto& date = _dateLabel();
    date.setTimeInterval(interval_);
    if (!mailboxName_.empty() || mailboxNameLabel_) _mailboxNameLabel().setText(mailboxName_);
    addressLabel()->setAttributedText(attributedAddress_);
    if (v.isSubjectVisible()) {
        subjectLabel()->setAttributedText(attributedSubject_);
        subjectLabel()->setTextAlignment(attributedSubject_ && isNaturallyRTL(attributedSubject_->string())
                                             ? tv::TVTextAlignment::Right
                                             : tv::TVTextAlignment::Left);
    } else {
        subjectLabel()->setAttributedText(nullptr);
    }
    const int64_t summaryLines = v.linesOfSummaryForCompact(compact_);
    if (summaryLines >= 1 && !summaryLabel_) {
        summaryLabel_ = std::make_shared<MFSimpleLabel>();
        summaryLabel_->setBackgroundColor(tv::TVColor::clearColor());
        content->addSubview(summaryLabel_);
    }
    if (summaryLabel_) {
        summaryLabel_->setAlpha(summaryLines != 0 ? 1 : 0);
        summaryLabel_->setNumberOfLines(summaryLines);
        summaryLabel_->setAttributedText(attributedSummary_);
        summaryLabel_->setTextAlignment(attributedSummary_ && isNaturallyRTL(attributedSummary_->string())
                                            ? tv::TVTextAlignment::Right
                                            : tv::TVTextAlignment::Left);
    }
    if (recipientLabelType_ != kMailboxContentViewCellLabelNone) {
        if (!recipientLabelImageView_) {
            recipientLabelImageView_ = std::make_shared<tv::TVImageView>();
            content->addSubview(recipientLabelImageView_);
        }
        recipientLabelImageView_->setAlpha(1);
        recipientLabelImageView_->setImage(MFDefaultAddressLabelBadgeImage(recipientLabelType_, std::nullopt, 0));
    } else if (recipientLabelImageView_) {
        recipientLabelImageView_->setAlpha(0);
    }
    if (bestMatchLabelType_ != kMailboxContentViewCellLabelNone) {
        if (!bestMatchLabelImageView_) {
            bestMatchLabelImageView_ = std::make_shared<tv::TVImageView>();
            content->addSubview(bestMatchLabelImageView_);
        }
        bestMatchLabelImageView_->setAlpha(1);
        bestMatchLabelImageView_->setImage(MFDefaultAddressLabelBadgeImage(bestMatchLabelType_, std::nullopt, 0));
    } else if (bestMatchLabelImageView_) {
        bestMatchLabelImageView_->setAlpha(0);
    }
    if (chevronType_ != kMailboxContentChevronNone && !chevron_) {
        chevron_ = std::make_shared<tv::TVImageView>();
        content->addSubview(chevron_);
    }
    if (chevron_) {
        if (chevronType_ == kMailboxContentChevronSingle) {
            chevron_->setAlpha(1);
            chevron_->setImage(chevronImage(kMailboxContentChevronSingle, rtl()));
        } else {
            chevron_->setAlpha(0);
        }
    }

    const TVRect B = tv::TVEdgeInsetsInsetRect(C, edgeInsets());
    const TVRect K = rectForChevronBoxWithBounds(B);
    const TVRect D = rectForDateWithBoundsChevronBoxRect(B, K);
    const TVRect M = rectForMailboxNameWithBoundsDateRect(B, D);
    const bool H = isHighlighted() || isSelected();

    if (chevronType_ == kMailboxContentChevronDisclosure) {
        if (!chevronBoxView_) {
            chevronBoxView_ = std::make_shared<tv::TVView>();
            chevronBoxView_->setCornerRadius(3);
        }
        content->addSubview(chevronBoxView_);
        content->addSubview(disclosureButton());
        chevronBoxView_->setFrame(rectForChevronBoxWithBounds(B));
        chevronBoxView_->setBackgroundColor(disclosureEnabled_              ? TVColorQuillon::mailExpandedChevronBoxColor()
                                            : (H && !tableIsEditing())      ? TVColorQuillon::mailHighlightedChevronBoxColor()
                                                                            : TVColorQuillon::mailChevronBoxColor());
        _layoutChevronForDisclosureStateAnimated(false);
    } else {
        if (chevronBoxView_) chevronBoxView_->removeFromSuperview();
        if (disclosureButton_) disclosureButton_->removeFromSuperview();
    }

    // Each view takes the row's highlight, then its place.
    date.setHighlighted(H);
    date.setFrame(D);
    if (mailboxNameLabel_) {
        mailboxNameLabel_->setHighlighted(H);
        mailboxNameLabel_->setFrame(M);
    }
    const TVRect previousAddress = addressLabel()->frame();
    addressLabel()->setHighlighted(H);
    addressLabel()->setFrame(rectForAddressWithBoundsDateRect(B, D));
    subjectLabel()->setHighlighted(H);
    subjectLabel()->setFrame(rectForSubjectWithBoundsMailboxRect(B, M));
    if (summaryLabel_) {
        summaryLabel_->setHighlighted(H);
        summaryLabel_->setFrame(rectForSummaryWithBounds(B));
    }
    using RectFor = TVRect (MailboxContentViewCell::*)(const TVRect&);
    for (const auto& [view, rectFor] : {std::pair<tv::TVImageView*, RectFor>{recipientLabelImageView_.get(),
                                                                             &MailboxContentViewCell::rectForRecipientLabelWithBounds},
                                        {bestMatchLabelImageView_.get(), &MailboxContentViewCell::rectForBestMatchLabelWithBounds},
                                        {chevron_.get(), &MailboxContentViewCell::rectForChevronWithBounds}}) {
        if (!view) continue;
        view->setHighlighted(H);
        view->setFrame((this->*rectFor)(B));
    }
    // The column is placed from the sender line.
    if (!(addressLabel()->frame() == previousAddress)) layoutStatusIndicatorViews();
}

void MailboxContentViewCell::layoutStatusIndicatorViews() {
    MessageStatusIndicatorOptions o = 0;
    if (unread_) o |= MessageStatusIndicatorOptionUnread;
    if (vip_) o |= MessageStatusIndicatorOptionVIP;
    if (flagged_) o |= MessageStatusIndicatorOptionFlagged;
    if (replied_) o |= MessageStatusIndicatorOptionReplied;
    if (forwarded_) o |= MessageStatusIndicatorOptionForwarded;
    if (hasAttachments_) o |= MessageStatusIndicatorOptionAttachment;
    if (notify_) o |= MessageStatusIndicatorOptionNotify;
    if (mute_) o |= MessageStatusIndicatorOptionMute;
    auto manager = statusIndicatorLayoutManager();
    manager->setIndicatorOptions(o);
    auto P = manager->primaryStatusIndicatorImage();
    TVRect R = rectForStatusIndicatorViewsWithPrimaryStatusIndicatorImage(P);
    std::weak_ptr<tv::TVResponder> weak = weak_from_this();
    MailboxContentViewCell* raw = this;
    const bool held = !weak.expired();
    manager->layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(
        R, *contentView(), [weak, raw, held, P]() -> std::optional<TVRect> {
            auto self = weak.lock();
            if (held && !self) return std::nullopt;
            return raw->rectForHorizontalStatusIndicatorViewsWithPrimaryStatusIndicatorImageBounds(
                P, tv::TVEdgeInsetsInsetRect(raw->contentView()->bounds(), raw->edgeInsets()));
        });
}

TVRect MailboxContentViewCell::rectForStatusIndicatorViewsWithPrimaryStatusIndicatorImage(const tv::TVImagePtr& image) {
    auto& v = layoutValues();
    auto font = v.addressFont();
    const TVRect C = contentView()->bounds();
    const double b = baselineForOrigin(font, addressLabel()->frame().origin).y;
    const double c = font.capHeight();
    const double ph = image ? image->size().height : 0;
    const double top = pr(b - c + (c - ph) / 2);
    double w = std::min(leadingInset(), 28.0) + (compose::MFAccessibilityLargeTextEnabled() ? 20 : 0);
    double x = rtl() ? C.maxX() - w : std::max(edgeInsets().left - w, 0.0);
    return TVRect(x, C.minY() + top, w, C.height() - top);
}

TVRect MailboxContentViewCell::rectForHorizontalStatusIndicatorViewsWithPrimaryStatusIndicatorImageBounds(
    const tv::TVImagePtr& image, const TVRect& bounds) {
    const double y = _dateOriginUnderSummary(bounds).y;
    const double width = (image ? image->size().width : 0) * 6;
    const double x = rtl() ? bounds.minX() : bounds.maxX() - width;
    return integral(TVRect(x, y, width, pr(layoutValues().dateFont().lineHeight())));
}

TVPoint MailboxContentViewCell::centerForChevronBoxWithBounds(const TVRect& b) {
    const double y = b.minY() - 4 + kChevronBoxHalf;
    const double x = rtl() ? b.minX() + kChevronBoxHalf - 6 : b.maxX() - kChevronBoxHalf + 6;
    return {x, y};
}

TVPoint MailboxContentViewCell::alignAddressAndChevronBoxOrigin(TVPoint p) {
    return {p.x, p.y + pr((layoutValues().addressFont().ascender() - kChevronBoxSide) / 2)};
}

TVRect MailboxContentViewCell::rectForChevronBoxWithBounds(const TVRect& b) {
    TVPoint c = centerForChevronBoxWithBounds(b);
    if (compose::MFAccessibilityLargeTextEnabled()) c = alignAddressAndChevronBoxOrigin(c);
    return integral(TVRect(std::round(c.x - kChevronBoxHalf), std::round(c.y - kChevronBoxHalf), kChevronBoxSide, kChevronBoxSide));
}

TVRect MailboxContentViewCell::rectForChevronWithBounds(const TVRect& bounds) {
    auto image = chevronImage(chevronType_, rtl());
    if (chevronType_ == kMailboxContentChevronNone || !image) return TVRect();
    TVRect b = bounds;
    if (tableIsEditing() && chevronType_ != kMailboxContentChevronDisclosure) {
        auto insets = edgeInsets();
        if (rtl()) b.origin.x -= insets.left;
        else b.size.width += insets.right + chevronImage(kMailboxContentChevronDisclosure, false)->size().width;
    }
    const TVRect box = rectForChevronBoxWithBounds(b);
    const TVSize s = image->size();
    return integral(TVRect(box.minX() + pr((box.width() - s.width) / 2), box.minY() + pr((box.height() - s.height) / 2),
                           s.width, s.height));
}

TVRect MailboxContentViewCell::rectForDisclosureButtonWithFrameBoxFrame(const TVRect& f, const TVRect& x) {
    const double m = rtl() ? x.minX() : f.maxX() - x.maxX();
    const double w = 2 * m + x.width(), h = 2 * x.minY() + x.height();
    return TVRect(rtl() ? 0 : f.maxX() - w, 0, w, h);
}

TVRect MailboxContentViewCell::rectForDateWithBoundsChevronBoxRect(const TVRect& b, const TVRect& k) {
    auto& date = _dateLabel();
    const TVSize s = date.sizeThatFits(b.size);
    const TVRect C = contentView()->bounds();
    TVPoint origin;
    if (compose::MFAccessibilityLargeTextEnabled()) {
        origin.y = _dateOriginUnderSummary(b).y;
        origin.x = rtl() ? C.width() - 16 - s.width : 16;
    } else {
        origin.y = layoutValues().dateAlignment() == kMailboxContentCellDateCenteredOnChevronBox
                       ? _dateOriginAlignedWithChevronBoxRectDateLabelSize(k, s).y
                       : _dateOriginAlignedWithAddressBaselineForBounds(b).y;
        origin.x = rtl() ? b.minX() : b.maxX() - s.width;
        if (chevronType_ != kMailboxContentChevronNone) origin.x += rtl() ? 17 : -17;
    }
    return integral(TVRect(origin, s));
}

TVPoint MailboxContentViewCell::_dateOriginUnderSummary(const TVRect& b) {
    auto& v = layoutValues();
    auto font = v.summaryFont();
    const int64_t lines = summary_ ? actualLineCountForSummaryBounds(*summary_, contentView()->bounds()) : 0;
    return {b.minX(), b.minY() + v.addressAndSubjectHeight() + pr(font._bodyLeading() * static_cast<double>(lines) - font.descender())};
}

TVPoint MailboxContentViewCell::_dateOriginAlignedWithAddressBaselineForBounds(const TVRect& b) {
    auto& v = layoutValues();
    TVPoint o = originForBaseline(v.addressFont(), {b.minX(), b.minY() + v.addressCapHeight()});
    o.y += v.addressFont().ascender() - v.dateFont().ascender();
    return o;
}

TVPoint MailboxContentViewCell::_dateOriginAlignedWithChevronBoxRectDateLabelSize(const TVRect& k, TVSize s) {
    return {k.minX(), k.minY() - (s.height - k.height()) / 2};
}

TVRect MailboxContentViewCell::rectForMailboxNameWithBoundsDateRect(const TVRect& b, const TVRect& d) {
    if (mailboxName_.empty()) return TVRect();
    auto& v = layoutValues();
    const double a = rtl() ? b.minX() : d.maxX();
    const double baseline = b.minY() + v.addressCapHeight() + v.leading();
    const double mw = b.width() / 2;
    const TVSize f = _mailboxNameLabel().sizeThatFits({mw, b.height()});
    const double w = std::min(mw, f.width);
    const TVPoint o = originForBaseline(v.mailboxFont(), {rtl() ? a : a - w, baseline});
    return integral(TVRect(o.x, o.y + 0.5, w, f.height));
}

TVRect MailboxContentViewCell::rectForAddressWithBoundsDateRect(const TVRect& b, const TVRect& d) {
    auto& v = layoutValues();
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    const double g = large ? 7.5 : 2.5;
    double l = 0, r = 0;
    if (large) {
        (rtl() ? l : r) = 8;
    } else if (rtl()) {
        l = d.maxX() + 8 - b.minX();
    } else {
        r = b.maxX() + 8 - d.minX();
    }
    if (bestMatchLabelType_ != kMailboxContentViewCellLabelNone) {
        const double w = rectForBestMatchLabelWithBounds(b).width() + g;
        (rtl() ? r : l) += w;
    }
    const TVRect R(b.minX() + l, b.minY(), b.width() - l - r, b.height());
    auto font = v.addressFont();
    TVPoint origin;
    double width = R.width();
    if (large) {
        origin = originForBaseline(font, {R.minX(), R.minY() + v.addressCapHeight()});
        if (unread_ || flagged_) {
            // Right to left keeps the line's start and gives up the room at its end.
            if (!rtl()) origin.x += 20;
            width -= 20;
        }
    } else {
        origin = originForBaseline(font, {R.minX(), baselineForOrigin(v.dateFont(), d.origin).y});
    }
    return integral(TVRect(origin, {width, pr(font.lineHeight() - font.descender())}));
}

TVRect MailboxContentViewCell::rectForSubjectWithBoundsMailboxRect(const TVRect& b, const TVRect& m) {
    auto& v = layoutValues();
    if (!v.isSubjectVisible()) return TVRect();
    const double g = compose::MFAccessibilityLargeTextEnabled() ? 7.5 : 2.5;
    double l = 0, r = 0;
    if (recipientLabelType_ != kMailboxContentViewCellLabelNone) {
        const double w = rectForRecipientLabelWithBounds(b).width() + g;
        (rtl() ? r : l) += w;
    }
    if (!mailboxName_.empty()) {
        if (rtl()) l += m.width() + 8;
        else r += b.maxX() - m.minX() + 8;
    }
    auto font = v.subjectFont();
    const TVPoint o = originForBaseline(font, {b.minX() + l, b.minY() + v.addressCapHeight() + v.leading()});
    const double h = pr(font.lineHeight() * static_cast<double>(v.subjectNumberOfLines()) - font.descender());
    return integral(TVRect(o, {b.width() - (l + r), h}));
}

TVRect MailboxContentViewCell::rectForSummaryWithBounds(const TVRect& b) {
    auto& v = layoutValues();
    int64_t n = v.linesOfSummaryForCompact(compact_);
    if (n < 1 || !summary_) return TVRect();
    const double baseline = b.minY() + v.addressAndSubjectHeight() + v.leading();
    const TVRect C = contentView()->bounds();
    double x = b.minX();
    if (compose::MFAccessibilityLargeTextEnabled()) {
        x = rtl() ? C.width() - 16 - subjectLabel()->frame().width() : 16;
        if (entryStyle_ != MailboxContentEntryStyleExpanded) n = actualLineCountForSummaryBounds(*summary_, C);
    }
    auto font = v.summaryFont();
    TVPoint o = originForBaseline(font, {x, baseline});
    double width = b.width();
    const double h = pr(font._bodyLeading() * static_cast<double>(n) - font.descender());
    if (entryStyle_ == MailboxContentEntryStyleExpanded && recipientLabelType_ != kMailboxContentViewCellLabelNone) {
        const double g = compose::MFAccessibilityLargeTextEnabled() ? 7.5 : 2.5;
        const TVRect Q = rectForRecipientLabelWithBounds(b);
        width -= Q.width() + g;
        if (!rtl()) o.x = Q.maxX() + g;
    }
    return integral(TVRect(o, {width, h}));
}

TVRect MailboxContentViewCell::rectForRecipientLabelWithBounds(const TVRect& b) {
    if (recipientLabelType_ == kMailboxContentViewCellLabelNone) return TVRect();
    auto image = MFDefaultAddressLabelBadgeImage(recipientLabelType_, std::nullopt, 0);
    if (!image) return TVRect();
    auto& v = layoutValues();
    const TVSize s = image->size();
    const double x = rtl() ? b.maxX() - s.width : b.minX();
    const bool summaryLine = entryStyle_ == MailboxContentEntryStyleExpanded;
    const auto font = summaryLine ? v.summaryFont() : v.subjectFont();
    const TVRect line = summaryLine ? (summaryLabel_ ? summaryLabel_->frame() : TVRect()) : subjectLabel()->frame();
    const double y = line.minY() + font.ascender() - (s.height + font.capHeight()) / 2;
    return integral(TVRect(x, y, s.width, s.height));
}

TVRect MailboxContentViewCell::rectForBestMatchLabelWithBounds(const TVRect& b) {
    if (bestMatchLabelType_ == kMailboxContentViewCellLabelNone) return TVRect();
    auto image = MFDefaultAddressLabelBadgeImage(bestMatchLabelType_, std::nullopt, 0);
    if (!image) return TVRect();
    const TVSize s = image->size();
    const double x = rtl() ? b.maxX() - s.width : b.minX();
    const double y = b.minY() + layoutValues().addressCapHeight() - s.height;
    return integral(TVRect(x, y, s.width, s.height));
}

} // namespace tessel::quillon
