// A small collection context for the driver-trace, Wi-Fi log and Wi-Fi
// statistics items: the real file helpers over a concurrent task queue,
// scratch directories below the root's "/tmp", and the collector state
// slots; the rest answers as a log manager with no active request.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace tessel::brisance::tracetest {

class NoDiagnostics final : public WBDiagnosticsService {
public:
    void setCompletedTestCallback(WBCompletedTestCallback) override {}
    void setPingCallback(WBEventCallback) override {}
    WBCompletedTestCallback completedTestCallback() const override { return {}; }
    WBEventCallback pingCallback() const override { return {}; }
    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal>) override {}
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void teardownAndNotify(std::function<void()> done) override {
        if (done) done();
    }
    prim::Ref<prim::Dictionary> diagnosticsHistory() override { return prim::Dictionary::make(); }
    const dispatch::QueuePtr& queue() const override { return queue_; }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("trace.tests.diagnostics");
};

// How far ahead of the real clock the file helpers' clock runs when asked
// to: a file made now then counts as this old by its creation date, so
// that its modification date, set by a test, says its age.
inline constexpr double kTraceClockAhead = 30 * 86400.0;

class TraceTestContext final : public WBLogCollectionContext {
public:
    explicit TraceTestContext(bool clockAhead = false)
        : queue_(dispatch::Queue::create("trace.tests.task", dispatch::QueueKind::Concurrent)),
          files_(queue_, [this] { return temporaryDirectory(); }), table_(WBMakeLogCollectorTable()) {
        if (clockAhead) {
            files_.setClock([] {
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                       kTraceClockAhead;
            });
        }
    }

    const std::shared_ptr<WBStatusSource>& statusSource() const override { return status_; }
    WBDiagnosticsService& diagnostics() const override { return diagnostics_; }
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
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_[key] = std::move(task);
    }
    void removeTask(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.erase(key);
    }
    WBTaskPtr task(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tasks_.find(key);
        return it == tasks_.end() ? nullptr : it->second;
    }
    void postPingEvent(const WBEventRef&) override {}
    prim::Ref<gnd::GndURLValue> additionalLog() const override { return nullptr; }
    // Calls the item's collector from the table straight away (no debug log).
    WBLogItemReceiptRef collectLogItem(const WBLogItemRequestRef& item, WBError* = nullptr) override {
        auto it = table_.find(item->itemID().value_or(0));
        return it == table_.end() ? nullptr : it->second(*this, item);
    }
    std::string timeText(double) const override { return "00:00:00.000"; }
    std::unique_ptr<WBLogCollectorState>& collectorState(const std::string& key) override { return state_[key]; }

    bool hasCollector(int64_t id) const { return table_.count(id) != 0; }

private:
    std::shared_ptr<WBStatusSource> status_;
    mutable NoDiagnostics diagnostics_;
    dispatch::QueuePtr queue_;
    WBLogFiles files_;
    WBLogCollectorTable table_;
    mutable std::mutex mutex_;
    std::map<std::string, WBTaskPtr> tasks_;
    std::map<std::string, std::unique_ptr<WBLogCollectorState>> state_;
};

// The copy and archive tools as the platform installs them: other cases of
// the program leave scripts at their paths.
inline bool installPlatformTools() {
    std::error_code ec;
    std::filesystem::remove(gnd::GndTask::systemPath("/usr/bin/ditto"), ec);
    std::filesystem::remove(gnd::GndTask::systemPath("/usr/bin/tar"), ec);
    return systools::install(paths::root());
}

// An item request of `id` with `configuration` plus the keys the log
// manager adds: "OutputDirectory" (a host path below the root, as the
// engine forms it), "HomeDirectory" and "InternalUUID".
inline WBLogItemRequestRef traceItem(int64_t id, const std::filesystem::path& output, const std::string& runUUID,
                                     prim::Ref<prim::Dictionary> configuration = nullptr) {
    auto item = WBLogItemRequest::make();
    item->setItemID(id);
    item->setUuid(prim::UUID::random());
    auto c = configuration ? configuration : prim::Dictionary::make();
    c->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(output.string()));
    c->set(kWBLogHomeDirectoryKey, gnd::GndURLValue::fileURL("/var/mobile"));
    c->set(kWBLogInternalUUIDKey, runUUID);
    item->setConfiguration(c);
    return item;
}

} // namespace tessel::brisance::tracetest
