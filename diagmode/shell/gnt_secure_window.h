// A window the platform treats as secure (shown above the lock screen).
// Nothing in the shell makes one; it exists for the platform's questions.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace gantry {

class GNTSecureWindow : public tessel::tv::TVWindow {
public:
    using tessel::tv::TVWindow::TVWindow;
    std::string className() const override { return "GNTSecureWindow"; }
    static bool _isSecure() { return true; }
};

} // namespace gantry
