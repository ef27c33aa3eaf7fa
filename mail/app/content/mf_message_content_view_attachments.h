// The attachments of the message a content view shows: collected from each
// load event, registered by content ID, their page elements kept in step
// with their state and download progress, downloaded on a tap (or at once
// when their bytes are not here), replaced when their data arrives, the
// large-attachment links with their banner, and the viewer and menu of a
// tapped or long-pressed attachment. One per content view (its hook of
// attachments). Main thread, except fetch completions and progress
// changes, which hop to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_attachments.h"
#include "mail/app/content/mf_message_content_view_hooks.h"
#include "mail/app/content/mf_parcelink_banner_view.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_pasteboard.h"

namespace tessel::quillon {

// Display states, as the page's ATTACHMENT_STATE names them.
enum MFAttachmentDisplayState : int64_t {
    MFAttachmentDisplayStateDefault = 1,
    MFAttachmentDisplayStateDownloadable = 2,
    MFAttachmentDisplayStateDownloading = 3,
};

inline constexpr const char* MFAttachmentParcelinkScheme = "x-attach-parcelink";
inline constexpr const char* MFAttachmentParcelinkImageScheme = "x-attach-parcelink-image";
// A large-attachment download above this needs a fast connection.
inline constexpr uint64_t kMFParcelinkSlowNetworkDownloadLimit = 104857600;

// The rank of an attachment URL's scheme: other 0, "x-attach" 1,
// "x-attach-parcelink" 2, "x-attach-parcelink-image" 3.
int MFAttachmentSchemeRank(const std::string& url);
// The registry's comparator: by scheme rank.
int MFCompareAttachmentsBySchemeRank(const mail::MFAttachment& a, const mail::MFAttachment& b);
// "MFMissingContentID-<n>", n counting from 0 per process.
std::string MFNextMissingContentID();
// The state the page shows for `attachment`.
int64_t MFDisplayStateForAttachment(const mail::MFAttachment& attachment);
// Whether an attachment is a large-attachment link (by its URL's scheme).
bool MFAttachmentIsParcelink(const mail::MFAttachment& attachment);
// The alert keys of a large-attachment download too large for this network.
struct MFParcelinkSizeAlertKeys {
    std::string title, message;
};
MFParcelinkSizeAlertKeys MFParcelinkSizeAlertKeysFor(bool multipleFiles, const std::string& regionCode);
// The UUID of a large-attachment link's file: its "r" query item, else the
// link itself.
std::string MFParcelinkUUIDForURL(const std::string& url);
// Whether a large-attachment download of `bytes` may start on this network.
bool MFParcelinkDownloadAllowed(uint64_t bytes, bool fastNetwork);

// The element attributes of an attachment ("contentID", "title",
// "subtitle", "type").
std::map<std::string, std::string> MFAttachmentElementAttributes(const mail::MFAttachment& attachment);

// What the preview of an attachment shows: its file, type, title and size.
struct MFAttachmentPreviewItem {
    mail::MFAttachmentRef attachment;
    std::string fileURL, mimeType, title;
    uint64_t size = 0;
};

// The type of a drag's attachments inside this application: a keyed
// archive of content-ID URL to each attachment's pasteboard representation.
inline constexpr const char* MFMailTypeIdentifiersAttachments = "com.corvex.mail.attachments";
// How an item provider of an attachment presents itself (as an attachment).
inline constexpr int64_t MFItemProviderPresentationStyleAttachment = 2;

// The preview of a dragged attachment, as the page recorded it.
struct MFAttachmentDragPreviewInfo {
    bool isInlineImage = false;
    tv::TVPoint center;
    std::vector<uint8_t> image; // PNG, when the page gave a picture
};
// The previews of a drag's additional data (its attachment images entry),
// by content ID; none (and logged) when it cannot be decoded.
std::map<std::string, MFAttachmentDragPreviewInfo> MFDecodeAttachmentDragPreviews(const prim::Ref<prim::Dictionary>& additionalData);
// What an attachment hands over when dropped inside this application.
prim::Ref<prim::Dictionary> MFAttachmentPasteboardRepresentation(const mail::MFAttachment& attachment);
// The name a dragged attachment suggests: its file name, without the
// extension unless its type is unknown or generic data or item.
std::string MFSuggestedNameForDraggedAttachment(const mail::MFAttachment& attachment);

// Adds one pasteboard item per attachment: its bytes at hand under its
// type identifier, and its content-ID URL as "public.url".
void mf_addPasteboardRepresentationsForAttachments(tv::TVPasteboard& pasteboard,
                                                  const std::vector<mail::MFAttachmentRef>& attachments);

class MFMessageContentViewAttachments : public MFMessageContentViewAttachmentHandling,
                                        public MFParcelinkBannerDelegate,
                                        public std::enable_shared_from_this<MFMessageContentViewAttachments> {
public:
    // MFMessageContentViewAttachmentHandling
    void installAttachmentsForEvent(MFMessageContentView& view, const compose::MFMessageLoadingContextEvent& event) override;
    void startAttachments(MFMessageContentView& view) override;
    void attachmentNodeWasTapped(MFMessageContentView& view, const MFAttachmentNodeTap& tap) override;
    void finishedParsingParcelinkNodes(MFMessageContentView& view, const std::vector<MFParcelinkNodeEntry>& entries) override;
    void foundImageCIDAttachments(MFMessageContentView& view, const std::vector<MFImageCIDAttachment>& images) override;
    void webProcessDidFailLoadingResourceWithURL(MFMessageContentView& view, const std::string& url) override;
    // Reads the content IDs of the copied attachments from the general
    // pasteboard and adds the message's attachments of those IDs to it.
    void webProcessDidWriteToPasteboard(MFMessageContentView& view) override;
    void clearAttachments(MFMessageContentView& view) override;
    // A long-pressed image, link or attachment element: the menu of its
    // attachment (`_longPressedAttachmentRect`), from its rectangle in
    // the view.
    bool webViewShowCustomSheetForElement(MFMessageContentView& view, const webkit::ActivatedElementInfo& element) override;
    // Drags of the page's content: the menu hides when one begins, the
    // previews are dropped when it ends; the providers of a dragged item.
    void webViewDragSessionWillBegin(MFMessageContentView& view, const webkit::DragSession& session) override;
    void webViewDragSessionDidEnd(MFMessageContentView& view, const webkit::DragSession& session,
                                  webkit::DragOperation operation) override;
    std::vector<webkit::DragItemProviderRef> webViewAdjustedItemProviders(
        MFMessageContentView& view, const webkit::DragItemProviderRef& given,
        const std::vector<webkit::DragRepresentedObject>& representedObjects,
        const prim::Ref<prim::Dictionary>& additionalData) override;
    // The lift and cancel previews: the stored preview of the item's team
    // data, placed in the view at its centre moved to where the page lies.
    std::shared_ptr<tv::TVTargetedDragPreview> webViewPreviewForLiftingItem(MFMessageContentView& view,
                                                                           const webkit::DragItemProviderRef& item) override;
    std::shared_ptr<tv::TVTargetedDragPreview> webViewPreviewForCancellingItemWithDefault(
        MFMessageContentView& view, const webkit::DragItemProviderRef& item, const std::any& defaultPreview) override;
    // The previews of the drag under way, by content ID.
    const std::map<std::string, MFAttachmentDragPreviewInfo>& dragPreviews() const { return dragPreviews_; }

    // The registry's lists.
    void setAttachments(const std::vector<mail::MFAttachmentRef>& attachments);
    void addAttachments(const std::vector<mail::MFAttachmentRef>& attachments);
    std::vector<mail::MFAttachmentRef> attachments();
    std::vector<mail::MFAttachmentRef> imageAttachments();
    std::vector<mail::MFAttachmentRef> parcelinkAttachments();
    const mail::MFAttachmentManagerRef& attachmentManager() const { return attachmentManager_; }
    mail::MFAttachmentRef _existingAttachmentForContentID(const std::string& contentID);
    mail::MFAttachmentRef _attachmentForElementID(const std::string& elementID);

    // The registered attachments the preview can show (not large-attachment
    // links, with a type, with their bytes written to their file, of a kind
    // the preview draws), in registry order; the index of one among them
    // (none when it is not previewable).
    std::vector<MFAttachmentPreviewItem> previewableAttachments();
    std::optional<size_t> indexOfPreviewableAttachment(const mail::MFAttachmentRef& attachment);

    // Shows the viewer of the first attachment with that MIME part number.
    void displayAttachmentWithMIMEPartNumber(MFMessageContentView& view, const std::string& partNumber);
    void _attachmentNodeWasTappedWithContentIdRect(MFMessageContentView& view, const std::string& contentID, tv::TVRect rect);
    void _longPressedAttachmentRect(MFMessageContentView& view, const mail::MFAttachmentRef& attachment, tv::TVRect rect);
    bool _startDownloadForAttachment(const mail::MFAttachmentRef& attachment, bool userInitiated,
                                     bool shouldLoadRemainingMessageContent);
    // The alert of a failed or too large download (on the main queue).
    void _displayDismissibleAttachmentErrorWithTitleMessage(const std::string& title, const std::string& message);

    // MFParcelinkBannerDelegate
    void parcelinkBannerDidTriggerDownload(MFParcelinkBannerView& banner) override;
    const std::shared_ptr<MFParcelinkBannerView>& parcelinkBanner() const { return parcelinkBanner_; }

    // Observed downloads, by content ID.
    size_t progressObservationCount() const { return observations_.size(); }
    // The device's region ("CH" picks the Swiss texts of the size alert).
    void setRegionCode(std::string code) { regionCode_ = std::move(code); }
    // Whether the network counts as fast for large downloads (by default:
    // the network controller's Wi-Fi class link, not merely any data).
    void setFastNetwork(bool fast) { fastNetwork_ = fast; }
    bool fastNetwork() const;
    // Hears every call made into the page (function, JSON arguments), made
    // or not: a view without a web engine drops them.
    void setPageCallObserver(std::function<void(const std::string&, const std::string&)> observer) {
        pageCallObserver_ = std::move(observer);
    }

private:
    struct Observation;
    void remember_(MFMessageContentView& view);
    std::shared_ptr<MFMessageContentView> view_() const { return viewWeak_.lock(); }
    void setElementState_(const std::string& contentID, int64_t state);
    void setElementProgress_(const std::string& contentID, double fraction);
    void _didInjectAttachment(const mail::MFAttachmentRef& attachment);
    // A tap (the viewer) or a long press (the menu) by the attachment's state.
    void _actOnAttachment_(MFMessageContentView& view, const mail::MFAttachmentRef& attachment, tv::TVRect rect, bool menu);
    void _beginObservingProgressForAttachment(const mail::MFAttachmentRef& attachment);
    void _stopObservingProgressForAttachment(const mail::MFAttachmentRef& attachment);
    void _cancelAllObservations();
    void _attachmentFinishedLoadingWithData(const mail::MFAttachmentRef& attachment, const std::vector<uint8_t>& data);
    // A large-attachment link that brought a video: the video goes to the
    // photo library, off the main thread.
    void _saveParcelinkVideoToPhotoLibrary(const mail::MFAttachmentRef& attachment, const std::vector<uint8_t>& data);
    void _alertParcelinkDownloadIsTooLarge(bool multipleFiles);
    // The attachment a large-attachment link stands for: its file's name,
    // size and UUID (as content ID); none for a link without a scheme.
    mail::MFAttachmentRef _attachmentForParcelinkMetaData(MFMessageContentView& view, const std::string& uuid,
                                                          const MFParcelinkNodeEntry& entry);
    void sendToPage_(const std::string& function, const std::string& argumentsJSON);

    std::weak_ptr<MFMessageContentView> viewWeak_;
    std::unique_ptr<MFMessageContentAttachments> registry_;
    mail::MFAttachmentManagerRef attachmentManager_;
    std::map<std::string, std::shared_ptr<Observation>> observations_;
    std::shared_ptr<MFParcelinkBannerView> parcelinkBanner_;
    std::string regionCode_;
    std::optional<bool> fastNetwork_;
    std::function<void(const std::string&, const std::string&)> pageCallObserver_;
    std::map<std::string, MFAttachmentDragPreviewInfo> dragPreviews_;
    webkit::DragItemProviderRef _itemProviderForAttachment_(const mail::MFAttachmentRef& attachment);
    std::shared_ptr<tv::TVTargetedDragPreview> _targetedPreviewForItem_(MFMessageContentView& view,
                                                                       const webkit::DragItemProviderRef& item);
};

} // namespace tessel::quillon
