// FirstRunPanels stand-in: the setup assistant's pane header view, a title
// label across the top of a pane. The pane sizes it with sizeThatFits for
// its width; on the tablet idiom the label may sit on its last baseline.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::firstrun {

class BFRPaneHeaderView : public tv::TVView {
public:
    // Points around the label.
    static constexpr double kTopMargin = 40;
    static constexpr double kSideMargin = 24;
    static constexpr double kBottomMargin = 16;
    static constexpr double kTitleFontSize = 32;

    static std::shared_ptr<BFRPaneHeaderView> create();
    BFRPaneHeaderView();
    std::string className() const override { return "BFRPaneHeaderView"; }

    const tv::TVLabelPtr& textLabel() const { return textLabel_; }
    void setText(const std::string& text) { textLabel_->setText(text); }
    // Keeps the label's last line on the header's bottom margin.
    bool alignsLabelToLastBaseline() const { return lastBaseline_; }
    void setAlignsLabelToLastBaseline(bool align);

    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

private:
    tv::TVLabelPtr textLabel_;
    bool lastBaseline_ = false;
};
using BFRPaneHeaderViewPtr = std::shared_ptr<BFRPaneHeaderView>;

} // namespace tessel::firstrun
