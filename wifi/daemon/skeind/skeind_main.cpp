// skeind: the Wi-Fi daemon. The main thread owns only process signals: it
// sets up the signal port, starts the manager thread, waits until the
// manager exists and runs its run loop until a termination signal. All
// other work runs on the manager thread's run loop.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mach/port.h"
#include "platform/mach/runloop_port.h"
#include "platform/notify/notify.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_server.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/softerror/driver_report/wifi_soft_error_driver_report.h"
#include "wifi/daemon/wifi_logging.h"

namespace mach = tessel::mach;
namespace runloop = tessel::runloop;

namespace {

constexpr const char* kBrisanceTrigger = "com.corvex.wifibrisance.trigger";
#ifndef SKEIND_PROJECT_VERSION
#define SKEIND_PROJECT_VERSION "1.0"
#endif

// A local-time stamp formatter ("MM/dd/yy HH:mm:ss.SSS" and the coarse
// "MM/dd/yy HH:mm:ss") in the current locale.
struct TimestampFormatter {
    bool milliseconds;
    std::string format(std::chrono::system_clock::time_point t) const {
        time_t secs = std::chrono::system_clock::to_time_t(t);
        struct tm local {};
        localtime_r(&secs, &local);
        char text[40];
        size_t n = strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
        std::string out(text, n);
        if (milliseconds) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
            char frac[8];
            std::snprintf(frac, sizeof frac, ".%03d", int(ms));
            out += frac;
        }
        return out;
    }
};

// ---- Process-wide state ---------------------------------------------------------
runloop::RunLoop* gManagerRunLoop = nullptr;
WiFiManager* gManager = nullptr;
bool gManagerFailed = false;
bool gManagerThreadDone = false;
std::mutex gStartMutex;
std::condition_variable gStartCondition;
std::unique_ptr<TimestampFormatter> gFineFormatter;
std::unique_ptr<TimestampFormatter> gCoarseFormatter;
mach::RunLoopPortPtr gSignalPortObject;
runloop::FdSourcePtr gSignalPortSource;
volatile sig_atomic_t gSignalPort = 0;
runloop::SourcePtr gShutdownSource;

void __signalHandler(int signo) {
    // Only the header-only send happens here; it is async-signal-safe.
    if ((signo == SIGINT || signo == SIGQUIT || signo == SIGTERM) && gSignalPort != 0) {
        mach::MessageHeader header{};
        header.bits = mach::msgBits(mach::kCopySend, 0);
        header.size = sizeof header;
        header.remotePort = mach::PortName(gSignalPort);
        header.localPort = mach::kPortNull;
        header.id = signo;
        mach::msg(&header, mach::kSendMsg | mach::kSendTimeout, sizeof header, 0, mach::kPortNull, 0);
    }
}

void __stopManagerRunLoop() {
    if (gManagerRunLoop) gManagerRunLoop->stop();
}

void __signalPortCallback(mach::RunLoopPort&, mach::MessageHeader* message) {
    // The handler's log line is written here, where logging is safe.
    WiFiLoggingPrint(kWiFiLogError, "Received Signal %d\n\n", message ? message->id : 0);
    WiFiLoggingPrint(kWiFiLogNotice, "Signalling Manager Thread Shutdown\n");
    runloop::RunLoop* managerLoop;
    runloop::SourcePtr shutdown;
    WiFiManager* manager;
    {
        std::lock_guard<std::mutex> lock(gStartMutex);
        managerLoop = gManagerRunLoop;
        shutdown = gShutdownSource;
        manager = gManager;
    }
    if (shutdown && managerLoop) {
        // A forced write: the list may have been read less than 30 s ago.
        managerLoop->perform([manager] { WiFiManagerFlushKnownNetworksCache(manager, 1, true, false); },
                             runloop::kDefaultMode);
        managerLoop->wakeUp();
        shutdown->signal();
        managerLoop->wakeUp();
    }
    runloop::RunLoop::main().stop();
}

void __setupSignalPort() {
    auto port = mach::RunLoopPort::create(__signalPortCallback);
    if (!port) return;
    auto source = port->createRunLoopSource(0);
    if (!source) {
        port->invalidate();
        return;
    }
    runloop::RunLoop::main().addFdSource(source, runloop::kDefaultMode);
    mach::PortName name = port->port();
    gSignalPortObject = port;
    gSignalPortSource = source;
    gSignalPort = sig_atomic_t(name);
    if (name == 0) return;
    struct sigaction action {};
    action.sa_handler = __signalHandler;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGQUIT, SIGTERM}) sigaction(signo, &action, nullptr);
}

void __teardownSignalPort() {
    for (int signo : {SIGINT, SIGQUIT, SIGTERM}) signal(signo, SIG_IGN);
    if (gSignalPortSource) {
        runloop::RunLoop::main().removeFdSource(gSignalPortSource, runloop::kDefaultMode);
        gSignalPortSource->invalidate();
        gSignalPortSource.reset();
    }
    if (gSignalPortObject) {
        gSignalPortObject->invalidate();
        gSignalPortObject.reset();
    }
    gSignalPort = 0;
}

void* __managerThread(void* argument) {
    gFineFormatter.reset(new (std::nothrow) TimestampFormatter{true});
    gCoarseFormatter.reset(new (std::nothrow) TimestampFormatter{false});

    std::unique_lock<std::mutex> lock(gStartMutex);
    runloop::RunLoop& loop = runloop::RunLoop::current();
    gManagerRunLoop = &loop;
    WiFiManager* manager = WiFiManagerCreate(nullptr);
    if (!manager) {
        gManagerRunLoop = nullptr;
        gManagerFailed = true;
        gManagerThreadDone = true;
        lock.unlock();
        gStartCondition.notify_all();
        gFineFormatter.reset();
        gCoarseFormatter.reset();
        return nullptr;
    }
    gManager = manager;
    std::string version = std::string("WiFiManager-") + SKEIND_PROJECT_VERSION + " " + __DATE__ + " " + __TIME__;
    WiFiLoggingPrint(kWiFiLogError,
                     "--------------------------\n WiFiManager starting <main thread %p>, version: %s \n"
                     "---------------------------------------------------------\n",
                     reinterpret_cast<void*>(pthread_self()), version.c_str());
    WiFiPerfPerAssoc::updateWiFiManagerRef(manager);
    WiFiLoggingPrint(kWiFiLogError, "Not started Sandbox\n");
    WiFiManagerOpen(manager, 0);
    WiFiManagerEnable(manager);
    WiFiManagerScheduleWithRunLoop(manager, &loop, runloop::kDefaultMode);
    // Another skeind holds the service and drives the interfaces: a second
    // manager would fight it over them and their preferences.
    const bool refused = WiFiServerCheckInRefused(manager->server.get());
    if (refused) {
        std::fprintf(stderr, "skeind: %s is already checked in by another process; not starting a second daemon\n",
                     kWiFiManagerServiceName);
        WiFiLoggingPrint(kWiFiLogError, "%s is checked in by another process: exiting\n", kWiFiManagerServiceName);
        gManagerFailed = true;
    } else {
        tessel::notify::post(kBrisanceTrigger);
        gShutdownSource = runloop::Source::create(__stopManagerRunLoop);
        loop.addSource(gShutdownSource, runloop::kDefaultMode);
    }
    lock.unlock();
    gStartCondition.notify_all();

    if (!refused) {
        loop.run();
        WiFiLoggingPrint(kWiFiLogError, "WiFiManager stopping\n");
        runloop::SourcePtr shutdown;
        {
            std::lock_guard<std::mutex> guard(gStartMutex);
            shutdown = std::move(gShutdownSource);
        }
        loop.removeSource(shutdown, runloop::kDefaultMode);
        shutdown->invalidate();
    }
    WiFiManagerUnscheduleFromRunLoop(manager, &loop, runloop::kDefaultMode);
    WiFiManagerClose(manager, 0);
    {
        std::lock_guard<std::mutex> guard(gStartMutex);
        gManager = nullptr;
        gManagerRunLoop = nullptr;
    }
    manager->release();
    gFineFormatter.reset();
    gCoarseFormatter.reset();
    {
        std::lock_guard<std::mutex> guard(gStartMutex);
        gManagerThreadDone = true;
    }
    gStartCondition.notify_all();
    return argument;
}

void __startFromQueue() {
    // The daemon cannot run without its manager thread: any failure here is fatal.
    auto require = [](int rc) {
        assert(rc == 0);
        if (rc != 0) std::abort();
    };
    pthread_attr_t attributes;
    pthread_t thread;
    require(pthread_attr_init(&attributes));
    require(pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED));
    require(pthread_create(&thread, &attributes, __managerThread, nullptr));
    require(pthread_attr_destroy(&attributes));
    std::unique_lock<std::mutex> lock(gStartMutex);
    gStartCondition.wait(lock, [] { return gManager != nullptr || gManagerFailed; });
}

} // namespace

int main(int argc, char** argv) {
    // The service launcher starts skeind without arguments; it has no options.
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (no options: wardend starts it for %s)\n", argv[0], kWiFiManagerServiceName);
        return 2;
    }
    runloop::RunLoop::setMainThread();
    // What the parts hand to those below them, before anything runs.
    WiFiManagerInstallHooks();
    WiFiMetricsInstallHooks();
    WiFiSoftErrorInstallHooks();
    WiFiPerfPerAssocInstallHooks();
    WiFiSoftErrorInstallDriverReportSource();
    __setupSignalPort();
    __startFromQueue();
    // Without a manager, or with another daemon serving, there is nothing to serve.
    const bool failed = gManagerFailed;
    if (!failed) runloop::RunLoop::main().run();
    __teardownSignalPort();
    // The forced flush and tear-down on the manager thread must not be cut
    // short by the exit; a wedged manager thread gets a bounded wait.
    {
        std::unique_lock<std::mutex> lock(gStartMutex);
        gStartCondition.wait_for(lock, std::chrono::seconds(10), [] { return gManagerThreadDone; });
    }
    WiFiLoggingFlush();
    std::_Exit(failed ? 1 : 0);
}
