// The runs the automatic fetch controller makes of the dark-wake processors:
// for a dark-wake fetch, the fetch processor and then the body back-fill,
// each within its budget; after a regular fetch on a fast network, the
// intelligent background fetch of additional mailboxes.
#pragma once

#include <vector>

#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// Each on the calling (background) thread, blocking it until the run ends.
void runLullwakeFetchAndBackfill(const std::vector<mail::MailAccountRef>& accounts, double seconds);
void runIntelligentBackgroundFetch(const std::vector<mail::MailAccountRef>& accounts, double seconds);

// Installs both runs, and the metadata store's date of the last fetch of
// additional mailboxes, with the automatic fetch controller's platform.
void installDarkWakeProcessors();

} // namespace tessel::quillon
