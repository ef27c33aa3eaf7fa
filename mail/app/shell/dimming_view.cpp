/*
 * Paints itself with the mail dimming colour from construction on and turns a finished touch into
 * a tap report to its delegate, if one is still alive.
 */
#include "mail/app/shell/dimming_view.h"

#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

using namespace tessel::tv;

DimmingView::DimmingView() { setBackgroundColor(dimmingColor()); }
DimmingView::DimmingView(const TVRect& frame) : TVView(frame) { setBackgroundColor(dimmingColor()); }

TVColor DimmingView::dimmingColor() { return TVColorQuillon::mailDimmingColor(); }

bool DimmingView::transparent() const { return backgroundColor() == TVColor::clearColor(); }
// False restores the standard dimming colour, not a background set earlier.
void DimmingView::setTransparent(bool t) { setBackgroundColor(t ? TVColor::clearColor() : dimmingColor()); }

void DimmingView::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    (void)touches; (void)event;
    if (auto d = delegate()) d->dimmingViewWasTapped(*this);
}

} // namespace tessel::quillon
