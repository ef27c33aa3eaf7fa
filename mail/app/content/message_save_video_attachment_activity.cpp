/*
 * Titles the video save activity "SAVE_VIDEO" if the delegate can also save all, otherwise as its
 * base class does.
 */
#include "mail/app/content/message_save_video_attachment_activity.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::string MessageSaveVideoAttachmentActivity::activityTitle() const {
    return delegateCanSaveAll() ? MFLocalizedString("SAVE_VIDEO") : MessageSaveToCameraRollActivity::activityTitle();
}

} // namespace tessel::quillon
