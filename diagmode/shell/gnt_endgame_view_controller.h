// The last pane: it launches the diagnostics application, saying so until
// the application's screens cover it.
#pragma once

#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

inline constexpr const char* kGNTDiagnosticsBundleIdentifier = "com.corvex.Diagnostics";

class GNTEndgameViewController : public tessel::tv::TVViewController {
public:
    std::string className() const override { return "GNTEndgameViewController"; }
    void viewDidLoad() override;
    void showDiagnostics();
};

} // namespace gantry
