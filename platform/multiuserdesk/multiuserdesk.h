// MultiUserDesk stand-in: the user-switch service as its stakeholders see it
// (current user, stakeholder registration, sync tasks). See README.md.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::multiuserdesk {

// What the service calls on a registered stakeholder.
class MUDUserSyncStakeholder {
public:
    virtual ~MUDUserSyncStakeholder() = default;
    virtual void willSwitchUser() {}
    virtual void uploadContent() = 0;
};

struct MUDUser {
    uid_t uid = 0;
};

// One unit of sync work in progress.
class MUDSyncTask : public std::enable_shared_from_this<MUDSyncTask> {
public:
    static std::shared_ptr<MUDSyncTask> taskWithNameReasonForBundleID(std::string name, std::string reason,
                                                                      std::string bundleID);
    void begin();
    void end();
    bool isActive() const;
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const std::string& bundleID() const { return bundleID_; }
    // Begun and not ended (tests).
    static std::vector<std::shared_ptr<MUDSyncTask>> activeTasks();

private:
    MUDSyncTask() = default;
    std::string name_, reason_, bundleID_;
    mutable std::mutex mutex_;
    bool active_ = false;
};
using MUDSyncTaskRef = std::shared_ptr<MUDSyncTask>;

class MUDUserManager {
public:
    static MUDUserManager& sharedManager();

    MUDUser currentUser() const;
    void registerUserSyncStakeholderWithMachServiceName(const std::shared_ptr<MUDUserSyncStakeholder>& stakeholder,
                                                        const std::string& machServiceName);
    void unregisterStakeHolderStatusReason(const MUDUserSyncStakeholder* stakeholder, int64_t status,
                                           const std::string& reason);

    // ---- What tests look at and do ----
    struct Unregistration {
        std::string machServiceName;
        int64_t status = 0;
        std::string reason;
    };
    std::vector<std::string> registeredServiceNames() const;
    std::optional<Unregistration> lastUnregistration() const;
    void setRunningInSyncBubbleForTesting(bool inBubble);
    void simulateWillSwitchUser();
    void simulateUploadContent();

private:
    MUDUserManager() = default;
    struct Registration {
        std::weak_ptr<MUDUserSyncStakeholder> stakeholder;
        const MUDUserSyncStakeholder* address = nullptr;
        std::string machServiceName;
    };
    std::vector<std::shared_ptr<MUDUserSyncStakeholder>> registered() const;
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::optional<Unregistration> lastUnregistration_;
    bool inSyncBubble_ = false;
};

} // namespace tessel::multiuserdesk
