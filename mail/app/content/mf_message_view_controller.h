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
#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/mf_contact_message_interaction.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/mailengine/mf_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageContentView : public tv::TVView {
public:
    MFMessageContentView();
    std::string className() const override { return "MFMessageContentView"; }
    // Put in place on first use (a view cannot take subviews while it is
    // being made).
    const std::shared_ptr<MFMessageHeaderView>& headerView();
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    // Passed on to the header view.
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    double headerHeight() const { return headerHeight_; }
    void setHeaderHeight(double h) { headerHeight_ = h; setNeedsLayout(); }
    bool hasVisibleContent() const { return hasVisibleContent_; }
    void setHasVisibleContent(bool v) { hasVisibleContent_ = v; }
    // The HTML of the reader's text selection in the body; empty: none.
    const std::string& selectedHTML() const { return selectedHTML_; }
    void setSelectedHTML(std::string html) { selectedHTML_ = std::move(html); }
    void clearSelectedHTML() { selectedHTML_.clear(); }
    // In a conversation the list scrolls, not the message.
    bool suppressesScrolling() const { return suppressesScrolling_; }
    void setSuppressesScrolling(bool s) { suppressesScrolling_ = s; }
    bool contentPaddingFollowsLayoutMargins() const { return paddingFollowsMargins_; }
    void setContentPaddingFollowsLayoutMargins(bool follows) { paddingFollowsMargins_ = follows; }
    // While the split view resizes the column: what was in view before.
    void prepareContentViewForResizingWithSnapshotRect(const tv::TVRect& rect) {
        resizing_ = true;
        snapshotRect_ = rect;
    }
    void endResizing() { resizing_ = false; }
    bool isPreparedForResizing() const { return resizing_; }
    const tv::TVRect& resizingSnapshotRect() const { return snapshotRect_; }
    void layoutSubviews() override;

private:
    bool suppressesScrolling_ = false;
    bool paddingFollowsMargins_ = true;
    bool resizing_ = false;
    tv::TVRect snapshotRect_;
    std::shared_ptr<MFMessageHeaderView> header_;
    MFMessageDisplayMetricsRef metrics_;
    double headerHeight_ = 88;
    bool hasVisibleContent_ = false;
    std::string selectedHTML_;
};

class MFMessageViewController;

// The owner of a message view controller (the conversation view). Every
// operation has a neutral default.
class MFMessageViewControllerDelegate {
public:
    virtual ~MFMessageViewControllerDelegate() = default;
    virtual void messageViewControllerDidFinishFirstPaint(MFMessageViewController& vc) { (void)vc; }
    // The body is on screen.
    virtual void messageViewControllerDidDisplayContent(MFMessageViewController& vc) { (void)vc; }
    virtual void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController& vc, double height) {
        (void)vc; (void)height;
    }
    virtual void messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(MFMessageViewController& vc,
                                                                                    tv::TVPoint collapsed,
                                                                                    tv::TVPoint expanded) {
        (void)vc; (void)collapsed; (void)expanded;
    }
    virtual void messageViewControllerDidTapToExpand(MFMessageViewController& vc) { (void)vc; }
    // The reader tapped an address atom of a header; `card` is the contact
    // card made for it, for the owner to present from the atom.
    virtual void messageViewControllerDidTapAddressAtomContactViewController(
        MFMessageViewController& vc, const std::shared_ptr<tv::TVView>& atom,
        const std::shared_ptr<contacts::CNContactViewController>& card) {
        (void)vc; (void)atom; (void)card;
    }
    virtual void messageViewControllerDidTapRevealActionsButton(MFMessageViewController& vc) { (void)vc; }
    // What presents for the message view (its attachments, its cards); none:
    // the message view itself.
    virtual std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageViewController(MFMessageViewController& vc) {
        (void)vc; return nullptr;
    }
    virtual void messageViewControllerContentViewDidEndZoomingMessageWithOffset(MFMessageViewController& vc,
                                                                               tv::TVPoint offset) {
        (void)vc; (void)offset;
    }
    virtual void messageViewControllerLoadingIndicatorDidChangeVisibility(MFMessageViewController& vc, bool visible) {
        (void)vc; (void)visible;
    }
    // May be called on any thread.
    virtual mail::MFMailMessageRef messageViewControllerMostRecentAncestorMessageForMessage(
        MFMessageViewController& vc, const mail::MFMailMessageRef& message) {
        (void)vc; (void)message; return nullptr;
    }
    virtual std::string messageViewControllerDisplayNameForEmailAddressAbbreviated(MFMessageViewController& vc,
                                                                                   const std::string& address,
                                                                                   bool abbreviated) {
        (void)vc; (void)abbreviated; return address;
    }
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

    void setDelegate(const std::shared_ptr<MFMessageViewControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<MFMessageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // The context the message comes from; its body shows once loaded (on
    // the main thread), and the delegate hears that it is displayed.
    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    void setMessageLoadingContext(compose::MFMessageLoadingContextRef context);
    bool automaticallyCollapseQuotedContent() const { return collapseQuoted_; }
    void setAutomaticallyCollapseQuotedContent(bool collapse) { collapseQuoted_ = collapse; }
    // The participants' block, made on first use.
    const MFMessageHeaderBlockRef& participantHeader();
    // The body text shown (tests).
    std::string displayedBodyText() const;
    // How many times the content was displayed (tests).
    uint64_t contentDisplayCount() const { return displays_; }
    // "From: ...", "To: ...", "Cc: ...", "Subject: ...", "Date: ..." lines.
    static std::vector<std::string> headerLinesForMessage(const mail::MFMailMessage& message);
    static std::string plainTextForMessage(const mail::MFMailMessage& message);

    std::shared_ptr<MFMessageContentView> messageContentView();
    bool configuredForSingleMessageDisplay() const { return single_; }
    void setConfiguredForSingleMessageDisplay(bool single) { single_ = single; }
    void loadView() override;

    // Attachments (mf_message_view_controller_attachments.cpp).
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
    void rebuildContent_();
    void showLoadedContent_(const compose::MFContentItems& content);
    mail::MFAttachmentRef attachmentForURL_(const std::string& fileURL) const;

    mail::MFMailMessageRef message_;
    bool single_ = false;
    bool collapseQuoted_ = false;
    bool firstPaint_ = false;
    uint64_t displays_ = 0;
    uint64_t contextGeneration_ = 0;
    std::weak_ptr<MFMessageViewControllerDelegate> delegate_;
    compose::MFMessageLoadingContextRef context_;
    MFMessageHeaderBlockRef participantHeader_;
    std::shared_ptr<tv::TVLabel> body_;
    std::shared_ptr<MFAttachmentShowcase> showcase_;
    tv::TVDocumentInteractionControllerPtr menuController_;
    std::shared_ptr<tv::PVPreviewController> previewController_;
    std::shared_ptr<MFContactMessageInteraction> contactInteraction_;
    compose::MFSecureMIMEPersonHeaderViewRef contactHeaderView_;
};
using MFMessageViewControllerRef = std::shared_ptr<MFMessageViewController>;

} // namespace tessel::quillon
