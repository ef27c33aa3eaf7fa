// WBLogManager: collects numbered log items into a directory for a client
// of brisanced, one request at a time, and is the context its collectors
// run in.
//
// A request's items are expanded (presets), collected one after the other
// on the manager's serial queue "com.corvex.wifibrisance.collect-logs"
// (each item a block of its own, so a cancel, a new request or a teardown
// takes effect between two items), written with "debug-log.txt", packed
// into one gzip-compressed archive when asked, and answered once. After
// the clean-up delay (120 s) the run's directory is removed (an archive
// is the client's and stays) and the tools the run left in the task map
// are killed; the daemon holds a process transaction until then. The next
// request starts when a run has completed, without waiting for its
// clean-up.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_dispatch.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace tessel::brisance {

struct WBLogManagerOptions {
    // Seconds the requester has to take a finished run's output.
    double cleanupDelay = 120.0;
    // The collectors by item id; WBMakeLogCollectorTable() when unset.
    std::optional<WBLogCollectorTable> collectors;
};

class WBLogManager final : public WBLogService, public WBLogCollectionContext {
public:
    // Null when either manager is missing or a queue cannot be made.
    static std::unique_ptr<WBLogManager> create(std::shared_ptr<WBStatusSource> status,
                                                WBDiagnosticsService* diagnostics, WBLogManagerOptions options = {});
    ~WBLogManager() override;

    // A new "wifibrisance-XXXXXX" directory in the daemon's scratch folder
    // of the temporary directory, as a system path; none when it cannot be
    // made.
    static std::optional<std::string> __temporaryDirectory();

    // WBLogService
    void setCollectedItemCallback(WBCollectedItemCallback callback) override;
    void setPingCallback(WBEventCallback callback) override;
    WBCollectedItemCallback collectedItemCallback() override;
    WBEventCallback pingCallback() override;
    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;
    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

    // WBLogCollectionContext
    const std::shared_ptr<WBStatusSource>& statusSource() const override { return status_; }
    WBDiagnosticsService& diagnostics() const override { return *diagnostics_; }
    const dispatch::QueuePtr& taskQueue() const override { return taskQueue_; }
    const WBLogFiles& files() const override { return files_; }
    std::optional<std::string> temporaryDirectory() const override { return __temporaryDirectory(); }
    void setTask(const std::string& key, WBTaskPtr task) override;
    void removeTask(const std::string& key) override;
    WBTaskPtr task(const std::string& key) const override;
    void postPingEvent(const WBEventRef& event) override;
    prim::Ref<gnd::GndURLValue> additionalLog() const override;
    WBLogItemReceiptRef collectLogItem(const WBLogItemRequestRef& item, WBError* error = nullptr) override;
    std::string timeText(double secondsSinceReferenceDate) const override;
    std::unique_ptr<WBLogCollectorState>& collectorState(const std::string& key) override;
    std::shared_ptr<void> holdWhileRunning() override;
    std::shared_ptr<const void> lifetime() const override { return lifetime_; }

private:
    struct Run;
    WBLogManager(std::shared_ptr<WBStatusSource> status, WBDiagnosticsService* diagnostics,
                 WBLogManagerOptions options);

    // On the serial queue.
    std::shared_ptr<WBLogItemRequestInternal> __pendingRequestWithUUID(const prim::Ref<prim::UUID>& uuid) const;
    void __nextRequest();
    void __runRequest(const std::shared_ptr<Run>& run);
    void __collectItem(Run& run, size_t index);
    void __completeRun(const std::shared_ptr<Run>& run);
    void __cleanUp(const std::filesystem::path& directory, const std::vector<std::string>& keys);
    // Off the serial queue: the items one by one, then the debug log.
    void itemLoop(const std::shared_ptr<Run>& run);
    void setActive(std::shared_ptr<WBLogItemRequestInternal> request);

    std::shared_ptr<WBStatusSource> status_;
    WBDiagnosticsService* diagnostics_;
    WBLogManagerOptions options_;
    WBLogCollectorTable collectors_;
    WBManagerQueue queue_;
    dispatch::QueuePtr taskQueue_;
    WBLogFiles files_;
    WBLogDebugLog debugLog_;
    WBCallbackSlot<WBCollectedItemCallback> collectedItem_{queue_};
    WBCallbackSlot<WBEventCallback> ping_{queue_};

    // Serial queue only.
    std::deque<std::shared_ptr<WBLogItemRequestInternal>> pending_;
    std::shared_ptr<WBLogItemRequestInternal> active_;
    // A run whose completion has not happened yet: the next request waits
    // for it, so runs never share the debug log.
    bool running_ = false;
    // Blocks scheduled on the serial queue check it: gone once the
    // manager is being released.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Held weakly by work that ends after its item (a packet trace's end):
    // the manager is released only once no such work holds it.
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);

    // Read by collectors on other queues.
    mutable std::mutex lock_;
    std::condition_variable idle_;
    size_t holds_ = 0;
    std::map<std::string, WBTaskPtr> tasks_;
    prim::Ref<gnd::GndURLValue> additionalLog_;
    WBEventCallback pingCopy_;
    std::map<std::string, std::unique_ptr<WBLogCollectorState>> states_;
};

} // namespace tessel::brisance
