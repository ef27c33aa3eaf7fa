// The header form at the top of a printed message: From, Subject, Date,
// To, Cc and Bcc rows, each a grey title beside its value, the titles as
// wide as the widest. Rows without a value are hidden.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_simple_label.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

// A value of the form: as many lines as its text needs at the width the
// form gives it.
class _MFFormValueLabel : public MFSimpleLabel {
public:
    std::string className() const override { return "_MFFormValueLabel"; }
    std::string dumpText() const override { return attributedText() ? attributedText()->string() : std::string(); }
    double preferredMaxLayoutWidth() const { return maxWidth_; }
    void setPreferredMaxLayoutWidth(double width) { maxWidth_ = width; }
    tv::TVSize intrinsicContentSize() const override { return sizeThatFits({maxWidth_, 0}); }

private:
    double maxWidth_ = 0;
};

// One row of the form: its title and its value.
class _MFFormEntry {
public:
    explicit _MFFormEntry(tv::TVTextAlignment titleAlignment);
    static tv::TVFont labelFont();
    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<tv::TVLabel> label) { titleLabel_ = std::move(label); }
    const std::shared_ptr<_MFFormValueLabel>& valueLabel() const { return valueLabel_; }
    void setValueLabel(std::shared_ptr<_MFFormValueLabel> label) { valueLabel_ = std::move(label); }
    // The value's text (empty when none).
    std::string valueText() const;

private:
    std::shared_ptr<tv::TVLabel> titleLabel_;
    std::shared_ptr<_MFFormValueLabel> valueLabel_;
};
using MFFormEntryRef = std::shared_ptr<_MFFormEntry>;

class MFPrintMessageHeaderViewBlock : public MFMessageHeaderViewBlock {
public:
    // `direction`: the layout direction of the form (none: the application's).
    static std::shared_ptr<MFPrintMessageHeaderViewBlock> initWithFrame(
        tv::TVRect frame, std::optional<tv::TVUserInterfaceLayoutDirection> direction = std::nullopt);
    explicit MFPrintMessageHeaderViewBlock(std::optional<tv::TVUserInterfaceLayoutDirection> direction = std::nullopt);
    std::string className() const override { return "MFPrintMessageHeaderViewBlock"; }

    void createPrimaryViews() override;
    void initializePrimaryLayoutConstraints() override;
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override;
    void displayMessage(const mail::MFMailMessageRef& message);
    tv::TVSize intrinsicContentSize() const override;
    void layoutSubviews() override;

    const MFFormEntryRef& from() const { return from_; }
    const MFFormEntryRef& subject() const { return subject_; }
    const MFFormEntryRef& date() const { return date_; }
    const MFFormEntryRef& to() const { return to_; }
    const MFFormEntryRef& cc() const { return cc_; }
    const MFFormEntryRef& bcc() const { return bcc_; }
    // The six in the order From, Subject, Date, To, Cc, Bcc.
    const std::vector<MFFormEntryRef>& entries() const { return entries_; }
    // The titles' column and the values' column, in the block's coordinates.
    const tv::TVRect& firstColumn() const { return firstColumn_; }
    const tv::TVStackViewPtr& secondColumn() const { return secondColumn_; }
    bool isRightToLeft() const { return rightToLeft_; }

    // The list as printed: each address alone when it has no name, else
    // the name and the address with the address (and the separator after
    // it) in subtitle grey; addresses joined by the address separator.
    static std::shared_ptr<tv::TVAttributedString> attributedAddressList(const std::vector<mail::MFAddress>& addresses);
    // The date received in medium date and medium time style, local time.
    static std::string formattedDate(int64_t secondsSince1970);
    // The title column's distance to the values.
    static constexpr double kColumnSpacing = 5;

private:
    void setValue_(const MFFormEntryRef& entry, std::shared_ptr<tv::TVAttributedString> text);
    bool rightToLeft_ = false;
    tv::TVRect firstColumn_;
    tv::TVStackViewPtr secondColumn_;
    MFFormEntryRef from_, subject_, date_, to_, cc_, bcc_;
    std::vector<MFFormEntryRef> entries_;
};
using MFPrintMessageHeaderViewBlockRef = std::shared_ptr<MFPrintMessageHeaderViewBlock>;

} // namespace tessel::quillon
