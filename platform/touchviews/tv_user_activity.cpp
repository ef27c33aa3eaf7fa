/*
 * Keeps one process-wide current activity behind a mutex, as a weak pointer that does not keep it
 * alive; activities should be owned by a shared_ptr, otherwise weak_from_this() is empty and
 * becomeCurrent leaves none current.
 */
#include "platform/touchviews/tv_user_activity.h"

#include <mutex>

namespace tessel::tv {

namespace {
std::mutex currentMutex;
std::weak_ptr<TVUserActivity>& current() {
    static std::weak_ptr<TVUserActivity> activity;
    return activity;
}
} // namespace

void TVUserActivity::becomeCurrent() {
    ++becomeCurrentCount_;
    std::lock_guard lock(currentMutex);
    current() = weak_from_this();
}

void TVUserActivity::resignCurrent() {
    std::lock_guard lock(currentMutex);
    if (current().lock().get() == this) current().reset();
}

std::shared_ptr<TVUserActivity> TVUserActivity::currentActivity() {
    std::lock_guard lock(currentMutex);
    return current().lock();
}

} // namespace tessel::tv
