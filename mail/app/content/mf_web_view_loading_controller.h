// MFWebViewLoadingController: the web view of one message content view,
// taken from the factory: loads a loading context's content URL, reloads
// and stops it, restarts it after its web-content process died, keeps its
// constants ("externalConstants") mirrored into the page's bundle and hands
// the bundle's reports to the web-process delegate. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/mf_web_view_dictionary.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/foundation/gnd_url.h"
#include "platform/webkit/webkit.h"

namespace tessel::quillon {

class MFWebViewLoadingController : public std::enable_shared_from_this<MFWebViewLoadingController> {
public:
    // Made shared: the web view's callbacks hold it weakly.
    static std::shared_ptr<MFWebViewLoadingController> make();
    ~MFWebViewLoadingController();

    // Null without a display (no web engine).
    const webkit::WebViewRef& webView() const { return webView_; }
    MFWebViewDictionary& webViewConstants() { return webViewConstants_; }
    const gnd::GndURLRef& loadingURL() const { return loadingURL_; }

    // Receives the bundle's reports; held weakly.
    void setWebProcessDelegate(const std::shared_ptr<MFMailWebProcessDelegate>& delegate);

    void requestWebViewLoadWithContext(const compose::MFMessageLoadingContextRef& context);
    void requestWebViewLoadWithoutShowingMessageWithContext(const compose::MFMessageLoadingContextRef& context);
    void reload();
    void stopLoading();
    // After the web-content process died: kill and reset it, then load the
    // last URL again (or reload when nothing was loaded).
    void slapWebView();
    // A page of a (new) web-content process reported itself.
    void webProcessBrowserContextControllerDidBecomeAvailable() { _reconveneWebProcessBundle(); }

    std::string description() const;

private:
    MFWebViewLoadingController();
    void _reconveneWebProcessBundle();
    void _issueLoad(const gnd::GndURLRef& url);

    webkit::WebViewRef webView_;
    MFWebViewDictionary webViewConstants_;
    std::weak_ptr<MFMailWebProcessDelegate> webProcessDelegate_;
    bool hasDelegate_ = false;
    gnd::GndURLRef loadingURL_;
};

} // namespace tessel::quillon
