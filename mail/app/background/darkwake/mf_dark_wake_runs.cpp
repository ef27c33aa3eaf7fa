/*
 * Wires the fetch and body back-fill processors into the fetch controller's environment as
 * callbacks, along with two that read and write the date of the last additional mailbox fetch.
 * Each fetch run makes a new processor, so its failed mailboxes and fetch counts start empty. The
 * accounts must be set before the run, which blocks the caller.
 */
#include "mail/app/background/darkwake/mf_dark_wake_runs.h"

#include "mail/app/background/darkwake/mf_fetch_processor.h"
#include "mail/app/background/darkwake/mf_message_body_processor.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/mail_app_services.h"

namespace tessel::quillon {

void runLullwakeFetchAndBackfill(const std::vector<mail::MailAccountRef>& accounts, double seconds) {
    auto fetch = MFFetchProcessor::lullwakeProcessor();
    fetch->setAccounts(accounts);
    fetch->runSynchronouslyWithDuration(seconds);
    // The back-fill starts once the fetch has returned and gets the full budget again, cut to
    // whole seconds: 90.5 gives the fetch 90.5 and the back-fill 90.
    MFMessageBodyProcessor::lullwakeProcessor()->runSynchronouslyWithDuration(static_cast<int64_t>(seconds));
}

void runIntelligentBackgroundFetch(const std::vector<mail::MailAccountRef>& accounts, double seconds) {
    auto fetch = MFFetchProcessor::intelligentSkeletonFetchProcessor();
    fetch->setAccounts(accounts);
    fetch->runSynchronouslyWithDuration(seconds);
}

void installDarkWakeProcessors() {
    AutoFetchEnvironment::BackgroundProcessors processors;
    processors.runLullwakeFetch = runLullwakeFetchAndBackfill;
    processors.runSkeletonFetch = runIntelligentBackgroundFetch;
    // The application's metadata store keeps the date; without one, never
    // fetched and nothing kept.
    processors.lastAdditionalMailboxesFetchDate = []() -> std::optional<double> {
        auto storage = MailFetchBookkeeping::shared();
        auto date = storage ? storage->lastAdditionalMailboxesFetchDate() : nullptr;
        if (!date) return std::nullopt;
        return date->secondsSinceReferenceDate();
    };
    processors.setLastAdditionalMailboxesFetchDate = [](double date) {
        auto storage = MailFetchBookkeeping::shared();
        // Without a store the date is dropped, so the next read again says never fetched.
        if (!storage) return;
        storage->setLastAdditionalMailboxesFetchDate(prim::Date::make(date));
        storage->save();
    };
    AutoFetchEnvironment::setBackgroundProcessors(std::move(processors));
}

} // namespace tessel::quillon
