// Predicts the mailboxes messages are likely moved to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* kMFMoveToPredictionTriageInteractionPredictionPresented =
    "MFMoveToPredictionTriageInteractionPredictionPresented";

// One prediction: its mailboxes and the context it was made in (1 to 6).
class MFMailboxPrediction {
public:
    MFMailboxPrediction(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t context)
        : mailboxes_(std::move(mailboxes)), context_(context) {}
    const std::vector<mail::MFMailboxUidRef>& mailboxes() const { return mailboxes_; }
    uint64_t context() const { return context_; }

private:
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    uint64_t context_;
};

class MFMailboxPredictionController {
public:
    static std::shared_ptr<MFMailboxPredictionController> defaultInstance();

    // The archive mailbox of the messages' account, else its trash
    // (context 1); none when the messages have no mailbox.
    std::shared_ptr<MFMailboxPrediction> predictionForMessages(const std::vector<mail::MFLibraryMessageRef>& messages);

private:
    MFMailboxPredictionController() = default;
};

} // namespace tessel::quillon
