/*
 * Titles the image save activity "SAVE_IMAGE" if the delegate can also save all, otherwise as its
 * base class does.
 */
#include "mail/app/content/message_save_image_attachment_activity.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::string MessageSaveImageAttachmentActivity::activityTitle() const {
    return delegateCanSaveAll() ? MFLocalizedString("SAVE_IMAGE") : MessageSaveToCameraRollActivity::activityTitle();
}

} // namespace tessel::quillon
