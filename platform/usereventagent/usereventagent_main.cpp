// The user-event agent host program:
//   usereventagent <bundle>...
// loads and installs each agent bundle, serves the control socket
// (control.h), prints "ready" once both are done and the work the agents
// queued while installing has run, and then serves its main
// queue until it is ended. Open-application requests of its agents start
// the registered application through the scene manager's process manager.
#include <cstdio>
#include <iostream>

#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/log/log.h"
#include "platform/usereventagent/control.h"
#include "platform/usereventagent/usereventagent.h"

namespace {

using namespace tessel;

const log::Logger kLog("com.corvex.usereventagent", "host");

// The system application's part that agents need: opening an application,
// into the background when asked.
class HostSystemService final : public foredeck::FDSystemServiceDelegate {
public:
    void systemServiceCanActivateApplicationWithResult(foredeck::FDSystemService&, const std::string&,
                                                       std::function<void(uint64_t)> result) override {
        if (result) result(0);
    }
    void systemServiceHandleOpenApplicationRequestWithCompletion(
        foredeck::FDSystemService&, const foredeck::FDOpenApplicationRequest& request,
        std::function<void(prim::Ref<prim::Error>)> completion) override {
        prim::Ref<prim::Error> error;
        auto& manager = foredeck::FDProcessManager::sharedInstance();
        bool running = false;
        for (const auto& process : manager.processesForBundleIdentifier(request.bundleIdentifier))
            running = running || process->isRunning();
        if (!running) {
            foredeck::FDProcessExecutionContext context;
            const bool suspended =
                request.options && request.options->getBool(foredeck::kOpenApplicationOptionActivateSuspended).value_or(false);
            context.launchIntent = suspended ? kLaunchIntentBackground : kLaunchIntentForeground;
            if (manager.launchApplication(request.bundleIdentifier, context, nullptr, &error))
                kLog.notice("opened %{public}s%{public}s", request.bundleIdentifier, suspended ? " suspended" : "");
        }
        if (completion) completion(error);
    }
    void systemServiceIsPasscodeLockedOrBlockedWithResult(foredeck::FDSystemService&,
                                                          std::function<void(bool)> result) override {
        if (result) result(false);
    }
    void systemServiceHandleActionsOriginWithResult(foredeck::FDSystemService&, const std::vector<std::string>&,
                                                    const std::string&, std::function<void(bool)> result) override {
        if (result) result(false);
    }
    void systemServiceDataResetCompletion(foredeck::FDSystemService&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void systemServicePrepareForExitAndRelaunch(foredeck::FDSystemService&, bool) override {}

private:
    static constexpr int64_t kLaunchIntentForeground = 1;
    static constexpr int64_t kLaunchIntentBackground = 2;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: usereventagent <bundle>...\n");
        return 2;
    }
    auto systemService = std::make_shared<HostSystemService>();
    foredeck::FDSystemService::sharedInstance().setDelegate(systemService);

    static usereventagent::EventModule module;
    for (int i = 1; i < argc; ++i) {
        auto loaded = usereventagent::loadAgentBundle(argv[i], module);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error()->description().c_str());
            return 1;
        }
    }
    // What the agents queued while installing (their observers) is in place
    // before the host says it is ready.
    module.queue->sync([] {});
    auto control = usereventagent::ControlServer::start();
    if (!control) {
        std::fprintf(stderr, "cannot listen at %s\n", usereventagent::controlSocketPath().c_str());
        return 1;
    }
    std::cout << "ready" << std::endl;
    dispatch::runMain();
}
