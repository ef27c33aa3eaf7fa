#include "wifi/daemon/context/wifi_audio_route.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/mediaground/mediaground.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace mediaground = tessel::mediaground;

prim::TypeID AudioRouteMonitor::staticTypeID() {
    static const prim::TypeID id = prim::registerType("AudioRouteMonitor");
    return id;
}

prim::TypeID WiFiAudioRoute::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiAudioRoute");
    return id;
}

prim::TypeID WiFiAudioRouteGetTypeID() { return WiFiAudioRoute::staticTypeID(); }

// ---- Monitor ------------------------------------------------------------------------------

AudioRouteMonitor::~AudioRouteMonitor() {
    if (monitoring_) stopMonitoring();
}

void AudioRouteMonitor::initializeWithHandler(WiFiAudioRoute* route) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: starting\n", "-[AudioRouteMonitor initializeWithHandler:]");
    audioRouteHandler_ = route;
    monitoring_ = false;
}

void AudioRouteMonitor::startMonitoring() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: adding observer\n", "-[AudioRouteMonitor startMonitoring]");
    if (observer_) return;
    WiFiAudioRoute* route = audioRouteHandler_;
    // Removal waits for a running handler, so the route outlives every call.
    observer_ = mediaground::AudioSession::sharedInstance().addRouteChangeObserver(
        [route] { WiFiAudioRouteHandleRouteChange(route); });
    monitoring_ = true;
}

void AudioRouteMonitor::stopMonitoring() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: removing observer\n", "-[AudioRouteMonitor stopMonitoring]");
    if (observer_) mediaground::AudioSession::sharedInstance().removeRouteChangeObserver(observer_);
    observer_ = 0;
    monitoring_ = false;
}

void AudioRouteMonitor::audioRouteChange() { WiFiAudioRouteHandleRouteChange(audioRouteHandler_); }

// ---- Route ---------------------------------------------------------------------------------

WiFiAudioRoute::~WiFiAudioRoute() {
    if (monitor) monitor->setAudioRouteHandler(nullptr);
    monitor.reset();
}

std::string WiFiAudioRoute::description() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "WiFiAudioRoute@%p", static_cast<const void*>(this));
    return buf;
}

WiFiAudioRoute* WiFiAudioRouteCreate(const void*) {
    auto route = prim::make<WiFiAudioRoute>();
    auto monitor = prim::make<AudioRouteMonitor>();
    if (!route || !monitor) return nullptr;
    monitor->initializeWithHandler(route.get());
    route->monitor = monitor;
    return route.detach();
}

void WiFiAudioRouteSetCallback(WiFiAudioRoute* route, WiFiAudioRouteCallback callback, void* context) {
    if (!route) return;
    std::lock_guard<std::mutex> g(route->lock);
    route->callback = callback;
    route->context = context;
}

void WiFiAudioRouteScheduleWithRunLoop(WiFiAudioRoute* route, tessel::runloop::RunLoop* runLoop,
                                       const tessel::runloop::Mode& mode) {
    if (!route) return;
    {
        std::lock_guard<std::mutex> g(route->lock);
        route->runLoop = runLoop;
        route->runLoopMode = mode;
    }
    auto keep = prim::Ref<WiFiAudioRoute>::retain(route);
    tessel::dispatch::Queue::main()->async([keep] {
        // Unscheduled before this ran: nothing to observe for.
        {
            std::lock_guard<std::mutex> g(keep->lock);
            if (!keep->runLoop) return;
        }
        if (keep->monitor) keep->monitor->startMonitoring();
        WiFiAudioRouteHandleRouteChange(keep.get());
    });
}

void WiFiAudioRouteUnscheduleFromRunLoop(WiFiAudioRoute* route) {
    if (!route) return;
    if (route->monitor) route->monitor->stopMonitoring();
    std::lock_guard<std::mutex> g(route->lock);
    route->runLoop = nullptr;
}

void WiFiAudioRouteHandleRouteChange(WiFiAudioRoute* route) {
    if (!route) return;
    tessel::runloop::RunLoop* loop = nullptr;
    tessel::runloop::Mode mode;
    {
        std::lock_guard<std::mutex> g(route->lock);
        if (!route->callback || !route->runLoop) return;
        loop = route->runLoop;
        mode = route->runLoopMode;
    }
    bool builtInReceiver = false;
    for (const auto& port : mediaground::AudioSession::sharedInstance().currentRoute().outputs) {
        if (port.portType == mediaground::kPortBuiltInReceiver) {
            builtInReceiver = true;
            break;
        }
    }
    auto keep = prim::Ref<WiFiAudioRoute>::retain(route);
    loop->perform(
        [keep, builtInReceiver] {
            WiFiAudioRouteCallback callback = nullptr;
            void* context = nullptr;
            {
                std::lock_guard<std::mutex> g(keep->lock);
                // Unscheduled since: the manager no longer listens.
                if (!keep->runLoop) return;
                callback = keep->callback;
                context = keep->context;
            }
            if (callback) callback(keep.get(), builtInReceiver, context);
        },
        mode);
    loop->wakeUp();
}
