// The log-collection context the tests drive log items through, outside
// the log manager: the real file helpers over a concurrent task queue,
// scratch directories below the root's "/tmp", a task map, the status
// source and diagnostics a case hands in (else a source that is not ready
// and diagnostics that are unavailable), the ping events posted, the
// additional log it sets and a lifetime token it can expire. Items are
// collected straight from the collector table, without debug-log lines.
// Also the tests' tool scripts at platform paths.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/paths.h"

#include "platform/foundation/gnd_task.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace tessel::brisance {

// Puts a shell script at a platform path below the root.
inline void WBInstallToolScript(const std::string& platformPath, const std::string& body) {
    const std::filesystem::path path = gnd::GndTask::systemPath(platformPath);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

class WBLogTestContext : public WBLogCollectionContext {
public:
    explicit WBLogTestContext(std::shared_ptr<WBStatusSource> status = nullptr,
                              std::shared_ptr<WBDiagnosticsService> diagnostics = nullptr)
        : status_(status ? std::move(status) : WBMakeNotReadyStatusSource()),
          diagnostics_(diagnostics ? std::move(diagnostics)
                                   : std::shared_ptr<WBDiagnosticsService>(WBUnavailableDiagnostics::create(status_))),
          queue_(dispatch::Queue::create("log.tests.task", dispatch::QueueKind::Concurrent)),
          files_(queue_, [this] { return temporaryDirectory(); }), table_(WBMakeLogCollectorTable()) {}

    const std::shared_ptr<WBStatusSource>& statusSource() const override { return status_; }
    WBDiagnosticsService& diagnostics() const override { return *diagnostics_; }
    const dispatch::QueuePtr& taskQueue() const override { return queue_; }
    const WBLogFiles& files() const override { return files_; }
    std::optional<std::string> temporaryDirectory() const override {
        const auto scratch = paths::resolve("tmp/com.corvex.wifibrisance");
        std::error_code ec;
        std::filesystem::create_directories(scratch, ec);
        std::string pattern = (scratch / "wifibrisance-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return std::nullopt;
        return "/tmp/com.corvex.wifibrisance/" + std::filesystem::path(pattern).filename().string();
    }
    void setTask(const std::string& key, WBTaskPtr task) override {
        std::lock_guard lock(mutex_);
        tasks_[key] = std::move(task);
    }
    void removeTask(const std::string& key) override {
        std::lock_guard lock(mutex_);
        tasks_.erase(key);
    }
    WBTaskPtr task(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto found = tasks_.find(key);
        return found == tasks_.end() ? nullptr : found->second;
    }
    std::shared_ptr<const void> lifetime() const override { return lifetime_; }
    void postPingEvent(const WBEventRef& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    prim::Ref<gnd::GndURLValue> additionalLog() const override { return additionalLog_; }
    WBLogItemReceiptRef collectLogItem(const WBLogItemRequestRef& item, WBError* = nullptr) override {
        auto found = table_.find(item->itemID().value_or(0));
        return found == table_.end() ? nullptr : found->second(*this, item);
    }
    std::string timeText(double seconds) const override {
        const double unix = seconds + 978307200.0;
        const std::time_t whole = std::time_t(unix);
        std::tm local{};
        ::localtime_r(&whole, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
        const int millis = int((unix - double(whole)) * 1000);
        return std::string(buf) + "." + (millis < 100 ? (millis < 10 ? "00" : "0") : "") + std::to_string(millis);
    }
    std::unique_ptr<WBLogCollectorState>& collectorState(const std::string& key) override { return states_[key]; }

    void setAdditionalLog(prim::Ref<gnd::GndURLValue> url) { additionalLog_ = std::move(url); }
    // The ping events posted so far.
    std::vector<WBEventRef> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool hasCollector(int64_t id) const { return table_.count(id) != 0; }
    // The file helpers, to set their clock.
    WBLogFiles& mutableFiles() { return files_; }
    // As though the log manager had gone: work holding its token stops.
    void expireLifetime() { lifetime_.reset(); }
    size_t taskCount() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // An item request of `id` writing into `outputDirectory` (a system
    // path, or a host path below the root) with "/var/mobile" as its home,
    // and the keys of `configuration` when given.
    static WBLogItemRequestRef item(int64_t id, const std::string& outputDirectory,
                                    prim::Ref<prim::Dictionary> configuration = nullptr) {
        auto request = WBLogItemRequest::make();
        request->setItemID(id);
        request->setUuid(prim::UUID::random());
        if (!configuration) configuration = prim::Dictionary::make();
        configuration->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(outputDirectory));
        configuration->set(kWBLogHomeDirectoryKey, gnd::GndURLValue::fileURL("/var/mobile"));
        configuration->set(kWBLogInternalUUIDKey, prim::UUID::random()->description());
        request->setConfiguration(configuration);
        return request;
    }

private:
    std::shared_ptr<WBStatusSource> status_;
    std::shared_ptr<WBDiagnosticsService> diagnostics_;
    dispatch::QueuePtr queue_;
    WBLogFiles files_;
    WBLogCollectorTable table_;
    mutable std::mutex mutex_;
    std::map<std::string, WBTaskPtr> tasks_;
    std::map<std::string, std::unique_ptr<WBLogCollectorState>> states_;
    std::vector<WBEventRef> events_;
    prim::Ref<gnd::GndURLValue> additionalLog_;
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};

} // namespace tessel::brisance
