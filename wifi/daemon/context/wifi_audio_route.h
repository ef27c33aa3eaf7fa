// Whether the sound plays through the built-in receiver (the earpiece held
// to the ear in a call), from the audio session (platform/mediaground).
// Every evaluation is reported, changed or not, on the run loop the route
// is scheduled on.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/primlib/object.h"
#include "platform/runloop/runloop.h"

struct WiFiAudioRoute;

using WiFiAudioRouteCallback = void (*)(WiFiAudioRoute* route, bool builtInReceiver, void* context);

// Observes the audio session's route changes for its route.
struct AudioRouteMonitor final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~AudioRouteMonitor() override;

    void initializeWithHandler(WiFiAudioRoute* route);
    void startMonitoring();
    void stopMonitoring();
    void audioRouteChange();

    WiFiAudioRoute* audioRouteHandler() const { return audioRouteHandler_; }
    void setAudioRouteHandler(WiFiAudioRoute* route) { audioRouteHandler_ = route; }
    bool monitoring() const { return monitoring_; }

private:
    WiFiAudioRoute* audioRouteHandler_ = nullptr; // not owned: the route owns this
    bool monitoring_ = false;
    uint64_t observer_ = 0;
};

struct WiFiAudioRoute final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiAudioRoute() override;
    std::string description() const override;

    // Set by scheduling, cleared by unscheduling; guarded by `lock` (the
    // evaluation runs on the session's notification thread).
    mutable std::mutex lock;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    WiFiAudioRouteCallback callback = nullptr;
    void* context = nullptr;
    tessel::prim::Ref<AudioRouteMonitor> monitor;
};

tessel::prim::TypeID WiFiAudioRouteGetTypeID();
// A Create; null when it cannot be made.
WiFiAudioRoute* WiFiAudioRouteCreate(const void* allocator);
void WiFiAudioRouteSetCallback(WiFiAudioRoute* route, WiFiAudioRouteCallback callback, void* context);
// Keeps the run loop and, on the main queue, starts observing and reports
// the current route once.
void WiFiAudioRouteScheduleWithRunLoop(WiFiAudioRoute* route, tessel::runloop::RunLoop* runLoop,
                                       const tessel::runloop::Mode& mode);
// Stops observing at once and forgets the run loop; callback and context stay.
void WiFiAudioRouteUnscheduleFromRunLoop(WiFiAudioRoute* route);
// Evaluates the current route and reports it (nothing without callback or
// run loop).
void WiFiAudioRouteHandleRouteChange(WiFiAudioRoute* route);
