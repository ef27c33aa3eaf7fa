// A plug-in bundle of the host's tests: it activates the test application,
// says so on standard output and holds the boot until the test lets it go
// (the file "release-plugin" in the root), so that the test can stop the
// host while its plug-ins load.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/base/paths.h"
#include "platform/reardeck/reardeck_alternate_system_app.h"
#include "platform/reardeck/reardeck_plugin.h"

namespace {

class HeldPlugIn : public tessel::reardeck::PlugInBundleController {
public:
    HeldPlugIn() {
        if (auto app = tessel::reardeck::AlternateSystemApplication::create("com.tessel.heldapp")) app->activate();
        std::printf("plug-in holding the boot\n");
        std::fflush(stdout);
        const auto release = tessel::paths::root() / "release-plugin";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

} // namespace

TESSEL_REARDECK_PLUGIN(HeldPlugIn)
