// A log-collection context for driving the system-log items outside the
// log manager: the real file helpers over a concurrent task queue, the
// status manager a case hands in, and the additional log it sets. Items
// are collected straight from the collector table.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/foundation/gnd_task.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace tessel::brisance {

class WBSyslogsTestContext final : public WBLogCollectionContext {
public:
    explicit WBSyslogsTestContext(std::shared_ptr<WBStatusSource> status = nullptr)
        : status_(status ? std::move(status) : WBMakeNotReadyStatusSource()),
          diagnostics_(WBUnavailableDiagnostics::create(status_)),
          queue_(dispatch::Queue::create("syslogs.tests.task", dispatch::QueueKind::Concurrent)), files_(queue_) {
        WBAddSystemLogCollectors(table_);
    }

    const std::shared_ptr<WBStatusSource>& statusSource() const override { return status_; }
    WBDiagnosticsService& diagnostics() const override { return *diagnostics_; }
    const dispatch::QueuePtr& taskQueue() const override { return queue_; }
    const WBLogFiles& files() const override { return files_; }
    std::optional<std::string> temporaryDirectory() const override { return std::nullopt; }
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
    void postPingEvent(const WBEventRef&) override {}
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

    // An item request of `id` writing into the system path `outputDirectory`
    // with "/var/mobile" as its home.
    static WBLogItemRequestRef item(int64_t id, const std::string& outputDirectory) {
        auto request = WBLogItemRequest::make();
        request->setItemID(id);
        request->setUuid(prim::UUID::random());
        auto configuration = prim::Dictionary::make();
        configuration->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(outputDirectory));
        configuration->set(kWBLogHomeDirectoryKey, gnd::GndURLValue::fileURL("/var/mobile"));
        configuration->set(kWBLogInternalUUIDKey, prim::UUID::random()->description());
        request->setConfiguration(configuration);
        return request;
    }

private:
    std::shared_ptr<WBStatusSource> status_;
    std::unique_ptr<WBUnavailableDiagnostics> diagnostics_;
    dispatch::QueuePtr queue_;
    WBLogFiles files_;
    WBLogCollectorTable table_;
    mutable std::mutex mutex_;
    std::map<std::string, WBTaskPtr> tasks_;
    std::map<std::string, std::unique_ptr<WBLogCollectorState>> states_;
    prim::Ref<gnd::GndURLValue> additionalLog_;
};

} // namespace tessel::brisance
