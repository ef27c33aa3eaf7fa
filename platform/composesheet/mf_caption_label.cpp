/*
 * Each setter stores its argument and rebuilds the label's text at once, so the text follows the
 * last call and no separate refresh is needed. The rebuild collects To, Cc and Bcc in that order,
 * asks the data source for a name for each address, and falls back to the address itself when no
 * name comes back.
 */
#include "platform/composesheet/mf_caption_label.h"

namespace tessel::compose {

MFCaptionLabel::MFCaptionLabel() {
    setFont(defaultFont());
    update();
}

tv::TVFont MFCaptionLabel::defaultFont() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote); }

void MFCaptionLabel::setDataSource(MFCaptionLabelDataSource* dataSource) {
    // Later rebuilds call through this pointer, so the owner must set null here before the data
    // source is destroyed.
    dataSource_ = dataSource;
    update();
}
void MFCaptionLabel::setFromSenders(std::vector<std::string> senders) {
    from_ = std::move(senders);
    update();
}
void MFCaptionLabel::setToRecipients(std::vector<std::string> recipients) {
    to_ = std::move(recipients);
    update();
}
void MFCaptionLabel::setCcRecipients(std::vector<std::string> recipients) {
    cc_ = std::move(recipients);
    update();
}
void MFCaptionLabel::setBccRecipients(std::vector<std::string> recipients) {
    bcc_ = std::move(recipients);
    update();
}
void MFCaptionLabel::setOtherSigners(std::vector<std::string> signers) {
    otherSigners_ = std::move(signers);
    update();
}

std::string MFCaptionLabel::summaryForNames(const std::vector<std::string>& names) {
    if (names.empty()) return "No Recipients";
    std::string out = "To: ";
    if (names.size() == 1) return out + names[0];
    if (names.size() <= 3) {
        // The last name is left for the ampersand: Ann, Bob and Cid give "To: Ann, Bob & Cid", two
        // names give "To: Ann & Bob".
        for (size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
        return out + " & " + names.back();
    }
    // Four or more names get here, so the count is at least 2; five names end in "& 3 more".
    return out + names[0] + ", " + names[1] + " & " + std::to_string(names.size() - 2) + " more";
}

void MFCaptionLabel::update() {
    std::vector<std::string> names;
    for (const auto* list : {&to_, &cc_, &bcc_})
        for (const auto& address : *list)
        {
            std::string name = dataSource_ ? dataSource_->captionLabelDisplayNameForEmailAddressAbbreviated(*this, address, true)
                                           : std::string();
            names.push_back(name.empty() ? address : name);
        }
    setText(summaryForNames(names));
}

} // namespace tessel::compose
