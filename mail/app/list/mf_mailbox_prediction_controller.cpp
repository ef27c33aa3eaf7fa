#include "mail/app/list/mf_mailbox_prediction_controller.h"

#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

std::shared_ptr<MFMailboxPredictionController> MFMailboxPredictionController::defaultInstance() {
    static std::shared_ptr<MFMailboxPredictionController> instance(new MFMailboxPredictionController());
    return instance;
}

std::shared_ptr<MFMailboxPrediction> MFMailboxPredictionController::predictionForMessages(
    const std::vector<mail::MFLibraryMessageRef>& messages) {
    if (messages.empty() || !messages.front()) return nullptr;
    auto mailbox = messages.front()->mailbox();
    if (!mailbox) return nullptr;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    if (!account) return nullptr;
    std::vector<mail::MFMailboxUidRef> predicted;
    for (int type : {mail::kMFMailboxTypeArchive, mail::kMFMailboxTypeTrash}) {
        auto candidate = account->mailboxUidOfType(type);
        if (candidate && candidate->mailboxID() != mailbox->mailboxID()) {
            predicted.push_back(candidate);
            break;
        }
    }
    if (predicted.empty()) return nullptr;
    return std::make_shared<MFMailboxPrediction>(std::move(predicted), 1);
}

} // namespace tessel::quillon
