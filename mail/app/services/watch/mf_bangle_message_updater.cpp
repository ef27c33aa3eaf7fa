#include "mail/app/services/watch/mf_bangle_message_updater.h"

namespace tessel::quillon {

MFBangleServerMessageUpdater::MFBangleServerMessageUpdater()
    : queue_(dispatch::Queue::create("com.corvex.MFBangleServerMessageUpdater")) {}

MFBangleServerMessageUpdater::~MFBangleServerMessageUpdater() = default;

void MFBangleServerMessageUpdater::updateMessages(const banglemail::BGMKMessageStatusUpdates& statuses) {
    (void)statuses; // nothing applied yet
}

} // namespace tessel::quillon
