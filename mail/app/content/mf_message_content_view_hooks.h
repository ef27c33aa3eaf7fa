// What the message content view asks of the code that handles a message's
// attachments, its layout and zooming, and its blocked content and banners.
// Each is a small interface the content view calls at the points its own
// steps name. A view makes its own attachments and blocked-content handlers
// (makeForView), unless one was set for all (setShared); the base classes
// below are the not-ready answers (logged, nothing done). The geometry is one
// object per view (mf_message_content_view_geometry.h). Main thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_script_message_parser.h"
#include "platform/primlib/values.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/touchviews/tv_drop.h"
#include "platform/touchviews/tv_view.h"
#include "platform/webkit/webkit.h"

namespace tessel::quillon {

class MFMessageContentView;

// A message's attachments inside its body.
class MFMessageContentViewAttachmentHandling {
public:
    virtual ~MFMessageContentViewAttachmentHandling() = default;
    // The attachments of a loaded event are collected and installed.
    virtual void installAttachmentsForEvent(MFMessageContentView& view, const compose::MFMessageLoadingContextEvent& event);
    // The document loaded: attachment elements may be updated now.
    virtual void startAttachments(MFMessageContentView& view);
    virtual void attachmentNodeWasTapped(MFMessageContentView& view, const MFAttachmentNodeTap& tap);
    virtual void finishedParsingParcelinkNodes(MFMessageContentView& view, const std::vector<MFParcelinkNodeEntry>& entries);
    virtual void foundImageCIDAttachments(MFMessageContentView& view, const std::vector<MFImageCIDAttachment>& images);
    virtual void webProcessDidFailLoadingResourceWithURL(MFMessageContentView& view, const std::string& url);
    // A selection of the page was copied: its attachments join the pasteboard.
    virtual void webProcessDidWriteToPasteboard(MFMessageContentView& view) { (void)view; }
    // Empties the attachments of the view (a cleared message).
    virtual void clearAttachments(MFMessageContentView& view);
    // The web view's question for a long-pressed element of the page:
    // true when it was handled (a sheet of ours, or nothing to show).
    virtual bool webViewShowCustomSheetForElement(MFMessageContentView& view, const webkit::ActivatedElementInfo& element);
    // Drags of the page's content, as the web view's UI delegate is asked:
    // a session begins and ends, the providers of a dragged item (the
    // given one alone by default), who owns the dragged data (unmanaged).
    virtual void webViewDragSessionWillBegin(MFMessageContentView& view, const webkit::DragSession& session) {
        (void)view; (void)session;
    }
    virtual void webViewDragSessionDidEnd(MFMessageContentView& view, const webkit::DragSession& session,
                                          webkit::DragOperation operation) {
        (void)view; (void)session; (void)operation;
    }
    virtual std::vector<webkit::DragItemProviderRef> webViewAdjustedItemProviders(
        MFMessageContentView& view, const webkit::DragItemProviderRef& given,
        const std::vector<webkit::DragRepresentedObject>& representedObjects, const prim::Ref<prim::Dictionary>& additionalData) {
        (void)view; (void)representedObjects; (void)additionalData;
        return {given};
    }
    virtual int64_t webViewDataOwnerForDragSession(MFMessageContentView& view, const webkit::DragSession& session) {
        (void)view; (void)session;
        return 1;
    }
    // The previews of a dragged item as it lifts and as a cancelled drag
    // puts it back: none (the engine's default) unless the handler has one.
    virtual std::shared_ptr<tv::TVTargetedDragPreview> webViewPreviewForLiftingItem(MFMessageContentView& view,
                                                                                   const webkit::DragItemProviderRef& item) {
        (void)view; (void)item;
        return nullptr;
    }
    virtual std::shared_ptr<tv::TVTargetedDragPreview> webViewPreviewForCancellingItemWithDefault(
        MFMessageContentView& view, const webkit::DragItemProviderRef& item, const std::any& defaultPreview) {
        (void)view; (void)item; (void)defaultPreview;
        return nullptr;
    }

    static std::shared_ptr<MFMessageContentViewAttachmentHandling> shared();
    static void setShared(std::shared_ptr<MFMessageContentViewAttachmentHandling> handling);
    // The handler of a new view: the shared one when one was set, else a
    // view's own MFMessageContentViewAttachments.
    static std::shared_ptr<MFMessageContentViewAttachmentHandling> makeForView();
};

// The body's geometry: layout, insets, padding, style sheets, zoom, the
// height and the snapshots. Each view has its own (made by `make`); the
// base class only measures the page's height once per load and width.
class MFMessageContentViewLayout {
public:
    virtual ~MFMessageContentViewLayout() = default;
    // The view is built, and is going away.
    virtual void didSetUp(MFMessageContentView& view) { (void)view; }
    virtual void willTearDown(MFMessageContentView& view) { (void)view; }
    // After the view's own layout of its header and body.
    virtual void layoutSubviews(MFMessageContentView& view) { (void)view; }
    virtual void frameDidChange(MFMessageContentView& view) { (void)view; }
    virtual void layoutMarginsDidChange(MFMessageContentView& view) { (void)view; }
    virtual void showMessageFooterDidChange(MFMessageContentView& view) { (void)view; }
    virtual void displayMetricsDidChange(MFMessageContentView& view) { (void)view; }
    virtual void headerOrFooterDidChangeHeight(MFMessageContentView& view) { (void)view; }
    // After the document loaded, and again when the width changes: the view
    // measures the page and reports its height.
    virtual void startObservingContentHeight(MFMessageContentView& view);
    virtual void stopObservingContentHeight(MFMessageContentView& view);
    // A new height was measured.
    virtual void contentHeightDidChange(MFMessageContentView& view) { (void)view; }
    virtual bool mayReportContentHeight(const MFMessageContentView& view) const { (void)view; return true; }
    virtual void zoomToMinimumScale(MFMessageContentView& view) { (void)view; }
    // Where the reader was: the first paint scrolls there.
    virtual void scrollToContentOffset(MFMessageContentView& view, tv::TVPoint offset) { (void)view; (void)offset; }
    // Where the page's picture lies in the view (empty: under the header,
    // the view's width).
    virtual tv::TVRect pageFrame(const MFMessageContentView& view) const { (void)view; return {}; }
    // The user's zoom of the body: its scale, and where its picture lies
    // when it is laid out at `atRest` unzoomed.
    virtual double zoomScale(const MFMessageContentView& view) const { (void)view; return 1; }
    virtual tv::TVRect zoomedBodyFrame(const MFMessageContentView& view, const tv::TVRect& atRest) const {
        (void)view;
        return atRest;
    }
    // The view that takes the touches on the body (none: its picture).
    virtual std::shared_ptr<tv::TVView> bodyTouchView(MFMessageContentView& view) { (void)view; return nullptr; }
    virtual void setPreviousContentSnapshot(MFMessageContentView& view, std::shared_ptr<tv::TVView> snapshot) {
        (void)view; (void)snapshot;
    }
    virtual void removePreviousContentSnapshot(MFMessageContentView& view, bool fade) { (void)view; (void)fade; }
    virtual void prepareContentViewForResizingWithSnapshotRect(MFMessageContentView& view, const tv::TVRect& rect) {
        (void)view; (void)rect;
    }
    virtual void endResizing(MFMessageContentView& view) { (void)view; }
    // The picture of the whole message; none when it cannot be made.
    virtual void generateSnapshotImageWithCompletion(MFMessageContentView& view,
                                                     std::function<void(std::shared_ptr<tv::TVImage>)> completion) {
        (void)view;
        if (completion) completion(nullptr);
    }
    virtual void setContentPaddingFollowsLayoutMargins(MFMessageContentView& view, bool follows) { (void)view; (void)follows; }
    virtual void setSuppressScrolling(MFMessageContentView& view, bool suppress) { (void)view; (void)suppress; }

    // A new geometry for one view.
    static std::shared_ptr<MFMessageContentViewLayout> make();
    // Tests: what `make` makes (none: the default).
    static void setMaker(std::function<std::shared_ptr<MFMessageContentViewLayout>()> maker);
};

// Remote content the message may not load, and the banners above a body.
class MFMessageContentViewBlockedContent {
public:
    virtual ~MFMessageContentViewBlockedContent() = default;
    // After a load event: the best-alternative and remaining-content banners.
    virtual void updateBannersForEvent(MFMessageContentView& view, const compose::MFMessageLoadingContextEvent& event);
    // Every banner goes, without animation (a new or cleared message).
    virtual void removeAllBanners(MFMessageContentView& view);
    virtual void loadBlockedContent(MFMessageContentView& view);
    virtual void loadBestAlternativePartIfNecessary(MFMessageContentView& view);
    virtual void loadRemainingMessageContentIfNecessary(MFMessageContentView& view);
    // After every load event: decides what may load, then loads (by
    // default the message as it is).
    virtual void requestWebViewLoad(MFMessageContentView& view);
    virtual void setBlockedContentTypes(MFMessageContentView& view, uint64_t types);
    virtual void webProcessDidBlockLoadingResourceWithURL(MFMessageContentView& view, const std::string& url);
    // What content analysis found in the message (the suggestions banner).
    virtual void contentAnalysisFoundSuggestions(MFMessageContentView& view,
                                                 const std::vector<prim::Ref<prim::Object>>& suggestions);
    // The footer that loads the rest of a partly downloaded body, while it shows.
    virtual std::shared_ptr<tv::TVView> remainingContentFooter() const { return nullptr; }

    static std::shared_ptr<MFMessageContentViewBlockedContent> shared();
    static void setShared(std::shared_ptr<MFMessageContentViewBlockedContent> blockedContent);
    // The handler of a new view: the shared one when one was set, else a
    // view's own MFMessageContentViewBlockedContentBanners.
    static std::shared_ptr<MFMessageContentViewBlockedContent> makeForView();
};

// The handlers one content view uses, taken from the shared ones when it is made.
struct MFMessageContentViewHooks {
    std::shared_ptr<MFMessageContentViewAttachmentHandling> attachments = MFMessageContentViewAttachmentHandling::makeForView();
    std::shared_ptr<MFMessageContentViewLayout> layout = MFMessageContentViewLayout::make();
    std::shared_ptr<MFMessageContentViewBlockedContent> blockedContent = MFMessageContentViewBlockedContent::makeForView();
};

} // namespace tessel::quillon
