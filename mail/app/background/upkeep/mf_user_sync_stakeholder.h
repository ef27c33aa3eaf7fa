// The mail application's stakeholder with the user-switch service. Its
// content is the outbox of the delivery queue: before a switch it starts a
// sync task while mail waits or is being sent (and otherwise unregisters);
// in the sync bubble it has the waiting mail sent under a sync task, keeps
// the process alive while the delivery queue works and can end the process
// when the queue is done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/multiuserdesk/multiuserdesk.h"

namespace tessel::quillon {

inline constexpr const char* kMFUserSyncStakeholderMachServiceName = "com.corvex.mailq.sync.hopwire";
inline constexpr const char* kMFUserSyncTaskName = "mail delivery";
inline constexpr const char* kMFUserSyncTaskReason = "client requested";

class MFUserSyncStakeholder : public multiuserdesk::MUDUserSyncStakeholder,
                              public std::enable_shared_from_this<MFUserSyncStakeholder> {
public:
    // What the stakeholder asks of the delivery queue; shared() answers for
    // the shared queue through MailBackgroundHooks.
    struct DeliveryQueue {
        std::function<uint64_t()> numberOfPendingMessages;
        std::function<bool()> isBusy;
        std::function<void(bool playSound, bool forceAll)> processQueueAndPlaySoundOnSuccessForceAll;
        std::function<std::string()> copyDiagnosticInformation;
        static DeliveryQueue shared();
    };

    static std::shared_ptr<MFUserSyncStakeholder> sharedStakeholder();
    // A stakeholder of its own, not registered (tests).
    static std::shared_ptr<MFUserSyncStakeholder> create(DeliveryQueue queue, std::function<void(int)> exitProcess);
    ~MFUserSyncStakeholder() override;

    void uploadContent() override;
    void willSwitchUser() override;
    void processQueueAndExit();
    void printDeliveryQueue();
    void createAndStartTask();
    void endTask();

    bool runningInSyncBubble() const { return runningInSyncBubble_; }
    const multiuserdesk::MUDSyncTaskRef& task() const { return task_; }
    bool holdsTransaction() const { return transaction_ != nullptr; }
    bool exitWhenDone() const { return exitWhenDone_; }

private:
    MFUserSyncStakeholder() = default;
    void start();
    void _processingDidStart();
    void _processingDidFinish();
    void _networkConfigurationChanged(bool up);

    // Keeps the process counted busy while held.
    struct Transaction;
    bool runningInSyncBubble_ = false;
    std::shared_ptr<Transaction> transaction_;
    multiuserdesk::MUDSyncTaskRef task_;
    bool exitWhenDone_ = false;
    DeliveryQueue queue_;
    std::function<void(int)> exit_;
    std::vector<gnd::GndObserverToken> observers_;
    uint64_t networkToken_ = 0;
};

} // namespace tessel::quillon
