// An empty view of a fixed height, for stack views.
#pragma once

#include <memory>

#include "platform/touchviews/tv_view.h"

namespace gantry {

class GNTSpacerView : public tessel::tv::TVView {
public:
    static std::shared_ptr<GNTSpacerView> spacerViewWithHeight(double height);
    explicit GNTSpacerView(double height);
    std::string className() const override { return "GNTSpacerView"; }
    double height() const { return height_; }
    tessel::tv::TVSize intrinsicContentSize() const override { return {0, height_}; }
    tessel::tv::TVSize sizeThatFits(tessel::tv::TVSize) const override { return {0, height_}; }

private:
    double height_;
};

} // namespace gantry
