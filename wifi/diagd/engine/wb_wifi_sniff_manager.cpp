#include "wifi/diagd/engine/wb_wifi_sniff_manager.h"

#include "wifi/diagd/engine/wb_status_source.h"

namespace tessel::brisance {

std::unique_ptr<WBUnavailableSniffManager> WBUnavailableSniffManager::create(std::shared_ptr<WBStatusSource> status) {
    if (!status) return nullptr;
    return std::unique_ptr<WBUnavailableSniffManager>(new WBUnavailableSniffManager(std::move(status)));
}

WBUnavailableSniffManager::WBUnavailableSniffManager(std::shared_ptr<WBStatusSource> status)
    : status_(std::move(status)),
      queue_("com.corvex.wifibrisance.wifi-sniffer"),
      taskQueue_(dispatch::Queue::create("com.corvex.wifibrisance.wifi-sniffer.task", dispatch::QueueKind::Concurrent)),
      requests_(
          queue_.queue(), [this](const std::shared_ptr<WBWiFiSnifferRequest>& r) { run(r); },
          [](WBWiFiSnifferRequest& r, prim::Ref<prim::Error> e) {
              if (r.reply) r.reply(std::move(e));
          }) {}

void WBUnavailableSniffManager::addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) {
    if (request) requests_.add(std::move(request));
}

void WBUnavailableSniffManager::run(const std::shared_ptr<WBWiFiSnifferRequest>& request) {
    // Nothing on this system does this work: the request ends with the
    // unsupported error and no results.
    requests_.endLaterWithError(request, WBMakeUnsupportedError("Wi-Fi capture is not available"));
}

void WBUnavailableSniffManager::cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    requests_.cancel(std::move(uuid), std::move(reply));
}

void WBUnavailableSniffManager::teardownAndNotify(std::function<void()> done) { requests_.teardown(std::move(done)); }

WBUnavailableSniffManager::~WBUnavailableSniffManager() { queue_.drain(); }

} // namespace tessel::brisance
