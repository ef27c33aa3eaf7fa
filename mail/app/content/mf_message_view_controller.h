// The least message view controller of the reading view: one message's
// headers and plain-text body in its content view, which holds the header
// view above the body, the display metrics it is laid out by, and whether
// any of the body is shown yet. The content area replaces it with the full
// hosting of message bodies. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/mf_contact_message_interaction.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/mailengine/mf_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageHeaderView : public tv::TVView {
public:
    std::string className() const override { return "MFMessageHeaderView"; }
    uint64_t messageFlags() const { return messageFlags_; }
    uint64_t conversationFlags() const { return conversationFlags_; }
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
        messageFlags_ = messageFlags;
        conversationFlags_ = conversationFlags;
    }
    // The blocks shown one under the other, in place of any before.
    const std::vector<std::shared_ptr<tv::TVView>>& headerBlocks() const { return blocks_; }
    void setHeaderBlocks(std::vector<std::shared_ptr<tv::TVView>> blocks);

private:
    std::vector<std::shared_ptr<tv::TVView>> blocks_;
    uint64_t messageFlags_ = 0;
    uint64_t conversationFlags_ = 0;
};

class MFMessageContentView : public tv::TVView {
public:
    MFMessageContentView();
    std::string className() const override { return "MFMessageContentView"; }
    // Put in place on first use (a view cannot take subviews while it is
    // being made).
    const std::shared_ptr<MFMessageHeaderView>& headerView();
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) { metrics_ = std::move(metrics); }
    double headerHeight() const { return headerHeight_; }
    void setHeaderHeight(double h) { headerHeight_ = h; setNeedsLayout(); }
    bool hasVisibleContent() const { return hasVisibleContent_; }
    void setHasVisibleContent(bool v) { hasVisibleContent_ = v; }
    void layoutSubviews() override;

private:
    std::shared_ptr<MFMessageHeaderView> header_;
    MFMessageDisplayMetricsRef metrics_;
    double headerHeight_ = 88;
    bool hasVisibleContent_ = false;
};

class MFMessageViewController : public tv::TVViewController,
                                public MFAttachmentHandlingDelegate,
                                public MFAttachmentShowcaseDelegate,
                                public tv::TVDocumentInteractionControllerDelegate,
                                public MFContactMessageInteractionDelegate {
public:
    explicit MFMessageViewController(mail::MFMailMessageRef message = nullptr) : message_(std::move(message)) {}
    std::string className() const override { return "MFMessageViewController"; }
    const mail::MFMailMessageRef& message() const { return message_; }
    // "From: ...", "To: ...", "Cc: ...", "Subject: ...", "Date: ..." lines.
    static std::vector<std::string> headerLinesForMessage(const mail::MFMailMessage& message);
    static std::string plainTextForMessage(const mail::MFMailMessage& message);

    std::shared_ptr<MFMessageContentView> messageContentView();
    bool configuredForSingleMessageDisplay() const { return single_; }
    void setConfiguredForSingleMessageDisplay(bool single) { single_ = single; }
    void loadView() override;

    // Attachments (mf_message_view_controller_attachments.cpp).
    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return loadingContext_; }
    void setMessageLoadingContext(compose::MFMessageLoadingContextRef context) { loadingContext_ = std::move(context); }
    // The message's attachments, in order (read from its bytes).
    std::vector<mail::MFAttachmentRef> attachments() const;
    const std::shared_ptr<MFAttachmentShowcase>& _attachmentShowcase();
    // A tap on an attachment: the showcase, else the attachment's share sheet.
    void showSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                            const std::shared_ptr<tv::TVView>& view);
    void showMenuForSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                   const std::shared_ptr<tv::TVView>& view);
    const tv::TVDocumentInteractionControllerPtr& menuDocumentInteractionController() const { return menuController_; }
    const std::shared_ptr<tv::PVPreviewController>& previewController() const { return previewController_; }
    // Counts the message's images and videos (none is left to download).
    void getNumberOfImagesVideosUndownloaded(uint64_t* images, uint64_t* videos, uint64_t* undownloaded) const;
    // The sender's card header: an interaction for the loading context.
    std::shared_ptr<MFContactMessageInteraction> contactMessageInteractionForSender();
    const compose::MFSecureMIMEPersonHeaderViewRef& contactHeaderView() const { return contactHeaderView_; }

    bool isAllowedToSaveAttachments() const override { return true; }
    bool canSaveAllAttachmentsInContext(int64_t context) override;
    std::string localizedTitleForSaveAllAttachmentsAction() override;
    std::vector<std::string> allImageAndVideoAttachmentURLs() override;
    void previewAllAttachmentsStartingWithAttachment(const mail::MFAttachmentRef& attachment) override;

    std::shared_ptr<tv::TVViewController> presentingViewControllerForAttachmentShowcase(MFAttachmentShowcase&) override;
    std::shared_ptr<tv::TVViewController> documentInteractionControllerViewControllerForPreview(
        tv::TVDocumentInteractionController&) override;
    std::vector<tv::TVActivityPtr> additionalActivitiesForDocumentInteractionController(
        tv::TVDocumentInteractionController& controller) override;
    std::vector<std::string> excludedActivityTypesForDocumentInteractionController(
        tv::TVDocumentInteractionController& controller) override;
    void contactMessageInteractionDidUpdateHeaderView(MFContactMessageInteraction& interaction,
                                                      const compose::MFSecureMIMEPersonHeaderViewRef& headerView) override;
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageInteraction(
        MFContactMessageInteraction& interaction) override;

private:
    mail::MFAttachmentRef attachmentForURL_(const std::string& fileURL) const;

    mail::MFMailMessageRef message_;
    bool single_ = false;
    compose::MFMessageLoadingContextRef loadingContext_;
    std::shared_ptr<MFAttachmentShowcase> showcase_;
    tv::TVDocumentInteractionControllerPtr menuController_;
    std::shared_ptr<tv::PVPreviewController> previewController_;
    std::shared_ptr<MFContactMessageInteraction> contactInteraction_;
    compose::MFSecureMIMEPersonHeaderViewRef contactHeaderView_;
};
using MFMessageViewControllerRef = std::shared_ptr<MFMessageViewController>;

} // namespace tessel::quillon
