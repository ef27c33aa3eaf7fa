// Saves every image and video of the message at once, whatever the sheet
// was opened for; titled by the message view ("SAVE_N_IMAGES" and the
// like). It finishes at once: files that failed stay unsaved, logged.
#pragma once

#include "mail/app/content/message_save_to_camera_roll_activity.h"

namespace tessel::quillon {

inline constexpr const char* MessageSaveAllAttachmentsActivityType = "com.corvex.quillon.saveAllAttachments";

class MessageSaveAllAttachmentsActivity : public MessageSaveToCameraRollActivity {
public:
    using MessageSaveToCameraRollActivity::MessageSaveToCameraRollActivity;
    std::string activityType() const override { return MessageSaveAllAttachmentsActivityType; }
    std::string activityTitle() const override;
    tv::TVImagePtr activityImage() const override { return tv::TVImage::imageNamed("TVActivitySaveMultiple"); }
    std::optional<std::string> _beforeActivity() const override { return tv::TVActivityTypeAssignToContact; }
    bool canPerformWithActivityItems(const tv::TVActivityItems& items) const override;
    void prepareWithActivityItems(const tv::TVActivityItems& items) override;
    void performActivity() override { activityDidFinish(true); }
};

} // namespace tessel::quillon
