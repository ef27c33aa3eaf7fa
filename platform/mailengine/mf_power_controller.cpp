/*
 * Counts named power assertions, tracks the battery-saver flag, and passes power-source changes
 * and system sleep and wake on to observers. The first retain of a name arms a timer; if that hold
 * is still unbroken when the timer fires, the name is dropped, its outstanding releases are
 * remembered as a debt, and the expiry observers are told. One mutex guards the controller's
 * state, while observers and the battery-saver handler are copied under it and run after it is
 * released, so they may call back into the controller. The free functions at the end keep their
 * own token table under a second mutex and join the expiry observers when asked to.
 */
#include "platform/mailengine/mf_power_controller.h"

#include <chrono>
#include <vector>

#include "platform/deviceports/power.h"
#include "platform/deviceports/power_sources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/energyledger/energyledger.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
namespace {

const log::Logger& powerLogger() {
    static const log::Logger logger("com.corvex.mail", "Power");
    return logger;
}

// The controller's own work: power-source changes and assertion expiry.
// Kept for the process, as the controller is.
const dispatch::QueuePtr& powerQueue() {
    static const auto queue = dispatch::Queue::create("com.corvex.mail.power");
    return queue;
}

} // namespace

void MFPowerController::powerLog(const std::string& eventName, const prim::Ref<prim::Dictionary>& payload) {
    // A null payload goes out as an empty dictionary.
    energyledger::logRegisteredEvent(kMFPowerLogMailCategory, eventName, payload ? payload : prim::dict());
}

MFPowerController& MFPowerController::sharedInstance() {
    // Never deleted: the expiry timers and the power-source notification capture a bare this and
    // may fire at any time until the process ends.
    static MFPowerController* shared = new MFPowerController();
    return *shared;
}

void MFPowerController::retainAssertionWithIdentifier(const std::string& identifier) {
    uint64_t generation;
    double allowance;
    {
        std::lock_guard lock(mutex_);
        auto& held = assertions_[identifier];
        // Only the step from 0 to 1 starts a hold and its timer. Two retains in a row give a count
        // of 2 but one timer, running from the first, so nesting does not prolong the allowance.
        if (held.count++ > 0) return;
        held.generation = generation = nextGeneration_++;
        allowance = allowance_;
    }
    // The timer is not cancelled by a release. It carries the generation of its hold, so when the
    // name was released and retained again meanwhile, the old timer finds another number and does
    // nothing.
    powerQueue()->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(allowance)),
                             [this, identifier, generation] { expireAssertion(identifier, generation); });
}

void MFPowerController::releaseAssertionWithIdentifier(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // The holders of an expired assertion still release it once each; those
    // releases must not take a later holder's assertion.
    if (auto owed = expiredReleases_.find(identifier); owed != expiredReleases_.end()) {
        // An entry exists only while releases are owed. Releases do not say who makes them, so the
        // debt is paid first: after a hold of count 2 expired and the name was retained anew, two
        // releases are absorbed and the third ends the new hold.
        if (--owed->second == 0) expiredReleases_.erase(owed);
        return;
    }
    auto it = assertions_.find(identifier);
    if (it == assertions_.end()) {
        // An unbalanced release must not take another holder's assertion.
        powerLogger().error("release of power assertion %{public}s that is not held", identifier);
        return;
    }
    // The entry goes at zero, which lets isHoldingAssertion test for an empty map and gives the
    // next retain a fresh generation.
    if (--it->second.count == 0) assertions_.erase(it);
}

void MFPowerController::expireAssertion(const std::string& identifier, uint64_t generation) {
    std::vector<ExpiryObserver> observers;
    {
        std::lock_guard lock(mutex_);
        auto it = assertions_.find(identifier);
        // Released (and perhaps retained again) within its allowance.
        if (it == assertions_.end() || it->second.generation != generation) return;
        // Added to, not assigned, since the name can expire again before the holders of an earlier
        // expiry have released: counts of 2 and then 1 leave 3 owed.
        expiredReleases_[identifier] += it->second.count;
        assertions_.erase(it);
        for (const auto& [token, o] : expiryObservers_) observers.push_back(o);
    }
    powerLogger().error("power assertion %{public}s expired", identifier);
    for (const auto& o : observers) {
        o.queue->async([o, identifier] {
            // The flag is read when the block runs, not when it is queued, so an observer removed
            // in between is skipped.
            if (o.live->load()) o.observer(identifier);
        });
    }
}

int MFPowerController::assertionCountForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = assertions_.find(identifier);
    return it == assertions_.end() ? 0 : it->second.count;
}

bool MFPowerController::isHoldingAssertion() const {
    std::lock_guard lock(mutex_);
    return !assertions_.empty();
}

void MFPowerController::setAssertionAllowance(double seconds) {
    std::lock_guard lock(mutex_);
    allowance_ = seconds;
}

double MFPowerController::assertionAllowance() const {
    std::lock_guard lock(mutex_);
    return allowance_;
}

int MFPowerController::addAssertionExpiryObserver(dispatch::QueuePtr queue,
                                                  std::function<void(const std::string&)> observer) {
    // Tokens start at 1, so 0 can stand for no registration.
    if (!queue || !observer) return 0;
    std::lock_guard lock(mutex_);
    const int token = nextExpiryObserver_++;
    expiryObservers_[token] = {std::move(queue), std::move(observer), std::make_shared<std::atomic<bool>>(true)};
    return token;
}

void MFPowerController::removeAssertionExpiryObserver(int token) {
    std::lock_guard lock(mutex_);
    auto it = expiryObservers_.find(token);
    if (it == expiryObservers_.end()) return;
    // Blocks already queued hold their own copy of the observer and share only this flag; erasing
    // the map entry alone would not stop them.
    it->second.live->store(false);
    expiryObservers_.erase(it);
}

void MFPowerController::startListeningForBatterySaverNotifications() {
    std::lock_guard lock(mutex_);
    listening_ = true;
}

bool MFPowerController::isListeningForBatterySaverNotifications() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

bool MFPowerController::isPluggedIn() const {
    // Takes no lock, so it may be called from observers. The first internal battery decides and
    // sources of other types are passed over; a battery that gives no state counts as unplugged.
    for (const auto& source : deviceports::copyPublishedPowerSources()) {
        if (source.details->getString("Type").value_or("") != "InternalBattery") continue;
        return source.details->getString("Power Source State").value_or("") == "AC Power";
    }
    return true;
}

int MFPowerController::addPowerObserver(std::function<void(bool pluggedIn)> observer) {
    std::lock_guard lock(mutex_);
    const int token = nextPowerObserver_++;
    powerObservers_[token] = std::move(observer);
    // One system notification serves all observers. It is registered with the first one and stays
    // when observers are removed; after a failure the token is still 0, so the next observer added
    // tries again.
    if (sourcesToken_ == 0) {
        int registered = 0;
        auto status = notify::registerDispatch(deviceports::kPowerSourcesChangedNotification, &registered, powerQueue(),
                                               [this](int) {
                                                   // Read once before the lock is taken, so that all
                                                   // observers of one change are told the same value.
                                                   const bool plugged = isPluggedIn();
                                                   std::vector<std::function<void(bool)>> observers;
                                                   {
                                                       std::lock_guard lock(mutex_);
                                                       for (const auto& [t, o] : powerObservers_) observers.push_back(o);
                                                   }
                                                   for (const auto& o : observers) o(plugged);
                                               });
        if (status == notify::kOK)
            sourcesToken_ = registered;
        else
            powerLogger().error("power sources cannot be observed");
    }
    return token;
}

void MFPowerController::removePowerObserver(int token) {
    std::lock_guard lock(mutex_);
    powerObservers_.erase(token);
}

bool MFPowerController::isBatterySaverModeEnabled() const {
    std::lock_guard lock(mutex_);
    return batterySaver_;
}

void MFPowerController::setBatterySaverModeEnabled(bool enabled) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        if (batterySaver_ == enabled) return;
        batterySaver_ = enabled;
        // A change made before listening starts is stored but not reported later; starting to
        // listen does not replay it.
        if (listening_) handler = handler_;
    }
    if (handler) handler(enabled);
}

void MFPowerController::setBatterySaverChangeHandler(std::function<void(bool enabled)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}


namespace {

std::mutex& powerObserversMutex() {
    static std::mutex mutex;
    return mutex;
}
// What one token stands for: the system power registration, and the token of the expiry observer,
// 0 when no expiry callback was given.
struct PowerObserverRegistration {
    std::shared_ptr<deviceports::PowerRegistration> power;
    int expiryToken = 0;
};
std::map<int, PowerObserverRegistration>& powerObservers() {
    static std::map<int, PowerObserverRegistration> registrations;
    return registrations;
}

} // namespace

int MFRegisterPowerObserver(dispatch::QueuePtr queue, MFPowerObserverCallbacks callbacks) {
    if (!queue) return 0;
    // The handler answers through its registration, which owns the handler:
    // it holds it weakly, set once the registration exists.
    struct Answerer {
        std::mutex mutex;
        std::weak_ptr<deviceports::PowerRegistration> registration;
        void allow(uint32_t notificationId) {
            // The strong reference is taken under the lock and used outside it, which keeps the
            // registration alive through the call without holding the mutex.
            std::shared_ptr<deviceports::PowerRegistration> r;
            {
                std::lock_guard lock(mutex);
                r = registration.lock();
            }
            if (r) r->allowPowerChange(notificationId);
        }
    };
    auto answerer = std::make_shared<Answerer>();
    auto registration = deviceports::registerForSystemPower(
        deviceports::Target::queue(queue), [answerer, callbacks](uint32_t type, uint32_t notificationId) {
            // The question whether the system can sleep is always answered with yes and reaches no
            // callback.
            if (type == deviceports::kMessageCanSystemSleep) {
                answerer->allow(notificationId);
            } else if (type == deviceports::kMessageSystemWillSleep) {
                // The callback runs before the answer, because the answer is what lets the sleep
                // go ahead; work left running after the callback returns is not waited for.
                if (callbacks.systemWillSleep) callbacks.systemWillSleep();
                answerer->allow(notificationId);
            } else if (type == deviceports::kMessageSystemHasPoweredOn) {
                if (callbacks.systemDidWake) callbacks.systemDidWake();
            }
        });
    if (!registration) return 0;
    {
        // Messages arrive on the queue and may read the weak pointer while this thread is still
        // storing it.
        std::lock_guard lock(answerer->mutex);
        answerer->registration = registration;
    }
    int expiryToken = 0;
    if (callbacks.assertionDidExpire) {
        // The controller passes the name of the expired assertion, but these callbacks take none,
        // so it is dropped.
        expiryToken = MFPowerController::sharedInstance().addAssertionExpiryObserver(
            queue, [expired = callbacks.assertionDidExpire](const std::string&) { expired(); });
    }
    std::lock_guard lock(powerObserversMutex());
    static int nextToken = 1;
    int token = nextToken++;
    powerObservers()[token] = {std::move(registration), expiryToken};
    return token;
}

void MFUnregisterPowerObserver(int token) {
    // The entry is moved out under the lock and torn down after it, so neither the controller nor
    // the power service is called with the table locked. A second call with the same token finds
    // nothing and returns.
    PowerObserverRegistration registration;
    {
        std::lock_guard lock(powerObserversMutex());
        auto it = powerObservers().find(token);
        if (it == powerObservers().end()) return;
        registration = std::move(it->second);
        powerObservers().erase(it);
    }
    if (registration.expiryToken) MFPowerController::sharedInstance().removeAssertionExpiryObserver(registration.expiryToken);
    registration.power->deregister();
}

} // namespace tessel::mail
