#include "diagmode/shell/gnt_endgame_view_controller.h"

#include "diagmode/shell/gnt_app_manager.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {

using namespace tessel;

namespace {
const log::Logger& logShell() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryShell); }
} // namespace

void GNTEndgameViewController::viewDidLoad() {
    tv::TVViewController::viewDidLoad();
    logShell().notice("Diagnostics pane loaded");
    navigationItem()->setHidesBackButton(true);
    showDiagnostics();
}

void GNTEndgameViewController::showDiagnostics() {
    logShell().notice("Launching Diagnostics.");
    GNTAppManager::sharedInstance()->launchAppWithBundleIDSuspendedNativeCompletion(
        kGNTDiagnosticsBundleIdentifier, false, true, [](prim::Ref<prim::Error> error) {
            logShell().notice("Launched Diagnostics: %@", error);
        });
}

} // namespace gantry
