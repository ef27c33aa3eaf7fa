#include "platform/foredeck/foredeck_system_app.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"

namespace tessel::foredeck {

namespace {
const log::Logger kLog("com.corvex.foredeck", "SystemApp");
std::mutex gShutdownMutex;
} // namespace

std::string FDHIDEvent::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<FDHIDEvent type=%u page=0x%x usage=0x%x down=%d longPress=%d phase=0x%x>", type,
                  usagePage, usage, down ? 1 : 0, longPress ? 1 : 0, phase);
    return buf;
}

FDHIDEvent keyboardEvent(uint32_t usagePage, uint32_t usage, bool down) {
    FDHIDEvent e;
    e.type = kHIDEventTypeKeyboard;
    e.usagePage = usagePage;
    e.usage = usage;
    e.down = down;
    e.phase = down ? kHIDEventPhaseBegan : kHIDEventPhaseEnded;
    return e;
}

std::string FDPhysicalButtonPress::description() const {
    return hidEvent ? "<FDPhysicalButtonPress " + hidEvent->description() + ">" : "<FDPhysicalButtonPress (no HID event)>";
}

void FDSystemApplication::handleHIDEvent(const FDHIDEvent& event) { passed_.push_back(event); }

bool FDSystemApplication::handlePhysicalButtonEvent(const FDPhysicalButtonPress& press) {
    if (press.hidEvent) passed_.push_back(*press.hidEvent);
    return true;
}

int FDSystemAppMain(int, char**, std::function<std::shared_ptr<FDSystemApplication>()> principal,
                    std::function<std::shared_ptr<tv::TVApplicationDelegate>()> delegateFactory) {
    runloop::RunLoop::setMainThread();
    std::shared_ptr<FDSystemApplication> app = principal ? principal() : nullptr;
    if (!app) return 1;
    kLog.notice("System application: check in with the display back-end %d, register %d, status bar server %d",
                app->shouldCheckInWithReardeck(), app->registerAsSystemApp(), app->runStatusBarServer());
    tv::TVApplication::setSharedApplication(app);
    std::shared_ptr<tv::TVApplicationDelegate> delegate = delegateFactory ? delegateFactory() : nullptr;
    if (delegate) app->setDelegate(delegate);
    app->launchWithOptions(nullptr, tv::TVApplicationState::Active);
    // A termination asked from inside a nested run of the loop (a control
    // tool's tap, say) stops only that run: the outermost one is stopped
    // here once the application is terminated.
    auto watch = runloop::Timer::create(runloop::Clock::now() + std::chrono::milliseconds(100),
                                        std::chrono::milliseconds(100), [app](runloop::Timer&) {
                                            if (app->isTerminated()) runloop::RunLoop::main().stop();
                                        });
    runloop::RunLoop::main().addTimer(watch);
    while (!app->isTerminated()) runloop::RunLoop::main().run();
    watch->invalidate();
    return 0;
}

std::filesystem::path shutdownRequestsPath() { return paths::runDir() / "foredeck" / "shutdown-requests.plist"; }

std::vector<FDShutdownRequest> copyShutdownRequests() {
    std::vector<FDShutdownRequest> out;
    auto read = prim::readPlistFile(shutdownRequestsPath());
    if (!read) return out;
    auto list = prim::cast<prim::Array>(*read);
    if (!list) return out;
    for (size_t i = 0; i < list->size(); ++i) {
        auto entry = list->get<prim::Dictionary>(i);
        if (!entry) continue;
        FDShutdownRequest r;
        r.reboot = entry->getBool("Reboot").value_or(false);
        r.processIdentifier = entry->getInt("ProcessIdentifier").value_or(0);
        r.date = entry->getDouble("Date").value_or(0);
        out.push_back(r);
    }
    return out;
}

void shutdownWithOptions(const FDShutdownOptions& options) {
    kLog.notice("Shut-down requested (reboot %d): recorded; this machine stays up", options.reboot);
    {
        std::lock_guard<std::mutex> lock(gShutdownMutex);
        auto path = shutdownRequestsPath();
        auto list = prim::Array::make();
        if (auto read = prim::readPlistFile(path)) {
            if (auto old = prim::cast<prim::Array>(*read)) list = old;
        }
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        list->append(prim::dict({{"Reboot", options.reboot}, {"ProcessIdentifier", int64_t(::getpid())}, {"Date", now}}));
        if (paths::ensureDirectory(path.parent_path())) (void)prim::writePlistFile(path, *list, prim::PlistFormat::XML);
    }
    (void)notify::post(kShutdownRequestedNotification);
    // The device goes down: the system application ends.
    runloop::RunLoop::main().perform([] {
        auto app = tv::TVApplication::sharedApplication();
        if (app && !app->isTerminated()) app->terminateWithSuccess();
    });
}

} // namespace tessel::foredeck
