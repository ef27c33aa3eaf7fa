/*
 * Titles the preview activity and asks the delegate for the preview during cleanup.
 */
#include "mail/app/content/message_preview_pane_image_attachments_activity.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::string MessagePreviewPaneImageAttachmentsActivity::activityTitle() const { return MFLocalizedString("PREVIEW_PANE"); }

void MessagePreviewPaneImageAttachmentsActivity::_cleanup() {
    tv::TVActivity::_cleanup();
    // The delegate is held weakly; if it has gone, no preview opens.
    if (auto d = delegate()) d->previewAllAttachmentsStartingWithAttachment(attachment_);
}

} // namespace tessel::quillon
