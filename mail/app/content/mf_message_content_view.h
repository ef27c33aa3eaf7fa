// MFMessageContentView: the body of one message in the conversation. It
// owns the message's web view (through its MFWebViewLoadingController),
// the header view above the body and the loading view; it loads the
// context's content URL, receives what the injected script posts, decides
// which navigations the page may make, restarts a crashed web-content
// process and tells its delegate (the message view controller) of loading,
// painting, heights, quote expansion and selection. Main thread.
//
// The web view draws off screen; the view tree shows its pictures (a
// snapshot of the page each time it is laid out anew). Without a web engine
// (no display) the body is shown as plain text instead, so the rest of the
// application still runs headless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_attachment_handling_delegate.h"
#include "mail/app/content/mf_message_content_view_hooks.h"
#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_quoted_content_attribution.h"
#include "mail/app/content/mf_script_message_router.h"
#include "mail/app/content/mf_web_view_loading_controller.h"
#include "mail/app/content/mf_conversation_item_footer_view.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/patternspotter/ps_data_detectors.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_print.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageContentView;

// The optional delegate calls, one bit each (bit 0 first); a delegate
// answers those it implements, read once when it is set.
enum MFMessageContentViewDelegateCall : uint32_t {
    MFMessageContentViewDelegateDidFinishLoadingMessage = 1u << 0,
    MFMessageContentViewDelegateDidFinishFirstPaint = 1u << 1,
    MFMessageContentViewDelegateDidDisplayContent = 1u << 2,
    MFMessageContentViewDelegateDidFinishRenderingWithHeight = 1u << 3,
    MFMessageContentViewDelegateExpandQuoteAtScrollOffset = 1u << 4,
    MFMessageContentViewDelegateWillBeginZoomingMessage = 1u << 5,
    MFMessageContentViewDelegateDidEndZoomingMessage = 1u << 6,
    MFMessageContentViewDelegateDidTapRevealActionsButton = 1u << 7,
    MFMessageContentViewDelegateLoadingIndicatorDidChangeVisibility = 1u << 8,
    // Asked at each call, not cached.
    MFMessageContentViewDelegateDidChangeSelectedHTML = 1u << 9,
    MFMessageContentViewDelegateAllCalls = (1u << 10) - 1,
};

class MFMessageContentViewDelegate {
public:
    virtual ~MFMessageContentViewDelegate() = default;
    // Which optional calls below this delegate answers.
    virtual uint32_t messageContentViewDelegateCalls() const { return MFMessageContentViewDelegateAllCalls; }
    // What presents alerts and sheets for the view (required).
    virtual std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) = 0;
    virtual MFAttachmentHandlingDelegate* attachmentHandlingDelegateForMessageContentView(MFMessageContentView&) {
        return nullptr;
    }
    virtual void messageContentViewDidFinishLoadingMessage(MFMessageContentView&) {}
    virtual void messageContentViewDidFinishFirstPaint(MFMessageContentView&) {}
    virtual void messageContentViewDidDisplayContent(MFMessageContentView&) {}
    virtual void messageContentViewDidFinishRenderingWithHeight(MFMessageContentView&, double height) { (void)height; }
    virtual void messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&, tv::TVPoint collapsed,
                                                                              tv::TVPoint expanded) {
        (void)collapsed; (void)expanded;
    }
    virtual void messageContentViewDidTapRevealActionsButton(MFMessageContentView&) {}
    virtual void messageContentViewWillBeginZoomingMessage(MFMessageContentView&) {}
    virtual void messageContentViewDidEndZoomingMessageWithOffset(MFMessageContentView&, tv::TVPoint offset) { (void)offset; }
    virtual void messageContentViewDidChangeSelectedHTML(MFMessageContentView&, const std::optional<std::string>& html) {
        (void)html;
    }
    virtual void messageContentViewLoadingIndicatorDidChangeVisibility(MFMessageContentView&, bool visible) { (void)visible; }
};

class MFMessageContentViewDataSource {
public:
    virtual ~MFMessageContentViewDataSource() = default;
    // Asked on the main thread.
    virtual MFQuotedContentAttributionRef messageContentViewQuotedContentAttributionForMessage(
        MFMessageContentView&, const mail::MFMailMessageRef& message) = 0;
};

// The loading view over the body while a message loads: its indicator
// shows only after a delay (most messages paint sooner).
class MFMessageContentLoadingView : public tv::TVView {
public:
    MFMessageContentLoadingView();
    std::string className() const override { return "MFMessageContentLoadingView"; }
    bool isLoadingIndicatorVisible() const { return indicatorVisible_; }
    void setLoadingIndicatorVisibleAnimated(bool visible, bool animated);
    void layoutSubviews() override;

private:
    bool indicatorVisible_ = false;
    std::shared_ptr<tv::TVActivityIndicatorView> indicator_;
};

// What the page looks like, in the view tree: the last snapshot of the web
// view, scaled to the view's bounds.
class MFMessageBodyPictureView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "MFMessageBodyPictureView"; }
    void drawContent(tv::TVGraphics& graphics) const override;
    // The page takes the reader's focus (to select its text) once it shows.
    bool canBecomeFirstResponder() const override { return !path_.empty(); }
    const std::string& picturePath() const { return path_; }
    void setPicturePath(std::string path);

private:
    std::string path_;
};

// How the view reports the page's script messages.
inline constexpr const char* MFMessageContentViewDidAppearNotification = "MFMessageContentViewDidAppear";

class MFMessageContentView : public tv::TVView,
                             public MFMessageHeaderViewDelegate,
                             public MFMessageFooterViewDelegate,
                             public MFMailWebProcessDelegate {
public:
    // Made shared, then set up (a view takes subviews only once it is shared).
    static std::shared_ptr<MFMessageContentView> create(const tv::TVRect& frame = {});
    MFMessageContentView();
    ~MFMessageContentView() override;
    std::string className() const override { return "MFMessageContentView"; }

    // ---- Showing a message ----
    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }
    void setLoadingContext(const compose::MFMessageLoadingContextRef& context);
    void reload();
    void clearMessage();
    void updateForRedisplay() {}

    void setDelegate(MFMessageContentViewDelegate* delegate);
    MFMessageContentViewDelegate* delegate() const { return delegate_; }
    void setDataSource(MFMessageContentViewDataSource* dataSource) { dataSource_ = dataSource; }
    MFMessageContentViewDataSource* dataSource() const { return dataSource_; }

    const std::shared_ptr<MFMessageHeaderView>& headerView() const { return headerView_; }
    // The header view's height: the body starts under it.
    double headerHeight() const;
    const MFMessageDisplayMetricsRef& displayMetrics() const { return displayMetrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    bool showMessageFooter() const { return showMessageFooter_; }
    // On: the see-more and reveal-actions footer under the body (made once).
    void setShowMessageFooter(bool show);
    const MFConversationItemFooterViewRef& footerView() const { return footerView_; }
    // The footer's height while it shows, else 0.
    double footerHeight() const;
    void footerViewDidChangeHeight(MFConversationItemFooterView& footer) override;
    bool automaticallyCollapseQuotedContent() const { return automaticallyCollapseQuotedContent_; }
    void setAutomaticallyCollapseQuotedContent(bool collapse);
    int64_t messageBlockingReason() const { return messageBlockingReason_; }
    void setMessageBlockingReason(int64_t reason);
    uint64_t blockedContentTypes() const { return blockedContentTypes_; }
    void setBlockedContentTypes(uint64_t types) { hooks_.blockedContent->setBlockedContentTypes(*this, types); }
    void _storeBlockedContentTypes(uint64_t types) { blockedContentTypes_ = types; }
    double initialScale() const { return initialScale_; }
    void setInitialScale(double scale);
    bool showsBanners() const { return showsBanners_; }
    void setShowsBanners(bool shows) { showsBanners_ = shows; }
    bool zoomEnabled() const { return zoomEnabled_; }
    void setZoomEnabled(bool enabled) { zoomEnabled_ = enabled; }
    bool initiallyZoomsToShowAllContent() const { return initiallyZoomsToShowAllContent_; }
    void setInitiallyZoomsToShowAllContent(bool zooms) { initiallyZoomsToShowAllContent_ = zooms; }
    tv::TVPoint initialContentOffset() const { return initialContentOffset_; }
    void setInitialContentOffset(tv::TVPoint offset) { initialContentOffset_ = offset; }
    // In a conversation the list scrolls, not the message.
    bool suppressesScrolling() const { return suppressScrolling_; }
    void setSuppressesScrolling(bool suppress) {
        suppressScrolling_ = suppress;
        hooks_.layout->setSuppressScrolling(*this, suppress);
    }
    bool contentPaddingFollowsLayoutMargins() const { return contentPaddingFollowsLayoutMargins_; }
    void setContentPaddingFollowsLayoutMargins(bool follows) {
        const bool changed = follows != contentPaddingFollowsLayoutMargins_;
        contentPaddingFollowsLayoutMargins_ = follows;
        if (changed) hooks_.layout->setContentPaddingFollowsLayoutMargins(*this, follows);
    }
    bool allowLoadOfBlockedMessageContent() const { return allowLoadOfBlockedMessageContent_; }
    void setAllowLoadOfBlockedMessageContent(bool allow) { allowLoadOfBlockedMessageContent_ = allow; }
    // Asks the loading controller for the context's page (without showing
    // the message: a body held back until the user loads it).
    void _loadWebView(bool showMessage);

    // Content has been painted; every change posts
    // "MFMessageContentViewDidAppear", a change to true tells the delegate.
    bool hasVisibleContent() const { return hasVisibleContent_; }
    void setHasVisibleContent(bool visible);

    // ---- Loading indicator ----
    bool isLoadingIndicatorVisible() const { return loadingView_->isLoadingIndicatorVisible(); }
    void setLoadingIndicatorVisible(bool visible) { setLoadingIndicatorVisibleAnimated(visible, false); }
    void setLoadingIndicatorVisibleAnimated(bool visible, bool animated);
    void showDelayedProgressUI();
    const std::shared_ptr<MFMessageContentLoadingView>& loadingView() const { return loadingView_; }
    // Seconds from the delayed progress UI to the indicator.
    static constexpr double kDelayedProgressIndicatorSeconds = 0.85;

    // ---- Selection ----
    const std::optional<std::string>& selectedHTMLValue() const { return selectedHTML_; }
    const std::string& selectedHTML() const;
    void setSelectedHTML(std::optional<std::string> html);
    void clearSelectedHTML() { setSelectedHTML(std::nullopt); }

    // ---- Blocked content (its banners come with their own code) ----
    void loadBlockedContent();
    void loadBestAlternativePartIfNecessary();
    void loadRemainingMessageContentIfNecessary();

    // ---- The page ----
    const std::shared_ptr<MFWebViewLoadingController>& webViewLoadingController() const { return loadingController_; }
    const webkit::WebViewRef& webView() const { return loadingController_->webView(); }
    MFWebViewDictionary& webViewConstants() { return loadingController_->webViewConstants(); }
    // Evaluates `_try_catch_wrap(name).apply(null, <arguments as JSON>);`.
    prim::Future<std::optional<std::string>> _executeJavaScriptMethodArguments(const std::string& name,
                                                                              const std::string& argumentsJSON = "[]");
    // The result as JSON text; none for an empty result; the error otherwise.
    prim::Future<std::optional<std::string>> _executeJavaScriptExpression(const std::string& expression);
    // The expression `_executeJavaScriptMethodArguments` evaluates.
    static std::string javaScriptCallExpression(const std::string& name, const std::string& argumentsJSON);
    // A script message of `webView`'s page for `name`; acted on only when it
    // comes from this view's web view (the handler's own) and `name` has a
    // handler.
    void _addScriptHandlerForKeyHandler(const std::string& name, std::function<void(const std::string& json)> handler);
    void didReceiveScriptMessage(const webkit::WebView* from, const std::string& name, const std::string& json);
    // The page's navigations: true lets it happen.
    bool decidePolicyForNavigation(const std::string& url, bool userInitiated);
    uint64_t webProcessCrashCount() const { return webProcessCrashCount_; }
    void webViewDidFailNavigation(const std::string& error);
    void webViewWebContentProcessDidTerminate();
    void webViewWebProcessDidBecomeUnresponsive();
    // The page painted for the first time since its load: its picture is
    // now in the view tree.
    void _webViewRenderingProgressDidFirstPaint();
    // A long press on the page's picture: the engine's long press at that
    // point of the page, whose element the web view then asks about
    // (`_webViewShowCustomSheetForElement`, answered by the attachments).
    void _bodyLongPressed(tv::TVGestureRecognizer& recognizer);
    bool _webViewShowCustomSheetForElement(const webkit::ActivatedElementInfo& element);
    // The finger of a long press moved on: past a few points, the engine's
    // drag of what lay under it where it began; let go, the drag ends.
    void _bodyLongPressMoved(tv::TVGestureRecognizer& recognizer);
    void _bodyLongPressEnded();
    static constexpr double kBodyDragLiftDistance = 10;
    // The page, its body picture and the plain text shown without a web engine.
    const std::shared_ptr<MFMessageBodyPictureView>& bodyPictureView() const { return bodyPicture_; }
    const std::shared_ptr<tv::TVLabel>& plainTextBodyLabel() const { return plainTextBody_; }
    // The body's height as last measured (points; 0 before a load).
    double contentHeight() const { return contentHeight_; }
    // Prints the body (mf_message_body_print_formatter.cpp).
    tv::TVPrintFormatterPtr viewPrintFormatter();

    // ---- Edit actions and data detectors (mf_message_content_view_actions.cpp) ----
    // "selectAll:" while the reader's focus is in the page; defers
    // (false) for the others.
    bool canPerformActionWithSender(std::string_view action, const void* sender = nullptr) override;
    // Selects the page's text when its focus is in the page; false otherwise.
    bool selectAll();
    bool _firstResponderIsInsideWebView() const;
    // A detector link's default action; false when the detectors did not
    // act on it (logged).
    bool _performDataDetectorDefaultActionForURL(const std::string& url);
    // The page's detection context: the subject without its reply or
    // forward prefix, the date sent, the message's URL (none without headers).
    void _updateDataDetectionContext();
    // The detectors read the page a load event makes, as the web engine
    // will show it.
    void _updateDataDetectionResults(const compose::MFMessageLoadingContextEvent& event);
    // Events of the page's results that are not in the past, reported to
    // the suggestions metrics (at most kMaximumShownEventReports).
    uint64_t _reportShownDataDetectorEvents();
    static uint64_t upcomingEventCount(const patternspotter::PSDetectionResults& results, int64_t now);
    static constexpr uint64_t kMaximumShownEventReports = 5;

private:
    // The engine and the bundle may both report a finished load: once each.
    uint64_t shownEventsReportedForLoad_ = UINT64_MAX;

public:

    // ---- Hooks of the code around the view (attachments, layout, banners) ----
    MFMessageContentViewHooks& hooks() { return hooks_; }

    // ---- Geometry: resizing, snapshots (mf_message_content_view_geometry.h) ----
    void prepareContentViewForResizingWithSnapshotRect(const tv::TVRect& rect) {
        resizing_ = true;
        snapshotRect_ = rect;
        hooks_.layout->prepareContentViewForResizingWithSnapshotRect(*this, rect);
    }
    void endResizing() {
        resizing_ = false;
        hooks_.layout->endResizing(*this);
    }
    bool isPreparedForResizing() const { return resizing_; }
    const tv::TVRect& resizingSnapshotRect() const { return snapshotRect_; }
    void setPreviousContentSnapshot(std::shared_ptr<tv::TVView> snapshot) {
        hooks_.layout->setPreviousContentSnapshot(*this, std::move(snapshot));
    }
    void generateSnapshotImageWithCompletion(std::function<void(std::shared_ptr<tv::TVImage>)> completion) {
        hooks_.layout->generateSnapshotImageWithCompletion(*this, std::move(completion));
    }
    const std::shared_ptr<tv::TVView>& backgroundView() const { return backgroundView_; }
    bool delegateAnswers(uint32_t call) const { return delegateAnswers_(call); }
    void setFrame(const tv::TVRect& frame) override;
    void layoutMarginsDidChange() override;

    void prepareForReuse() { headerView_->prepareForReuse(); }
    void layoutSubviews() override;

    // MFMessageHeaderViewDelegate
    void headerViewDidChangeHeight(MFMessageHeaderView& headerView) override;
    void headerViewWillLayoutSubviews(MFMessageHeaderView& headerView) override;
    // MFMailWebProcessDelegate
    void webProcessDidCreateBrowserContextControllerLoadDelegate() override;
    void webProcessDidFinishDocumentLoadForURL(const std::string& url) override;
    void webProcessDidFinishLoadForURL(const std::string& url) override;
    void webProcessDidFailLoadingResourceWithURL(const std::string& url) override;
    void webProcessDidBlockLoadingResourceWithURL(const std::string& url) override;
    void webProcessDidWriteToPasteboard() override;

    // Internal, reached from the script messages and tests.
    void _expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset(double collapsed, double expanded);
    void _finishedReformattingMessage(bool reformatted);
    // The stored reformatting memory of the shown message (false when none).
    bool _shouldSkipReformatting() const;
    // The document loaded: attachments, the delegate, the content height.
    void _documentDidFinishLoading();
    // Measures the page's height at the view's width, reports it, sizes the
    // web view to it and takes the body's picture (the layout's default).
    void _measureContentHeight();
    void _stopMeasuringContentHeight() { ++measureGeneration_; }

private:
    class ScriptReceiver;
    void setUp_();
    // The context's S/MIME state: a signer whose trust needs the network
    // blocks content of type trust evaluation until the user asks again.
    void _updateSMIMEInfo(const compose::MFMessageLoadingContextSMIMEInfoRef& info, const compose::MFSMIMEErrorRef& error);
    void loadingContextContentAnalysisFoundSuggestions_(const std::vector<prim::Ref<prim::Object>>& suggestions,
                                                         const prim::Ref<prim::Error>& error);
    void loadingContextDidLoadEvent_(const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error);
    void _requestWebViewLoad();
    void showPlainText_(const compose::MFMessageLoadingContextEvent& event);
    void takeBodyPicture_();
    // Runs `then` once the page has the width (and the height, unless -1) given.
    void waitForPageSize_(int width, int height, int tries, std::function<void()> then);
    void reportHeight_();
    // The header as tall as its blocks want.
    void sizeHeaderToBlocks_();
    bool delegateAnswers_(uint32_t call) const { return delegate_ && (delegateFlags_ & call); }
    std::string picturePathForNumber_(uint64_t number) const;

    std::shared_ptr<bool> loadingAlive_;
    std::shared_ptr<compose::MFLoadEventObservation> loadObservation_;
    std::shared_ptr<compose::MFMessageLoadingContext::SMIMEObservation> smimeObservation_;
    std::shared_ptr<compose::MFMessageLoadingContext::ContentAnalysisObservation> analysisObservation_;
    std::shared_ptr<bool> indicatorPending_;
    std::shared_ptr<MFMessageHeaderView> headerView_;
    std::shared_ptr<tv::TVView> backgroundView_;
    std::shared_ptr<MFWebViewLoadingController> loadingController_;
    std::shared_ptr<MFMessageContentLoadingView> loadingView_;
    std::shared_ptr<MFMessageBodyPictureView> bodyPicture_;
    std::optional<tv::TVPoint> _pagePointForBodyPoint_(tv::TVPoint at) const;
    std::optional<tv::TVPoint> longPressStart_;
    bool draggingBody_ = false;
    std::shared_ptr<tv::TVLabel> plainTextBody_;
    std::unique_ptr<ScriptReceiver> scriptReceiver_;
    std::vector<std::string> scriptHandlerNames_;
    MFMessageContentViewHooks hooks_;
    MFQuotedContentAttributionRef footerAttribution_;
    MFConversationItemFooterViewRef footerView_;
    double laidOutFooterHeight_ = 0;
    void renderFooterAttribution_(const MFQuotedContentAttributionRef& attribution);

    uint64_t webProcessCrashCount_ = 0;
    uint32_t delegateFlags_ = 0;
    bool automaticallyCollapseQuotedContent_ = false;
    bool showMessageFooter_ = false;
    bool initiallyZoomsToShowAllContent_ = true;
    bool suppressScrolling_ = false;
    bool contentPaddingFollowsLayoutMargins_ = true;
    bool hasVisibleContent_ = false;
    bool showsBanners_ = true;
    bool zoomEnabled_ = true;
    bool allowLoadOfBlockedMessageContent_ = false;
    bool resizing_ = false;
    bool awaitingFirstPicture_ = false;
    bool documentLoaded_ = false;
    tv::TVRect snapshotRect_;
    MFMessageContentViewDelegate* delegate_ = nullptr;
    MFMessageContentViewDataSource* dataSource_ = nullptr;
    compose::MFMessageLoadingContextRef loadingContext_;
    std::optional<std::string> selectedHTML_;
    int64_t messageBlockingReason_ = 0;
    uint64_t blockedContentTypes_ = 0;
    MFMessageDisplayMetricsRef displayMetrics_;
    double initialScale_ = -1;
    tv::TVPoint initialContentOffset_;
    double contentHeight_ = 0;
    double measuredWidth_ = 0;
    double reportedHeight_ = -1;
    uint64_t pictureNumber_ = 0;
    uint64_t measureGeneration_ = 0;
};
using MFMessageContentViewRef = std::shared_ptr<MFMessageContentView>;

} // namespace tessel::quillon
