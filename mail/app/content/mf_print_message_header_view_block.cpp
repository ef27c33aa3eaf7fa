/*
 * Builds a printed form of title and value rows and fills it from a message. createPrimaryViews
 * makes the six rows, with the titles as subviews of the block and the values in a vertical stack.
 * displayMessage refills the values, hides the rows left empty and asks for layout, so it needs
 * the rows to exist already. intrinsicContentSize and layoutSubviews each work out the value width
 * from bounds, margins and widest title; the two sums must stay the same, or wrapped text would
 * not match the height reported.
 */
#include "mail/app/content/mf_print_message_header_view_block.h"

#include <algorithm>
#include <ctime>

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

// ---- A row ----

_MFFormEntry::_MFFormEntry(tv::TVTextAlignment titleAlignment) {
    titleLabel_ = std::make_shared<tv::TVLabel>();
    titleLabel_->setFont(labelFont());
    titleLabel_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    titleLabel_->setTextAlignment(titleAlignment);
    valueLabel_ = std::make_shared<_MFFormValueLabel>();
    valueLabel_->setFont(labelFont());
    valueLabel_->setNumberOfLines(0);
}

// Titles, values, the attributed text and the baseline sum in layoutSubviews all take their font
// from here, so a change made here keeps them in step.
tv::TVFont _MFFormEntry::labelFont() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote); }

// Empty both for a missing label and for a label without text; displayMessage hides a row on this
// result.
std::string _MFFormEntry::valueText() const {
    return valueLabel_ && valueLabel_->attributedText() ? valueLabel_->attributedText()->string() : std::string();
}

// ---- The form ----

std::shared_ptr<MFPrintMessageHeaderViewBlock> MFPrintMessageHeaderViewBlock::initWithFrame(
    tv::TVRect frame, std::optional<tv::TVUserInterfaceLayoutDirection> direction) {
    return MFMessageHeaderViewBlock::make<MFPrintMessageHeaderViewBlock>(frame, direction);
}

// The direction is settled once, here, before createPrimaryViews reads it for the title alignment.
// Without a given direction or application services the form runs left to right.
MFPrintMessageHeaderViewBlock::MFPrintMessageHeaderViewBlock(std::optional<tv::TVUserInterfaceLayoutDirection> direction) {
    if (direction) {
        rightToLeft_ = *direction == tv::TVUserInterfaceLayoutDirection::RightToLeft;
    } else {
        auto services = MailAppServices::shared();
        rightToLeft_ = services && services->prefersRightToLeftInterfaceLayout();
    }
}

void MFPrintMessageHeaderViewBlock::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    // Titles are aligned towards the values: right when the values are to their right, left when
    // the form is mirrored.
    const auto alignment = rightToLeft_ ? tv::TVTextAlignment::Left : tv::TVTextAlignment::Right;
    for (auto* entry : {&from_, &subject_, &date_, &to_, &cc_, &bcc_}) {
        *entry = std::make_shared<_MFFormEntry>(alignment);
        entries_.push_back(*entry);
    }
    // Paired by index with the rows pushed above, so a new row needs its title at the same
    // position here.
    const char* titles[] = {"FROM", "SUBJECT", "DATE", "TO", "CC", "BCC"};
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i]->titleLabel()->setText(MFLocalizedString(titles[i]));
        addSubview(entries_[i]->titleLabel());
    }
    secondColumn_ = std::make_shared<tv::TVStackView>();
    secondColumn_->setTranslatesAutoresizingMaskIntoConstraints(false);
    secondColumn_->setAxis(tv::TVLayoutConstraintAxis::Vertical);
    secondColumn_->setAlignment(tv::TVStackViewAlignment::Leading);
    secondColumn_->setDistribution(tv::TVStackViewDistribution::Fill);
    for (const auto& entry : entries_) {
        secondColumn_->addArrangedSubview(entry->valueLabel());
        secondColumn_->addSubview(entry->valueLabel());
    }
    addSubview(secondColumn_);
}

// The constraints are kept by the layout below (TouchViews solves none):
// the first column on the top and leading margins, as wide as the widest
// title; each title's baseline on its value's; the second column on the
// top, bottom and trailing margins, kColumnSpacing after the first.
void MFPrintMessageHeaderViewBlock::initializePrimaryLayoutConstraints() {
    MFMessageHeaderViewBlock::initializePrimaryLayoutConstraints();
    setNeedsLayout();
}

// Builds the whole text first and notes the grey ranges on the way, since the colours can only be
// applied once the attributed string exists. An empty list gives an empty string, which later
// hides the row.
std::shared_ptr<tv::TVAttributedString> MFPrintMessageHeaderViewBlock::attributedAddressList(
    const std::vector<mail::MFAddress>& addresses) {
    const tv::TVFont font = _MFFormEntry::labelFont();
    std::string text;
    std::vector<tv::TVTextRange> grey;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const auto& a = addresses[i];
        const std::string separator = i + 1 < addresses.size() ? MFLocalizedAddressSeparator : "";
        // A display name equal to the address would print it twice, so it counts as no name. Such
        // an entry stays entirely in the plain colour.
        if (a.displayName.empty() || a.displayName == a.address) {
            text += a.address + separator;
            continue;
        }
        const std::string piece =
            MFFormatLocalized(MFLocalizedString("NAME_AND_EMAIL_ADDRESS_FORMAT %@ %@"), {a.displayName, a.address}) +
            separator;
        // What follows the name and its space: the address and the separator.
        const size_t start = std::min(piece.size(), a.displayName.size() + 1);
        // Ranges count bytes from the start of the whole text. With 20 bytes already written, a
        // 7-byte name and a 22-byte piece, start is 8 and the grey range begins at 28 with length
        // 14. The clamp on start keeps the length from wrapping below zero when a localized piece
        // is shorter than the name.
        grey.push_back({text.size() + start, piece.size() - start});
        text += piece;
    }
    auto out = std::make_shared<tv::TVAttributedString>(text, tv::TVTextAttributes{font});
    for (const auto& r : grey) out->addColorInRange(TVColorQuillon::mailSubtitleGrayColor(), r);
    return out;
}

// Pads through strftime, then squeezes double spaces: "Jan  3, 2026 at  5:10:00 AM" becomes "Jan
// 3, 2026 at 5:10:00 AM". A failed conversion or a text too long for the buffer gives an empty
// string.
std::string MFPrintMessageHeaderViewBlock::formattedDate(int64_t secondsSince1970) {
    const time_t t = static_cast<time_t>(secondsSince1970);
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    char buffer[64];
    // "Dec 30, 2026 at 5:10:00 AM"
    if (!strftime(buffer, sizeof buffer, "%b %e, %Y at %l:%M:%S %p", &local)) return {};
    std::string text = buffer;
    // Day and hour without their padding.
    for (size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
    if (auto at = text.find("at  "); at != std::string::npos) text.erase(at + 3, 1);
    return text;
}

// Changes the text only; displayMessage handles visibility and layout once, after all six values
// are set.
void MFPrintMessageHeaderViewBlock::setValue_(const MFFormEntryRef& entry, std::shared_ptr<tv::TVAttributedString> text) {
    entry->valueLabel()->setAttributedText(std::move(text));
}

// A null context is passed on as a null message, which clears the form.
void MFPrintMessageHeaderViewBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    MFMessageHeaderViewBlock::displayMessage(context);
    displayMessage(context ? context->message() : nullptr);
}

// Sets all six values on every call, so nothing of an earlier message remains. A null message
// leaves them empty, and a received date of zero or less counts as no date.
void MFPrintMessageHeaderViewBlock::displayMessage(const mail::MFMailMessageRef& message) {
    const tv::TVTextAttributes plain{_MFFormEntry::labelFont()};
    const std::vector<mail::MFAddress> none;
    setValue_(from_, attributedAddressList(message ? message->senders() : none));
    setValue_(subject_, std::make_shared<tv::TVAttributedString>(message ? message->subject() : std::string(), plain));
    setValue_(date_, std::make_shared<tv::TVAttributedString>(
                         message && message->dateReceived() > 0 ? formattedDate(message->dateReceived()) : std::string(),
                         plain));
    setValue_(to_, attributedAddressList(message ? message->to() : none));
    setValue_(cc_, attributedAddressList(message ? message->cc() : none));
    setValue_(bcc_, attributedAddressList(message ? MFMessageDraftHeaderBlock::bccAddresses(*message) : none));
    for (const auto& entry : entries_) {
        const bool empty = entry->valueText().empty();
        entry->titleLabel()->setHidden(empty);
        entry->valueLabel()->setHidden(empty);
    }
    setNeedsLayout();
}

namespace {

// Hidden rows count too, so the title column keeps its width whichever rows a message fills.
double widestTitle(const std::vector<MFFormEntryRef>& entries) {
    double widest = 0;
    for (const auto& e : entries) widest = std::max(widest, e->titleLabel()->intrinsicContentSize().width);
    return widest;
}

} // namespace

// Needs the final width in bounds, because the height comes from wrapping at it. With width 600,
// margins of 20 and titles 60 wide, values get 600 - 20 - 20 - 60 - 5 = 495. If no row has height
// the result is 0, without the margins.
tv::TVSize MFPrintMessageHeaderViewBlock::intrinsicContentSize() const {
    const auto m = layoutMargins();
    const double valueWidth =
        std::max(0.0, bounds().width() - m.left - m.right - widestTitle(entries_) - kColumnSpacing);
    double height = 0;
    for (const auto& e : entries_)
        if (!e->valueLabel()->isHidden()) height += e->valueLabel()->sizeThatFits({valueWidth, 0}).height;
    return {bounds().width(), height > 0 ? m.top + height + m.bottom : 0};
}

void MFPrintMessageHeaderViewBlock::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    const auto m = layoutMargins();
    const double width = bounds().width();
    const double titles = widestTitle(entries_);
    const double valueWidth = std::max(0.0, width - m.left - m.right - titles - kColumnSpacing);
    // Leading is the left edge left to right, the right edge right to left.
    const double firstX = rightToLeft_ ? width - m.right - titles : m.left;
    // With the same numbers, left to right puts titles at 20 to 80 and values at 85 to 580; right
    // to left puts values at 20 to 515 and titles at 520 to 580.
    const double secondX = rightToLeft_ ? m.left : m.left + titles + kColumnSpacing;
    firstColumn_ = {firstX, m.top, titles, std::max(0.0, bounds().height() - m.top - m.bottom)};
    // Must precede the stack's layout: a value label's intrinsic size wraps at this width.
    for (const auto& e : entries_) e->valueLabel()->setPreferredMaxLayoutWidth(valueWidth);
    secondColumn_->setFrame({secondX, m.top, valueWidth, std::max(0.0, bounds().height() - m.top - m.bottom)});
    // Called directly so that the value frames are already set when the loop below reads them.
    secondColumn_->layoutSubviews();
    for (const auto& e : entries_) {
        const auto& value = e->valueLabel();
        // In the stack's coordinates, not the block's. Right to left, a value 200 wide in a 495
        // column moves to x 295.
        auto frame = value->frame();
        // Right to left, the values sit on the column's trailing (left) side
        // of the page, reading from the right.
        if (rightToLeft_) frame.origin.x = valueWidth - frame.width();
        value->setFrame(frame);
        const tv::TVFont font = e->titleLabel()->font();
        // The column's top is added because titles are placed in the block's coordinates. The
        // ascender gives the baseline of the value's first line, so a title stays beside the first
        // line of a wrapped value.
        const double baseline = secondColumn_->frame().minY() + frame.minY() + _MFFormEntry::labelFont().ascender();
        e->titleLabel()->setFrame({firstX, baseline - font.ascender(), titles, font.lineHeight()});
    }
}

} // namespace tessel::quillon
