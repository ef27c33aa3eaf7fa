// The base of the two load banners above a message body: a header block in
// the application's light grey whose only content is a suggestion title
// control pinned to its four edges, with a separator that is always flush.
// A tap on the control comes to `titleControlTapped`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/app/content/message_suggestion_title_control.h"
#include "mail/app/content/mf_message_header_view.h"

namespace tessel::quillon {

class MFTitleControlBannerView : public MFMessageHeaderViewBlock {
public:
    std::string className() const override { return "MFTitleControlBannerView"; }
    const MessageSuggestionTitleControlRef& titleControl() const { return titleControl_; }
    // Made on the first constraint update.
    const std::optional<MFEdgeConstraints>& titleControlConstraints() const { return titleControlConstraints_; }

    // The separator is flush whatever is asked.
    void setSeparatorDrawsFlushWithLeadingEdge(bool flush) override;
    void setSeparatorDrawsFlushWithTrailingEdge(bool flush) override;

    void createPrimaryViews() override;
    void updateConstraints() override;
    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;

protected:
    virtual void titleControlTapped() = 0;
    // Strings of the table "Main".
    static std::string localized(const std::string& key);

private:
    MessageSuggestionTitleControlRef titleControl_;
    std::optional<MFEdgeConstraints> titleControlConstraints_;
};

} // namespace tessel::quillon
