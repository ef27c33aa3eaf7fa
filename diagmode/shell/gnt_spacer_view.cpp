#include "diagmode/shell/gnt_spacer_view.h"

namespace gantry {

std::shared_ptr<GNTSpacerView> GNTSpacerView::spacerViewWithHeight(double height) {
    return std::make_shared<GNTSpacerView>(height);
}

GNTSpacerView::GNTSpacerView(double height) : height_(height) {}

} // namespace gantry
