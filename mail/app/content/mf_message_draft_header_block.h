// The header block of a draft in the reading view: one field per line
// (To; Cc, Bcc and From, or one combined field; Subject), each a localized
// prefix and its text over a hairline. The block's own separator never
// shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_view.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class SeparatorLayer;

// The separator between two addresses of a list.
inline constexpr const char* MFLocalizedAddressSeparator = ", ";

// One line of the draft header.
class _DraftHeaderBlockField : public tv::TVView {
public:
    std::string className() const override { return "_DraftHeaderBlockField"; }
    // Made through here: the field's views need the field to exist first.
    static std::shared_ptr<_DraftHeaderBlockField> make(std::optional<std::string> prefix,
                                                       std::optional<std::string> text, bool flushTrailing);
    std::string dumpText() const override { return titleLabel_ ? titleLabel_->text() : std::string(); }

    const std::optional<std::string>& prefixString() const { return prefix_; }
    const std::shared_ptr<tv::TVLabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<SeparatorLayer>& separator() const { return separator_; }
    bool separatorDrawsFlushWithTrailingEdge() const { return flushTrailing_; }
    void setSeparatorDrawsFlushWithTrailingEdge(bool flush);
    // The prefix's bytes at the start of the title, drawn in grey.
    size_t prefixLength() const { return prefix_ && !prefix_->empty() ? prefix_->size() : 0; }
    // "%@ %@" of the prefix and the text.
    static std::string titleText(const std::optional<std::string>& prefix, const std::optional<std::string>& text);
    // The font cached under "MFComposeRecipientTextViewDefaultFont".
    static tv::TVFont titleFont();
    static constexpr double kTopToFirstBaseline = 27;
    static constexpr double kLastBaselineToBottom = 19;

    tv::TVSize intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    bool flushTrailing_ = false;
    std::optional<std::string> prefix_;
    std::shared_ptr<tv::TVLabel> titleLabel_;
    std::shared_ptr<SeparatorLayer> separator_;
};

class MFMessageDraftHeaderBlock : public MFMessageHeaderViewBlock {
public:
    static std::shared_ptr<MFMessageDraftHeaderBlock> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "MFMessageDraftHeaderBlock"; }
    std::string dumpText() const override;

    void createPrimaryViews() override;
    // Always hidden, whatever is asked.
    void setSeparatorIsHidden(bool hidden) override;
    void setSeparatorDrawsFlushWithTrailingEdge(bool flush) override;
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override;
    // The same from the message itself.
    void displayMessage(const mail::MFMailMessageRef& message);
    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;

    const tv::TVStackViewPtr& fieldStackView() const { return fieldStack_; }
    const std::vector<std::shared_ptr<_DraftHeaderBlockField>>& displayedFields() const { return fields_; }

    // Whether the active accounts other than local ones have more than one
    // sending address between them.
    static bool hasMultipleSendingAddresses();
    // Each address's display name when it has one, else the address,
    // joined by the address separator.
    static std::string addressListText(const std::vector<mail::MFAddress>& addresses);
    // The Bcc addresses the draft's headers carry.
    static std::vector<mail::MFAddress> bccAddresses(const mail::MFMailMessage& message);
    static constexpr double kFieldSpacing = 47;

private:
    void addField_(const char* prefixKey, std::optional<std::string> text);
    tv::TVStackViewPtr fieldStack_;
    std::vector<std::shared_ptr<_DraftHeaderBlockField>> fields_;
};

} // namespace tessel::quillon
