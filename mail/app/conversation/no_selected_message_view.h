// NoSelectedMessageView: what the reading pane shows while no message is
// selected: a white area with "No Message Selected" in its middle; the
// placeholder can be hidden, the white stays. Main thread.
#pragma once

#include <memory>
#include <string>

#include "mail/app/model/mf_vip_senders_list_view_controller.h"

namespace tessel::quillon {

class NoSelectedMessageView : public tv::TVView {
public:
    explicit NoSelectedMessageView(const tv::TVRect& frame);
    std::string className() const override { return "NoSelectedMessageView"; }
    // Joins the view at its first layout (a view cannot take subviews while
    // it is being made).
    const std::shared_ptr<MFContentUnavailableView>& contentUnavailableView() const { return placeholder_; }
    bool hidePlaceholder() const { return placeholder_->isHidden(); }
    void setHidePlaceholder(bool hide) { placeholder_->setHidden(hide); }
    void layoutSubviews() override;

private:
    std::shared_ptr<MFContentUnavailableView> placeholder_;
};

} // namespace tessel::quillon
