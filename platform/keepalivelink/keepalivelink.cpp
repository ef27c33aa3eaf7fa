/*
 * Runs one-shot timers on a run loop and mirrors each scheduled one in a small property-list file.
 * create fixes the scaled interval and the fire date, scheduleInRunLoop arms the loop's timer and
 * writes the file, and firing or invalidate removes it again. valid_ goes from true to false once
 * and never back, so a timer that has fired or been invalidated cannot be scheduled again.
 */
#include "platform/keepalivelink/keepalivelink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::keepalivelink {

namespace {

// Zero means that no override is set and the environment's scale applies.
std::atomic<double>& scaleOverride() {
    static std::atomic<double> scale{0};
    return scale;
}

double environmentScale() {
    // Read once, at the first use; later changes to the variable have no effect. The whole text
    // must be a number, so "0.5x" gives 1.0 and not 0.5.
    static const double scale = [] {
        const char* text = std::getenv("TESSEL_KEEPALIVELINK_TIME_SCALE");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        double v = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0) return 1.0;
        return v;
    }();
    return scale;
}

} // namespace

void setTimeScaleForTesting(double scale) {
    scaleOverride() = (std::isfinite(scale) && scale > 0) ? scale : 0;
}

double timeScale() {
    double s = scaleOverride();
    return s > 0 ? s : environmentScale();
}

std::filesystem::path pendingTimerPath(const std::string& serviceIdentifier) {
    return paths::runDir() / "keepalivelink" / (serviceIdentifier + ".plist");
}

std::shared_ptr<PCPersistentTimer> PCPersistentTimer::create(double secondsFromNow, std::string serviceIdentifier,
                                                             Action action, prim::Ref<prim::Value> userInfo) {
    std::shared_ptr<PCPersistentTimer> t(new PCPersistentTimer());
    if (!std::isfinite(secondsFromNow) || secondsFromNow < 0) secondsFromNow = 0;
    // The scale is applied here only, so changing it later leaves existing timers alone. 300
    // seconds at a scale of 0.01 become 3.
    t->interval_ = secondsFromNow * timeScale();
    t->serviceIdentifier_ = std::move(serviceIdentifier);
    t->action_ = std::move(action);
    t->userInfo_ = std::move(userInfo);
    t->fireDate_ = std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(t->interval_));
    return t;
}

PCPersistentTimer::~PCPersistentTimer() {
    if (timer_) timer_->invalidate();
}

void PCPersistentTimer::setMinimumEarlyFireProportion(double proportion) {
    if (!std::isfinite(proportion)) proportion = 1.0;
    earlyFireProportion_ = std::clamp(proportion, 0.0, 1.0);
}

void PCPersistentTimer::scheduleInRunLoop(runloop::RunLoop& loop) {
    if (!valid_ || timer_) return;
    // The earliest moment the early-fire proportion allows.
    double seconds = interval_ * earlyFireProportion_;
    // The proportion is read now, so it must be set before scheduling. An interval of 300 at 0.9
    // is due after 270 seconds; at the initial proportion of 0 it is due at once.
    auto when = runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds));
    // This object owns timer_, so a strong reference in the callback would form a cycle and keep
    // both alive.
    std::weak_ptr<PCPersistentTimer> weak = weak_from_this();
    timer_ = runloop::Timer::create(when, runloop::Duration::zero(), [weak](runloop::Timer&) {
        if (auto self = weak.lock()) self->fire_();
    });
    loop.addTimer(timer_);
    publish_(true);
}

void PCPersistentTimer::invalidate() {
    if (!valid_) return;
    valid_ = false;
    if (timer_) {
        timer_->invalidate();
        publish_(false);
    }
}

void PCPersistentTimer::fire_() {
    if (!valid_) return;
    // Cleared before the action runs, so an action that calls invalidate or schedules the timer
    // again does nothing.
    valid_ = false;
    publish_(false);
    // The action may drop the last reference to this timer.
    auto keep = shared_from_this();
    if (action_) action_(*this);
}

void PCPersistentTimer::publish_(bool pending) const {
    if (!paths::isSafeComponent(serviceIdentifier_)) return;
    auto path = pendingTimerPath(serviceIdentifier_);
    // File errors are dropped: the record is for onlookers, and the timer runs without it.
    std::error_code ec;
    if (!pending) {
        std::filesystem::remove(path, ec);
        return;
    }
    if (!paths::ensureDirectory(path.parent_path())) return;
    auto record = prim::dict({{"FireDate", prim::Date::fromTimePoint(fireDate_)}, {"Interval", interval_}});
    (void)prim::writePlistFile(path, *record, prim::PlistFormat::XML);
}

} // namespace tessel::keepalivelink
