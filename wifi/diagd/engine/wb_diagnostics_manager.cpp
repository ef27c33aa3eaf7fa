/*
 * Accepts diagnostics requests and ends them with an error through the same request queue that a
 * cancel or a teardown uses. addRequest hands a request to requests_, which calls back into run();
 * run() asks requests_ to end it, and the error handler given in the constructor then calls the
 * request's reply. The two progress callbacks are stored and handed back, but nothing here calls
 * them.
 */
#include "wifi/diagd/engine/wb_diagnostics_manager.h"

#include "wifi/diagd/engine/wb_status_source.h"

namespace tessel::brisance {

// Callers must check the result, since a null status source gives a null manager instead of an
// exception.
std::unique_ptr<WBUnavailableDiagnostics> WBUnavailableDiagnostics::create(std::shared_ptr<WBStatusSource> status) {
    if (!status) return nullptr;
    return std::unique_ptr<WBUnavailableDiagnostics>(new WBUnavailableDiagnostics(std::move(status)));
}

// Members are initialized in the order of their declaration, so queue_ must stay declared before
// requests_, which takes its queue here. The first handler captures this, which ties the request
// queue to the lifetime of this object.
WBUnavailableDiagnostics::WBUnavailableDiagnostics(std::shared_ptr<WBStatusSource> status)
    : status_(std::move(status)),
      queue_("com.corvex.wifibrisance.diagnostics"),
      requests_(
          queue_.queue(), [this](const std::shared_ptr<WBDiagnosticsTestRequestInternal>& r) { run(r); },
          [](WBDiagnosticsTestRequestInternal& r, prim::Ref<prim::Error> e) {
              // A request may come without a reply. Otherwise the reply gets the error and a null
              // results array, not an empty one.
              if (r.reply) r.reply(std::move(e), nullptr);
          }) {}

void WBUnavailableDiagnostics::setCompletedTestCallback(WBCompletedTestCallback callback) {
    completedTest_.set(std::move(callback));
}
void WBUnavailableDiagnostics::setPingCallback(WBEventCallback callback) { ping_.set(std::move(callback)); }
WBCompletedTestCallback WBUnavailableDiagnostics::completedTestCallback() const { return completedTest_.get(); }
WBEventCallback WBUnavailableDiagnostics::pingCallback() const { return ping_.get(); }

void WBUnavailableDiagnostics::addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) {
    // A null request is dropped silently, so no reply follows.
    if (request) requests_.add(std::move(request));
}

void WBUnavailableDiagnostics::run(const std::shared_ptr<WBDiagnosticsTestRequestInternal>& request) {
    // Nothing on this system does this work: the request ends with the
    // unsupported error and no results.
    requests_.endLaterWithError(request, WBMakeUnsupportedError("diagnostics tests are not available"));
}

void WBUnavailableDiagnostics::cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    requests_.cancel(std::move(uuid), std::move(reply));
}

void WBUnavailableDiagnostics::teardownAndNotify(std::function<void()> done) { requests_.teardown(std::move(done)); }

// Returns a new empty dictionary rather than null, so callers can look up names without a null
// test.
prim::Ref<prim::Dictionary> WBUnavailableDiagnostics::diagnosticsHistory() { return prim::Dictionary::make(); }

// Drains while the members are still alive, because handlers started from requests_ use this
// object.
WBUnavailableDiagnostics::~WBUnavailableDiagnostics() { queue_.drain(); }

} // namespace tessel::brisance
