#include "mail/app/list/mf_mailbox_suggestions_predictor.h"

#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/services/exported/mfd_agent_services.h"

namespace tessel::quillon {

void MFInstallMailboxSuggestionsPredictor() {
    MFDSuggestMailboxes::setPredictor(
        [](const mail::MFMailMessageRef& message, uint64_t count, bool verbose) -> std::optional<MFDSuggestMailboxes::Suggestion> {
            auto prediction = MFMailboxPredictionController::defaultInstance()->predictForMessagesLimitContextDiagnostics(
                {message}, count, 0, verbose);
            if (!prediction) return std::nullopt;
            MFDSuggestMailboxes::Suggestion suggestion;
            // Asking for the mailboxes waits for the prediction.
            for (const auto& mailbox : prediction->mailboxes())
                if (mailbox) suggestion.names.push_back(mailbox->displayName());
            suggestion.diagnostics = prediction->diagnostics();
            return suggestion;
        });
}

} // namespace tessel::quillon
