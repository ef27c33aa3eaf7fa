#include "mail/app/services/watch/mf_bangle_message_sender.h"

namespace tessel::quillon {

struct MFBangleServerMessageSender::State {};

MFBangleServerMessageSender::MFBangleServerMessageSender()
    : queue_(dispatch::Queue::create("com.corvex.MFBangleServerMessageSender")),
      state_(std::make_shared<State>()) {}

MFBangleServerMessageSender::~MFBangleServerMessageSender() = default;

void MFBangleServerMessageSender::sendMessageProgressHandler(const banglemail::BGMKComposedMessage& message,
                                                             MFBangleSendProgressHandler progressHandler) {
    (void)message;
    // Sending is not there yet: every message fails.
    queue_->async([progressHandler] {
        if (progressHandler) progressHandler(kMFBangleSendProgressFailed);
    });
}

} // namespace tessel::quillon
