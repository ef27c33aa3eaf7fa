// The list's mailbox prediction as the predictor of the exported mailbox
// suggestions.
#pragma once

namespace tessel::quillon {

// Installs it; the application does so before it registers its services.
void MFInstallMailboxSuggestionsPredictor();

} // namespace tessel::quillon
