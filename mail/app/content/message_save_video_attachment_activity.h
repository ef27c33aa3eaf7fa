// Saves the shared video: titled "SAVE_VIDEO" when the message also offers to
// save all its media, so the two actions are told apart; otherwise the
// platform's own title. Main thread.
#pragma once

#include "mail/app/content/message_save_to_camera_roll_activity.h"

namespace tessel::quillon {

class MessageSaveVideoAttachmentActivity : public MessageSaveToCameraRollActivity {
public:
    using MessageSaveToCameraRollActivity::MessageSaveToCameraRollActivity;
    std::string activityTitle() const override;
};

} // namespace tessel::quillon
