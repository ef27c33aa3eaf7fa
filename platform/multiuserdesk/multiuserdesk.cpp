#include "platform/multiuserdesk/multiuserdesk.h"

#include <unistd.h>

#include <algorithm>

#include "platform/log/log.h"

namespace tessel::multiuserdesk {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.multiuserdesk", "service");
    return kLog;
}
struct Tasks {
    std::mutex mutex;
    std::vector<std::weak_ptr<MUDSyncTask>> active;
};
Tasks& tasks() {
    static auto* t = new Tasks();
    return *t;
}
} // namespace

std::shared_ptr<MUDSyncTask> MUDSyncTask::taskWithNameReasonForBundleID(std::string name, std::string reason,
                                                                         std::string bundleID) {
    auto task = std::shared_ptr<MUDSyncTask>(new MUDSyncTask());
    task->name_ = std::move(name);
    task->reason_ = std::move(reason);
    task->bundleID_ = std::move(bundleID);
    return task;
}

void MUDSyncTask::begin() {
    {
        std::lock_guard lock(mutex_);
        if (active_) return;
        active_ = true;
    }
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    t.active.push_back(weak_from_this());
    logger().info("sync task %{public}s began (%{public}s)", name_, reason_);
}

void MUDSyncTask::end() {
    {
        std::lock_guard lock(mutex_);
        if (!active_) return;
        active_ = false;
    }
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    t.active.erase(std::remove_if(t.active.begin(), t.active.end(),
                                  [this](const auto& w) {
                                      auto s = w.lock();
                                      return !s || s.get() == this;
                                  }),
                   t.active.end());
    logger().info("sync task %{public}s ended", name_);
}

bool MUDSyncTask::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::vector<std::shared_ptr<MUDSyncTask>> MUDSyncTask::activeTasks() {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    std::vector<std::shared_ptr<MUDSyncTask>> out;
    for (const auto& w : t.active)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

MUDUserManager& MUDUserManager::sharedManager() {
    static auto* manager = new MUDUserManager();
    return *manager;
}

MUDUser MUDUserManager::currentUser() const {
    std::lock_guard lock(mutex_);
    // In the bubble the service's user is another one than the process's.
    return MUDUser{inSyncBubble_ ? ::getuid() + 1 : ::getuid()};
}

void MUDUserManager::registerUserSyncStakeholderWithMachServiceName(
    const std::shared_ptr<MUDUserSyncStakeholder>& stakeholder, const std::string& machServiceName) {
    if (!stakeholder) return;
    std::lock_guard lock(mutex_);
    registrations_.push_back({stakeholder, stakeholder.get(), machServiceName});
}

void MUDUserManager::unregisterStakeHolderStatusReason(const MUDUserSyncStakeholder* stakeholder, int64_t status,
                                                       const std::string& reason) {
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->address != stakeholder) continue;
        lastUnregistration_ = Unregistration{it->machServiceName, status, reason};
        registrations_.erase(it);
        return;
    }
}

std::vector<std::string> MUDUserManager::registeredServiceNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& r : registrations_) names.push_back(r.machServiceName);
    return names;
}

std::optional<MUDUserManager::Unregistration> MUDUserManager::lastUnregistration() const {
    std::lock_guard lock(mutex_);
    return lastUnregistration_;
}

void MUDUserManager::setRunningInSyncBubbleForTesting(bool inBubble) {
    std::lock_guard lock(mutex_);
    inSyncBubble_ = inBubble;
}

std::vector<std::shared_ptr<MUDUserSyncStakeholder>> MUDUserManager::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<MUDUserSyncStakeholder>> out;
    for (const auto& r : registrations_)
        if (auto s = r.stakeholder.lock()) out.push_back(s);
    return out;
}

void MUDUserManager::simulateWillSwitchUser() {
    for (const auto& s : registered()) s->willSwitchUser();
}

void MUDUserManager::simulateUploadContent() {
    for (const auto& s : registered()) s->uploadContent();
}

} // namespace tessel::multiuserdesk
