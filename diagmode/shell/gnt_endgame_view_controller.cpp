#include "diagmode/shell/gnt_endgame_view_controller.h"

#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_localization.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/tv_controls.h"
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
    // What shows until the diagnostics application's own screens come up
    // (and stays if it cannot start): a pane like the others, saying so.
    auto root = view();
    root->setBackgroundColor(tv::TVColor::whiteColor());
    const tv::TVRect b = root->bounds();
    auto label = std::make_shared<tv::TVLabel>();
    label->setText(GNTLocalizedString("DIAGNOSTICS_STARTING"));
    label->setFont(tv::TVFont::systemFontOfSize(17));
    label->setTextAlignment(tv::TVTextAlignment::Center);
    label->setFrame({16, b.midY() - 12, b.width() - 32, 24});
    label->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleTopMargin |
                               tv::TVViewAutoresizingFlexibleBottomMargin);
    root->addSubview(label);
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
