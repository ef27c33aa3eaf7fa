// Test support of the system-tool items: a log manager of the tests' own for the system-tool items: the task
// queue, the file helpers and a task map; the status source given (none
// by default: the items then read the interface name through their hooks)
// and no diagnostics.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/foundation/gnd_task.h"
#include "platform/primlib/values.h"

#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace tessel::brisance {

// An item request with its own UUID, writing into `output` (a host path).
inline WBLogItemRequestRef WBMakeTestLogItem(int64_t id, const std::filesystem::path& output,
                                             prim::Ref<prim::Dictionary> configuration = nullptr) {
    auto request = WBLogItemRequest::make();
    request->setItemID(id);
    request->setUuid(prim::UUID::random());
    if (!configuration) configuration = prim::Dictionary::make();
    configuration->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(output.string()));
    request->setConfiguration(configuration);
    return request;
}

// Puts a shell script at a platform path below the root.
inline void WBInstallToolScript(const std::string& platformPath, const std::string& body) {
    const std::filesystem::path path = gnd::GndTask::systemPath(platformPath);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

class WBNoDiagnostics final : public WBDiagnosticsService {
public:
    void setCompletedTestCallback(WBCompletedTestCallback) override {}
    void setPingCallback(WBEventCallback) override {}
    WBCompletedTestCallback completedTestCallback() const override { return nullptr; }
    WBEventCallback pingCallback() const override { return nullptr; }
    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal>) override {}
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply) override {}
    void teardownAndNotify(std::function<void()> done) override {
        if (done) done();
    }
    prim::Ref<prim::Dictionary> diagnosticsHistory() override { return prim::Dictionary::make(); }
    const dispatch::QueuePtr& queue() const override { return queue_; }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("tests.diagnostics");
};

class WBSystemToolTestContext final : public WBLogCollectionContext {
public:
    explicit WBSystemToolTestContext(std::shared_ptr<WBStatusSource> status = nullptr)
        : status_(std::move(status)),
          taskQueue_(dispatch::Queue::create("tests.collect-logs.task", dispatch::QueueKind::Concurrent)),
          files_(taskQueue_) {}

    const std::shared_ptr<WBStatusSource>& statusSource() const override { return status_; }
    WBDiagnosticsService& diagnostics() const override { return diagnostics_; }
    const dispatch::QueuePtr& taskQueue() const override { return taskQueue_; }
    const WBLogFiles& files() const override { return files_; }
    std::optional<std::string> temporaryDirectory() const override { return std::nullopt; }
    void setTask(const std::string& key, WBTaskPtr task) override {
        std::lock_guard g(lock_);
        tasks_[key] = std::move(task);
    }
    void removeTask(const std::string& key) override {
        std::lock_guard g(lock_);
        tasks_.erase(key);
    }
    WBTaskPtr task(const std::string& key) const override {
        std::lock_guard g(lock_);
        auto it = tasks_.find(key);
        return it == tasks_.end() ? nullptr : it->second;
    }
    std::shared_ptr<const void> lifetime() const override { return lifetime_; }
    void postPingEvent(const WBEventRef&) override {}
    prim::Ref<gnd::GndURLValue> additionalLog() const override { return nullptr; }
    WBLogItemReceiptRef collectLogItem(const WBLogItemRequestRef&, WBError* = nullptr) override { return nullptr; }
    std::string timeText(double) const override { return "00:00:00.000"; }
    std::unique_ptr<WBLogCollectorState>& collectorState(const std::string& key) override { return states_[key]; }

    WBLogFiles& mutableFiles() { return files_; }
    // As though the log manager had gone: work holding its token stops.
    void expireLifetime() { lifetime_.reset(); }
    size_t taskCount() const {
        std::lock_guard g(lock_);
        return tasks_.size();
    }

private:
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
    std::shared_ptr<WBStatusSource> status_;
    mutable WBNoDiagnostics diagnostics_;
    dispatch::QueuePtr taskQueue_;
    WBLogFiles files_;
    mutable std::mutex lock_;
    std::map<std::string, WBTaskPtr> tasks_;
    std::map<std::string, std::unique_ptr<WBLogCollectorState>> states_;
};

} // namespace tessel::brisance
