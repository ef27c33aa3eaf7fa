// The one-line summary of a message's recipients under its sender
// ("To: Ann, Bob & 3 more"), names through a data source so the owner can
// give address-book names. The least form of the mail UI library's label:
// plain text, the line truncated at the tail by TouchViews.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"

namespace tessel::compose {

class MFCaptionLabel;

class MFCaptionLabelDataSource {
public:
    virtual ~MFCaptionLabelDataSource() = default;
    virtual std::string captionLabelDisplayNameForEmailAddressAbbreviated(MFCaptionLabel& label,
                                                                          const std::string& address,
                                                                          bool abbreviated) = 0;
};

class MFCaptionLabel : public tv::TVLabel {
public:
    MFCaptionLabel();
    std::string className() const override { return "MFCaptionLabel"; }

    static tv::TVFont defaultFont();

    // Not retained.
    void setDataSource(MFCaptionLabelDataSource* dataSource);
    void setFromSenders(std::vector<std::string> senders);
    void setToRecipients(std::vector<std::string> recipients);
    void setCcRecipients(std::vector<std::string> recipients);
    void setBccRecipients(std::vector<std::string> recipients);
    void setOtherSigners(std::vector<std::string> signers);

    // The summary for these abbreviated names, To then Cc then Bcc: every
    // name up to three, else the first two and how many more.
    static std::string summaryForNames(const std::vector<std::string>& names);

private:
    void update();
    MFCaptionLabelDataSource* dataSource_ = nullptr;
    std::vector<std::string> from_, to_, cc_, bcc_, otherSigners_;
};
using MFCaptionLabelRef = std::shared_ptr<MFCaptionLabel>;

} // namespace tessel::compose
