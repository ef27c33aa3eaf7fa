#include "wifi/diagd/engine/wb_log_manager.h"

#include "wifi/diagd/engine/wb_status_source.h"

namespace tessel::brisance {

bool WBLogItemRequestInternal::operator==(const WBLogItemRequestInternal& other) const {
    return prim::RefValueEqual()(uuid, other.uuid);
}

size_t WBLogItemRequestInternal::hash() const { return uuid ? uuid->hash() : 0; }

std::string WBLogItemRequestInternal::description() const {
    auto text = [](const auto& value) { return value ? value->description() : std::string("(null)"); };
    std::string out = "UUID: " + text(uuid) + "\n" + "OutputURL: " + text(outputURL) + "\n" +
                      "AdditionalLog: " + text(additionalLog) + "\n" + "Requests:\n";
    for (size_t i = 0; itemRequests && i < itemRequests->size(); ++i) out += text(itemRequests->at(i)) + "\n";
    return out;
}

std::unique_ptr<WBUnavailableLogManager> WBUnavailableLogManager::create(std::shared_ptr<WBStatusSource> status,
                                                                         WBDiagnosticsService* diagnostics) {
    if (!status || !diagnostics) return nullptr;
    return std::unique_ptr<WBUnavailableLogManager>(new WBUnavailableLogManager(std::move(status)));
}

WBUnavailableLogManager::WBUnavailableLogManager(std::shared_ptr<WBStatusSource> status)
    : status_(std::move(status)),
      queue_("com.corvex.wifibrisance.collect-logs"),
      debugLogQueue_(dispatch::Queue::create("com.corvex.wifibrisance.debug-log")),
      taskQueue_(dispatch::Queue::create("com.corvex.wifibrisance.collect-logs.task", dispatch::QueueKind::Concurrent)),
      requests_(
          queue_.queue(), [this](const std::shared_ptr<WBLogItemRequestInternal>& r) { run(r); },
          [](WBLogItemRequestInternal& r, prim::Ref<prim::Error> e) {
              if (r.reply) r.reply(std::move(e), nullptr);
          }) {}

void WBUnavailableLogManager::setCollectedItemCallback(WBCollectedItemCallback callback) { collectedItem_.set(std::move(callback)); }
void WBUnavailableLogManager::setPingCallback(WBEventCallback callback) { ping_.set(std::move(callback)); }
WBCollectedItemCallback WBUnavailableLogManager::collectedItemCallback() { return collectedItem_.get(); }
WBEventCallback WBUnavailableLogManager::pingCallback() { return ping_.get(); }

void WBUnavailableLogManager::addRequest(std::shared_ptr<WBLogItemRequestInternal> request) {
    if (request) requests_.add(std::move(request));
}

void WBUnavailableLogManager::run(const std::shared_ptr<WBLogItemRequestInternal>& request) {
    // Nothing on this system does this work: the request ends with the
    // unsupported error and no results.
    requests_.endLaterWithError(request, WBMakeUnsupportedError("log collection is not available"));
}

void WBUnavailableLogManager::cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    requests_.cancel(std::move(uuid), std::move(reply));
}

void WBUnavailableLogManager::teardownAndNotify(std::function<void()> done) { requests_.teardown(std::move(done)); }

WBUnavailableLogManager::~WBUnavailableLogManager() { queue_.drain(); }

} // namespace tessel::brisance
