// Quillon, the mail application: the process entry.
//
//   Quillon [--dump-screen <path-without-extension>]
//
// With --dump-screen, once launch has finished and the main run loop has
// nothing left to do, the window's text dump goes to <path>.txt, its SVG
// to <path>.svg and its picture to <path>.png, and the process ends with
// status 0.
#include "mail/app/shell/mail_app_controller.h"

#include "platform/foundation/gnd_user_defaults.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_data.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace {

using tessel::quillon::MailAppController;

const tessel::log::Logger& mailLog() {
    static const tessel::log::Logger logger("com.corvex.mail", "MailAppController");
    return logger;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Writes the three pictures of the window; false when any could not be written.
bool dumpScreen(MailAppController& app, const std::string& base) {
    auto window = app.window;
    if (!window) {
        mailLog().error("--dump-screen: no window to dump");
        return false;
    }
    window->layoutPass();
    bool ok = writeText(base + ".txt", tessel::tv::TVViewTreeDump(*window));
    ok = writeText(base + ".svg", tessel::tv::TVViewTreeSVG(*window)) && ok;
    const std::string png = tessel::tv::TVViewTreePNG(*window);
    ok = !png.empty() && writeText(base + ".png", png) && ok;
    if (!ok) mailLog().error("--dump-screen: could not write %{public}s.txt / .svg / .png", base);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (!tessel::lockvault::isUnlockedSinceBoot()) {
        mailLog().error("Exiting: device has not been unlocked after boot.");
        return 0;
    }

    std::optional<std::string> dumpPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump-screen") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "usage: Quillon [--dump-screen <path-without-extension>]\n");
                return 2;
            }
            dumpPath = argv[++i];
        }
    }

    if (tessel::gnd::GndUserDefaults::standardUserDefaults().boolForKey("UnboundedMFData"))
        tessel::mail::MFData::setDefaultMappingThresholdInBytes(std::numeric_limits<uint64_t>::max());

    int status = 0;
    tessel::runloop::ObserverPtr dumpObserver;
    std::weak_ptr<MailAppController> weakApp;
    int result = tessel::tv::TVApplicationMain(
        argc, argv,
        [&]() -> std::shared_ptr<tessel::tv::TVApplication> {
            auto app = MailAppController::create();
            weakApp = app;
            if (dumpPath) {
                // Waits for the end of launch (the first main-queue turn after
                // the launch callback) and then for a loop that is about to sleep.
                dumpObserver = tessel::runloop::Observer::create(
                    tessel::runloop::kBeforeWaiting, true, [&](tessel::runloop::Activity) {
                        auto strong = weakApp.lock();
                        if (!strong || !strong->finishedLaunching || !dumpObserver) return;
                        dumpObserver->invalidate();
                        status = dumpScreen(*strong, *dumpPath) ? 0 : 1;
                        strong->terminateWithSuccess();
                    });
                tessel::runloop::RunLoop::main().addObserver(dumpObserver);
            }
            return app;
        },
        nullptr);
    if (dumpObserver) dumpObserver->invalidate();
    // The application goes away now, while the services it talks to in its
    // teardown still exist, not among the static destructors of exit.
    tessel::tv::TVApplication::setSharedApplication(nullptr);
    return result != 0 ? result : status;
}
