// MFActivityMonitor: the progress, reasons, error and cancellation of one
// piece of background work. Each monitored invocation runs with its own
// monitor as the thread's current one; any other thread has a monitor of
// its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/primlib/error.h"

namespace tessel::mail {

// Posted on the default notification centre, with the monitor as object, on
// the thread of a monitored invocation once it has run or was skipped as
// cancelled: whoever shows or waits for an activity learns of its end.
inline constexpr const char* MonitoredActivityEnded = "MonitoredActivityEnded";

// Posted on the default notification centre, with the monitor as object
// and the message below as user info, whenever counted work moves on
// (setDisplayNameMaxCount, setCurrentCount): status bars show it.
inline constexpr const char* MonitoredActivityMessage = "MonitoredActivityMessage";
// Keys of that message: the display name filled with the current and the
// maximum count, and the two counts.
inline constexpr const char* MonitoredActivityDictMessage = "MonitoredActivityDictMessage";
inline constexpr const char* MonitoredActivityMaxCount = "MonitoredActivityMaxCount";
inline constexpr const char* MonitoredActivityCurrentCount = "MonitoredActivityCurrentCount";

class MFMailboxUid;

// Why an activity runs; callers add them to the current monitor.
inline constexpr const char* MonitoredActivityReasonMoving = "MonitoredActivityReasonMoving";
inline constexpr const char* MonitoredActivityReasonArchiving = "MonitoredActivityReasonArchiving";
inline constexpr const char* MonitoredActivityReasonJunking = "MonitoredActivityReasonJunking";
inline constexpr const char* MonitoredActivityReasonFetching = "MonitoredActivityReasonFetching";

class MFActivityMonitor : public std::enable_shared_from_this<MFActivityMonitor> {
public:
    static std::shared_ptr<MFActivityMonitor> create();
    // The monitor of the work running on this thread.
    static std::shared_ptr<MFActivityMonitor> currentMonitor();
    // Makes `monitor` current on this thread until the returned scope ends.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<MFActivityMonitor> monitor);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    private:
        std::shared_ptr<MFActivityMonitor> previous_;
    };

    void addReason(const std::string& reason);
    bool hasReason(const std::string& reason) const;
    std::set<std::string> reasons() const;

    void setMailbox(std::shared_ptr<MFMailboxUid> mailbox);
    std::shared_ptr<MFMailboxUid> mailbox() const;

    void setTaskName(std::string name);
    std::string taskName() const;
    void setPriority(int priority) { priority_ = priority; }
    int priority() const { return priority_; }

    // Counted work: a display name whose first two "%@" take the current
    // and the maximum count ("Sending %@ of %@"), then the item reached.
    // Each call posts MonitoredActivityMessage with the filled name, which
    // becomes the status message.
    void setDisplayNameMaxCount(std::string displayName, int64_t maxCount);
    void setCurrentCount(int64_t count);

    void setStatusMessage(std::string message);
    std::string statusMessage() const;
    void setPercentDone(double fraction);
    double percentDone() const;

    void setError(prim::Ref<prim::Error> error);
    prim::Ref<prim::Error> error() const;

    // What the work brought in: 0 no new messages, 1 new messages, 2 among
    // them one from a VIP, 3 one in a conversation the user follows, 4 one
    // in a mailbox other than the inbox, 5 new messages all read already
    // (nothing to sound for). The engine's fetches set it.
    void setGotNewMessagesState(uint64_t state) { gotNewMessagesState_ = state; }
    uint64_t gotNewMessagesState() const { return gotNewMessagesState_; }
    // Bytes the work read from and wrote to its servers.
    void addBytesRead(uint64_t n) { bytesRead_ += n; }
    void addBytesWritten(uint64_t n) { bytesWritten_ += n; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t bytesWritten() const { return bytesWritten_; }

    void setCanBeCancelled(bool can) { canBeCancelled_ = can; }
    bool canBeCancelled() const { return canBeCancelled_; }
    // Asks the work to stop; it polls shouldCancel(). Ignored when the
    // activity cannot be cancelled.
    void cancel();
    bool shouldCancel() const { return cancelled_; }

private:
    mutable std::mutex mutex_;
    std::set<std::string> reasons_;
    std::shared_ptr<MFMailboxUid> mailbox_;
    std::string taskName_;
    std::string statusMessage_;
    std::string displayName_;
    int64_t maxCount_ = 0;
    int64_t currentCount_ = 0;
    void postCountedMessage();
    double percentDone_ = 0;
    prim::Ref<prim::Error> error_;
    std::atomic<int> priority_{0};
    std::atomic<uint64_t> gotNewMessagesState_{0};
    std::atomic<uint64_t> bytesRead_{0};
    std::atomic<uint64_t> bytesWritten_{0};
    std::atomic<bool> canBeCancelled_{true};
    std::atomic<bool> cancelled_{false};
    friend class MFNetworkActivityScope;
    int networkUses_ = 0; // under the network activity lock
};

// The application's part in the engine's network use (its network activity
// indicator): told when monitored work starts using the network
// and when it no longer does. Called on the working thread.
struct MFNetworkActivityObserver {
    std::function<void(const std::shared_ptr<MFActivityMonitor>&)> started;
    std::function<void(const std::shared_ptr<MFActivityMonitor>&)> ended;
};
// Answers a token for MFRemoveNetworkActivityObserver.
int MFAddNetworkActivityObserver(MFNetworkActivityObserver observer);
// After it returns the observer is not called again.
void MFRemoveNetworkActivityObserver(int token);

// The current monitor uses the network for the life of the scope. Scopes
// nest: the observer hears the first start and the last end of a monitor.
class MFNetworkActivityScope {
public:
    MFNetworkActivityScope();
    ~MFNetworkActivityScope();
    MFNetworkActivityScope(const MFNetworkActivityScope&) = delete;
    MFNetworkActivityScope& operator=(const MFNetworkActivityScope&) = delete;

private:
    std::shared_ptr<MFActivityMonitor> monitor_;
};

} // namespace tessel::mail
