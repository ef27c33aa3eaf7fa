/*
 * Drives one web view obtained from the shared factory. make() builds the controller and then
 * registers its constants with the view's bundle; the same registration runs again when a
 * web-content process reports itself. Loads turn a loading context into a content URL, which is
 * remembered in loadingURL_ so that slapWebView can issue it again after killing the process.
 * Messages from the page travel through one handler on the view to a weakly held delegate. Without
 * a display webView_ is null, and the calls then only log and keep state.
 */
#include "mail/app/content/mf_web_view_loading_controller.h"

#include <unistd.h>

#include <cstdio>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_wk_web_view_factory.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

namespace {
const log::Logger& loadingLog() {
    static const log::Logger logger("com.corvex.quillon", "WebViewLoading");
    return logger;
}
} // namespace

std::shared_ptr<MFWebViewLoadingController> MFWebViewLoadingController::make() {
    // The constructor is private, so std::make_shared cannot be used here. Registration follows
    // construction, so the first contents sent already hold the attribution pattern set there.
    auto c = std::shared_ptr<MFWebViewLoadingController>(new MFWebViewLoadingController);
    c->_reconveneWebProcessBundle();
    return c;
}

MFWebViewLoadingController::MFWebViewLoadingController() : webView_(MFWKWebViewFactory::sharedWebViewFactory().webView()) {
    // No proxy is registered yet, so the dictionary only stores this value and sends it with the
    // registration.
    webViewConstants_.setObjectForKey(prim::String::make(mail::mf_attributionExpressionPattern()),
                                      "outdentedAttributionsPattern");
}

MFWebViewLoadingController::~MFWebViewLoadingController() {
    // The delegate object is no longer exported.
    if (webView_) webView_->setPageMessageHandler(nullptr);
}

std::string MFWebViewLoadingController::description() const {
    char buf[64];
    snprintf(buf, sizeof buf, "<MFWebViewLoadingController: %p>", static_cast<const void*>(this));
    return buf;
}

void MFWebViewLoadingController::_reconveneWebProcessBundle() {
    loadingLog().notice("#WebViewLoading updatingWebProcessPlugin: %{public}s", description());
    // Registering again sends the whole storage, not just changed keys, which a new process needs
    // because it starts with none of them.
    if (webView_) webViewConstants_.registerWithWebViewJavascriptName(webView_, "externalConstants");
}

void MFWebViewLoadingController::setWebProcessDelegate(const std::shared_ptr<MFMailWebProcessDelegate>& delegate) {
    // Setting the same living delegate again keeps the installed handler. hasDelegate_ is needed
    // because an empty weak pointer locks to null and would otherwise look equal to a first null
    // delegate.
    if (hasDelegate_ && webProcessDelegate_.lock() == delegate) return;
    hasDelegate_ = static_cast<bool>(delegate);
    webProcessDelegate_ = delegate;
    if (!webView_) return;
    if (!delegate) {
        webView_->setPageMessageHandler(nullptr);
        return;
    }
    // A weak proxy: the channel does not keep the delegate alive.
    std::weak_ptr<MFMailWebProcessDelegate> weak = delegate;
    // Weak as well: the view stores this handler, so a strong reference would make the view keep
    // itself alive.
    std::weak_ptr<webkit::WebView> view = webView_;
    webView_->setPageMessageHandler([weak, view](const std::string& name, const std::string& json) {
        // A copy's attachment pictures come from the view, before the
        // pasteboard is written and the delegate hears of it.
        if (name == "MFMailWebProcessDelegate.webProcessDidWriteToPasteboard") {
            MFWritePasteboardDataForSelectionOfWebView(view.lock(), json, [weak] {
                if (auto d = weak.lock()) d->webProcessDidWriteToPasteboard();
            });
            // The delegate hears of the copy from the callback above; falling through would also
            // dispatch the same message to it here.
            return;
        }
        if (auto d = weak.lock()) MFDispatchWebProcessDelegateMessage(*d, name, json);
    });
}

// Shared by first loads and slapWebView. A null URL is logged as "(null)" and nothing is sent.
void MFWebViewLoadingController::_issueLoad(const gnd::GndURLRef& url) {
    loadingLog().info("#WebViewLoading %{public}s Sending request to load webview: %{public}s", description(),
                      url ? url->absoluteString() : std::string("(null)"));
    if (webView_ && url) webView_->loadRequest({url, nullptr, gnd::GndURLRequestCachePolicy::UseProtocolCachePolicy, 60});
}

void MFWebViewLoadingController::requestWebViewLoadWithContext(const compose::MFMessageLoadingContextRef& context) {
    auto url = MFMessageContentURLProtocol::URLForLoadingContext(context);
    if (url && letteraid::MFIsInternalDevice()) {
        // Names the page in the web inspector; the protocol looks the
        // context up without them.
        std::string messageID, subject;
        // A context without a message leaves both strings empty; the query is still added.
        if (auto m = context->message()) {
            messageID = m->messageID();
            subject = m->subject();
        }
        // Only the query gets underscores: "Lunch on Friday" goes into the URL as
        // "Lunch_on_Friday", while the inspection name below keeps its spaces.
        std::string underscored = subject;
        for (auto& ch : underscored)
            if (ch == ' ') ch = '_';
        gnd::GndURLComponents components(*url);
        // WebKitGTK does not name the web-content process of a view: the
        // application's own process identifier stands in.
        components.queryItems = std::vector<gnd::GndURLQueryItem>{
            {"message-id", messageID}, {"subject", underscored}, {"pid", std::to_string(getpid())}};
        // If the components give no URL, the plain content URL is loaded instead.
        if (auto withQuery = components.URL()) url = withQuery;
        if (webView_) webView_->setRemoteInspectionName("(" + messageID + ") " + subject);
    }
    // Stored with any query added above, so a repeat by slapWebView requests exactly the same URL.
    loadingURL_ = url;
    _issueLoad(url);
}

void MFWebViewLoadingController::requestWebViewLoadWithoutShowingMessageWithContext(
    const compose::MFMessageLoadingContextRef& context) {
    // No request for the URL is issued here, but it is remembered, so a later slapWebView does
    // request it.
    loadingURL_ = MFMessageContentURLProtocol::URLForLoadingContext(context);
    if (webView_ && loadingURL_) webView_->loadHTMLString("", loadingURL_->absoluteString());
}

void MFWebViewLoadingController::reload() {
    loadingLog().notice("#WebViewLoading %{public}s Sending request to reload webview: %{public}s", description(),
                        webView_ ? webView_->URL() : std::string("(null)"));
    if (webView_) webView_->reload();
}

void MFWebViewLoadingController::stopLoading() {
    loadingLog().notice("#WebViewLoading %{public}s Sending request to stop loading webview: %{public}s", description(),
                        webView_ ? webView_->URL() : std::string("(null)"));
    if (webView_) webView_->stopLoading();
}

void MFWebViewLoadingController::slapWebView() {
    loadingLog().error("#WebViewLoading %{public}s Killing and resetting webview: %{public}s", description(),
                       webView_ ? webView_->URL() : std::string("(null)"));
    // The kill comes first so that the load below goes to the reset view. Constants are not sent
    // again here; that waits for webProcessBrowserContextControllerDidBecomeAvailable.
    if (webView_) webView_->killWebContentProcessAndResetState();
    if (loadingURL_) _issueLoad(loadingURL_);
    else if (webView_) webView_->reload();
}

} // namespace tessel::quillon
