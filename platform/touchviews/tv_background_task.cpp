/*
 * Keeps a registry of open tasks behind one mutex. Beginning a task stores its handler and posts a
 * delayed expire() to the main queue; ending it only removes the entry. The delayed call is not
 * cancelled: whichever of the two removes the entry first decides, and a late expire() finds
 * nothing and returns. Identifiers count upwards, so a late call cannot hit a newer task.
 */
#include "platform/touchviews/tv_background_task.h"

#include <chrono>
#include <map>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace tessel::tv {

namespace {

struct Tasks {
    std::mutex mutex;
    TVBackgroundTaskIdentifier next = 1;
    double allowance = 30.0;
    struct Task {
        std::string name;
        std::function<void()> expirationHandler;
    };
    std::map<TVBackgroundTaskIdentifier, Task> open;
};

Tasks& tasks() {
    // Allocated once and never destroyed, so a delayed expiry during process exit still finds a
    // live mutex and map.
    static auto* t = new Tasks();
    return *t;
}

const log::Logger& taskLog() {
    static const log::Logger logger("com.corvex.touchviews", "BackgroundTask");
    return logger;
}

void expire(TVBackgroundTaskIdentifier identifier) {
    Tasks::Task task;
    {
        auto& t = tasks();
        std::lock_guard lock(t.mutex);
        auto it = t.open.find(identifier);
        if (it == t.open.end()) return;
        // Moved out so that the handler runs after the lock is released. A handler may call
        // TVEndBackgroundTask, which takes the same non-recursive mutex.
        task = std::move(it->second);
        t.open.erase(it);
    }
    taskLog().info("background task %llu (%{public}s) expired", static_cast<unsigned long long>(identifier),
                   task.name);
    if (task.expirationHandler) task.expirationHandler();
}

} // namespace

TVBackgroundTaskIdentifier TVBeginBackgroundTaskWithName(const std::string& name,
                                                         std::function<void()> expirationHandler) {
    auto& t = tasks();
    TVBackgroundTaskIdentifier identifier;
    double allowance;
    {
        std::lock_guard lock(t.mutex);
        identifier = t.next++;
        // Copied under the lock; a later change of the allowance leaves this task's deadline
        // alone.
        allowance = t.allowance;
        t.open[identifier] = {name, std::move(expirationHandler)};
    }
    dispatch::Queue::main()->asyncAfter(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(allowance)),
        [identifier] { expire(identifier); });
    return identifier;
}

void TVEndBackgroundTask(TVBackgroundTaskIdentifier identifier) {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    t.open.erase(identifier);
}

size_t TVOpenBackgroundTaskCount() {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    return t.open.size();
}

void TVSetBackgroundTimeAllowance(double seconds) {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    t.allowance = seconds < 0 ? 0 : seconds;
}

double TVBackgroundTimeAllowance() {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    return t.allowance;
}

} // namespace tessel::tv
