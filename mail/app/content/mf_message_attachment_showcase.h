// What the message view asks of the attachment showcase (the conversation
// area's, which shows a tapped attachment the way its kind asks and opens
// an attached message as a conversation), and the hook by which it gets
// one: the conversation area installs its maker at start-up.
#pragma once

#include <functional>
#include <memory>

#include "mail/app/content/mf_attachment_showcase_information.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageAttachmentShowcase;
class MFAttachmentShowcaseDelegate {
public:
    virtual ~MFAttachmentShowcaseDelegate() = default;
    virtual std::shared_ptr<tv::TVViewController> presentingViewControllerForAttachmentShowcase(
        MFMessageAttachmentShowcase& showcase) = 0;
};

class MFMessageAttachmentShowcase {
public:
    virtual ~MFMessageAttachmentShowcase() = default;

    // True when the attachment was handled; false with `*error` (when given).
    virtual bool presentAttachmentShowcaseInfoErrorDelegate(const mail::MFAttachmentRef& attachment,
                                                            const MFAttachmentShowcaseInformation& info,
                                                            prim::Ref<prim::Error>* error,
                                                            const std::shared_ptr<MFAttachmentShowcaseDelegate>& delegate) = 0;
    virtual tv::TVDocumentInteractionControllerPtr documentInteractionControllerForAttachment(
        const mail::MFAttachmentRef& attachment) = 0;
    // Whether the attachment is shown as a document preview (not as a card,
    // an invitation, a profile, a message or a watch face).
    virtual bool showsAttachmentAsDocument(const mail::MFAttachment& attachment) const = 0;
    virtual void setPresentingViewController(const std::shared_ptr<tv::TVViewController>& vc) = 0;
    virtual void setDocumentInteractionControllerDelegate(
        const std::shared_ptr<tv::TVDocumentInteractionControllerDelegate>& d) = 0;

    using Maker = std::function<std::shared_ptr<MFMessageAttachmentShowcase>()>;
    static void setMaker(Maker maker);
    // A new showcase of the installed maker; null while none is installed
    // (a tapped attachment is then neither shown nor offered).
    static std::shared_ptr<MFMessageAttachmentShowcase> make();
};
using MFMessageAttachmentShowcaseRef = std::shared_ptr<MFMessageAttachmentShowcase>;

} // namespace tessel::quillon
