/*
 * Shows a draft's header as a column of fields, each a title label over its own hairline.
 * Displaying a message discards the old fields and builds new ones from its recipients, sender and
 * subject; the layout pass then places them by hand at a fixed pitch. `fields_` holds the fields
 * on show in order, and the dumped text, the height and the layout are all worked out from it.
 * `createPrimaryViews` has to run before a message is displayed, because the stack is used without
 * a check.
 */
#include "mail/app/content/mf_message_draft_header_block.h"

#include <algorithm>

#include "mail/app/content/mf_baseline_stack_views.h"
#include "mail/app/content/separator_layer.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// ---- A field ----

std::string _DraftHeaderBlockField::titleText(const std::optional<std::string>& prefix,
                                              const std::optional<std::string>& text) {
    // No text and empty text read the same: with a prefix, both leave the prefix and one trailing
    // space.
    const std::string body = text.value_or(std::string());
    if (!prefix) return body;
    return *prefix + " " + body;
}

tv::TVFont _DraftHeaderBlockField::titleFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey("MFComposeRecipientTextViewDefaultFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Subheadline,
                                                               tv::TVFontSymbolicTraitTightLeading);
    });
}

std::shared_ptr<_DraftHeaderBlockField> _DraftHeaderBlockField::make(std::optional<std::string> prefix,
                                                                    std::optional<std::string> text,
                                                                    bool flushTrailing) {
    auto field = std::make_shared<_DraftHeaderBlockField>();
    // The prefix is moved first, so the title below has to be built from `prefix_`; the parameter
    // no longer holds it.
    field->prefix_ = std::move(prefix);
    field->titleLabel_ = std::make_shared<tv::TVLabel>();
    field->titleLabel_->setFont(titleFont());
    field->titleLabel_->setText(titleText(field->prefix_, text));
    field->addSubview(field->titleLabel_);
    field->separator_ = std::make_shared<SeparatorLayer>();
    field->addSubview(field->separator_);
    field->flushTrailing_ = flushTrailing;
    return field;
}

void _DraftHeaderBlockField::setSeparatorDrawsFlushWithTrailingEdge(bool flush) {
    flushTrailing_ = flush;
    setNeedsLayout();
}

tv::TVSize _DraftHeaderBlockField::intrinsicContentSize() const {
    // Always 27 + 19 = 46 points high, whatever the font or the text.
    return {bounds().width(), kTopToFirstBaseline + kLastBaselineToBottom};
}

void _DraftHeaderBlockField::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto m = layoutMargins();
    const double width = bounds().width(), height = bounds().height();
    const tv::TVFont font = titleLabel_->font();
    // Puts the baseline 27 points down for any font. With an ascender of 14 and a descender of -4
    // in a 46-point field, the top is 13 and the height 46 - 19 - 13 + 4 = 18.
    const double top = kTopToFirstBaseline - font.ascender();
    titleLabel_->setFrame({m.left, top, std::max(0.0, width - m.left - m.right),
                           std::max(0.0, height - kLastBaselineToBottom - top - font.descender())});
    const double line = SeparatorLayer::separatorHeight();
    // In a field 320 wide with margins of 16, a flush line runs from 16 to 320 and an inset one
    // from 16 to 304.
    const double trailing = flushTrailing_ ? width : width - m.right;
    separator_->setFrame({m.left, height - line, std::max(0.0, trailing - m.left), line});
}

// ---- The block ----

std::shared_ptr<MFMessageDraftHeaderBlock> MFMessageDraftHeaderBlock::initWithFrame(tv::TVRect frame) {
    return MFMessageHeaderViewBlock::make<MFMessageDraftHeaderBlock>(frame);
}

void MFMessageDraftHeaderBlock::createPrimaryViews() {
    fieldStack_ = mf_baselineAlignedVerticalStackView();
    fieldStack_->setSpacing(kFieldSpacing);
    addSubview(fieldStack_);
    MFMessageHeaderViewBlock::createPrimaryViews();
}

// Each field draws its own line, so the block's would be an extra one.
void MFMessageDraftHeaderBlock::setSeparatorIsHidden(bool) { MFMessageHeaderViewBlock::setSeparatorIsHidden(true); }

void MFMessageDraftHeaderBlock::setSeparatorDrawsFlushWithTrailingEdge(bool flush) {
    // `addField_` reads the setting back from the base class for fields made later; the loop
    // brings those already on show into line.
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithTrailingEdge(flush);
    for (const auto& field : fields_) field->setSeparatorDrawsFlushWithTrailingEdge(flush);
}

std::string MFMessageDraftHeaderBlock::dumpText() const {
    std::string text;
    for (const auto& field : fields_) {
        if (!text.empty()) text += "\n";
        text += field->dumpText();
    }
    return text;
}

// Counts addresses, not accounts: a single account with two addresses is enough. An address listed
// by two accounts counts twice.
bool MFMessageDraftHeaderBlock::hasMultipleSendingAddresses() {
    size_t count = 0;
    for (const auto& account : mail::MailAccount::activeAccounts())
        if (account && !account->isLocalAccount()) count += account->emailAddresses().size();
    return count > 1;
}

std::string MFMessageDraftHeaderBlock::addressListText(const std::vector<mail::MFAddress>& addresses) {
    std::string text;
    for (const auto& a : addresses) {
        if (!text.empty()) text += MFLocalizedAddressSeparator;
        text += a.displayName.empty() ? a.address : a.displayName;
    }
    return text;
}

// Goes through every Bcc header in stored order and keeps duplicates. Headers that are not
// available give an empty list, which the caller can't tell from a draft without Bcc.
std::vector<mail::MFAddress> MFMessageDraftHeaderBlock::bccAddresses(const mail::MFMailMessage& message) {
    const auto* headers = message.headersIfAvailable();
    if (!headers) return {};
    std::vector<mail::MFAddress> result;
    auto [first, last] = headers->equal_range("bcc");
    for (auto it = first; it != last; ++it) {
        // Read by the message parser as the only header of a message of its
        // own; line breaks would start another header, so they go.
        std::string value = it->second;
        // Each break character becomes one space, so folded parts stay apart: CR, LF and a space
        // turn into three spaces.
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
        // Labelled To so that the parsed message's `to()` returns the list; the second line break
        // is the empty line that ends the headers. A value that yields no message adds nothing.
        const std::string text = "To: " + value + "\r\n\r\n";
        if (auto parsed = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())))
            result.insert(result.end(), parsed->to().begin(), parsed->to().end());
    }
    return result;
}

void MFMessageDraftHeaderBlock::addField_(const char* prefixKey, std::optional<std::string> text) {
    auto field = _DraftHeaderBlockField::make(MFLocalizedString(prefixKey), std::move(text),
                                             separatorDrawsFlushWithTrailingEdge());
    field->setFrame({0, 0, bounds().width(), _DraftHeaderBlockField::kTopToFirstBaseline +
                                                 _DraftHeaderBlockField::kLastBaselineToBottom});
    // A field is registered in three places: the stack's arranged list, its subviews and
    // `fields_`. `displayMessage` undoes all three.
    fieldStack_->addArrangedSubview(field);
    fieldStack_->addSubview(field);
    fields_.push_back(field);
}

void MFMessageDraftHeaderBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    MFMessageHeaderViewBlock::displayMessage(context);
    // No context is passed on as no message, which still builds the fields, with nothing after
    // their prefixes.
    displayMessage(context ? context->message() : nullptr);
}

void MFMessageDraftHeaderBlock::displayMessage(const mail::MFMailMessageRef& message) {
    for (const auto& field : fields_) {
        fieldStack_->removeArrangedSubview(field.get());
        field->removeFromSuperview();
    }
    fields_.clear();
    // A named list, since `to` and `cc` are references that may be bound to it for the rest of the
    // method.
    const auto none = std::vector<mail::MFAddress>{};
    const auto& to = message ? message->to() : none;
    const auto& cc = message ? message->cc() : none;
    const auto bcc = message ? bccAddresses(*message) : none;
    const bool multipleSenders = hasMultipleSendingAddresses();
    std::string from;
    if (message)
        if (auto sender = message->firstSender()) from = sender->address;
    addField_("TO", addressListText(to));
    // One Cc or Bcc address is enough to give both their own lines. With a Cc and several sending
    // addresses there are five fields: To, Cc, Bcc, From, Subject. With neither Cc nor Bcc there
    // are three, and the combined one shows the sender only when there is a choice of sending
    // address.
    if (!cc.empty() || !bcc.empty()) {
        addField_("CC", addressListText(cc));
        addField_("BCC", addressListText(bcc));
        if (multipleSenders) addField_("FROM", from);
    } else if (multipleSenders) {
        addField_("CC/BCC/FROM", from);
    } else {
        addField_("CC/BCC", std::nullopt);
    }
    addField_("SUBJECT", message ? message->subject() : std::string());
    setNeedsLayout();
}

tv::TVSize MFMessageDraftHeaderBlock::intrinsicContentSize() const {
    if (fields_.empty()) return {bounds().width(), 0};
    const double field = _DraftHeaderBlockField::kTopToFirstBaseline + _DraftHeaderBlockField::kLastBaselineToBottom;
    // One field's height plus one pitch for each further field: three fields take 46 + 2 * 47 =
    // 140 points, five take 234.
    return {bounds().width(), field + kFieldSpacing * double(fields_.size() - 1)};
}

void MFMessageDraftHeaderBlock::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    // Pinned to the four edges; fields one spacing apart, baseline to baseline.
    fieldStack_->setFrame(bounds());
    // Fields start at 0, 47, 94 and so on. Being 46 high, they leave a point between one field's
    // hairline and the next field.
    double y = 0;
    for (const auto& field : fields_) {
        field->setLayoutMargins(layoutMargins());
        field->setFrame({0, y, bounds().width(),
                         _DraftHeaderBlockField::kTopToFirstBaseline + _DraftHeaderBlockField::kLastBaselineToBottom});
        // Called directly so the label and hairline take up the margins just set within this same
        // pass.
        field->layoutSubviews();
        y += kFieldSpacing;
    }
}

} // namespace tessel::quillon
