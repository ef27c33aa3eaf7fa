// A log manager as the status and ping items see it: a real status manager
// (over the monitors a test gives, or over a real Wi-Fi interface), a
// diagnostics service whose answers the test decides, the task queue, and
// the ping events handed on.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"

namespace tessel::brisance::status_test {

// Diagnostics whose requests the test answers: `answer` is called on a
// thread of its own for each request (unset: never answered).
class TestDiagnostics final : public WBDiagnosticsService {
public:
    using Answer = std::function<void(const std::shared_ptr<WBDiagnosticsTestRequestInternal>&)>;

    void setCompletedTestCallback(WBCompletedTestCallback) override {}
    void setPingCallback(WBEventCallback) override {}
    WBCompletedTestCallback completedTestCallback() const override { return nullptr; }
    WBEventCallback pingCallback() const override { return nullptr; }
    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override {
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        if (answer) queue_->async([answer = answer, request] { answer(request); });
    }
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply) override {}
    void teardownAndNotify(std::function<void()> done) override {
        if (done) done();
    }
    prim::Ref<prim::Dictionary> diagnosticsHistory() override { return history; }
    const dispatch::QueuePtr& queue() const override { return queue_; }

    std::vector<std::shared_ptr<WBDiagnosticsTestRequestInternal>> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

    Answer answer;
    prim::Ref<prim::Dictionary> history;

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<WBDiagnosticsTestRequestInternal>> requests_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("tests.diagnostics", dispatch::QueueKind::Concurrent);
};

// The shared test context over a real status manager and the diagnostics
// the test answers.
class TestLogContext final : public WBLogTestContext {
public:
    explicit TestLogContext(std::shared_ptr<::brisance::status::WBStatusManager> manager)
        : TestLogContext(manager, std::make_shared<TestDiagnostics>()) {}

    // Runs the item's collector of the table, as the dispatcher does.
    WBLogItemReceiptRef collect(const WBLogItemRequestRef& item) { return collectLogItem(item); }
    TestDiagnostics& testDiagnostics() { return *diagnostics_; }

private:
    TestLogContext(std::shared_ptr<::brisance::status::WBStatusManager> manager,
                   std::shared_ptr<TestDiagnostics> diagnostics)
        : WBLogTestContext(::brisance::status::WBMakeStatusManagerSource(manager), diagnostics),
          manager_(std::move(manager)), diagnostics_(std::move(diagnostics)) {}

    std::shared_ptr<::brisance::status::WBStatusManager> manager_;
    std::shared_ptr<TestDiagnostics> diagnostics_;
};

// An item request of `id` writing into `directory`, with the run's keys
// and `configuration`'s.
inline WBLogItemRequestRef itemRequest(int64_t id, const std::filesystem::path& directory,
                                       prim::Ref<prim::Dictionary> configuration = prim::Dictionary::make(),
                                       const std::string& runUUID = "6B29FC40-CA47-1067-B31D-00DD010662DA") {
    auto item = WBLogItemRequest::make();
    item->setItemID(id);
    item->setUuid(prim::UUID::random());
    configuration->set("OutputDirectory", gnd::GndURLValue::fileURL(directory.string()));
    configuration->set("HomeDirectory", gnd::GndURLValue::fileURL("/var/mobile"));
    configuration->set("InternalUUID", runUUID);
    item->setConfiguration(configuration);
    return item;
}

// A whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A status manager with no Wi-Fi interface, over `sources`.
inline std::shared_ptr<::brisance::status::WBStatusManager> managerWithoutWiFi(
    ::brisance::status::WBStatusSources sources = {}) {
    ::brisance::status::WBStatusManagerOptions options;
    options.sources = std::move(sources);
    options.makeWiFiInterface = [](const ::brisance::status::WiFiInterfaceHooks&) {
        return std::shared_ptr<::brisance::status::WBWiFiInterface>();
    };
    return ::brisance::status::WBStatusManager::init(std::move(options));
}

// A fresh output directory below the root for the running test case.
inline std::filesystem::path freshOutputDirectory(const std::string& group) {
    const auto dir = paths::root() / group / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace tessel::brisance::status_test
