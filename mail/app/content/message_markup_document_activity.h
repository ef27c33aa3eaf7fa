// Marks up the shared document; the work starts after the sheet finished
// with this activity's type (the message view's share-sheet completion).
#pragma once

#include <memory>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

inline constexpr const char* MessageMarkupDocumentActivityType = "com.corvex.quillon.markupDocument";

class MessageMarkupDocumentActivity : public tv::TVActivity {
public:
    MessageMarkupDocumentActivity(const std::shared_ptr<MFAttachmentHandlingDelegate>& delegate, int64_t context)
        : delegate_(delegate), context_(context) {}
    std::string activityType() const override { return MessageMarkupDocumentActivityType; }
    std::string activityTitle() const override;
    tv::TVImagePtr activityImage() const override;
    std::optional<std::string> _beforeActivity() const override { return tv::TVActivityTypeAssignToContact; }
    bool canPerformWithActivityItems(const tv::TVActivityItems&) const override { return true; }

    std::shared_ptr<MFAttachmentHandlingDelegate> attachmentHandlingDelegate() const { return delegate_.lock(); }
    int64_t context() const { return context_; }

private:
    std::weak_ptr<MFAttachmentHandlingDelegate> delegate_; // not retained
    int64_t context_;
};

} // namespace tessel::quillon
