// Gantry, the system application of the diagnostics boot mode: Foredeck's
// system-application main with the shell's principal class and delegate.
// Its control socket and screen recorder let a headless run be driven and
// seen (diagmode/shell/control).
#include "diagmode/shell/control/gantry_control.h"
#include "diagmode/shell/gnt_app_delegate.h"
#include "diagmode/shell/gnt_application.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/runloop/runloop.h"

int main(int argc, char** argv) {
    tessel::runloop::RunLoop::setMainThread();
    tessel::gnd::GndBundle::setMainBundleName("Gantry");
    tessel::runloop::RunLoop::main().perform([] { (void)gantry::GantryStartControl(); });
    return tessel::foredeck::FDSystemAppMain(
        argc, argv, [] { return std::make_shared<gantry::GNTApplication>(); },
        [] { return std::make_shared<gantry::GNTAppDelegate>(); });
}
