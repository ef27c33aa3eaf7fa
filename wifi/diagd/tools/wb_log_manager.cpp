#include "wifi/diagd/tools/wb_log_manager.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/hopwire/interface.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_hopwire_connection.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_presets.h"

namespace tessel::brisance {

namespace fs = std::filesystem;
using prim::Ref;

namespace {

constexpr int64_t kWBErrorNoOutputLocation = 7;

dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

std::string uuidText(const Ref<prim::UUID>& uuid) { return uuid ? uuid->string() : std::string(); }

} // namespace

// One request's run: its own directories and results, so that a run that
// was cancelled or torn down never touches another's.
struct WBLogManager::Run {
    std::shared_ptr<WBLogItemRequestInternal> request;
    Ref<prim::Array> items;
    fs::path outputDirectory;
    fs::path homeDirectory;
    Ref<prim::Array> receipts = prim::Array::make();
    Ref<prim::Error> error;
    double completed = 0;
    // The manager's mark, taken on the serial queue.
    std::weak_ptr<int> alive;
};

std::unique_ptr<WBLogManager> WBLogManager::create(std::shared_ptr<WBStatusSource> status,
                                                   WBDiagnosticsService* diagnostics, WBLogManagerOptions options) {
    if (!status || !diagnostics) return nullptr;
    auto manager =
        std::unique_ptr<WBLogManager>(new WBLogManager(std::move(status), diagnostics, std::move(options)));
    if (!manager->queue_.queue() || !manager->taskQueue_) return nullptr;
    return manager;
}

WBLogManager::WBLogManager(std::shared_ptr<WBStatusSource> status, WBDiagnosticsService* diagnostics,
                           WBLogManagerOptions options)
    : status_(std::move(status)),
      diagnostics_(diagnostics),
      options_(std::move(options)),
      collectors_(options_.collectors ? *options_.collectors : WBMakeLogCollectorTable()),
      queue_("com.corvex.wifibrisance.collect-logs"),
      taskQueue_(dispatch::Queue::create("com.corvex.wifibrisance.collect-logs.task", dispatch::QueueKind::Concurrent)),
      files_(taskQueue_, [] { return __temporaryDirectory(); }) {}

WBLogManager::~WBLogManager() {
    // Blocks still to come on the serial queue find the manager gone; a run
    // in its item loop ends after its item, and the sub-items of a
    // "Multiple" it left running end before the members go.
    queue_.onQueue([this] {
        alive_.reset();
        pending_.clear();
        setActive(nullptr);
    });
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return holds_ == 0; });
    guard.unlock();
    // Work that took the lifetime token before this point holds it only
    // for as long as it touches the manager.
    std::weak_ptr<const void> lifetime = lifetime_;
    lifetime_.reset();
    while (!lifetime.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue_.drain();
}

std::optional<std::string> WBLogManager::__temporaryDirectory() {
    const fs::path scratch = WBTemporaryDirectory() / kWBScratchFolderName;
    std::string pattern = (scratch / "wifibrisance-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return WBLogSystemPath(pattern);
}

// ---- Callbacks and requests --------------------------------------------------

void WBLogManager::setCollectedItemCallback(WBCollectedItemCallback callback) { collectedItem_.set(std::move(callback)); }
void WBLogManager::setPingCallback(WBEventCallback callback) {
    {
        std::lock_guard guard(lock_);
        pingCopy_ = callback;
    }
    ping_.set(std::move(callback));
}
WBCollectedItemCallback WBLogManager::collectedItemCallback() { return collectedItem_.get(); }
WBEventCallback WBLogManager::pingCallback() { return ping_.get(); }

void WBLogManager::addRequest(std::shared_ptr<WBLogItemRequestInternal> request) {
    if (!request) return;
    std::weak_ptr<int> alive = alive_;
    queue_.queue()->async([this, alive, request = std::move(request)] {
        if (alive.expired()) return;
        pending_.push_back(request);
        __nextRequest();
    });
}

std::shared_ptr<WBLogItemRequestInternal> WBLogManager::__pendingRequestWithUUID(const Ref<prim::UUID>& uuid) const {
    for (const auto& request : pending_)
        if (prim::RefValueEqual()(request->uuid, uuid)) return request;
    return nullptr;
}

void WBLogManager::cancelRequestWithUUID(Ref<prim::UUID> uuid, WBErrorReply reply) {
    std::weak_ptr<int> alive = alive_;
    queue_.queue()->async([this, alive, uuid = std::move(uuid), reply = std::move(reply)] {
        if (alive.expired()) return;
        if (auto request = __pendingRequestWithUUID(uuid)) {
            if (request->reply) request->reply(WBMakeError(kWBErrorCancelled), nullptr);
            if (reply) reply(nullptr);
            std::erase(pending_, request);
            return;
        }
        if (active_ && prim::RefValueEqual()(active_->uuid, uuid)) {
            // The item in progress finishes; the run stops before the next.
            if (active_->reply) active_->reply(WBMakeError(kWBErrorCancelled), nullptr);
            if (reply) reply(nullptr);
            setActive(nullptr);
            return;
        }
        if (reply) reply(WBMakeError(1));
    });
}

void WBLogManager::teardownAndNotify(std::function<void()> done) {
    std::weak_ptr<int> alive = alive_;
    queue_.queue()->async([this, alive, done = std::move(done)] {
        if (!alive.expired()) {
            pending_.clear();
            setActive(nullptr);
            {
                std::lock_guard guard(lock_);
                for (const auto& [key, task] : tasks_)
                    if (task) task->sendSignal(SIGKILL);
                states_.clear();
            }
        }
        if (done) done();
    });
}

void WBLogManager::setActive(std::shared_ptr<WBLogItemRequestInternal> request) {
    std::lock_guard guard(lock_);
    additionalLog_ = request ? request->additionalLog : nullptr;
    active_ = std::move(request);
}

// ---- Running a request -------------------------------------------------------

void WBLogManager::__nextRequest() {
    if (active_ || running_ || pending_.empty()) return;
    auto run = std::make_shared<Run>();
    run->request = std::make_shared<WBLogItemRequestInternal>(*pending_.front());
    pending_.pop_front();
    setActive(run->request);
    running_ = true;
    // The daemon is not ended for idleness until the run's clean-up.
    hopwire::processTransactionBegin();
    __runRequest(run);
}

void WBLogManager::__runRequest(const std::shared_ptr<Run>& run) {
    run->items = WBExpandLogItems(run->request->itemRequests);
    if (!run->items) run->items = prim::Array::make();
    debugLog_.clear();

    const auto& request = *run->request;
    const std::string output = request.outputURL ? request.outputURL->path() : std::string();
    if (!output.empty()) {
        run->outputDirectory = output;
        if (request.compress) run->outputDirectory.replace_extension();
    }
    run->homeDirectory = paths::root() / "var/mobile";
    if (run->outputDirectory.empty() || run->outputDirectory.filename().empty()) {
        run->error = WBMakeError(kWBErrorNoOutputLocation);
        __completeRun(run);
        return;
    }

    std::error_code ec;
    fs::create_directory(run->outputDirectory, ec);
    if (auto manager = ::brisance::status::WBStatusManagerOfSource(status_)) {
        auto wifi = manager->wifi();
        auto service = wifi ? wifi->networkService() : nullptr;
        if (service) service->refreshNetworkServiceID();
    }

    run->alive = alive_;
    auto hold = holdWhileRunning();
    dispatch::Queue::global()->async([this, run, hold] { itemLoop(run); });
}

void WBLogManager::itemLoop(const std::shared_ptr<Run>& run) {
    std::weak_ptr<int> alive = run->alive;
    for (size_t i = 0; i < run->items->size() && !run->error; ++i) {
        queue_.queue()->sync([&] {
            if (alive.expired()) {
                run->error = WBMakeError(kWBErrorCancelled);
                return;
            }
            __collectItem(*run, i);
        });
    }
    const std::string text = debugLog_.take();
    std::ofstream out(run->outputDirectory / "debug-log.txt", std::ofstream::binary | std::ofstream::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    queue_.queue()->async([this, alive, run] {
        if (alive.expired()) return;
        __completeRun(run);
    });
}

void WBLogManager::__collectItem(Run& run, size_t index) {
    const size_t count = run.items->size();
    auto item = run.items->get<WBLogItemRequest>(index);
    auto callback = collectedItem_.get();
    const auto copyOf = [](const WBLogItemRequestRef& r) { return r ? prim::cast<WBLogItemRequest>(r->deepCopy()) : nullptr; };
    if (index == 0 && callback) callback(run.request->uuid, nullptr, copyOf(item), 0.0);

    WBLogItemReceiptRef receipt;
    if (item) {
        auto configuration = prim::Dictionary::make();
        if (auto own = item->configuration())
            for (const auto& entry : *own) configuration->set(entry.key, entry.value);
        configuration->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(run.outputDirectory.string()));
        configuration->set(kWBLogHomeDirectoryKey, gnd::GndURLValue::fileURL(run.homeDirectory.string()));
        configuration->set(kWBLogInternalUUIDKey, uuidText(run.request->uuid));
        item->setConfiguration(configuration);

        receipt = collectLogItem(item);
        if (receipt) {
            for (const char* key : {kWBLogOutputDirectoryKey, kWBLogHomeDirectoryKey, kWBLogInternalUUIDKey})
                configuration->remove(key);
            item->setConfiguration(configuration);
            receipt->setRequest(item);
            run.receipts->append(receipt);
        }
    }
    // Cancelled or torn down while the item ran: the loop ends here.
    if (active_ != run.request) run.error = WBMakeError(kWBErrorCancelled);

    run.completed += 1;
    if (callback) {
        auto next = index + 1 < count ? copyOf(run.items->get<WBLogItemRequest>(index + 1)) : nullptr;
        callback(run.request->uuid, receipt, next, run.completed / double(count) * 100.0);
    }
}

void WBLogManager::__completeRun(const std::shared_ptr<Run>& run) {
    const auto& request = run->request;
    // Only a request still active is answered: a cancel or a teardown
    // answered it already, or answers nobody.
    const bool answer = active_ == request;
    if (run->error) {
        if (answer && request->reply) request->reply(run->error, nullptr);
    } else if (answer && request->compress) {
        WBError error;
        if (!files_.tarballWithSource(WBLogSystemPath(run->outputDirectory), WBLogSystemPath(request->outputURL->path()),
                                      &error)) {
            // The library form fails without an error of its own.
            if (!error) error = WBMakeError(kWBErrorNoOutputLocation);
            if (request->reply) request->reply(error, nullptr);
        } else if (request->reply) {
            request->reply(nullptr, prim::cast<prim::Array>(run->receipts->deepCopy()));
        }
    } else if (answer) {
        std::error_code ec;
        fs::permissions(run->outputDirectory, fs::perms::all, fs::perm_options::replace, ec);
        if (request->reply) request->reply(nullptr, prim::cast<prim::Array>(run->receipts->deepCopy()));
    }

    const std::string uuid = uuidText(request->uuid);
    if (auto manager = ::brisance::status::WBStatusManagerOfSource(status_)) {
        manager->clearCachedStatusWithUUID(uuid);
        if (auto wifi = manager->wifi()) wifi->clearCachedPreferredNetworksListWithUUID(uuid);
    }

    std::vector<std::string> keys;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, task] : tasks_) keys.push_back(key);
    }
    std::weak_ptr<int> alive = alive_;
    const fs::path directory = run->outputDirectory;
    // Only the staging directory goes: a compressed run's archive is the
    // client's file.
    queue_.queue()->asyncAfter(seconds(options_.cleanupDelay), [this, alive, directory, keys] {
        if (alive.expired()) {
            hopwire::processTransactionEnd();
            return;
        }
        __cleanUp(directory, keys);
    });

    if (answer) setActive(nullptr);
    running_ = false;
    __nextRequest();
}

void WBLogManager::__cleanUp(const fs::path& directory, const std::vector<std::string>& keys) {
    std::error_code ec;
    if (!directory.empty()) fs::remove_all(directory, ec);
    {
        std::lock_guard guard(lock_);
        for (const auto& key : keys) {
            auto it = tasks_.find(key);
            if (it == tasks_.end()) continue;
            if (it->second) it->second->sendSignal(SIGKILL);
            tasks_.erase(it);
        }
    }
    hopwire::processTransactionEnd();
}

// ---- The collectors' context -------------------------------------------------

void WBLogManager::setTask(const std::string& key, WBTaskPtr task) {
    std::lock_guard guard(lock_);
    tasks_[key] = std::move(task);
}

void WBLogManager::removeTask(const std::string& key) {
    std::lock_guard guard(lock_);
    tasks_.erase(key);
}

WBTaskPtr WBLogManager::task(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = tasks_.find(key);
    return it == tasks_.end() ? nullptr : it->second;
}

void WBLogManager::postPingEvent(const WBEventRef& event) {
    // Read from the copy kept under the lock: a sub-item of a "Multiple"
    // runs while the serial queue waits for it.
    WBEventCallback callback;
    {
        std::lock_guard guard(lock_);
        callback = pingCopy_;
    }
    if (callback) callback(event);
}

Ref<gnd::GndURLValue> WBLogManager::additionalLog() const {
    std::lock_guard guard(lock_);
    return additionalLog_;
}

WBLogItemReceiptRef WBLogManager::collectLogItem(const WBLogItemRequestRef& item, WBError* error) {
    auto hold = holdWhileRunning();
    return WBCollectLogItem(*this, collectors_, debugLog_, item, error);
}

std::string WBLogManager::timeText(double secondsSinceReferenceDate) const {
    return WBLogTimeText(secondsSinceReferenceDate);
}

std::unique_ptr<WBLogCollectorState>& WBLogManager::collectorState(const std::string& key) {
    std::lock_guard guard(lock_);
    return states_[key];
}

std::shared_ptr<void> WBLogManager::holdWhileRunning() {
    {
        std::lock_guard guard(lock_);
        ++holds_;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard guard(lock_);
        if (--holds_ == 0) idle_.notify_all();
    });
}

} // namespace tessel::brisance
