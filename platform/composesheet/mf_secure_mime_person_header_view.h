// The S/MIME header at the top of a sender's contact card: the signed and
// encrypted labels, a warning, an explanation and certificate buttons, one
// under the other. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

class MFSecureMIMEPersonHeaderView : public tv::TVView {
public:
    std::string className() const override { return "MFSecureMIMEPersonHeaderView"; }
    std::string dumpText() const override;

    const std::optional<std::string>& signedLabelText() const { return signed_; }
    void setSignedLabelText(std::optional<std::string> t) { signed_ = std::move(t); }
    const std::optional<std::string>& secureLabelText() const { return secure_; }
    void setSecureLabelText(std::optional<std::string> t) { secure_ = std::move(t); }
    const std::optional<std::string>& warningLabelText() const { return warning_; }
    void setWarningLabelText(std::optional<std::string> t) { warning_ = std::move(t); }
    const std::optional<std::string>& explanationText() const { return explanation_; }
    void setExplanationText(std::optional<std::string> t) { explanation_ = std::move(t); }
    // None: no button row at all; an empty list: a row without buttons.
    const std::optional<std::vector<std::shared_ptr<tv::TVButton>>>& buttons() const { return buttons_; }
    void setButtons(std::optional<std::vector<std::shared_ptr<tv::TVButton>>> b);

    void invalidateIntrinsicContentSize() { ++invalidations_; }
    uint64_t intrinsicContentSizeInvalidations() const { return invalidations_; }

private:
    std::optional<std::string> signed_, secure_, warning_, explanation_;
    std::optional<std::vector<std::shared_ptr<tv::TVButton>>> buttons_;
    uint64_t invalidations_ = 0;
};
using MFSecureMIMEPersonHeaderViewRef = std::shared_ptr<MFSecureMIMEPersonHeaderView>;

} // namespace tessel::compose
