/*
 * Tracks the progress, reasons and status of a running activity, and tells observers when a
 * monitor starts and stops using the network. Each thread has its own current monitor, which a
 * Scope swaps in and out. A monitor's descriptive fields are guarded by its own mutex, while the
 * network use counts and the observer list share one process-wide recursive mutex. Count changes
 * rebuild the status text and post it as a notification.
 */
#include "platform/mailengine/mf_activity_monitor.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
namespace {

thread_local std::shared_ptr<MFActivityMonitor> tCurrent;

// Recursive: an observer's call may remove observers (its owner may go
// while it runs, as the application's last reference can).
std::recursive_mutex& networkActivityMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
// Does no locking itself; callers must hold networkActivityMutex().
std::map<int, MFNetworkActivityObserver>& networkActivityObservers() {
    static std::map<int, MFNetworkActivityObserver> observers;
    return observers;
}

// Calls one side of every observer with the lock held, so that none is
// called once it has been removed. The tokens are taken first and each
// call is a copy, so that a call removing observers (itself among them)
// leaves the walk whole and skips those removed.
void tellNetworkActivityObservers(const std::shared_ptr<MFActivityMonitor>& monitor, bool started) {
    auto& observers = networkActivityObservers();
    // With observers 1, 2 and 3, if the call to 1 removes 2, the lookup of 2 fails and 3 is still
    // told. An observer added during the walk is not in `tokens` and waits for the next change.
    std::vector<int> tokens;
    tokens.reserve(observers.size());
    for (const auto& entry : observers) tokens.push_back(entry.first);
    for (int token : tokens) {
        auto it = observers.find(token);
        if (it == observers.end()) continue;
        auto call = started ? it->second.started : it->second.ended;
        if (call) call(monitor);
    }
}

} // namespace

int MFAddNetworkActivityObserver(MFNetworkActivityObserver observer) {
    // The lock guards the token counter as well as the map.
    std::lock_guard lock(networkActivityMutex());
    static int nextToken = 1;
    int token = nextToken++;
    networkActivityObservers()[token] = std::move(observer);
    return token;
}

void MFRemoveNetworkActivityObserver(int token) {
    // On another thread this waits for a walk in progress, so the observer is not called after the
    // removal returns. An observer must therefore not wait for a thread that is adding, removing
    // or opening a scope. An unknown token does nothing.
    std::lock_guard lock(networkActivityMutex());
    networkActivityObservers().erase(token);
}

// The monitor is fixed here, so the destructor lowers the same count even if the thread's current
// monitor has changed since.
MFNetworkActivityScope::MFNetworkActivityScope() : monitor_(MFActivityMonitor::currentMonitor()) {
    std::lock_guard lock(networkActivityMutex());
    // Just the first use is announced. Two nested scopes on one monitor take the count 0, 1, 2, 1,
    // 0: observers hear of the start at the first step and of the end at the last.
    if (monitor_->networkUses_++ == 0) tellNetworkActivityObservers(monitor_, true);
}

MFNetworkActivityScope::~MFNetworkActivityScope() {
    std::lock_guard lock(networkActivityMutex());
    if (--monitor_->networkUses_ == 0) tellNetworkActivityObservers(monitor_, false);
}

std::shared_ptr<MFActivityMonitor> MFActivityMonitor::create() { return std::make_shared<MFActivityMonitor>(); }

std::shared_ptr<MFActivityMonitor> MFActivityMonitor::currentMonitor() {
    // A thread outside any invocation still has a monitor, so callers can
    // add reasons without checking.
    if (!tCurrent) tCurrent = create();
    return tCurrent;
}

// The old monitor, possibly null, is saved before the new one replaces it. Scopes must end on the
// thread that made them and in reverse order: with A current, opening B then C and closing both
// leads back through B to A.
MFActivityMonitor::Scope::Scope(std::shared_ptr<MFActivityMonitor> monitor) : previous_(std::move(tCurrent)) {
    tCurrent = std::move(monitor);
}

MFActivityMonitor::Scope::~Scope() { tCurrent = std::move(previous_); }

// Reasons form a set, so adding the same one twice has no further effect.
void MFActivityMonitor::addReason(const std::string& reason) {
    std::lock_guard lock(mutex_);
    reasons_.insert(reason);
}

bool MFActivityMonitor::hasReason(const std::string& reason) const {
    std::lock_guard lock(mutex_);
    return reasons_.count(reason) != 0;
}

std::set<std::string> MFActivityMonitor::reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

void MFActivityMonitor::setMailbox(std::shared_ptr<MFMailboxUid> mailbox) {
    std::lock_guard lock(mutex_);
    mailbox_ = std::move(mailbox);
}

std::shared_ptr<MFMailboxUid> MFActivityMonitor::mailbox() const {
    std::lock_guard lock(mutex_);
    return mailbox_;
}

void MFActivityMonitor::setTaskName(std::string name) {
    std::lock_guard lock(mutex_);
    taskName_ = std::move(name);
}

std::string MFActivityMonitor::taskName() const {
    std::lock_guard lock(mutex_);
    return taskName_;
}

// Starts a new count at 0. The inner block releases the lock before posting, since
// postCountedMessage takes it again.
void MFActivityMonitor::setDisplayNameMaxCount(std::string displayName, int64_t maxCount) {
    {
        std::lock_guard lock(mutex_);
        displayName_ = std::move(displayName);
        maxCount_ = maxCount;
        currentCount_ = 0;
    }
    postCountedMessage();
}

void MFActivityMonitor::setCurrentCount(int64_t count) {
    {
        std::lock_guard lock(mutex_);
        currentCount_ = count;
    }
    postCountedMessage();
}

void MFActivityMonitor::postCountedMessage() {
    auto message = prim::Dictionary::make();
    {
        std::lock_guard lock(mutex_);
        std::string text;
        const std::string counts[] = {std::to_string(currentCount_), std::to_string(maxCount_)};
        size_t used = 0, from = 0;
        // The first "%@" takes the current count and the second the maximum: "Message %@ of %@"
        // with 3 and 10 becomes "Message 3 of 10". A third placeholder stays as written, and a
        // name without any is used unchanged.
        for (size_t at; used < 2 && (at = displayName_.find("%@", from)) != std::string::npos; from = at + 2)
            text += displayName_.substr(from, at - from) + counts[used++];
        text += displayName_.substr(from);
        // Replaces a text set earlier through setStatusMessage, which by itself posts nothing.
        statusMessage_ = text;
        message->set(MonitoredActivityDictMessage, text);
        message->set(MonitoredActivityMaxCount, maxCount_);
        message->set(MonitoredActivityCurrentCount, currentCount_);
    }
    // Posted after the lock is released, so that an observer reading this monitor does not meet a
    // mutex held by the post.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MonitoredActivityMessage, this, message);
}

void MFActivityMonitor::setStatusMessage(std::string message) {
    std::lock_guard lock(mutex_);
    statusMessage_ = std::move(message);
}

std::string MFActivityMonitor::statusMessage() const {
    std::lock_guard lock(mutex_);
    return statusMessage_;
}

void MFActivityMonitor::setPercentDone(double fraction) {
    std::lock_guard lock(mutex_);
    // Values outside the range are clamped: -0.2 becomes 0 and 1.7 becomes 1.
    percentDone_ = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

double MFActivityMonitor::percentDone() const {
    std::lock_guard lock(mutex_);
    return percentDone_;
}

void MFActivityMonitor::setError(prim::Ref<prim::Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

prim::Ref<prim::Error> MFActivityMonitor::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void MFActivityMonitor::cancel() {
    // This just raises a flag and interrupts nothing by itself. The request is dropped when the
    // monitor does not allow cancelling.
    if (canBeCancelled_) cancelled_ = true;
}

} // namespace tessel::mail
