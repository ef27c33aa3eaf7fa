#include "wifi/diagd/diagnostics/wb_diagnostics_manager.h"

#include <chrono>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/hopwire/interface.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

namespace {

const log::Logger& diagnosticsLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "diagnostics");
    return logger;
}

constexpr const char* kInternalUUIDKey = "InternalUUID";
constexpr int64_t kTestBeginWiFiDefaultRoute = 55;
constexpr int64_t kTestEndWiFiDefaultRoute = 56;
constexpr int64_t kTestWiFiLink = 52;
constexpr int64_t kLastTestID = 58;

double clockNow() { return prim::Date::now()->secondsSinceReferenceDate(); }

dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

prim::Ref<prim::Dictionary> mutableCopy(const prim::Ref<prim::Dictionary>& d) {
    return d ? prim::deepCopy(d) : prim::Dictionary::make();
}

WBDiagnosticsTestRequestRef copyOf(const WBDiagnosticsTestRequestRef& test) { return prim::deepCopy(test); }

} // namespace

// One request's run: its tests (copies), the results so far and the error
// that ended it.
struct WBDiagnosticsManager::Run {
    std::shared_ptr<WBDiagnosticsTestRequestInternal> request;
    std::vector<WBDiagnosticsTestRequestRef> tests;
    std::string uuid;
    prim::Ref<prim::UUID> uuidValue;
    prim::Ref<prim::Array> results = prim::Array::make();
    prim::Ref<prim::Error> error;
    size_t finished = 0;
};

std::unique_ptr<WBDiagnosticsManager> WBDiagnosticsManager::initWithStatusManager(WBDiagnosticsManagerOptions options) {
    if (!options.status) return nullptr;
    std::unique_ptr<WBDiagnosticsManager> manager(new WBDiagnosticsManager(std::move(options)));
    if (!manager->setUp()) return nullptr;
    return manager;
}

WBDiagnosticsManager::WBDiagnosticsManager(WBDiagnosticsManagerOptions options)
    : options_(std::move(options)), queue_("com.corvex.wifibrisance.diagnostics") {
    if (options_.orderFile.empty()) options_.orderFile = paths::runDir() / "wifibrisance-tmp";
}

bool WBDiagnosticsManager::setUp() {
    taskQueue_ = dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.task", dispatch::QueueKind::Concurrent);
    defaultRouteQueue_ = dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.default-route");
    if (!queue_.queue() || !taskQueue_ || !defaultRouteQueue_) return false;
    diagnosticsHistory_ = prim::Dictionary::make();
    __restoreNetworkServiceOrderFromFile();
    return true;
}

WBDiagnosticsManager::~WBDiagnosticsManager() {
    alive_.reset();
    queue_.drain();
}

double WBDiagnosticsManager::now() const { return options_.now ? options_.now() : clockNow(); }

void WBDiagnosticsManager::setCompletedTestCallback(WBCompletedTestCallback callback) {
    completedTest_.set(std::move(callback));
}
void WBDiagnosticsManager::setPingCallback(WBEventCallback callback) {
    std::lock_guard guard(pingLock_);
    ping_ = std::move(callback);
}
WBCompletedTestCallback WBDiagnosticsManager::completedTestCallback() const { return completedTest_.get(); }
WBEventCallback WBDiagnosticsManager::pingCallback() const {
    std::lock_guard guard(pingLock_);
    return ping_;
}

// Also called by the sub-tests of the concurrent test, on a queue of their
// own while the manager's queue waits for them: the callback is read under
// a lock, not on that queue.
void WBDiagnosticsManager::emitPingEvent(const WBEventRef& event) {
    if (auto callback = pingCallback()) callback(event);
}

// ---- Requests ------------------------------------------------------------------------

void WBDiagnosticsManager::addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) {
    if (!request) return;
    queue_.queue()->async([this, request = std::move(request)] {
        pendingRequests_.push_back(request);
        __nextRequest();
    });
}

void WBDiagnosticsManager::__nextRequest() {
    if (activeRequest_ || runInProgress_ || pendingRequests_.empty()) return;
    activeRequest_ = pendingRequests_.front();
    pendingRequests_.pop_front();
    hopwire::processTransactionBegin();
    runInProgress_ = true;
    std::weak_ptr<bool> alive = alive_;
    __runRequest(activeRequest_, [this, alive](prim::Ref<prim::Error> error, prim::Ref<prim::Array> results) {
        // On the queue (the run posts its completion there).
        if (alive.expired()) return;
        if (activeRequest_ && activeRequest_->reply) activeRequest_->reply(error, results);
        queue_.queue()->asyncAfter(seconds(options_.transactionHold), [] { hopwire::processTransactionEnd(); });
        activeRequest_.reset();
        runInProgress_ = false;
        __nextRequest();
    });
}

void WBDiagnosticsManager::__runRequest(
    const std::shared_ptr<WBDiagnosticsTestRequestInternal>& request,
    std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array>)> completion) {
    auto run = std::make_shared<Run>();
    run->request = request;
    run->uuidValue = request->uuid;
    run->uuid = request->uuid ? request->uuid->string() : std::string();
    auto list = request->tests ? request->tests : __defaultDiagnosticsTests(
        options_.pingAvailable ? options_.pingAvailable() : checkLaunchPath("/sbin/ping"));
    for (const auto& item : *list)
        if (auto test = prim::cast<WBDiagnosticsTestRequest>(item)) run->tests.push_back(copyOf(test));

    auto wifi = options_.status->wifi();
    {
        std::lock_guard guard(scanLock_);
        wifiScanResults_ = wifi ? ::brisance::status::WBWiFiScanResultsWithScanRecords(wifi->scanCache()) : nullptr;
    }
    if (wifi)
        if (auto service = wifi->networkService()) service->refreshNetworkServiceID();

    auto queue = queue_.queue();
    std::weak_ptr<bool> alive = alive_;
    dispatch::Queue::global()->async([this, alive, run, queue, completion = std::move(completion)] {
        for (size_t i = 0; i < run->tests.size() && !run->error; ++i) {
            bool gone = false;
            queue->sync([&] {
                if (alive.expired()) {
                    gone = true;
                    return;
                }
                __runTest(run, i);
            });
            if (gone) return;
        }
        queue->async([alive, run, completion] {
            if (alive.expired()) return;
            if (run->error) completion(run->error, nullptr);
            else completion(nullptr, prim::deepCopy(run->results));
        });
    });
}

void WBDiagnosticsManager::__runTest(const std::shared_ptr<Run>& run, size_t index) {
    const size_t count = run->tests.size();
    // A request cancelled or torn down between two tests runs no more.
    if (activeRequest_ != run->request) {
        run->error = WBMakeError(kWBErrorCancelled);
        return;
    }
    const auto progress = completedTest_.get();
    const auto& test = run->tests[index];
    if (index == 0 && progress) progress(run->uuidValue, nullptr, copyOf(test), 0.0);

    auto configuration = mutableCopy(test->configuration());
    configuration->set(kInternalUUIDKey, run->uuid);
    test->setConfiguration(configuration);

    auto result = __runDiagnosticsTest(test);
    if (result) {
        configuration->remove(kInternalUUIDKey);
        result->setConfiguration(configuration);
        __updateHistory(result);
        run->results->append(result);
    }
    if (activeRequest_ != run->request) run->error = WBMakeError(kWBErrorCancelled);
    ++run->finished;
    if (progress) {
        const auto next = index + 1 < count ? copyOf(run->tests[index + 1]) : nullptr;
        progress(run->uuidValue, result, next, double(run->finished) / double(count) * 100.0);
    }
}

WBDiagnosticsTestResultRef WBDiagnosticsManager::__runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) {
    if (!request) return nullptr;
    const int64_t id = request->testID().value_or(0);
    if (id < 1 || id > kLastTestID) return nullptr;
    if (id == kTestBeginWiFiDefaultRoute || id == kTestEndWiFiDefaultRoute) {
        auto result = WBDiagnosticsTestResult::make();
        result->setTestID(id);
        result->setDidPass(true);
        result->setResult(1);
        result->setTestStarted(now());
        if (id == kTestBeginWiFiDefaultRoute) beginWiFiDefaultRoute();
        else endWiFiDefaultRoute();
        result->setTestCompleted(now());
        return result;
    }
    auto op = options_.operations.find(id);
    if (op == options_.operations.end() || !op->second) return nullptr;
    return op->second(*this, request->configuration());
}

void WBDiagnosticsManager::cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    queue_.queue()->async([this, uuid = std::move(uuid), reply = std::move(reply)] {
        auto same = [&](const std::shared_ptr<WBDiagnosticsTestRequestInternal>& r) {
            return prim::RefValueEqual()(r->uuid, uuid);
        };
        for (auto it = pendingRequests_.begin(); it != pendingRequests_.end(); ++it) {
            if (!same(*it)) continue;
            auto request = *it;
            pendingRequests_.erase(it);
            if (request->reply) request->reply(WBMakeError(kWBErrorCancelled), nullptr);
            if (reply) reply(nullptr);
            return;
        }
        if (activeRequest_ && same(activeRequest_)) {
            auto request = std::move(activeRequest_);
            activeRequest_.reset();
            if (request->reply) request->reply(WBMakeError(kWBErrorCancelled), nullptr);
            if (reply) reply(nullptr);
            return;
        }
        if (reply) reply(WBMakeError(1));
    });
}

void WBDiagnosticsManager::teardownAndNotify(std::function<void()> done) {
    queue_.queue()->async([this, done = std::move(done)] {
        pendingRequests_.clear();
        activeRequest_.reset();
        resetNetworkServiceOrderForTeardown();
        if (done) done();
    });
}

// ---- History --------------------------------------------------------------------------

void WBDiagnosticsManager::__updateHistory(const WBDiagnosticsTestResultRef& result) {
    if (!result->didPass()) {
        const bool lastAssociated = result->testID() == kTestWiFiLink;
        std::optional<std::string> name;
        if (options_.networkName) name = options_.networkName(lastAssociated);
        else if (auto wifi = options_.status->wifi())
            name = lastAssociated ? wifi->lastAssociatedSSIDString() : wifi->ssidString();
        if (name) {
            auto tests = diagnosticsHistory_->getDict(*name);
            if (!tests) {
                tests = prim::Dictionary::make();
                diagnosticsHistory_->set(*name, tests);
            }
            tests->set(prim::Number::fromInt(result->testID().value_or(0)), result);
        }
    }
    __purgeHistory();
}

void WBDiagnosticsManager::__purgeHistory() {
    const double limit = now() - kWBDiagnosticsHistoryAge;
    for (const auto& name : diagnosticsHistory_->keys()) {
        auto tests = prim::cast<prim::Dictionary>(diagnosticsHistory_->get(*name));
        if (tests) {
            for (const auto& id : tests->keys()) {
                auto stored = prim::cast<WBDiagnosticsTestResult>(tests->get(*id));
                if (!stored || stored->testCompleted().value_or(0) < limit) tests->remove(*id);
            }
        }
        if (!tests || tests->empty()) diagnosticsHistory_->remove(*name);
    }
}

prim::Ref<prim::Dictionary> WBDiagnosticsManager::diagnosticsHistory() {
    prim::Ref<prim::Dictionary> out;
    queue_.queue()->sync([&] {
        __purgeHistory();
        out = prim::deepCopy(diagnosticsHistory_);
    });
    return out;
}

// ---- Scan results ---------------------------------------------------------------------

prim::Ref<prim::Array> WBDiagnosticsManager::scanResults() {
    std::lock_guard guard(scanLock_);
    return wifiScanResults_;
}

prim::Ref<prim::Array> WBDiagnosticsManager::refreshScanResults(const prim::Ref<prim::Dictionary>& configuration) {
    const int64_t maxAge = configuration ? configuration->getInt("MaxScanCacheAge").value_or(0) : 0;
    std::lock_guard guard(scanLock_);
    const double current = now();
    if (maxAge >= 0 && current - wifiScanTimestamp_ > double(maxAge)) {
        auto wifi = options_.status->wifi();
        auto records = wifi ? wifi->performScanOnChannels({}) : nullptr;
        wifiScanResults_ = ::brisance::status::WBWiFiScanResultsWithScanRecords(records);
        wifiScanTimestamp_ = current;
    }
    return wifiScanResults_;
}

// ---- Network service order ------------------------------------------------------------

void WBDiagnosticsManager::__restoreNetworkServiceOrderFromFile() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(options_.orderFile, ec);
    if (ec || size == 0) return;
    // Without a way to set the order the file is kept for a later start.
    if (!options_.setNetworkServiceOrder) return;
    auto parsed = prim::readPlistFile(options_.orderFile);
    if (parsed) {
        if (auto order = prim::cast<prim::Array>(*parsed)) {
            diagnosticsLog().notice("Restoring network service order from file");
            options_.setNetworkServiceOrder(order);
        }
    }
    std::filesystem::remove(options_.orderFile, ec);
}

void WBDiagnosticsManager::resetNetworkServiceOrderForTeardown() {
    defaultRouteQueue_->sync([this] { resetNetworkServiceOrderForTeardownOnQueue(); });
}

void WBDiagnosticsManager::resetNetworkServiceOrderForTeardownOnQueue() {
    if (!previousNetworkServiceOrder_) return;
    diagnosticsLog().notice("Restoring network service order before teardown");
    if (options_.setNetworkServiceOrder) options_.setNetworkServiceOrder(previousNetworkServiceOrder_);
    previousNetworkServiceOrder_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(options_.orderFile, ec);
}

// ---- Default tests --------------------------------------------------------------------

prim::Ref<prim::Array> WBDiagnosticsManager::__defaultDiagnosticsTests(bool pingAvailable) {
    auto configuration = prim::dict({
        {"MaxScanCacheAge", int64_t(20)},
        {"PingCount", int64_t(1)},
        {"PingTimeout", 1.0},
        {"PingWait", 1.0},
        {"PingInterval", 0.1},
    });
    std::vector<int64_t> ids = {52, 57, 58};
    if (pingAvailable) ids.insert(ids.end(), {1, 4});
    else ids.insert(ids.end(), {3, 6});
    ids.insert(ids.end(), {12, 13, 7, 8, 9, 11, 54, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 51, 27, 28, 29, 30,
                           31, 32, 34, 35, 36, 37, 38, 40, 39, 41, 44, 45, 46, 47, 48, 43, 42});
    auto out = prim::Array::make(ids.size());
    for (auto id : ids) {
        auto test = WBDiagnosticsTestRequest::make();
        test->setTestID(id);
        test->setConfiguration(configuration);
        out->append(test);
    }
    return out;
}

// ---- Registration ---------------------------------------------------------------------

std::unique_ptr<WBDiagnosticsService> WBMakeDiagnosticsManager(
    const std::shared_ptr<WBStatusSource>& source, WBDiagnosticsTestOperations operations,
    std::function<bool(const prim::Ref<prim::Array>&)> setNetworkServiceOrder) {
    WBDiagnosticsManagerOptions options;
    options.status = ::brisance::status::WBStatusManagerOfSource(source);
    options.operations = std::move(operations);
    options.setNetworkServiceOrder = std::move(setNetworkServiceOrder);
    return WBDiagnosticsManager::initWithStatusManager(std::move(options));
}

} // namespace tessel::brisance
