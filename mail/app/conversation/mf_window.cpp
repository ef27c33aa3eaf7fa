#include "mail/app/conversation/mf_window.h"

namespace tessel::quillon {

void MFWindow::sendEvent(const tv::TVEvent& event) {
    tv::TVWindow::sendEvent(event);
    // A copy: the listener may clear itself while it runs.
    if (auto listener = touchEventListener_) listener(event.allTouches());
}

} // namespace tessel::quillon
