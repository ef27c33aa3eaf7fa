/*
 * Turns position fixes into callbacks for registered clients. A request from any thread is checked
 * under `lock_` against the authorization and the current state, the new state is recorded, and
 * the positioning work is queued on the main run loop. A fix comes back through the delegate, is
 * compared with the previous one, stored and posted as a notification. If a low or high request
 * was pending, clients are also told and the manager returns to passive updates. If no fix comes
 * in time, a timer reports an error instead. Callbacks are queued on each client's own run loop.
 */
#include "wifi/daemon/context/wifi_location_manager.h"

#include <pthread.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

prim::TypeID WiFiLocationManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiLocationManager");
    return id;
}

namespace {

const void* currentThread() { return reinterpret_cast<const void*>(pthread_self()); }

// Milliseconds. Atomic because a test may set it from one thread while the interaction thread
// reads it to arm a timer.
std::atomic<int64_t> gRequestTimeOutMs{60000};

// Largest accepted horizontal radius in metres, inclusive: a fix of exactly 165 m still counts as
// high accuracy.
constexpr double kHighAccuracyLimit = 165.0;
constexpr double kLowAccuracyLimit = 1000.0;

// Statuses 0 to 2 count as not authorized, 3 and above as authorized.
bool isAuthorizedStatus(int32_t status) { return status > 2; }

// The description is the only user information (the key itself without a table).
prim::Ref<prim::Error> makeError(const char* key) {
    const std::string text = WiFiGetLocalizedString(std::string(key));
    return prim::Error::make(kWiFiErrorDomain, -1, text, prim::dict({{"GndLocalizedDescription", text}}));
}

prim::Ref<prim::Error> notAuthorizedError() { return makeError("Location services are not authorized."); }

} // namespace

// ---- Location manager ------------------------------------------------------------

// Work handed to the interaction thread finds the manager through this,
// so that work queued before teardown does nothing after it.
struct WiFiLocationManager::Life {
    // A plain pointer is enough: it is set before any work is queued, and afterwards read and
    // cleared on the interaction thread only. A block that finds it non-null can use the manager
    // until the block ends.
    WiFiLocationManager* self = nullptr; // the interaction thread clears it
};

// Forwards the positioning callbacks to the manager. `owner` is a bare pointer because the manager
// owns this object and detaches it from the positioning service before freeing it.
struct WiFiLocationManager::Delegate final : geo::LocationManagerDelegate {
    explicit Delegate(WiFiLocationManager* o) : owner(o) {}
    WiFiLocationManager* owner;
    void locationManagerDidUpdateLocations(geo::LocationManager&, const std::vector<geo::Location>& l) override {
        owner->locationManagerDidUpdateLocations(l);
    }
    void locationManagerDidChangeAuthorizationStatus(geo::LocationManager&, int32_t status) override {
        owner->locationManagerDidChangeAuthorizationStatus(status);
    }
    void locationManagerDidFailWithError(geo::LocationManager&, const prim::Error* error) override {
        owner->locationManagerDidFailWithError(error);
    }
};

// `self` must be set before the set-up is queued, or the block would find null and do nothing.
// Until that block has run, `isAuthorized_` is false, so a request made right after construction
// is answered with the not-authorized error.
WiFiLocationManager::WiFiLocationManager() : life_(std::make_shared<Life>()) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s <currentThread: %p>\n", "-[WiFiLocationManager init]", currentThread());
    life_->self = this;
    interactionRunLoop_ = &runloop::RunLoop::main();
    onInteractionThread([](WiFiLocationManager& m) { m.createGeopositionObjects(); });
}

WiFiLocationManager::~WiFiLocationManager() {
    std::shared_ptr<Life> life = life_;
    auto teardown = [life] {
        if (WiFiLocationManager* m = life->self) {
            m->destroyGeopositionObjects();
            life->self = nullptr;
        }
    };
    // On the main thread the teardown has to run inline: waiting on the semaphore would block the
    // very thread that must signal it. On any other thread the destructor blocks until the main
    // run loop has served the block, so the caller must not hold a lock the main thread is waiting
    // for.
    if (runloop::RunLoop::isMainThread()) {
        teardown();
        return;
    }
    auto done = tessel::dispatch::Semaphore::create(0);
    interactionRunLoop_->perform([teardown, done] {
        teardown();
        done->signal();
    });
    interactionRunLoop_->wakeUp();
    done->wait();
}

// The block captures the shared `Life` record and not `this`. The record lives as long as some
// block holds it, so the null check reads valid memory even after the manager is gone. The wake-up
// makes a sleeping run loop take the block promptly.
void WiFiLocationManager::onInteractionThread(std::function<void(WiFiLocationManager&)> work) {
    std::shared_ptr<Life> life = life_;
    interactionRunLoop_->perform([life, work = std::move(work)] {
        if (life->self) work(*life->self);
    });
    interactionRunLoop_->wakeUp();
}

void WiFiLocationManager::createGeopositionObjects() {
    gpLocationManager_ = geo::LocationManager::initWithEffectiveBundle(kWiFiLocationEffectiveBundle);
    if (gpLocationManager_) {
        delegate_ = std::make_unique<Delegate>(this);
        gpLocationManager_->setDelegate(delegate_.get());
    } else {
        // No positioning service: location stays unauthorised, requests fail.
        WiFiLoggingPrint(kWiFiLogError, "%s: no location service\n", __func__);
    }
    isAuthorized_ = isAuthorizedStatus(geo::LocationManager::authorizationStatusForBundle(kWiFiLocationEffectiveBundle));
    WiFiLoggingPrint(kWiFiLogError, "%s: <Thread: %p> WiFi %s authorized for location\n", __func__, currentThread(),
                     isAuthorized_ ? "is" : "is not");
    // Moves `state_` from its initial not-authorized value to leeched, so passive fixes can fill
    // `latest_` without a client asking. If authorization comes later,
    // locationManagerDidChangeAuthorizationStatus makes the same request.
    if (isAuthorized_) requestLeechedAccuracyLocationUpdate();
}

// The order matters: timers first so that no time-out fires into the teardown, then the updates,
// then the delegate link. The delegate is freed last, so the positioning object never holds a
// pointer to a freed one.
void WiFiLocationManager::destroyGeopositionObjects() {
    cancelLocationRequestTimeOutTimer();
    if (gpLocationManager_) {
        gpLocationManager_->stopUpdatingLocation();
        gpLocationManager_->setDelegate(nullptr);
    }
    gpLocationManager_.reset();
    delegate_.reset();
}

void WiFiLocationManager::registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(
    WiFiLocationManagerClientCallback function, void* context, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Client c{function, context, runLoop, mode};
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread: %p> adding client {context %p, run loop %p, mode %s}\n", __func__,
                     currentThread(), context, static_cast<const void*>(runLoop), mode.c_str());
    // Registering does not replay an earlier fix. A new client hears of later events only and can
    // read latestLocation() for what came before.
    clients_.push_back(std::move(c));
}

void WiFiLocationManager::unregisterCallbacksWithContext(void* context) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Matches on the context alone, whatever the function, run loop or mode, so one call removes
    // all of a client's registrations.
    std::erase_if(clients_, [&](const Client& c) { return c.context == context; });
}

size_t WiFiLocationManager::clientCount() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return clients_.size();
}

// The caller owns the copy and must release it; a later fix does not change it. `latestLock_` is
// separate from `lock_`, so readers do not wait for request decisions or deliveries.
WiFiLocation* WiFiLocationManager::latestLocation() const {
    std::lock_guard<std::mutex> g(latestLock_);
    return WiFiLocationCreateCopy(latest_.get());
}

// With no stored location, the next fix skips the comparison with an older one and is accepted
// whatever its radius.
void WiFiLocationManager::clearLatestLocationForTesting() {
    std::lock_guard<std::mutex> g(latestLock_);
    latest_ = nullptr;
}

// Affects timers armed from now on; those already waiting keep their fire date.
void WiFiLocationManager::setRequestTimeOutForTesting(std::chrono::milliseconds timeout) {
    gRequestTimeOutMs = timeout.count();
}

// `wanted` indexes the name table, so it must be one of the three querying states, 1 to 3. A high
// request replaces a low one (state 1, wanted 2 gives state 2), a low request during a high one is
// dropped (state 2, wanted 1 returns), and a leeched request passes from every state.
void WiFiLocationManager::requestUpdate(int32_t wanted) {
    static const char* const names[] = {"", "requestLowAccuracyLocationUpdate", "requestHighAccuracyLocationUpdate",
                                        "requestLeechedAccuracyLocationUpdate"};
    const char* fn = names[wanted];
    std::lock_guard<std::recursive_mutex> g(lock_);
    const int32_t state = state_;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread: %p> state: %s\n", fn, currentThread(), getStringOfState(state));
    // The refusal reaches all registered clients through their run loops, not just the one that
    // asked, and `state_` is left as it was.
    if (!isAuthorized_) {
        auto error = notAuthorizedError();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error: not authorized\n", fn);
        invokeClientsCallbackTypeWithError(kWiFiLocationCallbackError, error.get());
        return;
    }
    if (wanted != kWiFiLocationStateQueryingLeeched) {
        if (state == kWiFiLocationStateQueryingHighAccuracy) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s already querying high accuracy location\n", fn);
            return;
        }
        if (wanted == kWiFiLocationStateQueryingLowAccuracy && state == kWiFiLocationStateQueryingLowAccuracy) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s already querying low accuracy location\n", fn);
            return;
        }
    }
    // The state changes here, before the interaction thread acts, so a second request sees it at
    // once. Setting it and queueing the work under the same lock keeps the queued work in the
    // order of the state changes.
    state_ = wanted;
    onInteractionThread([wanted](WiFiLocationManager& m) { m.setGPLocationUpdateParams(wanted); });
}

void WiFiLocationManager::requestLowAccuracyLocationUpdate() { requestUpdate(kWiFiLocationStateQueryingLowAccuracy); }
void WiFiLocationManager::requestHighAccuracyLocationUpdate() { requestUpdate(kWiFiLocationStateQueryingHighAccuracy); }
void WiFiLocationManager::requestLeechedAccuracyLocationUpdate() { requestUpdate(kWiFiLocationStateQueryingLeeched); }

// Works on its argument and leaves `state_` alone, which lets the time-out switch to passive
// updates without changing the recorded request. Must run on the interaction thread.
void WiFiLocationManager::setGPLocationUpdateParams(int32_t state) {
    WiFiLoggingPrint(kWiFiLogNotice, "%p: %s: state %s\n", currentThread(), __func__, getStringOfState(state));
    if (!gpLocationManager_) return;
    gpLocationManager_->stopUpdatingLocation();
    double accuracy = 0;
    switch (state) {
    case kWiFiLocationStateQueryingLowAccuracy: accuracy = geo::kLocationAccuracyKilometer; break;
    case kWiFiLocationStateQueryingHighAccuracy: accuracy = geo::kLocationAccuracyHundredMeters; break;
    case kWiFiLocationStateQueryingLeeched: accuracy = geo::kLocationAccuracyLeech; break;
    default: return; // updates stay stopped
    }
    gpLocationManager_->setDesiredAccuracy(accuracy);
    gpLocationManager_->startUpdatingLocation();
    // Passive updates have no time-out, since no request is waiting for their result.
    if (state == kWiFiLocationStateQueryingLeeched) return;
    // A later request does not cancel this one's time-out: only a location does.
    std::shared_ptr<Life> life = life_;
    // A zero interval makes the timer fire once. Several can be pending: a low request at 0 s
    // followed by a high one at 10 s gives time-outs at 60 s and 70 s, unless an accepted fix
    // cancels both.
    auto timer = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::milliseconds(gRequestTimeOutMs.load()), runloop::Duration::zero(),
        [life](runloop::Timer& t) {
            if (!life->self) return;
            // The fired timer takes itself out of the list by address, leaving the timers of other
            // requests in place.
            std::erase_if(life->self->timeOuts_, [&](const runloop::TimerPtr& p) { return p.get() == &t; });
            life->self->locationRequestDidTimeOut();
        });
    timeOuts_.push_back(timer);
    // This runs on the interaction thread, so the current loop is the main one. The common modes
    // let the timer fire in whichever of them the loop is running.
    runloop::RunLoop::current().addTimer(timer, runloop::kCommonModes);
}

// Calls setGPLocationUpdateParams directly, not the leeched request, because the latter would
// overwrite `state_`. As the state still names a low or high request, a fix that arrives late is
// still delivered to clients as an update.
void WiFiLocationManager::locationRequestDidTimeOut() {
    WiFiLoggingPrint(kWiFiLogNotice, "%p: %s\n", currentThread(), __func__);
    auto error = makeError("Location request timed out.");
    invokeClientsCallbackTypeWithError(kWiFiLocationCallbackError, error.get());
    // Passive updates run; the state keeps saying which fix was asked for.
    setGPLocationUpdateParams(kWiFiLocationStateQueryingLeeched);
}

// `timeOuts_` has no lock of its own: the callers, an accepted fix and the teardown, run on the
// interaction thread.
void WiFiLocationManager::cancelLocationRequestTimeOutTimer() {
    WiFiLoggingPrint(kWiFiLogNotice, "%p: %s\n", currentThread(), __func__);
    for (const auto& t : timeOuts_) t->invalidate();
    timeOuts_.clear();
}

void WiFiLocationManager::locationManagerDidUpdateLocations(const std::vector<geo::Location>& locations) {
    if (locations.empty()) return;
    // Only the last location of the batch is used. Adopt takes over the reference the Create call
    // returns, without retaining it again.
    auto fresh = prim::Ref<WiFiLocation>::adopt(WiFiLocationCreateWithPosition(locations.back()));
    auto old = prim::Ref<WiFiLocation>::adopt(latestLocation());
    if (old) {
        // A missing timestamp counts as 0, so the subtraction still works.
        const double newTime = fresh->timestamp() ? fresh->timestamp()->secondsSinceReferenceDate() : 0;
        const double oldTime = old->timestamp() ? old->timestamp()->secondsSinceReferenceDate() : 0;
        const double ageDiff = newTime - oldTime;
        // Negative when the new radius is larger. With an old radius of 50 m and a new one of 200
        // m this is -150: the fix is dropped if it is 10 s newer but accepted if it is 30 s newer.
        // A new radius of 149 m gives -99 and is accepted at once.
        const double accuracyDiff = old->horizontalAccuracy() - fresh->horizontalAccuracy();
        WiFiLoggingPrint(kWiFiLogNotice, "age diff %f, accuracy diff %f\n", ageDiff, accuracyDiff);
        // A fix shortly after a good one whose radius is far larger is noise.
        if (ageDiff < 30 && accuracyDiff <= -100) {
            WiFiLoggingPrint(kWiFiLogNotice, "Ignoring NEW: %@ for OLD: %@\n", fresh, old);
            return;
        }
    }
    {
        // The scope ends before the notification is posted, so an observer can call
        // latestLocation(), which takes this same non-recursive lock, and will find the new fix
        // there.
        std::lock_guard<std::mutex> g(latestLock_);
        latest_ = fresh;
    }
    tessel::gnd::GndNotificationCenter::defaultCenter().postNotificationName(kWiFiLocationUpdateNotification,
                                                                             fresh.get());
    logLocationAddPrefixString(fresh.get(), "didUpdateLocations");
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Passive fixes stop here: they update `latest_` and post the notification but trigger no
    // client callback. Holding `lock_` keeps the state from changing between this test and the
    // return to leeched. The calls inside take `lock_` again, which is why it is recursive.
    if (state_ != kWiFiLocationStateQueryingLeeched) {
        invokeClientsCallbackTypeWithError(kWiFiLocationCallbackLocationUpdate, nullptr);
        cancelLocationRequestTimeOutTimer();
        requestLeechedAccuracyLocationUpdate();
    }
}

void WiFiLocationManager::locationManagerDidChangeAuthorizationStatus(int32_t status) {
    WiFiLoggingPrint(kWiFiLogNotice, "%p: GPLocationManager didChangeAuthorizationStatus %d!!\n", currentThread(),
                     status);
    if (isAuthorizedStatus(status)) {
        // Must come before the request, which would otherwise be refused as not authorized.
        // Clients tell a grant from a refusal by the error: null here, set in the other branch.
        isAuthorized_ = true;
        requestLeechedAccuracyLocationUpdate();
        invokeClientsCallbackTypeWithError(kWiFiLocationCallbackAuthorizationChange, nullptr);
    } else {
        isAuthorized_ = false;
        auto error = notAuthorizedError();
        invokeClientsCallbackTypeWithError(kWiFiLocationCallbackAuthorizationChange, error.get());
    }
}

// A failure is only logged and not passed to clients. A pending low or high request still ends
// with a fix or with its time-out.
void WiFiLocationManager::locationManagerDidFailWithError(const prim::Error* error) {
    WiFiLoggingPrint(kWiFiLogError, "%p %s: Error: %s\n", currentThread(), __func__,
                     error ? error->description().c_str() : "(null)");
}

void WiFiLocationManager::invokeClientsCallbackTypeWithError(int32_t type, const prim::Error* error) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread: %p> type %s, error %s\n", __func__, currentThread(),
                     getStringOfCallbackType(type), error ? error->description().c_str() : "(null)");
    // The caller's error may be released before the blocks run, so each block holds its own
    // reference. The cast only removes const for the reference type.
    auto err = prim::Ref<prim::Error>::retain(const_cast<prim::Error*>(error));
    for (const Client& c : clients_) {
        if (!c.function || !c.runLoop || c.mode.empty()) continue;
        auto fn = c.function;
        void* ctx = c.context;
        // The callback is queued, not called here, and runs on the client's loop in the client's
        // mode. Function and context are captured by value because `clients_` may change once the
        // lock is released.
        c.runLoop->perform([fn, ctx, type, err] { fn(type, ctx, err.get()); }, c.mode);
        c.runLoop->wakeUp();
    }
}

bool WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(const WiFiLocation* location, double seconds,
                                                                     bool highAccuracy) {
    static const char* const fn = "+[WiFiLocationManager isLocationValid:uptoSeconds:isHighAccuracy:]";
    // Declared ahead of the branches so that the closing log line can print them on every path; a
    // value that was not reached shows as 0.
    double age = 0, lifespan = 0, required = 0, accuracy = 0;
    bool valid = false;
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location is nil\n", fn);
    } else if (!location->timestamp()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location timestamp is nil\n", fn);
        accuracy = location->horizontalAccuracy();
    } else {
        age = prim::Date::now()->secondsSinceReferenceDate() - location->timestamp()->secondsSinceReferenceDate();
        accuracy = location->horizontalAccuracy();
        // A timestamp in the future makes the age negative, and such a location is rejected
        // whatever its accuracy.
        if (age < 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: locationAge %f is invalid\n", fn, age);
        } else {
            lifespan = location->position.clientLocation().lifespan;
            required = highAccuracy ? kHighAccuracyLimit : kLowAccuracyLimit;
            // Any one condition is enough: a lifespan of -1 never expires, otherwise the age must
            // be below the lifespan or within the caller's limit, where 0 means no such limit.
            // With lifespan 60 and age 90, `seconds` of 120 makes it fresh, while 0 does not. The
            // radius is tested separately: 200 m passes for low accuracy and fails for high.
            const bool fresh = lifespan == -1 || age < lifespan || (seconds != 0 && age <= seconds);
            valid = fresh && accuracy <= required;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "freshness %fsecs location_age %fsecs, lifeSpan %f, accuracy %fm req_accuracy %fm ==> "
                     "isLocationValid %d\n",
                     seconds, age, lifespan, accuracy, required, valid ? 1 : 0);
    return valid;
}

void WiFiLocationManager::logLocationAddPrefixString(const WiFiLocation* location, const char* prefix) {
    if (!prefix) prefix = "";
    if (!location) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Location is NULL\n", prefix);
        return;
    }
    const char* source = "unknown";
    switch (static_cast<uint32_t>(location->position.type())) {
    case 1: case 2: case 3: case 9: source = "GPS"; break;
    case 6: case 7: case 8: source = "Cell"; break;
    case 4: case 10: source = "WiFi"; break;
    default: break;
    }
    // A location without a timestamp is logged with age 0, the same as one just taken.
    const double age = location->timestamp()
                           ? prim::Date::now()->secondsSinceReferenceDate() -
                                 location->timestamp()->secondsSinceReferenceDate()
                           : 0;
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: latitude=%+.6f, longitude=%+.6f Accuracy=%f  timeIntervalSinceNow=%fsecs source=%s\n",
                     prefix, location->latitude(), location->longitude(), location->horizontalAccuracy(), age,
                     source);
}

// Returns string literals, which need no freeing. Unknown values get a text and not null, because
// the result goes straight into a %s.
const char* WiFiLocationManager::getStringOfCallbackType(int32_t type) {
    switch (type) {
    case kWiFiLocationCallbackLocationUpdate: return "Location Update callback";
    case kWiFiLocationCallbackError: return "Error callback";
    case kWiFiLocationCallbackAuthorizationChange: return "Auth Changed callback";
    default: return "unknown callback";
    }
}

const char* WiFiLocationManager::getStringOfState(int32_t state) {
    switch (state) {
    case kWiFiLocationStateIdle: return "Idle state";
    case kWiFiLocationStateQueryingLowAccuracy: return "Querying Low Accuracy Loc";
    case kWiFiLocationStateQueryingHighAccuracy: return "Querying High Accuracy Loc";
    case kWiFiLocationStateQueryingLeeched: return "Querying Leeched Loc";
    case kWiFiLocationStateNotAuthorized: return "Loc Not Authorized";
    default: return "unknown state";
    }
}

// Asks for the status of the analytics bundle on each call; `isAuthorized_` belongs to the other
// bundle and plays no part.
bool WiFiLocationManager::isAnalyticsAuthorizedForLocation() {
    return isAuthorizedStatus(geo::LocationManager::authorizationStatusForBundle(kWiFiLocationAnalyticsBundle));
}

namespace {
std::atomic<bool> gLocationUnavailable{false};
} // namespace

WiFiLocationManager* sharedWiFiLocationManager() {
    // The static is initialised once even if several threads call first. The manager is built even
    // while the flag is set, so clearing the flag gives back the same instance with its clients.
    // Callers have to handle null.
    static WiFiLocationManager* shared = new WiFiLocationManager; // lives as long as the process
    return gLocationUnavailable ? nullptr : shared;
}

void WiFiLocationManagerSetUnavailableForTesting(bool unavailable) { gLocationUnavailable = unavailable; }
