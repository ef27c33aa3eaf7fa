/*
 * Passes the model's background requests on to the fetch controller and the diagnostics manager,
 * and registers the object that does so as the shared implementation. That object keeps no state:
 * each request looks its target up again, so nothing here holds on to a controller between calls.
 */
#include "mail/app/background/model_background_work.h"

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mail_app_services.h"

namespace tessel::quillon {
namespace {

class BackgroundWork final : public MailBackgroundWork {
public:
    void fetchNow(int32_t reason) override {
        // None while fetching is turned off.
        if (auto controller = AutoFetchController::sharedController()) controller->fetchNow(reason);
    }
    void fetchNowWithSources(int32_t reason, const std::vector<MiniMallSourceRef>& sources) override {
        if (auto controller = AutoFetchController::sharedController()) controller->fetchNowWithSources(reason, sources);
    }
    void reportCannotGetMailForAccount(const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account,
                                       bool networkDiagnostics) override {
        // With no diagnostics manager the report is dropped, and the caller is not told.
        if (auto diagnostics = MFDiagnostic::sharedManager())
            diagnostics->submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(error, account, networkDiagnostics);
    }
    // Needs no controller, so it gives an answer even while fetching is turned off.
    double postWakeFetchDelay() override { return AutoFetchWiFiWakeDelay(); }
};

} // namespace

void installModelBackgroundWork() { MailBackgroundWork::setShared(std::make_shared<BackgroundWork>()); }
} // namespace tessel::quillon
