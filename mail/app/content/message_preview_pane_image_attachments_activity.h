// Opens the preview of all the message's attachments at the shared one,
// once the share sheet has gone away. Main thread.
#pragma once

#include <memory>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "mail/app/content/message_save_to_camera_roll_activity.h"
#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

inline constexpr const char* MessagePreviewPaneImageAttachmentsActivityType = "com.corvex.quillon.activity.PreviewPane";

// Carries one attachment from the making of the share sheet to the cleanup step, where the
// delegate is asked to open the preview. It does not override the perform step, so the preview
// request comes from cleanup alone.
class MessagePreviewPaneImageAttachmentsActivity : public tv::TVActivity {
public:
    // The context is not used.
    MessagePreviewPaneImageAttachmentsActivity(const std::shared_ptr<MFAttachmentHandlingDelegate>& delegate,
                                               int64_t context, mail::MFAttachmentRef attachment)
        : delegate_(delegate), attachment_(std::move(attachment)) {
        (void)context;
    }
    std::string activityType() const override { return MessagePreviewPaneImageAttachmentsActivityType; }
    std::string activityTitle() const override;
    tv::TVImagePtr activityImage() const override { return tv::TVImage::imageNamed("TVActivityPreviewPane.png"); }
    std::optional<std::string> _beforeActivity() const override { return MessageSaveToCameraRollActivityType; }
    // The shared items play no part, since the preview starts from the stored attachment.
    bool canPerformWithActivityItems(const tv::TVActivityItems&) const override { return true; }
    void _cleanup() override;

    // Null once the delegate has been destroyed, so callers must check the result, as _cleanup
    // does.
    std::shared_ptr<MFAttachmentHandlingDelegate> delegate() const { return delegate_.lock(); }
    const mail::MFAttachmentRef& attachment() const { return attachment_; }

private:
    // Weak, so an activity that outlives the message view does not keep it alive.
    std::weak_ptr<MFAttachmentHandlingDelegate> delegate_;
    // Kept from construction, because cleanup is given no items to take it from.
    mail::MFAttachmentRef attachment_;
};

} // namespace tessel::quillon
