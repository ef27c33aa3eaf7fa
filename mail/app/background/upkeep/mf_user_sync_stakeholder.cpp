/*
 * Sends a user's pending outgoing messages under a sync task when the device changes users. At
 * start it compares the current user with the process's own, and only when they differ does it
 * load the accounts and observe the network and the delivery queue. An upload request begins a
 * task and then starts the queue; the notice that processing has finished ends the task, releases
 * the process transaction and, if asked for, exits. The delivery queue and the exit call are
 * passed in as functions, and an unset one is skipped or counts as zero, idle or empty.
 */
#include "mail/app/background/upkeep/mf_user_sync_stakeholder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/mf_delivery_queue_notifications.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/hopwire/interface.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "UserSync");
    return kLog;
}
constexpr const char* kUploadContent = "-[MFUserSyncStakeholder uploadContent]";
// The application's bundle identifier.
constexpr const char* kQuillonBundleIdentifier = "com.corvex.quillon";
} // namespace

// Ties the begin and end calls to an object's lifetime, so they stay paired on every way out of a
// scope.
struct MFUserSyncStakeholder::Transaction {
    Transaction() { hopwire::processTransactionBegin(); }
    ~Transaction() { hopwire::processTransactionEnd(); }
};

MFUserSyncStakeholder::DeliveryQueue MFUserSyncStakeholder::DeliveryQueue::shared() {
    // Asked at each call: the stakeholder may be made before the hooks are in.
    DeliveryQueue q;
    q.numberOfPendingMessages = [] { return MailBackgroundHooks::installed().numberOfPendingMessages(); };
    q.isBusy = [] { return MailBackgroundHooks::installed().deliveryQueueIsBusy(); };
    q.processQueueAndPlaySoundOnSuccessForceAll = [](bool sound, bool all) {
        MailBackgroundHooks::installed().processDeliveryQueueAndPlaySoundOnSuccessForceAll(sound, all);
    };
    q.copyDiagnosticInformation = [] { return MailBackgroundHooks::installed().copyDeliveryQueueDiagnosticInformation(); };
    return q;
}

std::shared_ptr<MFUserSyncStakeholder> MFUserSyncStakeholder::sharedStakeholder() {
    // The static initialiser runs once even with several threads calling. Registration follows
    // create, so start has completed before the user manager is given the stakeholder.
    static const std::shared_ptr<MFUserSyncStakeholder> shared = [] {
        auto s = create(DeliveryQueue::shared(), [](int status) { std::exit(status); });
        multiuserdesk::MUDUserManager::sharedManager().registerUserSyncStakeholderWithMachServiceName(
            s, kMFUserSyncStakeholderMachServiceName);
        return s;
    }();
    return shared;
}

std::shared_ptr<MFUserSyncStakeholder> MFUserSyncStakeholder::create(DeliveryQueue queue,
                                                                     std::function<void(int)> exitProcess) {
    auto s = std::shared_ptr<MFUserSyncStakeholder>(new MFUserSyncStakeholder());
    s->queue_ = std::move(queue);
    s->exit_ = std::move(exitProcess);
    // Called here and not in the constructor because it needs weak_from_this, which works only
    // once the shared_ptr owns the object.
    s->start();
    return s;
}

void MFUserSyncStakeholder::start() {
    // True when the process runs under another user than the current one: with current user 502
    // and process uid 501 it is set, with 501 and 501 it is not.
    runningInSyncBubble_ = multiuserdesk::MUDUserManager::sharedManager().currentUser().uid != ::getuid();
    if (!runningInSyncBubble_) return;
    // Covers the account reload and the observer registration, and ends when this method returns.
    Transaction whileStarting;
    mail::MailAccount::reloadAccounts();
    std::weak_ptr<MFUserSyncStakeholder> weak = weak_from_this();
    networkToken_ = mail::MFNetworkController::sharedInstance().addObserver([weak](bool up) {
        if (auto self = weak.lock()) self->_networkConfigurationChanged(up);
    });
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    observers_.push_back(center.addObserverForName(kMFDeliveryQueueProcessingStartedNotification, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification&) {
                                                       if (auto self = weak.lock()) self->_processingDidStart();
                                                   }));
    observers_.push_back(center.addObserverForName(kMFDeliveryQueueProcessingFinishedNotification, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification&) {
                                                       if (auto self = weak.lock()) self->_processingDidFinish();
                                                   }));
}

MFUserSyncStakeholder::~MFUserSyncStakeholder() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Outside the sync bubble start returned before adding observers, so this list is empty.
    for (auto token : observers_) center.removeObserver(token);
    if (networkToken_) mail::MFNetworkController::sharedInstance().removeObserver(networkToken_);
}

void MFUserSyncStakeholder::uploadContent() {
    // One task covers all messages in the queue, so a request made while it exists changes
    // nothing.
    if (task_) {
        logger().info("%s: task already exists", kUploadContent);
        return;
    }
    const uint64_t pending = queue_.numberOfPendingMessages ? queue_.numberOfPendingMessages() : 0;
    if (pending == 0) {
        logger().info("%s: no pending messages found", kUploadContent);
        return;
    }
    logger().info("%s: creating sync task for %lu messages", kUploadContent, static_cast<unsigned long>(pending));
    // Begun before the queue is started, so that a finish notice arriving at once already has a
    // task to end.
    createAndStartTask();
    // The arguments are no sound and force all.
    if (queue_.processQueueAndPlaySoundOnSuccessForceAll) queue_.processQueueAndPlaySoundOnSuccessForceAll(false, true);
}

void MFUserSyncStakeholder::willSwitchUser() {
    if (runningInSyncBubble_) return;
    const bool busy = queue_.isBusy && queue_.isBusy();
    const uint64_t pending = queue_.numberOfPendingMessages ? queue_.numberOfPendingMessages() : 0;
    // Either sign is enough: a busy queue with 0 pending messages still gets a task, as does an
    // idle queue with 3 pending.
    if (busy || pending > 0) {
        // A second notice while the first task runs keeps that task.
        if (!task_) createAndStartTask();
        return;
    }
    // Reached only when the queue is idle and empty, so there is nothing to hold up the switch
    // for.
    multiuserdesk::MUDUserManager::sharedManager().unregisterStakeHolderStatusReason(this, 0, "willSwitchUser");
}

void MFUserSyncStakeholder::processQueueAndExit() {
    const uint64_t pending = queue_.numberOfPendingMessages ? queue_.numberOfPendingMessages() : 0;
    if (pending == 0) {
        if (exit_) exit_(0);
        return;
    }
    // Set before the upload begins, because processing could finish before uploadContent returns.
    // If a task is already running, uploadContent leaves it alone and the flag applies to that
    // run's finish.
    exitWhenDone_ = true;
    uploadContent();
}

void MFUserSyncStakeholder::printDeliveryQueue() {
    const std::string text = queue_.copyDiagnosticInformation ? queue_.copyDiagnosticInformation() : std::string();
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    // Standard output may be buffered when it is not a terminal; flushing pushes the text out now.
    std::fflush(stdout);
}

void MFUserSyncStakeholder::createAndStartTask() {
    // Both callers test task_ first, so getting here with a task is a programming error.
    if (task_) MFProgrammingError("task already exists!");
    task_ = multiuserdesk::MUDSyncTask::taskWithNameReasonForBundleID(kMFUserSyncTaskName, kMFUserSyncTaskReason,
                                                                     kQuillonBundleIdentifier);
    task_->begin();
}

void MFUserSyncStakeholder::endTask() {
    // The queue may also finish a run for which no task was made, and then there is nothing to
    // end.
    if (!task_) return;
    task_->end();
    task_.reset();
}

// On a second start notice the new transaction begins before the assignment releases the old one,
// so the process is never without one in between.
void MFUserSyncStakeholder::_processingDidStart() { transaction_ = std::make_shared<Transaction>(); }

void MFUserSyncStakeholder::_processingDidFinish() {
    endTask();
    transaction_.reset();
    // Must stay last: the shared stakeholder's exit function is std::exit, which does not return,
    // so the task and the transaction have to be ended before it.
    if (exitWhenDone_ && exit_) exit_(0);
}

// Only logs the change; a network that comes up does not start the queue from here.
void MFUserSyncStakeholder::_networkConfigurationChanged(bool up) {
    logger().info("#Network network %@", up ? "YES" : "NO");
}

} // namespace tessel::quillon
