// The attachment showcase: shows a tapped attachment the way its kind asks
// (a contact card for vCards, a calendar preview for invitations, a queued
// configuration profile, the watch companion for watch faces, a document
// preview for the rest) and reports with an error when it cannot, so its
// caller can fall back to the share sheet. It also makes the document
// interaction controller that previews and shares an attachment's file.
// One presentation at a time. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/content/mf_message_attachment_showcase.h"
#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"
#include "platform/calendarpanels/cp_ics_preview_controller.h"
#include "platform/contacts/cn_unknown_contacts_controller.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

inline constexpr const char* MFAttachmentShowcaseErrorDomain = "AttachmentShowcase";
inline constexpr int64_t MFAttachmentShowcaseErrorUnknownType = 0;         // "ATTACHMENT_UNKNOWN_TYPE_TITLE"
inline constexpr int64_t MFAttachmentShowcaseErrorInvalidCalendarEvent = 1; // "ATTACHMENT_INVALID_CALENDAR_EVENT"

// Display types.
inline constexpr int64_t MFAttachmentDisplayTypeContact = 1;
inline constexpr int64_t MFAttachmentDisplayTypeCalendarEvent = 2;
inline constexpr int64_t MFAttachmentDisplayTypeConfigurationProfile = 3;
inline constexpr int64_t MFAttachmentDisplayTypeMessage = 4;
inline constexpr int64_t MFAttachmentDisplayTypePass = 5;
inline constexpr int64_t MFAttachmentDisplayTypeDocument = 6;
inline constexpr int64_t MFAttachmentDisplayTypeWatchFace = 7;

// The bundle that opens watch faces, and the meeting store whose ids
// name an invitation's stored event.
inline constexpr const char* kMFWatchCompanionBundleIdentifier = "com.corvex.Pairdeck";
inline constexpr const char* kMFMeetingStorePersistentID = "com.corvex.mail.meetings";

class MFAttachmentShowcase : public std::enable_shared_from_this<MFAttachmentShowcase>,
                             public MFMessageAttachmentShowcase,
                             public contacts::CNUnknownContactsControllerDelegate,
                             public calendar::CPICSPreviewControllerDelegate,
                             public tv::TVPopoverPresentationControllerDelegate {
public:
    static std::shared_ptr<MFAttachmentShowcase> create();
    ~MFAttachmentShowcase() override;

    static int64_t displayTypeForAttachment(const mail::MFAttachment& attachment);
    bool showsAttachmentAsDocument(const mail::MFAttachment& attachment) const override {
        return displayTypeForAttachment(attachment) == MFAttachmentDisplayTypeDocument;
    }
    // Makes these the showcases of the content area's message views;
    // Quillon's start-up installs it.
    static void installForMessageViews();

    // True when the attachment was handled; false with `*error` (when given).
    bool presentAttachmentShowcaseInfoErrorDelegate(const mail::MFAttachmentRef& attachment,
                                                    const MFAttachmentShowcaseInformation& info,
                                                    prim::Ref<prim::Error>* error,
                                                    const std::shared_ptr<MFAttachmentShowcaseDelegate>& delegate) override;
    void finishedPresenting();
    tv::TVDocumentInteractionControllerPtr documentInteractionControllerForAttachment(
        const mail::MFAttachmentRef& attachment) override;

    // Delegate callbacks.
    bool unknownContactsControllerShouldPerformDefaultActionForContactProperty(
        contacts::CNUnknownContactsController& controller, const contacts::CNContactProperty& property) override;
    void unknownContactsControllerDidComplete(contacts::CNUnknownContactsController& controller) override;
    void icsPreviewControllerWantsDismissal(calendar::CPICSPreviewController& controller) override;
    void popoverPresentationControllerDidDismissPopover(tv::TVPopoverPresentationController& popover) override;
    void _doneButtonTapped();

    // The one controller kept while an attachment is presented (null when
    // none, or of another kind).
    std::shared_ptr<calendar::CPICSPreviewController> icsPreviewController() const;
    tv::TVDocumentInteractionControllerPtr documentInteractionController() const;
    std::shared_ptr<contacts::CNUnknownContactsController> unknownContactsController() const;
    bool holdsController() const { return controller_ != nullptr; }

    std::shared_ptr<MFAttachmentShowcaseDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFAttachmentShowcaseDelegate>& d) { delegate_ = d; }
    std::shared_ptr<tv::TVDocumentInteractionControllerDelegate> documentInteractionControllerDelegate() const {
        return documentInteractionControllerDelegate_.lock();
    }
    void setDocumentInteractionControllerDelegate(
        const std::shared_ptr<tv::TVDocumentInteractionControllerDelegate>& d) override {
        documentInteractionControllerDelegate_ = d;
    }
    const mail::MFRFC822AttachmentDataProviderRef& rfc822DataProvider() const { return rfc822DataProvider_; }
    std::shared_ptr<tv::TVViewController> presentingViewController() const { return presentingViewController_.lock(); }
    void setPresentingViewController(const std::shared_ptr<tv::TVViewController>& vc) override {
        presentingViewController_ = vc;
    }

private:
    MFAttachmentShowcase() = default;
    enum class Kind { None, ICSPreview, DocumentInteraction, UnknownContacts };
    void hold_(Kind kind, std::shared_ptr<void> controller);
    void presentThroughPopover_(const std::shared_ptr<tv::TVViewController>& vc, const MFAttachmentShowcaseInformation& info,
                                const std::shared_ptr<tv::TVBarButtonItem>& doneButton);
    prim::Ref<prim::Error> presentCalendarEvent_(const mail::MFAttachmentRef& attachment,
                                                 const MFAttachmentShowcaseInformation& info);

    Kind kind_ = Kind::None;
    std::shared_ptr<void> controller_;
    // While an attached message is shown: its data provider, registered
    // with the default attachment manager.
    mail::MFRFC822AttachmentDataProviderRef rfc822DataProvider_;
    std::weak_ptr<MFAttachmentShowcaseDelegate> delegate_;
    std::weak_ptr<tv::TVDocumentInteractionControllerDelegate> documentInteractionControllerDelegate_;
    std::weak_ptr<tv::TVViewController> presentingViewController_;
};
using MFAttachmentShowcaseRef = std::shared_ptr<MFAttachmentShowcase>;

} // namespace tessel::quillon
