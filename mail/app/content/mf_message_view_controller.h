// MFMessageViewController: one message of the reading view. Its view is the
// message's content view (MFMessageContentView); it binds that view to a
// loading context with the context's retry and error-reporting middleware,
// forwards the view's events to its own delegate and answers the view's
// attachment requests. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_loading_context_middleware.h"
#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/content/mf_message_attachment_showcase.h"
#include "mail/app/content/mf_contact_message_interaction.h"
#include "mail/app/content/mf_conversation_item_header_block.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_mail_markup.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/mailengine/mf_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageViewController;
class MFVIPContactMessageInteraction;

// The owner of a message view controller (the conversation view, the
// printer). Every call is optional: a delegate answers those it implements
// (messageViewControllerDelegateCalls), read once when it is set.
enum MFMessageViewControllerDelegateCall : uint32_t {
    MFMessageViewControllerDelegateDidFinishRenderingWithHeight = 1u << 0,
    MFMessageViewControllerDelegateDidFinishFirstPaint = 1u << 1,
    MFMessageViewControllerDelegateDidDisplayContent = 1u << 2,
    MFMessageViewControllerDelegateDidTapShowMoreAtOffset = 1u << 3,
    MFMessageViewControllerDelegateDidFinishLoading = 1u << 4,
    MFMessageViewControllerDelegateMostRecentAncestorMessageForMessage = 1u << 5,
    MFMessageViewControllerDelegateWillBeginZoomingMessage = 1u << 6,
    MFMessageViewControllerDelegateDidEndZoomingMessage = 1u << 7,
    MFMessageViewControllerDelegateDidTapRevealActionsButton = 1u << 8,
    MFMessageViewControllerDelegateDidTapToExpand = 1u << 9,
    MFMessageViewControllerDelegateDidTapAddressAtomContactViewController = 1u << 10,
    MFMessageViewControllerDelegateDisplayNameForEmailAddressAbbreviated = 1u << 11,
    MFMessageViewControllerDelegateDidChangeSelectedHTML = 1u << 12,
    MFMessageViewControllerDelegateLoadingIndicatorDidChangeVisibility = 1u << 13,
    MFMessageViewControllerDelegateAllCalls = (1u << 14) - 1,
};

class MFMessageViewControllerDelegate {
public:
    virtual ~MFMessageViewControllerDelegate() = default;
    virtual uint32_t messageViewControllerDelegateCalls() const { return MFMessageViewControllerDelegateAllCalls; }
    virtual void messageViewControllerDidFinishLoading(MFMessageViewController& vc) { (void)vc; }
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
    // The reader tapped an address atom of a header; `card` is the contact
    // card made for it, for the owner to present from the atom.
    virtual void messageViewControllerDidTapAddressAtomContactViewController(
        MFMessageViewController& vc, const std::shared_ptr<tv::TVView>& atom,
        const std::shared_ptr<contacts::CNContactViewController>& card) {
        (void)vc; (void)atom; (void)card;
    }
    virtual void messageViewControllerDidTapRevealActionsButton(MFMessageViewController& vc) { (void)vc; }
    // Asked on the main thread.
    virtual mail::MFMailMessageRef messageViewControllerMostRecentAncestorMessageForMessage(
        MFMessageViewController& vc, const mail::MFMailMessageRef& message) {
        (void)vc; (void)message; return nullptr;
    }
    virtual void messageViewControllerContentViewWillBeginZooming(MFMessageViewController& vc) { (void)vc; }
    virtual void messageViewControllerContentViewDidEndZoomingMessageWithOffset(MFMessageViewController& vc,
                                                                               tv::TVPoint offset) {
        (void)vc; (void)offset;
    }
    virtual void messageViewControllerDidTapToExpand(MFMessageViewController& vc) { (void)vc; }
    virtual void messageViewControllerDidChangeSelectedHTML(MFMessageViewController& vc, const std::string& html) {
        (void)vc; (void)html;
    }
    virtual std::string messageViewControllerDisplayNameForEmailAddressAbbreviated(MFMessageViewController& vc,
                                                                                   const std::string& address,
                                                                                   bool abbreviated) {
        (void)vc; (void)abbreviated; return address;
    }
    // What presents for the message view (its attachments, its cards); none:
    // the message view itself.
    virtual std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageViewController(MFMessageViewController& vc) {
        (void)vc; return nullptr;
    }
    virtual void messageViewControllerLoadingIndicatorDidChangeVisibility(MFMessageViewController& vc, bool visible) {
        (void)vc; (void)visible;
    }
};

// The retry and error-reporting middleware of a loading context, made
// through these makers (by default the retry and error-reporting middlewares
// of this module; tests put their own in): each observes its context for as
// long as it is held.
struct MFMessageLoadingContextMiddlewareMakers {
    // `reloadHandler` may be called on any queue.
    using RetryMaker = std::function<MFMessageLoadingContextMiddlewareRef(const compose::MFMessageLoadingContextRef& context,
                                                                          std::function<void()> reloadHandler)>;
    using ErrorReportingMaker =
        std::function<MFMessageLoadingContextMiddlewareRef(const compose::MFMessageLoadingContextRef& context)>;
    static RetryMaker& retry();
    static ErrorReportingMaker& errorReporting();
};

class MFMessageViewController : public tv::TVViewController,
                                public MFMessageContentViewDelegate,
                                public MFMessageContentViewDataSource,
                                public MFAttachmentHandlingDelegate,
                                public MFAttachmentShowcaseDelegate,
                                public tv::TVDocumentInteractionControllerDelegate,
                                public MFContactMessageInteractionDelegate,
                                public MFConversationItemHeaderBlockDelegate,
                                public tv::PVPreviewControllerDelegate,
                                public compose::MFMailMarkupDelegate {
public:
    explicit MFMessageViewController(mail::MFMailMessageRef message = nullptr) : message_(std::move(message)) {}
    ~MFMessageViewController() override;
    std::string className() const override { return "MFMessageViewController"; }
    // The loading context's message (the one given at creation without a context).
    mail::MFMailMessageRef message() const { return context_ ? context_->message() : message_; }

    void setDelegate(const std::shared_ptr<MFMessageViewControllerDelegate>& d);
    std::shared_ptr<MFMessageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    void setMessageLoadingContext(compose::MFMessageLoadingContextRef context);
    bool automaticallyCollapseQuotedContent() const { return collapseQuoted_; }
    void setAutomaticallyCollapseQuotedContent(bool collapse);
    bool configuredForSingleMessageDisplay() const { return single_; }
    void setConfiguredForSingleMessageDisplay(bool single);
    const MFMessageLoadingContextMiddlewareRef& retryMiddleware() const { return retryMiddleware_; }
    const MFMessageLoadingContextMiddlewareRef& errorReportingMiddleware() const { return errorReportingMiddleware_; }
    // The participants' block for this contact store: the current one when
    // it was made for the same store, else a new one, with this controller
    // as its delegate.
    const MFConversationItemHeaderBlockRef& participantHeaderForContactStore(
        const std::shared_ptr<contacts::CNContactStore>& store);
    // The block made last (none before the first request).
    const MFConversationItemHeaderBlockRef& participantHeader() const { return participantHeader_; }
    const std::shared_ptr<contacts::CNContactStore>& participantHeaderContactStore() const { return participantStore_; }
    // The card last made for a tapped address atom.
    const std::shared_ptr<contacts::CNContactViewController>& contactViewController() const { return contactViewController_; }
    // The card of the atom's person (the address book's, else an unknown
    // contact's); none for a view that is no address atom.
    std::shared_ptr<contacts::CNContactViewController> _contactViewControllerForAddressAtomIsSender(tv::TVView& atom,
                                                                                                   bool isSender);

    // MFConversationItemHeaderBlockDelegate
    tv::TVViewControllerPtr viewControllerForPresentationsFromConversationItemHeader(MFConversationItemHeaderBlock&) override {
        return sharedController();
    }
    void conversationItemHeaderWasTapped(MFConversationItemHeaderBlock& block) override;
    std::string conversationItemHeaderDisplayNameForEmailAddressAbbreviated(MFConversationItemHeaderBlock& block,
                                                                           const std::string& address,
                                                                           bool abbreviated) override;
    void conversationItemHeaderDidSelectAddressAtomForSender(MFConversationItemHeaderBlock& block, tv::TVView& atom,
                                                             bool forSender) override;
    void prepareForReuse();

    // The body text shown without a web engine (tests).
    std::string displayedBodyText() const;
    // How many times the content was displayed (tests).
    uint64_t contentDisplayCount() const { return displays_; }
    // "From: ...", "To: ...", "Cc: ...", "Subject: ...", "Date: ..." lines.
    static std::vector<std::string> headerLinesForMessage(const mail::MFMailMessage& message);
    static std::string plainTextForMessage(const mail::MFMailMessage& message);

    std::shared_ptr<MFMessageContentView> messageContentView();
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // MFMessageContentViewDelegate
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override;
    MFAttachmentHandlingDelegate* attachmentHandlingDelegateForMessageContentView(MFMessageContentView&) override { return this; }
    void messageContentViewDidFinishLoadingMessage(MFMessageContentView&) override;
    void messageContentViewDidFinishFirstPaint(MFMessageContentView&) override;
    void messageContentViewDidDisplayContent(MFMessageContentView&) override;
    void messageContentViewDidFinishRenderingWithHeight(MFMessageContentView&, double height) override;
    void messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&, tv::TVPoint collapsed,
                                                                      tv::TVPoint expanded) override;
    void messageContentViewDidTapRevealActionsButton(MFMessageContentView&) override;
    void messageContentViewWillBeginZoomingMessage(MFMessageContentView&) override;
    void messageContentViewDidEndZoomingMessageWithOffset(MFMessageContentView&, tv::TVPoint offset) override;
    void messageContentViewDidChangeSelectedHTML(MFMessageContentView&, const std::optional<std::string>& html) override;
    void messageContentViewLoadingIndicatorDidChangeVisibility(MFMessageContentView&, bool visible) override;
    // MFMessageContentViewDataSource
    MFQuotedContentAttributionRef messageContentViewQuotedContentAttributionForMessage(
        MFMessageContentView&, const mail::MFMailMessageRef& message) override;

    // Attachments (mf_message_view_controller_attachments.cpp).
    // The message's attachments, in order (read from its bytes).
    std::vector<mail::MFAttachmentRef> attachments() const;
    // Made by the installed maker on first use; null while none is installed.
    const MFMessageAttachmentShowcaseRef& _attachmentShowcase();
    // A tap on an attachment: the showcase, else the attachment's share sheet.
    void showSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                            const std::shared_ptr<tv::TVView>& view) override;
    void showMenuForSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                   const std::shared_ptr<tv::TVView>& view) override;
    void hideMenuForSelectedAttachment() override;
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

    std::shared_ptr<tv::TVViewController> presentingViewControllerForAttachmentShowcase(MFMessageAttachmentShowcase&) override;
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

    // Export, mark-up and the preview's dismiss actions
    // (mf_message_view_controller_markup.cpp).
    // The document picker exporting the attachment's file (from the parent).
    void exportAttachment(const mail::MFAttachmentRef& attachment);
    // Where the selected attachment lies, in the controller's view.
    const tv::TVRect& attachmentRect() const { return attachmentRect_; }
    // The share sheet's mark-up activity ended: its items, else a preview
    // to mark the attachment up in.
    void _handleMarkupActivityCompletion(const mail::MFAttachmentRef& attachment, const tv::TVActivityItems& returnedItems);
    // A preview of the one attachment with the mark-up action (nothing
    // for one that cannot be previewed).
    void _openAttachmentForMarkup(const mail::MFAttachmentRef& attachment);
    void _markupAttachmentAtURL(const std::string& fileURL);
    const compose::MFMailMarkupRef& markup() const { return markup_; }
    // The values of the preview's dismiss actions.
    static constexpr int64_t kMessageActionNewMessage = 0, kMessageActionReply = 4, kMessageActionReplyAll = 5,
                             kMessageActionForward = 6;
    // "REPLY_ALL" (5) and "TITLE_NEW_MESSAGE" (0).
    std::vector<tv::PVPreviewDismissAction> _previewDismissActions();
    // Copies each edited item into a directory of its own under the
    // temporary directory and composes with the copies attached; false
    // for a value no action has.
    bool _composeWithMessageActionEditedItems(int64_t messageAction, const std::vector<tv::PVEditedItem>& edited);
    // Compose views go here instead of the application (tests).
    void setComposePresenter(std::function<void(std::shared_ptr<compose::MFMailCompositionContext>)> presenter) {
        composePresenter_ = std::move(presenter);
    }
    // PVPreviewControllerDelegate
    bool previewControllerCanEditItem(tv::PVPreviewController& controller, const std::string& itemURL) override;
    void previewControllerDidRequestMarkupOfItem(tv::PVPreviewController& controller, const std::string& itemURL) override;
    // MFMailMarkupDelegate
    void presentMarkupViewController(const std::shared_ptr<tv::TVViewController>& controller) override;
    void dismissMarkupViewController() override;
    void handleMarkupErrorAttachment(const prim::Ref<prim::Error>& error, const mail::MFAttachmentRef& attachment) override;
    void handleMarkupURLAttachmentCompletion(const std::string& fileURL, const mail::MFAttachmentRef& attachment,
                                             std::function<void()> completion) override;
    void handleMarkupDataFileNameMimeTypeAttachment(const std::vector<uint8_t>& data, const std::string& fileName,
                                                    const std::string& mimeType,
                                                    const mail::MFAttachmentRef& attachment) override;
    std::optional<std::string> attachmentIcon(const mail::MFAttachmentRef& attachment) override;
    tv::TVRect markupAttachmentBoundsForAttachment(const mail::MFAttachmentRef& attachment) override;
    tv::TVRect markupAttachmentMaskForAttachment(const mail::MFAttachmentRef& attachment) override;

private:
    bool delegateAnswers_(uint32_t call) const { return (flags_ & call) && delegate_.lock(); }
    mail::MFAttachmentRef attachmentForURL_(const std::string& fileURL) const;

    mail::MFMailMessageRef message_;
    bool single_ = false;
    bool collapseQuoted_ = false;
    uint64_t displays_ = 0;
    uint32_t flags_ = 0;
    std::weak_ptr<MFMessageViewControllerDelegate> delegate_;
    compose::MFMessageLoadingContextRef context_;
    MFMessageContentViewRef contentView_;
    MFConversationItemHeaderBlockRef participantHeader_;
    std::shared_ptr<contacts::CNContactStore> participantStore_;
    std::shared_ptr<contacts::CNContactViewController> contactViewController_;
    std::shared_ptr<contacts::CNContactStore> contactCardStore_;
    std::shared_ptr<MFVIPContactMessageInteraction> vipContactInteraction_;
    MFMessageLoadingContextMiddlewareRef retryMiddleware_;
    MFMessageLoadingContextMiddlewareRef errorReportingMiddleware_;
    MFMessageAttachmentShowcaseRef showcase_;
    tv::TVDocumentInteractionControllerPtr menuController_;
    std::shared_ptr<tv::PVPreviewController> previewController_;
    std::shared_ptr<MFContactMessageInteraction> contactInteraction_;
    compose::MFSecureMIMEPersonHeaderViewRef contactHeaderView_;
    // Mark-up and export (mf_message_view_controller_markup.cpp).
    std::shared_ptr<tv::TVViewController> markupPresenter_();
    void showCompose_(const std::shared_ptr<compose::MFMailCompositionContext>& context);
    bool attachFile_(compose::MFMailCompositionContext& context, const std::string& fileURL, const std::string& mimeType);
    std::vector<std::string> _copyEditedItems(const std::vector<tv::PVEditedItem>& edited);
    tv::TVRect attachmentRect_;
    bool showingAttachmentWithoutOptions_ = false;
    compose::MFMailMarkupRef markup_;
    std::function<void(std::shared_ptr<compose::MFMailCompositionContext>)> composePresenter_;
};
using MFMessageViewControllerRef = std::shared_ptr<MFMessageViewController>;

} // namespace tessel::quillon
