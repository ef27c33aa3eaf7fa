/*
 * Shows one message as a header, a body and an optional footer, where the body on screen is a PNG
 * picture of a page that a web view has loaded. Setting a loading context clears the old message's
 * state and observes the new context; its load event leads to a page load, then to a measurement
 * of the page's height, then to the picture, and the first picture ends the loading state. Work
 * that comes back late is recognised by two shared marks: a flag that turns false when the context
 * changes, and a number that grows with each measurement. Layout, attachments and blocked content
 * are handed to the hooks, which are called at fixed points of this path. Without a web engine the
 * message's text goes into a label, and the same closing steps are run by hand. Views are made
 * with create(), since the setup needs a shared owner to take weak references from.
 */
#include "mail/app/content/mf_message_content_view.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "mail/app/content/mf_load_blocked_content_banner_view.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_content_view_error.h"
#include "mail/app/content/mf_tap_preventing_recognizer.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/content/mf_store_controller.h"
#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_url.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {

const log::Logger& contentLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentView");
    return logger;
}

// The eight handlers the injected script posts to, in the order they are added.
constexpr const char* kScriptHandlerNames[] = {
    "MCVLog", "MCVError", "AttachmentNodeWasTapped", "FinishedParsingParcelinkNodes",
    "ExpandQuoteButtonTappedWithYOffset", "FinishedReformattingMessage", "FoundImageCIDAttachments", "TextSelected",
};

// Pages taller than this are cut there: the picture would not fit a texture.
constexpr double kMaximumContentHeight = 8000;
// Checks, 25 ms apart, while a resize is waited for before the page is
// measured or pictured (10 s): a loaded machine can take seconds to pass a
// resize to the page, and a picture taken before has the old size.
constexpr int kResizeChecks = 400;

// Gives the text before the first colon in lower case, so "TEL:555" gives "tel". A string without
// a colon gives an empty scheme, which matches none of the schemes compared with it.
std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// Null both for a missing context and for a message that is not kept in the library. Callers use
// the null to skip stored metadata, which only a library message has here.
mail::MFLibraryMessageRef libraryMessageOf(const compose::MFMessageLoadingContextRef& context) {
    return context ? std::dynamic_pointer_cast<mail::MFLibraryMessage>(context->message()) : nullptr;
}

} // namespace

// ---- Loading view ------------------------------------------------------------------------------

MFMessageContentLoadingView::MFMessageContentLoadingView()
    : indicator_(std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray)) {
    setBackgroundColor(tv::TVColor::whiteColor());
    setUserInteractionEnabled(false);
}

// The second argument has no name and no effect: the change is immediate. The indicator joins the
// view on the first call, whichever way that call sets it.
void MFMessageContentLoadingView::setLoadingIndicatorVisibleAnimated(bool visible, bool) {
    indicatorVisible_ = visible;
    if (indicator_->superview().get() != this) addSubview(indicator_);
    if (visible) indicator_->startAnimating();
    else indicator_->stopAnimating();
    setNeedsLayout();
}

void MFMessageContentLoadingView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto size = indicator_->sizeThatFits({0, 0});
    // Centred across and 24 from the top, whatever the height. In 320 wide bounds an indicator 20
    // wide starts at x = 150.
    indicator_->setFrame({(bounds().width() - size.width) / 2, 24, size.width, size.height});
}

// ---- Body picture ------------------------------------------------------------------------------

void MFMessageBodyPictureView::setPicturePath(std::string path) {
    path_ = std::move(path);
}

void MFMessageBodyPictureView::drawContent(tv::TVGraphics& graphics) const {
    // The path is empty before the first picture and again after a change of message; nothing is
    // drawn then.
    if (!path_.empty()) graphics.picture(path_, bounds());
}

// ---- Script messages ---------------------------------------------------------------------------

class MFMessageContentView::ScriptReceiver : public MFScriptMessageReceiver {
public:
    // A plain reference is enough, because the view owns the receiver through scriptReceiver_ and
    // so outlives it.
    explicit ScriptReceiver(MFMessageContentView& view) : view_(view) {}
    void attachmentNodeWasTapped(const MFAttachmentNodeTap& tap) override {
        view_.hooks_.attachments->attachmentNodeWasTapped(view_, tap);
    }
    void finishedParsingParcelinkNodes(const std::vector<MFParcelinkNodeEntry>& entries) override {
        view_.hooks_.attachments->finishedParsingParcelinkNodes(view_, entries);
    }
    void expandQuoteButtonTapped(const MFExpandQuoteOffsets& offsets) override {
        view_._expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset(offsets.currentOffsetTop, offsets.preOffsetTop);
    }
    void finishedReformattingMessage(bool reformatted) override { view_._finishedReformattingMessage(reformatted); }
    void foundImageCIDAttachments(const std::vector<MFImageCIDAttachment>& images) override {
        view_.hooks_.attachments->foundImageCIDAttachments(view_, images);
    }
    void textSelected(const std::string& html) override {
        // Stored before the delegate is told, so a delegate that reads selectedHTML() during the
        // call gets the new selection.
        view_.setSelectedHTML(html);
        if (view_.delegate_ && (view_.delegate_->messageContentViewDelegateCalls() & MFMessageContentViewDelegateDidChangeSelectedHTML))
            view_.delegate_->messageContentViewDidChangeSelectedHTML(view_, view_.selectedHTML_);
    }

private:
    MFMessageContentView& view_;
};

// ---- Life --------------------------------------------------------------------------------------

MFMessageContentView::MFMessageContentView()
    : headerView_(std::make_shared<MFMessageHeaderView>()),
      backgroundView_(std::make_shared<tv::TVView>()),
      loadingController_(MFWebViewLoadingController::make()),
      loadingView_(std::make_shared<MFMessageContentLoadingView>()),
      bodyPicture_(std::make_shared<MFMessageBodyPictureView>()),
      plainTextBody_(std::make_shared<tv::TVLabel>()),
      scriptReceiver_(std::make_unique<ScriptReceiver>(*this)) {}

std::shared_ptr<MFMessageContentView> MFMessageContentView::create(const tv::TVRect& frame) {
    // Setup cannot run in the constructor, where the object has no shared owner yet and
    // sharedView() could give nothing to hold weakly. The frame is set before setUp_, which reads
    // the bounds for the header's width.
    auto view = std::make_shared<MFMessageContentView>();
    view->setFrame(frame);
    view->setUp_();
    return view;
}

void MFMessageContentView::setUp_() {
    setBackgroundColor(tv::TVColor::clearColor());
    backgroundView_->setBackgroundColor(tv::TVColor::whiteColor());
    // Subviews are added from back to front: the background, then the body's picture, and the
    // header near the end of the setup.
    addSubview(backgroundView_);
    addSubview(bodyPicture_);
    plainTextBody_->setNumberOfLines(0);
    // The handlers below are stored by the web view, which this view reaches through its own
    // loading controller. They hold the view weakly, as a strong capture would let the two keep
    // each other alive.
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    if (const auto& web = webView()) {
        web->setNavigationPolicy([weak](const std::string& url, bool userInitiated) {
            auto self = weak.lock();
            // A view that is gone answers false, so the navigation does not take place.
            return self && self->decidePolicyForNavigation(url, userInitiated);
        });
        web->setFirstPaintHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            // The first paint reaches the view tree with the page's picture,
            // taken once the page is measured at the view's width (a reload
            // after a crash is measured again).
            self->awaitingFirstPicture_ = true;
            // Opens the once-per-load gate of _documentDidFinishLoading again. A reload that does
            // not pass through _loadWebView would otherwise find documentLoaded_ still true, and
            // its finish would be ignored: no new measurement and no new picture.
            self->documentLoaded_ = false;
        });
        web->setLoadFailedHandler([weak](const std::string&, const std::string& error) {
            if (auto self = weak.lock()) self->webViewDidFailNavigation(error);
        });
        web->setLoadFinishedHandler([weak] {
            if (auto self = weak.lock()) {
                // The document step comes first: it starts the attachments and tells the delegate
                // before the shown detector results are reported.
                self->_documentDidFinishLoading();
                self->_reportShownDataDetectorEvents();
            }
        });
        web->setWebProcessTerminatedHandler([weak](webkit::WebProcessTerminationReason reason) {
            // Our own kill (a reset) is no crash.
            if (reason == webkit::WebProcessTerminationReason::TerminatedByAPI) return;
            if (auto self = weak.lock()) self->webViewWebContentProcessDidTerminate();
        });
        web->setWebProcessUnresponsiveHandler([weak] {
            if (auto self = weak.lock()) self->webViewWebProcessDidBecomeUnresponsive();
        });
        web->setShowCustomSheetForElementHandler([weak](const webkit::ActivatedElementInfo& element) {
            auto self = weak.lock();
            return self && self->_webViewShowCustomSheetForElement(element);
        });
        webkit::WebView::DragDelegate drag;
        drag.sessionWillBegin = [weak](const webkit::DragSession& session) {
            if (auto self = weak.lock()) self->hooks_.attachments->webViewDragSessionWillBegin(*self, session);
        };
        drag.sessionDidEnd = [weak](const webkit::DragSession& session, webkit::DragOperation operation) {
            if (auto self = weak.lock()) self->hooks_.attachments->webViewDragSessionDidEnd(*self, session, operation);
        };
        drag.adjustedItemProviders = [weak](const webkit::DragItemProviderRef& given,
                                            const std::vector<webkit::DragRepresentedObject>& objects,
                                            const prim::Ref<prim::Dictionary>& additional) {
            // A drag can outlast the view. The provider then goes back unchanged as the one item,
            // so the drag still carries what the engine gave.
            auto self = weak.lock();
            return self ? self->hooks_.attachments->webViewAdjustedItemProviders(*self, given, objects, additional)
                        : std::vector<webkit::DragItemProviderRef>{given};
        };
        drag.dataOwner = [weak](const webkit::DragSession& session) {
            auto self = weak.lock();
            return self ? self->hooks_.attachments->webViewDataOwnerForDragSession(*self, session) : int64_t(1);
        };
        // A preview of ours replaces the engine's; none leaves its own.
        drag.previewForLiftingItem = [weak](const webkit::DragItemProviderRef& item) -> std::any {
            auto self = weak.lock();
            auto preview = self ? self->hooks_.attachments->webViewPreviewForLiftingItem(*self, item) : nullptr;
            return preview ? std::any(preview) : std::any();
        };
        drag.previewForCancellingItem = [weak](const webkit::DragItemProviderRef& item, const std::any& given) -> std::any {
            auto self = weak.lock();
            auto preview = self ? self->hooks_.attachments->webViewPreviewForCancellingItemWithDefault(*self, item, given)
                                : nullptr;
            // Unlike the lifting preview above, the fallback here is the preview the engine passed
            // in, not an empty value.
            return preview ? std::any(preview) : given;
        };
        web->setDragDelegate(std::move(drag));
        // A finger held on the page is the engine's long press at that
        // point of the page; moved on from there, it drags what it lies on.
        auto longPress = std::make_shared<tv::TVLongPressGestureRecognizer>([weak](tv::TVGestureRecognizer& recognizer) {
            auto self = weak.lock();
            if (!self) return;
            switch (recognizer.state()) {
            case tv::TVGestureRecognizerState::Began:
                self->_bodyLongPressed(recognizer);
                break;
            case tv::TVGestureRecognizerState::Changed:
                self->_bodyLongPressMoved(recognizer);
                break;
            case tv::TVGestureRecognizerState::Ended:
            case tv::TVGestureRecognizerState::Cancelled:
                self->_bodyLongPressEnded();
                break;
            default:
                break;
            }
        });
        // The recognizer goes on one view only: the layout hook's touch view when there is one,
        // else the picture. The handlers convert the finger's place into the picture's coordinates
        // themselves, so they work the same for both.
        if (auto touches = hooks_.layout->bodyTouchView(*this)) touches->addGestureRecognizer(longPress);
        else bodyPicture_->addGestureRecognizer(longPress);
        for (const char* name : kScriptHandlerNames) {
            // Captured only to be compared with the current web view in didReceiveScriptMessage.
            // It is not dereferenced there, so it may point to a web view that has been replaced.
            const webkit::WebView* from = web.get();
            const std::string key = name;
            _addScriptHandlerForKeyHandler(key, [weak, from, key](const std::string& json) {
                if (auto self = weak.lock()) self->didReceiveScriptMessage(from, key, json);
            });
        }
    } else {
        // The only trace of a missing engine at setup. The rest of the class tests webView()
        // before use, and loadingContextDidLoadEvent_ takes the plain text way.
        contentLog().notice("#Warning #MessageLoading %p: no web engine: bodies show as plain text", static_cast<void*>(this));
    }
    messageBlockingReason_ = 0;
    initialScale_ = -1;
    headerView_->setFrame({0, 0, bounds().width(), 0});
    headerView_->setDelegate(this);
    addSubview(headerView_);
    loadingView_->setFrame(tv::TVRectZero);
    loadingController_->setWebProcessDelegate(std::static_pointer_cast<MFMailWebProcessDelegate>(
        std::static_pointer_cast<MFMessageContentView>(sharedView())));
    // The page's strings are looked up here, once per view, and handed over as one dictionary, so
    // the script needs no access to the localisation.
    auto strings = prim::Dictionary::make();
    for (const char* key : {"SHOW_QUOTED_CONTENT", "SEE_MORE", "SEE_MORE_FROM"})
        strings->set(key, MFLocalizedString(key));
    webViewConstants().setObjectForKey(strings, "localizedStrings");
    // These are starting values. The setters for collapsing, blocking and scale write the same
    // keys later, so a key renamed here must be renamed there too. The 1 for showRemoteImages fits
    // the blocking reason of 0 set above.
    webViewConstants().setObjectForKey(prim::ValueArg(bool(automaticallyCollapseQuotedContent_)).get(), "collapseQuotedContent");
    webViewConstants().setObjectForKey(prim::ValueArg(int64_t(1)).get(), "showRemoteImages");
    webViewConstants().setObjectForKey(prim::ValueArg(initialScale_).get(), "initial-scale");
    // A double tap on the message is taken here: it neither zooms nor reaches
    // what lies under the finger a second time.
    auto doubleTapGuard = std::make_shared<MFTapPreventingRecognizer>();
    doubleTapGuard->setNumberOfTapsRequired(2);
    addGestureRecognizer(doubleTapGuard);
    // Told last, when the subviews, the handlers and the page constants are all in place for the
    // hook to build on.
    hooks_.layout->didSetUp(*this);
}

void MFMessageContentView::setFrame(const tv::TVRect& frame) {
    // The base takes the frame first, so the hook reads the new bounds. The hook is tested because
    // a frame may be set while there is none.
    tv::TVView::setFrame(frame);
    if (hooks_.layout) hooks_.layout->frameDidChange(*this);
}

void MFMessageContentView::layoutMarginsDidChange() { hooks_.layout->layoutMarginsDidChange(*this); }

MFMessageContentView::~MFMessageContentView() {
    // The layout hook is told first, while the members it may read are all still there.
    hooks_.layout->willTearDown(*this);
    // The shared controller is given the web view's raw pointer, so it has to forget it while the
    // web view still exists.
    if (webView()) patternspotter::PSDataDetectorController::sharedController().forgetView(webView().get());
    // Together with the two flags below, this marks whatever is still under way as out of date.
    // The observers are cancelled as well, so that nothing new is queued for a view on its way
    // out.
    ++measureGeneration_;
    if (loadObservation_) loadObservation_->cancel();
    if (smimeObservation_) smimeObservation_->cancel();
    if (analysisObservation_) analysisObservation_->cancel();
    if (loadingAlive_) *loadingAlive_ = false;
    if (indicatorPending_) *indicatorPending_ = false;
    // The header keeps a delegate that is this view, and the loading controller reports to it too.
    // Both are cleared here, because either may be held by someone else and live longer.
    headerView_->setDelegate(nullptr);
    loadingController_->setWebProcessDelegate(nullptr);
    if (const auto& web = webView()) {
        web->setNavigationPolicy(nullptr);
        web->setFirstPaintHandler(nullptr);
        web->setLoadFinishedHandler(nullptr);
        web->setLoadFailedHandler(nullptr);
        web->setWebProcessTerminatedHandler(nullptr);
        web->setWebProcessUnresponsiveHandler(nullptr);
        web->setShowCustomSheetForElementHandler(nullptr);
        web->setDragDelegate({});
    }
    std::error_code ec;
    // The picture file belongs to this view and no one else removes it. The error code form does
    // not throw, which matters in a destructor; a file already gone is no problem.
    if (!bodyPicture_->picturePath().empty()) std::filesystem::remove(bodyPicture_->picturePath(), ec);
}

void MFMessageContentView::setDelegate(MFMessageContentViewDelegate* delegate) {
    // The delegate is a raw pointer and not owned, so its owner has to set null before it goes
    // away. The set of calls it answers is asked for once here and kept in delegateFlags_.
    delegate_ = delegate;
    delegateFlags_ = delegate ? delegate->messageContentViewDelegateCalls() : 0;
}

// ---- Showing a message ------------------------------------------------------------------------

void MFMessageContentView::setLoadingContext(const compose::MFMessageLoadingContextRef& context) {
    // Setting the same context again does nothing, so it does not reload the page. This also
    // covers null after null: the clearing below runs only when a context is really left.
    if (context == loadingContext_) return;
    // 1. Everything started for the old context ends with it.
    if (loadObservation_) loadObservation_->cancel();
    loadObservation_.reset();
    if (smimeObservation_) smimeObservation_->cancel();
    smimeObservation_.reset();
    if (analysisObservation_) analysisObservation_->cancel();
    analysisObservation_.reset();
    // Cancelling an observer does not take back blocks already queued on the main thread. Those
    // share this flag and stop when they find it false. The new context gets a flag of its own
    // below; setting the old one true again would revive the old message's blocks.
    if (loadingAlive_) *loadingAlive_ = false;
    loadingContext_ = context;
    loadingAlive_ = std::make_shared<bool>(true);
    // 2. A clean view for the new one.
    setHasVisibleContent(false);
    // Cleared before the new observers are added, because the signature observer may report at
    // once and set a bit that has to stay.
    blockedContentTypes_ = 0;
    hooks_.blockedContent->removeAllBanners(*this);
    hooks_.layout->stopObservingContentHeight(*this);
    renderFooterAttribution_(MFQuotedContentAttribution::unknownAttribution());
    headerView_->displayMessage(context);
    selectedHTML_.reset();
    // The old message's picture never stands for the new one.
    if (!bodyPicture_->picturePath().empty()) {
        std::error_code ec;
        std::filesystem::remove(bodyPicture_->picturePath(), ec);
        bodyPicture_->setPicturePath({});
    }
    plainTextBody_->setText({});
    // A height of 0 silences reportHeight_ and lets the layout give the body the room below the
    // header. The -1 equals no real height, so the new message's height is reported even when it
    // is the same as the old one's.
    contentHeight_ = 0;
    reportedHeight_ = -1;
    documentLoaded_ = false;
    awaitingFirstPicture_ = false;
    // 3.
    if (!context) {
        // Reached only when a context was set before. Its load is stopped, and the indicator is
        // hidden by hand as no picture will come to do it.
        clearMessage();
        contentLog().notice("#Warning #MessageLoading %p: set nil loading context, removing loading indicator",
                            static_cast<void*>(this));
        setLoadingIndicatorVisible(false);
        return;
    }
    // 4.
    const auto message = context->message();
    contentLog().notice("#Warning #MessageLoading %p: set loading context: %{public}s", static_cast<void*>(this),
                        message ? message->messageID() : std::string("(no message)"));
    // 5. The footer's attribution, asked on a later turn (the owner is
    // usually still configuring the view).
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    auto alive = loadingAlive_;
    // Both are needed: without a data source or a message the footer keeps the unknown attribution
    // rendered above.
    if (dataSource_ && message) {
        prim::Promise<MFQuotedContentAttributionRef> promise;
        dispatch::Queue::main()->async([promise, weak, message] {
            auto self = weak.lock();
            // The data source is read again on the later turn, so one that was replaced or removed
            // in between is respected. No view, no source or no answer all end in the unknown
            // attribution, and the promise is fulfilled either way.
            auto* ds = self ? self->dataSource_ : nullptr;
            auto attribution = ds ? ds->messageContentViewQuotedContentAttributionForMessage(*self, message) : nullptr;
            promise.succeed(attribution ? attribution : MFQuotedContentAttribution::unknownAttribution());
        });
        promise.future().onSuccess(dispatch::Queue::main(), [weak, alive](const MFQuotedContentAttributionRef& a) {
            auto self = weak.lock();
            // Without the flag, a slow answer for the previous message would be rendered over the
            // footer of the current one.
            if (self && *alive) self->renderFooterAttribution_(a);
        });
    }
    // 6.
    webViewConstants().setObjectForKey(prim::ValueArg(bool(_shouldSkipReformatting())).get(), "shouldSkipReformatting");
    // Like the constant above, this has to come after loadingContext_ is set, since both look at
    // the current message, and before the load event that starts the page.
    _updateDataDetectionContext();
    showDelayedProgressUI();
    // 7. Loads of the context come back on the main thread.
    loadObservation_ = compose::MFAddLoadEventObserver(
        context, [weak, alive](const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error) {
            // The event and the error are captured by value, so they are still there when the main
            // thread gets to them. The flag is tested on that turn, not when the block is queued.
            dispatch::Queue::main()->async([weak, alive, event, error] {
                auto self = weak.lock();
                if (self && *alive) self->loadingContextDidLoadEvent_(event, error);
            });
        });
    // Found on the loading thread; the banners are the main thread's.
    analysisObservation_ = context->addContentAnalysisObserver(
        [weak, alive](const std::vector<prim::Ref<prim::Object>>& found, const prim::Ref<prim::Error>& error) {
            dispatch::Queue::main()->async([weak, alive, found, error] {
                auto self = weak.lock();
                if (self && *alive) self->loadingContextContentAnalysisFoundSuggestions_(found, error);
            });
        });
    // Reported on the main thread, and at once when the state is known.
    smimeObservation_ = context->addSMIMEObserver(
        [weak, alive](const compose::MFMessageLoadingContextSMIMEInfoRef& info, const compose::MFSMIMEErrorRef& error) {
            auto self = weak.lock();
            if (self && *alive) self->_updateSMIMEInfo(info, error);
        });
}

void MFMessageContentView::_updateSMIMEInfo(const compose::MFMessageLoadingContextSMIMEInfoRef& info,
                                            const compose::MFSMIMEErrorRef&) {
    // Each step may be missing: no information, no signer, or a signer without trust details. All
    // of them leave the blocked types as they are.
    const auto signer = info ? info->firstSigner() : nullptr;
    const auto& trust = signer ? signer->signingCertificateTrustInfo : nullptr;
    // The bit is added to the others and not taken away here, even when a later report no longer
    // needs the network. Only a change of context clears it in this code path.
    if (trust && trust->needsNetworkTrustEvaluation)
        setBlockedContentTypes(blockedContentTypes() | MFBlockedContentTypeTrustEvaluation);
}

void MFMessageContentView::loadingContextContentAnalysisFoundSuggestions_(
    const std::vector<prim::Ref<prim::Object>>& suggestions, const prim::Ref<prim::Error>& error) {
    // The error is logged only. The suggestions are passed on all the same, since the hook is also
    // the place that handles an empty list.
    if (error)
        contentLog().error("#Warning #MessageLoading %p: content analysis failed: %{public}s", static_cast<void*>(this),
                           error->description().c_str());
    hooks_.blockedContent->contentAnalysisFoundSuggestions(*this, suggestions);
}

void MFMessageContentView::loadingContextDidLoadEvent_(const compose::MFMessageLoadingContextEvent& event,
                                                       const prim::Ref<prim::Error>& error) {
    // Attachments are installed before the page is asked for, so that they are known when the page
    // refers to them. An event without content has none to install, but still loads a page: the
    // content URL answers it with a short notice.
    if (event.content) hooks_.attachments->installAttachmentsForEvent(*this, event);
    _updateDataDetectionResults(event);
    if (webView()) _requestWebViewLoad();
    else showPlainText_(event);
    (void)error;
    hooks_.blockedContent->updateBannersForEvent(*this, event);
}

// The request goes through the blocked-content hook and not straight to _loadWebView, which leaves
// it to the hook when the page is loaded and whether it is shown.
void MFMessageContentView::_requestWebViewLoad() { hooks_.blockedContent->requestWebViewLoad(*this); }

void MFMessageContentView::_loadWebView(bool showMessage) {
    if (!loadingContext_) return;
    // The crash count is per load: a fresh load has all its retries again. Retries themselves do
    // not come through here, or the limit would not be reached.
    webProcessCrashCount_ = 0;
    documentLoaded_ = false;
    awaitingFirstPicture_ = false;
    if (showMessage) loadingController_->requestWebViewLoadWithContext(loadingContext_);
    else loadingController_->requestWebViewLoadWithoutShowingMessageWithContext(loadingContext_);
}

void MFMessageContentView::showPlainText_(const compose::MFMessageLoadingContextEvent& event) {
    std::string text;
    if (!event.content) {
        text = MFLocalizedString("MESSAGE_UNAVAILABLE");
    } else {
        // Takes the first part whose type starts with "text/". With image/png, text/plain and
        // text/html in that order, the text/plain part is shown and the loop ends.
        for (const auto& item : loadingContext_->content())
            if (item.mimeType.rfind("text/", 0) == 0) {
                text.assign(item.data.begin(), item.data.end());
                break;
            }
        // Also reached when the first text part exists but is empty. The whole message is then
        // parsed for its text; a message without data leaves the label blank.
        if (text.empty() && loadingContext_->message()) {
            const auto data = loadingContext_->message()->messageData();
            if (!data.empty()) text = mail::MFParseMimeMessage(data).textBody();
        }
    }
    plainTextBody_->setText(text);
    if (plainTextBody_->superview().get() != this) insertSubviewAboveSubview(plainTextBody_, bodyPicture_.get());
    // The 32 are the side margins of 16 that layoutSubviews gives the label, and the 16 below are
    // its margins of 8 above and below. In a view 320 wide the text is fitted to 288, and text 100
    // high makes a content height of 116.
    const double width = std::max(0.0, bounds().width() - 32);
    contentHeight_ = plainTextBody_->sizeThatFits({width, 0}).height + 16;
    hooks_.layout->contentHeightDidChange(*this);
    // No engine will report the end of this load, so the flag is set and the delegate told here.
    documentLoaded_ = true;
    if (delegateAnswers_(MFMessageContentViewDelegateDidFinishLoadingMessage))
        delegate_->messageContentViewDidFinishLoadingMessage(*this);
    setNeedsLayout();
    reportHeight_();
    // Run by hand for the same reason: no picture is taken on this path, and these steps remove
    // the loading indicator and make the content count as visible.
    _webViewRenderingProgressDidFirstPaint();
}

void MFMessageContentView::reload() { loadingController_->reload(); }

void MFMessageContentView::clearMessage() {
    // The load is stopped first, so that it does not go on adding to the banners and attachments
    // that are cleared after it.
    loadingController_->stopLoading();
    hooks_.layout->removePreviousContentSnapshot(*this, false);
    hooks_.layout->stopObservingContentHeight(*this);
    hooks_.blockedContent->removeAllBanners(*this);
    hooks_.attachments->clearAttachments(*this);
}

// ---- Options mirrored into the page ------------------------------------------------------------

void MFMessageContentView::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    // Metrics that are equal by value change nothing, which spares a new layout when an owner sets
    // them again on every pass.
    if (MFDisplayMetricsEqual(metrics, displayMetrics_)) return;
    displayMetrics_ = std::move(metrics);
    headerView_->setDisplayMetrics(displayMetrics_);
    // The footer may not exist yet. It then gets the metrics kept in displayMetrics_ when
    // setShowMessageFooter makes it.
    if (footerView_) footerView_->setDisplayMetrics(MFConversationItemFooterMetricsFromDisplayMetrics(displayMetrics_));
    hooks_.layout->displayMetricsDidChange(*this);
    setNeedsLayout();
}

// ---- The footer ------------------------------------------------------------------------------------

void MFMessageContentView::setShowMessageFooter(bool show) {
    if (show == showMessageFooter_) return;
    showMessageFooter_ = show;
    if (!show) {
        // The footer is only taken out of the view tree, not destroyed. Showing it again reuses
        // it, with its buttons and its attribution.
        if (footerView_) footerView_->removeFromSuperview();
    } else {
        if (!footerView_) {
            footerView_ = std::make_shared<MFConversationItemFooterView>();
            footerView_->initWithFrame({0, 0, bounds().width(), 0});
            footerView_->setDelegate(this);
            std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
            footerView_->seeMoreButton()->addTargetActionForControlEvents(
                [weak](tv::TVControl&, const tv::TVEvent*) {
                    auto self = weak.lock();
                    // The button lies in the footer and knows no quote's place in the page, so
                    // both offsets are zero. A tap inside the page comes through
                    // _expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset with real ones.
                    if (self && self->delegateAnswers_(MFMessageContentViewDelegateExpandQuoteAtScrollOffset))
                        self->delegate_->messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(*self, {0, 0}, {0, 0});
                },
                tv::TVControlEventTouchUpInside);
            footerView_->revealActionsButton()->addTargetActionForControlEvents(
                [weak](tv::TVControl&, const tv::TVEvent*) {
                    auto self = weak.lock();
                    if (self && self->delegateAnswers_(MFMessageContentViewDelegateDidTapRevealActionsButton))
                        self->delegate_->messageContentViewDidTapRevealActionsButton(*self);
                },
                tv::TVControlEventTouchUpInside);
            footerView_->setDisplayMetrics(MFConversationItemFooterMetricsFromDisplayMetrics(displayMetrics_));
            // The attribution may have arrived while there was no footer. It was kept for this
            // moment.
            if (footerAttribution_) footerView_->render(*footerAttribution_);
        }
        addSubview(footerView_);
    }
    hooks_.layout->showMessageFooterDidChange(*this);
    setNeedsLayout();
    reportHeight_();
}

double MFMessageContentView::footerHeight() const {
    // A hidden footer keeps its frame, so the flag is asked too; otherwise the reported height
    // would still include it.
    return showMessageFooter_ && footerView_ ? footerView_->frame().height() : 0;
}

void MFMessageContentView::renderFooterAttribution_(const MFQuotedContentAttributionRef& attribution) {
    // Kept even without a footer, since one can be made later.
    footerAttribution_ = attribution;
    if (footerView_ && attribution) footerView_->render(*attribution);
}

void MFMessageContentView::footerViewDidChangeHeight(MFConversationItemFooterView& footer) {
    // Changes under half a point are ignored, so that a layout that moves the height by a rounding
    // error does not start another one. From 44 to 44.3 nothing happens; from 44 to 60 the view is
    // laid out and the height reported again.
    if (std::abs(footer.frame().height() - laidOutFooterHeight_) < 0.5) return;
    laidOutFooterHeight_ = footer.frame().height();
    hooks_.layout->headerOrFooterDidChangeHeight(*this);
    setNeedsLayout();
    reportHeight_();
}

void MFMessageContentView::setAutomaticallyCollapseQuotedContent(bool collapse) {
    automaticallyCollapseQuotedContent_ = collapse;
    webViewConstants().setObjectForKey(prim::ValueArg(bool(collapse)).get(), "collapseQuotedContent");
}

void MFMessageContentView::setMessageBlockingReason(int64_t reason) {
    messageBlockingReason_ = reason;
    // Any reason but 0 turns remote images off: 0 writes 1, and 2 writes 0. Only the constant
    // changes here; no load is started.
    webViewConstants().setObjectForKey(prim::ValueArg(int64_t(reason == 0 ? 1 : 0)).get(), "showRemoteImages");
}

void MFMessageContentView::setInitialScale(double scale) {
    initialScale_ = scale;
    webViewConstants().setObjectForKey(prim::ValueArg(scale).get(), "initial-scale");
}

void MFMessageContentView::loadBlockedContent() { hooks_.blockedContent->loadBlockedContent(*this); }
void MFMessageContentView::loadBestAlternativePartIfNecessary() {
    hooks_.blockedContent->loadBestAlternativePartIfNecessary(*this);
}
void MFMessageContentView::loadRemainingMessageContentIfNecessary() {
    hooks_.blockedContent->loadRemainingMessageContentIfNecessary(*this);
}

// ---- Visible content and the loading indicator --------------------------------------------------

void MFMessageContentView::setHasVisibleContent(bool visible) {
    // Only real changes go on, so the delegate hears once when content appears and not again with
    // every new picture.
    if (visible == hasVisibleContent_) return;
    hasVisibleContent_ = visible;
    if (visible && delegateAnswers_(MFMessageContentViewDelegateDidDisplayContent))
        delegate_->messageContentViewDidDisplayContent(*this);
    // Posted for both directions, also when the content goes away, so an observer has to ask the
    // view which of the two it was.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMessageContentViewDidAppearNotification, this);
}

void MFMessageContentView::showDelayedProgressUI() {
    loadingView_->setAlpha(1);
    if (loadingView_->superview().get() != this) addSubview(loadingView_);
    setNeedsLayout();
    // Switches off the timer of an earlier call, so that only the latest one can show the
    // indicator. The flag is shared with the block, because the timer itself is not cancelled.
    if (indicatorPending_) *indicatorPending_ = false;
    auto pending = std::make_shared<bool>(true);
    indicatorPending_ = pending;
    auto alive = loadingAlive_;
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(static_cast<int>(kDelayedProgressIndicatorSeconds * 1000)),
                                        [weak, pending, alive] {
                                            auto self = weak.lock();
                                            // Two separate reasons to stay quiet: the indicator
                                            // has been shown or hidden since, or the message has
                                            // changed. The second flag is null when no context was
                                            // ever set, hence the extra test.
                                            if (!self || !*pending || (alive && !*alive)) return;
                                            contentLog().notice("#Warning #MessageLoading %p: showing delayed progress indicator",
                                                                static_cast<void*>(self.get()));
                                            self->setLoadingIndicatorVisible(true);
                                        });
}

void MFMessageContentView::setLoadingIndicatorVisibleAnimated(bool visible, bool animated) {
    // A direct call overrules the timer. A message that appears before the delay is over hides the
    // indicator here, and the late timer then does nothing, so the indicator does not flash over
    // finished content.
    if (indicatorPending_) *indicatorPending_ = false;
    indicatorPending_.reset();
    const bool wasVisible = loadingView_->isLoadingIndicatorVisible();
    contentLog().notice("#Warning #MessageLoading %p: loadingIndicatorVisible=%{public}s (view: %p wasVisible %{public}s)",
                        static_cast<void*>(this), visible ? "YES" : "NO", static_cast<void*>(loadingView_.get()),
                        wasVisible ? "YES" : "NO");
    loadingView_->setAlpha(1);
    if (visible && loadingView_->superview().get() != this) addSubview(loadingView_);
    loadingView_->setLoadingIndicatorVisibleAnimated(visible, animated);
    // Told on every call, also when the visibility stays as it was. A delegate that cares only
    // about changes has to compare.
    if (delegateAnswers_(MFMessageContentViewDelegateLoadingIndicatorDidChangeVisibility))
        delegate_->messageContentViewLoadingIndicatorDidChangeVisibility(*this, loadingView_->isLoadingIndicatorVisible());
    if (!visible) {
        // TouchViews pictures have no time: the fade ends at once.
        loadingView_->setAlpha(0);
        loadingView_->removeFromSuperview();
    }
}

// Runs when the first picture of a load is in place, or at the end of the plain text way. The
// scroll position is restored while the loading view still covers the body, so the content is not
// seen jumping. The snapshot of the previous content goes only after the new one can be seen, and
// the visible flag is set last, so whoever it notifies finds the view finished.
void MFMessageContentView::_webViewRenderingProgressDidFirstPaint() {
    // 1.
    if (initialContentOffset_.x > 0 || initialContentOffset_.y > 0)
        hooks_.layout->scrollToContentOffset(*this, initialContentOffset_);
    // 2.
    if (delegateAnswers_(MFMessageContentViewDelegateDidFinishFirstPaint))
        delegate_->messageContentViewDidFinishFirstPaint(*this);
    // 3.
    contentLog().notice("#Warning #MessageLoading %p: rendering progress did first paint, removing loading indicator",
                        static_cast<void*>(this));
    setLoadingIndicatorVisible(false);
    // 4.
    if (initiallyZoomsToShowAllContent_) hooks_.layout->zoomToMinimumScale(*this);
    // 5.
    hooks_.layout->removePreviousContentSnapshot(*this, true);
    // 6.
    setHasVisibleContent(true);
}

// ---- Selection, quotes, reformatting -----------------------------------------------------------

const std::string& MFMessageContentView::selectedHTML() const {
    // A static string gives the returned reference something that outlives the call when nothing
    // is selected.
    static const std::string none;
    return selectedHTML_ ? *selectedHTML_ : none;
}

void MFMessageContentView::setSelectedHTML(std::optional<std::string> html) { selectedHTML_ = std::move(html); }

void MFMessageContentView::_expandQuoteWithCollapsedBlockquoteOffsetExpandedOffset(double collapsed, double expanded) {
    if (!delegateAnswers_(MFMessageContentViewDelegateExpandQuoteAtScrollOffset)) return;
    // The header lies above the page in this view, so its height is taken off both offsets. With a
    // header of 90, a collapsed offset of 400 is passed on as 310.
    const double header = headerView_->frame().height();
    delegate_->messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(*this, {0, collapsed - header},
                                                                            {0, expanded - header});
}

void MFMessageContentView::_finishedReformattingMessage(bool reformatted) {
    auto library = libraryMessageOf(loadingContext_);
    if (!library) return;
    // The stored value answers "skip next time?", so it is the reverse of the argument: a message
    // that was reformatted stores "0", one that needed nothing stores "1". _shouldSkipReformatting
    // compares with exactly this "1".
    const std::string value = reformatted ? "0" : "1";
    const std::vector<uint8_t> bytes(value.begin(), value.end());
    library->setMetadataValueForKey("SkipMessageReformat", &bytes);
}

bool MFMessageContentView::_shouldSkipReformatting() const {
    auto library = libraryMessageOf(loadingContext_);
    // The user default turns off only the reading of the stored answer;
    // _finishedReformattingMessage goes on writing it. Not skipping is the fallback in every
    // doubtful case, at the cost of doing the work again.
    if (!library || gnd::GndUserDefaults::standardUserDefaults().boolForKey("DisableDisplayInfoCache")) return false;
    const auto stored = library->metadataValueForKey("SkipMessageReformat");
    return stored && std::string(stored->begin(), stored->end()) == "1";
}

// ---- Script calls and messages -----------------------------------------------------------------

std::string MFMessageContentView::javaScriptCallExpression(const std::string& name, const std::string& argumentsJSON) {
    // The arguments go in as script source, so they have to be a JSON array already. Name "f" with
    // "[1]" gives _try_catch_wrap(f).apply(null, [1]); and empty arguments count as "[]".
    return "_try_catch_wrap(" + name + ").apply(null, " + (argumentsJSON.empty() ? std::string("[]") : argumentsJSON) + ");";
}

prim::Future<std::optional<std::string>> MFMessageContentView::_executeJavaScriptMethodArguments(
    const std::string& name, const std::string& argumentsJSON) {
    return _executeJavaScriptExpression(javaScriptCallExpression(name, argumentsJSON));
}

prim::Future<std::optional<std::string>> MFMessageContentView::_executeJavaScriptExpression(const std::string& expression) {
    prim::Promise<std::optional<std::string>> promise;
    const auto& web = webView();
    if (!web) {
        // Without a web view the future fails right away, so a caller handles this like any other
        // script error.
        promise.fail(prim::makeError("WKErrorDomain", 1, "No web view to run the script in."));
        return promise.future();
    }
    web->evaluateJavaScript(expression, [promise](std::optional<std::string> json, std::string error) {
        // There are three outcomes. A real value is passed on as its JSON text. An error counts
        // only when no value came with it. What is left, such as "null", "undefined" or an empty
        // text, succeeds with none, so a script without a result is not taken for a failure.
        if (json && !json->empty() && *json != "null" && *json != "undefined") promise.succeed(std::optional<std::string>(*json));
        else if (!json && !error.empty()) promise.fail(prim::makeError("WKErrorDomain", 4, error));
        else promise.succeed(std::optional<std::string>());
    });
    return promise.future();
}

void MFMessageContentView::_addScriptHandlerForKeyHandler(const std::string& name,
                                                          std::function<void(const std::string& json)> handler) {
    const auto& web = webView();
    if (!web) {
        // A missing web view is a programming error here and ends the process. Callers test for it
        // first, as setUp_ does by adding its handlers only inside the web view branch.
        contentLog().fault("Invalid parameter not satisfying: %{public}s", std::string("webView"));
        std::fprintf(stderr, "Invalid parameter not satisfying: webView\n");
        std::abort();
    }
    // The list is what didReceiveScriptMessage checks names against; a handler added to the web
    // view alone would have its messages dropped there.
    scriptHandlerNames_.push_back(name);
    web->addScriptMessageHandler(name, std::move(handler));
}

void MFMessageContentView::didReceiveScriptMessage(const webkit::WebView* from, const std::string& name,
                                                   const std::string& json) {
    // Drops messages from a web view that is no longer the current one, which belong to a page
    // that has been replaced. Only the addresses are compared.
    if (!from || from != webView().get()) return;
    if (std::find(scriptHandlerNames_.begin(), scriptHandlerNames_.end(), name) == scriptHandlerNames_.end()) return;
    MFScriptMessageRouter(*scriptReceiver_).routeMessage(name, json);
}

// ---- Navigation and the web-content process ------------------------------------------------------

bool MFMessageContentView::decidePolicyForNavigation(const std::string& url, bool userInitiated) {
    const std::string scheme = schemeOf(url);
    // The colon is added because schemeOf needs one to find a scheme at all. Both sides come out
    // in lower case, so the comparison ignores case. This is the only branch that lets a page load
    // in the view.
    if (scheme == schemeOf(std::string(MFMessageContentURLProtocol::scheme()) + ":")) {
        // The page goes: so does its selection.
        selectedHTML_.reset();
        return true;
    }
    if (scheme == "x-corvex-data-detectors" || scheme == "tel" || scheme == "vistacall") {
        // These links stand for an action and not for a page. The action is performed, and the
        // false keeps the message where it is.
        _performDataDetectorDefaultActionForURL(url);
        return false;
    }
    if (!userInitiated) {
        // WebKitGTK does not say which frame a navigation targets: one that no
        // reader started is a frame's own (an iframe) and goes nowhere.
        contentLog().error(
            "Blocking navigation action for request whose target frame is not the main frame (iframe, probably): %{public}s",
            url);
        return false;
    }
    (void)MFStoreController::openPossibleStoreURL(url);
    // Whatever the store controller makes of the link, the web view stays on the message.
    return false;
}

void MFMessageContentView::webViewDidFailNavigation(const std::string& error) {
    contentLog().error("** Message Content View did fail navigation: %{public}s", error);
}

void MFMessageContentView::webViewWebContentProcessDidTerminate() {
    ++webProcessCrashCount_;
    // Read now, before the retry or the notice page changes it; the notice is later loaded under
    // this address.
    const std::string url = webView() ? webView()->URL() : std::string();
    contentLog().error("#WebViewLoading webViewWebContentProcessDidTerminate %{public}s (pid: %d; crash count: %ld)", url,
                       static_cast<int>(getpid()), static_cast<long>(webProcessCrashCount_));
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    // The first and second crash of a load try the page again, and the third shows a notice
    // instead. From the fourth on nothing is done, so a notice page that crashes too does not
    // start an endless round.
    if (webProcessCrashCount_ <= 2) {
        // Put off to a later turn, so that the web view is not loaded again from inside its own
        // termination report.
        dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->loadingController_->slapWebView();
        });
    } else if (webProcessCrashCount_ == 3) {
        const std::string html = MFMessageContentNoticePage(MFLocalizedString("MESSAGE_CAUSED_PROBLEM_REPEATEDLY"));
        dispatch::Queue::main()->async([weak, html, url] {
            auto self = weak.lock();
            if (self && self->webView()) self->webView()->loadAlternateHTMLString(html, "", url);
        });
    }
}

void MFMessageContentView::webViewWebProcessDidBecomeUnresponsive() {
    contentLog().error("#WebViewLoading _webViewWebProcessDidBecomeUnresponsive %{public}s (pid: %d)",
                       webView() ? webView()->URL() : std::string(), static_cast<int>(getpid()));
    // The termination that this causes comes back as one made by the API, which the handler in
    // setUp_ leaves out, so a hung page does not use up the crash retries.
    if (webView()) webView()->killWebContentProcessAndResetState();
}

// ---- The bundle's reports ------------------------------------------------------------------------

void MFMessageContentView::webProcessDidCreateBrowserContextControllerLoadDelegate() {
    loadingController_->webProcessBrowserContextControllerDidBecomeAvailable();
}
// The bundle's report ends in the same method as the engine's. Whichever comes first does the
// work, and the other finds the load already finished.
void MFMessageContentView::webProcessDidFinishDocumentLoadForURL(const std::string&) { _documentDidFinishLoading(); }
void MFMessageContentView::webProcessDidFinishLoadForURL(const std::string&) {
    // The page's report may come before the engine's: that load is then
    // counted when the engine reports it, once.
    if (webView() && webView()->isLoading()) return;
    _reportShownDataDetectorEvents();
}
void MFMessageContentView::webProcessDidFailLoadingResourceWithURL(const std::string& url) {
    hooks_.attachments->webProcessDidFailLoadingResourceWithURL(*this, url);
}
void MFMessageContentView::webProcessDidWriteToPasteboard() { hooks_.attachments->webProcessDidWriteToPasteboard(*this); }
void MFMessageContentView::webProcessDidBlockLoadingResourceWithURL(const std::string& url) {
    hooks_.blockedContent->webProcessDidBlockLoadingResourceWithURL(*this, url);
}

void MFMessageContentView::_documentDidFinishLoading() {
    // The bundle and the engine may both report it: once per load.
    if (documentLoaded_) return;
    // Set before the hooks and the delegate are called, so a second report that arrives during one
    // of those calls is already turned away.
    documentLoaded_ = true;
    hooks_.attachments->startAttachments(*this);
    if (delegateAnswers_(MFMessageContentViewDelegateDidFinishLoadingMessage))
        delegate_->messageContentViewDidFinishLoadingMessage(*this);
    hooks_.layout->startObservingContentHeight(*this);
    if (auto services = MailAppServices::shared(); services && services->launchedToTest())
        services->messageContentLayerFinished();
}

// ---- Height and the body's picture ---------------------------------------------------------------

void MFMessageContentView::waitForPageSize_(int width, int height, int tries, std::function<void()> then) {
    // Calls `then` once the page has the wanted size. A negative height accepts any height, and
    // `tries` counts the checks already made. If the web view is missing or the view goes away,
    // `then` is not called at all, so nothing may depend on it for cleaning up.
    const auto& web = webView();
    if (!web) return;
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    // A resize reaches the page through the engine: asked again until it has.
    web->evaluateJavaScript("window.innerWidth+'x'+window.innerHeight",
                            [weak, width, height, tries, then = std::move(then)](std::optional<std::string> json, std::string) {
                                auto self = weak.lock();
                                if (!self) return;
                                // The script's string arrives as JSON with its quotes, so "320x8"
                                // loses its first and last character here. Two characters or fewer
                                // hold no text and count as not ready.
                                const std::string size = json && json->size() > 2 ? json->substr(1, json->size() - 2) : "";
                                // The "x" belongs to the prefix: without it a wanted width of 32
                                // would match a page 320 wide.
                                const std::string want = std::to_string(width) + "x";
                                const bool ready = size.rfind(want, 0) == 0 &&
                                                   (height < 0 || size == want + std::to_string(height));
                                if (ready || tries >= kResizeChecks) {
                                    if (!ready)
                                        contentLog().error("#Warning #MessageLoading %p: the page is %{public}s, not %d wide",
                                                           static_cast<void*>(self.get()), size, width);
                                    // Also called when the checks have run out. The message is
                                    // then measured or pictured at the size the page has, which is
                                    // better than a body that does not appear.
                                    then();
                                    return;
                                }
                                dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(25), [weak, width, height, tries, then] {
                                    // The view is asked for again after the pause, as it may have
                                    // gone in the meantime.
                                    if (auto self = weak.lock()) self->waitForPageSize_(width, height, tries + 1, then);
                                });
                            });
}

void MFMessageContentView::_measureContentHeight() {
    const auto& web = webView();
    if (!web || !loadingContext_) return;
    // A measurement takes several turns. Each step compares this number with the current one, so
    // an older measurement stops as soon as a newer one has begun.
    const uint64_t generation = ++measureGeneration_;
    const auto page = hooks_.layout->pageFrame(*this);
    // The width comes from the layout hook's page frame, then from the view's own bounds, then is
    // 320 when neither has one yet. It is rounded to whole pixels: 374.6 gives 375.
    const double pageWidth = page.width() > 0 ? page.width() : bounds().width();
    const int width = std::max(1, static_cast<int>(std::lround(pageWidth > 0 ? pageWidth : 320)));
    // Noted before the waiting starts, so that a layout pass in between does not take the same
    // width for a new one and measure again.
    measuredWidth_ = width;
    // Measured in a viewport of a few pixels: a page sized to its viewport
    // (a body of 100% height) then tells its content's own height.
    constexpr int kMeasuringHeight = 8;
    web->setSize({width, kMeasuringHeight});
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    waitForPageSize_(width, kMeasuringHeight, 0, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->measureGeneration_ != generation || !self->webView()) return;
        const std::string measure =
            "Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0)";
        // The answer comes back on a later turn, so the same three tests are made again inside.
        self->webView()->evaluateJavaScript(measure, [weak, generation](std::optional<std::string> h, std::string) {
            auto self = weak.lock();
            if (!self || self->measureGeneration_ != generation || !self->webView()) return;
            // A missing or unreadable answer counts as 0 and becomes 1, since the layout and
            // reportHeight_ both take a height of 0 for "not measured". An answer of 843 stays,
            // and 12000 is cut to 8000.
            const double height = std::clamp(h ? std::atof(h->c_str()) : 0.0, 1.0, kMaximumContentHeight);
            self->contentHeight_ = height;
            const auto& web = self->webView();
            // The web view grows from the measuring height to the full page, because the picture
            // shows only what fits into it.
            web->setSize({web->size().width, static_cast<int>(height)});
            self->setNeedsLayout();
            self->hooks_.layout->contentHeightDidChange(*self);
            // The height goes out before the picture is taken, so the owner can make room for the
            // body while the picture is still on its way.
            self->reportHeight_();
            self->takeBodyPicture_();
        });
    });
}

void MFMessageContentView::reportHeight_() {
    if (contentHeight_ <= 0 || !hooks_.layout->mayReportContentHeight(*this)) return;
    // Only the page is zoomed. A header of 90, a page of 600 at a scale of 0.5 and a footer of 44
    // make 434.
    const double height = headerHeight() + contentHeight_ * hooks_.layout->zoomScale(*this) + footerHeight();
    if (height == reportedHeight_) return;
    // Stored before the delegate is called. A delegate that resizes the view in answer can lead
    // back here, and the equal height then ends the round.
    reportedHeight_ = height;
    if (delegateAnswers_(MFMessageContentViewDelegateDidFinishRenderingWithHeight))
        delegate_->messageContentViewDidFinishRenderingWithHeight(*this, height);
}

std::string MFMessageContentView::picturePathForNumber_(uint64_t number) const {
    char name[96];
    // The process number, the view's address and a counter keep pictures of different processes,
    // views and loads apart in the one folder.
    std::snprintf(name, sizeof name, "%d-%p-%llu.png", static_cast<int>(getpid()), static_cast<const void*>(this),
                  static_cast<unsigned long long>(number));
    const auto dir = paths::resolve("tmp/quillon/message-bodies");
    // The pictures show the text of people's messages, so the folder is open to its owner only.
    paths::ensureDirectory(dir, 0700);
    return (dir / name).string();
}

void MFMessageContentView::takeBodyPicture_() {
    const auto& web = webView();
    if (!web) return;
    // Every picture gets a new file, so the one on screen stays whole until its successor is
    // finished.
    const auto path = picturePathForNumber_(++pictureNumber_);
    auto alive = loadingAlive_;
    std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
    // The picture is what the page shows at the size it was given; a
    // measurement started since (a new width) takes its own.
    const auto size = web->size();
    // Only read here, not raised: the picture belongs to the measurement that led to it and
    // becomes out of date with it.
    const uint64_t generation = measureGeneration_;
    waitForPageSize_(size.width, size.height, 0, [weak, path, alive, generation] {
        auto self = weak.lock();
        if (!self || !self->webView() || (alive && !*alive) || self->measureGeneration_ != generation) return;
        self->webView()->takeSnapshotPNG(path, [weak, path, alive, generation](bool ok, std::string error) {
            auto self = weak.lock();
            std::error_code ec;
            if (!self || (alive && !*alive) || self->measureGeneration_ != generation) {
                // The picture may already be on disk when it turns out to be out of date. No view
                // has its path yet, so it has to be removed here or it would stay behind.
                std::filesystem::remove(path, ec);
                return;
            }
            if (!ok) {
                contentLog().error("#Warning #MessageLoading %p: no picture of the page: %{public}s",
                                   static_cast<void*>(self.get()), error);
                // A failed picture changes nothing on screen: the previous picture and its file
                // are kept.
                return;
            }
            const auto previous = self->bodyPicture_->picturePath();
            self->bodyPicture_->setPicturePath(path);
            // The old file goes only after the view has the new path, so the view does not point
            // at a missing file.
            if (!previous.empty() && previous != path) std::filesystem::remove(previous, ec);
            // Only the first picture after a first paint runs the closing steps. Later ones, taken
            // after a change of width, just replace the image.
            if (self->awaitingFirstPicture_) {
                self->awaitingFirstPicture_ = false;
                self->_webViewRenderingProgressDidFirstPaint();
            }
        });
    });
}

// ---- Long presses ----------------------------------------------------------------------------------

void MFMessageContentView::_bodyLongPressed(tv::TVGestureRecognizer& recognizer) {
    const auto& web = webView();
    // A picture without a size would make the scaling below divide by zero.
    if (!web || bodyPicture_->bounds().width() <= 0 || bodyPicture_->bounds().height() <= 0) return;
    // The picture shows the whole page at the web view's size.
    const auto at = recognizer.locationInView(bodyPicture_.get());
    // A finger held beside the page (on the background under it) holds nothing.
    if (!bodyPicture_->pointInside(at, nullptr)) return;
    // Kept as the place a drag would lift from, if the finger moves on.
    longPressStart_ = at;
    const auto size = web->size();
    // Scales from the picture on screen to the page. With the picture 160 wide and the web view
    // 320, a finger at x = 40 presses the page at x = 80.
    web->longPressAtPoint(at.x * size.width / bodyPicture_->bounds().width(),
                          at.y * size.height / bodyPicture_->bounds().height());
}

// The point of the page under a point of the body's picture, which shows
// the whole page at the web view's size.
std::optional<tv::TVPoint> MFMessageContentView::_pagePointForBodyPoint_(tv::TVPoint at) const {
    const auto& web = webView();
    // None means that there is no page to point at; the caller then starts no drag.
    if (!web || bodyPicture_->bounds().width() <= 0 || bodyPicture_->bounds().height() <= 0) return std::nullopt;
    const auto size = web->size();
    return tv::TVPoint{at.x * size.width / bodyPicture_->bounds().width(), at.y * size.height / bodyPicture_->bounds().height()};
}

void MFMessageContentView::_bodyLongPressMoved(tv::TVGestureRecognizer& recognizer) {
    const auto at = recognizer.locationInView(bodyPicture_.get());
    // The start is missing when the press began without being passed to the page, for example
    // beside it. The first move then becomes the point that distances are measured from.
    if (!longPressStart_) {
        longPressStart_ = at;
        return;
    }
    // A finger that moves on from its long press lifts what lay under it
    // where the press began.
    if (draggingBody_ || std::hypot(at.x - longPressStart_->x, at.y - longPressStart_->y) < kBodyDragLiftDistance) return;
    const auto page = _pagePointForBodyPoint_(*longPressStart_);
    if (!page) return;
    // Set once per press, so further moves return above and do not begin a second drag.
    draggingBody_ = true;
    webView()->beginDragAtPoint(page->x, page->y);
}

void MFMessageContentView::_bodyLongPressEnded() {
    // Forgotten even when no drag began, so the next press does not measure its distance from this
    // one.
    longPressStart_.reset();
    if (!draggingBody_) return;
    draggingBody_ = false;
    // The page's items have no place to land inside this view: the drop
    // goes nowhere.
    if (const auto& web = webView()) web->endDrag(webkit::DragOperation::None);
}

bool MFMessageContentView::_webViewShowCustomSheetForElement(const webkit::ActivatedElementInfo& element) {
    return hooks_.attachments->webViewShowCustomSheetForElement(*this, element);
}

// ---- Layout --------------------------------------------------------------------------------------

double MFMessageContentView::headerHeight() const { return headerView_->frame().height(); }

void MFMessageContentView::headerViewDidChangeHeight(MFMessageHeaderView&) {
    // The body lies below the header, so a new header height moves the body and changes the total
    // that is reported.
    hooks_.layout->headerOrFooterDidChangeHeight(*this);
    setNeedsLayout();
    reportHeight_();
}

// Adds up the heights of the blocks that are not hidden and gives the header that height. A
// negative intrinsic height means that the block has none and is asked what it fits. With blocks
// of 44 and 60 and a hidden one of 30 the header becomes 104 high.
void MFMessageContentView::sizeHeaderToBlocks_() {
    const double width = bounds().width();
    double header = 0;
    for (const auto& block : headerView_->headerBlocks()) {
        if (block->isHidden()) continue;
        const auto intrinsic = block->intrinsicContentSize();
        const double height = intrinsic.height >= 0 ? intrinsic.height : block->sizeThatFits({width, 0}).height;
        // The header's stack lays a block without an intrinsic height out at
        // its frame's: it takes the height it fits, or a block above another
        // would have none.
        if (intrinsic.height < 0 && std::abs(block->frame().height() - height) > 0.5)
            block->setFrame({block->frame().minX(), block->frame().minY(), width, height});
        header += height;
    }
    // The frame is set only on a real change. Setting it on every pass would ask for a new layout
    // from inside each layout, without end.
    if (std::abs(headerView_->frame().height() - header) > 0.5 || headerView_->frame().width() != width) {
        headerView_->setFrame({0, 0, width, header});
        setNeedsLayout();
    }
}

// Called just before the header places its blocks, so blocks that have changed since the last pass
// get their heights in time.
void MFMessageContentView::headerViewWillLayoutSubviews(MFMessageHeaderView&) { sizeHeaderToBlocks_(); }

void MFMessageContentView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const double width = bounds().width();
    // Comes first, because the positions below all start from the header's height.
    sizeHeaderToBlocks_();
    const double header = headerView_->frame().height();
    // Until a height is measured the body fills what the header leaves: 510 with bounds of 600 and
    // a header of 90. A header taller than the view leaves 0, not a negative height.
    const double body = contentHeight_ > 0 ? contentHeight_ : std::max(0.0, bounds().height() - header);
    const auto page = hooks_.layout->pageFrame(*this);
    const tv::TVRect atRest = page.width() > 0 ? tv::TVRect{page.minX(), header, page.width(), body}
                                                : tv::TVRect{0, header, width, body};
    // The frame at rest is worked out first and the hook then applies the zoom, so contentHeight_
    // itself stays free of it.
    bodyPicture_->setFrame(hooks_.layout->zoomedBodyFrame(*this, atRest));
    plainTextBody_->setFrame({16, header + 8, std::max(0.0, width - 32), std::max(0.0, body - 16)});
    // Background, footer, loading view and snapshots.
    hooks_.layout->layoutSubviews(*this);
    // A new width lays the page out anew.
    const double pageWidth = page.width() > 0 ? page.width() : width;
    // Only a loaded page can be measured again; before that, the end of the load does it. Rounded
    // widths are compared, so a change from 374.6 to 375.2 does not count.
    if (documentLoaded_ && webView() && pageWidth > 0 && std::lround(pageWidth) != std::lround(measuredWidth_)) {
        // Noted at once and not in the block, so further layout passes before the block runs do
        // not queue it again.
        measuredWidth_ = pageWidth;
        std::weak_ptr<MFMessageContentView> weak = std::static_pointer_cast<MFMessageContentView>(sharedView());
        // Left to a later turn, because measuring resizes the web view and asks for a new layout,
        // which should not happen in the middle of this one.
        dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->hooks_.layout->startObservingContentHeight(*self);
        });
    }
}

} // namespace tessel::quillon
